// The fused steps of the dispatch loop (a read, a load and an integer step
// with the store of its result; a number step with its store; the loop's
// steps after a pass; two blocks and either) spend the budget of every instruction they cover and stop
// exactly where the instructions run one by one stop. With trace on the
// dispatch loop never fuses; so a script run as the main task in slices of
// 1, 2, 3, ... instructions must be stopped before the same instructions,
// in the same order, with trace off as with trace on, and end with the same
// values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/vm/sliced_task.h"

namespace {

// Scripts whose loops, sums and choices compile to the fused sequences, and
// some whose values leave the integer path part-way. `setup` defines and
// first calls the functions (a function's first call compiles as it runs,
// and no task may stop while it builds shared code).
const struct fused_case {
    const char* name;
    const char* setup;
    const char* text;
    const char* words;
    const char* values;  // what the words hold at the end, molded
} cases[] = {
    {"a global loop", "", "n: 0 s: 0 while [n < 6] [n: n + 1 s: s + n]", "n s", "values: [6 21]"},
    {"a count down", "", "n: 10 c: 0 while [n > 0] [n: n - 3 c: c + 1]", "n c", "values: [-2 4]"},
    {"a condition that works", "", "n: 0 while [n: n + 1 n < 4] [] b: n = 4", "n b", "values: [4 true]"},
    {"nested loops and break", "",
     "i: 0 c: 0 while [i < 4] [i: i + 1 j: 0 while [j < 9] [j: j + 1 if j = i [break] c: c + 1]]", "i c",
     "values: [4 6]"},
    {"locals in a function", "tri: func [k /local i t] [i: 0 t: 0 while [i < k] [i: i + 1 t: t + i] t] tri 1",
     "a: tri 5 b: tri 0", "a b", "values: [15 0]"},
    {"recursion through either", "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] fib 2",
     "a: fib 7 b: either a < 10 [\"small\"] [\"large\"]", "a b", "values: [13 \"large\"]"},
    {"values off the integer path", "",
     "x: 1 t: copy \"s\" n: 0 while [n < 3] [n: n + 1 x: x + 0.5 t: n + 1] e: try [n: n + \"z\"]", "x t n e/id",
     "values: [2.5 4 3 arith-error]"},
    {"a read, a load and a number step apart", "",
     "s: 0.0 i: 0 while [i < 4] [i: i + 1 s: s + (i * 0.5) - (i // 3)] p: 3x4 p: p * 2 e: try [p: \"z\" * 2]",
     "s i p e/id", "values: [1.0 4 6x8 arith-error]"},
    // The store a number step's handler runs itself, integers and reals,
    // a comparison's too, and one that declines (the cell held a text).
    {"number steps and their stores", "",
     "t: copy \"s\" c: 0 s: 0.0 h: 0 i: 0 while [i < 4] [i: i + 1 s: s + (i / 4) h: h * 3 + i // 7 t: i < 2 c: s > 1.0]",
     "s h t c i", "values: [2.5 2 false true 4]"},
    {"two locals and a number step", "pr: func [n /local i j t] [t: 0 i: 0 while [i < n] [i: i + 1 j: i * 2 t: t + (i * j // 5)] t] pr 1",
     "a: pr 6 b: pr 0", "a b", "values: [12 0]"},
    // A comparison whose branch runs in its step: either and if after a
    // remainder, a real and a read step, blocks run whole or opened, a
    // break from inside one.
    {"comparisons and their branches", "",
     "s: 0 t: 0.0 c: 0 i: 0 while [i < 9] [i: i + 1 s: either i // 3 = 0 [s + 2] [c: c + 1 s - 1] "
     "if i * 0.5 > 2.0 [t: t + 0.5] if i > 7 [break]]",
     "s t c i", "values: [-2 2.0 6 8]"},
};

// Loops long enough for whole passes to run as one step (12 units a pass
// for the simplest), cut at every position of a pass by longer slices too.
const fused_case pass_cases[] = {
    {"whole passes on globals", "", "n: 0 s: 0 while [n < 40] [n: n + 1 s: s + n] v: while [n > 30] [n: n - 2]",
     "n s v", "values: [30 820 30]"},
    {"whole passes on locals, first call and later",
     "tri: func [k /local i t] [i: 0 t: 0 while [i < k] [i: i + 1 t: t + i] t] a: tri 30", "b: tri 40", "a b",
     "values: [465 820]"},
    {"a condition that stores, an empty body", "",
     "n: 0 e: type? while [n: n + 1 n < 40] [] c: 0 while [c < 0] []", "n c e", "values: [40 0 unset!]"},
    {"a store over a string, then integers", "", "t: copy \"s\" n: 0 while [n < 30] [n: n + 1 t: n + 1]",
     "n t", "values: [30 31]"},
    {"a real counter", "", "x: 0.5 while [x < 40] [x: x + 1]", "x", "values: [40.5]"},
    {"an inner loop whose counter is a real once", "",
     "i: 0 c: 0 while [i < 4] [i: i + 1 j: 0 if i = 2 [j: 0.5] while [j < 9] [j: j + 1 c: c + 1]]", "i c",
     "values: [4 36]"},
    {"sums that wrap", "", "n: 9223372036854775800 c: 0 while [n > 0] [n: n + 1 c: c + 1]", "n c",
     "values: [-9'223'372'036'854'775'808 8]"},
};

// Runs `c` unsliced, then at every slice length from 1 to `longest` with
// trace on and off: the stops and the values must agree.
void check_case(sliced_task& b, const fused_case& c, int longest)
{
    SCOPED_TRACE(c.name);
    const std::string text = std::string(c.setup) + "\n" + c.text;
    // Unsliced, fused where it can be: the values the script computes.
    EXPECT_EQ(b.run_values(text, c.words, 0, false).last, c.values);
    // A slice of 1 stops every second instruction; run after a pad of an
    // odd number of units too, it stops before every one.
    for (int slice = 1; slice <= longest; slice++)
        for (const std::string pad : {"", "pad: 1\n"}) {
            if (slice > 1 && !pad.empty())
                continue;
            SCOPED_TRACE("slice " + std::to_string(slice) + (pad.empty() ? "" : " after a pad"));
            b.expect_stops_as_traced(pad + text, c.words, c.values, slice);
        }
}

TEST(FusedSteps, StopWhereTheInstructionsRunOneByOneStop)
{
    sliced_task b;
    ASSERT_NE(b.Z, nullptr);
    for (const auto& c : cases)
        check_case(b, c, 24);
}

// A slice up to four passes long ends at every instruction of a pass, after
// one or more whole passes ran as one step.
TEST(FusedSteps, WholePassesStopWhereTheInstructionsRunOneByOneStop)
{
    sliced_task b;
    ASSERT_NE(b.Z, nullptr);
    for (const auto& c : pass_cases)
        check_case(b, c, 50);
}

}  // namespace

// Loops whose whole passes run on their integers alone (a counter stepped
// by a constant and compared with one; sums stored back into the cells they
// read), all passes of a run but the last, which runs in full. Run as the
// main task in slices short and long, traced (one instruction at a time,
// nothing fused) and not, each loop must be stopped before the same
// instructions and end with the values worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vm/sliced_task.h"

namespace {

const struct value_case {
    const char* name;
    const char* text;
    const char* words;
    const char* values;  // what the words hold at the end, molded
} cases[] = {
    {"a counter and the loop's value", "n: 0 v: while [n < 300] [n: n + 1]", "n v", "values: [300 300]"},
    {"the limit on the left", "hi: 500 n: 0 while [hi > n] [n: n + 7]", "n", "values: [504]"},
    {"the limit on the left, counting down", "lo: -50 n: 100 while [lo < n] [n: n - 4]", "n", "values: [-52]"},
    {"a limit that moves", "n: 0 m: 100 while [n < m] [n: n + 1 m: m - 1]", "n m", "values: [50 50]"},
    {"a count down", "n: 1000 while [n > 3] [n: n - 10]", "n", "values: [0]"},
    {"a negative step", "n: 0 while [n > -500] [n: n - 3]", "n", "values: [-501]"},
    {"an equality that holds once", "n: 5 while [n = 5] [n: n + 1]", "n", "values: [6]"},
    {"a limit in a word", "lim: 300 n: 0 while [n < lim] [n: n + 3]", "n lim", "values: [300 300]"},
    {"a sum past the largest integer", "n: 9223372036854775000 while [n > 0] [n: n + 1]", "n",
     "values: [-9'223'372'036'854'775'808]"},
    {"a sum and its counter", "i: 0 s: 0 v: while [i < 300] [i: i + 1 s: s + i]", "i s v",
     "values: [300 45'150 45'150]"},
    {"a step that grows", "a: 0 b: 1 while [a < 1000] [a: a + b b: b + 1]", "a b", "values: [1'035 46]"},
    {"a condition of two groups", "n: 0 while [n + 1 n < 150] [n: n + 2]", "n", "values: [150]"},
    {"a store into another word (in full)", "n: 0 m: 0 while [n < 300] [n: n + 1 m: n + 5]", "n m",
     "values: [300 305]"},
    {"inner counters in a loop that runs in full", "c: 0 i: 0 while [i < 5] [i: i + 1 j: 0 while [j < 90] [j: j + 1] c: c + j]",
     "i c", "values: [5 450]"},
    {"locals, first call and later",
     "tri: func [k /local i t] [i: 0 t: 0 while [i < k] [i: i + 1 t: t + i] t] a: tri 200 c: func [/local n] [n: 0 while [n < 250] [n: n + 1] n] d: c",
     "a tri 100 d c", "values: [20'100 5'050 250 250]"},
};

TEST(ValuePasses, StopWhereTheInstructionsRunOneByOneStopAndEndWithTheirValues)
{
    sliced_task b;
    ASSERT_NE(b.Z, nullptr);
    // Short slices cut every instruction of a pass; the longer ones cover
    // three or more passes (12 units each for a counter, 15 for a sum and
    // its counter), so that all but the last run on the values, cut at each
    // place of a pass in turn.
    std::vector<int> slices;
    for (int s = 1; s <= 13; s++)
        slices.push_back(s);
    for (int s = 35; s <= 50; s++)
        slices.push_back(s);
    for (const int s : {97, 200, 1009})
        slices.push_back(s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(b.run_values(c.text, c.words, 0, false).last, c.values);
        for (const int slice : slices) {
            SCOPED_TRACE("slice " + std::to_string(slice));
            // A slice up to a pass long always stops the task somewhere.
            b.expect_stops_as_traced(c.text, c.words, c.values, slice, slice <= 13);
        }
    }
}

}  // namespace

// Whole loop passes of number steps: loops whose blocks are made only of
// reads, loads of integers and reals, sums, differences, products,
// quotients, remainders, comparisons and stores of numbers, run a pass at a
// time in one step. Run as the main task in slices short and long, traced
// (one instruction at a time, nothing run in one step) and not, each loop
// must be stopped before the same instructions and end with the values
// worked out by hand.
#include <gtest/gtest.h>

#include "tests/vm/sliced_cases.h"

namespace {

const sliced_case cases[] = {
    // A select on a map with no branch (the branches' runner takes it):
    // keys 2 4 6 hold 10 20 0.5; t misses for i = 1 3 5 7 8 (none stored),
    // u (read back by the sum) keys 4 6 2 4 6 2 4 6: 3 x 20, 3 x 0.5, 2 x 10.
    {"select on a map without a branch", "",
     "m: make map! [] poke m 2 10 poke m 4 20 poke m 6 0.5 s: 0 n: 0 i: 0 while [i < 8] [i: i + 1 t: select m i n: n "
     "+ 1 u: select m i // 3 * 2 + 2 s: s + u]",
     "s n t u", "values: [81.5 8 none 0.5]"},
    {"reals and integers mixed", "", "s: 0.0 i: 0 while [i < 12] [i: i + 1 s: s + (i / 4) + (i * 0.25)]", "s i",
     "values: [39.0 12]"},
    {"a real stored into a cell that held an integer", "", "s: 0 i: 0 while [i < 10] [i: i + 1 s: s * 0.5 + i]",
     "s i", "values: [18.001953125 10]"},
    {"remainders and products over locals, `<=`",
     "hash: func [n /local i h] [h: 0 i: 0 while [i <= n] [i: i + 1 h: h * 17 // 65521 + (i // 3)] h] hash 1",
     "a: hash 12", "a", "values: [14'610]"},
    {"a real countdown", "", "x: 10.0 c: 0 while [x > 0.0] [x: x - 0.75 c: c + 1]", "x c", "values: [-0.5 14]"},
    {"a zero divisor at the fifth pass", "",
     "q: 0 r: 0.0 i: 0 while [i < 8] [i: i + 1 q: q + (100 // (5 - i)) r: r + (1 / (5 - i))] big: r > 1.0e308",
     "q big", "values: [99 true]"},
    {"words that turn from integers to reals pass after pass", "",
     "a0: 0 b0: 0 c0: 0 t: 0 i: 0 while [i < 12] [i: i + 1 t: t + c0 c0: b0 b0: a0 a0: a0 + 0.5]", "t c0 b0 a0",
     "values: [22.5 5.0 5.5 6.0]"},
    // A step and its store as one op: the stored word read later in the
    // same pass, stores into locals (one turning real), the register as
    // the body's value, the stored word read by a branch's condition.
    {"a stored word read in the same pass", "",
     "t: 0 u: 0 i: 0 while [i < 9] [i: i + 1 t: t * 3 // 11 + i u: u + t - (t // 2)]", "t u", "values: [17 86]"},
    {"stores into locals",
     "f: func [n /local i s x] [s: 0.0 x: 0 i: 0 while [i < n] [i: i + 1 x: x + i * 0.5 s: s + x / 4] reduce [s x]] f 1",
     "a: f 6", "a", "values: [[1.5633544921875 5.015625]]"},
    {"the stored step as the body's value", "", "k: 0 v: while [k < 20] [k: k + 3]", "k v", "values: [21 21]"},
    {"a stored step read by a branch", "",
     "s: 0 c: 0 i: 0 while [i < 9] [i: i + 1 s: s + 7 // 10 either s < 5 [c: c + s] [c: c - 1]]", "s c",
     "values: [3 5]"},
    // Reads and loads into a step's second operand, its first the step
    // before it, in the condition and the body.
    {"chained steps on reads and loads", "", "k: 0 t: 0 while [k + 2 <= 11] [k: k + 1 t: t * 2 + k - 3.5]", "k t",
     "values: [10 -1'544.5]"},
    // Conversions and number natives; a pass that stops before a
    // conversion the fast form does not take (a real past the integers'
    // range from the 19th pass on, a char!), in the body or the condition.
    {"to integer! past the integers' range, in the body", "",
     "x: 1.0 n: 0 y: 0 while [n < 21] [n: n + 1 x: x * 10.0 y: 2.0 * n + to integer! x]", "n x y",
     "values: [21 1e+21 9.22337203685478e+18]"},
    {"to integer! past the integers' range, in the condition", "",
     "x: 1.0 n: 0 t: 0 while [t: to integer! x n: n + 1 n <= 21] [x: x * 10.0]", "n x t",
     "values: [22 1e+21 9'223'372'036'854'775'807]"},
    {"to integer! over locals",
     "f: func [n /local i q] [q: 0 i: 0 while [i < n] [i: i + 1 q: q + to integer! i * 0.5] q] f 1", "a: f 12", "a",
     "values: [36]"},
    {"abs, negate and the unary minus", "",
     "s: 0 x: 0.5 i: 0 while [i < 10] [i: i + 1 x: negate x * 1.5 + i s: s + (abs 5 - i) - (- i)]", "s x",
     "values: [80 38.43212890625]"},
    {"a conversion to a char!", "", "t: char! q: 0 i: 0 while [i < 5] [i: i + 1 q: to t i + 64]", "q i",
     "values: [#\"E\" 5]"},
    // Picks and pokes of numbers in a block; a poke over a text at the
    // fourth pass, which the native's general path takes.
    {"picks and pokes of numbers", "", "b: [1 2.5 3 4 5] i: 0 while [i < 5] [i: i + 1 poke b i (pick b i) * 2]",
     "b i", "values: [[2 5.0 6 8 10] 5]"},
    {"a poke over a text", "", "c: [1 2 3 \"x\" 5 6] i: 0 while [i < 6] [i: i + 1 poke c i i * 10]", "c",
     "values: [[10 20 30 40 50 60]]"},
};

TEST(NumberPasses, StopWhereTheInstructionsRunOneByOneStopAndEndWithTheirValues)
{
    // A pass takes 12 to 25 units: slices up to 60 end at every place of a
    // pass, after one or more whole passes.
    expect_cases_stop_as_traced(cases, 60);
}

}  // namespace

// Whole loop passes with branches: loops whose blocks hold `either` and `if`
// on blocks made of reads, loads, number steps and stores (nested ones
// among them) run a pass at a time in one step, spending the units of the
// blocks each pass chooses. Run as the main task in slices short and long,
// traced (one instruction at a time, nothing run in one step) and not, each
// loop must be stopped before the same instructions and end with the values
// worked out by hand.
#include <gtest/gtest.h>

#include "tests/vm/sliced_cases.h"

namespace {

const sliced_case cases[] = {
    // i = 1..12 (`//` the remainder): 3 6 9 12 add 3 (no multiple of 15),
    // 5 and 10 add 5, the other six subtract 1.
    {"nested three deep, the value stored", "",
     "s: 0 i: 0 while [i < 12] [i: i + 1 s: either i // 3 = 0 [either i // 5 = 0 [s + 15] [s + 3]] [either i // 5 "
     "= 0 [s + 5] [either i > 1000 [s + 1] [s - 1]]]]",
     "s i", "values: [16 12]"},
    // i = 1..10: 2 4 6 8 10 add i (30), 3 6 9 add 1.
    {"two ifs, the values dropped", "",
     "a: 0 b: 0 i: 0 while [i < 10] [i: i + 1 if i // 2 = 0 [a: a + i] if i // 3 = 0 [b: b + 1]]", "a b",
     "values: [30 3]"},
    // i = 1..8: i // 4 < 2 for 1 4 5 8 (s + i, t + 1), else s - 1, t + 2.
    {"blocks of two expressions", "",
     "s: 0 t: 0 i: 0 while [i < 8] [i: i + 1 either i // 4 < 2 [s: s + i t: t + 1] [s: s - 1 t: t + 2]]", "s t",
     "values: [14 12]"},
    // A product of reals compared over locals: i = 1..6, i * 0.5 > 2.0 for
    // 5 and 6 (+ 0.5 each), the other four - 0.25.
    {"reals over locals",
     "f: func [n /local i s] [s: 0.0 i: 0 while [i < n] [i: i + 1 s: either i * 0.5 > 2.0 [s + 0.5] [s - 0.25]] s] "
     "f 1",
     "a: f 6", "a", "values: [0.0]"},
    // The loop run first with the other words, so that every block is
    // compiled; then on: 10 passes of + 2, off: - 1 each, none: never + 100,
    // a number (true): + 3 each.
    {"a logic word, none and a number",
     "loop: [s: 0 i: 0 while [i < 10] [i: i + 1 s: either on [s + 2] [s - 1] s: either off [s + 5] [s - 1] if "
     "nothing [s: s + 100] s: either k [s + 3] [s]]] on: false off: true nothing: 1 k: none do loop",
     "on: true off: false nothing: none k: 0 do loop", "s", "values: [40]"},
    // What the last `if` leaves when false (after two passes that run its
    // block): the loop's value.
    {"if false leaves none", "", "i: 0 v: while [i < 6] [i: i + 1 if i < 3 [i * 2]]", "v i", "values: [none 6]"},
    // A block first run at pass 5 (compiled then), and a word turning real
    // in one block only (at the 7th pass): 4 passes of - 1, 8 of + 1; 0.5
    // at 7 and 14, + 1 at the other 12.
    {"a block run late", "", "s: 0 i: 0 while [i < 12] [i: i + 1 s: either i > 4 [s + 1] [s - 1]]", "s",
     "values: [4]"},
    {"a word turning real in one block", "",
     "s: 0 i: 0 while [i < 14] [i: i + 1 either i // 7 = 0 [s: s + 0.5] [s: s + 1]]", "s", "values: [13.0]"},
    // Zero divisors at pass 5 inside a block: the remainder is the
    // dividend, the quotient IEEE's infinity; q: - 1, then the remainders
    // of 100 by 3 2 1 0 -1 -2: 1 0 0 100 0 0.
    {"a zero divisor inside a block", "",
     "q: 0 r: 0.0 i: 0 while [i < 7] [i: i + 1 either i > 1 [q: q + (100 // (5 - i)) r: r + (1 / (5 - i))] [q: q - "
     "1]] big: r > 1.0e308",
     "q big", "values: [100 true]"},
    // A map select by an integer, hits (keys 3 6 9 12: values 1 2 3 4 and
    // a real 0.5 under 9) and misses (the other eight of i = 1..12): the
    // value stored, then read by the sum when it holds one.
    {"select on a map, hits and misses", "",
     "m: make map! [] poke m 3 1 poke m 6 2 poke m 9 0.5 poke m 12 4 s: 0 miss: 0 i: 0 while [i < 12] [i: i + 1 "
     "either v: select m i [s: s + v] [miss: miss + 1]]",
     "s miss v", "values: [7.5 8 4]"},
    // Picks inside a branch (i = 2 4 6 8 10 12: 2 4 6 8 past the end of 7
    // values at 8..12): the pass stops at the pick of none, inside the block.
    {"a pick past the end inside a branch", "",
     "b: [1 2 3 4 5 6 7] s: 0 n: 0 i: 0 while [i < 12] [i: i + 1 either i // 2 = 0 [v: pick b i n: n + 1] [s: s + "
     "pick b 1]]",
     "s n v", "values: [6 6 none]"},
    // Where a block ends inside a pass: nested branches as the last ops of
    // a block and of the body, an empty block in either place (even i:
    // s + 1, of them 6 and 12 t, the other four u; odd 7 9 11 w); empty
    // blocks chosen and not (odd i: s + i).
    {"nested branches last in their blocks", "",
     "s: 0 t: 0 u: 0 w: 0 i: 0 while [i < 12] [i: i + 1 either i // 2 = 0 [s: s + 1 either i // 3 = 0 [t: t + 1] "
     "[u: u + 1]] [either i > 6 [w: w + 1] []]]",
     "s t u w", "values: [6 2 4 3]"},
    {"empty blocks", "", "s: 0 i: 0 while [i < 8] [i: i + 1 either i // 2 = 0 [] [s: s + i] if i > 4 []]", "s i",
     "values: [16 8]"},
    // A pick that declines two branches deep (past the end from i = 6 on):
    // i = 1 2 subtract 1, odd i from 3 add 10, even i from 4 count.
    {"a pick past the end two branches deep", "",
     "b: [1 2 3 4 5] s: 0 n: 0 i: 0 while [i < 12] [i: i + 1 either i > 2 [either i // 2 = 0 [v: pick b i n: n + "
     "1] [s: s + 10]] [s: s - 1]]",
     "s n v", "values: [48 5 none]"},
    // to integer! inside a branch of reals from pass 7 past the integers'
    // range: the first six passes add 1 2 3 (i = 2 4 6, r * i = 3 6 9 over 3).
    {"to integer! inside a branch that declines", "",
     "r: 0.5 s: 0 i: 0 e: try [while [i < 12] [i: i + 1 either i // 2 = 0 [s: s + to integer! r * i] [s: s] if i "
     "= 6 [r: 1.0e300]]] big: s < 0",
     "i big", "values: [12 true]"},
};

TEST(BranchPasses, StopWhereTheInstructionsRunOneByOneStopAndEndWithTheirValues)
{
    // A pass takes 12 to 45 units, the blocks chosen among them: slices up
    // to 90 end at every place of a pass, after one or more whole passes.
    expect_cases_stop_as_traced(cases, 90);
}

}  // namespace

// The branch blocks of either, if and do on their short paths: a block that
// only reads or loads one value runs in the step that chooses it, with the
// body's return after it when the budget covers that too; a block that makes
// calls and ends the body ends the call with the body's return in one step;
// a call's function is read in the integer step before it; a call whose
// body is one `either` on a comparison runs whole in the step of its DO when
// the leaf is chosen, and opens the other block there. Such a step
// spends the budget of every instruction it covers, so a script run as the
// main task in slices of 1, 2, 3, ... instructions must be stopped before the
// same instructions, in the same order, with trace off (steps fused) as with
// trace on (one instruction at a time), and end with the same values.
#include <gtest/gtest.h>

#include "tests/vm/sliced_cases.h"

namespace {

const sliced_case cases[] = {
    {"recursion, the leaf at the end of the body",
     "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] fib 3", "a: fib 6 b: fib 1", "a b",
     "values: [8 1]"},
    {"a first call: its branches compile as it runs, the recursion runs their copies",
     "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]", "a: fib 7 b: fib 2", "a b",
     "values: [13 1]"},
    {"locals, globals and constants chosen",
     "g: 7 ch: func [c a] [either c [a] [g]] k: func [c] [either c [1.5] [-2]] ch true 1 k true",
     "a: ch true 3 b: ch false 3 c: k true d: k none", "a b c d", "values: [3 7 1.5 -2]"},
    {"if and do of a leaf", "m: func [c v] [if c [v]] d: func [n] [do [n]] m true 1 d 1",
     "a: m true 4 b: m false 4 c: d 5", "a b c", "values: [4 none 5]"},
    {"a leaf in the middle of a body, then another step",
     "mid: func [c /local x] [x: either c [10] [20] x + 1] mid true", "a: mid true b: mid false", "a b",
     "values: [11 21]"},
    {"nested choices: a leaf before an END that is not a return",
     "sign: func [x] [either x < 0 [-1] [either x = 0 [0] [1]]] sign 1", "a: sign -3 b: sign 0 c: sign 9",
     "a b c", "values: [-1 0 1]"},
    {"at the top level and in a loop", "g: 40",
     "t: either g > 1 [g] [0] k: 0 v: while [k < 4] [k: k + 1 either k < 3 [k] [g]]", "t k v",
     "values: [40 4 40]"},
    {"a call whose end recycles a value it made",
     "mk: func [c /local s] [s: copy \"kept\" either c [s] [0]] mk true", "a: mk true b: mk false", "a b",
     "values: [\"kept\" 0]"},
    {"a local of an outer call",
     "out: func [n /local in] [in: func [] [either true [n] [0]] in in] out 1", "a: out 6", "a", "values: [6]"},
    {"a block that calls ends the body: its END and the return end the call together",
     "tw: func [x] [x * 2] m: func [c x] [if c [tw x + 1]] r: func [x] [do [tw x - 1]] "
     "o: func [n] [either n > 0 [either n > 5 [tw n] [tw n + 1]] [0]] m true 1 r 1 o 1",
     "a: m true 4 b: m false 4 c: r 6 d: o 3 e: o 9 f: o 0", "a b c d e f", "values: [10 none 10 8 18 0]"},
    {"a block that calls makes the call's result, which its end keeps",
     "tw: func [x] [x * 2] mk: func [n /local s] [either n > 0 [s: copy \"ab\" append s tw n] [0]] mk 1",
     "a: mk 3 b: mk 0", "a b", "values: [\"ab6\" 0]"},
    {"a body that is one choice: the call runs whole when the leaf is chosen, opens the other block otherwise, "
     "and a real leaves the integer path",
     "up: func [n] [either n > 3 [n] [up n + 1]] up 4", "a: up 0 b: up 2.5 c: up 9", "a b c", "values: [4 3.5 9]"},
    {"a body that is one choice on a word: a word's and a constant's leaf, then a real limit that the integer "
     "step would misread",
     "lim: 2 gl: 7 pk: func [k] [either k < lim [gl] [1.5]] pk 1", "a: pk 1 b: pk 5 lim: -0.5 c: pk -1",
     "a b c", "values: [7 1.5 7]"},
    {"a body that is one choice whose leaf reads a local the call does not pass: none, not what the register held",
     "g1: 1 zl: func [/local m] [either g1 < 2 [m] [0]] zl", "q: g1 + 7 a: do :zl b: zl", "a b",
     "values: [none none]"},
    {"a body that is one choice, called by do with no arguments", "z: func [n] [either n = 0 [1] [2]] z 0",
     "a: do :z b: z 0", "a b", "values: [2 1]"},
    {"a body that is one choice whose leaf reads a local of an outer call",
     "out: func [n /local in] [in: func [k] [either k < 1 [n] [k]] in 0 in 0] out 6", "a: out 6", "a",
     "values: [6]"},
    {"a body that is one choice whose other block has not run yet",
     "late: func [n] [either n < 1 [0] [late n - 1]] late 0", "a: late 3 b: late 0", "a b", "values: [0 0]"},
    {"a call's function read in the integer step before it, the word changed between calls",
     "g: func [x] [x * 10] cg: func [n] [(g n - 1) + 1] cg 2", "a: cg 3 g: func [x] [x + 100] b: cg 3", "a b",
     "values: [21 103]"},
};

TEST(BranchSteps, LeafBlocksStopWhereTheInstructionsRunOneByOneStop)
{
    // Slices of every length up to past a whole call, from an even and from
    // an odd start.
    expect_cases_stop_as_traced(cases, 30, {"", "pad: 1\n"});
}

}  // namespace

// Calls, returns and inline blocks that open and close without handing the
// budget back, and first calls whose parens run as they compile (their
// units only count, and are added to the budget around them afterwards):
// run as the main task with trace on (one instruction at a time, the
// budget counted in the slow path) and off, every slice length must stop
// the task before the same instructions and end with the same values.
// Slices longer than a first call matter here: a slice that runs out
// inside one is held until it ends, which would hide a wrong count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vm/sliced_task.h"

namespace {

// Runs `text` in slices: the stops, then the line printed last.
std::vector<std::string> run(sliced_task& s, const std::string& text, int slice, bool trace)
{
    sliced_run r = s.run_sliced(text, "print [\"end:\" r]", "end: ", slice, trace);
    r.stops.push_back(r.last.empty() ? "no end" : r.last);
    return r.stops;
}

const struct call_case {
    const char* name;
    const char* text;
    const char* end;  // the last line, computed by hand
} cases[] = {
    // fib 6 = 8; its first call compiles the body and both branches as
    // they run, the recursion running compiled copies inside the parens.
    {"a first call through parens", "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] r: fib 6",
     "end: 8"},
    {"warm calls", "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] fib 2 r: (fib 5) + (fib 4)",
     "end: 8"},
    // 1 + 2 + 3 + 4, the return leaving an if block inside a loop.
    {"a return out of blocks in a loop",
     "f: func [k /local i t] [i: 0 t: 0 while [true] [i: i + 1 if i > k [return t] t: t + i]] f 1 r: f 4",
     "end: 10"},
    // Parameters a `do` does not pass are none: 0 + 3.
    {"do of a function", "g: func [a b] [either b [a + b] [either a [a] [0]]] r: (do :g) + g 1 2", "end: 3"},
    // Words read for the call right after them, of every arity, nested:
    // z 0 + o 1 + t (t 1 2) (o 3) = 0 + 1 + (12 * 10 + 3) = 124.
    {"calls through words", "z: func [] [0] o: func [x] [x] t: func [x y] [x * 10 + y] "
                            "r: (z) + (o 1) + t t 1 2 o 3",
     "end: 124"},
    // A word that holds another function, then no function, when the
    // compiled call runs: 2 * 10, then 2 + 5, then 2 (a do of 5 leaves the
    // argument where the result would go): 29.
    {"a word that changes under a compiled call",
     "f: func [x] [x * 10] u: func [] [f 2] a: u f: func [x] [x + 5] b: u f: 5 r: a + b + u", "end: 29"},
    // Bodies that run straight without the call's records: blocks run
    // whole (a leaf, a block of one number step) and a straight call
    // inside, each spending its units, then more instructions after them.
    // Each call gives 1 + u, u being a for a > 3 and 0 otherwise:
    // 6 + 4 + 5 + 6.
    {"straight bodies with whole blocks and a call inside",
     "inc: func [a] [a + 1] f: func [a /local t u] [t: either a > 2 [a * 2] [a] u: either a > 3 [a] [0] "
     "(inc t) + u - t] r: 0 i: 0 while [i < 6] [i: i + 1 r: r + f i]",
     "end: 21"},
};

TEST(CallPaths, StopWhereTheTracedRunStops)
{
    sliced_task s;
    ASSERT_NE(s.Z, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int slice : {1, 2, 3, 5, 7, 11, 17, 29, 50, 90, 160, 300, 600}) {
            SCOPED_TRACE("slice " + std::to_string(slice));
            const std::vector<std::string> traced = run(s, c.text, slice, true);
            const std::vector<std::string> plain = run(s, c.text, slice, false);
            ASSERT_FALSE(plain.empty());
            EXPECT_EQ(plain.back(), c.end);
            EXPECT_EQ(plain, traced);
        }
    }
}

}  // namespace

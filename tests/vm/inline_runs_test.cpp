// Loop passes and calls that run inline in the dispatch loop: what they
// leave behind when a compile-and-go inside them ends, however it ends.
#include "script/core/block.h"
#include "script/core/function.h"
#include "script/vm/compile.h"
#include "tests/vm/zarn_fixture.h"

namespace {

struct ending_case {
    const char* text;   // defines f, calls it, leaves its outcome in `a`
    int64_t expected;   // `a` afterwards, or -1 for an error! value
};

}  // namespace

// A body whose compile ends (normally, by return, break, an error or a
// recursive call made while it compiles) is no longer marked as compiling,
// so the next call runs its compiled code instead of a copy; and a call of
// it still gives the right result.
TEST(InlineRuns, EveryWayACompileEndsClearsItsMark)
{
    const ending_case cases[] = {
        {"f: make function! [[n] [n + 1]] a: f 1", 2},
        {"f: make function! [[n] [if n > 0 [return n * 2] 0]] a: f 4", 8},
        {"f: make function! [[n] [while [true] [break/return n + 5]]] a: f 1", 6},
        {"f: make function! [[n] [either n < 2 [n] [(f n - 1) + (f n - 2)]]] a: f 12", 144},
        {"f: make function! [[n] [1 + x]] a: try [f 1]", -1},
        {"f: make function! [[n] [while [n < 3] [n: n + 1 if n = 2 [y:]] n]] a: try [f 0]", -1},
    };
    for (const ending_case& c : cases) {
        SCOPED_TRACE(c.text);
        zarn_state s;
        ASSERT_EQ(s.run(c.text), JUMP_NORMAL);
        if (c.expected < 0)
            EXPECT_EQ(s.var("a")->datatype, DT_ERROR);
        else
            EXPECT_EQ(s.integer("a"), c.expected);
        block_instance* body = function_of(s.var("f"))->body;
        EXPECT_EQ(body->compiles, 0);
        EXPECT_FALSE(block_compiling(body));
    }
}

// Inline passes and calls nest in one dispatch loop: a loop in a function
// called from a loop, with break and return crossing them, gives what the
// nested runs gave, pass after pass.
TEST(InlineRuns, NestedLoopsAndCallsCarryTheirCodes)
{
    zarn_state s;
    ASSERT_EQ(s.run("g: make function! [[m] [k: 0 while [true] [k: k + 1 if k = m [return k * 10]]]] "
                    "f: make function! [[n] [t: 0 i: 0 while [i < n] [i: i + 1 t: t + g i if t > 100 [break]] t]] "
                    "f 1 a: f 3 b: f 10"),
              JUMP_NORMAL);
    EXPECT_EQ(s.integer("a"), 60);   // 10 + 20 + 30
    EXPECT_EQ(s.integer("b"), 150);  // 10 + 20 + 30 + 40 + 50, then break
}

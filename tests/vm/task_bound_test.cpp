// A host may bound the tasks a script starts and the machine stack a task's
// code may use. Past the count a start fails as when memory runs out, and
// the tasks started before it run; a task's recursion ends with its stack
// overflow after the bound's share of the stack. Without the bounds the
// same scripts run as before.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "script/core/jump.h"
#include "script/vm/boot.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"
#include "tests/vm/booted_state.h"
#include "tests/vm/host_bounds.h"

namespace {

using starts_scope = bound_scope<int64_t, swap_task_starts_bound>;
using stack_scope = bound_scope<size_t, swap_task_stack_bound>;

// Five tasks, each printing its number; `i` is the number of the task
// being started.
const char* const START_FIVE =
    "i: 0\n"
    "while [i < 5] [i: i + 1 t: make task! [[name: t k] [prin k]] t i]\n";
const char* const SHOW = "wait 0.05 print [\"\" i]";

TEST(TaskBound, StartsPastTheCountFailAsWhenMemoryRunsOut)
{
    booted_state s;
    {
        starts_scope bound(3);
        const run_result bounded = run(s, START_FIVE);
        EXPECT_EQ(bounded.code, JUMP_NO_MEMORY);
        // The fourth start failed; the three before it ran.
        EXPECT_EQ(bounded.printed + run(s, SHOW).printed, "123 4");
    }
    // Without the bound all five start.
    const run_result free_run = run(s, START_FIVE);
    EXPECT_EQ(free_run.code, JUMP_NORMAL);
    EXPECT_EQ(free_run.printed + run(s, SHOW).printed, "12345 5");
}

// A recursion through try and do of a block in a task, as deep as its stack
// lets it go; the task prints the depth its stack overflow came at.
const char* const DEEP_TASK =
    "deep: make task! [[name: deep] [\n"
    "    n: 0 lim: 1000000 c: [n: n + 1 if n < lim [try [do c]]]\n"
    "    e: try [do c] print [e/id n]\n"
    "]]\n"
    "deep\n";

// Runs `text`, which starts a task, and waits until `mark` is printed (at
// most ten seconds).
run_result run_until_printed(booted_state& s, const std::string& text, const std::string& mark)
{
    run_result r = run(s, text);
    for (int i = 0; i < 200 && r.code == JUMP_NORMAL && r.printed.find(mark) == std::string::npos; i++) {
        const run_result waited = run(s, "wait 0.05");
        r.code = waited.code;
        r.printed += waited.printed;
    }
    return r;
}

// Starts the deep task and waits until it has printed.
run_result run_deep_task(booted_state& s) { return run_until_printed(s, DEEP_TASK, "stack-overflow"); }

int overflow_depth(const std::string& printed)
{
    const std::string id = "stack-overflow ";
    const size_t at = printed.find(id);
    if (at == std::string::npos)
        return -1;
    std::string digits;
    for (size_t i = at + id.size(); i < printed.size() && printed[i] != '\n'; i++)
        if (printed[i] != '\'')
            digits += printed[i];
    return std::stoi(digits);
}

TEST(TaskBound, ATaskStackBoundEndsItsRecursionSooner)
{
    booted_state s;
    int bounded = 0;
    {
        stack_scope bound(size_t{64} << 10);
        const run_result r = run_deep_task(s);
        ASSERT_EQ(r.code, JUMP_NORMAL) << r.printed;
        bounded = overflow_depth(r.printed);
        ASSERT_GT(bounded, 0) << r.printed;
    }
    const run_result r = run_deep_task(s);
    ASSERT_EQ(r.code, JUMP_NORMAL) << r.printed;
    const int unbounded = overflow_depth(r.printed);
    // 64 KB against the fiber stack's several megabytes: the bounded
    // recursion stops at a small share of the depth the unbounded one
    // reaches (the frame-depth limit, in a Release build).
    EXPECT_LT(bounded * 10, unbounded) << bounded << " against " << unbounded;
}

// A first call's recursion without end under try, in a task whose stack is
// bounded at every 16 bytes over a span wider than one level of it: the
// stack runs out at every place a level can meet its end (opening a call,
// compiling the body or a branch, a nested run), and each time the try
// gets the error, never a value left in a register.
TEST(TaskBound, AnOverflowAnywhereInAFirstCallsRecursionReachesTheTry)
{
    booted_state s;
    const char* const text =
        "t: make task! [[name: deep] [\n"
        "    deep: func [n] [either n < 0 [0] [deep n + 1]]\n"
        "    r: try [1 + deep 0] print [\"done\" mold :r]\n"
        "]]\n"
        "t\n";
    int checked = 0;
    for (size_t bytes = size_t{48} << 10; bytes < (size_t{48} << 10) + 12288; bytes += 16) {
        stack_scope bound(bytes);
        const run_result r = run_until_printed(s, text, "done");
        ASSERT_EQ(r.code, JUMP_NORMAL) << bytes << ": " << r.printed;
        ASSERT_EQ(r.printed.rfind("done error [", 0), 0u) << "a stack of " << bytes << " bytes: " << r.printed;
        ASSERT_NE(r.printed.find("stack-overflow"), std::string::npos) << r.printed;
        checked++;
    }
    EXPECT_EQ(checked, 768);
}

}  // namespace

// The scheduler as the console drives it: a line runs as the main task
// through passes; a long line can be killed part-way and the state goes on;
// the main task's errors reach the driver's protect frame; started tasks go
// on between lines.
#include <gtest/gtest.h>

#include <string>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/jump.h"
#include "script/core/words.h"
#include "script/reader/load.h"
#include "script/vm/boot.h"
#include "script/vm/scheduler.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"

namespace {

struct console_driver {
    interpreter_state* Z = zarn_newstate();
    ~console_driver() { zarn_close(Z); }

    // Run a line as the main task for at most `passes` passes; the jump code
    // that ended it (JUMP_NORMAL when the line finished or is still running).
    int line(const std::string& text, int passes = 100000)
    {
        return run_entry(Z, [&] {
            return protect(Z, JUMP_NORMAL, [&] {
                block_instance* b = load_string_copy(Z, text.c_str());
                spawn_maintask(Z, b);
                for (int i = 0; i < passes && !maintask_dead(Z); i++)
                    run_scheduler_once(Z);
            });
        });
    }

    void passes(int n)
    {
        run_entry(Z, [&] {
            return protect(Z, JUMP_NORMAL, [&] {
                for (int i = 0; i < n; i++)
                    run_scheduler_once(Z);
            });
        });
    }

    const tvalue* word(const char* name)
    {
        uint32_t canonical = 0;
        secure_word(Z, name, &canonical);
        return find_minmap_tvalue(Z, &Z->G->root_C->words, canonical);
    }
};

TEST(Scheduler, ALineRunsAsTheMainTaskToItsEnd)
{
    console_driver d;
    ASSERT_NE(d.Z, nullptr);
    EXPECT_TRUE(maintask_dead(d.Z));
    EXPECT_EQ(d.line("x: 1 + 2"), JUMP_NORMAL);
    EXPECT_TRUE(maintask_dead(d.Z));
    const tvalue* x = d.word("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->datatype, DT_INTEGER);
    EXPECT_EQ(x->w0.integer, 3);
}

TEST(Scheduler, ALongLineKilledPartWayLeavesAUsableState)
{
    console_driver d;
    ASSERT_NE(d.Z, nullptr);
    // Slices of 200 instructions: a few passes leave the loop running.
    EXPECT_EQ(d.line("n: 0 while [true] [n: n + 1]", 5), JUMP_NORMAL);
    EXPECT_FALSE(maintask_dead(d.Z));
    kill_maintask(d.Z);
    EXPECT_TRUE(maintask_dead(d.Z));
    reset_state(d.Z);
    EXPECT_EQ(d.line("m: n + 0"), JUMP_NORMAL);
    const tvalue* m = d.word("m");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->datatype, DT_INTEGER);
    EXPECT_GT(m->w0.integer, 0);
}

TEST(Scheduler, TheMainTasksErrorsReachTheDriver)
{
    console_driver d;
    ASSERT_NE(d.Z, nullptr);
    EXPECT_EQ(d.line("1 + none"), JUMP_ERROR);
    EXPECT_TRUE(maintask_dead(d.Z));
    reset_state(d.Z);
    EXPECT_EQ(d.line("quit"), JUMP_QUIT);
    reset_state(d.Z);
    EXPECT_EQ(d.line("ok: true"), JUMP_NORMAL);
}

TEST(Scheduler, StartedTasksGoOnBetweenLines)
{
    console_driver d;
    ASSERT_NE(d.Z, nullptr);
    EXPECT_EQ(d.line("t: make task! [[] [wait 0.02 send 0 42]] t r: receive"), JUMP_NORMAL);
    EXPECT_EQ(d.word("r")->datatype, DT_NONE);
    // Passes with no line running: the task wakes and sends.
    for (int i = 0; i < 5000 && !d.Z->G->maintask->queue_head; i++)
        d.passes(1);
    EXPECT_EQ(d.line("r: receive"), JUMP_NORMAL);
    const tvalue* r = d.word("r");
    ASSERT_EQ(r->datatype, DT_INTEGER);
    EXPECT_EQ(r->w0.integer, 42);
}

TEST(Scheduler, HaltInAnyTaskEndsTheRunQuitInATaskEndsOnlyIt)
{
    const struct {
        const char* line;
        int code;
    } cases[] = {
        {"t: make task! [[] [halt]] t wait 0.05 after: 1", JUMP_HALT},
        {"t: make task! [[] [quit]] t wait 0.05 after: 2", JUMP_NORMAL},
        {"halt", JUMP_HALT},
    };
    console_driver d;
    ASSERT_NE(d.Z, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(d.line(c.line), c.code);
        EXPECT_TRUE(maintask_dead(d.Z));
        reset_state(d.Z);
    }
    // The main task never reached `after: 1`; it went on after the quitting task.
    const tvalue* after = d.word("after");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->w0.integer, 2);
}

}  // namespace

// A booted state that runs a script as the main task in slices of a given
// number of instructions, with trace on or off, noting every instruction the
// task is stopped before: the tests of the dispatch loop's short paths
// compare these stops between a traced run (one instruction at a time) and
// a plain one.
#pragma once

#include <string>
#include <vector>

#include "script/core/block.h"
#include "script/core/jump.h"
#include "script/reader/load.h"
#include "script/vm/boot.h"
#include "script/vm/code.h"
#include "script/vm/scheduler.h"
#include "script/vm/state.h"
#include "script/vm/vm.h"
#include "tests/vm/booted_state.h"
#include "tests/vm/captured_output.h"

// Where the running task was stopped, in order: the instruction it was
// stopped before (its index and opcode) and the size of the block's code.
inline std::vector<std::string> task_stops;

inline void note_task_stop(interpreter_state*, block_instance* block, int32_t ip)
{
    task_stops.push_back(std::to_string(ip) + " " + z_opcodes[block->code[ip].opcode].name + " of " +
                         std::to_string(block->last_instruction));
}

struct sliced_run {
    std::vector<std::string> stops;
    std::string last;  // the last printed line starting with the mark, or empty
};

struct sliced_task : booted_state {
    sliced_task() { vm_preempt_hook = note_task_stop; }
    ~sliced_task() { vm_preempt_hook = nullptr; }

    // Runs `text` in slices of `slice` instructions with trace on or off,
    // then, with trace off, the line `end`.
    sliced_run run_sliced(const std::string& text, const std::string& end, const std::string& mark, int slice,
                          bool trace)
    {
        const std::string line = "tasks/tick " + std::to_string(slice) + "\ntrace " + (trace ? "true" : "false") +
                                 "\n" + text + "\ntrace false\n" + end;
        task_stops.clear();
        captured_output out;
        const int code = run_entry(Z, [&] {
            return protect(Z, JUMP_NORMAL, [&] {
                spawn_maintask(Z, load_string_copy(Z, line.c_str()));
                for (int passes = 0; !maintask_dead(Z) && passes < 1000000; passes++)
                    run_scheduler_once(Z);
            });
        });
        EXPECT_EQ(code, JUMP_NORMAL);
        sliced_run r{task_stops, ""};
        const std::string printed = out.text();
        const size_t at = printed.rfind(mark);
        if (at != std::string::npos)
            r.last = printed.substr(at, printed.find_first_of("\r\n", at) - at);
        Z->trace = 0;
        Z->G->tick = TICK_START;
        reset_state(Z);
        return r;
    }

    // Runs `text` in slices, then prints the values of `words` as one line,
    // "values: [...]", which the result's `last` holds.
    sliced_run run_values(const std::string& text, const std::string& words, int slice, bool trace)
    {
        return run_sliced(text, "print [\"values:\" mold reduce [" + words + "]]", "values: ", slice, trace);
    }

    // At one slice length: a plain run stops where the traced one (one
    // instruction at a time) stops, and both end with `values`. With
    // `stops_somewhere`, the slice is short enough to stop the task at least
    // once.
    void expect_stops_as_traced(const std::string& text, const std::string& words, const std::string& values,
                                int slice, bool stops_somewhere = true)
    {
        const sliced_run one_by_one = run_values(text, words, slice, true);
        const sliced_run fused = run_values(text, words, slice, false);
        EXPECT_EQ(one_by_one.last, values);
        EXPECT_EQ(fused.last, values);
        if (stops_somewhere) {
            EXPECT_GT(fused.stops.size(), 0u);
        }
        EXPECT_EQ(fused.stops, one_by_one.stops);
    }
};

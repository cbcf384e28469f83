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

namespace {

std::vector<std::string> stops;

void note_stop(interpreter_state*, block_instance* block, int32_t ip)
{
    stops.push_back(std::to_string(ip) + " " + z_opcodes[block->code[ip].opcode].name);
}

struct sliced : booted_state {
    sliced() { vm_preempt_hook = note_stop; }
    ~sliced() { vm_preempt_hook = nullptr; }

    // Runs `text` in slices of `slice` instructions; returns the stops and
    // then the line printed last.
    std::vector<std::string> run(const std::string& text, int slice, bool trace)
    {
        const std::string line = "tasks/tick " + std::to_string(slice) + "\ntrace " + (trace ? "true" : "false") +
                                 "\n" + text + "\ntrace false\nprint [\"end:\" r]";
        stops.clear();
        captured_output out;
        const int code = run_entry(Z, [&] {
            return protect(Z, JUMP_NORMAL, [&] {
                spawn_maintask(Z, load_string_copy(Z, line.c_str()));
                for (int passes = 0; !maintask_dead(Z) && passes < 1000000; passes++)
                    run_scheduler_once(Z);
            });
        });
        EXPECT_EQ(code, JUMP_NORMAL);
        std::vector<std::string> result = stops;
        const std::string printed = out.text();
        const size_t at = printed.rfind("end: ");
        result.push_back(at == std::string::npos ? "no end" : printed.substr(at, printed.find_first_of("\r\n", at) - at));
        Z->trace = 0;
        Z->G->tick = TICK_START;
        reset_state(Z);
        return result;
    }
};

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
};

TEST(CallPaths, StopWhereTheTracedRunStops)
{
    sliced s;
    ASSERT_NE(s.Z, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int slice : {1, 2, 3, 5, 7, 11, 17, 29, 50, 90, 160, 300, 600}) {
            SCOPED_TRACE("slice " + std::to_string(slice));
            const std::vector<std::string> traced = s.run(c.text, slice, true);
            const std::vector<std::string> plain = s.run(c.text, slice, false);
            ASSERT_FALSE(plain.empty());
            EXPECT_EQ(plain.back(), c.end);
            EXPECT_EQ(plain, traced);
        }
    }
}

}  // namespace

// libFuzzer target: arbitrary bytes read and run as a whole script, the way
// the zarn command runs a file: a state booted with the real boot texts and
// the resources folder's boot script, the text loaded and run as the main
// task under the host-call entry, and an error reported through the boot
// script's reporter. Each input gets an instruction budget, so a script that
// loops ends with JUMP_PREEMPT instead of hanging the run (scripts/fuzz.sh
// replays the corpus through the real zarn command with a time limit, which
// the budget would otherwise hide).
//
// Booting costs far more than a short script, so the state is booted once
// and put back after every input (fuzz/script_state.h): the words of the
// booted contexts get their boot values again, words an input added lose
// theirs, tasks it started are ended, and the switches it turned are reset.
// What an input changes inside a booted value (appending to a system block)
// and the words it adds to the vocabulary stay; the state is booted afresh
// every REBOOT_EVERY inputs and whenever the vocabulary has grown past a
// bound, so neither can pile up.
//
// The scripts run in a scratch folder with standard input empty (fuzz.sh
// closes standard output and error). The target changes the working folder,
// so the corpus and artifact folders are given as absolute paths. Other
// programs are out of a script's reach: starting one (call) fails while a
// script runs, and system() too.
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/script_state.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/print.h"
#include "script/core/words.h"
#include "script/vm/boot.h"
#include "script/vm/compile.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"

namespace {
bool running_script = false;
}

// A script never reaches the shell; libFuzzer itself (-jobs, -merge) does.
extern "C" int system(const char* command)
{
    if (running_script)
        return -1;
    using system_function = int (*)(const char*);
    static const auto real = reinterpret_cast<system_function>(dlsym(RTLD_NEXT, "system"));
    return real ? real(command) : -1;
}

// call starts programs with posix_spawnp: a fuzzed script starts none.
extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
{
    if (running_script)
        return EPERM;
    using spawn_function = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                                   const posix_spawnattr_t*, char* const[], char* const[]);
    static const auto real = reinterpret_cast<spawn_function>(dlsym(RTLD_NEXT, "posix_spawnp"));
    return real ? real(pid, file, actions, attributes, argv, envp) : EPERM;
}

namespace {

constexpr int REBOOT_EVERY = 4096;
constexpr uint32_t VOCABULARY_BOUND = 4u << 20;  // bytes of word text
constexpr int32_t INPUT_BUDGET = 50'000;
constexpr ptrdiff_t SCRIPT_STACK = ptrdiff_t{128} << 10;
// One value's text is bounded too (TEXT_BOUND bytes): a text that doubles
// with every step of a recursion (an error's message molding the error
// below it) ends with its too-big error in a moment instead of running the
// input out of time or memory. A recursion that raises such an error at
// every level still molds up to the bound at every level: both bounds
// together keep a recursion that compares with the error below it at every
// level to a few seconds under the address sanitizer.
constexpr int64_t TEXT_BOUND = int64_t{16} << 10;
// And one value's storage (VALUE_BOUND bytes of a string, a block's cells,
// a vector or an image) while an input runs: the budget counts instructions,
// and without this one instruction could copy or search a string that
// doubled on every pass of a loop, so that a few thousand of them would
// run for minutes. The boot is not bounded.
constexpr int64_t VALUE_BOUND = int64_t{256} << 10;
// And the tasks an input starts (TASK_STARTS), each of which costs its
// register stack and a fiber stack: a few milliseconds under the address
// sanitizer for one instruction, so that a recursion starting a task at
// every level ran for many seconds within the budget. A task's code gets
// the machine stack the main script gets, for the reason given below.
constexpr int64_t TASK_STARTS = 64;

interpreter_state* state = nullptr;
fuzz_state::snapshot booted;
std::string scratch;
int inputs = 0;

// The boot script is read from the resources folder; the scripts then run
// in the scratch folder.
void boot()
{
    if (state) {
        fuzz_state::let_go(state, booted);
        zarn_close(state);
    }
    inputs = 0;
    if (chdir(ZARN_RESOURCES) != 0)
        std::abort();
    state = zarn_newstate();
    if (!state || chdir(scratch.c_str()) != 0)
        std::abort();
    booted = fuzz_state::take(state);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!std::freopen("/dev/null", "r", stdin))
        std::abort();
    char folder[] = "/tmp/zarn-fuzz-XXXXXX";
    if (!mkdtemp(folder))
        std::abort();
    scratch = folder;
    std::atexit([] { rmdir(scratch.c_str()); });
    // Every run of the machine starts on this thread. The scripts get
    // SCRIPT_STACK bytes of it below this frame: a runaway recursion ends
    // with its stack-overflow error after a sixty-fourth of the depth the
    // whole stack would allow. A recursion that compiles as it goes costs
    // far more than linearly in its depth, and so does the error unwinding
    // through a try at every level under the address sanitizer, which clears
    // the shadow of the whole stack in use at every throw. The guard held for
    // the whole process keeps the floor, instead of measuring the stack at
    // every entry.
    static const c_stack_guard stack_guard;
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    swap_c_stack_bounds(c_stack_bounds{here - SCRIPT_STACK, 1});
    swap_text_length_bound(TEXT_BOUND);
    swap_task_stack_bound(static_cast<size_t>(SCRIPT_STACK));
    boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (++inputs > REBOOT_EVERY || state->G->vocabulary->text_used > VOCABULARY_BOUND)
        boot();
    interpreter_state* Z = state;
    const std::string text(reinterpret_cast<const char*>(data), size);
    running_script = true;
    const int64_t unbounded = swap_value_bytes_bound(VALUE_BOUND);
    const int64_t any_number = swap_task_starts_bound(TASK_STARTS);
    run_script_text(Z, text, INPUT_BUDGET);
    swap_task_starts_bound(any_number);
    swap_value_bytes_bound(unbounded);
    running_script = false;
    Z->new_base = 0;
    if (Z->new_index >= 0)
        cleanup_new(Z);
    if (Z->top_of_blocks != 0 || Z->top_of_series != -1 || Z->jump != nullptr)
        std::abort();  // a run must give back what it borrowed
    fuzz_state::put_back(Z, booted);
    return 0;
}

// libFuzzer target: arbitrary bytes read and run as a whole script, the way
// the zarn command runs a file: a state booted with the real boot texts and
// the resources folder's boot script, the text loaded and run as the main
// task under the host-call entry, and an error reported through the boot
// script's reporter. Each input gets an instruction budget, so a script that
// loops ends with JUMP_PREEMPT instead of hanging the run (scripts/fuzz.sh
// replays the corpus through the real zarn command with a time limit, which
// the budget would otherwise hide).
//
// A booted state is reused between inputs and made afresh every
// INPUTS_PER_STATE inputs: booting is most of the cost of a short script.
// An input can therefore meet what an earlier one left in the globals; a
// finding that does not repeat on its own is replayed with its neighbours.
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

#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/reader/load.h"
#include "script/vm/boot.h"
#include "script/vm/state.h"
#include "script/vm/vm.h"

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

constexpr int INPUTS_PER_STATE = 256;
constexpr int32_t INPUT_BUDGET = 50'000;

interpreter_state* state = nullptr;
char scratch_folder[32];  // removed at exit when the scripts left it empty
int inputs = 0;

// The boot script is read from the working directory; the scripts then run
// in a scratch folder of their own.
interpreter_state* booted_state()
{
    static const std::string scratch = [] {
        if (!std::freopen("/dev/null", "r", stdin))
            std::abort();
        char folder[] = "/tmp/zarn-fuzz-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        std::atexit([] { rmdir(scratch_folder); });
        std::memcpy(scratch_folder, folder, sizeof folder);
        return std::string(folder);
    }();
    if (state && inputs++ < INPUTS_PER_STATE)
        return state;
    if (state)
        zarn_close(state);
    inputs = 0;
    if (chdir(ZARN_RESOURCES) != 0)
        std::abort();
    state = zarn_newstate();
    if (!state || chdir(scratch.c_str()) != 0)
        std::abort();
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    interpreter_state* Z = booted_state();
    const std::string text(reinterpret_cast<const char*>(data), size);
    running_script = true;
    run_script_text(Z, text, INPUT_BUDGET);
    running_script = false;
    Z->new_base = 0;
    if (Z->new_index >= 0)
        cleanup_new(Z);
    if (Z->top_of_blocks != 0 || Z->top_of_series != -1 || Z->jump != nullptr)
        std::abort();  // a run must give back what it borrowed
    return 0;
}

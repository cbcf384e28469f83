// The zarn command. `zarn FILE [ARGS...]` boots an interpreter from the
// working directory's boot script, runs FILE as the main task with ARGS in
// system/options/args, and exits with the code that quit set (1 after an
// error the script did not catch, or any other end but its own, quit or
// halt). `zarn` alone starts the interactive console and exits with the code
// that quit set when the user leaves it.
#include <cstdio>

#include "script/core/jump.h"
#include "script/reader/console.h"
#include "script/vm/boot.h"

int main(int argc, char** argv)
{
    interpreter_state* Z = zarn_newstate();
    if (!Z)
        return 1;
    const int args = run_entry(Z, [&] {
        return protect(Z, JUMP_NORMAL, [&] { make_args_block(Z, argc, argv, 1); });
    });
    if (argc < 2) {
        z_parser(Z);
        std::fflush(stdout);
        return zarn_close(Z);
    }
    const int code = args == JUMP_NORMAL ? run_script_file(Z, argv[1]) : args;
    std::fflush(stdout);
    const int exit_code = zarn_close(Z);
    // Any end but the script's own end, quit or halt is a failure.
    if (code != JUMP_NORMAL && code != JUMP_QUIT && code != JUMP_HALT)
        return exit_code ? exit_code : 1;
    return exit_code;
}

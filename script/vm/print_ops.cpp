// The console output opcodes.
#include "script/vm/print_ops.h"

#include <cstdio>

#include "script/core/jump.h"
#include "script/core/print.h"
#include "script/vm/state.h"

namespace {

// Output that cannot be written (a closed pipe, a full disk) ends the script:
// one line on standard error, and the run stops as quit does, with exit
// code 1, since nothing it prints can arrive any more.
void check_written(interpreter_state* Z)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return;
    std::clearerr(stdout);
    std::fputs("** Error: standard output cannot be written: the script stops\n", stderr);
    std::fflush(stderr);
    Z->G->exit_code = 1;
    throw_error(Z, JUMP_QUIT);
}

}  // namespace

void op_prin(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    // A copy: printing an error runs script text that may reuse registers.
    const tvalue value = base[in.op2];
    zn_prin(Z, &value);
    check_written(Z);
    base[in.op1] = make_unset();
}

void op_print(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    const tvalue value = base[in.op2];
    zn_prin(Z, &value);
    console_newline();
    check_written(Z);
    base[in.op1] = make_unset();
}

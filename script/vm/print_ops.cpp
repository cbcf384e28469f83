// The console output opcodes.
#include "script/vm/print_ops.h"

#include <cstdio>

#include "script/core/print.h"

void op_prin(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    // A copy: printing an error runs script text that may reuse registers.
    const tvalue value = base[in.op2];
    zn_prin(Z, &value);
    std::fflush(stdout);
    base[in.op1] = make_unset();
}

void op_print(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    const tvalue value = base[in.op2];
    zn_prin(Z, &value);
    console_newline();
    std::fflush(stdout);
    base[in.op1] = make_unset();
}

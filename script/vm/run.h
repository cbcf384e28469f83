// Protected runs of the VM and of the compiler.
#pragma once

#include "script/core/jump.h"

// Run the instructions of the current block from ip (the VM).
void execute_vm(interpreter_state* Z);

// Compile the current block and run each finished top-level expression.
void make_block_code(interpreter_state* Z);

// Run the VM on the current block under a frame with code JUMP_NORMAL;
// returns JUMP_NORMAL when it returns normally, else the jump's code.
inline int run_execute_vm(interpreter_state* Z)
{
    return protect(Z, JUMP_NORMAL, [Z] { execute_vm(Z); });
}

// The same around compiling and running the current block.
inline int run_make_block_code(interpreter_state* Z)
{
    return protect(Z, JUMP_NORMAL, [Z] { make_block_code(Z); });
}

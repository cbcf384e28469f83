// The console output opcodes PRIN and PRINT.
#pragma once

#include "script/core/value.h"
#include "script/vm/code.h"

struct interpreter_state;

// PRIN: write the plain form of the value in register op2, flush standard
// output; register op1 becomes unset!.
void op_prin(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// PRINT: as PRIN, then a carriage return and a line feed.
void op_print(interpreter_state* Z, tvalue* base, const vm_instruction& in);

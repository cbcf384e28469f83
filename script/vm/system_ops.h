// Natives that steer the interpreter itself: trace, compile, compiled?,
// free, recycle, retain and stats.
#pragma once

#include <cstdint>

#include "script/core/value.h"
#include "script/vm/code.h"

struct interpreter_state;

bool is_system_opcode(uint16_t opcode);
void run_system_op(interpreter_state* Z, tvalue* base, const vm_instruction& in);

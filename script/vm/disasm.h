// The instruction printer: compiled VM instructions as text lines on the
// standard output, one line per instruction. The disasm native, trace mode
// and the VM's report of an opcode without a body all print through it.
#pragma once

#include <cstdint>
#include <string>

#include "script/vm/code.h"

struct interpreter_state;
struct tvalue;

// The text of one instruction at index `n`, without the line end. The name
// of the state's current function, when it has one, ends the line.
void instruction_text(const interpreter_state* Z, const vm_instruction& in, int32_t n, std::string& out);

// Print at least one line, at most `count`, stopping right after an
// END_EXECUTE, END, RETURN or EXIT. Each line ends with "\r\n" and the
// standard output is flushed.
void disasm(const interpreter_state* Z, const vm_instruction* code, int64_t count);

// The disasm native: the compiled code of a block, function or operator.
void op_disasm(interpreter_state* Z, tvalue* base, const vm_instruction& in);

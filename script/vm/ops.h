// Opcode bodies that live outside the dispatch loop: words and contexts
// (words_ops.cpp) and the dispatch of every other opcode body (op_dispatch.cpp).
#pragma once

#include "script/core/value.h"
#include "script/vm/code.h"

struct interpreter_state;
struct context_record;

// SET_TVALUE: store the register into a word's value cell of `context`,
// after checking that the running task owns both the context and the value.
void op_set_tvalue(interpreter_state* Z, tvalue* cell, const tvalue* value, context_record* context);

// GET, SET and BIND.
void op_words(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// DO of a value that is not a block, word or function: a routine is called
// (ffi.cpp); any other value stays.
void do_other(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// The value operations the dispatch loop hands on.
bool op_implemented(uint16_t opcode);
void run_op(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// Whether the operation of `opcode` runs no other code: it reads and writes
// values (and may raise an error), but never runs instructions, switches
// tasks, compiles, or changes the budget, the trace switch, the kind stack
// or the running block and frame. The dispatch loop then keeps its own
// count of the budget across it instead of reading the budget back. The
// arithmetic, the series operations (pick, poke, find, select, copy,
// append...) and the value operations other than make (which runs an
// object's body). A change that lets one of them run other code takes it
// out of this list.
bool op_runs_no_code(uint16_t opcode);

// The body of such an operation, or null for every other opcode (and for
// opcodes of OPCODE_COUNT and above): one lookup in a table by opcode.
using op_body = void (*)(interpreter_state* Z, tvalue* base, const vm_instruction& in);
extern op_body pure_op_bodies[256];  // filled before main runs

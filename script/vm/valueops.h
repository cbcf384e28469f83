// The value natives: as, make, to, type?, mold, swap-bytes, and the series
// position natives length?, skip, next, back, head, tail, index?,
// set-newline and newline?.
//
// Like the arithmetic, each reads its argument cells and writes the result
// cell, which may be the first argument's own register. New heap values are
// entered in the state's journal at once. Wrong argument datatypes raise
// script/invalid-arg naming the offending value.
//
// Positions never leave the series: a position that lies past the tail
// (because the series was shortened through another value) counts as the
// tail, so lengths are never negative.
#pragma once

#include <cstdint>

#include "script/core/value.h"
#include "script/vm/code.h"

struct interpreter_state;
struct block_instance;
struct context_record;

// --- inspecting -------------------------------------------------------------------

// type? value, with the /word flag cell (none! when absent).
void op_type(interpreter_state* Z, const tvalue* value, const tvalue* word_flag, tvalue* out);
void op_mold(interpreter_state* Z, const tvalue* value, tvalue* out);
void op_length(interpreter_state* Z, const tvalue* series, tvalue* out);

// --- positions --------------------------------------------------------------------

// `series` may also be a word! naming the value to move (next, back, skip,
// set-newline, newline?): the word's value is changed in place and copied
// into the result.
void op_next(interpreter_state* Z, const tvalue* series, tvalue* out);
void op_back(interpreter_state* Z, const tvalue* series, tvalue* out);
void op_skip(interpreter_state* Z, const tvalue* series, const tvalue* offset, tvalue* out);
void op_head(interpreter_state* Z, const tvalue* series, tvalue* out);
void op_tail(interpreter_state* Z, const tvalue* series, tvalue* out);
void op_index(interpreter_state* Z, const tvalue* series, tvalue* out);
void op_set_newline(interpreter_state* Z, const tvalue* target, const tvalue* value, tvalue* out);
void op_newline_q(interpreter_state* Z, const tvalue* target, tvalue* out);

// --- conversions ------------------------------------------------------------------

void op_as(interpreter_state* Z, const tvalue* type, const tvalue* series, tvalue* out);
void op_swap_bytes(interpreter_state* Z, const tvalue* data, tvalue* out);
void op_make(interpreter_state* Z, const tvalue* type, const tvalue* spec, tvalue* out);
void op_to(interpreter_state* Z, const tvalue* type, const tvalue* spec, tvalue* out);

// Run `body` as the body of `context`, which becomes the current context
// for the run: the block is compiled and run expression by expression (its
// compiled state is reset first; `reset_nested` resets the blocks inside it
// too, as for a prototype), unpreemptible, under the frame-depth limit. The
// result register receives the context.
void run_context_body(interpreter_state* Z, context_record* context, const tvalue* body, bool reset_nested,
                      tvalue* out);

// --- the opcodes ------------------------------------------------------------------

// AS .. TYPE, LENGTH .. INDEX, SET_NEWLINE, NEWLINE? and MOLD run on the
// registers of a frame; op1 is the first parameter register F and receives
// the result, the other parameters follow it.
bool is_value_opcode(uint16_t opcode);
void run_value_op(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// The body that runs one of them as run_value_op does (for some, a body of
// their own), or null for any other opcode.
using value_body = void (*)(interpreter_state* Z, tvalue* base, const vm_instruction& in);
value_body value_op_body(uint16_t opcode);

// Opcode bodies that live outside the dispatch loop: words and contexts
// (words_ops.cpp) and the value operations (value_ops.cpp).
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

// DO of a value that is not a block, word or function: the value stays.
void do_other(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// READ of a file!: the whole file as a string! (binary! with /binary), or
// access/cannot-open when it cannot be read. Until ports exist every other
// source is an invalid argument.
void op_read_file(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// The value operations the dispatch loop hands on.
bool op_implemented(uint16_t opcode);
void run_op(interpreter_state* Z, tvalue* base, const vm_instruction& in);

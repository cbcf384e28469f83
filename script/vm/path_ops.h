// PICK, POKE, COPY and APPEND for the values paths work on: block and string
// series, maps, contexts, pairs, complexes, times, tuples and lists, and the
// copy and append of the file and URL join. The series natives build the
// whole of these opcodes; what is not covered here raises script/invalid-arg
// naming the aggregate.
#pragma once

#include <cstdint>

#include "script/core/value.h"
#include "script/vm/code.h"

struct interpreter_state;

// PICK: aggregate in F (the result), index in op3.
void path_pick(interpreter_state* Z, tvalue* aggregate, const tvalue* index);
// POKE: aggregate in F, index F + 1, data F + 2; the result (F) is the data.
void path_poke(interpreter_state* Z, tvalue* aggregate, const tvalue* index, const tvalue* data);
// COPY: value in F, /part flag F + 1, length F + 2, /shallow flag F + 3.
void path_copy(interpreter_state* Z, tvalue* f);
// APPEND: series in F, value F + 1, /only F + 2, /dup F + 3, count F + 4.
void path_append(interpreter_state* Z, tvalue* f);

bool is_path_opcode(uint16_t opcode);
void run_path_op(interpreter_state* Z, tvalue* base, const vm_instruction& in);

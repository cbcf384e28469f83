// The bodies of the series opcodes: FIND, SELECT, COPY, INSERT, APPEND,
// REMOVE and CLEAR.
//
// Each takes the call's parameter registers as the VM lays them out: the
// arguments, then per refinement its flag (none! when absent, logic! true
// when given) and its arguments. `regs[0]` is the first parameter; the
// result is written to `out`, which may be regs[0] itself (every argument is
// read before `out` is written).
//
//   FIND    series value /only /case /any /match /last /reverse
//   SELECT  series value /only /case /last
//   COPY    value /part length /shallow
//   INSERT  series value /only /dup count
//   APPEND  series value /only /dup count
//   REMOVE  series /part length /last /free
//   CLEAR   series /free
//
// Stores go through the container back ends, which retain what they store
// into a retained container (retain_on_store). Changing a series, list or
// map made by another task raises script/cannot-change.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct string_instance;
struct vm_instruction;

// The opcodes handed to these bodies and to PICK/POKE's (pick.h): FIND,
// SELECT, COPY, POKE, INSERT, APPEND, REMOVE, CLEAR and PICK.
bool is_series_opcode(uint16_t opcode);

// Run one of them on the registers the instruction names.
void run_series_op(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// The body that runs one of them (as run_series_op does), or null for any
// other opcode: what the dispatch loop calls for that opcode.
using series_body = void (*)(interpreter_state* Z, tvalue* base, const vm_instruction& in);
series_body series_op_body(uint16_t opcode);

void op_find(interpreter_state* Z, tvalue* regs, tvalue* out);
void op_select(interpreter_state* Z, tvalue* regs, tvalue* out);
void op_copy(interpreter_state* Z, tvalue* regs, tvalue* out);
void op_insert(interpreter_state* Z, tvalue* regs, tvalue* out);
void op_append(interpreter_state* Z, tvalue* regs, tvalue* out);
void op_remove(interpreter_state* Z, tvalue* regs, tvalue* out);
void op_clear(interpreter_state* Z, tvalue* regs, tvalue* out);

// The byte series the series opcodes accept as text: string!, binary!,
// code!, file!, email!, url!, tag! and KWATZ! (not bitset! or comment!).
inline constexpr uint64_t TEXT_SERIES_MASK = type_bit(DT_STRING) | type_bit(DT_BINARY) | type_bit(DT_CODE) |
                                             type_bit(DT_FILE) | type_bit(DT_EMAIL) | type_bit(DT_URL) |
                                             type_bit(DT_TAG) | type_bit(DT_KWATZ);
constexpr bool is_text_series(unsigned datatype) { return (TEXT_SERIES_MASK & type_bit(datatype)) != 0; }

// The text a string series is searched for, or receives, for a value: the
// value itself for the byte series but tag!, else a new journalled string!
// holding the value's text. Returned as a string series value at its
// position.
tvalue text_of_value(interpreter_state* Z, const tvalue* value);

// Raise script/cannot-change unless the running task made the heap value.
void check_owner(interpreter_state* Z, const tvalue* value);

// The bodies of PICK and POKE: read or change one component, element or
// entry of a value, by integer (or logic) index, word, key or range.
//
// Integer indexes into series count from 1 at the series' position; -1 is
// the value just before it and 0 names nothing. Range indexes into string
// and block series count from 1 at the first element of the storage,
// whatever the position. Every element access is checked against the
// aggregate's bounds: a read outside gives none! (or the error the
// aggregate's rule names), a write outside raises script/out-of-range.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;

// PICK: `aggregate` is the first parameter register, `index` the second.
// The result goes to `out` (usually the aggregate's register).
void op_pick(interpreter_state* Z, const tvalue* aggregate, const tvalue* index, tvalue* out);

// POKE: regs[0] aggregate, regs[1] index, regs[2] data, regs[3] the /free
// flag; op_poke_at takes the four registers where they stand. The
// aggregate is changed in place and the data is written to `out`.
// What is stored into a retained container is retained with it.
//
// A vector of length 0 that views foreign memory (it does not own its data)
// records no extent: any positive index is written there, as a foreign call
// needs. A vector that owns its data, or has none, is never written past its
// length.
void op_poke(interpreter_state* Z, tvalue* regs, tvalue* out);
void op_poke_at(interpreter_state* Z, const tvalue* aggregate, const tvalue* index, const tvalue* data,
                const tvalue* free_flag, tvalue* out);

// The key a map is looked up or changed under: logic! as the word true or
// false, datatype! as the word of its name, the word kinds as word!, and the
// datatypes a map keys as they are. Anything else raises script/invalid-arg
// with the key.
tvalue map_key(interpreter_state* Z, const tvalue* key);

// Bits of a bitset value: 8 x (tail - head - position), never negative.
int64_t bitset_bit_count(const tvalue* bitset);

// The value of bit n of a bitset (byte n / 8 of its buffer, bit n mod 8,
// least significant first); false for a bit at or beyond the bit count.
bool bitset_bit(const tvalue* bitset, int64_t n);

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

#include "script/core/block.h"
#include "script/core/map.h"
#include "script/core/value.h"

struct interpreter_state;

// The commonest cases of PICK, SELECT and POKE, which no error can stop:
// each gives what its native gives, writes `out` and answers true, or
// answers false having written nothing, and the native then runs as a
// whole. The natives take these cases through them first, and the
// dispatch loop runs them in its own handlers without handing the budget
// back (nothing here can throw or run other code).

// A pick of a block series by an integer: the cell there, or none! off
// the series.
inline bool pick_common(const tvalue* aggregate, const tvalue* index, tvalue* out)
{
    if (!is_block_series(aggregate->datatype) || index->datatype != DT_INTEGER)
        return false;
    const int64_t n = index->w0.integer;
    const tvalue* cell = n < INT32_MIN || n > INT32_MAX ? nullptr : pick_block(aggregate, static_cast<int32_t>(n));
    if (cell) {
        *out = *cell;
    } else {  // make_none(), written in place
        out->w0.integer = 0;
        out->w1.integer = 0;
        out->datatype = DT_NONE;
        out->flags = 0;
        out->slot = 0;
    }
    return true;
}

// A select of a map by an integer key, its own map key: the value stored
// under it without its flags, none! when it is not there (the shared empty
// slot's value).
inline bool select_common(const tvalue* map, const tvalue* key, tvalue* out)
{
    if (map->datatype != DT_MAP || key->datatype != DT_INTEGER)
        return false;
    *out = find_map_integer(map_of(map), key->w0.integer)->value;
    out->flags = 0;
    return true;
}

// A poke of a value off the heap by an integer index over a cell off the
// heap of a block series that the running task (`running`, 0 for the main
// task) made, within the series: nothing is retained or let go, so the
// /free flag is not asked. The data, without its flags, goes to `out`.
inline bool poke_common(const tvalue* aggregate, const tvalue* index, const tvalue* data, int64_t running,
                        tvalue* out)
{
    if (!is_block_series(aggregate->datatype) || index->datatype != DT_INTEGER || is_heap(data->datatype))
        return false;
    const int64_t n = index->w0.integer;
    if (cell_header(aggregate)->task_id != running || n < INT32_MIN || n > INT32_MAX)
        return false;
    tvalue* cell = pick_block(aggregate, static_cast<int32_t>(n));
    if (!cell || is_heap(cell->datatype))
        return false;
    const cell_word w0 = data->w0;
    const cell_word w1 = data->w1;
    const uint16_t datatype = data->datatype;
    const int32_t slot = data->slot;
    cell->w0 = w0;
    cell->w1 = w1;
    cell->datatype = datatype;
    out->w0 = w0;
    out->w1 = w1;
    out->datatype = datatype;
    out->flags = 0;
    out->slot = slot;
    return true;
}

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
// op_poke_at for every case but poke_common's (below), which it does not
// ask again.
void poke_uncommon(interpreter_state* Z, const tvalue* aggregate, const tvalue* index, const tvalue* data,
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

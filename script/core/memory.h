// Memory discipline: the allocator, the new-value journal, retaining,
// recycling and the free dispatch.
//
// Ownership. A fresh heap record is owned by the journal of the state that
// made it (its header's slot is its journal index). Retaining takes it out of
// the journal (slot -1) and gives it to an owning place: a word's value cell,
// a cell of a retained container, a field of another record. The header's
// `holders` counts those places; each releases its hold once, and the last
// release frees the record. A cell of a fresh block or list is not an owning
// place: when such a container is retained, the walk over its content turns
// each of its cells into a hold.
//
// The rules every operation follows:
//  - Setting a word retains the value (retain_value).
//  - Storing a value into a container goes through retain_on_store: a store
//    into a retained container retains the value; a store into a fresh
//    container of an outer call's range pins it out of this call's journal
//    range; a store into a fresh container of this call does nothing yet.
//  - Maps follow the same rule as blocks and lists: a fresh map's values
//    are the journal's, and a map that is recycled is freed shallowly. (A
//    map that owned its values while fresh would free, when recycled, a
//    value the call hands back through a fresh block or as its result.)
//  - A holder that frees what it holds calls release_value, never a free
//    operation directly; a place that is not an owning hold (a cell of a
//    fresh block or list) never releases a retained record (release_stored).
//  - The end of a call recycles through end_call_recycle, which keeps the
//    result and every fresh record it reaches.
//  - cleanup_new keeps the blocks that are running (and what they reach).
//  - A record out of the journal with no holder yet (made and not entered,
//    or pinned) owns its content like a retained one: stores into it retain,
//    and only its deep free releases what it holds. A temporary container
//    that is freed shallowly is filled by copying cells, not by storing.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstring>

#include "script/core/value.h"

struct interpreter_state;
struct block_instance;
struct string_instance;
struct list_instance;
struct map_instance;

// instance_header::marks: bit 0 is MARK_DEFERRED, the bits above count the
// fresh containers that refer to the record without holding it.
//  MARK_DEFERRED: the record's last hold went while something else (a live
//    register, a fresh container) may still have referred to it, so it went
//    back to the journal instead of being freed. A recycle of a call's range
//    keeps it and hands it to the caller; a recycle of the whole journal frees
//    it unless a root reaches it. Retaining it again clears the mark.
//  The fresh-container count rises when the record is stored into a fresh
//  container and falls when such a container is retained (its cells become
//  holds) or recycled. It never falls below the true number; it saturates.
inline constexpr int32_t MARK_DEFERRED = 1;
inline constexpr int32_t MARK_FRESH_UNIT = 2;
inline int32_t fresh_refs(const instance_header* h) { return h->marks >> 1; }

// --- allocator -------------------------------------------------------------

// The two sizes the growth code asks for when a size cannot be represented.
inline constexpr uint64_t REFUSED_SIZE_1 = ~uint64_t{0} - 2;  // 2^64 - 3
inline constexpr uint64_t REFUSED_SIZE_2 = ~uint64_t{0} - 1;  // 2^64 - 2

// Resize `block` from old_size to new_size bytes; returns the new block.
// A new size of 0 frees the block and returns null. A refused size writes
// "** Internal error: memory chunk too big" and jumps with JUMP_TOO_BIG; a
// failed allocation jumps with JUMP_NO_MEMORY. Either way the block, the byte
// count and every structure are left as they were.
void* z_realloc_(interpreter_state* Z, void* block, uint64_t old_size, uint64_t new_size);

// A zero-filled block of `size` bytes (null for size 0), with the same
// refusals and jumps as z_realloc_.
void* z_calloc_(interpreter_state* Z, uint64_t size);

// A host may bound the bytes one value's storage takes (a block's cells, a
// string's bytes, a vector's elements, an image's pixels), so that no one
// instruction can work on more than that: a value that would grow past the
// bound throws JUMP_TOO_BIG before anything is allocated or changed. There
// is no bound unless a host sets one; returns the bound it replaces.
int64_t swap_value_bytes_bound(int64_t bytes);

// Throw JUMP_TOO_BIG when a value's storage of `bytes` would pass the bound.
void check_value_bytes(interpreter_state* Z, uint64_t bytes);

// Free a block of `size` bytes (z_realloc_ to 0).
inline void z_free_(interpreter_state* Z, void* block, uint64_t size)
{
    if (block)
        z_realloc_(Z, block, size, 0);
}

// Capacity after growing a series or stack that holds `capacity` elements:
// twice the capacity, and at least 4, so an empty one gets room.
inline uint64_t grown_capacity(uint64_t capacity) { return capacity * 2 < 4 ? 4 : capacity * 2; }

// Byte size of `count` elements of `element` bytes; REFUSED_SIZE_1 when the
// product does not fit, so the allocator refuses it.
uint64_t array_bytes(uint64_t count, uint64_t element);

// Double an array of `capacity` elements (grown_capacity), zero-filling the
// new room. Arrays indexed by 32-bit numbers are refused (JUMP_TOO_BIG) past
// 2^31 - 1 elements. On a jump the array is unchanged.
template <class T>
void grow_array(interpreter_state* Z, T*& array, uint32_t& capacity)
{
    const uint64_t grown = grown_capacity(capacity);
    const uint64_t bytes = grown > INT32_MAX ? REFUSED_SIZE_1 : array_bytes(grown, sizeof(T));
    T* p = static_cast<T*>(z_realloc_(Z, array, array_bytes(capacity, sizeof(T)), bytes));
    std::memset(static_cast<void*>(p + capacity), 0, (grown - capacity) * sizeof(T));
    array = p;
    capacity = static_cast<uint32_t>(grown);
}

// --- journal ---------------------------------------------------------------

// Take the next journal slot (doubling the journal when full) and return
// its index; the caller stores the record there and in the record's slot.
int32_t inc_new_index(interpreter_state* Z);

// Enter a new record in the journal: inc_new_index, then store it there and
// set its slot. A record already in this journal stays in the slot it has
// (entering twice would free it twice).
void enter_new(interpreter_state* Z, instance_header* record);

// Recycle: free every record in the journal from new_index down to new_base,
// then leave new_index at new_base - 1. Blocks that are running (the current
// block and those saved in the call, block-info and loop records, the
// collect stack and the reader's block stack) are not freed: they and every
// fresh record they reach move to the end of the remaining journal.
// Call only when new_index >= new_base.
void cleanup_new(interpreter_state* Z);

// End of a function call (the caller checks that auto_recycle is on and
// that the function does not carry the retain attribute): recycle the
// call's range, keeping `result` and every fresh record of the range that it
// reaches (the content of a returned block, recursively). They are entered
// in the caller's range again, the result last, so it is the caller's newest
// entry. Running blocks are kept as cleanup_new keeps them. Does nothing
// when new_index < new_base.
void end_call_recycle(interpreter_state* Z, const tvalue* result);

// The live registers: every cell from the bottom of the register stack up to
// the running frame's registers in use (the running instruction's count, or
// the compiler's register top between runs; up to and with the callee's
// base, which holds the call's result, while a call's range is recycled). Frames nest upward and a new frame starts on a
// register of its opener, so these cells are the pending arguments, results
// and locals of every running frame. They are roots: a recycle keeps what
// they refer to, and a record they refer to is not freed by its last holder.
tvalue* live_registers_end(interpreter_state* Z);

// --- retaining -------------------------------------------------------------

// Retain a value stored into an owning place (setting a word, a store into a
// retained container, a record keeping a copy). A fresh record leaves the
// journal with one holder and its content is taken over; a retained one
// gains a holder, and any fresh value found in its content is retained.
// Inline values are left alone.
void retain_value(interpreter_state* Z, const tvalue* value);

// A container just made, never in the journal, whose cells were written
// in place: it ends as retain_value leaves a fresh container whose cells
// were each stored into it (one holder, its fresh content adopted), without
// entering the journal and leaving it again.
void hold_made_container(interpreter_state* Z, instance_header* container);

// The value is stored into a fresh container that belongs to an outer call:
// take it out of this call's journal range without giving it a holder. The
// container's retain walk gives it one later.
void pin_value(interpreter_state* Z, const tvalue* value);

// What every store of a value into a container does (append, insert, poke,
// change, the reader's appends, reduce, copy...): retain it when the
// container is retained, pin it when the container is fresh but older than
// the current call, else nothing.
// A value off the heap has nothing to retain: only a heap value makes the
// call.
void retain_heap_on_store(interpreter_state* Z, const instance_header* container, const tvalue* value);
inline void retain_on_store(interpreter_state* Z, const instance_header* container, const tvalue* value)
{
    if (is_heap(value->datatype))
        retain_heap_on_store(Z, container, value);
}

// The retain walk over a container already retained: every fresh value in it
// is retained (with its content); values already retained are left alone.
void retain_block_content(interpreter_state* Z, block_instance* block);
void retain_list_content(interpreter_state* Z, list_instance* list);
void retain_map_content(interpreter_state* Z, map_instance* map);

// --- free dispatch -----------------------------------------------------------

// The holder that frees a value; each has its own column of the dispatch.
enum free_holder {
    HOLDER_JOURNAL,  // recycle
    HOLDER_BLOCK,    // a block's deep free and remove/free
    HOLDER_LIST,     // a list's deep free
    HOLDER_WORDS,    // a context's word table
    HOLDER_MAP,      // a map's slots
};

// Free the record of a heap cell by the holder's column, unconditionally.
// Inline values and datatypes the column leaves alone do nothing.
void free_value(interpreter_state* Z, const tvalue* value, free_holder holder);

// An owning holder lets go of a value: a record still in the journal leaves
// it first and is freed; a record with several holders loses one; the last
// holder frees it by its column.
void release_value(interpreter_state* Z, const tvalue* value, free_holder holder);

// release_value for one hold on each of several records, the heap records
// of the values, in order: the live registers and the running records are
// searched once for all of them instead of once each. For a holder that lets
// go of many records while the roots are many (a deep recursion).
void release_values(interpreter_state* Z, instance_header* const* records, size_t count, free_holder holder);

// How many roots a release's search visits now: the live registers and the
// running records. A caller that can wait may gather releases until they are
// a fair share of it (release_values).
size_t roots_to_search(const interpreter_state* Z);

// A container drops a value without freeing it (remove or clear without
// /free): a retained value loses this hold; when it was the last, the value
// goes back to the journal (with what only it held), so the next recycle
// frees it unless something reaches it then.
void release_to_journal(interpreter_state* Z, const tvalue* value);

// What a container does with a value it drops and frees (remove/free,
// clearing a map slot): a container that owns its content (retained)
// releases it; a fresh block, list or map frees a value only while that value
// is still fresh, since a retained value in it is held elsewhere.
void release_stored(interpreter_state* Z, const instance_header* container, const tvalue* value,
                    free_holder holder);

// --- token and series stacks ---------------------------------------------

void make_tokens(interpreter_state* Z);  // room for 32 tokens, empty
void free_tokens(interpreter_state* Z);
void make_series(interpreter_state* Z);  // room for 32 codes, empty
void free_series(interpreter_state* Z);

// Push one entry on the series stack, doubling it when full; the caller
// writes the entry at the new top.
void inc_top_of_series(interpreter_state* Z);

// Map: an open-addressed hash table of key/value cell pairs with linear
// probing, doubling when it is half full.
//
// Keys are inline values, words or interned texts, so the table never owns a
// key's storage: a string-like key (string!, binary!, code!, file!, email!,
// url!, tag!) is stored with its datatype and, in its first payload word, the
// offset and length of its text in the interned strings table. Key flags are
// cleared when a key is stored.
//
// Values are held as blocks hold their cells: a store goes through
// retain_on_store, so a map out of the journal (set to a word, inside a
// retained container) holds its values, while a fresh map leaves fresh
// values to the journal and is itself freed shallowly when recycled. A held
// map lets go of the value of an entry that is overwritten, removed or
// cleared (the value is freed only when nothing else holds it); a fresh map
// frees nothing. make_map's caller journals the map before storing into it.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct block_instance;

struct map_slot {
    tvalue key;  // datatype none!: an empty slot
    tvalue value;
};

struct map_instance {
    instance_header header;
    map_slot* slots;     // hash_size slots, then a tag byte per slot (map.cpp): read slots, write none
    uint32_t hash_size;  // number of slots
    uint32_t in_use;     // number of entries
};

inline map_instance* map_of(const tvalue* v) { return reinterpret_cast<map_instance*>(v->w0.header); }

inline tvalue map_value(map_instance* map)
{
    tvalue v{};
    v.w0.header = &map->header;
    v.datatype = DT_MAP;
    return v;
}

// Datatypes whose keys are stored interned.
bool string_like_key(unsigned datatype);

// The hash of a key cell in its stored form (string-like keys interned),
// seeded with its datatype. The home slot is the hash modulo the slot count.
uint32_t map_hash(const interpreter_state* Z, const tvalue* stored_key);

// A new map of n slots: 256 for 0, 4 for 1 to 3 or a negative n. Not
// journalled (the caller journals it).
map_instance* make_map(interpreter_state* Z, int64_t n);

// The slot holding `key`, or, when the map has no such key, a shared empty
// slot (its key datatype is none!), only to be read. A string-like key is
// looked up by its text from its position, without interning it.
const map_slot* find_map(interpreter_state* Z, map_instance* map, const tvalue* key);

// find_map by an integer key, which is its own stored form. The shared
// empty slot's value is none!, so its value is what select gives.
const map_slot* find_map_integer(const map_instance* map, int64_t n);

// Set a key's value; a none! value removes the key. The key is taken as
// given (string-like keys interned); none! and heap datatypes other than the
// string-like ones cannot be keys (script/invalid-type).
void poke_map(interpreter_state* Z, map_instance* map, const tvalue* key, const tvalue* value);

// Store the key/value pairs of the block from its position, two cells at a
// time (a lone last key is ignored), converting keys: logic! to the word
// true or false, datatype! to the word of its name, the word kinds to word!.
// A key of a datatype that cannot be a key raises script/invalid-type; pairs
// stored before it stay stored. Returns the map.
map_instance* insert_map(interpreter_state* Z, map_instance* map, const tvalue* block);

// Remove every entry; a held map lets go of the values.
void clear_map(interpreter_state* Z, map_instance* map);

// A journalled copy with the same slot count and keys; values copied as
// copy_contained_value says (deeply with `deep`).
map_instance* copy_map(interpreter_state* Z, map_instance* map, bool deep);

// A new journalled block of every key followed by its value, in slot order.
// String-like keys become new journalled strings of their datatype. Every key
// cell and the block's header carry the new-line marker.
block_instance* to_block_map(interpreter_state* Z, map_instance* map);

// The value cell the map holds under a word! key, or null.
tvalue* map_word_value(interpreter_state* Z, map_instance* map, const tvalue* key);

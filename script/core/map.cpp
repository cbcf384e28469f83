// Map: hashing, lookup, storing, removal, growth, copying and freeing.
#include "script/core/map.h"

#include <bit>
#include <cstring>

#include "script/core/block.h"
#include "script/core/compare.h"
#include "script/core/free_ops.h"
#include "script/core/list.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"

bool string_like_key(unsigned datatype)
{
    switch (datatype) {
    case DT_STRING:
    case DT_BINARY:
    case DT_CODE:
    case DT_FILE:
    case DT_EMAIL:
    case DT_URL:
    case DT_TAG:
        return true;
    default:
        return false;
    }
}

namespace {

// Interned texts of stored keys and lit-string!s: offset, then length.
uint32_t key_offset(const tvalue* key) { return static_cast<uint32_t>(key->w0.half.low); }
uint32_t key_length(const tvalue* key) { return static_cast<uint32_t>(key->w0.half.high); }

// h x 31 + byte over the 8 bytes of a payload word, each byte signed, in
// memory order, starting from the datatype: the same sum as hash_bytes,
// written out with the powers of 31 so the eight products run side by side.
constexpr uint32_t P1 = 31, P2 = P1 * 31, P3 = P2 * 31, P4 = P3 * 31, P5 = P4 * 31, P6 = P5 * 31, P7 = P6 * 31,
                   P8 = P7 * 31;

// What the datatype h adds to word_hash's sum.
constexpr uint32_t word_hash_seed(uint32_t h) { return h * P8; }

uint32_t word_hash(uint32_t h, uint64_t word)
{
    auto b = [word](int i) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(word >> (8 * i)))); };
    static_assert(std::endian::native == std::endian::little);
    return word_hash_seed(h) + b(0) * P7 + b(1) * P6 + b(2) * P5 + b(3) * P4 + b(4) * P3 + b(5) * P2 + b(6) * P1 + b(7);
}

[[gnu::always_inline]] inline uint32_t integer_hash(int64_t n)
{
    // A number from 0 to 2^32 - 1 has four bytes of zero on top, which add
    // nothing to the sum; the datatype's term is a constant.
    constexpr uint32_t seed = word_hash_seed(DT_INTEGER);
    if (static_cast<uint64_t>(n) >> 32 == 0) {
        const auto b = [n](int i) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(n >> (8 * i)))); };
        return seed + b(0) * P7 + b(1) * P6 + b(2) * P5 + b(3) * P4;
    }
    return word_hash(DT_INTEGER, static_cast<uint64_t>(n));
}

// The home slot of a hash: a mask when the size is a power of two, as
// the sizes of maps made with no size given stay.
uint32_t home_slot(uint32_t h, uint32_t size)
{
    return (size & (size - 1)) == 0 ? h & (size - 1) : h % size;
}

uint32_t hash_bytes(uint32_t h, const char* bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        h = h * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i])));
    return h;
}

uint32_t min19(uint32_t n) { return n < 19 ? n : 19; }

bool interned_key(unsigned datatype) { return string_like_key(datatype) || datatype == DT_LIT_STRING; }

// Each slot has a tag byte, in the slots' chunk just past the last slot: 0
// for an empty slot, otherwise the kind of its key and a few bits that
// every key matching it shares. A probe reads the tags and looks at a
// slot's key only where the tag is the one it seeks, so a lookup that
// misses in a large map reads none of its slots, and a lookup of one kind
// of key passes the slots of the other kinds by. Which keys match (both in
// stored form), and the tags, which change no match:
// - an integer key matches only a stored integer of the same value (as the
//   strict equality finds): 0x80 and six bits of the hash, the same for
//   the same value;
// - a key of interned text matches any key of interned text with the same
//   offset and length, whatever the two datatypes (which seed the hash
//   differently): 0xC0 and five bits of that payload word;
// - any other key matches a key of its own datatype that is strictly equal
//   to it (zn_equal), never an integer or interned text: TAG_OTHER, and the
//   probe compares at each such slot.
constexpr uint8_t TAG_OTHER = 0xE0;

uint8_t integer_tag(uint32_t hash) { return static_cast<uint8_t>(0x80 | (hash >> 26)); }

uint8_t text_tag(uint64_t text)
{
    const uint32_t mixed = (static_cast<uint32_t>(text) ^ static_cast<uint32_t>(text >> 32)) * 0x9E3779B1u;
    return static_cast<uint8_t>(0xC0 | (mixed >> 27));
}

uint8_t* tags_of(map_slot* slots, uint32_t size) { return reinterpret_cast<uint8_t*>(slots + size); }
uint8_t* tags_of(const map_instance* map) { return tags_of(map->slots, map->hash_size); }

// The slots and their tags, in one chunk.
size_t slot_bytes(uint64_t count) { return array_bytes(count, sizeof(map_slot) + 1); }

map_slot* new_slots(interpreter_state* Z, uint64_t count)
{
    const uint64_t bytes = count > INT32_MAX ? REFUSED_SIZE_1 : slot_bytes(count);
    return static_cast<map_slot*>(z_calloc_(Z, bytes));
}

// Store an entry in the first empty slot from its home slot, with its tag.
map_slot* put_entry(const interpreter_state* Z, map_slot* slots, uint32_t size, const map_slot& entry, uint8_t tag)
{
    uint8_t* tags = tags_of(slots, size);
    uint32_t i = home_slot(map_hash(Z, &entry.key), size);
    while (tags[i] != 0)
        i = i + 1 == size ? 0 : i + 1;
    slots[i] = entry;
    tags[i] = tag;
    return &slots[i];
}

// Where a probe stopped: the slot holding the key (found), or the empty slot
// where it would go; and the key's tag.
struct probe_end {
    uint32_t index;
    uint8_t tag;
    bool found;
};

// The stored form of a key: string-like keys interned by their text from
// their position; flags cleared.
tvalue stored_key(interpreter_state* Z, const tvalue* key)
{
    tvalue k = *key;
    k.flags = 0;
    k.slot = 0;
    if (string_like_key(key->datatype)) {
        const int64_t n = string_length(key);
        const uint32_t length = static_cast<uint32_t>(n);
        const uint32_t offset = secure_string(Z, string_at(key), length);
        k.w0.half.low = static_cast<int32_t>(offset);
        k.w0.half.high = static_cast<int32_t>(length);
        k.w1.bits = 0;
    }
    return k;
}

// The probe: from the key's home slot along its run to the first empty
// slot, comparing a slot's key (`matches`) only where the slot's tag is the
// key's.
template <class Matches>
[[gnu::always_inline]] inline probe_end probe(const map_instance* map, uint32_t hash, uint8_t tag, Matches matches)
{
    const uint32_t size = map->hash_size;
    const map_slot* const slots = map->slots;
    const uint8_t* const tags = tags_of(map);
    uint32_t i = home_slot(hash, size);
    for (;;) {
        const uint8_t t = tags[i];
        if (t == 0)
            return {i, tag, false};
        if (t == tag && matches(slots[i].key))
            return {i, tag, true};
        i = i + 1 == size ? 0 : i + 1;
    }
}

// An integer key, the commonest: only a stored integer of the same value
// matches it (see the tags), and only such a key has its tag.
[[gnu::always_inline]] inline probe_end find_integer(const map_instance* map, int64_t n)
{
    const uint32_t h = integer_hash(n);
    return probe(map, h, integer_tag(h), [n](const tvalue& stored) { return stored.w0.integer == n; });
}

// map_hash of a key of interned text, written out for its probe: code! and
// lit-string! keys hash to their datatype alone, the others their text.
uint32_t interned_hash(const interpreter_state* Z, const tvalue* key)
{
    const unsigned dt = key->datatype;
    if (dt == DT_CODE || dt == DT_LIT_STRING)
        return dt;
    return hash_bytes(dt, interned_text(Z, key_offset(key)), min19(key_length(key)));
}

// A key of interned text: only a stored key of interned text with the same
// offset and length matches it (see the tags), the two halves of the
// payload word, and only such a key has its tag.
[[gnu::always_inline]] inline probe_end find_interned(const interpreter_state* Z, const map_instance* map, const tvalue* key)
{
    const uint64_t text = key->w0.bits;
    return probe(map, interned_hash(Z, key), text_tag(text),
                 [text](const tvalue& stored) { return stored.w0.bits == text; });
}

// Any other key: only a stored key of its own datatype, neither an integer
// nor interned text, can match it (see the tags). For a key of a word kind
// or an issue, strictly equal is the same spelling.
[[gnu::always_inline]] inline probe_end find_other(interpreter_state* Z, const map_instance* map, const tvalue* key)
{
    if (is_word_like(key->datatype)) {
        const uint16_t datatype = key->datatype;
        const uint32_t spelling = word_spelling(key);
        return probe(map, map_hash(Z, key), TAG_OTHER, [datatype, spelling](const tvalue& stored) {
            return stored.datatype == datatype && word_spelling(&stored) == spelling;
        });
    }
    return probe(map, map_hash(Z, key), TAG_OTHER, [Z, key](const tvalue& stored) {
        return stored.datatype == key->datatype && zn_equal(Z, &stored, key, 1);
    });
}

probe_end find_stored(interpreter_state* Z, const map_instance* map, const tvalue* key)
{
    if (key->datatype == DT_INTEGER)
        return find_integer(map, key->w0.integer);
    if (interned_key(key->datatype))
        return find_interned(Z, map, key);
    return find_other(Z, map, key);
}

// Double the slots, moving every entry in old slot order.
void expand_hash(interpreter_state* Z, map_instance* map)
{
    const uint64_t size = uint64_t{map->hash_size} * 2;
    map_slot* slots = new_slots(Z, size);
    const uint8_t* tags = tags_of(map);
    for (uint32_t i = 0; i < map->hash_size; i++)
        if (tags[i] != 0)
            put_entry(Z, slots, static_cast<uint32_t>(size), map->slots[i], tags[i]);
    z_free_(Z, map->slots, slot_bytes(map->hash_size));
    map->slots = slots;
    map->hash_size = static_cast<uint32_t>(size);
}

// Empty a slot and put the rest of its probe run where lookups find it.
void empty_slot(interpreter_state* Z, map_instance* map, uint32_t i)
{
    const uint32_t size = map->hash_size;
    uint8_t* tags = tags_of(map);
    map->slots[i] = map_slot{};
    tags[i] = 0;
    for (uint32_t j = i + 1 == size ? 0 : i + 1; tags[j] != 0; j = j + 1 == size ? 0 : j + 1) {
        const map_slot moved = map->slots[j];
        const uint8_t tag = tags[j];
        map->slots[j] = map_slot{};
        tags[j] = 0;
        put_entry(Z, map->slots, size, moved, tag);
    }
}

// A value leaves its entry (overwritten, removed, cleared). A map out of the
// journal holds its values and lets go of this one. A fresh map holds
// nothing: a fresh value is left to the journal (a fresh block may still
// hold it), and any other is held elsewhere.
void drop_value(interpreter_state* Z, map_instance* map, const tvalue* old)
{
    if (map->header.slot < 0)
        release_value(Z, old, HOLDER_MAP);
}

// Store a value into a slot that holds one, and drop the old value.
void set_slot_value(interpreter_state* Z, map_instance* map, map_slot* slot, const tvalue* value)
{
    const tvalue old = slot->value;
    slot->value = *value;
    retain_on_store(Z, &map->header, &slot->value);
    drop_value(Z, map, &old);
}

// Set or remove the entry of a key in stored form, where a probe for it
// stopped.
[[gnu::always_inline]] inline void poke_slot(interpreter_state* Z, map_instance* map, probe_end at, const tvalue* key,
                                             const tvalue* value)
{
    const bool present = at.found;
    map_slot* slot = &map->slots[at.index];
    if (value->datatype == DT_NONE) {
        if (!present)
            return;
        const tvalue old = slot->value;
        empty_slot(Z, map, at.index);
        map->in_use--;
        drop_value(Z, map, &old);
        return;
    }
    if (present) {
        set_slot_value(Z, map, slot, value);
        return;
    }
    if (uint64_t{map->in_use} + 1 >= map->hash_size) {
        // Only after a failed growth: a lookup needs one empty slot.
        expand_hash(Z, map);
        at = find_stored(Z, map, key);
        slot = &map->slots[at.index];
    }
    slot->value = *value;
    retain_on_store(Z, &map->header, &slot->value);
    slot->key = *key;
    tags_of(map)[at.index] = at.tag;
    map->in_use++;
    // The new entry moves with the others, in old slot order. A failed
    // allocation leaves the map fuller than half but whole; the next
    // insertion tries again.
    if (2 * uint64_t{map->in_use} > map->hash_size)
        expand_hash(Z, map);
}

void poke_stored(interpreter_state* Z, map_instance* map, const tvalue* key, const tvalue* value)
{
    poke_slot(Z, map, find_stored(Z, map, key), key, value);
}

bool may_be_key(unsigned dt) { return dt != DT_NONE && (!is_heap(dt) || string_like_key(dt)) && dt < DATATYPE_COUNT; }

}  // namespace

uint32_t map_hash(const interpreter_state* Z, const tvalue* key)
{
    const unsigned dt = key->datatype;
    uint32_t h = dt;
    switch (dt) {
    case DT_INTEGER:
    case DT_REAL:
    case DT_PERCENT:
    case DT_TIME:
        return word_hash(h, key->w0.bits);
    case DT_COMPLEX:
    case DT_PAIR:
    case DT_RANGE:
    case DT_DATE:
    case DT_TUPLE:
    case DT_TASK_ID:
        return hash_bytes(h, reinterpret_cast<const char*>(key), 16);
    case DT_CHAR:
        return h * 31 + static_cast<uint32_t>(key->w0.half.low);
    case DT_STRING:
    case DT_BINARY:
    case DT_FILE:
    case DT_EMAIL:
    case DT_URL:
    case DT_TAG:
        return hash_bytes(h, interned_text(Z, key_offset(key)), min19(key_length(key)));
    case DT_ISSUE:
    case DT_WORD:
    case DT_REFINEMENT:
        return hash_bytes(h, symbol_text(Z, word_spelling(key)), min19(word_length(key)));
    default:
        return h;
    }
}

map_instance* make_map(interpreter_state* Z, int64_t n)
{
    const uint64_t size = n == 0 ? 256 : n < 4 ? 4 : static_cast<uint64_t>(n);
    auto* map = static_cast<map_instance*>(z_calloc_(Z, sizeof(map_instance)));
    try {
        map->slots = new_slots(Z, size);
    } catch (...) {
        z_free_(Z, map, sizeof(map_instance));
        throw;
    }
    init_header(&map->header, DT_MAP, running_task_id(Z));
    map->hash_size = static_cast<uint32_t>(size);
    map->in_use = 0;
    return map;
}

namespace {

// What a lookup that finds no key gives: an empty slot to read, so that a
// miss reads only tags, never the map's slots.
const map_slot no_entry{};

const map_slot* found_slot(const map_instance* map, probe_end at)
{
    return at.found ? &map->slots[at.index] : &no_entry;
}


[[gnu::noinline]] const map_slot* lookup_other(interpreter_state* Z, const map_instance* map, const tvalue* key)
{
    return found_slot(map, find_other(Z, map, key));
}

[[gnu::noinline]] const map_slot* lookup_interned(interpreter_state* Z, const map_instance* map, const tvalue* key)
{
    return found_slot(map, find_interned(Z, map, key));
}

// A string-like key: every stored key of text is interned, so a text not
// interned yet is no key here, and it is looked up without interning it.
[[gnu::noinline]] const map_slot* find_text_key(interpreter_state* Z, map_instance* map, const tvalue* key)
{
    const char* bytes = string_at(key);
    const uint32_t length = static_cast<uint32_t>(string_length(key));
    if (!bytes) {
        const tvalue k = stored_key(Z, key);
        return found_slot(map, find_stored(Z, map, &k));
    }
    uint32_t offset = 0;
    if (!interned_offset(Z, bytes, length, &offset))
        return &no_entry;
    tvalue k = *key;  // its stored form, as stored_key makes it
    k.flags = 0;
    k.slot = 0;
    k.w0.half.low = static_cast<int32_t>(offset);
    k.w0.half.high = static_cast<int32_t>(length);
    k.w1.bits = 0;
    return found_slot(map, find_interned(Z, map, &k));
}

}  // namespace

// find_integer's probe for a lookup, which gives the slot itself.
const map_slot* find_map_integer(const map_instance* map, int64_t n)
{
    return found_slot(map, find_integer(map, n));
}

const map_slot* find_map(interpreter_state* Z, map_instance* map, const tvalue* key)
{
    // Only a string-like key has a stored form other than itself; the
    // lookup reads no flags or slot.
    if (key->datatype == DT_INTEGER)
        return find_map_integer(map, key->w0.integer);
    if (key->datatype == DT_LIT_STRING)
        return lookup_interned(Z, map, key);
    if (!string_like_key(key->datatype))
        return lookup_other(Z, map, key);
    return find_text_key(Z, map, key);
}

void poke_map(interpreter_state* Z, map_instance* map, const tvalue* key, const tvalue* value)
{
    if (key->datatype == DT_INTEGER) {
        // Its own stored form (stored_key), flags cleared.
        tvalue k = *key;
        k.flags = 0;
        k.slot = 0;
        poke_slot(Z, map, find_integer(map, k.w0.integer), &k, value);
        return;
    }
    if (!may_be_key(key->datatype))
        invalid_type(Z, key->datatype);
    const tvalue k = stored_key(Z, key);
    poke_stored(Z, map, &k, value);
}

map_instance* insert_map(interpreter_state* Z, map_instance* map, const tvalue* block)
{
    const block_instance* b = block_of(block);
    const int32_t n = block_length(block);
    for (int32_t i = 0; i + 1 < n; i += 2) {
        // The block's cells do not move while the map changes.
        const tvalue* cells = b->cells + b->head + cell_position(block);
        tvalue key = cells[i];
        switch (key.datatype) {
        case DT_LOGIC:
            key = make_word(Z, key.w0.half.low ? "true" : "false");
            break;
        case DT_DATATYPE:
            key = make_word(Z, dt_name(static_cast<unsigned>(key.w0.half.low)));
            break;
        case DT_WORD:
        case DT_SET_WORD:
        case DT_GET_WORD:
        case DT_LIT_WORD:
            key.datatype = DT_WORD;
            break;
        case DT_STRING:
        case DT_BINARY:
        case DT_CODE:
        case DT_FILE:
        case DT_EMAIL:
        case DT_URL:
        case DT_TAG:
        case DT_INTEGER:
        case DT_REAL:
        case DT_PERCENT:
        case DT_COMPLEX:
        case DT_CHAR:
        case DT_PAIR:
        case DT_RANGE:
        case DT_TIME:
        case DT_DATE:
        case DT_LIT_STRING:
        case DT_ISSUE:
        case DT_TUPLE:
        case DT_REFINEMENT:
        case DT_TASK_ID:
            break;
        default:
            invalid_type(Z, key.datatype);
        }
        const tvalue k = stored_key(Z, &key);
        poke_stored(Z, map, &k, &cells[i + 1]);
    }
    return map;
}

void clear_map(interpreter_state* Z, map_instance* map)
{
    uint8_t* tags = tags_of(map);
    for (uint32_t i = 0; i < map->hash_size; i++) {
        map_slot* s = &map->slots[i];
        if (tags[i] == 0)
            continue;
        const tvalue old = s->value;
        *s = map_slot{};
        tags[i] = 0;
        map->in_use--;
        drop_value(Z, map, &old);
    }
    map->in_use = 0;
}

void free_map_instance(interpreter_state* Z, map_instance* map)
{
    z_free_(Z, map->slots, slot_bytes(map->hash_size));
    z_free_(Z, map, sizeof(map_instance));
}

void free_map(interpreter_state* Z, map_instance* map)
{
    retain_map_content(Z, map);
    for (uint32_t i = 0; i < map->hash_size; i++)
        if (map->slots[i].key.datatype != DT_NONE) {
            const tvalue old = map->slots[i].value;
            map->slots[i] = map_slot{};
            release_value(Z, &old, HOLDER_MAP);
        }
    free_map_instance(Z, map);
}

void visit_map_values(map_instance* map, cell_visitor visit, void* data)
{
    for (uint32_t i = 0; i < map->hash_size; i++)
        if (map->slots[i].key.datatype != DT_NONE)
            visit(data, &map->slots[i].value);
}

map_instance* copy_map(interpreter_state* Z, map_instance* map, bool deep)
{
    map_instance* copy = make_map(Z, map->hash_size);
    enter_new(Z, &copy->header);
    const uint8_t* tags = tags_of(map);
    for (uint32_t i = 0; i < map->hash_size; i++) {
        const map_slot* s = &map->slots[i];
        if (tags[i] == 0)
            continue;
        const tvalue value = copy_contained_value(Z, &s->value, deep);
        map_slot* to = put_entry(Z, copy->slots, copy->hash_size, map_slot{s->key, value}, tags[i]);
        retain_on_store(Z, &copy->header, &to->value);
        copy->in_use++;
    }
    return copy;
}

block_instance* to_block_map(interpreter_state* Z, map_instance* map)
{
    const uint64_t cells = uint64_t{map->in_use} * 2;
    block_instance* b = make_block(Z, static_cast<int32_t>(cells > INT32_MAX ? INT32_MAX : cells));
    b->header.flags = 1;
    enter_new(Z, &b->header);
    for (uint32_t i = 0; i < map->hash_size; i++) {
        const map_slot* s = &map->slots[i];
        if (s->key.datatype == DT_NONE)
            continue;
        tvalue key = s->key;
        if (string_like_key(key.datatype)) {
            string_instance* text = make_string(Z, interned_text(Z, key_offset(&key)), key_length(&key));
            text->header.datatype = key.datatype;
            enter_new(Z, &text->header);
            key = string_value(text, s->key.datatype);
        }
        key.flags = 1;
        append_block(Z, b, &key);
        append_block(Z, b, &s->value);
    }
    return b;
}

tvalue* map_word_value(interpreter_state* Z, map_instance* map, const tvalue* key)
{
    tvalue k = *key;
    k.datatype = DT_WORD;
    const probe_end at = find_stored(Z, map, &k);
    return at.found ? &map->slots[at.index].value : nullptr;
}

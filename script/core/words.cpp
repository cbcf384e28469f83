// The vocabulary, the interned strings and case folding.
#include "script/core/words.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/vm/state.h"

// Interns word spellings and byte strings in two open-addressed hash tables held by the global
// state, giving 32-bit text offsets as symbols. Both tables work alike: reserve text space, hash,
// probe linearly to a match or an empty slot, append the text, then double the slots once more
// than half are taken. The vocabulary also folds case and chains a word's other spellings through
// alts; strings match byte for byte. Reserving can move the text and doubling reorders the slots,
// so offsets, not pointers, are what callers keep.
static constexpr uint32_t DEFAULT_SLOTS = 2048;
static constexpr uint32_t VOCABULARY_TEXT_START = 4096;
static constexpr uint32_t STRINGS_TEXT_START = 32768;
static constexpr uint32_t ALTS_START = 4;

uint32_t symbol_hash(const char* bytes, uint32_t length)
{
    const uint32_t n = length < HASHED_BYTES ? length : HASHED_BYTES;
    if (n == 0)
        return 0;
    // The casts fix the sign whatever the platform's plain char is: byte 0xE9 enters as -23,
    // wrapped to 32 bits. "ab" gives 97 * 31 + 98 = 3105.
    uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[0])));
    for (uint32_t i = 1; i < n; i++)
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i])));
    return h;
}

void lowercase(char* bytes, uint64_t n)
{
    for (uint64_t i = 0; i < n; i++)
        bytes[i] = static_cast<char>(fold_byte(static_cast<unsigned char>(bytes[i])));
}

int z_strncmp(const char* a, const char* b, uint64_t n)
{
    for (uint64_t i = 0; i < n; i++) {
        const int fa = fold_byte(static_cast<unsigned char>(a[i]));
        const int fb = fold_byte(static_cast<unsigned char>(b[i]));
        if (fa != fb)
            return fa - fb;
    }
    return 0;
}

int wordcmp(const char* a, const char* b, uint64_t n)
{
    for (uint64_t i = 0; i < n; i++) {
        const unsigned char fa = fold_byte(static_cast<unsigned char>(a[i]));
        // Folding decides equality only; the result uses a's byte as written. 'B' against 'a'
        // gives 66 - 97 = -31, although b sorts after a, so the sign is no case-blind order.
        if (static_cast<unsigned char>(b[i]) != fa)
            return static_cast<signed char>(a[i]) - static_cast<signed char>(b[i]);
    }
    return 0;
}

// Double a text buffer until it holds `needed` bytes. Past 2^31 - 1 bytes the
// allocator refuses the size (JUMP_TOO_BIG) and the buffer stays as it was.
static void grow_text(interpreter_state* Z, char*& text, uint32_t& capacity, uint64_t needed, bool once)
{
    if (capacity >= needed)
        return;
    // `once` suits a caller whose request one doubling surely covers: secure_word adds at most 2 *
    // 255 + 2 = 512 bytes to a buffer of at least 4096.
    do {
        grow_array(Z, text, capacity);
    } while (!once && capacity < needed);
}

// A new slot array of `count` empty slots.
template <class Entry>
static Entry* new_slots(interpreter_state* Z, uint32_t count)
{
    const uint64_t bytes = count > INT32_MAX ? REFUSED_SIZE_1 : array_bytes(count, sizeof(Entry));
    // The zeroed memory is what makes the slots empty, since length 0 marks a free one.
    return static_cast<Entry*>(z_calloc_(Z, bytes));
}

// Probe from the hash's home slot for the first empty slot.
template <class Entry>
static uint32_t empty_slot(const Entry* slots, uint32_t count, uint32_t hash)
{
    // Needs at least one empty slot, or the loop would not end; the callers' half-full limit
    // provides it. No keys are compared because the entries being moved are already distinct.
    uint32_t i = hash % count;
    while (slots[i].length != 0)
        i = i + 1 == count ? 0 : i + 1;
    return i;
}

// Move every entry into twice as many slots.
template <class Entry>
static void double_slots(interpreter_state* Z, Entry*& slots, uint32_t& count)
{
    // Checked before the multiplication, so the doubled count stays within 31 bits.
    if (count > INT32_MAX / 2)
        throw_error(Z, JUMP_TOO_BIG);
    const uint32_t grown = count * 2;
    // Allocated before the old array is touched, so a refused size leaves the table as it was.
    Entry* fresh = new_slots<Entry>(Z, grown);
    // The stored hash gives the new home slot without reading the text again. Text offsets and
    // alts links are copied unchanged, but slot indexes taken before the call are stale.
    for (uint32_t i = 0; i < count; i++)
        if (slots[i].length != 0)
            fresh[empty_slot(fresh, grown, slots[i].hash)] = slots[i];
    z_free_(Z, slots, array_bytes(count, sizeof(Entry)));
    slots = fresh;
    count = grown;
}

// --- vocabulary ---------------------------------------------------------------

vocabulary* make_vocabulary(interpreter_state* Z, uint32_t count)
{
    if (count == 0)
        count = DEFAULT_SLOTS;
    // Zeroed, so that if a later allocation jumps out, the catch block passes free_vocabulary null
    // pointers and zero counts for whatever was not made. Each capacity is set only after its
    // array exists.
    auto* v = static_cast<vocabulary*>(z_calloc_(Z, sizeof(vocabulary)));
    try {
        v->text = static_cast<char*>(z_calloc_(Z, VOCABULARY_TEXT_START));
        v->text_capacity = VOCABULARY_TEXT_START;
        v->slots = new_slots<vocabulary_entry>(Z, count);
        v->slot_count = count;
        v->alts = new_slots<vocabulary_entry>(Z, ALTS_START);
        v->alts_capacity = ALTS_START;
    } catch (...) {
        free_vocabulary(Z, v);
        throw;
    }
    // Index 0 stays unused because a link of 0 ends a spelling chain.
    v->alts_used = 1;
    v->text_used = 1;  // offset 0: the empty text
    return v;
}

void free_vocabulary(interpreter_state* Z, vocabulary* v)
{
    if (!v)
        return;
    z_free_(Z, v->text, v->text_capacity);
    z_free_(Z, v->slots, array_bytes(v->slot_count, sizeof(vocabulary_entry)));
    z_free_(Z, v->alts, array_bytes(v->alts_capacity, sizeof(vocabulary_entry)));
    // The struct goes last, as the sizes of the other blocks are read from it.
    z_free_(Z, v, sizeof(vocabulary));
}

void expand_alts(interpreter_state* Z)
{
    vocabulary* v = Z->G->vocabulary;
    grow_array(Z, v->alts, v->alts_capacity);
}

// Append one alternative spelling (already in the text at `offset`) and
// return its index in alts.
static uint32_t add_alt(interpreter_state* Z, uint32_t offset, uint32_t hash, uint32_t length)
{
    vocabulary* v = Z->G->vocabulary;
    const uint32_t i = v->alts_used;
    // The entry is written before any growth, which relies on one free place being kept at
    // alts_used. Its link of 0 makes it the end of a chain; the caller must hook the returned
    // index onto the previous spelling.
    v->alts[i] = vocabulary_entry{0, offset, hash, length};
    v->alts_used++;
    if (v->alts_used >= v->alts_capacity)
        expand_alts(Z);
    return i;
}

uint32_t secure_word(interpreter_state* Z, const char* name, uint32_t* canonical)
{
    if (!name) {
        std::printf("**** secure_word word == NULL ****\n");
        std::fflush(stdout);
        *canonical = 0;
        return 0;
    }
    size_t full = std::strlen(name);
    const uint32_t L = full > WORD_LENGTH_LIMIT ? WORD_LENGTH_LIMIT : static_cast<uint32_t>(full);
    // An empty name must not reach the table: an entry of length 0 would read as a free slot.
    if (L == 0) {
        *canonical = 0;
        return 0;
    }
    vocabulary* v = Z->G->vocabulary;
    // A name taken from the vocabulary's own text would move with it.
    char own[WORD_LENGTH_LIMIT + 1];
    if (name >= v->text && name < v->text + v->text_capacity) {
        std::memcpy(own, name, L);
        own[L] = 0;
        name = own;
    }
    // Room for a folded copy and a separate spelling, each with its 0 byte. This comes before any
    // pointer into the text is taken, because growing may move it.
    grow_text(Z, v->text, v->text_capacity, uint64_t{v->text_used} + 2 * L + 2, true);

    // The folded copy is built in the unused tail of the text and belongs to the table only once
    // text_used passes it. For a known word it is simply overwritten.
    char* folded = v->text + v->text_used;
    std::memcpy(folded, name, L);
    lowercase(folded, L);
    const uint32_t hash = symbol_hash(folded, L);

    uint32_t i = hash % v->slot_count;
    while (v->slots[i].length != 0) {
        const vocabulary_entry& e = v->slots[i];
        // Hashes cover only the first 19 bytes, so the whole text has to be compared.
        if (e.length == L && std::memcmp(v->text + e.offset, folded, L) == 0)
            break;
        i = i + 1 == v->slot_count ? 0 : i + 1;
    }

    if (v->slots[i].length != 0) {
        // Known word: find or add this spelling.
        *canonical = v->slots[i].offset;
        vocabulary_entry* e = &v->slots[i];
        for (;;) {
            // One length serves the whole chain, since folding never changes a spelling's length.
            // With "foo" at offset 1 and "Foo" at 5, securing "FOO" checks both, then appends at 9
            // and returns 9 with canonical 1.
            if (std::memcmp(v->text + e->offset, name, L) == 0)
                return e->offset;
            if (e->link == 0)
                break;
            e = &v->alts[e->link];
        }
        const uint32_t offset = v->text_used;
        std::memcpy(v->text + offset, name, L);
        v->text[offset + L] = 0;
        v->text_used += L + 1;
        // add_alt may move alts: link through the index, not the pointer.
        const bool from_slot = e == &v->slots[i];
        const uint32_t from = from_slot ? 0 : static_cast<uint32_t>(e - v->alts);
        const uint32_t alt = add_alt(Z, offset, hash, L);
        if (from_slot)
            v->slots[i].link = alt;
        else
            v->alts[from].link = alt;
        return offset;
    }

    // New word: the folded copy becomes its canonical spelling.
    const uint32_t offset = v->text_used;
    folded[L] = 0;
    v->text_used += L + 1;
    // The slot always holds the folded form, even if the word was first written otherwise. In a
    // fresh vocabulary "Foo" stores "foo" at 1 and "Foo" at 5, with the slot linking to alts[1].
    v->slots[i] = vocabulary_entry{0, offset, hash, L};
    *canonical = offset;
    uint32_t spelling = offset;
    if (std::memcmp(folded, name, L) != 0) {
        spelling = v->text_used;
        std::memcpy(v->text + spelling, name, L);
        v->text[spelling + L] = 0;
        v->text_used += L + 1;
        const uint32_t alt = add_alt(Z, spelling, hash, L);
        v->slots[i].link = alt;
    }
    v->entry_count++;
    // With 2048 slots the 1025th word triggers doubling, as 2 * 1025 exceeds 2048. It comes last
    // because it invalidates `i`; `spelling` is a text offset and survives.
    if (v->slot_count < 2 * v->entry_count)
        double_slots(Z, v->slots, v->slot_count);
    return spelling;
}

uint32_t secure_word_cell(interpreter_state* Z, const char* name, tvalue* cell)
{
    // Measured first: a name read from the word list's own text (a task's
    // name, say) moves when securing it grows that text.
    const size_t full = name ? std::strlen(name) : 0;
    uint32_t canonical = 0;
    const uint32_t spelling = secure_word(Z, name, &canonical);
    cell->w0.half.low = static_cast<int32_t>(canonical);
    cell->w0.half.high = static_cast<int32_t>(spelling);
    // Clears the whole second half of the cell first, so nothing old remains beside the length.
    cell->w1.bits = 0;
    cell->w1.half.low = static_cast<int32_t>(full > WORD_LENGTH_LIMIT ? WORD_LENGTH_LIMIT : full);
    return spelling;
}

tvalue make_word(interpreter_state* Z, const char* name, uint16_t datatype)
{
    tvalue v{};
    secure_word_cell(Z, name, &v);
    v.datatype = datatype;
    return v;
}

// The text ends in a 0 byte, which secure_word writes after each spelling. The symbol is not
// range-checked.
const char* symbol_text(const interpreter_state* Z, uint32_t symbol) { return Z->G->vocabulary->text + symbol; }

// --- interned strings -----------------------------------------------------------

strings_table* make_strings(interpreter_state* Z, uint32_t count)
{
    if (count == 0)
        count = DEFAULT_SLOTS;
    // Zeroed for the same cleanup on failure as in make_vocabulary. There is no alts array, as
    // differing case makes a different string here.
    auto* s = static_cast<strings_table*>(z_calloc_(Z, sizeof(strings_table)));
    try {
        s->text = static_cast<char*>(z_calloc_(Z, STRINGS_TEXT_START));
        s->text_capacity = STRINGS_TEXT_START;
        s->slots = new_slots<strings_entry>(Z, count);
        s->slot_count = count;
    } catch (...) {
        free_strings(Z, s);
        throw;
    }
    s->text_used = 1;  // offset 0: the empty text
    return s;
}

void free_strings(interpreter_state* Z, strings_table* s)
{
    if (!s)
        return;
    z_free_(Z, s->text, s->text_capacity);
    z_free_(Z, s->slots, array_bytes(s->slot_count, sizeof(strings_entry)));
    z_free_(Z, s, sizeof(strings_table));
}

uint32_t secure_string(interpreter_state* Z, const char* bytes, uint32_t length)
{
    if (!bytes) {
        std::printf("**** secure_string str == NULL ****\n");
        std::fflush(stdout);
        return 0;
    }
    if (length == 0)
        return 0;
    strings_table* s = Z->G->strings;
    // Bytes taken from the table's own text would move with it.
    std::string own;
    if (bytes >= s->text && bytes < s->text + s->text_capacity) {
        own.assign(bytes, length);
        bytes = own.data();
    }
    // Strings have no length limit, so several doublings may be needed: 100000 bytes in a new
    // table ask for 200003, taking 32768 to 262144 in three steps. Space is reserved before the
    // probe, so even finding a known string can move the text.
    grow_text(Z, s->text, s->text_capacity, uint64_t{s->text_used} + 2 * uint64_t{length} + 2, false);

    const uint32_t hash = symbol_hash(bytes, length);
    uint32_t i = hash % s->slot_count;
    while (s->slots[i].length != 0) {
        const strings_entry& e = s->slots[i];
        if (e.length == length && std::memcmp(s->text + e.offset, bytes, length) == 0)
            return e.offset;
        i = i + 1 == s->slot_count ? 0 : i + 1;
    }
    const uint32_t offset = s->text_used;
    std::memcpy(s->text + offset, bytes, length);
    // The 0 byte is a convenience for C readers; the bytes may contain zeros themselves, so the
    // entry's length is what counts.
    s->text[offset + length] = 0;
    s->text_used += length + 1;
    s->slots[i] = strings_entry{offset, hash, length};
    s->entry_count++;
    if (s->slot_count < 2 * s->entry_count)
        double_slots(Z, s->slots, s->slot_count);
    return offset;
}

bool interned_offset(const interpreter_state* Z, const char* bytes, uint32_t length, uint32_t* offset)
{
    // The probe of secure_string, which finds the same entry first.
    if (length == 0) {
        *offset = 0;
        return true;
    }
    const strings_table* s = Z->G->strings;
    uint32_t i = symbol_hash(bytes, length) % s->slot_count;
    while (s->slots[i].length != 0) {
        const strings_entry& e = s->slots[i];
        if (e.length == length && std::memcmp(s->text + e.offset, bytes, length) == 0) {
            *offset = e.offset;
            return true;
        }
        i = i + 1 == s->slot_count ? 0 : i + 1;
    }
    // Entries are never removed, so reaching an empty slot proves the bytes are absent. `offset`
    // is left unwritten.
    return false;
}

const char* interned_text(const interpreter_state* Z, uint32_t offset) { return Z->G->strings->text + offset; }

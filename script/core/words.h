// Symbols: the vocabulary of word spellings, the interned byte strings and
// case folding.
//
// A word cell holds two offsets into the vocabulary's text: the canonical
// symbol (the lower-case spelling, which keys context tables) and the
// spelling symbol (the text as written, which mold prints). Interned byte
// strings (lit-string! payloads, string-like map keys) live in a second,
// case-sensitive table. Both tables only grow; an offset stays valid for the
// interpreter's whole life, but the text buffers move when they grow, so
// take text pointers afresh after any interning.
//
// Offset 0 of both tables is the empty text, reserved when the table is
// made: interning "" always returns 0 without probing.
//
// Limits: a word's spelling is cut to its first 255 bytes; hashes look at
// the first 19 bytes only; offsets and counts are 32-bit, so each text is
// refused (JUMP_TOO_BIG) before it would pass 2^31 bytes. Interned strings
// are never removed: scripts that look up many distinct texts make the
// strings table grow for the life of the interpreter.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;

inline constexpr uint32_t WORD_LENGTH_LIMIT = 255;
inline constexpr uint32_t HASHED_BYTES = 19;

struct vocabulary_entry {
    uint32_t link;    // index into alts of the next spelling; 0 for none
    uint32_t offset;  // start of the spelling in the text
    uint32_t hash;
    uint32_t length;  // 0: an empty slot
};

struct vocabulary {
    char* text;  // every spelling, each followed by a 0 byte
    vocabulary_entry* slots;
    vocabulary_entry* alts;  // other spellings; index 0 unused
    uint32_t text_capacity;
    uint32_t text_used;
    uint32_t slot_count;
    uint32_t entry_count;
    uint32_t alts_capacity;
    uint32_t alts_used;
};

struct strings_entry {
    uint32_t offset;
    uint32_t hash;
    uint32_t length;  // 0: an empty slot
};

struct strings_table {
    char* text;
    strings_entry* slots;
    uint32_t text_capacity;
    uint32_t text_used;
    uint32_t slot_count;
    uint32_t entry_count;
};

// The hash shared by both tables and the word tables of contexts: over the
// first min(length, 19) bytes, each taken as a signed 8-bit number,
// h = b0, then h = h * 31 + bi, wrapping in 32 bits. Zero bytes hash to 0.
uint32_t symbol_hash(const char* bytes, uint32_t length);

// A count of 0 gives 2048 slots.
vocabulary* make_vocabulary(interpreter_state* Z, uint32_t count);
void free_vocabulary(interpreter_state* Z, vocabulary* v);
strings_table* make_strings(interpreter_state* Z, uint32_t count);
void free_strings(interpreter_state* Z, strings_table* s);

// Intern a 0-terminated word text in the state's vocabulary. Returns the
// spelling symbol and stores the canonical symbol through `canonical`.
// The vocabulary's text may move: a name read from it (symbol_text) is
// stale after the call.
uint32_t secure_word(interpreter_state* Z, const char* name, uint32_t* canonical);

// Intern a word text and fill a word-like cell's symbol fields: canonical,
// spelling and the interned length (at most 255). The datatype and flags are
// left to the caller. Returns the spelling symbol.
uint32_t secure_word_cell(interpreter_state* Z, const char* name, tvalue* cell);

// A word-like cell of `datatype` for the text (flags 0).
tvalue make_word(interpreter_state* Z, const char* name, uint16_t datatype = DT_WORD);

// Double the alternative spellings array.
void expand_alts(interpreter_state* Z);

// Intern `length` bytes (any bytes, case-sensitive); returns their offset.
uint32_t secure_string(interpreter_state* Z, const char* bytes, uint32_t length);

// The offset secure_string would give `length` bytes already interned, in
// `offset`, without interning them: false when they are not interned yet.
bool interned_offset(const interpreter_state* Z, const char* bytes, uint32_t length, uint32_t* offset);

// The vocabulary text at a symbol, and the interned bytes at an offset.
// Valid until the next interning.
const char* symbol_text(const interpreter_state* Z, uint32_t symbol);
const char* interned_text(const interpreter_state* Z, uint32_t offset);

// Symbol fields of a word-like cell.
inline uint32_t word_canonical(const tvalue* v) { return static_cast<uint32_t>(v->w0.half.low); }
inline uint32_t word_spelling(const tvalue* v) { return static_cast<uint32_t>(v->w0.half.high); }
inline uint32_t word_length(const tvalue* v) { return static_cast<uint32_t>(v->w1.half.low); }

// Case folding is ASCII only (A-Z to a-z); every other byte is unchanged.
inline unsigned char fold_byte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Fold n bytes to lower case in place.
void lowercase(char* bytes, uint64_t n);

// Compare n bytes ignoring case: 0 when equal, else the folded byte of a
// minus the folded byte of b at the first difference. Does not stop at 0.
int z_strncmp(const char* a, const char* b, uint64_t n);

// Compare n bytes of a against b, which is already lower case: 0 when every
// folded byte of a equals b's byte, else a's byte (signed) minus b's byte.
int wordcmp(const char* a, const char* b, uint64_t n);

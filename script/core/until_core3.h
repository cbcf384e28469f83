// until the symbol tables, the string and block operations and the error
// constructors land: declarations with the signatures those modules give,
// and stand-in definitions in until_core3.cpp. Both files go when they land.
#pragma once

#include <cstdint>

#include "script/core/block.h"
#include "script/core/string.h"
#include "script/core/value.h"

struct interpreter_state;
struct vocabulary;
struct strings_table;

// --- symbols ------------------------------------------------------------------
vocabulary* make_vocabulary(interpreter_state* Z, uint32_t count);
// Takes over the table that make_vocabulary returned; offsets and text pointers into it mean
// nothing afterwards.
void free_vocabulary(interpreter_state* Z, vocabulary* v);
strings_table* make_strings(interpreter_state* Z, uint32_t count);
void free_strings(interpreter_state* Z, strings_table* s);
// Returns the spelling's offset and writes the case-folded one through canonical, which must not
// be null.
uint32_t secure_word(interpreter_state* Z, const char* name, uint32_t* canonical);
tvalue make_word(interpreter_state* Z, const char* name, uint16_t datatype = DT_WORD);
uint32_t secure_string(interpreter_state* Z, const char* bytes, uint32_t length);
const char* symbol_text(const interpreter_state* Z, uint32_t symbol);
const char* interned_text(const interpreter_state* Z, uint32_t offset);
// Words that differ just in ASCII case share this offset, so compare it to match words without
// regard to case.
inline uint32_t word_canonical(const tvalue* v) { return static_cast<uint32_t>(v->w0.half.low); }
inline uint32_t word_spelling(const tvalue* v) { return static_cast<uint32_t>(v->w0.half.high); }
inline uint32_t word_length(const tvalue* v) { return static_cast<uint32_t>(v->w1.half.low); }
// Folds the 26 ASCII capitals alone: 'Q' (81) becomes 'q' (113), while bytes from 128 up pass
// unchanged.
inline unsigned char fold_byte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
int z_strncmp(const char* a, const char* b, uint64_t n);

// --- strings and blocks -------------------------------------------------------
int64_t string_length(const tvalue* value);
char* string_at(const tvalue* value);
string_instance* copy_string(interpreter_state* Z, const tvalue* value);
// The cast relies on a heap record starting with its header. The datatype is not tested here, so
// the caller must know that the cell is a string series.
inline string_instance* string_of(const tvalue* v) { return reinterpret_cast<string_instance*>(v->w0.header); }
inline block_instance* block_of(const tvalue* v) { return reinterpret_cast<block_instance*>(v->w0.header); }
// Counts the cells from the value's position to the tail, and gives 0 when the position lies
// beyond it.
int32_t block_length(const tvalue* value);
block_instance* copy_block(interpreter_state* Z, const tvalue* value, int32_t length, bool deep);

// --- errors -----------------------------------------------------------------------
[[noreturn]] void cannot_make(interpreter_state* Z, unsigned datatype, const tvalue* value);
[[noreturn]] void dup_vars(interpreter_state* Z, const char* text1, const char* text2);
// Being noreturn, these let a caller write a check as a plain if and go on below it as though the
// check had passed.
[[noreturn]] void invalid_argument(interpreter_state* Z, const tvalue* value);
[[noreturn]] void invalid_struct_definition(interpreter_state* Z, const tvalue* value);
[[noreturn]] void invalid_type(interpreter_state* Z, unsigned datatype);
[[noreturn]] void invalid_vector_definition(interpreter_state* Z, const tvalue* value);

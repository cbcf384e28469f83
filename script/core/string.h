// String series: the record shared by string!, binary!, code!, file!,
// email!, url!, tag!, bitset!, KWATZ! and comment!.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;

struct string_instance {
    instance_header header;
    char* bytes;  // the byte at the tail is always 0
    int64_t size;  // bytes allocated, the terminating 0 included
    int64_t head;
    int64_t tail;
    int32_t references;     // 1 at creation; the buffer goes when it falls to 0
    int32_t comment_style;  // comment!: how the comment was written
};

// Positions are 32-bit, so a string never grows past 2^31 - 1 bytes: an
// operation that would make it longer throws JUMP_TOO_BIG and leaves the
// string as it was.
inline constexpr int64_t STRING_LENGTH_LIMIT = INT32_MAX;

// A new record of size n + 1 with head 0. With `bytes` given, copies n bytes
// and sets the tail to n; without, the string is empty with room for n bytes.
// The datatype is string!; the caller may change it, and journals the record.
string_instance* make_string(interpreter_state* Z, const char* bytes, int64_t n);

// Drop one reference; the last one frees the buffer. Always frees the record.
void free_string(interpreter_state* Z, string_instance* string);

// The free operation of code! values: code memory is never freed.
void free_code(interpreter_state* Z, string_instance* string);

inline tvalue string_value(string_instance* string, uint16_t datatype = DT_STRING, int32_t position = 0)
{
    tvalue v{};
    v.w0.header = &string->header;
    v.w1.half.low = position;
    v.datatype = datatype;
    return v;
}

// The value's position clamped to 0 .. tail - head; string_length and
// string_at (below) read through it.
inline int64_t clamped_string_position(const string_instance* s, const tvalue* v)
{
    const int64_t p = v->w1.half.low;
    const int64_t length = s->tail - s->head;
    return p < 0 ? 0 : (p > length ? length : p);
}

// A new record holding the bytes from the absolute index `start`, at most n
// of them and never past the tail (empty when start is at or past it). The
// datatype is string!; the caller sets it and journals the record.
string_instance* copy_string_range(interpreter_state* Z, string_instance* string, int64_t start, int64_t n);

// A new record holding the bytes from the value's position to the tail, with
// the source's comment_style. The caller sets the datatype and journals it.
string_instance* copy_string(interpreter_state* Z, const tvalue* value);

// Append n bytes at the tail, growing the buffer to exactly tail + n + 1.
void append_string(interpreter_state* Z, string_instance* string, const char* bytes, int64_t n);

// Append the same n bytes count times, growing to exactly tail + n * count + 1.
void append_string_dup(interpreter_state* Z, string_instance* string, const char* bytes, int64_t n, int64_t count);

// Insert the source's bytes (from its position) count times at the target's
// position, moving the shorter side. The source may be the target itself.
void insert_string(interpreter_state* Z, const tvalue* target, const tvalue* source, int64_t count);

// Remove count bytes at the value's position; a negative count removes the
// bytes before it (from the head when fewer exist).
void remove_string(interpreter_state* Z, const tvalue* value, int64_t count);

// The byte (0..255) at a 1-based index from the position, or -1: index 0
// gives -1, a negative index counts back from the position.
int pick_string(const tvalue* value, int64_t index);

// Searches. `exact` set compares bytes as they are, clear ignores the case of
// ASCII letters. On success the value's position moves to the match (or past
// it, with `match`) and the result is true; on failure the value's record
// pointer is cleared, which the caller turns into none.
bool find_string(tvalue* value, const tvalue* searched, bool exact, bool match);
bool find_back_string(tvalue* value, const tvalue* searched, bool exact);
bool find_last_string(tvalue* value, const tvalue* searched, bool exact);

// The same with the wildcards * (any run, the empty one included) and ?
// (any one byte) in the searched string.
bool find_string_wild(tvalue* value, const tvalue* searched, bool exact, bool match);
bool find_back_string_wild(tvalue* value, const tvalue* searched, bool exact);
bool find_last_string_wild(tvalue* value, const tvalue* searched, bool exact);

// The byte after the first (select_string) or last (select_last_string)
// match, or -1.
int select_string(const tvalue* value, const tvalue* searched, bool exact);
int select_last_string(const tvalue* value, const tvalue* searched, bool exact);

// Wildcard match of a pattern against the start of a text, ignoring case
// (memwcmp) or exactly (memwcmp_case). Each * takes as few bytes as it can.
// Returns the address just past the matched text, or null.
const char* memwcmp(const char* text, int64_t text_length, const char* pattern, int64_t pattern_length);
const char* memwcmp_case(const char* text, int64_t text_length, const char* pattern, int64_t pattern_length);

inline string_instance* string_of(const tvalue* v) { return reinterpret_cast<string_instance*>(v->w0.header); }

// Bytes from the value's position to the tail (0 when the position is past it).
inline int64_t string_length(const tvalue* value)
{
    const string_instance* s = string_of(value);
    return s->tail - s->head - clamped_string_position(s, value);
}

// Address of the byte at the value's position (clamped to the tail).
inline char* string_at(const tvalue* value)
{
    string_instance* s = string_of(value);
    return s->bytes + s->head + clamped_string_position(s, value);
}

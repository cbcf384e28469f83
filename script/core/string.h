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

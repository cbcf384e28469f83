// The literal decoders of the reader, writing into the state's decode buffer.
#pragma once

#include <cstddef>

struct interpreter_state;

// Decode the caret escapes of a string literal (input2str), or the percent
// escapes, caret escapes and backslashes of a file or url literal
// (input2file), into the state's decode_buffer, zero-terminated. The buffer
// is first grown through the allocator to exactly length + 1 bytes when it
// is smaller; it never shrinks. Returns the decoded length; the result stays
// valid until the next decoding on the same state.
size_t input2str(interpreter_state* Z, const char* text, size_t length);
size_t input2file(interpreter_state* Z, const char* text, size_t length);

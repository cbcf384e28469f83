// handle!: a raw C pointer carried as a value. The record keeps the address
// of its own pointer slot, so a foreign function can be handed a place to
// store a pointer in.
#pragma once

#include "script/core/value.h"

struct interpreter_state;

struct handle_record {
    instance_header header;
    void** address;  // &pointer, set when made, never changed
    void* pointer;   // null when made
};

// A new handle! with a null pointer, not journalled (the caller journals or
// retains it).
handle_record* make_handle(interpreter_state* Z);

inline tvalue handle_value(handle_record* h)
{
    tvalue v{};
    v.w0.header = &h->header;
    v.datatype = DT_HANDLE;
    return v;
}

inline handle_record* handle_of(const tvalue* v) { return reinterpret_cast<handle_record*>(v->w0.header); }

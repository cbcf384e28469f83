// Structs: a block of C memory laid out by a field spec, with named, typed
// fields packed one after the other (no padding, no alignment).
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct context_record;
struct block_instance;

struct struct_instance {
    instance_header header;
    void* memory;
    context_record* fields;  // one word per field, each a descriptor context
    block_instance* spec;    // retained deep copy of the fields block
    int32_t size;            // bytes; 0: owns no memory (a view, or no fields)
};

inline struct_instance* struct_of(const tvalue* v) { return reinterpret_cast<struct_instance*>(v->w0.header); }

inline tvalue struct_value(struct_instance* s)
{
    tvalue v{};
    v.w0.header = &s->header;
    v.datatype = DT_STRUCT;
    return v;
}

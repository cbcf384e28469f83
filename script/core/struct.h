// Structs: a block of C memory laid out by a field spec, with named, typed
// fields packed one after the other (no padding, no alignment).
#pragma once

#include <cstdint>
#include <vector>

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

// The three words of a field's descriptor context, in this order: offset
// (integer!), type (the C type code, integer!) and tvalue (none!, or for a
// pointer field set from a value a non-owning reference to its record with
// datatype none!).
struct struct_field {
    const char* name;  // spelling of the field word
    int64_t offset;
    int type;
};

// Build a journalled struct from a spec block of the fields block and the
// initial values (a block!, none! or the word none). Fields are written type
// first or name first, each optionally followed by a comment string, with an
// optional comment string first. Raises script/bad-struct-def (malformed
// spec, more values than fields), script/invalid-arg (a type word that is not
// a C type, a value a field cannot take) and script/dup-vars.
struct_instance* make_struct(interpreter_state* Z, const tvalue* spec);

// A journalled struct viewing `memory` through the layout of `templ`: size
// 0, so the memory is never freed by it. With `available` at 0 or more (a
// binary's bytes from its position) the layout must fit in it, else
// script/bad-make-arg; a negative `available` (memory from C) is not checked.
struct_instance* as_struct(interpreter_state* Z, const struct_instance* templ, void* memory, int64_t available);

// Bytes the layout of the fields spans (the size of a struct that owns its
// memory; also known for a view).
int64_t struct_layout_size(interpreter_state* Z, const struct_instance* s);

// The fields in definition order.
std::vector<struct_field> struct_fields(interpreter_state* Z, const struct_instance* s);

// A journalled binary! copy of the struct's memory (empty for a view).
tvalue struct2binary(interpreter_state* Z, const struct_instance* s);

// Reverse the byte order of every field of 2, 4 or 8 bytes.
void swap_struct(interpreter_state* Z, struct_instance* s);

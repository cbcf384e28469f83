// Vectors: typed arrays of C numbers (or of C structs), owning their memory
// or viewing memory owned elsewhere.
//
// The element types are the C type codes shared with struct! fields and
// foreign calls (c_type_code in script/core/format.h).
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;

struct vector_instance {
    instance_header header;
    void* data;
    uint8_t type;     // C type code
    uint8_t owns;     // 1: the vector allocated the data and frees it
    uint16_t t_size;  // element size in bytes
    int32_t length;   // elements
};

inline vector_instance* vector_of(const tvalue* v) { return reinterpret_cast<vector_instance*>(v->w0.header); }

inline tvalue vector_value(vector_instance* vector)
{
    tvalue v{};
    v.w0.header = &vector->header;
    v.datatype = DT_VECTOR;
    return v;
}

// Names of the C type codes 0..14 ("float", "uint8" ...); empty for codes
// without a name.
extern const char* const ct_names[15];

// Size in bytes of a C type code (0 for codes without a fixed size, struct
// elements included).
int c_type_size(int code);

// The C type code a word names ("uint8", "uchar" ... compared by its
// canonical text), or 0. With `vector_types` the words integer! (sint64)
// and real! (double) count too.
int c_type_of_word(const interpreter_state* Z, const tvalue* word, bool vector_types);

// The class a routine result of the C type word gives: 3 integer, 4 real,
// 8 char (uchar, schar), 14 pointer; 0 for a word that is not a C type.
int c_result_class_of_word(const interpreter_state* Z, const tvalue* word);

// A new journalled vector with no data and length 0 whose element type comes
// from the spec's value at its position: a C type word, integer! or real!
// (as a word or a datatype!), or a struct! (code 13, the struct's size).
// Anything else raises script/bad-vector-def with the spec.
vector_instance* make_vec(interpreter_state* Z, const tvalue* spec);

// make vector! from a spec block of a type, a count and optionally a block of
// values: count zeroed elements, the first of them set from the values
// (numbers only, see the conversion table). A count below 0 or above
// 2^31 - 1 raises script/bad-make-arg.
vector_instance* make_vector(interpreter_state* Z, const tvalue* spec);

// A journalled vector viewing `memory` without owning it: the spec's second
// value gives the type, the third, when present, the length (else 0). With
// `available` at 0 or more (a binary's bytes from its position) the view
// must fit in it; a negative `available` (memory handed over by C) is not
// checked. A negative or oversized length, or one that does not fit, raises
// script/bad-make-arg.
vector_instance* as_vector(interpreter_state* Z, const tvalue* spec, void* memory, int64_t available);

// A journalled vector owning a copy of the bytes of a binary! value from its
// position: type as as_vector, length the spec's count or else the number of
// whole elements in the binary. A count that is negative, oversized or larger
// than the binary holds raises script/bad-make-arg.
vector_instance* to_vector(interpreter_state* Z, const tvalue* spec, const tvalue* binary);

// A journalled copy owning its data.
vector_instance* copy_vector(interpreter_state* Z, const vector_instance* vector);

// A journalled copy of `count` elements from element `first` (0-based). The
// range is cut to the vector.
vector_instance* copy_part_vector(interpreter_state* Z, const vector_instance* vector, int64_t first,
                                  int64_t count);

// Reverse the byte order of every element of 2, 4 or 8 bytes.
void swap_vector(interpreter_state* Z, vector_instance* vector);

// The word naming the element type ("sint64" for a vector of integer!), or
// none! for struct elements.
void pick_vector_type(interpreter_state* Z, const vector_instance* vector, tvalue* out);

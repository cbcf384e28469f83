// Vectors: making, viewing, copying, swapping and freeing.
#include "script/core/vector.h"

#include <cstring>

#include "script/core/block.h"
#include "script/core/format.h"
#include "script/core/free_ops.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/struct.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"

// Indexed by element type code. An empty entry marks a code without a name, which pick_vector_type
// turns into none.
const char* const ct_names[15] = {"",       "",       "float",  "double", "",       "uint8",  "sint8",  "uint16",
                                  "sint16", "uint32", "sint32", "uint64", "sint64", "",       "pointer"};

// A result of 0 means that the code alone gives no size. That includes c_struct, whose size
// typed_vector takes from the struct itself.
int c_type_size(int code)
{
    switch (code) {
    case c_uint8:
    case c_sint8:
        return 1;
    case c_uint16:
    case c_sint16:
        return 2;
    case c_float:
    case c_uint32:
    case c_sint32:
        return 4;
    case c_double:
    case c_uint64:
    case c_sint64:
    case c_pointer:
        return 8;
    default:
        return 0;
    }
}

namespace {

struct type_word {
    const char* text;
    int code;
    int result_class;  // what a routine's result of this type turns into
};

// The C type words of vector elements, struct fields, callback arguments and
// routine arguments and results. uchar and schar are bytes like uint8 and
// sint8, but a routine returning one gives a char!.
constexpr type_word type_words[] = {
    {"uint8", c_uint8, 3},     {"uchar", c_uint8, 8},   {"sint8", c_sint8, 3},   {"schar", c_sint8, 8},
    {"uint16", c_uint16, 3},   {"ushort", c_uint16, 3}, {"sint16", c_sint16, 3}, {"sshort", c_sint16, 3},
    {"uint32", c_uint32, 3},   {"uint", c_uint32, 3},   {"sint32", c_sint32, 3}, {"sint", c_sint32, 3},
    {"uint64", c_uint64, 3},   {"ulong", c_uint64, 3},  {"sint64", c_sint64, 3}, {"slong", c_sint64, 3},
    {"float", c_float, 4},     {"double", c_double, 4}, {"pointer", c_pointer, 14},
};

// Matches the case-folded text, so UInt8 finds uint8. Comparing lengths first keeps "uint" from
// matching the start of "uint8".
const type_word* find_type_word(const interpreter_state* Z, const tvalue* word)
{
    const char* text = symbol_text(Z, word_canonical(word));
    const uint32_t n = word_length(word);
    for (const type_word& t : type_words)
        if (std::strlen(t.text) == n && std::memcmp(t.text, text, n) == 0)
            return &t;
    return nullptr;
}

// The cells of a block value from its position, and how many.
const tvalue* spec_cells(const tvalue* spec, int32_t* n)
{
    const block_instance* b = block_of(spec);
    *n = block_length(spec);
    // Points into the block's own cells, not at a copy, so it is good just as long as those cells
    // stay in place.
    return b->cells + b->head + cell_position(spec);
}

// The record starts zeroed, with no data, length 0 and owns 0, so free_vector can take it at this
// stage and will release the record alone.
vector_instance* new_vector(interpreter_state* Z, int code, int size)
{
    auto* v = static_cast<vector_instance*>(z_calloc_(Z, sizeof(vector_instance)));
    init_header(&v->header, DT_VECTOR, running_task_id(Z));
    v->type = static_cast<uint8_t>(code);
    v->t_size = static_cast<uint16_t>(size);
    enter_new(Z, &v->header);
    return v;
}

// A journalled vector whose type comes from `cell`; the spec names the
// error.
vector_instance* typed_vector(interpreter_state* Z, const tvalue* spec, const tvalue* cell)
{
    // Both stay 0 unless the cell names a usable type, so a missing cell, an unknown word and an
    // unsuitable datatype all end in the one check below.
    int code = 0;
    int size = 0;
    if (cell && cell->datatype == DT_WORD) {
        code = c_type_of_word(Z, cell, true);
        size = c_type_size(code);
    } else if (cell && cell->datatype == DT_DATATYPE) {
        code = cell->w0.half.low == DT_INTEGER ? c_sint64 : cell->w0.half.low == DT_REAL ? c_double : 0;
        size = c_type_size(code);
    } else if (cell && cell->datatype == DT_STRUCT) {
        const int32_t s = struct_of(cell)->size;
        // The element size is kept in 16 bits, so a struct may take at most 65535 bytes.
        if (s > 0 && s <= UINT16_MAX) {
            code = c_struct;
            size = s;
        }
    }
    if (code == 0 || size == 0)
        invalid_vector_definition(Z, spec);
    return new_vector(Z, code, size);
}

// The length a spec cell gives: an integer! from 0 to 2^31 - 1.
int32_t spec_length(interpreter_state* Z, const tvalue* spec, const tvalue* cell)
{
    if (cell->datatype != DT_INTEGER || cell->w0.integer < 0 || cell->w0.integer > INT32_MAX)
        cannot_make(Z, DT_VECTOR, spec);
    return static_cast<int32_t>(cell->w0.integer);
}

// Give the vector `length` elements of its own, zeroed.
void own_data(interpreter_state* Z, vector_instance* v, int32_t length)
{
    // The product needs 64 bits: 2147483647 elements of 65535 bytes come to about 1.4e14. The size
    // is checked before memory is requested.
    const uint64_t bytes = static_cast<uint64_t>(length) * v->t_size;
    check_value_bytes(Z, bytes);
    v->data = z_calloc_(Z, bytes);
    v->owns = 1;
    // Length is set last, so a record never claims elements before it has a buffer for them.
    v->length = length;
}

// Store a script value into element i; false when the value does not fit
// the element type.
bool set_element(vector_instance* v, int32_t i, const tvalue* value)
{
    uint8_t* at = static_cast<uint8_t*>(v->data) + static_cast<size_t>(i) * v->t_size;
    const unsigned dt = value->datatype;
    const bool number = dt == DT_REAL || dt == DT_PERCENT;
    switch (v->type) {
    case c_float: {
        if (dt != DT_INTEGER && !number)
            return false;
        // Large integers are rounded to the nearest float: 16777217 is stored as 16777216.
        const float f = dt == DT_INTEGER ? static_cast<float>(value->w0.integer) : static_cast<float>(value->w0.real);
        std::memcpy(at, &f, 4);
        return true;
    }
    case c_double: {
        if (dt != DT_INTEGER && !number)
            return false;
        const double d = dt == DT_INTEGER ? static_cast<double>(value->w0.integer) : value->w0.real;
        std::memcpy(at, &d, 8);
        return true;
    }
    default:
        break;
    }
    // Integer and pointer elements take the low t_size bytes of the value, so 300 (0x12C) put into
    // a uint8 element is stored as 44 (0x2C). A char! is accepted just for elements of one or two
    // bytes.
    uint64_t bits = 0;
    if (dt == DT_INTEGER)
        bits = value->w0.bits;
    else if (dt == DT_CHAR && v->t_size <= 2)
        bits = static_cast<uint32_t>(value->w0.half.low);
    else
        return false;
    std::memcpy(at, &bits, v->t_size);  // the low bytes, little-endian
    return true;
}

}  // namespace

// With vector_types set, integer! and real! are accepted as well, as sint64 and double. An unknown
// word gives 0, which no entry in the table uses as its code.
int c_type_of_word(const interpreter_state* Z, const tvalue* word, bool vector_types)
{
    if (const type_word* t = find_type_word(Z, word))
        return t->code;
    const char* text = symbol_text(Z, word_canonical(word));
    const uint32_t n = word_length(word);
    if (vector_types && n == 8 && std::memcmp(text, "integer!", 8) == 0)
        return c_sint64;
    if (vector_types && n == 5 && std::memcmp(text, "real!", 5) == 0)
        return c_double;
    return 0;
}

// Looks at the word and not at its code, because uint8 and uchar share a code but have the classes
// 3 and 8. An unknown word gives 0.
int c_result_class_of_word(const interpreter_state* Z, const tvalue* word)
{
    const type_word* t = find_type_word(Z, word);
    return t ? t->result_class : 0;
}

// Reads just the first cell of the spec, the element type, and returns a vector without elements.
// An empty spec raises the invalid definition error.
vector_instance* make_vec(interpreter_state* Z, const tvalue* spec)
{
    int32_t n = 0;
    const tvalue* cells = spec_cells(spec, &n);
    return typed_vector(Z, spec, n > 0 ? &cells[0] : nullptr);
}

// The spec is a type, a count and optionally a block of initial values. The type is resolved
// first, so a bad type is reported ahead of a missing count.
vector_instance* make_vector(interpreter_state* Z, const tvalue* spec)
{
    int32_t n = 0;
    const tvalue* cells = spec_cells(spec, &n);
    vector_instance* v = make_vec(Z, spec);
    if (n < 2)
        cannot_make(Z, DT_VECTOR, spec);
    const int32_t count = spec_length(Z, spec, &cells[1]);
    // Set here as well because own_data is skipped for a count of 0.
    v->owns = 1;
    if (count > 0)
        own_data(Z, v, count);
    // Initial values are ignored for struct and pointer elements, which stay zeroed. This also
    // keeps struct sizes away from set_element, which copies out of an 8-byte value.
    if (n < 3 || cells[2].datatype != DT_BLOCK || v->type == c_struct || v->type == c_pointer)
        return v;
    int32_t m = 0;
    const tvalue* values = spec_cells(&cells[2], &m);
    // Stops at the shorter of the two: a count of 4 with 2 values leaves the last two elements
    // zero, and surplus values are ignored.
    for (int32_t i = 0; i < count && i < m; i++)
        if (!set_element(v, i, &values[i]))
            invalid_vector_definition(Z, spec);
    return v;
}

// Lays a vector over existing memory without copying, so that memory must outlive it. Here the
// type is the second cell and the optional length the third; without a length the view has no
// elements. A negative available means that no limit is checked.
vector_instance* as_vector(interpreter_state* Z, const tvalue* spec, void* memory, int64_t available)
{
    int32_t n = 0;
    const tvalue* cells = spec_cells(spec, &n);
    vector_instance* v = typed_vector(Z, spec, n > 1 ? &cells[1] : nullptr);
    const int32_t length = n > 2 ? spec_length(Z, spec, &cells[2]) : 0;
    // The sign test must come first, since a negative available would turn into a huge unsigned
    // number. With 16 bytes available, 5 elements of 4 bytes need 20 and raise the error.
    if (available >= 0 && static_cast<uint64_t>(length) * v->t_size > static_cast<uint64_t>(available))
        cannot_make(Z, DT_VECTOR, spec);
    v->data = memory;
    v->owns = 0;
    v->length = length;
    return v;
}

// Uses the same spec layout as as_vector, but copies the bytes, so the result does not depend on
// the binary afterwards.
vector_instance* to_vector(interpreter_state* Z, const tvalue* spec, const tvalue* binary)
{
    int32_t n = 0;
    const tvalue* cells = spec_cells(spec, &n);
    vector_instance* v = typed_vector(Z, spec, n > 1 ? &cells[1] : nullptr);
    const int64_t available = string_length(binary);
    // Without a length, as many whole elements as fit are taken: 10 bytes of uint32 give 2
    // elements, and the last 2 bytes are left out. typed_vector has already ruled out a size of 0.
    int64_t length = available / v->t_size;
    if (n > 2) {
        length = spec_length(Z, spec, &cells[2]);
        if (static_cast<uint64_t>(length) * v->t_size > static_cast<uint64_t>(available))
            cannot_make(Z, DT_VECTOR, spec);
    }
    // Guards the narrowing to 32 bits below when the length was worked out from a very long
    // binary.
    if (length > INT32_MAX)
        cannot_make(Z, DT_VECTOR, spec);
    if (length > 0) {
        own_data(Z, v, static_cast<int32_t>(length));
        std::memcpy(v->data, string_at(binary), static_cast<size_t>(length) * v->t_size);
    }
    return v;
}

// Clamps the range instead of raising an error: with 10 elements, first 8 and count 5 copy 2. A
// count of 0 or less gives an empty vector. The copy owns its data even when the source is a view.
vector_instance* copy_part_vector(interpreter_state* Z, const vector_instance* vector, int64_t first,
                                  int64_t count)
{
    if (first < 0)
        first = 0;
    // Keeps length - first from going negative before the count is limited by it.
    if (first > vector->length)
        first = vector->length;
    if (count > vector->length - first)
        count = vector->length - first;
    vector_instance* v = new_vector(Z, vector->type, vector->t_size);
    if (count > 0) {
        own_data(Z, v, static_cast<int32_t>(count));
        std::memcpy(v->data, static_cast<const uint8_t*>(vector->data) + static_cast<size_t>(first) * vector->t_size,
                    static_cast<size_t>(count) * vector->t_size);
    }
    v->owns = 1;
    return v;
}

vector_instance* copy_vector(interpreter_state* Z, const vector_instance* vector)
{
    return copy_part_vector(Z, vector, 0, vector->length);
}

// Reverses the bytes of each element in place, so 01 02 03 04 becomes 04 03 02 01 and a second
// call restores it. On a view this changes the memory underneath. Elements of other sizes are left
// alone.
void swap_vector(interpreter_state*, vector_instance* vector)
{
    const int size = vector->t_size;
    if (size != 2 && size != 4 && size != 8)
        return;
    auto* p = static_cast<uint8_t*>(vector->data);
    for (int32_t i = 0; i < vector->length; i++, p += size)
        for (int a = 0, b = size - 1; a < b; a++, b--) {
            const uint8_t t = p[a];
            p[a] = p[b];
            p[b] = t;
        }
}

// The name comes from the code, not from the word used in the spec, so a vector made as uchar
// reports uint8.
void pick_vector_type(interpreter_state* Z, const vector_instance* vector, tvalue* out)
{
    const int code = vector->type;
    if (code < 0 || code >= 15 || ct_names[code][0] == 0) {
        *out = make_none();
        return;
    }
    *out = make_word(Z, ct_names[code]);
}

// The data goes first, because its address and size are read from the record. The byte count is
// rebuilt from length and t_size, so neither may change after own_data. A view's memory is left to
// its owner.
void free_vector(interpreter_state* Z, vector_instance* vector)
{
    if (vector->owns && vector->length > 0)
        z_free_(Z, vector->data, static_cast<uint64_t>(vector->length) * vector->t_size);
    z_free_(Z, vector, sizeof(vector_instance));
}

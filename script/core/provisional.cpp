// Stand-ins for back ends that are built with the value operations: equality
// and ordering, and the map lookup. They serve the series, context and
// error code until the real ones land, and cover only the common datatypes.
// The change that builds each one deletes it here (signatures in
// script/core/backends.h).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "script/core/backends.h"
#include "script/core/block.h"
#include "script/core/error.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"

// LATER(equality): the full table of loose and strict equality.
int zn_equal(interpreter_state* Z, const tvalue* x, const tvalue* y, int strict)
{
    if (is_word_like(x->datatype) && is_word_like(y->datatype)) {
        if ((x->datatype == DT_ISSUE) != (y->datatype == DT_ISSUE))
            return 0;
        return strict ? word_spelling(x) == word_spelling(y) : word_canonical(x) == word_canonical(y);
    }
    if (x->datatype != y->datatype)
        return 0;
    switch (x->datatype) {
    case DT_NONE:
        return 1;
    case DT_LOGIC:
    case DT_CHAR:
    case DT_DATATYPE:
        return x->w0.half.low == y->w0.half.low;
    case DT_INTEGER:
        return x->w0.integer == y->w0.integer;
    case DT_REAL:
    case DT_PERCENT:
        return x->w0.real == y->w0.real;
    default:
        break;
    }
    if (is_string_series(x->datatype)) {
        const int64_t n = string_length(x);
        if (n != string_length(y))
            return 0;
        if (strict || x->datatype == DT_BINARY)
            return std::memcmp(string_at(x), string_at(y), static_cast<size_t>(n)) == 0;
        return z_strncmp(string_at(x), string_at(y), static_cast<uint64_t>(n)) == 0;
    }
    if (is_block_series(x->datatype)) {
        const int32_t n = block_length(x);
        if (n != block_length(y))
            return 0;
        for (int32_t i = 1; i <= n; i++) {
            const tvalue* a = pick_block(x, i);
            const tvalue* b = pick_block(y, i);
            if (strict && a->datatype != b->datatype)
                return 0;
            if (!zn_equal(Z, a, b, strict))
                return 0;
        }
        return 1;
    }
    if (is_heap(x->datatype))
        return cell_header(x) == cell_header(y);
    return 0;
}

// LATER(ordering): numbers, characters and texts only.
int value_compare(interpreter_state* Z, const tvalue* x, const tvalue* y)
{
    auto number = [](const tvalue* v, double* out) {
        switch (v->datatype) {
        case DT_INTEGER:
            *out = static_cast<double>(v->w0.integer);
            return true;
        case DT_REAL:
        case DT_PERCENT:
            *out = v->w0.real;
            return true;
        case DT_CHAR:
            *out = v->w0.half.low;
            return true;
        default:
            return false;
        }
    };
    double a, b;
    if (number(x, &a)) {
        if (!number(y, &b))
            invalid_argument(Z, y);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    if (x->datatype != y->datatype)
        invalid_argument(Z, x);
    if (is_string_series(x->datatype)) {
        const int64_t n = string_length(x) < string_length(y) ? string_length(x) : string_length(y);
        const int r = z_strncmp(string_at(x), string_at(y), static_cast<uint64_t>(n));
        if (r != 0)
            return r;
        return string_length(x) < string_length(y) ? -1 : (string_length(x) > string_length(y) ? 1 : 0);
    }
    if (is_word_like(x->datatype))
        return std::strcmp(symbol_text(Z, word_canonical(x)), symbol_text(Z, word_canonical(y)));
    invalid_argument(Z, x);
}

// LATER(map!): maps cannot be made yet.
tvalue* map_word_value(interpreter_state*, map_instance*, const tvalue*) { return nullptr; }

// A test state with symbol tables, and helpers to build and read the values
// the container tests use.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "script/core/jump.h"
#include "script/core/list.h"
#include "script/core/words.h"
#include "script/vm/state.h"
#include "tests/core/fixture.h"
#include "tests/core/script_fixture.h"

// A state with symbol tables, a root context and the error catalogue.
struct symbols_state : script_state {
    symbols_state() : script_state(true) {}

    // The id of the last error raised ("bad-make-arg").
    std::string error_id()
    {
        return symbol_text(Z, word_canonical(get(last_error, "id")));
    }
};

// The jump code a piece of work ends with: 0 when it returns normally.
template <class Work>
int jump_of(interpreter_state* Z, Work&& work)
{
    return protect(Z, 0, work);
}

inline tvalue integer(int64_t i) { return make_integer(i); }

inline tvalue real(double d, uint16_t datatype = DT_REAL)
{
    tvalue v{};
    v.datatype = datatype;
    v.w0.real = d;
    return v;
}

inline tvalue character(int32_t code)
{
    tvalue v{};
    v.datatype = DT_CHAR;
    v.w0.half.low = code;
    return v;
}

inline tvalue logic(bool b)
{
    tvalue v{};
    v.datatype = DT_LOGIC;
    v.w0.half.low = b ? 1 : 0;
    return v;
}

inline tvalue datatype_value(unsigned n)
{
    tvalue v{};
    v.datatype = DT_DATATYPE;
    v.w0.half.low = static_cast<int32_t>(n);
    return v;
}

inline tvalue word(interpreter_state* Z, const char* text, uint16_t datatype = DT_WORD)
{
    return make_word(Z, text, datatype);
}

// A fresh string series value of the given datatype.
inline tvalue text(interpreter_state* Z, const char* s, uint16_t datatype = DT_STRING)
{
    tvalue v = fresh_string(Z, s);
    v.datatype = datatype;
    as_string(v)->header.datatype = datatype;
    return v;
}

// A fresh block holding the values.
inline tvalue block(interpreter_state* Z, std::initializer_list<tvalue> values, uint16_t datatype = DT_BLOCK)
{
    tvalue b = fresh_block(Z, static_cast<int32_t>(values.size()) + 1);
    for (const tvalue& v : values)
        append_block(Z, as_block(b), &v);
    b.datatype = datatype;
    as_block(b)->header.datatype = datatype;
    return b;
}

// A fresh list holding the values, positioned at the first.
inline list_instance* list_with(interpreter_state* Z, std::initializer_list<tvalue> values)
{
    list_instance* l = make_list(Z);
    enter_new(Z, &l->header);
    for (const tvalue& v : values) {
        insert_list(Z, l, &v, true, 1);
        l->current = tail_marker(l->body);
    }
    l->current = l->body->head;
    return l;
}

// The integers of a list from its position (a non-integer reads as -999).
inline std::vector<int64_t> integers_of(const list_instance* l)
{
    std::vector<int64_t> out;
    for (list_link* link = l->current; link->next; link = link->next) {
        const tvalue& v = node_of(link)->value;
        out.push_back(v.datatype == DT_INTEGER ? v.w0.integer : -999);
    }
    return out;
}

// Move a list to its n-th node (0-based) from the first.
inline void seek(list_instance* l, int n)
{
    l->current = l->body->head;
    for (; n > 0; n--)
        l->current = l->current->next;
}

// A state with the system context (errors, last-error, options/format) and
// helpers to build inline values and read texts back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "script/core/make.h"
#include "script/core/print.h"
#include "script/core/print_detail.h"
#include "tests/core/script_fixture.h"

// Gives tests a script state with the system context in place, ways to turn a value into text, and
// builders for cells that are filled in by hand. The static builders start from the zeroed cell
// that cell() returns and set just the payload their datatype needs, so they work without a state.
// lit and bytes need the state Z, because their text lives in its interned strings or in a new
// heap record. The readers of last_error return "?" when the field is absent or of another type,
// so that a comparison fails instead of the test crashing.
struct text_state : script_state {
    text_state() : script_state(true) {}

    std::string mold(const tvalue& v, unsigned mode = MODE_MOLD)
    {
        std::string out;
        value_text(Z, &v, out, mode, 0);
        return out;
    }
    std::string form(const tvalue& v) { return mold(v, MODE_FORM); }

    // The id word of system/last-error.
    std::string error_id()
    {
        const tvalue* id = get(last_error, "id");
        return id && is_word_like(id->datatype) ? std::string(symbol_text(Z, word_spelling(id)), word_length(id))
                                                : std::string("?");
    }
    std::string error_arg(const char* name)
    {
        const tvalue* a = get(last_error, name);
        return a && a->datatype == DT_STRING ? text(a) : std::string("?");
    }

    // A format setting, e.g. setting("integer", "separation", make_integer(0)).
    void setting(const char* group, const char* name, const tvalue& value)
    {
        // Walks system/options/format down to the group; each step must already exist, as nothing
        // here creates a missing context.
        context_record* options = context_of(get(system, "options"));
        context_record* format = context_of(get(options, "format"));
        set(context_of(get(format, group)), name, value);
    }

    static tvalue cell(uint16_t dt)
    {
        tvalue v{};
        v.datatype = dt;
        return v;
    }
    static tvalue logic(bool b)
    {
        tvalue v = cell(DT_LOGIC);
        v.w0.half.low = b;
        return v;
    }
    static tvalue real(double x, uint16_t dt = DT_REAL)
    {
        tvalue v = cell(dt);
        v.w0.real = x;
        return v;
    }
    static tvalue complex(double re, double im)
    {
        tvalue v = real(re, DT_COMPLEX);
        v.w1.real = im;
        return v;
    }
    static tvalue chr(int c)
    {
        tvalue v = cell(DT_CHAR);
        v.w0.half.low = c;
        return v;
    }
    static tvalue two(uint16_t dt, int64_t a, int64_t b)
    {
        tvalue v = cell(dt);
        v.w0.integer = a;
        v.w1.integer = b;
        return v;
    }
    static tvalue time(int32_t seconds, int32_t micro = 0)
    {
        tvalue v = cell(DT_TIME);
        v.w0.half.low = seconds;
        v.w0.half.high = micro;
        return v;
    }
    static tvalue date(int64_t utc, int16_t zone_minutes = 0, int16_t zone_hours = 0, uint32_t micro = 0)
    {
        tvalue v = cell(DT_DATE);
        v.w0.integer = utc;
        // Microseconds take bits 0 to 31, zone minutes 32 to 47 and zone hours 48 to 63. The casts
        // to uint16_t stop sign extension: -60 becomes 0xFFC4, where a widened -60 would also fill
        // the hour bits with ones.
        v.w1.bits = micro | uint64_t{static_cast<uint16_t>(zone_minutes)} << 32 |
                    uint64_t{static_cast<uint16_t>(zone_hours)} << 48;
        return v;
    }
    static tvalue tuple(std::initializer_list<int> parts)
    {
        tvalue v = cell(DT_TUPLE);
        const uint16_t n = static_cast<uint16_t>(parts.size());
        // The part count takes the first two bytes of the cell and the parts follow from byte 2.
        // The datatype sits at byte 16, so at most 14 parts fit.
        std::memcpy(&v, &n, 2);
        int i = 0;
        for (int p : parts)
            reinterpret_cast<unsigned char*>(&v)[2 + i++] = static_cast<unsigned char>(p);
        return v;
    }
    static tvalue datatype(unsigned n)
    {
        tvalue v = cell(DT_DATATYPE);
        v.w0.half.low = static_cast<int32_t>(n);
        return v;
    }
    static tvalue typeset(uint64_t mask)
    {
        tvalue v = cell(DT_TYPESET);
        v.w0.bits = mask;
        return v;
    }
    tvalue lit(const char* text)
    {
        tvalue v = cell(DT_LIT_STRING);
        // The length comes from strlen, so a text with a zero byte inside would be cut there.
        const uint32_t n = static_cast<uint32_t>(std::strlen(text));
        v.w0.half.low = static_cast<int32_t>(secure_string(Z, text, n));
        v.w0.half.high = static_cast<int32_t>(n);
        return v;
    }
    tvalue bytes(const std::string& b, uint16_t dt = DT_BINARY)
    {
        string_instance* s = make_string(Z, b.data(), static_cast<int64_t>(b.size()));
        // Set before enter_new, so that the record is entered with the same datatype as the cell
        // returned below.
        s->header.datatype = dt;
        enter_new(Z, &s->header);
        return string_value(s, dt);
    }
    // A cell that starts a new line in its block.
    static tvalue on_new_line(tvalue v)
    {
        // The cell came in by value, so the caller's own copy keeps its flags.
        v.flags = 1;
        return v;
    }
};

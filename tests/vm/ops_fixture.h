// Values and checks for the tests of the value operations: cells built from
// C numbers, a text description of a result cell that tables compare, and
// the id of the error an operation raised.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "script/core/time.h"
#include "script/core/words.h"
#include "tests/core/script_fixture.h"

namespace ops {

inline tvalue I(int64_t i) { return make_integer(i); }

// The cell starts zeroed, so the second word of a real or percent is 0 and never stray bytes.
inline tvalue real_cell(uint16_t dt, double x)
{
    tvalue v{};
    v.datatype = dt;
    v.w0.real = x;
    return v;
}
inline tvalue R(double x) { return real_cell(DT_REAL, x); }
inline tvalue PCT(double x) { return real_cell(DT_PERCENT, x); }

inline tvalue CX(double re, double im)
{
    tvalue v{};
    v.datatype = DT_COMPLEX;
    v.w0.real = re;
    v.w1.real = im;
    return v;
}

inline tvalue CH(int32_t code)
{
    tvalue v{};
    v.datatype = DT_CHAR;
    v.w0.half.low = code;
    return v;
}

// The datatype is a parameter because a range keeps its two integers in the same places as a pair;
// RG relies on that.
inline tvalue PR(int64_t x, int64_t y, uint16_t dt = DT_PAIR)
{
    tvalue v{};
    v.datatype = dt;
    v.w0.integer = x;
    v.w1.integer = y;
    return v;
}
inline tvalue RG(int64_t x, int64_t y) { return PR(x, y, DT_RANGE); }

// Seconds and microseconds share the first word as two 32-bit halves: TM(90, 500000) is described
// as 90s 500000us.
inline tvalue TM(int32_t seconds, int32_t micros = 0)
{
    tvalue v{};
    v.datatype = DT_TIME;
    v.w0.half.low = seconds;
    v.w0.half.high = micros;
    return v;
}

// A date from its UTC calendar fields, with optional zone fields.
inline tvalue DT(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int32_t micros = 0,
                 int16_t zone_minutes = 0, int16_t zone_hours = 0)
{
    // Only the month is shifted, to struct tm's count from 0; the year goes to tm2sec as the
    // caller wrote it.
    struct tm t {};
    t.tm_year = year;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    int64_t seconds = 0;
    // A failed conversion marks the test as failed but does not stop it, since ASSERT_EQ cannot be
    // used in a function that returns a value.
    EXPECT_EQ(tm2sec(&t, &seconds, 0, 0), 0);
    tvalue v{};
    v.datatype = DT_DATE;
    v.w0.integer = seconds;
    v.w1.half.low = micros;
    // Minutes take the low 16 bits and hours the high 16. Each passes through uint16_t first, or
    // the sign bits of negative minutes would overwrite the hours: -30 minutes and -3 hours pack
    // to fffdffe2.
    const uint32_t zone = static_cast<uint16_t>(zone_minutes) | (static_cast<uint32_t>(static_cast<uint16_t>(zone_hours)) << 16);
    v.w1.half.high = static_cast<int32_t>(zone);
    return v;
}

// A tuple fills the cell's 16 payload bytes: a 2-byte count, then one byte for each part. At most
// 14 parts fit, and each is cut to its low 8 bits.
inline tvalue TU(std::initializer_list<int> parts)
{
    uint8_t b[16] = {};
    const uint16_t n = static_cast<uint16_t>(parts.size());
    std::memcpy(b, &n, 2);
    int i = 2;
    for (int p : parts)
        b[i++] = static_cast<uint8_t>(p);
    // The bytes are copied over the two payload words as they lie in memory, and describe copies
    // them out the same way, so the byte order of the machine does not matter.
    tvalue v{};
    v.datatype = DT_TUPLE;
    std::memcpy(&v.w0, b, 8);
    std::memcpy(&v.w1, b + 8, 8);
    return v;
}

inline tvalue LG(bool b)
{
    tvalue v{};
    v.datatype = DT_LOGIC;
    v.w0.half.low = b ? 1 : 0;
    return v;
}

inline tvalue NONE() { return make_none(); }

// The cell's value is itself a datatype: dt goes into the payload, while the cell's own datatype
// is DT_DATATYPE.
inline tvalue DTYPE(uint16_t dt)
{
    tvalue v{};
    v.datatype = DT_DATATYPE;
    v.w0.half.low = dt;
    return v;
}

// A cell of any datatype with no payload (money!, a reserved number).
inline tvalue BARE(uint16_t dt)
{
    tvalue v{};
    v.datatype = dt;
    return v;
}

inline std::string real_text(double x)
{
    if (std::isnan(x))
        return "nan";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", x);
    return buffer;
}

// The datatype and the payload a result carries, as text.
inline std::string describe(interpreter_state* Z, const tvalue& v)
{
    char buffer[160];
    // The type name comes first, so an integer 1 and a real 1 never compare equal as text.
    std::string out = dt_name(v.datatype);
    switch (v.datatype) {
    case DT_NONE:
    case DT_UNSET:
        return out;
    case DT_LOGIC:
        return out + (v.w0.half.low ? " true" : " false");
    case DT_INTEGER:
        std::snprintf(buffer, sizeof buffer, " %" PRId64, v.w0.integer);
        return out + buffer;
    case DT_REAL:
    case DT_PERCENT:
        return out + " " + real_text(v.w0.real);
    case DT_COMPLEX:
        return out + " " + real_text(v.w0.real) + " " + real_text(v.w1.real);
    case DT_CHAR:
    case DT_DATATYPE:
        return out + " " + std::to_string(v.w0.half.low);
    case DT_PAIR:
    case DT_RANGE:
        std::snprintf(buffer, sizeof buffer, " %" PRId64 " %" PRId64, v.w0.integer, v.w1.integer);
        return out + buffer;
    case DT_TIME:
        std::snprintf(buffer, sizeof buffer, " %ds %dus", v.w0.half.low, v.w0.half.high);
        return out + buffer;
    case DT_DATE: {
        // The seconds are turned back into UTC calendar fields; the zone is printed as its packed
        // bits and does not shift the time.
        const struct tm* t = z_gmtime(v.w0.integer);
        std::snprintf(buffer, sizeof buffer, " %04d-%02d-%02d %02d:%02d:%02d %dus zone %08x", t->tm_year + 1900,
                      t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, v.w1.half.low,
                      static_cast<unsigned>(v.w1.half.high));
        return out + buffer;
    }
    case DT_TUPLE: {
        uint8_t b[16];
        std::memcpy(b, &v.w0, 8);
        std::memcpy(b + 8, &v.w1, 8);
        uint16_t n;
        std::memcpy(&n, b, 2);
        out += ' ';
        out += std::to_string(n);
        out += ':';
        // All 14 part bytes are printed, also those past the count, so stray bytes show up: TU({1,
        // 2, 3}) gives 3: 1 2 3 and then eleven zeros.
        for (int i = 2; i < 16; i++) {
            out += ' ';
            out += std::to_string(b[i]);
        }
        return out;
    }
    default:
        break;
    }
    // String bytes are written in hex, so control and non-ASCII bytes stay readable in a failure:
    // ab gives 6162.
    if (is_string_series(v.datatype)) {
        out += " \"";
        const char* p = string_at(&v);
        for (int64_t i = 0; i < string_length(&v); i++) {
            std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(p[i]));
            out += buffer;
        }
        return out + "\"";
    }
    // Positions count from 1. Items are described by recursion, so a block that contains itself
    // must not be passed in.
    if (is_block_series(v.datatype)) {
        out += " [";
        for (int32_t i = 1; i <= block_length(&v); i++)
        {
            if (i > 1)
                out += ", ";
            out += describe(Z, *pick_block(&v, i));
        }
        return out + "]";
    }
    if (is_word_like(v.datatype)) {
        out += ' ';
        out.append(symbol_text(Z, word_spelling(&v)), word_length(&v));
        return out;
    }
    // Any other datatype yields its name alone, so two different values of such a type cannot be
    // told apart here.
    return out;
}

// A state with the error catalogue, for running operations that may raise.
struct ops_state : script_state {
    ops_state() : script_state(true) {}

    // "class/id" of the error the work raised, "" when it raised none.
    std::string error_of(const std::function<void()>& work)
    {
        const int code = run(work);
        if (code == 0)
            return "";
        // A jump that is not an error, such as running out of memory, is reported by its number,
        // so it cannot pass for a run that raised nothing.
        if (code != JUMP_ERROR)
            return "jump " + std::to_string(code);
        // Both fields are read as words from the error the run just left in last_error; this local
        // name hides the text that error_arg calls.
        auto text = [&](const char* name) {
            const tvalue* v = get(last_error, name);
            return std::string(symbol_text(Z, word_spelling(v)), word_length(v));
        };
        return text("type") + "/" + text("id");
    }

    // The first argument of the last error, as text.
    std::string error_arg(const char* name = "arg1")
    {
        // Only meaningful after error_of or result_of has reported an error, because it reads
        // whatever last_error holds.
        const tvalue* v = get(last_error, name);
        // A string argument comes back as its plain characters, since describe would give them in
        // hex.
        if (v->datatype == DT_STRING)
            return text(v);
        return describe(Z, *v);
    }

    // The result of an operation as text, or "error class/id".
    std::string result_of(const std::function<void(tvalue*)>& work)
    {
        // The result starts as unset, so work that neither writes nor raises shows up as unset.
        // After an error, anything already written is ignored.
        tvalue out = BARE(DT_UNSET);
        const std::string e = error_of([&] { work(&out); });
        return e.empty() ? describe(Z, out) : "error " + e;
    }
};

}  // namespace ops

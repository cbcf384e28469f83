// A state with the error catalogue, and a reading of the values the reader
// builds into short texts by datatype and payload (mold does not exist yet),
// so that a case states exactly what a text loads as.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>

#include "script/core/time.h"
#include "script/core/map.h"
#include "script/reader/literal.h"
#include "script/reader/load.h"
#include "tests/core/script_fixture.h"

namespace zarn::testing {

// "name:payload" per value, ", " between values, a leading "+" for the
// new-line flag; block series as name[...]; texts quoted, with a double
// quote as \" and bytes outside 0x20..0x7E as \xNN.
struct reading {
    script_state& s;

    static std::string quoted(const char* bytes, size_t n)
    {
        std::string out = "\"";
        for (size_t i = 0; i < n; i++) {
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c < 0x20 || c > 0x7E) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else if (c == '"') {
                out += "\\\"";
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }

    static std::string number(double x)
    {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", x);
        return text;
    }

    static std::string name(uint16_t datatype)
    {
        std::string n = dt_name(datatype);
        if (!n.empty() && n.back() == '!')
            n.pop_back();
        return n;
    }

    std::string cell(const tvalue& v)
    {
        std::string out = v.flags ? "+" : "";
        out += name(v.datatype);
        if (is_word_like(v.datatype))
            return out + ":" + symbol_text(s.Z, word_spelling(&v));
        if (is_string_series(v.datatype)) {
            if (v.datatype == DT_COMMENT)
                out += std::to_string(string_of(&v)->comment_style);
            return out + ":" + quoted(string_at(&v), static_cast<size_t>(string_length(&v)));
        }
        if (is_block_series(v.datatype)) {
            const block_instance* b = block_of(&v);
            out += b->header.flags ? "+[" : "[";
            for (int32_t i = b->head; i < b->tail; i++)
                out += (i > b->head ? ", " : "") + cell(b->cells[i]);
            return out + "]";
        }
        char text[96];
        switch (v.datatype) {
        case DT_INTEGER: return out + ":" + std::to_string(v.w0.integer);
        case DT_REAL:
        case DT_PERCENT: return out + ":" + number(v.w0.real);
        case DT_COMPLEX: return out + ":" + number(v.w0.real) + "," + number(v.w1.real);
        case DT_PAIR: return out + ":" + std::to_string(v.w0.integer) + "x" + std::to_string(v.w1.integer);
        case DT_RANGE: return out + ":" + std::to_string(v.w0.integer) + ".." + std::to_string(v.w1.integer);
        case DT_TASK_ID: return out + ":" + std::to_string(v.w0.integer) + "/" + std::to_string(v.w1.integer);
        case DT_CHAR: return out + ":" + std::to_string(v.w0.half.low);
        case DT_TIME:
            return out + ":" + std::to_string(time_seconds(v)) + "s" + std::to_string(time_microseconds(v)) + "us";
        case DT_LIT_STRING:
            return out + ":" + quoted(interned_text(s.Z, static_cast<uint32_t>(v.w0.half.low)),
                                      static_cast<size_t>(v.w0.half.high));
        case DT_TUPLE:
            out += ":";
            for (int i = 0; i < tuple_count(v); i++)
                out += (i ? "." : "") + std::to_string(tuple_part(v, i));
            return out;
        case DT_MAP: {
            // The entries in slot order (the order of the table, not of the text).
            const map_instance* m = map_of(&v);
            out += m->header.flags ? "+{" : "{";
            bool first = true;
            for (uint32_t i = 0; i < m->hash_size; i++) {
                if (m->slots[i].key.datatype == DT_NONE)
                    continue;
                out += (first ? "" : ", ") + cell(m->slots[i].key) + " " + cell(m->slots[i].value);
                first = false;
            }
            return out + "}";
        }
        case DT_DATE: {
            // Broken down by the calendar's own routine, as UTC.
            const struct tm* t = z_gmtime(date_seconds(v));
            std::snprintf(text, sizeof text, ":%" PRId64 "-%02d-%02d/%02d:%02d:%02d.%06d", int64_t{t->tm_year} + 1900,
                          t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, date_microseconds(v));
            out += text;
            if (date_zone_minutes(v) || date_zone_hours(v))
                out += " zm" + std::to_string(date_zone_minutes(v)) + " zh" + std::to_string(date_zone_hours(v));
            return out;
        }
        default: return out;
        }
    }

    std::string block(const block_instance* b)
    {
        std::string out;
        for (int32_t i = b->head; i < b->tail; i++)
            out += (i > b->head ? ", " : "") + cell(b->cells[i]);
        return out;
    }

    // system/last-error as "error:id arg1 arg2".
    std::string error()
    {
        auto text = [&](const char* field) {
            const tvalue* v = s.get(s.last_error, field);
            if (!v || v->datatype != DT_STRING)
                return std::string("?");
            return s.text(v);
        };
        const tvalue* id = s.get(s.last_error, "id");
        return std::string("error:") + (id && id->datatype == DT_WORD ? symbol_text(s.Z, word_spelling(id)) : "?") +
               " " + text("arg1") + " " + text("arg2");
    }

    std::string near()
    {
        const tvalue* v = s.get(s.last_error, "near");
        return v && v->datatype == DT_STRING ? s.text(v) : "?";
    }

    // Load a private copy of the text in the given mode: its values, or the
    // error that ended the load.
    std::string load(const std::string& text, int mode)
    {
        const int32_t saved = s.Z->lenient_load;
        s.Z->lenient_load = mode;
        block_instance* b = nullptr;
        const int code = s.run([&] { b = load_string_copy(s.Z, text.c_str()); });
        s.Z->lenient_load = saved;
        if (code == JUMP_ERROR)
            return error();
        if (code != 0)
            return "jump " + std::to_string(code);
        return block(b);
    }
};

}  // namespace zarn::testing

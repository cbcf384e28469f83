// A state with the error catalogue that runs the series, PICK and POKE
// opcode bodies on values read by the reader, and shows results as text.
//
// A call is written like script text: "find/last [1 2 3 2] 2". The
// arguments are the plain ones in order, then the arguments of the
// refinements in the order the refinements are written. Each argument is
// the literal as read, with the few evaluations the tables need: none,
// true and false, datatype words, and 'lit-words giving words.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/core/list.h"
#include "script/core/map.h"
#include "script/vm/pick.h"
#include "script/vm/series.h"
#include "script/reader/load.h"
#include "tests/core/script_fixture.h"
#include "tests/vm/zarn_fixture.h"

// The bytes of a string series value from its position.
inline std::string value_text(const tvalue* v) { return std::string(string_at(v), static_cast<size_t>(string_length(v))); }

// A value as text: blocks and strings from their position, lists from
// their current node ("list[1 2]"), datatypes without a form here as
// "?name".
inline std::string shown(interpreter_state* Z, const tvalue& v)
{
    char buffer[64];
    switch (v.datatype) {
    case DT_NONE:
        return "none";
    case DT_LOGIC:
        return v.w0.half.low ? "true" : "false";
    case DT_INTEGER:
        std::snprintf(buffer, sizeof buffer, "%" PRId64, v.w0.integer);
        return buffer;
    case DT_REAL:
        std::snprintf(buffer, sizeof buffer, "%g", v.w0.real);
        return buffer;
    case DT_CHAR:
        return std::string("#\"") + static_cast<char>(v.w0.half.low) + "\"";
    case DT_PAIR:
        std::snprintf(buffer, sizeof buffer, "%" PRId64 "x%" PRId64, v.w0.integer, v.w1.integer);
        return buffer;
    case DT_DATATYPE:
        return dt_name(static_cast<unsigned>(v.w0.half.low));
    case DT_STRING:
        return std::string("\"") + value_text(&v) + "\"";
    case DT_TAG:
        return std::string("<") + value_text(&v) + ">";
    case DT_FILE:
        return std::string("%") + value_text(&v);
    case DT_BINARY: {
        std::string out = "#{";
        for (char c : value_text(&v)) {
            std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned char>(c));
            out += buffer;
        }
        return out + "}";
    }
    case DT_LIST: {
        std::string out = "list[";
        for (list_link* link = list_of(&v)->current; link->next; link = link->next) {
            if (out.size() > 5)
                out += ' ';
            out += shown(Z, node_of(link)->value);
        }
        return out + "]";
    }
    default:
        break;
    }
    if (is_word_like(v.datatype)) {
        std::string s(symbol_text(Z, word_spelling(&v)), word_length(&v));
        return v.datatype == DT_SET_WORD ? s + ":" : v.datatype == DT_LIT_WORD ? std::string("'") + s : s;
    }
    if (is_block_series(v.datatype)) {
        const bool paren = v.datatype == DT_PAREN;
        std::string out = paren ? "(" : "[";
        const int32_t n = block_length(&v);
        for (int32_t i = 1; i <= n; i++) {
            if (i > 1)
                out += ' ';
            out += shown(Z, *pick_block(&v, i));
        }
        return out + (paren ? ")" : "]");
    }
    return std::string("?") + dt_name(v.datatype);
}


using op_body = void (*)(interpreter_state*, tvalue*, tvalue*);

struct op_layout {
    const char* name;
    op_body body;
    int slots;
    // Refinements in slot order: name, flag slot, argument slot (-1: none).
    struct refinement {
        const char* name;
        int flag;
        int argument;
    };
    std::vector<refinement> refinements;
};

inline void pick_body(interpreter_state* Z, tvalue* regs, tvalue* out) { op_pick(Z, &regs[0], &regs[1], out); }

inline const std::vector<op_layout>& op_layouts()
{
    static const std::vector<op_layout> layouts = {
        {"find", op_find, 8,
         {{"only", 2, -1}, {"case", 3, -1}, {"any", 4, -1}, {"match", 5, -1}, {"last", 6, -1}, {"reverse", 7, -1}}},
        {"select", op_select, 5, {{"only", 2, -1}, {"case", 3, -1}, {"last", 4, -1}}},
        {"copy", op_copy, 4, {{"part", 1, 2}, {"shallow", 3, -1}}},
        {"insert", op_insert, 5, {{"only", 2, -1}, {"dup", 3, 4}}},
        {"append", op_append, 5, {{"only", 2, -1}, {"dup", 3, 4}}},
        {"remove", op_remove, 5, {{"part", 1, 2}, {"last", 3, -1}, {"free", 4, -1}}},
        {"clear", op_clear, 2, {{"free", 1, -1}}},
        {"pick", pick_body, 2, {}},
        {"poke", op_poke, 4, {{"free", 3, -1}}},
    };
    return layouts;
}

struct series_state : script_state {
    series_state() : script_state(true) {}

    // --- reading values ---

    tvalue bytes_value(const std::string& bytes, uint16_t datatype)
    {
        string_instance* s = make_string(Z, bytes.data(), static_cast<int64_t>(bytes.size()));
        s->header.datatype = datatype;
        enter_new(Z, &s->header);
        return string_value(s, datatype);
    }

    // What evaluating a loaded literal gives for the words the tables use:
    // none, true and false are those values, a word ending in ! its
    // datatype, a lit-word its word; everything else stays as read.
    tvalue evaluated(tvalue v)
    {
        if (v.datatype == DT_LIT_WORD) {
            v.datatype = DT_WORD;
        } else if (v.datatype == DT_WORD) {
            const std::string name(symbol_text(Z, word_spelling(&v)), word_length(&v));
            if (name == "none")
                return make_none();
            if (name == "true" || name == "false") {
                tvalue b{};
                b.datatype = DT_LOGIC;
                b.w0.half.low = name == "true";
                return b;
            }
            if (name.back() == '!')
                for (unsigned n = 0; n < DATATYPE_COUNT; n++)
                    if (name == dt_names[n] || (n == DT_KWATZ && name == "KWATZ!")) {
                        tvalue t{};
                        t.datatype = DT_DATATYPE;
                        t.w0.half.low = static_cast<int32_t>(n);
                        return t;
                    }
        }
        v.flags = 0;
        return v;
    }

    // The values of a text, read by the reader.
    tvalue loaded(const std::string& text) { return block_value(load_string_copy(Z, text.c_str())); }

    // The first value of a text, evaluated as above.
    tvalue value(const std::string& text)
    {
        const tvalue all = loaded(text);
        const tvalue* first = pick_block(&all, 1);
        EXPECT_NE(first, nullptr) << text;
        return first ? evaluated(*first) : make_none();
    }

    // --- showing values ---

    std::string show(const tvalue& v) { return shown(Z, v); }

    // The whole series from its head.
    std::string show_head(tvalue v)
    {
        if (is_block_series(v.datatype) || is_string_series(v.datatype))
            v.w1.half.low = 0;
        if (v.datatype == DT_LIST) {
            list_instance* l = list_of(&v);
            list_link* saved = l->current;
            l->current = l->body->head;
            std::string s = show(v);
            l->current = saved;
            return s;
        }
        return show(v);
    }

    std::string error_id() { return symbol_text(Z, word_canonical(get(last_error, "id"))); }

    // --- running calls ---

    // The first argument of the last call, as given.
    tvalue first_;

    // Run a call written as text; `position` moves the first argument.
    // Returns the result shown, or "error:<id>" when the call raised one.
    std::string call(const std::string& text, int32_t position = 0)
    {
        const tvalue all = loaded(text);
        const int32_t count = block_length(&all);
        const tvalue* op = pick_block(&all, 1);
        std::vector<std::string> parts;
        if (op && op->datatype == DT_PATH) {
            for (int32_t i = 1; i <= block_length(op); i++) {
                const tvalue* w = pick_block(op, i);
                parts.emplace_back(symbol_text(Z, word_spelling(w)), word_length(w));
            }
        } else if (op && op->datatype == DT_WORD) {
            parts.emplace_back(symbol_text(Z, word_spelling(op)), word_length(op));
        }
        EXPECT_FALSE(parts.empty()) << text;
        if (parts.empty())
            return "?";
        int32_t next = 2;
        const auto read_value = [&] {
            EXPECT_LE(next, count) << text;
            return next <= count ? evaluated(*pick_block(&all, next++)) : make_none();
        };
        const op_layout* layout = nullptr;
        for (const op_layout& l : op_layouts())
            if (parts[0] == l.name)
                layout = &l;
        EXPECT_NE(layout, nullptr) << text;
        if (!layout)
            return "?";
        tvalue regs[8];
        for (tvalue& r : regs)
            r = make_none();
        const int plain = layout->refinements.empty() ? layout->slots : layout->refinements[0].flag;
        for (int i = 0; i < plain; i++)
            regs[i] = read_value();
        for (size_t p = 1; p < parts.size(); p++) {
            bool known = false;
            for (const auto& r : layout->refinements)
                if (parts[p] == r.name) {
                    known = true;
                    regs[r.flag].datatype = DT_LOGIC;
                    regs[r.flag].w0.half.low = 1;
                    if (r.argument >= 0)
                        regs[r.argument] = read_value();
                }
            EXPECT_TRUE(known) << parts[p];
        }
        if (is_block_series(regs[0].datatype) || is_string_series(regs[0].datatype))
            regs[0].w1.half.low = position;
        first_ = regs[0];
        tvalue out = make_none();
        const int code = run([&] { layout->body(Z, regs, &out); });
        if (code == JUMP_ERROR)
            return std::string("error:") + error_id();
        if (code != 0)
            return std::string("jump:") + std::to_string(code);
        return show(out);
    }
};

// One row of a table: a call, the position of its first argument, the
// result shown, and (when given) the first argument afterwards from its head.
struct call_case {
    const char* call;
    int32_t position;
    const char* result;
    const char* whole;
};

inline void PrintTo(const call_case& c, std::ostream* os) { *os << c.call << " @" << c.position; }

// A row run as script text "r: <call>" by the reader, the compiler and the
// VM; shown as the table shows it. Only rows whose first argument stands at
// its head can be written as a literal.
inline std::string run_as_script(zarn_state& z, const call_case& c, std::string* whole)
{
    const int code = z.run(std::string("r: ") + c.call);
    if (code == JUMP_ERROR) {
        const std::string id = z.last_error_id();
        return "error:" + id.substr(id.find('/') + 1);
    }
    if (code != JUMP_NORMAL)
        return "jump:" + std::to_string(code);
    tvalue r = *z.var("r");
    if (is_block_series(r.datatype) || is_string_series(r.datatype)) {
        tvalue head = r;
        head.w1.half.low = 0;
        *whole = shown(z.Z, head);
    }
    return shown(z.Z, r);
}

// Run each row on the opcode body, and the rows at position 0 also as
// script text (but rows holding a paren, which a script evaluates). The
// whole series is compared after the script only when the call returns the
// series it changed.
inline void run_cases(series_state& s, const std::vector<call_case>& cases)
{
    zarn_state z;
    for (const call_case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " at " + std::to_string(c.position));
        EXPECT_EQ(s.call(c.call, c.position), c.result);
        if (c.whole) {
            EXPECT_EQ(s.show_head(s.first_), c.whole);
        }
        if (c.position != 0 || std::strchr(c.call, '(') != nullptr)
            continue;
        std::string whole;
        EXPECT_EQ(run_as_script(z, c, &whole), c.result) << "as script";
        const std::string name(c.call);
        const bool returns_series = name.rfind("insert", 0) == 0 || name.rfind("append", 0) == 0 ||
                                    name.rfind("remove", 0) == 0 || name.rfind("clear", 0) == 0;
        if (c.whole && returns_series && !whole.empty()) {
            EXPECT_EQ(whole, c.whole) << "as script";
        }
    }
}

// A state with the natives, the datatype words and the error catalogue, that
// runs script text through the compiler and the VM. Until the reader's value
// building lands, a small loader here turns text into blocks: words,
// set-words, get-words, lit-words, refinements, paths of words, integers,
// reals, strings and nested blocks and parens.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/core/function.h"
#include "script/vm/code.h"
#include "script/vm/compile.h"
#include "script/vm/vm.h"
#include "tests/core/script_fixture.h"

struct zarn_state : script_state {
    zarn_state() : script_state(true)
    {
        static const char* const types[] = {"none!", "logic!", "integer!", "real!", "string!", "block!",
                                            "function!", "operator!", "error!", "word!", "paren!"};
        static const uint16_t numbers[] = {DT_NONE, DT_LOGIC, DT_INTEGER, DT_REAL,     DT_STRING, DT_BLOCK,
                                           DT_FUNCTION, DT_OPERATOR, DT_ERROR, DT_WORD, DT_PAREN};
        for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; i++) {
            tvalue t{};
            t.datatype = DT_DATATYPE;
            t.w0.half.low = numbers[i];
            set(root, types[i], t);
        }
        tvalue t = make_none();
        set(root, "none", t);
        tvalue yes{};
        yes.datatype = DT_LOGIC;
        yes.w0.half.low = 1;
        set(root, "true", yes);
        tvalue no{};
        no.datatype = DT_LOGIC;
        set(root, "false", no);
        load_natives();
    }

    // --- loading text ---

    tvalue load(const std::string& text)
    {
        size_t at = 0;
        tvalue top = block({});
        parse_into(block_of(&top), text, at, 0);
        return top;
    }

    static bool delimiter(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '[' || c == ']' || c == '(' || c == ')' || c == '"' || c == 0; }

    tvalue number_or_word(const std::string& t, uint16_t word_type)
    {
        const bool numeric = std::isdigit(static_cast<unsigned char>(t[0])) ||
                             (t.size() > 1 && (t[0] == '-' || t[0] == '+') && std::isdigit(static_cast<unsigned char>(t[1])));
        if (numeric) {
            if (t.find('.') != std::string::npos) {
                tvalue v{};
                v.datatype = DT_REAL;
                v.w0.real = std::strtod(t.c_str(), nullptr);
                return v;
            }
            return make_integer(std::strtoll(t.c_str(), nullptr, 10));
        }
        return word(t.c_str(), word_type);
    }

    void parse_into(block_instance* b, const std::string& text, size_t& at, char close)
    {
        bool line_start = true;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '\n') {
                line_start = true;
                at++;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(c))) {
                at++;
                continue;
            }
            if (c == ';') {
                while (at < text.size() && text[at] != '\n')
                    at++;
                continue;
            }
            if (c == ']' || c == ')') {
                EXPECT_EQ(c, close);
                at++;
                return;
            }
            tvalue v;
            if (c == '[' || c == '(') {
                at++;
                v = block({}, c == '[' ? DT_BLOCK : DT_PAREN);
                parse_into(block_of(&v), text, at, c == '[' ? ']' : ')');
            } else if (c == '"' || (c == '\'' && at + 1 < text.size() && text[at + 1] == '"')) {
                at += c == '"' ? 1 : 2;
                const size_t end = text.find('"', at);
                v = str(text.substr(at, end - at).c_str());
                at = end + 1;
            } else {
                const size_t start = at;
                while (!delimiter(text[at]))
                    at++;
                std::string t = text.substr(start, at - start);
                if (t.size() > 1 && t.back() == ':')
                    v = word(t.substr(0, t.size() - 1).c_str(), DT_SET_WORD);
                else if (t.size() > 1 && t[0] == ':')
                    v = word(t.c_str() + 1, DT_GET_WORD);
                else if (t.size() > 1 && t[0] == '\'')
                    v = word(t.c_str() + 1, DT_LIT_WORD);
                else if (t.size() > 1 && t[0] == '/' && t[1] != '/')
                    v = word(t.c_str() + 1, DT_REFINEMENT);
                else if (t.size() > 2 && t.find('/', 1) != std::string::npos && t != "//") {
                    v = block({}, DT_PATH);
                    size_t p = 0;
                    while (p <= t.size()) {
                        size_t q = t.find('/', p);
                        if (q == std::string::npos)
                            q = t.size();
                        const tvalue part = number_or_word(t.substr(p, q - p), DT_WORD);
                        append_block(Z, block_of(&v), &part);
                        p = q + 1;
                    }
                } else {
                    v = number_or_word(t, DT_WORD);
                }
            }
            v.flags = line_start ? 1 : 0;
            line_start = false;
            append_block(Z, b, &v);
        }
    }

    // Every native, from the catalogue's boot text.
    void load_natives()
    {
        const tvalue all = load(make_natives);
        const int32_t n = block_length(&all);
        for (int32_t i = 1; i + 3 <= n; i += 4) {
            const tvalue* name = pick_block(&all, i);
            const tvalue* kind = pick_block(&all, i + 2);
            const tvalue* body = pick_block(&all, i + 3);
            const tvalue* spec = pick_block(body, 1);
            const tvalue* number = pick_block(body, 2);
            function_record* f = make_func(Z, spec, nullptr, static_cast<int>(number->w0.integer));
            if (std::string(symbol_text(Z, word_canonical(kind))) == "operator!")
                f->header.datatype = DT_OPERATOR;
            set(root, symbol_text(Z, word_spelling(name)), function_value(f));
        }
    }

    // --- running ---

    // Compile and run `text` as a top-level block (compile-and-go unless
    // `go` is false). Returns the jump code: 2 when it ran to its end.
    int run(const std::string& text, bool go = true, tvalue* loaded = nullptr)
    {
        const tvalue b = load(text);
        if (loaded)
            *loaded = b;
        return run_block(b, go);
    }

    int run_block(const tvalue& b, bool go = true)
    {
        Z->B = block_of(&b);
        Z->C = root;
        Z->P = nullptr;
        Z->base = Z->stack;
        Z->immediate_run = go ? 1 : 0;
        Z->top_of_kinds = -1;
        push_kind(Z, 32);
        const int code = run_make_block_code(Z);
        reset();
        return code;
    }

    // What a reset after a top-level run puts back.
    void reset()
    {
        Z->top_of_tokens = -1;
        Z->frame_of_tokens = -1;
        Z->top_of_kinds = -1;
        Z->top_of_ci = -1;
        Z->top_of_bi = -1;
        Z->top_of_wi = -1;
        Z->top_of_collect = -1;
        Z->collect_base = 0;
        Z->base_offset = 0;
        Z->new_base = 0;
        Z->top = -1;
        Z->floor = -1;
        Z->base = Z->stack;
        Z->C = root;
        Z->P = nullptr;
        Z->immediate_run = 1;
    }

    const tvalue& r0() const { return Z->stack[0]; }
    tvalue* var(const char* name) { return get(root, name); }
    int64_t integer(const char* name)
    {
        const tvalue* v = var(name);
        EXPECT_NE(v, nullptr) << name;
        if (!v)
            return 0;
        EXPECT_EQ(v->datatype, DT_INTEGER) << name;
        return v->w0.integer;
    }

    // The id of the last error raised: "class/id".
    std::string last_error_id()
    {
        const tvalue* type = get(last_error, "type");
        const tvalue* id = get(last_error, "id");
        if (!type || !id || type->datatype != DT_WORD || id->datatype != DT_WORD)
            return "";
        return std::string(symbol_text(Z, word_spelling(type))) + "/" + symbol_text(Z, word_spelling(id));
    }
};

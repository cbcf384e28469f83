// A state with the natives, the datatype words and the error catalogue, that
// runs script text through the reader, the compiler and the VM.
#pragma once

#include <string>
#include <vector>

#include "script/core/function.h"
#include "script/reader/load.h"
#include "script/vm/code.h"
#include "script/vm/compile.h"
#include "script/vm/vm.h"
#include "tests/core/script_fixture.h"

// Seeds a root context with datatype words, constants and natives, then lets a test run script
// text against it. Text becomes a block value through `load`; `run_block` points `Z` at that block
// and at `root`, compiles it, and calls `reset` before handing back the jump code. Since `reset`
// does not clear `root`, `var` and `integer` can look up words there after a run.
struct zarn_state : script_state {
    zarn_state() : script_state(true)
    {
        static const char* const types[] = {"none!", "logic!", "integer!", "real!", "string!", "block!",
                                            "function!", "operator!", "error!", "word!", "paren!"};
        // Paired with `types` by index, so a new datatype needs an entry at the same position in
        // both arrays; the loop bound comes from this one.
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
        // The low half stays at the zero set by the braces, which is what separates this value
        // from `yes`.
        tvalue no{};
        no.datatype = DT_LOGIC;
        set(root, "false", no);
        load_natives();
    }

    // --- loading text ---

    tvalue load(const std::string& text) { return block_value(load_string_copy(Z, text.c_str())); }

    // Every native, from the catalogue's boot text.
    void load_natives()
    {
        const tvalue all = load(make_natives);
        const int32_t n = block_length(&all);
        // The boot text is flat, four values to a native, and picks count from 1: i = 1 reads
        // values 1, 3 and 4, i = 5 reads 5, 7 and 8. An incomplete group at the end is skipped.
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
        // Emptying the stack first makes 32 its bottom entry.
        Z->top_of_kinds = -1;
        push_kind(Z, 32);
        const int code = run_make_block_code(Z);
        reset();
        return code;
    }

    // What a reset after a top-level run puts back.
    void reset()
    {
        // An index of -1 means empty, so the next push lands in slot 0.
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

    // Readable after a run because `reset` lowers `top` without writing to the slots.
    const tvalue& r0() const { return Z->stack[0]; }
    tvalue* var(const char* name) { return get(root, name); }
    int64_t integer(const char* name)
    {
        // A missing word fails the test and yields 0; a wrong datatype also fails it, but the raw
        // payload is still returned.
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
        // Gives an empty string unless both fields exist and hold words.
        const tvalue* type = get(last_error, "type");
        const tvalue* id = get(last_error, "id");
        if (!type || !id || type->datatype != DT_WORD || id->datatype != DT_WORD)
            return "";
        return std::string(symbol_text(Z, word_spelling(type))) + "/" + symbol_text(Z, word_spelling(id));
    }
};

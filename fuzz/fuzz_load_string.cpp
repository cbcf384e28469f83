// libFuzzer target: load_string over arbitrary bytes, in each of the three
// reading modes. A load either returns a block or raises a syntax error to
// the protect frame; anything else (a crash, a sanitizer report, a leak, an
// unexpected jump) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "script/core/context.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/words.h"
#include "script/reader/load.h"
#include "script/vm/state.h"

namespace {

// Set a word of a context to a value, adding the word.
void set(interpreter_state* Z, context_record* c, const char* name, const tvalue& value)
{
    uint32_t canonical = 0;
    const uint32_t spelling = secure_word(Z, name, &canonical);
    minmap_entry* e = find_minmap(Z, &c->words, canonical);
    if (!e)
        e = insert_word(Z, c, canonical, spelling);
    set_word_value(Z, e, &value);
}

context_record* child(interpreter_state* Z, context_record* parent, const char* name)
{
    context_record* c = make_context(Z, 0, CONTEXT_ORDINARY, Z->G->root_C);
    enter_new(Z, &c->header);
    set(Z, parent, name, context_value(c));
    return c;
}

// One state for the whole run, with what a syntax error needs:
// system/last-error and the syntax class of system/errors.
interpreter_state* reader_state()
{
    static interpreter_state* Z = [] {
        interpreter_state* s = open_zarn(nullptr);
        if (!s)
            std::abort();
        alloc_state_stacks(s, NEW_VALUES_SLOTS);
        s->G->vocabulary = make_vocabulary(s, 0);
        s->G->strings = make_strings(s, 0);
        s->G->root_C = make_context(s, 256, CONTEXT_GLOBAL, nullptr);
        s->C = s->G->root_C;
        context_record* system = child(s, s->G->root_C, "system");
        child(s, system, "last-error");
        context_record* errors = child(s, system, "errors");
        context_record* syntax = child(s, errors, "syntax");
        set(s, syntax, "code", make_integer(200));
        return s;
    }();
    return Z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    interpreter_state* Z = reader_state();
    for (int mode = 0; mode <= 2; mode++) {
        std::vector<char> text(data, data + size);
        text.push_back(0);
        Z->lenient_load = mode;
        const int code = protect(Z, 0, [&] { load_string(Z, text.data()); });
        if (code != 0 && code != JUMP_ERROR)
            std::abort();
        if (Z->top_of_blocks != 0 || Z->top_of_series != -1 || Z->G->line_start != nullptr)
            std::abort();  // a load must give back what it borrowed
        Z->new_base = 0;
        if (Z->new_index >= 0)
            cleanup_new(Z);
    }
    return 0;
}

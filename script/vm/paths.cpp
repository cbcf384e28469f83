// The path compiler. See paths.h.
#include "script/vm/paths.h"

#include <string>

#include "script/core/backends.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/function.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/compile.h"
#include "script/vm/state.h"

namespace compiler {
// The block whose code buffer is being built (compile.cpp).
block_instance* code_owner(interpreter_state* Z);
}  // namespace compiler

using namespace compiler;

namespace {

constexpr int32_t KIND_SET_PATH_TOKEN = DT_SET_PATH;
constexpr int32_t KIND_FUNCTION_TOKEN = DT_FUNCTION;

// Values a path may pick from.
constexpr uint64_t SELECTABLE =
    type_bit(DT_COMPLEX) | type_bit(DT_PAIR) | type_bit(DT_RANGE) | type_bit(DT_TIME) | type_bit(DT_DATE) |
    type_bit(DT_STRING) | type_bit(DT_BINARY) | type_bit(DT_CODE) | type_bit(DT_EMAIL) | type_bit(DT_TAG) |
    type_bit(DT_BITSET) | type_bit(DT_TUPLE) | type_bit(DT_VECTOR) | type_bit(DT_BLOCK) | type_bit(DT_LIST) |
    type_bit(DT_PAREN) | type_bit(DT_PATH) | type_bit(DT_SET_PATH) | type_bit(DT_GET_PATH) | type_bit(DT_LIT_PATH) |
    type_bit(DT_MAP) | type_bit(DT_KWATZ) | type_bit(DT_CONTEXT) | type_bit(DT_ERROR) | type_bit(DT_TASK_ID) |
    type_bit(DT_PORT) | type_bit(DT_STRUCT) | type_bit(DT_NODE);

constexpr uint64_t JOINABLE = type_bit(DT_FILE) | type_bit(DT_URL);

// Values a set-path may change, held by a global word; a local word may
// also hold a tuple (the change then stays in the call's register).
constexpr uint64_t SETTABLE =
    type_bit(DT_STRING) | type_bit(DT_BINARY) | type_bit(DT_CODE) | type_bit(DT_FILE) | type_bit(DT_EMAIL) |
    type_bit(DT_URL) | type_bit(DT_TAG) | type_bit(DT_BITSET) | type_bit(DT_VECTOR) | type_bit(DT_BLOCK) |
    type_bit(DT_LIST) | type_bit(DT_PAREN) | type_bit(DT_PATH) | type_bit(DT_SET_PATH) | type_bit(DT_GET_PATH) |
    type_bit(DT_LIT_PATH) | type_bit(DT_MAP) | type_bit(DT_KWATZ) | type_bit(DT_CONTEXT) | type_bit(DT_ERROR) |
    type_bit(DT_PORT) | type_bit(DT_STRUCT) | type_bit(DT_NODE);
constexpr uint64_t SETTABLE_LOCAL = SETTABLE | type_bit(DT_TUPLE);

bool in(uint64_t mask, unsigned dt) { return (mask & type_bit(dt)) != 0; }

const char* spelling_of(interpreter_state* Z, const tvalue* word) { return symbol_text(Z, word_spelling(word)); }

// The head of a path and where it was found.
struct path_head {
    block_instance* block;  // the path's block
    int32_t first;          // absolute index of the head word
    int32_t selector;       // absolute index of the first selector still to compile
    const tvalue* word;     // the word that holds the head value (the path's head or a walked word)
    tvalue* cell;           // that word's value cell
    function_record* owner;  // the function whose local the head is, or null
};

// Look the head word up from `context`. A complete expression before the
// path is reduced (and, compiling and going, run) first, so that the path
// sees what that expression sets.
path_head find_head(interpreter_state* Z, context_record* context, const tvalue* path)
{
    reduce_first(Z);
    path_head h{};
    h.block = block_of(path);
    h.first = h.block->head + cell_position(path);
    if (h.first >= h.block->tail || h.block->cells[h.first].datatype != DT_WORD)
        invalid_path_value(Z, path);
    h.word = &h.block->cells[h.first];
    h.selector = h.first + 1;
    context_record* found = nullptr;
    minmap_entry* e = find_word(Z, context, word_canonical(h.word), &found);
    if (!e)
        no_value(Z, spelling_of(Z, h.word));
    h.cell = &e->value;
    h.owner = is_local_cell(h.cell->datatype) ? owner_of(found) : nullptr;
    return h;
}

// The code being built will point into the word table of the context this
// cell holds now: the code's block holds that context, so that setting the
// word again later (or within the same expression) cannot free the table
// under the code.
context_record* context_for_code(interpreter_state* Z, const tvalue* cell)
{
    context_record* c = context_of(cell);
    hold_for_code(Z, code_owner(Z), c);
    return c;
}

// Step along word selectors while the value reached is a context: each word
// must be in that context's own table. Stops before the last selector when
// `keep_last` is set. Returns with h.cell the last value reached.
void walk_contexts(interpreter_state* Z, path_head& h, bool keep_last)
{
    while (h.selector < h.block->tail && h.block->cells[h.selector].datatype == DT_WORD &&
           h.cell->datatype == DT_CONTEXT && !(keep_last && h.selector == h.block->tail - 1)) {
        const tvalue* word = &h.block->cells[h.selector];
        context_for_code(Z, h.cell);
        tvalue* found = find_minmap_tvalue(Z, &context_of(h.cell)->words, word_canonical(word));
        if (!found)
            invalid_path_value(Z, word);
        h.word = word;
        h.cell = found;
        h.selector++;
    }
}

// Load the head value into register r.
void load_head(interpreter_state* Z, int32_t r, const path_head& h)
{
    if (h.owner)
        emit(Z, SET_REG, r, local_slot(h.cell), reinterpret_cast<int64_t>(h.owner));
    else
        emit(Z, GET_TVALUE, r, reinterpret_cast<int64_t>(h.cell), 0);
}

// Load one selector into a new register: a paren compiled in place, a
// get-word's value, or the selector itself as a constant key.
void load_selector(interpreter_state* Z, context_record* context, const tvalue* selector)
{
    if (selector->datatype == DT_PAREN) {
        top_token(Z).args_missing++;
        push_paren(Z, selector);
    } else if (selector->datatype == DT_GET_WORD) {
        push_path_get_word(Z, context, selector);
    } else if (is_heap(selector->datatype)) {
        // A series key is the path's own cell, position and all.
        emit(Z, GET_TVALUE, new_register(Z), reinterpret_cast<int64_t>(selector), 0);
    } else {
        const uint16_t dt = selector->datatype == DT_LIT_WORD || selector->datatype == DT_SET_WORD ? uint16_t{DT_WORD}
                                                                                                   : selector->datatype;
        emit_loadk(Z, dt, selector->w0.integer, selector->w1.integer);
    }
}

// PICK with each selector from h.selector up to (not including) `end`.
void pick_chain(interpreter_state* Z, context_record* context, const path_head& h, int32_t end)
{
    for (int32_t i = h.selector; i < end; i++) {
        load_selector(Z, context, &h.block->cells[i]);
        emit(Z, PICK, Z->top - 1, Z->top - 1, Z->top);
        Z->top--;
    }
}

// A file or URL head: a copy of it with the molded rest of the path, from
// the selector after the head, appended.
void join_path(interpreter_state* Z, const path_head& h)
{
    push_value_token(Z);
    const int32_t T = new_register(Z);
    if (T + 5 > REGISTER_LIMIT)
        stack_overflow(Z);
    load_head(Z, T, h);
    emit(Z, LOAD_NONE, T + 1, 0, 3);
    emit(Z, COPY, T, T, 0);
    vm_instruction* rest = emit(Z, LOADK, T + 1, reinterpret_cast<int64_t>(h.block), h.selector - 1 - h.block->head);
    rest->datatype = DT_PATH;
    emit(Z, NEXT, T + 1, T + 1, 0);
    emit(Z, MOLD, T + 1, T + 1, 0);
    emit(Z, LOAD_NONE, T + 2, 0, 4);
    emit(Z, APPEND, T, T, T + 1);
    Z->top = T;
}

// A function head: a call whose selectors name refinements.
void call_with_refinements(interpreter_state* Z, const tvalue* path, const path_head& h, function_record* f,
                           block_instance* block, int32_t index)
{
    if (path->datatype == DT_GET_PATH) {
        string_instance* text = mold(Z, path);
        const std::string molded(text->bytes + text->head, static_cast<size_t>(text->tail - text->head));
        free_string(Z, text);
        invalid(Z, "get-path!", molded.c_str());
    }
    const uint32_t name = word_spelling(h.word);
    push_call_token(Z, h.owner ? LOCAL_FUNCTION : KIND_FUNCTION_TOKEN, h.cell, h.owner, name, f->argument_count);
    token& t = top_token(Z);
    t.path = h.block;
    t.path_index = cell_position(path);
    t.first_refinement = h.selector;
    int32_t extra = 0;
    for (int32_t i = h.selector; i < h.block->tail; i++) {
        const tvalue* sel = &h.block->cells[i];
        if (sel->datatype != DT_WORD)
            incompatible_refinement(Z, sel);
        uint32_t d = f->argument_count;
        for (; d < f->descriptor_count; d++)
            if (f->descriptors[d].kind == DT_REFINEMENT && f->descriptors[d].canonical == word_canonical(sel))
                break;
        if (d == f->descriptor_count)
            no_refinement(Z, symbol_text(Z, name), spelling_of(Z, sel));
        for (int32_t j = h.selector; j < i; j++)
            if (word_canonical(&h.block->cells[j]) == word_canonical(sel))
                dup_refinement(Z, symbol_text(Z, name), spelling_of(Z, sel));
        extra += f->descriptors[d].refinement_count;
    }
    top_token(Z).args_missing += extra;
    quote_arguments(Z, f, block, index);
}

}  // namespace

void push_path_get_word(interpreter_state* Z, context_record* context, const tvalue* word)
{
    context_record* found = nullptr;
    minmap_entry* e = find_word(Z, context, word_canonical(word), &found);
    if (!e)
        no_value(Z, spelling_of(Z, word));
    const int32_t r = new_register(Z);
    if (is_local_cell(e->value.datatype))
        emit(Z, SET_REG, r, local_slot(&e->value), reinterpret_cast<int64_t>(owner_of(found)));
    else
        emit(Z, GET_TVALUE, r, reinterpret_cast<int64_t>(&e->value), 0);
}

void push_path(interpreter_state* Z, context_record* context, const tvalue* path, block_instance* block, int32_t index)
{
    path_head h = find_head(Z, context, path);

    // Through contexts: resolved now, down to the cell of the last word. A
    // single word left after a context is compiled as a word of it, which
    // may be a call.
    if (!h.owner && h.cell->datatype == DT_CONTEXT && h.selector < h.block->tail &&
        h.block->cells[h.selector].datatype == DT_WORD) {
        if (h.selector + 1 < h.block->tail)
            walk_contexts(Z, h, true);
        if (h.cell->datatype == DT_CONTEXT && h.selector == h.block->tail - 1 &&
            h.block->cells[h.selector].datatype == DT_WORD && path->datatype == DT_PATH) {
            push_word(Z, context_for_code(Z, h.cell), &h.block->cells[h.selector], block, index);
            return;
        }
    }

    reduce_first(Z);
    const tvalue* value = h.cell;
    if (h.owner) {
        value = deciding_value(Z, h.cell, h.owner);
        if (!value)
            not_bound(Z, spelling_of(Z, h.word));
    }
    const uint16_t dt = value->datatype;
    if (dt == DT_FUNCTION || dt == LOCAL_FUNCTION) {
        call_with_refinements(Z, path, h, function_of(value), block, index);
        return;
    }
    if (in(SELECTABLE, dt)) {
        push_value_token(Z);
        load_head(Z, new_register(Z), h);
        pick_chain(Z, context, h, h.block->tail);
        return;
    }
    if (in(JOINABLE, dt)) {
        join_path(Z, h);
        return;
    }
    // task! heads (calls with refinements) come with tasks.
    cannot_use_path(Z, (dt & INTERNAL_CODE_BIT) ? unsigned{DT_NONE} : unsigned{dt});
}

void push_set_path(interpreter_state* Z, context_record* context, const tvalue* path, block_instance* block,
                   int32_t index)
{
    (void)index;
    (void)block;
    block_instance* pb = block_of(path);
    bind_to_context_body(Z, pb);
    path_head h = find_head(Z, context, path);
    const uint32_t head_spelling = word_spelling(h.word);

    // Through contexts: the last word must already be in the last context;
    // the set-path then sets it like a set-word, and never adds a word.
    if (!h.owner && h.cell->datatype == DT_CONTEXT && h.selector < h.block->tail) {
        walk_contexts(Z, h, true);
        const tvalue* last = &h.block->cells[h.selector];
        if (h.cell->datatype == DT_CONTEXT && h.selector == h.block->tail - 1 && last->datatype == DT_WORD) {
            context_record* target = context_for_code(Z, h.cell);
            if (!find_minmap(Z, &target->words, word_canonical(last)))
                cannot_find(Z, spelling_of(Z, last));
            push_set_word(Z, target, last);
            return;
        }
    }

    reduce_first(Z);
    const tvalue* value = h.cell;
    if (h.owner) {
        value = deciding_value(Z, h.cell, h.owner);
        if (!value)
            not_bound(Z, spelling_of(Z, h.word));
    }
    const uint16_t dt = value->datatype;
    if (!in(h.owner ? SETTABLE_LOCAL : SETTABLE, dt))
        cannot_use_path(Z, (dt & INTERNAL_CODE_BIT) ? unsigned{DT_NONE} : unsigned{dt});
    if (h.selector >= h.block->tail)
        invalid_path_value(Z, path);

    const int32_t ti = push_token(Z);
    token& t = Z->tokens[ti];
    t = token{};
    t.kind = KIND_SET_PATH_TOKEN;
    t.args_missing = 1;
    t.base_top = Z->top;
    t.spelling = head_spelling;
    t.path_index = -1;
    t.first_refinement = -1;
    load_head(Z, new_register(Z), h);
    pick_chain(Z, context, h, h.block->tail - 1);
    load_selector(Z, context, &h.block->cells[h.block->tail - 1]);
}

void reduce_set_path(interpreter_state* Z, int32_t ti)
{
    const token t = Z->tokens[ti];
    const int32_t F = t.base_top + 1;
    if (Z->top < F + 2)
        needs_value(Z, symbol_text(Z, t.spelling));
    if (F + 3 > REGISTER_LIMIT)
        stack_overflow(Z);
    emit(Z, LOAD_NONE, F + 3, 0, 1);
    emit(Z, POKE, F, F + 1, F + 2);
    Z->top = F;
}

// Function records: parsing a spec into local words and argument descriptors.
#include "script/core/function.h"

#include <cstring>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/memory.h"
#include "script/core/words.h"
#include "script/vm/state.h"

// Turns a spec block and a body into a function record, and later moves or frees that record.
// make_function checks the shape of its argument and hands the parts to make_func, which walks the
// spec twice with skip_annotations: once to validate and count the words, then, with the
// descriptor array and the local context made to that count, to fill both. The record holds its
// own deep copies of spec and body, which free_function releases. The local context has the body's
// context as its parent, a tie move_function keeps when it changes both.
static bool is_doc(uint16_t dt) { return dt == DT_STRING || dt == DT_LIT_STRING; }
static bool is_argument_word(uint16_t dt) { return dt == DT_WORD || dt == DT_LIT_WORD; }

// Keep a copy a record holds: it leaves the journal with one holder.
static void hold(interpreter_state* Z, block_instance* b)
{
    const tvalue v = header_cell(&b->header);
    retain_value(Z, &v);
}

// After a word of the spec at cells[i]: step over its doc string and type
// block (either order, either alone) for an argument word, its doc string
// for a refinement. Returns the index of the next word.
static int32_t skip_annotations(const tvalue* cells, int32_t i, int32_t end)
{
    const bool refinement = cells[i].datatype == DT_REFINEMENT;
    i++;
    // A type block after a refinement is not stepped over, so it becomes the next "word" and
    // make_func rejects the spec.
    if (refinement) {
        if (i < end && is_doc(cells[i].datatype))
            i++;
        return i;
    }
    // For a "doc" [integer!] b the index goes from 0 to 3, and a [integer!] "doc" b gives the
    // same. A second string or a second block is left standing and fails as a word.
    if (i < end && is_doc(cells[i].datatype)) {
        i++;
        if (i < end && cells[i].datatype == DT_BLOCK)
            i++;
    } else if (i < end && cells[i].datatype == DT_BLOCK) {
        i++;
        if (i < end && is_doc(cells[i].datatype))
            i++;
    }
    return i;
}

function_record* make_func(interpreter_state* Z, const tvalue* spec, const tvalue* body, int native)
{
    auto* f = static_cast<function_record*>(z_calloc_(Z, sizeof(function_record)));
    init_header(&f->header, DT_FUNCTION, running_task_id(Z));
    f->name = -1;
    f->native = static_cast<uint8_t>(native);
    // No count of plans dropped reaches it: the first call asks the body.
    f->opened_drops = ~uint64_t{0};
    // The steps below can raise, so the record is entered before them. free_function tests body,
    // spec and locals for null, which lets it take a record that got only part of the way.
    enter_new(Z, &f->header);

    f->spec = copy_block(Z, spec, INT32_MAX, true);
    hold(Z, f->spec);
    // The error place is the record's own copy of the spec, not the caller's block, and is set
    // before parsing can raise.
    Z->G->error_block = f->spec;
    Z->G->error_index = 0;
    const tvalue spec_copy = block_value(f->spec);

    // From here indexes count from the copy's head, so end is a length and not the tail position.
    const tvalue* cells = f->spec->cells + f->spec->head;
    const int32_t end = f->spec->tail - f->spec->head;
    int32_t first = 0;
    // The order at the front is fixed: doc string first, then the attribute block. With "doc"
    // [throw] a the words start at index 2.
    if (first < end && is_doc(cells[first].datatype))
        first++;
    if (first < end && cells[first].datatype == DT_BLOCK) {
        const block_instance* attributes = block_of(&cells[first]);
        for (int32_t i = attributes->head; i < attributes->tail; i++) {
            const tvalue* a = &attributes->cells[i];
            // Each attribute must be a word, but a word other than throw or retain is accepted and
            // has no effect.
            if (a->datatype != DT_WORD)
                invalid_function_definition(Z, &spec_copy);
            const char* name = symbol_text(Z, word_canonical(a));
            if (std::strcmp(name, "throw") == 0)
                f->throw_attribute = 1;
            else if (std::strcmp(name, "retain") == 0)
                f->retain_attribute = 1;
        }
        first++;
    }

    // Count and validate the local words.
    uint32_t count = 0;
    // This pass stores nothing but the count, so a malformed spec raises before descriptors or
    // locals exist. For a [integer!] /b c the count is 3.
    for (int32_t i = first; i < end;) {
        const uint16_t dt = cells[i].datatype;
        if (!is_argument_word(dt) && dt != DT_REFINEMENT)
            invalid_function_definition(Z, &spec_copy);
        count++;
        i = skip_annotations(cells, i, end);
    }

    f->descriptor_count = count;
    if (count > 0)
        f->descriptors =
            static_cast<argument_descriptor*>(z_calloc_(Z, array_bytes(count, sizeof(argument_descriptor))));
    // A user function's locals look outward to the context its body was bound in. A native has no
    // body to ask and takes the running context.
    context_record* parent = Z->C;
    if (native == 0 && body && is_block_series(body->datatype))
        parent = block_of(body)->context;
    // Twice as many places as words are asked for, and never fewer than 2: three words ask for 6.
    f->locals = make_context(Z, count > 0 ? 2 * count : 2, CONTEXT_LOCALS, parent);
    f->locals->owner = f;

    uint32_t slot = 0;
    bool refinements = false;
    argument_descriptor* refinement = nullptr;
    // The same stepping as in the counting pass, so slot ends equal to count and stays inside the
    // descriptor array.
    for (int32_t i = first; i < end; i = skip_annotations(cells, i, end)) {
        const tvalue* w = &cells[i];
        const uint16_t dt = w->datatype;
        // This is never set back: after the first refinement no word counts as a plain argument.
        if (dt == DT_REFINEMENT)
            refinements = true;
        const uint32_t canonical = word_canonical(w);
        // The canonical symbol decides, so two spellings that share one clash, while the error
        // shows the spelling as written.
        if (find_minmap(Z, &f->locals->words, canonical))
            dup_vars(Z, "function", symbol_text(Z, word_spelling(w)));
        minmap_entry* e = insert_word(Z, f->locals, canonical, word_spelling(w));
        // The word's entry holds no value of its own. It is marked LOCAL_WORD and carries the
        // slot, which is also the index of its descriptor.
        e->value = tvalue{};
        e->value.datatype = LOCAL_WORD;
        e->value.w1.half.low = static_cast<int32_t>(slot);
        argument_descriptor& d = f->descriptors[slot];
        d.canonical = canonical;
        d.kind = dt;
        // Clipped to fit the byte: a spelling of 300 is stored as 255.
        d.length = static_cast<uint8_t>(word_length(w) > ARGUMENT_LIMIT ? ARGUMENT_LIMIT : word_length(w));
        d.refinement_count = 0;
        if (!refinements) {
            // Tested before the increment, because the byte would wrap from 255 to 0.
            if (f->argument_count == ARGUMENT_LIMIT)
                invalid_function_definition(Z, &spec_copy);
            f->argument_count++;
        } else if (dt == DT_REFINEMENT) {
            // Later words count toward the latest refinement. The spec a b /c d e /f gives
            // argument_count 2, then 2 for /c and 0 for /f.
            refinement = &d;
        } else if (refinement) {
            if (refinement->refinement_count == ARGUMENT_LIMIT)
                invalid_function_definition(Z, &spec_copy);
            refinement->refinement_count++;
        }
        slot++;
    }

    if (native == 0 && body && is_block_series(body->datatype)) {
        context_record* saved = Z->C;
        // The locals are the running context only while the body is copied. Both ways out put the
        // old one back, since a jump may be caught by code that goes on using this state.
        Z->C = f->locals;
        try {
            f->body = copy_block(Z, body, INT32_MAX, true);
        } catch (...) {
            Z->C = saved;
            throw;
        }
        Z->C = saved;
        hold(Z, f->body);
        // The copy gets the source body's binding context, the same one the locals have as parent.
        set_block_context(Z, f->body, block_of(body)->context);
    }
    return f;
}

function_record* make_function(interpreter_state* Z, const tvalue* value)
{
    if (is_block_series(value->datatype)) {
        const tvalue* spec = pick_block(value, 1);
        const tvalue* second = pick_block(value, 2);
        if (spec && spec->datatype == DT_BLOCK && second) {
            if (second->datatype == DT_BLOCK)
                return make_func(Z, spec, second, 0);
            // 0 would mark a user function and 256 would not fit the record's byte, so both fall
            // through to the error below.
            if (second->datatype == DT_INTEGER && second->w0.integer > 0 && second->w0.integer <= 255)
                return make_func(Z, spec, nullptr, static_cast<int>(second->w0.integer));
        }
    }
    cannot_make(Z, DT_FUNCTION, value);
}

void free_function(interpreter_state* Z, function_record* f)
{
    if (f->body) {
        const tvalue v = header_cell(&f->body->header);
        release_value(Z, &v, HOLDER_BLOCK);
    }
    if (f->spec) {
        const tvalue v = header_cell(&f->spec->header);
        release_value(Z, &v, HOLDER_BLOCK);
    }
    // The byte count must be worked out as it was for the allocation, from the same
    // descriptor_count.
    z_free_(Z, f->descriptors, array_bytes(f->descriptor_count, sizeof(argument_descriptor)));
    // When the locals are themselves being freed, they are left to the code that is already
    // freeing them.
    if (f->locals && !context_being_freed(f->locals)) {
        if (f->locals->bound_blocks > 0) {
            // Blocks made under the locals outlive the function: the word
            // table goes (their words are then looked up from the function's
            // own context outward) and the last such block frees the record.
            f->locals->bound_blocks++;  // not freed under its own release
            free_context_content(Z, f->locals);
            // The context may live on after the record is gone, so it must not keep pointing at
            // it.
            f->locals->owner = nullptr;
            let_go_context(Z, f->locals);
        } else {
            free_context(Z, f->locals);
        }
    }
    z_free_(Z, f, sizeof(function_record));
}

bool move_function(interpreter_state* Z, function_record* f, context_record* context)
{
    // The whole chain is checked before anything is written, which is what leaves the function
    // unchanged on false.
    for (const context_record* c = context; c; c = c->parent)
        if (c == f->locals)
            return false;
    // Asked before set_context_parent overwrites the parent it compares. A move to the same
    // context keeps the compiled code.
    const bool moved = f->locals->parent != context || (f->body && f->body->context != context);
    set_context_parent(Z, f->locals, context);
    if (f->body) {
        if (moved)
            reset_block(f->body);
        set_block_context(Z, f->body, context);
    }
    return true;
}

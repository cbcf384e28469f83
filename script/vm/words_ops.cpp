// Registers, words and contexts: SET_TVALUE, GET, SET and BIND.
#include <cstddef>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/function.h"
#include "script/core/memory.h"
#include "script/core/words.h"
#include "script/vm/ops.h"
#include "script/vm/state.h"
#include "script/vm/vm.h"

namespace {

// Carries out the GET, SET and BIND instructions and the direct store of a value into a word's
// cell. op_words decodes the registers and hands reads to get_word or get_path and writes to
// set_word, while whole contexts are filled in its own loop. Lookups start from the current
// context Z->C, one of its parents or an explicit argument, and an entry holding a local marker is
// redirected by local_cell to the running call's frame. Changes outside frames are checked against
// the running task's id. The helpers that raise errors do not return, so code after them relies on
// the tested condition. entry_of steps back from a value field to its enclosing entry, so it
// accepts only cells inside a minmap_entry.
minmap_entry* entry_of(tvalue* cell)
{
    return reinterpret_cast<minmap_entry*>(reinterpret_cast<char*>(cell) - offsetof(minmap_entry, value));
}

// The running task may change the context: a global context only when it is
// the task's own, any other when the task made it.
void check_context_owner(interpreter_state* Z, const context_record* context)
{
    const int64_t task = running_task_id(Z);
    if (context->kind == CONTEXT_GLOBAL) {
        // Task 0 may change only the root context among the globals; any other task needs its own
        // id in the header. Task 7, for example, is refused a global context whose header carries
        // 0.
        if (task == 0 ? context != Z->G->root_C : context->header.task_id != task)
            cannot_change(Z);
    } else if (context->header.task_id != task) {
        cannot_change(Z);
    }
}

// Only heap values have a header with a task id, so is_heap must be tested before the header is
// read; other values pass for every task.
void check_value_owner(interpreter_state* Z, const tvalue* value)
{
    if (is_heap(value->datatype) && value->w0.header->task_id != running_task_id(Z))
        cannot_change(Z);
}

// A range test that depends on the order of the datatype constants: a type inserted between
// DT_WORD and DT_REFINEMENT would count as a word here.
bool is_any_word(uint16_t dt) { return dt >= DT_WORD && dt <= DT_REFINEMENT; }

// Also tied to constant order. These types mark an entry whose real value lives in a call frame,
// so every reader must test for them before using e->value.
bool is_local(uint16_t dt) { return dt >= LOCAL_WORD && dt <= LOCAL_ROUTINE; }

// The context an /at argument names.
context_record* at_context(interpreter_state* Z, const tvalue* v, bool for_set)
{
    switch (v->datatype) {
    case DT_CONTEXT:
    case DT_ERROR:
    case DT_PORT:
        return context_of(v);
    case DT_BLOCK:
    case DT_PAREN:
        return block_of(v)->context;
    default:
        if (is_any_word(v->datatype)) {
            // A word names the context it is found in; for_set selects the lookup used for writing
            // instead of the one used for reading.
            context_record* c = for_set ? find_set_context(Z, word_canonical(v)) : find_context(Z, word_canonical(v));
            if (!c)
                cannot_find_context(Z, symbol_text(Z, word_spelling(v)));
            return c;
        }
        invalid_argument(Z, v);
    }
}

// A local word's slot in the running call of its function.
tvalue* local_cell(interpreter_state* Z, context_record* found, tvalue* cell, const tvalue* word)
{
    // The entry holds only a slot number, and the value sits in the owner function's frame: a low
    // half of 3 means frame[3]. If the owner has no running call there is no frame, and the word
    // is reported as not bound.
    tvalue* frame = found && found->kind == CONTEXT_LOCALS ? local_frame(Z, found->owner) : nullptr;
    if (!frame)
        not_bound(Z, symbol_text(Z, word_spelling(word)));
    return &frame[cell->w1.half.low];
}

// With local set the search starts at Z->C and `at` is ignored. Otherwise it starts at the `at`
// context or, failing that, at the parent of Z->C, skipping Z->C's own words. The result is a
// copy, so the caller may overwrite the register the word came from.
tvalue get_word(interpreter_state* Z, const tvalue* word, bool local, const tvalue* at)
{
    context_record* start = Z->C;
    if (!local) {
        if (at)
            start = at_context(Z, at, false);
        else if (Z->C->parent)
            start = Z->C->parent;
    }
    context_record* found = nullptr;
    minmap_entry* e = find_word(Z, start, word_canonical(word), &found);
    if (!e)
        no_value(Z, symbol_text(Z, word_spelling(word)));
    if (is_local(e->value.datatype))
        return *local_cell(Z, found, &e->value, word);
    return e->value;
}

// Resolves the first word as get_word does, then applies each selector to the value reached so
// far. For a/2/name, the value of a is read, its second element picked, and name looked up in that
// element. A selector with no match ends the walk with none instead of an error.
tvalue get_path(interpreter_state* Z, const tvalue* path, bool local)
{
    block_instance* b = block_of(path);
    // The path value can point past the start of its block, so its offset is added to the head.
    const int32_t first = b->head + path->w1.half.low;
    if (first >= b->tail || b->cells[first].datatype != DT_WORD)
        invalid_path_value(Z, path);
    const tvalue head = b->cells[first];
    context_record* start = (!local && Z->C->parent) ? Z->C->parent : Z->C;
    context_record* found = nullptr;
    minmap_entry* e = find_word(Z, start, word_canonical(&head), &found);
    if (!e)
        no_value(Z, symbol_text(Z, word_spelling(&head)));
    tvalue value = is_local(e->value.datatype) ? *local_cell(Z, found, &e->value, &head) : e->value;
    for (int32_t i = first + 1; i < b->tail; i++) {
        const tvalue* sel = &b->cells[i];
        if (value.datatype == DT_BLOCK) {
            tvalue* hit = nullptr;
            if (sel->datatype == DT_INTEGER) {
                hit = pick_block(&value, static_cast<int32_t>(sel->w0.integer));
            } else {
                // select_block replaces its argument with the result, so it works on a copy. A
                // none result ends the path even when selectors remain.
                tvalue probe = value;
                select_block(Z, &probe, sel, false, false);
                if (probe.datatype == DT_NONE)
                    return make_none();
                value = probe;
                continue;
            }
            if (!hit)
                return make_none();
            value = *hit;
        } else if ((value.datatype == DT_CONTEXT || value.datatype == DT_ERROR || value.datatype == DT_PORT) &&
                   sel->datatype == DT_WORD) {
            tvalue* hit = find_minmap_tvalue(Z, &context_of(&value)->words, word_canonical(sel));
            if (!hit)
                return make_none();
            value = *hit;
        } else {
            invalid_path_value(Z, path);
        }
    }
    return value;
}

// Set one word: its context is found as `set` says; a missing word is added
// to the nearest global context.
void set_word(interpreter_state* Z, const tvalue* word, const tvalue* value, bool local, const tvalue* at, bool free_old)
{
    context_record* start;
    // Here `at` wins over local, the reverse of get_word. A global Z->C is also searched itself
    // instead of its parent.
    if (at)
        start = at_context(Z, at, true);
    else if (local || Z->C->kind == CONTEXT_GLOBAL || !Z->C->parent)
        start = Z->C;
    else
        start = Z->C->parent;
    context_record* found = nullptr;
    minmap_entry* e = find_set_word(Z, start, word_canonical(word), &found);
    if (!e) {
        context_record* target = found ? closest_context(found) : Z->G->root_C;
        // Climb until a global context is reached or there are no parents left, so a new word
        // isn't added to a function's locals when a global context encloses them.
        while (target->kind != CONTEXT_GLOBAL && target->parent)
            target = closest_context(target->parent);
        e = insert_word(Z, target, word_canonical(word), word_spelling(word));
        found = target;
    }
    // A local slot is written straight into the frame; the ownership checks and free_old below do
    // not apply to it.
    if (is_local(e->value.datatype)) {
        *local_cell(Z, found, &e->value, word) = *value;
        return;
    }
    check_context_owner(Z, found);
    if (free_old && !(e->value.datatype == DT_CONTEXT && context_being_freed(context_of(&e->value)))) {
        // The entry is unset before the release, so it no longer refers to the old value while
        // that value is being let go.
        const tvalue old = e->value;
        e->value = make_unset();
        release_value(Z, &old, HOLDER_WORDS);
    }
    if (local) {
        e->value = *value;
        return;
    }
    check_value_owner(Z, value);
    set_word_value(Z, e, value);
}

}  // namespace

// `cell` must be the value field of a minmap_entry, because the slower store recovers the entry
// from its address. A null context skips the context ownership check.
void op_set_tvalue(interpreter_state* Z, tvalue* cell, const tvalue* value, context_record* context)
{
    if (context)
        check_context_owner(Z, context);
    // The value's owner is checked before the store, so a refused value
    // never ends up held by the word as well.
    check_value_owner(Z, value);
    if (!is_heap(value->datatype) && !is_heap(cell->datatype)) {
        *cell = *value;  // nothing to retain or let go
        return;
    }
    set_word_value(Z, entry_of(cell), value);
}

void op_words(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    switch (in.opcode) {
    case GET: {
        // GET's registers from op1 are the result, the local flag, the at flag and the at
        // argument; the target comes from op2. Local counts as set for anything but none or false,
        // while the at flag must be logic true.
        tvalue* r = &base[in.op1];
        const tvalue target = base[in.op2];
        const bool local = r[1].datatype != DT_NONE && !(r[1].datatype == DT_LOGIC && r[1].w0.half.low == 0);
        const bool at = r[2].datatype == DT_LOGIC && r[2].w0.half.low;
        if (target.datatype == DT_NONE)
            *r = make_none();
        else if (target.datatype == DT_PATH)
            *r = get_path(Z, &target, local);
        else if (target.datatype == DT_WORD || target.datatype == DT_GET_WORD)
            *r = get_word(Z, &target, local, at ? &r[3] : nullptr);
        else
            invalid_argument(Z, &target);
        return;
    }
    case SET: {
        // SET's registers from op1 are target, value, local flag, at flag, at argument and the
        // flag to free old values. Target and value are copied first, since r[0] later receives
        // the result.
        tvalue* r = &base[in.op1];
        const tvalue target = r[0];
        const tvalue value = r[1];
        const bool local = r[2].datatype == DT_LOGIC && r[2].w0.half.low;
        const bool at = r[3].datatype == DT_LOGIC && r[3].w0.half.low;
        const bool free_old = r[5].datatype == DT_LOGIC && r[5].w0.half.low;
        const tvalue* at_value = at ? &r[4] : nullptr;
        if (target.datatype == DT_WORD || target.datatype == DT_SET_WORD) {
            set_word(Z, &target, &value, local, at_value, free_old);
        } else if (target.datatype == DT_BLOCK) {
            const int32_t n = block_length(&target);
            // All elements are checked before the first assignment, so a non-word in the block
            // leaves every word untouched.
            for (int32_t i = 1; i <= n; i++) {
                const tvalue* w = pick_block(&target, i);
                if (w->datatype != DT_WORD)
                    invalid_argument(Z, w);
            }
            for (int32_t i = 1; i <= n; i++) {
                tvalue v = value;
                // A block value is dealt out by position and padded with none: three words set
                // from a two-element block give the third word none. Any other value goes to every
                // word.
                if (value.datatype == DT_BLOCK) {
                    const tvalue* p = pick_block(&value, i);
                    v = p ? *p : make_none();
                }
                set_word(Z, pick_block(&target, i), &v, local, at_value, free_old);
            }
        } else if (target.datatype == DT_CONTEXT || target.datatype == DT_ERROR || target.datatype == DT_PORT) {
            context_record* c = context_of(&target);
            check_context_owner(Z, c);
            int32_t next = 1;
            for (minlist_node* node = c->order ? c->order->head : nullptr; node && node != minlist_end(c->order);
                 node = node->next) {
                // The cast needs the list node to sit at the very start of word_node.
                minmap_entry* e = reinterpret_cast<word_node*>(node)->entry;
                tvalue v = value;
                if (value.datatype == DT_CONTEXT || value.datatype == DT_ERROR || value.datatype == DT_PORT) {
                    tvalue* from = find_minmap_tvalue(Z, &context_of(&value)->words, e->canonical);
                    // Words that the source context lacks keep their present value.
                    if (!from)
                        continue;
                    v = *from;
                } else if (value.datatype == DT_BLOCK) {
                    const tvalue* p = pick_block(&value, next++);
                    // Unlike a block of words, a context is not padded: once the values run out,
                    // the remaining words stay as they are.
                    if (!p)
                        break;
                    v = *p;
                }
                if (free_old) {
                    const tvalue old = e->value;
                    e->value = make_unset();
                    release_value(Z, &old, HOLDER_WORDS);
                }
                if (local) {
                    e->value = v;
                } else {
                    check_value_owner(Z, &v);
                    set_word_value(Z, e, &v);
                }
            }
        } else {
            invalid_argument(Z, &target);
        }
        r[0] = value;
        return;
    }
    // Every opcode other than GET and SET lands here, so the dispatcher must send only these
    // three.
    default: {  // BIND
        tvalue* v = &base[in.op1];
        const tvalue* arg = &base[in.op3];
        const uint16_t dt = v->datatype;
        if (dt != DT_BLOCK && dt != DT_PAREN && dt != DT_FUNCTION && dt != DT_OPERATOR)
            invalid_argument(Z, v);
        // Reading the header is valid because the datatype test above has already rejected every
        // other type.
        if (v->w0.header->task_id != running_task_id(Z))
            cannot_change(Z);
        context_record* c = nullptr;
        if (arg->datatype == DT_BLOCK || arg->datatype == DT_PAREN)
            c = block_of(arg)->context;
        else if (arg->datatype == DT_CONTEXT)
            c = context_of(arg);
        else if (is_any_word(arg->datatype)) {
            c = find_context(Z, word_canonical(arg));
            if (!c)
                cannot_find_context(Z, symbol_text(Z, word_spelling(arg)));
        } else
            invalid_argument(Z, arg);
        if (dt == DT_BLOCK || dt == DT_PAREN) {
            bind_block(Z, c, block_of(v));
        } else {
            // move_function can refuse the context, which is reported as a fault of the argument,
            // not of the function.
            if (!move_function(Z, function_of(v), c))
                invalid_argument(Z, arg);
        }
        return;
    }
    }
}


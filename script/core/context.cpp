// Word tables, word-order lists and contexts.
#include "script/core/context.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "script/core/backends.h"
#include "script/core/block.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/function.h"
#include "script/core/memory.h"
#include "script/core/stack.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"

// --- minmap --------------------------------------------------------------------------

// A word's hash over the first `hashed_bytes` of its text; the bucket is
// that hash modulo the table's count.
static uint32_t word_hash(interpreter_state* Z, uint32_t hashed_bytes, uint32_t canonical)
{
    const char* text = symbol_text(Z, canonical);
    // Text beyond hashed_bytes does not affect the hash: with 19 hashed bytes, two 25-byte words
    // that share their first 19 land in the same bucket. That is harmless because every chain walk
    // compares `canonical`, not the hash.
    const size_t n = strnlen(text, hashed_bytes);
    return symbol_hash(text, static_cast<uint32_t>(n));
}

static uint32_t bucket_of(interpreter_state* Z, const minmap* table, uint32_t canonical)
{
    return word_hash(Z, table->hashed_bytes, canonical) % table->bucket_count;
}

namespace {
// One word looked up in table after table (a context and its parents): the
// hash is worked out once for every table that hashes as many bytes.
struct word_lookup {
    interpreter_state* Z;
    uint32_t canonical;
    // Zero means no hash has been worked out yet, which is why in() tests for it separately.
    uint32_t hashed_bytes = 0;
    uint32_t hash = 0;

    minmap_entry* in(const minmap* table)
    {
        if (!table->buckets)
            return nullptr;  // the table of a function's locals that outlived it
        // The hash is kept but the modulo is not, since tables may differ in bucket count. Walking
        // three contexts that hash the same number of bytes calls word_hash once and takes three
        // remainders.
        if (table->hashed_bytes != hashed_bytes || hashed_bytes == 0) {
            hashed_bytes = table->hashed_bytes;
            hash = word_hash(Z, hashed_bytes, canonical);
        }
        for (minmap_entry* e = table->buckets[hash % table->bucket_count]; e; e = e->next)
            if (e->canonical == canonical)
                return e;
        return nullptr;
    }
};
}  // namespace

// The buckets come zeroed, so every chain starts empty. The fields are set only after the
// allocation, so if it throws the table is left as it was.
void make_minmap(interpreter_state* Z, minmap* table, uint32_t count)
{
    if (count == 0)
        count = DEFAULT_BUCKETS;
    table->buckets = static_cast<minmap_entry**>(z_calloc_(Z, array_bytes(count, sizeof(minmap_entry*))));
    table->hashed_bytes = HASHED_BYTES;
    table->bucket_count = count;
}

// The null `buckets` left behind marks the table as gone: lookups then report a miss and a second
// call returns at once. The bucket array's size is computed from bucket_count, so the count is
// cleared last.
void free_minmap(interpreter_state* Z, minmap* table)
{
    if (!table->buckets)
        return;
    for (uint32_t i = 0; i < table->bucket_count; i++)
        for (minmap_entry* e = table->buckets[i]; e;) {
            // The successor has to be read before the entry that holds it is freed.
            minmap_entry* next = e->next;
            z_free_(Z, e, sizeof(minmap_entry));
            e = next;
        }
    z_free_(Z, table->buckets, array_bytes(table->bucket_count, sizeof(minmap_entry*)));
    table->buckets = nullptr;
    table->bucket_count = 0;
}

// Works on the raw cell and neither retains nor releases, so reference counts are left to the
// caller; set_word_value is the counted store. The table must still have its buckets, as there is
// no null check here. An existing entry keeps the spelling it was first given.
minmap_entry* insert_minmap(interpreter_state* Z, minmap* table, uint32_t canonical, uint32_t spelling,
                            const tvalue* value)
{
    // `link` is the address of the pointer to follow, first the bucket slot and then each entry's
    // `next`. When the loop ends it addresses the null that closes the chain, so an empty bucket
    // and a long chain are extended by the same store.
    minmap_entry** link = &table->buckets[bucket_of(Z, table, canonical)];
    for (; *link; link = &(*link)->next)
        if ((*link)->canonical == canonical) {
            (*link)->value = *value;
            return *link;
        }
    // Allocated and filled before it is linked, so a failed allocation leaves the chain unchanged.
    auto* e = static_cast<minmap_entry*>(z_calloc_(Z, sizeof(minmap_entry)));
    e->next = nullptr;
    e->canonical = canonical;
    e->spelling = spelling;
    e->value = *value;
    *link = e;
    return e;
}

minmap_entry* find_minmap(interpreter_state* Z, const minmap* table, uint32_t canonical)
{
    if (!table->buckets)
        return nullptr;  // the table of a function's locals that outlived it
    for (minmap_entry* e = table->buckets[bucket_of(Z, table, canonical)]; e; e = e->next)
        if (e->canonical == canonical)
            return e;
    return nullptr;
}

// The pointer leads into the entry itself, so it stays good while other words are added and ends
// with the table.
tvalue* find_minmap_tvalue(interpreter_state* Z, const minmap* table, uint32_t canonical)
{
    minmap_entry* e = find_minmap(Z, table, canonical);
    return e ? &e->value : nullptr;
}

// --- minlist ---------------------------------------------------------------------------

// The header's own fields stand in for the nodes at both ends: `tail` (with
// `last` after it) ends every walk, the header itself precedes the first node.
static minlist_node* end_of(minlist* list) { return reinterpret_cast<minlist_node*>(&list->tail); }
// Read as a node, the header has `head` as next and `tail` as prev. The node placed at &tail has
// the null `tail` as next and `last` as prev. The order of the three fields in minlist is
// therefore fixed.
static minlist_node* start_of(minlist* list) { return reinterpret_cast<minlist_node*>(list); }

minlist* make_minlist(interpreter_state* Z)
{
    auto* list = static_cast<minlist*>(z_calloc_(Z, sizeof(minlist)));
    list->head = end_of(list);
    list->tail = nullptr;
    list->last = start_of(list);
    return list;
}

void free_minlist(interpreter_state* Z, minlist* list) { z_free_(Z, list, sizeof(minlist)); }

// The ends are compared, not written through as nodes. In an empty list, inserting before the end
// takes prev from `last`, which is the header, so both `head` and `last` become the node; its next
// is &tail and its prev the header.
void insert_minlist(minlist* list, minlist_node* before, minlist_node* node)
{
    minlist_node* prev = before == end_of(list) ? list->last : before->prev;
    node->next = before;
    node->prev = prev;
    if (prev == start_of(list))
        list->head = node;
    else
        prev->next = node;
    if (before == end_of(list))
        list->last = node;
    else
        before->prev = node;
}

void append_minlist(minlist* list, minlist_node* node) { insert_minlist(list, end_of(list), node); }

// Only unlinks: the node is not freed and its own links keep their old values. Removing the sole
// node sets `head` to &tail and `last` to the header, which is the empty form again.
void remove_minlist(minlist* list, minlist_node* node)
{
    if (node->prev == start_of(list))
        list->head = node->next;
    else
        node->prev->next = node->next;
    if (node->next == end_of(list))
        list->last = node->prev;
    else
        node->next->prev = node->prev;
}

// An empty list has &tail in `head`, not null, so a null test on `head` would not work.
bool minlist_empty(minlist* list) { return list->head == end_of(list); }

minlist_node* minlist_end(minlist* list) { return end_of(list); }

// --- contexts ----------------------------------------------------------------------------

void init_context(interpreter_state* Z, context_record* c, uint32_t bucket_count, int32_t kind, context_record* parent)
{
    // Outside the try because nothing has been allocated before it. A failure in the next step has
    // this table to undo.
    make_minmap(Z, &c->words, bucket_count);
    try {
        // Locals leave `order` as the zero-filled record had it, null, and that null is what
        // insert_word and for_each_word test later.
        if (kind != CONTEXT_LOCALS)
            c->order = make_minlist(Z);
    } catch (...) {
        free_minmap(Z, &c->words);
        throw;
    }
    init_header(&c->header, DT_CONTEXT, running_task_id(Z));
    c->parent = parent;
    c->owner = nullptr;
    c->kind = kind;
    // The hold is taken last, after the steps that can throw, so a failed init leaves no count
    // behind on the parent. For a global parent held_parent is null while `parent` is still set.
    c->held_parent = hold_context(parent);
}

context_record* make_context(interpreter_state* Z, uint32_t bucket_count, int32_t kind, context_record* parent)
{
    auto* c = static_cast<context_record*>(z_calloc_(Z, sizeof(context_record)));
    try {
        init_context(Z, c, bucket_count, kind, parent);
    } catch (...) {
        // init_context has already freed its own table by now, so only the record is left to give
        // back.
        z_free_(Z, c, sizeof(context_record));
        throw;
    }
    return c;
}

// Stays true for as long as the record does, so it also covers a context whose values are long
// gone and which is kept only by its holders.
bool context_being_freed(const context_record* context) { return context->kind == CONTEXT_FREEING; }

void move_context_hold(interpreter_state* Z, context_record*& held, context_record* context)
{
    // Without this test, moving a hold to the context already held would count up and down for
    // nothing.
    if (held == context)
        return;
    context_record* old = held;
    held = hold_context(context);
    let_go_context(Z, old);
}

void set_context_parent(interpreter_state* Z, context_record* context, context_record* parent)
{
    // Lookups follow `parent`, while held_parent only tracks the count. The two differ when the
    // parent is global, because hold_context then returns null.
    context->parent = parent;
    move_context_hold(Z, context->held_parent, parent);
}

// The values of a context that blocks or child contexts still hold: each
// word reads unset from now on; the table stays for their code.
static void release_context_values(interpreter_state* Z, context_record* context)
{
    if (context->order) {
        minlist* list = context->order;
        for (minlist_node* n = list->head; n != end_of(list);) {
            minlist_node* next = n->next;
            // `links` is the first member of word_node, so the link address is also the address of
            // the allocation, and the size is that of the whole node. The word-table entries it
            // pointed to are untouched.
            z_free_(Z, n, sizeof(word_node));
            n = next;
        }
        free_minlist(Z, list);
        context->order = nullptr;
    }
    // Set before any value is released, so code reached from release_value sees the context as
    // being freed. It also allows let_go_context to free the record once the last holder goes.
    context->kind = CONTEXT_FREEING;
    if (context->words.buckets)
        for (uint32_t i = 0; i < context->words.bucket_count; i++)
            for (minmap_entry* e = context->words.buckets[i]; e; e = e->next) {
                // The cell is set to unset before the old value is released, since the release can
                // free blocks and contexts that lead back here. A second pass over the same table
                // then finds only unset cells, apart from any stored in between.
                const tvalue v = e->value;
                if (Z->trace && is_heap(v.datatype))
                    std::printf("%s ", dt_name(v.datatype));
                e->value = make_unset();
                release_value(Z, &v, HOLDER_WORDS);
            }
}

void free_context_content(interpreter_state* Z, context_record* context)
{
    // Values go before the table, because they are reached through its entries.
    release_context_values(Z, context);
    free_minmap(Z, &context->words);
}

// Frees the record and hands back the parent it held, for the caller to let
// go of: a chain of parents is let go of in a loop, not once per level.
[[nodiscard]] static context_record* free_context_record(interpreter_state* Z, context_record* context)
{
    // Read before the free, as the field lies in the record being freed.
    context_record* parent = context->held_parent;
    // A port's context is the first part of a larger record, so the size handed back has to be the
    // port's.
    if (context->header.datatype == DT_PORT)
        z_free_(Z, context, sizeof(port_record));
    else
        z_free_(Z, context, sizeof(context_record));
    return parent;
}

context_record* hold_context(context_record* context)
{
    // The null result is stored by callers as their hold, and let_go_context accepts null, so
    // global contexts need no special case when the hold is dropped.
    if (!context || context->kind == CONTEXT_GLOBAL)
        return nullptr;
    context->bound_blocks++;
    return context;
}

void let_go_context(interpreter_state* Z, context_record* context)
{
    // A function's locals whose function is alive, or a context still held
    // by its values' holders, stays; one already let go by them goes now.
    while (context && --context->bound_blocks == 0 && context->kind == CONTEXT_FREEING && !context->owner) {
        free_context_content(Z, context);
        context = free_context_record(Z, context);
    }
}

void free_context(interpreter_state* Z, context_record* context)
{
    // With two holders the count goes to 3. If one of them is freed during the release it falls to
    // 2, and the final let go leaves 1, so the record stays. If both are freed, the final let go
    // reaches 0 and frees the record, unless an owner is set.
    if (context->bound_blocks > 0) {
        // Held by one more while its values go, so a block freed on the way
        // cannot free the record under the walk.
        context->bound_blocks++;
        release_context_values(Z, context);
        let_go_context(Z, context);
        return;
    }
    free_context_content(Z, context);
    // The freed context's hold on its parent is dropped last, which may free the parent as well.
    let_go_context(Z, free_context_record(Z, context));
}

tvalue* own_word_cell(interpreter_state* Z, context_record* context, const char* name)
{
    uint32_t canonical = 0;
    secure_word(Z, name, &canonical);
    // Looks only in the context's own table; parents are not searched.
    return find_minmap_tvalue(Z, &context->words, canonical);
}

void set_own_word(interpreter_state* Z, context_record* context, const char* name, const tvalue* value)
{
    uint32_t canonical = 0;
    const uint32_t spelling = secure_word(Z, name, &canonical);
    // The spelling matters only when the word is new. An existing word keeps its earlier spelling
    // and just changes value.
    minmap_entry* e = find_minmap(Z, &context->words, canonical);
    if (!e)
        e = insert_word(Z, context, canonical, spelling);
    set_word_value(Z, e, value);
}

void close_file_port(port_record* port)
{
    // Clearing the flag makes a second call do nothing. That matters because the system may by
    // then have given the same descriptor number to another file.
    if (port->flags & PORT_OPEN) {
        close(port->descriptor);
        port->flags &= static_cast<uint16_t>(~PORT_OPEN);
        port->descriptor = 0;
    }
}

void free_port(interpreter_state* Z, port_record* port)
{
    // The file is closed first because free_context may free the whole record. If holders keep the
    // record alive, its file is closed all the same.
    close_file_port(port);
    free_context(Z, &port->context);
}

minmap_entry* insert_word(interpreter_state* Z, context_record* context, uint32_t canonical, uint32_t spelling)
{
    const tvalue unset = make_unset();
    word_node* node = nullptr;
    // The node is allocated before the entry is added, so no allocation can fail once the word is
    // in the table. A word is therefore not left in the table without its place in the order.
    if (context->order)
        node = static_cast<word_node*>(z_calloc_(Z, sizeof(word_node)));
    minmap_entry* e;
    try {
        e = insert_minmap(Z, &context->words, canonical, spelling, &unset);
    } catch (...) {
        z_free_(Z, node, sizeof(word_node));
        throw;
    }
    if (node) {
        node->entry = e;
        append_minlist(context->order, &node->links);
    }
    return e;
}

void set_word_value(interpreter_state* Z, minmap_entry* entry, const tvalue* value)
{
    // The new value is retained before the old one is released. If a word is stored its own value
    // and holds the only reference, the count goes from 1 to 2 and back to 1; the other order
    // would free the value while it is being stored.
    const tvalue old = entry->value;
    entry->value = *value;
    retain_value(Z, &entry->value);
    release_value(Z, &old, HOLDER_WORDS);
}

// Set a word of a context, adding it when the context does not hold it.
static minmap_entry* store_word(interpreter_state* Z, context_record* context, uint32_t canonical, uint32_t spelling,
                                const tvalue* value)
{
    minmap_entry* e = find_minmap(Z, &context->words, canonical);
    if (!e)
        e = insert_word(Z, context, canonical, spelling);
    set_word_value(Z, e, value);
    return e;
}

// Call visit(entry) for every word of a context in word order (in table
// order for function locals, which keep none).
template <class Visit>
static void for_each_word(context_record* context, Visit&& visit)
{
    if (context->order) {
        minlist* list = context->order;
        // The next link is read after the visit, so `visit` must not free the node or entry it is
        // given.
        for (minlist_node* n = list->head; n != end_of(list); n = n->next)
            visit(reinterpret_cast<word_node*>(n)->entry);
        return;
    }
    for (uint32_t i = 0; i < context->words.bucket_count; i++)
        for (minmap_entry* e = context->words.buckets[i]; e; e = e->next)
            visit(e);
}

// --- copying -----------------------------------------------------------------------------

// Keeps the state's current context at `target` while a copy runs.
struct current_context {
    interpreter_state* Z;
    context_record* saved;
    // `saved` takes the old context in the initializer list, before the body replaces it. The
    // destructor puts it back when an error leaves the scope too.
    current_context(interpreter_state* z, context_record* target) : Z(z), saved(z->C) { Z->C = target; }
    ~current_context() { Z->C = saved; }
};

// A copy of a function bound to `target`: made from the spec and body copies
// with the native number kept, an operator staying an operator.
static function_record* copy_function(interpreter_state* Z, const function_record* f, context_record* target)
{
    // The source's own blocks are pointed at `target` while make_func runs and put back on both
    // the normal and the error path. The fields are swapped directly, without touching
    // bound_blocks, so every way out has to restore them.
    block_instance* spec = f->spec;
    block_instance* body = f->body;
    context_record* spec_context = spec ? spec->context : nullptr;
    context_record* body_context = body ? body->context : nullptr;
    if (spec)
        spec->context = target;
    if (body)
        body->context = target;
    function_record* copy;
    try {
        const tvalue spec_value = block_value(spec);
        const tvalue body_value = body ? block_value(body) : make_none();
        copy = make_func(Z, &spec_value, body ? &body_value : nullptr, f->native);
    } catch (...) {
        if (spec)
            spec->context = spec_context;
        if (body)
            body->context = body_context;
        throw;
    }
    if (spec)
        spec->context = spec_context;
    if (body)
        body->context = body_context;
    // The copy takes the source's datatype, and function_value is then given a record marked the
    // same way as the original.
    copy->header.datatype = f->header.datatype;
    return copy;
}

// The value that a context copy stores for one word of the source.
static tvalue copied_value(interpreter_state* Z, const tvalue* value, context_record* target, copy_memo& memo)
{
    const uint16_t dt = value->datatype;
    if (is_string_series(dt) && dt != DT_COMMENT) {
        string_instance* s = copy_string(Z, value);
        // The new string is given the source cell's own datatype, so each kind of string stays
        // that kind.
        s->header.datatype = dt;
        enter_new(Z, &s->header);
        return string_value(s, dt);
    }
    if (is_block_series(dt)) {
        block_instance* b = block_of(value);
        const int32_t p = cell_position(value);
        // Copying begins at the cell's position, not at the block's head: position 3 starts at
        // head + 3 and leaves out the three values before it. A negative position counts as 0.
        block_instance* copy =
            copy_block_range_memo(Z, b, b->head + (p < 0 ? 0 : p), INT32_MAX, true, memo);
        return block_value(copy, dt);
    }
    if (dt == DT_FUNCTION || dt == DT_OPERATOR)
        return function_value(copy_function(Z, function_of(value), target));
    if (dt == DT_CONTEXT || dt == DT_ERROR)
        return context_value(copy_context_value(Z, context_of(value), target, memo));
    // Everything else is shared: inline values, words, comments, and the
    // records that are more than a context (a port, a task) or that have no
    // copy of their own yet (list!, map!).
    return *value;
}

context_record* copy_context_value(interpreter_state* Z, context_record* source, context_record* parent, copy_memo& memo)
{
    if (context_record* done = memo.copied(source))
        return done;
    // Contexts nested in contexts copy recursively: a deep one ends with
    // internal/stack-overflow before the machine stack runs out.
    check_c_stack(Z);
    // A source whose table has been freed has a bucket count of 0, which make_minmap turns into
    // the default of 256.
    context_record* c = make_context(Z, source->words.bucket_count, CONTEXT_ORDINARY, parent);
    // Journalled before it is filled, because filling can raise an error and nothing here catches
    // one to free the half-made context.
    enter_new(Z, &c->header);
    copy_context_into(Z, c, source, memo);
    return c;
}

void copy_context_into(interpreter_state* Z, context_record* target, context_record* source, copy_memo& memo)
{
    target->header.datatype = source->header.datatype;
    // Registered before the walk starts. If context A has a word whose value is A, copied_value
    // asks for a copy of A during the walk and gets `target` back instead of recursing.
    // merge_context registers its sources itself, and the test avoids a duplicate pair.
    if (!memo.copied(source))
        memo.contexts.emplace_back(source, target);
    current_context scope(Z, target);
    for_each_word(source, [&](minmap_entry* e) {
        const tvalue v = copied_value(Z, &e->value, target, memo);
        store_word(Z, target, e->canonical, e->spelling, &v);
    });
}

void copy_context(interpreter_state* Z, context_record* target, context_record* source)
{
    // The memo lasts for this call only: a context reached twice within it is copied once, but two
    // separate calls make two copies.
    copy_memo memo;
    copy_context_into(Z, target, source, memo);
}

void merge_context(interpreter_state* Z, context_record* fresh, context_record* prototype, context_record* spec)
{
    copy_memo memo;
    // Both sources stand for the new context: one that refers back to itself
    // refers to the new one.
    memo.contexts.emplace_back(prototype, fresh);
    memo.contexts.emplace_back(spec, fresh);
    current_context scope(Z, fresh);
    for_each_word(prototype, [&](minmap_entry* e) {
        // A word that the spec also has is added unset, only to claim its place in the order, and
        // the prototype's value is not copied. Prototype a: 1 b: 2 with spec b: 5 c: 3 gives a: 1
        // and an unset b here, then b: 5 and c: 3 in the second walk, in the order a b c.
        if (find_minmap(Z, &spec->words, e->canonical)) {
            if (!find_minmap(Z, &fresh->words, e->canonical))
                insert_word(Z, fresh, e->canonical, e->spelling);
            return;
        }
        const tvalue v = copied_value(Z, &e->value, fresh, memo);
        store_word(Z, fresh, e->canonical, e->spelling, &v);
    });
    for_each_word(spec, [&](minmap_entry* e) {
        const tvalue v = copied_value(Z, &e->value, fresh, memo);
        store_word(Z, fresh, e->canonical, e->spelling, &v);
    });
}

// --- lookup ----------------------------------------------------------------------------------

minmap_entry* find_word(interpreter_state* Z, context_record* context, uint32_t canonical, context_record** found_in)
{
    // On a miss this ends as the outermost context of the chain. It is null only when the walk was
    // given a null context.
    context_record* last = context;
    word_lookup word{Z, canonical};
    for (context_record* c = context; c; c = c->parent) {
        last = c;
        if (minmap_entry* e = word.in(&c->words)) {
            *found_in = c;
            return e;
        }
    }
    *found_in = last;
    return nullptr;
}

minmap_entry* find_set_word(interpreter_state* Z, context_record* context, uint32_t canonical,
                            context_record** found_in)
{
    context_record* last = context;
    word_lookup word{Z, canonical};
    for (context_record* c = context; c; c = c->parent) {
        last = c;
        if (minmap_entry* e = word.in(&c->words)) {
            *found_in = c;
            return e;
        }
        // Tested after the table is searched, so the global context itself still counts. For a
        // task's own context whose parent holds the word, find_word finds it, but this returns
        // null with the task's context in found_in.
        if (c->kind == CONTEXT_GLOBAL)
            break;
    }
    *found_in = last;
    return nullptr;
}

context_record* find_context(interpreter_state* Z, uint32_t canonical)
{
    word_lookup word{Z, canonical};
    for (context_record* c = Z->C; c; c = c->parent)
        if (word.in(&c->words))
            return c;
    return nullptr;
}

context_record* find_set_context(interpreter_state* Z, uint32_t canonical)
{
    word_lookup word{Z, canonical};
    for (context_record* c = Z->C; c; c = c->parent) {
        if (word.in(&c->words))
            return c;
        // The same limit as in find_set_word: a word held only beyond the first global context is
        // not found.
        if (c->kind == CONTEXT_GLOBAL)
            break;
    }
    return nullptr;
}

context_record* closest_context(context_record* context)
{
    context_record* c = context;
    // A context being freed is passed over like locals, since its words read unset. The result is
    // null when the chain runs out.
    while (c && (c->kind == CONTEXT_LOCALS || c->kind == CONTEXT_FREEING))
        c = c->parent;
    return c;
}

static bool is_context_like(uint16_t dt) { return dt == DT_CONTEXT || dt == DT_ERROR || dt == DT_PORT; }

tvalue* get_path(interpreter_state* Z, context_record* context, const char* const* texts, int n)
{
    if (n < 1)
        invalid_path_value_s(Z, "");
    uint32_t canonical = 0;
    secure_word(Z, texts[0], &canonical);
    tvalue* cell = find_minmap_tvalue(Z, &context->words, canonical);
    for (int i = 1; i < n; i++) {
        // A miss is noticed one step late, so the text to name is the previous one. For a/b/c with
        // b missing, the step for c finds a null cell and names b. If a holds a plain number, the
        // step for b names b. A miss on the last text is caught after the loop.
        if (!cell)
            invalid_path_value_s(Z, texts[i - 1]);
        if (cell->datatype == DT_MAP) {
            const tvalue key = make_word(Z, texts[i]);
            cell = map_word_value(Z, reinterpret_cast<map_instance*>(cell_header(cell)), &key);
        } else if (is_context_like(cell->datatype)) {
            secure_word(Z, texts[i], &canonical);
            cell = find_minmap_tvalue(Z, &context_of(cell)->words, canonical);
        } else {
            invalid_path_value_s(Z, texts[i]);
        }
    }
    if (!cell)
        invalid_path_value_s(Z, texts[n - 1]);
    return cell;
}

minmap_entry* get_value(interpreter_state* Z, const char* name)
{
    uint32_t canonical = 0;
    secure_word(Z, name, &canonical);
    // The root context may not exist yet, and that is reported in the same way as a missing word.
    minmap_entry* e = Z->G->root_C ? find_minmap(Z, &Z->G->root_C->words, canonical) : nullptr;
    if (!e)
        no_value(Z, name);
    return e;
}

minmap_entry* set_value(interpreter_state* Z, context_record* context, const char* const* texts, int n,
                        const tvalue* value)
{
    if (n < 1)
        invalid_path_value_s(Z, "");
    context_record* c = context;
    minmap_entry* e = nullptr;
    for (int i = 0; i < n; i++) {
        if (i > 0) {
            // `e` is set here, because the previous step raised an error if its word was missing.
            // Unlike get_path, this does not step into maps.
            if (!is_context_like(e->value.datatype))
                invalid_path_value_s(Z, texts[i]);
            c = context_of(&e->value);
        }
        uint32_t canonical = 0;
        secure_word(Z, texts[i], &canonical);
        e = find_minmap(Z, &c->words, canonical);
        // No word is added on the way, the last one included: the whole path must exist already,
        // whereas set_own_word inserts a missing word.
        if (!e)
            invalid_path_value_s(Z, texts[i]);
    }
    set_word_value(Z, e, value);
    return e;
}

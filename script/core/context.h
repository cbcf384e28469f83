// Contexts: the word tables (minmap), the word-order lists (minlist) and the
// context records built from them.
//
// A context's values are owned by it: storing a value into a word retains
// it, and freeing the context releases every value through the word-table
// column of the free dispatch.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "script/core/free_ops.h"  // free_context, context_being_freed
#include "script/core/value.h"

struct interpreter_state;
struct function_record;
struct block_instance;

// Context kinds.
enum context_kind : int32_t {
    CONTEXT_ORDINARY = 0,
    CONTEXT_LOCALS = 1,   // a function's local words
    CONTEXT_GLOBAL = 2,   // the root context and each task's own context
    CONTEXT_FREEING = 3,  // its values are being freed
};

inline constexpr uint32_t DEFAULT_BUCKETS = 256;

struct minmap_entry {
    minmap_entry* next;
    uint32_t canonical;
    uint32_t spelling;
    tvalue value;  // compiled code points straight at it: an entry never moves
};

struct minmap {
    uint32_t hashed_bytes;  // always 19
    uint32_t bucket_count;
    minmap_entry** buckets;  // each the first entry of its chain, newest last
};

// A doubly linked list. `head` is the first node, or the address of `tail`
// when empty; `tail` is always null; `last` is the last node, or the header
// itself when empty. The last node's successor is the address of `tail`.
struct minlist_node {
    minlist_node* next;
    minlist_node* prev;
};

struct minlist {
    minlist_node* head;
    minlist_node* tail;
    minlist_node* last;
};

// The word-order node: the list links, then the word-table entry it stands for.
struct word_node {
    minlist_node links;
    minmap_entry* entry;
};

struct context_record {
    instance_header header;
    context_record* parent;   // none for the root
    function_record* owner;   // a function-local context's function
    minlist* order;           // word creation order; none for function locals
    minmap words;
    int32_t kind;
    int32_t bound_blocks;     // blocks and child contexts bound to it that are still alive
    context_record* held_parent;  // the parent when this context holds it (counted in its bound_blocks)
};

// A port is a context with a descriptor, a kind and flags. Freeing one
// (free_port) closes its file.
struct port_record {
    context_record context;
    int32_t descriptor;  // of an open file port
    uint16_t kind;       // PORT_*
    uint16_t flags;      // PORT_OPEN
};

inline constexpr uint16_t PORT_NONE = 0;
inline constexpr uint16_t PORT_CONSOLE = 2;
inline constexpr uint16_t PORT_DIR = 3;
inline constexpr uint16_t PORT_FILE = 4;
inline constexpr uint16_t PORT_OPEN = 1;

inline port_record* port_of(const tvalue* v) { return reinterpret_cast<port_record*>(v->w0.header); }

// Close a file port's descriptor when it is open.
void close_file_port(port_record* port);

// --- minmap and minlist -------------------------------------------------------

// A table of `count` buckets (256 for 0).
void make_minmap(interpreter_state* Z, minmap* table, uint32_t count);
// Free the entries and the buckets; the values are the caller's to release.
void free_minmap(interpreter_state* Z, minmap* table);
// Set the value of a word, adding the entry at its chain's end when new.
minmap_entry* insert_minmap(interpreter_state* Z, minmap* table, uint32_t canonical, uint32_t spelling,
                            const tvalue* value);
minmap_entry* find_minmap(interpreter_state* Z, const minmap* table, uint32_t canonical);
tvalue* find_minmap_tvalue(interpreter_state* Z, const minmap* table, uint32_t canonical);

minlist* make_minlist(interpreter_state* Z);
// Free the header; the nodes are the caller's.
void free_minlist(interpreter_state* Z, minlist* list);
// Link a node in front of `before` (a node of the list, or minlist_end).
void insert_minlist(minlist* list, minlist_node* before, minlist_node* node);
void append_minlist(minlist* list, minlist_node* node);
void remove_minlist(minlist* list, minlist_node* node);
bool minlist_empty(minlist* list);
// A walk goes from list->head along `next` until it reaches minlist_end.
minlist_node* minlist_end(minlist* list);

// --- contexts --------------------------------------------------------------------

// A new context! record (not journalled; the caller journals or retains it).
context_record* make_context(interpreter_state* Z, uint32_t bucket_count, int32_t kind, context_record* parent);

// The same on a zero-filled record that begins a larger one (a port).
void init_context(interpreter_state* Z, context_record* c, uint32_t bucket_count, int32_t kind, context_record* parent);

// Release the context's words, values and tables but not the record itself
// (marking it as being freed).
void free_context_content(interpreter_state* Z, context_record* context);

// A block or a child context bound to a context holds it without a
// reference (an object with a method would otherwise hold itself): the
// context counts them in bound_blocks. A context freed while the count is
// above zero releases its values at once (its words then read unset) and
// keeps its word table and record until the last of them lets go.
// hold_context counts one more (none for a global context, which outlives
// every block) and returns the context held, or null.
context_record* hold_context(context_record* context);
void let_go_context(interpreter_state* Z, context_record* context);
// Move a hold kept in `held` to `context`: the new one is taken before the
// old one goes, so a context held by both is never freed on the way.
void move_context_hold(interpreter_state* Z, context_record*& held, context_record* context);
// Give a context a new parent, holding it in place of the one it held.
void set_context_parent(interpreter_state* Z, context_record* context, context_record* parent);

// The cell of a context record: context!, or the record's own datatype.
inline tvalue context_value(context_record* c)
{
    tvalue v{};
    v.w0.header = &c->header;
    v.datatype = c->header.datatype;
    return v;
}

inline context_record* context_of(const tvalue* v) { return reinterpret_cast<context_record*>(v->w0.header); }

// Add a word whose value is unset!; ordinary and global contexts also get a
// word-order node. Callers only insert words the table does not hold.
minmap_entry* insert_word(interpreter_state* Z, context_record* context, uint32_t canonical, uint32_t spelling);

// The value cell of a word (given as text) in the context's own table, or
// null; and setting it, the word inserted when missing.
tvalue* own_word_cell(interpreter_state* Z, context_record* context, const char* name);
void set_own_word(interpreter_state* Z, context_record* context, const char* name, const tvalue* value);

// Store a value into a word's cell: retain it, then release the value it
// replaces. Every store into a context's word goes through here.
void set_word_value(interpreter_state* Z, minmap_entry* entry, const tvalue* value);

// Copy every word of `source`, in word order, into `target`, with copies of
// the values. A context met again during one copy (one that contains
// itself, directly or further down) gets the copy already made, so the copy
// terminates and keeps the same shape.
void copy_context(interpreter_state* Z, context_record* target, context_record* source);

// Fill `fresh` from a prototype and a spec context: the prototype's words in
// their order, then the spec's new words, the spec's values winning.
void merge_context(interpreter_state* Z, context_record* fresh, context_record* prototype, context_record* spec);

// Lookups along the parent chain. `found_in` receives the context that holds
// the word, or the last context walked when none does (result null).
minmap_entry* find_word(interpreter_state* Z, context_record* context, uint32_t canonical, context_record** found_in);
// The same, stopping after the first global context.
minmap_entry* find_set_word(interpreter_state* Z, context_record* context, uint32_t canonical,
                            context_record** found_in);
// The first context from the state's current context outward holding the word.
context_record* find_context(interpreter_state* Z, uint32_t canonical);
context_record* find_set_context(interpreter_state* Z, uint32_t canonical);
// The context itself when ordinary or global, else its nearest such parent.
context_record* closest_context(context_record* context);

// The value cell at a path of n C texts below the context. A step that finds
// nothing (a missing word, a missing map key) or meets a value that is not a
// map or context raises script/invalid-path naming that step's text.
tvalue* get_path(interpreter_state* Z, context_record* context, const char* const* texts, int n);

// The entry of a global word (root context only); script/no-value when absent.
minmap_entry* get_value(interpreter_state* Z, const char* name);

// Store a whole cell at a path of n C texts below the context (each
// intermediate value must be a context) and retain it; returns the entry.
minmap_entry* set_value(interpreter_state* Z, context_record* context, const char* const* texts, int n,
                        const tvalue* value);

// --- copying values ------------------------------------------------------------

// What one copy of a context or a deep copy of a block has met so far: each
// context copied (source to copy) and the blocks being copied (their copies
// are shared by a cell that refers back to them).
struct copy_memo {
    std::vector<std::pair<const context_record*, context_record*>> contexts;
    struct block_copy {
        const block_instance* source;
        int32_t position;
        block_instance* copy;
    };
    std::vector<block_copy> blocks;

    context_record* copied(const context_record* source) const
    {
        for (const auto& p : contexts)
            if (p.first == source)
                return p.second;
        return nullptr;
    }
};

// The copy of a context value that a container copy stores: the copy already
// made during this copy, or a new context of the source's bucket count and
// datatype, `parent` as parent, filled by copy_context and journalled.
context_record* copy_context_value(interpreter_state* Z, context_record* source, context_record* parent, copy_memo& memo);

// copy_context with the memo of an enclosing copy.
void copy_context_into(interpreter_state* Z, context_record* target, context_record* source, copy_memo& memo);

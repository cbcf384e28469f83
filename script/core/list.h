// List series: a doubly linked chain of value cells that several list!
// values share, each with its own position.
//
// The body has the shape of a minlist header: `head` is the first node,
// `tail` is always null and `last` is the last node. The header itself
// serves as the head marker (its `head` field is the marker's successor) and
// the address of its `tail` field as the tail marker (successor null,
// predecessor `last`), so walks stop on a null link. An empty body's head is
// the tail marker and its last the head marker.
//
// The body also keeps the chain of its live instances, so that a removal
// moves every instance standing on a removed node, not only the one it was
// made through.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct list_instance;

struct list_link {
    list_link* next;
    list_link* prev;
};

struct list_node {
    list_link links;
    tvalue value;
};

struct list_body {
    list_link* head;
    list_link* tail;  // always null
    list_link* last;
    int32_t references;       // instances on this body
    list_instance* instances;  // chain of those instances
};

struct list_instance {
    instance_header header;
    list_body* body;
    list_link* current;  // a node, or the tail marker
    list_instance* next_instance;
    list_instance* prev_instance;
};

inline list_link* head_marker(list_body* b) { return reinterpret_cast<list_link*>(&b->head); }
inline list_link* tail_marker(list_body* b) { return reinterpret_cast<list_link*>(&b->tail); }
inline bool at_tail(const list_instance* l) { return l->current->next == nullptr; }
inline list_node* node_of(list_link* link) { return reinterpret_cast<list_node*>(link); }

inline list_instance* list_of(const tvalue* v) { return reinterpret_cast<list_instance*>(v->w0.header); }

inline tvalue list_value(list_instance* list)
{
    tvalue v{};
    v.w0.header = &list->header;
    v.datatype = DT_LIST;
    return v;
}

// A new instance on a new empty body, positioned at the tail. Not journalled.
list_instance* make_list(interpreter_state* Z);

// A new instance on the same body with the same position and header flags.
// The caller journals it.
list_instance* make_list_instance(interpreter_state* Z, list_instance* list);

// Values from the current node to the tail.
int64_t list_length(const list_instance* list);

// Copy up to `count` values: from the current node forward for count >= 0,
// else the -count values just before it (all of them when fewer). A new
// instance positioned at its first value. The copy and every copy of a value
// made inside it are journalled (the copy is entered before it is filled, so
// that filling it retains nothing).
list_instance* copy_list(interpreter_state* Z, list_instance* list, int64_t count, bool deep);

// The values from node `start` forward until `count` are copied or the tail
// is reached (a negative count means no limit). The copy takes the source
// instance's header flags; journalled as copy_list.
list_instance* copy_list_range(interpreter_state* Z, list_instance* list, list_link* start, int64_t count,
                               bool deep);

// Insert `count` times before the current node: the value, or, for a
// block! or paren! without `only`, its values from its position. The
// instance ends on the first inserted node. Returns the list.
list_instance* insert_list(interpreter_state* Z, list_instance* list, const tvalue* value, bool only,
                           int64_t count);

// Unlink `count` nodes from `start` (never past the tail); with
// `free_values` each removed value the list owned is released. Every
// instance of the body that stands on a removed node moves to the first node
// after the removed run, or to the tail.
void remove_list(interpreter_state* Z, list_instance* list, list_link* start, int64_t count, bool free_values);

// Searches. The searched value is a datatype! (matched by datatype), a
// block! or paren! without `only` (a run of values), or anything else
// (matched by zn_equal with `strict`). `after` gives the position after the
// match (after the whole run; the tail when the match ends there) instead of
// the match itself, for select. With `in_place` the given instance moves
// there and is returned; otherwise a new journalled instance on the same
// body is. None when nothing matches. An empty run matches at the current
// node in a forward search (not at the tail) and nowhere backward.
tvalue find_list(interpreter_state* Z, list_instance* list, const tvalue* searched, bool only, bool strict,
                 bool in_place, bool after = false);
tvalue find_back_list(interpreter_state* Z, list_instance* list, const tvalue* searched, bool only, bool strict,
                      bool in_place, bool after = false);
tvalue find_last_list(interpreter_state* Z, list_instance* list, const tvalue* searched, bool only, bool strict,
                      bool in_place, bool after = false);

// The value a container copy stores for `value` (lists and maps): with
// `deep` a journalled copy of strings, vectors, images, blocks, lists and
// maps; contexts are copied in either mode; functions, tasks and ports are
// shared after a notice on the standard output; everything else is the cell
// as it stands. The result keeps the source cell's flags.
tvalue copy_contained_value(interpreter_state* Z, const tvalue* value, bool deep);

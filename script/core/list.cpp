// List series: bodies, instances, insertion, removal, copying and search.
#include "script/core/list.h"

#include <cstdio>
#include <cstring>

#include "script/core/compare.h"
#include "script/core/free_ops.h"
#include "script/core/image.h"
#include "script/core/map.h"
#include "script/core/memory.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/core/vector.h"
#include "script/vm/state.h"

// --- instances and bodies --------------------------------------------------------

static void link_instance(list_body* body, list_instance* list)
{
    // New instances go to the front of the chain, and the body's reference count is the number of
    // instances on it.
    list->prev_instance = nullptr;
    list->next_instance = body->instances;
    if (body->instances)
        body->instances->prev_instance = list;
    body->instances = list;
    body->references++;
}

// Take the instance off its body's chain; true when it was the last one.
static bool unlink_instance(list_instance* list)
{
    list_body* body = list->body;
    if (list->prev_instance)
        list->prev_instance->next_instance = list->next_instance;
    else
        body->instances = list->next_instance;
    if (list->next_instance)
        list->next_instance->prev_instance = list->prev_instance;
    // The body is not freed here: the caller does that, shallow or deep, when this returns true.
    return --body->references <= 0;
}

static list_instance* new_instance(interpreter_state* Z, list_body* body, list_link* current)
{
    // The allocation comes before the linking, so when it raises the body's chain is unchanged.
    // The instance is not journalled; that is left to the callers.
    auto* l = static_cast<list_instance*>(z_calloc_(Z, sizeof(list_instance)));
    init_header(&l->header, DT_LIST, running_task_id(Z));
    l->body = body;
    l->current = current;
    link_instance(body, l);
    return l;
}

list_instance* make_list(interpreter_state* Z)
{
    auto* body = static_cast<list_body*>(z_calloc_(Z, sizeof(list_body)));
    // An empty list has its head at the tail marker and its last at the head marker. Walks forward
    // stop at the link whose next is null, the tail marker, and walks back at the link whose prev
    // is null, the head marker.
    body->head = tail_marker(body);
    body->tail = nullptr;
    body->last = head_marker(body);
    try {
        return new_instance(Z, body, tail_marker(body));
    } catch (...) {
        // No instance refers to the body yet, so it would be lost if it were not freed here.
        z_free_(Z, body, sizeof(list_body));
        throw;
    }
}

list_instance* make_list_instance(interpreter_state* Z, list_instance* list)
{
    // The new instance shares the nodes and starts at the same position, but from then on its
    // position moves separately.
    list_instance* l = new_instance(Z, list->body, list->current);
    l->header.flags = list->header.flags;
    return l;
}

// The body's values belong to the instances together. Its content is owned
// (stores retain, removals release) once any instance is out of the journal;
// otherwise the oldest instance decides how a store is treated.
static const instance_header* body_holder(const list_instance* list)
{
    // A negative slot means out of the journal and settles the answer at once. Otherwise the
    // lowest slot wins: of 7, 3 and 5 it is the instance with 3.
    const instance_header* oldest = &list->header;
    for (const list_instance* l = list->body->instances; l; l = l->next_instance) {
        if (l->header.slot < 0)
            return &l->header;
        if (l->header.slot < oldest->slot)
            oldest = &l->header;
    }
    return oldest;
}

static void free_nodes(interpreter_state* Z, list_body* body, bool release)
{
    list_link* link = body->head;
    while (link->next) {
        // The next link is read first, because the node is gone after z_free_.
        list_link* next = link->next;
        if (release)
            release_value(Z, &node_of(link)->value, HOLDER_LIST);
        z_free_(Z, link, sizeof(list_node));
        link = next;
    }
    z_free_(Z, body, sizeof(list_body));
}

void free_list_instance(interpreter_state* Z, list_instance* list)
{
    // The values are not released on this path. While other instances remain, just this one goes
    // and the nodes stay.
    if (unlink_instance(list))
        free_nodes(Z, list->body, false);
    z_free_(Z, list, sizeof(list_instance));
}

void free_list(interpreter_state* Z, list_instance* list)
{
    if (unlink_instance(list)) {
        // This has to come before free_nodes, which frees the nodes and the body along with
        // releasing the values.
        retain_list_content(Z, list);
        free_nodes(Z, list->body, true);
    }
    z_free_(Z, list, sizeof(list_instance));
}

void visit_list_values(list_instance* list, cell_visitor visit, void* data)
{
    // The visitor gets the stored cell itself, not a copy. The next link is read after the call,
    // so a visitor must not remove the node it is given.
    for (list_link* link = list->body->head; link->next; link = link->next)
        visit(data, &node_of(link)->value);
}

int64_t list_length(const list_instance* list)
{
    // Counted from the instance's position, not from the head, by walking the links: at the third
    // of five nodes the result is 3.
    int64_t n = 0;
    for (const list_link* link = list->current; link->next; link = link->next)
        n++;
    return n;
}

// --- insertion and removal ---------------------------------------------------------

// Link a new node holding a copy of `cell` in front of `before`.
static list_link* link_node(interpreter_state* Z, list_link* before, const tvalue* cell)
{
    auto* node = static_cast<list_node*>(z_calloc_(Z, sizeof(list_node)));
    // The cell is copied without being retained; that is the caller's part. `before` may be the
    // tail marker, which appends, and its prev may be the head marker, so an empty list needs no
    // case of its own.
    node->value = *cell;
    node->links.next = before;
    node->links.prev = before->prev;
    before->prev->next = &node->links;
    before->prev = &node->links;
    return &node->links;
}

list_instance* insert_list(interpreter_state* Z, list_instance* list, const tvalue* value, bool only,
                           int64_t count)
{
    // Nothing is inserted for a zero or negative count, and the position stays.
    if (count <= 0)
        return list;
    const tvalue* cells = value;
    int64_t n = 1;
    // A block or paren is spliced in cell by cell from its own position, unless `only` asks for it
    // as one value. Paths always go in whole.
    if (!only && (value->datatype == DT_BLOCK || value->datatype == DT_PAREN)) {
        const block_instance* b = block_of(value);
        n = block_length(value);
        cells = b->cells + b->head + cell_position(value);
    }
    // This link stays fixed for the whole insertion, so each new node lands behind the one before
    // it: 1 2 inserted twice reads 1 2 1 2.
    list_link* before = list->current;
    list_link* first = nullptr;
    const instance_header* holder = body_holder(list);
    for (int64_t c = 0; c < count; c++)
        for (int64_t i = 0; i < n; i++) {
            list_link* link = link_node(Z, before, &cells[i]);
            if (!first)
                first = link;
            // The retain works on the cell inside the node, after the node is linked, with the
            // holder chosen once for the whole run.
            retain_on_store(Z, holder, &node_of(link)->value);
        }
    // The instance moves to the first new node. An empty block leaves `first` null and the
    // position as it was. Other instances keep standing at their old nodes.
    if (first)
        list->current = first;
    return list;
}

void remove_list(interpreter_state* Z, list_instance* list, list_link* start, int64_t count, bool free_values)
{
    list_body* body = list->body;
    // `after` becomes the first link behind the run. It stops at the tail marker, so a count of 5
    // with 2 nodes left removes 2.
    list_link* after = start;
    for (int64_t k = 0; k < count && after->next; k++)
        after = after->next;
    // Reached for a count of 0 or less and for a start at the tail marker.
    if (after == start)
        return;
    // Every instance standing inside the run moves past it.
    for (list_link* link = start; link != after; link = link->next)
        for (list_instance* l = body->instances; l; l = l->next_instance)
            if (l->current == link)
                l->current = after;
    // The run is cut out in one step before its nodes are freed. The markers stand at both ends,
    // so removing the first or last node needs no special case.
    list_link* before = start->prev;
    before->next = after;
    after->prev = before;
    // A removed value the body owns is released. A fresh one is left to the
    // journal: another fresh container may still hold it.
    const bool owned = body_holder(list)->slot < 0;
    list_link* link = start;
    while (link != after) {
        list_link* next = link->next;
        // The cell is copied out because its node is freed before the value is released.
        const tvalue cell = node_of(link)->value;
        z_free_(Z, link, sizeof(list_node));
        if (owned && is_heap(cell.datatype) && cell_header(&cell)->slot < 0) {
            if (free_values)
                release_value(Z, &cell, HOLDER_LIST);
            else
                release_to_journal(Z, &cell);  // the next recycle frees it if nothing holds it
        }
        link = next;
    }
}

// --- copying -------------------------------------------------------------------------

// Nesting of deep copies through lists and maps; a list or map that holds
// itself would otherwise copy forever. Past the limit values are shared.
static int copy_depth = 0;
// Counts nested deep copies, not nodes: a list in a list in a list reaches 3. At the limit the
// innermost copy holds the original value.
static constexpr int COPY_DEPTH_LIMIT = 1000;

static tvalue journalled(interpreter_state* Z, instance_header* h, uint16_t datatype)
{
    // The header takes the source's datatype before the cell is made from it, so the copy of a
    // file! is again a file!.
    h->datatype = datatype;
    enter_new(Z, h);
    tvalue v = header_cell(h);
    return v;
}

tvalue copy_contained_value(interpreter_state* Z, const tvalue* value, bool deep)
{
    const uint16_t dt = value->datatype;
    // These are shared with the source whether or not the copy is deep, after a notice on the
    // standard output.
    if (dt == DT_OPERATOR || dt == DT_FUNCTION || dt == DT_TASK || dt == DT_PORT) {
        std::printf("%s\n", dt == DT_TASK   ? "**** Task in block not supported yet! ****"
                            : dt == DT_PORT ? "**** Port in block not supported yet! ****"
                                            : "**** Function in block not supported yet! ****");
        std::fflush(stdout);
        return *value;
    }
    if (dt == DT_CONTEXT || dt == DT_ERROR) {
        // Copied in either mode: same bucket count and parent.
        context_record* source = context_of(value);
        copy_memo memo;
        tvalue copy = context_value(copy_context_value(Z, source, source->parent, memo));
        copy.flags = value->flags;
        return copy;
    }
    // A shallow copy, a value that is not on the heap and a copy at the depth limit all return the
    // same cell, which shares any record behind it.
    if (!deep || !is_heap(dt) || copy_depth >= COPY_DEPTH_LIMIT)
        return *value;
    tvalue copy = *value;
    // The counter is static and outlives the call, so both ways out lower it. Were it left raised
    // after a jump, later deep copies would reach the limit too early and share values.
    copy_depth++;
    try {
        switch (dt) {
        case DT_STRING:
        case DT_BINARY:
        case DT_CODE:
        case DT_FILE:
        case DT_EMAIL:
        case DT_URL:
        case DT_TAG:
        case DT_BITSET:
        case DT_KWATZ:
            copy = journalled(Z, &copy_string(Z, value)->header, dt);
            break;
        case DT_VECTOR:
            copy = vector_value(copy_vector(Z, vector_of(value)));
            break;
        case DT_IMAGE:
            copy = image_value(copy_image(Z, image_of(value)));
            break;
        case DT_BLOCK:
        case DT_PAREN:
        case DT_PATH:
        case DT_SET_PATH:
        case DT_GET_PATH:
        case DT_LIT_PATH:
            // Copied from the value's position onward. The datatype is then set on the cell, so a
            // paren or path keeps its kind.
            copy = header_cell(&copy_block(Z, value, block_length(value), true)->header);
            copy.datatype = dt;
            break;
        case DT_LIST:
            copy = list_value(copy_list(Z, list_of(value), INT64_MAX, true));
            break;
        case DT_MAP:
            copy = map_value(copy_map(Z, map_of(value), true));
            break;
        // A heap datatype without a case here stays shared even in a deep copy.
        default:
            break;
        }
    } catch (...) {
        copy_depth--;
        throw;
    }
    copy_depth--;
    copy.flags = value->flags;
    return copy;
}

list_instance* copy_list_range(interpreter_state* Z, list_instance* list, list_link* start, int64_t count,
                               bool deep)
{
    list_instance* copy = make_list(Z);
    copy->header.flags = list->header.flags;
    // Journalled before its values are copied, since copying one can raise. Values go in without a
    // retain, as the copy is fresh and has no instance outside the journal.
    enter_new(Z, &copy->header);
    // The marker does not move while nodes are linked in front of it, so the values keep their
    // order.
    list_link* tail = tail_marker(copy->body);
    // The walk ends at the tail marker or when the count reaches 0, so INT64_MAX copies everything
    // from `start`.
    for (list_link* link = start; link->next && count != 0; link = link->next, count--) {
        const tvalue cell = copy_contained_value(Z, &node_of(link)->value, deep);
        link_node(Z, tail, &cell);
    }
    // The position was still at the tail marker from make_list; now the copy starts at its first
    // value.
    copy->current = copy->body->head;
    return copy;
}

list_instance* copy_list(interpreter_state* Z, list_instance* list, int64_t count, bool deep)
{
    if (count >= 0)
        return copy_list_range(Z, list, list->current, count, deep);
    list_link* start = list->current;
    int64_t taken = 0;
    // The second prev is null once the link before `start` is the head marker, which stops the
    // walk at the first node. Standing at 4 in 1 2 3 4, a count of -2 copies 2 3, and -9 takes 3
    // steps and copies 1 2 3.
    while (taken < -count && start->prev->prev) {
        start = start->prev;
        taken++;
    }
    return copy_list_range(Z, list, start, taken, deep);
}

// --- searching ----------------------------------------------------------------------

enum search_direction { SEARCH_FORWARD, SEARCH_BACK, SEARCH_LAST };

// Whether a word's canonical text is a datatype's name.
static bool word_names_datatype(const interpreter_state* Z, const tvalue* word, unsigned datatype)
{
    const char* name = dt_name(datatype);
    const size_t n = std::strlen(name);
    // The lengths are compared first, so a word that merely begins with the name does not match
    // and memcmp stays inside the text.
    return word_length(word) == n && std::memcmp(symbol_text(Z, word_canonical(word)), name, n) == 0;
}

static bool datatype_matches(const interpreter_state* Z, const tvalue* cell, unsigned datatype,
                             search_direction direction)
{
    // Three kinds of cell can match a searched datatype: a value of that datatype, a datatype!
    // value that names it, and a word spelled like its name.
    if (cell->datatype == datatype)
        return true;
    // A search for datatype! itself matches a datatype! value whichever datatype it names.
    if (cell->datatype == DT_DATATYPE)
        return datatype == DT_DATATYPE || static_cast<unsigned>(cell->w0.half.low) == datatype;
    if (cell->datatype != DT_WORD)
        return false;
    // A word spelled as the name of datatype! itself counts in a forward search alone; back and
    // last searches pass over it.
    if (datatype == DT_DATATYPE && direction != SEARCH_FORWARD)
        return false;
    return word_names_datatype(Z, cell, datatype);
}

// The fixed terms of one search, so that all three directions share the same matching test. The
// run points into the searched block's cells and is not a copy.
struct list_search {
    interpreter_state* Z;
    const tvalue* searched;
    const tvalue* run;  // the run's cells, or null for a single value
    int64_t run_length;
    bool strict;
    search_direction direction;

    // Whether the value(s) from `link` match; `end` receives the link after
    // the match. A run that passes the tail does not match.
    bool matches(list_link* link, list_link** end) const
    {
        // The link must be a real node here, since its value is read at once. A searched datatype!
        // value is tested by type instead of by equality.
        if (!run) {
            const tvalue* cell = &node_of(link)->value;
            const bool hit = searched->datatype == DT_DATATYPE
                                 ? datatype_matches(Z, cell, static_cast<unsigned>(searched->w0.half.low), direction)
                                 : zn_equal(Z, cell, searched, strict) != 0;
            *end = link->next;
            return hit;
        }
        // The tail marker is checked before the value is read, because it carries none. On a miss
        // `end` is not written.
        for (int64_t i = 0; i < run_length; i++, link = link->next)
            if (!link->next || !zn_equal(Z, &node_of(link)->value, &run[i], strict))
                return false;
        *end = link;
        return true;
    }
};

// Step back n nodes from `link`; null when the head marker comes first.
static list_link* back_by(list_link* link, int64_t n)
{
    // From the tail marker, n = 1 gives the last node. In a list of two nodes n = 3 meets the head
    // marker and gives null.
    for (; n > 0; n--) {
        link = link->prev;
        if (!link->prev)
            return nullptr;
    }
    return link;
}

static tvalue search_list(interpreter_state* Z, list_instance* list, const tvalue* searched, bool only, bool strict,
                          bool in_place, bool after, search_direction direction)
{
    list_search s{Z, searched, nullptr, 1, strict, direction};
    // Like insert_list, a block or paren is taken as a run of values from its position unless
    // `only` is set.
    if (!only && (searched->datatype == DT_BLOCK || searched->datatype == DT_PAREN)) {
        const block_instance* b = block_of(searched);
        s.run_length = block_length(searched);
        s.run = b->cells + b->head + cell_position(searched);
    }
    list_link* found = nullptr;
    list_link* end = nullptr;
    // An empty run is found at the position itself in a forward search, if that is not the tail,
    // and `after` then changes nothing. The other directions find none.
    if (s.run && s.run_length == 0) {
        if (direction == SEARCH_FORWARD && !at_tail(list))
            found = end = list->current;
    } else if (direction == SEARCH_FORWARD) {
        for (list_link* link = list->current; link->next; link = link->next) {
            if (s.matches(link, &end)) {
                found = link;
                break;
            }
        }
    } else {
        // Starting a full run length back keeps the match in front of the starting link. From the
        // fifth node a run of two is tried at nodes 3 and 4 first, then at 2 and 3.
        list_link* from = direction == SEARCH_BACK ? list->current : tail_marker(list->body);
        for (list_link* link = back_by(from, s.run_length); link; link = back_by(link, 1))
            if (s.matches(link, &end)) {
                found = link;
                break;
            }
    }
    if (!found)
        return make_none();
    // With `after` this can be the tail marker, when the match ends the list.
    list_link* position = after ? end : found;
    // In place, the caller's own instance moves. Otherwise it stays and a journalled instance on
    // the same body carries the position.
    if (in_place) {
        list->current = position;
        return list_value(list);
    }
    list_instance* l = make_list_instance(Z, list);
    l->current = position;
    enter_new(Z, &l->header);
    return list_value(l);
}

tvalue find_list(interpreter_state* Z, list_instance* list, const tvalue* searched, bool only, bool strict,
                 bool in_place, bool after)
{
    return search_list(Z, list, searched, only, strict, in_place, after, SEARCH_FORWARD);
}

tvalue find_back_list(interpreter_state* Z, list_instance* list, const tvalue* searched, bool only, bool strict,
                      bool in_place, bool after)
{
    // Looks at the values in front of the position, nearest first; the value at the position is
    // not part of it.
    return search_list(Z, list, searched, only, strict, in_place, after, SEARCH_BACK);
}

tvalue find_last_list(interpreter_state* Z, list_instance* list, const tvalue* searched, bool only, bool strict,
                      bool in_place, bool after)
{
    // Starts from the tail marker, so the whole list is searched whatever the instance's position.
    return search_list(Z, list, searched, only, strict, in_place, after, SEARCH_LAST);
}

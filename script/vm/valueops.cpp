// The value natives: inspecting values, moving series positions, and the
// make, to and as conversions that the VM builds itself.
#include "script/vm/valueops.h"
#include "script/vm/ports.h"
#include "script/vm/tasks.h"

#include <cstring>
#include <string>

#include "script/core/backends.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/function.h"
#include "script/core/handle.h"
#include "script/core/image.h"
#include "script/core/list.h"
#include "script/core/make.h"
#include "script/core/map.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/struct.h"
#include "script/core/vector.h"
#include "script/core/words.h"
#include "script/reader/load.h"
#include "script/vm/boot.h"
#include "script/vm/compile.h"
#include "script/vm/run.h"
#include "script/vm/state.h"
#include "script/vm/vm.h"

namespace {

// The string series the position natives accept (bitset! and comment! are
// not among them).
constexpr uint64_t POSITION_STRINGS = type_bit(DT_STRING) | type_bit(DT_BINARY) | type_bit(DT_CODE) |
                                      type_bit(DT_FILE) | type_bit(DT_EMAIL) | type_bit(DT_URL) |
                                      type_bit(DT_TAG) | type_bit(DT_KWATZ);

// The string series that `as` may relabel into each other.
constexpr uint64_t AS_STRINGS = type_bit(DT_STRING) | type_bit(DT_BINARY) | type_bit(DT_FILE) |
                                type_bit(DT_EMAIL) | type_bit(DT_URL) | type_bit(DT_TAG);

// The word datatypes that op_as may relabel into each other; any pairing inside this set passes
// its check.
constexpr uint64_t WORD_FAMILY = type_bit(DT_WORD) | type_bit(DT_SET_WORD) | type_bit(DT_GET_WORD) |
                                 type_bit(DT_LIT_WORD) | type_bit(DT_REFINEMENT);

// to_from_datatype demands that a result of one of these datatypes is not empty and begins with a
// word.
constexpr uint64_t PATH_KINDS = type_bit(DT_PATH) | type_bit(DT_SET_PATH) | type_bit(DT_GET_PATH) | type_bit(DT_LIT_PATH);

// The masks hold one bit per datatype number, so a set test is a single AND and joining sets is an
// OR.
bool in(uint64_t mask, unsigned dt) { return (mask & type_bit(dt)) != 0; }
// The gate for the position helpers below: series_size treats whatever is not a block series as a
// string, so a value has to pass this test before its position is read or moved.
bool is_position_series(unsigned dt) { return in(POSITION_STRINGS, dt) || is_block_series(dt); }

// None and logic false are the two false values; an integer 0 or an empty string counts as true.
bool truthy(const tvalue* v) { return !(v->datatype == DT_NONE || (v->datatype == DT_LOGIC && v->w0.half.low == 0)); }

// The datatype number sits in the low half of the first word, where op_make, op_to and op_as read
// it back from their type argument.
tvalue datatype_value(unsigned dt)
{
    tvalue v{};
    v.datatype = DT_DATATYPE;
    v.w0.half.low = static_cast<int32_t>(dt);
    return v;
}

// Elements from the head to the tail of a string or block series.
int64_t series_size(const tvalue* v)
{
    // The size ignores the position held in the value: two values on the same block, at positions
    // 0 and 3, both get the full distance from head to tail.
    if (is_block_series(v->datatype)) {
        const block_instance* b = block_of(v);
        return b->tail - b->head;
    }
    const string_instance* s = string_of(v);
    return s->tail - s->head;
}

// Keeps a position within 0 to size, both ends included. With size 5, a position of -1 becomes 0,
// 6 becomes 5, and 5 stays as the tail.
int32_t clamp_position(int64_t p, int64_t size)
{
    if (p < 0)
        return 0;
    return static_cast<int32_t>(p > size ? size : p);
}

// The series moved to a new position (clamped into the series). A block
// held by a word carries its count of compiled cells along.
void move_series(tvalue* v, int64_t position, bool held_by_word, int32_t compiled_delta, bool set_compiled)
{
    // The old position is read before the new one is stored, because the compiled count below is
    // shifted only when the clamped position really changed. A next at the tail leaves both alone.
    const int32_t old = v->w1.half.low;
    const int32_t p = clamp_position(position, series_size(v));
    v->w1.half.low = p;
    // Two ways to carry the count along: next and back shift it by their delta, while skip passes
    // set_compiled and puts it at the new position itself. The count lives in the shared
    // block_instance, so a value not held by a word must not touch it.
    if (held_by_word && is_block_series(v->datatype) && p != old) {
        block_instance* b = block_of(v);
        b->compiled = set_compiled ? p : b->compiled + compiled_delta;
    } else if (held_by_word && is_block_series(v->datatype) && set_compiled) {
        // A skip that ends where it began still sets the count to the position, unlike next and
        // back, which change nothing in that case.
        block_of(v)->compiled = p;
    }
}

// The position of a series, a position past the tail counting as the tail.
int64_t effective_position(const tvalue* v)
{
    // Clamps for reading only; the value keeps its stored position. With size 5, a stored 9 reads
    // as 5, so a following back lands on 4.
    const int64_t size = series_size(v);
    const int64_t p = v->w1.half.low;
    return p > size ? size : (p < 0 ? 0 : p);
}

// --- lists ------------------------------------------------------------------------

list_link* first_node(list_body* b) { return b->head; }

// True on the first node and on the head marker itself. step_value asks this before going back, so
// that the current node never becomes the marker, which carries no value.
bool at_first(const list_instance* l) { return l->current->prev == head_marker(l->body) || l->current == head_marker(l->body); }

// A new journalled instance on the same body at `node`, or the list itself
// moved when it is a word's own value.
void move_list(interpreter_state* Z, const tvalue* list, list_link* node, bool in_place, tvalue* out)
{
    // Taken before out is written, since the opcodes pass the same register as both list and out.
    list_instance* l = list_of(list);
    if (in_place) {
        // Moving in place changes the instance itself, so every value that refers to this instance
        // sees the new current node. The other branch leaves the given instance where it was.
        l->current = node;
        *out = *list;
        return;
    }
    // The new instance is entered in the journal before it is stored in the register. Its body is
    // shared with the old one, so a change to the values shows through both.
    list_instance* moved = make_list_instance(Z, l);
    moved->current = node;
    enter_new(Z, &moved->header);
    // The flags word belongs to the register and not to the value put in it, so it is saved around
    // the assignment of the whole cell.
    const uint16_t flags = out->flags;
    *out = list_value(moved);
    out->flags = flags;
}

list_link* list_step(list_instance* l, int64_t k)
{
    // Walks node by node, so the cost grows with the offset, but a huge offset stops at the end of
    // the list. If the first loop stops early, k is still positive and the second loop does not
    // run.
    list_link* n = l->current;
    // The tail marker is the node without a next, and a forward walk may rest on it: from the
    // first of three values, an offset of 10 ends on the marker.
    for (; k > 0 && n->next != nullptr; k--)
        n = n->next;
    // A backward walk stops at the first node instead of the head marker: from the second node, an
    // offset of -5 moves back once.
    for (; k < 0 && n->prev != head_marker(l->body) && n != head_marker(l->body); k++)
        n = n->prev;
    return n;
}

// --- words as series arguments ---------------------------------------------------------

// The cell a word names, found from the current context outward; a
// function's local word is its slot in the running call of the function.
tvalue* word_cell(interpreter_state* Z, const tvalue* word)
{
    // The result points at the live cell, so callers such as step and op_skip change the word's
    // value by writing through it.
    context_record* found_in = nullptr;
    // The lookup goes by the canonical symbol, while the errors below report the spelling the
    // script used.
    minmap_entry* e = find_word(Z, Z->C, word_canonical(word), &found_in);
    const char* name = symbol_text(Z, word_spelling(word));
    if (!e)
        no_value(Z, name);
    // For a function's local word the entry holds a slot number instead of a value. The context
    // where the word was found leads to its owner, and the owner to the frame of its running call;
    // without such a frame the word has no cell and not_bound is raised.
    if (e->value.datatype == LOCAL_WORD) {
        tvalue* frame = found_in && found_in->owner ? local_frame(Z, found_in->owner) : nullptr;
        if (!frame)
            not_bound(Z, name);
        return &frame[e->value.w1.half.low];
    }
    return &e->value;
}

enum step_kind { STEP_NEXT, STEP_BACK };

// next and back of a value (not a word).
void step_value(interpreter_state* Z, step_kind k, const tvalue* v, bool in_place, bool held, const tvalue* arg,
                tvalue* out)
{
    // One signed step serves the number, character and series cases; lists use the kind itself
    // because they follow links.
    const int delta = k == STEP_NEXT ? 1 : -1;
    tvalue r = *v;
    switch (v->datatype) {
    case DT_INTEGER:
        // The sum is done on unsigned values because signed overflow is undefined in C++. The next
        // of the largest integer thus wraps to the smallest one.
        r.w0.integer = static_cast<int64_t>(static_cast<uint64_t>(v->w0.integer) + static_cast<uint64_t>(static_cast<int64_t>(delta)));
        break;
    case DT_CHAR:
        // Characters wrap within one byte: next of 255 gives 0, and back of 0 gives -1 & 0xFF,
        // which is 255.
        r.w0.half.low = (v->w0.half.low + delta) & 0xFF;
        break;
    case DT_LIST: {
        list_instance* l = list_of(v);
        // Next can reach the tail marker but not pass it, and back halts at the first node. When
        // nothing moves, move_list is still called, so a list given by value yields a new instance
        // all the same.
        list_link* n = l->current;
        if (k == STEP_NEXT && n->next != nullptr)
            n = n->next;
        else if (k == STEP_BACK && !at_first(l))
            n = n->prev;
        move_list(Z, v, n, in_place, out);
        return;
    }
    // The error names arg, not v: for a word argument the script is told about the word it passed
    // and not about the cell's content.
    default:
        if (!is_position_series(v->datatype))
            invalid_argument(Z, arg);
        {
            // The step starts from the clamped position and move_series clamps the result again,
            // so neither end can be overrun.
            const int64_t p = effective_position(v);
            move_series(&r, p + delta, held, delta, false);
        }
        break;
    }
    *out = r;
}

void step(interpreter_state* Z, step_kind k, const tvalue* series, tvalue* out)
{
    // A word argument is stepped in place: the cell is both source and destination, and the
    // caller's register then receives a copy. This works because step_value builds its result in a
    // local before storing it.
    if (series->datatype == DT_WORD) {
        tvalue* cell = word_cell(Z, series);
        step_value(Z, k, cell, true, true, series, cell);
        *out = *cell;
        return;
    }
    // A value that does not come from a word is left as it was; the moved position appears in out
    // alone.
    step_value(Z, k, series, false, false, series, out);
}

// skip of a series value by an integer or logic offset.
void skip_series(interpreter_state* Z, const tvalue* v, const tvalue* offset, bool held, tvalue* out)
{
    // A logic offset maps true to 0 and false to 1, so true stays at the position and false moves
    // one element on.
    int64_t k;
    if (offset->datatype == DT_INTEGER)
        k = offset->w0.integer;
    else if (offset->datatype == DT_LOGIC)
        k = offset->w0.half.low ? 0 : 1;
    else
        invalid_argument(Z, offset);
    tvalue r = *v;
    const int64_t p = effective_position(v);
    const int64_t size = series_size(v);
    // The offset is compared with the room left before anything is added, so p + k cannot
    // overflow. With size 10 and position 4, an offset of 100 gives 10, -9 gives 0 and -3 gives 1.
    int64_t target = p;
    if (k > 0)
        target = k > size - p ? size : p + k;
    else if (k < 0)
        target = k < -p ? 0 : p + k;
    // With set_compiled true the delta is not used: the block's count becomes the target position,
    // however far the skip went.
    move_series(&r, target, held, 0, true);
    *out = r;
}

void skip_list(interpreter_state* Z, const tvalue* v, const tvalue* offset, bool in_place, tvalue* out)
{
    // The same offset rule as for the other series; list_step then bounds the walk at both ends of
    // the list.
    int64_t k;
    if (offset->datatype == DT_INTEGER)
        k = offset->w0.integer;
    else if (offset->datatype == DT_LOGIC)
        k = offset->w0.half.low ? 0 : 1;
    else
        invalid_argument(Z, offset);
    move_list(Z, v, list_step(list_of(v), k), in_place, out);
}

// --- conversions ----------------------------------------------------------------------

// The general conversion; the result keeps the register's flags word.
void general_make(interpreter_state* Z, tvalue* out, unsigned target, const tvalue* spec)
{
    // The result is built in a local cell, so out keeps its old contents until zn_make has
    // returned, even where spec lies in the same register.
    const uint16_t flags = out->flags;
    tvalue r{};
    zn_make(Z, &r, target, spec);
    *out = r;
    out->flags = flags;
}

// The text of a value as a journalled string of `datatype`.
tvalue text_of_value(interpreter_state* Z, const tvalue* spec, uint16_t datatype)
{
    string_instance* s = zn_to_string(Z, spec);
    // The datatype is recorded twice, in the string's header and in the value that refers to it,
    // and the two have to be set together.
    s->header.datatype = datatype;
    return string_value(s, datatype);
}

// A new journalled block read from a copy of the text with the given
// lenient mode (the reader stops at a NUL byte).
block_instance* load_with(interpreter_state* Z, const char* text, int64_t length, int lenient)
{
    // The copy gives the reader a terminating NUL right after the requested length, whatever
    // follows the text in its own buffer.
    const std::string copy(text, static_cast<size_t>(length));
    // The lenient mode is interpreter state that later loads also see, so it is put back on the
    // normal path and on the raising one. Without the catch, a text that fails to read would leave
    // this mode switched on.
    const int32_t saved = Z->lenient_load;
    Z->lenient_load = lenient;
    block_instance* b;
    try {
        b = load_string_copy(Z, copy.c_str());
    } catch (...) {
        Z->lenient_load = saved;
        throw;
    }
    Z->lenient_load = saved;
    return b;
}

tvalue retyped_block(block_instance* b, uint16_t datatype)
{
    // This relabels the block itself and not only the value, so it is meant for a block that was
    // just made; on a shared block it would change the header under the other values.
    b->header.datatype = datatype;
    return block_value(b, datatype);
}

// The text of a string or lit-string spec.
void spec_text(interpreter_state* Z, const tvalue* spec, const char** text, int64_t* length)
{
    // A lit-string has no string instance: its cell carries the interned text's number in the low
    // half and the length in the high half, which is read as unsigned.
    if (spec->datatype == DT_LIT_STRING) {
        *text = interned_text(Z, static_cast<uint32_t>(spec->w0.half.low));
        *length = static_cast<uint32_t>(spec->w0.half.high);
    } else {
        *text = string_at(spec);
        *length = string_length(spec);
    }
}

// A new empty journalled block.
block_instance* new_block(interpreter_state* Z, int32_t count)
{
    // Each new block is entered in the journal before it is filled, so callers can append to it at
    // once.
    block_instance* b = make_block(Z, count);
    enter_new(Z, &b->header);
    return b;
}

// Deep copy of a block series from its position to its tail.
block_instance* copy_rest(interpreter_state* Z, const tvalue* block)
{
    return copy_block(Z, block, block_length(block), true);
}

// A block of set-word and value pairs, one per word of the context in
// word order.
block_instance* context_to_block(interpreter_state* Z, context_record* c)
{
    block_instance* b = new_block(Z, 8);
    // A context without a word order gives an empty block and not an error.
    if (!c->order)
        return b;
    for (minlist_node* n = c->order->head; n != minlist_end(c->order); n = n->next) {
        // The cast relies on the list node being the first member of word_node; moving that member
        // would break this walk.
        const minmap_entry* e = reinterpret_cast<word_node*>(n)->entry;
        tvalue w{};
        w.datatype = DT_SET_WORD;
        w.w0.half.low = static_cast<int32_t>(e->canonical);
        w.w0.half.high = static_cast<int32_t>(e->spelling);
        // The set-word cell also carries the length of its spelling, cut to WORD_LENGTH_LIMIT so
        // that a very long name stays within what a word cell may state.
        w.w1.half.low = static_cast<int32_t>(std::strlen(symbol_text(Z, e->spelling)));
        if (w.w1.half.low > static_cast<int32_t>(WORD_LENGTH_LIMIT))
            w.w1.half.low = WORD_LENGTH_LIMIT;
        append_block(Z, b, &w);
        append_block(Z, b, &e->value);
    }
    return b;
}

// A block of a list's values from its current node.
block_instance* list_to_block(interpreter_state* Z, const tvalue* list)
{
    // The list's length is the starting size of the block; a count that does not fit in 32 bits
    // falls back to 0 and leaves the growing to append_block.
    block_instance* b = new_block(Z, static_cast<int32_t>(list_length(list_of(list)) < INT32_MAX ? list_length(list_of(list)) : 0));
    // The walk ends at the tail marker, which has no next and holds no value. A list positioned on
    // the marker therefore gives an empty block.
    for (list_link* n = list_of(list)->current; n->next != nullptr; n = n->next)
        append_block(Z, b, &node_of(n)->value);
    return b;
}

// Bytes of a payload word, most significant first.
void append_reversed(interpreter_state* Z, string_instance* s, const void* word)
{
    // The reversal assumes a machine that stores the lowest byte first. The integer 258 then comes
    // out as six 0 bytes followed by 1 and 2.
    unsigned char bytes[8];
    std::memcpy(bytes, word, 8);
    char reversed[8];
    for (int i = 0; i < 8; i++)
        reversed[i] = static_cast<char>(bytes[7 - i]);
    append_string(Z, s, reversed, 8);
}

tvalue new_binary(interpreter_state* Z, const char* bytes, int64_t n)
{
    string_instance* s = make_string(Z, bytes, n);
    s->header.datatype = DT_BINARY;
    enter_new(Z, &s->header);
    return string_value(s, DT_BINARY);
}

// A block [vector! type count] (count optional when `count_optional`): the
// shape `as` and `to` take for vectors.
bool vector_spec(interpreter_state* Z, const tvalue* block, bool count_optional)
{
    // The length counts from the block's position, so a vector description may begin in the middle
    // of a longer block.
    const int32_t n = block_length(block);
    if (n != 3 && !(count_optional && n == 2))
        return false;
    const tvalue* head = pick_block(block, 1);
    const tvalue* type = pick_block(block, 2);
    // The canonical symbol is compared, so the spelling used in the script does not have to match
    // letter for letter.
    if (head->datatype != DT_WORD || std::strcmp(symbol_text(Z, word_canonical(head)), "vector!") != 0)
        return false;
    // A struct as element type is accepted only in the strict form, which op_as uses. With an
    // optional count, as in op_to, the type must be a word.
    if (type->datatype != DT_WORD && !(type->datatype == DT_STRUCT && !count_optional))
        return false;
    // With two values the test stops here, before a third value that does not exist would be
    // picked.
    return n == 2 || pick_block(block, 3)->datatype == DT_INTEGER;
}

// Branches that build their value in r fall through to the end, where it is stored with the
// register's flags kept. Branches that hand out to another function return at once, since storing
// r afterwards would overwrite that function's result.
void make_from_datatype(interpreter_state* Z, const tvalue* type, const tvalue* spec, tvalue* out)
{
    const unsigned t = static_cast<unsigned>(type->w0.half.low);
    tvalue r = *out;
    // A datatype as the spec is settled before any other case: it can make a typeset or a word,
    // and each other target refuses it.
    if (spec->datatype == DT_DATATYPE) {
        if (t != DT_TYPESET && t != DT_WORD)
            invalid_argument(Z, spec);
        general_make(Z, out, t, spec);
        return;
    }
    if (is_block_series(t)) {
        const uint16_t dt = static_cast<uint16_t>(t);
        if (spec->datatype == DT_INTEGER) {
            // A capacity below 0 gives an empty block after make_block's
            // "Invalid size" line; one past the 32-bit range cannot be a
            // block.
            if (spec->w0.integer > INT32_MAX)
                cannot_make(Z, t, spec);
            const int32_t n = spec->w0.integer < 0 ? -1 : static_cast<int32_t>(spec->w0.integer);
            r = retyped_block(new_block(Z, n), dt);
        } else if (spec->datatype == DT_STRING || spec->datatype == DT_LIT_STRING) {
            const char* text;
            int64_t length;
            spec_text(Z, spec, &text, &length);
            // The reader would stop at a NUL, so a string containing one is not read as source.
            // Its whole text is copied into a single cell of datatype DT_KWATZ instead, and the
            // block holds just that cell.
            if (spec->datatype == DT_STRING && std::memchr(text, 0, static_cast<size_t>(length))) {
                block_instance* b = new_block(Z, 1);
                string_instance* s = copy_string(Z, spec);
                s->header.datatype = DT_KWATZ;
                enter_new(Z, &s->header);
                const tvalue k = string_value(s, DT_KWATZ);
                append_block(Z, b, &k);
                r = retyped_block(b, dt);
            } else {
                // Mode 2 is the lenient setting of make; the same text converted by to is read
                // with mode 1.
                r = retyped_block(load_with(Z, text, length, 2), dt);
            }
        } else if (is_block_series(spec->datatype)) {
            // The copy is deep and runs from the spec's position, so the new block shares no
            // nested blocks with the old one, and the cells before the position are left out.
            r = retyped_block(copy_rest(Z, spec), dt);
        } else {
            invalid_argument(Z, spec);
        }
    } else {
        switch (t) {
        case DT_IMAGE: {
            if (spec->datatype != DT_PAIR)
                invalid_argument(Z, spec);
            image_instance* image = make_image(Z, nullptr, spec->w0.integer, spec->w1.integer);
            enter_new(Z, &image->header);
            r = image_value(image);
            break;
        }
        case DT_LIST: {
            // None and an integer both give an empty list; the integer's value is not used.
            list_instance* l = make_list(Z);
            enter_new(Z, &l->header);
            if (is_block_series(spec->datatype)) {
                insert_list(Z, l, spec, false, 1);
                // The insertion may leave the current node elsewhere, so the new list is set back
                // to its first value.
                l->current = first_node(l->body);
            } else if (spec->datatype != DT_NONE && spec->datatype != DT_INTEGER) {
                invalid_argument(Z, spec);
            }
            r = list_value(l);
            break;
        }
        case DT_MAP: {
            map_instance* m;
            if (spec->datatype == DT_NONE) {
                m = make_map(Z, 0);
                enter_new(Z, &m->header);
            } else if (spec->datatype == DT_INTEGER) {
                // make_map takes any count: 0 gives the default size,
                // small or negative counts the smallest table.
                m = make_map(Z, spec->w0.integer);
                enter_new(Z, &m->header);
            } else if (spec->datatype == DT_BLOCK) {
                // The block holds keys and values in turn, so half its length is the number of
                // entries to make room for: six cells ask for three.
                m = make_map(Z, block_length(spec) / 2);
                enter_new(Z, &m->header);
                insert_map(Z, m, spec);
            } else if (spec->datatype == DT_MAP) {
                m = copy_map(Z, map_of(spec), true);
            } else {
                invalid_argument(Z, spec);
            }
            r = map_value(m);
            break;
        }
        case DT_DATATYPE:
            // Only numbers that name a datatype: dt_names has no entry
            // past the last one.
            if (spec->datatype != DT_INTEGER || spec->w0.integer < 0 || spec->w0.integer >= DATATYPE_COUNT)
                invalid_argument(Z, spec);
            r = datatype_value(static_cast<unsigned>(spec->w0.integer));
            break;
        case DT_CONTEXT: {
            if (spec->datatype != DT_BLOCK)
                invalid_argument(Z, spec);
            // The block's length serves as the size hint, with a minimum of 2. The new context's
            // parent is the context the body block belongs to, not the one that is running.
            const int32_t n = block_length(spec);
            context_record* c = make_context(Z, static_cast<uint32_t>(n < 2 ? 2 : n), CONTEXT_ORDINARY,
                                             block_of(spec)->context);
            enter_new(Z, &c->header);
            // The context is in the journal before its body runs, because the body is script code
            // and may allocate or raise. The call writes the finished context to out by itself.
            run_context_body(Z, c, spec, false, out);
            return;
        }
        case DT_ERROR:
            if (spec->datatype != DT_STRING && spec->datatype != DT_BLOCK)
                invalid_argument(Z, spec);
            make_error(Z, spec);
        case DT_LIBRARY:
            invalid_argument(Z, type);
        case DT_PORT:
            make_port_value(Z, spec, out);
            return;
        case DT_TASK:
            make_task_value(Z, spec, out);
            return;
        case DT_NODE:
            make_node_value(Z, spec, out);
            return;
        // Targets without a case of their own go to the general conversion, which also decides
        // whether the spec suits them.
        default:
            general_make(Z, out, t, spec);
            return;
        }
    }
    // The common end for the branches that filled r; the flags are read before the cell is
    // overwritten.
    const uint16_t flags = out->flags;
    *out = r;
    out->flags = flags;
}


// Laid out like make_from_datatype: results built in r reach the shared ending, while calls of
// general_make write out themselves and return. The target picks the outer case and the spec's
// datatype the inner one.
void to_from_datatype(interpreter_state* Z, const tvalue* type, const tvalue* spec, tvalue* out)
{
    const unsigned t = static_cast<unsigned>(type->w0.half.low);
    const unsigned sdt = spec->datatype;
    tvalue r;
    switch (t) {
    case DT_STRING:
    case DT_EMAIL:
    case DT_URL:
    case DT_TAG:
    case DT_FILE:
        // Sources made of several values, and a few special ones, need the general conversion; the
        // rest become text through zn_to_string and take the target's datatype.
        if (sdt == DT_BLOCK || sdt == DT_PAREN || sdt == DT_LIST || sdt == DT_TYPESET || sdt == DT_HANDLE ||
            (t == DT_FILE && sdt == DT_PATH)) {
            general_make(Z, out, t, spec);
            return;
        }
        r = text_of_value(Z, spec, static_cast<uint16_t>(t));
        break;
    case DT_BINARY: {
        switch (sdt) {
        case DT_INTEGER:
        case DT_REAL:
        case DT_PERCENT:
        case DT_COMPLEX: {
            // Sixteen bytes match two payload words, the most that is appended here: a complex
            // adds both its words, the other numbers only the first.
            r = new_binary(Z, nullptr, 16);
            append_reversed(Z, string_of(&r), &spec->w0);
            if (sdt == DT_COMPLEX)
                append_reversed(Z, string_of(&r), &spec->w1);
            break;
        }
        case DT_TUPLE: {
            uint8_t bytes[16];
            // A tuple is packed into its two payload words: a 16-bit count, then up to 14 element
            // bytes. For 1.2.3 the count is 3 and the bytes at offsets 2 to 4 are copied; the cap
            // of 14 keeps the read inside the local array.
            std::memcpy(bytes, &spec->w0, 8);
            std::memcpy(bytes + 8, &spec->w1, 8);
            uint16_t n;
            std::memcpy(&n, bytes, 2);
            r = new_binary(Z, reinterpret_cast<const char*>(bytes + 2), n < 14 ? n : 14);
            break;
        }
        case DT_VECTOR: {
            const vector_instance* v = vector_of(spec);
            // The element size is widened to 64 bits before the multiplication, so the byte count
            // of a large vector does not wrap in 32 bits. The bytes are taken in memory order,
            // without the reversal done for single numbers.
            r = new_binary(Z, static_cast<const char*>(v->data), static_cast<int64_t>(v->t_size) * v->length);
            break;
        }
        case DT_STRUCT:
            r = struct2binary(Z, struct_of(spec));
            break;
        default:
            // Collections go to the general conversion; whatever is left contributes the bytes of
            // its text.
            if (is_block_series(sdt) || sdt == DT_LIST || sdt == DT_TYPESET) {
                general_make(Z, out, t, spec);
                return;
            }
            r = text_of_value(Z, spec, DT_BINARY);
            break;
        }
        break;
    }
    // These targets cannot be reached by to, whatever the spec is, so the error names the type
    // argument and not the spec.
    case DT_MAP:
    case DT_DATATYPE:
    case DT_CONTEXT:
    case DT_ERROR:
    case DT_PORT:
    case DT_LIBRARY:
    case DT_NODE:
        invalid_argument(Z, type);
    default: {
        if (!is_block_series(t)) {
            general_make(Z, out, t, spec);
            return;
        }
        block_instance* b;
        // Text is read as source, so a string holding three values gives a block of three cells
        // and not one cell holding the string.
        if (sdt == DT_STRING || sdt == DT_URL || sdt == DT_LIT_STRING) {
            const char* text;
            int64_t length;
            spec_text(Z, spec, &text, &length);
            b = load_with(Z, text, length, 1);
        } else if (is_block_series(sdt)) {
            b = copy_rest(Z, spec);
        } else if (sdt == DT_LIST) {
            b = list_to_block(Z, spec);
        } else if (sdt == DT_MAP) {
            b = to_block_map(Z, map_of(spec));
        } else if (sdt == DT_CONTEXT || sdt == DT_ERROR || sdt == DT_PORT) {
            // A port begins with its context.
            b = context_to_block(Z, context_of(spec));
        } else {
            // A value with no conversion of its own is wrapped: the integer 5 becomes a block
            // whose single cell is 5.
            b = new_block(Z, 1);
            append_block(Z, b, spec);
        }
        // Checked after the conversion, because the first value is known only once the text has
        // been read or the cells copied. The empty test comes first, since an empty block has no
        // cell at its head to look at.
        if (in(PATH_KINDS, t) && (b->tail == b->head || b->cells[b->head].datatype != DT_WORD))
            invalid_argument(Z, spec);
        r = retyped_block(b, static_cast<uint16_t>(t));
        break;
    }
    }
    const uint16_t flags = out->flags;
    *out = r;
    out->flags = flags;
}

}  // namespace

// --- inspecting -------------------------------------------------------------------

void op_type(interpreter_state* Z, const tvalue* value, const tvalue* word_flag, tvalue* out)
{
    tvalue r = *value;
    // Without a flag, or with none or false in it, the result is a datatype value; otherwise it is
    // a word made from the datatype's name.
    if (word_flag && truthy(word_flag)) {
        r = make_word(Z, dt_name(value->datatype));
    } else {
        r = datatype_value(value->datatype);
    }
    // The value and out may be the same register, so the result is finished in r, with the flags
    // taken over, before the register is replaced.
    r.flags = out->flags;
    *out = r;
}

void op_mold(interpreter_state* Z, const tvalue* value, tvalue* out)
{
    string_instance* s = mold(Z, value);
    // The molded text is labelled as a string before it is journalled, so header and value agree
    // on the datatype.
    s->header.datatype = DT_STRING;
    enter_new(Z, &s->header);
    const uint16_t flags = out->flags;
    *out = string_value(s);
    out->flags = flags;
}

void op_length(interpreter_state* Z, const tvalue* series, tvalue* out)
{
    // The count is worked out completely before out is written, because the opcode passes one
    // register for both. A bitset counts bits, 8 for each byte, so 4 bytes give 32; a character
    // counts as 1.
    int64_t n;
    const unsigned dt = series->datatype;
    // A block series first, the commonest (the datatypes below are apart).
    if (is_block_series(dt))
        n = block_length(series);
    else if (dt == DT_CHAR)
        n = 1;
    else if (in(POSITION_STRINGS, dt))
        n = string_length(series);
    else if (dt == DT_LIT_STRING)
        n = static_cast<uint32_t>(series->w0.half.high);
    else if (dt == DT_BITSET)
        n = string_length(series) * 8;
    else if (dt == DT_TUPLE) {
        // The element count is the first 16 bits of the tuple's payload, the same layout that the
        // conversion to binary reads.
        uint16_t count;
        std::memcpy(&count, &series->w0, 2);
        n = count;
    } else if (dt == DT_VECTOR)
        n = vector_of(series)->length;
    else if (dt == DT_LIST)
        n = list_length(list_of(series));
    else if (dt == DT_MAP)
        n = map_of(series)->in_use;
    else if (dt == DT_PORT)
        n = port_length(Z, series);
    else
        invalid_argument(Z, series);
    // Only the datatype and payload are replaced; the flags word stays with the register.
    const uint16_t flags = out->flags;
    *out = make_integer(n);
    out->flags = flags;
}

// --- positions --------------------------------------------------------------------

void op_next(interpreter_state* Z, const tvalue* series, tvalue* out) { step(Z, STEP_NEXT, series, out); }
void op_back(interpreter_state* Z, const tvalue* series, tvalue* out) { step(Z, STEP_BACK, series, out); }

void op_skip(interpreter_state* Z, const tvalue* series, const tvalue* offset, tvalue* out)
{
    // The offset is checked before the series, so when both are wrong the error names the offset.
    if (offset->datatype != DT_INTEGER && offset->datatype != DT_LOGIC)
        invalid_argument(Z, offset);
    if (series->datatype == DT_WORD) {
        tvalue* cell = word_cell(Z, series);
        // For a word holding a number, skip adds the offset to the word's own value. A logic
        // offset has no meaning there and is refused. An integer wraps at 64 bits and a character
        // at 256: character 250 skipped by 10 gives 4.
        if (cell->datatype == DT_INTEGER || cell->datatype == DT_CHAR) {
            if (offset->datatype != DT_INTEGER)
                invalid_argument(Z, offset);
            if (cell->datatype == DT_INTEGER)
                cell->w0.integer = static_cast<int64_t>(static_cast<uint64_t>(cell->w0.integer) +
                                                        static_cast<uint64_t>(offset->w0.integer));
            else
                cell->w0.half.low = static_cast<int32_t>(
                    (static_cast<uint64_t>(static_cast<int64_t>(cell->w0.half.low)) + static_cast<uint64_t>(offset->w0.integer)) & 0xFF);
        } else if (is_position_series(cell->datatype)) {
            // The cell is source and destination at once, and held is true so that a block's
            // compiled count follows the new position.
            skip_series(Z, cell, offset, true, cell);
        } else {
            invalid_argument(Z, series);
        }
        *out = *cell;
        return;
    }
    if (series->datatype == DT_LIST)
        skip_list(Z, series, offset, false, out);
    else if (is_position_series(series->datatype))
        skip_series(Z, series, offset, false, out);
    else
        invalid_argument(Z, series);
}

void op_head(interpreter_state* Z, const tvalue* series, tvalue* out)
{
    if (series->datatype == DT_LIST) {
        // A list is moved through a new instance, so the list that was passed in keeps its current
        // node.
        move_list(Z, series, first_node(list_of(series)->body), false, out);
        return;
    }
    if (!is_position_series(series->datatype))
        invalid_argument(Z, series);
    tvalue r = *series;
    // Position 0 stands for the series' own head, wherever that lies in the storage. The block's
    // compiled count is not touched, as the move is not made through a word.
    r.w1.half.low = 0;
    *out = r;
}

void op_tail(interpreter_state* Z, const tvalue* series, tvalue* out)
{
    if (series->datatype == DT_LIST) {
        // The tail of a list is its marker node, which has no value; stepping back from it reaches
        // the last value.
        move_list(Z, series, tail_marker(list_of(series)->body), false, out);
        return;
    }
    if (!is_position_series(series->datatype))
        invalid_argument(Z, series);
    tvalue r = *series;
    // The position of the tail equals the size, so a series of 5 elements gives position 5, one
    // past its last element.
    r.w1.half.low = static_cast<int32_t>(series_size(series));
    *out = r;
}

void op_index(interpreter_state* Z, const tvalue* series, tvalue* out)
{
    int64_t index;
    if (series->datatype == DT_LIST) {
        const list_instance* l = list_of(series);
        // Lists store no position, so it is counted from the head node on each call, starting at
        // 1. On the tail marker of a list with three values the result is 4.
        index = 1;
        for (list_link* n = l->body->head; n != l->current && n->next != nullptr; n = n->next)
            index++;
    } else if (is_position_series(series->datatype)) {
        // Positions are stored from 0 and reported from 1. The stored value is used as it stands,
        // without being cut to the tail.
        index = static_cast<int64_t>(series->w1.half.low) + 1;
    } else {
        invalid_argument(Z, series);
    }
    const uint16_t flags = out->flags;
    *out = make_integer(index);
    out->flags = flags;
}

void op_set_newline(interpreter_state* Z, const tvalue* target, const tvalue* value, tvalue* out)
{
    // The argument's form picks the mark: through a word the flag of the whole block is set, while
    // a block value marks the cell at its position. op_newline_q makes the same distinction when
    // reading.
    const bool through_word = target->datatype == DT_WORD;
    const tvalue* block = through_word ? word_cell(Z, target) : target;
    if (block->datatype != DT_BLOCK && block->datatype != DT_PAREN)
        invalid_argument(Z, target);
    if (value->datatype != DT_LOGIC)
        invalid_argument(Z, value);
    block_instance* b = block_of(block);
    // A block carries the id of the task it belongs to, and a different running task may not
    // change it. The check comes before both kinds of write.
    if (b->header.task_id != running_task_id(Z))
        cannot_change(Z);
    const uint16_t truth = value->w0.half.low ? 1 : 0;
    if (through_word) {
        b->header.flags = truth;
    } else {
        // The cell's index is the head plus the position, summed in 64 bits. The tail is out of
        // range here, as there is no cell to mark.
        const int64_t at = static_cast<int64_t>(b->head) + block->w1.half.low;
        if (block->w1.half.low < 0 || at >= b->tail)
            out_of_range(Z);
        b->cells[at].flags = truth;
    }
    // The block may be read from the register that out names, so it is copied to a local before
    // the store.
    const tvalue r = *block;
    *out = r;
}

void op_newline_q(interpreter_state* Z, const tvalue* target, tvalue* out)
{
    const bool through_word = target->datatype == DT_WORD;
    const tvalue* block = through_word ? word_cell(Z, target) : target;
    if (block->datatype != DT_BLOCK && block->datatype != DT_PAREN)
        invalid_argument(Z, target);
    const block_instance* b = block_of(block);
    uint16_t flags;
    // At the tail there is no cell, so the flag of the block itself is read there, the same one
    // that a word argument gives. A position past the tail or below 0 raises the range error.
    const int64_t at = static_cast<int64_t>(b->head) + block->w1.half.low;
    if (through_word || at == b->tail)
        flags = b->header.flags;
    else if (block->w1.half.low >= 0 && at < b->tail)
        flags = b->cells[at].flags;
    else
        out_of_range(Z);
    tvalue r{};
    r.datatype = DT_LOGIC;
    r.w0.half.low = flags;
    *out = r;
}

// --- conversions ------------------------------------------------------------------

namespace {

// The memory a handle points at; a null handle raises script/no-handle.
void* handle_memory(interpreter_state* Z, const tvalue* handle)
{
    void* p = handle_of(handle)->pointer;
    if (!p)
        handle_not_set(Z);
    return p;
}

}  // namespace

void op_as(interpreter_state* Z, const tvalue* type, const tvalue* series, tvalue* out)
{
    tvalue r;
    if (type->datatype == DT_DATATYPE) {
        const unsigned t = static_cast<unsigned>(type->w0.half.low);
        const unsigned s = series->datatype;
        // A relabel stays within one family: strings, blocks, words, or context and error. The
        // members of a family are taken to share one cell layout, which is why changing the
        // datatype alone is enough.
        const bool fits = (in(AS_STRINGS, t) && in(AS_STRINGS, s)) || (is_block_series(t) && is_block_series(s)) ||
                          (in(WORD_FAMILY, t) && in(WORD_FAMILY, s)) ||
                          ((t == DT_CONTEXT || t == DT_ERROR) && (s == DT_CONTEXT || s == DT_ERROR));
        if (!fits)
            invalid_argument(Z, series);
        // Nothing is copied: the new value refers to the same data and position as the old one, so
        // a change made through either shows in both. The header of the shared instance keeps its
        // datatype.
        r = *series;
        r.datatype = static_cast<uint16_t>(t);
    } else if (type->datatype == DT_STRUCT) {
        // Only a handle carries a struct: the memory it points at.
        if (series->datatype != DT_HANDLE)
            invalid_argument(Z, series);
        r = struct_value(as_struct(Z, struct_of(type), handle_memory(Z, series), -1));
    } else if (type->datatype == DT_BLOCK) {
        // The strict form is needed: a type and an integer count, as the memory to be viewed does
        // not supply the count.
        if (!vector_spec(Z, type, false))
            invalid_argument(Z, type);
        // A binary passes its remaining length as the size of the memory. A handle knows an
        // address but no length, and -1 is passed in the size's place.
        vector_instance* v;
        if (series->datatype == DT_BINARY)
            v = as_vector(Z, type, string_at(series), string_length(series));
        else if (series->datatype == DT_NONE)
            // No memory: only an empty view fits in it.
            v = as_vector(Z, type, nullptr, 0);
        else if (series->datatype == DT_HANDLE)
            v = as_vector(Z, type, handle_memory(Z, series), -1);
        else
            invalid_argument(Z, series);
        r = vector_value(v);
    } else {
        invalid_argument(Z, type);
    }
    // The flags are read from out before the store, so the register keeps its own even when the
    // series came from it.
    r.flags = out->flags;
    *out = r;
}

void op_swap_bytes(interpreter_state* Z, const tvalue* data, tvalue* out)
{
    // The bytes are swapped in the data itself and the same value is returned, so other values on
    // this vector or struct see the change; a second call on the same data swaps them back.
    if (data->datatype == DT_VECTOR)
        swap_vector(Z, vector_of(data));
    else if (data->datatype == DT_STRUCT)
        swap_struct(Z, struct_of(data));
    else
        invalid_argument(Z, data);
    *out = *data;
}

void op_make(interpreter_state* Z, const tvalue* type, const tvalue* spec, tvalue* out)
{
    if (type->datatype == DT_DATATYPE) {
        make_from_datatype(Z, type, spec, out);
        return;
    }
    if (type->datatype != DT_CONTEXT)
        invalid_argument(Z, type);
    // A context as the type argument serves as a prototype: its words are copied into a new
    // context, and the prototype is not the one the body runs in.
    context_record* prototype = context_of(type);
    if (spec->datatype == DT_BLOCK) {
        // The copied words have to be in place before the body runs, so that its assignments
        // replace the inherited values. The parent is the context now running, unlike the branch
        // below, which takes over the prototype's parent.
        context_record* c = make_context(Z, prototype->words.bucket_count, CONTEXT_ORDINARY, Z->C);
        enter_new(Z, &c->header);
        copy_context(Z, c, prototype);
        run_context_body(Z, c, spec, true, out);
    } else if (spec->datatype == DT_CONTEXT) {
        context_record* c = make_context(Z, prototype->words.bucket_count, CONTEXT_ORDINARY, prototype->parent);
        enter_new(Z, &c->header);
        // No body runs here: the new context is filled from the two given ones, and its value is
        // stored with the register's flags kept.
        merge_context(Z, c, prototype, context_of(spec));
        const uint16_t flags = out->flags;
        *out = context_value(c);
        out->flags = flags;
    } else {
        invalid_argument(Z, spec);
    }
}

namespace {

// `to integer!` and `to real!` of an integer or a real, the commonest
// conversions, without the general make: the same cell it gives (second
// word and slot 0, the register's flags kept). A real outside the integers'
// range, or NaN, takes the general path, which saturates.
bool to_number_directly(unsigned target, const tvalue* spec, tvalue* out)
{
    // The spec is read into a local before out is changed, since both may be one register. When
    // the answer is false, out has not been touched and the caller can still convert the spec.
    const unsigned from = spec->datatype;
    if (target == DT_INTEGER) {
        int64_t n;
        if (from == DT_INTEGER) {
            n = spec->w0.integer;
        } else if (from == DT_REAL && spec->w0.real > -9223372036854775808.0 &&
                   spec->w0.real < 9223372036854775807.0) {
            // The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2. The bounds matter
            // because casting a real outside the range is undefined in C++; the upper constant
            // rounds to 2 to the power 63, which the strict comparison excludes, and NaN fails
            // both tests.
            n = static_cast<int64_t>(spec->w0.real);
        } else {
            return false;
        }
        out->w0.integer = n;
    } else if (target == DT_REAL) {
        double x;
        if (from == DT_INTEGER)
            x = static_cast<double>(spec->w0.integer);
        else if (from == DT_REAL)
            x = spec->w0.real;
        else
            return false;
        out->w0.real = x;
    } else {
        return false;
    }
    // The fields are set one by one instead of assigning a whole cell, which is how the register's
    // flags survive.
    out->w1.bits = 0;
    out->datatype = static_cast<uint16_t>(target);
    out->slot = 0;
    return true;
}

}  // namespace

void op_to(interpreter_state* Z, const tvalue* type, const tvalue* spec, tvalue* out)
{
    if (type->datatype == DT_DATATYPE) {
        // The quick path goes first and reports whether it did the work; other targets and sources
        // fall to the full conversion.
        if (to_number_directly(static_cast<unsigned>(type->w0.half.low), spec, out)) [[likely]]
            return;
        to_from_datatype(Z, type, spec, out);
        return;
    }
    // A block that does not describe a vector is not refused here but runs on to the last line,
    // which raises the error for the type.
    if (type->datatype == DT_BLOCK && vector_spec(Z, type, true)) {
        if (spec->datatype != DT_BINARY)
            invalid_argument(Z, spec);
        // Unlike as, this form lets the count be left out of the description.
        vector_instance* v = to_vector(Z, type, spec);
        const uint16_t flags = out->flags;
        *out = vector_value(v);
        out->flags = flags;
        return;
    }
    // A struct filled from the memory a handle points at.
    if (type->datatype == DT_STRUCT) {
        if (spec->datatype != DT_HANDLE)
            invalid_argument(Z, spec);
        struct_instance* s = struct_of(type);
        // A null handle raises before the copy, so the struct is not left partly filled.
        const void* from = handle_memory(Z, spec);
        // The bytes go into the memory of the struct given as the type, so that struct itself
        // changes and is also the result. Its own size decides how many bytes are read, as the
        // handle states none.
        if (s->size > 0)
            std::memcpy(s->memory, from, static_cast<size_t>(s->size));
        const uint16_t flags = out->flags;
        *out = *type;
        out->flags = flags;
        return;
    }
    invalid_argument(Z, type);
}

// --- context bodies ------------------------------------------------------------------

void run_context_body(interpreter_state* Z, context_record* context, const tvalue* body, bool reset_nested,
                      tvalue* out)
{
    // The interpreter's registers are saved in a record of their own, because the body runs on the
    // same state as the caller and replaces the base, block and context.
    const int32_t bi = push_bi(Z);
    Z->bi[bi] = block_info{Z->base, Z->collect_base, Z->ip, Z->B, Z->C, Z->P, 0};
    // The body's frame starts on the result register.
    tvalue* base = out;
    // The frame may start at most 65536 bytes into the stack. The record just pushed is dropped by
    // hand before raising, because restore is not yet in force here.
    if (reinterpret_cast<char*>(base) - reinterpret_cast<char*>(Z->stack) > 65536) {
        Z->top_of_bi = bi - 1;
        stack_overflow(Z);
    }
    block_instance* b = block_of(body);
    int32_t position = body->w1.half.low;
    // A body that a compile further out is working on (a context made again
    // from inside its own body, through a recursive call) runs from a copy:
    // resetting it here would take that compile's code from under it.
    b = block_to_compile(Z, b, position);
    // With a prototype the same body may run for many objects, so the block is reset through
    // reset_block; otherwise only the two marks of the outer block are cleared.
    if (reset_nested) {
        reset_block(b);
    } else {
        b->last_instruction = -1;
        b->saved_top = -1;
    }
    // The cells before the body's position count as already compiled, so work begins at the
    // position and not at the block's head.
    b->compiled = position;
    global_state* G = Z->G;
    // While the budget is held, the ticks count from 0 in the body, so what is there afterwards is
    // the body's own use, which restore merges with the saved amount.
    const bool hold_budget = holds_budget_while_compiling(Z);
    const int32_t saved_ticks = G->ticks_left;
    if (hold_budget)
        G->ticks_left = 0;
    // A raise inside the body can leave kinds on their stack, so its height is remembered and put
    // back instead of being popped entry by entry.
    const int32_t kinds = Z->top_of_kinds;
    auto restore = [&] {
        // The budget spent in the body counts against the slice it ran in,
        // without wrapping past the most negative count.
        if (hold_budget)
            G->ticks_left = merged_budget(saved_ticks, G->ticks_left);
        Z->top_of_kinds = kinds;
        // The record is found by its own index and not by the current top, so records left behind
        // by a raise deeper down do not matter. Setting the top to bi - 1 drops them too.
        const block_info& rec = Z->bi[bi];
        Z->base = rec.base;
        Z->collect_base = rec.collect_base;
        Z->ip = rec.ip;
        Z->B = rec.B;
        Z->C = rec.C;
        Z->P = rec.P;
        Z->top_of_bi = bi - 1;
    };
    // Base, context, kind and block must all be set before make_block_code starts, since it gets
    // nothing but the interpreter state. Words set by the body land in the new context because it
    // is now the current one.
    Z->base = base;
    Z->C = context;
    push_kind(Z, 26);
    Z->B = b;
    try {
        make_block_code(Z);
    } catch (...) {
        // The state is put back before the error travels on, so whoever catches it finds the
        // caller's base, block and context.
        restore();
        throw;
    }
    restore();
    // The result is the context, not the body's last value. It is stored only now because the
    // body's frame began on this same register and used it while running.
    tvalue r = context_value(context);
    r.flags = out->flags;
    *out = r;
}

// --- the opcodes ------------------------------------------------------------------

bool is_value_opcode(uint16_t opcode)
{
    // This list has to match the cases of run_value_op: an opcode named here without a case there
    // would be accepted and then do nothing.
    switch (opcode) {
    case AS:
    case MAKE:
    case SWAP_BYTES:
    case TO:
    case TYPE:
    case LENGTH:
    case SKIP:
    case NEXT:
    case BACK:
    case HEAD:
    case TAIL:
    case INDEX:
    case SET_NEWLINE:
    case NEWLINE_Q:
    case MOLD:
        return true;
    default:
        return false;
    }
}

void run_value_op(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    // Two register patterns occur: some natives read op2 and op3 and write op1, the others read
    // and write op1. For the second kind the operation must finish reading its argument before it
    // stores the result.
    tvalue* f = &base[in.op1];
    const tvalue* first = &base[in.op2];
    const tvalue* second = &base[in.op3];
    switch (in.opcode) {
    case AS:
        op_as(Z, first, second, f);
        return;
    case MAKE:
        op_make(Z, first, second, f);
        return;
    case SWAP_BYTES:
        op_swap_bytes(Z, f, f);
        return;
    case TO:
        op_to(Z, first, second, f);
        return;
    case TYPE:
        // The flag that asks for a word instead of a datatype sits in the register right after the
        // value.
        op_type(Z, f, f + 1, f);
        return;
    case LENGTH:
        op_length(Z, f, f);
        return;
    case SKIP:
        op_skip(Z, first, second, f);
        return;
    case NEXT:
        op_next(Z, f, f);
        return;
    case BACK:
        op_back(Z, f, f);
        return;
    case HEAD:
        op_head(Z, f, f);
        return;
    case TAIL:
        op_tail(Z, f, f);
        return;
    case INDEX:
        op_index(Z, f, f);
        return;
    case SET_NEWLINE:
        op_set_newline(Z, first, second, f);
        return;
    case NEWLINE_Q:
        op_newline_q(Z, f, f);
        return;
    case MOLD:
        op_mold(Z, f, f);
        return;
    default:
        return;
    }
}

namespace {

// The commonest value natives get a body of their own, so the dispatch loop
// calls them with no second choice by opcode on the way.
void run_to(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    // Uses the same operands as the TO case in run_value_op; a change to the register layout has
    // to be made in both places.
    op_to(Z, &base[in.op2], &base[in.op3], &base[in.op1]);
}

void run_length(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    // Argument and result share one register, as in the LENGTH case of run_value_op.
    tvalue* f = &base[in.op1];
    op_length(Z, f, f);
}

}  // namespace

value_body value_op_body(uint16_t opcode)
{
    // Null tells the caller that the opcode is not a value native, so the result has to be tested
    // before it is called.
    if (!is_value_opcode(opcode))
        return nullptr;
    switch (opcode) {
    case TO:
        return run_to;
    case LENGTH:
        return run_length;
    // The remaining value opcodes share the general function, which looks at the opcode again when
    // it runs.
    default:
        return run_value_op;
    }
}

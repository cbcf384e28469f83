// PICK, POKE, COPY and APPEND for the values paths work on. See path_ops.h.
#include "script/vm/path_ops.h"

#include <cstring>
#include <string>

#include "script/core/backends.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/list.h"
#include "script/core/map.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"

namespace {

// Only none and logic false count as false; an integer 0 or an empty series counts as true. COPY
// and APPEND read their refinement flags through this, so a flag slot holding none means the
// refinement was not given.
bool truthy(const tvalue* v) { return !(v->datatype == DT_NONE || (v->datatype == DT_LOGIC && v->w0.half.low == 0)); }

// Only a plain word matches; a set-word, get-word or lit-word with the same symbol does not.
bool word_is(interpreter_state* Z, const tvalue* v, const char* name)
{
    return v->datatype == DT_WORD && std::strcmp(symbol_text(Z, word_canonical(v)), name) == 0;
}

// An integer index, logic true standing for 1 and false for 2; false when
// the index is neither.
bool integer_index(const tvalue* index, int64_t* n)
{
    // `n` is left untouched when the index is neither kind, so callers start it at 0 and test the
    // returned flag before relying on it.
    if (index->datatype == DT_INTEGER) {
        *n = index->w0.integer;
        return true;
    }
    if (index->datatype == DT_LOGIC) {
        *n = index->w0.half.low ? 1 : 2;
        return true;
    }
    return false;
}

// The absolute cell or byte index an integer index names in a series of
// `size` elements at `position`: n >= 1 counts from the position, n <= -1
// back from it. -1 when it names nothing inside the series.
int64_t series_slot(int64_t position, int64_t size, int64_t n)
{
    // Zero names no element. Refusing numbers beyond 32 bits also keeps the sums below from
    // overflowing.
    if (n == 0 || n > INT32_MAX || n < INT32_MIN)
        return -1;
    // With position 2 and size 5, n = 1 gives slot 2, n = -1 gives slot 1, n = 3 gives slot 4, and
    // n = 4 or n = -3 falls outside and gives -1.
    const int64_t at = n > 0 ? position + n - 1 : position + n;
    return at >= 0 && at < size ? at : -1;
}

// Writes a result over the register but keeps the register's own flags, so flags carried by a
// value read from a cell do not travel with it.
void set_result(tvalue* f, const tvalue& r)
{
    const uint16_t flags = f->flags;
    *f = r;
    f->flags = flags;
}

// Raises unless the running task owns the value. It reads the heap header through w0, so the
// aggregate must be a heap value; path_poke checks that before it calls this.
void check_owner(interpreter_state* Z, const tvalue* aggregate)
{
    if (aggregate->w0.header->task_id != running_task_id(Z))
        cannot_change(Z);
}

// The key a map is searched with.
tvalue map_key(interpreter_state* Z, const tvalue* index)
{
    // PICK and POKE both search with the key built here, so they agree on the entry. Logic values
    // and datatypes turn into words, and the four word kinds become one: a, a:, :a and 'a all
    // reach the same entry. Any other heap value that is not string-like is refused.
    tvalue key = *index;
    key.flags = 0;
    switch (index->datatype) {
    case DT_LOGIC:
        return make_word(Z, index->w0.half.low ? "true" : "false");
    case DT_DATATYPE:
        return make_word(Z, dt_name(static_cast<unsigned>(index->w0.half.low)));
    case DT_WORD:
    case DT_SET_WORD:
    case DT_GET_WORD:
    case DT_LIT_WORD:
        key.datatype = DT_WORD;
        return key;
    default:
        if (string_like_key(index->datatype) || !is_heap(index->datatype))
            return key;
        invalid_argument(Z, index);
    }
}

}  // namespace

// Each branch builds its answer in `r` while the aggregate is still intact, and the last line
// writes it over the aggregate's register. An element that does not exist mostly gives none,
// whereas an index of an unsuitable type raises an error.
void path_pick(interpreter_state* Z, tvalue* aggregate, const tvalue* index)
{
    const uint16_t dt = aggregate->datatype;
    int64_t n = 0;
    const bool numbered = integer_index(index, &n);
    tvalue r{};
    if (is_block_series(dt)) {
        if (numbered) {
            // The size is counted from the head, not from the current position, so a negative
            // index can reach cells before the position.
            const int64_t at = series_slot(cell_position(aggregate), block_of(aggregate)->tail - block_of(aggregate)->head, n);
            if (at < 0)
                r = make_none();
            else
                r = block_of(aggregate)->cells[block_of(aggregate)->head + at];
        } else {
            // An index that is not a number is searched for as a value. The search works on a
            // copy, which becomes the result.
            r = *aggregate;
            select_block(Z, &r, index, false, false);
        }
    } else if (is_string_series(dt) && dt != DT_BITSET && dt != DT_COMMENT) {
        // Logic passes integer_index but is refused here: string series take only true integers.
        if (!numbered || index->datatype != DT_INTEGER)
            invalid_argument(Z, index);
        const int byte = pick_string(aggregate, n);
        if (byte < 0) {
            r = make_none();
        } else if (dt == DT_BINARY || dt == DT_CODE || dt == DT_KWATZ) {
            // Binary-like series give the byte as an integer; the other string series give a char.
            r = make_integer(byte);
        } else {
            r.datatype = DT_CHAR;
            r.w0.half.low = byte;
        }
    } else if (dt == DT_PAIR || dt == DT_RANGE) {
        if (!numbered) {
            if (word_is(Z, index, "x"))
                n = 1;
            else if (word_is(Z, index, "y"))
                n = 2;
            else
                invalid_argument(Z, index);
        }
        // Unlike a complex or a time, which give none for a number without a part, a pair or range
        // raises an error.
        if (n != 1 && n != 2)
            out_of_range(Z);
        r = make_integer(n == 1 ? aggregate->w0.integer : aggregate->w1.integer);
    } else if (dt == DT_COMPLEX) {
        if (!numbered) {
            if (word_is(Z, index, "re"))
                n = 1;
            else if (word_is(Z, index, "im"))
                n = 2;
            else
                invalid_argument(Z, index);
        }
        if (n == 1 || n == 2) {
            r.datatype = DT_REAL;
            r.w0.real = n == 1 ? aggregate->w0.real : aggregate->w1.real;
        } else {
            r = make_none();
        }
    } else if (dt == DT_TIME) {
        if (!numbered || index->datatype == DT_LOGIC) {
            if (index->datatype == DT_LOGIC)
                n = index->w0.half.low ? 1 : 2;
            else if (word_is(Z, index, "hour"))
                n = 1;
            else if (word_is(Z, index, "minute"))
                n = 2;
            else if (word_is(Z, index, "second"))
                n = 3;
            else
                invalid_argument(Z, index);
        }
        // The low half holds whole seconds and the high half microseconds. For s = 3725 the hour
        // is 1, the minute is 125 / 60 = 2 and the second is 5.
        const int32_t s = aggregate->w0.half.low;
        const int32_t u = aggregate->w0.half.high;
        if (n == 1) {
            r = make_integer(s / 3600);
        } else if (n == 2) {
            r = make_integer((s % 3600) / 60);
        } else if (n == 3) {
            // The second is an integer when there is no fraction and a real otherwise: 5 seconds
            // with u = 500000 gives 5.5.
            if (u == 0) {
                r = make_integer(s % 60);
            } else {
                r.datatype = DT_REAL;
                r.w0.real = u / 1000000.0 + s % 60;
            }
        } else {
            r = make_none();
        }
    } else if (dt == DT_TUPLE) {
        if (index->datatype != DT_INTEGER)
            invalid_argument(Z, index);
        // A tuple lies inside the value's two 8-byte words: a 2-byte count, then the elements.
        // Element n is therefore bytes[1 + n], and the limit of 14 keeps the last read at
        // bytes[15].
        uint8_t bytes[16];
        std::memcpy(bytes, &aggregate->w0, 8);
        std::memcpy(bytes + 8, &aggregate->w1, 8);
        uint16_t count;
        std::memcpy(&count, bytes, 2);
        r = n >= 1 && n <= count && n <= 14 ? make_integer(bytes[1 + n]) : make_none();
    } else if (dt == DT_LIST) {
        if (!numbered)
            invalid_argument(Z, index);
        list_instance* l = list_of(aggregate);
        // Index 1 is the current node, so n = 3 follows two links forward, while n = -1 follows
        // one link back. Both walks stop at the ends of the list.
        list_link* node = l->current;
        if (n >= 1) {
            for (int64_t k = 1; k < n && node->next != nullptr; k++)
                node = node->next;
        } else if (n <= -1) {
            for (int64_t k = 0; k < -n && node != nullptr && node != head_marker(l->body); k++)
                node = node->prev;
        }
        // The head marker and the node with no successor are end marks rather than elements, so
        // landing on either gives none.
        if (n == 0 || node == nullptr || node == head_marker(l->body) || node->next == nullptr)
            r = make_none();
        else
            r = node_of(node)->value;
    } else if (dt == DT_MAP) {
        const tvalue key = map_key(Z, index);
        map_slot* slot = find_map(Z, map_of(aggregate), &key);
        // A slot whose key is none means that the search found no entry.
        r = slot->key.datatype == DT_NONE ? make_none() : slot->value;
    } else if (dt == DT_CONTEXT || dt == DT_ERROR) {
        if (index->datatype != DT_WORD)
            invalid_argument(Z, index);
        // A word the context lacks gives none here, but raises an error in path_poke.
        const tvalue* cell = find_minmap_tvalue(Z, &context_of(aggregate)->words, word_canonical(index));
        r = cell ? *cell : make_none();
    } else {
        invalid_argument(Z, aggregate);
    }
    set_result(aggregate, r);
}

void path_poke(interpreter_state* Z, tvalue* aggregate, const tvalue* index, const tvalue* data)
{
    const uint16_t dt = aggregate->datatype;
    // The branches below reach a heap header through w0, so values without one must be turned away
    // first.
    if (!is_heap(dt))
        invalid_argument(Z, aggregate);
    int64_t n = 0;
    const bool numbered = integer_index(index, &n);
    if (is_block_series(dt)) {
        check_owner(Z, aggregate);
        block_instance* b = block_of(aggregate);
        int64_t at;
        if (numbered) {
            at = series_slot(cell_position(aggregate), b->tail - b->head, n);
        } else {
            // The value after the first match of the index.
            at = -1;
            // Every cell from the position on is compared, not every second one, and the last is
            // left out because no value follows it. In [a 1 b 2] the index b matches at 2, so cell
            // 3 is changed.
            for (int64_t i = cell_position(aggregate); i + 1 < b->tail - b->head; i++)
                if (zn_equal(Z, &b->cells[b->head + i], index, 0)) {
                    at = i + 1;
                    break;
                }
        }
        // POKE never extends a block: a missing slot or an unmatched index raises an error.
        if (at < 0)
            out_of_range(Z);
        tvalue* cell = &b->cells[b->head + at];
        // The cell keeps its own flags; only its type and contents are replaced.
        const uint16_t flags = cell->flags;
        *cell = *data;
        cell->flags = flags;
        // This branch writes the cell directly, so it must report the store itself; maps and
        // contexts go through poke_map and set_word_value.
        retain_on_store(Z, &b->header, data);
    } else if (is_string_series(dt) && dt != DT_BITSET && dt != DT_COMMENT) {
        check_owner(Z, aggregate);
        if (!numbered)
            invalid_argument(Z, index);
        const int64_t at = series_slot(cell_position(aggregate), string_of(aggregate)->tail - string_of(aggregate)->head, n);
        // Held in 64 bits until the range test, so 300 raises an error instead of being cut down
        // to 44.
        int64_t byte;
        if (data->datatype == DT_INTEGER)
            byte = data->w0.integer;
        else if (data->datatype == DT_CHAR)
            byte = data->w0.half.low;
        else
            invalid_argument(Z, data);
        if (at < 0 || byte > 255)
            out_of_range(Z);
        string_of(aggregate)->bytes[string_of(aggregate)->head + at] = static_cast<char>(byte);
    } else if (dt == DT_MAP) {
        check_owner(Z, aggregate);
        const tvalue key = map_key(Z, index);
        poke_map(Z, map_of(aggregate), &key, data);
    } else if (dt == DT_CONTEXT || dt == DT_ERROR) {
        check_owner(Z, aggregate);
        if (index->datatype != DT_WORD)
            invalid_argument(Z, index);
        // Only a word already in the context can be set; POKE does not add one. The error names
        // the word as it was spelled.
        minmap_entry* e = find_minmap(Z, &context_of(aggregate)->words, word_canonical(index));
        if (!e)
            cannot_find(Z, symbol_text(Z, word_spelling(index)));
        set_word_value(Z, e, data);
    } else {
        invalid_argument(Z, aggregate);
    }
    // Written last, because the branches above still need the aggregate in this register.
    set_result(aggregate, *data);
}

void path_copy(interpreter_state* Z, tvalue* f)
{
    const tvalue* value = f;
    // join_path in paths.cpp loads none into the slots after F before it emits COPY, which gives a
    // whole, deep copy.
    const bool part = truthy(&f[1]);
    const bool shallow = truthy(&f[3]);
    int64_t length = -1;
    if (part) {
        // The part is a count or the same series at another position. From position 2, an end at 5
        // gives length 3 and an end at 0 gives -2. A different series is refused, even one with
        // equal contents.
        if (f[2].datatype == DT_INTEGER)
            length = f[2].w0.integer;
        else if (f[2].datatype == value->datatype && f[2].w0.header == value->w0.header)
            length = static_cast<int64_t>(cell_position(&f[2])) - cell_position(value);
        else
            invalid_argument(Z, &f[2]);
    }
    tvalue r;
    if (is_string_series(value->datatype)) {
        string_instance* s;
        if (!part) {
            s = copy_string(Z, value);
        } else {
            // A negative part copies the bytes before the position.
            const int64_t position = cell_position(value);
            // At position 5, length -3 copies 3 bytes from 2; length -9 is cut off at the head and
            // copies 5 bytes from 0.
            const int64_t from = length >= 0 ? position : (position + length < 0 ? 0 : position + length);
            const int64_t count = length >= 0 ? length : position - from;
            s = copy_string_range(Z, string_of(value), string_of(value)->head + from, count);
        }
        // The copy takes the source's type, so copying a file gives a file and not a plain string.
        s->header.datatype = value->datatype;
        enter_new(Z, &s->header);
        r = string_value(s, value->datatype);
    } else if (is_block_series(value->datatype)) {
        // The length is clamped to 32 bits before narrowing, so a huge count cannot wrap round to
        // a small or negative one.
        const int32_t n = !part ? block_length(value)
                                : static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : (length < INT32_MIN ? INT32_MIN : length));
        block_instance* b = copy_block(Z, value, n, !shallow);
        r = block_value(b, value->datatype);
    } else if (!is_heap(value->datatype)) {
        r = *value;
    } else {
        // Heap values that are not series, such as maps and contexts, cannot be copied here.
        invalid_argument(Z, value);
    }
    set_result(f, r);
}

// F is never written, so the result is the same series at the position it had before.
void path_append(interpreter_state* Z, tvalue* f)
{
    const tvalue* value = &f[1];
    const bool only = truthy(&f[2]);
    int64_t count = 1;
    if (truthy(&f[3])) {
        if (f[4].datatype != DT_INTEGER)
            invalid_argument(Z, &f[4]);
        // A negative /dup count acts as 0.
        count = f[4].w0.integer < 0 ? 0 : f[4].w0.integer;
    }
    if (is_string_series(f->datatype) && f->datatype != DT_BITSET && f->datatype != DT_COMMENT) {
        check_owner(Z, f);
        string_instance* s = string_of(f);
        if (is_string_series(value->datatype)) {
            // The source may be the target itself: take the bytes first.
            const std::string bytes(string_at(value), static_cast<size_t>(string_length(value)));
            append_string_dup(Z, s, bytes.data(), static_cast<int64_t>(bytes.size()), count);
        } else if (value->datatype == DT_CHAR) {
            const char c = static_cast<char>(value->w0.half.low);
            append_string_dup(Z, s, &c, 1, count);
        } else {
            invalid_argument(Z, value);
        }
    } else if (is_block_series(f->datatype)) {
        check_owner(Z, f);
        block_instance* b = block_of(f);
        // The insertion point is the length from the head, so the value goes to the tail wherever
        // the series is positioned.
        insert_block(Z, b, b->tail - b->head, value, only, static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count));
    } else {
        invalid_argument(Z, f);
    }
}

// Keep this list in step with the switch in run_path_op, which silently does nothing for other
// opcodes.
bool is_path_opcode(uint16_t opcode) { return opcode == PICK || opcode == POKE || opcode == COPY || opcode == APPEND; }

void run_path_op(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    // The aggregate is read from op1, which is also the result, so it must already be in that
    // register; pick_chain emits PICK with op1 and op2 equal. COPY and APPEND ignore op2 and op3
    // and find their arguments in the registers after F.
    tvalue* f = &base[in.op1];
    switch (in.opcode) {
    case PICK:
        path_pick(Z, f, &base[in.op3]);
        return;
    case POKE:
        path_poke(Z, f, &base[in.op2], &base[in.op3]);
        return;
    case COPY:
        path_copy(Z, f);
        return;
    case APPEND:
        path_append(Z, f);
        return;
    default:
        return;
    }
}

// Block records: making, appending, and the shallow and deep free.
#include "script/core/block.h"
#include "script/core/code_buffers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "script/core/backends.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/stack.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"

uint64_t plans_dropped = 0;

void forget_steps(block_instance* block)
{
    if (block->steps) {
        std::free(block->steps);
        block->steps = nullptr;
        plans_dropped++;
    }
}

block_instance* make_block(interpreter_state* Z, int32_t count)
{
    if (count < 0) {
        std::printf("**** make_block: Invalid size ****\n");
        std::fflush(stdout);
        count = 0;
    }
    check_value_bytes(Z, array_bytes(static_cast<uint64_t>(count), sizeof(tvalue)));
    auto* b = static_cast<block_instance*>(z_calloc_(Z, sizeof(block_instance)));
    if (count > 0) {
        try {
            b->cells = static_cast<tvalue*>(z_calloc_(Z, array_bytes(static_cast<uint64_t>(count), sizeof(tvalue))));
        } catch (...) {
            z_free_(Z, b, sizeof(block_instance));
            throw;
        }
    }
    init_header(&b->header, DT_BLOCK, running_task_id(Z));
    b->capacity = count;
    b->head = 0;
    b->tail = 0;
    b->references = 1;
    b->code = nullptr;
    b->context = Z->C;
    // A block may outlive the context it is bound to (a function's body
    // kept after its object, a block made while a function runs): the
    // context's record and word table stay while such a block does.
    b->held = hold_context(Z->C);
    b->code_size = 0;
    b->compiled = 0;
    b->last_instruction = -1;
    b->saved_top = -1;
    return b;
}

void hold_for_code(interpreter_state* Z, block_instance* block, context_record* context)
{
    for (int32_t i = 0; i < block->walked_count; i++)
        if (block->walked[i] == context)
            return;
    const uint64_t count = static_cast<uint64_t>(block->walked_count);
    block->walked = static_cast<context_record**>(z_realloc_(Z, block->walked, array_bytes(count, sizeof(context_record*)),
                                                             array_bytes(count + 1, sizeof(context_record*))));
    block->walked[block->walked_count++] = context;
    const tvalue v = context_value(context);
    retain_value(Z, &v);
}

static void free_block_storage(interpreter_state* Z, block_instance* block)
{
    // The error position must not outlive its block, nor one put aside.
    forget_error_block(Z->G, block);
    free_code_buffer(Z, block->code, static_cast<uint64_t>(block->code_size));
    forget_steps(block);
    context_record** walked = block->walked;
    const int32_t count = block->walked_count;
    context_record* held = block->held;
    z_free_(Z, block, sizeof(block_instance));
    let_go_context(Z, held);
    for (int32_t i = 0; i < count; i++) {
        const tvalue v = context_value(walked[i]);
        release_value(Z, &v, HOLDER_WORDS);
    }
    z_free_(Z, walked, array_bytes(static_cast<uint64_t>(count), sizeof(context_record*)));
}

void free_block_instance(interpreter_state* Z, block_instance* block)
{
    if (--block->references <= 0 && block->capacity > 0)
        z_free_(Z, block->cells, array_bytes(static_cast<uint64_t>(block->capacity), sizeof(tvalue)));
    free_block_storage(Z, block);
}

// Whether a cell of the block refers to a record still in the journal.
static bool holds_fresh_cell(const block_instance* block)
{
    for (int32_t i = block->head; i < block->tail; i++)
        if (is_heap(block->cells[i].datatype) && cell_header(&block->cells[i])->slot >= 0)
            return true;
    return false;
}

void free_block(interpreter_state* Z, block_instance* block)
{
    if (--block->references <= 0 && block->capacity > 0) {
        // Fresh content is retained before the cells let go of it; a block
        // with none (every held block's copy) is not searched twice.
        if (holds_fresh_cell(block))
            retain_block_content(Z, block);
        for (int32_t i = block->head; i < block->tail; i++)
            if (is_heap(block->cells[i].datatype))
                release_value(Z, &block->cells[i], HOLDER_BLOCK);
        z_free_(Z, block->cells, array_bytes(static_cast<uint64_t>(block->capacity), sizeof(tvalue)));
    }
    free_block_storage(Z, block);
}

tvalue* append_block(interpreter_state* Z, block_instance* block, const tvalue* cell)
{
    if (block->tail >= block->capacity) {
        if (block->head > 0) {
            std::memmove(static_cast<void*>(block->cells), block->cells + block->head,
                         static_cast<size_t>(block->tail - block->head) * sizeof(tvalue));
            block->tail -= block->head;
            block->head = 0;
        } else {
            uint32_t capacity = static_cast<uint32_t>(block->capacity);
            check_value_bytes(Z, array_bytes(grown_capacity(capacity), sizeof(tvalue)));
            grow_array(Z, block->cells, capacity);
            block->capacity = static_cast<int32_t>(capacity);
        }
    }
    tvalue* stored = &block->cells[block->tail];
    *stored = *cell;
    block->tail++;
    retain_on_store(Z, &block->header, stored);
    return stored;
}

// --- positions and compile state ------------------------------------------------

// The value's position, clamped to the series: 0 .. tail - head.
static int32_t clamped_position(const block_instance* b, const tvalue* v)
{
    const int32_t p = cell_position(v);
    const int32_t length = b->tail - b->head;
    return p < 0 ? 0 : (p > length ? length : p);
}

int32_t block_length(const tvalue* value)
{
    const block_instance* b = block_of(value);
    return b->tail - b->head - clamped_position(b, value);
}

void forget_compiled(block_instance* block)
{
    if (block->compiles > 0) {
        block->changed = 1;
        return;
    }
    block->changed = 0;
    block->compiled = 0;
    block->last_instruction = -1;
    block->saved_top = -1;
    // Its code goes, and with it the dispatch loop's plan of that code.
    forget_steps(block);
}

static void set_position(tvalue* v, int32_t position) { v->w1.half.low = position; }

// --- copy ---------------------------------------------------------------------------

static tvalue copied_string(interpreter_state* Z, const tvalue* cell)
{
    string_instance* copy = copy_string(Z, cell);
    copy->header.datatype = cell->datatype;
    enter_new(Z, &copy->header);
    return string_value(copy, cell->datatype);
}

block_instance* copy_block_range_memo(interpreter_state* Z, block_instance* block, int32_t start, int32_t n,
                                      bool deep, copy_memo& memo)
{
    // A deep copy recurses once per level: a deep block ends with
    // internal/stack-overflow before the machine stack runs out.
    if (deep)
        check_c_stack(Z);
    if (start < block->head)
        start = block->head;
    // Cut the length to the tail before sizing the copy.
    const int32_t available = start < block->tail ? block->tail - start : 0;
    if (n < 0)
        n = 0;
    if (n > available)
        n = available;
    block_instance* copy = make_block(Z, n < 4 ? 4 : n);
    copy->header.datatype = block->header.datatype;
    copy->header.flags = block->header.flags;
    enter_new(Z, &copy->header);
    if (n == 0)
        return copy;

    // While it is being made, the copy stands for its source: a block that
    // contains itself shares the copy instead of recursing for ever. Only a
    // deep copy and the copy of a context it holds look.
    bool in_memo = deep;
    if (in_memo)
        memo.blocks.push_back({block, start - block->head, copy});
    bool printed = false;
    for (int32_t i = start; i < start + n; i++) {
        // The source cells are read afresh each time: nothing here moves them,
        // but a nested copy may grow other arrays.
        const tvalue cell = block->cells[i];
        tvalue stored = cell;
        const uint16_t dt = cell.datatype;
        // vector!, image!, list! and map! are shared until their copies exist.
        if (deep && is_string_series(dt)) {
            stored = copied_string(Z, &cell);
        } else if (deep && is_block_series(dt)) {
            block_instance* inner = block_of(&cell);
            const int32_t p = clamped_position(inner, &cell);
            block_instance* shared = nullptr;
            for (const auto& b : memo.blocks)
                if (b.source == inner && b.position == p)
                    shared = b.copy;
            if (!shared)
                shared = copy_block_range_memo(Z, inner, inner->head + p, INT32_MAX, true, memo);
            stored = block_value(shared, dt, 0);
        } else if (copied_apart(dt)) {
            if (dt == DT_CONTEXT || dt == DT_ERROR) {
                if (!in_memo) {
                    memo.blocks.push_back({block, start - block->head, copy});
                    in_memo = true;
                }
                context_record* c = copy_context_value(Z, context_of(&cell), block->context, memo);
                stored = context_value(c);
            } else if (dt == DT_FUNCTION || dt == DT_OPERATOR) {
                printed = std::printf("**** Function in block not supported yet! ****\n") >= 0;
            } else if (dt == DT_TASK) {
                printed = std::printf("**** Task in block not supported yet! ****\n") >= 0;
            } else {
                printed = std::printf("**** Port in block not supported yet! ****\n") >= 0;
            }
        }
        tvalue* appended = append_block(Z, copy, &stored);
        appended->flags = cell.flags;
    }
    if (printed)
        std::fflush(stdout);
    if (in_memo)
        memo.blocks.pop_back();
    return copy;
}

block_instance* copy_block_range(interpreter_state* Z, block_instance* block, int32_t start, int32_t n, bool deep)
{
    copy_memo memo;
    return copy_block_range_memo(Z, block, start, n, deep, memo);
}

block_instance* copy_block(interpreter_state* Z, const tvalue* value, int32_t length, bool deep)
{
    block_instance* b = block_of(value);
    const int32_t p = clamped_position(b, value);
    if (length >= 0)
        return copy_block_range(Z, b, b->head + p, length, deep);
    // The cells before the position: -length of them, or all from the head.
    const int32_t before = -static_cast<int64_t>(length) > p ? p : -length;
    return copy_block_range(Z, b, b->head + p - before, before, deep);
}

// --- insertion and removal --------------------------------------------------------

static void move_cells(block_instance* b, int32_t to, int32_t from, int32_t count)
{
    if (count > 0)
        std::memmove(static_cast<void*>(b->cells + to), b->cells + from, static_cast<size_t>(count) * sizeof(tvalue));
}

namespace {
block_instance* insert_cells(interpreter_state* Z, block_instance* block, int32_t offset, const tvalue* value,
                             bool only, int32_t count, bool splice);
}

block_instance* insert_block(interpreter_state* Z, block_instance* block, int32_t offset, const tvalue* value,
                             bool only, int32_t count)
{
    if (count < 1)
        return block;
    const bool splice = !only && (value->datatype == DT_BLOCK || value->datatype == DT_PAREN);
    // One value at the tail of a block that is not empty and has room for
    // it, the commonest insert (an append): the cell goes where the steps
    // of insert_cells would put it, at the tail, with the same flags, holds
    // and compile state, and without their sums (nor their frame).
    const int32_t length = block->tail - block->head;
    if (count == 1 && !splice && length > 0 && offset >= length && block->tail < block->capacity) [[likely]] {
        tvalue* cell = block->cells + block->tail;
        *cell = *value;
        if (!(only && is_block_series(value->datatype)))
            cell->flags = 0;
        block->tail++;
        retain_on_store(Z, &block->header, cell);
        forget_compiled(block);
        return block;
    }
    return insert_cells(Z, block, offset, value, only, count, splice);
}

namespace {

// Every insertion but one value at the tail of a block with room.
[[gnu::noinline]] block_instance* insert_cells(interpreter_state* Z, block_instance* block, int32_t offset,
                                               const tvalue* value, bool only, int32_t count, bool splice)
{
    // The cells to insert. A source spliced from this block itself is copied
    // aside first, since its cells move below; another block's cells stay
    // where they are while this one changes, and a single value is copied
    // into `one` (no allocation for the commonest insert, one value).
    tvalue one;
    const tvalue* source = &one;
    std::vector<tvalue> aside;
    int64_t run = 1;
    if (splice) {
        const block_instance* from = block_of(value);
        const int32_t p = clamped_position(from, value);
        source = from->cells + from->head + p;
        run = from->tail - from->head - p;
        if (from == block) {
            aside.assign(source, source + run);
            source = aside.data();
        }
    } else {
        one = *value;
        // A single value loses its new-line flag; a block kept whole keeps it.
        if (!(only && is_block_series(value->datatype)))
            one.flags = 0;
    }
    if (run == 0)
        return block;
    const int64_t L = block->tail - block->head;
    const int64_t total = run * count;
    if (total > INT32_MAX - L)
        throw_error(Z, JUMP_TOO_BIG);
    const int32_t n = static_cast<int32_t>(total);
    const int32_t a = offset < 0 ? 0 : (offset > L ? static_cast<int32_t>(L) : offset);

    if (L + n > block->capacity) {
        const int64_t C = block->capacity;
        const int64_t grown = n <= C ? 2 * C : C + n;
        if (grown > INT32_MAX)
            throw_error(Z, JUMP_TOO_BIG);
        check_value_bytes(Z, array_bytes(static_cast<uint64_t>(grown), sizeof(tvalue)));
        block->cells = static_cast<tvalue*>(z_realloc_(Z, block->cells, array_bytes(static_cast<uint64_t>(C), sizeof(tvalue)),
                                                       array_bytes(static_cast<uint64_t>(grown), sizeof(tvalue))));
        std::memset(static_cast<void*>(block->cells + C), 0, static_cast<size_t>(grown - C) * sizeof(tvalue));
        block->capacity = static_cast<int32_t>(grown);
    }

    const int32_t H = block->head, T = block->tail, C = block->capacity;
    const int32_t len = T - H;
    auto slide = [&] {
        move_cells(block, 0, H, a);
        move_cells(block, a + n, H + a, len - a);
        block->head = 0;
        block->tail = len + n;
    };
    if (len / 2 >= a) {
        if (H == 0) {
            move_cells(block, a + n, a, len - a);
            block->tail += n;
        } else if (n <= H) {
            move_cells(block, H - n, H, a);
            block->head -= n;
        } else {
            slide();
        }
    } else {
        if (T == C) {
            move_cells(block, H - n, H, a);
            block->head -= n;
        } else if (T + n <= C) {
            move_cells(block, H + a + n, H + a, len - a);
            block->tail += n;
        } else {
            slide();
        }
    }
    tvalue* gap = block->cells + block->head + a;
    if (run == 1) {
        for (int32_t i = 0; i < n; i++) {
            gap[i] = *source;
            retain_on_store(Z, &block->header, &gap[i]);
        }
    } else {
        for (int32_t i = 0; i < n; i++) {
            gap[i] = source[i % run];
            retain_on_store(Z, &block->header, &gap[i]);
        }
    }
    // A compile working through the block goes on after the cells it has
    // compiled, which now stand n further on when they were behind the gap.
    if (block->compiles > 0 && a < block->compiled)
        block->compiled += n;
    forget_compiled(block);
    return block;
}

}  // namespace

// Free a value removed from a block, unless it is a context already being
// freed; a fresh block frees only values that are still fresh.
static void free_removed(interpreter_state* Z, const block_instance* block, const tvalue* cell)
{
    const uint16_t dt = cell->datatype;
    if ((dt == DT_CONTEXT || dt == DT_ERROR || dt == DT_PORT) && context_being_freed(context_of(cell)))
        return;
    release_stored(Z, &block->header, cell, HOLDER_BLOCK);
}

void remove_block(interpreter_state* Z, const tvalue* value, int32_t count, bool free_values)
{
    block_instance* b = block_of(value);
    const int32_t H = b->head, T = b->tail;
    const int32_t p = clamped_position(b, value);
    int32_t s = H + p;
    int64_t k = count;
    if (count < 0) {
        k = -static_cast<int64_t>(count);
        if (k > p) {
            s = H;
            k = p;
        } else {
            s = H + p - static_cast<int32_t>(k);
        }
    }
    const int64_t e64 = s + k > T ? T : s + k;
    const int32_t e = static_cast<int32_t>(e64);
    const int32_t removed = e - s;
    if (removed <= 0)
        return;
    if (free_values) {
        for (int32_t i = s; i < e; i++)
            free_removed(Z, b, &b->cells[i]);
    } else if (b->header.slot < 0) {
        // The block held them: they go back to the journal, and the next
        // recycle frees what nothing else holds by then.
        for (int32_t i = s; i < e; i++)
            release_to_journal(Z, &b->cells[i]);
    }
    // A compile working through the block goes on after the cells it has
    // compiled: those still there, or the cells that took the place of the
    // removed ones.
    if (b->compiles > 0 && s - H < b->compiled)
        b->compiled = e - H <= b->compiled ? b->compiled - removed : s - H;
    if (e == T) {
        b->tail = s;
    } else if (s == H) {
        b->head = e;
    } else if (s - H < T - e) {
        move_cells(b, H + removed, H, s - H);
        b->head += removed;
    } else {
        move_cells(b, s, e, T - e);
        b->tail -= removed;
    }
    forget_compiled(b);
}

void clear_block(interpreter_state* Z, const tvalue* value)
{
    const int32_t n = block_length(value);
    if (n > 0)
        remove_block(Z, value, n, false);
}


// --- search ---------------------------------------------------------------------------

namespace {

// What one search looks for: a run of cells, or one value.
struct pattern {
    interpreter_state* Z;
    const tvalue* cells;  // the run, or the single value
    int32_t length;       // cells in the run; 1 for a single value
    bool run;
    bool exact;
    bool word_rule;  // a datatype! also matches a word spelling its name

    bool equal(const tvalue* cell, const tvalue* wanted) const
    {
        if (exact && cell->datatype != wanted->datatype)
            return false;
        return zn_equal(Z, cell, wanted, exact ? 1 : 0) != 0;
    }

    bool datatype_match(const tvalue* cell) const
    {
        const int32_t x = cells->w0.half.low;
        if (cell->datatype == x)
            return true;
        if (cell->datatype == DT_DATATYPE && cell->w0.half.low == x)
            return true;
        if (word_rule && cell->datatype == DT_WORD && x >= 0 && x < DATATYPE_COUNT) {
            const char* name = dt_names[x];
            const size_t n = std::strlen(name);
            return word_length(cell) == n && z_strncmp(symbol_text(Z, word_canonical(cell)), name, n) == 0;
        }
        return false;
    }

    bool at(const tvalue* cell) const
    {
        if (!run) {
            if (cells->datatype == DT_DATATYPE)
                return datatype_match(cell);
            return equal(cell, cells);
        }
        for (int32_t j = 0; j < length; j++)
            if (!equal(cell + j, cells + j))
                return false;
        return true;
    }
};

pattern make_pattern(interpreter_state* Z, const tvalue* searched, bool only, bool exact, bool word_rule)
{
    pattern pt{Z, searched, 1, false, exact, word_rule};
    if (!only && (searched->datatype == DT_BLOCK || searched->datatype == DT_PAREN)) {
        const block_instance* s = block_of(searched);
        pt.run = true;
        pt.cells = s->cells + s->head + clamped_position(s, searched);
        pt.length = block_length(searched);
    }
    return pt;
}

bool fail(tvalue* value)
{
    value->w0.pointer = nullptr;
    return false;
}

}  // namespace

bool find_block(interpreter_state* Z, tvalue* value, const tvalue* searched, bool only, bool exact, bool match)
{
    const block_instance* b = block_of(value);
    const pattern pt = make_pattern(Z, searched, only, exact, true);
    const int32_t p = cell_position(value);
    if (p < 0 || b->head + p >= b->tail)
        return fail(value);
    const int32_t from = b->head + p;
    if (match) {
        if (from + pt.length <= b->tail && pt.at(&b->cells[from])) {
            set_position(value, p + pt.length);
            return true;
        }
        return fail(value);
    }
    for (int32_t i = from; i + pt.length <= b->tail; i++)
        if (pt.at(&b->cells[i])) {
            set_position(value, i - b->head);
            return true;
        }
    return fail(value);
}

bool find_back_block(interpreter_state* Z, tvalue* value, const tvalue* searched, bool only, bool exact)
{
    const block_instance* b = block_of(value);
    const pattern pt = make_pattern(Z, searched, only, exact, false);
    const int32_t end = b->head + clamped_position(b, value);
    for (int32_t i = end - pt.length; i >= b->head; i--)
        if (pt.at(&b->cells[i])) {
            set_position(value, i - b->head);
            return true;
        }
    return fail(value);
}

bool find_last_block(interpreter_state* Z, tvalue* value, const tvalue* searched, bool only, bool exact)
{
    const block_instance* b = block_of(value);
    const pattern pt = make_pattern(Z, searched, only, exact, false);
    const int32_t from = b->head + clamped_position(b, value);
    for (int32_t i = b->tail - pt.length; i >= from; i--)
        if (pt.at(&b->cells[i])) {
            set_position(value, i - b->head);
            return true;
        }
    return fail(value);
}

void select_block(interpreter_state* Z, tvalue* value, const tvalue* searched, bool only, bool exact)
{
    const block_instance* b = block_of(value);
    const pattern pt = make_pattern(Z, searched, only, exact, false);
    const int32_t p = cell_position(value);
    if (p >= 0 && b->head + p < b->tail)
        for (int32_t i = b->head + p; i + pt.length <= b->tail; i++)
            if (pt.at(&b->cells[i])) {
                if (i + pt.length < b->tail)
                    *value = b->cells[i + pt.length];
                else
                    *value = make_none();
                return;
            }
    *value = make_none();
}

void select_last_block(interpreter_state* Z, tvalue* value, const tvalue* searched, bool only, bool exact)
{
    const block_instance* b = block_of(value);
    const pattern pt = make_pattern(Z, searched, only, exact, false);
    const int32_t from = b->head + clamped_position(b, value);
    for (int32_t i = b->tail - pt.length; i >= from; i--)
        if (pt.at(&b->cells[i])) {
            if (i + pt.length < b->tail)
                *value = b->cells[i + pt.length];
            else
                *value = make_none();
            return;
        }
    *value = make_none();
}

// --- messages, binding, compile state ---------------------------------------------------

// The texts that may go to another task as they are; code does not.
static bool travelling_string(uint16_t dt)
{
    return is_string_series(dt) && dt != DT_CODE;
}

// The walk keeps its own list of blocks to look at, so a deep block takes no
// machine stack; each block is looked at once from the lowest position it is
// reached at, so one that holds itself ends the walk.
int invalid_block_msg(const tvalue* value)
{
    const block_instance* b = block_of(value);
    std::unordered_map<const block_instance*, int32_t> walked;  // block -> lowest position walked from
    std::vector<std::pair<const block_instance*, int32_t>> pending{{b, b->head + clamped_position(b, value)}};
    walked.emplace(b, pending.back().second);
    while (!pending.empty()) {
        const auto [block, from] = pending.back();
        pending.pop_back();
        for (int32_t i = from; i < block->tail; i++) {
            const tvalue* c = &block->cells[i];
            const uint16_t dt = c->datatype;
            if (!is_heap(dt) || travelling_string(dt))
                continue;
            if (!is_block_series(dt))
                return -1;
            const block_instance* inner = block_of(c);
            const int32_t start = inner->head + clamped_position(inner, c);
            const auto [at, fresh] = walked.emplace(inner, start);
            if (!fresh && at->second <= start)
                continue;
            at->second = start;
            pending.emplace_back(inner, start);
        }
    }
    return 0;
}

void set_block_context(interpreter_state* Z, block_instance* block, context_record* context)
{
    block->context = context;
    move_context_hold(Z, block->held, context);
}

// Binds the block and everything in it. A block's own code changes meaning
// when its context, or that of a paren or path in it (compiled into its
// code), was another. Code compiled against the old context reads and sets
// that context's cells, so such a block forgets its code (when a compile
// further out is working on it, as that compile ends) and compiles again
// when next run. An inner block has code of its own.
//
// The walk keeps its own stack, so a deep block takes no machine stack. Each
// block is bound once: one met again inside itself is skipped, one met again
// elsewhere gives the answer of its first walk.
void bind_block(interpreter_state* Z, context_record* context, block_instance* block)
{
    enum : uint8_t { OPEN, CHANGED, SAME };
    struct frame {
        block_instance* block;
        int32_t next;  // the next cell to look at
        bool changed;
    };
    std::unordered_map<const block_instance*, uint8_t> seen;
    std::vector<frame> open;
    auto enter = [&](block_instance* b) {
        seen[b] = OPEN;
        open.push_back(frame{b, b->head, b->context != context});
        set_block_context(Z, b, context);
    };
    enter(block);
    while (!open.empty()) {
        frame& f = open.back();
        block_instance* b = f.block;
        if (f.next < b->tail) {
            const tvalue* c = &b->cells[f.next++];
            const uint16_t dt = c->datatype;
            if (dt != DT_BLOCK && (dt < DT_PAREN || dt > DT_LIT_PATH))
                continue;
            block_instance* inner = block_of(c);
            const auto at = seen.find(inner);
            if (at == seen.end())
                enter(inner);  // its answer reaches this block when it is done
            else if (at->second == CHANGED && dt != DT_BLOCK)
                f.changed = true;
            continue;
        }
        const bool changed = f.changed;
        open.pop_back();
        seen[b] = changed ? CHANGED : SAME;
        if (changed)
            forget_compiled(b);
        if (!open.empty() && changed) {
            // The cell that led here is the one before the outer block's next.
            frame& outer = open.back();
            if (outer.block->cells[outer.next - 1].datatype != DT_BLOCK)
                outer.changed = true;
        }
    }
}

// Every block in it forgets its code (parens and paths are compiled into
// their block's code). The walk keeps its own list and the blocks it has
// seen, so deep and self-holding blocks take no machine stack and end.
void reset_block(block_instance* block)
{
    std::unordered_set<const block_instance*> seen{block};
    std::vector<block_instance*> pending{block};
    while (!pending.empty()) {
        block_instance* b = pending.back();
        pending.pop_back();
        forget_compiled(b);
        for (int32_t i = b->head; i < b->tail; i++)
            if (b->cells[i].datatype == DT_BLOCK) {
                block_instance* inner = block_of(&b->cells[i]);
                if (seen.insert(inner).second)
                    pending.push_back(inner);
            }
    }
}

// --- number filters and comparison -----------------------------------------------------

template <class Keep>
static block_instance* filter_numbers(interpreter_state* Z, const tvalue* value, Keep keep)
{
    block_instance* result = make_block(Z, 4);
    enter_new(Z, &result->header);
    const block_instance* b = block_of(value);
    for (int32_t i = b->head + clamped_position(b, value); i < b->tail; i++) {
        const tvalue* c = &b->cells[i];
        double v;
        switch (c->datatype) {
        case DT_INTEGER:
            v = static_cast<double>(c->w0.integer);
            break;
        case DT_REAL:
        case DT_PERCENT:
            v = c->w0.real;
            break;
        case DT_CHAR:
            v = c->w0.half.low;
            break;
        default:
            return nullptr;
        }
        if (keep(v))
            append_block(Z, result, c);
    }
    return result;
}

block_instance* block_greater(interpreter_state* Z, const tvalue* value, double x)
{
    return filter_numbers(Z, value, [x](double v) { return v > x; });
}

block_instance* block_lesser(interpreter_state* Z, const tvalue* value, double x)
{
    return filter_numbers(Z, value, [x](double v) { return v < x; });
}

block_instance* block_greater_or_equal(interpreter_state* Z, const tvalue* value, double x)
{
    return filter_numbers(Z, value, [x](double v) { return v >= x; });
}

block_instance* block_lesser_or_equal(interpreter_state* Z, const tvalue* value, double x)
{
    return filter_numbers(Z, value, [x](double v) { return v <= x; });
}

int block_compare(interpreter_state* Z, const tvalue* value1, const tvalue* value2)
{
    const block_instance* b1 = block_of(value1);
    const block_instance* b2 = block_of(value2);
    int32_t i = b1->head + clamped_position(b1, value1);
    int32_t j = b2->head + clamped_position(b2, value2);
    if (i >= b1->tail)
        return j < b2->tail ? -1 : 0;
    if (j >= b2->tail)
        return 1;
    for (;; i++, j++) {
        if (i >= b1->tail)
            return j < b2->tail ? -1 : 0;
        if (j >= b2->tail)
            return 1;
        const tvalue* x = &b1->cells[i];
        const tvalue* y = &b2->cells[j];
        if (x->datatype != y->datatype)
            return static_cast<int>(x->datatype) - static_cast<int>(y->datatype);
        const int r = value_compare(Z, x, y);
        if (r < 0)
            return -1;
        if (r > 0)
            return 1;
    }
}

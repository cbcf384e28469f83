// Block series: the record shared by block!, paren! and the path datatypes.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct context_record;
struct vm_instruction;
struct copy_memo;

struct block_instance {
    instance_header header;
    tvalue* cells;
    int32_t capacity;         // cells allocated
    int32_t head;             // first cell of the series
    int32_t tail;             // one past the last cell
    int32_t references;       // 1 at creation; the cells go when it falls to 0
    vm_instruction* code;     // compiled code; null until first compiled
    context_record* context;  // binding context
    int32_t code_size;        // capacity of the code buffer in bytes
    int32_t compiled;         // cells compiled, counted from the head
    int32_t last_instruction; // -1: not compiled
    int32_t saved_top;        // register top for the next top-level expression; -1 at creation
    int32_t compiles;         // compiles of it in progress, on any machine stack (0 when made)
    int32_t named_positions;  // the put-aside error positions naming it: first slot + 1; 0 for none
    context_record** walked;  // contexts its code reaches through values, each held once
    int32_t walked_count;
    context_record* held;     // the context it holds (counted in its bound_blocks): its binding, or the one it was made under
    uint8_t* steps;           // the dispatch loop's plan of its code, or null; private to the VM, freed with the code
    int32_t changed;          // cells changed while a compile held it: uncompiled when the last compile lets go
};

// How many plans (`steps`) have been dropped or freed, in any block. A plan
// goes whenever its block's code changes, so what a copy taken from a
// planned block's code says stays true while this count stands.
extern uint64_t plans_dropped;

// Drops the block's plan, if it has one, and counts it in plans_dropped.
void forget_steps(block_instance* block);

// A new block! record of `count` cells (none for a count of 0 or below,
// after "**** make_block: Invalid size ****" for a negative one), bound to
// the current context. The caller journals or retains it.
block_instance* make_block(interpreter_state* Z, int32_t count);

// The block's code reaches into the word table of `context` (a path walked
// through a context value while compiling): the block holds the context,
// once, until the block itself is freed, so that the code never points into
// a freed table when the word that held the context is set again.
void hold_for_code(interpreter_state* Z, block_instance* block, context_record* context);

// Shallow free (recycle): drop one reference; the last one frees the cells
// without touching the values in them. Frees the code buffer and the record.
void free_block_instance(interpreter_state* Z, block_instance* block);

// Deep free (the last holder of a block): drop one reference; the last one
// retains any fresh value left in the cells, releases every value through
// the block column of the free dispatch and frees the cells. Frees the code
// buffer and the record.
void free_block(interpreter_state* Z, block_instance* block);

// Copy the whole cell (flags included) to the tail and return the new cell.
// The stored value is retained or pinned as retain_on_store says. A full
// array first slides down over free room before the head, else grows to
// twice its capacity (at least 4 cells).
tvalue* append_block(interpreter_state* Z, block_instance* block, const tvalue* cell);

// A block value: the record at position `position`.
inline tvalue block_value(block_instance* block, uint16_t datatype = DT_BLOCK, int32_t position = 0)
{
    tvalue v{};
    v.w0.header = &block->header;
    v.w1.half.low = position;
    v.datatype = datatype;
    return v;
}

inline block_instance* block_of(const tvalue* v) { return reinterpret_cast<block_instance*>(v->w0.header); }

// Cells from the value's position to the tail (0 when the position is past it).
int32_t block_length(const tvalue* value);

// Forget the compiled code's state so the block compiles afresh when run.
// A block that a compile is working through (code that changes the block
// it runs in) keeps its state until the last such compile lets it go: that
// compile goes on after the cells it has compiled, as it would have had
// nothing changed, and the block is then left uncompiled.
void forget_compiled(block_instance* block);

// A new block of the source's datatype holding copies of the cells from the
// absolute index `start`, at most n of them. Deep copies copy the series,
// blocks, contexts and other containers inside; contexts are copied in
// either mode. The new block and every copy inside it are journalled.
block_instance* copy_block_range(interpreter_state* Z, block_instance* block, int32_t start, int32_t n, bool deep);
block_instance* copy_block_range_memo(interpreter_state* Z, block_instance* block, int32_t start, int32_t n,
                                      bool deep, copy_memo& memo);

// Copy from the value's position: n >= 0 cells from it, or for a negative n
// the -n cells before it (all from the head when fewer exist).
block_instance* copy_block(interpreter_state* Z, const tvalue* value, int32_t length, bool deep);

// The datatypes a copy does not take over as they are, even a shallow one:
// a context or error is copied, a function, operator, task or port is
// reported. Every other cell of a shallow copy is the source's cell.
constexpr uint64_t COPIED_APART_MASK = type_bit(DT_CONTEXT) | type_bit(DT_ERROR) | type_bit(DT_FUNCTION) |
                                       type_bit(DT_OPERATOR) | type_bit(DT_TASK) | type_bit(DT_PORT);
inline bool copied_apart(unsigned dt) { return (COPIED_APART_MASK & type_bit(dt)) != 0; }

// Insert at `offset` from the head (clamped to the series): a block! or
// paren! value without `only` splices its cells from its position, count
// times; anything else is inserted count times as one cell. Room is made by
// moving the shorter side; inserted values are retained or pinned as
// retain_on_store says. Returns the block.
block_instance* insert_block(interpreter_state* Z, block_instance* block, int32_t offset, const tvalue* value,
                             bool only, int32_t count);

// Remove count cells at the value's position (a negative count removes the
// cells before it). With `free_values` the removed values are freed when the
// block owned them.
void remove_block(interpreter_state* Z, const tvalue* value, int32_t count, bool free_values);

// Remove every cell from the value's position on, without freeing.
void clear_block(interpreter_state* Z, const tvalue* value);

// The cell at a 1-based index from the position (a negative index counts
// back from it), or null. Inline: pick and poke of a block by an integer
// run it at every call.
[[gnu::always_inline]] inline tvalue* pick_block(const tvalue* value, int32_t index)
{
    const block_instance* b = block_of(value);
    const int64_t p = cell_position(value);
    int64_t at;
    if (index > 0)
        at = b->head + p + index - 1;
    else if (index < 0 && p + index >= 0)
        at = b->head + p + index;
    else
        return nullptr;
    if (at < b->head || at >= b->tail)
        return nullptr;
    return &b->cells[at];
}

// Searches; `exact` is the case refinement: strict equality, datatypes must
// agree. On success the position moves to the match (past it with `match`);
// on failure the record pointer is cleared. A block! or paren! searched
// without `only` is a run of cells; a datatype! matches by datatype.
bool find_block(interpreter_state* Z, tvalue* value, const tvalue* searched, bool only, bool exact, bool match);
bool find_back_block(interpreter_state* Z, tvalue* value, const tvalue* searched, bool only, bool exact);
bool find_last_block(interpreter_state* Z, tvalue* value, const tvalue* searched, bool only, bool exact);

// The value becomes the cell after the first (or last) match, or none.
void select_block(interpreter_state* Z, tvalue* value, const tvalue* searched, bool only, bool exact);
void select_last_block(interpreter_state* Z, tvalue* value, const tvalue* searched, bool only, bool exact);

// 0 when every value from the position may travel in a task message, else -1.
int invalid_block_msg(const tvalue* value);

// Set the binding context of the block and of the blocks, parens and paths
// nested in it. A block whose words now mean other cells forgets its code.
void bind_block(interpreter_state* Z, context_record* context, block_instance* block);

// Bind one block to a context, the block holding the new context in place
// of the one it held.
void set_block_context(interpreter_state* Z, block_instance* block, context_record* context);

// Forget the compile state of the block and of the block!s nested in it.
void reset_block(block_instance* block);

// The numbers (integer!, real!, percent!, char!) from the position that
// compare to x as named, in a new journalled block; null when a value of any
// other datatype ends the walk.
block_instance* block_greater(interpreter_state* Z, const tvalue* value, double x);
block_instance* block_lesser(interpreter_state* Z, const tvalue* value, double x);
block_instance* block_greater_or_equal(interpreter_state* Z, const tvalue* value, double x);
block_instance* block_lesser_or_equal(interpreter_state* Z, const tvalue* value, double x);

// Three-way comparison, cell by cell from the positions.
int block_compare(interpreter_state* Z, const tvalue* value1, const tvalue* value2);

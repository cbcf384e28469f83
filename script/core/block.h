// Block series: the record shared by block!, paren! and the path datatypes.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct context_record;
struct vm_instruction;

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
};

// A new block! record of `count` cells (none for a count of 0 or below,
// after "**** make_block: Invalid size ****" for a negative one), bound to
// the current context. The caller journals or retains it.
block_instance* make_block(interpreter_state* Z, int32_t count);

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

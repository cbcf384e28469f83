// Block records: making, appending, and the shallow and deep free.
#include "script/core/block.h"

#include <cstdio>
#include <cstring>

#include "script/core/free_ops.h"
#include "script/core/memory.h"
#include "script/vm/state.h"

block_instance* make_block(interpreter_state* Z, int32_t count)
{
    if (count < 0) {
        std::printf("**** make_block: Invalid size ****\n");
        std::fflush(stdout);
        count = 0;
    }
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
    b->code_size = 0;
    b->compiled = 0;
    b->last_instruction = -1;
    b->saved_top = -1;
    return b;
}

static void free_block_storage(interpreter_state* Z, block_instance* block)
{
    z_free_(Z, block->code, static_cast<uint64_t>(block->code_size));
    z_free_(Z, block, sizeof(block_instance));
}

void free_block_instance(interpreter_state* Z, block_instance* block)
{
    if (--block->references <= 0 && block->capacity > 0)
        z_free_(Z, block->cells, array_bytes(static_cast<uint64_t>(block->capacity), sizeof(tvalue)));
    free_block_storage(Z, block);
}

void free_block(interpreter_state* Z, block_instance* block)
{
    if (--block->references <= 0 && block->capacity > 0) {
        retain_block_content(Z, block);
        for (int32_t i = block->head; i < block->tail; i++)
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

// Opening an interpreter state, its stacks and their growth.
#include "script/vm/state.h"

#include <cstdlib>
#include <cstring>

#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/memory.h"

interpreter_state* open_zarn(interpreter_state* parent)
{
    interpreter_state* Z;
    global_state* G;
    if (!parent) {
        Z = static_cast<interpreter_state*>(std::calloc(1, sizeof(interpreter_state)));
        G = static_cast<global_state*>(std::calloc(1, sizeof(global_state)));
        if (!Z || !G) {
            std::free(Z);
            std::free(G);
            return nullptr;
        }
    } else {
        Z = static_cast<interpreter_state*>(z_calloc_(parent, sizeof(interpreter_state)));
        try {
            G = static_cast<global_state*>(z_calloc_(parent, sizeof(global_state)));
        } catch (...) {
            z_free_(parent, Z, sizeof(interpreter_state));
            throw;
        }
    }
    // The header forms a valid node! cell referring to the state; it is not
    // in any journal.
    init_header(&Z->header, DT_NODE, parent ? running_task_id(parent) : 0);
    Z->G = G;
    G->main = Z;
    G->tick = TICK_START;
    Z->new_index = -1;
    Z->reentered_top = -1;
    Z->floor = -1;
    Z->top = -1;
    Z->immediate_run = 1;
    Z->auto_recycle = 1;
    return Z;
}

void free_open_state(interpreter_state* Z, interpreter_state* parent)
{
    free_error_positions(Z->G);
    if (!parent) {
        std::free(Z->G);
        std::free(Z);
    } else {
        z_free_(parent, Z->G, sizeof(global_state));
        z_free_(parent, Z, sizeof(interpreter_state));
    }
}

template <class T>
static T* alloc_array(interpreter_state* Z, uint32_t count, uint32_t& size)
{
    T* p = static_cast<T*>(z_calloc_(Z, array_bytes(count, sizeof(T))));
    size = count;
    return p;
}

template <class T>
static void free_array(interpreter_state* Z, T*& array, uint32_t& size)
{
    z_free_(Z, array, array_bytes(size, sizeof(T)));
    array = nullptr;
    size = 0;
}

// The kind stack and its marks keep one entry below index 0 (kind -1, no
// marks), so that the top entry, or the entry below an entry, can be read
// without asking whether the stack is empty. `array` points past it and
// `size` counts the entries above it.
template <class T>
static void alloc_below_top(interpreter_state* Z, T*& array, uint32_t& size, T below)
{
    uint32_t capacity = 0;
    T* p = alloc_array<T>(Z, KINDS_START + 1, capacity);
    p[0] = below;
    array = p + 1;
    size = KINDS_START;
}

// Doubles the entries above index 0, as grow_array does, keeping the one
// below; on a jump the array is unchanged.
template <class T>
static void grow_below_top(interpreter_state* Z, T*& array, uint32_t& size)
{
    const uint64_t grown = grown_capacity(size);
    const uint64_t bytes = grown > INT32_MAX ? REFUSED_SIZE_1 : array_bytes(grown + 1, sizeof(T));
    T* p = static_cast<T*>(z_realloc_(Z, array - 1, array_bytes(size + 1, sizeof(T)), bytes));
    std::memset(static_cast<void*>(p + 1 + size), 0, (grown - size) * sizeof(T));
    array = p + 1;
    size = static_cast<uint32_t>(grown);
}

template <class T>
static void free_below_top(interpreter_state* Z, T*& array, uint32_t& size)
{
    if (!array)
        return;
    T* p = array - 1;
    uint32_t capacity = size + 1;
    free_array(Z, p, capacity);
    array = nullptr;
    size = 0;
}

void alloc_state_stacks(interpreter_state* Z, uint32_t journal_slots)
{
    try {
        make_tokens(Z);
        make_series(Z);
        Z->blocks = alloc_array<block_instance*>(Z, BLOCKS_START, Z->blocks_size);
        Z->top_of_blocks = 0;
        uint32_t registers = 0;
        Z->stack = alloc_array<tvalue>(Z, REGISTER_CELLS, registers);
        Z->stack[0].datatype = DT_UNSET;
        Z->base = Z->stack;
        Z->new_values = alloc_array<instance_header*>(Z, journal_slots, Z->new_values_size);
        Z->new_index = -1;
        Z->new_base = 0;
        Z->reentered_top = -1;
        Z->ci = alloc_array<call_info>(Z, CI_START, Z->ci_size);
        Z->top_of_ci = -1;
        Z->bi = alloc_array<block_info>(Z, BI_START, Z->bi_size);
        Z->top_of_bi = -1;
        Z->base_offset = 0;
        Z->wi = alloc_array<while_info>(Z, WI_START, Z->wi_size);
        Z->top_of_wi = -1;
        Z->collect = alloc_array<block_instance*>(Z, COLLECT_START, Z->collect_size);
        Z->collect_base = 0;
        Z->top_of_collect = -1;
        alloc_below_top(Z, Z->kinds, Z->kinds_size, -1);
        alloc_below_top(Z, Z->kind_marks, Z->kind_marks_size, uint8_t{0});
        Z->top_of_kinds = -1;
        Z->decode_buffer = alloc_array<char>(Z, DECODE_BUFFER_START, Z->decode_buffer_size);
    } catch (...) {
        free_state_stacks(Z);
        throw;
    }
}

void free_state_stacks(interpreter_state* Z)
{
    if (Z->tokens)
        free_tokens(Z);
    if (Z->series)
        free_series(Z);
    free_array(Z, Z->blocks, Z->blocks_size);
    Z->top_of_blocks = -1;
    uint32_t registers = Z->stack ? REGISTER_CELLS : 0;
    free_array(Z, Z->stack, registers);
    Z->base = nullptr;
    free_array(Z, Z->new_values, Z->new_values_size);
    Z->new_index = -1;
    free_array(Z, Z->ci, Z->ci_size);
    Z->top_of_ci = -1;
    free_array(Z, Z->bi, Z->bi_size);
    Z->top_of_bi = -1;
    free_array(Z, Z->wi, Z->wi_size);
    Z->top_of_wi = -1;
    free_array(Z, Z->collect, Z->collect_size);
    Z->top_of_collect = -1;
    free_below_top(Z, Z->kinds, Z->kinds_size);
    free_below_top(Z, Z->kind_marks, Z->kind_marks_size);
    Z->top_of_kinds = -1;
    free_array(Z, Z->decode_buffer, Z->decode_buffer_size);
}

// Advance a stack's top by one, doubling its array when the new top would
// fall outside it. The array may move; the top index stays valid.
template <class T>
static int32_t push_on(interpreter_state* Z, T*& array, uint32_t& size, int32_t& top)
{
    const int32_t next = top + 1;
    if (static_cast<uint32_t>(next) >= size)
        grow_array(Z, array, size);
    top = next;
    return next;
}

int32_t push_token(interpreter_state* Z) { return push_on(Z, Z->tokens, Z->tokens_size, Z->top_of_tokens); }
int32_t push_block_stack(interpreter_state* Z) { return push_on(Z, Z->blocks, Z->blocks_size, Z->top_of_blocks); }
int32_t push_ci_grown(interpreter_state* Z) { return push_on(Z, Z->ci, Z->ci_size, Z->top_of_ci); }
int32_t push_bi_grown(interpreter_state* Z) { return push_on(Z, Z->bi, Z->bi_size, Z->top_of_bi); }
int32_t push_wi(interpreter_state* Z) { return push_on(Z, Z->wi, Z->wi_size, Z->top_of_wi); }
int32_t push_collect(interpreter_state* Z) { return push_on(Z, Z->collect, Z->collect_size, Z->top_of_collect); }

void push_kind_grown(interpreter_state* Z, int32_t kind)
{
    // Both arrays grow before the top moves: on a jump neither has changed
    // what it holds.
    const int32_t next = Z->top_of_kinds + 1;
    if (static_cast<uint32_t>(next) >= Z->kind_marks_size)
        grow_below_top(Z, Z->kind_marks, Z->kind_marks_size);
    if (static_cast<uint32_t>(next) >= Z->kinds_size)
        grow_below_top(Z, Z->kinds, Z->kinds_size);
    Z->top_of_kinds = next;
    set_kind(Z, next, kind);
}

// Code buffers: a block's compiled instructions. Freed buffers of the common
// sizes are kept for the next block that needs one of the same size.
#pragma once

#include <cstdint>

struct interpreter_state;
struct vm_instruction;

// A zeroed buffer of `bytes` bytes (as z_calloc_ gives).
vm_instruction* new_code_buffer(interpreter_state* Z, uint64_t bytes);

// Frees a buffer new_code_buffer or a reallocation of it gave (null: none).
void free_code_buffer(interpreter_state* Z, vm_instruction* code, uint64_t bytes);

// Gives the thread's kept buffers back to the C library; whether there were
// any. The allocator does this before it reports memory running out.
bool drop_kept_code_buffers();

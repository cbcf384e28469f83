// Freed code buffers kept by size. A first call that recurses compiles a
// copy of its body and blocks at every level and frees them as it unwinds,
// and a fresh function compiles its body and blocks once: each compile asks
// for a buffer of a few kilobytes, past the sizes the C library keeps at
// hand, and finding one cost more than the rest of a small block's compile.
#include "script/core/code_buffers.h"

#include <cstdlib>
#include <cstring>

#include "script/core/memory.h"
#include "script/core/sanitizer.h"
#include "script/vm/state.h"

namespace {
// Sizes are multiples of 4 instructions (128 bytes); those up to 8 KB are
// kept, up to KEPT_BYTES in all (a first call that recurses a thousand
// levels makes two buffers a level before it frees any). Each thread keeps
// its own (interpreters of other threads never share a buffer), and a kept
// buffer counts as freed.
constexpr uint64_t SIZE_STEP = 128;
constexpr uint64_t SIZES = 64;
// The address sanitizer build keeps nothing: every freed one goes back to
// the C library at once, so the sanitizer sees each use after free and
// each leak as it happens (a chunk kept in a thread-local list is out of
// the leak check's reach and would be reported as lost).
#ifdef ZARN_ADDRESS_SANITIZER
constexpr uint64_t KEPT_BYTES = 0;
#else
constexpr uint64_t KEPT_BYTES = uint64_t{4} << 20;
#endif

struct kept_buffer {
    kept_buffer* next;
};

struct kept_buffers {
    kept_buffer* first[SIZES] = {};
    uint64_t bytes = 0;
    // Set when the thread's copy goes: buffers freed after that (by
    // destructors that run later at exit) are freed at once.
    bool gone = false;
    ~kept_buffers()
    {
        gone = true;
        drop();
    }
    bool drop()
    {
        const bool any = bytes > 0;
        for (uint64_t s = 0; s < SIZES; s++)
            while (kept_buffer* b = first[s]) {
                first[s] = b->next;
                std::free(b);
            }
        bytes = 0;
        return any;
    }
};

thread_local kept_buffers kept;

// The slot of a size that is kept, or -1.
int64_t size_slot(uint64_t bytes)
{
    if (bytes == 0 || bytes % SIZE_STEP != 0 || bytes > SIZES * SIZE_STEP)
        return -1;
    return static_cast<int64_t>(bytes / SIZE_STEP - 1);
}
}  // namespace

vm_instruction* new_code_buffer(interpreter_state* Z, uint64_t bytes)
{
    const int64_t s = size_slot(bytes);
    if (s >= 0 && kept.first[s]) {
        kept_buffer* b = kept.first[s];
        kept.first[s] = b->next;
        kept.bytes -= bytes;
        std::memset(static_cast<void*>(b), 0, bytes);
        Z->G->bytes += bytes;
        return reinterpret_cast<vm_instruction*>(b);
    }
    return static_cast<vm_instruction*>(z_calloc_(Z, bytes));
}

void free_code_buffer(interpreter_state* Z, vm_instruction* code, uint64_t bytes)
{
    if (!code)
        return;
    const int64_t s = size_slot(bytes);
    if (s >= 0 && kept.bytes + bytes <= KEPT_BYTES && !kept.gone) {
        auto* b = reinterpret_cast<kept_buffer*>(code);
        b->next = kept.first[s];
        kept.first[s] = b;
        kept.bytes += bytes;
        Z->G->bytes -= bytes;
        return;
    }
    z_free_(Z, code, bytes);
}

bool drop_kept_code_buffers() { return kept.drop(); }

// The allocator, the new-value journal, retaining, recycling and the free
// dispatch.
#include "script/core/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <utility>
#include <unordered_set>
#include <vector>

#include "script/core/block.h"
#include "script/core/code_buffers.h"
#include "script/core/sanitizer.h"
#include "script/core/context.h"
#include "script/core/free_ops.h"
#include "script/core/function.h"
#include "script/core/jump.h"
#include "script/core/string.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"

// --- allocator -------------------------------------------------------------

static bool refused_size(uint64_t size) { return size == REFUSED_SIZE_1 || size == REFUSED_SIZE_2; }

[[noreturn]] static void refuse_size(interpreter_state* Z)
{
    std::fputs("** Internal error: memory chunk too big\n", stderr);
    throw_error(Z, JUMP_TOO_BIG);
}

// No allocation of more than PTRDIFF_MAX bytes can succeed; such a request
// fails without asking the system.
static bool impossible_size(uint64_t size) { return size > static_cast<uint64_t>(PTRDIFF_MAX); }

// Freed small records (block and context headers, the cells of short
// blocks, word tables, strings) are kept for the next record of their size.
// A first call that recurses makes a few records at every level and frees
// them all as it unwinds, far more than the C library keeps at hand, and
// its next search for a chunk cost hundreds of instructions. Each kept
// chunk is filed by the size the C library says it can hold, not by the
// size its owner gave, so a chunk handed out again is always large enough;
// it stays a chunk of the C library (std::free and std::realloc take it as
// any other). Each thread keeps its own, up to KEPT_BYTES in all.
namespace {
constexpr uint64_t RECORD_STEP = 16;
constexpr uint64_t RECORD_SIZES = 32;  // up to 512 bytes
// The address sanitizer build keeps nothing: every freed one goes back to
// the C library at once, so the sanitizer sees each use after free and
// each leak as it happens (a chunk kept in a thread-local list is out of
// the leak check's reach and would be reported as lost).
#ifdef ZARN_ADDRESS_SANITIZER
constexpr uint64_t KEPT_BYTES = 0;
#else
constexpr uint64_t KEPT_BYTES = uint64_t{4} << 20;
#endif

struct kept_chunk {
    kept_chunk* next;
};

struct kept_records {
    kept_chunk* first[RECORD_SIZES + 1] = {};
    uint64_t bytes = 0;
    // Set when the thread's copy goes: chunks freed after that (by
    // destructors that run later at exit) are freed at once.
    bool gone = false;
    ~kept_records()
    {
        gone = true;
        drop();
    }
    bool drop()
    {
        const bool any = bytes > 0;
        for (uint64_t s = 1; s <= RECORD_SIZES; s++)
            while (kept_chunk* c = first[s]) {
                first[s] = c->next;
                std::free(c);
            }
        bytes = 0;
        return any;
    }
};

thread_local kept_records kept;

// A kept chunk for `size` bytes, or null.
void* kept_chunk_for(uint64_t size)
{
    const uint64_t s = (size + RECORD_STEP - 1) / RECORD_STEP;
    if (s > RECORD_SIZES)
        return nullptr;
    kept_chunk* c = kept.first[s];
    if (!c)
        return nullptr;
    kept.first[s] = c->next;
    kept.bytes -= s * RECORD_STEP;
    return c;
}

// Keep a freed chunk; false when it is to go back to the C library.
bool keep_chunk(void* p)
{
    if (kept.gone || kept.bytes >= KEPT_BYTES)
        return false;
    const uint64_t s = malloc_usable_size(p) / RECORD_STEP;
    if (s == 0 || s > RECORD_SIZES)
        return false;
    auto* c = static_cast<kept_chunk*>(p);
    c->next = kept.first[s];
    kept.first[s] = c;
    kept.bytes += s * RECORD_STEP;
    return true;
}

// Memory ran out: the kept chunks and code buffers go back to the C library
// before the request is tried again. Whether any did.
bool drop_kept_memory()
{
    const bool records = kept.drop();
    const bool buffers = drop_kept_code_buffers();
    return records || buffers;
}

// The same for memory that runs out in C++ code (a text being built, a
// standard container): operator new calls this and tries again while it
// returns. The handler that was set before it is asked once nothing is kept.
std::new_handler handler_before = nullptr;

void drop_kept_memory_or_fail()
{
    if (drop_kept_memory())
        return;
    if (handler_before)
        handler_before();
    else
        throw std::bad_alloc();
}

const bool new_handler_set = [] {
    handler_before = std::set_new_handler(drop_kept_memory_or_fail);
    return true;
}();
// Memory on huge pages. A program that makes many records or large blocks
// (a map's slots, a long block's cells, a long text, the journal) touches
// its memory all over: on pages of 4 KB that is a fault per page when it is
// first touched and a walk of the page tables for nearly every access that
// misses the cache, which cost more than the instructions themselves in such
// programs. The kernel gives huge pages (2 MB) to memory that asks for them:
//  - a block of at least HUGE_BLOCK bytes asks when it is made or when it
//    grows to twice its size or more (a series or table doubling); the
//    advice covers its whole pages, so a block in a mapping of its own
//    stays one region and can still grow in place, and a block the C
//    library moves as it grows keeps the advice with its pages. A block
//    grown a little at a time (a text appended to, which grows to the exact
//    size) does not ask: the C library moves or extends its mapping at
//    nearly every page it grows by, and a huge page there was split and
//    cleared again and again (a 20 MB text built by appends of 10 bytes
//    spent 1.9 s of its CPU time clearing pages, against 0.14 s without);
//  - the C library's heap asks for each stretch it grows by
//    (advise_heap_growth, after every allocation the C library makes here).
//    A stretch gets huge pages only for the 2 MB regions wholly inside it
//    and untouched, so the heap grows by HEAP_PAD at least (the C library's
//    own pad is 128 KB), and gives back only what lies HEAP_TRIM past its
//    top, so that freeing and making records again does not give the
//    system pages it will be asked for at once. With those two set the C
//    library no longer moves its threshold for blocks of their own mapping
//    as blocks come and go, so it is set where it starts (128 KB).
// The address sanitizer build has its own allocator; there the settings do
// nothing and the heap does not grow.
constexpr uint64_t HUGE_BLOCK = uint64_t{2} << 20;
constexpr int HEAP_PAD = 16 << 20;
constexpr int HEAP_TRIM = 32 << 20;
constexpr int MAPPED_BLOCK = 128 << 10;

uintptr_t page_size() { static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); return page; }

void advise_huge(void* p, uint64_t size)
{
    const uintptr_t page = page_size();
    const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The heap's break when it was last seen; several threads may look, and a
// stretch advised twice is harmless.
std::atomic<uintptr_t> heap_seen{0};

const bool heap_set = [] {
    mallopt(M_TOP_PAD, HEAP_PAD);
    mallopt(M_TRIM_THRESHOLD, HEAP_TRIM);
    mallopt(M_MMAP_THRESHOLD, MAPPED_BLOCK);
    heap_seen.store(reinterpret_cast<uintptr_t>(sbrk(0)), std::memory_order_relaxed);
    return true;
}();

void advise_heap_growth()
{
    const uintptr_t top = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t seen = heap_seen.load(std::memory_order_relaxed);
    if (top == seen) [[likely]]
        return;
    heap_seen.store(top, std::memory_order_relaxed);
    if (top > seen && seen != 0) {
        const uintptr_t from = seen & ~(page_size() - 1);
        madvise(reinterpret_cast<void*>(from), top - from, MADV_HUGEPAGE);
    }
}
}  // namespace

void* z_realloc_(interpreter_state* Z, void* block, uint64_t old_size, uint64_t new_size)
{
    if (new_size == 0) {
        if (block && !keep_chunk(block))
            std::free(block);
        Z->G->bytes -= old_size;
        return nullptr;
    }
    if (refused_size(new_size))
        refuse_size(Z);
    void* p = nullptr;
    if (!block)
        p = kept_chunk_for(new_size);
    if (!p && !impossible_size(new_size)) {
        p = std::realloc(block, new_size);
        if (!p && drop_kept_memory())
            p = std::realloc(block, new_size);
        advise_heap_growth();
    }
    if (!p)
        throw_error(Z, JUMP_NO_MEMORY);
    if (new_size >= HUGE_BLOCK && new_size / 2 >= old_size) [[unlikely]]
        advise_huge(p, new_size);
    Z->G->bytes += new_size - old_size;
    return p;
}

void* z_calloc_(interpreter_state* Z, uint64_t size)
{
    if (size == 0)
        return nullptr;
    if (refused_size(size))
        refuse_size(Z);
    void* p = kept_chunk_for(size);
    if (p)
        std::memset(p, 0, size);
    else if (!impossible_size(size)) {
        p = std::calloc(1, size);
        if (!p && drop_kept_memory())
            p = std::calloc(1, size);
        advise_heap_growth();
    }
    if (!p)
        throw_error(Z, JUMP_NO_MEMORY);
    if (size >= HUGE_BLOCK) [[unlikely]]
        advise_huge(p, size);
    Z->G->bytes += size;
    return p;
}

static int64_t value_bytes_bound = INT64_MAX;

int64_t swap_value_bytes_bound(int64_t bytes)
{
    const int64_t before = value_bytes_bound;
    value_bytes_bound = bytes;
    return before;
}

void check_value_bytes(interpreter_state* Z, uint64_t bytes)
{
    if (value_bytes_bound < 0 || bytes > static_cast<uint64_t>(value_bytes_bound))
        throw_error(Z, JUMP_TOO_BIG);
}

uint64_t array_bytes(uint64_t count, uint64_t element)
{
    if (element != 0 && count > UINT64_MAX / element)
        return REFUSED_SIZE_1;
    return count * element;
}

// --- journal ---------------------------------------------------------------

int32_t inc_new_index(interpreter_state* Z)
{
    const int32_t next = Z->new_index + 1;
    if (static_cast<uint32_t>(next) >= Z->new_values_size)
        grow_array(Z, Z->new_values, Z->new_values_size);
    Z->new_index = next;
    return next;
}

void enter_new(interpreter_state* Z, instance_header* record)
{
    // A record is entered once: a second entry would free it twice. One that
    // is already in this journal keeps the slot it has.
    const int32_t slot = record->slot;
    if (slot >= 0 && slot <= Z->new_index && Z->new_values[slot] == record) [[unlikely]]
        return;
    const int32_t i = inc_new_index(Z);
    Z->new_values[i] = record;
    record->slot = i;
}

// Whether the record is in this state's journal: its slot points back at it.
static bool journalled(const interpreter_state* Z, const instance_header* h)
{
    return h->slot >= 0 && static_cast<uint32_t>(h->slot) < Z->new_values_size &&
           Z->new_values[h->slot] == h;
}

// A record that went back to the journal of another task's state (that
// task let go of it while this one referred to it) leaves that journal.
[[gnu::noinline]] static void take_out_elsewhere(const interpreter_state* Z, const instance_header* h)
{
    any_other_task_state(Z, [h](const interpreter_state* S) {
        if (!journalled(S, h))
            return false;
        S->new_values[h->slot] = nullptr;
        return true;
    });
}

// Take a record out of the journal; it is no longer fresh.
static void take_out(interpreter_state* Z, instance_header* h)
{
    if (journalled(Z, h))
        Z->new_values[h->slot] = nullptr;
    else if (h->slot >= 0)
        take_out_elsewhere(Z, h);
    h->slot = -1;
}

// The count of fresh containers that refer to a record (see memory.h).
static void add_fresh_ref(instance_header* h)
{
    if (h->marks <= INT32_MAX - MARK_FRESH_UNIT)
        h->marks += MARK_FRESH_UNIT;
}

static void drop_fresh_ref(instance_header* h)
{
    if (h->marks >= MARK_FRESH_UNIT && h->marks <= INT32_MAX - MARK_FRESH_UNIT)
        h->marks -= MARK_FRESH_UNIT;
}

// A fresh container stops referring to its content (it is retained, its cells
// becoming holds, or it is about to be recycled).
static void drop_fresh_refs_of(instance_header* container);

// --- live registers ----------------------------------------------------------

tvalue* live_registers_end(interpreter_state* Z)
{
    if (!Z->stack || Z->closing)
        return Z->stack;
    if (Z->roots_end)
        return Z->roots_end;
    tvalue* base = Z->base ? Z->base : Z->stack;
    int64_t count = int64_t{Z->top} + 1;
    const block_instance* b = Z->B;
    if (b && b->code && Z->ip >= 1 && Z->ip - 1 <= b->last_instruction)
        count = b->code[Z->ip - 1].registers;
    tvalue* const limit = Z->stack + REGISTER_CELLS;
    if (count <= 0 || base >= limit)
        return base < limit ? base : limit;
    return count >= limit - base ? limit : base + count;
}

// Whether a live register refers to the record. Registers are compared, never
// followed: a register is only a pointer here.
static bool register_holds(interpreter_state* Z, const instance_header* h)
{
    const tvalue* end = live_registers_end(Z);
    for (const tvalue* r = Z->stack; r && r < end; r++)
        if (is_heap(r->datatype) && r->w0.header == h)
            return true;
    return false;
}

// Visit every value cell a container record holds.
template <class Visit>
static void for_each_content(instance_header* h, Visit&& visit)
{
    if (is_block_series(h->datatype)) {
        block_instance* b = reinterpret_cast<block_instance*>(h);
        for (int32_t i = b->head; i < b->tail; i++)
            visit(&b->cells[i]);
    } else if (h->datatype == DT_LIST || h->datatype == DT_MAP) {
        auto trampoline = [](void* data, tvalue* cell) { (*static_cast<Visit*>(data))(cell); };
        if (h->datatype == DT_LIST)
            visit_list_values(reinterpret_cast<list_instance*>(h), trampoline, &visit);
        else
            visit_map_values(reinterpret_cast<map_instance*>(h), trampoline, &visit);
    }
}

static void drop_fresh_refs_of(instance_header* container)
{
    for_each_content(container, [](tvalue* c) {
        if (is_heap(c->datatype))
            drop_fresh_ref(cell_header(c));
    });
}

// What the other tasks' roots refer to, sorted (see below).
static const std::vector<const instance_header*>& other_task_refs(const interpreter_state* Z);

// Records that leave the journal during a recycle and come back after it.
// Each is taken out of the journal when found (so it is found once) and the
// containers among them are searched for more fresh records of the range.
struct keep_list {
    interpreter_state* Z;
    std::vector<instance_header*> records;
    size_t followed = 0;  // records whose content close_over has searched

    void keep(const tvalue* cell)
    {
        if (!is_heap(cell->datatype))
            return;
        instance_header* h = cell_header(cell);
        if (h->slot < Z->new_base || !journalled(Z, h))
            return;  // retained, or fresh in an outer call's range
        take_out(Z, h);
        records.push_back(h);
    }

    void keep_block(block_instance* b)
    {
        if (b) {
            const tvalue cell = header_cell(&b->header);
            keep(&cell);
        }
    }

    void keep_function(function_record* f)
    {
        if (f) {
            const tvalue cell = header_cell(&f->header);
            keep(&cell);
        }
    }

    void keep_context(context_record* c)
    {
        if (c) {
            const tvalue cell = header_cell(&c->header);
            keep(&cell);
        }
    }

    // Follow the content of every kept container (breadth first, no recursion).
    void close_over()
    {
        for (; followed < records.size(); followed++)
            if (is_container(records[followed]->datatype))
                for_each_content(records[followed], [this](tvalue* c) { keep(c); });
    }

    // The live registers that refer to a record of the range. The range's
    // records are live, so a register is followed only once it matches one.
    void keep_registers()
    {
        const tvalue* end = live_registers_end(Z);
        if (!Z->stack || end <= Z->stack || Z->new_index < Z->new_base)
            return;
        std::vector<const instance_header*> range;
        for (int32_t i = Z->new_base; i <= Z->new_index; i++)
            if (Z->new_values[i])
                range.push_back(Z->new_values[i]);
        if (range.empty())
            return;
        std::sort(range.begin(), range.end());
        const instance_header* const lowest = range.front();
        const instance_header* const highest = range.back();
        for (const tvalue* r = Z->stack; r < end; r++) {
            const instance_header* h = r->w0.header;
            if (h >= lowest && h <= highest && is_heap(r->datatype) &&
                std::binary_search(range.begin(), range.end(), h))
                keep(r);
        }
    }

    // A recycle of a call's range keeps the records that went back to the
    // journal while something might still refer to them: they move on to the
    // caller and are freed only by a recycle of the whole journal.
    void keep_deferred()
    {
        if (Z->new_base == 0)
            return;
        for (int32_t i = Z->new_base; i <= Z->new_index; i++) {
            instance_header* h = Z->new_values[i];
            if (h && (h->marks & MARK_DEFERRED)) {
                const tvalue cell = header_cell(h);
                keep(&cell);
            }
        }
    }

    // A recycle of the whole journal keeps what another task still refers
    // to: this task let go of it while one of the other task's roots, or a
    // fresh container they reach, had it, and it came back here. (A call's
    // range keeps it anyway, as a deferred record.)
    void keep_other_tasks()
    {
        if (Z->new_base != 0 || Z->closing || !other_tasks_may_run(Z))
            return;
        for (const instance_header* h : other_task_refs(Z)) {
            const tvalue cell = header_cell(const_cast<instance_header*>(h));
            keep(&cell);
        }
    }

    // Enter the kept records again, the first kept last (the newest entry).
    void enter_again()
    {
        for (size_t i = records.size(); i-- > 0;)
            enter_new(Z, records[i]);
    }
};

// Blocks that are running now must outlive any recycle: the current block,
// the blocks saved by calls, inline runs and loops, the blocks reduce is
// filling and the blocks the reader is filling. So must the functions that
// are running or compiling: the current one and those of pending calls. So
// must the contexts code runs in: the current one (a context whose body is
// being run by make is held by nothing else yet) and those saved by calls and
// inline runs.
//
// `since`, when given, is the call record that opened the range being
// recycled. A record that existed when it was pushed can be in the range only
// if it came back to the journal since (reentered_top tells): when none did,
// the records saved before it are skipped, and the search is as long as what
// the call itself opened.
static void keep_running(keep_list& kept, const call_info* since = nullptr)
{
    interpreter_state* Z = kept.Z;
    kept.keep_block(Z->B);
    kept.keep_function(Z->P);
    kept.keep_context(Z->C);
    // With `since`, the call records from before it are skipped (it is the
    // innermost) and so are the other records its call found open.
    const int32_t first_ci = since ? Z->top_of_ci + 1 : 0;
    const int32_t first_bi = since ? since->top_of_bi + 1 : 0;
    const int32_t first_wi = since ? since->top_of_wi + 1 : 0;
    const int32_t first_collect = since ? since->caller_top_of_collect + 1 : 0;
    if (Z->ci)
        for (int32_t i = first_ci; i <= Z->top_of_ci; i++) {
            kept.keep_block(Z->ci[i].B);
            kept.keep_function(Z->ci[i].P);
            kept.keep_function(Z->ci[i].callee);
            kept.keep_context(Z->ci[i].C);
        }
    if (Z->bi)
        for (int32_t i = first_bi; i <= Z->top_of_bi; i++) {
            kept.keep_block(Z->bi[i].B);
            kept.keep_context(Z->bi[i].C);
        }
    if (Z->wi)
        for (int32_t i = first_wi; i <= Z->top_of_wi; i++) {
            kept.keep_block(Z->wi[i].B);
            kept.keep_block(Z->wi[i].condition);
            kept.keep_block(Z->wi[i].body);
        }
    if (Z->collect)
        for (int32_t i = first_collect; i <= Z->top_of_collect; i++)
            kept.keep_block(Z->collect[i]);
    if (Z->blocks)
        for (int32_t i = 0; i <= Z->top_of_blocks; i++)
            kept.keep_block(Z->blocks[i]);
}

// Free every record left in the journal from new_index down to new_base. A
// record that goes back to the journal while this runs (a freed context let
// go of a value a register still holds) lands above the start: it is kept,
// with what it reaches, and never freed by the recycle that sent it back.
static void recycle_range(interpreter_state* Z, keep_list& kept)
{
    const int32_t start = Z->new_index;
    // The fresh containers about to go stop referring to their content while
    // every record is still there.
    for (int32_t i = Z->new_base; i <= start; i++)
        if (Z->new_values[i] && is_container(Z->new_values[i]->datatype))
            drop_fresh_refs_of(Z->new_values[i]);
    // The sweep leaves new_index where it was, so that a record that goes
    // back to the journal while it runs lands above the start.
    for (int32_t i = start; i >= Z->new_base; i--) {
        instance_header* h = Z->new_values[i];
        if (!h)
            continue;
        if (Z->trace_recycle) {
            std::printf("new: %d %p\n", i, static_cast<void*>(h));
            std::printf("type: %d\n", h->datatype);
        }
        Z->new_values[i] = nullptr;
        h->slot = -1;
        h->marks &= ~MARK_DEFERRED;
        const tvalue cell = header_cell(h);
        free_value(Z, &cell, HOLDER_JOURNAL);
    }
    for (int32_t i = start + 1; i <= Z->new_index; i++)
        if (Z->new_values[i]) {
            const tvalue cell = header_cell(Z->new_values[i]);
            kept.keep(&cell);
        }
    kept.close_over();
    Z->new_index = Z->new_base - 1;
}

void cleanup_new(interpreter_state* Z)
{
    if (Z->trace_recycle)
        std::printf("recycle new_values: %llx new_base: %d new_index: %d\n",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Z->new_values)),
                    Z->new_base, Z->new_index);
    keep_list kept{Z, {}};
    keep_running(kept);
    kept.keep_registers();
    kept.keep_deferred();
    kept.keep_other_tasks();
    kept.close_over();
    recycle_range(Z, kept);
    kept.enter_again();
    // The kept records may have moved above the start of a range still open.
    Z->reentered_top = std::max(Z->reentered_top, Z->new_index);
    if (Z->trace_recycle)
        std::fflush(stdout);
}

void end_call_recycle(interpreter_state* Z, const tvalue* result)
{
    if (Z->new_index < Z->new_base)
        return;
    if (Z->trace_recycle)
        std::printf("recycle new_values: %llx new_base: %d new_index: %d\n",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Z->new_values)),
                    Z->new_base, Z->new_index);
    // The callee's frame is over: the live registers are the caller's, up to
    // and with the result cell. The result is a root like them: a record of
    // the range that held it (a local context, an error made in the call)
    // lets go of it into the journal, deferred, and it is kept.
    struct roots_scope {
        interpreter_state* Z;
        tvalue* saved;
        ~roots_scope() { Z->roots_end = saved; }
    } scope{Z, Z->roots_end};
    if (result && Z->stack && result >= Z->stack && result < Z->stack + REGISTER_CELLS)
        Z->roots_end = const_cast<tvalue*>(result) + 1;
    keep_list kept{Z, {}};
    if (result)
        kept.keep(result);
    const int32_t range_base = Z->new_base;
    const call_info* opener = Z->ci && Z->top_of_ci >= 0 ? &Z->ci[Z->top_of_ci] : nullptr;
    const bool since_opener = opener && opener->range_base == range_base && Z->reentered_top < range_base;
    keep_running(kept, since_opener ? opener : nullptr);
    kept.keep_registers();
    kept.keep_deferred();
    kept.keep_other_tasks();
    kept.close_over();
    recycle_range(Z, kept);
    // A result that came back to the journal during the sweep is still the
    // caller's newest entry.
    if (result && is_heap(result->datatype)) {
        const auto found = std::find(kept.records.begin(), kept.records.end(), cell_header(result));
        if (found != kept.records.end())
            std::rotate(kept.records.begin(), found, found + 1);
    }
    kept.enter_again();
    // Records that came back to the journal and were kept are entered again
    // below new_index; none is left above it.
    if (Z->reentered_top >= range_base)
        Z->reentered_top = Z->new_index;
    if (Z->trace_recycle)
        std::fflush(stdout);
}

// --- retaining -------------------------------------------------------------

// A container's content becomes held by it: every heap value in it gains a
// holder; fresh ones leave the journal and their own content is taken over
// the same way.
// A stack of records still to visit: the first few on the machine stack
// (most containers hold no fresh container, or one or two), the rest in
// memory of the C library.
class pending_records {
public:
    void push(instance_header* h)
    {
        if (count_ < IN_PLACE)
            in_place_[count_] = h;
        else
            more_.push_back(h);
        count_++;
    }
    bool empty() const { return count_ == 0; }
    instance_header* pop()
    {
        count_--;
        if (count_ < IN_PLACE)
            return in_place_[count_];
        instance_header* h = more_.back();
        more_.pop_back();
        return h;
    }

private:
    static constexpr size_t IN_PLACE = 16;
    instance_header* in_place_[IN_PLACE];
    size_t count_ = 0;
    std::vector<instance_header*> more_;
};

static void adopt_content(interpreter_state* Z, instance_header* container)
{
    pending_records pending;
    pending.push(container);
    while (!pending.empty()) {
        instance_header* h = pending.pop();
        for_each_content(h, [Z, &pending](tvalue* c) {
            if (!is_heap(c->datatype))
                return;
            instance_header* r = cell_header(c);
            drop_fresh_ref(r);
            if (r->slot >= 0) {
                take_out(Z, r);
                r->holders = 1;
                if (is_container(r->datatype))
                    pending.push(r);
            } else {
                r->holders++;
            }
        });
    }
}

// A retained container's content is already held by it, except for fresh
// values stored without retaining: those are retained now.
static void retain_fresh_content(interpreter_state* Z, instance_header* container)
{
    if (!is_container(container->datatype))
        return;
    std::vector<instance_header*> taken;
    for_each_content(container, [Z, &taken](tvalue* c) {
        if (!is_heap(c->datatype))
            return;
        instance_header* r = cell_header(c);
        if (r->slot >= 0) {
            take_out(Z, r);
            r->holders = 1;
            taken.push_back(r);
        }
    });
    for (instance_header* r : taken)
        if (is_container(r->datatype))
            adopt_content(Z, r);
}

void retain_value(interpreter_state* Z, const tvalue* value)
{
    if (!is_heap(value->datatype))
        return;
    instance_header* h = cell_header(value);
    if (h->slot >= 0) {
        take_out(Z, h);
        h->holders = 1;
        h->marks &= ~MARK_DEFERRED;
        if (is_container(h->datatype))
            adopt_content(Z, h);
    } else {
        h->holders++;
        retain_fresh_content(Z, h);
    }
}

void hold_made_container(interpreter_state* Z, instance_header* container)
{
    // Its cells were written without a store each: the fresh references a
    // fresh container's stores would have taken come first, and the
    // container's retain gives them up again as it adopts the content.
    container->holders = 1;
    container->marks &= ~MARK_DEFERRED;
    if (!is_container(container->datatype))
        return;
    // A block whose content holds nothing fresh, each record's count of
    // fresh references far enough below its ceiling that taking one for
    // every cell and giving them all back leaves it as it was (the common
    // case: a copy of a held block): only the holds are added, in one pass.
    // A cell that is not so ends the pass, the holds added so far are given
    // back, and the content is adopted below.
    if (is_block_series(container->datatype)) {
        block_instance* b = reinterpret_cast<block_instance*>(container);
        const int64_t cells = b->tail > b->head ? b->tail - b->head : 0;
        const int64_t ceiling = int64_t{INT32_MAX} - (cells + 1) * MARK_FRESH_UNIT;
        int32_t i = b->head;
        for (; i < b->tail; i++) {
            if (!is_heap(b->cells[i].datatype))
                continue;
            instance_header* r = cell_header(&b->cells[i]);
            if (r->slot >= 0 || r->marks > ceiling)
                break;
            r->holders++;
        }
        if (i >= b->tail)
            return;
        while (i-- > b->head)
            if (is_heap(b->cells[i].datatype))
                cell_header(&b->cells[i])->holders--;
    }
    bool fresh_inside = false;
    for_each_content(container, [&fresh_inside](tvalue* c) {
        if (is_heap(c->datatype)) {
            add_fresh_ref(cell_header(c));
            fresh_inside |= cell_header(c)->slot >= 0;
        }
    });
    if (fresh_inside) {
        adopt_content(Z, container);
        return;
    }
    // Nothing in it is fresh: the adoption's one step, without its list of
    // records to visit.
    for_each_content(container, [](tvalue* c) {
        if (!is_heap(c->datatype))
            return;
        instance_header* r = cell_header(c);
        drop_fresh_ref(r);
        r->holders++;
    });
}

void pin_value(interpreter_state* Z, const tvalue* value)
{
    if (!is_heap(value->datatype))
        return;
    instance_header* h = cell_header(value);
    if (h->slot >= 0) {
        take_out(Z, h);
        h->holders = 0;
        h->marks &= ~MARK_DEFERRED;
        if (is_container(h->datatype))
            adopt_content(Z, h);
    } else {
        retain_fresh_content(Z, h);
    }
}

void retain_heap_on_store(interpreter_state* Z, const instance_header* container, const tvalue* value)
{
    if (container->slot < 0) {
        retain_value(Z, value);
        return;
    }
    // A fresh container refers to the value without holding it: the value's
    // last holder must not free it while the container may still be there.
    const instance_header* h = cell_header(value);
    add_fresh_ref(cell_header(value));
    // A value of an outer range outlives this call's recycle as it is: it
    // stays its range's, which frees it when nothing reaches it any more.
    const bool outer_fresh = h->slot >= 0 && h->slot < Z->new_base;
    if (container->slot < Z->new_base && !outer_fresh)
        pin_value(Z, value);
}

void retain_block_content(interpreter_state* Z, block_instance* block) { retain_fresh_content(Z, &block->header); }

void retain_list_content(interpreter_state* Z, list_instance* list)
{
    retain_fresh_content(Z, reinterpret_cast<instance_header*>(list));
}

void retain_map_content(interpreter_state* Z, map_instance* map)
{
    retain_fresh_content(Z, reinterpret_cast<instance_header*>(map));
}

// --- free dispatch -----------------------------------------------------------

template <class Record>
static Record* record_of(const tvalue* v)
{
    return reinterpret_cast<Record*>(cell_header(v));
}

static void free_now(interpreter_state* Z, const tvalue* value, free_holder holder)
{
    const bool journal = holder == HOLDER_JOURNAL;
    switch (value->datatype) {
    case DT_STRING:
    case DT_BINARY:
    case DT_FILE:
    case DT_EMAIL:
    case DT_URL:
    case DT_TAG:
    case DT_BITSET:
    case DT_KWATZ:
        free_string(Z, record_of<string_instance>(value));
        break;
    case DT_COMMENT:
        if (holder != HOLDER_LIST && holder != HOLDER_WORDS)
            free_string(Z, record_of<string_instance>(value));
        break;
    case DT_CODE:
        if (holder == HOLDER_MAP)
            free_code(Z, record_of<string_instance>(value));
        break;
    case DT_VECTOR:
        free_vector(Z, record_of<vector_instance>(value));
        break;
    case DT_IMAGE:
        free_image(Z, record_of<image_instance>(value));
        break;
    case DT_BLOCK:
    case DT_PAREN:
    case DT_PATH:
    case DT_SET_PATH:
    case DT_GET_PATH:
    case DT_LIT_PATH:
        if (journal)
            free_block_instance(Z, record_of<block_instance>(value));
        else
            free_block(Z, record_of<block_instance>(value));
        break;
    case DT_LIST:
        if (journal)
            free_list_instance(Z, record_of<list_instance>(value));
        else
            free_list(Z, record_of<list_instance>(value));
        break;
    case DT_MAP:
        if (journal)
            free_map_instance(Z, record_of<map_instance>(value));
        else
            free_map(Z, record_of<map_instance>(value));
        break;
    case DT_OPERATOR:
    case DT_FUNCTION:
        free_function(Z, record_of<function_record>(value));
        break;
    case DT_ROUTINE:
        free_routine(Z, record_of<routine_record>(value));
        break;
    case DT_CALLBACK:
        if (holder != HOLDER_BLOCK && holder != HOLDER_LIST)
            free_callback(Z, record_of<callback_record>(value));
        break;
    case DT_CONTEXT:
    case DT_ERROR:
        if (journal || !context_being_freed(record_of<context_record>(value)))
            free_context(Z, record_of<context_record>(value));
        break;
    case DT_TASK:
        free_task(Z, record_of<task_record>(value));
        break;
    case DT_PORT:
        // A port record begins with a context record; the whole record goes,
        // once, whoever frees it.
        if (journal || !context_being_freed(record_of<context_record>(value)))
            free_port(Z, record_of<port_record>(value));
        break;
    case DT_HANDLE:
        free_handle(Z, record_of<handle_record>(value));
        break;
    case DT_STRUCT:
        free_struct(Z, record_of<struct_instance>(value));
        break;
    case DT_LIBRARY:
        free_library(Z, record_of<library_record>(value));
        break;
    case DT_NODE:
        zarn_close_internal(Z, record_of<interpreter_state>(value));
        break;
    default:
        break;
    }
}

namespace {
// The deep free of a block, list, map or context frees the containers in it
// through this list instead of recursing: the free that opened it works
// through the list before it returns, so a structure of any depth is freed
// in a loop. Only a deep free of a container puts its content on the list;
// any other free (a function, a port, a journal's recycle) runs with no
// list, and a container freed inside it opens one of its own, so that
// everything it frees is gone before it returns, as it expects. A context
// that waits on the list is untouched until its turn: its words keep their
// values and its record stays, held by nothing but the list.
struct deep_frees {
    interpreter_state* Z;
    std::vector<std::pair<tvalue, free_holder>> waiting;
};
thread_local deep_frees* open_frees = nullptr;

bool frees_deeply(const tvalue* value, free_holder holder)
{
    const uint16_t dt = value->datatype;
    return holder != HOLDER_JOURNAL &&
           (is_block_series(dt) || dt == DT_LIST || dt == DT_MAP || dt == DT_CONTEXT || dt == DT_ERROR);
}

// Sets the list of the running free and puts the one before back.
struct frees_scope {
    deep_frees* before;
    explicit frees_scope(deep_frees* now) : before(open_frees) { open_frees = now; }
    ~frees_scope() { open_frees = before; }
    frees_scope(const frees_scope&) = delete;
    frees_scope& operator=(const frees_scope&) = delete;
};
}  // namespace

void free_value(interpreter_state* Z, const tvalue* value, free_holder holder)
{
    if (!frees_deeply(value, holder)) {
        const frees_scope none(nullptr);
        free_now(Z, value, holder);
        return;
    }
    if (open_frees && open_frees->Z == Z) {
        try {
            open_frees->waiting.emplace_back(*value, holder);
            return;
        } catch (const std::bad_alloc&) {
            // No room to wait: it is freed now, on the machine stack.
        }
    }
    deep_frees frees{Z, {}};
    const frees_scope scope(&frees);
    free_now(Z, value, holder);
    while (!frees.waiting.empty()) {
        const auto [next, by] = frees.waiting.back();
        frees.waiting.pop_back();
        free_now(Z, &next, by);
    }
}

// Every block that is running now (the ones cleanup_new keeps): a running
// block's frame may have overwritten the register that held it. `seen` is
// called with each; the walk stops at the first for which it says true.
template <class Seen>
static bool any_running_block(const interpreter_state* Z, Seen&& seen)
{
    auto is = [&seen](const block_instance* b) { return b && seen(&b->header); };
    if (is(Z->B))
        return true;
    if (Z->ci)
        for (int32_t i = 0; i <= Z->top_of_ci; i++)
            if (is(Z->ci[i].B))
                return true;
    if (Z->bi)
        for (int32_t i = 0; i <= Z->top_of_bi; i++)
            if (is(Z->bi[i].B))
                return true;
    if (Z->wi) {
        const bool paused = Z->paused_between_passes && Z->top_of_wi + 1 < static_cast<int32_t>(Z->wi_size);
        const int32_t top = paused ? Z->top_of_wi + 1 : Z->top_of_wi;
        for (int32_t i = 0; i <= top; i++)
            if (is(Z->wi[i].B) || is(Z->wi[i].condition) || is(Z->wi[i].body))
                return true;
    }
    if (Z->collect)
        for (int32_t i = 0; i <= Z->top_of_collect; i++)
            if (is(Z->collect[i]))
                return true;
    if (Z->blocks)
        for (int32_t i = 0; i <= Z->top_of_blocks; i++)
            if (is(Z->blocks[i]))
                return true;
    return false;
}

// Every function that is running or compiling now (its body may set the word
// that held it): the current function and those that pending calls return to
// or call. As any_running_block.
template <class Seen>
static bool any_running_function(const interpreter_state* Z, Seen&& seen)
{
    auto is = [&seen](const function_record* f) { return f && seen(&f->header); };
    if (is(Z->P))
        return true;
    if (Z->ci)
        for (int32_t i = 0; i <= Z->top_of_ci; i++)
            if (is(Z->ci[i].P) || is(Z->ci[i].callee))
                return true;
    return false;
}

// Every root of a state, as the two walks above, and its live registers.
template <class Seen>
static bool any_root(const interpreter_state* S, Seen&& seen)
{
    const tvalue* end = live_registers_end(const_cast<interpreter_state*>(S));
    for (const tvalue* r = S->stack; r && r < end; r++)
        if (is_heap(r->datatype) && seen(r->w0.header))
            return true;
    return any_running_block(S, seen) || any_running_function(S, seen);
}

// The other tasks' roots, gathered once for many asks. While one task runs
// the others stand still: the gathered roots hold until one of them runs
// (its count of runs moves), or a task starts or ends, or an interpreter
// opens or closes (tasks_moved). Interpreters run on one thread each.
namespace {
struct other_roots {
    const interpreter_state* asker = nullptr;
    uint64_t moves = 0;
    bool gathered = false;
    std::vector<std::pair<const interpreter_state*, uint64_t>> states;  // each with its count of runs
    std::vector<const instance_header*> records;  // sorted, each once
};
thread_local other_roots gathered_roots;
thread_local uint64_t task_moves = 0;

bool still_holds(const other_roots& o, const interpreter_state* Z)
{
    if (!o.gathered || o.asker != Z || o.moves != task_moves)
        return false;
    for (const auto& [state, runs] : o.states)
        if (state->runs != runs)
            return false;
    return true;
}
}  // namespace

void tasks_moved() { task_moves++; }

static const std::vector<const instance_header*>& other_task_refs(const interpreter_state* Z)
{
    other_roots& o = gathered_roots;
    if (still_holds(o, Z))
        return o.records;
    o.gathered = false;
    o.states.clear();
    o.records.clear();
    std::unordered_set<const instance_header*> followed;
    any_other_task_state(Z, [&o, &followed](const interpreter_state* S) {
        o.states.emplace_back(S, S->runs);
        const size_t first = o.records.size();
        any_root(S, [&o](const instance_header* h) {
            o.records.push_back(h);
            return false;  // visit every root
        });
        // And what the roots reach through the task's fresh containers (a
        // block reduce fills, say), which refer to it without holding it.
        for (size_t i = first; i < o.records.size(); i++) {
            auto* h = const_cast<instance_header*>(o.records[i]);
            if (is_container(h->datatype) && journalled(S, h) && followed.insert(h).second)
                for_each_content(h, [&o](tvalue* c) {
                    if (is_heap(c->datatype))
                        o.records.push_back(cell_header(c));
                });
        }
        return false;
    });
    std::sort(o.records.begin(), o.records.end());
    o.records.erase(std::unique(o.records.begin(), o.records.end()), o.records.end());
    o.asker = Z;
    o.moves = task_moves;
    o.gathered = true;
    return o.records;
}

[[gnu::noinline]] static bool other_task_refers(const interpreter_state* Z, const instance_header* h)
{
    const std::vector<const instance_header*>& others = other_task_refs(Z);
    return std::binary_search(others.begin(), others.end(), h);
}

// Whether something that is not a hold may still refer to the record: a live
// register, a running block's record, a running function, or a fresh
// container it was stored into; this task's or another's that will run again.
static bool maybe_referred(interpreter_state* Z, const instance_header* h)
{
    if (Z->closing)
        return false;
    auto same = [h](const instance_header* r) { return r == h; };
    return fresh_refs(h) > 0 || register_holds(Z, h) ||
           (is_block_series(h->datatype) && any_running_block(Z, same)) ||
           ((h->datatype == DT_FUNCTION || h->datatype == DT_OPERATOR) && any_running_function(Z, same)) ||
           (other_tasks_may_run(Z) && other_task_refers(Z, h));
}

// The record goes back to the journal as a fresh record. What only it held
// becomes fresh with it (a fresh container holds nothing); what others hold
// too loses this hold. The content is entered first, the record last.
static void send_back(interpreter_state* Z, instance_header* h, bool deferred)
{
    h->holders = 0;
    std::vector<instance_header*> order{h};
    for (size_t i = 0; i < order.size(); i++) {
        if (!is_container(order[i]->datatype))
            continue;
        for_each_content(order[i], [&order](tvalue* c) {
            if (!is_heap(c->datatype))
                return;
            instance_header* r = cell_header(c);
            // The container is fresh now: it refers to every value it has
            // without holding it.
            add_fresh_ref(r);
            if (r->slot >= 0 || r->holders <= 0)
                return;  // already fresh, or already sent back (a cycle)
            if (r->holders > 1) {
                r->holders--;
                return;
            }
            r->holders = 0;
            order.push_back(r);
        });
    }
    for (size_t i = order.size(); i-- > 0;)
        enter_new(Z, order[i]);
    Z->reentered_top = std::max(Z->reentered_top, Z->new_index);
    if (deferred)
        h->marks |= MARK_DEFERRED;
}

// The last hold on a record goes: it is freed by the holder's column, or,
// when something may still refer to it, it goes back to the journal, deferred.
static void let_go(interpreter_state* Z, const tvalue* value, free_holder holder, bool referred)
{
    instance_header* h = cell_header(value);
    if (referred) {
        send_back(Z, h, true);
        return;
    }
    h->holders = 0;
    free_value(Z, value, holder);
}

// One hold on a heap record goes; whether it was the last (the record is
// then the caller's to let go).
static bool drop_hold(interpreter_state* Z, const tvalue* value)
{
    instance_header* h = cell_header(value);
    if (h->slot >= 0) {
        // Still fresh: it leaves the journal, and its content becomes its
        // own, so that the deep free that may follow releases exactly what
        // it holds.
        retain_value(Z, value);
    }
    if (h->holders > 1) {
        h->holders--;
        return false;
    }
    return true;
}

void release_value(interpreter_state* Z, const tvalue* value, free_holder holder)
{
    if (is_heap(value->datatype) && drop_hold(Z, value))
        let_go(Z, value, holder, maybe_referred(Z, cell_header(value)));
}

size_t roots_to_search(const interpreter_state* Z)
{
    const tvalue* end = live_registers_end(const_cast<interpreter_state*>(Z));
    const auto count = [](int32_t top) { return top >= 0 ? static_cast<size_t>(top) + 1 : 0; };
    return static_cast<size_t>(end - Z->stack) + count(Z->top_of_ci) + count(Z->top_of_bi) + count(Z->top_of_wi) +
           count(Z->top_of_collect) + count(Z->top_of_blocks);
}

namespace {
// The records of a batch by address, in a table at least twice their number
// (open addressing): a root that is none of them is told at its first empty
// slot, in a few steps whatever the batch's size.
struct record_table {
    std::vector<const instance_header*> slots;
    std::vector<char> rooted;
    int shift = 0;

    record_table(instance_header* const* records, size_t count)
    {
        int bits = 3;
        while ((size_t{1} << bits) < 2 * count)
            bits++;
        shift = 64 - bits;
        slots.assign(size_t{1} << bits, nullptr);
        rooted.assign(slots.size(), 0);
        for (size_t i = 0; i < count; i++) {
            size_t at = home(records[i]);
            while (slots[at] && slots[at] != records[i])
                at = (at + 1) & (slots.size() - 1);
            slots[at] = records[i];
        }
    }

    size_t home(const instance_header* r) const
    {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(r) * UINT64_C(0x9E3779B97F4A7C15)) >> shift);
    }

    // The record's slot, or the size of the table when it is not there.
    size_t find(const instance_header* r) const
    {
        for (size_t at = home(r);; at = (at + 1) & (slots.size() - 1)) {
            if (slots[at] == r)
                return at;
            if (!slots[at])
                return slots.size();
        }
    }
};
}  // namespace

void release_values(interpreter_state* Z, instance_header* const* records, size_t count, free_holder holder)
{
    // Which of the records a root refers to, found in one search. Frees do
    // not move the roots (registers, running records), so the answers hold
    // while the records are let go one by one below.
    std::optional<record_table> made;
    try {
        made.emplace(records, count);
    } catch (const std::bad_alloc&) {
        // No room for the table (this runs while a compile unwinds, where a
        // jump cannot be taken): each record is let go of on its own, with
        // a search of its own.
        for (size_t i = 0; i < count; i++) {
            const tvalue value = header_cell(records[i]);
            release_value(Z, &value, holder);
        }
        return;
    }
    record_table& table = *made;
    auto mark = [&table](const instance_header* r) {
        const size_t at = table.find(r);
        if (at < table.slots.size())
            table.rooted[at] = 1;
        return false;  // visit every root
    };
    if (!Z->closing) {
        const tvalue* end = live_registers_end(Z);
        for (const tvalue* r = Z->stack; r && r < end; r++)
            if (is_heap(r->datatype))
                mark(r->w0.header);
        any_running_block(Z, mark);
        any_running_function(Z, mark);
        if (other_tasks_may_run(Z))
            for (const instance_header* r : other_task_refs(Z))
                mark(r);
    }
    for (size_t i = 0; i < count; i++) {
        instance_header* h = records[i];
        const tvalue value = header_cell(h);
        if (drop_hold(Z, &value))
            let_go(Z, &value, holder, !Z->closing && (fresh_refs(h) > 0 || table.rooted[table.find(h)]));
    }
}

void release_to_journal(interpreter_state* Z, const tvalue* value)
{
    if (!is_heap(value->datatype))
        return;
    instance_header* h = cell_header(value);
    if (h->slot >= 0)
        return;  // fresh: the journal has it already
    if (h->holders > 1) {
        h->holders--;
        return;
    }
    if (h->holders <= 0)
        return;  // pinned: a fresh container of an outer call has it
    send_back(Z, h, maybe_referred(Z, h));
}

void release_stored(interpreter_state* Z, const instance_header* container, const tvalue* value,
                    free_holder holder)
{
    if (!is_heap(value->datatype))
        return;
    if (container->slot < 0 || cell_header(value)->slot >= 0)
        release_value(Z, value, holder);
}

// --- token and series stacks ---------------------------------------------

void make_tokens(interpreter_state* Z)
{
    Z->tokens = static_cast<token*>(z_calloc_(Z, array_bytes(TOKENS_START, sizeof(token))));
    Z->tokens_size = TOKENS_START;
    Z->frame_of_tokens = -1;
    Z->top_of_tokens = -1;
}

void free_tokens(interpreter_state* Z)
{
    z_free_(Z, Z->tokens, array_bytes(Z->tokens_size, sizeof(token)));
    Z->tokens = nullptr;
    Z->tokens_size = 0;
    Z->frame_of_tokens = -1;
    Z->top_of_tokens = -1;
}

void make_series(interpreter_state* Z)
{
    Z->series = static_cast<uint32_t*>(z_calloc_(Z, array_bytes(SERIES_START, sizeof(uint32_t))));
    Z->series_size = SERIES_START;
    Z->base_of_series = -1;
    Z->top_of_series = -1;
}

void free_series(interpreter_state* Z)
{
    z_free_(Z, Z->series, array_bytes(Z->series_size, sizeof(uint32_t)));
    Z->series = nullptr;
    Z->series_size = 0;
    Z->base_of_series = -1;
    Z->top_of_series = -1;
}

void inc_top_of_series(interpreter_state* Z)
{
    const int32_t next = Z->top_of_series + 1;
    if (static_cast<uint32_t>(next) >= Z->series_size)
        grow_array(Z, Z->series, Z->series_size);
    Z->top_of_series = next;
}

int64_t running_task_id(const interpreter_state* Z) { return Z->task ? Z->task->id : 0; }

void free_task(interpreter_state* Z, task_record* t)
{
    if (t->body) {
        const tvalue v = block_value(t->body);
        release_value(Z, &v, HOLDER_WORDS);
    }
    if (t->spec) {
        const tvalue v = block_value(t->spec);
        release_value(Z, &v, HOLDER_WORDS);
    }
    if (t->arguments)
        z_free_(Z, t->arguments, sizeof(task_argument) * t->count);
    z_free_(Z, t, sizeof(task_record));
}


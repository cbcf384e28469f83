// The compiler: one pass over a block's cells with a stack of pending calls
// (the token stack), emitting a call's instructions as soon as all its
// arguments are compiled. With immediate_run set every finished top-level
// expression runs at once, so later expressions compile against the values
// that earlier ones set.
#include "script/vm/compile.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "script/core/block.h"
#include "script/core/code_buffers.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/foreign.h"
#include "script/core/function.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/words.h"
#include "script/reader/load.h"
#include "script/vm/fused.h"
#include "script/vm/paths.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"
#include "script/vm/vm.h"

// Sets the compiler's operator_next for a scope and puts the old value back
// however the scope ends: a jump out of the compile (an argument missing
// under try) must not leave it set, or the next compile of the block around
// it never finishes an expression.
struct operator_next_scope {
    interpreter_state* Z;
    int32_t saved;
    operator_next_scope(interpreter_state* z, int32_t value) : Z(z), saved(z->operator_next) { Z->operator_next = value; }
    ~operator_next_scope() { Z->operator_next = saved; }
    operator_next_scope(const operator_next_scope&) = delete;
    operator_next_scope& operator=(const operator_next_scope&) = delete;
};

// The blocks and bodies being compiled, innermost last, each with the copy
// that runs in its place meanwhile (made by the first run that needed it,
// retained, and let go when the compile ends).
//
// A recursive first run makes a chain: the block's copy compiles in turn,
// and a run that meets the block again needs a copy of that copy, and so on
// down. The entries of one chain know its first entry, and the first knows
// the last, so that neither finding a block's entry nor the end of its
// chain walks the list: a recursion compiles each level in constant time.
namespace {
struct compiling_entry {
    const block_instance* block;
    interpreter_state* Z;
    block_instance* copy;
    int32_t up;     // the entry whose copy this block is; -1 for none
    int32_t first;  // the chain's first entry; -1 for a block compiled twice over
    int32_t last;   // kept in the first entry: the chain's innermost entry
    // The compile's runs so far (compile_marks::runs when it began), and
    // whether it began on a block with no code and no cell compiled: its
    // first run, if it is the block's last expression, runs code that is
    // the block's whole code but for its close (see closing_of_run).
    uint64_t runs_before;
    bool from_start;
    // A run of the block's code in place has closed (closed_in_place), or
    // one opened no deeper than the last (in_place_height: the call and
    // block records under it), so one has ended, by its close, a return, an
    // exit or a throw: the recursion has come back up, and the runs further
    // in from now on run a copy, compiled once, with every fast path a
    // finished block has.
    bool closed_once;
    int32_t in_place_height;
};
}  // namespace

namespace {
// Entry numbers by block: open addressing with linear probing in a table of
// a power of two slots, at most a quarter full (an add searches to an empty
// slot, and a removal moves back the rest of its run: both walk the run),
// and deletion by moving the later entries of a probe run back (no
// tombstones). Every level of a first call's recursion adds and removes a
// few, so none of them allocates once the table has grown to the deepest
// recursion's size. A block's home slot is the top bits of its address
// times the golden ratio, which depend on every bit of the address; the
// table keeps its slots, mask, shift and limit at hand.
class block_index {
public:
    block_index() = default;
    block_index(const block_index&) = delete;  // slots_ points into store_
    block_index& operator=(const block_index&) = delete;
    // The entry of the block, or -1.
    int32_t find(const block_instance* key) const
    {
        if (count_ == 0)
            return -1;
        for (size_t i = home(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key)
                return slots_[i].value;
            if (!slots_[i].key)
                return -1;
        }
    }
    // Adds the block unless it is there; false when it was.
    bool add(const block_instance* key, int32_t value)
    {
        if (count_ >= limit_)
            grow();
        size_t i = home(key);
        for (; slots_[i].key; i = (i + 1) & mask_)
            if (slots_[i].key == key)
                return false;
        slots_[i] = {key, value};
        count_++;
        return true;
    }
    void remove(const block_instance* key)
    {
        if (count_ == 0)
            return;
        size_t i = home(key);
        for (; slots_[i].key != key; i = (i + 1) & mask_)
            if (!slots_[i].key)
                return;
        // Move back each later entry of the run that may sit in the hole.
        for (size_t j = (i + 1) & mask_; slots_[j].key; j = (j + 1) & mask_) {
            const size_t h = home(slots_[j].key);
            // j's home lies cyclically in (i, j]: it stays.
            if (i <= j ? (i < h && h <= j) : (i < h || h <= j))
                continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = {};
        count_--;
    }

private:
    struct slot {
        const block_instance* key = nullptr;
        int32_t value = -1;
    };
    size_t home(const block_instance* key) const
    {
        const auto k = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
        return static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void grow()
    {
        const size_t size = store_.empty() ? 64 : store_.size() * 2;
        std::vector<slot> old(size);
        old.swap(store_);
        slots_ = store_.data();
        mask_ = size - 1;
        limit_ = size / 4;
        unsigned bits = 0;
        while ((size_t{1} << bits) < size)
            bits++;
        shift_ = 64 - bits;
        count_ = 0;
        for (const slot& e : old)
            if (e.key)
                add(e.key, e.value);
    }
    std::vector<slot> store_;
    slot* slots_ = nullptr;
    size_t mask_ = 0;
    size_t limit_ = 0;  // entries before the table grows: a quarter of its slots
    unsigned shift_ = 63;
    size_t count_ = 0;
};
}  // namespace

// One list per machine stack: a task that gives up the processor part-way
// through a compile keeps its entries apart from the others'.
struct compile_marks {
    std::vector<compiling_entry> entries;
    // The outermost entry of each block on the list, and the entry that
    // holds each copy.
    block_index of_block;
    block_index of_copy;
    // Copies whose entries are gone, still held, all of one state's
    // (`done_state`): see let_go_copies.
    std::vector<instance_header*> done_copies;
    interpreter_state* done_state = nullptr;
    // The last two blocks asked about and their entries (-1: none), so that
    // a run that asks whether a block compiles and then for its copy, for a
    // body and a block inside it in turn, searches the map once. Forgotten
    // whenever an entry comes or goes.
    const block_instance* asked[2] = {nullptr, nullptr};
    int32_t asked_entry[2] = {-1, -1};
    // The last copy made for an entry and that entry (-1: none): a copy is
    // nearly always compiled right after it is made, and its entry then
    // finds the entry that holds it here, without searching. Forgotten when
    // that entry ends.
    const block_instance* made_copy = nullptr;
    int32_t made_copy_entry = -1;
    // Counts the runs compile-and-go starts (every END_EXECUTE emitted and
    // run, a paren's too), so that an entry knows whether a run is its
    // compile's first.
    uint64_t runs = 0;
    // The function bodies this stack's calls replaced with copies, oldest
    // first. While another stack runs they are taken out again: each task's
    // calls meet a function as its own calls left it, and a call that ends
    // puts back the body it found, never a copy of a task that may end first.
    struct installed_copy {
        function_record* f;
        block_instance* replaced;
        block_instance* copy;
    };
    std::vector<installed_copy> installed;
    // Where each run of one function's copies starts (a recursion puts in
    // one copy per level, one after another): of a run, only the oldest
    // body and the newest copy count when the stack stops or goes on.
    std::vector<size_t> run_heads;

    void find_run_heads()
    {
        run_heads.clear();
        for (size_t i = 0; i < installed.size(); i++)
            if (i == 0 || installed[i - 1].f != installed[i].f)
                run_heads.push_back(i);
    }
};

uint64_t compile_marks_changed = 0;

namespace {
compile_marks main_marks;
compile_marks* current_marks = &main_marks;

// A copy's hold ends with its entry. Letting go of it searches every root of
// the state (release_value), and a recursion that unwinds ends one entry per
// level: the copies are gathered while the entries below are the same
// state's and let go of together once they are at least as many as the
// roots (release_values: one search for all, at most one root a copy), so
// the unwinding costs in proportion to its depth, and what waits is never
// more copies than the state has roots. They are all let go of when the
// state's last entry ends, and a copy is never freed while a root refers to
// it, as release_value keeps.
constexpr size_t ROOTS_PER_COPY = 1;

void release_done_copies(compile_marks& m)
{
    std::vector<instance_header*> copies;
    copies.swap(m.done_copies);
    interpreter_state* Z = m.done_state;
    m.done_state = nullptr;
    release_values(Z, copies.data(), copies.size(), HOLDER_BLOCK);
}

void let_go_copies(compile_marks& m)
{
    if (m.done_copies.empty())
        return;
    const bool below = !m.entries.empty() && m.entries.back().Z == m.done_state;
    if (!below) {
        release_done_copies(m);
        return;
    }
    // The records alone (the call, block and loop records a search visits
    // besides the live registers) put a floor under the roots, read without
    // finding where the live registers end: a batch below it waits.
    const interpreter_state* S = m.done_state;
    const size_t wanted = m.done_copies.size() * ROOTS_PER_COPY;
    const auto count = [](int32_t top) { return top >= 0 ? static_cast<size_t>(top) + 1 : 0; };
    if (wanted < count(S->top_of_ci) + count(S->top_of_bi) + count(S->top_of_wi))
        return;
    if (wanted >= roots_to_search(S))
        release_done_copies(m);
}

void done_with_copy(compile_marks& m, interpreter_state* Z, block_instance* copy)
{
    if (!m.done_copies.empty() && m.done_state != Z)
        release_done_copies(m);
    try {
        m.done_copies.push_back(&copy->header);
    } catch (const std::bad_alloc&) {
        // No room to gather it (a compile's end, where a jump cannot be
        // taken): it is let go of now, on its own.
        const tvalue value = header_cell(&copy->header);
        release_value(Z, &value, HOLDER_BLOCK);
        return;
    }
    m.done_state = Z;
}

void forget_asked(compile_marks& m)
{
    m.asked[0] = m.asked[1] = nullptr;
    compile_marks_changed++;
}

// An entry comes and goes with the compile of its block. Both steps stay out
// of line: the compiles that recurse through make_block_code and
// make_function_code keep their machine-stack frames small, and so does every
// level of a deep first call.
[[gnu::noinline]] void enter_compiling(interpreter_state* Z, block_instance* b)
{
    compile_marks& m = *current_marks;
    const auto i = static_cast<int32_t>(m.entries.size());
    compiling_entry e{b, Z, nullptr, -1, -1, -1, m.runs, b->last_instruction == -1 && b->compiled == 0, false, -1};
    // Room first (entry and index), so that running out of memory leaves
    // the marks as they were; it is the jump our own allocator makes.
    bool added = false;
    try {
        if (m.entries.size() == m.entries.capacity())
            m.entries.reserve(m.entries.empty() ? 16 : m.entries.size() * 2);
        added = m.of_block.add(b, i);
    } catch (const std::bad_alloc&) {
        throw_error(Z, JUMP_NO_MEMORY);
    }
    if (added) {
        e.up = b == m.made_copy ? m.made_copy_entry : m.of_copy.find(b);
        e.first = e.up < 0 ? i : m.entries[static_cast<size_t>(e.up)].first;
        e.last = i;
    }
    m.entries.push_back(e);
    if (e.up >= 0)
        m.entries[static_cast<size_t>(e.first)].last = i;
    b->compiles++;
    if (b->steps)
        forget_steps(b);
    forget_asked(m);
}

[[gnu::noinline]] void leave_compiling()
{
    compile_marks& m = *current_marks;
    const compiling_entry e = m.entries.back();
    m.entries.pop_back();
    forget_asked(m);
    if (e.first >= 0) {
        m.of_block.remove(e.block);
        if (e.up >= 0)
            m.entries[static_cast<size_t>(e.first)].last = e.up;
    }
    auto* const block = const_cast<block_instance*>(e.block);
    block->compiles--;
    // Its cells changed while it compiled: the code no longer matches them.
    if (block->compiles == 0 && block->changed)
        forget_compiled(block);
    if (e.copy) {
        if (e.copy == m.made_copy)
            m.made_copy = nullptr;
        m.of_copy.remove(e.copy);
        done_with_copy(m, e.Z, e.copy);
    }
    let_go_copies(m);
}

struct compiling_guard {
    compiling_guard(interpreter_state* Z, block_instance* b) { enter_compiling(Z, b); }
    ~compiling_guard() { leave_compiling(); }
    compiling_guard(const compiling_guard&) = delete;
    compiling_guard& operator=(const compiling_guard&) = delete;
};

// The block's outermost entry on this machine stack's list. The count in
// the block answers at once for the blocks no compile holds (nearly every
// run).
compiling_entry* find_compiling(const block_instance* block)
{
    if (block->compiles == 0)
        return nullptr;
    compile_marks& m = *current_marks;
    int32_t i = -1;
    if (m.asked[0] == block) {
        i = m.asked_entry[0];
    } else if (m.asked[1] == block) {
        i = m.asked_entry[1];
    } else {
        i = m.of_block.find(block);
        m.asked[1] = m.asked[0];
        m.asked_entry[1] = m.asked_entry[0];
        m.asked[0] = block;
        m.asked_entry[0] = i;
    }
    return i < 0 ? nullptr : &m.entries[static_cast<size_t>(i)];
}
}  // namespace

// Whether the state's running block, or a block, call or loop record of it,
// goes back into the block's code.
static bool state_goes_back_to(const interpreter_state* S, const block_instance* block)
{
    if (S->B == block)
        return true;
    for (int32_t i = 0; i <= S->top_of_bi; i++)
        if (S->bi[i].B == block)
            return true;
    for (int32_t i = 0; i <= S->top_of_ci; i++)
        if (S->ci[i].B == block)
            return true;
    for (int32_t i = 0; i <= S->top_of_wi; i++)
        if (S->wi[i].B == block)
            return true;
    return false;
}

// A walk of the record stacks, this task's and every other task's (a task
// stopped part-way, its slice over or waiting, goes on in its own code when
// it runs again): asked only for a block with a code buffer and no code
// that is about to run, and by `compile`, never on the short paths.
bool block_resumed_further_out(const interpreter_state* Z, const block_instance* block)
{
    return state_goes_back_to(Z, block) ||
           any_other_task_state(Z, [block](const interpreter_state* S) { return state_goes_back_to(S, block); });
}

compile_marks* make_compile_marks() { return new compile_marks{}; }
void free_compile_marks(compile_marks* marks) { delete marks; }
compile_marks* swap_compile_marks(compile_marks* next)
{
    compile_marks* previous = current_marks;
    {
        const compile_marks& m = *previous;
        for (size_t k = m.run_heads.size(); k-- > 0;) {
            const compile_marks::installed_copy& oldest = m.installed[m.run_heads[k]];
            oldest.f->body = oldest.replaced;
        }
    }
    current_marks = next ? next : &main_marks;
    compile_marks_changed++;
    {
        const compile_marks& m = *current_marks;
        for (size_t k = 0; k < m.run_heads.size(); k++) {
            const size_t end = k + 1 < m.run_heads.size() ? m.run_heads[k + 1] : m.installed.size();
            const compile_marks::installed_copy& newest = m.installed[end - 1];
            newest.f->body = newest.copy;
        }
    }
    return previous;
}

void install_body_copy(function_record* f, block_instance* copy)
{
    compile_marks& m = *current_marks;
    const bool head = m.installed.empty() || m.installed.back().f != f;
    // Room first, so that running out of memory leaves both lists as they were.
    if (head)
        m.run_heads.reserve(m.run_heads.size() + 1);
    m.installed.push_back({f, f->body, copy});
    if (head)
        m.run_heads.push_back(m.installed.size() - 1);
    f->body = copy;
}

void put_back_body_slow(function_record* f, block_instance* body)
{
    compile_marks& m = *current_marks;
    std::vector<compile_marks::installed_copy>& in = m.installed;
    for (size_t i = in.size(); i-- > 0;)
        if (in[i].f == f && in[i].replaced == body) {
            in.erase(in.begin() + static_cast<std::ptrdiff_t>(i));
            if (i == in.size()) {
                if (!m.run_heads.empty() && m.run_heads.back() == i)
                    m.run_heads.pop_back();
            } else {
                m.find_run_heads();  // only when calls end out of order
            }
            break;
        }
    f->body = body;
}

// The entry that holds (or will hold) the copy a run of `block` runs while
// compiles hold it, or null when none does: while the cached copy is itself
// compiling, the chain's innermost entry holds the copy for the next level
// down.
static compiling_entry* copy_entry(const block_instance* block)
{
    compiling_entry* e = find_compiling(block);
    if (e)
        e = &current_marks->entries[static_cast<size_t>(current_marks->entries[static_cast<size_t>(e->first)].last)];
    return e;
}

block_instance* held_copy(const block_instance* block)
{
    const compiling_entry* e = copy_entry(block);
    return e ? e->copy : nullptr;
}

// Whether a run further in may run `block`'s own code, its compile's entry
// `e` (see copy_or_in_place).
static bool runs_in_place(const interpreter_state* Z, const block_instance* block, int64_t close,
                          const compiling_entry& e)
{
    // A block whose cells changed while it compiles (`changed`) runs from a
    // copy of the cells it has now.
    if (e.closed_once || e.Z != Z || block->changed || block->last_instruction < 0 || Z->trace != 0 ||
        !kinds_hold_processor(Z))
        return false;
    const vm_instruction& last = block->code[block->last_instruction];
    if (last.opcode != END_EXECUTE || last.op2 != close)
        return false;
    // A block's END waits after it (closing_of_run).
    return close != END_EXECUTE_CLOSES_BLOCK || (&last)[1].opcode == END;
}

block_instance* copy_or_in_place(interpreter_state* Z, block_instance* block, int64_t close)
{
    // The copy held for the next level down, when there is one, is what a
    // run further in ran before runs in place: finished once the way down
    // has come back up, with every fast path. One look-up serves both.
    compiling_entry* e = find_compiling(block);
    if (e) {
        const compile_marks& m = *current_marks;
        const compiling_entry& holder = m.entries[static_cast<size_t>(m.entries[static_cast<size_t>(e->first)].last)];
        if (holder.copy)
            return holder.copy;
        if (runs_in_place(Z, block, close, *e)) {
            // On the way down every run in place opens above the records
            // of the one before it, which is still running.
            const int32_t height = Z->top_of_ci + Z->top_of_bi;
            if (height > e->in_place_height) {
                e->in_place_height = height;
                return block;
            }
            e->closed_once = true;
        }
    }
    return compile_copy(Z, block, 0);
}

void closed_in_place(const block_instance* block)
{
    compiling_entry* e = find_compiling(block);
    if (e)
        e->closed_once = true;
}

// What the END_EXECUTE of a run stands for besides handing back to its
// compile (its op2): when the run is the first of a compile that began on
// an empty block, and its expression the block's last (no cell after it,
// no collecting, all or any around it), the code up to it is the block's
// whole code, and the instruction the compile appends in its place once
// the run is over is known now: END for a block that make_block_code
// compiles (kind 16), RETURN of register P for a function's body (kind 0).
// Anything else gives 0. `value` is the run's value register. It counts
// the run. Out of line, so that the compile's own frames, which a deep
// first call recurses through, stay as they were.
[[gnu::noinline]] static int64_t closing_of_run(interpreter_state* Z, block_instance* owner, int32_t value)
{
    compile_marks& m = *current_marks;
    const uint64_t run = m.runs++;
    if (owner->head + owner->compiled + 1 < owner->tail || m.entries.empty())
        return 0;
    const compiling_entry& e = m.entries.back();
    if (e.runs_before != run || e.block != owner || e.Z != Z || !e.from_start)
        return 0;
    if (Z->top_of_collect >= Z->collect_base && Z->top_of_collect >= 0)
        return 0;
    if (Z->top_of_bi >= Z->base_offset && Z->top_of_bi >= 0 && Z->bi[Z->top_of_bi].flag != 0)
        return 0;
    // The instruction before the run's: a body or block that ends in
    // RETURN or EXIT gets no close of its own.
    const int32_t before = owner->last_instruction - 1;
    if (before >= 0 && (owner->code[before].opcode == RETURN || owner->code[before].opcode == EXIT))
        return 0;
    const int32_t kind = Z->top_of_kinds >= 0 ? Z->kinds[Z->top_of_kinds] : -1;
    if (kind == 16) {
        // A block's compile leaves its END to the run that opened the
        // block, which runs it after the END_EXECUTE: a run further in
        // passes over the END_EXECUTE to this END, past the last
        // instruction, which the compile writes again in its place.
        // (No plan to drop: a block that compiles has none.)
        const auto next = static_cast<uint64_t>(Z->top_of_code) + 1;
        if (next >= Z->code_size / sizeof(vm_instruction))
            return 0;
        Z->code[next] = vm_instruction{END, 0, Z->code[next - 1].registers, value, 0, 0};
        return END_EXECUTE_CLOSES_BLOCK;
    }
    if (kind == 0 && Z->P && Z->P->body == owner && value == static_cast<int32_t>(Z->P->descriptor_count))
        return JUMP_RETURN;
    return 0;
}

// The copy an entry holds: the block's cells, bound like it, retained. A
// copy that a compile holds is never fresh, so it is made held at once
// (made, its cells written in place, its content adopted) instead of being
// stored into cell by cell, entered in the journal and taken out again. A
// block whose cells a shallow copy treats apart (`copied_apart`: a context
// or error is copied, a function, task or port is reported) is copied the
// long way.
static block_instance* held_whole_copy(interpreter_state* Z, block_instance* block)
{
    const int32_t n = block->tail > block->head ? block->tail - block->head : 0;
    const tvalue* from = block->cells + block->head;
    for (int32_t i = 0; i < n; i++) {
        if (copied_apart(from[i].datatype)) {
            const tvalue v = block_value(block, block->header.datatype, 0);
            block_instance* copy = copy_block(Z, &v, INT32_MAX, false);
            set_block_context(Z, copy, block->context);
            const tvalue c = header_cell(&copy->header);
            retain_value(Z, &c);
            return copy;
        }
    }
    block_instance* copy = make_block(Z, n < 4 ? 4 : n);
    copy->header.datatype = block->header.datatype;
    copy->header.flags = block->header.flags;
    if (n > 0)
        std::memcpy(static_cast<void*>(copy->cells), from, static_cast<size_t>(n) * sizeof(tvalue));
    copy->tail = n;
    set_block_context(Z, copy, block->context);
    hold_made_container(Z, &copy->header);
    return copy;
}

block_instance* compile_copy(interpreter_state* Z, block_instance* block, int32_t position)
{
    compiling_entry* e = position == 0 ? copy_entry(block) : nullptr;
    if (e && e->copy)
        return e->copy;
    if (!e) {
        const tvalue v = block_value(block, block->header.datatype, position);
        block_instance* copy = copy_block(Z, &v, INT32_MAX, false);
        set_block_context(Z, copy, block->context);
        return copy;
    }
    block_instance* copy = held_whole_copy(Z, block);
    e->copy = copy;
    compile_marks_changed++;
    try {
        compile_marks& m = *current_marks;
        const auto entry = static_cast<int32_t>(e - m.entries.data());
        m.of_copy.add(copy, entry);
        m.made_copy = copy;
        m.made_copy_entry = entry;
    } catch (const std::bad_alloc&) {
        // Held by its entry all the same, and let go of with it.
        throw_error(Z, JUMP_NO_MEMORY);
    }
    return copy;
}

namespace compiler {

constexpr int32_t KIND_FRAME = 1;
constexpr int32_t KIND_SET_PATH = DT_SET_PATH;
constexpr int32_t KIND_SET_WORD = DT_SET_WORD;
constexpr int32_t KIND_OPERATOR = DT_OPERATOR;
constexpr int32_t KIND_FUNCTION = DT_FUNCTION;
constexpr int32_t KIND_ROUTINE = DT_ROUTINE;
constexpr int32_t KIND_TASK = DT_TASK;

// The block that owns the code buffer being built: the instruction counter
// is that block's last-instruction field.
block_instance* code_owner(interpreter_state* Z)
{
    return reinterpret_cast<block_instance*>(reinterpret_cast<char*>(Z->top_of_code_offset) -
                                             offsetof(block_instance, last_instruction));
}

token& top_token(interpreter_state* Z) { return Z->tokens[Z->top_of_tokens]; }

bool in_context_body(const interpreter_state* Z)
{
    return Z->top_of_kinds >= 0 && Z->kinds[Z->top_of_kinds] == 26;
}

void bind_to_context_body(interpreter_state* Z, block_instance* block)
{
    if (in_context_body(Z) && block->context != Z->C)
        bind_block(Z, Z->C, block);
}

const char* spelling_text(interpreter_state* Z, uint32_t spelling) { return symbol_text(Z, spelling); }

int32_t new_register(interpreter_state* Z)
{
    if (Z->top >= REGISTER_LIMIT)
        stack_overflow(Z);
    return ++Z->top;
}

// A value token above the current top.
void push_value_token(interpreter_state* Z)
{
    const int32_t below = Z->tokens[Z->top_of_tokens].args_missing;
    const int32_t i = push_token(Z);
    token& t = Z->tokens[i];
    t = token{};
    t.kind = TEMP_ARG;
    t.args_missing = below - 1;
    t.base_top = Z->top;
}

void reduce_first(interpreter_state* Z)
{
    if (Z->top_of_tokens >= 0 && top_token(Z).args_missing == 0)
        make_vm_code(Z);
}

vm_instruction* emit(interpreter_state* Z, uint16_t opcode, int64_t op1, int64_t op2, int64_t op3)
{
    vm_instruction* in = inc_top_of_code(Z);
    in->opcode = opcode;
    in->datatype = 0;
    in->op1 = op1;
    in->op2 = op2;
    in->op3 = op3;
    return in;
}

void emit_loadk(interpreter_state* Z, uint16_t datatype, int64_t op2, int64_t op3)
{
    const int32_t r = new_register(Z);
    vm_instruction* in = emit(Z, LOADK, r, op2, op3);
    in->datatype = datatype;
}

// A constant: reduce first, value token, LOADK into a new register.
void push_constant(interpreter_state* Z, uint16_t datatype, int64_t op2, int64_t op3)
{
    reduce_first(Z);
    push_value_token(Z);
    emit_loadk(Z, datatype, op2, op3);
}

// A literal loaded by reference: its own header cell.
void push_map(interpreter_state* Z, instance_header* instance)
{
    reduce_first(Z);
    push_value_token(Z);
    const int32_t r = new_register(Z);
    emit(Z, GET_TVALUE, r, reinterpret_cast<int64_t>(instance), 0);
}

bool is_local_cell(uint16_t datatype) { return datatype > LOCAL_SET_WORD && datatype <= LOCAL_ROUTINE; }

int32_t local_slot(const tvalue* cell) { return cell->w1.half.low; }

// Load a local word's slot into register r: SET_REG, unless the last
// instruction, not run yet, already is that very load. Register r must
// equal the slot too: a load of another slot into r whose register is
// this slot (`y < x` in reduce's block, whose registers start at 0, reads
// y into 0 and then x, slot 0, into 1) writes another register, and
// leaving this one out left r unread.
void emit_local_load(interpreter_state* Z, int32_t r, const tvalue* cell, function_record* owner)
{
    const int32_t slot = local_slot(cell);
    if (Z->top_of_code >= 0) {
        const vm_instruction& last = Z->code[Z->top_of_code];
        if (last.opcode == SET_REG && last.op3 == reinterpret_cast<int64_t>(owner) && last.op1 == slot &&
            last.op2 == r && r == slot && Z->top_of_code >= Z->ip) {
            const int32_t kind = Z->top_of_kinds >= 0 ? Z->kinds[Z->top_of_kinds] : -1;
            const bool in_block = kind == 16 || kind == 18 || kind == 20 || kind == 22 || kind == 24 || kind == 26;
            if (!in_block)
                return;
        }
    }
    emit(Z, SET_REG, r, slot, reinterpret_cast<int64_t>(owner));
}

// The function a call or operator token calls, read from its word when the
// token reduces. The word may have been set again while the arguments
// compiled (compile-and-go ran them): a word that no longer holds a function
// raises script/cannot-do with its spelling.
function_record* token_function(interpreter_state* Z, const token& t)
{
    const tvalue* v = t.callee;
    if (v->datatype == LOCAL_WORD && t.owner) {
        tvalue* frame = local_frame(Z, t.owner);
        if (!frame)
            outside_function(Z);
        v = &frame[local_slot(v)];
    }
    switch (v->datatype) {
    case DT_FUNCTION:
    case DT_OPERATOR:
    case LOCAL_FUNCTION:
    case LOCAL_OPERATOR:
        return function_of(v);
    default:
        cannot_do(Z, spelling_text(Z, t.spelling));
    }
}

// The argument registers `f` takes in the call `t` was pushed for: its plain
// arguments and the arguments of the refinements the call's path names, or
// -1 when the path names one `f` does not have.
int32_t call_arguments(const function_record* f, const token& t)
{
    int32_t count = f->argument_count;
    if (!t.path)
        return count;
    for (int32_t c = t.first_refinement; c < t.path->tail; c++) {
        const uint32_t selector = word_canonical(&t.path->cells[c]);
        int32_t found = -1;
        for (uint32_t j = f->argument_count; j < f->descriptor_count && found < 0; j++)
            if (f->descriptors[j].kind == DT_REFINEMENT && f->descriptors[j].canonical == selector)
                found = f->descriptors[j].refinement_count;
        if (found < 0)
            return -1;
        count += found;
    }
    return count;
}

// The value that decides what a word compiles to.
const tvalue* deciding_value(interpreter_state* Z, const tvalue* cell, function_record* owner)
{
    if (cell->datatype == LOCAL_WORD && owner) {
        tvalue* frame = local_frame(Z, owner);
        return frame ? &frame[local_slot(cell)] : nullptr;
    }
    return cell;
}

function_record* owner_of(context_record* found) { return found && found->kind == CONTEXT_LOCALS ? found->owner : nullptr; }

void name_record(function_record* f, uint32_t spelling)
{
    if (f->name == -1)
        f->name = static_cast<int32_t>(spelling);
}

// Quote the cells after a call whose leading arguments are lit-words.
void quote_arguments(interpreter_state* Z, function_record* f, block_instance* block, int32_t index)
{
    if (!block || f->descriptor_count == 0 || f->descriptors[0].kind != DT_LIT_WORD)
        return;
    int32_t next = index + 1;
    for (uint32_t a = 0; a < f->argument_count && f->descriptors[a].kind == DT_LIT_WORD; a++, next++) {
        if (next >= block->tail) {
            if (f->argument_count == 1) {
                push_value_token(Z);
                emit_loadk(Z, DT_UNSET, 0, 0);
            }
            return;
        }
        tvalue* c = &block->cells[next];
        if (c->datatype == DT_WORD)
            c->datatype = DT_LIT_WORD;
        else if (c->datatype == DT_PATH)
            c->datatype = DT_LIT_PATH;
    }
}

void push_call_token(interpreter_state* Z, int32_t kind, tvalue* callee, function_record* owner, uint32_t spelling,
                     int32_t args)
{
    const int32_t i = push_token(Z);
    token& t = Z->tokens[i];
    t = token{};
    t.kind = kind;
    t.callee = callee;
    t.owner = owner;
    t.spelling = spelling;
    t.base_top = Z->top;
    t.args_missing = args;
    t.path_index = -1;
    t.first_refinement = -1;
}

// An operator word: unary minus, a misplaced operator, or an operator token.
void push_operator(interpreter_state* Z, tvalue* cell, function_record* owner, const tvalue* decider,
                   uint32_t spelling)
{
    const token& below = top_token(Z);
    const int32_t c = below.kind;
    function_record* f = function_of(decider);
    if (f->native == NATIVE_MINUS &&
        (c == KIND_FRAME || c == KIND_SET_PATH || c == KIND_SET_WORD || c == KIND_OPERATOR ||
         c == LOCAL_SET_WORD || c == LOCAL_OPERATOR || (c == KIND_FUNCTION && below.args_missing > 0))) {
        if (Z->trace)
            std::printf("unary minus\n");
        push_call_token(Z, KIND_FUNCTION, cell, owner, spelling, 1);
        top_token(Z).path_index = -2;  // marks the unary minus
        return;
    }
    if (c == KIND_OPERATOR || c == LOCAL_OPERATOR)
        missing_argument(Z, spelling_text(Z, below.spelling));
    push_call_token(Z, owner ? LOCAL_OPERATOR : KIND_OPERATOR, cell, owner, spelling, 1);
}

}  // namespace compiler

using namespace compiler;

// --- buffers ------------------------------------------------------------------

// A full code buffer grows (out of line: every instruction emitted passes
// inc_top_of_code, and nearly none needs this).
[[gnu::noinline]] static void grow_code_buffer(interpreter_state* Z, block_instance* owner, uint64_t capacity)
{
    const uint64_t grown = grown_capacity(capacity);
    const uint64_t bytes = grown > INT32_MAX / sizeof(vm_instruction) ? REFUSED_SIZE_1 : grown * sizeof(vm_instruction);
    auto* p = static_cast<vm_instruction*>(z_realloc_(Z, Z->code, Z->code_size, bytes));
    std::memset(static_cast<void*>(p + capacity), 0, (grown - capacity) * sizeof(vm_instruction));
    Z->code = p;
    Z->code_size = static_cast<uint32_t>(bytes);
    owner->code = p;
    owner->code_size = static_cast<int32_t>(bytes);
}

vm_instruction* inc_top_of_code(interpreter_state* Z)
{
    block_instance* owner = code_owner(Z);
    // The code changes: the dispatch loop's plan of it goes.
    if (owner->steps) [[unlikely]]
        forget_steps(owner);
    const int32_t next = Z->top_of_code + 1;
    const uint64_t capacity = Z->code_size / sizeof(vm_instruction);
    if (static_cast<uint64_t>(next) >= capacity) [[unlikely]]
        grow_code_buffer(Z, owner, capacity);
    Z->top_of_code = next;
    *Z->top_of_code_offset = next;
    vm_instruction* in = &Z->code[next];
    in->registers = Z->top >= 0 ? static_cast<uint32_t>(Z->top) + 1 : 0;
    return in;
}

body_opening body_opening_of(const vm_instruction* code, int32_t last, uint8_t first)
{
    if (first == STEP_OPENING_CHOICE)
        return BODY_OPENS_WITH_CHOICE;
    if (last < 6)
        return BODY_OPENS_PLAIN;
    const vm_instruction& read = code[0];
    const vm_instruction& load = code[1];
    const vm_instruction& step = code[2];
    return load.opcode == SET_REG && read.opcode == SET_REG && read.op3 == load.op3 && step.op2 == read.op1 &&
                   step.op3 == load.op1 && load.op1 != read.op1 && read.op1 != load.op2 &&
                   load.op1 != read.op2 && code[3].opcode == LOADK && code[3].datatype == DT_BLOCK &&
                   takes_two_blocks(&code[3]) && body_opens_with_choice(code, last)
               ? BODY_OPENS_WITH_LOCAL_CHOICE
               : BODY_OPENS_PLAIN;
}

body_opening body_opening_of(const vm_instruction* code, int32_t last)
{
    return body_opening_of(code, last, last >= 0 ? classify_step(code, 0, last) : STEP_ALONE);
}

uint8_t* plan_steps(block_instance* block)
{
    const int32_t capacity = block->code_size / static_cast<int32_t>(sizeof(vm_instruction));
    const int32_t last = block->last_instruction;
    if (last >= capacity)
        return nullptr;
    // One entry more than the buffer has instructions: past the last
    // instruction's lies the body's opening, which no step reads.
    auto* steps = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity) + 1));
    if (!steps)
        return nullptr;
    for (int32_t i = 0; i < capacity; i++)
        steps[i] = i <= last ? classify_step(block->code, i, last) : STEP_ALONE;
    steps[last + 1] = last >= 0 ? body_opening_of(block->code, last, steps[0]) : BODY_OPENS_PLAIN;
    block->steps = steps;
    return steps;
}

void reset_stack(interpreter_state* Z)
{
    Z->base[0] = make_unset();
    Z->base[0].flags = 0;
}

void mark_uncompiled(block_instance* block, int32_t start)
{
    block->compiled = start;
    block->last_instruction = -1;
    block->saved_top = -1;
    forget_steps(block);
    if (block->code)
        block->code[0] = vm_instruction{END, 0, 0, 0, 0, 0};
}

// A block's first code buffer: ((n / 2) + 8) x 4 instructions, instruction 0 END.
static void give_code_buffer(interpreter_state* Z, block_instance* block)
{
    if (block->code)
        return;
    const int32_t n = block->tail - block->head;
    const int64_t count = n < 0 ? 32 : (static_cast<int64_t>(n / 2) + 8) * 4;
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(vm_instruction);
    block->code = new_code_buffer(Z, bytes);
    block->code_size = static_cast<int32_t>(bytes);
    block->code[0] = vm_instruction{END, 0, 0, 0, 0, 0};
}

// --- words ----------------------------------------------------------------------

void push_word(interpreter_state* Z, context_record* context, const tvalue* word, block_instance* block,
                      int32_t index)
{
    const uint32_t canonical = word_canonical(word);
    const uint32_t spelling = word_spelling(word);
    context_record* found = nullptr;
    minmap_entry* e = find_word(Z, context, canonical, &found);
    if (!e) {
        if (top_token(Z).args_missing == 0) {
            make_vm_code(Z);
            e = find_word(Z, context, canonical, &found);
        }
        if (!e)
            no_value(Z, spelling_text(Z, spelling));
    }
    tvalue* cell = &e->value;
    function_record* owner = is_local_cell(cell->datatype) ? owner_of(found) : nullptr;
    const tvalue* decider = deciding_value(Z, cell, owner);

    if (top_token(Z).args_missing == 0) {
        const bool op = cell->datatype == LOCAL_OPERATOR || (decider && decider->datatype == DT_OPERATOR);
        const int32_t below_kind = Z->top_of_tokens >= 1 ? Z->tokens[Z->top_of_tokens - 1].kind : -1;
        const int32_t top_kind = top_token(Z).kind;
        const bool call_done = top_kind == KIND_FUNCTION || top_kind == KIND_ROUTINE || top_kind == KIND_TASK;
        if (!op || below_kind == KIND_OPERATOR || below_kind == LOCAL_OPERATOR || call_done) {
            {
                const operator_next_scope scope(Z, op ? 1 : Z->operator_next);
                make_vm_code(Z);
            }
            decider = deciding_value(Z, cell, owner);
        }
    }

    if (!decider) {  // a local of a function with no running call: loaded as a local
        push_value_token(Z);
        emit_local_load(Z, new_register(Z), cell, owner);
        return;
    }
    const uint16_t dt = cell->datatype == LOCAL_WORD ? decider->datatype : cell->datatype;
    if (dt == DT_OPERATOR || dt == LOCAL_OPERATOR) {
        push_operator(Z, cell, owner, decider, spelling);
        return;
    }
    if (dt == DT_FUNCTION || dt == LOCAL_FUNCTION) {
        function_record* f = function_of(decider);
        push_call_token(Z, owner ? LOCAL_FUNCTION : KIND_FUNCTION, cell, owner, spelling, f->argument_count);
        quote_arguments(Z, f, block, index);
        return;
    }
    if (dt == DT_ROUTINE || dt == LOCAL_ROUTINE) {
        push_call_token(Z, KIND_ROUTINE, cell, owner, spelling, routine_of(decider)->count);
        return;
    }
    if (dt == DT_TASK && !owner) {
        // A task held in a word starts with its plain arguments.
        const task_record* task = task_of(decider);
        int32_t plain = 0;
        while (plain < static_cast<int32_t>(task->count) && task->arguments[plain].kind == DT_WORD)
            plain++;
        push_call_token(Z, KIND_TASK, cell, nullptr, spelling, plain);
        return;
    }
    push_value_token(Z);
    const int32_t r = new_register(Z);
    if (owner)
        emit_local_load(Z, r, cell, owner);
    else
        emit(Z, GET_TVALUE, r, reinterpret_cast<int64_t>(cell), 0);
}

static void push_get_word(interpreter_state* Z, context_record* context, const tvalue* word)
{
    const uint32_t canonical = word_canonical(word);
    context_record* found = nullptr;
    minmap_entry* e = find_word(Z, context, canonical, &found);
    if (!e && top_token(Z).args_missing == 0) {
        make_vm_code(Z);
        e = find_word(Z, context, canonical, &found);
    }
    if (!e)
        no_value(Z, spelling_text(Z, word_spelling(word)));
    reduce_first(Z);
    push_value_token(Z);
    const int32_t r = new_register(Z);
    tvalue* cell = &e->value;
    if (is_local_cell(cell->datatype))
        emit(Z, SET_REG, r, local_slot(cell), reinterpret_cast<int64_t>(owner_of(found)));
    else
        emit(Z, GET_TVALUE, r, reinterpret_cast<int64_t>(cell), 0);
}

void push_set_word(interpreter_state* Z, context_record* context, const tvalue* word)
{
    reduce_first(Z);
    const uint32_t canonical = word_canonical(word);
    context_record* found = nullptr;
    const bool context_body = in_context_body(Z);
    minmap_entry* e = context_body ? find_minmap(Z, &context->words, canonical)
                                   : find_set_word(Z, context, canonical, &found);
    if (context_body)
        found = context;
    const int32_t i = push_token(Z);
    token& t = Z->tokens[i];
    t = token{};
    t.args_missing = 1;
    t.base_top = Z->top;
    t.path_index = -1;
    t.first_refinement = -1;
    if (e) {
        t.callee = &e->value;
        t.spelling = e->spelling;
        if (is_local_cell(e->value.datatype)) {
            t.kind = LOCAL_SET_WORD;
            t.owner = owner_of(found);
        } else {
            t.kind = KIND_SET_WORD;
            t.path = reinterpret_cast<block_instance*>(found);
        }
    } else {
        t.kind = KIND_SET_WORD;
        t.callee = nullptr;
        t.spelling = word_spelling(word);
        // The canonical symbol rides along for the insertion at reduction.
        t.first_refinement = static_cast<int32_t>(canonical);
        t.path = reinterpret_cast<block_instance*>(context_body ? context : found);
    }
}

// A paren: compiled in place; under compile-and-go it runs while compiled.
void push_paren(interpreter_state* Z, const tvalue* paren)
{
    // Parens nest in the compile: deep ones, and one that holds itself
    // (compiled from a new copy at each level), end with
    // internal/stack-overflow before the machine stack runs out.
    check_c_stack(Z);
    const bool hold_budget = holds_budget_while_compiling(Z);
    const int32_t saved_ticks = Z->G->ticks_left;
    if (hold_budget)
        Z->G->ticks_left = 0;
    reduce_first(Z);
    const int32_t frame = push_token(Z);
    Z->tokens[frame] = token{};
    Z->tokens[frame].kind = KIND_FRAME;
    Z->tokens[frame].args_missing = 1;
    const int32_t saved_frame = Z->frame_of_tokens;
    Z->frame_of_tokens = frame;
    const int32_t saved_floor = Z->floor;
    Z->floor = Z->top;
    const error_position_save saved_position(Z);
    block_instance* pb = block_of(paren);
    // A paren in an object's body reads and sets the object's words.
    bind_to_context_body(Z, pb);
    const int32_t bi = push_bi(Z);
    Z->bi[bi] = block_info{Z->base, Z->collect_base, Z->ip, Z->B, Z->C, Z->P, 0};
    Z->collect_base = Z->top_of_collect + 1;
    Z->C = pb->context;
    push_kind(Z, 16);
    if (pb->head + paren->w1.half.low >= pb->tail) {
        push_value_token(Z);
        emit_loadk(Z, DT_UNSET, 0, 0);
    } else {
        // A paren that a compile further out is working on (a recursive
        // call made from inside it while it compiles and runs) is compiled
        // from a copy: the cell it has reached is that compile's.
        int32_t position = paren->w1.half.low;
        pb = block_to_compile(Z, pb, position);
        const compiling_guard guard(Z, pb);
        pb->compiled = position;
        pb->last_instruction = -1;
        pb->saved_top = -1;
        Z->G->error_block = pb;
        Z->G->error_index = pb->compiled;
        make_code_from_array(Z, pb);
        saved_position.restore();
    }
    make_vm_code(Z);
    Z->top_of_kinds--;
    if (Z->top_of_tokens != frame)
        std::printf("**** make_paren_code: TOKENS OUT OF SYNC ****\n");
    new_register(Z);
    token& t = Z->tokens[frame];
    t.kind = TEMP_ARG;
    t.args_missing = Z->tokens[frame - 1].args_missing - 1;
    Z->top_of_tokens = frame;
    const block_info& rec = Z->bi[Z->top_of_bi];
    Z->collect_base = rec.collect_base;
    Z->B = rec.B;
    Z->C = rec.C;
    Z->top_of_bi--;
    Z->floor = saved_floor;
    Z->frame_of_tokens = saved_frame;
    saved_position.restore();
    if (!hold_budget)
        return;
    const int32_t used = Z->G->ticks_left;
    const int64_t sum = static_cast<int64_t>(saved_ticks) + used;
    Z->G->ticks_left = (saved_ticks <= 0 || sum > 0) ? static_cast<int32_t>(sum < INT32_MIN ? INT32_MIN : sum) : 1;
}

// --- the cell walk ------------------------------------------------------------

static void compile_cell(interpreter_state* Z, block_instance* block, int32_t i)
{
    tvalue* cell = &block->cells[i];
    const tvalue v = *cell;
    switch (v.datatype) {
    case DT_INTEGER:
    case DT_REAL:
    case DT_PERCENT:
        push_constant(Z, v.datatype, v.w0.integer, 0);
        return;
    case DT_CHAR:
        push_constant(Z, DT_CHAR, v.w0.half.low, 0);
        return;
    case DT_COMPLEX:
    case DT_PAIR:
    case DT_RANGE:
    case DT_DATE:
    case DT_ISSUE:
    case DT_TUPLE:
    case DT_REFINEMENT:
    case DT_TASK_ID:
        push_constant(Z, v.datatype, v.w0.integer, v.w1.integer);
        return;
    case DT_LIT_WORD:
        push_constant(Z, DT_WORD, v.w0.integer, v.w1.integer);
        return;
    case DT_BLOCK: {
        block_instance* b = block_of(&v);
        bind_to_context_body(Z, b);
        push_constant(Z, DT_BLOCK, reinterpret_cast<int64_t>(b), 0);
        return;
    }
    case DT_STRING:
    case DT_BINARY:
    case DT_CODE:
    case DT_FILE:
    case DT_EMAIL:
    case DT_URL:
    case DT_TAG:
    case DT_KWATZ:
    case DT_MAP:
        push_map(Z, v.w0.header);
        return;
    case DT_PAREN:
        code_owner(Z)->saved_top = Z->top + 1;
        push_paren(Z, &v);
        return;
    case DT_PATH:
    case DT_GET_PATH:
        push_path(Z, Z->C, &v, block, i);
        return;
    case DT_SET_PATH:
        push_set_path(Z, Z->C, &v, block, i);
        return;
    case DT_LIT_PATH: {
        reduce_first(Z);
        v.w0.header->datatype = DT_PATH;
        push_value_token(Z);
        emit_loadk(Z, DT_PATH, reinterpret_cast<int64_t>(v.w0.header), 0);
        return;
    }
    case DT_WORD:
        push_word(Z, Z->C, &v, block, i);
        return;
    case DT_SET_WORD:
        push_set_word(Z, Z->C, &v);
        return;
    case DT_GET_WORD:
        push_get_word(Z, Z->C, &v);
        return;
    case DT_COMMENT:
        return;
    default:
        push_constant(Z, v.datatype, v.w0.integer, 0);
        return;
    }
}

void make_code_from_array(interpreter_state* Z, block_instance* block)
{
    Z->operator_next = 0;
    while (block->head + block->compiled < block->tail) {
        compile_cell(Z, block, block->head + block->compiled);
        block->compiled++;
    }
}

// --- reduction ----------------------------------------------------------------

// Fill the refinement slots of a call and emit its code.
// Load the callee of a call token above its `n` arguments and DO it; the
// result lands in the first argument's register.
static void emit_callee_do(interpreter_state* Z, const token& t, int32_t n)
{
    const int32_t r = new_register(Z);
    if (t.owner)
        emit(Z, SET_REG, r, local_slot(t.callee), reinterpret_cast<int64_t>(t.owner));
    else
        emit(Z, GET_TVALUE, r, reinterpret_cast<int64_t>(t.callee), 0);
    emit(Z, DO, r, n, 0);
    Z->top = r - n;
}

static void reduce_call(interpreter_state* Z, int32_t ti)
{
    const token t = Z->tokens[ti];
    const bool unary_minus = t.path_index == -2;
    function_record* f = token_function(Z, t);
    const int32_t b = t.base_top;
    const int32_t T = Z->top;
    if (T - b < t.args_missing) {
        Z->top_of_tokens = Z->frame_of_tokens;
        missing_argument(Z, spelling_text(Z, t.spelling));
    }
    // A function the word took while the arguments compiled is called in
    // their place only if it takes as many: the call's registers are laid
    // out for them.
    if (!unary_minus && call_arguments(f, t) != t.args_missing)
        cannot_do(Z, spelling_text(Z, t.spelling));
    name_record(f, t.spelling);
    if (unary_minus) {
        const native_entry* e = &z_unary_minus;
        write_native_step(inc_top_of_code(Z), e->steps[0], T);
        Z->top = T;
        return;
    }
    const int32_t n = f->argument_count;
    const int32_t P = static_cast<int32_t>(f->descriptor_count);
    if (!t.path) {
        if (n < P) {
            emit(Z, LOAD_NONE, T + 1, 0, P - n);
            if (T + (P - n) > REGISTER_LIMIT)
                stack_overflow(Z);
            Z->top += P - n;
        }
    } else {
        // Refinement arguments were compiled after the plain ones, in path
        // order. They are staged above every final slot (b + P + 1) so that
        // laying them into their slots never overwrites one not yet moved.
        const int32_t stage = b + P + 1;
        if (b + n < T) {
            if (stage + (T - (b + n)) > REGISTER_LIMIT)
                stack_overflow(Z);
            emit(Z, MOVE, stage, b + n + 1, T - (b + n));
            Z->top = b + n;
        }
        for (int32_t i = n; i < P;) {
            const argument_descriptor& d = f->descriptors[i];
            const int32_t k = d.refinement_count;
            int32_t o = 0;
            bool named = false;
            for (int32_t c = t.first_refinement; c < t.path->tail; c++) {
                const tvalue* sel = &t.path->cells[c];
                if (word_canonical(sel) == d.canonical) {
                    named = true;
                    break;
                }
                for (int32_t j = n; j < P; j++)
                    if (f->descriptors[j].kind == DT_REFINEMENT && f->descriptors[j].canonical == word_canonical(sel)) {
                        o += f->descriptors[j].refinement_count;
                        break;
                    }
            }
            if (named) {
                emit_loadk(Z, DT_LOGIC, 1, 0);
                if (k > 0) {
                    emit(Z, MOVE, Z->top + 1, stage + o, k);
                    Z->top += k;
                }
            } else {
                vm_instruction* last = Z->top_of_code >= 0 ? &Z->code[Z->top_of_code] : nullptr;
                if (last && last->opcode == LOAD_NONE && last->op1 + last->op3 - 1 == Z->top && Z->top_of_code >= Z->ip)
                    last->op3 += 1 + k;
                else
                    emit(Z, LOAD_NONE, Z->top + 1, 0, 1 + k);
                Z->top += 1 + k;
            }
            i += 1 + k;
        }
    }
    if (f->native != 0) {
        const native_entry* e = find_native(false, f->native);
        if (!e) {
            std::printf("native: %d\n", f->native);
            return;
        }
        const int32_t top = Z->top;
        const int32_t F = top - e->slots + 1;
        switch (e->emit) {
        case EMIT_FOLDED:
            make_arithmetic(Z, e->steps[0].opcode);
            return;
        case EMIT_STEPS: {
            int32_t first = F;
            if (e->slots == 0)
                first = new_register(Z);
            for (int s = 0; s < e->step_count; s++)
                write_native_step(inc_top_of_code(Z), e->steps[s], first);
            Z->top = first;
            return;
        }
        case EMIT_KEEP_TOP:
            for (int s = 0; s < e->step_count; s++)
                write_native_step(inc_top_of_code(Z), e->steps[s], F);
            return;
        case EMIT_NOTHING:
            return;
        }
        return;
    }
    emit_callee_do(Z, t, P);
}

// A routine call: as a function call, with the routine's argument count.
static void reduce_routine_call(interpreter_state* Z, int32_t ti)
{
    const token t = Z->tokens[ti];
    const int32_t b = t.base_top;
    const int32_t T = Z->top;
    const tvalue* callee = deciding_value(Z, t.callee, t.owner);
    const int32_t n = callee && callee->datatype == DT_ROUTINE ? routine_of(callee)->count : 0;
    if (T - b < n) {
        Z->top_of_tokens = Z->frame_of_tokens;
        missing_argument(Z, spelling_text(Z, t.spelling));
    }
    emit_callee_do(Z, t, n);
}

// Start a task: one register per entry of its spec (none for the
// refinements and their words), then DO of the task! value.
static void reduce_task_call(interpreter_state* Z, int32_t ti)
{
    const token t = Z->tokens[ti];
    const task_record* task = t.callee->datatype == DT_TASK ? task_of(t.callee) : nullptr;
    const int32_t b = t.base_top;
    const int32_t T = Z->top;
    const int32_t P = task ? static_cast<int32_t>(task->count) : 0;
    if (T - b < t.args_missing) {
        Z->top_of_tokens = Z->frame_of_tokens;
        missing_argument(Z, spelling_text(Z, t.spelling));
    }
    const int32_t n = T - b;
    if (n < P) {
        if (T + (P - n) > REGISTER_LIMIT)
            stack_overflow(Z);
        emit(Z, LOAD_NONE, T + 1, 0, P - n);
        Z->top += P - n;
    }
    const int32_t given = Z->top - b;
    const int32_t r = new_register(Z);
    emit(Z, GET_TVALUE, r, reinterpret_cast<int64_t>(t.callee), 0);
    emit(Z, DO, r, given, 0);
    Z->top = r - given;
}

static void reduce_operator(interpreter_state* Z, int32_t ti)
{
    const token t = Z->tokens[ti];
    if (Z->top < 1)
        missing_argument(Z, spelling_text(Z, t.spelling));
    function_record* f = token_function(Z, t);
    // An operator takes the value before it and the one after it.
    if (f->descriptor_count != 2)
        cannot_do(Z, spelling_text(Z, t.spelling));
    name_record(f, t.spelling);
    if (f->native == 0) {
        const int32_t P = static_cast<int32_t>(f->descriptor_count);
        const int32_t r = new_register(Z);
        if (t.owner)
            emit(Z, SET_REG, r, local_slot(t.callee), reinterpret_cast<int64_t>(t.owner));
        else
            emit(Z, GET_TVALUE, r, reinterpret_cast<int64_t>(t.callee), 0);
        emit(Z, DO, r, P, 0);
        Z->top = r - P;
        return;
    }
    const native_entry* e = find_native(true, f->native);
    if (!e)
        return;
    if (e->emit == EMIT_FOLDED) {
        make_arithmetic(Z, e->steps[0].opcode);
        return;
    }
    const int32_t F = Z->top - 1;
    for (int s = 0; s < e->step_count; s++)
        write_native_step(inc_top_of_code(Z), e->steps[s], F);
    Z->top = F;
}

static void reduce_set_word(interpreter_state* Z, int32_t ti)
{
    token& t = Z->tokens[ti];
    if (Z->top == Z->floor || Z->top == t.base_top)
        needs_value(Z, spelling_text(Z, t.spelling));
    if (t.kind == LOCAL_SET_WORD) {
        emit(Z, SET_LOCAL, reinterpret_cast<int64_t>(t.callee), Z->top, reinterpret_cast<int64_t>(t.owner));
        return;
    }
    auto* context = reinterpret_cast<context_record*>(t.path);
    if (!t.callee) {
        context_record* target = closest_context(context ? context : Z->C);
        const uint32_t canonical = static_cast<uint32_t>(t.first_refinement);
        minmap_entry* e = find_minmap(Z, &target->words, canonical);
        if (!e)
            e = insert_word(Z, target, canonical, t.spelling);
        t.callee = &e->value;
        context = target;
        t.path = reinterpret_cast<block_instance*>(target);
    }
    emit(Z, SET_TVALUE, reinterpret_cast<int64_t>(t.callee), Z->top, reinterpret_cast<int64_t>(context));
}

// The end of an expression: run it (compile-and-go) and hand its value on.
static void end_of_expression(interpreter_state* Z, int32_t popped)
{
    if (Z->operator_next) {
        Z->top_of_tokens = popped;
        return;
    }
    if (Z->top >= 0)
        Z->top--;
    const int32_t value_register = Z->top + 1;
    if (!Z->immediate_run)
        return;
    emit(Z, END_EXECUTE, value_register, 0, 0);
    block_instance* owner = code_owner(Z);
    Z->code[Z->top_of_code].op2 = closing_of_run(Z, owner, value_register);
    owner->saved_top = Z->top;
    execute_vm(Z);
    if (!Z->B) {
        std::printf("**** Z->B == NULL ****\n");
    } else {
        // The index counts this block's cells: a block compiled while the
        // code ran (a branch of either) left its own block as the position.
        Z->G->error_block = Z->B;
        Z->G->error_index = Z->B->compiled;
    }
    const tvalue* value = &Z->base[value_register];
    if (Z->top_of_collect >= Z->collect_base && Z->top_of_collect >= 0) {
        block_instance* collecting = Z->collect[Z->top_of_collect];
        tvalue* last = &collecting->cells[collecting->tail - 1];
        const uint16_t flags = last->flags;
        *last = *value;
        last->flags = flags;
        retain_on_store(Z, &collecting->header, value);
        tvalue spare = *value;
        spare.flags = 0;
        tvalue* added = append_block(Z, collecting, &spare);
        block_instance* B = Z->B;
        if (B && B->head + B->compiled + 1 < B->tail)
            added->flags = B->cells[B->head + B->compiled + 1].flags;
        else
            added->flags = 0;
    } else if (Z->top_of_bi >= Z->base_offset && Z->top_of_bi >= 0) {
        const int32_t flag = Z->bi[Z->top_of_bi].flag;
        if (flag == 1 && is_false(value)) {
            Z->top_of_kinds--;
            throw_error(Z, JUMP_ALL);
        }
        if (flag == 2 && !is_false(value)) {
            Z->top_of_kinds--;
            throw_error(Z, JUMP_ANY);
        }
    }
    // Take the END_EXECUTE back: the next expression continues at ip.
    Z->top_of_code--;
    (*Z->top_of_code_offset)--;
}

void make_vm_code(interpreter_state* Z)
{
    for (;;) {
        const int32_t before = Z->top_of_tokens;
        while (Z->top_of_tokens > Z->frame_of_tokens && Z->tokens[Z->top_of_tokens].kind == TEMP_ARG)
            Z->top_of_tokens--;
        if (Z->top_of_tokens <= Z->frame_of_tokens) {
            if (Z->top_of_tokens < Z->frame_of_tokens)
                std::printf("**** Z->top_of_tokens < Z->tokens ****\n");
            end_of_expression(Z, before);
            return;
        }
        const int32_t ti = Z->top_of_tokens;
        const int32_t kind = Z->tokens[ti].kind;
        const int32_t below = Z->tokens[ti - 1].args_missing;
        switch (kind) {
        case KIND_FRAME:
            break;
        case KIND_SET_WORD:
        case LOCAL_SET_WORD:
            reduce_set_word(Z, ti);
            break;
        case KIND_OPERATOR:
        case LOCAL_OPERATOR:
            reduce_operator(Z, ti);
            // The operator token goes; its left operand stands for the result.
            Z->top_of_tokens = ti - 1;
            break;
        case KIND_FUNCTION:
        case LOCAL_FUNCTION:
            reduce_call(Z, ti);
            break;
        case KIND_ROUTINE:
            reduce_routine_call(Z, ti);
            break;
        case KIND_TASK:
            reduce_task_call(Z, ti);
            break;
        case KIND_SET_PATH:
            reduce_set_path(Z, ti);
            break;
        default:
            std::printf("**** TYPE != TEMP_ARG ****\n");
            Z->top_of_tokens = ti - 1;
            continue;
        }
        if (kind != KIND_OPERATOR && kind != LOCAL_OPERATOR) {
            token& t = Z->tokens[ti];
            t.kind = TEMP_ARG;
            t.args_missing = below - 1;
        }
        const token& now = Z->tokens[Z->top_of_tokens];
        if (now.args_missing != 0)
            return;
        if (Z->operator_next) {
            const int32_t k = Z->top_of_tokens >= 1 ? Z->tokens[Z->top_of_tokens - 1].kind : -1;
            if (k != KIND_OPERATOR && k != LOCAL_OPERATOR)
                return;
        }
    }
}

// --- blocks ---------------------------------------------------------------------

// Whether the code already ends in RETURN or EXIT (the last instruction
// emitted, which is what a body ending in `return` or `exit` leaves).
static bool last_is_return_or_exit(interpreter_state* Z)
{
    if (Z->top_of_code < 0)
        return false;
    const uint16_t op = Z->code[Z->top_of_code].opcode;
    return op == RETURN || op == EXIT;
}

// The compile state (the token frame and top, the register top and floor,
// the code being built, its size, top and the block's count of it) belongs
// to the compile that set it. The dispatch loop counts on one rule: between
// two instructions of a dispatch loop the state is the one the loop started
// in, so a script-function call it opens needs neither save nor restore it.
// What keeps the rule:
// - Every compile puts the state back before it returns: make_block_code
//   here, compile_function (also when the compile ends by a jump),
//   compile_block_now and compile_function_now (compile_scope), a text run
//   by do (run_loaded_block); a host call puts back the code and register
//   top it built on (zarn_end).
// - A jump out of make_block_code leaves its state behind. Whoever catches
//   a jump and goes on running puts back the state it started with: a
//   call's end (finish_call, from the dispatch loop's start), a loop pass's
//   (finish_pass, from the loop record), try, all, any, reduce and
//   compile_function. A jump nobody catches ends the run.
// - Other instructions leave the state alone; the loop's inline passes and
//   blocks only read it.
// A new construct that compiles while code runs, or catches a jump and goes
// on, keeps both halves.
void make_block_code(interpreter_state* Z)
{
    const c_stack_guard stack_guard;
    check_c_stack(Z);
    block_instance* block = Z->B;
    const int32_t start = block->last_instruction == -1 ? block->compiled : 0;
    give_code_buffer(Z, block);
    const int32_t frame = push_token(Z);
    Z->tokens[frame] = token{};
    Z->tokens[frame].kind = KIND_FRAME;
    Z->tokens[frame].args_missing = 1;
    const int32_t saved_top = Z->top;
    const int32_t saved_floor = Z->floor;
    vm_instruction* const saved_code = Z->code;
    const uint32_t saved_code_size = Z->code_size;
    const int32_t saved_top_of_code = Z->top_of_code;
    int32_t* const saved_offset = Z->top_of_code_offset;
    const int32_t saved_frame = Z->frame_of_tokens;
    Z->frame_of_tokens = frame;

    Z->floor = -1;
    Z->top = block->saved_top;
    Z->code = block->code;
    Z->code_size = static_cast<uint32_t>(block->code_size);
    Z->top_of_code = block->last_instruction;
    Z->ip = block->last_instruction + 1;
    Z->top_of_code_offset = &block->last_instruction;
    const compiling_guard guard(Z, block);
    // An error while this block compiles (or runs as it compiles) is near
    // its cells; once it is compiled, the code that opened it is near again.
    const error_position_save opener_position(Z);
    try {
        if (block->head + block->compiled < block->tail) {
            Z->G->error_block = block;
            Z->G->error_index = block->compiled;
            Z->G->line_start = nullptr;
            make_code_from_array(Z, block);
            while (Z->top_of_tokens > Z->frame_of_tokens)
                make_vm_code(Z);
            opener_position.restore();
        }
        if (!last_is_return_or_exit(Z)) {
            if (Z->top < -1)
                std::printf("**** a) Z->top < -1 ****\n");
            emit(Z, END, Z->top + 1, 0, 0);
        }
    } catch (const zarn_jump& j) {
        if (ends_compile(j.code))
            mark_uncompiled(block, start);
        throw;
    } catch (const std::bad_alloc&) {
        // Out of memory in C++ code: the jump our own allocator makes.
        mark_uncompiled(block, start);
        throw_error(Z, JUMP_NO_MEMORY);
    }
    Z->top_of_tokens = frame - 1;
    Z->top = saved_top;
    Z->floor = saved_floor;
    Z->code = saved_code;
    Z->code_size = saved_code_size;
    Z->top_of_code = saved_top_of_code;
    Z->top_of_code_offset = saved_offset;
    Z->frame_of_tokens = saved_frame;
    if (!Z->immediate_run && Z->top_of_kinds >= 0)
        Z->top_of_kinds--;
}

// do_string's compile-and-run half: the loaded block becomes the current
// block while it compiles and runs. Run from inside an instruction (print of
// an error! value runs the reporter), it gets a frame of its own above the
// live registers, and the running code's block, position and frame come
// back afterwards, however the run ends.
static void run_loaded_block(interpreter_state* Z, block_instance* block)
{
    struct position_scope {
        interpreter_state* Z;
        block_instance* B;
        tvalue* base;
        int32_t ip;
        // The compile state of the code that runs the text: a run that ends
        // by a jump leaves the nested compile's own in the state.
        vm_instruction* code;
        uint32_t code_size;
        int32_t top_of_code;
        int32_t* top_of_code_offset;
        int32_t top;
        int32_t floor;
        int32_t frame_of_tokens;
        int32_t top_of_tokens;
        int32_t top_of_kinds;
        ~position_scope()
        {
            Z->B = B;
            Z->base = base;
            Z->ip = ip;
            Z->code = code;
            Z->code_size = code_size;
            Z->top_of_code = top_of_code;
            Z->top_of_code_offset = top_of_code_offset;
            Z->top = top;
            Z->floor = floor;
            Z->frame_of_tokens = frame_of_tokens;
            Z->top_of_tokens = top_of_tokens;
            Z->top_of_kinds = top_of_kinds;
        }
    } saved{Z,   Z->B,     Z->base,      Z->ip,           Z->code,          Z->code_size,  Z->top_of_code,
            Z->top_of_code_offset, Z->top, Z->floor, Z->frame_of_tokens, Z->top_of_tokens, Z->top_of_kinds};
    tvalue* frame = live_registers_end(Z);
    if (Z->base && frame > Z->base) {
        if (frame - Z->stack > FRAME_DEPTH_LIMIT)
            stack_overflow(Z);
        Z->base = frame;
    }
    // Its own kind: an END_EXECUTE of the text must hand back to this
    // compile, whatever construct runs the code around it.
    push_kind(Z, 16);
    Z->B = block;
    make_block_code(Z);
}

static const bool runner_installed = (set_do_string_runner(run_loaded_block), true);

// --- function bodies ----------------------------------------------------------

void make_function_code(interpreter_state* Z, function_record* f)
{
    push_kind(Z, 0);
    block_instance* body = f->body;
    const compiling_guard guard(Z, body);
    give_code_buffer(Z, body);
    const int32_t frame = push_token(Z);
    Z->tokens[frame] = token{};
    Z->tokens[frame].kind = KIND_FRAME;
    Z->tokens[frame].args_missing = 1;
    Z->frame_of_tokens = frame;
    const int32_t P = static_cast<int32_t>(f->descriptor_count);
    Z->code = body->code;
    Z->code_size = static_cast<uint32_t>(body->code_size);
    Z->top_of_code = body->last_instruction;
    Z->top = P - 1;
    Z->floor = P - 1;
    Z->P = f;
    Z->B = body;
    Z->ip = body->last_instruction + 1;
    Z->top_of_code_offset = &body->last_instruction;
    if (body->head + body->compiled < body->tail) {
        Z->G->error_block = body;
        Z->G->error_index = body->compiled;
        Z->G->line_start = nullptr;
        make_code_from_array(Z, body);
        while (Z->top_of_tokens > Z->frame_of_tokens)
            make_vm_code(Z);
    }
    Z->top_of_tokens = frame - 1;
    const bool clean = Z->immediate_run && Z->new_index >= Z->new_base && Z->auto_recycle && !f->retain_attribute;
    if (body->last_instruction == -1) {
        emit(Z, EXIT, 0, JUMP_EXIT, 0);
        if (Z->immediate_run) {
            Z->base[0] = make_unset();
            if (clean)
                end_call_recycle(Z, &Z->base[0]);
        } else {
            Z->top_of_kinds--;
        }
        return;
    }
    if (!last_is_return_or_exit(Z)) {
        emit(Z, RETURN, P, JUMP_RETURN, 0);
        if (Z->immediate_run) {
            Z->base[0] = Z->base[P];
            if (clean)
                end_call_recycle(Z, &Z->base[0]);
        } else {
            Z->top_of_kinds--;
        }
    }
}

int compile_function(interpreter_state* Z, function_record* f)
{
    for (;;) {
        const int32_t frame_of_tokens = Z->frame_of_tokens;
        const int32_t top_of_tokens = Z->top_of_tokens;
        const int32_t top = Z->top;
        const int32_t floor = Z->floor;
        vm_instruction* const code = Z->code;
        const uint32_t code_size = Z->code_size;
        const int32_t top_of_code = Z->top_of_code;
        int32_t* const offset = Z->top_of_code_offset;
        const int32_t kinds = Z->top_of_kinds;
        const int r = protect(Z, JUMP_NORMAL, [Z, f] { make_function_code(Z, f); });
        Z->frame_of_tokens = frame_of_tokens;
        Z->top_of_tokens = top_of_tokens;
        Z->top = top;
        Z->floor = floor;
        Z->code = code;
        Z->code_size = code_size;
        Z->top_of_code = top_of_code;
        Z->top_of_code_offset = offset;
        if (r == JUMP_WAIT || r == JUMP_PREEMPT)
            throw_error(Z, r);
        Z->top_of_kinds = kinds;
        if (ends_compile(r))
            mark_uncompiled(f->body, 0);
        switch (r) {
        case JUMP_NORMAL:
        case JUMP_RETURN:
            return 0;
        case JUMP_EXIT:
            return 0;
        case JUMP_COMPILE_FUNCTION:
            continue;
        case JUMP_FUNCTION:
            if (f->throw_attribute && current_jump_frame(Z) && Z->top_of_ci >= 0) {
                while (Z->top_of_kinds >= 0 && Z->kinds[Z->top_of_kinds] >= 2 && Z->kinds[Z->top_of_kinds] <= 31)
                    Z->top_of_kinds--;
                if (Z->top_of_kinds >= 0 && (Z->kinds[Z->top_of_kinds] == 0 || Z->kinds[Z->top_of_kinds] == 1))
                    Z->top_of_kinds--;
                const call_info& ci = Z->ci[Z->top_of_ci];
                ci.caller_base[0] = Z->base[0];
                Z->P = ci.P;
                Z->new_base = ci.new_base;
                Z->top_of_ci--;
                throw_error(Z, JUMP_FUNCTION);
            }
            return 0;
        default:
            if (Z->top_of_ci >= 0) {
                const call_info& ci = Z->ci[Z->top_of_ci];
                ci.caller_base[0] = Z->base[0];
                Z->base = ci.caller_base;
                Z->ip = ci.ip;
                Z->new_base = ci.new_base;
                Z->base_offset = ci.base_offset;
                Z->top_of_bi = ci.top_of_bi;
                Z->top_of_wi = ci.top_of_wi;
                Z->collect_base = ci.caller_collect_base;
                Z->top_of_collect = ci.caller_top_of_collect;
                Z->B = ci.B;
                Z->C = ci.C;
                Z->P = ci.P;
                Z->top_of_ci--;
            }
            throw_error(Z, r);
        }
    }
}

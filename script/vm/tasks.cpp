// Tasks and the scheduler: task! records, starting tasks on stacks of their
// own, the ready and waiting lists, slices, waits and messages.
#include "script/vm/tasks.h"

#include <sys/mman.h>
#if !defined(__x86_64__)
#include <ucontext.h>
#endif

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/function.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/reader/load.h"
#include "script/vm/boot.h"
#include "script/vm/compile.h"
#include "script/vm/files.h"
#include "script/vm/run.h"
#include "script/vm/scheduler.h"
#include "script/vm/capi.h"
#include "script/vm/state.h"
#include "script/vm/vm.h"

// The address sanitizer is told of every switch of machine stack.
#include "script/core/sanitizer.h"
#ifdef ZARN_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

// --- fibers ------------------------------------------------------------------------

// Switching machine stacks. On x86-64 a switch saves and loads only what a
// called function must keep (the six callee-saved registers, the stack
// pointer and the floating-point control words): no system call, where
// swapcontext saves and sets the signal mask each time. Nothing in a task
// changes the signal mask, so there is none to keep per task. A new fiber's
// stack is laid out as if it had switched away just before its first
// instruction, so its first entry is an ordinary switch that returns into
// fiber_start. Elsewhere ucontext switches.
#if defined(__x86_64__)
#define TASKS_OWN_SWITCH 1
#endif

#ifdef TASKS_OWN_SWITCH
// Saves the running side's stack pointer in *save and goes on where `load`
// was saved.
extern "C" void zelvane_switch_stack(void** save, void* load);
// A new fiber's first instruction: calls r13 with r12 as its argument and
// never returns (the unwinder stops here).
extern "C" void zelvane_fiber_start();
asm(R"(
    .pushsection .text
    .globl zelvane_switch_stack
    .hidden zelvane_switch_stack
    .type zelvane_switch_stack, @function
    .p2align 4
zelvane_switch_stack:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size zelvane_switch_stack, .-zelvane_switch_stack

    .globl zelvane_fiber_start
    .hidden zelvane_fiber_start
    .type zelvane_fiber_start, @function
    .p2align 4
zelvane_fiber_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size zelvane_fiber_start, .-zelvane_fiber_start
    .popsection
)");
#endif

struct task_fiber {
#ifdef TASKS_OWN_SWITCH
    void* sp;         // the task's stack pointer while it is away
    void* driver_sp;  // where the task goes back to
#else
    ucontext_t context;
    ucontext_t* driver;  // where the task goes back to
#endif
    void* stack;
    size_t size;
    c_stack_bounds bounds;  // the C stack guard's state inside the task
    compile_marks* marks;   // the blocks the task is compiling
    bool started;
    bool done;
    bool cancel;  // set by the scheduler to unwind a task that dies unfinished
    jump_frame* outer;  // the frame of the task's whole run, where a cancel is aimed
    int outcome;  // the jump code the task's run ended with
    jump_frame* jump;  // the task's own chain of protect frames while it is away
    void* fake_stack;
    const void* driver_bottom;
    size_t driver_size;
};

namespace {

constexpr size_t FIBER_STACK_BYTES = size_t{4} << 20;
constexpr size_t FIBER_STACK_MARGIN = size_t{256} << 10;

// The host's bounds (swap_task_starts_bound, swap_task_stack_bound).
int64_t task_starts_left = INT64_MAX;
size_t task_stack_bytes = FIBER_STACK_BYTES - FIBER_STACK_MARGIN;

// The task whose fiber runs now, or null on the driver's stack.
task_node* running_fiber_task = nullptr;

void switch_into(task_node* node);
void switch_out(task_node* node);

// --- lists ------------------------------------------------------------------------

void append_node(global_state* G, task_node* node, int32_t list)
{
    task_node*& head = list == ON_READY ? G->ready_head : G->waiting_head;
    task_node*& tail = list == ON_READY ? G->ready_tail : G->waiting_tail;
    node->next = nullptr;
    node->previous = tail;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    node->list = list;
}

void unlink_node(global_state* G, task_node* node)
{
    if (node->list == ON_NO_LIST)
        return;
    task_node*& head = node->list == ON_READY ? G->ready_head : G->waiting_head;
    task_node*& tail = node->list == ON_READY ? G->ready_tail : G->waiting_tail;
    if (node->previous)
        node->previous->next = node->next;
    else
        head = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        tail = node->previous;
    node->next = node->previous = nullptr;
    node->list = ON_NO_LIST;
}

bool wakes_before(const task_node* a, const task_node* b)
{
    return a->wake_seconds < b->wake_seconds ||
           (a->wake_seconds == b->wake_seconds && a->wake_microseconds <= b->wake_microseconds);
}

// Off its list, waiting, into the waiting list by wake time (before the
// tasks that wake at the same moment).
void set_task_timer(global_state* G, task_node* node)
{
    unlink_node(G, node);
    node->run_state = TASK_WAITING;
    task_node* at = G->waiting_head;
    while (at && !wakes_before(node, at))
        at = at->next;
    if (!at) {
        append_node(G, node, ON_WAITING);
        return;
    }
    node->list = ON_WAITING;
    node->next = at;
    node->previous = at->previous;
    if (at->previous)
        at->previous->next = node;
    else
        G->waiting_head = node;
    at->previous = node;
}

task_node* find_task(global_state* G, int64_t id)
{
    if (G->maintask && G->maintask->id == id)
        return G->maintask;
    for (task_node* n = G->ready_head; n; n = n->next)
        if (n->id == id)
            return n;
    for (task_node* n = G->waiting_head; n; n = n->next)
        if (n->id == id)
            return n;
    return nullptr;
}

void free_queue(interpreter_state* Z, task_node* node)
{
    for (message_cell* m = node->queue_head; m;) {
        message_cell* next = m->next;
        if (is_heap(m->value.datatype))
            release_value(Z, &m->value, HOLDER_BLOCK);
        z_free_(Z, m, sizeof(message_cell));
        m = next;
    }
    node->queue_head = node->queue_tail = nullptr;
}

// --- fibers ------------------------------------------------------------------------

#ifdef TASKS_OWN_SWITCH
void fiber_entry(task_node* node);
#else
void fiber_entry(unsigned low, unsigned high);
#endif

task_fiber* make_fiber(task_node* node)
{
    auto* f = new task_fiber{};
    void* stack = mmap(nullptr, FIBER_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
        delete f;
        return nullptr;
    }
    f->stack = stack;
    f->size = FIBER_STACK_BYTES;
    const char* const stack_end = static_cast<const char*>(stack) + FIBER_STACK_BYTES;
    f->bounds = c_stack_bounds{stack_end - task_stack_bytes, 1};
    f->marks = make_compile_marks();
#ifdef TASKS_OWN_SWITCH
    // What zelvane_switch_stack pops, from the stack pointer up: the control
    // words (the creator's), r15, r14, r13 = the entry, r12 = the node, rbx,
    // rbp = 0 (the end of the frame chain), the return address; after the
    // return the stack pointer is 16-byte aligned, as at a call.
    uint32_t mxcsr = 0;
    uint16_t fpu_control = 0;
    asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(fpu_control));
    auto* top = reinterpret_cast<uint64_t*>(static_cast<char*>(stack) + FIBER_STACK_BYTES);
    uint64_t* sp = top - 10;
    sp[0] = mxcsr | uint64_t{fpu_control} << 32;
    sp[1] = sp[2] = 0;
    sp[3] = reinterpret_cast<uint64_t>(&fiber_entry);
    sp[4] = reinterpret_cast<uint64_t>(node);
    sp[5] = sp[6] = 0;
    sp[7] = reinterpret_cast<uint64_t>(&zelvane_fiber_start);
    f->sp = sp;
#else
    getcontext(&f->context);
    f->context.uc_stack.ss_sp = stack;
    f->context.uc_stack.ss_size = FIBER_STACK_BYTES;
    f->context.uc_link = nullptr;
    const auto bits = reinterpret_cast<uintptr_t>(node);
    makecontext(&f->context, reinterpret_cast<void (*)()>(fiber_entry), 2, static_cast<unsigned>(bits & 0xFFFFFFFFu),
                static_cast<unsigned>(static_cast<uint64_t>(bits) >> 32));
#endif
    return f;
}

void free_fiber(task_fiber* f)
{
    if (!f)
        return;
    munmap(f->stack, f->size);
    free_compile_marks(f->marks);
    delete f;
}

// From the driver into the task until it gives up the processor or ends.
void switch_into(task_node* node)
{
    task_fiber* f = node->fiber;
    interpreter_state* T = node->state;
    // The task's protect frames are its own chain: the driver's chain is
    // kept aside while the task runs.
    jump_frame* const driver_jump = T->jump;
    T->jump = f->jump;
#ifndef TASKS_OWN_SWITCH
    ucontext_t driver;
    f->driver = &driver;
#endif
    task_node* const outer = running_fiber_task;
    running_fiber_task = node;
    const c_stack_bounds driver_bounds = swap_c_stack_bounds(f->bounds);
    compile_marks* const driver_marks = swap_compile_marks(f->marks);
    T->runs++;
#ifdef ZARN_ADDRESS_SANITIZER
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, f->stack, f->size);
#endif
#ifdef TASKS_OWN_SWITCH
    zelvane_switch_stack(&f->driver_sp, f->sp);
#else
    swapcontext(&driver, &f->context);
#endif
#ifdef ZARN_ADDRESS_SANITIZER
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    f->bounds = swap_c_stack_bounds(driver_bounds);
    f->marks = swap_compile_marks(driver_marks);
    running_fiber_task = outer;
    f->jump = T->jump;
    T->jump = driver_jump;
}

// From the task back to its driver; returns when the driver switches in again.
void switch_out(task_node* node)
{
    task_fiber* f = node->fiber;
#ifdef ZARN_ADDRESS_SANITIZER
    __sanitizer_start_switch_fiber(f->done ? nullptr : &f->fake_stack, f->driver_bottom, f->driver_size);
#endif
#ifdef TASKS_OWN_SWITCH
    zelvane_switch_stack(&f->sp, f->driver_sp);
#else
    swapcontext(&f->context, f->driver);
#endif
#ifdef ZARN_ADDRESS_SANITIZER
    __sanitizer_finish_switch_fiber(f->fake_stack, &f->driver_bottom, &f->driver_size);
#endif
}

void run_task_body(task_node* node);

#ifdef TASKS_OWN_SWITCH
void fiber_entry(task_node* node)
{
#else
void fiber_entry(unsigned low, unsigned high)
{
    auto* node = reinterpret_cast<task_node*>(static_cast<uintptr_t>(low) | (static_cast<uintptr_t>(high) << 32));
#endif
    task_fiber* f = node->fiber;
#ifdef ZARN_ADDRESS_SANITIZER
    __sanitizer_finish_switch_fiber(nullptr, &f->driver_bottom, &f->driver_size);
#endif
    run_task_body(node);
    f->done = true;
    switch_out(node);
}

// Give up the processor from inside a task. A task the scheduler has
// killed meanwhile unwinds from here.
void yield_task(interpreter_state* Z)
{
    task_node* node = Z->task;
    // A task may give the processor away part-way through compiling a block
    // at the top level: the place its errors are reported at is its own,
    // not where the tasks that ran meanwhile left it.
    const error_position_save position(Z);
    switch_out(node);
    if (node->fiber->cancel) {
        // Aimed past every frame of the task's own runs: a try in the
        // script cannot catch its task's end.
        jump_frame* outer = node->fiber->outer;
        if (!outer)
            throw_error(Z, JUMP_HALT);
        outer->code = JUMP_HALT;
        throw zarn_jump{JUMP_HALT, outer};
    }
    position.restore();
}

// Unwind a task that stopped part-way on its own stack, so that its runs
// end cleanly, and free the stack.
void end_fiber(task_node* node)
{
    if (node->fiber && node->fiber->started && !node->fiber->done) {
        node->fiber->cancel = true;
        switch_into(node);
    }
    free_fiber(node->fiber);
    node->fiber = nullptr;
}

bool scheduled(const interpreter_state* Z)
{
    return Z->task && Z->task->fiber && running_fiber_task == Z->task;
}

// Whether the task may give up the processor now. Functions (and the blocks
// inside them) are shared by every task, and their code is built while they
// first run: while the task builds code inside a function, no other task
// may run and meet that code half-built. The kind stack keeps the answer
// beside its top entry.
bool may_switch(const interpreter_state* Z) { return !kinds_hold_processor(Z); }

// --- task states ------------------------------------------------------------------

interpreter_state* make_task_state(interpreter_state* Z, task_node* node)
{
    auto* T = static_cast<interpreter_state*>(z_calloc_(Z, sizeof(interpreter_state)));
    T->G = Z->G;
    T->new_index = -1;
    T->floor = -1;
    T->top = -1;
    T->immediate_run = 1;
    T->auto_recycle = 1;
    T->task = node;
    T->C = Z->G->root_C;
    try {
        alloc_state_stacks(T, TASK_NEW_VALUES_SLOTS);
        block_instance* root = make_block(T, 4);
        root->header.holders = 1;
        T->blocks[0] = root;
        T->top_of_blocks = 0;
        T->code = root->code;
        T->top_of_code = -1;
    } catch (...) {
        free_state_stacks(T);
        z_free_(Z, T, sizeof(interpreter_state));
        throw;
    }
    return T;
}

// Free what the task state's journal still holds: nothing runs on it any
// more.
void recycle_task_state(interpreter_state* T)
{
    if (T->new_index >= 0) {
        T->new_base = 0;
        T->B = nullptr;
        T->top_of_ci = -1;
        T->top_of_bi = -1;
        T->top_of_wi = -1;
        T->top_of_collect = -1;
        T->top_of_blocks = 0;
        cleanup_new(T);
    }
}

void free_task_state(interpreter_state* Z, interpreter_state* T)
{
    recycle_task_state(T);
    if (T->blocks && T->blocks[0])
        free_block(T, T->blocks[0]);
    T->code = nullptr;
    free_state_stacks(T);
    z_free_(Z, T, sizeof(interpreter_state));
}

// Release a node (a started task) and everything it owns.
void kill_task(interpreter_state* Z, task_node* node)
{
    global_state* G = Z->G;
    unlink_node(G, node);
    node->run_state = TASK_DEAD;
    end_fiber(node);
    tasks_moved();
    if (node == G->maintask)
        return;
    interpreter_state* T = node->state;
    // Nothing runs on the task's state any more: its registers refer to
    // nothing, and every last hold frees at once. The journal goes first,
    // while what its fresh records refer to is still there.
    T->closing = 1;
    recycle_task_state(T);
    free_queue(T, node);
    if (node->body) {
        const tvalue body = block_value(node->body);
        release_value(T, &body, HOLDER_WORDS);
        node->body = nullptr;
    }
    if (node->context && !context_being_freed(node->context)) {
        // Values of other tasks the context refers to are not its to free:
        // it lets go of its hold, and what nothing else holds goes back to
        // the journal of the state that ends the task.
        const minmap& words = node->context->words;
        for (uint32_t i = 0; words.buckets && i < words.bucket_count; i++)
            for (minmap_entry* e = words.buckets[i]; e; e = e->next)
                if (is_heap(e->value.datatype) && cell_header(&e->value)->task_id != node->id) {
                    const tvalue shared = e->value;
                    e->value = make_none();
                    release_to_journal(Z, &shared);
                }
        free_context(T, node->context);
    }
    free_task_state(Z, T);
    z_free_(Z, node, sizeof(task_node));
}

// The report of a task that ended with an error: sys-utils/print-last-error
// runs in the task's state, protected, with tracing off.
void report_task_error(interpreter_state* T)
{
    reset_state(T);
    T->task = nullptr;
    report_last_error(T);
    std::fflush(stdout);
}

// A break that found no loop is the task's error: it is stored in
// system/last-error like any other, so that the report tells it and not an
// earlier error. Kept out of line: the task's first frame on its own stack
// holds one protect frame only.
[[gnu::noinline]] void store_no_loop_error(interpreter_state* T)
{
    protect(T, JUMP_NORMAL, [T] { nothing_to_break(T); });
}

// The task's run on its own stack: the main task's body on the main state,
// a started task's body on its own state.
void run_task_body(task_node* node)
{
    interpreter_state* T = node->state;
    task_fiber* f = node->fiber;
    const int code = protect(T, JUMP_NORMAL, [T, node] {
        node->fiber->outer = current_jump_frame(T);
        push_kind(T, 32);
        T->base_offset = T->top_of_bi + 1;
        push_kind(T, 16);
        T->B = node->body;
        make_block_code(T);
    });
    f->outcome = code;
    if (node == T->G->maintask || code == JUMP_NORMAL || code == JUMP_EXIT || code == JUMP_RETURN ||
        code == JUMP_HALT || code == JUMP_QUIT || code == JUMP_PREEMPT || f->cancel)
        return;
    if (code == JUMP_BREAK) {
        store_no_loop_error(T);
    } else if (code != JUMP_ERROR) {
        // Out of memory, a series past its limit...: no error was stored.
        reset_state(T);
        report_end(code);
        return;
    }
    report_task_error(T);
    T->task = node;
}

// --- task! records --------------------------------------------------------------

bool is_refinement(const tvalue* v) { return v->datatype == DT_REFINEMENT; }

[[noreturn]] void bad_spec(interpreter_state* Z, block_instance* spec)
{
    const tvalue v = block_value(spec);
    invalid_task_definition(Z, &v);
}

// Read the spec copy: an optional description, an optional `name: word`,
// then words (each with an optional description and type block) and
// refinements (each with an optional description).
void read_task_spec(interpreter_state* Z, task_record* t)
{
    block_instance* spec = t->spec;
    tvalue* cells = spec->cells + spec->head;
    const int32_t n = spec->tail - spec->head;
    int32_t i = 0;
    if (i < n && cells[i].datatype == DT_STRING)
        i++;
    if (i < n && cells[i].datatype == DT_SET_WORD) {
        if (std::strcmp(symbol_text(Z, word_canonical(&cells[i])), "name") != 0 || i + 1 >= n ||
            cells[i + 1].datatype != DT_WORD)
            bad_spec(Z, spec);
        t->name = word_spelling(&cells[i + 1]);
        i += 2;
    }
    const int32_t first = i;
    uint32_t count = 0;
    while (i < n) {
        const tvalue& c = cells[i];
        if (c.datatype == DT_WORD) {
            i++;
            bool text = false;
            bool types = false;
            while (i < n && ((cells[i].datatype == DT_STRING && !text) || (cells[i].datatype == DT_BLOCK && !types))) {
                if (cells[i].datatype == DT_STRING)
                    text = true;
                else
                    types = true;
                i++;
            }
        } else if (c.datatype == DT_REFINEMENT) {
            i++;
            if (i < n && cells[i].datatype == DT_STRING)
                i++;
        } else {
            bad_spec(Z, spec);
        }
        count++;
    }
    if (count == 0)
        return;
    t->arguments = static_cast<task_argument*>(z_calloc_(Z, sizeof(task_argument) * count));
    t->count = count;
    uint32_t k = 0;
    int32_t refinement = -1;
    for (i = first; i < n; i++) {
        const tvalue& c = cells[i];
        if (c.datatype != DT_WORD && !is_refinement(&c))
            continue;
        const uint32_t canonical = word_canonical(&c);
        for (uint32_t j = 0; j < k; j++)
            if (t->arguments[j].canonical == canonical)
                dup_vars(Z, "task", symbol_text(Z, word_spelling(&c)));
        task_argument& a = t->arguments[k];
        a.canonical = canonical;
        a.kind = c.datatype;
        a.length = static_cast<uint8_t>(word_length(&c) & 0xFF);
        if (is_refinement(&c))
            refinement = static_cast<int32_t>(k);
        else if (refinement >= 0)
            t->arguments[refinement].arguments++;
        k++;
    }
}

// --- messages ---------------------------------------------------------------------

// A message's value belongs to the receiver: every heap value of it carries
// the receiver's id. The walk keeps its own list, so a deep block takes no
// machine stack, and a block met again (one that holds itself) is not
// walked again.
void stamp_owner(const tvalue* v, int64_t id)
{
    if (!is_heap(v->datatype))
        return;
    std::unordered_set<const block_instance*> seen;
    std::vector<const tvalue*> pending{v};
    while (!pending.empty()) {
        const tvalue* c = pending.back();
        pending.pop_back();
        cell_header(c)->task_id = id;
        if (!is_block_series(c->datatype) || !seen.insert(block_of(c)).second)
            continue;
        block_instance* b = block_of(c);
        for (int32_t i = b->head; i < b->tail; i++)
            if (is_heap(b->cells[i].datatype))
                pending.push_back(&b->cells[i]);
    }
}

// Hand a received value to the receiver's journal: it and every heap value
// inside it, at any depth, are fresh values of the receiver. A value already
// in the journal is not walked again, so the walk ends at a block that holds
// itself; its own list spares the machine stack.
void enter_received(interpreter_state* Z, const tvalue* v)
{
    std::vector<const tvalue*> pending{v};
    while (!pending.empty()) {
        const tvalue* c = pending.back();
        pending.pop_back();
        if (!is_heap(c->datatype))
            continue;
        instance_header* h = cell_header(c);
        if (h->slot >= 0)
            continue;
        h->holders = 0;
        enter_new(Z, h);
        if (is_block_series(c->datatype)) {
            block_instance* b = block_of(c);
            for (int32_t i = b->tail; i-- > b->head;)  // the first cell is entered first
                pending.push_back(&b->cells[i]);
        }
    }
}

bool string_series(uint16_t dt)
{
    return dt == DT_STRING || dt == DT_BINARY || dt == DT_FILE || dt == DT_EMAIL || dt == DT_URL || dt == DT_TAG ||
           dt == DT_BITSET || dt == DT_KWATZ || dt == DT_COMMENT;
}

bool may_travel(const tvalue* v)
{
    if (v->datatype == DT_NONE)
        return false;
    if (!is_heap(v->datatype))
        return true;
    if (string_series(v->datatype))
        return true;
    if (is_block_series(v->datatype))
        return invalid_block_msg(v) == 0;
    return false;
}

// A copy for the receiver, out of every journal, stamped with its id.
tvalue message_copy(interpreter_state* Z, const tvalue* v, int64_t receiver, bool split)
{
    if (!is_heap(v->datatype))
        return *v;
    tvalue copy;
    if (is_block_series(v->datatype)) {
        block_instance* b = copy_block(Z, v, INT32_MAX, true);
        copy = block_value(b, split ? static_cast<uint16_t>(DT_BLOCK) : v->datatype);
        b->header.datatype = copy.datatype;
    } else {
        string_instance* s = copy_string(Z, v);
        const uint16_t dt = split ? static_cast<uint16_t>(DT_STRING) : v->datatype;
        s->header.datatype = dt;
        enter_new(Z, &s->header);
        copy = string_value(s, dt);
    }
    retain_value(Z, &copy);
    stamp_owner(&copy, receiver);
    return copy;
}

// A fresh deep copy of a series argument, in the caller's journal until
// the task's context takes it.
tvalue argument_copy(interpreter_state* Z, const tvalue* v)
{
    if (is_block_series(v->datatype)) {
        block_instance* b = copy_block(Z, v, INT32_MAX, true);
        b->header.datatype = v->datatype;
        return block_value(b, v->datatype);
    }
    string_instance* s = copy_string(Z, v);
    s->header.datatype = v->datatype;
    enter_new(Z, &s->header);
    return string_value(s, v->datatype);
}

void queue_message(interpreter_state* Z, task_node* node, const tvalue* value)
{
    global_state* G = Z->G;
    message_cell* m = G->free_cells;
    if (m)
        G->free_cells = m->next;
    else
        m = static_cast<message_cell*>(z_calloc_(Z, sizeof(message_cell)));
    m->next = nullptr;
    m->value = *value;
    m->value.flags = 0;
    if (node->queue_tail)
        node->queue_tail->next = m;
    else
        node->queue_head = m;
    node->queue_tail = m;
}

void send_message(interpreter_state* Z, int64_t id, const tvalue* value, bool only)
{
    // The main task keeps its queue between console lines; a started task
    // that has died takes nothing more.
    task_node* node = find_task(Z->G, id);
    if (!node || (node->run_state == TASK_DEAD && node != Z->G->maintask))
        return;
    if (value->datatype == DT_BLOCK && !only) {
        block_instance* b = block_of(value);
        for (int32_t i = b->head + value->w1.half.low; i < b->tail; i++) {
            const tvalue copy = message_copy(Z, &b->cells[i], id, true);
            queue_message(Z, node, &copy);
        }
        return;
    }
    const tvalue copy = message_copy(Z, value, id, false);
    queue_message(Z, node, &copy);
}

int64_t address_of(interpreter_state* Z, const tvalue* v)
{
    if (v->datatype == DT_INTEGER)
        return v->w0.integer;
    if (v->datatype == DT_TASK_ID)
        return v->w1.integer;
    invalid_argument(Z, v);
}

tvalue task_id_value(int64_t id)
{
    tvalue v{};
    v.datatype = DT_TASK_ID;
    v.w0.integer = 0;
    v.w1.integer = id;
    return v;
}

// --- natives -----------------------------------------------------------------------

void set_result(tvalue* out, tvalue value)
{
    value.flags = out->flags;
    *out = value;
}

void op_wait(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* v = &base[in.op1];
    int64_t seconds = 0;
    int64_t micro = 0;
    switch (v->datatype) {
    case DT_INTEGER:
        // Past about 31,000 years a wait is as good as forever, and its sum
        // with the clock must not overflow.
        seconds = std::clamp<int64_t>(v->w0.integer, -1000000000000, 1000000000000);
        break;
    case DT_REAL:
    case DT_PERCENT: {
        const double d = v->w0.real;
        if (!(d >= 0 && d < 1e12))
            invalid_argument(Z, v);
        seconds = static_cast<int64_t>(d);
        micro = static_cast<int64_t>((d - static_cast<double>(seconds)) * 1000000.0);
        break;
    }
    case DT_TIME:
        seconds = v->w0.half.low;
        micro = v->w0.half.high;
        break;
    case DT_WORD: {
        const char* word = symbol_text(Z, word_canonical(v));
        if (std::strcmp(word, "message") == 0) {
            task_node* node = Z->task;
            while (node && !node->queue_head) {
                if (!scheduled(Z)) {
                    Z->ip = Z->ip - 1;
                    throw_error(Z, JUMP_PREEMPT);
                }
                const uint64_t runs = Z->runs;
                yield_task(Z);
                // Still nothing: the task only looked, and what its roots
                // refer to is as it was before it gave up the processor.
                if (!node->queue_head)
                    Z->runs = runs;
            }
            set_result(v, make_none());
            return;
        }
        if (std::strcmp(word, "console") == 0) {
            std::printf("got: wait 'console\r\n");
            std::fflush(stdout);
            set_result(v, make_none());
            return;
        }
        invalid_argument(Z, v);
    }
    default:
        invalid_argument(Z, v);
    }
    set_result(v, make_none());
    task_node* node = Z->task;
    if (!node)
        return;
    // Wake times are measured on the monotonic clock: a change of the
    // time of day or of daylight saving neither wakes a task early nor
    // keeps it asleep an hour longer.
    int64_t now_s = 0;
    int32_t now_us = 0;
    monotonic_now(&now_s, &now_us);
    micro += now_us;
    node->wake_seconds = now_s + seconds + micro / 1000000;
    node->wake_microseconds = static_cast<int32_t>(micro % 1000000);
    if (!scheduled(Z)) {
        // No scheduler drives this run: the host gets the wait.
        if (node->list != ON_NO_LIST)
            set_task_timer(Z->G, node);
        throw_error(Z, JUMP_WAIT);
    }
    if (!may_switch(Z)) {
        // Building a shared function's code: no other task may run now.
        const sleep_interval pause{seconds, (micro - now_us) * 1000};
        z_sleep(&pause);
        return;
    }
    set_task_timer(Z->G, node);
    yield_task(Z);
}

void op_send(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    const tvalue* address = &base[in.op1];
    const tvalue* message = &base[in.op1 + 1];
    const bool only = !is_false(&base[in.op1 + 2]);
    const int64_t id = address_of(Z, address);
    if (!may_travel(message))
        invalid_argument(Z, message);
    const tvalue kept = *message;
    send_message(Z, id, &kept, only);
    set_result(&base[in.op1], kept);
}

void op_receive(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    task_node* node = Z->task;
    message_cell* m = node ? node->queue_head : nullptr;
    if (!m) {
        set_result(&base[in.op1], make_none());
        return;
    }
    node->queue_head = m->next;
    if (!node->queue_head)
        node->queue_tail = nullptr;
    const tvalue value = m->value;
    m->next = Z->G->free_cells;
    Z->G->free_cells = m;
    enter_received(Z, &value);
    set_result(&base[in.op1], value);
}

void list_tasks(interpreter_state* Z, block_instance* b, task_node* head)
{
    for (task_node* n = head; n; n = n->next) {
        tvalue id = make_integer(n->id);
        id.flags = 1;
        append_block(Z, b, &id);
        const tvalue name = n->name != NO_TASK_NAME ? make_word(Z, symbol_text(Z, n->name))
                                                    : make_word(Z, std::to_string(n->id).c_str(), DT_ISSUE);
        append_block(Z, b, &name);
    }
}

void op_tasks(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    global_state* G = Z->G;
    tvalue* out = &base[in.op1];
    const bool ready = !is_false(&base[in.op1]);
    const bool waiting = !is_false(&base[in.op1 + 1]);
    const bool kill = !is_false(&base[in.op1 + 2]);
    const bool tick = !is_false(&base[in.op1 + 4]);
    if (tick) {
        const tvalue* count = &base[in.op1 + 5];
        if (count->datatype != DT_INTEGER)
            invalid_argument(Z, count);
        const int64_t c = count->w0.integer;
        const int64_t t = c <= 0 ? 0 : c >= INT32_MAX - 1 ? INT32_MAX - 1 : c + 1;
        G->tick = static_cast<uint32_t>(t);
        // A run with a budget of its own keeps it: the script cannot lift it.
        if (Z->limited_runs == 0)
            G->ticks_left = static_cast<int32_t>(t);
        set_result(out, *count);
        return;
    }
    if (kill) {
        const tvalue* id_value = &base[in.op1 + 3];
        const int64_t id = address_of(Z, id_value);
        task_node* node = find_task(G, id);
        if (node)
            node->run_state = TASK_DEAD;
        set_result(out, make_integer(id));
        return;
    }
    block_instance* b = make_block(Z, 4);
    enter_new(Z, &b->header);
    b->header.flags = 1;
    if (ready || !waiting)
        list_tasks(Z, b, G->ready_head);
    if (waiting || !ready)
        list_tasks(Z, b, G->waiting_head);
    tvalue result = block_value(b);
    result.flags = 0;
    set_result(out, result);
}

}  // namespace

// --- entry points ------------------------------------------------------------------

task_node* make_maintask(interpreter_state* Z)
{
    global_state* G = Z->G;
    auto* node = static_cast<task_node*>(z_calloc_(Z, sizeof(task_node)));
    uint32_t canonical = 0;
    node->name = secure_word(Z, "maintask", &canonical);
    node->state = Z;
    node->context = G->root_C;
    node->id = G->next_task_id++;
    node->run_state = TASK_DEAD;
    node->list = ON_NO_LIST;
    G->maintask = node;
    Z->task = node;
    tasks_moved();
    return node;
}

void free_maintask(interpreter_state* Z)
{
    global_state* G = Z->G;
    task_node* node = G->maintask;
    if (!node)
        return;
    unlink_node(G, node);
    free_fiber(node->fiber);
    free_queue(Z, node);
    z_free_(Z, node, sizeof(task_node));
    G->maintask = nullptr;
    Z->task = nullptr;
    tasks_moved();
}

void free_scheduler(interpreter_state* Z)
{
    global_state* G = Z->G;
    while (G->waiting_head && G->waiting_head != G->maintask)
        kill_task(Z, G->waiting_head);
    for (task_node* n = G->ready_head; n;) {
        task_node* next = n->next;
        if (n != G->maintask)
            kill_task(Z, n);
        n = next;
    }
    for (task_node* n = G->waiting_head; n;) {
        task_node* next = n->next;
        if (n != G->maintask)
            kill_task(Z, n);
        n = next;
    }
    for (message_cell* m = G->free_cells; m;) {
        message_cell* next = m->next;
        z_free_(Z, m, sizeof(message_cell));
        m = next;
    }
    G->free_cells = nullptr;
}

void make_task_value(interpreter_state* Z, const tvalue* spec, tvalue* out)
{
    if (spec->datatype != DT_BLOCK || block_length(spec) < 2)
        invalid_argument(Z, spec);
    const tvalue* spec_block = pick_block(spec, 1);
    const tvalue* body_block = pick_block(spec, 2);
    if (!spec_block || !body_block || spec_block->datatype != DT_BLOCK || body_block->datatype != DT_BLOCK)
        invalid_task_definition(Z, spec);
    auto* t = static_cast<task_record*>(z_calloc_(Z, sizeof(task_record)));
    init_header(&t->header, DT_TASK, running_task_id(Z));
    t->name = NO_TASK_NAME;
    enter_new(Z, &t->header);
    block_instance* s = copy_block(Z, spec_block, INT32_MAX, true);
    tvalue sv = block_value(s);
    retain_value(Z, &sv);
    t->spec = s;
    block_instance* b = copy_block(Z, body_block, INT32_MAX, true);
    set_block_context(Z, b, block_of(body_block)->context);
    tvalue bv = block_value(b);
    retain_value(Z, &bv);
    t->body = b;
    const error_position_save saved_position(Z);
    Z->G->error_block = s;
    Z->G->error_index = 0;
    read_task_spec(Z, t);
    saved_position.restore();
    tvalue r{};
    r.w0.header = &t->header;
    r.datatype = DT_TASK;
    set_result(out, r);
}

int64_t swap_task_starts_bound(int64_t count)
{
    const int64_t before = task_starts_left;
    task_starts_left = count;
    return before;
}

size_t swap_task_stack_bound(size_t bytes)
{
    const size_t before = task_stack_bytes;
    task_stack_bytes = std::min(bytes, FIBER_STACK_BYTES - FIBER_STACK_MARGIN);
    return before;
}

void do_task(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    global_state* G = Z->G;
    if (task_starts_left <= 0)
        throw_error(Z, JUMP_NO_MEMORY);
    task_starts_left--;
    const task_record* t = task_of(&base[in.op1]);
    const int64_t given = in.op2;
    tvalue* arguments = base + in.op1 - given;
    // Series arguments are the task's own copies, as messages are. They are
    // made first: one that fails (a value too deep to copy) leaves no task
    // half made.
    std::vector<tvalue> values(t->count);
    for (uint32_t i = 0; i < t->count; i++) {
        values[i] = i < static_cast<uint64_t>(given) ? arguments[i] : make_none();
        if (string_series(values[i].datatype) || is_block_series(values[i].datatype))
            values[i] = argument_copy(Z, &values[i]);
    }

    auto* node = static_cast<task_node*>(z_calloc_(Z, sizeof(task_node)));
    node->name = t->name;
    node->id = G->next_task_id++;
    node->argument_count = t->count;
    interpreter_state* T;
    try {
        T = make_task_state(Z, node);
    } catch (...) {
        z_free_(Z, node, sizeof(task_node));
        throw;
    }
    node->state = T;
    // The task's context, made by the task itself so that it may change it.
    context_record* c = make_context(T, t->count ? 2 * t->count : 2, CONTEXT_GLOBAL, t->body->context);
    node->context = c;
    T->C = c;
    for (uint32_t i = 0; i < t->count; i++) {
        const task_argument& a = t->arguments[i];
        const tvalue& value = values[i];
        minmap_entry* e = insert_word(Z, c, a.canonical, a.canonical);
        if (string_series(value.datatype) || is_block_series(value.datatype)) {
            set_word_value(Z, e, &value);
            stamp_owner(&value, node->id);
        } else {
            // Other values stay the caller's, shared and not copied; the
            // task holds them while it lives, so that the caller letting go
            // of one cannot free it under the task.
            set_word_value(Z, e, &value);
        }
    }
    // The task's own body: made by the task, bound to its context.
    const tvalue source = block_value(t->body);
    block_instance* body = copy_block(T, &source, INT32_MAX, true);
    bind_block(T, c, body);
    tvalue body_value = block_value(body);
    retain_value(T, &body_value);
    node->body = body;
    node->run_state = TASK_READY;
    append_node(G, node, ON_READY);
    tasks_moved();

    tvalue* result = &base[in.op1 - given];
    set_result(result, task_id_value(node->id));
    // The new task gets a slice before its parent goes on (unless the
    // parent is building a shared function's code: then at its next switch).
    if (scheduled(Z)) {
        if (may_switch(Z))
            yield_task(Z);
    }
    else if ((Z->task && Z->task->list != ON_NO_LIST) || host_call_open(Z))
        // Nothing here runs the scheduler (a host call's application never
        // does): the run ends where the task starts, with JUMP_PREEMPT.
        throw_error(Z, JUMP_PREEMPT);
}

bool slice_held(const interpreter_state* Z)
{
    return Z->limited_runs == 0 && scheduled(Z) && !may_switch(Z);
}

bool holds_budget_while_compiling(const interpreter_state* Z) { return Z->limited_runs == 0; }

namespace {
// Whether a scheduler pass made now would only resume the running task:
// its driver does nothing between passes, the task is on the ready list,
// and no other task is on either list (a sleeper needs the pass to look at
// the clock for it).
bool runs_alone(const interpreter_state* Z)
{
    return Z->G->passes_back_to_back && Z->G->ready_head == Z->task && !other_tasks_may_run(Z);
}

// A new slice's budget: its first unit is the instruction the task stopped
// before, so that every slice is as long as the tick says (and a tick of 1
// still runs one instruction each time).
int32_t first_unit_counted(int32_t budget) { return budget > 1 ? budget - 1 : budget; }
}  // namespace

int32_t slice_renewed_alone(const interpreter_state* Z)
{
    if (Z->limited_runs != 0 || !scheduled(Z) || !may_switch(Z) || !runs_alone(Z))
        return 0;
    return first_unit_counted(static_cast<int32_t>(Z->G->tick));
}

void preempt_task(interpreter_state* Z)
{
    // A run with a budget of its own (the error reporter) ends when it is
    // spent; it never gives the processor away.
    if (Z->limited_runs == 0 && scheduled(Z)) {
        if (!may_switch(Z)) {
            Z->G->ticks_left = 1;  // spent: try again before the next instruction
            return;
        }
        if (runs_alone(Z)) {
            // The pass would hand this task the processor straight back
            // with a new slice (run_slice).
            Z->G->ticks_left = first_unit_counted(static_cast<int32_t>(Z->G->tick));
        } else {
            yield_task(Z);
            Z->G->ticks_left = first_unit_counted(Z->G->ticks_left);
        }
        return;
    }
    if (Z->top_of_tokens >= 0) {
        Z->frame_of_tokens--;
        Z->top_of_tokens--;
    }
    if (Z->trace)
        std::printf("** JUMP_PREEMPT\n");
    throw_error(Z, JUMP_PREEMPT);
}

void let_others_run(interpreter_state* Z)
{
    if (scheduled(Z) && may_switch(Z))
        yield_task(Z);
}

bool is_task_opcode(uint16_t opcode)
{
    return opcode == WAIT || opcode == SEND || opcode == RECEIVE || opcode == TASKS;
}

void run_task_op(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    switch (in.opcode) {
    case WAIT:
        op_wait(Z, base, in);
        break;
    case SEND:
        op_send(Z, base, in);
        break;
    case RECEIVE:
        op_receive(Z, base, in);
        break;
    case TASKS:
        op_tasks(Z, base, in);
        break;
    default:
        break;
    }
}

// --- the scheduler -------------------------------------------------------------------

void spawn_maintask(interpreter_state* Z, block_instance* body)
{
    global_state* G = Z->G;
    task_node* node = G->maintask;
    kill_maintask(Z);
    node->body = body;
    node->resume_block = nullptr;
    node->resume_index = 0;
    mark_uncompiled(body, 0);
    node->run_state = TASK_READY;
    append_node(G, node, ON_READY);
}

namespace {

// One slice of a ready task; what ends the task ends it here.
void run_slice(interpreter_state* Z, task_node* n)
{
    global_state* G = Z->G;
    if (!n->fiber)
        n->fiber = make_fiber(n);
    if (!n->fiber)
        throw_error(Z, JUMP_NO_MEMORY);
    n->fiber->started = true;
    G->ticks_left = static_cast<int32_t>(G->tick);
    switch_into(n);
    // Outside a slice nothing is preempted (host calls, the reporter).
    G->ticks_left = 0;
    if (!n->fiber->done)
        return;
    const int code = n->fiber->outcome;
    n->run_state = TASK_DEAD;
    if (n == G->maintask) {
        unlink_node(G, n);
        free_fiber(n->fiber);
        n->fiber = nullptr;
        // The main task's errors, halt and quit go to the driver.
        if (code != JUMP_NORMAL && code != JUMP_PREEMPT)
            throw_error(Z, code);
        return;
    }
    // halt in any task ends the whole run: the main task's line with it.
    if (code == JUMP_HALT) {
        kill_maintask(Z);
        throw_error(Z, JUMP_HALT);
    }
}

// A dead node met by a pass: the main task's is only taken off its list.
void release_dead(interpreter_state* Z, task_node* n)
{
    if (n == Z->G->maintask)
        kill_maintask(Z);
    else
        kill_task(Z, n);
}

}  // namespace

void run_scheduler_once(interpreter_state* Z)
{
    // The driving state's code may have run since its last pass, and it
    // takes up running again after this one.
    Z->runs++;
    struct runs_again {
        interpreter_state* Z;
        ~runs_again() { Z->runs++; }
    } again{Z};
    global_state* G = Z->G;
    // The clock is read only when some task sleeps (most passes have none).
    int64_t now_s = 0;
    int32_t now_us = 0;
    if (G->waiting_head)
        monotonic_now(&now_s, &now_us);
    for (task_node* n = G->waiting_head; n;) {
        task_node* next = n->next;
        if (n->run_state == TASK_DEAD) {
            release_dead(Z, n);
        } else if (n->wake_seconds < now_s || (n->wake_seconds == now_s && n->wake_microseconds < now_us)) {
            unlink_node(G, n);
            n->run_state = TASK_READY;
            append_node(G, n, ON_READY);
        }
        n = next;
    }
    if (!G->ready_head) {
        const sleep_interval ms{0, 1000000};
        z_sleep(&ms);
        return;
    }
    for (task_node* n = G->ready_head; n;) {
        task_node* next = n->next;
        if (n->run_state == TASK_DEAD) {
            release_dead(Z, n);
        } else if (n->run_state == TASK_READY) {
            run_slice(Z, n);
            // A task still ready keeps its place; tasks it started follow it.
            if (n->list == ON_READY)
                next = n->next;
        }
        n = next;
    }
}

back_to_back_passes::back_to_back_passes(interpreter_state* Z, bool on) : Z_(Z), saved_(Z->G->passes_back_to_back)
{
    Z->G->passes_back_to_back = on;
}

back_to_back_passes::~back_to_back_passes() { Z_->G->passes_back_to_back = saved_; }

bool maintask_dead(const interpreter_state* Z)
{
    const task_node* node = Z->G->maintask;
    return !node || node->run_state == TASK_DEAD;
}

void kill_maintask(interpreter_state* Z)
{
    task_node* node = Z->G->maintask;
    if (!node)
        return;
    unlink_node(Z->G, node);
    node->run_state = TASK_DEAD;
    end_fiber(node);
}

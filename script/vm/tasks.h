// Tasks: task! records, the scheduler's record of a started task (and of
// the main task), the ready and waiting lists and the task messages.
//
// Every task, the main task included, runs on a machine stack of its own
// while the scheduler drives it. Giving up the processor (the end of a
// slice, starting a task, waiting) switches back to the scheduler, which
// later switches into the task again where it stopped: the task's nested
// runs stay as they were. Without a scheduler (a host call) the same points
// end the run with JUMP_PREEMPT or JUMP_WAIT, as before.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "script/core/value.h"
#include "script/vm/code.h"
#include "script/vm/state.h"

struct interpreter_state;
struct block_instance;
struct context_record;
struct task_fiber;

enum task_run_state : int32_t { TASK_READY = 0, TASK_WAITING = 1, TASK_DEAD = 2 };
// Which list a node is on: it is unlinked only from that one.
enum task_list_id : int32_t { ON_NO_LIST = 0, ON_READY = 1, ON_WAITING = 2 };

struct message_cell {
    message_cell* next;
    tvalue value;
};

// One word or refinement of a task's spec.
struct task_argument {
    uint32_t canonical;
    uint16_t kind;      // DT_WORD for an argument, DT_REFINEMENT for a refinement
    uint8_t length;     // of the word's spelling
    uint8_t arguments;  // a refinement's argument words
};

struct task_record {
    instance_header header;
    task_argument* arguments;  // null when there are none
    block_instance* spec;
    block_instance* body;
    uint32_t name;  // spelling symbol, or NO_TASK_NAME
    uint32_t count;  // entries
    uint32_t reserved;
};

struct task_node {
    task_node* next;
    task_node* previous;
    interpreter_state* state;  // the task's own state; the main state for the main task
    context_record* context;   // the task's context; the root context for the main task
    message_cell* queue_head;
    message_cell* queue_tail;
    block_instance* resume_block;  // kept for listings; the fiber holds the real resume point
    block_instance* body;
    int64_t id;
    int64_t wake_seconds;
    int32_t wake_microseconds;
    int32_t resume_index;
    uint32_t argument_count;
    uint32_t name;  // spelling symbol, or NO_TASK_NAME
    int32_t run_state;
    int32_t list;
    task_fiber* fiber;  // while the task has begun running under the scheduler
};

inline constexpr uint32_t NO_TASK_NAME = 0xFFFFFFFFu;

inline task_record* task_of(const tvalue* v) { return reinterpret_cast<task_record*>(v->w0.header); }

// The main task's node: named "maintask", id 0, the state's own, on no
// list. Called once when an interpreter is made; freed by free_maintask.
task_node* make_maintask(interpreter_state* Z);
void free_maintask(interpreter_state* Z);

// Release every node but the main task's (at interpreter close).
void free_scheduler(interpreter_state* Z);

// make task! from a block holding a spec block and a body block.
void make_task_value(interpreter_state* Z, const tvalue* spec, tvalue* out);

// DO of a task! value in register op1 with op2 argument registers before it.
void do_task(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// A host may bound the tasks started from now on and the machine stack a
// task's code may use; there is no bound unless a host sets one, and each
// call returns the bound it replaces. Starting a task costs its register
// stack and a fiber stack, far more than the one instruction that asks for
// it; past the count it fails as when memory runs out, before anything is
// made. A task's stack bound is taken when the task first runs: its stack
// overflow comes after `bytes` of machine stack (at most what the fiber
// stack leaves above its guard margin).
int64_t swap_task_starts_bound(int64_t count);
size_t swap_task_stack_bound(size_t bytes);

// The end of a slice (the instruction budget ran out): give up the
// processor when a scheduler drives the task, else throw JUMP_PREEMPT. A
// task given the processor back starts its new slice with the instruction
// it stopped before: that instruction is the slice's first unit. While the
// task may not give up the processor (it builds a shared function's code)
// the budget is left at 1, spent, so that the task stops before the first
// instruction at which it may.
void preempt_task(interpreter_state* Z);

// Whether preempt_task would leave the budget spent and the task running:
// a scheduler drives it, but it may not give up the processor now.
bool slice_held(const interpreter_state* Z);

// The budget preempt_task would give the task now, when renewing its slice
// is all it would do: the task runs alone (so the scheduler would hand it
// the processor straight back), may give the processor up, and has no
// budget of its own. 0 when an end of slice would do more or there is no
// slice length (a tick of 0 renews to 0). Until other code runs, each end
// of slice renews the slice to this same length.
int32_t slice_renewed_alone(const interpreter_state* Z);

// Whether code that compiles and runs in one go and is never preempted (a
// paren, an object's body) holds the budget at 0 while it runs, charging
// what it spent afterwards. A run with a budget of its own does not: its
// budget goes on counting there and ends the run where it runs out.
bool holds_budget_while_compiling(const interpreter_state* Z);

// While the running task waits for something outside the script (a line
// typed at the console port): when a scheduler drives it and it may give up
// the processor, the other tasks get a pass and it goes on afterwards (it
// stays ready); otherwise nothing happens.
void let_others_run(interpreter_state* Z);

// WAIT, SEND, RECEIVE and TASKS.
bool is_task_opcode(uint16_t opcode);
void run_task_op(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// Every other task's state that will run again: the main task's, when
// another task asks, and every started task's that has not ended. A task
// stopped part-way (its slice over, or waiting) goes on with its own
// registers and records when it runs again, so what they refer to and the
// code they go back into are still in use. `visit` is called with each
// state and stops the walk by returning true; the answer is whether it did.
template <class Visit>
inline bool any_other_task_state(const interpreter_state* Z, Visit&& visit)
{
    const global_state* G = Z->G;
    const interpreter_state* main = G->main;
    if (main && main != Z && !main->closing && visit(main))
        return true;
    for (const task_node* list : {G->ready_head, G->waiting_head})
        for (const task_node* n = list; n; n = n->next)
            if (n->state && n->state != Z && n->state != main && n->run_state != TASK_DEAD &&
                !n->state->closing && visit(n->state))
                return true;
    return false;
}

// Whether any_other_task_state may find a state, told in a few reads: false
// when this is the main task and no other task is on a list (most runs).
inline bool other_tasks_may_run(const interpreter_state* Z)
{
    const global_state* G = Z->G;
    const task_node* ready = G->ready_head;
    return G->main != Z || G->waiting_head || (ready && (ready->state != Z || ready->next));
}

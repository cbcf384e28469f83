// Tasks: the scheduler's record of a started task (and of the main task),
// the ready and waiting lists and the task messages.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct block_instance;
struct context_record;

enum task_run_state : int32_t { TASK_READY = 0, TASK_WAITING = 1, TASK_DEAD = 2 };
// Which list a node is on: it is unlinked only from that one.
enum task_list_id : int32_t { ON_NO_LIST = 0, ON_READY = 1, ON_WAITING = 2 };

struct message_cell {
    message_cell* next;
    tvalue value;
};

struct task_node {
    task_node* next;
    task_node* previous;
    interpreter_state* state;  // the task's own state; the main state for the main task
    context_record* context;   // the task's context; the root context for the main task
    message_cell* queue_head;
    message_cell* queue_tail;
    block_instance* resume_block;  // null: the task starts at its body's head
    block_instance* body;
    int64_t id;
    int64_t wake_seconds;
    int32_t wake_microseconds;
    int32_t resume_index;
    uint32_t argument_count;
    uint32_t name;  // spelling symbol, or NO_TASK_NAME
    int32_t run_state;
    int32_t list;
};

inline constexpr uint32_t NO_TASK_NAME = 0xFFFFFFFFu;

// A doubly linked list of nodes.
struct task_list {
    task_node* head;
    task_node* tail;
};

// The main task's node: named "maintask", id 0, the state's own, on no
// list. Called once when an interpreter is made; freed by free_maintask.
task_node* make_maintask(interpreter_state* Z);
void free_maintask(interpreter_state* Z);

// Release every node but the main task's (at interpreter close).
void free_scheduler(interpreter_state* Z);

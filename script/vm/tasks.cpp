// The scheduler: the main task's node, the ready and waiting lists and the
// passes that give each ready task its slice.
#include "script/vm/tasks.h"

#include "script/core/free_ops.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/words.h"
#include "script/vm/compile.h"
#include "script/vm/files.h"
#include "script/vm/run.h"
#include "script/vm/scheduler.h"
#include "script/vm/state.h"

namespace {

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

void free_queue(interpreter_state* Z, task_node* node)
{
    for (message_cell* m = node->queue_head; m;) {
        message_cell* next = m->next;
        z_free_(Z, m, sizeof(message_cell));
        m = next;
    }
    node->queue_head = node->queue_tail = nullptr;
}

// The main task's slice: its body is compiled and run expression by
// expression on the driving state, to its end.
void run_main_body(interpreter_state* Z, task_node* node)
{
    block_instance* const saved = Z->B;
    const int32_t kinds = Z->top_of_kinds;
    push_kind(Z, 32);
    Z->base_offset = Z->top_of_bi + 1;
    push_kind(Z, 16);
    Z->B = node->body;
    make_block_code(Z);
    Z->B = saved;
    Z->top_of_kinds = kinds;
}

}  // namespace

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
    return node;
}

void free_maintask(interpreter_state* Z)
{
    global_state* G = Z->G;
    task_node* node = G->maintask;
    if (!node)
        return;
    unlink_node(G, node);
    free_queue(Z, node);
    z_free_(Z, node, sizeof(task_node));
    G->maintask = nullptr;
    Z->task = nullptr;
}

void free_scheduler(interpreter_state* Z)
{
    global_state* G = Z->G;
    for (message_cell* m = G->free_cells; m;) {
        message_cell* next = m->next;
        z_free_(Z, m, sizeof(message_cell));
        m = next;
    }
    G->free_cells = nullptr;
}

void spawn_maintask(interpreter_state* Z, block_instance* body)
{
    global_state* G = Z->G;
    task_node* node = G->maintask;
    unlink_node(G, node);
    node->body = body;
    node->resume_block = nullptr;
    node->resume_index = 0;
    mark_uncompiled(body, 0);
    node->run_state = TASK_READY;
    append_node(G, node, ON_READY);
}

void run_scheduler_once(interpreter_state* Z)
{
    global_state* G = Z->G;
    if (!G->ready_head) {
        const sleep_interval ms{0, 1000000};
        z_sleep(&ms);
        return;
    }
    for (task_node* node = G->ready_head; node;) {
        task_node* next = node->next;
        if (node->run_state == TASK_READY && node == G->maintask) {
            try {
                run_main_body(Z, node);
            } catch (...) {
                node->run_state = TASK_DEAD;
                unlink_node(G, node);
                throw;
            }
            node->run_state = TASK_DEAD;
            unlink_node(G, node);
        }
        node = next;
    }
}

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
    node->run_state = TASK_DEAD;
    unlink_node(Z->G, node);
}

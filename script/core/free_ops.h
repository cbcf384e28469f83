// The free operations of the heap datatypes, as the free dispatch calls them,
// and the walks over list and map content that the retain and rescue walks
// need.
//
// The datatypes that are built so far (string series, block series) define
// theirs beside their records. Every other one is a marked stub in
// script/core/free_stubs.cpp, which is unreachable until that datatype can be
// made: the change that builds the datatype deletes the stub there and
// defines the function beside its record, with this signature.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct list_instance;
struct map_instance;
struct vector_instance;
struct image_instance;
struct function_record;
struct routine_record;
struct callback_record;
struct context_record;
struct task_record;
struct port_record;
struct handle_record;
struct struct_instance;
struct library_record;

// Shallow and deep free of a list (as free_block_instance and free_block).
void free_list_instance(interpreter_state* Z, list_instance* list);
void free_list(interpreter_state* Z, list_instance* list);
// Shallow and deep free of a map (as free_block_instance and free_block).
void free_map_instance(interpreter_state* Z, map_instance* map);
void free_map(interpreter_state* Z, map_instance* map);
void free_vector(interpreter_state* Z, vector_instance* vector);
void free_image(interpreter_state* Z, image_instance* image);
void free_function(interpreter_state* Z, function_record* function);
void free_routine(interpreter_state* Z, routine_record* routine);
void free_callback(interpreter_state* Z, callback_record* callback);
void free_context(interpreter_state* Z, context_record* context);
void free_task(interpreter_state* Z, task_record* task);
void free_port(interpreter_state* Z, port_record* port);
void free_handle(interpreter_state* Z, handle_record* handle);
void free_struct(interpreter_state* Z, struct_instance* s);
void free_library(interpreter_state* Z, library_record* library);

// The id of the task the state runs (0 for the main task); new records
// carry it in their header.
int64_t running_task_id(const interpreter_state* Z);

// Close a child interpreter held as a node! value; returns its exit code.
// It calls close_node_state, which the boot code sets.
int zarn_close_internal(interpreter_state* parent, interpreter_state* child);
extern int (*close_node_state)(interpreter_state* parent, interpreter_state* child);

// True while the context is being freed (kind 3): the holders' columns then
// leave it alone.
bool context_being_freed(const context_record* context);

// Call `visit(data, cell)` for every value a list holds, and for every
// occupied slot's value of a map (keys excluded).
using cell_visitor = void (*)(void* data, tvalue* cell);
void visit_list_values(list_instance* list, cell_visitor visit, void* data);
void visit_map_values(map_instance* map, cell_visitor visit, void* data);

// A task started or ended, or an interpreter opened or closed: the tasks
// that stand still are no longer the ones whose roots were gathered. (A
// task that ran counts in its own state's `runs`.)
void tasks_moved();

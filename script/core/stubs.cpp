// Stubs for the free operations and content walks of datatypes that cannot
// be made yet. None of them is reachable until its datatype exists: the
// change that builds a datatype deletes its stubs here and defines them beside
// the datatype's record (signatures in script/core/free_ops.h).
#include "script/core/free_ops.h"

// LATER(list!): free_list_instance, free_list, visit_list_values.
void free_list_instance(interpreter_state*, list_instance*) {}
void free_list(interpreter_state*, list_instance*) {}
void visit_list_values(list_instance*, cell_visitor, void*) {}

// LATER(map!): free_map, visit_map_values.
void free_map(interpreter_state*, map_instance*) {}
void visit_map_values(map_instance*, cell_visitor, void*) {}

// LATER(vector!, image!, struct!).
void free_vector(interpreter_state*, vector_instance*) {}
void free_image(interpreter_state*, image_instance*) {}
void free_struct(interpreter_state*, struct_instance*) {}

// LATER(task!, the scheduler): free_task, running_task_id.
void free_task(interpreter_state*, task_record*) {}
int64_t running_task_id(const interpreter_state*) { return 0; }

// LATER(port!).
void free_port(interpreter_state*, port_record*) {}

// LATER(routine!, handle!, library!, callback!).
void free_routine(interpreter_state*, routine_record*) {}
void free_handle(interpreter_state*, handle_record*) {}
void free_library(interpreter_state*, library_record*) {}
void free_callback(interpreter_state*, callback_record*) {}

// LATER(node!, closing a state).
int zarn_close_internal(interpreter_state*, interpreter_state*) { return 0; }

// Stubs for the free operations and content walks of datatypes that cannot
// be made yet. None of them is reachable until its datatype exists: the
// change that builds a datatype deletes its stubs here and defines them beside
// the datatype's record (signatures in script/core/free_ops.h).
#include "script/core/free_ops.h"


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

// Foreign functions: opening libraries, making and calling routines, and
// script functions handed to C as callbacks. The records are in
// script/core/foreign.h.
#pragma once

#include "script/core/foreign.h"
#include "script/vm/code.h"

struct interpreter_state;

// A new library! for the NUL-terminated path (not journalled), or null when
// it cannot be opened.
library_record* load_library(interpreter_state* Z, const char* path);

// A new journalled routine! from a spec block. Raises script/bad-routine-def,
// no-value, invalid-arg, cannot-find or bad-make-arg.
routine_record* make_routine(interpreter_state* Z, const tvalue* spec);

// Convert the argument cells, call the C function and turn its result into
// `result` (payload and datatype; the flags are kept). An error raised by a
// callback while the function runs is raised here, after it has returned.
void call_routine(interpreter_state* Z, const routine_record* routine, const tvalue* arguments, tvalue* result);

// A new journalled callback! from a block of a function spec and a body.
callback_record* make_callback(interpreter_state* Z, const tvalue* spec);

// The load-library native (LOAD).
void op_load_library(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// The embedding interface: a host calls a script function by name.
//
// One call: zarn_begin; the pushes of the arguments in order;
// zarn_load_none for the callee's remaining parameter slots; zarn_get (or
// zarn_get_path) for the function; zarn_do with the total count; zarn_end;
// then the readers. Pushes only append instructions to the call's own code
// block; zarn_end runs it under a protect frame.
//
// Every call keeps its own save of the caller's state, so a call opened
// while another is being built, or made while a script runs (a callback),
// nests and restores exactly what it found.
//
// A push that fails (a missing name in zarn_get, a bad path in
// zarn_get_path, no memory) does not jump out of the host's code: the call
// is marked failed, later pushes do nothing, and zarn_end returns the jump
// code (17 for an error, whose error! value is in system/last-error)
// without running anything.
//
// A zarn_begin at top level (no script running, no call open) first
// recycles what the previous top-level calls left in the journal: their
// code blocks, handles and results. Read a result before the next call.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;

void zarn_begin(interpreter_state* Z);
void zarn_push_value(interpreter_state* Z, const tvalue* cell);
void zarn_push_none(interpreter_state* Z);
void zarn_push_logic(interpreter_state* Z, int value);
void zarn_push_integer(interpreter_state* Z, int64_t value);
void zarn_push_real(interpreter_state* Z, double value);
void zarn_push_complex(interpreter_state* Z, double re, double im);
void zarn_push_char(interpreter_state* Z, int c);
void zarn_push_handle(interpreter_state* Z, void* pointer);
void zarn_load_none(interpreter_state* Z, int k);
void zarn_get(interpreter_state* Z, const char* name);
void zarn_get_path(interpreter_state* Z, const char* const* names, int count);
void zarn_do(interpreter_state* Z, int n);
// Runs the call; returns its jump code, 2 on success. A call made from
// inside a running script passes any other code on to that script.
int zarn_end(interpreter_state* Z);

// Register 0 of the state's current frame: after a call made at top level,
// the called function's result. The readers do not check the datatype.
int zarn_type(interpreter_state* Z);
int zarn_to_logic(interpreter_state* Z);
int64_t zarn_to_integer(interpreter_state* Z);
double zarn_to_real(interpreter_state* Z);
void zarn_to_complex(interpreter_state* Z, double* re, double* im);
const char* zarn_to_string(interpreter_state* Z);
void* zarn_to_pointer(interpreter_state* Z);

// Drop the saved calls of a state being closed.
void forget_host_calls(interpreter_state* Z);

// Whether a host call on this state is open (begun and not yet ended).
bool host_call_open(const interpreter_state* Z);

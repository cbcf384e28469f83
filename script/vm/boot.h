// Creating, filling, booting, resetting and closing an interpreter state.
//
// Creation never fails in an uncontrolled way:
//  - the two first records cannot be allocated, or the working directory
//    does not fit its buffer: "libzarn: Cannot create state" on the standard
//    error stream and no state;
//  - an error inside a built-in boot text (a program fault): a report line,
//    then the same "Cannot create state" report and no state;
//  - a boot script that cannot be found (its path cannot be resolved) or that
//    fails: one report line on the standard error stream, and the state is
//    kept with whatever the script defined before it stopped;
//  - a boot script that exists but cannot be read is skipped silently.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct interpreter_state;

// The boot script, relative to the working directory.
inline constexpr const char* BOOT_SCRIPT = "./tessik.z";

// Fill a state made by open_zarn: symbol tables (the parent's for a node!
// child), root context, stacks, the make native, the boot texts, the
// system context with system/words and system/options/path. Raises on an
// error; a working directory that does not fit gives access/cannot-open.
void p_open_zarn(interpreter_state* Z, int quiet, interpreter_state* parent);

// Set system/options/home and run the boot script found in the directory
// part of `path`. Raises access/cannot-open when the path cannot be resolved.
void p_run_startup(interpreter_state* Z, const char* path);

// Bring the state to rest after a run or an error.
void reset_state(interpreter_state* Z);

// Free the state and everything it owns (through the parent's allocator for
// a node! child, whose word and string tables stay with the parent).
void close_zarn(interpreter_state* Z, interpreter_state* parent);

// system/options/args := the argument texts after entry `index` of the
// argument vector, as retained string! values.
void make_args_block(interpreter_state* Z, int count, char** arguments, int index);

// The public creation and closing. The close functions return the low 8
// bits of the exit code that quit set.
interpreter_state* zarn_newstate_internal(interpreter_state* parent);
interpreter_state* zarn_newstate();

// make node! of a block: a child interpreter of Z (booted as zarn_newstate
// boots) runs a deep copy of the block as a top-level run; the node! value,
// in Z's journal, goes into `out`. A spec that is not a block! raises
// script/invalid-arg, a child that cannot be made script/no-memory, and an
// error in the body is raised again in Z with the same class, id and
// arguments.
struct tvalue;
void make_node_value(interpreter_state* Z, const tvalue* spec, tvalue* out);
int zarn_close(interpreter_state* Z);
// zarn_close_internal is declared with the free operations
// (script/core/free_ops.h).

// Write the error held in system/last-error as one line:
// "<prefix>: <class>/<id>: <arg1>: <arg2>: <arg3>" (arguments that are none
// left out), on standard error, or through the console printer when the
// stream is standard output. Never raises.
void report_error_line(interpreter_state* Z, const char* prefix, std::FILE* stream);

// Run the boot script's sys-utils/print-last-error on the error held in
// system/last-error: trace off and a budget of its own (spent, it ends the
// run; it never gives the processor to another task), so that a user's
// rebound words cannot hang it. Returns false
// when there is no reporter or it did not run to its end; the caller then
// writes the one-line report. A jump inside never leaves it.
bool run_reporter(interpreter_state* Z);

// What printing an error! value does: the reporter, or the one-line report
// on standard output when the reporter cannot finish.
void print_last_error(interpreter_state* Z);

// Report the error in system/last-error on standard error: run_reporter
// under a protect frame of its own, or, when it cannot finish, the plain line
// of report_error_line with the prefix "** Error". The state is reset
// afterwards.
void report_last_error(interpreter_state* Z);

// The one line on standard error for a run that ended by anything but its
// end, quit or an error (which the reporter tells): out of memory, a series
// past its size limit, a halt, a break outside a loop, a return or exit
// outside a function; any other code is named ("the run stopped").
void report_end(int code);

// do_string under a protect frame of its own: a jump that ends the text puts
// the state back as it was and goes no further. Returns JUMP_NORMAL, or the
// code of that jump.
int do_string_guarded(interpreter_state* Z, const char* text);

// Run a text under a protect frame as a top-level run; returns the jump code
// (2 when it ran to its end). The state is reset afterwards.
int run_text(interpreter_state* Z, const char* text);

// Read, load and run a script file as the main task under a protect frame;
// returns the jump code. A file that cannot be read raises
// access/cannot-open inside the run.
int run_script_file(interpreter_state* Z, const char* path);

// The same for a text in hand, with an instruction budget (0: none; a run
// that spends it ends with JUMP_PREEMPT). The fuzz target's entry.
int run_script_text(interpreter_state* Z, const std::string& text, int32_t budget);

// Text of values: the value writer (mold, form, path form, pointer form)
// and the console printers.
//
// Both read the format settings under system/options/format afresh at every
// number they write (get_path from the root context), so a script that
// changes a setting changes every later text at once; a missing setting
// raises script/invalid-path in the middle of the text.
//
// Decisions that hold across the writers:
//  - Numbers are grouped only in mold and on the console, never in the form
//    and path form (the texts of the to conversions).
//  - A container met again while it is being written (a block inside
//    itself, at any depth) is written as its marker, "[...]" for a block,
//    instead of being descended into, so self-containing values terminate.
//  - A string holding a double quote is written between braces, and its own
//    braces then as "^{" and "^}", so unbalanced braces read back.
//  - A date is written without its time only when the time of day, the
//    microseconds and the zone are all 0; the zone is written from its
//    total offset in minutes, so -0:30 keeps its sign.
//  - A time is signed by its total: seconds and microseconds of mixed
//    signs are summed first.
//  - An email! is written bare: the reader reads email bytes as they stand.
//  - Image pixels are written as their four bytes in memory order.
#pragma once

#include <cstdint>
#include <string>

#include "script/core/value.h"

struct interpreter_state;
struct string_instance;

// Writer modes.
enum text_mode : unsigned {
    MODE_MOLD = 0,     // loadable text: delimiters, escapes, grouping, indentation
    MODE_FORM = 1,     // bare text, elements run together
    MODE_PATH = 2,     // as mold, blocks joined by "/", no opening words, no grouping
    MODE_POINTER = 3,  // an integer as "0%llXh" (struct pointer fields)
};

// Append the text of the value to the string in the given mode. `depth` is
// the nesting level for indentation (four spaces a level).
void zn_value2string(interpreter_state* Z, const tvalue* value, string_instance* out, unsigned mode, int depth);

// The same into a C++ string (used by the console printers and tests).
void value_text(interpreter_state* Z, const tvalue* value, std::string& out, unsigned mode, int depth);

// The longest text the writers build for one value, in bytes: a value whose
// text would grow past it raises JUMP_TOO_BIG as soon as the writer gets to
// its next part. Unbounded unless a host (the fuzz harness) sets a bound;
// returns the bound it replaces.
int64_t swap_text_length_bound(int64_t bytes);

// mold is declared in script/core/backends.h.

// --- console ---------------------------------------------------------------

// The last byte written to the terminal. Every printer write sets it.
extern unsigned char last_char;

// Write bytes to standard output and note the last one.
void console_write(const char* bytes, size_t n);
void console_write(const std::string& text);
// A carriage return and a line feed.
void console_newline();

// The plain form of a value on standard output (prin and print).
void zn_prin(interpreter_state* Z, const tvalue* value);

// The console's result display of a value at the given depth.
void print_tvalue(interpreter_state* Z, const tvalue* value, int depth);

// Bytes with caret escapes (the caret as "^^"), and with percent escapes.
void print_string(const char* bytes, int64_t n);
void print_file(const char* bytes, int64_t n);

// The result line of a console evaluation for the value on top of the
// register stack: "== " (system/console/result) and the display.
void print_result(interpreter_state* Z);

// Runs a script text in the current state (do_string). The printers use it
// for "sys-utils/print-last-error" and "prin system/console/result"; it is
// installed by whoever links the reader and the compiler. Until then an
// error! value prints nothing and print_result writes no prefix.
using script_text_runner = void (*)(interpreter_state* Z, const char* text);
extern script_text_runner console_do_string;

// Reports the error held in system/last-error (the boot script's reporter
// with a fallback line); set by the boot code. Printing an error! value
// calls it after filling system/last-error.
extern void (*console_print_error)(interpreter_state* Z);

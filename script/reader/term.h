// The console's terminal: its mode, its key input and its minimal formatter.
//
// Keys are read one byte at a time from standard input without ever
// blocking: a byte is read only when poll says one is waiting. The file
// status flags of standard input are left alone, because on a terminal the
// same open description usually serves standard output too, and a
// non-blocking standard output drops whatever a full terminal cannot take.
//
// All of this is process-wide: one terminal per process.
#pragma once

#include <cstdint>
#include <initializer_list>

// Switch the terminal on standard input to the console's mode: canonical
// input and echo off, everything else as it was. The attributes and file
// status flags found are saved first, and signal handlers are installed that
// put them back before a termination signal ends the process (and around a
// stop). Does nothing and returns false when standard input is not a
// terminal.
bool set_raw();

// Put back what set_raw saved and drop its signal handlers. Harmless when
// set_raw did nothing, and when called twice.
void reset_raw();

// What read_input_byte returns besides a byte 0..255.
inline constexpr int INPUT_NONE = -1;  // nothing waiting
inline constexpr int INPUT_END = -2;   // end of input: end of file, a closed descriptor, a hung-up terminal

// The next byte of standard input, without waiting. Bytes that check_esc
// read while a line ran come first.
int read_input_byte();

// Read the next byte of standard input, without waiting: true when it is Esc
// (27). Other bytes are kept for the line editor in the order they came.
bool check_esc();

// Forget the bytes check_esc kept (after an abort, typed-ahead text goes).
void drop_typeahead();

// Write `format` to standard output with two conversions: "%d" writes the
// next argument in decimal, and so does "%c" (the number, not a character).
// "%" before any other byte writes both bytes; a "%" that ends the format is
// written and ends the output. Before each byte or conversion goes out,
// last_char takes the format byte at that place (for a conversion, the "%").
void z_printf(const char* format, std::initializer_list<int64_t> args = {});

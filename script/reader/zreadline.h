// The console's line editor and its history.
//
// One line is edited at a time: the cursor moves, bytes go in at the
// cursor, Backspace and Delete remove, an opening bracket or double quote
// brings its partner with it (while bracket pairing is on), and the arrow
// keys recall earlier lines from a ring of 100 slots, of which 99 hold lines
// (the slot the next line goes into is kept empty). Tab is handed back to
// the caller, which asks for a completion and inserts it.
//
// Keys come from read_input_byte (script/reader/term.h), so the editor never
// waits: the caller polls it and does other work between keys. Positions
// and widths count bytes. All of it is process-wide, as the terminal is.
#pragma once

#include <cstddef>
#include <string>

// What check_input reports.
enum : int {
    KEY_NOTHING = 0,  // no byte waiting
    KEY_EDITED = 1,   // the line or the cursor changed (or a key that changes nothing)
    KEY_ESCAPE = 2,   // Esc pressed twice
    KEY_QUIT = 3,     // Ctrl-D, or the end of input: the line's first byte is now 4
    KEY_TAB = 4,      // Tab, when Tab does not insert
    KEY_ENTER = 5,    // Enter
};

// Bracket pairing (1: on; Ctrl-A toggles it) and the console's completion
// attempt counter, which check_input resets to 1 on every edit.
extern int auto_brackets;
extern int attempt;

// Empty every history slot. free_history does the same at the end.
void init_history();
void free_history();

// Start a new, empty line with the cursor at 0.
void alloc_line();

// Insert one byte at the cursor and redraw the rest of the line.
void insert_char(char c);

// Handle the next key or escape sequence; see the KEY_ codes. `brackets` is
// the pairing flag that Ctrl-A toggles; `changed` is set to 1 whenever the
// result is KEY_EDITED or KEY_ESCAPE (for Esc as soon as its byte arrives).
// With `tab_inserts` Tab is an ordinary byte.
int check_input(int* brackets, int* changed, int tab_inserts);

// The line so far. A line that is not empty is stored in the history (the
// oldest of 99 goes); the line stays in the editor as it is.
std::string z_get_line();

// Insert the first n bytes of `text` at the cursor, byte by byte as
// insert_char does.
void meet_tab_completion(const char* text, size_t n);

// Read one line of standard input without editing, waiting for it; the
// line feed is not kept. Returns false at the end of input when nothing was
// read, so an empty line and the end can be told apart.
bool z_readline_script(std::string& line);

// The line being edited and the cursor, for whoever draws or tests it.
const std::string& edited_line();
size_t edited_cursor();
// The line stored in history slot i (0..99); empty for an empty slot.
const std::string& history_slot(int i);

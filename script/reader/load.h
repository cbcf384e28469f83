// Loading text: the reader's entry points for the rest of the interpreter.
//
// load_string reads a text into a new block! (nested blocks, parens, paths,
// map literals and every literal value), following the state's
// lenient_load mode:
//   0  strict: an unreadable token raises syntax/invalid, comments are
//      dropped, and a leading `zarn [header]` is removed;
//   1  an unreadable token becomes a KWATZ! value of its text;
//   2  as 1, and comments are kept as comment! values.
// Unbalanced brackets and unterminated strings raise syntax/missing in
// every mode (a braced string or binary left open only when strict).
//
// The reader writes into the text it reads (each token is NUL-terminated
// in place while it is converted, and an LF that ends a token becomes a
// space). load_string takes such a writable text; every caller whose text
// must stay as it is (fixed boot texts, a string! value's bytes) uses
// load_string_copy or do_string, which read a private copy.
#pragma once

#include <cstdint>

struct interpreter_state;
struct block_instance;

// Read the NUL-terminated text into a new block!, entered in the journal and
// not retained. The state's reader stacks, input, text_input and the global
// line_start are put back as they were when it returns or raises.
block_instance* load_string(interpreter_state* Z, char* text);

// load_string on a private copy of the text; the text itself is never written.
block_instance* load_string_copy(interpreter_state* Z, const char* text);

// What the console's reader found in the lines typed so far.
struct console_text {
    block_instance* block;  // the values read (journalled), when nothing is left open
    uint32_t open;          // the innermost construct left open: NEST_BLOCK, NEST_PAREN,
                            // NEST_MAP, NEST_STRING or NEST_BINARY; 0 when none
    int open_blocks;        // blocks, parens and map literals left open
};

// Read a private copy of the console's text (its lines joined by line
// feeds). Paths still open end with the text. A block, paren, map literal,
// braced string or binary still open is reported instead of raised, so the
// console can read a continuation line; anything else unreadable raises as
// load_string does. No header is removed.
console_text load_console_text(interpreter_state* Z, const char* text);

// Read a private copy of the text and compile and run it at once in the
// current state, charging its instructions to the caller's budget.
void do_string(interpreter_state* Z, const char* text);

// do_string with a budget of its own: after `budget` instructions the run
// ends with JUMP_PREEMPT. The caller's budget is put back afterwards, as it
// was. For texts that must finish whatever the user's words now mean (the
// error reporter, the boot script).
void do_string_limited(interpreter_state* Z, const char* text, int32_t budget);

// The compile-and-run half of do_string: make the loaded block the current
// block, compile it and run each top-level expression as it is finished,
// then put the current block back. The compiler installs it at start-up;
// until one is installed do_string only reads.
using loaded_block_runner = void (*)(interpreter_state* Z, block_instance* block);
void set_do_string_runner(loaded_block_runner runner);

// The instruction budget after a nested run: `saved` is the budget the
// caller had before it set the budget to 0 for the run, `now` what is left
// of that 0 afterwards. The two add up, stopping at the 32-bit limits; a
// positive budget that the run used up becomes 1, so the caller's slice
// ends at its next check instead of running without limit.
int32_t merged_budget(int32_t saved, int32_t now);

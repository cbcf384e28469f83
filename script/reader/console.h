// The interactive console: a read-run-print loop on the terminal.
//
// Each line is edited with the line editor (script/reader/zreadline.h).
// Lines that leave a block, paren, map literal, braced string or binary
// open are continued on the next line under a continuation prompt; a
// finished entry runs at once and its result is shown. Esc pressed twice
// while editing, or once while a line runs, abandons the line; an error is
// reported and the console reads on; Ctrl-D, the end of input or quit ends
// it.
#pragma once

struct interpreter_state;

// Run the console on a booted state until the user quits. Standard input,
// when it is a terminal, is in the console's mode for the whole run and is
// put back as it was on the way out.
void z_parser(interpreter_state* Z);

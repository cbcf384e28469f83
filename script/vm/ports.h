// Ports, files, other programs and the clock: the natives read, write,
// query, open-port, close, call and now, make of port! values and do of a
// file.
#pragma once

#include <cstdint>
#include <string>

#include "script/core/context.h"
#include "script/core/value.h"
#include "script/vm/code.h"

struct interpreter_state;
struct block_instance;

// make port! from a url! (the scheme's make-port actor), a block! (a spec
// context whose word `scheme` names a template of system/schemes) or a
// file! (a dir port when the name ends in "/", else a file port). The new
// port, journalled, goes into `out`.
void make_port_value(interpreter_state* Z, const tvalue* spec, tvalue* out);

// length? of a port: the bytes of an open file port not read yet, 0 for a
// closed file port; script/invalid-arg for any other port.
int64_t port_length(interpreter_state* Z, const tvalue* port);

// The whole text of a script file (the zarn command, do of a file!). A name
// that cannot be resolved or read raises access/cannot-open with the path; a
// directory raises script/cannot-do "directory"; a text holding a NUL byte
// raises syntax/invalid (script text ends at NUL: it would run cut short).
std::string read_script_text(interpreter_state* Z, const std::string& name);

// The text of a file as a new journalled block, for do of a file!.
block_instance* load_file_block(interpreter_state* Z, const tvalue* file);

// The local calendar day that holds the moment, as the seconds of its local
// midnight counted like the moment (zone fields 0).
int64_t local_midnight(int64_t seconds);

bool is_port_opcode(uint16_t opcode);
void run_port_op(interpreter_state* Z, tvalue* base, const vm_instruction& in);

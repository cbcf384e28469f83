// make and to: building a value of a datatype from another value, and the
// text of any value as a new string.
//
// Decisions:
//  - Reals out of the target's range saturate at the nearest limit and NaN
//    gives 0 (integer!, time! seconds, char!).
//  - A binary of fewer than 8 bytes made into a real! is a right-aligned
//    big-endian number taken as the bits of a double (#{3FF0} is a tiny
//    subnormal), as for integer!.
//  - make date! checks its fields: day 1..31, month 1..12, a year from 1,
//    and seconds inside the calendar's range; otherwise script/bad-make-arg.
//  - A target that this builder does not build raises script/invalid-arg.
//  - zn_to_string never groups digits, in nested values too.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct string_instance;

// Build a value of datatype `target` from `spec` into `result` (flags 0).
// Heap values made here are journalled. Raises script/invalid-arg for a
// source datatype the target does not accept and script/bad-make-arg for an
// accepted one of the wrong shape or value.
void zn_make(interpreter_state* Z, tvalue* result, unsigned target, const tvalue* spec);

// Makes routine! and callback! values from a block; installed by the
// foreign-function layer. Without it those targets raise script/invalid-arg.
extern tvalue (*make_foreign_hook)(interpreter_state* Z, unsigned target, const tvalue* spec);

// A new journalled string! holding the text of the value.
string_instance* zn_to_string(interpreter_state* Z, const tvalue* value);

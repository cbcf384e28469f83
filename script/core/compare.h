// Equality and ordering of values: the one definition of equal and less.
#pragma once

#include "script/core/value.h"

struct interpreter_state;
struct string_instance;

// 1 when x equals y, else 0. Loose (strict 0) folds the case of ASCII
// letters in texts and compares words by their canonical symbol; strict
// (1) compares texts byte for byte, words by spelling, and the elements of
// blocks and lists must also share their datatype. The top-level datatypes
// are not required to agree. Never raises; NaN parts make values unequal.
int zn_equal(interpreter_state* Z, const tvalue* x, const tvalue* y, int strict);

// Negative, 0 or positive as x sorts before, level with or after y.
// Numbers and characters order by value (NaN counts as level), times and
// dates by instant, datatypes by number; any other pair must share its
// datatype and orders by text, ignoring ASCII case. Raises
// script/invalid-arg when the two cannot be ordered.
int value_compare(interpreter_state* Z, const tvalue* x, const tvalue* y);

// The text conversion (zn_to_string) for the values that order by a text
// not taken straight from the value: blocks, maps, images, pairs, tuples and
// the rest ordered by their mold. Installed by the value conversions. Until
// then logic, word!, issue!, pair! and tuple! order by their plain mold and
// every other such value cannot be ordered (script/invalid-arg). The result
// is a new string the caller journals.
using value_text_fn = string_instance* (*)(interpreter_state* Z, const tvalue* value);
extern value_text_fn zn_to_string_hook;

// Back ends that the series, context and error code call but that live with
// the value operations: equality and ordering, and mold.
#pragma once

#include "script/core/value.h"

struct interpreter_state;
struct string_instance;
struct map_instance;

// 1 when x equals y, else 0; `strict` (0 or 1) compares texts byte for byte
// and words by spelling. Never raises.
int zn_equal(interpreter_state* Z, const tvalue* x, const tvalue* y, int strict);

// Negative, 0 or positive as x sorts before, level with or after y; raises
// script/invalid-arg when the two cannot be ordered.
int value_compare(interpreter_state* Z, const tvalue* x, const tvalue* y);

// A new string instance holding the loadable text of the value. The caller
// sets its datatype and enters it in the journal.
string_instance* mold(interpreter_state* Z, const tvalue* value);

// The value cell a map holds under `key`, or null when the map does not
// hold it.
tvalue* map_word_value(interpreter_state* Z, map_instance* map, const tvalue* key);

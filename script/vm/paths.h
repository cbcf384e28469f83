// The path compiler: path!, get-path! and set-path! values in code.
//
// A path through contexts is resolved while compiling, down to the value
// cell of its last word. A path into a value that can be picked from
// becomes a chain of PICK instructions, one per selector; selector words
// are constant keys, never variables. A path on a file! or url! joins the
// rest of the path to a copy of it. A path on a function or task is a call
// with refinements. A set-path ends in a POKE of the value that follows it,
// and never adds a word to a context.
//
// Unlike `get` of a path, which gives none! for a word it cannot find, a
// path written in code that walks through contexts raises
// script/invalid-path for a missing word at compile time.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct context_record;
struct block_instance;

// Compile a path! or get-path! found at cell `index` of `block`; its head
// word is looked up from `context`. The path's value ends in a new
// register, stood for by a value token (or the path is a call token).
void push_path(interpreter_state* Z, context_record* context, const tvalue* path, block_instance* block, int32_t index);

// Compile a set-path! found at cell `index` of `block`: the aggregate and
// the key go to registers under a set-path token that the value expression
// after it fills.
void push_set_path(interpreter_state* Z, context_record* context, const tvalue* path, block_instance* block,
                   int32_t index);

// Reduce the set-path token at `ti` once its value is compiled: LOAD_NONE
// of the /free flag and POKE (aggregate, key, value). script/need-value
// naming the head word when no value was compiled.
void reduce_set_path(interpreter_state* Z, int32_t ti);

// Load the value of a get-word path element into a new register (no token).
void push_path_get_word(interpreter_state* Z, context_record* context, const tvalue* word);

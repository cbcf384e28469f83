// Function records: every function! and operator!, the natives included.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct context_record;
struct block_instance;

// One local word of a function, in spec order; its index is its slot.
struct argument_descriptor {
    uint32_t canonical;
    uint16_t kind;              // word!, lit-word! or refinement!
    uint8_t length;             // the spelling's length
    uint8_t refinement_count;   // a refinement's argument words; 0 otherwise
};

struct function_record {
    instance_header header;       // function!, or operator! set by the maker
    context_record* locals;       // kind 1: one word per descriptor
    argument_descriptor* descriptors;
    block_instance* spec;         // deep copy of the spec, retained
    block_instance* body;         // deep copy of the body, retained; none for natives
    int32_t name;                 // spelling symbol of the word first called through; -1 at first
    uint32_t descriptor_count;
    uint8_t argument_count;       // plain arguments, before the first refinement
    uint8_t native;               // 0 for a user function
    uint8_t throw_attribute;      // return and exit pass through to the caller
    uint8_t retain_attribute;     // no recycle at the end of a call
    // How a call finds the body opening (the VM's body_opening, the choice
    // on two locals only when they are this function's), asked of `body`
    // when it was `opened_body` and had a plan; it holds while the count of
    // plans dropped (plans_dropped, block.h) is still `opened_drops`, since
    // whatever compiles the body, marks it uncompiled, changes or frees its
    // code drops that plan first. A new record asks afresh: no count of
    // plans dropped reaches its `opened_drops`.
    uint8_t opening;
    // For a choice on two locals: how each of its two blocks opens, settled
    // as the call step's copies settle theirs (OPENING_LEAF, OPENING_OPENS;
    // OPENING_ASKS while not settled), under the same count.
    uint8_t opened_blocks[2];
    // For a body that runs straight: how many of its straight runs stopped
    // for what an instruction is or finds (the VM's run_straight), under
    // the same count; at STRAIGHT_STOPS its calls open plain.
    uint8_t straight_stops;
    block_instance* opened_body;
    uint64_t opened_drops;
};

inline constexpr uint32_t ARGUMENT_LIMIT = 255;

// Parse the spec from the value's position and make the record (journalled;
// the spec and body copies retained). The body is used only for a native
// number of 0. Raises script/bad-func-def for a malformed spec (also for more
// than 255 plain arguments or refinement arguments) and script/dup-vars for a
// word named twice.
function_record* make_func(interpreter_state* Z, const tvalue* spec, const tvalue* body, int native);

// The make function! back end: a block whose first two cells are the spec
// block and a body block (a user function) or an integer (a native number).
// Any other shape raises script/bad-make-arg.
function_record* make_function(interpreter_state* Z, const tvalue* value);

// Move a function to another context: the context becomes the parent of its
// local context and the binding context of its body. When either was
// another, the code of the body and of the blocks in it goes (it read and
// set the old context's words) and is compiled again at the next call.
// False, with nothing changed, when the context is the function's own local
// context or lies under it: its words would be looked up in a circle.
bool move_function(interpreter_state* Z, function_record* f, context_record* context);

inline tvalue function_value(function_record* f)
{
    tvalue v{};
    v.w0.header = &f->header;
    v.datatype = f->header.datatype;
    return v;
}

inline function_record* function_of(const tvalue* v) { return reinterpret_cast<function_record*>(v->w0.header); }

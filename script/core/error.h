// The error catalogue, raising errors and the error constructors.
//
// Raising fills the context system/last-error from the catalogue
// system/errors, puts a copy of it as an error! value into register 0 of the
// current frame and throws JUMP_ERROR to the innermost protect frame.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;

// One catalogue entry: the class with its code and title, an id and its
// message template as boot text (a string, or a block of strings and the
// get-words :arg1 and :arg2).
struct error_catalogue_entry {
    const char* class_word;
    int32_t code;
    const char* type;
    const char* id;
    const char* template_text;
};

// Every class and id, in catalogue order.
extern const error_catalogue_entry error_catalogue[];
extern const int error_catalogue_size;

// The boot text items that define system/errors and system/standard, each
// "name:" and its "make context! [...]", items separated by tabs.
const char* error_catalogue_text();
const char* standard_error_text();

// Raise an error from a spec: a string! (a user error with that message) or
// a block! of a class word, an id word and up to three string! arguments.
[[noreturn]] void make_error(interpreter_state* Z, const tvalue* spec);

// Build the spec block from C texts and raise it. Each argument is a C
// string (flag false) or a string! value made by the caller (flag true);
// either may be null, and arg2 is used only when arg1 is given.
[[noreturn]] void error(interpreter_state* Z, const char* class_word, const char* id, bool arg1_is_value,
                        const void* arg1, bool arg2_is_value, const void* arg2);

// The type name an error message shows for a datatype: its dt_names entry,
// or "KWATZ!" for datatype 42 when `kwatz_rule` is set.
const char* error_type_name(unsigned datatype, bool kwatz_rule);

// The constructors, one per catalogue id the system raises. A `text` is a
// C string; a `value` is molded into the message; a datatype is named.
[[noreturn]] void already_open(interpreter_state* Z, const char* text);
[[noreturn]] void arith_error(interpreter_state* Z, unsigned datatype1, unsigned datatype2);
[[noreturn]] void bad_path(interpreter_state* Z, const char* text);
[[noreturn]] void block_error(interpreter_state* Z);
[[noreturn]] void cannot_compute(interpreter_state* Z);
[[noreturn]] void cannot_connect(interpreter_state* Z, const char* text);
[[noreturn]] void cannot_disasm(interpreter_state* Z);
[[noreturn]] void cannot_do(interpreter_state* Z, const char* text);
[[noreturn]] void cannot_find(interpreter_state* Z, const char* text);
[[noreturn]] void cannot_find_context(interpreter_state* Z, const char* text);
[[noreturn]] void cannot_make(interpreter_state* Z, unsigned datatype, const tvalue* value);
[[noreturn]] void cannot_open(interpreter_state* Z, const char* text);
[[noreturn]] void cannot_change(interpreter_state* Z);
[[noreturn]] void cannot_use_path(interpreter_state* Z, unsigned datatype);
[[noreturn]] void compile_error(interpreter_state* Z, const tvalue* value);
[[noreturn]] void dup_refinement(interpreter_state* Z, const char* text1, const char* text2);
[[noreturn]] void dup_vars(interpreter_state* Z, const char* text1, const char* text2);
[[noreturn]] void error_opening_socket(interpreter_state* Z, const char* text);
[[noreturn]] void handle_not_set(interpreter_state* Z);
[[noreturn]] void in_protected_context(interpreter_state* Z, const char* text);
[[noreturn]] void incompatible_refinement(interpreter_state* Z, const tvalue* value);
[[noreturn]] void invalid(interpreter_state* Z, const char* datatype_name, const char* token);
[[noreturn]] void invalid_argument(interpreter_state* Z, const tvalue* value);
[[noreturn]] void invalid_function_definition(interpreter_state* Z, const tvalue* value);
[[noreturn]] void invalid_path_value(interpreter_state* Z, const tvalue* value);
[[noreturn]] void invalid_path_value_s(interpreter_state* Z, const char* text);
[[noreturn]] void invalid_port(interpreter_state* Z, const tvalue* value);
[[noreturn]] void invalid_routine_definition(interpreter_state* Z, const tvalue* value);
[[noreturn]] void invalid_struct_definition(interpreter_state* Z, const tvalue* value);
[[noreturn]] void invalid_task_definition(interpreter_state* Z, const tvalue* value);
[[noreturn]] void invalid_type(interpreter_state* Z, unsigned datatype);
[[noreturn]] void invalid_vector_definition(interpreter_state* Z, const tvalue* value);
[[noreturn]] void missing_argument(interpreter_state* Z, const char* text);
[[noreturn]] void missing(interpreter_state* Z, const char* text1, const char* text2);
[[noreturn]] void needs_value(interpreter_state* Z, const char* text);
[[noreturn]] void network_error(interpreter_state* Z, const char* text);
[[noreturn]] void no_compilation(interpreter_state* Z, const char* text);
[[noreturn]] void no_refinement(interpreter_state* Z, const char* text1, const char* text2);
[[noreturn]] void no_scheme(interpreter_state* Z, const char* text);
[[noreturn]] void no_value(interpreter_state* Z, const char* text);
[[noreturn]] void not_bound(interpreter_state* Z, const char* text);
[[noreturn]] void not_in_function(interpreter_state* Z);
[[noreturn]] void nothing_to_break(interpreter_state* Z);
[[noreturn]] void out_of_range(interpreter_state* Z);
[[noreturn]] void outside_function(interpreter_state* Z);
[[noreturn]] void paren_error(interpreter_state* Z);
[[noreturn]] void path_too_deep(interpreter_state* Z);
[[noreturn]] void stack_overflow(interpreter_state* Z);
[[noreturn]] void unknown_type(interpreter_state* Z, const char* text);

// --- the error position put aside ----------------------------------------------

struct block_instance;
struct global_state;

// A put-aside error position: its block (null once that block is freed) and
// index. The taken slots that name one block are a list that starts in the
// block (`named_positions`), so that freeing a block visits only the slots
// naming it; the free slots are a list that starts in the global record
// (`free_positions`). Links are a slot's index plus one, 0 ending the list;
// a free slot uses `next` only.
struct saved_error_position {
    block_instance* block;
    int32_t index;
    uint32_t next;
    uint32_t previous;
};

// The error position (the block and index an error's "near" is copied from)
// put aside while a nested run moves it, and put back by restore(). The
// position lives in a slot of the global record, not in this object: when
// its block is freed meanwhile (forget_error_block), the slot is cleared, so
// restore() never brings back a freed block; the position is then none.
class error_position_save {
public:
    explicit error_position_save(interpreter_state* Z);
    ~error_position_save();
    error_position_save(const error_position_save&) = delete;
    error_position_save& operator=(const error_position_save&) = delete;
    void restore() const;

private:
    interpreter_state* Z_;
    uint32_t slot_;
};

// A block is being freed: no error position, current or put aside, names it
// any more.
void forget_error_block(global_state* G, block_instance* block);

// Free the slots of the put-aside positions (the global record closes).
void free_error_positions(global_state* G);

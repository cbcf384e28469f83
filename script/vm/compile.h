// The compiler: blocks, function bodies and expressions into VM code, with
// compile-and-go (each finished top-level expression runs at once).
#pragma once

#include <cstdint>

#include "script/core/block.h"
#include "script/core/stack.h"
#include "script/core/value.h"
#include "script/vm/code.h"
#include "script/vm/run.h"

struct interpreter_state;
struct block_instance;
struct context_record;
struct function_record;

// Highest register number a frame may use. A frame base lies at most
// FRAME_DEPTH_LIMIT cells above the bottom of the register stack, so every
// register of every frame stays inside the stack.
inline constexpr int32_t FRAME_DEPTH_LIMIT = 2730;
inline constexpr int32_t REGISTER_LIMIT = 66560 - FRAME_DEPTH_LIMIT - 1;

// Compile the body of a function or operator and close it.
void make_function_code(interpreter_state* Z, function_record* f);

// make_function_code under a protect frame, restoring the compile state.
// Returns 0, or passes a jump on.
int compile_function(interpreter_state* Z, function_record* f);

// Compile the block's cells after those already compiled.
void make_code_from_array(interpreter_state* Z, block_instance* block);

// Reduce the token stack; at the end of a top-level expression run it.
void make_vm_code(interpreter_state* Z);

// Append one instruction to the code buffer being built and return it.
vm_instruction* inc_top_of_code(interpreter_state* Z);

// Set register 0 of the current frame to unset!.
void reset_stack(interpreter_state* Z);

// Fold two just-loaded constants or emit the arithmetic opcode (0..5).
void make_arithmetic(interpreter_state* Z, int opcode);

// Leave a block uncompiled so that its next run compiles it afresh from
// `start` (cells counted from its head).
void mark_uncompiled(block_instance* block, int32_t start);

// The dispatch loop's plan of a block's code (fused.h): one step kind for
// each instruction the code buffer has room for, made once when the block
// runs compiled with no compile holding it. Whatever writes the code,
// starts to compile the block, or frees or moves its buffer drops the plan
// first, so a plan always describes the code beside it. plan_steps gives
// null when no memory is left for it; the kinds are then found from the
// instructions each time. forget_steps (block.h) drops it.
//
// The plan's entry past its last instruction's is no step: it says how the
// block opens when it runs as a function's body (body_opening), so that a
// call asks it once per plan and not at every call.
uint8_t* plan_steps(block_instance* block);

enum body_opening : uint8_t {
    BODY_OPENS_PLAIN = 0,
    // `either` on a comparison of a read with a load, returned: the
    // block's first step is STEP_OPENING_CHOICE (fused.h).
    BODY_OPENS_WITH_CHOICE,
    // `either` on a comparison of two locals of one function, whose value
    // it returns (`either y < x [...] [...]`): the shape of
    // body_opens_with_choice with a local's read as the load, the read and
    // the load of the same function's locals (a call asks whether they are
    // the called function's own), neither writing what the other reads.
    BODY_OPENS_WITH_LOCAL_CHOICE,
    // Never in a plan: a call's refinement of BODY_OPENS_PLAIN kept in the
    // called function's record, for a body whose every instruction the
    // call can run without its records (run_straight in vm.cpp).
    BODY_RUNS_STRAIGHT,
};
// How the code `code`, `last` its last instruction, opens; `first` is the
// kind of step at its first instruction.
body_opening body_opening_of(const vm_instruction* code, int32_t last, uint8_t first);
body_opening body_opening_of(const vm_instruction* code, int32_t last);
// How a planned block opens: `steps` is its plan.
inline body_opening planned_opening(const block_instance* block, const uint8_t* steps)
{
    return static_cast<body_opening>(steps[block->last_instruction + 1]);
}

// Whether a jump code ends a compile for good (an error, halt, quit, no
// memory): the block or body being compiled is then left uncompiled.
inline bool ends_compile(int code) { return code == 17 || code == 18 || code == 19 || code == 20 || code == 42; }

// Whether a compile is working on the block right now: one further out (a
// recursive call made while its own body or branch compiles and runs
// expression by expression), or another task's that gave up the processor
// part-way. A run that meets such a block must not resume or restart that
// compile, nor run the code it has built so far: it runs a fresh copy of
// the block instead.
inline bool block_compiling(const block_instance* block) { return block->compiles != 0; }

// Whether a run further out goes on in the block's code: the block is the
// running one, or the one a saved block, call or loop record goes back to,
// of this task or of another one that stopped part-way.
bool block_resumed_further_out(const interpreter_state* Z, const block_instance* block);

// Whether the block must not be compiled in place: a compile further out or
// another task's is working on it, or its code was forgotten (its cells
// changed, it was bound elsewhere) while a run further out or another task
// is still in that code, which a compile here would write over. Such a
// block runs from a copy; it compiles in place at a run that finds no run
// further out in it.
inline bool block_in_use(const interpreter_state* Z, const block_instance* block)
{
    return block_compiling(block) ||
           (block->last_instruction == -1 && block->code && block_resumed_further_out(Z, block));
}

// A fresh copy of the block's cells from `position`, bound like it, for a
// run while the block itself is being compiled or is in use further out.
block_instance* compile_copy(interpreter_state* Z, block_instance* block, int32_t position);
// The copy compile_copy gives for a whole block (position 0) when it has one
// made already, else null: it makes nothing and cannot fail.
block_instance* held_copy(const block_instance* block);
// Counts every change to what held_copy gives: an entry that comes or goes,
// a copy made for one, and a task's marks that take over.
extern uint64_t compile_marks_changed;

// A run's END_EXECUTE says in its op2 what the compile that waits on the
// run will append in its place once the run is over, when that is already
// known: the run is the compile's first, its expression the block's last,
// so the code up to it is the block's whole code but for its close.
// END_EXECUTE_CLOSES_BLOCK stands for END (a block: the compile has
// written that END after the END_EXECUTE, past the last instruction),
// JUMP_RETURN for RETURN of register P with JUMP_RETURN (a function's
// body: the END_EXECUTE's op1 is then P), 0 for neither.
inline constexpr int64_t END_EXECUTE_CLOSES_BLOCK = 1;

// The block a run further in runs for `block`, which is in use
// (block_in_use): the copy a compile holds for the next level down when
// there is one (compile_copy), else the block's own code while a compile
// is working on it, when the compile waits on a run whose END_EXECUTE
// closes as `close` says (above) and a run that reaches that END_EXECUTE
// while it is not its compile's (a running kind on top: 1 for a body, 17
// for a block) does what the close will do, else a copy compile_copy makes.
// In place only for a compile of this machine stack and state (another
// task's runs a copy), while the task holds the processor (nothing preempts
// it part-way), with trace off, the block's cells as the compile found them,
// and only on the first way down: while no run in place of it has closed
// (closed_in_place) and each opens above the records of the one before.
block_instance* copy_or_in_place(interpreter_state* Z, block_instance* block, int64_t close);

// A run in place of the block has reached its close: only the first way
// down a recursion runs in place. Every call or block opened later, while
// the compile still waits, runs the copy compile_copy makes once and holds
// for the rest of the compile, finished and with every fast path a
// finished block has (a run in place has none: its block still compiles),
// so that the many calls a first call makes on its way back up cost what
// they cost before runs in place. Out of line: the dispatch function's
// frame stays as it is.
[[gnu::noinline]] void closed_in_place(const block_instance* block);

// The block to compile from `position`: the block itself, or, when it is in
// use further out, its copy from there (`position` then 0).
inline block_instance* block_to_compile(interpreter_state* Z, block_instance* block, int32_t& position)
{
    if (!block_in_use(Z, block))
        return block;
    block_instance* copy = compile_copy(Z, block, position);
    position = 0;
    return copy;
}

// The list of blocks being compiled is kept per machine stack, swapped with
// the stack bounds, and so are the function bodies the stack's calls
// replaced with copies: a stack that stops takes its copies out, one that
// goes on puts its own back.
struct compile_marks;
compile_marks* make_compile_marks();
void free_compile_marks(compile_marks* marks);
compile_marks* swap_compile_marks(compile_marks* next);

// A call runs `copy` in place of f's body (f->body is the copy until the
// call puts the body back); put_back_body_slow ends it, the call having
// found `body` there.
void install_body_copy(function_record* f, block_instance* copy);
void put_back_body_slow(function_record* f, block_instance* body);

// --- pieces of the compiler that the path compiler (paths.cpp) builds on ----

struct token;
struct minmap_entry;

namespace compiler {
token& top_token(interpreter_state* Z);
// Whether the compile is in an object's body (make context!, make port!,
// make of a prototype): blocks, parens and paths met there are bound to the
// object.
bool in_context_body(const interpreter_state* Z);
// In an object's body, bind a block, paren or path met there to the object
// unless it is bound to it already.
void bind_to_context_body(interpreter_state* Z, block_instance* block);
// A new register above the top (internal/stack-overflow past the limit).
int32_t new_register(interpreter_state* Z);
// A value token above the top token.
void push_value_token(interpreter_state* Z);
// Reduce when the top token has all its arguments.
void reduce_first(interpreter_state* Z);
vm_instruction* emit(interpreter_state* Z, uint16_t opcode, int64_t op1, int64_t op2, int64_t op3);
// LOADK of a constant into a new register.
void emit_loadk(interpreter_state* Z, uint16_t datatype, int64_t op2, int64_t op3);
bool is_local_cell(uint16_t datatype);
int32_t local_slot(const tvalue* cell);
// The value a word's cell stands for now (a local's slot in the running
// call of its function), or null for a local whose function has no call.
const tvalue* deciding_value(interpreter_state* Z, const tvalue* cell, function_record* owner);
function_record* owner_of(context_record* found);
void push_call_token(interpreter_state* Z, int32_t kind, tvalue* callee, function_record* owner, uint32_t spelling,
                     int32_t args);
void quote_arguments(interpreter_state* Z, function_record* f, block_instance* block, int32_t index);
}  // namespace compiler

// A word, a set-word and a paren of the cell walk.
void push_word(interpreter_state* Z, context_record* context, const tvalue* word, block_instance* block,
               int32_t index);
void push_set_word(interpreter_state* Z, context_record* context, const tvalue* word);
void push_paren(interpreter_state* Z, const tvalue* paren);

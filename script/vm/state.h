// The interpreter state and the global record shared by the states of one
// interpreter, with the records that fill their stacks.
//
// Every stack except the register stack moves when it doubles, so the tops
// are kept as indexes (-1 for an empty stack), never as pointers into the
// array: a record is always found again by its index after a push.
#pragma once

#include <cstdint>

#include "script/core/value.h"
#include "script/core/jump.h"
#include "script/vm/code.h"

struct block_instance;
struct list_instance;
struct context_record;
struct function_record;
struct task_node;
struct vocabulary;
struct strings_table;
struct global_state;

// One entry of the compiler's token stack.
struct token {
    tvalue* callee;            // cell of the called value; for a set-word, the word's value cell
    function_record* owner;    // local calls and set-words: the function whose locals hold the word
    block_instance* path;      // a call written as a path: its block; a set-word: the word's context
    int32_t path_index;        // position of that path value in its block
    uint32_t spelling;         // the word's spelling symbol
    int32_t first_refinement;  // cell index of the path's first refinement word
    int32_t base_top;          // register top when the token was pushed
    int32_t args_missing;      // arguments still needed
    int32_t kind;              // 1 frame, TEMP_ARG, 45 set-word, LOCAL_SET_WORD, 37, 49, 50, 51, 56 ...
};

// One running function call or try.
struct call_info {
    tvalue* caller_base;
    int32_t caller_collect_base;
    int32_t caller_top_of_collect;
    block_instance* B;
    context_record* C;
    function_record* P;
    function_record* callee;  // try: the enclosing call's function, none at top level
    tvalue* callee_base;      // the cell that return writes
    int32_t ip;               // index of the instruction after the call
    int32_t new_base;
    int32_t base_offset;
    int32_t top_of_bi;
    int32_t top_of_wi;  // -1 when no loop was open
    // The journal range this record opened (new_base from here on), or -1:
    // the recycle at the range's end searches only the running records
    // pushed since then (see end_call_recycle).
    int32_t range_base = -1;
};

// One block run inline, all, any, reduce or host call.
struct block_info {
    tvalue* base;
    int32_t collect_base;
    int32_t ip;
    block_instance* B;
    context_record* C;
    function_record* P;
    int32_t flag;  // 0 plain block, 1 all, 2 any
};

// One running loop.
struct while_info {
    tvalue* base;
    vm_instruction* code;
    int32_t top_of_code;
    int32_t collect_base;
    int32_t* top_of_code_offset;
    block_instance* condition;
    block_instance* body;
    block_instance* B;
    context_record* C;
    int32_t ip;
    int32_t frame_of_tokens;
    int32_t top_of_tokens;
    int32_t floor;
    int32_t top;
    int32_t code_size;
    int32_t base_offset;
    int32_t top_of_bi;
    int32_t top_of_kinds;
    // How often the loop's whole passes were declined (see fused.h); past a
    // few, or once its blocks are not made for them, they are not asked for.
    int32_t passes_declined;
    // The collection and block-record floors of the code around the loop
    // (its passes run with floors of their own, in collect_base and
    // base_offset): they come back when the loop ends, so that reduce, all
    // and any go on seeing the values that follow it.
    int32_t outer_collect_base;
    int32_t outer_base_offset;
    // The condition as the body's END runs it (body_again in vm.cpp), found
    // when that END last saw the condition's shape: its operands' cells
    // (null for a constant) and constants, the registers its two loads and
    // its comparison write, the comparison, the body's frame and the cell
    // TEST asks. They hold while the pass's run record says the shape was
    // seen (its plan stands, so its code is the code seen; the frames and
    // the innermost call do not move while the loop runs).
    const tvalue* condition_from[2];
    tvalue* condition_registers[3];
    int64_t condition_constant[2];
    uint16_t condition_datatype[2];
    uint16_t condition_step;
    tvalue* body_frame;
    const tvalue* test_cell;
};

// Sizes.
inline constexpr uint32_t REGISTER_CELLS = 66560;           // the register stack, never moved
inline constexpr uint32_t NEW_VALUES_SLOTS = 32768;         // journal of a main or node! state
inline constexpr uint32_t TASK_NEW_VALUES_SLOTS = 8;        // journal of a task's state
inline constexpr uint32_t TOKENS_START = 32;
inline constexpr uint32_t SERIES_START = 32;
inline constexpr uint32_t BLOCKS_START = 32;
inline constexpr uint32_t CI_START = 16;
inline constexpr uint32_t BI_START = 16;
inline constexpr uint32_t WI_START = 16;
inline constexpr uint32_t COLLECT_START = 16;
inline constexpr uint32_t KINDS_START = 16;
inline constexpr uint32_t DECODE_BUFFER_START = 256;
inline constexpr uint32_t TICK_START = 200;

// A copy of the opening instructions, the first five, of a body that opens
// with a choice (the call step's, STEP_OPENING_CHOICE in fused.h). While no
// plan has been dropped since it was taken (plans_dropped, block.h), the
// body's code is still the code it was taken from: a plan goes with every
// change to its block's code, and copies are taken only of a body that has
// one. The state keeps two, for the last two functions the call step
// copied; all zero, a copy holds none.
//
// A copy is taken only when the choice reads a register of f's own frame
// or a word. Each of the two blocks the choice chooses between (code[3]
// and code[4]) is settled (settle_blocks in vm.cpp) once it has a plan too:
// while the copy holds, it is then compiled, no compile is working on it,
// and its code is what it was when it settled. A block a compile is
// working on is settled by the copy it runs meanwhile (held_copy), when
// that copy is compiled and given a plan: while the copy holds and the
// compile marks are as they were (compile_marks_changed), the block runs
// that copy.
enum opening_block : uint8_t {
    OPENING_ASKS = 0,  // not settled: the call step asks the block each time
    OPENING_HELD,      // held by a compile: its copy, held[i], opens
    OPENING_LEAF,      // a leaf; one reading a register reads f's own frame
    OPENING_OPENS,     // code to open
};

struct opening_copy {
    const function_record* f;    // the function, or null
    const block_instance* body;  // its body then
    uint64_t drops;              // plans_dropped then
    uint8_t blocks[2];           // opening_block of code[3] and code[4]
    uint8_t tries;  // calls that asked a block, wrapping: every 16th tries to settle them
    uint64_t marks;              // compile_marks_changed when a block settled held
    block_instance* held[2];
    vm_instruction code[5];
};

struct interpreter_state {
    // Lets a child state be held as a node! value. All zero except the task
    // id (the parent's running task for a node! child).
    instance_header header;
    global_state* G;

    token* tokens;
    int32_t frame_of_tokens;  // token opening the expression being compiled
    int32_t top_of_tokens;    // last used token; -1 when empty

    uint32_t* series;        // the reader's nesting codes
    int32_t base_of_series;  // -1 when empty
    int32_t top_of_series;   // -1 when empty

    block_instance** blocks;  // the reader's blocks being filled; slot 0 holds the root block
    int32_t top_of_blocks;

    tvalue* base;   // register 0 of the current frame
    tvalue* stack;  // REGISTER_CELLS cells

    instance_header** new_values;  // the new-value journal

    vm_instruction* code;         // instructions being built or run (owned by their block)
    int32_t top_of_code;          // last written instruction; -1 for none
    call_info* ci;
    int32_t top_of_ci;
    block_info* bi;
    while_info* wi;
    int32_t top_of_wi;
    block_instance** collect;     // result blocks that reduce fills
    int32_t collect_base;         // first slot of the current frame
    int32_t top_of_collect;
    int32_t* kinds;               // the kind stack
    int32_t top_of_kinds;
    uint8_t* kind_marks;          // beside each kind: what the stack up to it says (KIND_*)

    context_record* C;  // current context
    function_record* P; // function whose body runs or compiles; none at top level
    block_instance* B;  // block whose code runs or compiles
    task_node* task;    // the task this state runs

    int32_t* top_of_code_offset;  // last-instruction index of the block whose code is built
    jump_frame* jump;             // innermost protect frame

    char* input;        // the reader's current text
    char* saved_input;  // and its caller's
    char* decode_buffer;

    int32_t ip;
    int32_t floor;
    int32_t top;

    uint32_t tokens_size;
    uint32_t series_size;
    uint32_t blocks_size;
    uint32_t new_values_size;
    int32_t new_index;
    int32_t new_base;
    // Every record that came back to the journal after it was made (sent
    // back by its last holder, or moved by a recycle of the whole journal)
    // sits at this slot or below.
    int32_t reentered_top;
    uint32_t code_size;
    uint32_t ci_size;
    uint32_t bi_size;
    int32_t base_offset;
    int32_t top_of_bi;
    uint32_t wi_size;
    uint32_t collect_size;
    uint32_t kinds_size;
    uint32_t kind_marks_size;
    uint32_t decode_buffer_size;

    int32_t text_input;    // 1 while the reader reads a given text, 0 for the console
    int32_t lenient_load;  // 0, 1 or 2
    int32_t immediate_run;
    // 1 while the compiler reduces the left operand of an infix operator
    // (compile.cpp keeps it balanced, also when a jump leaves a compile).
    int32_t operator_next;
    int32_t trace;
    int32_t trace_net;
    int32_t trace_recycle;
    int32_t auto_recycle;

    // The end of the live registers while a call's range is recycled (just
    // above the callee's base, the result cell: the rest of its frame is
    // over); null otherwise, when the running
    // instruction tells (see memory.h).
    tvalue* roots_end;
    int32_t closing;  // 1 while the state closes: nothing is referred to any more
    // Counts the times the state's code took up running: switched into, or
    // given back the processor after a scheduler pass it drove. A task that
    // gathered what the others' roots refer to knows it still holds while
    // none of theirs moved.
    uint64_t runs;
    // 1 while the state has given up the processor before one of a loop's
    // own instructions (DO_COND, TEST, WHILE_END): between its passes the
    // loop's record is the one just above the loop stack's top, and its
    // blocks are roots.
    int32_t paused_between_passes;
    int32_t limited_runs;  // nested runs with a budget of their own (the reporter, a budgeted script)
    // Copies of bodies' first instructions for the call step, and a count
    // of its calls that found no copy: every fourth takes one, into the
    // two in turn (private to the dispatch loop; it wraps around).
    opening_copy opening_copies[2];
    uint32_t copy_misses;
    // The function a call's straight run called from its body and stopped
    // inside (run_straight in vm.cpp), for the DO that opens both calls
    // there; read only right after that run.
    function_record* straight_callee;
};

struct global_state {
    interpreter_state* main;
    task_node* maintask;
    struct vocabulary* vocabulary;
    struct strings_table* strings;
    context_record* root_C;
    struct message_cell* free_cells;  // emptied message cells, reused
    const char* line_start;
    struct task_node* ready_head;     // the ready list, in running order
    struct task_node* ready_tail;
    struct task_node* waiting_head;   // the waiting list, by wake time
    struct task_node* waiting_tail;
    uint64_t bytes;  // bytes allocated through the language's allocator
    int64_t next_task_id;
    block_instance* error_block;
    int32_t error_index;
    // The error positions nested runs put aside (error_position_save);
    // freeing a block clears it from them too.
    struct saved_error_position* saved_positions;
    uint32_t saved_positions_size;
    uint32_t free_positions;  // the first free slot plus one; 0 when every slot is taken
    uint32_t tick;       // slice length plus one; 0 for no preemption
    int32_t ticks_left;
    bool passes_back_to_back;  // see back_to_back_passes (scheduler.h)
    uint8_t exit_code;
};

// Allocate a zero-filled state and global record and set the fields every
// new state starts with: main, tick 200, new_index, floor and top -1,
// immediate_run and auto_recycle 1. Without a parent the two records come
// straight from the C library and are not counted; with one they go through
// the parent's allocator (a failure jumps with JUMP_NO_MEMORY) and the header
// records the parent's running task. Returns null when an uncounted
// allocation fails. The stacks do not exist yet (alloc_state_stacks).
interpreter_state* open_zarn(interpreter_state* parent);

// Release the records open_zarn made (after free_state_stacks).
void free_open_state(interpreter_state* Z, interpreter_state* parent);

// Create every stack with its starting capacity: tokens, series and blocks
// 32, the register stack (zero-filled, cell 0 unset!), the journal with
// `journal_slots` slots (NEW_VALUES_SLOTS for a main state; task states use
// a small journal of their own), call-info and block-info 16, loops 16,
// collect 16, kinds 16, the decode buffer 256 bytes. Allocation goes through
// the state's allocator. The root block of the block stack is the filler's
// to make.
void alloc_state_stacks(interpreter_state* Z, uint32_t journal_slots);

// Free everything alloc_state_stacks made (not the values in the journal).
void free_state_stacks(interpreter_state* Z);

// Push one record on a stack, doubling its array when it is full, and
// return the new top index. The caller fills the record.
int32_t push_token(interpreter_state* Z);
int32_t push_block_stack(interpreter_state* Z);
// The call and block stacks, pushed by every call and inline block, and
// the kind stack take their common case inline.
int32_t push_ci_grown(interpreter_state* Z);
int32_t push_bi_grown(interpreter_state* Z);
inline int32_t push_ci(interpreter_state* Z)
{
    const int32_t next = Z->top_of_ci + 1;
    if (static_cast<uint32_t>(next) >= Z->ci_size)
        return push_ci_grown(Z);
    return Z->top_of_ci = next;
}
inline int32_t push_bi(interpreter_state* Z)
{
    const int32_t next = Z->top_of_bi + 1;
    if (static_cast<uint32_t>(next) >= Z->bi_size)
        return push_bi_grown(Z);
    return Z->top_of_bi = next;
}
int32_t push_wi(interpreter_state* Z);
int32_t push_collect(interpreter_state* Z);

// The kind stack. Beside each entry it keeps what the entries up to it
// say, so that the question asked before every instruction while a slice
// is over, whether the task may give up the processor, costs no walk:
// inside a function (a kind 1 at or below the entry), and whether the task
// holds the processor (a function body compiling, kind 0, or a block
// compiling inside a function). Every write of an entry goes through
// push_kind or replace_top_kind; a pop only lowers the top, and what lies
// below stays true. Below entry 0 the arrays hold one more entry, kind -1
// with no marks, so that the top (-1 on an empty stack) and the entry below
// any entry can be read without a test.
inline constexpr uint8_t KIND_IN_FUNCTION = 1;
inline constexpr uint8_t KIND_NO_SWITCH = 2;
// The kinds that compile a block as it runs.
constexpr bool compiling_kind(int32_t kind)
{
    return kind == 0 || kind == 16 || kind == 18 || kind == 20 || kind == 22 || kind == 24 || kind == 27;
}
constexpr uint8_t kind_marks_over(uint8_t below, int32_t kind)
{
    if (kind == 0 || ((below & KIND_IN_FUNCTION) && compiling_kind(kind)))
        return below | KIND_NO_SWITCH;
    return kind == 1 ? below | KIND_IN_FUNCTION : below;
}
inline void set_kind(interpreter_state* Z, int32_t i, int32_t kind)
{
    Z->kinds[i] = kind;
    Z->kind_marks[i] = kind_marks_over(Z->kind_marks[i - 1], kind);
}
void push_kind_grown(interpreter_state* Z, int32_t kind);
__attribute__((always_inline)) inline void push_kind(interpreter_state* Z, int32_t kind)
{
    const int32_t next = Z->top_of_kinds + 1;
    if (static_cast<uint32_t>(next) >= Z->kinds_size) {
        push_kind_grown(Z, kind);
        return;
    }
    Z->top_of_kinds = next;
    set_kind(Z, next, kind);
}
// push_kind of a running compiled block (kind 17), which leaves the marks
// as they are below it, where the caller has made sure the stack has room.
static_assert(kind_marks_over(0, 17) == 0 && kind_marks_over(KIND_IN_FUNCTION, 17) == KIND_IN_FUNCTION &&
              kind_marks_over(KIND_NO_SWITCH, 17) == KIND_NO_SWITCH &&
              kind_marks_over(KIND_IN_FUNCTION | KIND_NO_SWITCH, 17) == (KIND_IN_FUNCTION | KIND_NO_SWITCH));
__attribute__((always_inline)) inline void push_block_kind(interpreter_state* Z)
{
    const int32_t next = ++Z->top_of_kinds;
    Z->kinds[next] = 17;
    Z->kind_marks[next] = Z->kind_marks[next - 1];
}
// Change the kind of the top entry in place (a compiled block that goes
// on compiling at its END).
inline void replace_top_kind(interpreter_state* Z, int32_t kind) { set_kind(Z, Z->top_of_kinds, kind); }
// Whether an entry up to the top holds the processor (see above).
inline bool kinds_hold_processor(const interpreter_state* Z)
{
    return Z->top_of_kinds >= 0 && (Z->kind_marks[Z->top_of_kinds] & KIND_NO_SWITCH) != 0;
}

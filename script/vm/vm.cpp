// The virtual machine: the dispatch loop, the budget, trace, register frames,
// DO by datatype, calls, inline blocks and the control-flow opcodes.
//
// Compiled loop passes and calls of script functions with compiled bodies
// run inline in the dispatch loop that meets them (see vm_loop). The other
// constructs that wait for a nested run (a body or loop block that still
// compiles, all, any, reduce, try) run it under a protect frame of their
// own and react to the jump code that ends it. When an opcode would throw a
// code whose target is exactly the frame around the loop it runs in, the
// loop takes that code without the cost of a throw.
#include "script/vm/vm.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <bit>
#include <string>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/function.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/reader/load.h"
#include "script/core/words.h"
#include "script/vm/boot.h"
#include "script/vm/compile.h"
#include "script/vm/disasm.h"
#include "script/vm/fused.h"
#include "script/core/sanitizer.h"
#include "script/vm/ops.h"
#include "script/vm/pick.h"
#include "script/vm/ports.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"

void (*vm_preempt_hook)(interpreter_state* Z, block_instance* block, int32_t ip) = nullptr;

namespace {

// vm_loop's return when it returns normally (END at kinds 26, 32, 33, or an
// END_EXECUTE with nothing to hand back to).
constexpr int VM_RETURNED = -1;

// What ending an inline run gives when the code that opened it goes on.
constexpr int RUN_GOES_ON = -2;

// No jump is waiting for the inline runs.
constexpr int NO_JUMP = INT_MIN;

// The top kind, -1 on an empty stack (the entry below entry 0).
int32_t top_kind(const interpreter_state* Z) { return Z->kinds[Z->top_of_kinds]; }

// Whether the running task may change a word of `context` (none: a word
// of no context): the fast test of SET_TVALUE, op_set_tvalue's rule.
inline bool owns_context(const interpreter_state* Z, const context_record* context)
{
    if (!context)
        return true;
    const int64_t task = Z->task ? Z->task->id : 0;
    // The root context, the cell of most stores, first: the rule below for
    // a global context, with `context == root_C` known.
    if (context == Z->G->root_C) [[likely]]
        return task == 0 || context->header.task_id == task;
    if (context->kind == CONTEXT_GLOBAL)
        return task == 0 ? context == Z->G->root_C : context->header.task_id == task;
    return context->header.task_id == task;
}

// The frame that holds f's locals, as local_frame finds it, with the
// running frame and the innermost call tried first.
inline tvalue* running_frame(interpreter_state* Z, function_record* f, tvalue* base)
{
    const int32_t kind = top_kind(Z);
    if (f == Z->P && (kind < 16 || kind > 31))
        return base;
    if (Z->top_of_ci >= 0 && Z->ci[Z->top_of_ci].callee == f)
        return Z->ci[Z->top_of_ci].callee_base;
    return local_frame(Z, f);
}

// The lowest datatype on the heap: two datatypes whose OR is below it are
// both below it (each is at most the OR).
constexpr unsigned FIRST_HEAP_DATATYPE = static_cast<unsigned>(std::countr_zero(HEAP_MASK));
static_assert(FIRST_HEAP_DATATYPE > DT_REAL, "integers and reals are off the heap");

// SET_TVALUE's fast path: a value off the heap into a cell off the heap of
// a context the running task owns, copied with nothing further to check.
inline bool store_word(interpreter_state* Z, const tvalue* base, const vm_instruction& in)
{
    auto* cell = reinterpret_cast<tvalue*>(in.op1);
    const tvalue* value = &base[in.op2];
    const unsigned dv = value->datatype;
    const unsigned dc = cell->datatype;
    // Two datatypes below the first on the heap (numbers, logic!, none...)
    // answer both heap questions in one test.
    if ((dv | dc) >= FIRST_HEAP_DATATYPE && (is_heap(dv) || is_heap(dc)))
        return false;
    if (!owns_context(Z, reinterpret_cast<context_record*>(in.op3)))
        return false;
    *cell = *value;
    return true;
}

void check_depth(interpreter_state* Z, const tvalue* base)
{
    if (base - Z->stack > FRAME_DEPTH_LIMIT)
        stack_overflow(Z);
}

// Throw `code`; when the innermost frame is the one around this loop, hand
// it back to vm_loop instead (for the inline runs, or as its result),
// without the cost of a throw.
#define VM_JUMP(code_)                                  \
    do {                                                \
        const int jc_ = (code_);                        \
        if (own && Z->jump == own)                      \
            return jc_;                                 \
        throw_error(Z, jc_);                            \
    } while (0)

// The run of the innermost inline run, or of the loop itself, returns.
#define VM_RETURN() return VM_RETURNED

// Save and restore the compile state that nested constructs disturb.
struct compile_state {
    int32_t frame_of_tokens;
    int32_t top_of_tokens;
    int32_t top;
    int32_t floor;
    vm_instruction* code;
    uint32_t code_size;
    int32_t top_of_code;
    int32_t* top_of_code_offset;

    compile_state() = default;
    explicit compile_state(const interpreter_state* Z)
        : frame_of_tokens(Z->frame_of_tokens), top_of_tokens(Z->top_of_tokens), top(Z->top), floor(Z->floor),
          code(Z->code), code_size(Z->code_size), top_of_code(Z->top_of_code),
          top_of_code_offset(Z->top_of_code_offset)
    {
    }
    void restore(interpreter_state* Z) const
    {
        Z->frame_of_tokens = frame_of_tokens;
        Z->top_of_tokens = top_of_tokens;
        Z->top = top;
        Z->floor = floor;
        Z->code = code;
        Z->code_size = code_size;
        Z->top_of_code = top_of_code;
        Z->top_of_code_offset = top_of_code_offset;
    }
};

// Run a block inline: the frame starts on `frame`, the block's END closes it.
// A file's text runs outside any function: `outside` clears P for it.
// Returns true when the compiled block is ready to run from its first
// instruction (no other code ran); false when it was compiled and run
// expression by expression.
bool open_inline_block_slow(interpreter_state* Z, tvalue* frame, block_instance* block, int32_t return_ip,
                            bool outside)
{
    const int32_t i = push_bi(Z);
    Z->bi[i] = block_info{Z->base, Z->collect_base, return_ip, Z->B, Z->C, Z->P, 0};
    if (outside)
        Z->P = nullptr;
    check_depth(Z, frame);
    Z->base = frame;
    Z->collect_base = Z->top_of_collect + 1;
    Z->C = block->context;
    if (block_in_use(Z, block))
        block = copy_or_in_place(Z, block, END_EXECUTE_CLOSES_BLOCK);
    if (block->last_instruction != -1) {
        push_kind(Z, 17);
        Z->ip = 0;
        Z->B = block;
        return true;
    }
    push_kind(Z, 16);
    Z->B = block;
    make_block_code(Z);
    return false;
}

// The common case: a compiled block that no compile is working on, within
// the depth limit, with room on the block and kind stacks. Opening it can
// neither fail nor run other code, so the dispatch loop does it without
// handing its budget back; everything else (and a file's text) takes the
// path above.
inline bool inline_block_ready(const interpreter_state* Z, const tvalue* frame, const block_instance* block)
{
    return block->last_instruction != -1 && block->compiles == 0 && frame - Z->stack <= FRAME_DEPTH_LIMIT &&
           static_cast<uint32_t>(Z->top_of_bi + 1) < Z->bi_size &&
           static_cast<uint32_t>(Z->top_of_kinds + 1) < Z->kinds_size;
}

__attribute__((always_inline)) inline void enter_inline_block(interpreter_state* Z, tvalue* frame,
                                                              block_instance* block, int32_t return_ip)
{
    const int32_t i = push_bi(Z);
    Z->bi[i] = block_info{Z->base, Z->collect_base, return_ip, Z->B, Z->C, Z->P, 0};
    Z->base = frame;
    Z->collect_base = Z->top_of_collect + 1;
    Z->C = block->context;
    // inline_block_ready saw room on the kind stack.
    push_block_kind(Z);
    Z->ip = 0;
    Z->B = block;
}

// A leaf block (fused.h) that no compile holds, opened on `frame` within
// the depth limit, run whole: its read or load into the frame. The block
// record and kind it would push are popped by its END with nothing run in
// between, so nothing could see them: no code runs, nothing fails,
// allocates or recycles, and no error position falls inside. False, with
// nothing changed, when the block is no such leaf or its read would not
// find its frame as a block's SET_REG does (its function's innermost call).
__attribute__((always_inline)) inline bool run_leaf_block(const interpreter_state* Z, tvalue* frame,
                                     const block_instance* block)
{
    if (block->compiles != 0 || frame - Z->stack > FRAME_DEPTH_LIMIT || !is_leaf_code(block->code))
        return false;
    const vm_instruction& in = block->code[0];
    const tvalue* locals = nullptr;
    if (in.opcode == SET_REG) {
        if (Z->top_of_ci < 0 || Z->ci[Z->top_of_ci].callee != reinterpret_cast<const function_record*>(in.op3))
            return false;
        locals = Z->ci[Z->top_of_ci].callee_base;
    }
    run_leaf_value(in, frame, locals);
    return true;
}

// Where a read of a block run in its opener's step (SET_REG or GET_TVALUE)
// takes its value: a word's cell, or a local of the innermost call's
// function, as a block's SET_REG finds it when that call is innermost.
// Null when it is no such read.
__attribute__((always_inline)) inline const tvalue* block_read_source(const interpreter_state* Z,
                                                                      const vm_instruction& in)
{
    if (in.opcode == GET_TVALUE)
        return reinterpret_cast<const tvalue*>(in.op2);
    if (in.opcode != SET_REG || Z->top_of_ci < 0 ||
        Z->ci[Z->top_of_ci].callee != reinterpret_cast<const function_record*>(in.op3))
        return nullptr;
    return Z->ci[Z->top_of_ci].callee_base + in.op2;
}

inline bool is_number_value(const tvalue& v) { return v.datatype == DT_INTEGER || v.datatype == DT_REAL; }

// The operations a block of one number step ends with.
inline constexpr uint32_t BLOCK_STEPS = 1u << ADD | 1u << SUBTRACT | 1u << MULTIPLY | 1u << DIVIDE | 1u << MOD |
                                        1u << LESSER | 1u << GREATER | 1u << EQUAL;

// The two operand registers of a number step, written as its read and its
// load write them: a read into a register (SET_REG) keeps the register's
// flags and slot, and LOADK writes a one-word constant.
inline void write_operands(const vm_instruction& read, const vm_instruction& load, const tvalue* source,
                           const tvalue* loaded, tvalue& a, tvalue& b)
{
    if (read.opcode == SET_REG)
        copy_words(a, *source);
    else
        a = *source;
    if (loaded) {
        if (load.opcode == SET_REG)
            copy_words(b, *loaded);
        else
            b = *loaded;
    } else {
        b.w0.integer = load.op2;
        b.datatype = load.datatype;
    }
}

// A block of one number step, as `[s + 2]`, `[t * k]`, `[n - 1]` or
// `[x < 0.5]` compile: a read of a word or a local, a read or a load of a
// number into another register, a sum, difference, product, quotient,
// remainder or comparison of the two, END. When no compile holds it, its
// frame is within the depth limit, its reads find their frame as a leaf's
// does and every value is an integer or a real, it runs whole here, as a
// leaf block does: the three registers written as the instructions write
// them, in their order, with no block record or kind pushed (nothing in
// between can throw, allocate, recycle or run other code, and the budget
// covers the four instructions). False, with nothing written, otherwise.
// `source_of` finds a read's cell (block_read_source for a block run in
// the innermost call).
template <class Source>
__attribute__((always_inline)) inline bool step_block_whole(const interpreter_state* Z, tvalue* frame,
                                                            const block_instance* block, Source source_of)
{
    const vm_instruction* code = block->code;
    const vm_instruction& read = code[0];
    const vm_instruction& load = code[1];
    const vm_instruction& step = code[2];
    if (block->compiles != 0 || code[3].opcode != END || step.opcode >= 32 || (BLOCK_STEPS >> step.opcode & 1) == 0 ||
        step.op2 != read.op1 || step.op3 != load.op1 || load.op1 == read.op1 || frame - Z->stack > FRAME_DEPTH_LIMIT)
        return false;
    const tvalue* const source = source_of(read);
    tvalue* const a = &frame[read.op1];
    tvalue* const b = &frame[load.op1];
    tvalue* const r = &frame[step.op1];
    if (!source || !is_number_value(*source) || source == b || source == r)
        return false;
    const tvalue* loaded = nullptr;
    if (load.opcode == LOADK) {
        if (load.datatype != DT_INTEGER && load.datatype != DT_REAL)
            return false;
    } else if (!(loaded = source_of(load)) || !is_number_value(*loaded) || loaded == a || loaded == b ||
               loaded == r) {
        return false;
    }
    write_operands(read, load, source, loaded, *a, *b);
    // As the dispatch loop's handlers take them: two integers by
    // integer_step where it has a case for the operation, the rest by
    // number_step and number_compare.
    const bool compare = step.opcode == LESSER || step.opcode == GREATER || step.opcode == EQUAL;
    if (a->datatype == DT_INTEGER && b->datatype == DT_INTEGER && (compare || step.opcode == ADD ||
                                                                  step.opcode == SUBTRACT))
        integer_step(step.opcode, a->w0.integer, b->w0.integer, *r);
    else if (compare)
        number_compare(step.opcode, *a, *b, *r);
    else
        number_step(step.opcode, *a, *b, *r);
    return true;
}

[[gnu::noinline]] bool run_step_block(const interpreter_state* Z, tvalue* frame, const block_instance* block)
{
    return step_block_whole(Z, frame, block, [Z](const vm_instruction& in) { return block_read_source(Z, in); });
}

// `do` of a function hands it no arguments: its parameters past the n a
// call passes are none, never what earlier expressions left in those
// registers of its frame.
__attribute__((always_inline)) inline void set_missing_parameters(const function_record* f, tvalue* callee_base,
                                                                  int64_t n)
{
    if (n < f->descriptor_count) [[unlikely]]
        for (int64_t i = n; i < f->descriptor_count; i++)
            callee_base[i] = make_none();
}

// Whether a call of f (not native) with its frame on `callee_base` opens
// the common way when call_room says so too: a compiled body that no
// compile is working on, within the depth limit. Opening it can then
// neither fail nor run other code, so the dispatch loop does it without
// handing its budget back.
inline bool body_ready(const interpreter_state* Z, const function_record* f, const tvalue* callee_base)
{
    const block_instance* body = f->body;
    return body && body->last_instruction != -1 && body->compiles == 0 &&
           callee_base - Z->stack <= FRAME_DEPTH_LIMIT;
}

// A call whose body is `either` on a comparison of a read with a load,
// returned (STEP_OPENING_CHOICE): the body's first six instructions (the
// read, the load, the comparison, the two block constants and EITHER) run
// in the step of its DO. They write only registers of the call's frame,
// each as the instructions would, in their order.
//
// When the block chosen is a leaf (is_leaf_code) no compile holds, the leaf
// and the body's RETURN run too, and the call is over: its records would be
// popped with nothing run in between (no code runs, nothing fails,
// allocates or recycles, no error position falls inside), so it runs
// without them, in CALL_STEP_UNITS. Otherwise, when the chosen block (or
// the copy it runs while a compile holds it) is compiled, the call opens
// and the block opens in it as EITHER would open it, in
// CALL_STEP_OPEN_UNITS.
inline constexpr int64_t CALL_STEP_UNITS = 9;
inline constexpr int64_t CALL_STEP_OPEN_UNITS = 6;

// CALL_STEP_PLAIN: no step, but the call opens the common way (body_ready
// asked already). CALL_STEP_STRAIGHT: the same, for a body that runs
// straight (body_runs_straight), which the DO runs without the call's
// records as far as it can (run_straight).
enum call_step_result { CALL_STEP_DECLINED, CALL_STEP_RAN, CALL_STEP_OPENS, CALL_STEP_PLAIN, CALL_STEP_STRAIGHT };

// Whether the instruction `in` of f's body is one run_straight runs: a
// read of a word or of one of f's locals, a load of an integer, a real, a
// logic!, none or a block, a number step (the eight the dispatch loop runs
// in place), a store into a word or one of f's locals, IF or EITHER, a DO
// (which it runs only as a call of a function whose body runs straight
// too), or the RETURN that ends the call and hands the result to the
// caller.
inline bool runs_straight(const vm_instruction& in, const function_record* f)
{
    switch (in.opcode) {
    case DO:
        return true;
    case SET_REG:
    case SET_LOCAL:
        return reinterpret_cast<const function_record*>(in.op3) == f;
    case GET_TVALUE:
    case SET_TVALUE:
    case ADD:
    case SUBTRACT:
    case LESSER:
    case GREATER:
    case EQUAL:
    case MULTIPLY:
    case DIVIDE:
    case MOD:
        return true;
    case LOADK:
        return in.datatype == DT_INTEGER || in.datatype == DT_REAL || in.datatype == DT_LOGIC ||
               in.datatype == DT_NONE || in.datatype == DT_BLOCK;
    case IF:
    case EITHER:
        return true;
    case RETURN:
        return in.op2 == JUMP_RETURN;
    default:
        return false;
    }
}

// Whether f's compiled body is made only of instructions run_straight
// runs, its only RETURN the last: no jump or native, so nothing in it but
// a block a choice opens or a DO can run other code, and nothing but such
// a block or DO, a number step on other values or a store SET_TVALUE's
// fast path declines can fail. A body of more than STRAIGHT_LENGTH
// instructions is not taken: a straight run's units and stops are kept in
// 32 bits.
// Asked once per plan of the body (ask_opening keeps the answer in f's
// record).
inline constexpr int32_t STRAIGHT_LENGTH = 1 << 20;
bool body_runs_straight(const block_instance* body, const function_record* f)
{
    const int32_t last = body->last_instruction;
    const vm_instruction* const code = body->code;
    if (last < 1 || last >= STRAIGHT_LENGTH || code[last].opcode != RETURN)
        return false;
    for (int32_t i = 0; i <= last; i++)
        if (!runs_straight(code[i], f) || (code[i].opcode == RETURN && i != last))
            return false;
    return true;
}

// Whether `in` reads a register of a frame other than f's own.
__attribute__((always_inline)) inline bool reads_other_frame(const vm_instruction& in, const function_record* f)
{
    return in.opcode == SET_REG && reinterpret_cast<const function_record*>(in.op3) != f;
}

// SET_LOCAL's store of v into the local whose word cell is `cell`, on the
// call's frame `frame`: the value in its slot, and the cell marked with
// what a read of the word then calls (a function, an operator, a routine)
// or as a plain local.
[[gnu::always_inline]] inline void store_local(tvalue* cell, tvalue* frame, const tvalue& v)
{
    frame[cell->w1.half.low] = v;
    if (v.datatype == DT_FUNCTION || v.datatype == DT_OPERATOR || v.datatype == DT_ROUTINE) {
        cell->datatype = v.datatype == DT_FUNCTION ? LOCAL_FUNCTION
                         : v.datatype == DT_OPERATOR ? LOCAL_OPERATOR
                                                     : LOCAL_ROUTINE;
        cell->w0 = v.w0;
    } else {
        cell->datatype = LOCAL_WORD;
    }
}

// What run_straight did: the units it spent, and the index of the first
// instruction it did not run, or -1 when it ran the body to its RETURN.
// Two machine registers. A run stopped inside a call its body made (a DO
// of a function whose body runs straight, the function kept in
// Z->straight_callee) gives the index of that DO in the low 32 bits and
// one more than the index it stopped at in the callee's body above them.
struct straight_run {
    int64_t units;
    int64_t stop;
};
inline constexpr int STRAIGHT_INNER_SHIFT = 32;

// Room on the call and kind stacks for two calls opened one inside the
// other.
__attribute__((always_inline)) inline bool two_calls_room(const interpreter_state* Z)
{
    return static_cast<uint32_t>(Z->top_of_ci + 2) < Z->ci_size &&
           static_cast<uint32_t>(Z->top_of_kinds + 2) < Z->kinds_size;
}

// A straight run of f's body that stops before the instruction k for
// what that instruction is or finds (not for the countdown). Such a call
// opens its records part-way, having run the instructions before k
// without the dispatch loop's own steps (the fused reads and calls), and
// a body that calls a function that does not run straight, or chooses a
// block that opens, stops so at nearly every call. So after STRAIGHT_STOPS
// such stops f's calls open plain, while what f's record says of the body
// holds; a few are allowed for the stops of a body's first calls (its
// blocks not compiled yet). A run stopped at a DO inside the call it made
// counts as the outer body's stop, not the callee's: the callee runs
// straight, with that call inside, where its own calls are opened.
inline constexpr uint8_t STRAIGHT_STOPS = 16;
[[gnu::noinline]] void note_stop(function_record* f)
{
    if (++f->straight_stops >= STRAIGHT_STOPS)
        f->opening = BODY_OPENS_PLAIN;
}
[[gnu::noinline]] straight_run declined(function_record* f, int64_t units, int64_t k)
{
    note_stop(f);
    return {units, k};
}

// The call of f's body, which runs straight, on its frame `frame` with n
// arguments passed, without its records: the parameters not passed set to
// none, as opening the call sets them, then each instruction written as its
// handler writes it when the dispatch loop runs it one by one, while the
// countdown covers it (`room`: the units before the loop's head would look
// at the budget). A block an IF or EITHER chooses runs only whole, as
// OPEN_BLOCK runs it (a leaf, or a block of one number step, no compile
// holding it, its reads of f's locals from this frame), with the units
// that takes covered too. The call is over when the body ran to its
// RETURN (the result in its cell, frame[0]); otherwise the call opens at
// the first instruction not run, which runs next with the records in
// place: one the countdown does not cover, a number step on values other
// than two numbers, a store SET_TVALUE's fast path declines, a block that
// would open (and may fail there, at its own position).
// Why the records can be left out: up to there nothing can throw, stop
// for the budget or trace, allocate (so the call's end would recycle
// nothing), run other code or see them; an instruction reads f's locals
// from the frame the call would enter, and opening the call at the first
// instruction not run writes what opening it at the DO would, since
// nothing it saves has changed. Out of line: the dispatch loop's machine
// frame, which every nested run carries, does not pay for its locals.
//
// A DO in the body runs here only as a call of a function g whose record
// says its body runs straight too (asked as run_call_step asks it), within
// the depth limit and with room for both calls, and only one level deep
// (`inner`: a run inside another stops at its DO). g's body then runs the
// same way on g's frame, the DO's unit spent as NEXT() would spend it.
// Run to its RETURN, g's call is over as its RETURN in place would end
// it, and f's body goes on after the DO. Stopped part-way, both calls
// open: f's at the DO, going on after it, and g's at the instruction g's
// run stopped before, as the instructions one by one would have opened
// them. A DO of anything else, or declined, is where f's run stops.
[[gnu::noinline]] straight_run run_straight(interpreter_state* Z, function_record* f, tvalue* frame,
                                            int64_t n, int64_t room, bool inner)
{
    set_missing_parameters(f, frame, n);
    const vm_instruction* const code = f->body->code;
    // A read of a block's as a block's SET_REG finds it in f's call.
    const auto source_of = [f, frame](const vm_instruction& in) -> const tvalue* {
        if (in.opcode == GET_TVALUE)
            return reinterpret_cast<const tvalue*>(in.op2);
        if (in.opcode != SET_REG || reinterpret_cast<const function_record*>(in.op3) != f)
            return nullptr;
        return frame + in.op2;
    };
    // Each instruction is reached by one indirect jump from the opcode's
    // low byte, at the end of the one before, as the dispatch loop reaches
    // its handlers: no switch with its range check, and a jump of its own
    // after each kind of instruction. The units spent so far are k, one
    // for each instruction run, and `extra`, those of the blocks run
    // whole and of a call run inside; the countdown covers instruction k
    // while k is below `limit`, which is room - extra.
    // body_runs_straight lets in only the opcodes below; any other stops
    // the run there, to open the call at it.
#define STRAIGHT_LABEL(n)                                                                        \
    (n) == SET_REG       ? &&s_SET_REG                                                           \
    : (n) == GET_TVALUE  ? &&s_GET_TVALUE                                                        \
    : (n) == LOADK       ? &&s_LOADK                                                             \
    : (n) == SET_TVALUE  ? &&s_SET_TVALUE                                                        \
    : (n) == SET_LOCAL   ? &&s_SET_LOCAL                                                         \
    : (n) == ADD         ? &&s_ADD                                                               \
    : (n) == SUBTRACT    ? &&s_SUBTRACT                                                          \
    : (n) == LESSER || (n) == GREATER || (n) == EQUAL ? &&s_COMPARE                             \
    : (n) == MULTIPLY || (n) == DIVIDE || (n) == MOD ? &&s_PRODUCT                              \
    : (n) == IF || (n) == EITHER ? &&s_CHOICE                                                    \
    : (n) == DO          ? &&s_DO                                                                \
    : (n) == RETURN      ? &&s_RETURN                                                            \
                         : &&s_other
#define STRAIGHT_4(n) STRAIGHT_LABEL(n), STRAIGHT_LABEL((n) + 1), STRAIGHT_LABEL((n) + 2), STRAIGHT_LABEL((n) + 3)
#define STRAIGHT_16(n) STRAIGHT_4(n), STRAIGHT_4((n) + 4), STRAIGHT_4((n) + 8), STRAIGHT_4((n) + 12)
#define STRAIGHT_64(n) STRAIGHT_16(n), STRAIGHT_16((n) + 16), STRAIGHT_16((n) + 32), STRAIGHT_16((n) + 48)
    static void* const labels[256] = {STRAIGHT_64(0), STRAIGHT_64(64), STRAIGHT_64(128), STRAIGHT_64(192)};
#undef STRAIGHT_64
#undef STRAIGHT_16
#undef STRAIGHT_4
#undef STRAIGHT_LABEL
// The next instruction, when the countdown covers it.
#define STRAIGHT_NEXT()                           \
    do {                                          \
        if (++k >= limit)                         \
            return {k + extra, k};                \
        in = &code[k];                            \
        goto* labels[in->opcode & 0xFF];          \
    } while (0)
    int64_t k = 0;
    int64_t extra = 0;
    int64_t limit = room;
    if (limit <= 0)
        return {0, 0};
    const vm_instruction* in = &code[0];
    goto* labels[in->opcode & 0xFF];

s_SET_REG:
    copy_words(frame[in->op1], frame[in->op2]);
    STRAIGHT_NEXT();
s_GET_TVALUE:
    frame[in->op1] = *reinterpret_cast<const tvalue*>(in->op2);
    STRAIGHT_NEXT();
s_LOADK:
    if (in->datatype == DT_BLOCK) {
        load_block_constant(*in, frame);
    } else {
        if (in->datatype != DT_NONE)
            frame[in->op1].w0.integer = in->op2;
        frame[in->op1].datatype = in->datatype;
    }
    STRAIGHT_NEXT();
s_SET_TVALUE:
    if (!store_word(Z, frame, *in))
        return declined(f, k + extra, k);
    STRAIGHT_NEXT();
s_SET_LOCAL:
    store_local(reinterpret_cast<tvalue*>(in->op1), frame, frame[in->op2]);
    STRAIGHT_NEXT();
// A sum or a difference of two integers here, with its opcode known;
// any other values, and the comparisons, at s_STEP.
#define STRAIGHT_SUM(op)                                                                          \
    do {                                                                                          \
        const tvalue& a = frame[in->op2];                                                         \
        const tvalue& b = frame[in->op3];                                                         \
        if (a.datatype != DT_INTEGER || b.datatype != DT_INTEGER)                                 \
            goto s_STEP;                                                                          \
        integer_step(op, a.w0.integer, b.w0.integer, frame[in->op1]);                             \
        STRAIGHT_NEXT();                                                                          \
    } while (0)
s_ADD:
    STRAIGHT_SUM(ADD);
s_SUBTRACT:
    STRAIGHT_SUM(SUBTRACT);
#undef STRAIGHT_SUM
s_COMPARE:
s_STEP: {
    const tvalue& a = frame[in->op2];
    const tvalue& b = frame[in->op3];
    if (a.datatype == DT_INTEGER && b.datatype == DT_INTEGER)
        integer_step(in->opcode, a.w0.integer, b.w0.integer, frame[in->op1]);
    else if (!(in->opcode == ADD || in->opcode == SUBTRACT ? number_step<true>(in->opcode, a, b, frame[in->op1])
                                                           : number_compare(in->opcode, a, b, frame[in->op1])))
        return declined(f, k + extra, k);
    STRAIGHT_NEXT();
}
s_PRODUCT:
    if (!number_step(in->opcode, frame[in->op2], frame[in->op3], frame[in->op1]))
        return declined(f, k + extra, k);
    STRAIGHT_NEXT();
s_CHOICE: {
    tvalue* const cond = &frame[in->op1];
    const bool taken = !is_false(cond);
    if (in->opcode == IF && !taken) {
        *cond = make_none();
        STRAIGHT_NEXT();
    }
    const tvalue* const branch = &frame[taken ? in->op2 : in->op3];
    if (branch->datatype != DT_BLOCK) {
        *cond = *branch;
        STRAIGHT_NEXT();
    }
    // The block's own units (2 or 4) after this one's, covered as
    // OPEN_BLOCK asks: the countdown after them still above 0.
    const block_instance* const block = block_of(branch);
    const int32_t last = block->last_instruction;
    // A stop for the countdown is not counted (declined).
    if (last == 1 && block->compiles == 0 && cond - Z->stack <= FRAME_DEPTH_LIMIT && is_leaf_code(block->code)) {
        if (k + 2 >= limit)
            return {k + extra, k};
        const vm_instruction& value = block->code[0];
        if (reads_other_frame(value, f))
            return declined(f, k + extra, k);
        run_leaf_value(value, cond, frame);
        extra += 2;
        limit -= 2;
        STRAIGHT_NEXT();
    }
    if (last == 3) {
        if (k + 4 >= limit)
            return {k + extra, k};
        if (step_block_whole(Z, cond, block, source_of)) {
            extra += 4;
            limit -= 4;
            STRAIGHT_NEXT();
        }
    }
    return declined(f, k + extra, k);
}
s_DO: {
    // A call inside the inner run: the outer one counts the stop (below),
    // so that it opens plain after a few and this body runs straight from
    // the DO that calls it, its calls inside.
    if (inner)
        return {k + extra, k};
    // The DO's unit is this one; the callee's after it.
    const tvalue& called = frame[in->op1];
    if (called.datatype != DT_FUNCTION && called.datatype != DT_OPERATOR)
        return declined(f, k + extra, k);
    function_record* const g = function_of(&called);
    tvalue* const callee_base = frame + in->op1 - in->op2;
    // What g's record says of its body holds (run_call_step): it is
    // compiled, no compile holds it, g is no native.
    if (g->opening != BODY_RUNS_STRAIGHT || g->opened_body != g->body || g->opened_drops != plans_dropped ||
        callee_base > Z->stack + FRAME_DEPTH_LIMIT || !two_calls_room(Z))
        return declined(f, k + extra, k);
    Z->straight_callee = g;
    const int64_t left = limit - k - 1;
    const straight_run callee = run_straight(Z, g, callee_base, in->op2, left, true);
    if (callee.stop >= 0) {
        if (callee.units < left && g->body->code[callee.stop].opcode == DO)
            note_stop(f);
        return {k + extra + 1 + callee.units, k | (callee.stop + 1) << STRAIGHT_INNER_SHIFT};
    }
    extra += callee.units;
    limit -= callee.units;
    STRAIGHT_NEXT();
}
s_RETURN:
    // The last (body_runs_straight).
    copy_words(frame[0], frame[in->op1]);
    return {k + extra + 1, -1};
s_other:
    // Not reached: body_runs_straight lets in no other opcode.
    return declined(f, k + extra, k);
#undef STRAIGHT_NEXT
}


// Room on the call, block and kind stacks for a call opened together with
// its block.
__attribute__((always_inline)) inline bool call_and_block_room(const interpreter_state* Z)
{
    return static_cast<uint32_t>(Z->top_of_ci + 1) < Z->ci_size &&
           static_cast<uint32_t>(Z->top_of_bi + 1) < Z->bi_size &&
           static_cast<uint32_t>(Z->top_of_kinds + 2) < Z->kinds_size;
}

// Whether a compiled block is a leaf (is_leaf_code): one read or load, END.
__attribute__((always_inline)) inline bool is_leaf_block(const block_instance* block)
{
    return block->last_instruction == 1 && is_leaf_code(block->code);
}

// Whether the block the choice chose can run in the step, asked of the
// block as it is now: a leaf no compile holds, whose read (if any) is of
// f's own frame, or compiled code with room to open it. A block a compile
// is working on opens as EITHER opens it: `block` becomes its copy, when
// the copy is made already and bound as the block is.
__attribute__((always_inline)) inline bool ask_block(const interpreter_state* Z, const function_record* f,
                                                     block_instance*& block, bool& leaf)
{
    // A block not compiled yet has no code.
    leaf = block->compiles == 0 && is_leaf_block(block);
    if (block->compiles != 0) {
        const block_instance* const held = block;
        block = held_copy(held);
        if (!block || block->context != held->context)
            return false;
    }
    if (leaf)
        return !reads_other_frame(block->code[0], f);
    return block->last_instruction != -1 && block->compiles == 0 && call_and_block_room(Z);
}

// Settles the blocks of a copy that holds (see opening_copy) that allow
// it: each gets a plan (a held block's copy gets one), so that a change to
// it drops the copy. A held block is settled anew each time.
[[gnu::noinline]] void settle_blocks(opening_copy& copy)
{
    for (int i = 0; i < 2; i++) {
        if (copy.blocks[i] >= OPENING_LEAF)
            continue;
        copy.blocks[i] = OPENING_ASKS;
        auto* block = reinterpret_cast<block_instance*>(copy.code[3 + i].op2);
        if (block->compiles != 0) {
            block_instance* held = held_copy(block);
            if (held && held->context == block->context && held->compiles == 0 && held->last_instruction >= 0 &&
                (held->steps || plan_steps(held))) {
                copy.held[i] = held;
                copy.blocks[i] = OPENING_HELD;
            }
            continue;
        }
        if (block->last_instruction < 0 || (!block->steps && !plan_steps(block)))
            continue;
        if (!is_leaf_block(block))
            copy.blocks[i] = OPENING_OPENS;
        else if (!reads_other_frame(block->code[0], copy.f))
            copy.blocks[i] = OPENING_LEAF;
    }
    copy.marks = compile_marks_changed;
}

// The registers the first six instructions of a body that opens with a
// choice (body_opens_with_choice) write, the read's `source` checked and
// the comparison's outcome `holds` known, as they leave them; gives the
// choice's register. A register a later one of them writes again is
// written once where what it leaves there is the same: the read's
// register is mostly the choice's, whose logic! takes the read's flags and
// slot with it, and a loaded constant's is mostly a block constant's,
// which keeps the flags and slot the load kept.
template <bool LOCAL_LOAD>
__attribute__((always_inline)) inline tvalue* write_opening_registers(const vm_instruction* code,
                                                                      tvalue* callee_base, const tvalue* source,
                                                                      bool holds)
{
    const vm_instruction& read = code[0];
    const vm_instruction& load = code[1];
    const vm_instruction& step = code[2];
    const bool read_is_choice = read.op1 == step.op1;
    if (!read_is_choice) [[unlikely]]
        copy_words(callee_base[read.op1], *source);
    // The load is read again from its instruction: run_choice_step keeping
    // what it loaded until here took registers that it then spilled for.
    tvalue& b = callee_base[load.op1];
    if (LOCAL_LOAD) {
        // A local's read writes the flags and slot too, which a block
        // constant written over it keeps.
        copy_words(b, callee_base[load.op2]);
    } else if (load.opcode == GET_TVALUE) [[unlikely]] {
        b = *reinterpret_cast<const tvalue*>(load.op2);
    } else if (load.op1 != code[3].op1 && load.op1 != code[4].op1) [[unlikely]] {
        b.w0.integer = load.op2;
        set_datatype_word(b, DT_INTEGER);
    }
    // The comparison's logic!, as integer_step writes it (here, where the
    // dispatch loop would call integer_step out of line). The choice's
    // register is found again from the instruction: kept from the depth
    // check, it took a register the step spilled for.
    tvalue* const frame = &callee_base[step.op1];
    frame->w0.integer = holds;
    if (read_is_choice) [[likely]]
        set_tail_word(*frame, tail_with_datatype(tail_word(*source), DT_LOGIC));
    else
        set_datatype_word(*frame, DT_LOGIC);
    load_block_constant(code[3], callee_base);
    load_block_constant(code[4], callee_base);
    return frame;
}

// The call of f on `callee_base` with n arguments as one step, as above,
// reading the body's first five instructions from `code`: the body's own,
// or those of `copy` (opening_copy in state.h), which holds. The blocks a
// copy has settled are not asked again.
// The caller has seen that the body is compiled and no compile holds it,
// room on the run stack, that the countdown covers CALL_STEP_UNITS and
// that the body opens with a choice (STEP_OPENING_CHOICE, or
// opens_with_local_choice for LOCAL_LOAD). Within the
// depth limit, the parameters the call does not pass are none first, as
// when the call opens; beyond that nothing is written when the call is no
// such call or its values leave the integer path (CALL_STEP_DECLINED). For
// CALL_STEP_OPENS, `block` is the block to open on `frame`, the choice's
// register, going on after EITHER; the call, block and kind stacks have
// room for the call and the block. A whole call (CALL_STEP_RAN) pushes no
// record, so it asks for no room on them.
template <bool LOCAL_LOAD>
__attribute__((always_inline)) inline call_step_result run_choice_step(const interpreter_state* Z,
                                                                       opening_copy* copy,
                                                                       const vm_instruction* code,
                                                                       function_record* f, tvalue* callee_base,
                                                                       int64_t n, block_instance*& block,
                                                                       tvalue*& frame, uint8_t* verdicts = nullptr)
{
    const vm_instruction& read = code[0];
    const vm_instruction& load = code[1];
    const vm_instruction& step = code[2];
    // The choice's register lies past the frame's start: within the limit,
    // so is the frame.
    if (&callee_base[step.op1] - Z->stack > FRAME_DEPTH_LIMIT)
        return CALL_STEP_DECLINED;
    set_missing_parameters(f, callee_base, n);

    // What the read and the load find, before anything else is written. A
    // copy's read of a register is of f's own frame: copies are taken only
    // so. LOCAL_LOAD: the read is of a local of f's too (the caller saw).
    if (!LOCAL_LOAD && !copy && reads_other_frame(read, f)) [[unlikely]]
        return CALL_STEP_DECLINED;
    const tvalue* source = reinterpret_cast<const tvalue*>(read.op2);
    if (LOCAL_LOAD || read.opcode == SET_REG) [[likely]]
        source = &callee_base[read.op2];
    // LOCAL_LOAD: the load reads one of f's locals (opens_with_local_choice).
    const tvalue* loaded = LOCAL_LOAD                  ? &callee_base[load.op2]
                           : load.opcode == GET_TVALUE ? reinterpret_cast<const tvalue*>(load.op2)
                                                       : nullptr;
    if (source->datatype != DT_INTEGER || (loaded && loaded->datatype != DT_INTEGER))
        return CALL_STEP_DECLINED;
    const int64_t x = source->w0.integer;
    const int64_t y = loaded ? loaded->w0.integer : load.op2;
    // The step is a comparison (body_opens_with_choice).
    const bool holds = integer_compare(step.opcode, x, y);
    block = reinterpret_cast<block_instance*>(code[holds ? 3 : 4].op2);
    const uint8_t settled = copy       ? copy->blocks[holds ? 0 : 1]
                            : verdicts ? verdicts[holds ? 0 : 1]
                                       : uint8_t{OPENING_ASKS};
    bool leaf;
    if (settled >= OPENING_LEAF) [[likely]] {
        leaf = settled == OPENING_LEAF;
        if (!leaf && !call_and_block_room(Z))
            return CALL_STEP_DECLINED;
    } else if (settled == OPENING_HELD && copy->marks == compile_marks_changed &&
               copy->held[holds ? 0 : 1]->context == block->context) {
        // Opened as EITHER opens a block a compile is working on.
        block = copy->held[holds ? 0 : 1];
        leaf = false;
        if (!call_and_block_room(Z))
            return CALL_STEP_DECLINED;
    } else {
        if (copy && (++copy->tries & 15) == 0)
            settle_blocks(*copy);
        block_instance* const chosen = block;
        if (!ask_block(Z, f, block, leaf))
            return CALL_STEP_DECLINED;
        // A local choice's block, compiled with no compile holding it (not
        // the copy of one that a compile holds), is settled in f's record
        // once it has a plan: a change to it drops that plan, and with it
        // what the record says of f's body.
        if (verdicts && block == chosen && block->compiles == 0 && (block->steps || plan_steps(block)))
            verdicts[holds ? 0 : 1] = leaf ? uint8_t{OPENING_LEAF} : uint8_t{OPENING_OPENS};
    }

    // A whole call (a leaf block): once it is over only its result cell,
    // register 0, is seen again. The registers the body's first
    // instructions write lie past the caller's live registers then, as the
    // frame of any call does. In the common shape (a read into the
    // choice's register, a loaded integer, and a leaf that reads a local
    // into its register 0, as `either n < 2 [n] [...]`) their writes are
    // left out, since the leaf's read is of none of them. Of what they
    // would leave there only the choice register's flags and slot could
    // show (a later write of part of a cell, as a constant's load, keeps
    // them), so that register's tail word is written as the leaf's copy
    // would leave it; the load and the block constants keep the flags and
    // slot of theirs as they are.
    if (leaf) {
        const vm_instruction& value = block->code[0];
        if (!LOCAL_LOAD && value.opcode == SET_REG && value.op1 == 0 && read.op1 == step.op1 &&
            load.opcode == LOADK) [[likely]] {
            const tvalue& v = callee_base[value.op2];
            copy_words(callee_base[0], v);
            set_tail_word(callee_base[step.op1], tail_word(v));
            return CALL_STEP_RAN;
        }
        // Another leaf: the writes, its value, then the RETURN of the
        // choice's register into the result cell.
        frame = write_opening_registers<LOCAL_LOAD>(code, callee_base, source, holds);
        run_leaf_value(block->code[0], frame, callee_base);
        copy_words(callee_base[0], *frame);
        return CALL_STEP_RAN;
    }
    frame = write_opening_registers<LOCAL_LOAD>(code, callee_base, source, holds);
    return CALL_STEP_OPENS;
}

// What run_local_choice_step gives back: the result, and for
// CALL_STEP_OPENS the block (its frame is the choice's register). Returned
// in two machine registers, not written through references: those kept the
// dispatch loop's own locals in memory, and a record returned through
// memory took a slot of the dispatch loop's frame in a sanitizer build.
struct local_choice_step {
    block_instance* block;
    call_step_result result;
};

// The call step of a body whose choice compares two of f's own locals,
// found by a call that finds no copy (such a body is never copied): out of
// line, since inlined beside the common step it made every call dearer,
// and in a sanitizer build it grew the dispatch loop's frame, which every
// nested run carries. CALL_STEP_PLAIN for any other body.
// The caller has seen that the body opens so (BODY_OPENS_WITH_LOCAL_CHOICE)
// with f's own locals.
// `verdicts`: f's record's settled blocks (function.h), when what the
// record says of the body holds; null otherwise.
[[gnu::noinline]] local_choice_step run_local_choice_step(const interpreter_state* Z, const vm_instruction* code,
                                                          function_record* f, tvalue* callee_base, int64_t n,
                                                          uint8_t* verdicts)
{
    block_instance* block = nullptr;
    tvalue* frame = nullptr;
    const call_step_result result =
        run_choice_step<true>(Z, nullptr, code, f, callee_base, n, block, frame, verdicts);
    return {block, result};
}

// How f's body opens, asked of it as it is now by a call whose frame
// starts on `callee_base`, or -1 when the call cannot open the common way
// (f is native, or body_ready says no). From the body's plan (made here
// where it can be, as step_at would make it: body_ready saw it compiled
// with no compile holding it), kept in f's record for the calls after this
// one while the plan stands; from its instructions without one, then with
// OPENING_UNKEPT set. The choice on two locals is the call step's when
// they are f's. Out of line, asked once per plan: inlined in the call step
// it took the dispatch loop's registers, and its machine frame 16 bytes
// more, which every nested run carries.
inline constexpr int OPENING_UNKEPT = 0x100;
[[gnu::noinline]] int ask_opening(const interpreter_state* Z, function_record* f, const tvalue* callee_base)
{
    if (f->native != 0 || !body_ready(Z, f, callee_base))
        return -1;
    block_instance* const body = f->body;
    const uint8_t* steps = body->steps;
    if (!steps) [[unlikely]]
        steps = plan_steps(body);
    body_opening opening =
        steps ? planned_opening(body, steps) : body_opening_of(body->code, body->last_instruction);
    if (opening == BODY_OPENS_WITH_LOCAL_CHOICE && reinterpret_cast<const function_record*>(body->code[0].op3) != f)
        opening = BODY_OPENS_PLAIN;
    if (opening == BODY_OPENS_PLAIN && body_runs_straight(body, f))
        opening = BODY_RUNS_STRAIGHT;
    if (!steps) [[unlikely]]
        return opening | OPENING_UNKEPT;
    f->opening = opening;
    f->opened_blocks[0] = f->opened_blocks[1] = OPENING_ASKS;
    f->straight_stops = 0;
    f->opened_body = body;
    f->opened_drops = plans_dropped;
    return opening;
}

// Whether `copy` holds f's body's first instructions as its code is now.
__attribute__((always_inline)) inline bool copy_holds(const opening_copy& copy, const function_record* f)
{
    return copy.f == f && copy.body == f->body && copy.drops == plans_dropped;
}

// The call step (run_choice_step) of f, from a copy of its body's first
// instructions when the state holds one. Each copy is read at its own place
// in the state, not through a pointer chosen by the function: its
// instructions are then read without waiting for the function's record and
// body (design.md says what that was measured to give). A copy holds only
// of a compiled body that no compile holds, of a function that is not
// native: a call that finds no copy asks that first.
//
// A call that finds no copy runs from the body's own instructions, when it
// opens with a choice. Every fourth such call of a body that has a plan
// copies them first, into the state's two copies in turn, when the read is
// of f's own frame or of a word: copying at every one cost calls that take
// turns among three such functions a tenth of their time.
__attribute__((always_inline)) inline call_step_result run_call_step(interpreter_state* Z, function_record* f,
                                                                     tvalue* callee_base, int64_t n,
                                                                     block_instance*& block, tvalue*& frame)
{
    opening_copy& first = Z->opening_copies[0];
    opening_copy& second = Z->opening_copies[1];
    if (copy_holds(first, f)) [[likely]]
        return run_choice_step<false>(Z, &first, first.code, f, callee_base, n, block, frame);
    if (copy_holds(second, f))
        return run_choice_step<false>(Z, &second, second.code, f, callee_base, n, block, frame);
    block_instance* const body = f->body;
    body_opening opening;
    // What f's record settled of a local choice's blocks, while it holds.
    uint8_t* verdicts = f->opened_blocks;
    if (f->opened_body == body && f->opened_drops == plans_dropped) [[likely]] {
        // Asked of this body as it is now (function.h): it is compiled, no
        // compile holds it, it has its plan and f is no native; only the
        // depth is this call's own, asked below.
        opening = static_cast<body_opening>(f->opening);
    } else {
        const int asked = ask_opening(Z, f, callee_base);
        if (asked < 0)
            return CALL_STEP_DECLINED;
        opening = static_cast<body_opening>(asked & 0xFF);
        if (asked & OPENING_UNKEPT) [[unlikely]]
            verdicts = nullptr;
    }
    // The depth: a choice's step asks it of the choice's register, which
    // lies past the frame's start.
    if (opening == BODY_OPENS_PLAIN)
        return callee_base > Z->stack + FRAME_DEPTH_LIMIT ? CALL_STEP_DECLINED : CALL_STEP_PLAIN;
    const vm_instruction* const code = body->code;
    if (opening == BODY_OPENS_WITH_LOCAL_CHOICE) {
        const local_choice_step step = run_local_choice_step(Z, code, f, callee_base, n, verdicts);
        block = step.block;
        frame = &callee_base[code[2].op1];
        return step.result;
    }
    if (opening == BODY_RUNS_STRAIGHT)
        return callee_base > Z->stack + FRAME_DEPTH_LIMIT ? CALL_STEP_DECLINED : CALL_STEP_STRAIGHT;
    // The choice's read is a word's (GET_TVALUE) or a register's (SET_REG).
    if (body->steps && (++Z->copy_misses & 3) == 0 && !reads_other_frame(code[0], f)) {
        opening_copy& copy = Z->opening_copies[Z->copy_misses >> 2 & 1];
        copy.f = f;
        copy.body = body;
        copy.drops = plans_dropped;
        copy.blocks[0] = copy.blocks[1] = OPENING_ASKS;
        copy.tries = 0;
        std::memcpy(copy.code, code, sizeof copy.code);
        settle_blocks(copy);
    }
    return run_choice_step<false>(Z, nullptr, code, f, callee_base, n, block, frame);
}

inline void open_inline_block(interpreter_state* Z, tvalue* frame, block_instance* block, int32_t return_ip,
                              bool outside = false)
{
    if (!outside && inline_block_ready(Z, frame, block))
        enter_inline_block(Z, frame, block, return_ip);
    else
        open_inline_block_slow(Z, frame, block, return_ip, outside);
}

void close_inline_block(interpreter_state* Z)
{
    const block_info& rec = Z->bi[Z->top_of_bi];
    Z->base = rec.base;
    Z->ip = rec.ip;
    Z->collect_base = rec.collect_base;
    Z->B = rec.B;
    Z->C = rec.C;
    Z->P = rec.P;
    Z->top_of_bi--;
    if (Z->top_of_kinds >= 0)
        Z->top_of_kinds--;
}

__attribute__((always_inline)) inline void pop_call(interpreter_state* Z)
{
    const call_info& ci = Z->ci[Z->top_of_ci];
    Z->base = ci.caller_base;
    Z->ip = ci.ip;
    Z->new_base = ci.new_base;
    Z->base_offset = ci.base_offset;
    Z->top_of_bi = ci.top_of_bi;
    Z->collect_base = ci.caller_collect_base;
    Z->top_of_collect = ci.caller_top_of_collect;
    Z->B = ci.B;
    Z->C = ci.C;
    Z->P = ci.P;
    Z->top_of_ci--;
}

// Whether the end of the running call recycles what it made.
inline bool call_recycles(const interpreter_state* Z)
{
    return __builtin_expect(Z->new_index >= Z->new_base, 0) && Z->auto_recycle &&
           !(Z->P && Z->P->retain_attribute);
}

void recycle_call(interpreter_state* Z, const tvalue* result)
{
    if (call_recycles(Z))
        end_call_recycle(Z, result);
}

// A compiled loop pass or script-function call running inline in the
// dispatch loop: what its end puts back, whichever jump code ends it.
struct inline_run {
    bool call;
    // A loop pass: the loop's condition is of a shape end_pass does not
    // run itself (condition_shape), asked once per run of passes; beside
    // `call`, where it takes no room of its own.
    bool condition_apart;
    // A loop pass: its loop record, and where the loop goes on after the
    // pass and after the loop.
    int32_t w;
    int32_t next_ip;
    int32_t after_ip;
    // A call: the function, its body before a copy was swapped in, the
    // result cell and the kind stack's top before the call. The compile
    // state at the call's open is the dispatch loop's own (loop_frames).
    // A loop pass: in place of the function, the count of plans dropped
    // (plans_dropped) when the loop's condition was last seen to be of the
    // shape body_again runs, its plan made: the shape holds while the
    // count does (NO_SHAPE_SEEN before).
    union {
        function_record* f;
        uint64_t shape_seen;
    };
    // A loop pass: in place of the body, the function of the innermost
    // call when the pass opened, whose frame is then `callee_base`. The
    // pass and the blocks it opens run in that call, so its reads and
    // stores of that function's locals find them there (call_frame), as
    // they would through the call records.
    union {
        block_instance* body;
        const function_record* locals_of;
    };
    tvalue* callee_base;
    int32_t kinds;
};
// The first runs live in the dispatch loop's own frame, which every nested
// run's machine stack carries.
static_assert(sizeof(inline_run) == 48);
// No count of plans dropped ever reaches it.
inline constexpr uint64_t NO_SHAPE_SEEN = ~uint64_t{0};

// The inline runs of one dispatch loop, innermost on top. The first few
// live in the loop's own frame. Below the first run lies a slot that is
// no run (no call, no function): the top when no run is left, so asking
// the top costs no test for an empty stack.
class run_stack {
public:
    run_stack() = default;
    run_stack(const run_stack&) = delete;
    run_stack& operator=(const run_stack&) = delete;
    ~run_stack()
    {
        if (items_ != first_)
            delete[] items_;
    }
    bool empty() const { return top_ == items_; }
    // Whether next() can hand out a slot without growing; next_in_room()
    // then hands out the same slot without asking.
    bool has_room() const { return top_ + 1 < end_; }
    inline_run& next_in_room() { return top_[1]; }
    // The slot the next push takes; push() then keeps what it holds.
    inline_run& next()
    {
        if (top_ + 1 == end_)
            grow();
        return top_[1];
    }
    void push() { top_++; }
    // The innermost run, taken off: it stays readable until the next push.
    inline_run& pop() { return *top_--; }
    inline_run& top() { return *top_; }
    // The frame of f's locals when the innermost run is a call of f: its
    // body runs at kind 1 on that frame, or in a block it opened (kind 17)
    // with that call's record innermost, where running_frame finds the same
    // frame; or when it is a loop pass run in a call of f (the pass at kind
    // 23 or a block it opened at 17, that call's record innermost: the
    // frame running_frame finds there). Null otherwise.
    tvalue* call_frame(const function_record* f) const
    {
        const function_record* const of = top_->call ? top_->f : top_->locals_of;
        return of == f ? top_->callee_base : nullptr;
    }

private:
    [[gnu::noinline]] void grow()
    {
        const size_t size = static_cast<size_t>(end_ - items_);
        auto* grown = new inline_run[size * 2]{};
        std::copy(items_, end_, grown);
        top_ = grown + (top_ - items_);
        if (items_ != first_)
            delete[] items_;
        items_ = grown;
        end_ = grown + size * 2;
    }

    inline_run first_[5]{};
    inline_run* items_ = first_;
    inline_run* top_ = first_;
    inline_run* end_ = first_ + 5;
};

// A call is over: f's body is again the one the call found, `body`, when a
// copy ran in its place.
__attribute__((always_inline)) inline void put_back_body(function_record* f, block_instance* body)
{
    if (f->body != body) [[unlikely]]
        put_back_body_slow(f, body);
}

// While a task that stopped before a loop instruction is away (see
// paused_between_passes in state.h).
struct between_passes {
    interpreter_state* Z;
    between_passes(interpreter_state* state, bool loop) : Z(state) { Z->paused_between_passes = loop; }
    ~between_passes() { Z->paused_between_passes = 0; }
    between_passes(const between_passes&) = delete;
    between_passes& operator=(const between_passes&) = delete;
};

// Puts a function's own body back when a copy ran in its place.
struct body_swap {
    function_record* f;
    block_instance* body;
    ~body_swap() { put_back_body(f, body); }
};

// The record of a call of f from the frame `base`, its own frame on
// `callee_base`, going on at `return_ip`: what its end puts back.
__attribute__((always_inline)) inline void write_call_record(interpreter_state* Z, int32_t ci, tvalue* base,
                                                             function_record* f, tvalue* callee_base,
                                                             int32_t return_ip)
{
    Z->ci[ci] = call_info{base, Z->collect_base, Z->top_of_collect, Z->B, Z->C, Z->P, f, callee_base, return_ip,
                          Z->new_base, Z->base_offset, Z->top_of_bi, Z->top_of_wi, Z->new_index + 1};
}

__attribute__((always_inline)) inline void push_call_record(interpreter_state* Z, tvalue* base, function_record* f,
                                                            tvalue* callee_base, int32_t return_ip)
{
    write_call_record(Z, push_ci(Z), base, f, callee_base, return_ip);
}

// The call record and the callee's frame, which starts on the first
// argument (register op1 - n of the caller) and receives the result.
// IN_ROOM: call_room said the call stack has room, and it is not asked
// again. SET: the parameters the call does not pass are set to none here
// (not when run_straight ran part of the body, which set them first).
template <bool IN_ROOM = false, bool SET = true>
__attribute__((always_inline)) inline void enter_call(interpreter_state* Z, tvalue* base, function_record* f,
                                                      tvalue* callee_base, int64_t n, int32_t return_ip)
{
    if (SET)
        set_missing_parameters(f, callee_base, n);
    if (IN_ROOM)
        write_call_record(Z, ++Z->top_of_ci, base, f, callee_base, return_ip);
    else
        push_call_record(Z, base, f, callee_base, return_ip);
    Z->new_base = Z->new_index + 1;
    Z->base = callee_base;
    Z->base_offset = Z->top_of_bi + 1;
    Z->collect_base = Z->top_of_collect + 1;
    Z->C = f->locals;
}

// The compiled body of f, `running` (f->body, read by the caller), starts
// at its first instruction; `body` is the function's own body when a copy
// runs in its place. IN_ROOM: call_room said the kind stack has room, and
// it is not asked again.
template <bool IN_ROOM = false>
__attribute__((always_inline)) inline void start_body(interpreter_state* Z, function_record* f,
                                                      block_instance* body, block_instance* running,
                                                      tvalue* callee_base, inline_run& run)
{
    run.call = true;
    run.f = f;
    run.body = body;
    run.callee_base = callee_base;
    const int32_t k = Z->top_of_kinds;
    run.kinds = k;
    if (IN_ROOM) {
        Z->kinds[k + 1] = 1;
        Z->kind_marks[k + 1] = kind_marks_over(Z->kind_marks[k], 1);
        Z->top_of_kinds = k + 1;
    } else {
        push_kind(Z, 1);
    }
    Z->P = f;
    Z->ip = 0;
    Z->B = running;
}

// The call of f (its frame on `callee_base`, n arguments passed, from the
// frame `base`, going on at `return_ip`) whose straight run stopped at
// `stop` (run_straight): it opens at the instruction the run stopped
// before, the parameters set by the run already, its run written into the
// innermost slot of `runs` (pushed by the caller). A run stopped inside
// the call f's body made opens that call too (Z->straight_callee, the DO
// of f's body in the low bits of `stop`), going on after the DO, at the
// instruction its own run stopped before, its run pushed on `runs`: both
// as the DO and the instructions one by one would have opened them (call
// room for both seen). Gives the frame that goes on, and leaves its block
// in Z->B and the index to go on from in Z->ip. Out of line: the dispatch
// loop's frame, which every nested run carries, keeps no slot for it.
[[gnu::noinline]] tvalue* open_stopped_straight(interpreter_state* Z, tvalue* base, function_record* f,
                                                tvalue* callee_base, int64_t n, int32_t return_ip, int64_t stop,
                                                run_stack& runs)
{
    block_instance* const body = f->body;
    enter_call<true, false>(Z, base, f, callee_base, n, return_ip);
    start_body<true>(Z, f, body, body, callee_base, runs.top());
    const int32_t k = static_cast<int32_t>(stop);
    Z->ip = k;
    if (stop >> STRAIGHT_INNER_SHIFT) [[unlikely]] {
        function_record* const g = Z->straight_callee;
        const vm_instruction& in = body->code[k];
        tvalue* const frame = callee_base + in.op1 - in.op2;
        block_instance* const inner = g->body;
        enter_call<true, false>(Z, callee_base, g, frame, in.op2, k + 1);
        start_body<true>(Z, g, inner, inner, frame, runs.next());
        runs.push();
        Z->ip = static_cast<int32_t>((stop >> STRAIGHT_INNER_SHIFT) - 1);
        return frame;
    }
    return callee_base;
}

// A call of f opened together with the block its body's choice opens on
// `frame` (run_call_step's CALL_STEP_OPENS): the records and state fields
// enter_call, start_body and enter_inline_block would write, each written
// once. run_call_step saw room on the call, block, kind and run stacks;
// the parameters are set.
__attribute__((always_inline)) inline void enter_call_and_block(interpreter_state* Z, tvalue* base,
                                                                function_record* f, tvalue* callee_base,
                                                                int32_t return_ip, inline_run& run, tvalue* frame,
                                                                block_instance* block)
{
    // The call stack has room (call_and_block_room).
    const int32_t ci = ++Z->top_of_ci;
    write_call_record(Z, ci, base, f, callee_base, return_ip);
    const int32_t bi = Z->top_of_bi;
    const int32_t collect_base = Z->top_of_collect + 1;
    const int32_t new_base = Z->new_index + 1;
    Z->bi[bi + 1] = block_info{callee_base, collect_base, CALL_STEP_OPEN_UNITS, f->body, f->locals, f, 0};
    Z->top_of_bi = bi + 1;
    Z->new_base = new_base;
    Z->base_offset = bi + 1;
    Z->collect_base = collect_base;
    run.call = true;
    run.f = f;
    run.body = f->body;
    run.callee_base = callee_base;
    const int32_t k = Z->top_of_kinds;
    run.kinds = k;
    const uint8_t marks = kind_marks_over(Z->kind_marks[k], 1);
    Z->kinds[k + 1] = 1;
    Z->kind_marks[k + 1] = marks;
    Z->kinds[k + 2] = 17;
    Z->kind_marks[k + 2] = marks;
    Z->top_of_kinds = k + 2;
    Z->base = frame;
    Z->C = block->context;
    Z->P = f;
    Z->ip = 0;
    Z->B = block;
}

// Room on the call and kind stacks for a call body_ready saw.
inline bool call_room(const interpreter_state* Z)
{
    return static_cast<uint32_t>(Z->top_of_ci + 1) < Z->ci_size &&
           static_cast<uint32_t>(Z->top_of_kinds + 1) < Z->kinds_size;
}

// Open a call of a script function: the frame starts on the first argument,
// register op1 - n of the caller, and the result lands there. Returns true
// when the compiled body is ready to run from its first instruction (`run`
// says how to end it); false when the call is over already (the body was
// compiled and run expression by expression).
bool open_call(interpreter_state* Z, tvalue* base, int64_t op1, int64_t n, int32_t return_ip, inline_run& run)
{
    function_record* f = function_of(&base[op1]);
    tvalue* callee_base = base + op1 - n;
    check_depth(Z, callee_base);
    if (!f->body)
        cannot_do(Z, "native function");
    enter_call(Z, base, f, callee_base, n, return_ip);

    // A recursive call made while the body compiles runs a copy of the body
    // (compiled by the first such call); the outer compile goes on unharmed.
    // So does one made after the body's code was forgotten while a call
    // further out is still in it.
    block_instance* const body = f->body;
    bool compiles;
    try {
        if (block_in_use(Z, body)) {
            block_instance* const run = copy_or_in_place(Z, body, JUMP_RETURN);
            if (run != body)
                install_body_copy(f, run);
        }
        compiles = f->body->last_instruction == -1;
        // Compiling recurses on the machine stack.
        if (compiles)
            check_c_stack(Z);
    } catch (...) {
        // The call never opened. Nothing further out takes its record off
        // (the compile's catcher takes off the record of the call it
        // compiles, the runs theirs): it goes here, and the error it met
        // is the caller's, in the caller's register 0.
        put_back_body(f, body);
        const tvalue carried = Z->base[0];
        pop_call(Z);
        Z->base[0] = carried;
        throw;
    }
    if (compiles) {
        const body_swap swap{f, body};
        compile_function(Z, f);
        pop_call(Z);
        return false;
    }
    start_body(Z, f, body, f->body, callee_base, run);
    return true;
}

// The end of a call's body by `r`: RUN_GOES_ON when the call is over and the caller
// goes on (at Z->ip), else the code that goes on outward. `outer` is the
// protect frame around the call, `opened` the compile state the call was
// opened in (its dispatch loop's): a jump out of a compile the body ran
// leaves that compile's state behind.
int finish_call(interpreter_state* Z, const inline_run& run, int r, const jump_frame* outer,
                const compile_state& opened)
{
    const body_swap swap{run.f, run.body};
    function_record* const f = run.f;
    opened.restore(Z);
    if (r == JUMP_WAIT || r == JUMP_PREEMPT)
        return r;
    Z->top_of_kinds = run.kinds;
    switch (r) {
    case JUMP_NORMAL:
    case JUMP_EXIT:
    case JUMP_RETURN:
        pop_call(Z);
        return RUN_GOES_ON;
    case JUMP_COMPILE_FUNCTION:
        compile_function(Z, f);
        pop_call(Z);
        return RUN_GOES_ON;
    case JUMP_FUNCTION:
        if (f->throw_attribute && outer) {
            while (Z->top_of_kinds >= 0 && Z->kinds[Z->top_of_kinds] >= 2 && Z->kinds[Z->top_of_kinds] <= 31)
                Z->top_of_kinds--;
            if (Z->top_of_kinds >= 0 && (Z->kinds[Z->top_of_kinds] == 0 || Z->kinds[Z->top_of_kinds] == 1))
                Z->top_of_kinds--;
            const call_info& rec = Z->ci[Z->top_of_ci];
            rec.caller_base[0] = run.callee_base[0];
            Z->P = rec.P;
            Z->new_base = rec.new_base;
            Z->top_of_ci--;
            return JUMP_FUNCTION;
        }
        pop_call(Z);
        return RUN_GOES_ON;
    default: {
        const tvalue carried = Z->base[0];
        pop_call(Z);
        Z->base[0] = carried;
        return r;
    }
    }
}

// A return that ends a call run inline, when its caller goes on and the
// call leaves nothing to recycle: what finish_call does for JUMP_RETURN.
// The compile state is the one the call was opened in (see loop_frames).
__attribute__((always_inline)) inline void return_in_place(interpreter_state* Z, const inline_run& run)
{
    Z->top_of_kinds = run.kinds;
    pop_call(Z);
    put_back_body(run.f, run.body);
}

// The block-record and collection floors the loop record `w` gives back
// after a pass.
__attribute__((always_inline)) inline void restore_loop_floors(interpreter_state* Z, const while_info& w)
{
    Z->collect_base = w.collect_base;
    Z->base_offset = w.base_offset;
    Z->top_of_bi = w.top_of_bi;
}

// What the loop record `w` gives back after a pass besides the frame, the
// block, the context and the kinds.
void restore_loop_state(interpreter_state* Z, const while_info& w)
{
    Z->frame_of_tokens = w.frame_of_tokens;
    Z->top_of_tokens = w.top_of_tokens;
    Z->top = w.top;
    Z->floor = w.floor;
    Z->code = w.code;
    Z->code_size = static_cast<uint32_t>(w.code_size);
    Z->top_of_code = w.top_of_code;
    Z->top_of_code_offset = w.top_of_code_offset;
    restore_loop_floors(Z, w);
}

// The loop record prepared by WHILE_BEGIN, one above the loop stack's top.
void restore_loop(interpreter_state* Z, const while_info& w)
{
    Z->base = w.base;
    restore_loop_state(Z, w);
    Z->B = w.B;
    Z->C = w.C;
    Z->top_of_kinds = w.top_of_kinds;
}

// The loop is over: the code around it gets its collection and block-record
// floors back.
void leave_loop(interpreter_state* Z, const while_info& w)
{
    Z->collect_base = w.outer_collect_base;
    Z->base_offset = w.outer_base_offset;
}

// A pass's run record takes the innermost call's function and frame, which
// its reads and stores of that function's locals find (call_frame). Out of
// line: asked once per run of passes, and the dispatch loop's machine frame
// in a sanitizer build stays as it was.
[[gnu::noinline]] void pass_locals(const interpreter_state* Z, inline_run& run)
{
    if (Z->top_of_ci >= 0) {
        run.locals_of = Z->ci[Z->top_of_ci].callee;
        run.callee_base = Z->ci[Z->top_of_ci].callee_base;
    } else {
        run.locals_of = nullptr;
    }
}

// The loop record's pass counter and the pass's frame, context and kind
// (22 while the block compiles, 23 when it runs compiled code).
void enter_pass(interpreter_state* Z, tvalue* frame, block_instance* block, int32_t next_ip, int32_t kind)
{
    const int32_t w = ++Z->top_of_wi;
    Z->wi[w].ip = next_ip;
    check_depth(Z, frame);
    Z->base = frame;
    Z->C = block->context;
    push_kind(Z, kind);
    Z->B = block;
}

// The end of a loop pass by `r`: RUN_GOES_ON when the loop goes on (the block ended:
// JUMP_COMPILE_WHILE, at next_ip) or ended by break (at after_ip), else the
// code that goes on outward.
int finish_pass(interpreter_state* Z, const inline_run& run, int r)
{
    if (r == JUMP_WAIT || r == JUMP_PREEMPT)
        return r;
    const int32_t w = run.w;
    const while_info& rec = Z->wi[w];
    Z->B = rec.B;
    if (r == JUMP_COMPILE_WHILE) {
        Z->top_of_wi = w - 1;
        restore_loop(Z, rec);
        Z->ip = run.next_ip;
        return RUN_GOES_ON;
    }
    if (r != JUMP_BREAK)
        rec.base[0] = Z->base[0];
    restore_loop(Z, rec);
    leave_loop(Z, rec);
    Z->ip = run.after_ip;
    Z->top_of_wi = w - 1;
    return r == JUMP_BREAK ? RUN_GOES_ON : r;
}

// Run a loop's condition or body block with its frame on `frame`, the
// first pass of a block not compiled yet: it compiles and runs expression
// by expression under a frame of its own.
void run_pass_compiling(interpreter_state* Z, tvalue* frame, block_instance* block, int32_t next_ip, int32_t after_ip)
{
    enter_pass(Z, frame, block, next_ip, 22);
    const inline_run run{false, false, Z->top_of_wi, next_ip, after_ip, nullptr, nullptr, nullptr, 0};
    int r = protect(Z, JUMP_COMPILE_WHILE, [Z] { make_block_code(Z); });
    if (r == JUMP_NORMAL)
        r = JUMP_COMPILE_WHILE;
    r = finish_pass(Z, run, r);
    if (r != RUN_GOES_ON)
        throw_error(Z, r);
}

// The frame of f's locals as SET_REG and SET_LOCAL find it inside a loop
// pass (kind 23): its innermost call.
tvalue* pass_local_frame(const interpreter_state* Z, const function_record* f)
{
    for (int32_t i = Z->top_of_ci; i >= 0; i--)
        if (Z->ci[i].callee == f)
            return Z->ci[i].callee_base;
    return nullptr;
}

// Where a read or a load of a group (SET_REG, GET_TVALUE) takes its value;
// null when it is no such read or its function has no running call.
const tvalue* read_source(const interpreter_state* Z, const vm_instruction& in)
{
    if (in.opcode == GET_TVALUE)
        return reinterpret_cast<const tvalue*>(in.op2);
    if (in.opcode != SET_REG)
        return nullptr;
    const tvalue* frame = pass_local_frame(Z, reinterpret_cast<function_record*>(in.op3));
    return frame ? frame + in.op2 : nullptr;
}

// The groups of `block` (see fused.h) into plan.groups from `g` on, with
// their registers on `frame`; `lo`..`hi` grows to cover every register they
// write. Returns the block's instructions (with its END), or 0 when the
// block is not made of such groups.
int64_t plan_block(const interpreter_state* Z, const block_instance* block, tvalue* frame, pass_plan& plan, int& g,
                   tvalue*& lo, tvalue*& hi)
{
    const vm_instruction* code = block->code;
    const int32_t last = block->last_instruction;
    int32_t j = 0;
    const auto writes = [&lo, &hi](tvalue* r) {
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    };
    while (j <= last && code[j].opcode != END) {
        if (g == PASS_GROUPS || j + 3 > last)
            return 0;
        const vm_instruction& read = code[j];
        const vm_instruction& load = code[j + 1];
        const vm_instruction& step = code[j + 2];
        pass_group& group = plan.groups[g];
        group = pass_group{};
        if (read.opcode == LOADK && read.datatype == DT_INTEGER && g == 0) {
            // Only as the condition's one group, its result in the
            // register loaded (plan_passes): nothing else writes it.
            group.read_constant = frame[read.op1];
            group.read_constant.w0.integer = read.op2;
            group.read_constant.datatype = DT_INTEGER;
            group.source = &group.read_constant;
        } else if (!(group.source = read_source(Z, read))) {
            return 0;
        }
        if (load.opcode == LOADK) {
            if (load.datatype != DT_INTEGER)
                return 0;
            group.constant = load.op2;
        } else if (!(group.load_from = read_source(Z, load))) {
            return 0;
        }
        if (!is_pass_step(step.opcode) || step.op2 != read.op1 || step.op3 != load.op1 || load.op1 == read.op1)
            return 0;
        group.read_to = frame + read.op1;
        group.load_to = frame + load.op1;
        group.result = frame + step.op1;
        group.step = step.opcode;
        group.result_is_read = group.result == group.read_to;
        writes(group.read_to);
        writes(group.load_to);
        writes(group.result);
        j += 3;
        const vm_instruction& store = code[j];
        const bool sum = step.opcode == ADD || step.opcode == SUBTRACT;
        if (store.opcode == SET_TVALUE && store.op2 == step.op1) {
            // A comparison's logic! stored would no longer read as an integer.
            if (!sum || !owns_context(Z, reinterpret_cast<context_record*>(store.op3)))
                return 0;
            group.store_to = reinterpret_cast<tvalue*>(store.op1);
            group.store_checked = true;
            j++;
        } else if (store.opcode == SET_LOCAL && store.op2 == step.op1) {
            tvalue* locals = sum ? pass_local_frame(Z, reinterpret_cast<function_record*>(store.op3)) : nullptr;
            if (!locals)
                return 0;
            tvalue* const cell = reinterpret_cast<tvalue*>(store.op1);
            group.store_to = locals + cell->w1.half.low;
            // A mark that is there already needs no writing again.
            if (cell->datatype != LOCAL_WORD) {
                group.local_cell = cell;
                plan.marks_cells = true;
            }
            j++;
        }
        g++;
    }
    return j <= last ? j + 1 : 0;
}

// Plan the loop of record `rec`, both blocks compiled, for whole passes,
// its DO_COND at `cond` (TEST and WHILE_END follow). False when a block is
// not made of groups, or a value a group reads could be a register the
// pass writes.
bool plan_passes(const interpreter_state* Z, const while_info& rec, const vm_instruction* cond, pass_plan& plan)
{
    block_instance* const condition = rec.condition;
    block_instance* const body = rec.body;
    tvalue* const condition_frame = rec.base + cond[0].op1;
    plan.body_frame = rec.base + cond[1].op1;
    plan.condition_value = rec.base + cond[1].op2;
    plan.marks_cells = false;
    tvalue* lo = plan.body_frame;
    tvalue* hi = plan.body_frame;
    int g = 0;
    const int64_t in_condition = plan_block(Z, condition, condition_frame, plan, g, lo, hi);
    if (in_condition == 0 || g == 0)
        return false;
    plan.condition_groups = g;
    if (plan.groups[0].source == &plan.groups[0].read_constant && (g != 1 || !plan.groups[0].result_is_read))
        return false;
    const int64_t in_body = plan_block(Z, body, plan.body_frame, plan, g, lo, hi);
    if (in_body == 0)
        return false;
    plan.groups_in_all = g;
    plan.condition_units = 2 + in_condition + 1;
    plan.units = plan.condition_units + in_body;
    // No register a pass writes, and no local's word cell it marks, may be
    // a place a group reads or checks.
    const auto apart = [&plan, g, lo, hi](const tvalue* p) {
        if (!p)
            return true;
        if (p >= lo && p <= hi)
            return false;
        for (int k = 0; plan.marks_cells && k < g; k++)
            if (plan.groups[k].local_cell == p)
                return false;
        return true;
    };
    for (int k = 0; k < g; k++) {
        const pass_group& group = plan.groups[k];
        if (!apart(group.source) || !apart(group.load_from) || (group.store_checked && !apart(group.store_to)))
            return false;
    }
    return true;
}

// A number native's op (see fused.h) for `in` on `frame`: TO of a number
// into the datatype `target` its type register was read holding (`typed`:
// that register holds it; integer! and real! convert, any other datatype
// makes the op decline when it runs), ABS or NEGATE of a number. `number`
// asks whether the block has written a number into a register, `writes`
// marks the result's register as holding one. False when the operands are
// not such registers.
template <typename number_fn, typename writes_fn>
bool plan_native_op(const vm_instruction& in, tvalue* frame, bool typed, uint16_t target, const number_fn& number,
                    const writes_fn& writes, pass_op& op)
{
    if (in.opcode == TO) {
        if (!typed || !number(in.op3))
            return false;
        op.kind = PASS_TO;
        op.step = target;
        op.a = frame + in.op3;
    } else {
        if (!number(in.op2))
            return false;
        op.kind = in.opcode == ABS ? PASS_ABS : PASS_NEGATE;
        op.a = frame + in.op2;
    }
    return (op.to = writes(in.op1)) != nullptr;
}

// A series op (see fused.h) for `in` on `frame`: PICK of the block series
// a register was read holding (`series`: the instruction's first register
// holds it) by a number, POKE of a number into it at a number, or the
// LOAD_NONE of a POKE's /free flag. `number` asks whether the block has
// written a number into a register, `writes` marks a register written (a
// number or not). False when the operands are not such registers.
template <typename number_fn, typename writes_fn>
bool plan_series_op(const vm_instruction& in, tvalue* frame, bool series, const number_fn& number,
                    const writes_fn& writes, pass_op& op)
{
    if (in.opcode == LOAD_NONE) {
        if (in.op3 < 1 || in.op3 > 4)
            return false;
        for (int64_t k = 0; k < in.op3; k++)
            if (!writes(in.op1 + k, false))
                return false;
        op.kind = PASS_LOAD_NONE;
        op.step = static_cast<uint16_t>(in.op3);
        op.to = frame + in.op1;
        return true;
    }
    if (!series)
        return false;
    op.a = frame + in.op1;
    if (in.opcode == PICK) {
        if (!number(in.op3))
            return false;
        op.kind = PASS_PICK;
        op.b = frame + in.op3;
    } else {
        if (!number(in.op2) || !number(in.op3))
            return false;
        op.kind = PASS_POKE;
        op.b = frame + in.op2;
        op.read_to = frame + in.op3;
    }
    return (op.to = writes(in.op1, true)) != nullptr;
}

int64_t plan_block_ops(const interpreter_state* Z, const block_instance* block, tvalue* frame, op_plan& plan, int& n,
                       tvalue*& lo, tvalue*& hi);

// What a branch op planned leaves: the instructions it takes of its block
// (the block constants and EITHER or IF), the condition's register, and
// whether the value left there is a number on every path.
struct branch_planned {
    int32_t instructions;
    int64_t condition;
    bool number;
};

// Whether the ops from `from` to `to` of one block leave a number in
// `frame`'s first register (its value), given whether it held one before.
inline bool leaves_number(const op_plan& plan, int from, int to, const tvalue* frame, bool number)
{
    for (int k = from; k < to;) {
        const pass_op& op = plan.ops[k];
        if (op.planned == PASS_BRANCH) {
            const pass_branch& branch = plan.branches[op.step];
            if (op.to == frame)
                number = branch.leaves_number;
            k += 1 + branch.arm_ops[0] + branch.arm_ops[1];
            continue;
        }
        if (op.planned == PASS_LOAD_NONE) {
            if (frame >= op.to && frame < op.to + op.step)
                number = false;
        } else if (op.planned != PASS_STORE && op.planned != PASS_STORE_LOCAL && op.to == frame) {
            number = op.planned != PASS_COMPARE && op.planned != PASS_SELECT && op.planned != PASS_APPEND;
        }
        k++;
    }
    return number;
}

// A branch at `code[j]`, a block constant's LOADK, into plan.ops at `n`
// (see pass_branch in fused.h): the block constants and EITHER, or the one
// constant and IF, all on the condition's register, which the block has
// written (`written[r]` is not 0; `number` marks a number there), and each
// block chosen compiled, no compile holding it, within the depth limit and
// made of ops. Its blocks' frame is the condition's register, as EITHER and
// IF open them. A read just before it into the condition's register reads
// its cell for the condition alone, which may then hold any value but a
// heap one. False when it is no such branch; a block not compiled yet (its
// first run compiles it) sets plan.branch_waits, and the rest is planned
// on as if its blocks left a number, to know whether the loop could be
// planned at all.
bool plan_branch_op(const interpreter_state* Z, const vm_instruction* code, int32_t j, int32_t last, tvalue* frame,
                    op_plan& plan, int& n, tvalue*& lo, tvalue*& hi, const uint8_t* written, uint8_t number,
                    uint8_t value, branch_planned& out)
{
    constexpr int64_t REGISTERS = 64;
    const vm_instruction& first = code[j];
    const vm_instruction* second = nullptr;
    const vm_instruction* choice;
    if (j + 2 <= last && code[j + 1].opcode == LOADK && code[j + 1].datatype == DT_BLOCK &&
        code[j + 2].opcode == EITHER) {
        second = &code[j + 1];
        choice = &code[j + 2];
        if (choice->op3 != second->op1 || second->op1 == first.op1 || second->op1 == choice->op1 ||
            second->op1 < 0 || second->op1 >= REGISTERS)
            return false;
    } else if (j + 1 <= last && code[j + 1].opcode == IF) {
        choice = &code[j + 1];
    } else {
        return false;
    }
    const int64_t c = choice->op1;
    if (choice->op2 != first.op1 || first.op1 == c || first.op1 < 0 || first.op1 >= REGISTERS || c < 0 ||
        c >= REGISTERS || written[c] == 0 || (written[c] > 2 && written[c] != value) || n == PASS_OPS ||
        plan.branch_count == PASS_BRANCHES || plan.arm_depth == PASS_ARMS_DEEP)
        return false;
    tvalue* const blocks_frame = frame + c;
    if (blocks_frame - Z->stack > FRAME_DEPTH_LIMIT)
        return false;
    if (j > 0 && (code[j - 1].opcode == GET_TVALUE || code[j - 1].opcode == SET_REG) && code[j - 1].op1 == c &&
        plan.read_cells > 0 && plan.ops[n - 1].planned == PASS_COPY && plan.ops[n - 1].to == blocks_frame &&
        plan.reads[plan.read_cells - 1] == plan.ops[n - 1].a)
        plan.condition_reads[plan.condition_read_cells++] = plan.reads[--plan.read_cells];
    pass_op& op = plan.ops[n++];
    op = pass_op{};
    op.kind = op.planned = PASS_BRANCH;
    op.step = static_cast<uint16_t>(plan.branch_count);
    op.to = blocks_frame;
    op.at = j;
    pass_branch& branch = plan.branches[plan.branch_count++];
    branch = pass_branch{};
    branch.constants[0] = &first;
    branch.constants[1] = second;
    branch.frame = frame;
    branch.is_if = second == nullptr;
    for (tvalue* p : {blocks_frame, frame + first.op1, second ? frame + second->op1 : blocks_frame}) {
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    bool numbers = !branch.is_if;
    for (int arm = 0; arm < (second ? 2 : 1); arm++) {
        const auto* block = reinterpret_cast<const block_instance*>((arm == 0 ? first : *second).op2);
        if (block->last_instruction == -1) {
            // The rest is planned on, so that a loop that could never run
            // whole passes is known at once: this plan is not taken.
            plan.branch_waits = true;
            continue;
        }
        if (block->compiles != 0)
            return false;
        const int from = n;
        plan.arm_depth++;
        plan.arm_depth_most = std::max(plan.arm_depth_most, plan.arm_depth);
        const int64_t units = plan_block_ops(Z, block, blocks_frame, plan, n, lo, hi);
        plan.arm_depth--;
        if (units == 0)
            return false;
        branch.arm_ops[arm] = n - from;
        branch.arm_units[arm] = static_cast<int32_t>(units);
        branch.units_at_most = std::max(branch.units_at_most, units + branch_units_at_most(plan, from, n));
        numbers = numbers && leaves_number(plan, from, n, blocks_frame, written[c] == number);
    }
    branch.leaves_number = numbers;
    out = branch_planned{second ? 3 : 2, c, numbers};
    return true;
}

// The ops of `block` (see fused.h) into plan.ops from `n` on, with their
// registers on `frame`; `lo`..`hi` grows to cover every register they
// write. Returns the block's instructions (with its END), or 0 when one of
// them is no such op: another instruction, a read that finds no frame as
// SET_REG finds it in a pass, a step on a register this block has not
// written a number into before it, a store of anything but a number, a
// word's store into a context another task owns.
int64_t plan_block_ops(const interpreter_state* Z, const block_instance* block, tvalue* frame, op_plan& plan, int& n,
                       tvalue*& lo, tvalue*& hi)
{
    const vm_instruction* code = block->code;
    const int32_t last = block->last_instruction;
    // What each register of the frame holds once this block has written
    // it: a number or a logic!. A register it has not written may hold
    // anything.
    constexpr int64_t REGISTERS = 64;
    // WRITTEN_VALUE: any value off the heap (a SELECT's); WRITTEN_MAP: a
    // register read holding a map, for a SELECT.
    enum : uint8_t { WRITTEN_NOT, WRITTEN_NUMBER, WRITTEN_LOGIC, WRITTEN_TYPE, WRITTEN_SERIES, WRITTEN_VALUE, WRITTEN_MAP };
    uint8_t written[REGISTERS] = {};
    // The datatype a WRITTEN_TYPE register was read holding (a TO's target).
    uint16_t type_in[REGISTERS];
    const auto number = [&written](int64_t r) { return r >= 0 && r < REGISTERS && written[r] == WRITTEN_NUMBER; };
    // The register an op writes, which must be one the block keeps apart.
    const auto writes = [&](int64_t r, uint8_t what) -> tvalue* {
        if (r < 0 || r >= REGISTERS)
            return nullptr;
        written[r] = what;
        tvalue* const p = frame + r;
        lo = std::min(lo, p);
        hi = std::max(hi, p);
        return p;
    };
    int32_t j = 0;
    for (; j <= last && code[j].opcode != END; j++) {
        const vm_instruction& in = code[j];
        if (n == PASS_OPS)
            return 0;
        pass_op& op = plan.ops[n];
        op = pass_op{};
        switch (in.opcode) {
        case GET_TVALUE:
        case SET_REG: {
            const tvalue* const from = read_source(Z, in);
            // A word that holds a datatype now (`integer!`) is read for a
            // TO, the only op that takes such a register; one that holds a
            // block series, for a PICK or a POKE.
            const bool type = from && from->datatype == DT_DATATYPE;
            const bool series = from && is_block_series(from->datatype);
            // One that holds a map, for a SELECT.
            const bool map = from && from->datatype == DT_MAP;
            if (!from || !(op.to = writes(in.op1, type     ? WRITTEN_TYPE
                                                  : series ? WRITTEN_SERIES
                                                  : map    ? WRITTEN_MAP
                                                           : WRITTEN_NUMBER)))
                return 0;
            op.kind = PASS_COPY;
            op.a = from;
            if (type) {
                type_in[in.op1] = static_cast<uint16_t>(from->w0.half.low);
                plan.types[plan.type_cells++] = from;
            } else if (series) {
                plan.series[plan.series_cells++] = from;
            } else if (map) {
                plan.maps[plan.map_cells++] = from;
            } else {
                plan.reads[plan.read_cells++] = from;
            }
            break;
        }
        case TO:
        case ABS:
        case NEGATE: {
            const bool typed = in.op2 >= 0 && in.op2 < REGISTERS && written[in.op2] == WRITTEN_TYPE;
            if (!plan_native_op(in, frame, typed, typed ? type_in[in.op2] : 0, number,
                                [&writes](int64_t r) { return writes(r, WRITTEN_NUMBER); }, op))
                return 0;
            plan.declines |= op.kind >= PASS_DECLINING;
            break;
        }
        case PICK:
        case POKE:
        case LOAD_NONE: {
            const bool series = in.op1 >= 0 && in.op1 < REGISTERS && written[in.op1] == WRITTEN_SERIES;
            if (!plan_series_op(in, frame, series, number, [&writes](int64_t r, bool is_number) {
                    return writes(r, is_number ? WRITTEN_NUMBER : WRITTEN_NOT);
                }, op))
                return 0;
            plan.declines |= op.kind >= PASS_DECLINING;
            break;
        }
        case APPEND:
            // A number to a block series read before it (the native's two
            // registers from its first, its refinements' registers above:
            // /only, /dup, the count), its result the series in its first.
            if (in.op1 < 0 || in.op1 + 3 >= REGISTERS || written[in.op1] != WRITTEN_SERIES || !number(in.op1 + 1))
                return 0;
            op.kind = PASS_APPEND;
            op.a = frame + in.op1;
            op.b = frame + in.op1 + 1;
            op.read_to = frame + in.op1 + 3;
            op.to = writes(in.op1, WRITTEN_SERIES);
            plan.declines = true;
            break;
        case SELECT:
            // Of a map read before it by a number key (the native's two
            // registers from its first), its refinements' registers above.
            if (in.op1 < 0 || in.op1 + 1 >= REGISTERS || written[in.op1] != WRITTEN_MAP || !number(in.op1 + 1))
                return 0;
            op.kind = PASS_SELECT;
            op.a = frame + in.op1;
            op.b = frame + in.op1 + 1;
            op.to = writes(in.op1, WRITTEN_VALUE);
            plan.declines = true;
            plan.value_ops = true;
            break;
        case LOADK:
            if (in.datatype == DT_BLOCK) {
                // A branch on block constants, its blocks' ops after it
                // (plan_branch_op): the value it leaves in the condition's
                // register, the registers above as its blocks left them.
                branch_planned branch;
                if (!plan_branch_op(Z, code, j, last, frame, plan, n, lo, hi, written, WRITTEN_NUMBER, WRITTEN_VALUE,
                                    branch))
                    return 0;
                std::fill(written + branch.condition + 1, written + REGISTERS, WRITTEN_NOT);
                written[branch.condition] = branch.number ? WRITTEN_NUMBER : WRITTEN_LOGIC;
                j += branch.instructions - 1;
                continue;
            }
            if ((in.datatype != DT_INTEGER && in.datatype != DT_REAL) || !(op.to = writes(in.op1, WRITTEN_NUMBER)))
                return 0;
            op.kind = PASS_LOAD;
            op.step = in.datatype;
            op.constant = in.op2;
            break;
        case ADD:
        case SUBTRACT:
        case MULTIPLY:
        case DIVIDE:
        case MOD:
        case LESSER:
        case GREATER:
        case EQUAL:
        case NOT_EQUAL:
        case LESSER_OR_EQUAL:
        case GREATER_OR_EQUAL: {
            const bool sum = in.opcode == ADD || in.opcode == SUBTRACT;
            const bool compare = is_pass_step(in.opcode) && !sum;
            if (!number(in.op2) || !number(in.op3))
                return 0;
            op.a = frame + in.op2;
            op.b = frame + in.op3;
            if (!(op.to = writes(in.op1, compare ? WRITTEN_LOGIC : WRITTEN_NUMBER)))
                return 0;
            op.kind = sum ? PASS_SUM : compare ? PASS_COMPARE : PASS_NUMBER;
            op.step = in.opcode;
            break;
        }
        case SET_TVALUE: {
            // A SELECT's value (off the heap) too, its cell then read as
            // PASS_READ_NUMBER (plan_ops).
            const bool value = in.op2 >= 0 && in.op2 < REGISTERS && written[in.op2] == WRITTEN_VALUE;
            if (!(value || number(in.op2)) || !owns_context(Z, reinterpret_cast<context_record*>(in.op3)))
                return 0;
            op.kind = PASS_STORE;
            op.a = frame + in.op2;
            op.to = reinterpret_cast<tvalue*>(in.op1);
            plan.stores[plan.store_cells++] = op.to;
            if (value)
                plan.value_stores[plan.value_store_cells++] = op.to;
            break;
        }
        case SET_LOCAL: {
            const bool value = in.op2 >= 0 && in.op2 < REGISTERS && written[in.op2] == WRITTEN_VALUE;
            tvalue* const locals = value || number(in.op2)
                                       ? pass_local_frame(Z, reinterpret_cast<function_record*>(in.op3))
                                       : nullptr;
            if (!locals)
                return 0;
            tvalue* const cell = reinterpret_cast<tvalue*>(in.op1);
            op.kind = PASS_STORE_LOCAL;
            op.a = frame + in.op2;
            op.to = locals + cell->w1.half.low;
            if (value)
                plan.value_stores[plan.value_store_cells++] = op.to;
            // A mark that is there already needs no writing again.
            op.mark = cell->datatype != LOCAL_WORD ? cell : nullptr;
            break;
        }
        default:
            return 0;
        }
        op.planned = op.kind;
        op.at = j;
        n++;
    }
    return j <= last ? j + 1 : 0;
}

// A plan's reads of the cells it may store a value other than a number
// into (a SELECT's) as PASS_READ_NUMBER, which declines on such a value,
// those cells no longer among the reads that must hold a number (its
// stores keep them off the heap). A read for a branch's condition alone
// (the op just before the branch, into its register) stays a copy.
void read_value_stores(op_plan& plan)
{
    const auto stored = [&plan](const tvalue* p) {
        for (int k = 0; k < plan.value_store_cells; k++)
            if (plan.value_stores[k] == p)
                return true;
        return false;
    };
    for (int k = 0; k < plan.ops_in_all; k++) {
        pass_op& op = plan.ops[k];
        const bool condition_alone =
            k + 1 < plan.ops_in_all && plan.ops[k + 1].planned == PASS_BRANCH && plan.ops[k + 1].to == op.to;
        if (op.planned == PASS_COPY && !condition_alone && stored(op.a)) {
            op.kind = op.planned = PASS_READ_NUMBER;
            plan.declines = true;
        }
    }
    int kept = 0;
    for (int k = 0; k < plan.read_cells; k++)
        if (!stored(plan.reads[k]))
            plan.reads[kept++] = plan.reads[k];
    plan.read_cells = kept;
}

// Plan the loop of record `rec`, both blocks compiled, for passes of ops,
// its DO_COND at `cond` (TEST and WHILE_END follow). False when a block is
// not made of ops, or a cell a pass reads or stores into could be a
// register it writes or a local's word cell it marks.
bool plan_ops(const interpreter_state* Z, const while_info& rec, const vm_instruction* cond, op_plan& plan)
{
    tvalue* const condition_frame = rec.base + cond[0].op1;
    plan.body_frame = rec.base + cond[1].op1;
    plan.condition_value = rec.base + cond[1].op2;
    plan.read_cells = 0;
    plan.store_cells = 0;
    plan.type_cells = 0;
    plan.series_cells = 0;
    plan.declines = false;
    plan.running = Z->task ? Z->task->id : 0;
    plan.branch_count = 0;
    plan.condition_read_cells = 0;
    plan.branch_waits = false;
    plan.map_cells = 0;
    plan.value_store_cells = 0;
    plan.value_ops = false;
    plan.arm_depth = 0;
    plan.arm_depth_most = 0;
    tvalue* lo = plan.body_frame;
    tvalue* hi = plan.body_frame;
    int n = 0;
    const int64_t in_condition = plan_block_ops(Z, rec.condition, condition_frame, plan, n, lo, hi);
    if (in_condition == 0 || n == 0)
        return plan.branch_waits = false;
    plan.condition_ops = n;
    const int64_t in_body = plan_block_ops(Z, rec.body, plan.body_frame, plan, n, lo, hi);
    if (in_body == 0)
        return plan.branch_waits = false;
    if (plan.branch_waits)
        return false;
    plan.ops_in_all = n;
    plan.condition_units = 2 + in_condition + 1;
    plan.units = plan.condition_units + in_body;
    const auto apart = [&plan, lo, hi](const tvalue* p) {
        if (p >= lo && p <= hi)
            return false;
        for (int k = 0; k < plan.ops_in_all; k++)
            if (plan.ops[k].kind == PASS_STORE_LOCAL && plan.ops[k].mark == p)
                return false;
        return true;
    };
    // Whether `test` holds for each of the `count` cells from `cells`.
    const auto all = [](const tvalue* const* cells, int count, const auto& test) {
        return std::all_of(cells, cells + count, test);
    };
    if (!all(plan.reads, plan.read_cells, apart) || !all(plan.stores, plan.store_cells, apart))
        return false;
    // A TO's datatype and a PICK's or POKE's block hold for every pass: no
    // pass writes their words' cells.
    const auto kept = [&plan, &apart](const tvalue* p) {
        if (!apart(p))
            return false;
        for (int m = 0; m < plan.ops_in_all; m++)
            if ((plan.ops[m].kind == PASS_STORE || plan.ops[m].kind == PASS_STORE_LOCAL) && plan.ops[m].to == p)
                return false;
        return true;
    };
    if (!all(plan.types, plan.type_cells, kept) || !all(plan.series, plan.series_cells, kept) ||
        !all(plan.maps, plan.map_cells, kept) || !all(plan.condition_reads, plan.condition_read_cells, apart))
        return false;
    if (plan.value_store_cells != 0)
        read_value_stores(plan);
    // Each block's reads, loads and steps on them as one op.
    const int body_first = plan.condition_ops;
    if (plan.branch_count != 0 || plan.value_ops) {
        plan.condition_ops = merge_branch_read_steps(plan, 0, body_first, 0);
        plan.ops_in_all = merge_branch_read_steps(plan, body_first, n, plan.condition_ops);
        return true;
    }
    plan.condition_ops = merge_read_steps(plan, 0, body_first, 0);
    plan.ops_in_all = merge_read_steps(plan, body_first, n, plan.condition_ops);
    return true;
}

// A loop whose branch has a block not compiled yet (a block compiles on
// its first run) is planned again after 1, 3, 7... body ENDs, BRANCH_WAITS
// times at most: passes_declined then lies below 0, -1 less the ENDs left
// to wait and the waits so far times WAIT_UNIT.
inline constexpr int32_t BRANCH_WAITS = 16;
inline constexpr int32_t WAIT_UNIT = 1 << 20;

// Whether the loop waits for a branch's block at this END (one END less).
inline bool branch_wait_goes_on(while_info& rec)
{
    if (rec.passes_declined >= 0 || ((-rec.passes_declined - 1) & (WAIT_UNIT - 1)) == 0)
        return false;
    rec.passes_declined++;
    return true;
}

// The waits so far, the wait being over.
inline int32_t branch_waits_so_far(while_info& rec)
{
    if (rec.passes_declined >= 0)
        return 0;
    const int32_t waits = (-rec.passes_declined - 1) / WAIT_UNIT;
    rec.passes_declined = 0;
    return waits;
}

inline void wait_for_branch_blocks(while_info& rec, int32_t waits)
{
    waits++;
    rec.passes_declined = waits > BRANCH_WAITS ? PASSES_NEVER : -1 - ((1 << waits) - 1) - waits * WAIT_UNIT;
}

// Whether the cells read for a branch's condition alone hold no heap value.
inline bool condition_reads_fit(const op_plan& plan)
{
    for (int k = 0; k < plan.condition_read_cells; k++)
        if (is_heap(plan.condition_reads[k]->datatype))
            return false;
    return true;
}

// Passes of ops with branches (see fused.h), the kinds typed as op_passes
// types them; with ops that may decline, passes that stop part-way, a
// stop before the first whole pass counted as stopping_op_passes counts it.
int64_t branch_passes(while_info& rec, op_plan& plan, int64_t countdown, bool& ended, pass_stop& stop)
{
    const int64_t units_at_most = plan.units + branch_units_at_most(plan, 0, plan.ops_in_all);
    int64_t spent = 0;
    int64_t whole = 0;
    for (int typings = 0;; typings++) {
        bool holds = true;
        if (typings < 4)
            holds = type_ops(plan);
        else
            settle_ops(plan);
        const int64_t passes_at_most = holds ? INT64_MAX : 1;
        const int64_t units =
            run_threaded_passes(plan, units_at_most, countdown - spent, ended, passes_at_most, stop, whole);
        spent += units;
        if (stop.op && whole == 0)
            rec.passes_declined++;
        if (ended || stop.op || holds || units == 0)
            return spent;
    }
}

// Whether a stop inside the plan's branches' blocks could open them as
// EITHER and IF do (a block record and a kind each), on top of the pass
// resume_stopped_pass opens.
inline bool arms_room(const interpreter_state* Z, const while_info& rec, const op_plan& plan)
{
    return static_cast<uint32_t>(Z->top_of_bi + 1 + plan.arm_depth_most) < Z->bi_size &&
           static_cast<uint32_t>(rec.top_of_kinds + 2 + plan.arm_depth_most) < Z->kinds_size;
}

// Passes of a plan whose ops may decline (see fused.h), typed as
// op_passes types them. A pass that stops before its first whole pass
// counts as the loop declined for its values, so that a loop whose passes
// always stop is soon left to the plain steps.
int64_t stopping_op_passes(while_info& rec, op_plan& plan, int64_t countdown, bool& ended, pass_stop& stop)
{
    int64_t spent = 0;
    int64_t whole = 0;
    for (int typings = 0;; typings++) {
        bool holds = true;
        if (typings < 4)
            holds = type_ops(plan);
        else
            settle_ops(plan);
        const int64_t units =
            run_threaded_passes(plan, plan.units, countdown - spent, ended, holds ? INT64_MAX : 1, stop, whole);
        spent += units;
        if (stop.op && whole == 0)
            rec.passes_declined++;
        if (ended || stop.op || holds || units == 0)
            return spent;
    }
}

// Passes of ops (see fused.h) for a loop whose blocks are not made of
// groups or whose values do not fit them. Out of line: its plan is large.
// A plan with ops that may decline runs only where a pass may stop
// part-way (`may_stop`); where one stops, `stop` says where.
[[gnu::noinline]] int64_t op_passes(const interpreter_state* Z, while_info& rec, const vm_instruction* cond,
                                    int64_t countdown, bool& ended, bool may_stop, pass_stop& stop)
{
    op_plan plan;
    const int32_t waits = branch_waits_so_far(rec);
    if (!plan_ops(Z, rec, cond, plan)) {
        if (plan.branch_waits)
            wait_for_branch_blocks(rec, waits);
        else
            rec.passes_declined = PASSES_NEVER;
        return 0;
    }
    if (!op_values_fit(plan) || !condition_reads_fit(plan) ||
        (plan.declines && (!may_stop || !arms_room(Z, rec, plan)))) {
        rec.passes_declined++;
        return 0;
    }
    // A plan that holds a SELECT runs as one with branches, whose runner
    // takes it.
    if (plan.branch_count != 0 || plan.value_ops)
        return branch_passes(rec, plan, countdown, ended, stop);
    if (plan.declines)
        return stopping_op_passes(rec, plan, countdown, ended, stop);
    // Typed kinds while a pass keeps the datatypes of the cells it reads;
    // one pass at a time while it changes them (a word that turns from an
    // integer to a real), and the planned kinds if they go on changing.
    int64_t spent = 0;
    int64_t whole = 0;
    for (int typings = 0;; typings++) {
        bool holds = true;
        if (typings < 4)
            holds = type_ops(plan);
        else
            settle_ops(plan);
        const int64_t units =
            run_threaded_passes(plan, plan.units, countdown - spent, ended, holds ? INT64_MAX : 1, stop, whole);
        spent += units;
        if (ended || holds || units == 0)
            return spent;
    }
}

// Whole passes of the loop of record `rec` from the END of its body, its
// DO_COND at `cond`, while `countdown` covers one: the units spent, and
// whether the loop ended. None when the loop is not planned for them.
[[gnu::noinline]] int64_t whole_passes(const interpreter_state* Z, while_info& rec, const vm_instruction* cond,
                                       int64_t countdown, bool& ended, bool may_stop, pass_stop& stop)
{
    ended = false;
    if (branch_wait_goes_on(rec))
        return 0;
    // A block that is not compiled now may be by the next pass; one that a
    // compile is working on is run by START_PASS, from its copy.
    if (rec.condition->last_instruction == -1 || rec.body->last_instruction == -1 || rec.condition->compiles != 0 ||
        rec.body->compiles != 0)
        return 0;
    pass_plan plan;
    if (plan_passes(Z, rec, cond, plan) && pass_values_fit(plan))
        return run_passes(plan, countdown, ended);
    // Every loop made of groups is made of ops too.
    return op_passes(Z, rec, cond, countdown, ended, may_stop, stop);
}

// Where a condition step's read (SET_REG or GET_TVALUE) takes its value: a
// local of the innermost call's function, as SET_REG finds it in a pass,
// or a word's cell. Null when it is no such read.
inline const tvalue* condition_source(const interpreter_state* Z, const vm_instruction& in)
{
    if (in.opcode == GET_TVALUE)
        return reinterpret_cast<const tvalue*>(in.op2);
    if (in.opcode != SET_REG || Z->top_of_ci < 0 ||
        Z->ci[Z->top_of_ci].callee != reinterpret_cast<const function_record*>(in.op3))
        return nullptr;
    return Z->ci[Z->top_of_ci].callee_base + in.op2;
}

// The comparisons a loop's condition may run at its body's END.
inline constexpr uint32_t CONDITION_STEPS = 1u << LESSER | 1u << GREATER | 1u << EQUAL | 1u << NOT_EQUAL |
                                            1u << GREATER_OR_EQUAL | 1u << LESSER_OR_EQUAL;

// Whether a condition's operand instruction is one condition_in_step runs:
// a read of a word or a local, or a load of an integer or a real.
inline bool condition_operand(const vm_instruction& in)
{
    return in.opcode == GET_TVALUE || in.opcode == SET_REG ||
           (in.opcode == LOADK && (in.datatype == DT_INTEGER || in.datatype == DT_REAL));
}

// Whether a loop's condition is one comparison of two numbers as
// condition_in_step runs it (`i < n`, `j <= 10`, `x <> 0.5`, `400 > i`):
// two operands, each a read of a word or a local or a load of an integer
// or a real, into two registers, a comparison of the two (lesser, greater,
// equal, not equal, or either with equal), then END. By its instructions
// alone.
inline bool condition_shape(const block_instance* condition)
{
    if (condition->last_instruction != 3)
        return false;
    const vm_instruction* code = condition->code;
    const vm_instruction& read = code[0];
    const vm_instruction& load = code[1];
    const vm_instruction& step = code[2];
    return step.opcode < 32 && (CONDITION_STEPS >> step.opcode & 1) != 0 && code[3].opcode == END &&
           condition_operand(read) && condition_operand(load) && step.op2 == read.op1 && step.op3 == load.op1 &&
           load.op1 != read.op1;
}

// Where a condition operand's value is read before any write: the cell of
// its word or local, null for a constant. False when a read finds no frame
// as SET_REG finds it in a pass, its value is no number, or one of the
// condition's registers holds it (a write could change it).
inline bool condition_value(const interpreter_state* Z, const vm_instruction& in, const tvalue* const (&registers)[3],
                            const tvalue*& from)
{
    if (in.opcode == LOADK) {
        from = nullptr;
        return true;
    }
    from = condition_source(Z, in);
    return from && is_number_cell(*from) && from != registers[0] && from != registers[1] && from != registers[2];
}

// An operand register written as its instruction writes it: a read into a
// register (SET_REG) keeps the register's flags and slot, GET_TVALUE copies
// the cell, LOADK writes a one-word constant.
inline void write_condition_operand(const vm_instruction& in, const tvalue* from, tvalue& to)
{
    if (!from) {
        to.w0.integer = in.op2;
        to.datatype = in.datatype;
    } else if (in.opcode == SET_REG) {
        copy_words(to, *from);
    } else {
        to = *from;
    }
}

// A condition of that shape run on its frame `frame` as its instructions
// would run one by one: every register they write is written, in their
// order, with what they write. False, with nothing written, when a read
// finds no frame as SET_REG finds it in a pass (the innermost call's) or a
// value is no number: the pass then opens as usual.
inline bool condition_in_step(const interpreter_state* Z, const block_instance* condition, tvalue* frame)
{
    const vm_instruction* code = condition->code;
    const vm_instruction& read = code[0];
    const vm_instruction& load = code[1];
    const vm_instruction& step = code[2];
    tvalue* const a = &frame[read.op1];
    tvalue* const b = &frame[load.op1];
    tvalue* const r = &frame[step.op1];
    // The values are read where they are before the writes, and no write
    // may change them: so running the condition twice leaves what once
    // does.
    const tvalue* const registers[3] = {a, b, r};
    const tvalue* first;
    const tvalue* second;
    if (!condition_value(Z, read, registers, first) || !condition_value(Z, load, registers, second))
        return false;
    write_condition_operand(read, first, *a);
    write_condition_operand(load, second, *b);
    condition_compare(step.opcode, *a, *b, *r);
    return true;
}

// Whether a pass of the loop of record `rec` (its DO_COND at `cond`) may
// stop part-way: the condition's or the body's pass can then be opened at
// the instruction it stopped before (resume_stopped_pass), which asks what
// end_pass_slow asks before it opens one.
inline bool pass_may_stop(const interpreter_state* Z, const while_info& rec, const vm_instruction* cond)
{
    return rec.base + cond[0].op1 - Z->stack <= FRAME_DEPTH_LIMIT &&
           rec.base + cond[1].op1 - Z->stack <= FRAME_DEPTH_LIMIT &&
           static_cast<uint32_t>(rec.top_of_kinds + 1) < Z->kinds_size;
}

// A pass of ops that stopped before the instruction of op `stop` (see
// fused.h): its block's pass is opened as end_pass_slow opens it (after
// DO_COND for the condition, after TEST for the body, the body's register
// 0 written already by the pass) and the dispatch loop goes on at that
// instruction. Returns the units spent.
[[gnu::noinline]] int64_t resume_stopped_pass(interpreter_state* Z, run_stack& runs, inline_run& run,
                                              while_info& rec, const pass_stop& stop, int64_t spent)
{
    // DO_COND or TEST, each before WHILE_END.
    const int32_t at = run.next_ip - (stop.in_body ? 1 : 2);
    block_instance* const block = stop.in_body ? rec.body : rec.condition;
    restore_loop_state(Z, rec);
    Z->base = rec.base + rec.B->code[at].op1;
    Z->B = block;
    Z->C = block->context;
    Z->top_of_kinds = rec.top_of_kinds + 1;
    replace_top_kind(Z, 23);
    Z->top_of_wi = run.w;
    rec.ip = at + 1;
    // The branches' blocks it stopped inside, opened as EITHER and IF
    // open them (op_passes saw room for their records).
    for (int d = stop.depth - 1; d >= 0; d--)
        enter_inline_block(Z, stop.arms[d].frame, stop.arms[d].block, stop.arms[d].return_ip);
    Z->ip = stop.op->at;
    run.next_ip = at + 1;
    run.after_ip = stop.in_body ? at + 2 : at + 3;
    runs.push();
    return spent;
}

// The END of a compiled pass that the dispatch loop finishes itself: the
// pass is over and the loop goes on at Z->ip. When the budget covers them
// (`countdown` is above their units; never with trace on, where it is 1),
// the loop's own steps that follow run here too, each spending its unit as
// its dispatch would have: after the body WHILE_END and DO_COND, which
// opens the next condition pass; after the condition TEST, which opens the
// body or leaves the loop. Returns the units spent; 0 when the dispatch
// goes on at Z->ip as usual (also when the next block still compiles, which
// runs nested). The pass's run record is reused for the next pass.
// After the body, whole passes run first when the loop is made of groups
// (fused.h) and the budget covers a whole pass: the loop then goes on from
// the same point, the END of a body, or has ended; or, when a pass of ops
// stopped part-way, at the instruction it stopped before.
[[gnu::noinline]] int64_t end_pass_slow(interpreter_state* Z, run_stack& runs, int64_t countdown)
{
    inline_run& run = runs.pop();
    const int32_t w = run.w;
    while_info& rec = Z->wi[w];
    const vm_instruction& next = rec.B->code[run.next_ip];
    int32_t at = run.next_ip;
    int64_t passes = 0;
    int step = 0;
    block_instance* block = nullptr;
    pass_stop stop;
    if (next.opcode == WHILE_END && countdown > PASS_UNITS_AT_LEAST &&
        rec.passes_declined < PASSES_DECLINED_AT_MOST) {
        bool ended;
        passes = whole_passes(Z, rec, &next - 2, countdown, ended, pass_may_stop(Z, rec, &next - 2), stop);
        if (stop.op)
            return resume_stopped_pass(Z, runs, run, rec, stop, passes);
        if (ended) {
            // As the condition's pass and TEST leave it.
            rec.ip = at - 1;
            finish_pass(Z, run, JUMP_COMPILE_WHILE);
            leave_loop(Z, rec);
            Z->ip = at + 1;
            return passes;
        }
        countdown -= passes;
    }
    // Whether the body opens next (after TEST), else the condition.
    bool body_next = next.opcode == TEST;
    if (next.opcode == WHILE_END && countdown > 7 && !run.condition_apart) {
        // The condition runs here too when it is one comparison of two
        // numbers and the body can open after it: WHILE_END, DO_COND, the
        // condition's four instructions and TEST, with no pass of its own.
        block_instance* const condition = rec.condition;
        block_instance* const body = rec.body;
        const vm_instruction& test = (&next)[-1];
        tvalue* const condition_frame = rec.base + (&next)[-2].op1;
        tvalue* const body_frame = rec.base + test.op1;
        if (!condition_shape(condition)) {
            run.condition_apart = true;
        } else if (body->last_instruction != -1 && body->compiles == 0 && condition->compiles == 0 &&
                   condition_frame - Z->stack <= FRAME_DEPTH_LIMIT && body_frame - Z->stack <= FRAME_DEPTH_LIMIT &&
                   static_cast<uint32_t>(rec.top_of_kinds + 1) < Z->kinds_size &&
                   condition_in_step(Z, condition, condition_frame)) {
            // As the condition's pass and TEST leave it.
            at -= 1;
            step = 7;
            rec.ip = at;
            if (is_false(&rec.base[test.op2])) {
                finish_pass(Z, run, JUMP_COMPILE_WHILE);
                leave_loop(Z, rec);
                Z->ip = at + 2;
                return passes + step;
            }
            block = body;
            body_next = true;
        }
    }
    if (block) {
        // The condition ran and holds: the body opens after TEST, at `at`.
    } else if (next.opcode == WHILE_END && countdown > 2) {
        at -= 2;
        step = 2;
        block = rec.condition;
    } else if (next.opcode == TEST && countdown > 1) {
        step = 1;
        if (is_false(&rec.base[next.op2])) {
            finish_pass(Z, run, JUMP_COMPILE_WHILE);
            leave_loop(Z, rec);
            Z->ip = at + 2;
            return step;
        }
        block = rec.body;
    }
    tvalue* const frame = rec.base + rec.B->code[at].op1;
    // A block that still compiles runs nested, and one that a compile is
    // working on from its copy (START_PASS); a frame too deep or a full kind
    // stack is left to the step's own dispatch, which reports it.
    if (!block || block->last_instruction == -1 || block->compiles != 0 || frame - Z->stack > FRAME_DEPTH_LIMIT ||
        static_cast<uint32_t>(rec.top_of_kinds + 1) >= Z->kinds_size) {
        finish_pass(Z, run, JUMP_COMPILE_WHILE);
        return passes;
    }
    // The state finish_pass, the step and enter_pass leave, written once.
    restore_loop_state(Z, rec);
    if (body_next)
        frame[0] = make_unset();
    Z->base = frame;
    Z->B = block;
    Z->C = block->context;
    Z->top_of_kinds = rec.top_of_kinds + 1;
    replace_top_kind(Z, 23);
    Z->top_of_wi = w;
    rec.ip = at + 1;
    Z->ip = 0;
    run.next_ip = at + 1;
    run.after_ip = body_next ? at + 2 : at + 3;
    runs.push();
    return passes + step;
}

// The body's END sees its loop's condition (see body_again): whether it is
// one comparison of two numbers whose operands' cells and registers can be
// found once for the run of passes, and if so where, in the loop record.
// The shape is marked seen in the run record only when the condition has a
// plan (while it stands, its code is the code seen); without one it is
// seen again at every pass.
[[gnu::noinline]] bool see_condition(const interpreter_state* Z, inline_run& run, while_info& rec)
{
    block_instance* const condition = rec.condition;
    // A loop waiting for a branch's block (below 0) is seen as one that is
    // not planned: body_again counts its ENDs.
    if ((rec.passes_declined >= 0 && rec.passes_declined < PASSES_DECLINED_AT_MOST) || !condition_shape(condition))
        return false;
    const vm_instruction* const next = rec.B->code + run.next_ip;
    const vm_instruction* const code = condition->code;
    tvalue* const condition_frame = rec.base + next[-2].op1;
    if (condition_frame - Z->stack > FRAME_DEPTH_LIMIT)
        return false;
    tvalue* const registers[3] = {&condition_frame[code[0].op1], &condition_frame[code[1].op1],
                                  &condition_frame[code[2].op1]};
    // Which cells the operands are read from: a read that finds no frame,
    // or whose cell is one of the condition's registers (a write could
    // change it), leaves the condition to its own pass.
    const tvalue* from[2];
    for (int k = 0; k < 2; k++) {
        from[k] = code[k].opcode == LOADK ? nullptr : condition_source(Z, code[k]);
        if (code[k].opcode != LOADK &&
            (!from[k] || from[k] == registers[0] || from[k] == registers[1] || from[k] == registers[2]))
            return false;
    }
    for (int k = 0; k < 2; k++) {
        rec.condition_from[k] = from[k];
        rec.condition_constant[k] = code[k].op2;
        rec.condition_datatype[k] = code[k].datatype;
    }
    for (int k = 0; k < 3; k++)
        rec.condition_registers[k] = registers[k];
    rec.condition_step = code[2].opcode;
    rec.body_frame = rec.base + next[-1].op1;
    rec.test_cell = &rec.base[next[-1].op2];
    if (condition->steps || plan_steps(condition))
        run.shape_seen = plans_dropped;
    return true;
}

// The common END of a body pass: the loop's condition is one comparison
// of two numbers that holds again, and the body runs again on its frame.
// The pass's run record stays as it is (the same pass of the same loop),
// and of the state only what the pass may have moved is written: the
// floors the loop record gives back, the body's register 0 (TEST's
// unset), the frame, the context, the kind and the ip. Taken only once
// whole passes are not asked for (see end_pass_slow), for a body pass that
// runs the body itself (not a copy), compiled with no compile holding it,
// whose loop goes on at WHILE_END (asked here, after the body, so that the
// loop record is found once).
// The condition's cells and registers come from the loop record, found
// when the shape was seen (see_condition); its values are asked at every
// pass, and the condition runs as its instructions would run one by one:
// every register they write is written, in their order, with what they
// write. Returns the units spent, or 0 for anything else, a condition that
// fails included: end_pass_slow then runs the condition again (it only
// copies values into registers of its own frame, so running it twice
// leaves what running it once does).
[[gnu::noinline]] int64_t body_again(interpreter_state* Z, inline_run& run)
{
    while_info& rec = Z->wi[run.w];
    block_instance* const body = rec.body;
    if (Z->B != body || rec.B->code[run.next_ip].opcode != WHILE_END || body->last_instruction == -1 ||
        (body->compiles | rec.condition->compiles) != 0)
        return 0;
    if (run.shape_seen != plans_dropped && !see_condition(Z, run, rec))
        return 0;
    // A loop waiting for a branch's block goes to the END's slow path, which
    // plans it, when its wait is over; one planned since, always.
    if (rec.passes_declined < PASSES_DECLINED_AT_MOST && (rec.passes_declined >= 0 || !branch_wait_goes_on(rec)))
        return 0;
    const tvalue* const first = rec.condition_from[0];
    const tvalue* const second = rec.condition_from[1];
    if ((first && !is_number_cell(*first)) || (second && !is_number_cell(*second)))
        return 0;
    // Each operand's register as its instruction writes it: a read copies
    // the cell whole (GET_TVALUE and SET_REG alike), LOADK writes a
    // one-word constant and its datatype.
    const auto operand = [&rec](int k, const tvalue* from) -> tvalue& {
        tvalue& r = *rec.condition_registers[k];
        if (from) {
            copy_words(r, *from);
        } else {
            r.w0.integer = rec.condition_constant[k];
            r.datatype = rec.condition_datatype[k];
        }
        return r;
    };
    const tvalue& a = operand(0, first);
    const tvalue& b = operand(1, second);
    condition_compare(rec.condition_step, a, b, *rec.condition_registers[2]);
    if (is_false(rec.test_cell))
        return 0;
    // The compile state stays as it is: this END and the body's next
    // instruction are instructions of one dispatch loop, between which it is
    // the loop's own (see loop_frames), so the loop record's copy of it
    // would write the same values again.
    restore_loop_floors(Z, rec);
    tvalue* const body_frame = rec.body_frame;
    copy_words(*body_frame, UNSET_VALUE);
    Z->base = body_frame;
    Z->C = body->context;
    Z->top_of_kinds = rec.top_of_kinds + 1;
    replace_top_kind(Z, 23);
    Z->top_of_wi = run.w;
    rec.ip = run.next_ip;
    Z->ip = 0;
    return 7;
}

// The END of a compiled pass that the dispatch loop finishes itself (see
// end_pass_slow): a body's END whose loop goes on with the same body
// first.
__attribute__((always_inline)) inline int64_t end_pass(interpreter_state* Z, run_stack& runs, int64_t countdown)
{
    inline_run& run = runs.top();
    if (!run.condition_apart && countdown > 7)
        if (const int64_t units = body_again(Z, run))
            return units;
    return end_pass_slow(Z, runs, countdown);
}

int vm_loop(interpreter_state* Z, jump_frame* own);

// all, any and reduce: compile the block afresh and run it expression by
// expression; the compiler stops all and any and collects reduce's values.
// Returns true when the dispatch loop goes on at the block's END (all ran
// to its end).
bool run_collecting(interpreter_state* Z, tvalue* base, const vm_instruction& in, int flag, int32_t next_ip)
{
    tvalue* value = &base[in.op2];
    const uint16_t op = in.opcode;
    if (value->datatype != DT_BLOCK) {
        if (op == REDUCE) {
            base[in.op1] = *value;
            return false;
        }
        invalid_argument(Z, value);
    }
    block_instance* block = block_of(value);
    int32_t position = value->w1.half.low;
    block = block_to_compile(Z, block, position);
    const compile_state saved(Z);
    const int32_t bi = push_bi(Z);
    Z->bi[bi] = block_info{Z->base, Z->collect_base, next_ip, Z->B, Z->C, Z->P, flag};
    tvalue* frame = base + in.op1;
    check_depth(Z, frame);
    Z->base = frame;
    Z->collect_base = Z->top_of_collect + 1;
    block_instance* collected = nullptr;
    if (op == REDUCE) {
        collected = make_block(Z, 4);
        enter_new(Z, &collected->header);
        collected->header.flags = block->header.flags;
        tvalue placeholder = make_none();
        const int32_t at = block->head + position;
        placeholder.flags = at < block->tail ? block->cells[at].flags : 0;
        append_block(Z, collected, &placeholder);
        const int32_t c = push_collect(Z);
        Z->collect[c] = collected;
    }
    Z->C = block->context;
    block->compiled = position;
    block->last_instruction = -1;
    block->saved_top = -1;
    if (op == ALL)
        frame[0] = make_logic(true);
    push_kind(Z, op == ALL ? 18 : op == ANY ? 20 : 27);
    Z->B = block;
    const int r = run_make_block_code(Z);
    saved.restore(Z);
    if (r == JUMP_WAIT || r == JUMP_PREEMPT)
        throw_error(Z, r);
    if (op == ALL && r == JUMP_NORMAL)
        return true;  // the loop goes on at the block's END, which closes it
    const block_info rec = Z->bi[bi];
    if (op == ALL && rec.base[in.op1].datatype == DT_LOGIC)
        rec.base[in.op1] = make_none();
    if (op == REDUCE) {
        // The spare cell goes; the collect stack and kind 27 pop.
        collected->tail--;
        Z->top_of_collect--;
        if (Z->top_of_kinds >= 0)
            Z->top_of_kinds--;
    }
    if (r > JUMP_COMPILE_REDUCE)
        rec.base[0] = Z->base[0];
    Z->base = rec.base;
    Z->ip = rec.ip;
    Z->collect_base = rec.collect_base;
    Z->B = rec.B;
    Z->C = rec.C;
    Z->P = rec.P;
    Z->top_of_bi = bi - 1;
    if (op == ALL) {
        if (r == JUMP_ALL)
            return false;
        throw_error(Z, r);
    }
    if (op == ANY) {
        if (r == JUMP_ANY)
            return false;
        if (Z->top_of_kinds >= 0)
            Z->top_of_kinds--;
        if (r == JUMP_NORMAL) {
            Z->base[in.op1] = make_none();
            return false;
        }
        throw_error(Z, r);
    }
    if (r == JUMP_NORMAL) {
        Z->base[in.op1] = block_value(collected);
        return false;
    }
    throw_error(Z, r);
}

void run_try(interpreter_state* Z, tvalue* base, const vm_instruction& in, int32_t next_ip)
{
    tvalue* value = &base[in.op1];
    if (value->datatype != DT_BLOCK)
        invalid_argument(Z, value);
    block_instance* block = block_of(value);
    // A try block that a compile is still working on (the function around
    // it called itself from inside it on its first call) runs from a copy
    // of its own: two compiles never write into one block's code.
    if (block_in_use(Z, block))
        block = compile_copy(Z, block, 0);
    // The depth first: nothing but this function would take its record off.
    tvalue* frame = base + in.op1;
    check_depth(Z, frame);
    const compile_state saved(Z);
    const int32_t kinds = Z->top_of_kinds;
    // The record names the enclosing call's function and frame.
    function_record* callee = nullptr;
    tvalue* callee_base = nullptr;
    if (Z->P && Z->top_of_ci >= 0) {
        callee = Z->ci[Z->top_of_ci].callee;
        callee_base = Z->ci[Z->top_of_ci].callee_base;
    }
    push_call_record(Z, base, callee, callee_base, next_ip);
    const int32_t ci = Z->top_of_ci;
    Z->new_base = Z->new_index + 1;
    Z->base = frame;
    Z->collect_base = Z->top_of_collect + 1;
    Z->C = block->context;
    int r = JUMP_COMPILE_TRY;
    if (block->last_instruction != -1) {
        push_kind(Z, 25);
        Z->ip = 0;
        Z->B = block;
        r = run_vm_frame(Z, JUMP_NORMAL);
    }
    if (r == JUMP_COMPILE_TRY) {
        push_kind(Z, 24);
        Z->B = block;
        r = protect(Z, JUMP_NORMAL, [Z] {
            make_block_code(Z);
            throw_error(Z, JUMP_TRY_COMPILED);
        });
    }
    saved.restore(Z);
    if (r == JUMP_WAIT || r == JUMP_PREEMPT)
        throw_error(Z, r);
    Z->top_of_kinds = kinds;
    const call_info rec = Z->ci[ci];
    Z->base = rec.caller_base;
    Z->ip = rec.ip;
    Z->new_base = rec.new_base;
    Z->base_offset = rec.base_offset;
    Z->top_of_bi = rec.top_of_bi;
    Z->top_of_wi = rec.top_of_wi;
    Z->collect_base = rec.caller_collect_base;
    Z->top_of_collect = rec.caller_top_of_collect;
    Z->B = rec.B;
    Z->C = rec.C;
    Z->P = rec.P;
    Z->top_of_ci = ci - 1;
    if (r > JUMP_COMPILE_TRY)
        return;
    throw_error(Z, r);
}

// The value of a word for DO and value?: found from C upward.
const tvalue* word_value(interpreter_state* Z, const tvalue* word, bool raise)
{
    context_record* found = nullptr;
    minmap_entry* e = find_word(Z, Z->C, word_canonical(word), &found);
    if (!e) {
        if (raise)
            no_value(Z, symbol_text(Z, word_spelling(word)));
        return nullptr;
    }
    const tvalue* cell = &e->value;
    if (cell->datatype >= LOCAL_WORD && cell->datatype <= LOCAL_ROUTINE) {
        tvalue* frame = found && found->kind == CONTEXT_LOCALS ? local_frame(Z, found->owner) : nullptr;
        if (!frame)
            not_bound(Z, symbol_text(Z, word_spelling(word)));
        return &frame[cell->w1.half.low];
    }
    return cell;
}

void end_execute(interpreter_state* Z, const vm_instruction& in, int32_t index, bool& returned, int& code)
{
    returned = false;
    code = 0;
    const int32_t kind = top_kind(Z);
    if (kind == 1 && Z->top_of_ci >= 0) {
        Z->top_of_kinds--;
        Z->B->last_instruction--;
        code = JUMP_COMPILE_FUNCTION;
        return;
    }
    if (kind == 17 || kind == 23) {
        Z->B->last_instruction--;
        replace_top_kind(Z, kind - 1);
        Z->B->saved_top += static_cast<int32_t>(in.op1);
        make_block_code(Z);
        return;
    }
    if (kind == 19 || kind == 21 || kind == 25 || kind == 28) {
        Z->top_of_kinds--;
        Z->B->last_instruction--;
        code = kind == 19 ? JUMP_COMPILE_ALL : kind == 21 ? JUMP_COMPILE_ANY : kind == 25 ? JUMP_COMPILE_TRY
                                                                                       : JUMP_COMPILE_REDUCE;
        return;
    }
    Z->ip = index;
    returned = true;
}

// Put back what the inline runs changed that outlives them, when a jump
// aimed further out passes through: the bodies that copies replaced.
void abandon_runs(run_stack& runs)
{
    while (!runs.empty()) {
        const inline_run& run = runs.pop();
        if (run.call)
            put_back_body(run.f, run.body);
    }
}

constexpr int32_t HELD_SLICE = -1;

// How far above a budget that only counts (at or below 0) the dispatch
// loop's countdown runs: more instructions than any run can take.
constexpr int64_t COUNT_ONLY = int64_t{1} << 62;

// The budget a countdown leaves: counted past INT32_MIN it stops there, as
// the state's own count does.
inline int32_t saved_count(int64_t count) { return count < INT32_MIN ? INT32_MIN : static_cast<int32_t>(count); }

// How far ahead of the budget the countdown of a task that runs alone may
// run: a whole number of its slices, about 2^30 instructions. Each end of
// slice would only renew the slice to the same length (nothing else runs,
// nothing else is told), so the countdown goes on through them, and the
// fused steps and whole loop passes need not stop short of each one. It
// stands for the budget of the slice it has reached: `countdown` k slices
// of length `slice` ahead of a budget b (1 to slice) is k * slice + b.
constexpr int64_t ALONE_AHEAD = int64_t{1} << 30;
inline int64_t budget_of(int64_t countdown, int32_t slice)
{
    return slice == 0 || countdown <= 0 ? countdown : (countdown - 1) % slice + 1;
}

// What one dispatch loop keeps across its inline runs: the frame the jumps
// of its runs are aimed at and the runs themselves.
struct loop_frames {
    jump_frame* own;
    run_stack runs;
    // A loop started without a frame of its own (a top-level expression)
    // links one in when it opens its first inline run; a jump that reaches
    // it with no run left goes on outward, as it would have without it.
    jump_frame lazy{};
    bool lazy_pushed = false;
    // The budget and the trace switch as dispatch last read them; the
    // switch is HELD_SLICE while a slice is over but the task may not give
    // up the processor.
    int32_t ticks = 0;
    int32_t trace = 0;
    // While not 0, the countdown runs many slices of this length ahead of
    // the budget (see ALONE_AHEAD).
    int32_t alone_slice = 0;
    // The compile state when the loop started. Between two of its
    // instructions the state is always this one (compile.cpp says why), so
    // a call opened here neither saves it nor puts it back when it returns;
    // only a jump that ends a call (finish_call) puts it back.
    compile_state entry;
};

// Run instructions from Z->ip until a jump code is aimed at the loop's own
// frame (returned, with VM_RETURNED for an end that returns) or thrown past
// it.
int dispatch(interpreter_state* Z, loop_frames& L)
{
    jump_frame*& own = L.own;
    run_stack& runs = L.runs;
    tvalue* base;
    int32_t ip;
    const vm_instruction* code;

    // The budget and the trace switch live in locals while instructions
    // run here: they go back to the state before anything else can run or
    // throw (SAVE_IP, SAVE_BUDGET) and are read again after it. `countdown`
    // counts the instructions until the header must look at either: with
    // trace off and a budget it is the budget itself, so it reaches 0 at
    // the instruction the budget preempts; with trace on it is 1 and the
    // budget is counted in `ticks`; with no budget (INT32_MIN) it only
    // re-arms. A budget at or below 0 only counts (a nested run whose units
    // are merged into the budget around it afterwards: a paren run as it
    // compiles, a loaded text, the console): it never stops, so the
    // countdown then runs COUNT_ONLY above it and never reaches 0, and the
    // fused steps see the room they have.
    // The last two are looked at only there and where the budget is saved:
    // they stay in the loop's record, leaving the registers to the rest.
    int64_t countdown = 0;
    int32_t& ticks = L.ticks;
    int32_t& trace = L.trace;

#define LOAD_BUDGET()                                                                          \
    do {                                                                                       \
        ticks = Z->G->ticks_left;                                                              \
        trace = Z->trace;                                                                      \
        countdown = trace ? 1 : ticks == INT32_MIN ? INT32_MAX : ticks > 0 ? ticks : ticks + COUNT_ONLY; \
        L.alone_slice = 0;                                                                     \
    } while (0)

// A budget counted past INT32_MIN stops there, as the state's own count does.
#define SAVE_BUDGET()                                                                      \
    (Z->G->ticks_left = (trace || ticks == INT32_MIN)                                      \
                            ? ticks                                                        \
                            : saved_count(ticks > 0 ? budget_of(countdown, L.alone_slice)  \
                                                    : countdown - COUNT_ONLY))

#define SAVE_IP()                 \
    do {                          \
        Z->ip = ip;               \
        SAVE_BUDGET();            \
    } while (0)

#define RELOAD()               \
    do {                       \
        base = Z->base;        \
        ip = Z->ip;            \
        code = Z->B->code;     \
        LOAD_BUDGET();         \
    } while (0)

// The same after code that ran no instructions and left the budget and
// trace as SAVE_IP wrote them (opening a call or block, copies and checks
// that may throw): the loop's own count stays.
#define RELOAD_STATE()         \
    do {                       \
        base = Z->base;        \
        ip = Z->ip;            \
        code = Z->B->code;     \
    } while (0)

// Whether the innermost inline run is a call (or a pass) whose end this
// loop's frame takes.
#define INNERMOST_RUN_IS(call_) (own && Z->jump == own && !runs.empty() && runs.top().call == (call_))

#define OPEN_RUN()                                              \
    do {                                                        \
        if (!own) {                                             \
            push_light_jump_frame(Z, &L.lazy, JUMP_NORMAL);     \
            own = &L.lazy;                                      \
            L.lazy_pushed = true;                               \
        }                                                       \
        runs.push();                                            \
    } while (0)

// A loop's condition or body pass into `out`: nested while the block still
// compiles, otherwise inline in this loop, going on at `after` once the loop
// has no more passes to run. A block that a compile further out is working
// on (the loop runs again in a recursive call made from its own body's first
// pass) runs from its copy: its code so far ends where that compile stands,
// and going on from there would compile one block twice over. So does a
// block whose code was forgotten while a run further out is in it.
#define START_PASS(out, block_, after)                          \
    do {                                                        \
        block_instance* pass_ = (block_);                       \
        if (block_in_use(Z, pass_))                             \
            pass_ = compile_copy(Z, pass_, 0);                  \
        if (pass_->last_instruction == -1) {                    \
            run_pass_compiling(Z, (out), pass_, ip, (after));   \
        } else {                                                \
            enter_pass(Z, (out), pass_, ip, 23);                \
            Z->ip = 0;                                          \
            inline_run& run = runs.next();                      \
            run.call = false;                                   \
            run.w = Z->top_of_wi;                               \
            run.next_ip = ip;                                   \
            run.after_ip = (after);                             \
            run.condition_apart = false;                        \
            run.shape_seen = NO_SHAPE_SEEN;                     \
            pass_locals(Z, run);                                \
            OPEN_RUN();                                         \
        }                                                       \
    } while (0)

// Open `block` inline on `frame`, going on at ip after it: the common case
// here, without handing the budget back (nothing can fail or run other
// code), also from the compiled copy of a block a compile is working on;
// the rest through open_inline_block_slow.
// A leaf block runs here whole when the budget covers its two
// instructions, a block of one number step when it covers its four
// (run_step_block), and the body's RETURN after either too when the budget covers
// that (RETURN_IN_PLACE then goes on to the caller's next instruction
// itself; when the countdown sends it to the loop's head instead, its
// `continue` leaves this macro, whose users all leave the instruction right
// after it).
#define OPEN_BLOCK(frame_, block_)                                          \
    do {                                                                    \
        tvalue* const f_ = (frame_);                                        \
        block_instance* const b_ = (block_);                                \
        /* The units of a block run whole here: one RETURN_IN_PLACE    \
           for both kinds, each a frame's worth of machine stack in a   \
           sanitizer build. */                                          \
        int64_t whole_ = 0;                                                 \
        if (b_->last_instruction == 1) {                                    \
            if (countdown > 2 && run_leaf_block(Z, f_, b_))                 \
                whole_ = 2;                                                 \
        } else if (b_->last_instruction == 3 && countdown > 4 && run_step_block(Z, f_, b_)) { \
            whole_ = 4;                                                     \
        }                                                                   \
        if (whole_ != 0) {                                                  \
            countdown -= whole_;                                            \
            Z->ip = ip;                                                     \
            if (countdown > 1 && code[ip].opcode == RETURN) {               \
                const vm_instruction& r_ = code[ip];                        \
                RETURN_IN_PLACE(r_, countdown -= 1);                        \
            }                                                               \
            break;                                                          \
        }                                                                   \
        block_instance* run_ = b_;                                          \
        if (b_->compiles != 0) {                                            \
            /* A block a compile is working on runs from its copy, made  \
               once (which may fail) and compiled by its first run, here \
               while the copy is bound as the block is. */                  \
            SAVE_IP();                                                      \
            if (block_compiling(b_)) {                                      \
                run_ = copy_or_in_place(Z, b_, END_EXECUTE_CLOSES_BLOCK);   \
                if (run_->context != b_->context)                           \
                    run_ = b_;                                              \
            }                                                               \
        }                                                                   \
        if (inline_block_ready(Z, f_, run_)) {                              \
            enter_inline_block(Z, f_, run_, ip);                            \
            base = f_;                                                      \
            ip = 0;                                                         \
            code = run_->code;                                              \
        } else {                                                            \
            SAVE_IP();                                                      \
            if (open_inline_block_slow(Z, f_, b_, ip, false))               \
                RELOAD_STATE();                                             \
            else                                                            \
                RELOAD();                                                   \
        }                                                                   \
    } while (0)

// Whether the RETURN `r_` ends the innermost inline run, a call, in place:
// its caller goes on and the call leaves nothing to recycle.
#define RETURNS_IN_PLACE(r_) ((r_).op2 == JUMP_RETURN && runs.top().call && Z->jump == own && !call_recycles(Z))

// A RETURN `r_` that RETURNS_IN_PLACE is finished here without handing the
// budget back (`spend_` first: the units of what it covers) and the
// dispatch goes on in the caller, with the jump to the caller's next
// instruction made here (NEXT); otherwise nothing happens. A call
// this loop opened is the innermost call record while its run is the
// innermost run, and its function is P: the run has the result cell. (A
// run on the stack means the loop has its frame: INNERMOST_RUN_IS.)
#define RETURN_IN_PLACE(r_, spend_)                                                            \
    if (RETURNS_IN_PLACE(r_)) [[likely]] {                                                      \
        const inline_run& run_ = runs.pop();                                                   \
        tvalue* const result_ = run_.callee_base;                                              \
        copy_words(*result_, base[(r_).op1]);                                                 \
        /* Register 0 carries the result, as when the code goes up: mostly it is the          \
           result cell. */                                                                    \
        if (&base[0] != result_) [[unlikely]]                                                  \
            copy_words(base[0], *result_);                                                    \
        spend_;                                                                                \
        return_in_place(Z, run_);                                                              \
        base = Z->base;                                                                        \
        ip = Z->ip;                                                                            \
        code = Z->B->code;                                                                     \
        NEXT();                                                                                \
    }

// `either c [...] [...]`: the block constant `first_` (already spent,
// ip after it), the other and EITHER (takes_two_blocks), whose units are
// spent here, and the chosen block opened.
#define EITHER_OF_TWO(first_)                                                       \
    do {                                                                            \
        load_block_constant((first_), base);                                        \
        load_block_constant(code[ip], base);                                        \
        const vm_instruction& choice_ = code[ip + 1];                               \
        countdown -= 2;                                                             \
        ip += 2;                                                                    \
        tvalue* const cond_ = &base[choice_.op1];                                   \
        const tvalue* const branch_ = &base[is_false(cond_) ? choice_.op3 : choice_.op2]; \
        OPEN_BLOCK(cond_, block_of(branch_));                                       \
    } while (0)

// A read step whose read and load run apart from its step (a STEP_NUMBER,
// or a step declined for its values): they run together here, and the
// step's own handler next (h_read_then_step). In a sanitizer build they
// run one by one instead: there the step took 16 bytes more of the
// dispatch loop's machine frame, which every nested run carries, and a
// first call's recursion reached the stack's guard a level sooner.
#if ZARN_ADDRESS_SANITIZER
#define READ_APART(kind_, fused_, copy_) \
    if ((kind_) == STEP_ALONE || (kind_) == STEP_NUMBER || !(fused_)) { \
        copy_;                                                          \
        break;                                                          \
    }
#else
#define READ_APART(kind_, fused_, copy_) \
    if ((kind_) == STEP_ALONE) {         \
        copy_;                           \
        break;                           \
    }                                    \
    if ((kind_) == STEP_NUMBER || !(fused_)) \
        goto h_read_then_step;
#endif

// After a read: a load and an integer step on the two, then a store of
// the result into a word, the two block constants and EITHER of
// `either n < 2 [...] [...]`, or the read of a word that a DO runs next (a
// call's function, `f n - 1`: that read fuses with nothing after it), as
// the block's plan says the instructions run on, each run here when the
// budget covers it and the values allow (see fused.h); otherwise, and for
// a STEP_NUMBER (a product, quotient or remainder, a real, a second
// local), the read and the load run together and the step's own handler
// next (READ_APART). `source_` is the cell the read copies into its
// register, `copy_` that copy, which runs here when the read runs alone;
// fused, the step reads the value in the
// source and fuse_read_step makes the copy where it is not written again.
// The load's write is left out when a word's read into the same register
// runs next, as it does before a call (`fib n - 1`).
#define FUSE_READ_STEP(source_, copy_)                                              \
    do {                                                                            \
        if (countdown <= 2) {                                                       \
            copy_;                                                                  \
            break;                                                                  \
        }                                                                           \
        const step_kind kind_ = step_at(Z->B, code, INDEX());                       \
        READ_APART(kind_, fuse_read_step(base, in, (source_), kind_, countdown), copy_) \
        countdown -= 2;                                                             \
        ip += 2;                                                                    \
        const vm_instruction& store = code[ip];                                     \
        switch (kind_) {                                                            \
        case STEP_READ_STORE:                                                       \
            if (countdown > 1 && store_word(Z, base, store)) {                      \
                countdown -= 1;                                                     \
                ip += 1;                                                            \
            }                                                                       \
            break;                                                                  \
        case STEP_READ_EITHER:                                                      \
        case STEP_OPENING_CHOICE:                                                   \
            if (countdown > 3) {                                                    \
                countdown -= 1;                                                     \
                ip += 1;                                                            \
                EITHER_OF_TWO(store);                                               \
            }                                                                       \
            break;                                                                  \
        case STEP_READ_CALL:                                                        \
            if (countdown > 1) {                                                    \
                countdown -= 1;                                                     \
                ip += 1;                                                            \
                called = reinterpret_cast<const tvalue*>(store.op2);                \
                base[store.op1] = *called;                                          \
                /* The DO that calls the function read is next: its handler  \
                   is jumped to here, as NEXT() would, without the jump   \
                   through the table. */                                    \
                if (countdown > 1) {                                                \
                    countdown--;                                                    \
                    in = &code[ip++];                                               \
                    goto h_DO_called;                                               \
                }                                                                   \
            }                                                                       \
            break;                                                                  \
        default:                                                                    \
            /* A STEP_READ. `if n > 3 [...]`: the block constant and the  \
               branch after the comparison (h_then_choice). */              \
            if (store.opcode == LOADK && store.datatype == DT_BLOCK) [[unlikely]] { \
                in = &code[ip - 1];                                                 \
                goto h_then_choice;                                                 \
            }                                                                       \
            break;                                                                  \
        }                                                                           \
    } while (0)

    // The handler of each opcode, found by one indirect jump from the
    // opcode's low byte: every opcode the compiler writes is below
    // OPCODE_COUNT, and the rest of the table (as every opcode with no
    // handler here) goes to the general path, which runs the opcode's
    // operation or reports it unknown.
    static_assert(OPCODE_COUNT <= 256);
    // PICK, SELECT and POKE have handlers of their own for their common
    // cases (h_PICK below) except in a sanitizer build, where the handlers
    // took 64 bytes more of the dispatch loop's machine frame, which every
    // nested run carries: there they run through h_general.
#if ZARN_ADDRESS_SANITIZER
#define COMMON_NATIVE_HANDLERS(n)
#else
#define COMMON_NATIVE_HANDLERS(n) \
    (n) == PICK ? &&h_PICK : (n) == SELECT ? &&h_SELECT : (n) == POKE ? &&h_POKE :
#endif
#define HANDLER_OF(n) \
    (n) == MOVE ? &&h_MOVE : \
    (n) == LOADK ? &&h_LOADK : \
    (n) == LOAD_NONE ? &&h_LOAD_NONE : \
    (n) == GET_TVALUE ? &&h_GET_TVALUE : \
    (n) == SET_TVALUE ? &&h_SET_TVALUE : \
    (n) == SET_REG ? &&h_SET_REG : \
    (n) == SET_LOCAL ? &&h_SET_LOCAL : \
    (n) == VALUE ? &&h_VALUE : \
    (n) == GET ? &&h_GET : \
    (n) == SET ? &&h_SET : \
    (n) == BIND ? &&h_BIND : \
    (n) == ALL ? &&h_ALL : \
    (n) == ANY ? &&h_ANY : \
    (n) == REDUCE ? &&h_REDUCE : \
    (n) == TRY ? &&h_TRY : \
    (n) == BREAK ? &&h_BREAK : \
    (n) == DO ? &&h_DO : \
    (n) == END_EXECUTE ? &&h_END_EXECUTE : \
    (n) == END ? &&h_END : \
    (n) == RETURN ? &&h_RETURN : \
    (n) == EXIT ? &&h_EXIT : \
    (n) == IF ? &&h_IF : \
    (n) == EITHER ? &&h_EITHER : \
    (n) == HALT ? &&h_HALT : \
    (n) == QUIT ? &&h_QUIT : \
    (n) == WHILE_BEGIN ? &&h_WHILE_BEGIN : \
    (n) == DO_COND ? &&h_DO_COND : \
    (n) == TEST ? &&h_TEST : \
    (n) == WHILE_END ? &&h_WHILE_END : \
    (n) == ADD ? &&h_ADD : \
    (n) == SUBTRACT ? &&h_SUBTRACT : \
    (n) == LESSER ? &&h_LESSER : \
    (n) == GREATER ? &&h_GREATER : \
    (n) == EQUAL ? &&h_EQUAL : \
    (n) == MULTIPLY ? &&h_MULTIPLY : \
    (n) == DIVIDE ? &&h_DIVIDE : \
    (n) == MOD ? &&h_MOD : \
    COMMON_NATIVE_HANDLERS(n) \
    &&h_general
#define HANDLERS_4(n) HANDLER_OF(n), HANDLER_OF((n) + 1), HANDLER_OF((n) + 2), HANDLER_OF((n) + 3)
#define HANDLERS_16(n) HANDLERS_4(n), HANDLERS_4((n) + 4), HANDLERS_4((n) + 8), HANDLERS_4((n) + 12)
#define HANDLERS_64(n) HANDLERS_16(n), HANDLERS_16((n) + 16), HANDLERS_16((n) + 32), HANDLERS_16((n) + 48)
    static void* const handlers[256] = {HANDLERS_64(0), HANDLERS_64(64), HANDLERS_64(128), HANDLERS_64(192)};
#undef HANDLERS_64
#undef HANDLERS_16
#undef HANDLERS_4
#undef HANDLER_OF
#undef COMMON_NATIVE_HANDLERS

    // The instruction that runs, set before its handler is jumped to.
    const vm_instruction* in = nullptr;

// Fetch the instruction at ip and jump to its handler.
#define JUMP_TO_HANDLER()                       \
    do {                                        \
        in = &code[ip++];                       \
        goto* handlers[in->opcode & 0xFF];      \
    } while (0)

// The running instruction's index, for a handler that has not moved ip
// yet. Derived, not kept: a variable of its own would take a register
// that the handlers' other values then spill for.
#define INDEX() (ip - 1)

// The end of a handler on a common path: the jump to the next instruction's
// handler, made here when the countdown has room for that instruction (so
// that each such handler has a jump of its own, which the processor
// predicts better than one shared by all), else at the loop's head, where
// the budget and trace take their turn first. The countdown never falls
// below 1 between instructions, so `countdown > 1` is the head's
// `--countdown != 0`. It goes to the head by `continue`, which leaves the
// handlers' block from inside a switch of a handler's own as well; so it
// never stands inside a loop of a handler.
#define NEXT()                                  \
    if (countdown > 1) {                        \
        countdown--;                            \
        JUMP_TO_HANDLER();                      \
    }                                           \
    continue

    // What DO calls: its register, or the word cell a fused read copied it
    // from, which holds the same value and is not waiting on that store.
    const tvalue* called = nullptr;
    // The frame SET_REG reads a local of: found by its handler, or set by
    // the call step that jumps to the read its block opens with.
    tvalue* locals = nullptr;
    // A sum or difference on its way to h_sum_then_end.
    int64_t sum = 0;

    RELOAD();
    for (;;) {
        if (--countdown == 0) {
            if (!trace && ticks == INT32_MIN) {
                countdown = INT32_MAX;
            } else if (!trace && ticks == 1 && slice_held(Z)) {
                // The slice is spent but the task may not give up the
                // processor yet (it builds shared code): it is held. The
                // kind stack that says so changes only where this loop
                // reads the budget again (after other code ran), so the
                // question waits until then; meanwhile `trace` is
                // HELD_SLICE and the spent budget (1) stays in `ticks`,
                // saved as it is.
                trace = HELD_SLICE;
                countdown = INT64_MAX;
            } else {
                if (trace ? ticks != INT32_MIN && --ticks == 0 : true) {
                    // The slice is over: the scheduler takes the processor
                    // back and lets the task go on here later, or, with no
                    // scheduler, the run ends with JUMP_PREEMPT.
                    if (!trace)
                        countdown = 0;
                    SAVE_IP();
                    // The hook hears of real stops only, not of the
                    // tries a held slice makes at each traced instruction.
                    if (vm_preempt_hook && !slice_held(Z))
                        vm_preempt_hook(Z, Z->B, ip);
                    {
                        const uint16_t next = code[ip].opcode;
                        const between_passes paused{
                            Z, next == DO_COND || next == TEST || next == WHILE_END};
                        preempt_task(Z);
                    }
                    LOAD_BUDGET();
                    // A task that runs alone goes on through the ends of
                    // slice that follow, until other code runs (which
                    // saves the budget and loads it again), as long as no
                    // hook hears of each stop. The budget preempt_task
                    // just gave is such a slice.
                    if (!trace && ticks > 0 && !vm_preempt_hook) {
                        const int32_t slice = slice_renewed_alone(Z);
                        if (slice > 0) {
                            countdown += ALONE_AHEAD / slice * slice;
                            L.alone_slice = slice;
                        }
                    }
                }
                if (trace) {
                    SAVE_BUDGET();
                    disasm(Z, &code[ip], 1);
                    LOAD_BUDGET();
                }
            }
        }
        JUMP_TO_HANDLER();
        // A handler ends with NEXT(), or with `break` or `continue`, which
        // leave this block for the loop's head.
        do {
        h_MOVE: {
            // The operands are read once: the stores could be of the
            // instruction for all the compiler knows.
            tvalue* const to = &base[in->op1];
            const tvalue* const from = &base[in->op2];
            const int64_t count = in->op3;
            for (int64_t k = 0; k < count; k++)
                to[k] = from[k];
            break;
        }
        h_LOADK: {
            tvalue& d = base[in->op1];
            switch (in->datatype) {
            case DT_NONE:
            case DT_UNSET:
                break;
            case DT_COMPLEX:
            case DT_DATE:
            case DT_PAIR:
            case DT_RANGE:
            case DT_TUPLE:
            case DT_TASK_ID:
            case DT_ISSUE:
            case DT_WORD:
            case DT_REFINEMENT:
                d.w0.integer = in->op2;
                d.w1.integer = in->op3;
                break;
            case DT_CHAR:
                d.w0.integer = 0;
                d.w0.half.low = static_cast<int32_t>(in->op2);
                break;
            case DT_BLOCK:
            case DT_PATH:
                d.w0.integer = in->op2;
                d.w1.integer = 0;
                d.w1.half.low = static_cast<int32_t>(in->op3);
                // `either c [...] [...]`: the other block and EITHER run
                // here when the budget covers them.
                if (in->datatype == DT_BLOCK && countdown > 2 && step_at(Z->B, code, INDEX()) == STEP_EITHER) {
                    EITHER_OF_TWO(*in);
                    NEXT();
                }
                break;
            default:
                d.w0.integer = in->op2;
                break;
            }
            d.datatype = in->datatype;
            NEXT();
        }
        h_LOAD_NONE: {
            // As MOVE: the operands are read once.
            tvalue* const to = &base[in->op1];
            for (int64_t k = in->op3 - 1; k >= 0; k--)
                to[k].datatype = DT_NONE;
            break;
        }
        h_GET_TVALUE:
            FUSE_READ_STEP(*reinterpret_cast<const tvalue*>(in->op2),
                           base[in->op1] = *reinterpret_cast<const tvalue*>(in->op2));
            NEXT();
        h_SET_TVALUE: {
            if (store_word(Z, base, *in)) {
                NEXT();
            }
            SAVE_IP();
            op_set_tvalue(Z, reinterpret_cast<tvalue*>(in->op1), &base[in->op2],
                          reinterpret_cast<context_record*>(in->op3));
            LOAD_BUDGET();
            break;
        }
        h_SET_REG: {
            auto* f = reinterpret_cast<function_record*>(in->op3);
            locals = runs.call_frame(f);
            if (!locals)
                locals = running_frame(Z, f, base);
            if (!locals) {
                SAVE_BUDGET();
                outside_function(Z);
            }
        }
        h_SET_REG_framed:
            FUSE_READ_STEP(locals[in->op2], copy_words(base[in->op1], locals[in->op2]));
            NEXT();
        h_SET_LOCAL: {
            auto* f = reinterpret_cast<function_record*>(in->op3);
            tvalue* frame = runs.call_frame(f);
            if (!frame)
                frame = running_frame(Z, f, base);
            if (!frame) {
                SAVE_BUDGET();
                outside_function(Z);
            }
            auto* cell = reinterpret_cast<tvalue*>(in->op1);
            const tvalue& v = base[in->op2];
            store_local(cell, frame, v);
            break;
        }
        h_VALUE: {
            const tvalue* v = &base[in->op2];
            bool set = true;
            if (v->datatype >= DT_WORD && v->datatype <= DT_REFINEMENT) {
                SAVE_IP();
                const tvalue* w = word_value(Z, v, false);
                set = w && w->datatype != DT_UNSET;
                LOAD_BUDGET();
            }
            base[in->op1] = make_logic(set);
            break;
        }
        h_GET:
        h_SET:
        h_BIND:
            SAVE_IP();
            op_words(Z, base, *in);
            LOAD_BUDGET();
            break;
        h_ALL:
        h_ANY:
        h_REDUCE: {
            SAVE_IP();
            const int flag = in->opcode == ALL ? 1 : in->opcode == ANY ? 2 : 0;
            run_collecting(Z, base, *in, flag, ip);
            RELOAD();
            break;
        }
        h_TRY:
            SAVE_IP();
            run_try(Z, base, *in, ip);
            RELOAD();
            break;
        h_BREAK:
            base[0] = is_false(&base[in->op1]) ? make_unset() : base[in->op1 + 1];
            SAVE_IP();
            VM_JUMP(JUMP_BREAK);
        h_DO:
            called = &base[in->op1];
        h_DO_called: {
            tvalue* v = &base[in->op1];
            if (called->datatype == DT_FUNCTION || called->datatype == DT_OPERATOR) [[likely]] {
                // The common call: opened here without handing the budget
                // back, as nothing can fail or run other code.
                function_record* f = function_of(called);
                tvalue* callee_base = base + in->op1 - in->op2;
                if (runs.has_room()) [[likely]] {
                    call_step_result r = CALL_STEP_DECLINED;
                    block_instance* b = nullptr;
                    tvalue* frame = nullptr;
                    if (countdown > CALL_STEP_UNITS) [[likely]] {
                        r = run_call_step(Z, f, callee_base, in->op2, b, frame);
                        if (r == CALL_STEP_RAN) {
                            countdown -= CALL_STEP_UNITS;
                            NEXT();
                        }
                    }
                    if (r == CALL_STEP_OPENS) {
                        // The body's first six instructions ran: its block
                        // opens as EITHER opens it, going on after EITHER.
                        countdown -= CALL_STEP_OPEN_UNITS;
                        enter_call_and_block(Z, base, f, callee_base, ip, runs.next_in_room(), frame, b);
                        OPEN_RUN();
                        base = frame;
                        ip = 0;
                        code = b->code;
                        // A block that opens with a read of one of f's
                        // locals (`[(fib n - 1) + ...]` reads n) reads it
                        // on the frame just entered, which is what the
                        // run stack would give, without the jump through
                        // the table.
                        if (code[0].opcode == SET_REG && reinterpret_cast<function_record*>(code[0].op3) == f &&
                            countdown > 1) [[likely]] {
                            countdown--;
                            in = &code[ip++];
                            locals = callee_base;
                            goto h_SET_REG_framed;
                        }
                        NEXT();
                    }
                    // A call that found no copy has asked body_ready.
                    if ((r == CALL_STEP_PLAIN ||
                         (r == CALL_STEP_DECLINED && f->native == 0 && body_ready(Z, f, callee_base))) &&
                        call_room(Z)) {
                        // The body, read once: the stores that open the
                        // call could be to f's record, for all the compiler
                        // knows, and it would read it again after each.
                        block_instance* const body = f->body;
                        enter_call<true>(Z, base, f, callee_base, in->op2, ip);
                        start_body<true>(Z, f, body, body, callee_base, runs.next_in_room());
                        OPEN_RUN();
                        base = callee_base;
                        ip = 0;
                        code = body->code;
                        // A body that opens with a read of one of f's
                        // locals (`[a + 1]` reads a) reads it on the frame
                        // just entered, as the opened block's read above.
                        if (code[0].opcode == SET_REG && reinterpret_cast<function_record*>(code[0].op3) == f &&
                            countdown > 1) {
                            countdown--;
                            in = &code[ip++];
                            locals = callee_base;
                            goto h_SET_REG_framed;
                        }
                        NEXT();
                    }
                    // A body that runs straight runs here without the
                    // call's records, from its first instruction as far as
                    // it can (run_straight): when it ran to its RETURN the
                    // call is over, returned in place as that RETURN would
                    // return (its run innermost, the loop's frame Z->jump,
                    // nothing to recycle); otherwise the call opens at the
                    // instruction it stopped before, with the room asked
                    // first and the parameters set already.
                    if (r == CALL_STEP_STRAIGHT && call_room(Z) && (!own || Z->jump == own)) [[likely]] {
                        const straight_run run = run_straight(Z, f, callee_base, in->op2, countdown - 1, false);
                        countdown -= run.units;
                        if (run.stop < 0) [[likely]] {
                            NEXT();
                        }
                        // The run slot is written by the call's open,
                        // out of line, which leaves the frame, block and
                        // index to go on from in the state.
                        OPEN_RUN();
                        base = open_stopped_straight(Z, base, f, callee_base, in->op2, ip, run.stop, runs);
                        ip = Z->ip;
                        code = Z->B->code;
                        NEXT();
                    }
                }
            } else if (v->datatype == DT_BLOCK || v->datatype == DT_PAREN) {
                block_instance* b = block_of(v);
                *v = make_unset();
                OPEN_BLOCK(v, b);
                NEXT();
            }
            SAVE_IP();
            switch (v->datatype) {
            case DT_STRING: {
                // The text is read from a private copy: reading writes into
                // the text it reads.
                block_instance* b = load_string_copy(Z, string_at(v));
                *v = make_unset();
                open_inline_block(Z, v, b, ip);
                RELOAD();
                break;
            }
            case DT_FILE: {
                // A file's text runs outside any function.
                block_instance* b = load_file_block(Z, v);
                *v = make_unset();
                open_inline_block(Z, v, b, ip, true);
                RELOAD();
                break;
            }
            case DT_WORD:
                *v = *word_value(Z, v, true);
                LOAD_BUDGET();
                break;
            case DT_FUNCTION:
            case DT_OPERATOR:
                if (function_of(v)->native != 0)
                    cannot_do(Z, "native function");
                if (open_call(Z, base, in->op1, in->op2, ip, runs.next())) {
                    OPEN_RUN();
                    RELOAD_STATE();
                } else {
                    RELOAD();
                }
                break;
            case DT_TASK:
                do_task(Z, base, *in);
                RELOAD();
                break;
            default:
                // Routines are run by the foreign-function layer.
                do_other(Z, base, *in);
                RELOAD();
                break;
            }
            break;
        }
        h_END_EXECUTE: {
            // A run of a block's own code (a body's, kind 1 on top; a
            // block's, 17) while its compile waits on the run that ends
            // here (copy_or_in_place) goes on as the compile's close will: a
            // body returns as RETURN would (this instruction holds its
            // operands), a block goes on to the END its compile left after
            // this instruction, which the block's opener runs next.
            if (in->op2 != 0 && Z->B->compiles != 0 && INDEX() == Z->B->last_instruction &&
                top_kind(Z) == (in->op2 == JUMP_RETURN ? 1 : 17)) [[unlikely]] {
                closed_in_place(Z->B);
                if (in->op2 == JUMP_RETURN)
                    goto h_RETURN;
                NEXT();
            }
            bool returned;
            int jc;
            SAVE_IP();
            end_execute(Z, *in, INDEX(), returned, jc);
            if (returned)
                VM_RETURN();
            if (jc)
                VM_JUMP(jc);
            RELOAD();
            break;
        }
        h_END: {
            const int32_t kind = top_kind(Z);
            if (kind == 23 && countdown > 1 && INNERMOST_RUN_IS(false)) {
                // The pass is over and the loop goes on: finished here,
                // as vm_loop would finish it, with the loop's next steps
                // when the budget covers them. Nothing there reads the
                // budget or the state's ip, or throws.
                countdown -= end_pass(Z, runs, countdown);
                base = Z->base;
                ip = Z->ip;
                code = Z->B->code;
                NEXT();
            }
            if (kind == 17 && Z->top_of_bi >= 0) {
                // A block run inline ends: nothing here can fail or run
                // other code, so the budget stays in the loop.
                // A body whose last expression was the block returns its
                // value next: that RETURN runs here when the budget covers
                // it (never with trace on). Ending the call writes every
                // field the block's close would write (frame, ip, collect
                // base, B, C, P, the block and kind stack tops) and reads
                // none of them, so the close is left out then; only P,
                // which the return reads, must be the one the close would
                // put back.
                if (countdown > 1) {
                    const block_info& rec = Z->bi[Z->top_of_bi];
                    const vm_instruction& r = rec.B->code[rec.ip];
                    if (r.opcode == RETURN && rec.P == Z->P) [[likely]] {
                        base = rec.base;
                        RETURN_IN_PLACE(r, countdown -= 1);
                    }
                }
                close_inline_block(Z);
                base = Z->base;
                ip = Z->ip;
                code = Z->B->code;
                NEXT();
            }
            SAVE_IP();
            if (kind == 23 && INNERMOST_RUN_IS(false)) {
                finish_pass(Z, runs.pop(), JUMP_COMPILE_WHILE);
                RELOAD();
                break;
            }
            if (kind == 22 || kind == 23)
                VM_JUMP(JUMP_COMPILE_WHILE);
            if (kind == 25)
                VM_JUMP(JUMP_TRY_COMPILED);
            if (kind == 26 || kind < 0)
                VM_RETURN();
            if (kind == 32 || kind == 33) {
                Z->top_of_kinds--;
                VM_RETURN();
            }
            if (Z->top_of_bi < 0)
                VM_RETURN();
            close_inline_block(Z);
            RELOAD();
            break;
        }
        h_RETURN: {
            RETURN_IN_PLACE(*in, (void)0);
            SAVE_IP();
            if (!Z->P || Z->top_of_ci < 0)
                not_in_function(Z);
            tvalue* result = Z->ci[Z->top_of_ci].callee_base;
            if (!result)
                not_in_function(Z);
            *result = base[in->op1];
            // The code goes up with this frame's register 0: the loops it
            // leaves carry that register outward, over the result cell.
            base[0] = *result;
            recycle_call(Z, result);
            if (in->op2 == JUMP_RETURN && INNERMOST_RUN_IS(true)) {
                // The call is over and its caller goes on: finished here.
                finish_call(Z, runs.pop(), JUMP_RETURN, L.lazy_pushed ? L.lazy.enclosing : own, L.entry);
                RELOAD();
                break;
            }
            VM_JUMP(static_cast<int>(in->op2));
        }
        h_EXIT: {
            SAVE_IP();
            if (!Z->P || Z->top_of_ci < 0 || !Z->ci[Z->top_of_ci].callee_base) {
                if (running_task_id(Z) != 0) {
                    base[0] = make_unset();
                    VM_JUMP(JUMP_EXIT);
                }
                not_in_function(Z);
            }
            tvalue* result = Z->ci[Z->top_of_ci].callee_base;
            *result = make_unset();
            base[0] = *result;  // carried up as by RETURN
            recycle_call(Z, result);
            VM_JUMP(static_cast<int>(in->op2));
        }
        h_IF:
        h_EITHER: {
            tvalue* cond = &base[in->op1];
            const bool taken = !is_false(cond);
            if (in->opcode == IF && !taken) {
                *cond = make_none();
                break;
            }
            const tvalue* branch = &base[taken ? in->op2 : in->op3];
            if (branch->datatype == DT_BLOCK) {
                OPEN_BLOCK(cond, block_of(branch));
            } else {
                *cond = *branch;
            }
            NEXT();
        }
        // An instruction whose value a branch takes next, its block
        // constants in between: `either c [...] [...]` (two block
        // constants, EITHER) or `if c [...]` (one, IF), all on the value's
        // register, `in` being the instruction that wrote it. When the
        // countdown covers them, the constants are written here as LOADK
        // writes them, their units and the branch's spent as NEXT() would
        // spend them, and the branch's own handler runs next; anything else
        // goes on to the first constant's LOADK. The handler's one opening
        // of the block serves both: another expansion of OPEN_BLOCK here
        // grew the dispatch function's frame in a sanitizer build, where
        // `jump-deep-first` then met the machine stack's guard. With trace
        // on the countdown is 1, so nothing runs here.
        h_then_choice: {
            const vm_instruction& first = in[1];
            const vm_instruction& second = in[2];
            if (first.op1 != in->op1) [[likely]] {
                if (second.opcode == LOADK && second.datatype == DT_BLOCK && in[3].opcode == EITHER &&
                    countdown > 3 && in[3].op1 == in->op1 && in[3].op2 == first.op1 && in[3].op3 == second.op1 &&
                    second.op1 != first.op1 && second.op1 != in->op1) {
                    load_block_constant(first, base);
                    load_block_constant(second, base);
                    countdown -= 3;
                    ip += 3;
                    in += 3;
                    goto h_EITHER;
                }
                if (second.opcode == IF && countdown > 2 && second.op1 == in->op1 && second.op2 == first.op1) {
                    load_block_constant(first, base);
                    countdown -= 2;
                    ip += 2;
                    in += 2;
                    goto h_IF;
                }
            }
            NEXT();
        }
        h_HALT:
            // halt ends the task that runs it, then the whole run.
            SAVE_IP();
            if (Z->task)
                Z->task->run_state = TASK_DEAD;
            VM_JUMP(JUMP_HALT);
        h_QUIT:
            SAVE_IP();
            if (running_task_id(Z) != 0)
                VM_JUMP(JUMP_PREEMPT);
            if (!is_false(&base[in->op1])) {
                const tvalue* v = &base[in->op1 + 1];
                if (v->datatype != DT_INTEGER)
                    invalid_argument(Z, v);
                Z->G->exit_code = static_cast<uint8_t>(v->w0.integer & 0xFF);
            }
            VM_JUMP(JUMP_QUIT);
        h_WHILE_BEGIN: {
            SAVE_BUDGET();
            const tvalue* cond = &base[in->op1];
            const tvalue* body = &base[in->op2];
            if (cond->datatype != DT_BLOCK)
                invalid_argument(Z, cond);
            if (body->datatype != DT_BLOCK)
                invalid_argument(Z, body);
            const int32_t w = push_wi(Z);
            Z->top_of_wi = w - 1;
            while_info& rec = Z->wi[w];
            // Cleared in place: an assigned temporary would take a slot
            // of the dispatch loop's machine frame in a sanitizer build.
            std::memset(static_cast<void*>(&rec), 0, sizeof rec);
            rec.base = base;
            rec.frame_of_tokens = Z->frame_of_tokens;
            rec.top_of_tokens = Z->top_of_tokens;
            rec.top = Z->top;
            rec.floor = Z->floor;
            rec.code = Z->code;
            rec.code_size = static_cast<int32_t>(Z->code_size);
            rec.top_of_code = Z->top_of_code;
            rec.top_of_code_offset = Z->top_of_code_offset;
            rec.condition = block_of(cond);
            rec.body = block_of(body);
            rec.B = Z->B;
            rec.C = Z->C;
            rec.top_of_kinds = Z->top_of_kinds;
            rec.top_of_bi = Z->top_of_bi;
            rec.outer_collect_base = Z->collect_base;
            rec.outer_base_offset = Z->base_offset;
            Z->base_offset = Z->top_of_bi + 1;
            Z->collect_base = Z->top_of_collect + 1;
            rec.base_offset = Z->base_offset;
            rec.collect_base = Z->collect_base;
            base[in->op1] = make_none();
            break;
        }
        h_DO_COND: {
            // DO_COND, TEST and WHILE_END follow each other.
            SAVE_IP();
            const int32_t w = Z->top_of_wi + 1;
            block_instance* block = Z->wi[w].condition;
            START_PASS(base + in->op1, block, INDEX() + 3);
            RELOAD();
            break;
        }
        h_TEST: {
            const int32_t w = Z->top_of_wi + 1;
            const tvalue* cond = &base[in->op2];
            if (is_false(cond)) {
                leave_loop(Z, Z->wi[w]);
                ip = INDEX() + 2;
                break;
            }
            base[in->op1] = make_unset();
            SAVE_IP();
            block_instance* block = Z->wi[w].body;
            START_PASS(base + in->op1, block, INDEX() + 2);
            RELOAD();
            break;
        }
        h_WHILE_END:
            ip = INDEX() - 2;
            break;
        // A number step whose result a word's store takes next (`h: h * 31
        // + i // 7`, `s: s + (i / 4)`): the store runs here when the
        // countdown covers it and its fast path holds (store_word), its
        // unit spent as NEXT() would spend it; otherwise it is dispatched
        // as usual. With trace on the countdown is 1, so it never runs here.
#define STEP_THEN_STORE()                                                                   \
    if (in[1].opcode == SET_TVALUE && in[1].op2 == in->op1 && countdown > 1 &&              \
        store_word(Z, base, in[1])) {                                                       \
        countdown -= 1;                                                                     \
        ip += 1;                                                                            \
    }                                                                                       \
    NEXT();
        // A comparison whose logic! a branch takes next (`either i // 3 = 0
        // [...] [...]`, `if x > 0.5 [...]`): its block constants and the
        // branch run in h_then_choice.
#define STEP_THEN_CHOICE(op_)                                                               \
    if ((op_ == LESSER || op_ == GREATER || op_ == EQUAL) && in[1].opcode == LOADK &&       \
        in[1].datatype == DT_BLOCK)                                                         \
        goto h_then_choice;
        // Two integers, the common case of counters and recursion, without
        // the call into the value operations. Each opcode has its own copy,
        // so that its operation is known where the copy runs.
#define INTEGER_HANDLER(op_)                                                        \
    h_##op_: {                                                                      \
        const tvalue& a_ = base[in->op2];                                           \
        const tvalue& b_ = base[in->op3];                                           \
        if (a_.datatype == DT_INTEGER && b_.datatype == DT_INTEGER) {               \
            if ((op_ == ADD || op_ == SUBTRACT) && in[1].opcode == END && countdown > 2) { \
                sum = op_ == ADD ? wrapping_sum(a_.w0.integer, b_.w0.integer)       \
                                 : wrapping_difference(a_.w0.integer, b_.w0.integer); \
                goto h_sum_then_end;                                                \
            }                                                                       \
            integer_step(op_, a_.w0.integer, b_.w0.integer, base[in->op1]);         \
            STEP_THEN_CHOICE(op_);                                                  \
            STEP_THEN_STORE();                                                      \
        }                                                                           \
        if ((op_ == ADD || op_ == SUBTRACT) ? number_step<true>(op_, a_, b_, base[in->op1]) \
                                            : number_compare(op_, a_, b_, base[in->op1])) { \
            STEP_THEN_CHOICE(op_);                                                  \
            STEP_THEN_STORE();                                                      \
        }                                                                           \
        SAVE_IP();                                                                  \
        run_op(Z, base, *in);                                                       \
        NEXT();                                                                     \
    }
        INTEGER_HANDLER(ADD)
        INTEGER_HANDLER(SUBTRACT)
        INTEGER_HANDLER(LESSER)
        INTEGER_HANDLER(GREATER)
        INTEGER_HANDLER(EQUAL)
#undef INTEGER_HANDLER
#undef STEP_THEN_CHOICE
        // Products, quotients and remainders of integers and reals, and
        // (from the integer handlers) sums and differences with a real:
        // none can fail, so they run here without handing the budget back.
#define NUMBER_HANDLER(op_)                                                         \
    h_##op_:                                                                        \
        if (number_step(op_, base[in->op2], base[in->op3], base[in->op1])) {        \
            STEP_THEN_STORE();                                                      \
        }                                                                           \
        SAVE_IP();                                                                  \
        run_op(Z, base, *in);                                                       \
        NEXT();
        NUMBER_HANDLER(MULTIPLY)
        NUMBER_HANDLER(DIVIDE)
        NUMBER_HANDLER(MOD)
#undef NUMBER_HANDLER
#undef STEP_THEN_STORE
        // A sum or difference (`sum`, not written yet) whose block ends
        // next, as `[(fib n - 1) + (fib n - 2)]` does: when the block's END
        // returns its value from the call at once, as it does at the end of
        // a body (see h_END), the three run as one step, the value going
        // straight into the call's result cell. The block's register it
        // would have been written into lies past the caller's live
        // registers once the call is over, and its flags and slot, which the
        // step keeps, are the result's; so it is left as it is.
        h_sum_then_end: {
            tvalue& x = base[in->op1];
            if (top_kind(Z) == 17 && Z->top_of_bi >= 0) {
                const block_info& rec = Z->bi[Z->top_of_bi];
                const vm_instruction& r = rec.B->code[rec.ip];
                if (r.opcode == RETURN && rec.P == Z->P && &rec.base[r.op1] == &x && RETURNS_IN_PLACE(r) &&
                    runs.top().callee_base == rec.base) [[likely]] {
                    const inline_run& run = runs.pop();
                    tvalue& result = *run.callee_base;
                    result.w0.integer = sum;
                    set_tail_word(result, tail_with_datatype(tail_word(x), DT_INTEGER));
                    countdown -= 2;
                    return_in_place(Z, run);
                    base = Z->base;
                    ip = Z->ip;
                    code = Z->B->code;
                    NEXT();
                }
            }
            x.w0.integer = sum;
            set_datatype_word(x, DT_INTEGER);
            NEXT();
        }
        // The read and the load of a read step (FUSE_READ_STEP) that runs
        // them apart from its step, the load's unit and the step's spent
        // as NEXT() would spend them, and the step's own handler jumped
        // to. A SET_REG read or load reads the frame the read's handler
        // found (`locals`); a word's read is never followed by a SET_REG
        // load. One copy for both reads' handlers.
#if !ZARN_ADDRESS_SANITIZER
        h_read_then_step:
            read_and_load(base, in, locals);
            countdown -= 2;
            ip += 2;
            in += 2;
            goto* handlers[in->opcode & 0xFF];
#endif
#if !ZARN_ADDRESS_SANITIZER
        // The commonest cases of three series natives (pick_common,
        // select_common, poke_common in script/vm/pick.h), which cannot
        // fail: they run here without handing the budget back, and a
        // word's store of the result next (`v: select m k`) runs with
        // them, its unit spent as NEXT() would spend it, as after a
        // number step. Any other case runs the native's body.
#define NATIVE_THEN_STORE()                                                               \
    if (in[1].opcode == SET_TVALUE && in[1].op2 == in->op1 && countdown > 1 &&            \
        store_word(Z, base, in[1])) {                                                     \
        countdown -= 1;                                                                   \
        ip += 1;                                                                          \
        NEXT();                                                                           \
    }                                                                                     \
    if (in[1].opcode == LOADK && in[1].datatype == DT_BLOCK)                              \
        goto h_then_choice;                                                               \
    NEXT();
        h_PICK:
            if (pick_common(&base[in->op1], &base[in->op3], &base[in->op1])) [[likely]] {
                NATIVE_THEN_STORE();
            }
            goto h_native_uncommon;
        h_SELECT:
            if (select_common(&base[in->op1], &base[in->op1 + 1], &base[in->op1])) [[likely]] {
                NATIVE_THEN_STORE();
            }
            goto h_native_uncommon;
        h_POKE:
            if (poke_common(&base[in->op1], &base[in->op2], &base[in->op3], Z->task ? Z->task->id : 0,
                            &base[in->op1])) [[likely]] {
                NATIVE_THEN_STORE();
            }
            goto h_poke_uncommon;
#undef NATIVE_THEN_STORE
#endif
        h_general:
            if (const op_body body = pure_op_bodies[in->opcode & 0xFF]; body && in->opcode < OPCODE_COUNT) {
                // Nothing in it can change the budget or what runs: the
                // loop's count goes on (an error leaves with it saved).
                SAVE_IP();
                body(Z, base, *in);
                // `either x <= y [...] [...]`, `if find s "x" [...]`.
                if (in[1].opcode == LOADK && in[1].datatype == DT_BLOCK)
                    goto h_then_choice;
                NEXT();
            }
            if (in->opcode < OPCODE_COUNT && op_implemented(in->opcode)) {
                SAVE_IP();
                run_op(Z, base, *in);
                RELOAD();
                break;
            }
            SAVE_BUDGET();
            std::printf("** Tessik meltdown: unknown OP-code\n");
            disasm(Z, in, 1);
            LOAD_BUDGET();
            break;
#if !ZARN_ADDRESS_SANITIZER
        // A pick or select that its handler above did not take: its body,
        // as h_general runs it.
        h_native_uncommon:
            SAVE_IP();
            pure_op_bodies[in->opcode & 0xFF](Z, base, *in);
            if (in[1].opcode == LOADK && in[1].datatype == DT_BLOCK)
                goto h_then_choice;
            NEXT();
        // A poke that h_POKE did not take: as h_general runs POKE's body,
        // without asking the common case again.
        h_poke_uncommon:
            SAVE_IP();
            poke_uncommon(Z, &base[in->op1], &base[in->op2], &base[in->op3], &base[in->op3 + 1], &base[in->op1]);
            if (in[1].opcode == LOADK && in[1].datatype == DT_BLOCK)
                goto h_then_choice;
            NEXT();
#endif
        } while (0);
    }
#undef NEXT
#undef JUMP_TO_HANDLER
#undef FUSE_READ_STEP
#undef READ_APART
#undef EITHER_OF_TWO
#undef OPEN_BLOCK
#undef RETURN_IN_PLACE
#undef RETURNS_IN_PLACE
#undef OPEN_RUN
#undef START_PASS
#undef INNERMOST_RUN_IS
#undef RELOAD
#undef RELOAD_STATE
#undef SAVE_IP
#undef SAVE_BUDGET
#undef LOAD_BUDGET
#undef INDEX
}

// The dispatch loop. Compiled loop passes and script-function calls run in
// it inline: each is a record on the loop's run stack, and the jump code
// that ends one (the END of a pass, a return, break, an error thrown to
// this loop's frame) is handed to the innermost run, which does what a
// nested run's catcher would, until one goes on or none is left.
int vm_loop(interpreter_state* Z, jump_frame* own)
{
    const c_stack_guard stack_guard;
    // A nested run (try, a block run from a native) may recurse through
    // code that is compiled already, where no compile checks the stack.
    check_c_stack(Z);
    loop_frames L;
    L.own = own;
    L.entry = compile_state(Z);
    int pending = NO_JUMP;
    for (;;) {
        try {
            if (pending != NO_JUMP) {
                int jc = pending;
                pending = NO_JUMP;
                while (!L.runs.empty()) {
                    const inline_run& run = L.runs.pop();
                    if (jc == VM_RETURNED)
                        jc = run.call ? JUMP_NORMAL : JUMP_COMPILE_WHILE;
                    jc = run.call ? finish_call(Z, run, jc, L.lazy_pushed ? L.lazy.enclosing : L.own, L.entry)
                                  : finish_pass(Z, run, jc);
                    if (jc == RUN_GOES_ON)
                        break;
                }
                if (jc != RUN_GOES_ON) {
                    if (L.lazy_pushed) {
                        pop_jump_frame(Z, &L.lazy);
                        L.lazy_pushed = false;
                        L.own = nullptr;
                        if (jc != VM_RETURNED)
                            throw_error(Z, jc);
                    }
                    return jc;
                }
            }
            pending = dispatch(Z, L);
        } catch (const zarn_jump& j) {
            if (!L.own || j.target != L.own) {
                abandon_runs(L.runs);
                if (L.lazy_pushed)
                    pop_jump_frame(Z, &L.lazy);
                throw;
            }
            pending = j.code;
        } catch (const std::bad_alloc&) {
            // C++ code an instruction ran (a text being built) found no
            // memory: the same jump as when our own allocator finds none,
            // aimed at the innermost frame (inner ones unlinked themselves
            // on the way out).
            if (!L.own || Z->jump != L.own) {
                abandon_runs(L.runs);
                if (L.lazy_pushed)
                    pop_jump_frame(Z, &L.lazy);
                throw_error(Z, JUMP_NO_MEMORY);
            }
            L.own->code = JUMP_NO_MEMORY;
            pending = JUMP_NO_MEMORY;
        } catch (...) {
            abandon_runs(L.runs);
            if (L.lazy_pushed)
                pop_jump_frame(Z, &L.lazy);
            throw;
        }
    }
}

}  // namespace

tvalue* local_frame(interpreter_state* Z, function_record* f)
{
    const int32_t kind = top_kind(Z);
    if (f == Z->P && (kind < 16 || kind > 31))
        return Z->base;
    for (int32_t i = Z->top_of_ci; i >= 0; i--)
        if (Z->ci[i].callee == f)
            return Z->ci[i].callee_base;
    return nullptr;
}

int run_vm_frame(interpreter_state* Z, int initial_code)
{
    jump_frame frame;
    push_light_jump_frame(Z, &frame, initial_code);
    int code;
    try {
        code = vm_loop(Z, &frame);
    } catch (const zarn_jump& j) {
        if (j.target != &frame) {
            pop_jump_frame(Z, &frame);
            throw;
        }
        code = j.code;
    } catch (...) {
        pop_jump_frame(Z, &frame);
        throw;
    }
    pop_jump_frame(Z, &frame);
    return code == VM_RETURNED ? initial_code : code;
}

void execute_vm(interpreter_state* Z) { vm_loop(Z, nullptr); }

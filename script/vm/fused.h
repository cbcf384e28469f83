// Fused steps of the dispatch loop: short sequences of instructions that
// the compiler emits for the commonest expressions, run by one handler
// when their values allow it.
//
// Which sequence starts at an instruction depends only on the shape of the
// instructions (classify_step): it is planned once per block and kept beside
// its code (plan_steps in compile.h), and dropped by anything that changes
// that code. A fused handler still reads every operand from the block's own
// instructions (the call step: or from a copy of them that is checked to be
// the code as it is now), so it runs exactly the code a listing or trace
// shows. It runs only when every instruction it covers would take its fast
// path (integers, a word store that needs no checks), and it writes every
// register and cell those instructions write, in their order: the results
// are those of the instructions run one by one. Otherwise it declines and
// the instructions run one by one, with the same errors at the same
// positions. The dispatch loop asks only when the budget covers every
// instruction of the sequence (never with trace on), and spends one unit
// for each.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "script/core/value.h"
#include "script/core/block.h"
#include "script/vm/arith.h"
#include "script/vm/code.h"
#include "script/vm/compile.h"
#include "script/vm/pick.h"
#include "script/vm/vm.h"

// The two-integer operations with a fast path in the dispatch loop.
inline constexpr uint32_t INTEGER_STEPS =
    1u << ADD | 1u << SUBTRACT | 1u << LESSER | 1u << GREATER | 1u << EQUAL;

inline bool is_integer_step(uint16_t opcode) { return opcode < 32 && (INTEGER_STEPS >> opcode & 1) != 0; }

// A comparison of two integers (LESSER, GREATER, else EQUAL), as the
// dispatch loop's integer handlers run it.
inline bool integer_compare(uint16_t opcode, int64_t x, int64_t y)
{
    return opcode == LESSER ? x < y : opcode == GREATER ? x > y : x == y;
}

// Any of the six comparisons of two integers: LESSER, GREATER, EQUAL,
// NOT_EQUAL, LESSER_OR_EQUAL, else GREATER_OR_EQUAL.
inline bool any_integer_compare(uint16_t opcode, int64_t x, int64_t y)
{
    switch (opcode) {
    case NOT_EQUAL:
        return x != y;
    case LESSER_OR_EQUAL:
        return x <= y;
    case GREATER_OR_EQUAL:
        return x >= y;
    default:
        return integer_compare(opcode, x, y);
    }
}

// The comparison that holds for (y, x) where `opcode` holds for (x, y):
// `10 > n` is `n < 10`.
inline uint16_t mirrored_compare(uint16_t opcode)
{
    switch (opcode) {
    case LESSER:
        return GREATER;
    case GREATER:
        return LESSER;
    case LESSER_OR_EQUAL:
        return GREATER_OR_EQUAL;
    case GREATER_OR_EQUAL:
        return LESSER_OR_EQUAL;
    default:
        return opcode;
    }
}

// The steps a group of a whole pass may take: the integer steps and the
// other three comparisons.
inline constexpr uint32_t PASS_STEPS =
    INTEGER_STEPS | 1u << NOT_EQUAL | 1u << LESSER_OR_EQUAL | 1u << GREATER_OR_EQUAL;

inline bool is_pass_step(uint16_t opcode) { return opcode < 32 && (PASS_STEPS >> opcode & 1) != 0; }

// A cell as three machine words: the value, its second half, and the
// datatype (the low 16 bits) with the flags and slot above it. The hot
// paths move cells a word at a time and write a datatype as part of its
// whole word, so that each read of a word finds the store that wrote it
// whole: a wider read of narrower stores (a whole cell read just after an
// integer step wrote its value and datatype) waits until they reach the
// cache.
struct cell_words {
    uint64_t value, second, tail;
};
static_assert(sizeof(tvalue) == sizeof(cell_words) && offsetof(tvalue, datatype) == 16);
static_assert(std::endian::native == std::endian::little, "the datatype is the low part of the tail");

inline cell_words load_words(const tvalue* v)
{
    cell_words c;
    std::memcpy(&c.value, reinterpret_cast<const char*>(v), 8);
    std::memcpy(&c.second, reinterpret_cast<const char*>(v) + 8, 8);
    std::memcpy(&c.tail, reinterpret_cast<const char*>(v) + 16, 8);
    return c;
}

inline void store_words(tvalue* v, const cell_words& c)
{
    std::memcpy(reinterpret_cast<char*>(v), &c.value, 8);
    std::memcpy(reinterpret_cast<char*>(v) + 8, &c.second, 8);
    std::memcpy(reinterpret_cast<char*>(v) + 16, &c.tail, 8);
}

// A cell's words, read a word at a time.
__attribute__((always_inline)) inline cell_words read_words(const tvalue& from)
{
    cell_words c = load_words(&from);
    // Keeps the compiler from reading the two value words as one.
    asm("" : "+r"(c.value), "+r"(c.second), "+r"(c.tail));
    return c;
}

// A cell copied a word at a time.
__attribute__((always_inline)) inline void copy_words(tvalue& to, const tvalue& from)
{
    store_words(&to, read_words(from));
}

// A cell's tail word with another datatype, its flags and slot kept.
inline uint64_t tail_with_datatype(uint64_t tail, uint16_t datatype)
{
    return (tail & ~uint64_t{0xFFFF}) | datatype;
}

// A cell's tail word (datatype, flags and slot) as one word.
__attribute__((always_inline)) inline uint64_t tail_word(const tvalue& r)
{
    uint64_t tail;
    std::memcpy(&tail, reinterpret_cast<const char*>(&r) + 16, 8);
    return tail;
}

__attribute__((always_inline)) inline void set_tail_word(tvalue& r, uint64_t tail)
{
    std::memcpy(reinterpret_cast<char*>(&r) + 16, &tail, 8);
}

// A cell's datatype written as part of its whole tail word, so that a copy
// that reads the word finds the store whole.
__attribute__((always_inline)) inline void set_datatype_word(tvalue& r, uint16_t datatype)
{
    set_tail_word(r, tail_with_datatype(tail_word(r), datatype));
}

// Sums and differences wrap, as the integer arithmetic does.
inline int64_t wrapping_sum(int64_t x, int64_t y)
{
    return static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(y));
}

inline int64_t wrapping_difference(int64_t x, int64_t y)
{
    return static_cast<int64_t>(static_cast<uint64_t>(x) - static_cast<uint64_t>(y));
}

// The result of one of them into `r`: sums and differences wrap, as the
// integer arithmetic does; comparisons give a logic!.
inline void integer_step_onto(uint16_t opcode, int64_t x, int64_t y, tvalue& r, uint64_t tail)
{
    // A sum or a difference is chosen by the opcode, not branched to: a
    // branch the processor takes costs more than both operations. (A
    // comparison's outcome is branched on where it picks the code that
    // runs next: a choice there would make that code wait for the values.)
    if (opcode == ADD || opcode == SUBTRACT) [[likely]] {
        const int64_t sum = wrapping_sum(x, y);
        const int64_t difference = wrapping_difference(x, y);
        r.w0.integer = opcode == ADD ? sum : difference;
        set_tail_word(r, tail_with_datatype(tail, DT_INTEGER));
    } else {
        // A logic! holds 1 or 0 in its whole value word.
        r.w0.integer = integer_compare(opcode, x, y);
        set_tail_word(r, tail_with_datatype(tail, DT_LOGIC));
    }
}

// The same into `r` with the flags and slot it holds.
inline void integer_step(uint16_t opcode, int64_t x, int64_t y, tvalue& r)
{
    integer_step_onto(opcode, x, y, r, tail_word(r));
}

// ADD, SUBTRACT, MULTIPLY, DIVIDE or MOD of two numbers, integers or reals
// in any mix, as the arithmetic gives it (arith.cpp): integers wrap, an
// integer divided by an integer is a real, a real on either side makes a
// real, remainders are floored and a zero divisor gives what the
// arithmetic gives (the dividend for integers, IEEE for reals). None of
// these can fail, so the dispatch loop runs them in place, the result
// written over `r` keeping the first operand's flags and slot. False, with
// nothing written, for any other operands (percents, chars, complexes...),
// which go to the arithmetic itself.
// (`two_integers_asked`: the caller has found the operands are not two
// integers, and that case is not asked again.)
template <bool two_integers_asked = false>
inline bool number_step(uint16_t opcode, const tvalue& a, const tvalue& b, tvalue& r)
{
    const uint64_t tail = tail_word(a);
    const uint16_t da = static_cast<uint16_t>(tail);
    const uint16_t db = b.datatype;
    uint64_t bits;
    uint16_t datatype;
    if (!two_integers_asked && da == DT_INTEGER && db == DT_INTEGER) {
        const int64_t x = a.w0.integer;
        const int64_t y = b.w0.integer;
        int64_t n;
        switch (opcode) {
        case ADD:
            n = wrapping_sum(x, y);
            break;
        case SUBTRACT:
            n = wrapping_difference(x, y);
            break;
        case MULTIPLY:
            n = static_cast<int64_t>(static_cast<uint64_t>(x) * static_cast<uint64_t>(y));
            break;
        case MOD:
            n = floored_remainder(x, y);
            break;
        default: {
            const double q = static_cast<double>(x) / static_cast<double>(y);
            std::memcpy(&bits, &q, 8);
            datatype = DT_REAL;
            goto write;
        }
        }
        bits = static_cast<uint64_t>(n);
        datatype = DT_INTEGER;
    } else if ((da == DT_INTEGER || da == DT_REAL) && (db == DT_INTEGER || db == DT_REAL)) {
        const double x = da == DT_INTEGER ? static_cast<double>(a.w0.integer) : a.w0.real;
        const double y = db == DT_INTEGER ? static_cast<double>(b.w0.integer) : b.w0.real;
        double v;
        switch (opcode) {
        case ADD:
            v = x + y;
            break;
        case SUBTRACT:
            v = x - y;
            break;
        case MULTIPLY:
            v = x * y;
            break;
        case DIVIDE:
            v = x / y;
            break;
        default:
            v = floored_real(x, y);
            break;
        }
        std::memcpy(&bits, &v, 8);
        datatype = DT_REAL;
    } else {
        return false;
    }
write:
    std::memcpy(reinterpret_cast<char*>(&r), &bits, 8);
    std::memset(reinterpret_cast<char*>(&r) + 8, 0, 8);
    set_tail_word(r, tail_with_datatype(tail, datatype));
    return true;
}

// LESSER, GREATER or EQUAL of two numbers with a real on one side or both
// (two integers take integer_step), as the ordering and equality give it:
// the two compared as doubles, so a NaN is neither lesser, greater nor
// equal. The logic! is written over `r` with the first operand's flags and
// slot, its second word cleared. False, with nothing written, for any other
// operands.
inline bool number_compare(uint16_t opcode, const tvalue& a, const tvalue& b, tvalue& r)
{
    const uint64_t tail = tail_word(a);
    const uint16_t da = static_cast<uint16_t>(tail);
    const uint16_t db = b.datatype;
    if (!((da == DT_INTEGER || da == DT_REAL) && (db == DT_INTEGER || db == DT_REAL)))
        return false;
    const double x = da == DT_INTEGER ? static_cast<double>(a.w0.integer) : a.w0.real;
    const double y = db == DT_INTEGER ? static_cast<double>(b.w0.integer) : b.w0.real;
    const bool holds = opcode == LESSER ? x < y : opcode == GREATER ? x > y : x == y;
    r.w0.integer = holds ? 1 : 0;
    r.w1.bits = 0;
    set_tail_word(r, tail_with_datatype(tail, DT_LOGIC));
    return true;
}

// A number a step reads: an integer or a real.
inline bool is_number_cell(const tvalue& v) { return v.datatype == DT_INTEGER || v.datatype == DT_REAL; }

// A comparison of two numbers into `r` as the dispatch loop's handlers give
// it. Lesser, greater and equal of two integers take integer_step, as their
// own handlers do. The rest as the value operations give them: a logic!
// over `r` with the first operand's flags and slot, its second word
// cleared; integers compared exactly, a real on either side as doubles.
// A NaN is neither lesser, greater nor equal, so not equal, lesser or
// equal and greater or equal (not greater, not lesser) hold for it.
inline void condition_compare(uint16_t opcode, const tvalue& a, const tvalue& b, tvalue& r)
{
    const bool integers = a.datatype == DT_INTEGER && b.datatype == DT_INTEGER;
    if (integers && is_integer_step(opcode)) {
        // integer_step's comparison, without its question for a sum.
        r.w0.integer = integer_compare(opcode, a.w0.integer, b.w0.integer);
        set_datatype_word(r, DT_LOGIC);
        return;
    }
    int order;  // -1, 0 or 1; 2 unordered (a NaN)
    if (integers) {
        order = a.w0.integer < b.w0.integer ? -1 : a.w0.integer > b.w0.integer ? 1 : 0;
    } else {
        const double x = a.datatype == DT_INTEGER ? static_cast<double>(a.w0.integer) : a.w0.real;
        const double y = b.datatype == DT_INTEGER ? static_cast<double>(b.w0.integer) : b.w0.real;
        order = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
    }
    bool holds;
    switch (opcode) {
    case LESSER:
        holds = order == -1;
        break;
    case GREATER:
        holds = order == 1;
        break;
    case EQUAL:
        holds = order == 0;
        break;
    case NOT_EQUAL:
        holds = order != 0;
        break;
    case LESSER_OR_EQUAL:
        holds = order != 1;
        break;
    default:  // GREATER_OR_EQUAL
        holds = order != -1;
        break;
    }
    const uint64_t tail = tail_word(a);
    r.w0.integer = holds ? 1 : 0;
    r.w1.bits = 0;
    set_tail_word(r, tail_with_datatype(tail, DT_LOGIC));
}

// A read into register in[0].op1 (GET_TVALUE or SET_REG), a load of an
// integer into another register (LOADK of an integer or GET_TVALUE) and
// an integer step on the two, as `n < 10`, `n + 1`, `n + s` and `n - 2`
// compile. Only the instructions are looked at here;
// fuse_read_step then asks the values.
inline bool read_step_shape(const vm_instruction* in)
{
    const vm_instruction& load = in[1];
    const vm_instruction& step = in[2];
    return ((load.opcode == LOADK && load.datatype == DT_INTEGER) || load.opcode == GET_TVALUE) &&
           is_integer_step(step.opcode) && step.op2 == in[0].op1 && step.op3 == load.op1 && load.op1 != in[0].op1;
}

// The operations of a number step, each with a handler of its own in the
// dispatch loop.
inline constexpr uint32_t NUMBER_STEPS = 1u << ADD | 1u << SUBTRACT | 1u << MULTIPLY | 1u << DIVIDE | 1u << MOD |
                                         1u << LESSER | 1u << GREATER | 1u << EQUAL;

// A read into register in[0].op1 (GET_TVALUE or SET_REG), a load into
// another register (LOADK of an integer or a real, GET_TVALUE, or SET_REG
// of a local of the same function as the read's) and a number step on the
// two, as `x * 0.25`, `i // 7`, `i * j` and `j < n` compile. By the
// instructions alone: the step's handler asks the values.
inline bool number_read_shape(const vm_instruction* in)
{
    const vm_instruction& read = in[0];
    const vm_instruction& load = in[1];
    const vm_instruction& step = in[2];
    const bool loads = (load.opcode == LOADK && (load.datatype == DT_INTEGER || load.datatype == DT_REAL)) ||
                       load.opcode == GET_TVALUE ||
                       (load.opcode == SET_REG && read.opcode == SET_REG && load.op3 == read.op3);
    return loads && step.opcode < 32 && (NUMBER_STEPS >> step.opcode & 1) != 0 && step.op2 == read.op1 &&
           step.op3 == load.op1 && load.op1 != read.op1;
}

// A block constant at in[0], another at in[1] and EITHER choosing between
// the two, as `either c [...] [...]` compiles: both registers hold blocks
// when EITHER runs, so it always opens one.
inline bool takes_two_blocks(const vm_instruction* in)
{
    const vm_instruction& other = in[1];
    const vm_instruction& choice = in[2];
    return other.opcode == LOADK && other.datatype == DT_BLOCK && choice.opcode == EITHER &&
           choice.op2 == in[0].op1 && choice.op3 == other.op1 && other.op1 != in[0].op1;
}

// What the dispatch loop may run in one step from an instruction on: the
// sequence that starts there, by the shape of the instructions alone.
enum step_kind : uint8_t {
    STEP_ALONE = 0,     // the instruction runs by itself
    STEP_READ,          // a read, then read_step_shape
    STEP_READ_STORE,    // the same, then SET_TVALUE of the step's result
    STEP_READ_EITHER,   // the same, then takes_two_blocks
    STEP_READ_CALL,     // the same, then GET_TVALUE into the register the DO after it runs
    STEP_EITHER,        // takes_two_blocks
    // STEP_READ_EITHER opening a block, whose comparison is the choice and
    // whose RETURN of the choice's value follows: `either n < 2 [...] [...]`
    // as a function's whole body, which its call may run in one step
    // (body_opens_with_choice).
    STEP_OPENING_CHOICE,
    // A read, then number_read_shape where read_step_shape does not hold
    // (a product, quotient or remainder, a real constant, a second local):
    // the read and the load run in one step, and the step's handler next.
    STEP_NUMBER,
};

// Whether a STEP_READ_EITHER at a block's first instruction is a
// STEP_OPENING_CHOICE.
inline bool body_opens_with_choice(const vm_instruction* code, int32_t last)
{
    const vm_instruction& step = code[2];
    const vm_instruction& choice = code[5];
    const vm_instruction& ret = code[6];
    return last >= 6 && (step.opcode == LESSER || step.opcode == GREATER || step.opcode == EQUAL) &&
           choice.op1 == step.op1 && code[3].op1 != step.op1 && code[4].op1 != step.op1 && ret.opcode == RETURN &&
           ret.op2 == JUMP_RETURN && ret.op1 == choice.op1;
}

// The kind of step at instruction i of code whose last instruction is
// `last`; nothing past `last` is looked at. Out of line: the dispatch
// loop asks it only of a block with no plan.
[[gnu::noinline]] inline step_kind classify_step(const vm_instruction* code, int32_t i, int32_t last)
{
    const vm_instruction& in = code[i];
    if (in.opcode == LOADK && in.datatype == DT_BLOCK)
        return i + 2 <= last && takes_two_blocks(&in) ? STEP_EITHER : STEP_ALONE;
    if ((in.opcode != GET_TVALUE && in.opcode != SET_REG) || i + 2 > last)
        return STEP_ALONE;
    if (!read_step_shape(&in))
        return number_read_shape(&in) ? STEP_NUMBER : STEP_ALONE;
    if (i + 3 > last)
        return STEP_READ;
    const vm_instruction& store = code[i + 3];
    if (store.opcode == SET_TVALUE && store.op2 == code[i + 2].op1)
        return STEP_READ_STORE;
    if (store.opcode == LOADK && store.datatype == DT_BLOCK && i + 5 <= last && takes_two_blocks(&store))
        return i == 0 && body_opens_with_choice(code, last) ? STEP_OPENING_CHOICE : STEP_READ_EITHER;
    if (store.opcode == GET_TVALUE && i + 4 <= last && code[i + 4].opcode == DO && code[i + 4].op1 == store.op1)
        return STEP_READ_CALL;
    return STEP_READ;
}

// The kind of step at `index` of the running block B, whose code is `code`:
// from B's plan (made here when B is compiled and no compile holds it), or
// from the instructions.
inline step_kind step_at(block_instance* B, const vm_instruction* code, int32_t index)
{
    if (const uint8_t* steps = B->steps)
        return static_cast<step_kind>(steps[index]);
    if (B->compiles == 0 && B->last_instruction >= 0 && B->code == code)
        if (const uint8_t* steps = plan_steps(B))
            return static_cast<step_kind>(steps[index]);
    return classify_step(code, index, B->last_instruction);
}

// The values' part of a STEP_READ..STEP_READ_CALL at `in`, whose read
// has not written its register yet (`a` is the cell it reads): runs the
// read, the load and the step and gives true, or gives false, with
// nothing written, when either would leave its fast path. The read's copy
// is left out where the step writes the same register (`n - 1` into the
// register n was read into): the step's value then takes the read's flags
// and slot, as it would keep them from the copy. So is the load's write
// when the step is a STEP_READ_CALL (`kind`) whose word's read, covered
// by the `countdown` too, writes that register again.
inline bool fuse_read_step(tvalue* base, const vm_instruction* in, const tvalue& a, step_kind kind,
                           int64_t countdown)
{
    const vm_instruction& load = in[1];
    const vm_instruction& step = in[2];
    if (a.datatype != DT_INTEGER)
        return false;
    const int64_t x = a.w0.integer;
    tvalue& b = base[load.op1];
    int64_t y;
    if (load.opcode == LOADK) [[likely]] {
        y = load.op2;
        if (!(kind == STEP_READ_CALL && countdown > 3 && in[3].op1 == load.op1)) {
            b.w0.integer = y;
            set_datatype_word(b, DT_INTEGER);
        }
    } else if (reinterpret_cast<const tvalue*>(load.op2)->datatype == DT_INTEGER) {
        b = *reinterpret_cast<const tvalue*>(load.op2);
        y = b.w0.integer;
    } else {
        return false;
    }
    if (step.op1 == in[0].op1) [[likely]] {
        integer_step_onto(step.opcode, x, y, base[step.op1], tail_word(a));
    } else {
        copy_words(base[in[0].op1], a);
        integer_step(step.opcode, x, y, base[step.op1]);
    }
    return true;
}

// The read and the load of a STEP_NUMBER, or of a STEP_READ.. whose values
// left the integer path, as their handlers write them: the read's copy of
// a word or a local, then the load's constant, word or local (the locals
// of `locals`, the frame the read's handler found). Neither can fail; the
// step's own handler runs next.
__attribute__((always_inline)) inline void read_and_load(tvalue* base, const vm_instruction* in,
                                                         const tvalue* locals)
{
    const vm_instruction& read = in[0];
    const vm_instruction& load = in[1];
    if (read.opcode == GET_TVALUE)
        base[read.op1] = *reinterpret_cast<const tvalue*>(read.op2);
    else
        copy_words(base[read.op1], locals[read.op2]);
    tvalue& to = base[load.op1];
    if (load.opcode == LOADK) {
        // An integer or a real: one word.
        to.w0.integer = load.op2;
        set_datatype_word(to, load.datatype);
    } else if (load.opcode == GET_TVALUE) {
        to = *reinterpret_cast<const tvalue*>(load.op2);
    } else {
        copy_words(to, locals[load.op2]);
    }
}

// A block that only reads or loads one value before its END, as `[n]`,
// `[x]` or `[1]` compile: a local's read (SET_REG), a word's read
// (GET_TVALUE) or a load of a one-word constant (LOADK). Running it writes
// one register of its frame and nothing else, so its opener can run it in
// the same step, without the block record nothing could look at.
__attribute__((always_inline)) inline bool is_leaf_code(const vm_instruction* code)
{
    const vm_instruction& in = code[0];
    return code[1].opcode == END &&
           (in.opcode == SET_REG || in.opcode == GET_TVALUE ||
            (in.opcode == LOADK && (in.datatype == DT_INTEGER || in.datatype == DT_LOGIC || in.datatype == DT_REAL)));
}

// What the one instruction of a leaf block writes into its frame: a read of
// a local from `locals` (its function's frame), of a word, or a constant.
__attribute__((always_inline)) inline void run_leaf_value(const vm_instruction& in, tvalue* frame,
                                                          const tvalue* locals)
{
    tvalue& to = frame[in.op1];
    if (in.opcode == SET_REG) [[likely]] {
        copy_words(to, locals[in.op2]);
    } else if (in.opcode == GET_TVALUE) {
        to = *reinterpret_cast<const tvalue*>(in.op2);
    } else {
        to.w0.integer = in.op2;
        to.datatype = in.datatype;
    }
}

// A block constant's LOADK into its register of `base`.
__attribute__((always_inline)) inline void load_block_constant(const vm_instruction& in, tvalue* base)
{
    tvalue& d = base[in.op1];
    d.w0.integer = in.op2;
    // The position in the low half, 0 in the high half: one store.
    d.w1.integer = static_cast<int64_t>(static_cast<uint32_t>(static_cast<int32_t>(in.op3)));
    d.datatype = DT_BLOCK;
}

// Whole loop passes. A compiled `while` whose condition and body are made
// only of groups like the one above (a read of a word or a local, a load of
// an integer, an integer step, and for a sum or difference a store of it
// into a word or a local), each block ending with its END, can run pass
// after pass in one step: the condition's groups, TEST, the body's groups,
// and the loop's own steps between them (WHILE_END, DO_COND). One group:
// every pointer is resolved when the loop is planned, as the instructions
// would find it at that moment, and nothing between two passes can change
// what they point at.
struct pass_group {
    const tvalue* source;  // the read's word cell or local slot
    tvalue* read_to;
    const tvalue* load_from;  // the load's cell or slot, or null for a constant
    int64_t constant;
    tvalue* load_to;
    tvalue* result;
    tvalue* store_to;    // a word cell or a local slot, or null for no store
    tvalue* local_cell;  // a local's word cell to mark as holding a plain value, or null when it is
    uint16_t step;
    bool store_checked;  // the store's cell may not hold a heap value (a word's store)
    bool result_is_read;  // the step's result goes into the read's register
    // A constant read first (`10 > n`, the condition's only group): the
    // register as its load leaves it, which `source` then points at.
    tvalue read_constant;
};

inline constexpr int PASS_GROUPS = 8;

// A loop is planned for whole passes until it has been declined this often
// for its values (a real or a string where the groups want integers); once
// its blocks are not made of groups it is never planned again.
inline constexpr int32_t PASSES_DECLINED_AT_MOST = 3;
inline constexpr int32_t PASSES_NEVER = 1 << 30;

// The fewest units a whole pass can take: WHILE_END, DO_COND, a condition
// of one group and its END, TEST and an empty body's END.
inline constexpr int64_t PASS_UNITS_AT_LEAST = 8;

// A planned loop: the condition's groups first, then the body's.
struct pass_plan {
    pass_group groups[PASS_GROUPS];
    int condition_groups;
    int groups_in_all;
    int64_t condition_units;  // WHILE_END, DO_COND, the condition with its END, TEST
    int64_t units;            // a whole pass: the above and the body with its END
    const tvalue* condition_value;
    tvalue* body_frame;
    bool marks_cells;  // some group marks a local's word cell
};

// What TEST writes into the body's register 0.
inline constexpr tvalue UNSET_VALUE{{0}, {0}, DT_UNSET, 0, 0};

// Whether every group of a pass will take its fast path: integers read and
// loaded, word stores into cells that hold no heap value. A pass changes
// none of this: its stores write integers, and no register it writes is a
// cell or slot it reads or stores into (the plan makes sure of that), so
// what holds before the first pass holds before every later one.
inline bool pass_values_fit(const pass_plan& plan)
{
    for (int g = 0; g < plan.groups_in_all; g++) {
        const pass_group& group = plan.groups[g];
        if (group.source->datatype != DT_INTEGER ||
            (group.load_from && group.load_from->datatype != DT_INTEGER) ||
            (group.store_checked && is_heap(group.store_to->datatype)))
            return false;
    }
    return true;
}

// One group, writing what its instructions write, in their order.
inline void run_group(const pass_group& group)
{
    if (!group.result_is_read) {
        *group.read_to = *group.source;
        if (group.load_from) {
            *group.load_to = *group.load_from;
        } else {
            group.load_to->w0.integer = group.constant;
            group.load_to->datatype = DT_INTEGER;
        }
        const int64_t x = group.read_to->w0.integer;
        const int64_t y = group.load_to->w0.integer;
        if (is_integer_step(group.step)) {
            integer_step(group.step, x, y, *group.result);
        } else {
            group.result->w0.integer = any_integer_compare(group.step, x, y);
            set_tail_word(*group.result, tail_with_datatype(tail_word(*group.result), DT_LOGIC));
        }
    } else {
        // The common case, `n: n + 1` or `n < 10`: the result replaces the
        // value read, and the values go from step to step in registers.
        cell_words a = load_words(group.source);
        int64_t y = group.constant;
        if (group.load_from) {
            const cell_words b = load_words(group.load_from);
            store_words(group.read_to, a);
            store_words(group.load_to, b);
            y = static_cast<int64_t>(b.value);
        } else {
            store_words(group.read_to, a);
            group.load_to->w0.integer = y;
            group.load_to->datatype = DT_INTEGER;
        }
        const int64_t x = static_cast<int64_t>(a.value);
        uint16_t datatype = DT_INTEGER;
        // A logic! holds 1 or 0 in its value word, as integer_step leaves it.
        if (group.step == ADD) {
            a.value = static_cast<uint64_t>(x) + static_cast<uint64_t>(y);
        } else if (group.step == SUBTRACT) {
            a.value = static_cast<uint64_t>(x) - static_cast<uint64_t>(y);
        } else {
            a.value = any_integer_compare(group.step, x, y);
            datatype = DT_LOGIC;
        }
        a.tail = tail_with_datatype(a.tail, datatype);
        std::memcpy(reinterpret_cast<char*>(group.result), &a.value, 8);
        std::memcpy(reinterpret_cast<char*>(group.result) + 16, &a.tail, 8);
        if (group.store_to) {
            store_words(group.store_to, a);
            if (group.local_cell)
                group.local_cell->datatype = LOCAL_WORD;
        }
        return;
    }
    if (group.store_to) {
        *group.store_to = *group.result;
        if (group.local_cell)
            group.local_cell->datatype = LOCAL_WORD;
    }
}

// Passes on the values alone. When every store of a pass puts a sum back
// into the cell it read (`n: n + 1`, `s: s + i`) and the condition stores
// nothing and ends with a comparison, a pass changes nothing but the value
// words of the cells it stores into, and every register it writes is
// written again by the next pass. All passes of a run but the last can then
// be worked out on the integers alone, in a small table: the cells stored
// into, the values of the cells only read (no pass changes them) and the
// constants. The cells get their values back and the last pass runs in full
// (run_group), writing every register as the instructions would.
struct value_group {
    uint8_t x, y;  // the table's entries read and loaded
    uint8_t out;   // the entry the result goes to: the cell stored into, or a scratch entry
    uint16_t step;
};

inline constexpr int VALUE_ENTRIES = 3 * PASS_GROUPS + 1;

struct value_plan {
    value_group groups[PASS_GROUPS];
    int64_t initial[VALUE_ENTRIES];  // the entries' values before the first pass
    tvalue* stored[PASS_GROUPS];     // the cells stored into: entries 0 ... stores - 1
    int stores;
    int entries;
    // A counting loop (`n < 10` and `n: n + 1`: one cell, a constant step,
    // a comparison of the cell with a constant): the comparison, with the
    // cell on the left, else 0.
    uint16_t counter;
    int64_t delta;
    int64_t limit;
};

// The value plan of a planned loop whose values fit (pass_values_fit), made
// just before its passes run; false when its passes change more than the
// values of the cells they store into.
inline bool plan_values(const pass_plan& plan, value_plan& values)
{
    const pass_group& test = plan.groups[plan.condition_groups - 1];
    if (test.result != plan.condition_value || test.step == ADD || test.step == SUBTRACT)
        return false;
    int stores = 0;
    for (int g = plan.condition_groups; g < plan.groups_in_all; g++) {
        tvalue* const cell = plan.groups[g].store_to;
        if (!cell)
            continue;
        if (cell != plan.groups[g].source)
            return false;
        for (int k = 0; k < stores; k++)
            if (values.stored[k] == cell)
                return false;
        values.stored[stores] = cell;
        values.initial[stores++] = cell->w0.integer;
    }
    for (int g = 0; g < plan.condition_groups; g++)
        if (plan.groups[g].store_to)
            return false;
    values.stores = stores;
    values.initial[stores] = 0;  // the scratch entry
    int entries = stores + 1;
    // The entry of a cell stored into, or a new one for the value of a cell
    // no pass changes or of a constant.
    const auto entry = [&values, stores, &entries](const tvalue* cell, int64_t constant) {
        for (int k = 0; cell && k < stores; k++)
            if (values.stored[k] == cell)
                return static_cast<uint8_t>(k);
        values.initial[entries] = cell ? cell->w0.integer : constant;
        return static_cast<uint8_t>(entries++);
    };
    for (int g = 0; g < plan.groups_in_all; g++) {
        const pass_group& group = plan.groups[g];
        value_group& v = values.groups[g];
        v.x = entry(group.source, 0);
        v.y = entry(group.load_from, group.constant);
        v.out = group.store_to ? v.x : static_cast<uint8_t>(stores);
        v.step = group.step;
    }
    values.entries = entries;
    values.counter = 0;
    const value_group& compare = values.groups[0];
    const value_group& body = values.groups[1];
    if (plan.condition_groups == 1 && plan.groups_in_all == 2 && stores == 1 && body.x == 0 && body.out == 0 &&
        body.y != 0 && (compare.x == 0) != (compare.y == 0)) {
        const int64_t step = values.initial[body.y];
        values.delta = body.step == ADD ? step : static_cast<int64_t>(0 - static_cast<uint64_t>(step));
        values.limit = values.initial[compare.x == 0 ? compare.y : compare.x];
        // `10 > n` is `n < 10`.
        values.counter = compare.x == 0 ? compare.step : mirrored_compare(compare.step);
    }
    return true;
}

// An integer step as a machine word: sums and differences wrap, a
// comparison gives 1 or 0.
inline int64_t step_value(uint16_t step, int64_t x, int64_t y)
{
    if (step == ADD)
        return static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(y));
    if (step == SUBTRACT)
        return static_cast<int64_t>(static_cast<uint64_t>(x) - static_cast<uint64_t>(y));
    return any_integer_compare(step, x, y);
}

// The condition's groups on the table: whether it holds.
inline bool values_hold(const value_plan& values, int condition_groups, int64_t* v)
{
    int64_t r = 0;
    for (int g = 0; g < condition_groups; g++) {
        const value_group& group = values.groups[g];
        r = step_value(group.step, v[group.x], v[group.y]);
        v[group.out] = r;
    }
    return r != 0;
}

// Passes on the values while the budget covers them and at least one whole
// pass after them, and the condition holds after each (so that the pass
// that follows runs in full): the units spent. The cells stored into hold
// the values the passes leave.
inline int64_t run_value_passes(const pass_plan& plan, const value_plan& values, int64_t countdown)
{
    int64_t v[VALUE_ENTRIES];
    std::memcpy(v, values.initial, sizeof v);
    if (!values_hold(values, plan.condition_groups, v))
        return 0;
    const int64_t passes_at_most = (countdown - plan.units - 1) / plan.units;
    int64_t passes = 0;
    if (values.counter) {
        // One cell, stepped by a constant and compared with one.
        uint64_t x = static_cast<uint64_t>(v[0]);
        const uint64_t d = static_cast<uint64_t>(values.delta);
        const int64_t limit = values.limit;
        const auto count = [&](auto holds) {
            for (; passes < passes_at_most; passes++) {
                const uint64_t next = x + d;
                if (!holds(static_cast<int64_t>(next)))
                    break;
                x = next;
            }
        };
        switch (values.counter) {
        case LESSER:
            count([limit](int64_t n) { return n < limit; });
            break;
        case GREATER:
            count([limit](int64_t n) { return n > limit; });
            break;
        case EQUAL:
            count([limit](int64_t n) { return n == limit; });
            break;
        case NOT_EQUAL:
            count([limit](int64_t n) { return n != limit; });
            break;
        case LESSER_OR_EQUAL:
            count([limit](int64_t n) { return n <= limit; });
            break;
        default:
            count([limit](int64_t n) { return n >= limit; });
            break;
        }
        values.stored[0]->w0.integer = static_cast<int64_t>(x);
        return passes * plan.units;
    }
    int64_t before[PASS_GROUPS];
    const value_group* const body = values.groups + plan.condition_groups;
    const value_group* const body_end = values.groups + plan.groups_in_all;
    for (; passes < passes_at_most; passes++) {
        std::memcpy(before, v, sizeof before);
        for (const value_group* group = body; group != body_end; group++)
            v[group->out] = step_value(group->step, v[group->x], v[group->y]);
        if (!values_hold(values, plan.condition_groups, v)) {
            std::memcpy(v, before, sizeof before);
            break;
        }
    }
    for (int k = 0; k < values.stores; k++)
        values.stored[k]->w0.integer = v[k];
    return passes * plan.units;
}

// Runs whole passes while `countdown` covers one (never with trace on);
// the values must fit (pass_values_fit). Returns the units spent; `ended` says whether the
// last condition was false, which ends the loop after its TEST.
inline int64_t run_passes(const pass_plan& plan, int64_t countdown, bool& ended)
{
    int64_t spent = 0;
    ended = false;
    value_plan values;
    if (countdown > 3 * plan.units && plan_values(plan, values))
        spent = run_value_passes(plan, values, countdown);
    const pass_group* const condition_end = plan.groups + plan.condition_groups;
    const pass_group* const body_end = plan.groups + plan.groups_in_all;
    while (countdown - spent > plan.units) {
        for (const pass_group* group = plan.groups; group != condition_end; group++)
            run_group(*group);
        if (is_false(plan.condition_value)) {
            ended = true;
            return spent + plan.condition_units;
        }
        *plan.body_frame = UNSET_VALUE;
        for (const pass_group* group = condition_end; group != body_end; group++)
            run_group(*group);
        spent += plan.units;
    }
    return spent;
}

// Whole passes of number steps. A loop whose blocks are not made of the
// groups above, or whose values are not all integers, may still be made
// only of instructions that run no other code and cannot fail on numbers:
// reads of a word or a local, loads of an integer or a real, the number
// steps the dispatch loop runs in its own handlers (a sum, difference,
// product, quotient or remainder, and the six comparisons) on registers
// written earlier in the same block, and stores of a number into a word or
// a local (`s: s + (i / 4) + (i * 0.25)`, `s: s + (i * j // 7)`, `x: x *
// 0.5 + i`). Each instruction is one pass op, its pointers resolved once
// per loop entry as the instruction would find them then; a pass runs the
// ops in their order, each writing what its instruction writes, with the
// handler's own step for the values it finds (two integers, a real on
// either side). Which of them a step meets may change from pass to pass (a
// sum that turns a word from an integer to a real): each op asks its
// values, but never has to decline, since every value the plan lets it meet
// is a number.
enum pass_op_kind : uint8_t {
    PASS_COPY,         // GET_TVALUE or SET_REG: the cell copied whole into a register
    PASS_LOAD,         // LOADK of an integer or a real: the value word and the datatype
    PASS_SUM,          // ADD or SUBTRACT
    PASS_NUMBER,       // MULTIPLY, DIVIDE or MOD
    PASS_COMPARE,      // any of the six comparisons
    PASS_STORE,        // SET_TVALUE of a number: the register copied whole into the cell
    PASS_STORE_LOCAL,  // SET_LOCAL of a number, its word's cell marked as holding a plain value
    // A step whose operands' datatypes the plan knows (typed_ops): the
    // step's index in TYPED_STEPS times 4, plus 2 for a real first operand
    // and 1 for a real second one (else integers).
    // A read, a load and a step on the two registers they write, as `i + 1`,
    // `j < n` and `i * 0.25` compile: one op (merge_read_steps).
    PASS_READ_STEP,
    PASS_TYPED,
    // A PASS_READ_STEP whose datatypes the plan knows: PASS_TYPED_READ plus
    // its step's index in TYPED_STEPS times 8, plus 4 for a constant loaded,
    // 2 for a real read and 1 for a real loaded.
    PASS_TYPED_READ = PASS_TYPED + 4 * 11,
    // A sum, difference, product, quotient or remainder (as a step or a
    // PASS_READ_STEP) and the store of its register into a word or a local
    // after it, as `s: s + x` and `i: i + 1` compile: one op that writes the
    // register and then the cell (merge_step_stores). The planned kinds ask
    // their values; the typed ones are numbered as PASS_TYPED and
    // PASS_TYPED_READ are, over the five steps first in TYPED_STEPS.
    PASS_STEP_STORE = PASS_TYPED_READ + 8 * 11,
    PASS_READ_STEP_STORE,
    PASS_TYPED_STORE,
    PASS_TYPED_READ_STORE = PASS_TYPED_STORE + 4 * 5,
    // A number native on one register (form a), which cannot fail on a
    // number: ABS, NEGATE (run_threaded_passes).
    PASS_ABS = PASS_TYPED_READ_STORE + 8 * 5,
    PASS_NEGATE,
    PASS_LOAD_NONE,  // LOAD_NONE: the datatype none! into `step` registers from `to`
    // Ops that may decline for the values they meet, last (see
    // run_threaded_passes): TO of a datatype read before it and a number; PICK
    // and POKE of a block read before it by an integer; APPEND of a number
    // to a block read before it.
    PASS_DECLINING,
    PASS_TO = PASS_DECLINING,
    PASS_PICK,
    PASS_POKE,
    PASS_APPEND,
    // SELECT of a map a word read before it holds by an integer key: the
    // value there, or none (any value off the heap).
    PASS_SELECT,
    // A read of a word or a local that a pass may store a value other than
    // a number into (the value of a SELECT): copied as PASS_COPY copies it
    // when it holds a number, declining otherwise.
    PASS_READ_NUMBER,
};

// The steps of typed ops, in the order of their kinds.
inline constexpr uint16_t TYPED_STEPS[] = {ADD,    SUBTRACT, MULTIPLY, DIVIDE,    MOD,
                                           LESSER, GREATER,  EQUAL,    NOT_EQUAL, LESSER_OR_EQUAL,
                                           GREATER_OR_EQUAL};
static_assert(std::size(TYPED_STEPS) == 11);
static_assert(PASS_TYPED_READ + 8 * 11 <= 256);
static_assert(TYPED_STEPS[4] == MOD);
static_assert(PASS_APPEND < 256);
static_assert(PASS_READ_NUMBER < 256);

// A step on two numbers of known datatypes (a real first if `real_a`,
// second if `real_b`, else integers), writing what its handler writes:
// two integers summed, subtracted or compared by `<`, `>` or `=` as
// integer_step (the result register's flags and slot kept), any other
// case as number_step or condition_compare (the first operand's flags and
// slot, the second word cleared).
template <uint16_t step, bool real_a, bool real_b>
__attribute__((always_inline)) inline void typed_step(const tvalue& a, const tvalue& b, tvalue& r)
{
    constexpr bool compare = step != ADD && step != SUBTRACT && step != MULTIPLY && step != DIVIDE && step != MOD;
    if constexpr (!real_a && !real_b && (step == ADD || step == SUBTRACT || step == LESSER || step == GREATER ||
                                         step == EQUAL)) {
        const int64_t x = a.w0.integer;
        const int64_t y = b.w0.integer;
        if constexpr (compare) {
            r.w0.integer = integer_compare(step, x, y);
            set_datatype_word(r, DT_LOGIC);
        } else {
            r.w0.integer = step == ADD ? wrapping_sum(x, y) : wrapping_difference(x, y);
            set_datatype_word(r, DT_INTEGER);
        }
    } else {
        const uint64_t tail = tail_word(a);
        uint64_t bits;
        uint16_t datatype;
        if constexpr (!real_a && !real_b && step != DIVIDE) {
            const int64_t x = a.w0.integer;
            const int64_t y = b.w0.integer;
            int64_t n;
            if constexpr (step == MULTIPLY)
                n = static_cast<int64_t>(static_cast<uint64_t>(x) * static_cast<uint64_t>(y));
            else if constexpr (step == MOD)
                n = floored_remainder(x, y);
            else if constexpr (step == NOT_EQUAL)
                n = x != y;
            else if constexpr (step == LESSER_OR_EQUAL)
                n = x <= y;
            else
                n = x >= y;
            bits = static_cast<uint64_t>(n);
            datatype = compare ? DT_LOGIC : DT_INTEGER;
        } else {
            const double x = real_a ? a.w0.real : static_cast<double>(a.w0.integer);
            const double y = real_b ? b.w0.real : static_cast<double>(b.w0.integer);
            if constexpr (compare) {
                // A NaN is neither lesser, greater nor equal.
                bool holds;
                if constexpr (step == LESSER)
                    holds = x < y;
                else if constexpr (step == GREATER)
                    holds = x > y;
                else if constexpr (step == EQUAL)
                    holds = x == y;
                else if constexpr (step == NOT_EQUAL)
                    holds = !(x == y);
                else if constexpr (step == LESSER_OR_EQUAL)
                    holds = !(x > y);
                else
                    holds = !(x < y);
                bits = holds ? 1 : 0;
                datatype = DT_LOGIC;
            } else {
                double v;
                if constexpr (step == ADD)
                    v = x + y;
                else if constexpr (step == SUBTRACT)
                    v = x - y;
                else if constexpr (step == MULTIPLY)
                    v = x * y;
                else if constexpr (step == DIVIDE)
                    v = x / y;
                else
                    v = floored_real(x, y);
                std::memcpy(&bits, &v, 8);
                datatype = DT_REAL;
            }
        }
        std::memcpy(reinterpret_cast<char*>(&r), &bits, 8);
        std::memset(reinterpret_cast<char*>(&r) + 8, 0, 8);
        set_tail_word(r, tail_with_datatype(tail, datatype));
    }
}

struct pass_op {
    uint8_t kind;       // what runs: the plan's kind or, for a step, a typed one
    uint8_t planned;    // the kind plan_ops gave it
    uint16_t step;      // a step's opcode, a load's datatype
    uint8_t step_kind;  // a PASS_READ_STEP's step: PASS_SUM, PASS_NUMBER or PASS_COMPARE
    uint16_t loads;     // a PASS_READ_STEP's constant's datatype, or 0 for a read
    tvalue* to;
    const tvalue* a;  // what a copy or a store copies, a step's first operand, a PASS_READ_STEP's read
    union {
        const tvalue* b;  // a step's second operand, a PASS_READ_STEP's second read
        int64_t constant;  // a load's value word
        tvalue* mark;      // a local store's word cell to mark, or null when it holds the mark
    };
    tvalue* read_to;  // a PASS_READ_STEP's registers read and loaded into
    tvalue* load_to;
    int32_t at;  // the instruction's index in its block, where a declining op stops the pass
    // What the threaded runner runs after this op: its handler's distance
    // from the runner's first handler (run_threaded_passes).
    int32_t next;
    // A step's store (PASS_STEP_STORE and after): the cell its register is
    // copied into, and a local store's word cell to mark, or null.
    tvalue* store_to;
    tvalue* store_mark;
};
static_assert(sizeof(pass_op) == 72);

inline constexpr int PASS_OPS = 48;

// A branch in a pass (PASS_BRANCH): `either c [...] [...]` or `if c [...]`
// on block constants, as the compiler emits it (the block constants' LOADKs
// and EITHER or IF, all on the condition's register), each block made of
// ops (branches among them). The branch op stands before the ops of the
// block run when the condition holds, then those of the block run when it
// fails; its `to` is the condition's register, which the branch's value
// goes into.
inline constexpr uint8_t PASS_BRANCH = 250;
static_assert(PASS_TYPED_READ + 8 * 11 <= PASS_BRANCH);
static_assert(PASS_READ_NUMBER < PASS_BRANCH);
inline constexpr int PASS_BRANCHES = 16;
struct pass_branch {
    const vm_instruction* constants[2];  // the block constants' LOADKs (the second null for IF)
    tvalue* frame;                       // the frame they load into
    int32_t arm_ops[2];                  // ops of the block run when the condition holds, when it fails
    int32_t arm_units[2];                // each block's own instructions with its END
    int64_t units_at_most;               // the most units a run of the branch's blocks spends
    bool is_if;
    bool leaves_number;  // both blocks leave a number in the condition's register
};

// A loop planned for passes of ops: the condition's ops first, then the
// body's; `checked` lists the cells whose values the plan asks before each
// run of passes (reads: a number; word stores: no heap value).
struct op_plan {
    pass_op ops[PASS_OPS];
    int condition_ops;
    int ops_in_all;
    int64_t condition_units;  // WHILE_END, DO_COND, the condition with its END, TEST
    int64_t units;            // a whole pass: the above and the body with its END
    const tvalue* condition_value;
    tvalue* body_frame;
    const tvalue* reads[PASS_OPS];  // the cells read, each to hold a number
    int read_cells;
    const tvalue* stores[PASS_OPS];  // the word cells stored into, none to hold a heap value
    int store_cells;
    // Branches (pass_branch below): their records, the cells read only for
    // a branch's condition (each to hold no heap value), and whether a
    // branch's block was not compiled yet, which declines the plan for now.
    pass_branch branches[PASS_BRANCHES];
    int branch_count;
    const tvalue* condition_reads[PASS_OPS];
    int condition_read_cells;
    bool branch_waits;
    const tvalue* types[PASS_OPS];  // the cells read for a TO's datatype, each to hold a datatype
    int type_cells;
    const tvalue* series[PASS_OPS];  // the cells read for a PICK or a POKE, each to hold a block series
    int series_cells;
    bool declines;    // whether an op may decline (kind PASS_DECLINING or above)
    bool value_ops;   // whether it holds a SELECT or a PASS_READ_NUMBER
    int64_t running;  // the running task's id, as a POKE's owner check asks it
    const tvalue* maps[PASS_OPS];  // the cells read for a SELECT, each to hold a map
    int map_cells;
    // The cells a store may put a value other than a number into (a
    // SELECT's), which a pass then reads as PASS_READ_NUMBER.
    const tvalue* value_stores[PASS_OPS];
    int value_store_cells;
    // While plan_branch_op plans a branch's blocks: how deep in branches
    // the block being planned stands, and the most so far.
    int arm_depth;
    int arm_depth_most;
};

// Merges each read, load and step on the two registers they write (ops
// `from` to `to` - 1, one block's) into one PASS_READ_STEP, in place, then
// each step and the store after it (merge_step_stores). Returns the new
// end.
inline int merge_step_stores(op_plan& plan, int from, int to);

inline int merge_read_steps(op_plan& plan, int from, int to, int into)
{
    const int first = into;
    int k = from;
    while (k < to) {
        const pass_op& read = plan.ops[k];
        if (k + 2 < to && read.planned == PASS_COPY &&
            (plan.ops[k + 1].planned == PASS_COPY || plan.ops[k + 1].planned == PASS_LOAD) &&
            (plan.ops[k + 2].planned == PASS_SUM || plan.ops[k + 2].planned == PASS_NUMBER ||
             plan.ops[k + 2].planned == PASS_COMPARE) &&
            plan.ops[k + 2].a == read.to && plan.ops[k + 2].b == plan.ops[k + 1].to && read.to != plan.ops[k + 1].to) {
            const pass_op& load = plan.ops[k + 1];
            const pass_op& step = plan.ops[k + 2];
            pass_op merged{};
            merged.kind = merged.planned = PASS_READ_STEP;
            merged.step = step.step;
            merged.step_kind = step.planned;
            merged.to = step.to;
            merged.a = read.a;
            merged.read_to = read.to;
            merged.load_to = load.to;
            if (load.planned == PASS_LOAD) {
                merged.loads = load.step;
                merged.constant = load.constant;
            } else {
                merged.b = load.a;
            }
            plan.ops[into++] = merged;
            k += 3;
        } else {
            plan.ops[into++] = plan.ops[k++];
        }
    }
    return merge_step_stores(plan, first, into);
}

// Whether a kind plan_ops gave is a step and its store in one op.
inline bool stores_step(uint8_t planned)
{
    return planned == PASS_STEP_STORE || planned == PASS_READ_STEP_STORE;
}

// Merges each sum, difference, product, quotient or remainder (a step or
// a PASS_READ_STEP) and the store of its register right after it (ops
// `from` to `to` - 1, one block's, read steps merged) into one op, in
// place. Returns the new end. A comparison's store is left apart.
inline int merge_step_stores(op_plan& plan, int from, int to)
{
    int into = from;
    int k = from;
    while (k < to) {
        const pass_op& step = plan.ops[k];
        const bool reads = step.planned == PASS_READ_STEP;
        if (k + 1 < to &&
            (step.planned == PASS_SUM || step.planned == PASS_NUMBER ||
             (reads && step.step_kind != PASS_COMPARE)) &&
            (plan.ops[k + 1].planned == PASS_STORE || plan.ops[k + 1].planned == PASS_STORE_LOCAL) &&
            plan.ops[k + 1].a == step.to) {
            const pass_op& store = plan.ops[k + 1];
            pass_op merged = step;
            merged.kind = merged.planned = reads ? PASS_READ_STEP_STORE : PASS_STEP_STORE;
            if (!reads)
                merged.step_kind = step.planned;
            merged.store_to = store.to;
            merged.store_mark = store.planned == PASS_STORE_LOCAL ? store.mark : nullptr;
            plan.ops[into++] = merged;
            k += 2;
        } else {
            plan.ops[into++] = plan.ops[k++];
        }
    }
    return into;
}

// Whether the cells the plan checks hold what it asks. A pass keeps it so:
// it stores only numbers, and none of its registers is a cell it reads or
// stores into (plan_ops makes sure of that), so what holds before the
// first pass holds before every later one.
inline bool op_values_fit(const op_plan& plan)
{
    for (int k = 0; k < plan.read_cells; k++)
        if (!is_number_cell(*plan.reads[k]))
            return false;
    for (int k = 0; k < plan.store_cells; k++)
        if (is_heap(plan.stores[k]->datatype))
            return false;
    for (int k = 0; k < plan.type_cells; k++)
        if (plan.types[k]->datatype != DT_DATATYPE)
            return false;
    for (int k = 0; k < plan.series_cells; k++)
        if (!is_block_series(plan.series[k]->datatype))
            return false;
    for (int k = 0; k < plan.map_cells; k++)
        if (plan.maps[k]->datatype != DT_MAP)
            return false;
    return true;
}

// A step of the kind plan_ops gave it (PASS_SUM, PASS_NUMBER or
// PASS_COMPARE), asking its values.
inline void planned_step(uint8_t kind, uint16_t step, const tvalue& a, const tvalue& b, tvalue& r)
{
    if (kind == PASS_SUM) {
        // As ADD's and SUBTRACT's handler: two integers keep the result
        // register's flags and slot, anything else goes to number_step.
        if (a.datatype == DT_INTEGER && b.datatype == DT_INTEGER)
            integer_step(step, a.w0.integer, b.w0.integer, r);
        else
            number_step<true>(step, a, b, r);
    } else if (kind == PASS_NUMBER) {
        number_step(step, a, b, r);
    } else {
        condition_compare(step, a, b, r);
    }
}

// A PASS_READ_STEP's read and load.
__attribute__((always_inline)) inline void read_step_operands(const pass_op& op)
{
    copy_words(*op.read_to, *op.a);
    if (op.loads) {
        op.load_to->w0.integer = op.constant;
        set_datatype_word(*op.load_to, op.loads);
    } else {
        copy_words(*op.load_to, *op.b);
    }
}

// The same with the datatypes known: a constant loaded if `constant`.
template <uint16_t step, bool constant, bool real_a, bool real_b>
__attribute__((always_inline)) inline void typed_read_step(const pass_op& op)
{
    copy_words(*op.read_to, *op.a);
    if constexpr (constant) {
        op.load_to->w0.integer = op.constant;
        set_datatype_word(*op.load_to, real_b ? DT_REAL : DT_INTEGER);
    } else {
        copy_words(*op.load_to, *op.b);
    }
    typed_step<step, real_a, real_b>(*op.read_to, *op.load_to, *op.to);
}

// A step's store: its register copied whole into the cell, as PASS_STORE
// and PASS_STORE_LOCAL copy it.
__attribute__((always_inline)) inline void store_step(const pass_op& op)
{
    copy_words(*op.store_to, *op.to);
    if (op.store_mark)
        op.store_mark->datatype = LOCAL_WORD;
}

// ABS or NEGATE of an integer or a real, as the arithmetic writes them:
// the operand's cell whole (its flags, slot and second word), its value
// made absolute or negated, integers wrapping (the most negative stays
// itself) and a real as `x >= 0 ? x : -x` under ABS (so `-0.0` keeps its
// sign and a NaN's is turned).
inline void unary_number_op(const pass_op& op)
{
    cell_words c = read_words(*op.a);
    if (static_cast<uint16_t>(c.tail) == DT_INTEGER) {
        const uint64_t x = c.value;
        const bool negative = static_cast<int64_t>(x) < 0;
        c.value = op.kind == PASS_NEGATE || negative ? 0 - x : x;
    } else {
        double x;
        std::memcpy(&x, &c.value, 8);
        x = op.kind == PASS_NEGATE ? -x : x >= 0 ? x : -x;
        std::memcpy(&c.value, &x, 8);
    }
    store_words(op.to, c);
}

// The typed kind of a step (a PASS_READ_STEP if `reads`, a step and its
// store in one op if `stores`) at `index` in TYPED_STEPS, on the datatypes
// given.
inline uint8_t typed_kind(const pass_op& op, bool reads, bool stores, int index, bool real_a, bool real_b)
{
    const int reals = 2 * real_a + real_b;
    if (reads)
        return static_cast<uint8_t>((stores ? PASS_TYPED_READ_STORE : PASS_TYPED_READ) + 8 * index +
                                    4 * (op.loads != 0) + reals);
    return static_cast<uint8_t>((stores ? PASS_TYPED_STORE : PASS_TYPED) + 4 * index + reals);
}

// Every op back to the kind plan_ops gave it, which asks its values.
inline void untype_ops(op_plan& plan)
{
    for (int k = 0; k < plan.ops_in_all; k++)
        plan.ops[k].kind = plan.ops[k].planned;
}

// Ops that may decline. A pass of a plan that holds one runs as
// any other does, but an op that meets values its fast form does not
// take (a real outside the integers' range for `to integer!`, a datatype
// other than integer! or real!) writes nothing and stops the pass before
// its instruction: every op before it has written what its instruction
// writes, and the dispatch loop goes on at that instruction with the
// loop's records as the ordinary path has them there (end_pass_slow in
// script/vm/vm.cpp), so its error, its result from the general path and
// every later instruction of the pass are theirs.

// TO of the number in `a` into the datatype `step` (the datatype the word
// read before it holds, which no pass stores into), written into `to` as
// the native's direct conversion writes it: the value word, the second
// word cleared, slot 0, the register's flags kept. False, with nothing
// written, where that conversion does not apply (it keeps in step with
// to_number_directly in script/vm/valueops.cpp).
__attribute__((always_inline)) inline bool run_to_op(const pass_op& op)
{
    const tvalue& spec = *op.a;
    uint64_t bits;
    if (op.step == DT_INTEGER) {
        int64_t n;
        if (spec.datatype == DT_INTEGER)
            n = spec.w0.integer;
        else if (spec.datatype == DT_REAL && spec.w0.real > -9223372036854775808.0 &&
                 spec.w0.real < 9223372036854775807.0)
            n = static_cast<int64_t>(spec.w0.real);
        else
            return false;
        bits = static_cast<uint64_t>(n);
    } else if (op.step == DT_REAL) {
        double x;
        if (spec.datatype == DT_INTEGER)
            x = static_cast<double>(spec.w0.integer);
        else if (spec.datatype == DT_REAL)
            x = spec.w0.real;
        else
            return false;
        std::memcpy(&bits, &x, 8);
    } else {
        return false;
    }
    tvalue& r = *op.to;
    const uint64_t tail = (tail_word(r) & 0xFFFF0000u) | op.step;
    std::memcpy(reinterpret_cast<char*>(&r), &bits, 8);
    std::memset(reinterpret_cast<char*>(&r) + 8, 0, 8);
    set_tail_word(r, tail);
    return true;
}

// PICK of a block series in `a` by the integer in `b`, into `to` (the
// same register as `a`), as the native's first case writes it: the cell
// picked, whole. False, with nothing written, where that case does not
// apply or what it picks is no number (none past either end included):
// every op after it takes a number.
__attribute__((always_inline)) inline bool run_pick_op(const pass_op& op)
{
    const tvalue& index = *op.b;
    if (!is_block_series(op.a->datatype) || index.datatype != DT_INTEGER || index.w0.integer < INT32_MIN ||
        index.w0.integer > INT32_MAX)
        return false;
    const tvalue* const cell = pick_block(op.a, static_cast<int32_t>(index.w0.integer));
    if (!cell || !is_number_cell(*cell))
        return false;
    copy_words(*op.to, *cell);
    return true;
}

// POKE of the number in `read_to` into a block series in `a` at the
// integer in `b`, its result into `to` (the same register as `a`), as the
// native's first case writes it: the cell's value, second word and
// datatype (its flags and slot kept), and the number with flags 0 as the
// result. False, with nothing written, where that case does not apply (a
// block another task owns, an index past either end, a cell that holds a
// heap value): the native then checks and writes as it does.
__attribute__((always_inline)) inline bool run_poke_op(const pass_op& op, int64_t running)
{
    const tvalue& index = *op.b;
    if (!is_block_series(op.a->datatype) || index.datatype != DT_INTEGER ||
        cell_header(op.a)->task_id != running || index.w0.integer < INT32_MIN || index.w0.integer > INT32_MAX)
        return false;
    tvalue* const cell = pick_block(op.a, static_cast<int32_t>(index.w0.integer));
    if (!cell || is_heap(cell->datatype))
        return false;
    const tvalue data = *op.read_to;
    cell->w0 = data.w0;
    cell->w1 = data.w1;
    cell->datatype = data.datatype;
    tvalue result = data;
    result.flags = 0;
    *op.to = result;
    return true;
}

// APPEND of the number in `b` to a block series in `a` (its result, the
// series, left in `a`, which is `to`), as insert_block's first case writes
// it: the number at the tail with flags 0, the tail one further, and the
// block's compiled state forgotten as forget_compiled forgets it. False,
// with nothing written, where that case does not apply (a block another
// task owns or with no room left, an empty one, /dup given in the register
// `read_to`) or the block has code or a plan (its own code may be running).
__attribute__((always_inline)) inline bool run_append_op(const pass_op& op, int64_t running)
{
    if (!is_block_series(op.a->datatype) || op.read_to->datatype != DT_NONE ||
        cell_header(op.a)->task_id != running)
        return false;
    block_instance* const block = block_of(op.a);
    if (block->tail <= block->head || block->tail >= block->capacity || block->last_instruction != -1 ||
        block->compiled != 0 || block->compiles != 0 || block->steps)
        return false;
    tvalue* const cell = block->cells + block->tail;
    copy_words(*cell, *op.b);
    cell->flags = 0;
    block->tail++;
    block->changed = 0;
    block->saved_top = -1;
    return true;
}

// SELECT of a map in `a` by the integer key in `b`, into `to` (the same
// register as `a`), as the native's common case (select_common) writes it:
// the value stored under the key without its flags, or none. False, with
// nothing written, where that case does not apply or the value is on the
// heap: nothing a pass writes holds a heap value.
__attribute__((always_inline)) inline bool run_select_op(const pass_op& op)
{
    tvalue value;
    // is_heap, spelt out: one more call of it here left it out of line in
    // the pick and poke passes.
    if (!select_common(op.a, op.b, &value) || (HEAP_MASK & type_bit(value.datatype)) != 0)
        return false;
    *op.to = value;
    return true;
}

// A read of a cell a pass may store a value other than a number into:
// copied as a read copies it when it holds a number, else declined.
__attribute__((always_inline)) inline bool run_read_number_op(const pass_op& op)
{
    if (!is_number_cell(*op.a))
        return false;
    copy_words(*op.to, *op.a);
    return true;
}

// Where a pass of ops stopped: the op that declined (null when none did)
// and whether it is the body's; for an op inside branches' blocks, the
// blocks opened around it, the innermost first, each as EITHER or IF
// opened it (its frame, and the instruction after the branch in the block
// around it).
inline constexpr int PASS_ARMS_DEEP = 8;
struct pass_arm {
    block_instance* block;
    tvalue* frame;
    int32_t return_ip;
};
struct pass_stop {
    const pass_op* op = nullptr;
    bool in_body = false;
    int depth = 0;
    pass_arm arms[PASS_ARMS_DEEP];
};

// Branches in passes of ops. A loop whose condition or body holds
// `either` or `if` on block constants whose blocks are made of ops (their
// own branches among them) runs whole passes too (`branch_passes` in
// script/vm/vm.cpp). A branch op writes what its instructions write, in
// their order: the block constants as LOADK writes them, then, as EITHER
// or IF opens the block chosen on the frame at the condition's register,
// that block's ops, which leave its value there; `if` whose condition is
// false leaves none there. The condition is false when it is none or
// false. A pass spends the units of the instructions it runs, which
// differ with the blocks chosen: it runs only when the countdown covers
// the most it could spend.

// The units a run of the ops from `from` to `to` of one block spends at
// most in the blocks of its branches (the branch ops hold their blocks'
// counts).
inline int64_t branch_units_at_most(const op_plan& plan, int from, int to)
{
    int64_t most = 0;
    for (int k = from; k < to;) {
        const pass_op& op = plan.ops[k];
        if (op.planned != PASS_BRANCH) {
            k++;
            continue;
        }
        const pass_branch& branch = plan.branches[op.step];
        most += branch.units_at_most;
        k += 1 + branch.arm_ops[0] + branch.arm_ops[1];
    }
    return most;
}

// Runs whole passes of ops while `countdown` covers `units_at_most` (the
// most a pass could spend: plan.units, and for a plan with branches what
// their blocks spend at most) and `passes_at_most` allows, never with trace
// on; the cells the plan checks must hold what it asks, and typed kinds
// must be those type_ops gave for the datatypes the cells hold now. Every
// op writes what its instructions write, in their order; a pass spends the
// units of the instructions it runs. Returns the units spent; `ended` says
// whether the last condition was false, which ends the loop after its
// TEST; `whole` counts the passes run whole.
//
// A declining op that declines stops the pass before its instruction, its
// units counted up to that instruction (WHILE_END, DO_COND and the
// condition's instructions before it; or the whole condition with its END
// and TEST and the body's instructions before it), and `stop` says where.
// Each branch the stop stands inside counts the instructions of the block
// around it up to its EITHER or IF in place of its chosen block's units,
// and is recorded as opened, the innermost first.
//
// The runner is threaded: each op's handler ends in its own indirect jump
// to what follows the op, so that each jump is predicted from its own
// history, not from one switch's jump shared by every op of the loop. On
// entry every op is given what follows it (`next`: a handler's distance
// from the first handler), from the kinds the ops have now (type_ops and
// untype_ops change them, so each run resolves them again): the next op's
// handler, or at the end of a block the condition's end, the body's end or
// the end of a branch's block; a branch op's `next` is what follows its
// blocks. The switch on the kinds below is the one place that maps a kind
// to its handler.
[[gnu::noinline]] inline int64_t run_threaded_passes(op_plan& plan, int64_t units_at_most, int64_t countdown,
                                                     bool& ended, int64_t passes_at_most, pass_stop& stop,
                                                     int64_t& whole)
{
    pass_op* const ops = plan.ops;
    const int in_all = plan.ops_in_all;
    const int condition_ops = plan.condition_ops;

    // Each op's handler, from its kind: the only place that maps a kind to
    // its label.
    const void* handler[PASS_OPS + 1];
    handler[in_all] = &&body_end;
    for (int k = 0; k < in_all; k++) {
        const void* h;
        switch (ops[k].kind) {
        case PASS_COPY:
        case PASS_STORE:
            h = &&copy;
            break;
        case PASS_LOAD:
            h = &&load;
            break;
        case PASS_SUM:
        case PASS_NUMBER:
        case PASS_COMPARE:
            h = &&planned;
            break;
        case PASS_READ_STEP:
            h = &&read_step;
            break;
        case PASS_STORE_LOCAL:
            h = &&store_local;
            break;
        case PASS_STEP_STORE:
            h = &&step_store;
            break;
        case PASS_READ_STEP_STORE:
            h = &&read_step_store;
            break;
        case PASS_ABS:
        case PASS_NEGATE:
            h = &&unary;
            break;
        case PASS_LOAD_NONE:
            h = &&load_none;
            break;
        case PASS_TO:
            h = &&to;
            break;
        case PASS_PICK:
            h = &&pick;
            break;
        case PASS_POKE:
            h = &&poke;
            break;
        case PASS_APPEND:
            h = &&append;
            break;
        case PASS_SELECT:
            h = &&select;
            break;
        case PASS_READ_NUMBER:
            h = &&read_number;
            break;
        case PASS_BRANCH:
            h = &&branch;
            break;
#define THREADED_CASE(first_, index_, n_, label_) \
    case (first_) + (index_) + (n_):                \
        h = &&label_##_##n_;                        \
        break;
#define THREADED_CASES4(first_, index_, label_) \
    THREADED_CASE(first_, index_, 0, label_)    \
    THREADED_CASE(first_, index_, 1, label_)    \
    THREADED_CASE(first_, index_, 2, label_)    \
    THREADED_CASE(first_, index_, 3, label_)
#define THREADED_CASES8(first_, index_, label_) \
    THREADED_CASES4(first_, index_, label_)     \
    THREADED_CASE(first_, index_, 4, label_)    \
    THREADED_CASE(first_, index_, 5, label_)    \
    THREADED_CASE(first_, index_, 6, label_)    \
    THREADED_CASE(first_, index_, 7, label_)
#define THREADED_STEP_CASES(i_)                                          \
    THREADED_CASES4(PASS_TYPED, 4 * (i_), typed_##i_)                    \
    THREADED_CASES8(PASS_TYPED_READ, 8 * (i_), typed_read_##i_)
#define THREADED_STORE_CASES(i_)                                         \
    THREADED_CASES4(PASS_TYPED_STORE, 4 * (i_), typed_store_##i_)        \
    THREADED_CASES8(PASS_TYPED_READ_STORE, 8 * (i_), typed_read_store_##i_)
            THREADED_STEP_CASES(0)
            THREADED_STEP_CASES(1)
            THREADED_STEP_CASES(2)
            THREADED_STEP_CASES(3)
            THREADED_STEP_CASES(4)
            THREADED_STEP_CASES(5)
            THREADED_STEP_CASES(6)
            THREADED_STEP_CASES(7)
            THREADED_STEP_CASES(8)
            THREADED_STEP_CASES(9)
            THREADED_STEP_CASES(10)
            THREADED_STORE_CASES(0)
            THREADED_STORE_CASES(1)
            THREADED_STORE_CASES(2)
            THREADED_STORE_CASES(3)
            THREADED_STORE_CASES(4)
#undef THREADED_STORE_CASES
#undef THREADED_STEP_CASES
#undef THREADED_CASES8
#undef THREADED_CASES4
#undef THREADED_CASE
        default:
            __builtin_unreachable();
        }
        handler[k] = h;
    }

    // What follows each op: the next op, or its block's end. A branch's
    // blocks end at `arm_end`, and the branch op's own `next` is what
    // followed the last op of its blocks before they were given their end
    // (branches come before the branches inside their blocks).
    const void* arm_entry[PASS_BRANCHES][2];
    const char* const base = static_cast<const char*>(&&copy);
    // `from` a copy of `base`, not `base` itself: a constant that names a
    // label of this function must not be folded into another function.
    const auto offset = [from = base](const void* h) {
        return static_cast<int32_t>(static_cast<const char*>(h) - from);
    };
    for (int k = 0; k + 1 < in_all; k++)
        ops[k].next = offset(handler[k + 1]);
    if (condition_ops > 0)
        ops[condition_ops - 1].next = offset(&&condition_end);
    if (in_all > condition_ops)
        ops[in_all - 1].next = offset(&&body_end);
    for (int k = 0; k < in_all; k++) {
        if (ops[k].kind != PASS_BRANCH)
            continue;
        const pass_branch& branch = plan.branches[ops[k].step];
        const int holds = branch.arm_ops[0];
        const int last = k + holds + branch.arm_ops[1];
        ops[k].next = ops[last].next;
        arm_entry[ops[k].step][0] = holds ? handler[k + 1] : &&arm_end;
        arm_entry[ops[k].step][1] = branch.arm_ops[1] ? handler[k + holds + 1] : &&arm_end;
        if (holds)
            ops[k + holds].next = offset(&&arm_end);
        if (branch.arm_ops[1])
            ops[last].next = offset(&&arm_end);
    }
    const void* const condition_entry = condition_ops > 0 ? handler[0] : &&condition_end;
    const void* const body_entry = handler[condition_ops];

    // The branches whose blocks a pass is in, the innermost last.
    struct open_arm {
        const pass_op* branch;
        const pass_op* after;
        int arm;
    };
    open_arm open[PASS_ARMS_DEEP];
    int depth = 0;
    int64_t spent = 0;
    int64_t units = 0;  // what the blocks of the pass's branches spent
    int64_t passes = 0;
    const pass_op* const body_ops = ops + condition_ops;
    const pass_op* op = ops;
    ended = false;
    if (!(countdown > units_at_most && passes_at_most > 0))
        return 0;
    goto* condition_entry;

#define THREADED_NEXT                          \
    do {                                       \
        const char* const next_ = base + op->next; \
        op++;                                  \
        goto* next_;                           \
    } while (0)

    // The handlers: each writes what its op's instructions write, in their
    // order, then goes on to what follows the op.
copy:
    copy_words(*op->to, *op->a);
    THREADED_NEXT;
load:
    op->to->w0.integer = op->constant;
    set_datatype_word(*op->to, op->step);
    THREADED_NEXT;
planned:
    planned_step(op->kind, op->step, *op->a, *op->b, *op->to);
    THREADED_NEXT;
read_step:
    read_step_operands(*op);
    planned_step(op->step_kind, op->step, *op->read_to, *op->load_to, *op->to);
    THREADED_NEXT;
store_local:
    copy_words(*op->to, *op->a);
    if (op->mark)
        op->mark->datatype = LOCAL_WORD;
    THREADED_NEXT;
step_store:
    planned_step(op->step_kind, op->step, *op->a, *op->b, *op->to);
    store_step(*op);
    THREADED_NEXT;
read_step_store:
    read_step_operands(*op);
    planned_step(op->step_kind, op->step, *op->read_to, *op->load_to, *op->to);
    store_step(*op);
    THREADED_NEXT;
unary:
    unary_number_op(*op);
    THREADED_NEXT;
load_none:
    for (int k = op->step - 1; k >= 0; k--)
        op->to[k].datatype = DT_NONE;
    THREADED_NEXT;
to:
    if (!run_to_op(*op))
        goto stopped;
    THREADED_NEXT;
pick:
    if (!run_pick_op(*op))
        goto stopped;
    THREADED_NEXT;
poke:
    if (!run_poke_op(*op, plan.running))
        goto stopped;
    THREADED_NEXT;
append:
    if (!run_append_op(*op, plan.running))
        goto stopped;
    THREADED_NEXT;
select:
    if (!run_select_op(*op))
        goto stopped;
    THREADED_NEXT;
read_number:
    if (!run_read_number_op(*op))
        goto stopped;
    THREADED_NEXT;

#define THREADED_LABEL(label_, n_, ...) \
    label_##_##n_:                      \
    __VA_ARGS__;                        \
    THREADED_NEXT;
#define THREADED_TYPED(i_)                                                                          \
    THREADED_LABEL(typed_##i_, 0, typed_step<TYPED_STEPS[i_], false, false>(*op->a, *op->b, *op->to)) \
    THREADED_LABEL(typed_##i_, 1, typed_step<TYPED_STEPS[i_], false, true>(*op->a, *op->b, *op->to))  \
    THREADED_LABEL(typed_##i_, 2, typed_step<TYPED_STEPS[i_], true, false>(*op->a, *op->b, *op->to))  \
    THREADED_LABEL(typed_##i_, 3, typed_step<TYPED_STEPS[i_], true, true>(*op->a, *op->b, *op->to))
#define THREADED_READ(label_, i_, n_, ...)                                                            \
    THREADED_LABEL(label_##i_, n_,                                                                    \
                   typed_read_step<TYPED_STEPS[i_], ((n_)&4) != 0, ((n_)&2) != 0, ((n_)&1) != 0>(*op) \
                       __VA_ARGS__)
#define THREADED_TYPED_READ(i_)        \
    THREADED_READ(typed_read_, i_, 0)  \
    THREADED_READ(typed_read_, i_, 1)  \
    THREADED_READ(typed_read_, i_, 2)  \
    THREADED_READ(typed_read_, i_, 3)  \
    THREADED_READ(typed_read_, i_, 4)  \
    THREADED_READ(typed_read_, i_, 5)  \
    THREADED_READ(typed_read_, i_, 6)  \
    THREADED_READ(typed_read_, i_, 7)
#define THREADED_TYPED_STORE(i_)                                                                                       \
    THREADED_LABEL(typed_store_##i_, 0, typed_step<TYPED_STEPS[i_], false, false>(*op->a, *op->b, *op->to);            \
                   store_step(*op))                                                                                    \
    THREADED_LABEL(typed_store_##i_, 1, typed_step<TYPED_STEPS[i_], false, true>(*op->a, *op->b, *op->to);             \
                   store_step(*op))                                                                                    \
    THREADED_LABEL(typed_store_##i_, 2, typed_step<TYPED_STEPS[i_], true, false>(*op->a, *op->b, *op->to);             \
                   store_step(*op))                                                                                    \
    THREADED_LABEL(typed_store_##i_, 3, typed_step<TYPED_STEPS[i_], true, true>(*op->a, *op->b, *op->to);              \
                   store_step(*op))
#define THREADED_TYPED_READ_STORE(i_)                        \
    THREADED_READ(typed_read_store_, i_, 0, ; store_step(*op)) \
    THREADED_READ(typed_read_store_, i_, 1, ; store_step(*op)) \
    THREADED_READ(typed_read_store_, i_, 2, ; store_step(*op)) \
    THREADED_READ(typed_read_store_, i_, 3, ; store_step(*op)) \
    THREADED_READ(typed_read_store_, i_, 4, ; store_step(*op)) \
    THREADED_READ(typed_read_store_, i_, 5, ; store_step(*op)) \
    THREADED_READ(typed_read_store_, i_, 6, ; store_step(*op)) \
    THREADED_READ(typed_read_store_, i_, 7, ; store_step(*op))
    THREADED_TYPED(0)
    THREADED_TYPED(1)
    THREADED_TYPED(2)
    THREADED_TYPED(3)
    THREADED_TYPED(4)
    THREADED_TYPED(5)
    THREADED_TYPED(6)
    THREADED_TYPED(7)
    THREADED_TYPED(8)
    THREADED_TYPED(9)
    THREADED_TYPED(10)
    THREADED_TYPED_READ(0)
    THREADED_TYPED_READ(1)
    THREADED_TYPED_READ(2)
    THREADED_TYPED_READ(3)
    THREADED_TYPED_READ(4)
    THREADED_TYPED_READ(5)
    THREADED_TYPED_READ(6)
    THREADED_TYPED_READ(7)
    THREADED_TYPED_READ(8)
    THREADED_TYPED_READ(9)
    THREADED_TYPED_READ(10)
    THREADED_TYPED_STORE(0)
    THREADED_TYPED_STORE(1)
    THREADED_TYPED_STORE(2)
    THREADED_TYPED_STORE(3)
    THREADED_TYPED_STORE(4)
    THREADED_TYPED_READ_STORE(0)
    THREADED_TYPED_READ_STORE(1)
    THREADED_TYPED_READ_STORE(2)
    THREADED_TYPED_READ_STORE(3)
    THREADED_TYPED_READ_STORE(4)
#undef THREADED_TYPED_READ_STORE
#undef THREADED_TYPED_STORE
#undef THREADED_TYPED_READ
#undef THREADED_READ
#undef THREADED_TYPED
#undef THREADED_LABEL

branch: {
    // The block constants, the condition asked as EITHER and IF ask it,
    // the block chosen entered on the condition's register.
    const pass_branch& branch = plan.branches[op->step];
    load_block_constant(*branch.constants[0], branch.frame);
    if (!branch.is_if)
        load_block_constant(*branch.constants[1], branch.frame);
    const pass_op* const holds = op + 1;
    const pass_op* const fails = holds + branch.arm_ops[0];
    const pass_op* const after = fails + branch.arm_ops[1];
    int arm;
    if (!is_false(op->to)) {
        arm = 0;
    } else if (branch.is_if) {
        *op->to = make_none();
        const char* const next = base + op->next;
        op = after;
        goto* next;
    } else {
        arm = 1;
    }
    units += branch.arm_units[arm];
    open[depth++] = open_arm{op, after, arm};
    const void* const entry = arm_entry[op->step][arm];
    op = arm == 0 ? holds : fails;
    goto* entry;
}
arm_end: {
    const open_arm& done = open[--depth];
    op = done.after;
    goto* (base + done.branch->next);
}

condition_end:
    if (is_false(plan.condition_value)) {
        ended = true;
        whole += passes;
        return spent + plan.condition_units + units;
    }
    copy_words(*plan.body_frame, UNSET_VALUE);
    op = body_ops;
    goto* body_entry;

body_end:
    spent += plan.units + units;
    units = 0;
    passes++;
    if (!(countdown - spent > units_at_most && passes < passes_at_most)) {
        whole += passes;
        return spent;
    }
    op = ops;
    goto* condition_entry;

stopped:
    // Each branch around the stop counts the instructions of the block
    // around it up to its EITHER or IF, in place of its block's units, and
    // is recorded as opened, the innermost first.
    whole += passes;
    stop.op = op;
    for (int d = depth - 1; d >= 0; d--) {
        const pass_op* const at = open[d].branch;
        const pass_branch& branch = plan.branches[at->step];
        const int32_t choice_at = at->at + (branch.is_if ? 1 : 2);
        units += choice_at + 1 - branch.arm_units[open[d].arm];
        stop.arms[stop.depth++] = pass_arm{
            reinterpret_cast<block_instance*>(branch.constants[open[d].arm]->op2), at->to, choice_at + 1};
    }
    if (op < body_ops) {
        stop.in_body = false;
        return spent + 2 + units + op->at;
    }
    stop.in_body = true;
    return spent + plan.condition_units + units + op->at;
#undef THREADED_NEXT
}

// As merge_read_steps for a plan with branches: the ops from `from` to
// `to` of one block (its branches' blocks among them) merged in each run
// between two branches and in each branch's blocks apart, compacted into
// `into` on, the branches' counts of ops kept. Returns the new end.
inline int merge_branch_read_steps(op_plan& plan, int from, int to, int into)
{
    int k = from;
    while (k < to) {
        int run_end = k;
        while (run_end < to && plan.ops[run_end].planned != PASS_BRANCH)
            run_end++;
        into = merge_read_steps(plan, k, run_end, into);
        if (run_end == to)
            break;
        const pass_op branch_op = plan.ops[run_end];
        pass_branch& branch = plan.branches[branch_op.step];
        const int holds = run_end + 1;
        const int fails = holds + branch.arm_ops[0];
        const int after = fails + branch.arm_ops[1];
        plan.ops[into++] = branch_op;
        const int holds_end = merge_branch_read_steps(plan, holds, fails, into);
        const int fails_end = merge_branch_read_steps(plan, fails, after, holds_end);
        branch.arm_ops[0] = holds_end - into;
        branch.arm_ops[1] = fails_end - holds_end;
        into = fails_end;
        k = after;
    }
    return into;
}

// The typing of type_ops (below). After a branch a register or cell has
// the datatype both its blocks leave there, or none known when they
// differ; a step on an operand of no known datatype (a number picked or
// selected) keeps the kind that asks its values. True when every path
// through a pass leaves every cell it reads with the datatype it holds now.
class branch_typing {
public:
    explicit branch_typing(op_plan& plan) : plan_(plan) {}

    bool run()
    {
        walk(0, plan_.ops_in_all);
        if (full_) {
            untype_ops(plan_);
            return false;
        }
        for (int k = 0; k < plan_.read_cells; k++)
            if (datatype_at(plan_.reads[k]) != plan_.reads[k]->datatype)
                return false;
        return true;
    }

    // A typing that holds for every pass: the cells read whose datatype a
    // pass may change (a sum that takes a number picked or selected, of
    // either datatype) are taken as holding no known datatype from the
    // start, so the steps on them ask their values, and the walk is run
    // again until no other cell changes. The steps that never meet those
    // cells keep their typed kinds.
    void settle()
    {
        for (;;) {
            walk(0, plan_.ops_in_all);
            if (full_) {
                untype_ops(plan_);
                return;
            }
            bool changed = false;
            for (int k = 0; k < plan_.read_cells; k++) {
                const tvalue* const p = plan_.reads[k];
                if (!unknown_from_start(p) && datatype_at(p) != p->datatype) {
                    unknown_[unknowns_++] = p;
                    changed = true;
                }
            }
            if (!changed)
                return;
            count_ = 0;
            top_ = KNOWN;
        }
    }

private:
    static constexpr uint16_t UNKNOWN = 0xFFFF;
    static constexpr int KNOWN = 8 * PASS_OPS;
    struct known {
        const tvalue* at;
        uint16_t datatype;
    };

    bool unknown_from_start(const tvalue* p) const
    {
        for (int k = 0; k < unknowns_; k++)
            if (unknown_[k] == p)
                return true;
        return false;
    }
    uint16_t datatype_at(const tvalue* p, int below) const
    {
        for (int k = below - 1; k >= 0; k--)
            if (written_[k].at == p)
                return written_[k].datatype;
        return unknown_from_start(p) ? UNKNOWN : p->datatype;
    }
    uint16_t datatype_at(const tvalue* p) const { return datatype_at(p, count_); }
    void write(const tvalue* p, uint16_t datatype)
    {
        if (count_ >= top_)
            full_ = true;
        else
            written_[count_++] = known{p, datatype};
    }
    static bool number(uint16_t datatype) { return datatype == DT_INTEGER || datatype == DT_REAL; }

    void walk(int from, int to)
    {
        for (int k = from; k < to && !full_;) {
            pass_op& op = plan_.ops[k];
            if (op.planned == PASS_BRANCH) {
                k = branch(op, k);
                continue;
            }
            k++;
            uint16_t datatype;
            switch (op.planned) {
            case PASS_LOAD:
                datatype = op.step;
                break;
            case PASS_SUM:
            case PASS_NUMBER:
            case PASS_COMPARE:
            case PASS_READ_STEP:
            case PASS_STEP_STORE:
            case PASS_READ_STEP_STORE: {
                const bool reads = op.planned == PASS_READ_STEP || op.planned == PASS_READ_STEP_STORE;
                const bool stores = stores_step(op.planned);
                const uint16_t first = datatype_at(op.a);
                const uint16_t second = reads && op.loads ? op.loads : datatype_at(op.b);
                if (reads) {
                    write(op.read_to, first);
                    write(op.load_to, second);
                }
                const uint8_t step_kind = reads || stores ? op.step_kind : op.planned;
                if (!number(first) || !number(second)) {
                    op.kind = op.planned;
                    datatype = step_kind == PASS_COMPARE ? static_cast<uint16_t>(DT_LOGIC) : UNKNOWN;
                    break;
                }
                const bool real_a = first == DT_REAL;
                const bool real_b = second == DT_REAL;
                int index = 0;
                while (TYPED_STEPS[index] != op.step)
                    index++;
                op.kind = typed_kind(op, reads, stores, index, real_a, real_b);
                datatype = step_kind == PASS_COMPARE                    ? DT_LOGIC
                           : real_a || real_b || op.step == DIVIDE ? DT_REAL
                                                                   : DT_INTEGER;
                break;
            }
            case PASS_TO:
                datatype = op.step;
                break;
            case PASS_PICK:
            case PASS_SELECT:
            case PASS_READ_NUMBER:
                datatype = UNKNOWN;
                break;
            case PASS_POKE:
                datatype = datatype_at(op.read_to);
                break;
            case PASS_APPEND:  // the series, as it was
                datatype = datatype_at(op.a);
                break;
            case PASS_LOAD_NONE:
                for (int r = 0; r < op.step; r++)
                    write(op.to + r, DT_NONE);
                continue;
            default:  // a copy, a store, ABS or NEGATE
                datatype = datatype_at(op.a);
                break;
            }
            write(op.to, datatype);
            if (stores_step(op.planned))
                write(op.store_to, datatype);
        }
    }

    // A branch at op `k`: its constants, each path, then what both leave.
    // Returns the op after its blocks.
    int branch(const pass_op& op, int k)
    {
        const pass_branch& b = plan_.branches[op.step];
        write(b.frame + b.constants[0]->op1, DT_BLOCK);
        if (!b.is_if)
            write(b.frame + b.constants[1]->op1, DT_BLOCK);
        const int holds = k + 1;
        const int fails = holds + b.arm_ops[0];
        const int after = fails + b.arm_ops[1];
        const int before = count_;
        walk(holds, fails);
        // The other path: the block run when the condition fails, or for
        // `if` none written into the condition's register.
        walk_apart(fails, after, b.is_if ? op.to : nullptr, before, count_);
        return after;
    }

    // The path from `from` to `to` (or none written into `none_to`) of a
    // branch whose other path wrote the entries from `before` to
    // `other_end`: those are kept at the top of
    // the room while it is walked from `before`, then both paths are merged
    // into one entry per place either wrote.
    void walk_apart(int from, int to, const tvalue* none_to, int before, int other_end)
    {
        const int other = other_end - before;
        if (top_ - other < other_end) {
            full_ = true;
            return;
        }
        top_ -= other;
        std::memmove(written_ + top_, written_ + before, sizeof(known) * other);
        count_ = before;
        if (none_to)
            write(none_to, DT_NONE);
        else
            walk(from, to);
        if (!full_)
            merge(before, written_ + top_, other);
        top_ += other;
    }

    void merge(int before, const known* kept, int other)
    {
        const int second_end = count_;
        const auto last_of = [this, before](const known* entries, int n, const tvalue* p) {
            for (int k = n - 1; k >= 0; k--)
                if (entries[k].at == p)
                    return entries[k].datatype;
            return datatype_at(p, before);
        };
        int out = second_end;
        const auto add = [&](const tvalue* p) {
            for (int k = second_end; k < out; k++)
                if (written_[k].at == p)
                    return;
            if (out == top_) {
                full_ = true;
                return;
            }
            const uint16_t first = last_of(kept, other, p);
            const uint16_t second = last_of(written_ + before, second_end - before, p);
            written_[out++] = known{p, first == second ? first : UNKNOWN};
        };
        for (int k = 0; k < other; k++)
            add(kept[k].at);
        for (int k = before; k < second_end; k++)
            add(written_[k].at);
        if (full_)
            return;
        std::memmove(written_ + before, written_ + second_end, sizeof(known) * (out - second_end));
        count_ = before + (out - second_end);
    }

    op_plan& plan_;
    known written_[KNOWN];
    int count_ = 0;
    int top_ = KNOWN;  // the room ends here: the kept paths lie above
    bool full_ = false;
    const tvalue* unknown_[PASS_OPS];  // the cells settle takes as of no known datatype
    int unknowns_ = 0;
};

// Gives every step of the plan the typed kind for the datatypes its
// operands will have in the next pass, worked out from the datatypes the
// cells it reads hold now (numbers, op_values_fit) through every op of a
// pass in order, through either block of each branch. True when the pass
// leaves every cell it reads with the datatype it holds now, so that the
// same kinds hold for every pass after it; false when they hold for the
// next pass only (a sum that makes a word that held an integer a real).
inline bool type_ops(op_plan& plan)
{
    branch_typing typing(plan);
    return typing.run();
}

// The typing for a plan whose passes keep changing the datatypes of the
// cells they read (type_ops kept answering false): typed kinds that hold
// for every pass, the steps on the cells that change asking their values
// (branch_typing::settle). Where a pass turns a word from an integer to a
// real once, type_ops's typings one pass at a time come first.
inline void settle_ops(op_plan& plan)
{
    branch_typing typing(plan);
    typing.settle();
}

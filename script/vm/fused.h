// Fused steps of the dispatch loop: short sequences of instructions that
// the compiler emits for the commonest expressions, run by one handler
// when their values allow it.
//
// A fused handler reads the sequence from the block's own instructions
// each time, so it can never disagree with the code a listing or trace
// shows, and nothing has to be told when that code changes. It runs only
// when every instruction it covers would take its fast path (integers, a
// word store that needs no checks), and it writes every register and cell
// those instructions write, in their order: the results are those of the
// instructions run one by one. Otherwise it declines and the instructions
// run one by one, with the same errors at the same positions. The dispatch
// loop asks only when the budget covers every instruction of the sequence
// (never with trace on), and spends one unit for each.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "script/core/value.h"
#include "script/vm/code.h"
#include "script/vm/vm.h"

// The two-integer operations with a fast path in the dispatch loop.
inline constexpr uint32_t INTEGER_STEPS =
    1u << ADD | 1u << SUBTRACT | 1u << LESSER | 1u << GREATER | 1u << EQUAL;

inline bool is_integer_step(uint16_t opcode) { return opcode < 32 && (INTEGER_STEPS >> opcode & 1) != 0; }

// The result of one of them into `r`: sums and differences wrap, as the
// integer arithmetic does; comparisons give a logic!.
inline void integer_step(uint16_t opcode, int64_t x, int64_t y, tvalue& r)
{
    switch (opcode) {
    case ADD:
        r.w0.integer = static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(y));
        r.datatype = DT_INTEGER;
        break;
    case SUBTRACT:
        r.w0.integer = static_cast<int64_t>(static_cast<uint64_t>(x) - static_cast<uint64_t>(y));
        r.datatype = DT_INTEGER;
        break;
    default:
        r.w0.integer = 0;
        r.w0.half.low = opcode == LESSER ? x < y : opcode == GREATER ? x > y : x == y;
        r.datatype = DT_LOGIC;
        break;
    }
}

// Whether `in` loads an integer from the constant it carries or the word
// cell it names, and the integer when it does.
inline bool loads_integer(const vm_instruction& in, int64_t& value)
{
    if (in.opcode == LOADK) {
        value = in.op2;
        return in.datatype == DT_INTEGER;
    }
    if (in.opcode == GET_TVALUE) {
        const auto* cell = reinterpret_cast<const tvalue*>(in.op2);
        value = cell->w0.integer;
        return cell->datatype == DT_INTEGER;
    }
    return false;
}

// After a read into register in[0].op1 (GET_TVALUE or SET_REG, already
// run): a load of an integer into another register, then an integer step
// on the two, as `n < 10`, `n + 1`, `n + s` and `n - 2` compile. Runs the
// two and gives 2, or gives 0 when either would leave its fast path.
// `in` must have two instructions after it (a block's code always ends
// with END, which is neither).
inline int fuse_read_step(tvalue* base, const vm_instruction* in)
{
    const vm_instruction& load = in[1];
    const vm_instruction& step = in[2];
    if ((load.opcode != LOADK && load.opcode != GET_TVALUE) || !is_integer_step(step.opcode))
        return 0;
    if (step.op2 != in[0].op1 || step.op3 != load.op1 || load.op1 == in[0].op1)
        return 0;
    const tvalue& a = base[in[0].op1];
    int64_t y;
    if (a.datatype != DT_INTEGER || !loads_integer(load, y))
        return 0;
    const int64_t x = a.w0.integer;
    tvalue& b = base[load.op1];
    if (load.opcode == LOADK) {
        b.w0.integer = y;
        b.datatype = DT_INTEGER;
    } else {
        b = *reinterpret_cast<const tvalue*>(load.op2);
    }
    integer_step(step.opcode, x, y, base[step.op1]);
    return 2;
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

// A block that only reads or loads one value before its END, as `[n]`,
// `[x]` or `[1]` compile: a local's read (SET_REG), a word's read
// (GET_TVALUE) or a load of a one-word constant (LOADK). Running it writes
// one register of its frame and nothing else, so its opener can run it in
// the same step, without the block record nothing could look at.
inline bool is_leaf_code(const vm_instruction* code)
{
    const vm_instruction& in = code[0];
    return code[1].opcode == END &&
           (in.opcode == SET_REG || in.opcode == GET_TVALUE ||
            (in.opcode == LOADK && (in.datatype == DT_INTEGER || in.datatype == DT_LOGIC || in.datatype == DT_REAL)));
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

// A cell as three machine words: the value, its second half, and the
// datatype (the low 16 bits) with the flags and slot above it. A pass moves
// cells a word at a time, so that each read of a word finds the store that
// wrote it whole (a wider read of narrower stores stalls the processor).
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
        integer_step(group.step, group.read_to->w0.integer, group.load_to->w0.integer, *group.result);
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
        uint64_t datatype = DT_INTEGER;
        // A logic! holds 1 or 0 in its value word, as integer_step leaves it.
        if (group.step == ADD) {
            a.value = static_cast<uint64_t>(x) + static_cast<uint64_t>(y);
        } else if (group.step == LESSER) {
            a.value = x < y;
            datatype = DT_LOGIC;
        } else if (group.step == SUBTRACT) {
            a.value = static_cast<uint64_t>(x) - static_cast<uint64_t>(y);
        } else {
            a.value = group.step == GREATER ? x > y : x == y;
            datatype = DT_LOGIC;
        }
        a.tail = (a.tail & ~uint64_t{0xFFFF}) | datatype;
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

// Runs whole passes while `countdown` covers one (never with trace on);
// the values must fit (pass_values_fit). Returns the units spent; `ended` says whether the
// last condition was false, which ends the loop after its TEST.
inline int64_t run_passes(const pass_plan& plan, int64_t countdown, bool& ended)
{
    int64_t spent = 0;
    ended = false;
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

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

#include <cstdint>

#include "script/core/value.h"
#include "script/vm/code.h"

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

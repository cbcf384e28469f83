// Arithmetic, logic, comparison and maths on value cells: the bodies of the
// opcodes ADD .. SHIFT and NOT.
//
// Each operation reads its operands and writes the result cell. The VM hands
// the first operand's register as the result, so `out` may be `a`: every
// operation computes the whole result before it writes. A result that sets
// only some payload fields keeps the first operand's other fields (a date's
// zone, the flags word).
//
// Refused combinations raise errors and leave `out` untouched:
// math/arith-error naming both datatypes for the six arithmetic operations,
// script/invalid-arg for the unary maths, COMPLEMENT, ROTATE and SHIFT, and
// math/cannot-compute for a zero divisor (or the most negative integer
// divided by -1) in the truncating integer divisions.
#pragma once

#include <cmath>
#include <cstdint>

#include "script/core/value.h"
#include "script/vm/code.h"

struct interpreter_state;

// Arithmetic.
void op_add(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_subtract(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_multiply(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_divide(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_mod(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_power(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);

// Logic: truth values, bits, byte series and tuple components.
void op_and(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_or(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_xor(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_not(interpreter_state* Z, const tvalue* a, tvalue* out);

// Identity, equality and ordering; results are logic! (or, for a block
// ordered against a number, the block of values that pass).
void op_same(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_equal(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_strict_equal(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_not_equal(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_greater(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_lesser(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_greater_or_equal(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);
void op_lesser_or_equal(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out);

// Unary maths.
void op_negate(interpreter_state* Z, const tvalue* a, tvalue* out);
void op_abs(interpreter_state* Z, const tvalue* a, tvalue* out);
void op_cos(interpreter_state* Z, const tvalue* a, tvalue* out);
void op_sin(interpreter_state* Z, const tvalue* a, tvalue* out);
void op_tan(interpreter_state* Z, const tvalue* a, tvalue* out);
void op_ln(interpreter_state* Z, const tvalue* a, tvalue* out);
void op_complement(interpreter_state* Z, const tvalue* a, tvalue* out);

// Bits. `logical` is the /logical flag cell (none! when absent).
void op_rotate(interpreter_state* Z, const tvalue* data, const tvalue* bits, tvalue* out);
void op_shift(interpreter_state* Z, const tvalue* data, const tvalue* bits, const tvalue* logical, tvalue* out);

// The opcodes above, run on the registers of a frame: binary opcodes read
// op2 and op3, unary ones op2, SHIFT also its flag two registers after op1;
// the result goes to op1.
bool is_arith_opcode(uint16_t opcode);
void run_arith(interpreter_state* Z, tvalue* base, const vm_instruction& in);

// Value-level helpers shared with the conversions.

// Toward zero; a double outside the target range (or NaN) gives the most
// negative value of the target width.
int64_t truncate_to_int64(double x);
int32_t truncate_to_int32(double x);

// The floored remainder of two integers, exact over the whole 64-bit range:
// the sign follows the divisor. A zero divisor gives the dividend, and the
// most negative integer by -1 gives 0. Inline: the dispatch loop's number
// steps use it.
inline int64_t floored_remainder(int64_t i, int64_t j)
{
    if (j == 0)
        return i;
    if (j == -1)
        return 0;  // also keeps INT64_MIN % -1 from trapping
    const int64_t r = i % j;
    return (r != 0 && ((r < 0) != (j < 0))) ? r + j : r;
}

// The floored remainder of two doubles (the sign follows the divisor).
inline double floored_real(double a, double b) { return a - b * std::floor(a / b); }

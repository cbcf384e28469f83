// Constant folding: an arithmetic operation on two constants loaded just
// before it becomes one LOADK of the result. Folding has its own rules,
// which differ from the run-time operations (integer division that comes
// out whole stays an integer here, for one).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "script/core/error.h"
#include "script/vm/compile.h"
#include "script/vm/state.h"

namespace {

// Folded complex constants travel as this pair; in a LOADK the real part sits in op2 and the
// imaginary part in op3, each as the bits of a double.
struct complex_value {
    double re;
    double im;
};

double as_double(int64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

int64_t as_bits(double d)
{
    int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// A double truncated toward zero into the integer range (NaN gives 0).
int64_t truncate_i64(double d)
{
    // NaN has to be caught first: it fails both range tests below, and casting it to an integer is
    // undefined.
    if (std::isnan(d))
        return 0;
    // This literal rounds to 2^63, the first double past the range, so `>=` catches every value
    // the cast could not hold.
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

int32_t truncate_i32(double d)
{
    const int64_t v = truncate_i64(d);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// The sum is done unsigned because signed overflow is undefined; INT64_MAX + 1 wraps to INT64_MIN.
int64_t wrap_add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t wrap_sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t wrap_mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// Floored remainder; a zero divisor gives A.
int64_t floored_mod(int64_t a, int64_t b)
{
    if (b == 0)
        return a;
    // INT64_MIN % -1 overflows, so the remainder by -1, which is 0 for any dividend, is given
    // without dividing.
    if (b == -1)
        return 0;
    int64_t r = a % b;
    // C++ remainders take the dividend's sign; adding the divisor floors them. -7 by 3 leaves -1,
    // which becomes 2; 7 by -3 leaves 1, which becomes -2.
    if (r != 0 && ((r < 0) != (b < 0)))
        r += b;
    return r;
}

double floored_mod_real(double a, double b) { return a - b * std::floor(a / b); }

// Integer arithmetic on components (chars, pair and range parts): the
// quotient truncates toward zero; a zero divisor cannot be computed.
int64_t component_op(interpreter_state* Z, int op, int64_t a, int64_t b)
{
    switch (op) {
    case ADD:
        return wrap_add(a, b);
    case SUBTRACT:
        return wrap_sub(a, b);
    case MULTIPLY:
        return wrap_mul(a, b);
    case DIVIDE:
        if (b == 0)
            cannot_compute(Z);
        // Dividing as doubles makes INT64_MIN / -1 clamp to INT64_MAX instead of overflowing, but
        // operands beyond 2^53 are rounded first. 7 / -2 gives -3.
        return truncate_i64(static_cast<double>(a) / static_cast<double>(b));
    case MOD:
        return floored_mod(a, b);
    default:
        return truncate_i64(std::pow(static_cast<double>(a), static_cast<double>(b)));
    }
}

double real_op(int op, double a, double b)
{
    switch (op) {
    case ADD:
        return a + b;
    case SUBTRACT:
        return a - b;
    case MULTIPLY:
        return a * b;
    case DIVIDE:
        return a / b;
    case MOD:
        return floored_mod_real(a, b);
    default:
        return std::pow(a, b);
    }
}

complex_value complex_op(interpreter_state* Z, int op, complex_value a, complex_value b, bool b_is_complex)
{
    switch (op) {
    case ADD:
        return {a.re + b.re, a.im + b.im};
    case SUBTRACT:
        return {a.re - b.re, a.im - b.im};
    case MULTIPLY:
        return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    case DIVIDE: {
        // Multiplies through by the divisor's conjugate, so d is its squared modulus: (1+2i) /
        // (3+4i) has d = 25 and gives 0.44+0.08i.
        const double d = b.re * b.re + b.im * b.im;
        return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
    }
    case MOD:
        if (b_is_complex)
            cannot_compute(Z);
        return {floored_mod_real(a.re, b.re), floored_mod_real(a.im, b.re)};
    default: {
        // Power in polar form, exp(b * ln a). For i squared the modulus is 1 and the angle pi/2,
        // so scale is 1, t is pi and the result is -1 with an imaginary part near 0.
        const double modulus = std::hypot(a.re, a.im);
        const double arg = std::atan2(a.im, a.re);
        const double ln = std::log(modulus);
        const double scale = std::exp(b.re * ln - b.im * arg);
        const double t = b.re * arg + b.im * ln;
        return {scale * std::cos(t), scale * std::sin(t)};
    }
    }
}

bool is_int_like(uint16_t dt) { return dt == DT_INTEGER || dt == DT_CHAR; }
bool is_real_like(uint16_t dt) { return dt == DT_REAL || dt == DT_PERCENT; }

int64_t int_of(const vm_instruction& k) { return k.datatype == DT_CHAR ? static_cast<int32_t>(k.op2) : k.op2; }
double real_of(const vm_instruction& k)
{
    if (is_real_like(k.datatype) || k.datatype == DT_COMPLEX)
        return as_double(k.op2);
    return static_cast<double>(int_of(k));
}
complex_value complex_of(const vm_instruction& k)
{
    if (k.datatype == DT_COMPLEX)
        return {as_double(k.op2), as_double(k.op3)};
    return {real_of(k), 0.0};
}

// Fold into `a` (the earlier LOADK); false when the pair does not fold.
bool fold(interpreter_state* Z, int op, vm_instruction& a, const vm_instruction& b)
{
    const uint16_t left = a.datatype;
    const uint16_t right = b.datatype;
    switch (left) {
    case DT_INTEGER:
        if (is_int_like(right)) {
            const int64_t x = a.op2;
            const int64_t y = int_of(b);
            switch (op) {
            case ADD:
                a.op2 = wrap_add(x, y);
                break;
            case SUBTRACT:
                a.op2 = wrap_sub(x, y);
                break;
            case MULTIPLY:
                a.op2 = wrap_mul(x, y);
                break;
            case DIVIDE: {
                // 6 / 2 gives 3.0 and is stored as the integer 3; 7 / 2 is stored as the real 3.5.
                // A zero divisor gives an infinity or NaN, which fails isfinite and stays a real.
                const double q = static_cast<double>(x) / static_cast<double>(y);
                // The upper bound is strict because 2^63 itself does not fit: INT64_MIN / -1 is
                // whole, yet becomes a real.
                if (std::isfinite(q) && q == std::trunc(q) && q >= -9223372036854775808.0 &&
                    q < 9223372036854775808.0) {
                    a.op2 = static_cast<int64_t>(q);
                } else {
                    a.datatype = DT_REAL;
                    a.op2 = as_bits(q);
                }
                break;
            }
            case MOD:
                a.op2 = floored_mod(x, y);
                break;
            default:
                a.datatype = DT_REAL;
                a.op2 = as_bits(std::pow(static_cast<double>(x), static_cast<double>(y)));
                break;
            }
            a.op3 = 0;
            return true;
        }
        if (is_real_like(right)) {
            a.datatype = DT_REAL;
            a.op2 = as_bits(real_op(op, static_cast<double>(a.op2), as_double(b.op2)));
            a.op3 = 0;
            return true;
        }
        // An integer on the left gets here only with a right side that is neither integer, char,
        // real nor percent; complex folds below and the rest return false.
        [[fallthrough]];
    case DT_REAL:
    case DT_PERCENT:
        if (right == DT_COMPLEX) {
            // The result is worked out before `a` is touched, since complex_of reads op2 according
            // to the datatype that the next line replaces.
            const complex_value r = complex_op(Z, op, complex_of(a), complex_of(b), true);
            a.datatype = DT_COMPLEX;
            a.op2 = as_bits(r.re);
            a.op3 = as_bits(r.im);
            return true;
        }
        if (left != DT_INTEGER && (is_int_like(right) || is_real_like(right))) {
            // The datatype is left alone, so a percent stays a percent: 0.5 as a percent plus the
            // integer 1 is a percent holding 1.5.
            a.op2 = as_bits(real_op(op, as_double(a.op2), real_of(b)));
            a.op3 = 0;
            return true;
        }
        return false;
    case DT_COMPLEX: {
        // Unlike an integer or real on the left, which declines an unsuitable right side, a
        // complex raises the error while compiling.
        if (!is_int_like(right) && !is_real_like(right) && right != DT_COMPLEX)
            arith_error(Z, left, right);
        const complex_value r = complex_op(Z, op, complex_of(a), complex_of(b), right == DT_COMPLEX);
        a.op2 = as_bits(r.re);
        a.op3 = as_bits(r.im);
        return true;
    }
    case DT_CHAR: {
        if (op == POWER)
            arith_error(Z, left, right);
        // Set only for numeric right sides; the last branch relies on arith_error not returning. A
        // complex right side contributes just its real part.
        int64_t y;
        if (is_int_like(right))
            y = int_of(b);
        else if (is_real_like(right) || right == DT_COMPLEX)
            y = truncate_i32(as_double(b.op2));
        else
            arith_error(Z, left, right);
        // The floored remainder brings the result back into 0 to 255: 200 + 100 gives 44, and 10 -
        // 20 gives 246.
        const int64_t r = floored_mod(component_op(Z, op, int_of(a), y), 256);
        a.op2 = r;
        a.op3 = 0;
        return true;
    }
    case DT_PAIR:
    case DT_RANGE:
        if (right == left) {
            a.op2 = component_op(Z, op, a.op2, b.op2);
            a.op3 = component_op(Z, op, a.op3, b.op3);
            return true;
        }
        if (is_int_like(right)) {
            // One number applies to both parts: (3, 4) times 2 gives (6, 8).
            const int64_t y = int_of(b);
            a.op2 = component_op(Z, op, a.op2, y);
            a.op3 = component_op(Z, op, a.op3, y);
            return true;
        }
        arith_error(Z, left, right);
    default:
        return false;
    }
}

}  // namespace

// Emits a binary operation on the registers top - 1 and top, leaving its result in top - 1.
// Folding and emitting both lower top by one, so callers see the same register state either way. A
// folded LOADK stays last in the code, so it can fold again: 1 + 2 becomes 3, and a following * 3
// becomes 9.
void make_arithmetic(interpreter_state* Z, int opcode)
{
    const int32_t last = Z->top_of_code;
    if (last >= 1) {
        vm_instruction& first = Z->code[last - 1];
        const vm_instruction& second = Z->code[last];
        // Two adjacent LOADKs are not enough: their registers must be exactly this operation's
        // operands, or constants meant for something else would be swallowed.
        if (first.opcode == LOADK && second.opcode == LOADK && first.op1 == Z->top - 1 && second.op1 == Z->top) {
            // Folding works on a copy, so the emitted LOADK stays intact unless fold succeeds.
            vm_instruction folded = first;
            if (fold(Z, opcode, folded, second)) {
                first = folded;
                Z->top_of_code--;
                (*Z->top_of_code_offset)--;
                // The second LOADK is gone, so an ip past the surviving one is pulled back onto
                // it.
                if (Z->ip > last - 1)
                    Z->ip = last - 1;
                Z->top--;
                return;
            }
        }
    }
    vm_instruction* in = inc_top_of_code(Z);
    in->opcode = static_cast<uint16_t>(opcode);
    in->datatype = 0;
    // The result overwrites the left operand's register; all three operands are taken from top
    // before it drops.
    in->op1 = Z->top - 1;
    in->op2 = Z->top - 1;
    in->op3 = Z->top;
    Z->top--;
}

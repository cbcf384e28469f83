// Arithmetic, logic, comparison and maths on value cells.
//
// Integer sums, differences and products wrap (computed unsigned, so no
// signed overflow ever happens in C++); double operations follow IEEE and
// give infinities and NaNs without an error. Char results wrap into
// 0..255. Times carry their microseconds into 0..999,999 by one step.
#include "script/vm/arith.h"

#include <cmath>
#include <cstring>

#include "script/core/block.h"
#include "script/core/compare.h"
#include "script/core/error.h"
#include "script/core/list.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/vm/state.h"

namespace {

constexpr int64_t MICROS = 1000000;
constexpr int64_t SECONDS_PER_DAY = 86400;

// --- payload access -----------------------------------------------------------

bool is_real(uint16_t dt) { return dt == DT_REAL || dt == DT_PERCENT; }

// The code is a signed 32-bit number and may lie outside 0..255, because set_raw_char stores the
// results of logic, complement and shift unreduced.
int32_t char_code(const tvalue* v) { return v->w0.half.low; }
// A time packs both parts into its first word: seconds in the low half, microseconds in the high
// half. A date instead keeps 64-bit seconds in the first word and microseconds in the low half of
// the second.
int32_t time_seconds(const tvalue* v) { return v->w0.half.low; }
int32_t time_micros(const tvalue* v) { return v->w0.half.high; }
int32_t date_micros(const tvalue* v) { return v->w1.half.low; }

// Going through uint64_t makes overflow defined: INT64_MAX plus 1 gives INT64_MIN.
int64_t wrap_add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t wrap_sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t wrap_mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// INT64_MIN has no positive counterpart and comes back unchanged.
int64_t wrap_neg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
// Keeps the low 32 bits only, so 2147483648 becomes -2147483648.
int32_t wrap32(int64_t a) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a))); }

// The low 32 bits of an integer, as a signed number.
int32_t low32(int64_t n) { return wrap32(n); }

// A char result wrapped into 0..255 (floored modulo 256, so -1 gives 255).
int32_t char_reduce(int64_t r) { return static_cast<int32_t>(static_cast<uint64_t>(r) & 0xFF); }

// The cells the operations write. Each starts from the first operand so
// that fields the result does not set are kept.
void set_integer(tvalue* r, int64_t i)
{
    r->datatype = DT_INTEGER;
    r->w0.integer = i;
    // The cell began as a copy of the first operand, which may use its second word. In date minus
    // date, for instance, the microseconds and zone would otherwise stay behind in the integer.
    r->w1.bits = 0;
}

void set_real(tvalue* r, uint16_t dt, double x)
{
    r->datatype = dt;
    r->w0.real = x;
    r->w1.bits = 0;
}

void set_complex(tvalue* r, double re, double im)
{
    r->datatype = DT_COMPLEX;
    r->w0.real = re;
    r->w1.real = im;
}

void set_char(tvalue* r, int64_t code)
{
    r->datatype = DT_CHAR;
    r->w0.bits = 0;
    // The only reduction into 0..255 happens here: a sum of 260 is stored as 4. The whole word was
    // cleared first so that the high half holds nothing of the old operand.
    r->w0.half.low = char_reduce(code);
    r->w1.bits = 0;
}

// Stores the code as it is, unlike set_char. Used where bits outside the low byte must survive.
void set_raw_char(tvalue* r, int32_t code)
{
    r->datatype = DT_CHAR;
    r->w0.bits = 0;
    r->w0.half.low = code;
    r->w1.bits = 0;
}

void set_pair(tvalue* r, uint16_t dt, int64_t x, int64_t y)
{
    r->datatype = dt;
    r->w0.integer = x;
    r->w1.integer = y;
}

// Stores the two parts without carrying, so callers that need microseconds within 0..999,999 call
// carry first. Times made from a negative real or by op_negate hold negative microseconds on
// purpose.
void set_time(tvalue* r, int32_t seconds, int32_t micros)
{
    r->datatype = DT_TIME;
    r->w0.half.low = seconds;
    r->w0.half.high = micros;
    r->w1.bits = 0;
}

// A date keeps its zone fields (the high half of the second word).
void set_date(tvalue* r, int64_t seconds, int32_t micros)
{
    // The cell must already be a copy of a date, since the zone half is left untouched rather than
    // set.
    r->datatype = DT_DATE;
    r->w0.integer = seconds;
    r->w1.half.low = micros;
}

void set_logic(tvalue* r, bool b)
{
    r->datatype = DT_LOGIC;
    r->w0.bits = 0;
    r->w0.half.low = b ? 1 : 0;
    r->w1.bits = 0;
}

// One carry step: microseconds below 0 borrow a second, 1,000,000 or more
// give one.
void carry(int64_t* seconds, int64_t* micros)
{
    // One step is enough when both operands are within range: 999,999 + 999,999 is below two
    // seconds, and a difference is never below -999,999. For example 700,000 + 600,000 gives
    // 300,000 and one more second.
    if (*micros < 0) {
        *micros += MICROS;
        *seconds -= 1;
    } else if (*micros >= MICROS) {
        *micros -= MICROS;
        *seconds += 1;
    }
}

// A time as a count of seconds, and a count of seconds as a time: seconds
// truncated toward zero, microseconds from the fraction.
double time_as_real(const tvalue* t) { return time_seconds(t) + time_micros(t) / 1000000.0; }

void set_time_from_real(tvalue* r, double x)
{
    // Both parts take the sign of x: 2.5 gives 2 seconds and 500,000 microseconds, -2.5 gives -2
    // and -500,000. No carry is applied, so a negative time has the same form as one from
    // op_negate.
    const int32_t s = truncate_to_int32(x);
    set_time(r, s, truncate_to_int32((x - s) * 1000000.0));
}

// The fraction of x (negative for a negative x) in whole microseconds.
int64_t fraction_micros(double x) { return truncate_to_int32((x - std::trunc(x)) * 1000000.0); }

// Time plus or minus a real count of seconds (sign 1 or -1).
void time_plus_real(tvalue* r, const tvalue* t, double x, int sign)
{
    // Whole seconds and fraction are applied separately and then carried. From 10 seconds and
    // 200,000 microseconds, subtracting 1.5 gives 9 and -300,000, which carry turns into 8 and
    // 700,000.
    int64_t s = time_seconds(t) + sign * static_cast<int64_t>(truncate_to_int32(x));
    int64_t u = time_micros(t) + sign * fraction_micros(x);
    carry(&s, &u);
    set_time(r, wrap32(s), wrap32(u));
}

// The real value of a number operand (the real part for a complex).
double real_of(const tvalue* v)
{
    switch (v->datatype) {
    case DT_INTEGER:
        return static_cast<double>(v->w0.integer);
    case DT_CHAR:
        return char_code(v);
    default:
        // Real, percent and complex all keep a double in the first word. Callers must have ruled
        // out every other datatype, whose bits would be misread as a double here.
        return v->w0.real;
    }
}


// Truncating 64-bit division: a zero divisor and the one overflowing case
// cannot be computed.
int64_t truncating_divide(interpreter_state* Z, int64_t a, int64_t b)
{
    // INT64_MIN / -1 would be 2^63, one more than an int64_t can hold. The division below is
    // defined only because cannot_compute does not come back for these operands.
    if (b == 0 || (a == INT64_MIN && b == -1))
        cannot_compute(Z);
    return a / b;
}

// Complex quotient (a1, b1) / (a2, b2).
void complex_divide(double a1, double b1, double a2, double b2, double* re, double* im)
{
    // Multiplies by the conjugate of the divisor and divides by its squared length. (1, 2) / (3,
    // 4) has m2 = 25 and gives (11/25, 2/25). A zero divisor raises nothing: finite operands then
    // give 0/0, a NaN, in both parts.
    const double m2 = a2 * a2 + b2 * b2;
    *re = (b2 * b1 + a2 * a1) / m2;
    *im = (b1 * a2 - a1 * b2) / m2;
}

// A complex base (a, b) to a complex exponent (c, d).
void complex_power(double a, double b, double c, double d, double* re, double* im)
{
    // Takes the base in polar form, length exp(L) and angle theta, and multiplies its logarithm by
    // the exponent. The result's length is exp(L2) and its angle theta2. For (0, 1) to the power
    // (2, 0), L is 0 and theta is pi/2, so the angle is pi and the result about (-1, 0).
    const double L = std::log(std::sqrt(a * a + b * b));
    const double theta = std::atan2(b, a);
    const double L2 = L * c - theta * d;
    const double theta2 = theta * c + d * L;
    const double m = std::exp(L2);
    *re = m * std::cos(theta2);
    *im = m * std::sin(theta2);
}

// A real base n to a complex exponent (c, d).
void real_to_complex_power(double n, double c, double d, double* re, double* im)
{
    // The real part of the exponent sets the length, n to the power c, and the imaginary part
    // turns it by d times ln n. A negative n makes the logarithm, and so both parts, NaN.
    const double m = std::pow(n, c);
    const double t = d * std::log(n);
    *re = m * std::cos(t);
    *im = m * std::sin(t);
}

// --- the four operations that share the ADD shape ------------------------------

enum arith_kind { K_ADD, K_SUB, K_MUL, K_DIV, K_MOD, K_POW };

int64_t int_op(interpreter_state* Z, arith_kind k, int64_t a, int64_t b)
{
    switch (k) {
    case K_ADD:
        return wrap_add(a, b);
    case K_SUB:
        return wrap_sub(a, b);
    case K_MUL:
        return wrap_mul(a, b);
    // Reached from pair_arith only, because product_family divides two plain integers as doubles.
    // So 7 / 2 is 3.5, while a pair of 7 and 9 divided by 2 gives 3 and 4.
    case K_DIV:
        return truncating_divide(Z, a, b);
    case K_MOD:
        return floored_remainder(a, b);
    // Computed in doubles and cut back to an integer, so results beyond 2^53 may lose low digits.
    // 2 to the power -1 is 0.5 and gives 0, and a power outside the int64_t range gives INT64_MIN.
    case K_POW:
        return truncate_to_int64(std::pow(static_cast<double>(a), static_cast<double>(b)));
    }
    return 0;
}

double real_op(arith_kind k, double a, double b)
{
    switch (k) {
    case K_ADD:
        return a + b;
    case K_SUB:
        return a - b;
    case K_MUL:
        return a * b;
    case K_DIV:
        return a / b;
    case K_MOD:
        return floored_real(a, b);
    case K_POW:
        return std::pow(a, b);
    }
    return 0;
}

// Pair or range first: componentwise with an integer, a char or the same
// datatype.
void pair_arith(interpreter_state* Z, arith_kind k, const tvalue* a, const tvalue* b, tvalue* r)
{
    int64_t x, y;
    // A single number is applied to both components: a pair of 3 and 4 times 2 gives 6 and 8. If
    // either component cannot be computed, the whole operation raises.
    if (b->datatype == DT_INTEGER || b->datatype == DT_CHAR) {
        const int64_t n = b->datatype == DT_INTEGER ? b->w0.integer : char_code(b);
        x = int_op(Z, k, a->w0.integer, n);
        y = int_op(Z, k, a->w1.integer, n);
    } else if (b->datatype == a->datatype) {
        x = int_op(Z, k, a->w0.integer, b->w0.integer);
        y = int_op(Z, k, a->w1.integer, b->w1.integer);
    } else {
        arith_error(Z, a->datatype, b->datatype);
    }
    // The result keeps the first operand's datatype, so a range plus an integer is still a range.
    set_pair(r, a->datatype, x, y);
}

// Char first, for ADD, SUBTRACT and MULTIPLY.
void char_arith(interpreter_state* Z, arith_kind k, const tvalue* a, const tvalue* b, tvalue* r)
{
    int64_t n;
    switch (b->datatype) {
    case DT_INTEGER:
        // Dropping the high bits cannot change the outcome, since set_char keeps just the low 8
        // bits of the sum, difference or product. It also keeps the product of two 32-bit values
        // within 64 bits.
        n = low32(b->w0.integer);
        break;
    case DT_REAL:
    case DT_PERCENT:
    case DT_COMPLEX:
        // The fraction is dropped before the operation, so char 65 times 1.5 gives 65. A complex
        // takes part with its real part alone.
        n = truncate_to_int32(b->w0.real);
        break;
    case DT_CHAR:
        n = char_code(b);
        break;
    default:
        arith_error(Z, a->datatype, b->datatype);
    }
    const int64_t c = char_code(a);
    // The result stays a char and wraps: 200 + 100 gives 44, and 10 - 20 gives 246.
    set_char(r, k == K_ADD ? c + n : k == K_SUB ? c - n : c * n);
}

// Complex first with a number second, for every operation but POWER.
void complex_arith(interpreter_state* Z, arith_kind k, const tvalue* a, const tvalue* b, tvalue* r)
{
    const double re = a->w0.real;
    const double im = a->w1.real;
    double x;
    switch (b->datatype) {
    case DT_INTEGER:
    case DT_REAL:
    case DT_PERCENT:
    case DT_CHAR:
        // Leaves the switch with x set. The complex case below never does: each of its branches
        // returns or raises.
        x = real_of(b);
        break;
    case DT_COMPLEX: {
        const double c = b->w0.real;
        const double d = b->w1.real;
        switch (k) {
        case K_ADD:
            set_complex(r, re + c, im + d);
            return;
        case K_SUB:
            set_complex(r, re - c, im - d);
            return;
        case K_MUL:
            // For example (1, 2) times (3, 4) gives (3 - 8, 6 + 4), which is (-5, 10).
            set_complex(r, re * c - im * d, im * c + re * d);
            return;
        case K_DIV: {
            double p, q;
            complex_divide(re, im, c, d, &p, &q);
            set_complex(r, p, q);
            return;
        }
        // MOD ends here: a complex first operand has a remainder only by a number without an
        // imaginary part.
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
    }
    default:
        arith_error(Z, a->datatype, b->datatype);
    }
    switch (k) {
    case K_ADD:
        // Adding or subtracting a plain number moves the real part alone, while the products and
        // quotients below scale both parts.
        set_complex(r, re + x, im);
        return;
    case K_SUB:
        set_complex(r, re - x, im);
        return;
    case K_MUL:
        set_complex(r, re * x, im * x);
        return;
    case K_DIV:
        set_complex(r, re / x, im / x);
        return;
    case K_MOD:
        // Each part is reduced on its own by the same divisor.
        set_complex(r, floored_real(re, x), floored_real(im, x));
        return;
    case K_POW:
        break;
    }
    arith_error(Z, a->datatype, b->datatype);
}

// An integer or real first operand with a complex second, for ADD ..
// DIVIDE: the first taken as (x, 0).
void real_by_complex(arith_kind k, double x, const tvalue* b, tvalue* r)
{
    const double c = b->w0.real;
    const double d = b->w1.real;
    switch (k) {
    case K_ADD:
        set_complex(r, x + c, d);
        return;
    case K_SUB:
        // The missing imaginary part counts as 0, so its difference is -d: 5 - (2, 3) gives (3,
        // -3).
        set_complex(r, x - c, -d);
        return;
    case K_MUL:
        set_complex(r, x * c, x * d);
        return;
    // Everything but ADD, SUBTRACT and MULTIPLY is computed as a quotient, so callers must reject
    // MOD before calling. 10 / (1, 2) has m = 5 and gives (2, -4).
    default: {
        const double m = c * c + d * d;
        set_complex(r, x * c / m, -x * d / m);
        return;
    }
    }
}

// ADD and SUBTRACT (sign 1 or -1).
void add_or_subtract(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out, arith_kind k)
{
    const int sign = k == K_ADD ? 1 : -1;
    // The result is built in a local copy and stored in out as the last step. That lets out be the
    // same cell as a or b, as run_arith allows, and carries the first operand's flags into the
    // result.
    tvalue r = *a;
    switch (a->datatype) {
    case DT_INTEGER: {
        const int64_t n = a->w0.integer;
        switch (b->datatype) {
        case DT_INTEGER:
            set_integer(&r, int_op(Z, k, n, b->w0.integer));
            break;
        case DT_REAL:
        case DT_PERCENT:
            // With an integer first, the result is a real even when the second operand is a
            // percent. With a real or percent first, the first operand's datatype is kept.
            set_real(&r, DT_REAL, real_op(k, static_cast<double>(n), b->w0.real));
            break;
        case DT_COMPLEX:
            real_by_complex(k, static_cast<double>(n), b, &r);
            break;
        case DT_CHAR:
            // The order of operands decides the datatype: 250 plus char 10 is the integer 260,
            // while char 10 plus 250 is char 4.
            set_integer(&r, int_op(Z, k, n, char_code(b)));
            break;
        case DT_TIME:
            // A number can be added to a time or date but not have one subtracted from it;
            // subtraction needs the time or date first.
            if (k != K_ADD)
                arith_error(Z, a->datatype, b->datatype);
            set_time(&r, wrap32(wrap_add(n, time_seconds(b))), time_micros(b));
            break;
        case DT_DATE:
            if (k != K_ADD)
                arith_error(Z, a->datatype, b->datatype);
            // The cell is restarted from the date so that set_date finds the zone fields to keep.
            // The flags then go back to those of the first operand, as in the other rows.
            r = *b;
            // An integer counts days here: 2 plus a date moves it by 172,800 seconds.
            set_date(&r, wrap_add(b->w0.integer, wrap_mul(n, SECONDS_PER_DAY)), date_micros(b));
            r.flags = a->flags;
            break;
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
        break;
    }
    case DT_REAL:
    case DT_PERCENT: {
        const double x = a->w0.real;
        switch (b->datatype) {
        case DT_INTEGER:
        case DT_REAL:
        case DT_PERCENT:
        case DT_CHAR:
            set_real(&r, a->datatype, real_op(k, x, real_of(b)));
            break;
        case DT_COMPLEX:
            real_by_complex(k, x, b, &r);
            break;
        case DT_TIME:
            if (k != K_ADD)
                arith_error(Z, a->datatype, b->datatype);
            time_plus_real(&r, b, x, 1);
            break;
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
        break;
    }
    case DT_COMPLEX:
        complex_arith(Z, k, a, b, &r);
        break;
    case DT_CHAR:
        char_arith(Z, k, a, b, &r);
        break;
    case DT_PAIR:
    case DT_RANGE:
        pair_arith(Z, k, a, b, &r);
        break;
    case DT_TIME:
        switch (b->datatype) {
        case DT_INTEGER:
            // An integer counts seconds, of which only the low 32 bits are used. The sum is formed
            // in 64 bits and then wrapped back to 32; microseconds are unaffected.
            set_time(&r, wrap32(static_cast<int64_t>(time_seconds(a)) + sign * static_cast<int64_t>(low32(b->w0.integer))),
                     time_micros(a));
            break;
        case DT_REAL:
        case DT_PERCENT:
            time_plus_real(&r, a, b->w0.real, sign);
            break;
        case DT_TIME: {
            int64_t s = static_cast<int64_t>(time_seconds(a)) + sign * static_cast<int64_t>(time_seconds(b));
            int64_t u = static_cast<int64_t>(time_micros(a)) + sign * static_cast<int64_t>(time_micros(b));
            if (k == K_ADD) {
                carry(&s, &u);
            } else if (time_micros(a) < time_micros(b)) {
                u += MICROS;
                s -= 1;
            }
            set_time(&r, wrap32(s), wrap32(u));
            break;
        }
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
        break;
    case DT_DATE: {
        const int64_t D = a->w0.integer;
        switch (b->datatype) {
        case DT_INTEGER: {
            // The day count is multiplied with wrapping, as is the sum that follows, so a huge
            // count gives a wrapped date instead of undefined behaviour.
            const int64_t days = wrap_mul(b->w0.integer, SECONDS_PER_DAY);
            set_date(&r, k == K_ADD ? wrap_add(D, days) : wrap_sub(D, days), date_micros(a));
            break;
        }
        case DT_TIME: {
            int64_t s = k == K_ADD ? wrap_add(D, time_seconds(b)) : wrap_sub(D, time_seconds(b));
            int64_t u = static_cast<int64_t>(date_micros(a)) + sign * static_cast<int64_t>(time_micros(b));
            if (k == K_ADD) {
                carry(&s, &u);
            } else if (date_micros(a) < time_micros(b)) {
                u += MICROS;
                s -= 1;
            }
            set_date(&r, s, wrap32(u));
            break;
        }
        // Two dates can only be subtracted, and the answer is an integer. Microseconds and zone
        // fields take no part: instants 172,799 seconds apart give 1.
        case DT_DATE:
            if (k != K_SUB)
                arith_error(Z, a->datatype, b->datatype);
            // Whole days between the two instants, toward zero.
            set_integer(&r, wrap_sub(D, b->w0.integer) / SECONDS_PER_DAY);
            break;
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
        break;
    }
    default:
        arith_error(Z, a->datatype, b->datatype);
    }
    *out = r;
}

// MULTIPLY, DIVIDE and MOD share their rows.
void product_family(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out, arith_kind k)
{
    tvalue r = *a;
    switch (a->datatype) {
    case DT_INTEGER: {
        const int64_t n = a->w0.integer;
        switch (b->datatype) {
        case DT_INTEGER:
            // Dividing two integers gives a real every time, even when it comes out even: 6 / 2 is
            // the real 3. A zero divisor therefore gives an infinity or NaN instead of an error,
            // while the integer MOD below works on the integers themselves.
            if (k == K_DIV)
                set_real(&r, DT_REAL, static_cast<double>(n) / static_cast<double>(b->w0.integer));
            else
                set_integer(&r, int_op(Z, k, n, b->w0.integer));
            break;
        case DT_REAL:
        case DT_PERCENT:
            set_real(&r, DT_REAL, real_op(k, static_cast<double>(n), b->w0.real));
            break;
        case DT_COMPLEX:
            // This check must come before the call, because real_by_complex would take MOD for a
            // division.
            if (k == K_MOD)
                arith_error(Z, a->datatype, b->datatype);
            real_by_complex(k, static_cast<double>(n), b, &r);
            break;
        case DT_CHAR:
            if (k == K_DIV)
                set_real(&r, DT_REAL, static_cast<double>(n) / char_code(b));
            else
                set_integer(&r, int_op(Z, k, n, char_code(b)));
            break;
        case DT_TIME:
            // A time can be multiplied by a number on either side, but a number cannot be divided
            // by a time or reduced by one.
            if (k != K_MUL)
                arith_error(Z, a->datatype, b->datatype);
            // Goes through a count of seconds: 2 times 1 second 500,000 microseconds is 3.0,
            // stored as 3 seconds and 0 microseconds.
            set_time_from_real(&r, static_cast<double>(n) * time_as_real(b));
            break;
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
        break;
    }
    case DT_REAL:
    case DT_PERCENT: {
        const double x = a->w0.real;
        switch (b->datatype) {
        case DT_INTEGER:
        case DT_REAL:
        case DT_PERCENT:
        case DT_CHAR:
            // A percent stays a percent whatever number it is combined with.
            set_real(&r, a->datatype, real_op(k, x, real_of(b)));
            break;
        case DT_COMPLEX:
            if (k == K_MOD)
                arith_error(Z, a->datatype, b->datatype);
            real_by_complex(k, x, b, &r);
            break;
        case DT_TIME:
            if (k != K_MUL)
                arith_error(Z, a->datatype, b->datatype);
            set_time_from_real(&r, x * time_as_real(b));
            break;
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
        break;
    }
    case DT_COMPLEX:
        complex_arith(Z, k, a, b, &r);
        break;
    case DT_CHAR: {
        const int64_t c = char_code(a);
        // Multiplication has no divisor to check and shares char_arith with ADD and SUBTRACT; the
        // rows below only see DIVIDE and MOD.
        if (k == K_MUL) {
            char_arith(Z, k, a, b, &r);
            break;
        }
        switch (b->datatype) {
        case DT_INTEGER:
            // The divisor is used at its full 64 bits, since, unlike in char_arith, its high bits
            // matter to a quotient. The quotient is cut toward zero and then wrapped: char 10
            // divided by -3 is -3, stored as 253.
            set_char(&r, k == K_DIV ? truncating_divide(Z, c, b->w0.integer) : floored_remainder(c, b->w0.integer));
            break;
        case DT_REAL:
        case DT_PERCENT:
        case DT_COMPLEX: {
            // Both divide and mod truncate here: c - (c / k) * k.
            const int64_t d = truncate_to_int32(b->w0.real);
            // Anything between -1 and 1 truncates to a zero divisor and cannot be computed. With
            // char 100 and 7.9, d is 7 and q is 14, so DIVIDE gives 14 and MOD gives 100 - 98 = 2.
            const int64_t q = truncating_divide(Z, c, d);
            set_char(&r, k == K_DIV ? q : c - q * d);
            break;
        }
        case DT_CHAR:
            set_char(&r, k == K_DIV ? truncating_divide(Z, c, char_code(b)) : floored_remainder(c, char_code(b)));
            break;
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
        break;
    }
    case DT_PAIR:
    case DT_RANGE:
        pair_arith(Z, k, a, b, &r);
        break;
    case DT_TIME:
        switch (b->datatype) {
        case DT_INTEGER:
        case DT_REAL:
        case DT_PERCENT:
            // All three operations work on seconds as a double: 3 seconds divided by 2 is 1.5,
            // stored as 1 second and 500,000 microseconds. A char is not accepted as the second
            // operand.
            set_time_from_real(&r, real_op(k, time_as_real(a), real_of(b)));
            break;
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
        break;
    default:
        arith_error(Z, a->datatype, b->datatype);
    }
    *out = r;
}

// --- logic --------------------------------------------------------------------

enum logic_kind { L_AND, L_OR, L_XOR };

// Only none and a false logic count as false. The integer 0 and empty series are true.
bool truthy(const tvalue* v) { return !(v->datatype == DT_NONE || (v->datatype == DT_LOGIC && v->w0.half.low == 0)); }

// Any kind other than AND and OR is taken as XOR.
uint32_t bit_op(logic_kind k, uint32_t a, uint32_t b) { return k == L_AND ? a & b : k == L_OR ? a | b : a ^ b; }
uint64_t bit_op64(logic_kind k, uint64_t a, uint64_t b) { return k == L_AND ? a & b : k == L_OR ? a | b : a ^ b; }

// The row every first operand falls back on, by the second's datatype.
void logic_fallback(logic_kind k, const tvalue* b, tvalue* r)
{
    // The first operand counts as true here whatever its value, so this is the truth table with
    // true on the left: none and false on the right make AND false and XOR true, any other value
    // makes AND true and XOR false.
    if (b->datatype == DT_NONE) {
        set_logic(r, k != L_AND);
    } else if (b->datatype == DT_LOGIC) {
        if (k == L_AND)
            set_logic(r, b->w0.half.low != 0);
        else if (k == L_OR)
            set_logic(r, true);
        else
            set_logic(r, b->w0.half.low == 0);
    } else {
        set_logic(r, k != L_XOR);
    }
}

// Byte-wise combination of two byte series into a copy of the longer one
// (the second when they are equally long), of the first's datatype.
void combine_bytes(interpreter_state* Z, logic_kind k, const tvalue* a, const tvalue* b, tvalue* r)
{
    const int64_t la = string_length(a);
    const int64_t lb = string_length(b);
    const tvalue* longer = la > lb ? a : b;
    const tvalue* shorter = la > lb ? b : a;
    // Working on a copy leaves both operands' bytes as they were. The three operations are
    // symmetric, so it does not matter that the copied operand may be the second.
    string_instance* copy = copy_string(Z, longer);
    copy->header.datatype = a->datatype;
    enter_new(Z, &copy->header);
    unsigned char* dst = reinterpret_cast<unsigned char*>(copy->bytes + copy->head);
    const unsigned char* src = reinterpret_cast<const unsigned char*>(string_at(shorter));
    // Only the shorter operand's length is combined; the rest of the copy keeps the longer one's
    // bytes. Bytes FF AA and the single byte 0F give 0F AA under AND.
    const int64_t n = string_length(shorter);
    for (int64_t i = 0; i < n; i++)
        dst[i] = static_cast<unsigned char>(bit_op(k, dst[i], src[i]));
    // string_value builds a whole new cell, so the flags inherited from the first operand are set
    // aside and put back.
    const uint16_t flags = r->flags;
    *r = string_value(copy, a->datatype);
    r->flags = flags;
}

void tuple_bytes(const tvalue* v, uint8_t bytes[16])
{
    // A tuple lives entirely in its two payload words: a 16-bit count in bytes 0 and 1, then room
    // for 14 elements. Copying with memcpy gives access by byte without breaking aliasing rules.
    std::memcpy(bytes, &v->w0, 8);
    std::memcpy(bytes + 8, &v->w1, 8);
}

void set_tuple_bytes(tvalue* v, const uint8_t bytes[16])
{
    v->datatype = DT_TUPLE;
    std::memcpy(&v->w0, bytes, 8);
    std::memcpy(&v->w1, bytes + 8, 8);
}

uint16_t tuple_count(const uint8_t bytes[16])
{
    uint16_t n;
    std::memcpy(&n, bytes, 2);
    return n;
}

void logic_op(interpreter_state* Z, logic_kind k, const tvalue* a, const tvalue* b, tvalue* out)
{
    tvalue r = *a;
    switch (a->datatype) {
    case DT_NONE:
        // None acts as false on the left: AND is false, while OR and XOR give the truth of the
        // second operand.
        if (b->datatype == DT_NONE)
            set_logic(&r, false);
        else if (b->datatype == DT_LOGIC)
            set_logic(&r, k != L_AND && b->w0.half.low != 0);
        else
            set_logic(&r, k != L_AND);
        break;
    case DT_LOGIC: {
        const uint32_t w = static_cast<uint32_t>(a->w0.half.low);
        // The result already equals the first operand, so combinations that would not change it
        // assign nothing: OR and XOR with none, and AND with a value that counts as true.
        if (b->datatype == DT_NONE) {
            if (k == L_AND)
                set_logic(&r, false);
        } else if (b->datatype == DT_LOGIC) {
            r.w0.half.low = static_cast<int32_t>(bit_op(k, w, static_cast<uint32_t>(b->w0.half.low)));
        } else if (k == L_OR) {
            set_logic(&r, true);
        } else if (k == L_XOR) {
            set_logic(&r, w == 0);
        }
        break;
    }
    case DT_INTEGER:
        // Works on all 64 bits. A char is sign-extended first, so a negative code, such as one
        // left by complement, also affects the high bits.
        if (b->datatype == DT_INTEGER)
            set_integer(&r, static_cast<int64_t>(bit_op64(k, static_cast<uint64_t>(a->w0.integer),
                                                          static_cast<uint64_t>(b->w0.integer))));
        else if (b->datatype == DT_CHAR)
            set_integer(&r, static_cast<int64_t>(bit_op64(k, static_cast<uint64_t>(a->w0.integer),
                                                          static_cast<uint64_t>(static_cast<int64_t>(char_code(b))))));
        else
            logic_fallback(k, b, &r);
        break;
    case DT_CHAR:
        if (b->datatype == DT_INTEGER) {
            // and takes the integer's low 32 bits, or and xor its low byte.
            const uint32_t n = k == L_AND ? static_cast<uint32_t>(low32(b->w0.integer))
                                          : static_cast<uint32_t>(b->w0.integer & 0xFF);
            set_raw_char(&r, static_cast<int32_t>(bit_op(k, static_cast<uint32_t>(char_code(a)), n)));
        } else if (b->datatype == DT_CHAR) {
            // The result is not reduced to a byte, so codes outside 0..255 keep their high bits.
            set_raw_char(&r, static_cast<int32_t>(bit_op(k, static_cast<uint32_t>(char_code(a)),
                                                          static_cast<uint32_t>(char_code(b)))));
        } else {
            logic_fallback(k, b, &r);
        }
        break;
    case DT_BINARY:
    case DT_BITSET:
        // A code value is accepted as the second operand only. A second operand that is not one of
        // these byte series gives true for all three operations, without going through
        // logic_fallback.
        if (b->datatype == DT_BINARY || b->datatype == DT_CODE || b->datatype == DT_BITSET)
            combine_bytes(Z, k, a, b, &r);
        else
            set_logic(&r, true);
        break;
    case DT_TUPLE: {
        uint8_t x[16];
        tuple_bytes(a, x);
        if (b->datatype == DT_INTEGER) {
            // The integer's low byte is applied to every element: 1.2.3 AND 2 gives 0.2.2. The
            // loop starts at byte 2 so that the count is left alone.
            const uint8_t n = static_cast<uint8_t>(b->w0.integer & 0xFF);
            for (int i = 2; i < 16; i++)
                x[i] = static_cast<uint8_t>(bit_op(k, x[i], n));
            set_tuple_bytes(&r, x);
        } else if (b->datatype == DT_TUPLE) {
            uint8_t y[16];
            tuple_bytes(b, y);
            // The result is as long as the longer tuple. The count is taken before the elements
            // are combined and written back over bytes 0 and 1 afterwards.
            const uint16_t count = tuple_count(x) > tuple_count(y) ? tuple_count(x) : tuple_count(y);
            for (int i = 2; i < 16; i++)
                x[i] = static_cast<uint8_t>(bit_op(k, x[i], y[i]));
            std::memcpy(x, &count, 2);
            set_tuple_bytes(&r, x);
        } else {
            set_logic(&r, true);
        }
        break;
    }
    default:
        logic_fallback(k, b, &r);
        break;
    }
    *out = r;
}

// --- ordering -----------------------------------------------------------------

enum order_kind { O_GREATER, O_LESSER, O_GREATER_OR_EQUAL, O_LESSER_OR_EQUAL };

// Turns a three-way result, negative, zero or positive, into the answer for one operator.
bool order_holds(order_kind k, int c)
{
    switch (k) {
    case O_GREATER:
        return c > 0;
    case O_LESSER:
        return c < 0;
    case O_GREATER_OR_EQUAL:
        return c >= 0;
    case O_LESSER_OR_EQUAL:
        return c <= 0;
    }
    return false;
}

void order(interpreter_state* Z, order_kind k, const tvalue* a, const tvalue* b, tvalue* out)
{
    tvalue r = *a;
    // What comes back depends on the operands. A first operand other than a block gives a logic,
    // and so do two blocks. A block against a number gives a block instead.
    if (a->datatype != DT_BLOCK) {
        set_logic(&r, order_holds(k, value_compare(Z, a, b)));
    } else if (b->datatype == DT_INTEGER || is_real(b->datatype) || b->datatype == DT_CHAR) {
        const double x = real_of(b);
        block_instance* filtered = k == O_GREATER            ? block_greater(Z, a, x)
                                   : k == O_LESSER           ? block_lesser(Z, a, x)
                                   : k == O_GREATER_OR_EQUAL ? block_greater_or_equal(Z, a, x)
                                                             : block_lesser_or_equal(Z, a, x);
        // A null result from the block helpers is reported as an invalid first operand.
        if (!filtered)
            invalid_argument(Z, a);
        const uint16_t flags = r.flags;
        r = block_value(filtered);
        r.flags = flags;
    } else if (b->datatype == DT_BLOCK) {
        set_logic(&r, order_holds(k, block_compare(Z, a, b)));
    } else {
        invalid_argument(Z, b);
    }
    *out = r;
}

// --- unary maths --------------------------------------------------------------

enum trig_kind { T_COS, T_SIN, T_TAN, T_LN };

void complex_cos(double a, double b, double* re, double* im)
{
    // One exponential serves both hyperbolic functions: (e + 1/e) / 2 is cosh b and (e - 1/e) / 2
    // is sinh b. The result is (cos a cosh b, -sin a sinh b); the minus sign is folded into 1/e -
    // e.
    const double e = std::exp(b);
    *re = (e + 1 / e) * std::cos(a) / 2;
    *im = std::sin(a) * (1 / e - e) / 2;
}

void complex_sin(double a, double b, double* re, double* im)
{
    // Same scheme as complex_cos, for (sin a cosh b, cos a sinh b).
    const double e = std::exp(b);
    *re = (e + 1 / e) * std::sin(a) / 2;
    *im = (e - 1 / e) * std::cos(a) / 2;
}

void trig(interpreter_state* Z, trig_kind k, const tvalue* a, tvalue* out)
{
    tvalue r = *a;
    switch (a->datatype) {
    case DT_INTEGER:
    case DT_REAL:
    case DT_PERCENT: {
        const double x = real_of(a);
        // The result is a plain real even for an integer or percent. Arguments outside the domain
        // do not raise: LN of 0 gives minus infinity and LN of a negative number gives NaN.
        set_real(&r, DT_REAL,
                 k == T_COS ? std::cos(x) : k == T_SIN ? std::sin(x) : k == T_TAN ? std::tan(x) : std::log(x));
        break;
    }
    case DT_COMPLEX: {
        const double re = a->w0.real;
        const double im = a->w1.real;
        double p = 0, q = 0;
        switch (k) {
        case T_COS:
            complex_cos(re, im, &p, &q);
            break;
        case T_SIN:
            complex_sin(re, im, &p, &q);
            break;
        // Computed as the sine divided by the cosine, both complex.
        case T_TAN: {
            double sr, si, cr, ci;
            complex_sin(re, im, &sr, &si);
            complex_cos(re, im, &cr, &ci);
            complex_divide(sr, si, cr, ci, &p, &q);
            break;
        }
        case T_LN:
            // The real part is the logarithm of the length and the imaginary part the angle,
            // within -pi..pi. Unlike the real row, this gives a value for negative numbers: (-1,
            // 0) yields (0, pi).
            p = std::log(std::sqrt(re * re + im * im));
            q = std::atan2(im, re);
            break;
        }
        set_complex(&r, p, q);
        break;
    }
    default:
        invalid_argument(Z, a);
    }
    *out = r;
}

// Negates in 64 bits to avoid overflow, then wraps, so INT32_MIN comes back unchanged; abs64 does
// the same with INT64_MIN.
int32_t abs32(int32_t v) { return v >= 0 ? v : wrap32(-static_cast<int64_t>(v)); }
int64_t abs64(int64_t v) { return v >= 0 ? v : wrap_neg(v); }

// A count of 0 needs its own case, since shifting the other way by 64 would be undefined. Callers
// must pass 0..63.
uint64_t rotate_left(uint64_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }
uint64_t rotate_right(uint64_t x, unsigned n) { return n == 0 ? x : (x >> n) | (x << (64 - n)); }

}  // namespace

// --- helpers shared with the conversions --------------------------------------

int64_t truncate_to_int64(double x)
{
    // -2^63 is representable; 2^63 is the first value above the range.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
        return INT64_MIN;
    // The cast is undefined for values that do not fit, hence the test above. It is written as a
    // negated range so that NaN, which fails every comparison, also ends as INT64_MIN.
    return static_cast<int64_t>(x);
}

int32_t truncate_to_int32(double x)
{
    // The lower bound is one below INT32_MIN because the fraction is dropped: -2147483648.5 still
    // truncates to a number that fits. NaN takes the INT32_MIN path too.
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// --- arithmetic -----------------------------------------------------------------

void op_add(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out) { add_or_subtract(Z, a, b, out, K_ADD); }
void op_subtract(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out) { add_or_subtract(Z, a, b, out, K_SUB); }
void op_multiply(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out) { product_family(Z, a, b, out, K_MUL); }
void op_divide(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out) { product_family(Z, a, b, out, K_DIV); }
void op_mod(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out) { product_family(Z, a, b, out, K_MOD); }

void op_power(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out)
{
    tvalue r = *a;
    switch (a->datatype) {
    case DT_INTEGER:
    case DT_REAL:
    case DT_PERCENT: {
        const double x = real_of(a);
        // An integer base gives a real, so 2 to the power 3 is 8.0. A real or percent base keeps
        // its datatype.
        const uint16_t dt = a->datatype == DT_INTEGER ? uint16_t{DT_REAL} : a->datatype;
        switch (b->datatype) {
        case DT_INTEGER:
        case DT_REAL:
        case DT_PERCENT:
            set_real(&r, dt, std::pow(x, real_of(b)));
            break;
        case DT_COMPLEX: {
            double p, q;
            real_to_complex_power(x, b->w0.real, b->w1.real, &p, &q);
            set_complex(&r, p, q);
            break;
        }
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
        break;
    }
    case DT_COMPLEX: {
        // The imaginary part of the exponent stays 0 for a plain number, so one formula serves
        // both kinds of exponent.
        double c, d = 0;
        switch (b->datatype) {
        case DT_INTEGER:
        case DT_REAL:
        case DT_PERCENT:
        case DT_CHAR:
            c = real_of(b);
            break;
        case DT_COMPLEX:
            c = b->w0.real;
            d = b->w1.real;
            break;
        default:
            arith_error(Z, a->datatype, b->datatype);
        }
        double p, q;
        complex_power(a->w0.real, a->w1.real, c, d, &p, &q);
        set_complex(&r, p, q);
        break;
    }
    case DT_PAIR:
    case DT_RANGE:
        // Components are raised through int_op, so here, unlike for a plain integer base, the
        // results are integers again.
        pair_arith(Z, K_POW, a, b, &r);
        break;
    default:
        arith_error(Z, a->datatype, b->datatype);
    }
    *out = r;
}

// --- logic ------------------------------------------------------------------------

void op_and(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out) { logic_op(Z, L_AND, a, b, out); }
void op_or(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out) { logic_op(Z, L_OR, a, b, out); }
void op_xor(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out) { logic_op(Z, L_XOR, a, b, out); }

void op_not(interpreter_state*, const tvalue* a, tvalue* out)
{
    tvalue r = *a;
    // Works on any datatype through truthy and so never raises.
    set_logic(&r, !truthy(a));
    *out = r;
}

// --- identity, equality, ordering -------------------------------------------------

void op_same(interpreter_state*, const tvalue* a, const tvalue* b, tvalue* out)
{
    // Values of different datatypes are never the same, so integer 1 and real 1.0 differ here
    // whatever op_equal says.
    bool same = a->datatype == b->datatype;
    if (same) {
        const uint16_t dt = a->datatype;
        switch (dt) {
        case DT_NONE:
        case DT_UNSET:
            break;  // no payload
        case DT_LOGIC:
        case DT_CHAR:
        case DT_DATATYPE:
            // Only the low half holds the value for these datatypes, so the rest of the word is
            // not compared.
            same = a->w0.half.low == b->w0.half.low;
            break;
        case DT_COMPLEX:
            // Compared as numbers: 0.0 and -0.0 are the same, and a complex holding a NaN is not
            // the same as itself. A plain real is compared by its bits in the default case, with
            // the opposite outcome for both.
            same = a->w0.real == b->w0.real && a->w1.real == b->w1.real;
            break;
        case DT_PAIR:
        case DT_RANGE:
        case DT_DATE:
        case DT_TASK_ID:
            // Both words must match bit for bit, so two dates at the same second but with
            // different zone fields are not the same.
            same = a->w0.bits == b->w0.bits && a->w1.bits == b->w1.bits;
            break;
        case DT_LIST:
            same = list_of(a)->current == list_of(b)->current;
            break;
        default:
            // A series is the same only if both cells point to one instance at one position. Two
            // separate strings with equal text are not the same, nor is one string seen from two
            // positions.
            if (is_string_series(dt) || is_block_series(dt))
                same = a->w0.header == b->w0.header && cell_position(a) == cell_position(b);
            else
                same = a->w0.bits == b->w0.bits;
            break;
        }
    }
    tvalue r = *a;
    set_logic(&r, same);
    *out = r;
}

void op_equal(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out)
{
    tvalue r = *a;
    set_logic(&r, zn_equal(Z, a, b, 0) != 0);
    *out = r;
}

void op_strict_equal(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out)
{
    tvalue r = *a;
    // The datatypes are compared first, so zn_equal's strict mode only sees operands of one
    // datatype.
    set_logic(&r, a->datatype == b->datatype && zn_equal(Z, a, b, 1) != 0);
    *out = r;
}

void op_not_equal(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out)
{
    tvalue r = *a;
    set_logic(&r, zn_equal(Z, a, b, 0) == 0);
    *out = r;
}

void op_greater(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out) { order(Z, O_GREATER, a, b, out); }
void op_lesser(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out) { order(Z, O_LESSER, a, b, out); }
void op_greater_or_equal(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out)
{
    order(Z, O_GREATER_OR_EQUAL, a, b, out);
}
void op_lesser_or_equal(interpreter_state* Z, const tvalue* a, const tvalue* b, tvalue* out)
{
    order(Z, O_LESSER_OR_EQUAL, a, b, out);
}

// --- unary maths ------------------------------------------------------------------

void op_negate(interpreter_state* Z, const tvalue* a, tvalue* out)
{
    tvalue r = *a;
    switch (a->datatype) {
    case DT_INTEGER:
        // Only the payload changes; the datatype and flags come from the copy. INT64_MIN stays as
        // it is.
        r.w0.integer = wrap_neg(a->w0.integer);
        break;
    case DT_REAL:
    case DT_PERCENT:
        r.w0.real = -a->w0.real;
        break;
    case DT_COMPLEX:
        set_complex(&r, -a->w0.real, -a->w1.real);
        break;
    case DT_PAIR:
        set_pair(&r, DT_PAIR, wrap_neg(a->w0.integer), wrap_neg(a->w1.integer));
        break;
    case DT_TIME:
        // Seconds and microseconds each change sign: -1:00:00.5 is held as
        // -3600 seconds and -500000 microseconds.
        set_time(&r, wrap32(-static_cast<int64_t>(time_seconds(a))), wrap32(-static_cast<int64_t>(time_micros(a))));
        break;
    default:
        invalid_argument(Z, a);
    }
    *out = r;
}

void op_abs(interpreter_state* Z, const tvalue* a, tvalue* out)
{
    tvalue r = *a;
    switch (a->datatype) {
    case DT_INTEGER:
        r.w0.integer = abs64(a->w0.integer);
        break;
    case DT_REAL:
    case DT_PERCENT:
        r.w0.real = a->w0.real >= 0 ? a->w0.real : -a->w0.real;
        break;
    case DT_COMPLEX:
        // The absolute value of a complex is its length, a real: (3, 4) gives 5.
        set_real(&r, DT_REAL, std::sqrt(a->w0.real * a->w0.real + a->w1.real * a->w1.real));
        break;
    case DT_PAIR:
        set_pair(&r, DT_PAIR, abs64(a->w0.integer), abs64(a->w1.integer));
        break;
    case DT_TIME:
        // Each part loses its sign separately, which undoes op_negate: -3600 seconds and -500,000
        // microseconds become 3600 and 500,000.
        set_time(&r, abs32(time_seconds(a)), abs32(time_micros(a)));
        break;
    default:
        invalid_argument(Z, a);
    }
    *out = r;
}

void op_cos(interpreter_state* Z, const tvalue* a, tvalue* out) { trig(Z, T_COS, a, out); }
void op_sin(interpreter_state* Z, const tvalue* a, tvalue* out) { trig(Z, T_SIN, a, out); }
void op_tan(interpreter_state* Z, const tvalue* a, tvalue* out) { trig(Z, T_TAN, a, out); }
void op_ln(interpreter_state* Z, const tvalue* a, tvalue* out) { trig(Z, T_LN, a, out); }

void op_complement(interpreter_state* Z, const tvalue* a, tvalue* out)
{
    tvalue r = *a;
    switch (a->datatype) {
    case DT_LOGIC:
        set_logic(&r, a->w0.half.low == 0);
        break;
    case DT_INTEGER:
        // Flips all 64 bits, so 5 becomes -6.
        r.w0.integer = static_cast<int64_t>(~static_cast<uint64_t>(a->w0.integer));
        break;
    case DT_CHAR:
        // All 32 bits: the code leaves 0..255 (complement of char 65 is -66).
        set_raw_char(&r, static_cast<int32_t>(~static_cast<uint32_t>(char_code(a))));
        break;
    case DT_STRING:
    case DT_BINARY:
    case DT_BITSET: {
        // A position past the tail (the series was shortened through
        // another value) counts as the tail: length 0.
        const int64_t n = string_length(a);
        // The new series holds only the bytes from the operand's position to its tail, and the
        // operand itself is not modified.
        string_instance* s = make_string(Z, string_at(a), n);
        s->header.datatype = a->datatype;
        enter_new(Z, &s->header);
        for (int64_t i = 0; i < n; i++)
            s->bytes[s->head + i] = static_cast<char>(~static_cast<unsigned char>(s->bytes[s->head + i]));
        const uint16_t flags = r.flags;
        r = string_value(s, a->datatype);
        r.flags = flags;
        break;
    }
    case DT_TUPLE: {
        uint8_t x[16];
        tuple_bytes(a, x);
        // The payload has room for 14 elements, so a larger count must not carry the loop past the
        // end of x.
        const int n = tuple_count(x) < 14 ? tuple_count(x) : 14;
        // Only the elements counted are flipped: 1.2.3 becomes 254.253.252. Bytes beyond the count
        // keep their value.
        for (int i = 0; i < n; i++)
            x[2 + i] = static_cast<uint8_t>(~x[2 + i]);
        set_tuple_bytes(&r, x);
        break;
    }
    default:
        invalid_argument(Z, a);
    }
    *out = r;
}

void op_rotate(interpreter_state* Z, const tvalue* data, const tvalue* bits, tvalue* out)
{
    if (data->datatype != DT_INTEGER)
        invalid_argument(Z, data);
    if (bits->datatype != DT_INTEGER)
        invalid_argument(Z, bits);
    const int64_t n = bits->w0.integer;
    const uint64_t x = static_cast<uint64_t>(data->w0.integer);
    // A positive count rotates left, a negative one right, and both are taken modulo 64: 65
    // rotates left by 1. A count of 0 goes to rotate_right, which returns x unchanged.
    const uint64_t y = n >= 1 ? rotate_left(x, static_cast<unsigned>(n & 63))
                              : rotate_right(x, static_cast<unsigned>((0 - static_cast<uint64_t>(n)) & 63));
    tvalue r = *data;
    r.w0.integer = static_cast<int64_t>(y);
    *out = r;
}

void op_shift(interpreter_state* Z, const tvalue* data, const tvalue* bits, const tvalue* logical, tvalue* out)
{
    if (data->datatype != DT_INTEGER && data->datatype != DT_CHAR)
        invalid_argument(Z, data);
    if (bits->datatype != DT_INTEGER)
        invalid_argument(Z, bits);
    // The logical flag may be absent (null); none and a false logic also select the arithmetic
    // shift.
    const bool is_logical = logical && truthy(logical);
    const int64_t n = bits->w0.integer;
    const uint64_t back = 0 - static_cast<uint64_t>(n);  // -n without overflow
    tvalue r = *data;
    if (data->datatype == DT_INTEGER) {
        const uint64_t x = static_cast<uint64_t>(data->w0.integer);
        // A positive count shifts left, any other shifts right by its negation, both modulo 64, so
        // a count of 64 changes nothing. Right shifts copy the sign unless logical: -8 shifted by
        // -1 gives -4, or 9223372036854775804 when logical.
        if (n >= 1)
            r.w0.integer = static_cast<int64_t>(x << (n & 63));
        else if (is_logical)
            r.w0.integer = static_cast<int64_t>(x >> (back & 63));
        else
            r.w0.integer = data->w0.integer >> (back & 63);
    } else {
        const int32_t c = char_code(data);
        int32_t code;
        // The plain shift works in 32 bits with the count modulo 32, the logical one on the code
        // widened to 64 bits with the count modulo 64. For char 65 a count of 32 therefore leaves
        // 65 in the first case and 0 in the second.
        if (n >= 1 && !is_logical)
            code = static_cast<int32_t>(static_cast<uint32_t>(c) << (n & 31));
        else if (n >= 1)
            code = wrap32(static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(c)) << (n & 63)));
        else if (!is_logical)
            code = c >> (back & 31);
        else
            code = wrap32(static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(c)) >> (back & 63)));
        // The code is not reduced to a byte: char 65 shifted left by 2 becomes 260.
        set_raw_char(&r, code);
    }
    *out = r;
}

// --- dispatch by opcode -------------------------------------------------------------

bool is_arith_opcode(uint16_t opcode) { return opcode <= SHIFT || opcode == NOT; }

// Operands and result are cells addressed from base by the instruction's fields. SHIFT also reads
// its logical flag from the cell two above the result. An opcode outside the ranges tested here
// does nothing.
void run_arith(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    using binary_fn = void (*)(interpreter_state*, const tvalue*, const tvalue*, tvalue*);
    using unary_fn = void (*)(interpreter_state*, const tvalue*, tvalue*);
    // Indexed directly by opcode, so the order must match the opcode values from 0 for op_add up
    // to LESSER_OR_EQUAL. Inserting an opcode in that range means inserting its function at the
    // same place.
    static const binary_fn binary[] = {
        op_add,   op_subtract, op_multiply,     op_divide,    op_mod,    op_power,         op_and,
        op_or,    op_xor,      op_same,         op_equal,     op_strict_equal, op_not_equal, op_greater,
        op_lesser, op_greater_or_equal, op_lesser_or_equal,
    };
    // Indexed from NEGATE, in opcode order up to COMPLEMENT.
    static const unary_fn unary[] = {op_negate, op_abs, op_cos, op_sin, op_tan, op_ln, op_complement};
    // The result cell may also be an operand's cell. This works because each operation finishes
    // reading its operands before it writes out.
    tvalue* result = &base[in.op1];
    if (in.opcode <= LESSER_OR_EQUAL)
        binary[in.opcode](Z, &base[in.op2], &base[in.op3], result);
    else if (in.opcode >= NEGATE && in.opcode <= COMPLEMENT)
        unary[in.opcode - NEGATE](Z, &base[in.op2], result);
    else if (in.opcode == ROTATE)
        op_rotate(Z, &base[in.op2], &base[in.op3], result);
    else if (in.opcode == SHIFT)
        op_shift(Z, &base[in.op2], &base[in.op3], &base[in.op1 + 2], result);
    else if (in.opcode == NOT)
        op_not(Z, &base[in.op2], result);
}

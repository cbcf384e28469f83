// Arithmetic, logic, comparison and maths on value cells: one table of
// (operation, operands, expected result or error) per family.
#include "script/vm/arith.h"

#include "tests/vm/ops_fixture.h"

using namespace ops;

namespace {

using binary_fn = void (*)(interpreter_state*, const tvalue*, const tvalue*, tvalue*);
using unary_fn = void (*)(interpreter_state*, const tvalue*, tvalue*);

// A row keeps its operands by value, and the operation gets their addresses. Rows with a string,
// block or word take a cell made from the same state that later runs the table, so such cells are
// built before the call to run_table.
struct binary_case {
    const char* name;
    binary_fn op;
    tvalue a;
    tvalue b;
    // The result is compared as text with its datatype in front, so a right number of the wrong
    // datatype fails too: 6 / 3 must give "real! 2", and "integer! 2" would not match.
    const char* expected;  // describe() of the result, or "error class/id"
};

// Runs the rows in order against one shared state. A mismatch is recorded with EXPECT_EQ and the
// loop goes on, so one run shows all the failing rows of a family. Refusals go through the same
// path as values, since an error also comes back as text.
void run_table(ops_state& s, std::initializer_list<binary_case> cases)
{
    for (const binary_case& c : cases) {
        // Without the trace a failure would show just this shared line and the two texts; the name
        // tells which row it came from.
        SCOPED_TRACE(c.name);
        // The operation writes through the out pointer that result_of hands to the lambda, so in
        // these tables the result cell is separate from both operands. The case where they are one
        // cell has its own test, ResultOverwritesTheFirstOperandInPlace.
        EXPECT_EQ(s.result_of([&](tvalue* out) { c.op(s.Z, &c.a, &c.b, out); }), c.expected);
    }
}

// The two ends of the signed 64-bit range, where wrapping shows. The smallest value has no
// positive counterpart, which is why negate, abs, division by -1 and shift counts each have a row
// for it.
constexpr int64_t MAX = INT64_MAX;
constexpr int64_t MIN = INT64_MIN;

// The order of the operands matters to the result datatype: 50% + 1 stays a percent while 1 + 50%
// is a real, and char + integer is a char while integer + char is an integer. It also decides what
// is refused: time - integer works, integer - time does not. A change that swaps operands to share
// code has to keep both orders apart.
TEST(Arithmetic, AddAndSubtractEveryAcceptedPair)
{
    ops_state s;
    // Chars wrap modulo 256: 250 + 10 = 260 gives 4, and 3 - 5 = -2 gives 254. A real is cut
    // toward zero before it meets a char: 97 + -1.9 uses -1 and gives 96, where cutting the sum
    // 95.1 would give 95. Times keep their microseconds below one million: 10s 200000us less 3s
    // 500000us leaves -300000us, so a second is borrowed and the result is 6s 700000us.
    run_table(s, {
        {"1 + 2", op_add, I(1), I(2), "integer! 3"},
        {"largest + 1 wraps", op_add, I(MAX), I(1), "integer! -9223372036854775808"},
        {"smallest - 1 wraps", op_subtract, I(MIN), I(1), "integer! 9223372036854775807"},
        {"1 + 0.5 is real", op_add, I(1), R(0.5), "real! 1.5"},
        {"1 + 50% is real", op_add, I(1), PCT(0.5), "real! 1.5"},
        {"50% + 1 stays percent", op_add, PCT(0.5), I(1), "percent! 1.5"},
        {"real - char", op_subtract, R(100.5), CH(97), "real! 3.5"},
        {"1 + complex", op_add, I(1), CX(2, 3), "complex! 3 3"},
        {"1 - complex negates the imaginary part", op_subtract, I(1), CX(2, 3), "complex! -1 -3"},
        {"0.5 - complex", op_subtract, R(0.5), CX(2, 3), "complex! -1.5 -3"},
        {"complex + complex", op_add, CX(1, 2), CX(3, 4), "complex! 4 6"},
        {"complex - char", op_subtract, CX(100, 2), CH(97), "complex! 3 2"},
        {"integer + char is integer", op_add, I(1), CH(97), "integer! 98"},
        {"char 250 + 10 wraps to 4", op_add, CH(250), I(10), "char! 4"},
        {"char 3 - 5 wraps to 254", op_subtract, CH(3), I(5), "char! 254"},
        {"char + real truncates", op_add, CH(97), R(1.9), "char! 98"},
        {"char + complex takes the real part", op_add, CH(97), CX(-1.9, 7), "char! 96"},
        {"char + char", op_add, CH(200), CH(100), "char! 44"},
        {"char + low 32 bits of an integer", op_add, CH(1), I(0x100000000LL + 2), "char! 3"},
        {"pair + integer", op_add, PR(1, 2), I(3), "pair! 4 5"},
        {"pair - char", op_subtract, PR(100, 200), CH(97), "pair! 3 103"},
        {"pair + pair", op_add, PR(1, 2), PR(10, 20), "pair! 11 22"},
        {"range - range", op_subtract, RG(10, 20), RG(1, 2), "range! 9 18"},
        {"pair + range refused", op_add, PR(1, 2), RG(1, 2), "error math/arith-error"},
        {"pair + real refused", op_add, PR(1, 2), R(1), "error math/arith-error"},
        {"integer + pair refused", op_add, I(1), PR(1, 2), "error math/arith-error"},
        {"1 + time", op_add, I(1), TM(3600, 5), "time! 3601s 5us"},
        {"time + integer keeps microseconds", op_add, TM(10, 5), I(3), "time! 13s 5us"},
        {"time - integer", op_subtract, TM(10, 5), I(3), "time! 7s 5us"},
        {"1:00 + 0.5", op_add, TM(3600), R(0.5), "time! 3600s 500000us"},
        {"0.5 + 1:00", op_add, R(0.5), TM(3600), "time! 3600s 500000us"},
        {"time + negative real carries", op_add, TM(3600), R(-0.5), "time! 3599s 500000us"},
        {"time - real carries", op_subtract, TM(10), R(0.25), "time! 9s 750000us"},
        {"time + time carries", op_add, TM(1, 700000), TM(2, 600000), "time! 4s 300000us"},
        {"time - later time borrows", op_subtract, TM(10, 200000), TM(3, 500000), "time! 6s 700000us"},
        {"time - time without borrow", op_subtract, TM(10, 500000), TM(3, 200000), "time! 7s 300000us"},
        {"integer - time refused", op_subtract, I(1), TM(1), "error math/arith-error"},
        {"real - time refused", op_subtract, R(1), TM(1), "error math/arith-error"},
        {"time + complex refused", op_add, TM(1), CX(1, 1), "error math/arith-error"},
        {"complex + time refused", op_add, CX(1, 1), TM(1), "error math/arith-error"},
        {"char + time refused", op_add, CH(1), TM(1), "error math/arith-error"},
        {"real + date refused", op_add, R(1), DT(2026, 1, 1), "error math/arith-error"},
        {"none + 1 refused", op_add, NONE(), I(1), "error math/arith-error"},
        {"money! + 1 refused", op_add, BARE(DT_MONEY), I(1), "error math/arith-error"},
        {"logic + 1 refused", op_subtract, LG(true), I(1), "error math/arith-error"},
    });
}

// Adding an integer moves a date by that many days and leaves its time of day and zone alone. A
// time moves it by seconds and microseconds, which can carry into the day, month and year.
// Subtracting two dates gives an integer count of days, while adding two dates is refused.
TEST(Arithmetic, DatesMoveByWholeDaysAcrossMonthAndYearEnds)
{
    ops_state s;
    // 31 January 2026 + 30 passes the 28 days of February and lands on 2 March. 1 January less 2
    // January 12:00 is -36 hours, or -1.5 days, and truncates to -1 where flooring would give -2.
    // In the zone row, -120 prints as ff88, its 16-bit two's complement form, in the lower half of
    // the word, and the 1 fills the upper half.
    run_table(s, {
        {"31 Jan + 1", op_add, DT(2026, 1, 31, 13, 45), I(1), "date! 2026-02-01 13:45:00 0us zone 00000000"},
        {"28 Feb + 1 in a leap year", op_add, DT(2024, 2, 28), I(1), "date! 2024-02-29 00:00:00 0us zone 00000000"},
        {"28 Feb + 1 in a common year", op_add, DT(2025, 2, 28), I(1), "date! 2025-03-01 00:00:00 0us zone 00000000"},
        {"31 Dec + 1", op_add, DT(2025, 12, 31), I(1), "date! 2026-01-01 00:00:00 0us zone 00000000"},
        {"1 Mar - 1 in a leap year", op_subtract, DT(2024, 3, 1), I(1), "date! 2024-02-29 00:00:00 0us zone 00000000"},
        {"1 Jan - 1", op_subtract, DT(2026, 1, 1), I(1), "date! 2025-12-31 00:00:00 0us zone 00000000"},
        {"integer + date", op_add, I(30), DT(2026, 1, 31), "date! 2026-03-02 00:00:00 0us zone 00000000"},
        {"the zone is kept", op_add, DT(2026, 4, 30, 0, 0, 0, 0, -120, 1), I(1),
         "date! 2026-05-01 00:00:00 0us zone 0001ff88"},
        {"date + time carries into the seconds", op_add, DT(2026, 1, 31, 23, 59, 59, 900000), TM(0, 200000),
         "date! 2026-02-01 00:00:00 100000us zone 00000000"},
        {"date - time borrows from the seconds", op_subtract, DT(2026, 3, 1, 0, 0, 0, 100000), TM(1, 200000),
         "date! 2026-02-28 23:59:58 900000us zone 00000000"},
        {"date - date in whole days", op_subtract, DT(2024, 3, 1), DT(2024, 2, 1), "integer! 29"},
        {"date - date across a year end", op_subtract, DT(2026, 1, 1), DT(2025, 12, 1), "integer! 31"},
        {"partial days truncate", op_subtract, DT(2026, 1, 2, 23), DT(2026, 1, 1), "integer! 1"},
        {"negative partial days truncate toward zero", op_subtract, DT(2026, 1, 1), DT(2026, 1, 2, 12), "integer! -1"},
        {"date + date refused", op_add, DT(2026, 1, 1), DT(2026, 1, 1), "error math/arith-error"},
        {"date + real refused", op_add, DT(2026, 1, 1), R(1), "error math/arith-error"},
        {"integer - date refused", op_subtract, I(1), DT(2026, 1, 1), "error math/arith-error"},
        {"date * 2 refused", op_multiply, DT(2026, 1, 1), I(2), "error math/arith-error"},
    });
}

// Dividing integers gives a real even when it comes out even, so a zero divisor yields inf or nan
// instead of an error. Chars and pairs must stay whole and have no such values, so there a zero
// divisor raises cannot-compute.
TEST(Arithmetic, MultiplyAndDivide)
{
    ops_state s;
    // A real is truncated before it meets a char, so 10 * 2.9 is 10 * 2 = 20, and 100 / 0.5
    // becomes a division by 0 and raises. A pair divides each part toward zero: 7 and -7 by 2 give
    // 3 and -3. The smallest integer divided by -1 would be 2^63, one more than the largest, so it
    // raises too, although multiplication wraps: 2^62 * 4 is 2^64 and gives 0.
    run_table(s, {
        {"3 * 4", op_multiply, I(3), I(4), "integer! 12"},
        {"2^62 * 4 wraps", op_multiply, I(int64_t{1} << 62), I(4), "integer! 0"},
        {"3 * 0.5", op_multiply, I(3), R(0.5), "real! 1.5"},
        {"percent * integer", op_multiply, PCT(0.5), I(3), "percent! 1.5"},
        {"integer * complex", op_multiply, I(2), CX(1, -3), "complex! 2 -6"},
        {"complex * complex", op_multiply, CX(1, 2), CX(3, 4), "complex! -5 10"},
        {"integer * char", op_multiply, I(2), CH(97), "integer! 194"},
        {"char * integer wraps", op_multiply, CH(97), I(3), "char! 35"},
        {"char * real truncates the real", op_multiply, CH(10), R(2.9), "char! 20"},
        {"pair * pair", op_multiply, PR(2, 3), PR(4, 5), "pair! 8 15"},
        {"range * integer", op_multiply, RG(2, 3), I(-2), "range! -4 -6"},
        {"2 * 1:30", op_multiply, I(2), TM(5400), "time! 10800s 0us"},
        {"1:00 * 0.5", op_multiply, TM(3600), R(0.5), "time! 1800s 0us"},
        {"time * time refused", op_multiply, TM(1), TM(1), "error math/arith-error"},
        {"pair * real refused", op_multiply, PR(1, 1), R(2), "error math/arith-error"},
        {"7 / 2 is 3.5", op_divide, I(7), I(2), "real! 3.5"},
        {"6 / 3 is the real 2.0", op_divide, I(6), I(3), "real! 2"},
        {"1 / 0 is infinite", op_divide, I(1), I(0), "real! inf"},
        {"0 / 0 is NaN", op_divide, I(0), I(0), "real! nan"},
        {"integer / char is real", op_divide, I(10), CH(4), "real! 2.5"},
        {"real / 0 is infinite", op_divide, R(-1), I(0), "real! -inf"},
        {"1 / i", op_divide, I(1), CX(0, 1), "complex! 0 -1"},
        {"complex / complex", op_divide, CX(1, 2), CX(3, 4), "complex! 0.44 0.08"},
        {"complex / real", op_divide, CX(3, 6), R(3), "complex! 1 2"},
        {"char / integer truncates", op_divide, CH(100), I(3), "char! 33"},
        {"char / char", op_divide, CH(100), CH(7), "char! 14"},
        {"char / 0 cannot be computed", op_divide, CH(100), I(0), "error math/cannot-compute"},
        {"char / char 0 cannot be computed", op_divide, CH(100), CH(0), "error math/cannot-compute"},
        {"char / 0.5 truncates to 0", op_divide, CH(100), R(0.5), "error math/cannot-compute"},
        {"pair / integer truncates", op_divide, PR(7, -7), I(2), "pair! 3 -3"},
        {"pair / pair", op_divide, PR(7, 9), PR(2, 4), "pair! 3 2"},
        {"pair / 0 cannot be computed", op_divide, PR(7, 9), I(0), "error math/cannot-compute"},
        {"pair / pair with a zero", op_divide, PR(7, 9), PR(1, 0), "error math/cannot-compute"},
        {"smallest / -1 cannot be computed", op_divide, PR(MIN, 1), I(-1), "error math/cannot-compute"},
        {"1:00 / 2", op_divide, TM(3600), I(2), "time! 1800s 0us"},
        {"1:00 / 0.25", op_divide, TM(3600), R(0.25), "time! 14400s 0us"},
        {"integer / time refused", op_divide, I(10), TM(1), "error math/arith-error"},
        {"date / integer refused", op_divide, DT(2026, 1, 1), I(1), "error math/arith-error"},
    });
}

// The remainder takes the sign of the divisor, unlike C's %: -7 // 2 is -7 - 2 * -4 = 1, and 7 //
// -2 is 7 - (-2 * -4) = -1. Integers must not pass through a double on the way: 2^53 + 1 would
// round to 2^53, whose remainder by 3 is 2, while the exact answer is 0.
TEST(Arithmetic, FlooredRemainderIsExactOverTheWholeIntegerRange)
{
    ops_state s;
    // A zero divisor hands back the first operand for integers, chars and pairs, but gives nan for
    // reals. The smallest integer by -1 needs care because C leaves that % undefined; the answer
    // is 0. For chars the floored result wraps into a byte: 200 // -7 is 4 - 7 = -3, stored as
    // 253. A real divisor of 7.9 is cut to 7 first, so 200 gives 4, not the 2 that 7.9 itself
    // would lead to.
    run_table(s, {
        {"-7 // 2", op_mod, I(-7), I(2), "integer! 1"},
        {"7 // -2", op_mod, I(7), I(-2), "integer! -1"},
        {"-7 // -2", op_mod, I(-7), I(-2), "integer! -1"},
        {"6 // 3", op_mod, I(6), I(3), "integer! 0"},
        {"5 // 0 is 5", op_mod, I(5), I(0), "integer! 5"},
        {"2^53 + 1 // 3", op_mod, I(9007199254740993LL), I(3), "integer! 0"},
        {"-(2^53 + 1) // 2", op_mod, I(-9007199254740993LL), I(2), "integer! 1"},
        {"largest // 10", op_mod, I(MAX), I(10), "integer! 7"},
        {"largest // -10", op_mod, I(MAX), I(-10), "integer! -3"},
        {"smallest // 3", op_mod, I(MIN), I(3), "integer! 1"},
        {"smallest // -1", op_mod, I(MIN), I(-1), "integer! 0"},
        {"smallest // largest", op_mod, I(MIN), I(MAX), "integer! 9223372036854775806"},
        {"big // big", op_mod, I(4611686018427387905LL), I(4611686018427387904LL), "integer! 1"},
        {"integer // char", op_mod, I(100), CH(7), "integer! 2"},
        {"5.5 // 2", op_mod, R(5.5), I(2), "real! 1.5"},
        {"-5.5 // 2", op_mod, R(-5.5), I(2), "real! 0.5"},
        {"integer // real is real", op_mod, I(7), R(2.5), "real! 2"},
        {"percent stays percent", op_mod, PCT(1.5), R(1), "percent! 0.5"},
        {"real // 0 is NaN", op_mod, R(5), I(0), "real! nan"},
        {"complex // integer takes each part", op_mod, CX(5.5, -1.5), I(2), "complex! 1.5 0.5"},
        {"complex // complex refused", op_mod, CX(1, 1), CX(1, 1), "error math/arith-error"},
        {"integer // complex refused", op_mod, I(1), CX(1, 1), "error math/arith-error"},
        {"char // integer", op_mod, CH(200), I(7), "char! 4"},
        {"char // negative integer wraps into a char", op_mod, CH(200), I(-7), "char! 253"},
        {"char // 0 is the char", op_mod, CH(200), I(0), "char! 200"},
        {"char // real truncates", op_mod, CH(200), R(7.9), "char! 4"},
        {"char // 0.5 cannot be computed", op_mod, CH(200), R(0.5), "error math/cannot-compute"},
        {"char // char", op_mod, CH(200), CH(7), "char! 4"},
        {"pair // integer", op_mod, PR(7, -7), I(3), "pair! 1 2"},
        {"range // range", op_mod, RG(7, 9), RG(4, 5), "range! 3 4"},
        {"pair // 0 keeps the pair", op_mod, PR(7, 9), I(0), "pair! 7 9"},
        {"1:30 // 1:00 as seconds", op_mod, TM(5400), I(3600), "time! 1800s 0us"},
        {"time // real", op_mod, TM(10, 500000), R(4), "time! 2s 500000us"},
        {"time // time refused", op_mod, TM(1), TM(1), "error math/arith-error"},
    });
    // The helper agrees with the exact definition on values no double can hold.
    EXPECT_EQ(floored_remainder(9007199254740993LL, 3), 0);
    // The plain remainder -1 has the opposite sign to the divisor, so the divisor is added once:
    // -1 + MAX. That sum cannot overflow, because its terms differ in sign.
    EXPECT_EQ(floored_remainder(-1, MAX), MAX - 1);
}

// Two integers give a real, so 2 ** -1 can be 0.5, while a percent base keeps its datatype and a
// pair keeps whole parts. A char may be the exponent of a pair or a complex, but not of an
// integer, and it is refused as a base.
TEST(Arithmetic, Power)
{
    ops_state s;
    // Each part of a pair is raised on its own and then truncated: 2 and 1 to the power -1 are 0.5
    // and 1, stored as 0 and 1. Squaring i leaves 1.22464679914735e-16 instead of 0 because pi has
    // no exact double. These texts therefore pin the way the complex power is computed: repeated
    // multiplication would give an exact 0 there and fail the row.
    run_table(s, {
        {"2 ** 10 is real", op_power, I(2), I(10), "real! 1024"},
        {"4 ** 0.5", op_power, I(4), R(0.5), "real! 2"},
        {"real base", op_power, R(1.5), I(2), "real! 2.25"},
        {"percent base stays percent", op_power, PCT(0.5), I(2), "percent! 0.25"},
        {"2 ** -1", op_power, I(2), I(-1), "real! 0.5"},
        {"pair ** 2", op_power, PR(2, 3), I(2), "pair! 4 9"},
        {"pair ** pair", op_power, PR(2, 3), PR(3, 2), "pair! 8 9"},
        {"pair ** char", op_power, PR(2, 3), CH(2), "pair! 4 9"},
        {"pair ** -1 truncates", op_power, PR(2, 1), I(-1), "pair! 0 1"},
        {"i ** 2", op_power, CX(0, 1), I(2), "complex! -1 1.22464679914735e-16"},
        {"complex ** char", op_power, CX(0, 1), CH(2), "complex! -1 1.22464679914735e-16"},
        {"e ** (i pi)", op_power, R(M_E), CX(0, M_PI), "complex! -1 1.22464679914735e-16"},
        {"complex ** complex", op_power, CX(0, 1), CX(0, 1), "complex! 0.207879576350762 0"},
        {"char base refused", op_power, CH(2), I(2), "error math/arith-error"},
        {"char exponent refused", op_power, I(2), CH(2), "error math/arith-error"},
        {"time base refused", op_power, TM(2), I(2), "error math/arith-error"},
        {"date base refused", op_power, DT(2026, 1, 1), I(2), "error math/arith-error"},
        {"pair ** real refused", op_power, PR(2, 3), R(2), "error math/arith-error"},
    });
}

// A refusal has to come before the first write to the result. The result cell is also an operand
// here, as it can be in the VM, so a partial write would damage a value the script still holds.
TEST(Arithmetic, RefusalsNameBothDatatypesAndLeaveTheResultAlone)
{
    ops_state s;
    const tvalue kwatz = s.str("?", DT_KWATZ);
    tvalue out = I(42);
    // The cell holding 42 is both the second operand and the result. The two error arguments
    // follow operand order, so the datatype of the first operand is arg1 even though the result
    // cell belongs to the second.
    EXPECT_EQ(s.error_of([&] { op_add(s.Z, &kwatz, &out, &out); }), "math/arith-error");
    EXPECT_EQ(s.error_arg("arg1"), "KWATZ!");
    EXPECT_EQ(s.error_arg("arg2"), "integer!");
    EXPECT_EQ(describe(s.Z, out), "integer! 42");

    const tvalue text = s.str("abc");
    // The same check with the accepted datatype first. An operation that looked at its first
    // operand alone and began to store a result would change the 42.
    EXPECT_EQ(s.error_of([&] { op_multiply(s.Z, &out, &text, &out); }), "math/arith-error");
    EXPECT_EQ(s.error_arg("arg1"), "integer!");
    EXPECT_EQ(s.error_arg("arg2"), "string!");
    EXPECT_EQ(describe(s.Z, out), "integer! 42");
}

// An operation must read what it needs from both operands before it stores anything, as one cell
// can serve as both operands and the result.
TEST(Arithmetic, ResultOverwritesTheFirstOperandInPlace)
{
    ops_state s;
    // The VM's result register is the first operand's register.
    tvalue r = TM(3600, 900000);
    // Set to a value other than zero so that copying a whole fresh cell over the register would
    // show up as a lost flag.
    r.flags = 1;
    // Doubling 3600s 900000us gives 7200s and 1800000us; the carry makes that 7201s 800000us.
    op_add(s.Z, &r, &r, &r);
    EXPECT_EQ(describe(s.Z, r), "time! 7201s 800000us");
    EXPECT_EQ(r.flags, 1);  // the register's flags word is kept
    tvalue c = CX(1, 2);
    // (1 + 2i) squared is 1 - 4 = -3 and 2 + 2 = 4. If the real part were stored before the
    // imaginary part was worked out, the latter would come from -3 and give -3 * 2 + 2 * -3 = -12.
    op_multiply(s.Z, &c, &c, &c);
    EXPECT_EQ(describe(s.Z, c), "complex! -3 4");
}

// Integers, chars and tuples combine bit by bit with one another. When the other operand is none,
// a logic or a string, both sides count as true or false and the result is a logic: 1 and a string
// is true, 1 xor a string is false. The integer 5 counts as true beside a logic.
TEST(Logic, TruthBitsBytesAndTuples)
{
    ops_state s;
    const tvalue text = s.str("x");
    // A char result keeps the low byte: 0x41 xor 0x120 is 0x161, which leaves 0x61 = 97. An
    // integer beside a tuple gives its low byte to each element: 0x10C supplies 12, and 255, 15
    // and 7 become 12, 12 and 4. Of two tuples the shorter counts as padded with zeros, so 1.2 or
    // 4.8.16 is 5.10.16. The expected text lists the count and then 14 bytes, which also checks
    // that the unused ones stay zero.
    run_table(s, {
        {"none and none", op_and, NONE(), NONE(), "logic! false"},
        {"none or true", op_or, NONE(), LG(true), "logic! true"},
        {"none xor false", op_xor, NONE(), LG(false), "logic! false"},
        {"none or 1", op_or, NONE(), I(1), "logic! true"},
        {"true and none", op_and, LG(true), NONE(), "logic! false"},
        {"true or none keeps the first", op_or, LG(true), NONE(), "logic! true"},
        {"false xor none keeps the first", op_xor, LG(false), NONE(), "logic! false"},
        {"true and false", op_and, LG(true), LG(false), "logic! false"},
        {"true xor true", op_xor, LG(true), LG(true), "logic! false"},
        {"true and 5 keeps the first", op_and, LG(true), I(5), "logic! true"},
        {"false or 5", op_or, LG(false), I(5), "logic! true"},
        {"true xor 5", op_xor, LG(true), I(5), "logic! false"},
        {"12 and 10", op_and, I(12), I(10), "integer! 8"},
        {"12 or 10", op_or, I(12), I(10), "integer! 14"},
        {"12 xor 10", op_xor, I(12), I(10), "integer! 6"},
        {"-1 and char", op_and, I(-1), CH(65), "integer! 65"},
        {"integer and none", op_and, I(1), NONE(), "logic! false"},
        {"integer xor true", op_xor, I(1), LG(true), "logic! false"},
        {"integer and false", op_and, I(1), LG(false), "logic! false"},
        {"integer and a string", op_and, I(1), text, "logic! true"},
        {"integer xor a string", op_xor, I(1), text, "logic! false"},
        {"char and integer (low 32 bits)", op_and, CH(0xFF), I(0x10F), "char! 15"},
        {"char or integer (low byte)", op_or, CH(0x40), I(0x101), "char! 65"},
        {"char xor integer (low byte)", op_xor, CH(0x41), I(0x120), "char! 97"},
        {"char and char", op_and, CH(0x61), CH(0x5F), "char! 65"},
        {"char xor true", op_xor, CH(1), LG(true), "logic! false"},
        {"tuple and integer", op_and, TU({255, 15, 7}), I(0x10C), "tuple! 3: 12 12 4 0 0 0 0 0 0 0 0 0 0 0"},
        {"tuple or tuple takes the larger count", op_or, TU({1, 2}), TU({4, 8, 16}),
         "tuple! 3: 5 10 16 0 0 0 0 0 0 0 0 0 0 0"},
        {"tuple xor none", op_xor, TU({1}), NONE(), "logic! true"},
        {"tuple and a string", op_and, TU({1}), text, "logic! true"},
        {"string and string", op_and, text, text, "logic! true"},
        {"string or false", op_or, text, LG(false), "logic! true"},
        {"string xor true", op_xor, text, LG(true), "logic! false"},
        {"string xor none", op_xor, text, NONE(), "logic! true"},
    });
}

// The shorter series affects just the bytes it covers, and the rest of the longer one is copied
// unchanged, even for "and". The length comes from the longer operand, the datatype from the
// first.
TEST(Logic, ByteWiseCombinationCopiesTheLongerSeries)
{
    ops_state s;
    const tvalue four = s.str("\xF0\x0F\xAA\x55", DT_BINARY);
    const tvalue two = s.str("\x3C\x3C", DT_BINARY);
    const tvalue bits = s.str("\x01\x02", DT_BITSET);
    // f0 and 3c is 30, 0f and 3c is 0c, then aa55 follows as it was. Treating the missing bytes as
    // zeros would give 300c0000. With the short operand first and "or", 3c and f0 make fc, 3c and
    // 0f make 3f, and the same tail follows.
    run_table(s, {
        {"4 bytes and 2 bytes", op_and, four, two, "binary! \"300caa55\""},
        {"2 bytes or 4 bytes: the first's datatype", op_or, two, four, "binary! \"fc3faa55\""},
        {"bitset xor binary", op_xor, bits, two, "bitset! \"3d3e\""},
        {"binary xor true", op_xor, four, LG(true), "logic! true"},
        {"binary and integer", op_and, four, I(1), "logic! true"},
    });
    // The operands are left as they were.
    EXPECT_EQ(describe(s.Z, four), "binary! \"f00faa55\"");
    EXPECT_EQ(describe(s.Z, two), "binary! \"3c3c\"");

    // A position past the tail (the series was cut through another value)
    // counts as an empty series.
    tvalue past = s.str("\xFF\xFF\xFF", DT_BINARY);
    // Position 3 is the end of the three bytes. Once the next line moves the tail to head + 1,
    // tail less position is -2, and a length taken from that without a check would be negative or,
    // unsigned, huge.
    past.w1.half.low = 3;
    string_of(&past)->tail = string_of(&past)->head + 1;
    // The empty first operand covers no bytes, so the second is copied whole. The result is 3c3c,
    // not an empty binary.
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_and(s.Z, &past, &two, out); }), "binary! \"3c3c\"");
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_complement(s.Z, &past, out); }), "binary! \"\"");
}

// None and false turn into true. An integer counts as true whatever its value, so not 0 is false,
// unlike in C.
TEST(Logic, Not)
{
    ops_state s;
    const tvalue text = s.str("");
    struct {
        tvalue v;
        const char* expected;
    } cases[] = {{NONE(), "logic! true"}, {LG(false), "logic! true"}, {LG(true), "logic! false"},
                 {I(0), "logic! false"}, {text, "logic! false"}};
    for (const auto& c : cases)
        EXPECT_EQ(s.result_of([&](tvalue* out) { op_not(s.Z, &c.v, out); }), c.expected) << describe(s.Z, c.v);
}

// Three strengths of comparison: equal converts between number datatypes and ignores case, strict
// equal also wants the same datatype and case, and same asks for identity. Identity means equal
// bits for a real, so 0.0 and -0.0 differ, and the same series at the same position for a string.
// Ordering raises invalid-arg for operands that have no common order, such as an integer and a
// string.
TEST(Compare, IdentityEqualityAndOrderingAcrossDatatypes)
{
    ops_state s;
    const tvalue abc = s.str("abc");
    const tvalue ABC = s.str("ABC");
    // Upper case on purpose: by plain bytes "ABD" comes before "abc", since A is 65 and a is 97.
    // The row expecting "abc" to be lesser passes just when case is ignored.
    const tvalue abd = s.str("ABD");
    // The copied cell still refers to the same series; only its position changes on the next line.
    // The row that uses it shows that sharing a series is not enough to be the same value.
    tvalue abc_next = abc;
    abc_next.w1.half.low = 1;
    run_table(s, {
        {"1 = 1.0", op_equal, I(1), R(1), "logic! true"},
        {"1 == 1.0 (datatypes differ)", op_strict_equal, I(1), R(1), "logic! false"},
        {"1 <> 1.0", op_not_equal, I(1), R(1), "logic! false"},
        {"char = integer", op_equal, CH(97), I(97), "logic! true"},
        {"0.0 = -0.0", op_equal, R(0.0), R(-0.0), "logic! true"},
        {"0.0 =? -0.0 differ in their bits", op_same, R(0.0), R(-0.0), "logic! false"},
        {"1.5 =? 1.5", op_same, R(1.5), R(1.5), "logic! true"},
        {"1 =? 1.0", op_same, I(1), R(1), "logic! false"},
        {"NaN complex is never the same", op_same, CX(NAN, 0), CX(NAN, 0), "logic! false"},
        {"pair =? pair", op_same, PR(1, 2), PR(1, 2), "logic! true"},
        {"none =? none", op_same, NONE(), NONE(), "logic! true"},
        {"a string is the same as itself", op_same, abc, abc, "logic! true"},
        {"not at another position", op_same, abc, abc_next, "logic! false"},
        {"nor as an equal copy", op_same, abc, ABC, "logic! false"},
        {"equal ignoring case", op_equal, abc, ABC, "logic! true"},
        {"strictly unequal", op_strict_equal, abc, ABC, "logic! false"},
        {"1 < 1.5", op_lesser, I(1), R(1.5), "logic! true"},
        {"char > integer", op_greater, CH(98), I(97), "logic! true"},
        {"percent >= integer", op_greater_or_equal, PCT(1), I(1), "logic! true"},
        {"1:00 < 2:00", op_lesser, TM(3600), TM(7200), "logic! true"},
        {"texts order without case", op_lesser, abc, abd, "logic! true"},
        {"dates by instant", op_lesser_or_equal, DT(2026, 1, 31), DT(2026, 2, 1), "logic! true"},
        {"integer < string refused", op_lesser, I(1), abc, "error script/invalid-arg"},
        {"time > integer refused", op_greater, TM(1), I(1), "error script/invalid-arg"},
    });
}

// A block against a number gives a block of the values that pass, while a block against a block
// gives one logic, decided at the first difference: [1 2] < [1 3] turns on 2 and 3.
TEST(Compare, BlockAgainstANumberFiltersTheBlock)
{
    ops_state s;
    const tvalue numbers = s.block({I(1), I(5), I(3), I(8)});
    const tvalue mixed = s.block({I(1), R(2.5), CH(3), PCT(9)});
    const tvalue with_word = s.block({I(1), s.word("a")});
    const tvalue low = s.block({I(1), I(2)});
    const tvalue high = s.block({I(1), I(3)});
    // The values keep their own datatypes in the result: against char 3, the 1 and 2.5 drop out,
    // and the char and the percent stay as they are. A word raises instead of being skipped. The
    // first two rows share one block, and the second still finds its 1, so filtering must not
    // remove values from the operand.
    run_table(s, {
        {"[1 5 3 8] > 2", op_greater, numbers, I(2), "block! [integer! 5, integer! 3, integer! 8]"},
        {"[1 5 3 8] <= 3", op_lesser_or_equal, numbers, R(3), "block! [integer! 1, integer! 3]"},
        {"mixed numbers >= char", op_greater_or_equal, mixed, CH(3), "block! [char! 3, percent! 9]"},
        {"a word in the block", op_greater, with_word, I(0), "error script/invalid-arg"},
        {"a string as the second", op_greater, numbers, s.str("x"), "error script/invalid-arg"},
        {"block < block", op_lesser, low, high, "logic! true"},
        {"block >= block", op_greater_or_equal, low, high, "logic! false"},
    });
}

// The one-operand counterpart of binary_case, with the same convention for the expected text.
struct unary_case {
    const char* name;
    unary_fn op;
    tvalue a;
    const char* expected;
};

// The accepted datatypes differ by operation: a pair can be negated but a range cannot, and a char
// can be complemented but not negated. The maths functions give a real for an integer, real or
// percent, and a complex for a complex. So ln of the real -1 is nan, while ln of the complex -1 is
// pi times i.
TEST(Maths, UnaryOperations)
{
    ops_state s;
    // The two bytes are each other's complement, so the result reads fe01 against the operand's
    // 01fe. That makes a new series easy to tell from an operand changed in place.
    const tvalue text = s.str("\x01\xFE", DT_STRING);
    // Negating the smallest integer wraps back to itself, as 2^63 does not fit, and abs does the
    // same. The cosine of i has the imaginary part -0, and the sign is part of the expected text.
    // Complementing char 65 gives -66 with no reduction to a byte, unlike char addition, which
    // wraps into 0..255.
    const unary_case cases[] = {
        {"negate 5", op_negate, I(5), "integer! -5"},
        {"negate the smallest wraps", op_negate, I(MIN), "integer! -9223372036854775808"},
        {"negate percent", op_negate, PCT(0.5), "percent! -0.5"},
        {"negate complex", op_negate, CX(1, -2), "complex! -1 2"},
        {"negate pair", op_negate, PR(1, -2), "pair! -1 2"},
        {"negate time negates both fields", op_negate, TM(3600, 500000), "time! -3600s -500000us"},
        {"negate range refused", op_negate, RG(1, 2), "error script/invalid-arg"},
        {"negate char refused", op_negate, CH(1), "error script/invalid-arg"},
        {"abs -5", op_abs, I(-5), "integer! 5"},
        {"abs of the smallest stays", op_abs, I(MIN), "integer! -9223372036854775808"},
        {"abs real", op_abs, R(-2.5), "real! 2.5"},
        {"abs complex is its magnitude", op_abs, CX(3, -4), "real! 5"},
        {"abs pair", op_abs, PR(-3, 4), "pair! 3 4"},
        {"abs time", op_abs, TM(-3600, -500000), "time! 3600s 500000us"},
        {"abs range refused", op_abs, RG(-1, 2), "error script/invalid-arg"},
        {"cos 0", op_cos, I(0), "real! 1"},
        {"sin of a percent is real", op_sin, PCT(0), "real! 0"},
        {"tan 1", op_tan, R(1), "real! 1.5574077246549"},
        {"ln 1", op_ln, I(1), "real! 0"},
        {"ln 0", op_ln, I(0), "real! -inf"},
        {"ln -1", op_ln, R(-1), "real! nan"},
        {"cos i", op_cos, CX(0, 1), "complex! 1.54308063481524 -0"},
        {"sin i", op_sin, CX(0, 1), "complex! 0 1.1752011936438"},
        {"tan i", op_tan, CX(0, 1), "complex! 0 0.761594155955765"},
        {"ln -1 as complex", op_ln, CX(-1, 0), "complex! 0 3.14159265358979"},
        {"cos of a pair refused", op_cos, PR(1, 1), "error script/invalid-arg"},
        {"ln of a string refused", op_ln, text, "error script/invalid-arg"},
        {"complement true", op_complement, LG(true), "logic! false"},
        {"complement 0", op_complement, I(0), "integer! -1"},
        {"complement a char leaves 0..255", op_complement, CH(65), "char! -66"},
        {"complement a string", op_complement, text, "string! \"fe01\""},
        {"complement a tuple", op_complement, TU({0, 255, 15}), "tuple! 3: 255 0 240 0 0 0 0 0 0 0 0 0 0 0"},
        {"complement a real refused", op_complement, R(1), "error script/invalid-arg"},
    };
    for (const unary_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.result_of([&](tvalue* out) { c.op(s.Z, &c.a, out); }), c.expected);
    }
    // complement makes a new series; the operand keeps its bytes.
    EXPECT_EQ(describe(s.Z, text), "string! \"01fe\"");
}

// A positive count moves bits left and a negative one right, and for integers the count is taken
// modulo 64: 65 acts as 1, and 64 leaves the value alone. The smallest integer is a multiple of
// 64, so it moves nothing; negating it to get a right shift would overflow.
TEST(Maths, RotateAndShift)
{
    ops_state s;
    // The table below stores the addresses of these two cells, so they must stay alive until the
    // loop has ended.
    const tvalue none = NONE();
    const tvalue yes = LG(true);
    struct {
        const char* name;
        tvalue data;
        tvalue bits;
        // Three cases in one pointer: null picks op_rotate, the none cell a shift that keeps the
        // sign, and the true cell a logical shift. For -16 by -2 the first kind of shift gives -4;
        // the logical one fills with zeros and gives 2^62 - 4 = 4611686018427387900.
        const tvalue* logical;  // null: rotate
        const char* expected;
    } cases[] = {
        {"rotate 1 -1", I(1), I(-1), nullptr, "integer! -9223372036854775808"},
        {"rotate 1 65", I(1), I(65), nullptr, "integer! 2"},
        {"rotate 1 0", I(1), I(0), nullptr, "integer! 1"},
        {"rotate by the smallest integer", I(5), I(MIN), nullptr, "integer! 5"},
        {"rotate a char refused", CH(1), I(1), nullptr, "error script/invalid-arg"},
        {"rotate by a real refused", I(1), R(1), nullptr, "error script/invalid-arg"},
        {"shift 1 3", I(1), I(3), &none, "integer! 8"},
        {"shift 1 64", I(1), I(64), &none, "integer! 1"},
        {"shift -16 -2", I(-16), I(-2), &none, "integer! -4"},
        {"shift/logical -16 -2", I(-16), I(-2), &yes, "integer! 4611686018427387900"},
        {"shift by the smallest integer", I(-16), I(MIN), &none, "integer! -16"},
        {"shift a char left", CH(0x40), I(2), &none, "char! 256"},
        {"shift a char by 33 wraps to 1", CH(1), I(33), &none, "char! 2"},
        {"shift/logical a char left by 33", CH(1), I(33), &yes, "char! 0"},
        {"shift a negative char right", CH(-8), I(-1), &none, "char! -4"},
        {"shift/logical a negative char right", CH(-8), I(-1), &yes, "char! -4"},
        {"shift a real refused", R(1), I(1), &none, "error script/invalid-arg"},
        {"shift by a char refused", I(1), CH(1), &none, "error script/invalid-arg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.result_of([&](tvalue* out) {
            if (c.logical)
                op_shift(s.Z, &c.data, &c.bits, c.logical, out);
            else
                op_rotate(s.Z, &c.data, &c.bits, out);
        }),
                  c.expected);
    }
    // The data is tested first.
    const tvalue text = s.str("x");
    // Each operand would be refused alone, the string as data and the char as a count. The
    // argument quoted in the error therefore tells which of the two was tested first.
    const tvalue ch = CH(1);
    EXPECT_EQ(s.error_of([&] {
        tvalue out;
        op_rotate(s.Z, &text, &ch, &out);
    }),
              "script/invalid-arg");
    EXPECT_EQ(s.error_arg(), "\"x\"");
}

// Calls run_arith with hand-made instructions, to check how register numbers become operands. The
// steps share their registers, so their order matters: NEGATE relies on MOD having left register 2
// at 2, and NOT on SHIFT having left register 5 true.
TEST(Dispatch, OpcodesReadTheirRegisters)
{
    ops_state s;
    tvalue* base = s.Z->base;
    base[1] = I(7);
    base[2] = I(2);
    // The last three numbers name registers. Register 1 is both the first operand and the place of
    // the result, and register 2 is the second operand: 7 // 2 leaves 1 in register 1.
    run_arith(s.Z, base, vm_instruction{MOD, 0, 0, 1, 1, 2});
    EXPECT_EQ(describe(s.Z, base[1]), "integer! 1");
    run_arith(s.Z, base, vm_instruction{NEGATE, 0, 0, 2, 2, 0});
    EXPECT_EQ(describe(s.Z, base[2]), "integer! -2");
    base[3] = I(-16);
    base[4] = I(-2);
    // The shift instruction below names registers 3 and 4 but not 5. The logical flag is read from
    // the register after the count, so the three values must sit next to each other. With true
    // here -16 by -2 gives the zero-filled result; a flag that was not read would give -4.
    base[5] = LG(true);
    run_arith(s.Z, base, vm_instruction{SHIFT, 0, 0, 3, 3, 4});
    EXPECT_EQ(describe(s.Z, base[3]), "integer! 4611686018427387900");
    run_arith(s.Z, base, vm_instruction{NOT, 0, 0, 5, 5, 0});
    EXPECT_EQ(describe(s.Z, base[5]), "logic! false");
    EXPECT_TRUE(is_arith_opcode(SHIFT));
    EXPECT_TRUE(is_arith_opcode(NOT));
    EXPECT_FALSE(is_arith_opcode(MOVE));
}

}  // namespace

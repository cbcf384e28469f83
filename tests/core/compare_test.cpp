// Equality (loose and strict) and ordering of values.
#include "script/core/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "script/core/list.h"
#include "script/core/map.h"
#include "script/core/string.h"
#include "tests/core/containers_fixture.h"

namespace {

// The real part goes in the first payload word and the imaginary part in the second.
tvalue complex_value(double re, double im)
{
    tvalue v{};
    v.datatype = DT_COMPLEX;
    v.w0.real = re;
    v.w1.real = im;
    return v;
}

// Seconds and microseconds share the first payload word, one in each half.
tvalue time_value(int32_t seconds, int32_t micro)
{
    tvalue v{};
    v.datatype = DT_TIME;
    v.w0.half.low = seconds;
    v.w0.half.high = micro;
    return v;
}

tvalue date_value(int64_t seconds, int32_t micro, int16_t zone_minutes)
{
    tvalue v{};
    v.datatype = DT_DATE;
    v.w0.integer = seconds;
    v.w1.half.low = micro;
    // The zone takes two bytes in the upper half of the second word, behind the microseconds. It
    // is kept apart from the seconds, which already give the instant, so two dates can differ in
    // zone alone.
    std::memcpy(reinterpret_cast<char*>(&v.w1) + 4, &zone_minutes, 2);
    return v;
}

// Pairs and ranges use the same two integers and differ only in datatype, so one helper makes
// both.
tvalue pair_value(int64_t a, int64_t b, uint16_t datatype = DT_PAIR)
{
    tvalue v{};
    v.datatype = datatype;
    v.w0.integer = a;
    v.w1.integer = b;
    return v;
}

tvalue tuple_value(std::initializer_list<uint8_t> parts)
{
    tvalue v{};
    v.datatype = DT_TUPLE;
    // The two payload words are filled as 16 bytes: a two-byte length, then one byte for each
    // part, so at most 14 parts fit. Zeroing keeps the unused bytes the same in all tuples; 1.2
    // and 1.2.0 then differ only in their length.
    uint8_t b[16] = {};
    const uint16_t n = static_cast<uint16_t>(parts.size());
    std::memcpy(b, &n, 2);
    int i = 2;
    for (uint8_t p : parts)
        b[i++] = p;
    std::memcpy(&v.w0, b, 8);
    std::memcpy(&v.w1, b + 8, 8);
    return v;
}

const double nan_value = std::numeric_limits<double>::quiet_NaN();

TEST(Equality, PairsLooseAndStrict)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    const tvalue map_like = s.str("x", DT_BITSET);
    struct row {
        const char* what;
        tvalue x, y;
        int loose, strict;
    };
    // Strictness does not separate 1 from 1.0 when they are compared directly, but it does inside
    // blocks, where [1] and [1.0] are equal only loosely. The order of the operands matters too:
    // with the character on the left 97.5 counts as code 97 and equals a, with the number on the
    // left it does not. NaN and 1e300 fit no character code and stay unequal.
    const row rows[] = {
        {"1 and 1.0", integer(1), real(1.0), 1, 1},
        {"1 and the character of code 1", integer(1), character(1), 1, 1},
        {"0.5 and 50%", real(0.5), real(0.5, DT_PERCENT), 1, 1},
        {"2 and 2+0i", integer(2), complex_value(2, 0), 1, 1},
        {"2+1i and 2", complex_value(2, 1), integer(2), 0, 0},
        {"strings abc and ABC", s.str("abc"), s.str("ABC"), 1, 0},
        {"string and file of one text", s.str("abc"), s.str("abc", DT_FILE), 0, 0},
        {"strings from their positions", s.str("abc"), s.str("bc"), 0, 0},
        {"binaries never fold", s.str("a", DT_BINARY), s.str("A", DT_BINARY), 0, 0},
        {"words abc and ABC", s.word("abc"), s.word("ABC"), 1, 0},
        {"set-word a: and word a", s.word("a", DT_SET_WORD), s.word("a"), 1, 1},
        {"issue and word", s.word("a", DT_ISSUE), s.word("a"), 0, 0},
        {"none and the word NONE", make_none(), s.word("NONE"), 1, 1},
        {"the word none and none", s.word("none"), make_none(), 1, 1},
        {"true and the word true", logic(true), s.word("true"), 1, 1},
        {"false and the word true", logic(false), s.word("true"), 0, 0},
        {"integer! and the word integer!", datatype_value(DT_INTEGER), s.word("Integer!"), 1, 1},
        {"the word integer! and integer!", s.word("integer!"), datatype_value(DT_INTEGER), 1, 1},
        {"a set-word and a datatype", s.word("integer!", DT_SET_WORD), datatype_value(DT_INTEGER), 0, 0},
        {"97.5 and a", real(97.5), character('a'), 0, 0},
        {"a and 97.5", character('a'), real(97.5), 1, 1},
        {"a and NaN", character('a'), real(nan_value), 0, 0},
        {"a and 1e300", character('a'), real(1e300), 0, 0},
        {"NaN and NaN", real(nan_value), real(nan_value), 0, 0},
        {"characters keep their case", character('a'), character('A'), 0, 0},
        {"[1] and [1.0]", s.block({integer(1)}), s.block({real(1.0)}), 1, 0},
        {"[a] and [A]", s.block({s.word("a")}), s.block({s.word("A")}), 1, 0},
        {"block and paren", s.block({integer(1)}), s.block({integer(1)}, DT_PAREN), 0, 0},
        {"[] and []", s.block({}), s.block({}), 1, 1},
        {"[1 2] and [1]", s.block({integer(1), integer(2)}), s.block({integer(1)}), 0, 0},
        {"same instant in two zones", date_value(1000, 5, 60), date_value(1000, 5, -120), 1, 1},
        {"1:00 and 1:00:00.000001", time_value(3600, 0), time_value(3600, 1), 0, 0},
        {"pairs", pair_value(1, 2), pair_value(1, 2), 1, 1},
        {"pair and range", pair_value(1, 2), pair_value(1, 2, DT_RANGE), 0, 0},
        {"tuples", tuple_value({1, 2, 3}), tuple_value({1, 2, 3}), 1, 1},
        {"tuples of different lengths", tuple_value({1, 2}), tuple_value({1, 2, 0}), 0, 0},
        {"bitsets by bytes", map_like, s.str("x", DT_BITSET), 1, 1},
        {"unset is never equal", make_unset(), make_unset(), 0, 0},
    };
    // Each row is asked twice, with 0 as the last argument for loose and 1 for strict equality.
    for (const row& r : rows) {
        EXPECT_EQ(zn_equal(Z, &r.x, &r.y, 0), r.loose) << r.what << " (loose)";
        EXPECT_EQ(zn_equal(Z, &r.x, &r.y, 1), r.strict) << r.what << " (strict)";
    }
}

TEST(Equality, RecordsAreEqualOnlyToThemselvesAndSomeNeverAre)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    map_instance* m = make_map(Z, 0);
    enter_new(Z, &m->header);
    const tvalue mv = map_value(m);
    EXPECT_EQ(zn_equal(Z, &mv, &mv, 0), 0) << "a map is not even equal to itself";
    // A context, unlike a map, equals itself, but not another context.
    const tvalue c = context_value(s.root);
    tvalue other = context_value(s.system);
    EXPECT_EQ(zn_equal(Z, &c, &c, 1), 1);
    EXPECT_EQ(zn_equal(Z, &c, &other, 0), 0);
    const tvalue lit = s.block({});
    other = lit;
    other.w1.half.low = 0;
    EXPECT_EQ(zn_equal(Z, &lit, &other, 1), 1) << "the same cell";
}

TEST(Equality, ListsWalkFromTheirPositions)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    list_instance* a = list_with(Z, {integer(1), s.word("x"), integer(3)});
    list_instance* b = list_with(Z, {integer(9), real(1.0), s.word("X"), integer(3)});
    // Skips the leading 9, so b is compared as 1.0 X 3. Loosely this equals 1 x 3; strictly the
    // number types and the letter case differ.
    seek(b, 1);
    const tvalue av = list_value(a);
    const tvalue bv = list_value(b);
    EXPECT_EQ(zn_equal(Z, &av, &bv, 0), 1);
    EXPECT_EQ(zn_equal(Z, &av, &bv, 1), 0);
    // The value bv is not made again, yet the result changes: a list's position is kept in the
    // list record and not in the value that refers to it.
    seek(b, 2);
    EXPECT_EQ(zn_equal(Z, &av, &bv, 0), 0) << "lists of different lengths";
}

// Two blocks that each hold themselves compare without running off the stack.
TEST(Equality, SelfHoldingBlocksEnd)
{
    // Blocks that hold themselves: the comparison stops where a pair meets
    // itself again and answers by what differs elsewhere.
    symbols_state s;
    interpreter_state* Z = s.Z;
    auto self_holding = [&](std::initializer_list<tvalue> cells) {
        tvalue v = s.block(cells);
        // The appended cell refers to the same block as v, so v stays valid and the block grows by
        // one cell: no cells give length 1, one integer gives length 2.
        append_block(Z, block_of(&v), &v);
        return v;
    };
    const tvalue a = self_holding({});
    const tvalue b = self_holding({});
    const tvalue one = self_holding({integer(1)});
    const tvalue also_one = self_holding({integer(1)});
    // The difference lies in the first cell, beside the self-reference. Taking a repeated pair as
    // equal must not hide it, whichever block is on the left.
    const tvalue two = self_holding({integer(2)});
    EXPECT_EQ(zn_equal(Z, &a, &b, 0), 1) << "[[...]] and its twin";
    EXPECT_EQ(zn_equal(Z, &b, &a, 0), 1) << "the twin and [[...]]";
    EXPECT_EQ(zn_equal(Z, &one, &also_one, 1), 1) << "[1 [...]] strictly";
    EXPECT_EQ(zn_equal(Z, &one, &two, 0), 0) << "[1 [...]] and [2 [...]]";
    EXPECT_EQ(zn_equal(Z, &two, &one, 0), 0) << "[2 [...]] and [1 [...]]";
    EXPECT_EQ(zn_equal(Z, &a, &one, 0), 0) << "lengths differ";
}

TEST(Ordering, Signs)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    struct row {
        const char* what;
        tvalue x, y;
        int sign;
    };
    // A result of 0 does not always mean equal: NaN and 1 give 0 here, though NaN equals nothing.
    // The byte 0xE9 sorts before a because it counts as signed, -23 against 97. Pairs and tuples
    // are ordered by their text, so 10x1 comes before 3x4, as the character 1 precedes 3.
    const row rows[] = {
        {"1 and 2.5", integer(1), real(2.5), -1},
        {"3 and 2", integer(3), integer(2), 1},
        {"a and 97", character('a'), integer(97), 0},
        {"98 and a", integer(98), character('a'), 1},
        {"0.5 and 40%", real(0.5), real(0.4, DT_PERCENT), 1},
        {"NaN and 1", real(nan_value), integer(1), 0},
        {"abc and ABD", s.str("abc"), s.str("ABD"), -1},
        {"ab and abc", s.str("ab"), s.str("abc"), -1},
        {"abc and ABC", s.str("abc"), s.str("ABC"), 0},
        {"high bytes sort first", s.str("\xe9"), s.str("a"), -1},
        {"false and true", logic(false), logic(true), -1},
        {"words by spelling", s.word("Zeta"), s.word("alpha"), 1},
        {"times by seconds then micro", time_value(10, 5), time_value(10, 6), -1},
        {"dates by instant, not zone", date_value(50, 0, 600), date_value(60, 0, -600), -1},
        {"datatypes by number", datatype_value(DT_INTEGER), datatype_value(DT_REAL), -1},
        {"pairs as text: 10x1 before 3x4", pair_value(10, 1), pair_value(3, 4), -1},
        {"tuples as text: 1.10.0 before 1.9.0", tuple_value({1, 10, 0}), tuple_value({1, 9, 0}), -1},
    };
    for (const row& r : rows) {
        const int got = value_compare(Z, &r.x, &r.y);
        // Reduces the result to -1, 0 or 1, since only the sign of a comparison is expected here
        // and its size may vary.
        EXPECT_EQ((got > 0) - (got < 0), r.sign) << r.what;
    }
}

TEST(Ordering, UnorderablePairsRaiseInvalidArgNamingTheRightValue)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    struct row {
        const char* what;
        tvalue x, y;
        const char* named;
    };
    // The value named in the error is not tied to one side: the string is named whether it stands
    // left or right of 3, and the word w is named from the left. The name is the value's source
    // form, so strings keep their quotes.
    const row rows[] = {
        {"string and 3", s.str("abc"), integer(3), "\"abc\""},
        {"3 and string", integer(3), s.str("abc"), "\"abc\""},
        {"time and integer", time_value(1, 0), integer(1), "1"},
        {"word and string", s.word("w"), s.str("s"), "w"},
        {"blocks without a text conversion", s.block({}), s.block({}), "[]"},
    };
    for (const row& r : rows) {
        // The comparison does not return for these pairs; it jumps, and run hands back the jump
        // code so the test can go on to inspect the error.
        EXPECT_EQ(s.run([&] { value_compare(Z, &r.x, &r.y); }), JUMP_ERROR) << r.what;
        EXPECT_EQ(s.error_id(), "invalid-arg") << r.what;
        EXPECT_EQ(s.text(s.get(s.last_error, "arg1")), r.named) << r.what;
    }
}

TEST(Ordering, TheTextHookOrdersWhatHasNoTextHere)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    zn_to_string_hook = [](interpreter_state* z, const tvalue* v) {
        // The shorter block gets the later text. Ordering by length would put it first, so the
        // positive result must come from the hook.
        const char* t = block_length(v) == 1 ? "b" : "a";
        return make_string(z, t, 1);
    };
    const tvalue one = s.block({integer(1)});
    const tvalue two = s.block({integer(1), integer(2)});
    EXPECT_GT(value_compare(Z, &one, &two), 0);
    // The hook is global. Left in place, it would give blocks a text in other tests, which expect
    // comparing them to raise an error.
    zn_to_string_hook = nullptr;
}

}  // namespace

// make and to conversions, and the text of values for string conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "script/core/function.h"
#include "tests/core/text_fixture.h"

namespace {

// One row of a conversion table. The target is a plain unsigned so that a row can also pass a
// number outside the datatypes, such as 300.
struct conversion {
    const char* name;
    unsigned target;
    tvalue spec;
    const char* mold;  // of the result, or null when an error is expected
    // When set, this decides the row: the run must end in an error with this id, and the mold is
    // not looked at.
    const char* error = nullptr;
};

// Runs each row through zn_make and compares the molded result or the error id. Molding shows
// datatype and value in one text, so a row needs no code of its own. The function returns void
// because a failing ASSERT leaves it at once, skipping the remaining rows of that table.
void check(text_state& s, const std::vector<conversion>& cases)
{
    for (const conversion& c : cases) {
        SCOPED_TRACE(c.name);
        // The result slot starts with a value and a flag that no row expects, so a conversion that
        // forgets to write the datatype, the value or the flags is noticed.
        tvalue result = make_integer(-99);
        result.flags = 1;
        // Errors leave zn_make by a jump, so the call goes through run, which returns the jump
        // code, or 0 when the conversion finished normally.
        const int code = s.run([&] { zn_make(s.Z, &result, c.target, &c.spec); });
        if (c.error) {
            EXPECT_EQ(code, JUMP_ERROR);
            EXPECT_EQ(s.error_id(), c.error);
            continue;
        }
        ASSERT_EQ(code, 0);
        EXPECT_EQ(result.datatype, c.target == DT_CODE ? unsigned{DT_NONE} : c.target);  // code! gives none
        EXPECT_EQ(result.flags, 0);
        EXPECT_EQ(s.mold(result), c.mold);
    }
}

// Converting a NaN to an integer type is undefined in C++, so the conversions need an explicit
// case for it. The rows expect 0 for an integer and the zero byte for a char.
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(Make, Numbers)
{
    text_state s;
    // Text is read as far as it forms a number, so "12abc" gives 12 and text without one gives 0.
    // Binaries are big-endian: bytes 1 and 2 give 1 * 256 + 2 = 258, and of nine bytes only the
    // first eight count. Reals are cut toward zero and saturate at the 64-bit limits. A percent
    // converts by its stored fraction, so 3.5 gives 3 and not 350. The strings with zero bytes
    // need an explicit length, or they would end at the first zero.
    check(s, {
                 {"integer from text", DT_INTEGER, s.str("12abc"), "12"},
                 {"integer from empty text", DT_INTEGER, s.str(""), "0"},
                 {"integer from blanks and sign", DT_INTEGER, s.str(" -7"), "-7"},
                 {"integer from a huge text", DT_INTEGER, s.str("99999999999999999999"), "9'223'372'036'854'775'807"},
                 {"integer from a file", DT_INTEGER, s.str("42", DT_FILE), "42"},
                 {"integer from a binary", DT_INTEGER, s.bytes("\x01\x02"), "258"},
                 {"integer from nine bytes", DT_INTEGER, s.bytes(std::string("\0\0\0\0\0\0\0\x01\xff", 9)), "1"},
                 {"integer from an empty binary", DT_INTEGER, s.bytes(""), "0"},
                 {"integer from a real", DT_INTEGER, text_state::real(2.9), "2"},
                 {"integer from a negative real", DT_INTEGER, text_state::real(-2.9), "-2"},
                 {"integer from a percent", DT_INTEGER, text_state::real(3.5, DT_PERCENT), "3"},
                 {"integer from a huge real saturates", DT_INTEGER, text_state::real(1e300),
                  "9'223'372'036'854'775'807"},
                 {"integer from minus infinity", DT_INTEGER, text_state::real(-INFINITY),
                  "-9'223'372'036'854'775'808"},
                 {"integer from NaN", DT_INTEGER, text_state::real(not_a_number), "0"},
                 {"integer from a logic", DT_INTEGER, text_state::logic(true), "1"},
                 {"integer from a char", DT_INTEGER, text_state::chr('a'), "97"},
                 {"integer from a time", DT_INTEGER, text_state::time(-3600, 5), "-3'600"},
                 {"integer from a datatype", DT_INTEGER, text_state::datatype(DT_BLOCK), "28"},
                 {"integer from a date", DT_INTEGER, text_state::date(86400), "86'400"},
                 {"integer from a block", DT_INTEGER, s.block({}), nullptr, "invalid-arg"},
                 {"real from an integer", DT_REAL, make_integer(3), "3.0"},
                 {"real from a time", DT_REAL, text_state::time(90, 500000), "90.5"},
                 {"real from a date", DT_REAL, text_state::date(1, 0, 0, 250000), "1.25"},
                 {"real from text", DT_REAL, s.str(" 1e3x"), "1'000.0"},
                 {"real from no number", DT_REAL, s.str("x"), "0.0"},
                 {"real from eight bytes", DT_REAL, s.bytes(std::string("\x3f\xf0\0\0\0\0\0\0", 8)), "1.0"},
                 {"percent keeps the stored fraction", DT_PERCENT, text_state::real(0.5), "50%"},
                 {"real from a char", DT_REAL, text_state::chr('a'), nullptr, "invalid-arg"},
                 {"complex from an integer", DT_COMPLEX, make_integer(3), "3+0i"},
                 {"complex from a complex", DT_COMPLEX, text_state::complex(1, 2), "1+2i"},
                 {"complex from a time", DT_COMPLEX, text_state::time(1), nullptr, "invalid-arg"},
                 {"logic from 0", DT_LOGIC, make_integer(0), "false"},
                 {"logic from none", DT_LOGIC, make_none(), "false"},
                 {"logic from an empty string", DT_LOGIC, s.str(""), "true"},
                 {"logic from false", DT_LOGIC, text_state::logic(false), "false"},
             });
    // A short binary is a right-aligned number: #{3FF0} is the bits 0x3FF0.
    tvalue r{};
    const tvalue two = s.bytes("\x3f\xf0");
    // Called without run because this spec is valid and no jump is expected.
    zn_make(s.Z, &r, DT_REAL, &two);
    uint64_t bits;
    // Copies the bits out, since the value is far too small for its mold to say anything useful,
    // and reading a double through an integer pointer would break the aliasing rules.
    std::memcpy(&bits, &r.w0.real, 8);
    // Left-aligned bytes would give 0x3FF0000000000000, the bits of 1.0, which is what the
    // eight-byte row above expects.
    EXPECT_EQ(bits, 0x3FF0u);
}

TEST(Make, CharsPairsTimesDates)
{
    text_state s;
    tvalue at_tail = s.str("ab");
    // Puts the position at 2, the length of "ab". The string has bytes but none from its position
    // on, so it must fail just as the empty string does.
    at_tail.w1.half.low = 2;
    // A char takes the low byte: 0x141 leaves 0x41, the letter A. A time block is read as hours,
    // minutes and seconds, so [2] is two hours, and only the seconds may be a real. A time
    // saturates at 2'147'483'647 seconds, which is 596'523 hours, 14 minutes and 7 seconds. For
    // dates the two errors differ: a block of the wrong length is invalid-arg, while three
    // integers that name no real day, such as 31 April, are bad-make-arg.
    check(s, {
                 {"char from an integer's low byte", DT_CHAR, make_integer(0x141), "#\"A\""},
                 {"char from a real", DT_CHAR, text_state::real(65.9), "#\"A\""},
                 {"char from NaN", DT_CHAR, text_state::real(not_a_number), "#\"^@\""},
                 {"char from a string", DT_CHAR, s.str("xyz"), "#\"x\""},
                 {"char from an empty string", DT_CHAR, s.str(""), nullptr, "bad-make-arg"},
                 {"char from a string at its tail", DT_CHAR, at_tail, nullptr, "bad-make-arg"},
                 {"char from a word", DT_CHAR, s.word("a"), nullptr, "invalid-arg"},
                 {"pair from a block", DT_PAIR, s.block({make_integer(1), make_integer(2)}), "1x2"},
                 {"range from a pair", DT_RANGE, text_state::two(DT_PAIR, 3, 4), "3-4"},
                 {"pair from one integer", DT_PAIR, s.block({make_integer(1)}), nullptr, "invalid-arg"},
                 {"pair from a real", DT_PAIR, s.block({make_integer(1), text_state::real(2)}), nullptr, "invalid-arg"},
                 {"time from hours and minutes", DT_TIME, s.block({make_integer(1), make_integer(30)}), "1:30:00"},
                 {"time with fractional seconds", DT_TIME,
                  s.block({make_integer(0), make_integer(0), text_state::real(1.5)}), "0:00:01.500000"},
                 {"time from a paren", DT_TIME, s.block({make_integer(2)}, DT_PAREN), "2:00:00"},
                 {"time from four values", DT_TIME,
                  s.block({make_integer(1), make_integer(2), make_integer(3), make_integer(4)}), nullptr, "invalid-arg"},
                 {"time from a real minute", DT_TIME, s.block({make_integer(1), text_state::real(2)}), nullptr,
                  "invalid-arg"},
                 {"time from a real", DT_TIME, text_state::real(1.25), "0:00:01.250000"},
                 {"time from a huge real saturates", DT_TIME, text_state::real(1e20), "596523:14:07"},
                 {"time from an integer", DT_TIME, make_integer(61), "0:01:01"},
                 {"date from day month year", DT_DATE,
                  s.block({make_integer(25), make_integer(12), make_integer(2018)}), "25-Dec-2018"},
                 {"date from seconds", DT_DATE, make_integer(86400), "2-Jan-1970"},
                 {"date from seconds before the year 1", DT_DATE, make_integer(-62135769601), nullptr, "bad-make-arg"},
                 {"31 April", DT_DATE, s.block({make_integer(31), make_integer(4), make_integer(2019)}), nullptr,
                  "bad-make-arg"},
                 {"month 13", DT_DATE, s.block({make_integer(1), make_integer(13), make_integer(2000)}), nullptr,
                  "bad-make-arg"},
                 {"day 0", DT_DATE, s.block({make_integer(0), make_integer(1), make_integer(2000)}), nullptr,
                  "bad-make-arg"},
                 {"negative month", DT_DATE, s.block({make_integer(1), make_integer(-5), make_integer(2000)}), nullptr,
                  "bad-make-arg"},
                 {"year 0", DT_DATE, s.block({make_integer(1), make_integer(1), make_integer(0)}), nullptr,
                  "bad-make-arg"},
                 {"date from two values", DT_DATE, s.block({make_integer(1), make_integer(1)}), nullptr, "invalid-arg"},
                 {"task-id from a block", DT_TASK_ID, s.block({make_integer(0), make_integer(7)}), "0/7"},
                 {"task-id from a word", DT_TASK_ID, s.word("a"), nullptr, "invalid-arg"},
             });
    // The error names the target and the spec.
    const tvalue spec = s.block({make_integer(31), make_integer(4), make_integer(2019)});
    // Repeats a failing date outside the table, since check compares just the error id. The year
    // reads 2'019 in the second argument because the spec is molded, and molding groups digits.
    tvalue r{};
    EXPECT_EQ(s.run([&] { zn_make(s.Z, &r, DT_DATE, &spec); }), JUMP_ERROR);
    EXPECT_EQ(s.error_arg("arg1"), "date!");
    EXPECT_EQ(s.error_arg("arg2"), "[31 4 2'019]");
}

TEST(Make, Texts)
{
    text_state s;
    // A number as the spec of a string is a size, not a text, so 10 and -10 both give an empty
    // string. A block is joined without blanks, quotes or digit grouping, giving ab3000, but as a
    // file its parts are separated by slashes. An issue takes text only if it could stand as one
    // token: blanks, brackets, high bytes and 256 bytes are refused. Words are stricter still and
    // take no text at all, though they accept other words, none and datatypes.
    check(s, {
                 {"string from a number is empty", DT_STRING, make_integer(10), "\"\""},
                 {"string from a negative number is empty", DT_STRING, make_integer(-10), "\"\""},
                 {"string from a block is its form", DT_STRING, s.block({s.word("a"), s.str("b"), make_integer(3000)}),
                  "\"ab3000\""},
                 {"string from a logic", DT_STRING, text_state::logic(true), "\"true\""},
                 {"string from a lit-string", DT_STRING, s.lit("x y"), "\"x y\""},
                 {"string from a file", DT_STRING, s.str("a b", DT_FILE), "\"a b\""},
                 {"string from a typeset", DT_STRING, text_state::typeset(type_bit(DT_NONE)), "\"none!\""},
                 {"string from a bitset", DT_STRING, s.bytes("\x01", DT_BITSET), nullptr, "invalid-arg"},
                 {"string from a char", DT_STRING, text_state::chr('a'), nullptr, "invalid-arg"},
                 {"tag from a string", DT_TAG, s.str("b"), "<b>"},
                 {"email from a string", DT_EMAIL, s.str("a@b"), "a@b"},
                 {"url from a path", DT_URL, s.block({s.word("a"), s.word("b")}, DT_PATH), "ab"},
                 {"file from a block is its path form", DT_FILE, s.block({s.word("a"), s.word("b"), s.word("c")}),
                  "%a/b/c"},
                 {"file from a bitset", DT_FILE, s.bytes("\x01", DT_BITSET), nullptr, "invalid-arg"},
                 {"binary from a bitset", DT_BINARY, s.bytes("\x01", DT_BITSET), "#{01}"},
                 {"binary from a lit-string", DT_BINARY, s.lit("a"), nullptr, "invalid-arg"},
                 {"lit-string from a string", DT_LIT_STRING, s.str("q\""), "'{q\"}"},
                 {"lit-string from a datatype", DT_LIT_STRING, text_state::datatype(DT_KWATZ), "'\"KWATZ!\""},
                 {"lit-string from an integer", DT_LIT_STRING, make_integer(1), nullptr, "invalid-arg"},
                 {"issue from a string", DT_ISSUE, s.str("abc"), "#abc"},
                 {"issue from an integer", DT_ISSUE, make_integer(-12), "#-12"},
                 {"issue from a word", DT_ISSUE, s.word("Abc", DT_SET_WORD), "#Abc"},
                 {"issue from none", DT_ISSUE, make_none(), "#none"},
                 {"issue from a text with a blank", DT_ISSUE, s.str("a b"), nullptr, "invalid-arg"},
                 {"issue from a text with a bracket", DT_ISSUE, s.str("a]"), nullptr, "invalid-arg"},
                 {"issue from a high byte", DT_ISSUE, s.str("\xc3"), nullptr, "invalid-arg"},
                 {"issue from 256 bytes", DT_ISSUE, s.str(std::string(256, 'a').c_str()), nullptr, "invalid-arg"},
                 {"word from a text", DT_WORD, s.str("abc"), nullptr, "invalid-arg"},
                 {"word from a set-word", DT_WORD, s.word("Ab", DT_SET_WORD), "Ab"},
                 {"refinement from a word", DT_REFINEMENT, s.word("only"), "/only"},
                 {"get-word from none", DT_GET_WORD, make_none(), ":none"},
                 {"lit-word from a datatype", DT_LIT_WORD, text_state::datatype(DT_INTEGER), "'integer!"},
                 {"word from an issue", DT_WORD, s.word("x", DT_ISSUE), nullptr, "invalid-arg"},
             });
    // The empty string has room for the given number of bytes.
    tvalue r{};
    const tvalue ten = make_integer(10);
    zn_make(s.Z, &r, DT_STRING, &ten);
    // The mold in the table shows an empty string whatever its capacity, so the size is checked
    // directly: ten bytes as asked for, plus at least one more.
    EXPECT_GE(string_of(&r)->size, 11);
}

TEST(Make, BitsetsTuplesTypesetsFunctions)
{
    text_state s;
    // Words in a typeset spec are looked up, so these three cover the cases: a typeset adds all
    // its members, a datatype adds itself, and an integer is refused with invalid-arg. A word
    // without a value gives a different error, no-value.
    s.set(s.root, "numbers", text_state::typeset(type_bit(DT_INTEGER) | type_bit(DT_REAL)));
    s.set(s.root, "text", text_state::datatype(DT_STRING));
    s.set(s.root, "one", make_integer(1));
    // The spec is well formed as a function, with an argument block and a body; it fails only
    // because an operator cannot take three arguments. It is used again below to check the error's
    // argument.
    const tvalue three_args = s.block({s.block({s.word("a"), s.word("b"), s.word("c")}), s.block({})});
    // The size of a bitset counts bits and must be a positive multiple of 8: 16 gives two zero
    // bytes, 12 is refused, and 8.9 is cut to 8 first. Tuple parts have to fit a byte, so 256
    // fails. For functions and operators the outer block holds exactly the arguments and the body.
    // Targets that are not handled, a map or the number 300, end in invalid-arg instead of leaving
    // the result slot as it was.
    check(s, {
                 {"bitset from 16", DT_BITSET, make_integer(16), "make bitset! #{\n0000\n}"},
                 {"bitset from 12", DT_BITSET, make_integer(12), nullptr, "invalid-arg"},
                 {"bitset from 0", DT_BITSET, make_integer(0), nullptr, "invalid-arg"},
                 {"bitset from a real", DT_BITSET, text_state::real(8.9), "make bitset! #{\n00\n}"},
                 {"bitset from a binary", DT_BITSET, s.bytes("\x01"), nullptr, "invalid-arg"},
                 {"tuple", DT_TUPLE, s.block({make_integer(1), make_integer(2), make_integer(3)}), "1.2.3"},
                 {"tuple of two", DT_TUPLE, s.block({make_integer(1), make_integer(2)}), nullptr, "bad-make-arg"},
                 {"tuple part 256", DT_TUPLE, s.block({make_integer(1), make_integer(2), make_integer(256)}), nullptr,
                  "bad-make-arg"},
                 {"tuple from a paren", DT_TUPLE, s.block({}, DT_PAREN), nullptr, "invalid-arg"},
                 {"typeset from datatypes and words", DT_TYPESET,
                  s.block({text_state::datatype(DT_NONE), s.word("numbers"), s.word("text")}),
                  "make typeset! [none! integer! real! string!]"},
                 {"typeset from an empty block", DT_TYPESET, s.block({}), "make typeset! []"},
                 {"typeset from a word without value", DT_TYPESET, s.block({s.word("nothing-here")}), nullptr,
                  "no-value"},
                 {"typeset from a word of another value", DT_TYPESET, s.block({s.word("one")}), nullptr, "invalid-arg"},
                 {"typeset from an integer in the block", DT_TYPESET, s.block({make_integer(1)}), nullptr,
                  "invalid-arg"},
                 {"operator of three arguments", DT_OPERATOR, three_args, nullptr, "bad-make-arg"},
                 {"function of three values", DT_FUNCTION, s.block({s.block({}), s.block({}), s.block({})}), nullptr,
                  "bad-make-arg"},
                 {"function", DT_FUNCTION, s.block({s.block({s.word("a")}), s.block({s.word("a")})}), "func [a][a]"},
                 {"operator", DT_OPERATOR,
                  s.block({s.block({s.word("a"), s.word("b")}), s.block({s.word("b")})}), "operator [a b][b]"},
                 {"none from anything", DT_NONE, s.str("x"), "none"},
                 {"code! gives none", DT_CODE, make_integer(1), "none"},
                 {"unset", DT_UNSET, make_integer(1), ""},
                 {"a target not built here", DT_MAP, s.block({}), nullptr, "invalid-arg"},
                 {"a number beyond the datatypes", 300, make_integer(1), nullptr, "invalid-arg"},
             });
    // The string form sets one bit per byte: "a" is 97, bit 1 of byte 12.
    tvalue r{};
    const tvalue a = s.str("a");
    zn_make(s.Z, &r, DT_BITSET, &a);
    // A bitset made from text has one bit for each of the 256 byte values, hence 32 bytes however
    // short the text is.
    ASSERT_EQ(string_length(&r), 32);
    // 97 is 12 * 8 + 1, and bit 1 counted from the low end has the value 2.
    EXPECT_EQ(string_at(&r)[12], 2);
    // The explicit length keeps the zero bytes in the string. Starting at 13, the search confirms
    // that no bit is set behind the one for "a".
    EXPECT_EQ(std::string(string_at(&r), 32).find_first_not_of('\0', 13), std::string::npos);

    const tvalue spec = three_args;
    EXPECT_EQ(s.run([&] { zn_make(s.Z, &r, DT_OPERATOR, &spec); }), JUMP_ERROR);
    // The error must name the datatype that was asked for, even though operators and functions
    // take the same form of spec.
    EXPECT_EQ(s.error_arg("arg1"), "operator!");
}

// String conversion differs from molding in more than grouping. Whole minutes drop their seconds,
// so 5400 seconds read 1:30 where a mold has 1:30:00. Set-words and refinements lose their marks
// while an issue keeps its own. A block is still molded, with quotes and brackets, unlike the
// joined form that make gives for a string.
TEST(ToString, TextsAreNeverGrouped)
{
    text_state s;
    // The negative half second checks the sign: hours, minutes and seconds are all 0, so the minus
    // has to come from the fraction. The percent row shows the factor of 100: 12.345 is stored and
    // 1234.5% is written.
    const struct {
        const char* name;
        tvalue value;
        const char* text;
    } cases[] = {
        {"none", make_none(), ""},
        {"integer", make_integer(1234567), "1234567"},
        {"real", text_state::real(1234.5), "1234.5"},
        {"whole real", text_state::real(1.0), "1.0"},
        {"percent", text_state::real(12.345, DT_PERCENT), "1234.5%"},
        {"complex", text_state::complex(1000, 2000), "1000+2000i"},
        {"char", text_state::chr('z'), "z"},
        {"time without seconds", text_state::time(5400), "1:30"},
        {"time with seconds", text_state::time(5405), "1:30:05"},
        {"negative half second", text_state::time(0, -500000), "-0:00:00.500000"},
        {"string from its position", s.str("abc"), "abc"},
        {"file", s.str("a b", DT_FILE), "a b"},
        {"binary bytes", s.bytes("AB"), "AB"},
        {"lit-string", s.lit("q"), "q"},
        {"word", s.word("a"), "a"},
        {"set-word", s.word("a", DT_SET_WORD), "a"},
        {"refinement", s.word("a", DT_REFINEMENT), "a"},
        {"issue keeps its mark", s.word("a", DT_ISSUE), "#a"},
        {"path", s.block({s.word("a"), s.word("b")}, DT_GET_PATH), "ab"},
        {"datatype", text_state::datatype(DT_KWATZ), "KWATZ!"},
        {"block is molded without grouping", s.block({make_integer(1000), s.str("a")}), "[1000 \"a\"]"},
        {"task-id", text_state::two(DT_TASK_ID, 0, 12345), "0/12345"},
        {"date", text_state::date(0), "1-Jan-1970"},
        {"tuple", text_state::tuple({1, 2, 3}), "1.2.3"},
        {"logic", text_state::logic(true), "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns the new string instance directly, not through a result slot, so its datatype and
        // its place in the journal are checked on the header.
        string_instance* t = zn_to_string(s.Z, &c.value);
        EXPECT_EQ(t->header.datatype, DT_STRING);
        EXPECT_GE(t->header.slot, 0);  // journalled
        // Builds the text from the tail as its length, so a wrong tail is caught even if the bytes
        // themselves are right.
        EXPECT_EQ(std::string(t->bytes, static_cast<size_t>(t->tail)), c.text);
    }
}

// load mold v: the reader gives back the value that was molded.
#include <gtest/gtest.h>


#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "script/core/backends.h"
#include "script/core/time.h"
#include "script/reader/load.h"
#include "tests/core/text_fixture.h"

namespace {

// Turns values into text and loads the text again, then compares the result with the original. A
// corpus of values passes through s.mold, load and expect_same, where same compares payloads and a
// second mold compares texts. Further tests cover new-line markers and the values that come back
// different or not at all. Each test keeps one text_state for all its steps, since the values and
// loaded blocks belong to it. The utc helper supplies the instants for the date entries.
int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    struct tm t{};
    // The year goes in whole, not as years since 1900 as in the C library, while the month does
    // count from 0: 5 January 2019 is stored as 2019, 0, 5.
    t.tm_year = year;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    int64_t out = 0;
    EXPECT_EQ(tm2sec(&t, &out, 0, 0), 0);
    return out;
}

// The values a text loads as; an empty result with the error id when it
// cannot be read.
struct loaded {
    int code = 0;
    block_instance* block = nullptr;
    std::string error;
};

loaded load(text_state& s, const std::string& text)
{
    loaded l;
    // The block is assigned inside the protected call, so a jump out of the loader leaves it null;
    // callers must check the code before they touch it. The loader gets a bare C string, so the
    // text ends at its first NUL byte.
    l.code = s.run([&] { l.block = load_string_copy(s.Z, text.c_str()); });
    if (l.code == JUMP_ERROR)
        l.error = s.error_id();
    return l;
}

// The same datatype and value: inline payloads bit for bit (a date by its
// instant, microseconds and total zone, since the reader may split the zone
// differently between its fields), texts and spellings byte for byte,
// blocks value by value with their new-line markers.
bool same(text_state& s, const tvalue& a, const tvalue& b)
{
    if (a.datatype != b.datatype)
        return false;
    // Words compare by their molded text, so a change of letter case in the spelling counts as a
    // difference.
    if (is_word_like(a.datatype))
        return s.mold(a) == s.mold(b);
    // The lengths are compared first, which keeps memcmp within both strings.
    if (is_string_series(a.datatype))
        return string_length(&a) == string_length(&b) &&
               std::memcmp(string_at(&a), string_at(&b), static_cast<size_t>(string_length(&a))) == 0;
    if (is_block_series(a.datatype)) {
        const int32_t n = block_length(&a);
        // Marker flags count as set or not set, so two different nonzero values are equal here.
        // The lengths must match before the loop picks from both blocks by the same 1-based index.
        if (n != block_length(&b) || (block_of(&a)->header.flags != 0) != (block_of(&b)->header.flags != 0))
            return false;
        for (int32_t i = 1; i <= n; i++) {
            const tvalue* x = pick_block(&a, i);
            const tvalue* y = pick_block(&b, i);
            if ((x->flags != 0) != (y->flags != 0) || !same(s, *x, *y))
                return false;
        }
        return true;
    }
    if (a.datatype == DT_LIT_STRING) {
        std::string x, y;
        text_detail::lit_string_bytes(s.Z, &a, x);
        text_detail::lit_string_bytes(s.Z, &b, y);
        return x == y;
    }
    if (a.datatype == DT_DATE) {
        // Zone minutes count against the hours: hours 0 with minutes 330 gives -330, and hours -5
        // with minutes 30 gives -330 too, so both splits are the same zone.
        auto zone = [](const tvalue& v) { return 60 * date_zone_hours(&v) - date_zone_minutes(&v); };
        return a.w0.integer == b.w0.integer && date_microseconds(&a) == date_microseconds(&b) && zone(a) == zone(b);
    }
    if (a.datatype == DT_CHAR || a.datatype == DT_LOGIC)
        return a.w0.half.low == b.w0.half.low;
    // Comparing bits rather than doubles demands an exact real, down to the smallest one, 5e-324,
    // and would tell -0.0 from 0.0.
    if (a.datatype == DT_TIME || a.datatype == DT_INTEGER || a.datatype == DT_REAL || a.datatype == DT_PERCENT)
        return a.w0.bits == b.w0.bits;
    // The remaining datatypes, such as pairs, ranges and tuples, use both payload words. A new
    // datatype that holds a pointer needs its own case above, or it would be compared by address.
    return a.w0.bits == b.w0.bits && a.w1.bits == b.w1.bits;
}

void expect_same(text_state& s, const tvalue& original, const tvalue& back)
{
    EXPECT_TRUE(same(s, original, back)) << s.mold(back);
    // A second round gives the same text.
    EXPECT_EQ(s.mold(back), s.mold(original));
}

}  // namespace

TEST(RoundTrip, LoadMoldGivesTheValueBack)
{
    text_state s;
    // Date entries give the UTC instant, then zone minutes and zone hours. So 23:00 on 31 January
    // with one hour east is midnight on 1 February local time, which crosses a month, and 17:30
    // with 330 minutes is 12:00 local. The binary entry passes its length because a plain C string
    // would stop at the leading NUL.
    std::vector<std::pair<const char*, tvalue>> corpus = {
        {"integer", make_integer(1234567)},
        {"negative integer", make_integer(-9000000000)},
        {"largest integer", make_integer(INT64_MAX)},
        {"real", text_state::real(0.1)},
        {"grouped real", text_state::real(-1234567.25)},
        {"tiny real", text_state::real(5e-324)},
        {"huge real", text_state::real(1e300)},
        {"percent", text_state::real(0.125, DT_PERCENT)},
        {"complex", text_state::complex(3, -2)},
        {"char", text_state::chr('a')},
        {"tab char", text_state::chr(9)},
        {"caret char", text_state::chr('^')},
        {"quote char", text_state::chr('"')},
        {"NUL char", text_state::chr(0)},
        {"high char", text_state::chr(200)},
        {"pair", text_state::two(DT_PAIR, 3, -4)},
        {"range", text_state::two(DT_RANGE, 1, 10)},
        {"time", text_state::time(3723)},
        {"negative time", text_state::time(-90)},
        {"fraction of a second", text_state::time(1, 500000)},
        {"date", text_state::date(utc(2019, 1, 5))},
        {"date and time", text_state::date(utc(2018, 12, 25, 9, 30))},
        {"zone east", text_state::date(utc(2018, 12, 25, 9, 30), 0, 1)},
        {"local midnight with a zone", text_state::date(utc(2000, 1, 31, 23), 0, 1)},
        {"zone -0:30", text_state::date(utc(2000, 2, 1, 12, 30), 30, 0)},
        {"zone -5:30", text_state::date(utc(2000, 2, 1, 17, 30), 330, 0)},
        {"microseconds", text_state::date(utc(2000, 2, 1, 1), 0, 0, 250)},
        {"tuple", text_state::tuple({1, 2, 3, 255})},
        {"string", s.str("abc")},
        {"string with escapes", s.str("a\tb\n^\x01\x7f\x1e\x1f")},
        {"string with a quote", s.str("say \"hi\"")},
        {"quote and closing brace", s.str("a\"}")},
        {"quote and opening brace", s.str("{\"x")},
        {"quote, braces and caret", s.str("}}\"{^")},
        {"balanced braces", s.str("{a}")},
        {"high bytes", s.str("\xc3\xa9\xff")},
        {"empty string", s.str("")},
        {"lit-string", s.lit("a \"b\" }")},
        {"file", s.str("my file.txt", DT_FILE)},
        {"awkward file", s.str("a%b c;d\"e@f(g)\xe9", DT_FILE)},
        {"file path", s.str("dir/sub/x.z", DT_FILE)},
        {"url", s.str("http://x.org/a b?q=1", DT_URL)},
        {"email", s.str("someone@example.org", DT_EMAIL)},
        {"tag", s.str("a href=x", DT_TAG)},
        {"binary", s.bytes(std::string("\x00\x0a\xff", 3))},
        {"empty binary", s.bytes("")},
        {"issue", s.word("x-1", DT_ISSUE)},
        {"word", s.word("Foo")},
        {"set-word", s.word("a", DT_SET_WORD)},
        {"get-word", s.word("a", DT_GET_WORD)},
        {"lit-word", s.word("a", DT_LIT_WORD)},
        {"refinement", s.word("only", DT_REFINEMENT)},
        {"block", s.block({s.word("a"), s.block({make_integer(1), s.str("x\"}")}), s.block({}, DT_PAREN)})},
        {"path", s.block({s.word("a"), s.word("b"), make_integer(2)}, DT_PATH)},
        {"set-path", s.block({s.word("a"), s.word("b")}, DT_SET_PATH)},
        {"get-path", s.block({s.word("a"), s.word("b")}, DT_GET_PATH)},
        {"lit-path", s.block({s.word("a"), s.word("b")}, DT_LIT_PATH)},
    };
    for (auto& [name, value] : corpus) {
        SCOPED_TRACE(name);
        const std::string text = s.mold(value);
        SCOPED_TRACE(text);
        loaded l = load(s, text);
        // This has to stop the test, because the block is null after a failed load; corpus entries
        // after the failing one are then not run.
        ASSERT_EQ(l.code, 0) << l.error;
        // A text that split into two values could still start with the right one, so the count is
        // checked before the first cell is compared.
        ASSERT_EQ(l.block->tail - l.block->head, 1);
        expect_same(s, value, l.block->cells[l.block->head]);
    }
}

TEST(RoundTrip, NewLinesAndIndentationReadBack)
{
    text_state s;
    tvalue inner = s.block({text_state::on_new_line(make_integer(1))});
    block_of(&inner)->header.flags = 1;
    // The last word carries no marker, so a reader that marked all cells, or none, would fail the
    // comparison.
    tvalue outer = s.block({text_state::on_new_line(s.word("x")), text_state::on_new_line(inner), s.word("y")});
    block_of(&outer)->header.flags = 1;
    const std::string text = s.mold(outer);
    loaded l = load(s, text);
    ASSERT_EQ(l.code, 0) << l.error;
    const tvalue back = l.block->cells[l.block->head];
    EXPECT_EQ(s.mold(back), text);
    // This compares the marker flags themselves, on the cells and on both block headers, besides
    // the text.
    EXPECT_TRUE(same(s, outer, back));
}

// Texts that mold writes but the reader does not give back as the value.
TEST(RoundTrip, MoldsThatDoNotReadBack)
{
    text_state s;
    // Automatic precision is for reading: 2/3 comes back one unit off.
    {
        const tvalue v = text_state::real(2.0 / 3.0);
        loaded l = load(s, s.mold(v));
        ASSERT_EQ(l.code, 0);
        // The pair of checks pins the loss from both sides: the value must differ, yet by less
        // than 1e-15. Neighbouring doubles near 2/3 are about 1.1e-16 apart.
        EXPECT_NE(l.block->cells[l.block->head].w0.real, v.w0.real);
        EXPECT_NEAR(l.block->cells[l.block->head].w0.real, v.w0.real, 1e-15);
    }
    // A range with a negative bound: the reader refuses "-1-5".
    EXPECT_EQ(load(s, s.mold(text_state::two(DT_RANGE, -1, 5))).code, JUMP_ERROR);
    // A datatype molds as its name, which reads as a word; make expressions
    // load as the words and values of the expression.
    const tvalue made[] = {
        text_state::datatype(DT_INTEGER),
        text_state::typeset(type_bit(DT_INTEGER)),
        s.bytes("\x01", DT_BITSET),
    };
    for (const tvalue& v : made) {
        loaded l = load(s, s.mold(v));
        ASSERT_EQ(l.code, 0) << s.mold(v);
        EXPECT_EQ(l.block->cells[l.block->head].datatype, DT_WORD) << s.mold(v);
    }
    // A self-containing block writes its marker, which reads as a block
    // holding "...".
    tvalue b = s.block({s.word("a")});
    // The block now has two cells, the second referring to the block itself.
    append_block(s.Z, block_of(&b), &b);
    loaded l = load(s, s.mold(b));
    ASSERT_EQ(l.code, 0);
    // The loaded block is finite, yet it molds to this text, so equal text alone does not prove
    // that a value came back.
    EXPECT_EQ(s.mold(l.block->cells[l.block->head]), "[a [...]]");
}


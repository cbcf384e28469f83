// The reader from text to values: every token kind, the structure around
// them, the lenient modes and the errors, through load_string as the rest of
// the interpreter calls it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reader/reader_fixture.h"

namespace zarn::testing {
namespace {

struct load_case {
    const char* text;
    int mode;
    const char* expected;  // the values read, or "error:<id> <arg1> <arg2>"
};

// Every token kind and the edge cases of its rules. Mode 0 is strict; the
// lenient modes appear where they change the outcome.
const load_case load_cases[] = {
    // ---- empty texts and line breaks
    {"", 0, ""},
    {" \t\r\n \n", 0, ""},
    {"a\nb\n\n  c", 0, "word:a, +word:b, +word:c"},
    {"\nb", 0, "+word:b"},

    // ---- words
    {"print a-b a.b a'b Abc", 0, "word:print, word:a-b, word:a.b, word:a'b, word:Abc"},
    {"+ - * = == . .. / //", 0, "word:+, word:-, word:*, word:=, word:==, word:., word:.., word:/, word://"},
    {"< <= <> >> >= <<", 0, "word:<, word:<=, word:<>, word:>>, word:>=, word:<<"},
    {"a>b", 0, "error:invalid word! a>b"},
    {"=>", 0, "error:invalid word! =>"},
    {"->", 0, "error:invalid word! ->"},
    {"$x", 0, "error:invalid word! $x"},
    {"a,b", 0, "error:invalid word! a,b"},
    {"\x80", 0, "error:invalid word! \x80"},
    {"\x0b", 0, "error:invalid word! ^(0B)"},  // control bytes in error text are escaped
    {"a: /: +:", 0, "set-word:a, set-word:/, set-word:+"},
    {"'a 'a'b '/ '<>", 0, "lit-word:a, lit-word:a'b, lit-word:/, lit-word:<>"},
    {"'1", 0, "error:invalid lit-word! '1"},
    {"'", 0, "error:invalid lit-word! '"},
    {":a :+ :<", 0, "get-word:a, get-word:+, get-word:<"},
    {":1", 0, "error:invalid get-word! :1"},
    {":", 0, "error:invalid get-word! :"},
    // An angle-ended get-word is one word; anything else after it is a word delimiter.
    {":a< :a<> :a<b", 1, "get-word:a<, get-word:a<>, kwatz:\":a<b\""},
    {"/a /a-b", 0, "refinement:a, refinement:a-b"},
    {"/a/b", 0, "refinement:a, refinement:b"},
    {"/1", 0, "error:invalid refinement! /1"},
    {"/a:b", 0, "error:invalid refinement! /a:b"},
    {"#abc #", 0, "issue:abc, issue:"},
    // A spelling longer than 255 bytes is cut to 255.
    {"#aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     0,
     "issue:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},

    // ---- urls and emails, not decoded and decoded
    {"a:b abc:/x/y http://h.x/a%20b^-c\\d", 0,
     "url:\"a:b\", url:\"abc:/x/y\", url:\"http://h.x/a b\\x09c/d\""},
    {"a@b a@b.c 'a@b", 0, "email:\"a@b\", email:\"a@b.c\", email:\"'a@b\""},
    {"a@b%20c", 0, "email:\"a@b%20c\""},
    {"a@b:c 1@a:b", 0, "url:\"a@b:c\", url:\"1@a:b\""},
    {"1@x 1.5@x 1:30@x 1-Jan-2000@x", 0, "email:\"1@x\", email:\"1.5@x\", email:\"1:30@x\", email:\"1-Jan-2000@x\""},
    {"a@b@c", 0, "error:invalid email! a@b@c"},
    {"@a", 0, "error:invalid email! @a"},

    // ---- files
    {"%a/b.txt %\"a b\" %a%20b %", 0, "file:\"a/b.txt\", file:\"a b\", file:\"a b\", file:\"\""},
    {"%a\\b %\"x%20^\"y\"", 0, "file:\"a/b\", file:\"x%20\\\"y\""},
    {"%ab\"c", 0, "error:invalid file! %ab\"c"},
    {"%\"abc\nx", 0, "error:missing \" end-of-file"},
    {"%\"abc\nx", 1, "kwatz:\"%\\\"abc\", +word:x"},

    // ---- quoted and braced strings, lit-strings
    {"\"abc\" \"\" \"a^\"b\" \"^-^/^(41)^q\"", 0, "string:\"abc\", string:\"\", string:\"a\\\"b\", string:\"\\x09\\x0AA\\x11\""},
    {"\"ab\ncd\"", 0, "error:missing \" end-of-string"},
    {"\"abc", 0, "error:missing \" end-of-string"},
    {"\"ab\ncd\" x", 1, "kwatz:\"\\\"ab\", +word:cd, kwatz:\"\\\" x\""},
    {"{a {b} c} {a ^} b} {a^^} {x\ny}", 0, "string:\"a {b} c\", string:\"a } b\", string:\"a^\", string:\"x\\x0Ay\""},
    {"'\"a^-b\" '{c}", 0, "lit-string:\"a\\x09b\", lit-string:\"c\""},
    // A braced string or binary never closed: an error when strict (so a
    // truncated text never loads as if it were whole), dropped when lenient.
    {"x {abc", 0, "error:missing } end-of-script"},
    {"x {abc", 1, "word:x"},
    {"x #{00", 0, "error:missing } end-of-script"},
    {"x '{a", 2, "word:x"},
    {"}abc", 0, "error:invalid string! }abc"},

    // ---- binaries, chars, tags, money
    {"#{0A 0b} #{} #{\n00\tFF\r\n}", 0, "binary:\"\\x0A\\x0B\", binary:\"\", binary:\"\\x00\\xFF\""},
    {"#{0A0}", 0, "error:invalid binary! #{0A0"},
    {"#{GG} x", 1, "kwatz:\"#{GG\", word:x"},
    {"16#{FF}", 0, "error:invalid binary! 16#{FF"},
    {"#\"a\" #\"^/\" #\"^\"\" #\"^(FF)\"", 0, "char:97, char:10, char:34, char:255"},
    {"#\"\"", 0, "error:invalid char! #\"\""},
    {"#\"ab\"", 0, "error:invalid char! #\"ab\""},
    {"#\"ab\" x", 1, "kwatz:\"#\\\"ab\\\"\", word:x"},
    {"#\"a", 1, "error:missing \" end-of-char"},
    {"<a href=\"x>y\"> </a> <b^-c>", 0, "tag:\"a href=\\\"x>y\\\"\", tag:\"/a\", tag:\"b\\x09c\""},
    {"<a\nb", 0, "error:invalid tag! <a"},
    {"'$5", 0, "error:invalid money! '$5"},
    {".$5", 0, "error:invalid money! .$5"},

    // ---- integers
    {"0 42 1'000'000 1''0 12' -42 +7", 0,
     "integer:0, integer:42, integer:1000000, integer:10, integer:12, integer:-42, integer:7"},
    {"9223372036854775808 -9223372036854775809", 0, "integer:9223372036854775807, integer:-9223372036854775808"},
    {"12g", 0, "error:invalid integer! 12g"},
    {"1_000", 0, "error:invalid integer! 1_000"},
    {"0FFh 0ffh 1'A2Bh 1e5h FFh", 0, "integer:255, integer:255, integer:6699, integer:485, word:FFh"},
    {"0FFFFFFFFFFFFFFFFh 08000000000000000h 7FFFFFFFFFFFFFFFh", 0,
     "integer:-1, integer:-9223372036854775808, integer:9223372036854775807"},
    {"0FFH", 0, "error:invalid integer! 0FFH"},
    {"1FFFFFFFFFFFFFFFFh", 0, "error:invalid integer! 1FFFFFFFFFFFFFFFFh"},
    {"000000000000000001h", 0, "error:invalid integer! 000000000000000001h"},
    {"2#1010 16#ff 36#zz 2#1021 16#0xFF 1'6#F'F", 0,
     "integer:10, integer:255, integer:1295, integer:2, integer:255, integer:255"},
    {"1#1", 0, "error:invalid integer! 1#1"},
    {"37#1", 0, "error:invalid integer! 37#1"},
    {"99999999999999999999#1", 0, "error:invalid integer! 99999999999999999999#1"},
    {"2#", 0, "error:invalid integer! 2#"},

    // ---- reals and percents
    {"1.5 1,5 .5 ,5 -,5 -.5 +1,5 1'000.25 1.", 0,
     "real:1.5, real:1.5, real:0.5, real:0.5, real:-0.5, real:-0.5, real:1.5, real:1000.25, real:1"},
    {"1e3 1.5E-3 -2e+10 1e'5 -1.2.3", 0, "real:1000, real:0.0015, real:-20000000000, real:100000, real:-1.2"},
    {"1e999 -1e999", 0, "real:inf, real:-inf"},
    {"1e", 0, "error:invalid real! 1e"},
    {"1.5x", 0, "error:invalid real! 1.5x"},
    {"50% 5% 12.5% -1,5% .5%", 0,
     "percent:0.5, percent:0.050000000000000003, percent:0.125, percent:-0.014999999999999999, percent:0.0050000000000000001"},
    {"5%x", 0, "error:invalid percent! 5%x"},

    // ---- pairs, ranges, complexes
    {"640x480 640X480 -1x-2 1x 1x2-3 1'0x2'0", 0,
     "pair:640x480, pair:640x480, pair:-1x-2, pair:1x0, pair:1x2, pair:10x20"},
    {"1x2.5", 0, "error:invalid pair! 1x2.5"},
    {"1-10 1'000-2'000 10-1", 0, "range:1..10, range:1000..2000, range:10..1"},
    {"1-2i 2i -1.5j 1+i 1-i 1+i2 1+2i 1.5-0.5j 1,5+2,5i", 0,
     "complex:1,-2, complex:0,2, complex:0,-1.5, complex:1,1, complex:1,-1, complex:1,2, complex:1,2, "
     "complex:1.5,-0.5, complex:1.5,2.5"},
    // Digits on both sides of the unit after an unsigned integer and '-'.
    {"1-2i3", 0, "complex:1,-23"},
    {"1+2i3", 0, "error:invalid complex! 1+2i3"},
    {"1+2", 0, "error:invalid complex! 1+2"},
    {"1+2 x", 1, "kwatz:\"1+2\", word:x"},
    {"-1-2", 0, "error:invalid complex! -1-2"},

    // ---- tuples
    {"1.2.3 255.255.255.0 1..3 1.2. .5.6", 0, "tuple:1.2.3, tuple:255.255.255.0, tuple:1.0.3, tuple:1.2.0, tuple:0.5.6"},
    // A ',' is a decimal point here as in reals.
    {"1,2.3 ,5.6", 0, "tuple:1.2.3, tuple:0.5.6"},
    {"1.2.3.4.5.6.7.8.9.10.11.12.13.14", 0, "tuple:1.2.3.4.5.6.7.8.9.10.11.12.13.14"},
    {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15", 0, "error:invalid tuple! 1.2.3.4.5.6.7.8.9.10.11.12.13.14.15"},
    {"1.2.256", 0, "error:invalid tuple! 1.2.256"},
    {"1.2.0001", 0, "error:invalid tuple! 1.2.0001"},
    {"1.2.256\nx", 2, "kwatz:\"1.2.256\", +word:x"},
    {"1.2.x", 0, "error:invalid tuple! 1.2.x"},

    // ---- times
    {"1:30 1:30.5 -1:30 +1:30 1:2:3.25 10:20:30", 0,
     "time:5400s0us, time:90s500000us, time:-5400s0us, time:5400s0us, time:3723s250000us, time:37230s0us"},
    {"-0:00:01 -0:0.5 1:2:3:4 1:2.0000007 1:02:03,25 1'0:00", 0,
     "time:-1s0us, time:0s-500000us, time:3723s0us, time:62s0us, time:3723s250000us, time:36000s0us"},
    // A fraction holding ':' keeps its bytes up to six, read as far as digits go.
    {"1:2:3.4:5", 0, "time:3723s4us"},
    {"0:0:0.000001 0:0:0.999999 1:0:0.1234567", 0, "time:0s1us, time:0s999999us, time:3600s123456us"},
    {"1.5:30", 0, "error:invalid time! 1.5:30"},
    {"1:a", 0, "error:invalid time! 1:a"},
    {"1:", 0, "error:invalid time! 1:"},

    // ---- dates
    {"1-Feb-2000 1-feb-2000 2000-2-1 01-02-2000 1-FEB-2000", 0,
     "date:2000-02-01/00:00:00.000000, date:2000-02-01/00:00:00.000000, date:2000-02-01/00:00:00.000000, "
     "date:2000-02-01/00:00:00.000000, date:2000-02-01/00:00:00.000000"},
    // A lower-case j or i after the first '-' makes a complex attempt.
    {"1-Jan-2000", 0, "date:2000-01-01/00:00:00.000000"},
    {"1-jan-2000", 0, "error:invalid complex! 1-jan-2000"},
    {"1-jun-2000", 0, "error:invalid complex! 1-jun-2000"},
    {"1-Jun-2000 1-JUL-2000", 0, "date:2000-06-01/00:00:00.000000, date:2000-07-01/00:00:00.000000"},
    // A month ending in an upper-case T ends the field at the T.
    {"1-OCT-2000", 0, "error:invalid date! 1-OCT-2000"},
    {"1-Oct-2000 1-oct-2000", 0, "date:2000-10-01/00:00:00.000000, date:2000-10-01/00:00:00.000000"},
    {"29-Feb-2000 29-Feb-1700", 0, "date:2000-02-29/00:00:00.000000, date:1700-02-29/00:00:00.000000"},
    {"29-Feb-2001", 0, "error:invalid date! 29-Feb-2001"},
    {"29-Feb-1900", 0, "error:invalid date! 29-Feb-1900"},
    {"31-Apr-2000", 0, "error:invalid date! 31-Apr-2000"},
    {"1-13-2000", 0, "error:invalid date! 1-13-2000"},
    {"1-Foo-2000", 0, "error:invalid date! 1-Foo-2000"},
    // The calendar change of 1752: the eleven dropped days do not exist.
    {"2-Sep-1752 14-Sep-1752", 0, "date:1752-09-02/00:00:00.000000, date:1752-09-14/00:00:00.000000"},
    {"3-Sep-1752", 0, "error:invalid date! 3-Sep-1752"},
    {"13-Sep-1752", 0, "error:invalid date! 13-Sep-1752"},
    {"1752-9-4", 0, "error:invalid date! 1752-9-4"},
    // A day of 0 written after a year is the last day of the month before;
    // a first field of 0 is a year, and there is no year 0.
    {"2000-1-0 2000-3-0", 0, "date:1999-12-31/00:00:00.000000, date:2000-02-29/00:00:00.000000"},
    {"0-1-2000", 0, "error:invalid date! 0-1-2000"},
    {"1-1-0", 0, "error:invalid date! 1-1-0"},
    {"1-Jan-1", 0, "date:1-01-01/00:00:00.000000"},
    {"1-", 0, "error:invalid date! 1-"},
    // Times and zones.
    {"2000-1-2/10:30 1-Jan-2000/25:00", 0, "date:2000-01-02/10:30:00.000000, date:2000-01-02/01:00:00.000000"},
    {"1-Feb-2000/10:00:00+1:00 1-Feb-2000/10:00:00+1:00dst 1-Feb-2000T10:00:00-2", 0,
     "date:2000-02-01/09:00:00.000000 zm-60 zh0, date:2000-02-01/08:00:00.000000 zm-60 zh1, "
     "date:2000-02-01/12:00:00.000000 zm120 zh0"},
    {"1-Jan-2000T10:30:00+2:00dst", 0, "date:2000-01-01/07:30:00.000000 zm-120 zh1"},
    // A zone only follows seconds: here "30+2" is the minutes and "00" the seconds.
    {"1-Jan-2000/10:30+2:00", 0, "date:2000-01-01/10:30:00.000000"},
    {"2000-1-2/10", 0, "error:invalid date! 2000-1-2/10"},
    // Microseconds: the first six digits of the fraction, exactly.
    {"1-Jan-2000/10:00:01.000001 1-Jan-2000/10:00:01.5 1-Jan-2000/0:0:0.1234569", 0,
     "date:2000-01-01/10:00:01.000001, date:2000-01-01/10:00:01.500000, date:2000-01-01/00:00:00.123456"},
    {"1-Jan-2000/10:00:01.000003+1:30", 0, "date:2000-01-01/08:30:01.000003 zm-90 zh0"},

    // ---- blocks, parens, map literals
    {"[a [b] (c)]", 0, "block[word:a, block[word:b], paren[word:c]]"},
    {"[\na\n]", 0, "block+[+word:a]"},
    {"x\n[a] (b\n)", 0, "word:x, +block[word:a], paren+[word:b]"},
    {"[a", 0, "error:missing ] end-of-script"},
    {"(a", 2, "error:missing ) end-of-script"},
    {"[(a]", 0, "error:missing ) end-of-block"},
    {"(a]", 1, "error:missing ) end-of-block"},
    {"(a/b]", 2, "error:missing ) end-of-block"},
    {"a]", 0, "error:missing [ end-of-block"},
    {"a)", 0, "error:missing ( end-of-paren"},
    {"a] b) c", 1, "word:a, kwatz:\"]\", word:b, kwatz:\")\", word:c"},
    // The path closes at ']', which is stray inside the paren: leniently a
    // KWATZ!, but the paren is still open at the end of the text.
    {"(a/]", 1, "error:missing ) end-of-script"},
    {"(a/])", 1, "paren[path[word:a], kwatz:\"]\"]"},

    // ---- paths
    {"a/b/c a/b c", 0, "path[word:a, word:b, word:c], path[word:a, word:b], word:c"},
    {"a/", 0, "path[word:a]"},
    {"a/(b)/c a/[b]", 0, "path[word:a, paren[word:b], word:c], path[word:a, block[word:b]]"},
    {"a/1/2.5/\"s\"/:b/'c", 0, "path[word:a, integer:1, real:2.5, string:\"s\", get-word:b, lit-word:c]"},
    {"a/b: 1", 0, "set-path[word:a, word:b], integer:1"},
    {"a/1'0: a/:b: a/(b):", 0, "set-path[word:a, integer:10], set-path[word:a, get-word:b], set-path[word:a, paren[word:b]]"},
    {":a/b 'a/b", 0, "get-path[word:a, word:b], lit-path[word:a, word:b]"},
    {":a/b: 'a/b:", 0, "get-path[word:a, set-word:b], lit-path[word:a, set-word:b]"},
    {"x\na/b\nc", 0, "word:x, +path+[word:a, word:b], +word:c"},
    {":a:", 0, "error:invalid get-word! :a:"},
    {"(b): 1", 0, "error:invalid get-word! :"},

    // ---- integer paths
    {"1/2 [3/4]", 0, "task-id:1/2, block[task-id:3/4]"},
    {"x\n1/0FFh", 0, "word:x, +task-id:1/255"},
    {"1/2/3", 0, "error:invalid task-id! 1/2/3"},
    {"1/a", 0, "error:invalid task-id! 1/a"},
    {"1/2/3 x\n1/a", 1, "kwatz:\"1/2/3\", word:x, +kwatz:\"1/a\""},

    // ---- comments
    {"a ; note\nb", 0, "word:a, +word:b"},
    {"a ; note\nb", 2, "word:a, comment0:\" note\", +word:b"},
    {"\\b c \\\"x^-\" d \\{y} e", 0, "word:c, word:d, word:e"},
    {"\\b c \\\"x^-\" d \\{y} e", 2, "comment1:\"b\", word:c, comment2:\"x\\x09\", word:d, comment3:\"y\", word:e"},
    {"\\ c", 2, "comment1:\"\", word:c"},

    // ---- the script header, removed only when strict
    {"zarn [title: \"x\"] a", 0, "word:a"},
    {"zarn [title: \"x\"] a", 1, "word:zarn, block[set-word:title, string:\"x\"], word:a"},
    {"Zarn [] a", 0, "word:Zarn, block[], word:a"},
    {"zarn (x) a", 0, "word:zarn, paren[word:x], word:a"},
    {"zarn", 0, "word:zarn"},
};

TEST(Reader, EveryTokenKindAndItsEdgeCases)
{
    script_state s(true);
    reading r{s};
    for (const load_case& c : load_cases)
        EXPECT_EQ(r.load(c.text, c.mode), c.expected) << "text: " << ::testing::PrintToString(c.text) << " mode "
                                                      << c.mode;
}

TEST(Reader, TheTwoSidesOfTheCalendarChangeAreOneDayApart)
{
    script_state s(true);
    block_instance* b = nullptr;
    ASSERT_EQ(s.run([&] { b = load_string_copy(s.Z, "2-Sep-1752 14-Sep-1752 1-Jan-1970 1-Jan-2000"); }), 0);
    const tvalue* c = b->cells + b->head;
    EXPECT_EQ(date_seconds(c[1]) - date_seconds(c[0]), 86400);
    EXPECT_EQ(date_seconds(c[2]), 0);
    EXPECT_EQ(date_seconds(c[3]), 946684800);
}

TEST(Reader, ZonesOfAnySizeReadWithoutOverflow)
{
    // Found by fuzzing: a zone's hours were multiplied before any bound, which
    // overflowed for a long run of digits. The sanitizer build traps on that.
    script_state s(true);
    reading r{s};
    for (const char* text : {"1-Jan-2000/10:00:00+99999999999999999999:00", "1-Jan-2000/10:00:00-9223372036854775807:00",
                             "1-Jan-2000/10:00:00+1:99999999999999999999"}) {
        const std::string result = r.load(text, 0);
        EXPECT_FALSE(result.empty()) << text;
    }
}

TEST(Reader, DateFractionsReadBackExactlyAsWritten)
{
    // A date's microseconds are written as six digits; reading that text must
    // give the same count back. (A fraction taken as a real and scaled loses
    // one microsecond for many of them, for instance .000001.)
    script_state s(true);
    reading r{s};
    for (int us = 0; us < 1000000; us += us < 100 ? 1 : 997) {
        char text[64];
        std::snprintf(text, sizeof text, "1-Jan-2000/10:00:01.%06d 0:00:01.%06d", us, us);
        char expected[128];
        std::snprintf(expected, sizeof expected, "date:2000-01-01/10:00:01.%06d, time:1s%dus", us, us);
        ASSERT_EQ(r.load(text, 0), expected);
    }
}

TEST(Reader, ErrorsQuoteTheLineUpToTheBadToken)
{
    script_state s(true);
    reading r{s};
    const struct {
        const char* text;
        const char* near;
    } cases[] = {
        {"a b $x c", "a b $x"},
        {"a\nb 1.2.256 c", "b 1.2.256"},
        {"a\n\"bc\nd", "\"bc"},
        {"[a\nb", "b"},
        {"x\n1/2/3 y", "1/2/3"},
        {"a b] c", "a b]"},
    };
    for (const auto& c : cases) {
        r.load(c.text, 0);
        EXPECT_EQ(r.near(), c.near) << "text: " << ::testing::PrintToString(c.text);
    }
}

TEST(Reader, ALoadPutsBackTheStateItBorrowed)
{
    // The reader stacks, input, text_input and the global line start are
    // as before, whether the load returns or raises; so a later error never
    // quotes a finished (and maybe freed) text.
    script_state s(true);
    char outer[] = "outer line";
    s.Z->G->line_start = outer;
    s.Z->input = outer;
    s.Z->text_input = 0;
    const int32_t blocks = s.Z->top_of_blocks;
    const int32_t series = s.Z->top_of_series;
    const int32_t base = s.Z->base_of_series;
    for (const char* text : {"a [b (c/d e)] f", "a [b (c/d", "a [b (c/d e) 1.2.999]"}) {
        s.run([&] { load_string_copy(s.Z, text); });
        EXPECT_EQ(s.Z->G->line_start, outer) << text;
        EXPECT_EQ(s.Z->input, outer) << text;
        EXPECT_EQ(s.Z->text_input, 0) << text;
        EXPECT_EQ(s.Z->top_of_blocks, blocks) << text;
        EXPECT_EQ(s.Z->top_of_series, series) << text;
        EXPECT_EQ(s.Z->base_of_series, base) << text;
    }
    s.Z->G->line_start = nullptr;
    s.Z->input = nullptr;
}

TEST(Reader, DeepNestingGrowsTheStacks)
{
    script_state s(true);
    reading r{s};
    std::string text(100, '[');
    text += "a";
    text += std::string(100, ']');
    std::string expected = "block[";
    for (int i = 1; i < 100; i++)
        expected += "block[";
    expected += "word:a" + std::string(100, ']');
    EXPECT_EQ(r.load(text, 0), expected);
    EXPECT_EQ(s.Z->top_of_blocks, 0);
}

TEST(Reader, LoadStringWritesIntoItsTextAndTheCopyingEntriesDoNot)
{
    script_state s(true);
    char text[] = "a 1.2.3\nb";
    ASSERT_EQ(s.run([&] { load_string(s.Z, text); }), 0);
    // The LF that ended a token is a space now.
    EXPECT_STREQ(text, "a 1.2.3 b");

    // A fixed text in read-only memory: writing into it would crash.
    static const char* const fixed = "x 1.2.3\n\"s\"\n[a/b 1:30]\n";
    ASSERT_EQ(s.run([&] { load_string_copy(s.Z, fixed); }), 0);
    ASSERT_EQ(s.run([&] { do_string(s.Z, fixed); }), 0);
    EXPECT_STREQ(fixed, "x 1.2.3\n\"s\"\n[a/b 1:30]\n");
}

TEST(Reader, LongLiteralsGrowTheDecodeBufferToFit)
{
    script_state s(true);
    reading r{s};
    const std::string content(1000, 'q');
    EXPECT_EQ(r.load("\"" + content + "\"", 0), "string:\"" + content + "\"");
    EXPECT_EQ(s.Z->decode_buffer_size, 1001u);
    EXPECT_EQ(r.load("\"ab\"", 0), "string:\"ab\"");
    EXPECT_EQ(s.Z->decode_buffer_size, 1001u);
}

TEST(Reader, MapLiterals)
{
    script_state s(true);
    reading r{s};
    const load_case cases[] = {
        {"@[a 1]", 0, "map{word:a integer:1}"},
        // The map's cell never carries the new-line flag; a line break before
        // its ']' is the map's own flag. Keys are stored without flags.
        {"x\n@[\n a [b c]\n]", 0, "word:x, map+{word:a block[word:b, word:c]}"},
        // A lone last key is left out.
        {"@[a 1 b]", 0, "map{word:a integer:1}"},
        {"@[a 1 a 2]", 0, "map{word:a integer:2}"},
        {"[@[]]", 0, "block[map{}]"},
        {"@[a", 0, "error:missing ] end-of-script"},
        {"@[a 1)", 0, "error:missing ( end-of-paren"},
        // Leniently a stray ')' is a KWATZ!, which cannot be a key either.
        {"@[a 1 b ) ]", 1, "map{word:a integer:1, word:b kwatz:\")\"}"},
        {"@[a 1 ) b]", 1, "error:invalid-type kwatz! ?"},
        // A block cannot be a key; the values stored before it stay with the
        // map, which the journal frees with them.
        {"@[a \"s\" [k] 1]", 0, "error:invalid-type block! ?"},
    };
    for (const load_case& c : cases)
        EXPECT_EQ(r.load(c.text, c.mode), c.expected) << "text: " << ::testing::PrintToString(c.text);

    block_instance* b = nullptr;
    ASSERT_EQ(s.run([&] { b = load_string_copy(s.Z, "@[alpha 1 \"key\" 2 3 4]"); }), 0);
    map_instance* m = map_of(&b->cells[b->head]);
    EXPECT_EQ(m->in_use, 3u);
    const tvalue alpha = s.word("alpha");
    const tvalue* v = map_word_value(s.Z, m, &alpha);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->w0.integer, 1);
}

// ---------------------------------------------------------- console reads

// What the console's reader makes of the lines typed so far: the construct
// left open for a continuation line (with the blocks, parens and maps among
// the open ones), or the values when the entry is finished.
TEST(Reader, ConsoleReadsLeaveOpenWhatTheNextLineContinues)
{
    script_state s(true);
    reading r{s};
    const struct {
        const char* text;
        uint32_t open;
        int open_blocks;
        const char* values;  // when nothing is left open
    } cases[] = {
        {"x: [", NEST_BLOCK, 1, nullptr},
        {"x: [a (b", NEST_PAREN, 2, nullptr},
        {"x: [a (b c)\n[d", NEST_BLOCK, 2, nullptr},
        {"m: @[a 1", NEST_MAP, 1, nullptr},
        {"s: {ab", NEST_STRING, 0, nullptr},
        {"[s: {ab\ncd", NEST_STRING, 1, nullptr},
        {"b: #{0102", NEST_BINARY, 0, nullptr},
        // Finished entries, the line breaks of continued constructs kept.
        {"x: [\n1 2\n]", 0, 0, "set-word:x, block+[+integer:1, integer:2]"},
        {"s: {ab\ncd}", 0, 0, "set-word:s, string:\"ab\\x0Acd\""},
        {"b: #{01\n02}", 0, 0, "set-word:b, binary:\"\\x01\\x02\""},
        // A path at the end of the text ends there.
        {"a/b", 0, 0, "path[word:a, word:b]"},
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        console_text read{};
        ASSERT_EQ(s.run([&] { read = load_console_text(s.Z, c.text); }), 0) << c.text;
        EXPECT_EQ(read.open, c.open) << ::testing::PrintToString(c.text);
        EXPECT_EQ(read.open_blocks, c.open_blocks) << ::testing::PrintToString(c.text);
        if (c.values) {
            ASSERT_NE(read.block, nullptr) << c.text;
            EXPECT_EQ(r.block(read.block), c.values) << ::testing::PrintToString(c.text);
        } else {
            EXPECT_EQ(read.block, nullptr) << c.text;
        }
    }
    // What no further line can mend raises at once, as in any strict read.
    for (const char* text : {"a ]", "x: \"abc", "1.2.999"}) {
        EXPECT_EQ(s.run([&] { load_console_text(s.Z, text); }), JUMP_ERROR) << text;
    }
    // A whole read still refuses a braced string or binary left open.
    EXPECT_EQ(r.load("s: {ab", 0), "error:missing } end-of-script");
    EXPECT_EQ(r.load("b: #{01", 0), "error:missing } end-of-script");
}

// ---------------------------------------------------------------- do_string

block_instance* ran = nullptr;
int32_t budget_seen = -1;

TEST(DoString, HandsTheLoadedBlockToTheInstalledRunner)
{
    script_state s(true);
    reading r{s};
    set_do_string_runner([](interpreter_state* Z, block_instance* block) {
        ran = block;
        budget_seen = Z->G->ticks_left;
        Z->G->ticks_left -= 5;  // the run's instructions
    });
    s.Z->G->ticks_left = 100;
    ASSERT_EQ(s.run([&] { do_string(s.Z, "zarn [] print 1"); }), 0);
    set_do_string_runner(nullptr);
    ASSERT_NE(ran, nullptr);
    EXPECT_EQ(r.block(ran), "word:print, integer:1");
    EXPECT_EQ(budget_seen, 0);  // the run is never preempted
    EXPECT_EQ(s.Z->G->ticks_left, 95);
    ran = nullptr;
}

TEST(DoString, BudgetAfterANestedRun)
{
    const struct {
        int32_t saved, now, expected;
    } cases[] = {
        {100, -5, 95},   {0, -5, -5},  {-3, -5, -8},
        {5, -5, 1},      {5, -9, 1},   // a positive budget used up ends the slice at its next check
        {INT32_MIN, -1, INT32_MIN},    // stops at the limit instead of wrapping
        {-1, INT32_MIN, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merged_budget(c.saved, c.now), c.expected) << c.saved << " " << c.now;
}

TEST(DoString, ASyntaxErrorLeavesTheCallersBudgetAndText)
{
    script_state s(true);
    reading r{s};
    s.Z->G->ticks_left = 40;
    EXPECT_EQ(s.run([&] { do_string(s.Z, "a [b"); }), JUMP_ERROR);
    EXPECT_EQ(r.error(), "error:missing ] end-of-script");
    EXPECT_EQ(s.Z->G->ticks_left, 40);
    EXPECT_EQ(s.Z->G->line_start, nullptr);
}

}  // namespace
}  // namespace zarn::testing

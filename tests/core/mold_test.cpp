// Mold, form and path form of every datatype.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "script/core/backends.h"
#include "script/core/function.h"
#include "script/core/time.h"
#include "tests/core/text_fixture.h"

namespace {

// Builds a count of seconds from calendar parts, so the date cases can be written as readable
// dates. The month is given as 1 to 12. A failed conversion is reported by a non-fatal check, so
// the calling test goes on with whatever is in `out`.
int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    struct tm t{};
    // The full year goes in, not the years since 1900 that the C library expects in this field,
    // while the month is zero-based as usual: utc(2019, 1, 5) stores 2019 and 0.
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

// One table row: a value with the two texts expected of it. `name` serves only to identify the row
// when a check fails.
struct golden {
    const char* name;
    tvalue value;
    const char* mold;
    const char* form;
};

// Runs both conversions on every row with the same state, so settings changed on `s` beforehand
// apply to the whole table. The checks are non-fatal, and one wrong row does not hide the rows
// after it.
void check(text_state& s, const std::vector<golden>& cases)
{
    for (const golden& g : cases) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(s.mold(g.value), g.mold);
        EXPECT_EQ(s.form(g.value), g.form);
    }
}

// Sets the flag that puts a block's closing bracket on a line of its own. The flag sits in the
// block record, not in the cell, so each cell that refers to this block sees it, although the cell
// itself is passed and returned by value.
tvalue with_record_new_line(tvalue block)
{
    block_of(&block)->header.flags = 1;
    return block;
}

}  // namespace

// Covers the datatypes whose value is in the cell itself. Mold groups digits by three and form
// does not, while pairs stay ungrouped in both. Times add seconds and microseconds before the sign
// is chosen: -2 s and 500000 us make -1.5 s, hence -0:00:01.500000. A char uses only its low byte,
// so 0x141 gives 0x41, the letter A. An imaginary part of -1 drops its digit and leaves "3-i".
TEST(Mold, InlineValues)
{
    text_state s;
    check(s, {
                 {"none", make_none(), "none", "none"},
                 {"unset has no text", make_unset(), "", ""},
                 {"true", text_state::logic(true), "true", "true"},
                 {"false", text_state::logic(false), "false", "false"},
                 {"integer grouped in mold only", make_integer(1234567), "1'234'567", "1234567"},
                 {"negative integer", make_integer(-1000), "-1'000", "-1000"},
                 {"short integer", make_integer(999), "999", "999"},
                 {"real", text_state::real(-1234.5), "-1'234.5", "-1234.5"},
                 {"whole real", text_state::real(100.0), "100.0", "100.0"},
                 {"percent", text_state::real(0.125, DT_PERCENT), "12.5%", "12.5%"},
                 {"complex", text_state::complex(1234, 0.5), "1'234+0.5i", "1234+0.5i"},
                 {"complex unit only", text_state::complex(3, -1), "3-i", "3-i"},
                 {"char", text_state::chr('a'), "#\"a\"", "a"},
                 {"char tab", text_state::chr(9), "#\"^-\"", "\t"},
                 {"char caret", text_state::chr('^'), "#\"^^\"", "^"},
                 {"char quote", text_state::chr('"'), "#\"^\"\"", "\""},
                 {"char low byte only", text_state::chr(0x141), "#\"A\"", "A"},
                 {"pair never grouped", text_state::two(DT_PAIR, 3000, -4), "3000x-4", "3000x-4"},
                 {"range", text_state::two(DT_RANGE, 1, 10), "1-10", "1-10"},
                 // Reads back only through its parts: the reader refuses "-1-5".
                 {"range with a negative bound", text_state::two(DT_RANGE, -1, 5), "-1-5", "-1-5"},
                 {"time", text_state::time(3723), "1:02:03", "1:02:03"},
                 {"negative time", text_state::time(-90), "-0:01:30", "-0:01:30"},
                 {"half a second", text_state::time(0, 500000), "0:00:00.500000", "0:00:00.500000"},
                 {"mixed signs are summed", text_state::time(1, -500000), "0:00:00.500000", "0:00:00.500000"},
                 {"negative mixed signs", text_state::time(-2, 500000), "-0:00:01.500000", "-0:00:01.500000"},
                 {"tuple", text_state::tuple({1, 2, 3}), "1.2.3", "1.2.3"},
                 {"long tuple", text_state::tuple({255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}),
                  "255.0.0.0.0.0.0.0.0.0.0.0.0.9", "255.0.0.0.0.0.0.0.0.0.0.0.0.9"},
                 {"datatype", text_state::datatype(DT_INTEGER), "integer!", "integer!"},
                 {"KWATZ! keeps its capitals", text_state::datatype(DT_KWATZ), "KWATZ!", "KWATZ!"},
                 {"reserved datatype", text_state::datatype(DT_MONEY), "money!", "money!"},
                 {"datatype number beyond the table", text_state::datatype(900), "unknown!", "unknown!"},
                 {"typeset", text_state::typeset(type_bit(DT_INTEGER) | type_bit(DT_REAL)),
                  "make typeset! [integer! real!]", "integer! real!"},
                 {"task-id", text_state::two(DT_TASK_ID, 0, 12345), "0/12'345", "0/12345"},
             });
}

// The arguments after the seconds are zone minutes, zone hours and microseconds. The instant is in
// UTC and the text shows local time. Zone hours count eastwards, so 23:00 on 31 January with 1
// hour becomes 00:00 on 1 February. Zone minutes count westwards: 17:30 with 330 minutes is 12:00
// at -5:30. The time is left out only for midnight with no zone and no microseconds.
TEST(Mold, Dates)
{
    text_state s;
    check(s, {
                 {"midnight UTC has no time", text_state::date(utc(2019, 1, 5)), "5-Jan-2019", "5-Jan-2019"},
                 {"time of day", text_state::date(utc(2018, 12, 25, 9, 30)), "25-Dec-2018/09:30:00",
                  "25-Dec-2018/09:30:00"},
                 {"zone east", text_state::date(utc(2018, 12, 25, 9, 30), 0, 1), "25-Dec-2018/10:30:00+1:00",
                  "25-Dec-2018/10:30:00+1:00"},
                 // Local midnight in a zone keeps its time and zone, so it reads back
                 // as the same instant.
                 {"local midnight with a zone", text_state::date(utc(2000, 1, 31, 23), 0, 1),
                  "1-Feb-2000/00:00:00+1:00", "1-Feb-2000/00:00:00+1:00"},
                 // The reader keeps -0:30 as 30 zone minutes and 0 zone hours.
                 {"zone between -1:00 and 0:00", text_state::date(utc(2000, 2, 1, 12, 30), 30, 0),
                  "1-Feb-2000/12:00:00-0:30", "1-Feb-2000/12:00:00-0:30"},
                 {"zone west", text_state::date(utc(2000, 2, 1, 17, 30), 330, 0), "1-Feb-2000/12:00:00-5:30",
                  "1-Feb-2000/12:00:00-5:30"},
                 {"microseconds", text_state::date(utc(2000, 2, 1), 0, 0, 250), "1-Feb-2000/00:00:00.000250",
                  "1-Feb-2000/00:00:00.000250"},
                 {"before the calendar change", text_state::date(utc(1752, 9, 2, 23, 59, 59)),
                  "2-Sep-1752/23:59:59", "2-Sep-1752/23:59:59"},
             });
}

// Mold writes text so that it can be read back, with delimiters and escapes, while form gives the
// bare bytes. Binary and bitset values are the exception, with the same text in both modes.
TEST(Mold, Texts)
{
    text_state s;
    // In the escapes row, tab becomes ^-, line feed ^/, caret ^^, byte 1 ^A and byte 127 ^~. A
    // double quote in the text switches the delimiters to braces, and only then are braces
    // escaped. Bitset bytes are written with their bits in reverse order: 01 80 03 gives 80 01 C0.
    // Samples that hold a zero byte pass an explicit length, since a plain literal would end at
    // that byte.
    check(s, {
                 {"string", s.str("abc"), "\"abc\"", "abc"},
                 {"escapes", s.str("a\tb\n^\x01\x7f"), "\"a^-b^/^^^A^~\"", "a\tb\n^\x01\x7f"},
                 {"double quote gives braces", s.str("a\"b"), "{a\"b}", "a\"b"},
                 // Braces inside the brace form are escaped, balanced or not.
                 {"quote and closing brace", s.str("a\"}"), "{a\"^}}", "a\"}"},
                 {"quote and opening brace", s.str("{\"x"), "{^{\"x}", "{\"x"},
                 {"braces without a quote stay", s.str("{a}"), "\"{a}\"", "{a}"},
                 {"high bytes stay", s.str("\xc3\xa9"), "\"\xc3\xa9\"", "\xc3\xa9"},
                 {"lit-string", s.lit("a b"), "'\"a b\"", "a b"},
                 {"lit-string with a quote", s.lit("x\"y"), "'{x\"y}", "x\"y"},
                 {"tag", s.str("a href=\"x\"", DT_TAG), "<a href=\"x\">", "a href=\"x\""},
                 {"email written bare", s.str("a^b@c.org", DT_EMAIL), "a^b@c.org", "a^b@c.org"},
                 {"file", s.str("my file.txt", DT_FILE), "%my%20file.txt", "my file.txt"},
                 {"file with an at sign", s.str("a@b", DT_FILE), "%a%40b", "a@b"},
                 {"url", s.str("http://x.org/a b?q=1@2", DT_URL), "http://x.org/a%20b?q=1@2",
                  "http://x.org/a b?q=1@2"},
                 {"binary", s.bytes(std::string("\x00\x0a\xff", 3)), "#{000AFF}", "#{000AFF}"},
                 {"empty binary", s.bytes(""), "#{}", "#{}"},
                 {"KWATZ!", s.bytes("1a$", DT_KWATZ), "#{316124}", "#{316124}"},
                 {"bitset bits reversed", s.bytes(std::string("\x01\x80\x03", 3), DT_BITSET),
                  "make bitset! #{\n8001C0\n}", "make bitset! #{\n8001C0\n}"},
             });
    // From the position to the tail.
    tvalue b = s.str("abcdef");
    // The position is a zero-based offset kept in the cell, so 3 skips "abc" and the string record
    // stays as it was.
    b.w1.half.low = 3;
    EXPECT_EQ(s.mold(b), "\"def\"");
    // A position past the tail (9 in a string of 6 bytes) must give an empty string instead of
    // reading beyond the text.
    b.w1.half.low = 9;
    EXPECT_EQ(s.mold(b), "\"\"");
}

// The marks that tell the kinds of word apart (colon, quote, slash, hash) are part of the mold
// only. The form is the bare spelling, so different kinds of word can share one form.
TEST(Mold, Words)
{
    text_state s;
    check(s, {
                 {"word keeps its spelling", s.word("Foo"), "Foo", "Foo"},
                 {"set-word", s.word("a", DT_SET_WORD), "a:", "a"},
                 {"get-word", s.word("a", DT_GET_WORD), ":a", "a"},
                 {"lit-word", s.word("a", DT_LIT_WORD), "'a", "a"},
                 {"refinement", s.word("only", DT_REFINEMENT), "/only", "only"},
                 {"issue", s.word("x1", DT_ISSUE), "#x1", "x1"},
             });
}

// Mold separates the values of a block with spaces and those of a path with slashes. Form writes
// the values with nothing between them and without brackets, at any depth, so [a "b" 3'000]
// becomes ab3000. An empty path has no text at all, not even a slash.
TEST(Mold, BlocksParensAndPaths)
{
    text_state s;
    const tvalue abc = s.block({s.word("a"), s.word("b"), s.word("c")});
    const tvalue path = s.block({s.word("a"), s.word("b")}, DT_PATH);
    check(s, {
                 {"block", abc, "[a b c]", "abc"},
                 {"empty block", s.block({}), "[]", ""},
                 {"mixed block", s.block({s.word("a"), s.str("b"), make_integer(3000)}), "[a \"b\" 3'000]", "ab3000"},
                 {"paren", s.block({make_integer(1), s.word("+"), make_integer(2)}, DT_PAREN), "(1 + 2)", "1+2"},
                 {"nested", s.block({s.block({make_integer(1)}), s.block({s.block({})}, DT_PAREN)}), "[[1] ([])]",
                  "1"},
                 {"path", path, "a/b", "ab"},
                 {"set-path", s.block({s.word("a"), s.word("b")}, DT_SET_PATH), "a/b:", "ab"},
                 {"get-path", s.block({s.word("a"), s.word("b")}, DT_GET_PATH), ":a/b", "ab"},
                 {"lit-path", s.block({s.word("a"), s.word("b")}, DT_LIT_PATH), "'a/b", "ab"},
                 {"empty path", s.block({}, DT_PATH), "", ""},
                 {"path in a block", s.block({path, make_integer(1)}), "[a/b 1]", "ab1"},
             });
    // Path mode applies to an ordinary block too: the brackets go and slashes join the values.
    EXPECT_EQ(s.mold(abc, MODE_PATH), "a/b/c");
    // Numbers are not grouped in path mode, so 1000 does not become 1'000 as it would in a mold.
    EXPECT_EQ(s.mold(s.block({s.word("a"), make_integer(1000)}), MODE_PATH), "a/1000");

    // Read from the four lines "[", "a", "b", "]": each value on its own line,
    // the closing bracket on a line of its own.
    const tvalue lines = with_record_new_line(s.block({text_state::on_new_line(s.word("a")),
                                                       text_state::on_new_line(s.word("b"))}));
    // Two separate marks are at work here. The mark on each cell starts a new line before that
    // value, and the flag on the record moves the closing bracket to its own line.
    EXPECT_EQ(s.mold(lines), "[\n    a\n    b\n]");
    // Nested blocks indent by four more spaces a level; the form ignores lines.
    const tvalue inner = with_record_new_line(s.block({text_state::on_new_line(make_integer(1))}));
    // The inner block needs both marks: its cell is marked to begin on a new line, and its record
    // is flagged so that its own bracket closes on a separate line.
    const tvalue outer = with_record_new_line(s.block({text_state::on_new_line(s.word("x")), text_state::on_new_line(inner)}));
    // The closing bracket is indented one level less than the values before it: the inner bracket
    // has four spaces where its value has eight.
    EXPECT_EQ(s.mold(outer), "[\n    x\n    [\n        1\n    ]\n]");
    EXPECT_EQ(s.form(outer), "x1");
    // Line marks have no effect in path mode either, and the nested block adds its value without
    // brackets.
    EXPECT_EQ(s.mold(outer, MODE_PATH), "x/1");
    // A marked value after others starts its line without a space.
    EXPECT_EQ(s.mold(s.block({s.word("a"), text_state::on_new_line(s.word("b"))})), "[a\n    b]");
}

// A value that is reached again while it is still being written is cut short with dots. Without
// that rule these molds would recurse without end.
TEST(Mold, SelfContainingValuesTerminate)
{
    text_state s;
    // b: [a]  append/only b b
    tvalue b = s.block({s.word("a")});
    // Appends the block as a single cell of itself, so the second value of `b` refers to the
    // record of `b`.
    append_block(s.Z, block_of(&b), &b);
    EXPECT_EQ(s.mold(b), "[a [...]]");
    // Form leaves out the brackets around the dots as it does around any block.
    EXPECT_EQ(s.form(b), "a...");

    // A cycle two levels down: x holds y, y holds x.
    tvalue x = s.block({make_integer(1)});
    // The second block is a paren so that the expected texts show which of the two was met again:
    // the dots stand in the brackets of the repeated value.
    tvalue y = s.block({make_integer(2)}, DT_PAREN);
    append_block(s.Z, block_of(&x), &y);
    append_block(s.Z, block_of(&y), &x);
    EXPECT_EQ(s.mold(x), "[1 (2 [...])]");
    // Starting from the other end of the cycle, the repeated value is the paren, hence round
    // brackets around the dots.
    EXPECT_EQ(s.mold(y), "(2 [1 (...)])");

    // The same block twice side by side is not a cycle.
    tvalue leaf = s.block({make_integer(7)});
    // Only a value that is still open counts as met again. Once the first `leaf` is finished, the
    // second one has to be written in full.
    EXPECT_EQ(s.mold(s.block({leaf, leaf})), "[[7] [7]]");

    // A context holding itself.
    context_record* c = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    // Puts the new context in the journal, which is what frees it later, since no value holds it.
    enter_new(s.Z, &c->header);
    // The cell is written in place, so the context keeps no hold on itself
    // and is freed once by the journal.
    s.set(c, "me", make_none());
    *s.get(c, "me") = context_value(c);
    EXPECT_EQ(s.mold(context_value(c)), "context [\n    me:\tcontext [...]\n]");
    *s.get(c, "me") = make_none();

    // mold itself, as the error constructors call it.
    string_instance* m = mold(s.Z, &b);
    // The text is taken by its length in `tail`, so the check does not depend on a terminating
    // zero.
    EXPECT_EQ(std::string(m->bytes, static_cast<size_t>(m->tail)), "[a [...]]");
    // The caller owns the string that mold returns and has to free it.
    free_string(s.Z, m);
}

// A context is written with one line for each word, a tab after the colon and four spaces for each
// level. A function's text depends on its kind, on whether it takes arguments and on whether it
// has a body.
TEST(Mold, ContextsAndFunctions)
{
    text_state s;
    context_record* c = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &c->header);
    s.set(c, "a", make_integer(1000));
    s.set(c, "b", s.block({s.word("x")}));
    EXPECT_EQ(s.mold(context_value(c)), "context [\n    a:\t1'000\n    b:\t[x]\n]");
    // Contexts are written the same way in every mode but the numbers.
    EXPECT_EQ(s.form(context_value(c)), "context [\n    a:\t1000\n    b:\tx\n]");
    // An empty context still puts its closing bracket on a line of its own, unlike an empty block,
    // which is written as [].
    context_record* empty = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &empty->header);
    EXPECT_EQ(s.mold(context_value(empty)), "context [\n]");
    // Nested contexts indent.
    s.set(c, "b", context_value(empty));
    EXPECT_EQ(s.mold(context_value(c)), "context [\n    a:\t1'000\n    b:\tcontext [\n    ]\n]");
    // An error! is a context of its own datatype.
    tvalue e = context_value(empty);
    // Only this copy of the cell is changed. The leading word of the text comes from the datatype
    // in the cell, so the same record can mold as a context or as an error.
    e.datatype = DT_ERROR;
    EXPECT_EQ(s.mold(e), "error [\n]");

    const tvalue spec = s.block({s.word("a"), s.word("b")});
    const tvalue body = s.block({s.word("a"), s.word("+"), s.word("b")});
    function_record* f = make_func(s.Z, &spec, &body, 0);
    EXPECT_EQ(s.mold(function_value(f)), "func [a b][a + b]");
    const tvalue no_args = s.block({});
    // An empty argument block selects the short "does" text, which leaves the arguments out.
    function_record* d = make_func(s.Z, &no_args, &body, 0);
    EXPECT_EQ(s.mold(function_value(d)), "does [a + b]");
    // With no body, the number passed last is written after the arguments in its place.
    function_record* native = make_func(s.Z, &spec, nullptr, 35);
    EXPECT_EQ(s.mold(function_value(native)), "native [a b] 35");
    // Here the datatype is changed in the function record, and the cell is made again from it
    // before each mold. Operators have a text of their own both with a body and without.
    native->header.datatype = DT_OPERATOR;
    EXPECT_EQ(s.mold(function_value(native)), "native-op [a b] 35");
    f->header.datatype = DT_OPERATOR;
    EXPECT_EQ(s.mold(function_value(f)), "operator [a b][a + b]");
}

TEST(Mold, Comments)
{
    text_state s;
    // Styles 0 and 1 have an opening mark only, while 2 and 3 also close with a quote or a brace.
    // The space after the opening mark belongs to the comment's own text.
    const struct {
        int style;
        const char* mold;
    } cases[] = {{0, "; note"}, {1, "\\ note"}, {2, "\\\" note\""}, {3, "\\{ note}"}};
    for (const auto& c : cases) {
        tvalue v = s.bytes(" note", DT_COMMENT);
        // The style is stored in the string record, so it has to be set before the value is
        // molded.
        string_of(&v)->comment_style = c.style;
        EXPECT_EQ(s.mold(v), c.mold) << c.style;
    }
}

// Changes settings between molds on one state and expects the next mold to follow them, so a
// formatter must not keep a setting from an earlier value.
TEST(Mold, SettingsAreReadAtEachValue)
{
    text_state s;
    const tvalue numbers = s.block({make_integer(1234), text_state::real(1234567.25)});
    EXPECT_EQ(s.mold(numbers), "[1'234 1'234'567.25]");
    // A separation of 0 turns grouping off for integers. Reals have their own setting and need
    // their own change.
    s.setting("integer", "separation", make_integer(0));
    // Groups of 19 digits are longer than the seven digits of this number, so no separator is
    // written.
    s.setting("real", "separation", make_integer(19));
    EXPECT_EQ(s.mold(numbers), "[1234 1234567.25]");
    s.setting("integer", "separation", make_integer(1));
    EXPECT_EQ(s.mold(make_integer(123)), "1'2'3");
    // A setting of another datatype turns grouping off rather than failing.
    s.setting("integer", "separation", s.str("3"));
    EXPECT_EQ(s.mold(make_integer(1234)), "1234");

    // With five significant digits, 12345.678 is rounded to 12346. Grouping by three and the ".0"
    // of a whole real then give 12'346.0.
    s.setting("real", "digits", make_integer(5));
    s.setting("real", "separation", make_integer(3));
    EXPECT_EQ(s.mold(text_state::real(12345.678)), "12'346.0");

    s.setting("real", "digits", make_integer(0));
    // With the prefix on, the unit goes between the sign and the number: 3+i2 in place of 3+2i.
    s.setting("complex", "prefix", text_state::logic(true));
    EXPECT_EQ(s.mold(text_state::complex(3, 2)), "3+i2");
    s.setting("complex", "prefix", text_state::logic(false));
    s.setting("complex", "imaginary", s.lit("j"));
    EXPECT_EQ(s.mold(text_state::complex(3, 2)), "3+2j");
    // The unit is written as it stands, whatever bytes it holds.
    s.setting("complex", "imaginary", s.lit("%d%s"));
    EXPECT_EQ(s.mold(text_state::complex(3, 2)), "3+2%d%s");
}

TEST(Mold, MissingSettingRaisesInvalidPath)
{
    text_state s;
    context_record* options = context_of(s.get(s.system, "options"));
    // Breaks the path to the number settings at `format`, so a lookup of the integer settings can
    // get no further than that step.
    s.set(options, "format", make_none());
    // Texts without numbers need no setting.
    EXPECT_EQ(s.mold(s.block({s.word("a"), s.str("b")})), "[a \"b\"]");

    // The output string is made outside the guarded call so that it outlives the jump and its
    // partial text can be examined.
    string_instance* out = make_string(s.Z, nullptr, 20);
    const tvalue block = s.block({s.word("a"), make_integer(1)});
    // The run helper returns the code of the jump, which lets the test go on after the error is
    // raised.
    EXPECT_EQ(s.run([&] { zn_value2string(s.Z, &block, out, MODE_MOLD, 0); }), JUMP_ERROR);
    EXPECT_EQ(s.error_id(), "invalid-path");
    // The first step past the broken one is named.
    EXPECT_EQ(s.error_arg("arg1"), "integer");
    // What was written before the number stays.
    EXPECT_EQ(std::string(out->bytes, static_cast<size_t>(out->tail)), "[a ");
    // The jump leaves the output string with the test, which frees it here.
    free_string(s.Z, out);

    // An error whose message molds a number still ends (its own texts use
    // the defaults) and reports the missing setting.
    EXPECT_EQ(s.run([&] { invalid_argument(s.Z, &block); }), JUMP_ERROR);
    // The missing setting wins over the error that was being built: its message has to mold the
    // block, and the integer in there needs the lost setting.
    EXPECT_EQ(s.error_id(), "invalid-path");
}

// A host may bound the text of one value: a string that would take the
// text past the bound, or the next part once the text is past it, raises
// JUMP_TOO_BIG; within the bound, and once the bound is lifted, the same
// value molds in full.
TEST(Mold, TextLengthBound)
{
    text_state s;
    // Molds to 12 bytes, ten digits and two quotes, so a bound of 12 just fits and a bound of 9
    // does not.
    const tvalue ten = s.str("0123456789");
    // Molds to 27 bytes: two strings of 12, a space and two brackets. With a bound of 20 the first
    // string fits, and the second would take the text past it.
    const tvalue two = s.block({ten, ten});
    const struct {
        const char* name;
        int64_t bound;
        tvalue value;
        int code;  // 0: molded
    } cases[] = {
        {"a string within", 12, ten, 0},
        {"a string past", 9, ten, JUMP_TOO_BIG},
        {"the second string past", 20, two, JUMP_TOO_BIG},
        {"both within", 30, two, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The swap returns the bound that was set before. The bound is not tied to `s`, so each
        // turn puts the old one back, or it would stay in force for later molds.
        const int64_t before = swap_text_length_bound(c.bound);
        string_instance* out = make_string(s.Z, nullptr, 40);
        EXPECT_EQ(s.run([&] { zn_value2string(s.Z, &c.value, out, MODE_MOLD, 0); }), c.code);
        swap_text_length_bound(before);
        free_string(s.Z, out);
    }
    // Shows that a refused mold leaves nothing behind that would shorten a later one.
    EXPECT_EQ(s.mold(two), "[\"0123456789\" \"0123456789\"]");
}

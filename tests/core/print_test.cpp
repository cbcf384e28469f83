// Console printing: the plain form, the result display, the result line,
// error values and the PRIN and PRINT opcodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "script/core/function.h"
#include "script/vm/print_ops.h"
#include "tests/core/text_fixture.h"

namespace {

// Returns what `work` writes to standard output. The first flush keeps earlier buffered text out
// of the capture, and the second brings buffered text of `work` into it. Calls must not be nested,
// because GoogleTest allows one stdout capture at a time, and `work` has to return normally for
// the capture to be ended.
template <class Work>
std::string captured(Work&& work)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    work();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string prin(text_state& s, const tvalue& v)
{
    return captured([&] { zn_prin(s.Z, &v); });
}

// The result display, as opposed to the plain form from `prin`: strings get their quotes and
// escapes, blocks their brackets, and long values are cut.
std::string display(text_state& s, const tvalue& v)
{
    return captured([&] { print_tvalue(s.Z, &v, 0); });
}

// Stands in for do_string: records each script text run and what
// system/last-error said at that moment, and writes "== " for the result
// prefix.
struct runner_log {
    // The three lists grow together, so the same index in each describes the same run.
    std::vector<std::string> texts;
    std::vector<std::string> error_ids;
    std::vector<int> traces;
    text_state* s = nullptr;
};
// The runner is a plain function pointer and can carry no data of its own, so it finds its log
// through this variable.
runner_log* log_target = nullptr;

// Only records and runs no script, so it must read the error and the trace at the time of the
// call, before the printing code can put them back. It needs `log_target` to be set.
void recording_runner(interpreter_state* Z, const char* text)
{
    log_target->texts.push_back(text);
    log_target->error_ids.push_back(log_target->s->error_id());
    log_target->traces.push_back(Z->trace);
    if (std::string(text) == "prin system/console/result")
        console_write("== ", 3);
}

// Installs the recording runner for the length of a scope. The global pointer refers to the member
// `log`, so the object has to stay where it was made.
struct runner_installed {
    runner_log log;
    explicit runner_installed(text_state& s)
    {
        log.s = &s;
        log_target = &log;
        console_do_string = recording_runner;
    }
    ~runner_installed()
    {
        // Both pointers are cleared, not restored to earlier values, so two of these must not be
        // alive at once.
        console_do_string = nullptr;
        log_target = nullptr;
    }
};

}  // namespace

// Plain printing drops string quotes and the outer brackets of a block, but groups digits as mold
// does. Seconds are shown only when they are not zero: 5400 gives 1:30 and 5 gives 0:00:05. Some
// values with no plain text show their datatype between question marks.
TEST(Prin, PlainForms)
{
    text_state s;
    tvalue one_value_path = s.block({s.word("a")}, DT_PATH);
    tvalue f = s.block({});
    const tvalue spec = s.block({});
    f = function_value(make_func(s.Z, &spec, &spec, 0));
    // Line feeds inside strings come out as CR LF. In the last row the separating space is left
    // out because the text before it ended with a line feed.
    const struct {
        const char* name;
        tvalue value;
        const char* text;
    } cases[] = {
        {"block", s.block({make_integer(1), s.str("a b"), s.word("c")}), "1 a b c"},
        {"grouped integer", make_integer(1000), "1'000"},
        {"grouped real", text_state::real(1234.5), "1'234.5"},
        {"time without seconds", text_state::time(5400), "1:30"},
        {"time with seconds", text_state::time(5), "0:00:05"},
        {"negative time", text_state::time(-5400), "-1:30"},
        {"path", s.block({s.word("a"), s.word("b")}, DT_PATH), "a/b"},
        {"one-value path", one_value_path, "a/"},
        {"empty path", s.block({}, DT_PATH), "?path!?"},
        {"empty set-path", s.block({}, DT_SET_PATH), ""},
        {"set-path", s.block({s.word("a"), s.word("b")}, DT_SET_PATH), "a/b:"},
        {"lit-path", s.block({s.word("a"), s.word("b")}, DT_LIT_PATH), "'a/b"},
        {"function", f, "?function!?"},
        {"unset", make_unset(), "?unset!?"},
        {"none", make_none(), "none"},
        {"char", text_state::chr('x'), "x"},
        {"string line feeds become CR LF", s.str("a\nb"), "a\r\nb"},
        {"file unescaped", s.str("my file", DT_FILE), "my file"},
        {"tag", s.str("b", DT_TAG), "<b>"},
        {"binary", s.bytes("\x01\xab"), "#{01AB}"},
        {"bitset", s.bytes("\x01", DT_BITSET), "make bitset! #{\n80\r\n}"},
        {"issue", s.word("x", DT_ISSUE), "#x"},
        {"set-word", s.word("a", DT_SET_WORD), "a"},
        {"refinement", s.word("a", DT_REFINEMENT), "a"},
        {"lit-string", s.lit("q r"), "q r"},
        {"datatype", text_state::datatype(DT_KWATZ), "KWATZ!"},
        {"typeset", text_state::typeset(type_bit(DT_NONE) | type_bit(DT_KWATZ)), "none! KWATZ!"},
        {"tuple", text_state::tuple({1, 2, 3}), "1.2.3"},
        {"task-id grouped", text_state::two(DT_TASK_ID, 0, 1234), "0/1'234"},
        {"date", text_state::date(0), "1-Jan-1970"},
        {"pair", text_state::two(DT_PAIR, 3, 4), "3x4"},
        {"no space after a line feed", s.block({s.str("x\n"), s.str("y")}), "x\r\ny"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prin(s, c.value), c.text);
    }
}

// `last_char` holds the last byte written to the console, across separate calls. The newline
// checks expect a line feed because that is the second byte of CR LF.
TEST(Prin, LastCharFollowsEveryWrite)
{
    text_state s;
    prin(s, s.str("ab"));
    EXPECT_EQ(last_char, 'b');
    prin(s, s.str("a\n"));
    EXPECT_EQ(last_char, '\n');
    captured([] { console_newline(); });
    EXPECT_EQ(last_char, '\n');
    // An empty text writes nothing and leaves it.
    prin(s, s.str("z"));
    prin(s, s.str(""));
    EXPECT_EQ(last_char, 'z');
}

TEST(Prin, SelfContainingBlocksTerminate)
{
    text_state s;
    tvalue b = s.block({s.word("a")});
    append_block(s.Z, block_of(&b), &b);
    // The outer block is printed without brackets, but the mark for a repeated block has brackets
    // of its own in both forms.
    EXPECT_EQ(prin(s, b), "a [...]");
    EXPECT_EQ(display(s, b), "[a [...]]");

    tvalue x = s.block({make_integer(1)});
    tvalue y = s.block({make_integer(2)});
    append_block(s.Z, block_of(&x), &y);
    append_block(s.Z, block_of(&y), &x);
    // The plain form shows no brackets for the nested block either, so only the repeated one is
    // visible as a block.
    EXPECT_EQ(prin(s, x), "1 2 [...]");
    EXPECT_EQ(display(s, x), "[1 [2 [...]]]");
}

TEST(Prin, ImaginaryUnitIsWrittenAsItStands)
{
    text_state s;
    // Passed to printf as a format, this unit would read an argument that is not there and write
    // through a pointer, so it has to be written as data.
    s.setting("complex", "imaginary", s.lit("%d%n"));
    EXPECT_EQ(prin(s, text_state::complex(3, 2)), "3+2%d%n");
    EXPECT_EQ(last_char, 'n');
}

// Checks the bounded form used to show results. Strings and binaries stop after 128 bytes and
// blocks after 64 values. A cut value ends in three dots without its closing quote, brace or
// bracket, which tells it apart from one that just fits.
TEST(PrintTvalue, ResultDisplay)
{
    text_state s;
    const std::string long_text(200, 'x');
    std::string hundred = "[";
    std::string long_hex = "#{";
    for (int i = 0; i < 128; i++)
        long_hex += "41";
    long_hex += "...";
    for (int i = 1; i <= 64; i++)
        hundred += std::to_string(i) + " ";
    // Each number adds a space after itself, so the text ends in "64 ..." with no bracket.
    hundred += "...";
    tvalue big = s.block({});
    for (int i = 1; i <= 100; i++) {
        const tvalue n = make_integer(i);
        append_block(s.Z, block_of(&big), &n);
    }
    tvalue lines = s.block({text_state::on_new_line(s.word("a"))});
    // Flags the record so that the closing bracket gets its own line. The console writes both line
    // ends as CR LF.
    block_of(&lines)->header.flags = 1;
    // The display does not match mold everywhere: the caret in an email is doubled here, a path of
    // one value keeps its slash, and a time without seconds shows hours and minutes only.
    const struct {
        const char* name;
        tvalue value;
        std::string text;
    } cases[] = {
        {"long string cut", s.str(long_text.c_str()), std::string(1, '"') + std::string(128, 'x') + "..."},
        {"128 bytes fit", s.str(std::string(128, 'y').c_str()), std::string(1, '"') + std::string(128, 'y') + '"'},
        {"block of 100 integers", big, hundred},
        {"caret and line feed", s.str("^\n"), "\"^^^/\""},
        {"quote gives braces", s.str("a\"b"), "{a\"b}"},
        {"char", text_state::chr('"'), "#\"^\"\""},
        {"lit-string", s.lit("a"), "'\"a\""},
        {"tag", s.str("b", DT_TAG), "<b>"},
        {"email", s.str("a^b@c", DT_EMAIL), "a^^b@c"},
        {"file", s.str("a b", DT_FILE), "%a%20b"},
        {"url keeps the at sign", s.str("http://a@b/c d", DT_URL), "http://a@b/c%20d"},
        {"binary", s.bytes("\x0f"), "#{0F}"},
        {"long binary cut", s.bytes(std::string(130, 'A')), long_hex},
        {"words", s.block({s.word("a", DT_SET_WORD), s.word("b", DT_GET_WORD), s.word("c", DT_LIT_WORD),
                           s.word("d", DT_REFINEMENT), s.word("e", DT_ISSUE)}),
         "[a: :b 'c /d #e]"},
        {"paren", s.block({make_integer(1)}, DT_PAREN), "(1)"},
        {"new lines", lines, "[\r\n    a\r\n]"},
        {"one-value path", s.block({s.word("a")}, DT_PATH), "a/"},
        {"typeset", text_state::typeset(type_bit(DT_LOGIC)), "make typeset! [logic!]"},
        {"time shows minutes only", text_state::time(3600), "1:00"},
        {"integer grouped", make_integer(12345), "12'345"},
        {"unset", make_unset(), "?unset!?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display(s, c.value), c.text);
    }
}

// Control characters in a comment are escaped in the display, so the tab comes out as ^- in each
// of the four styles.
TEST(PrintTvalue, Comments)
{
    text_state s;
    const struct {
        int style;
        const char* text;
    } cases[] = {{0, "; a^-b"}, {1, "\\ a^-b"}, {2, "\\\" a^-b\""}, {3, "\\{ a^-b}"}};
    for (const auto& c : cases) {
        tvalue v = s.bytes(" a\tb", DT_COMMENT);
        string_of(&v)->comment_style = c.style;
        EXPECT_EQ(display(s, v), c.text) << c.style;
    }
}

// Raises two errors and prints the older one. Both have the id bad-make-arg, so only `arg1` tells
// them apart: char! for the first and tuple! for the second.
TEST(PrintError, ShowsThePrintedErrorNotTheLastOne)
{
    text_state s;
    runner_installed runner(s);
    // e: try [make char! ""]  try [make tuple! [1]]  print e
    tvalue first{};
    const tvalue empty = s.str("");
    tvalue r{};
    EXPECT_EQ(s.run([&] { zn_make(s.Z, &r, DT_CHAR, &empty); }), JUMP_ERROR);
    // After the jump the raised error is in the first base cell. It is copied here because the
    // next failure raises another error.
    first = s.Z->base[0];
    ASSERT_EQ(first.datatype, DT_ERROR);
    const tvalue one = s.block({make_integer(1)});
    EXPECT_EQ(s.run([&] { zn_make(s.Z, &r, DT_TUPLE, &one); }), JUMP_ERROR);
    EXPECT_EQ(s.error_id(), "bad-make-arg");
    EXPECT_EQ(s.error_arg("arg1"), "tuple!");

    // Turned on beforehand so that the test can see it go off during the script and come back
    // afterwards.
    s.Z->trace = 1;
    prin(s, first);
    // A fatal check, because the lines below read the first entry of each list.
    ASSERT_EQ(runner.log.texts.size(), 1u);
    EXPECT_EQ(runner.log.texts[0], "sys-utils/print-last-error");
    EXPECT_EQ(runner.log.error_ids[0], "bad-make-arg");
    EXPECT_EQ(s.error_arg("arg1"), "char!");
    EXPECT_EQ(runner.log.traces[0], 0);  // the trace is off for the run...
    EXPECT_EQ(s.Z->trace, 1);            // ...and back afterwards
    s.Z->trace = 0;
    // The error value itself is unchanged and still held by its copy.
    cleanup_new(s.Z);
    EXPECT_EQ(s.error_arg("arg1"), "char!");
}

// The result line is the prefix script's output, the displayed value and CR LF. Functions and
// unset values give no line at all.
TEST(PrintResult, ResultLine)
{
    text_state s;
    runner_installed runner(s);
    // The result to show is expected in the first base cell, with `top` at 0, and printing must
    // leave `top` as it was.
    s.Z->top = 0;
    s.Z->base[0] = make_integer(2);
    EXPECT_EQ(captured([&] { print_result(s.Z); }), "== 2\r\n");
    EXPECT_EQ(runner.log.texts.back(), "prin system/console/result");
    EXPECT_EQ(last_char, '\n');
    EXPECT_EQ(s.Z->top, 0);

    s.Z->base[0] = s.str("abc");
    EXPECT_EQ(captured([&] { print_result(s.Z); }), "== \"abc\"\r\n");

    // Keeps the number of scripts run so far, to show below that a silent result does not even run
    // the prefix script.
    const size_t runs = runner.log.texts.size();
    const tvalue spec = s.block({});
    s.Z->base[0] = function_value(make_func(s.Z, &spec, &spec, 0));
    EXPECT_EQ(captured([&] { print_result(s.Z); }), "");
    s.Z->base[0] = make_unset();
    EXPECT_EQ(captured([&] { print_result(s.Z); }), "");
    EXPECT_EQ(runner.log.texts.size(), runs);

    // Inside an open block nothing is shown.
    s.Z->base[0] = make_integer(3);
    s.Z->top_of_blocks = 1;
    EXPECT_EQ(captured([&] { print_result(s.Z); }), "");
    s.Z->top_of_blocks = 0;
}

// Calls the two opcode handlers directly on a small register array. Both print the operand and
// leave unset as the result, and PRINT also ends the line.
TEST(PrintOps, PrinAndPrint)
{
    text_state s;
    tvalue regs[2] = {s.block({make_integer(1), s.word("a")}), make_none()};
    vm_instruction in{};
    in.opcode = PRIN;
    // Both operands name the same register, so the result replaces the printed value. The handler
    // therefore has to finish reading the block before it writes unset.
    in.op1 = 0;
    in.op2 = 0;
    EXPECT_EQ(captured([&] { op_prin(s.Z, regs, in); }), "1 a");
    EXPECT_EQ(regs[0].datatype, DT_UNSET);

    regs[1] = s.str("x");
    in.opcode = PRINT;
    in.op1 = 1;
    in.op2 = 1;
    EXPECT_EQ(captured([&] { op_print(s.Z, regs, in); }), "x\r\n");
    EXPECT_EQ(regs[1].datatype, DT_UNSET);
    // The line end counts as console output too, so `last_char` must follow it.
    EXPECT_EQ(last_char, '\n');
}

TEST(PrintString, Escapes)
{
    // The length is passed separately and counts four bytes: tab, caret, byte 1 and a quote. The
    // first three become ^-, ^^ and ^A, while the quote stays bare.
    EXPECT_EQ(captured([] { print_string("\t^\x01\"", 4); }), "^-^^^A\"");
    // The percent sign has to be escaped along with the space, or a name holding "%20" could not
    // be told from one holding a space.
    EXPECT_EQ(captured([] { print_file("a b%", 4); }), "a%20b%25");
}

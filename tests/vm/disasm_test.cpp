// The instruction printer: each line as the listing format lays it out,
// the compiler's output for two small programs, and trace printing the same
// text before each instruction runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "script/core/block.h"
#include "script/core/print.h"
#include "script/core/string.h"
#include "script/vm/disasm.h"
#include "tests/vm/zarn_fixture.h"

namespace {

// Checks the text of printed instructions by three routes: instruction_text on hand-built
// instructions, disasm on arrays and compiled blocks, and script runs with Z->trace set. The last
// two write to standard output, so the tests capture it and compare strings. Expected lines are
// spelled out or put together from head, pad and blank, which must agree with the listing's column
// widths.
int64_t bits(double d)
{
    int64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// dt comes last so that it can be left out, although the aggregate takes it second; the braces
// must follow the field order of vm_instruction.
vm_instruction instruction(uint16_t op, int64_t op1, int64_t op2 = 0, int64_t op3 = 0, uint16_t dt = 0)
{
    return vm_instruction{op, dt, 0, op1, op2, op3};
}

std::string listing(const interpreter_state* Z, const vm_instruction* code, int64_t count)
{
    testing::internal::CaptureStdout();
    disasm(Z, code, count);
    return testing::internal::GetCapturedStdout();
}

// s must not be longer than width: the subtraction is unsigned and would wrap to a huge count.
// pad("3", 17) gives the digit and 16 spaces, a whole operand column with its separator.
std::string pad(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

// The index and name columns of a line at index 0, and an empty column.
std::string head(const char* name) { return "   0 " + pad(name, 16) + " "; }
const std::string blank(17, ' ');

std::string hex(const void* p)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buffer;
}

TEST(Disasm, LinesByOpcodeFlagsAndConstants)
{
    // Byte 0 holds the length 3 and the elements start at byte 2, which is why the tuple row
    // expects 1.2.3. The 16 bytes are split over op2 and op3.
    uint8_t tuple[16] = {3, 0, 1, 2, 3};
    int64_t t2, t3;
    std::memcpy(&t2, tuple, 8);
    std::memcpy(&t3, tuple + 8, 8);
    const double inf = std::numeric_limits<double>::infinity();
    struct row {
        vm_instruction in;
        std::string expected;
    } rows[] = {
        // Unknown opcode: "??", the number, three operands in hexadecimal.
        {instruction(200, 1, 255, -1),
         "   0 ?? 200           1                FF               FFFFFFFFFFFFFFFF"},
        // No operand shown.
        {instruction(HALT, 9, 9, 9), head("HALT") + blank + blank},
        {instruction(END, 3), head("END") + pad("3", 17) + blank},
        {instruction(EXIT, 7, 4), head("EXIT") + blank + pad("4", 17)},
        // A negative operand is followed by one space only.
        {instruction(ADD, 1, -2, 3), "   0 ADD              1                -2               " + pad("3", 17)},
        {instruction(LOAD_NONE, 3, 0, 1), "   0 LOAD_NONE        3" + std::string(16 + 17, ' ') + pad("1", 17)},
        // Operands that are addresses are hexadecimal.
        {instruction(GET_TVALUE, 2, 0xABCDEF), "   0 GET_TVALUE       2                ABCDEF           "},
        {instruction(SET_TVALUE, 0x10, 2), "   0 SET_TVALUE       10               2                "},
        {instruction(SET_REG, 1, 0, 0xFACE), "   0 SET_REG          1                0                FACE             "},
        // Constants.
        {instruction(LOADK, 0, 0, 0, DT_UNSET), "   0 LOADK            0                unset!"},
        {instruction(LOADK, 0, -12345678901, 0, DT_INTEGER), "   0 LOADK            0                -12345678901"},
        {instruction(LOADK, 1, bits(2.0), 0, DT_REAL), "   0 LOADK            1                2.0"},
        {instruction(LOADK, 1, bits(1e20), 0, DT_REAL), "   0 LOADK            1                1e+20"},
        {instruction(LOADK, 1, bits(0.25), 0, DT_PERCENT), "   0 LOADK            1                0.25"},
        {instruction(LOADK, 1, bits(-inf), 0, DT_REAL), "   0 LOADK            1                -inf"},
        {instruction(LOADK, 1, bits(1.0), bits(2.0), DT_COMPLEX), "   0 LOADK            1                1.0+2.0i"},
        // "+inf" does not begin with "inf": the rule adds ".0".
        {instruction(LOADK, 1, bits(0.5), bits(inf), DT_COMPLEX), "   0 LOADK            1                0.5+inf.0i"},
        {instruction(LOADK, 1, t2, t3, DT_TUPLE), "   0 LOADK            1                1.2.3"},
        {instruction(LOADK, 1, 0x2A, 0, DT_BLOCK), "   0 LOADK            1                2A"},
    };
    for (const row& r : rows) {
        std::string text;
        instruction_text(nullptr, r.in, 0, text);
        // Opcode 200 lies outside z_opcodes, so the message falls back to entry 0 instead of
        // indexing past the table.
        EXPECT_EQ(text, r.expected) << z_opcodes[r.in.opcode < OPCODE_COUNT ? r.in.opcode : 0].name;
    }
}

TEST(Disasm, StopsAfterTheEndOrTheCountAndPrintsAtLeastOneLine)
{
    const vm_instruction code[] = {instruction(MOVE, 1, 2, 1), instruction(END, 0), instruction(HALT, 0)};
    const std::string move = "   0 MOVE             1                2                1                \r\n";
    const std::string end = "   1 END              0                " + blank + "\r\n";
    // The count of 10 exceeds the three entries, so only the stop after END keeps the printer
    // inside the array; HALT must not appear.
    EXPECT_EQ(listing(nullptr, code, 10), move + end);
    EXPECT_EQ(listing(nullptr, code, 1), move);
    // Even a count of 0 prints the first instruction, so code must point to at least one.
    EXPECT_EQ(listing(nullptr, code, 0), move);
    EXPECT_EQ(last_char, '\n');
}

struct compiled : zarn_state {
    // Run the text as a new top-level block and list its code.
    std::string list(const std::string& text)
    {
        tvalue b{};
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
        // function returns a string.
        EXPECT_EQ(run(text, true, &b), JUMP_NORMAL) << text;
        // Capturing starts after the run, so what the script itself prints, such as the 3 of print
        // 1 + 2, stays out of the listing.
        testing::internal::CaptureStdout();
        const block_instance* block = block_of(&b);
        disasm(Z, block->code, block->code_size / static_cast<int64_t>(sizeof(vm_instruction)));
        return testing::internal::GetCapturedStdout();
    }
};

TEST(Disasm, ThePrintOfAFoldedSum)
{
    compiled s;
    EXPECT_EQ(s.list("print 1 + 2"),
              "   0 LOADK            0                3\r\n"
              "   1 REDUCE           0                0                \r\n"
              "   2 PRINT            0                0                \r\n"
              "   3 END              0                " + blank + "\r\n");
}

TEST(Disasm, ACopyWithARefinementInAPath)
{
    compiled s;
    tvalue str = string_value(make_string(s.Z, "abcd", 4));
    s.set(s.root, "s", str);
    // The cell's address can differ between runs, so the expected line is built from it; the
    // variable must stay in this cell until the listing is made.
    const std::string cell = hex(s.var("s"));
    // The part length 2 is loaded into 1, kept in 4 while 1 is loaded again, then moved to 2.
    EXPECT_EQ(s.list("copy/part s 2"),
              "   0 GET_TVALUE       0                " + pad(cell, 16) + " \r\n" +
                  "   1 LOADK            1                2\r\n"
                  "   2 MOVE             4                1                1                \r\n"
                  "   3 LOADK            1                1\r\n"
                  "   4 MOVE             2                4                1                \r\n"
                  "   5 LOAD_NONE        3                                 1                \r\n"
                  "   6 COPY             0                0                \r\n"
                  "   7 END              0                " + blank + "\r\n");
}

TEST(Disasm, TracePrintsEachInstructionAsTheListingDoes)
{
    compiled s;
    // b has to run once first so that its block has code to list.
    ASSERT_EQ(s.run("b: [x: 5 y: x * 2] do b"), JUMP_NORMAL);
    const block_instance* block = block_of(s.var("b"));
    const std::string listed =
        listing(s.Z, block->code, block->code_size / static_cast<int64_t>(sizeof(vm_instruction)));
    s.Z->trace = 1;
    testing::internal::CaptureStdout();
    const int code = s.run("do b");
    const std::string traced = testing::internal::GetCapturedStdout();
    s.Z->trace = 0;
    // Checked only after the capture has ended and trace is off, since a failing ASSERT leaves the
    // test at once.
    ASSERT_EQ(code, JUMP_NORMAL);
    // Trace lists one instruction at a time, so every index is 0; the rest
    // of each line is the listing's, and b's lines come in a row.
    std::string expected;
    size_t from = 0;
    while (from < listed.size()) {
        const size_t eol = listed.find("\r\n", from);
        // The index takes four characters, so these are replaced and the rest is kept with its
        // line end: with from 0 and eol 50, 48 characters are taken from position 4.
        expected += "   0" + listed.substr(from + 4, eol + 2 - from - 4);
        from = eol + 2;
    }
    // Guards against an empty listing, for which expected would be empty and found in any text.
    EXPECT_NE(listed.find("MULTIPLY"), std::string::npos) << listed;
    EXPECT_NE(traced.find(expected), std::string::npos) << traced << "\n" << expected;
}

TEST(Disasm, LinesInsideAFunctionEndWithItsName)
{
    compiled s;
    // Defined and called once with tracing off, so the captured text holds only the second call.
    ASSERT_EQ(s.run("twice: make function! [[a] [a * 2]] twice 1"), JUMP_NORMAL);
    s.Z->trace = 1;
    testing::internal::CaptureStdout();
    const int code = s.run("twice 3");
    const std::string traced = testing::internal::GetCapturedStdout();
    s.Z->trace = 0;
    ASSERT_EQ(code, JUMP_NORMAL);
    EXPECT_NE(traced.find("   0 MULTIPLY         1                1                2                twice\r\n"),
              std::string::npos)
        << traced;
    // RETURN leaves the third column empty but still padded, so the name starts at the same
    // position as after MULTIPLY.
    EXPECT_NE(traced.find("   0 RETURN           1                4                " + blank + "twice\r\n"),
              std::string::npos)
        << traced;
}

}  // namespace

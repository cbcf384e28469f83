// The instruction record, the opcode table and the native catalogue: the
// tables against the documented instruction set, and the boot text of the
// natives against the table the compiler reads.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "script/core/value.h"
#include "script/vm/code.h"

namespace {

// The three operands end exactly at byte 32 (24 + 8), and op2 and op3 stand side by side, which
// gives a constant of two 8-byte words a place inside the instruction itself. The expected numbers
// are written out, so a change to the field order or to a field's size shows up here first.
TEST(Instruction, LayoutAndInlineConstant)
{
    EXPECT_EQ(sizeof(vm_instruction), 32u);
    EXPECT_EQ(offsetof(vm_instruction, opcode), 0u);
    EXPECT_EQ(offsetof(vm_instruction, datatype), 2u);
    EXPECT_EQ(offsetof(vm_instruction, op1), 8u);
    EXPECT_EQ(offsetof(vm_instruction, op2), 16u);
    EXPECT_EQ(offsetof(vm_instruction, op3), 24u);

    // A value-initialised instruction is all zero bytes, padding included.
    vm_instruction zero{};
    unsigned char bytes[sizeof zero];
    std::memcpy(bytes, &zero, sizeof zero);
    // The loop runs over the raw copy and not over the named fields, so bytes between the fields,
    // such as those between datatype and op1, are checked too.
    for (unsigned char b : bytes) EXPECT_EQ(b, 0);

    // A two-word constant travels in op2 and op3 and comes back bit for bit.
    tvalue complex{};
    complex.datatype = DT_COMPLEX;
    // Negative zero equals 0.0 under ==, so only a comparison of bits can tell whether its sign
    // survived. 1e300 lies far outside the range of a 64-bit integer, so a path that converted the
    // value on the way could not bring it back either.
    complex.w0.real = -0.0;
    complex.w1.real = 1e300;
    vm_instruction k{};
    k.opcode = LOADK;
    k.datatype = complex.datatype;
    // The operands are integers, so a plain assignment would convert the double: -0.0 would turn
    // into 0, and 1e300 has no integer value at all. memcpy moves the eight bytes as they are.
    std::memcpy(&k.op2, &complex.w0, 8);
    std::memcpy(&k.op3, &complex.w1, 8);
    tvalue back{};
    // The datatype travels in the instruction's own field, apart from the two words. Without it
    // the words could not be read back as a complex number.
    back.datatype = k.datatype;
    std::memcpy(&back.w0, &k.op2, 8);
    std::memcpy(&back.w1, &k.op3, 8);
    // The whole record is compared as bytes, so the datatype, both words and what lies around them
    // must agree. Both values start from {} and then get the same three fields.
    EXPECT_EQ(std::memcmp(&back, &complex, sizeof back), 0);
}

// ---------------------------------------------------------------------------
// Opcodes: enumerator, number, printed name, operand flags.

struct opcode_row {
    vm_opcode op;
    // Written out by hand and not taken from the enumerator, so that an enumerator that moves is
    // noticed even when the table of names moves along with it.
    int number;
    // The name can differ from the enumerator where C++ has no such identifier: SKIP_PRIME prints
    // as SKIP' and NEWLINE_Q as NEWLINE?.
    const char* name;
    uint32_t flags;
};

// One row for each opcode, numbered 0 to 110 without a gap, 111 rows in all. An opcode added to
// the enumeration needs its row here, or the size check in the test below stops the test before it
// compares a row.
const opcode_row opcode_rows[] = {
    {ADD, 0, "ADD", 7},
    {SUBTRACT, 1, "SUBTRACT", 7},
    {MULTIPLY, 2, "MULTIPLY", 7},
    {DIVIDE, 3, "DIVIDE", 7},
    {MOD, 4, "MOD", 7},
    {POWER, 5, "POWER", 7},
    {AND, 6, "AND", 7},
    {OR, 7, "OR", 7},
    {XOR, 8, "XOR", 7},
    {SAME, 9, "SAME", 7},
    {EQUAL, 10, "EQUAL", 7},
    {STRICT_EQUAL, 11, "STRICT_EQUAL", 7},
    {NOT_EQUAL, 12, "NOT_EQUAL", 7},
    {GREATER, 13, "GREATER", 7},
    {LESSER, 14, "LESSER", 7},
    {GREATER_OR_EQUAL, 15, "GREATER_OR_EQUAL", 7},
    {LESSER_OR_EQUAL, 16, "LESSER_OR_EQUAL", 7},
    {NEGATE, 17, "NEGATE", 3},
    {ABS, 18, "ABS", 3},
    {COS, 19, "COS", 3},
    {SIN, 20, "SIN", 3},
    {TAN, 21, "TAN", 3},
    {LN, 22, "LN", 3},
    {COMPLEMENT, 23, "COMPLEMENT", 3},
    {ROTATE, 24, "ROTATE", 7},
    {SHIFT, 25, "SHIFT", 7},
    {MOVE, 26, "MOVE", 7},
    {LOADK, 27, "LOADK", 9},
    {LOAD_NONE, 28, "LOAD_NONE", 5},
    {BIND, 29, "BIND", 5},
    {SET, 30, "SET", 3},
    {SET_REG, 31, "SET_REG", 7},
    {SET_LOCAL, 32, "SET_LOCAL", 7},
    {GET, 33, "GET", 3},
    {GET_TVALUE, 34, "GET_TVALUE", 3},
    {SET_TVALUE, 35, "SET_TVALUE", 3},
    {VALUE, 36, "VALUE", 3},
    {ALL, 37, "ALL", 3},
    {ANY, 38, "ANY", 3},
    {BREAK, 39, "BREAK", 0},
    {DO, 40, "DO", 3},
    {END_EXECUTE, 41, "END_EXECUTE", 1},
    {END, 42, "END", 1},
    {RETURN, 43, "RETURN", 3},
    {EXIT, 44, "EXIT", 2},
    {EITHER, 45, "EITHER", 7},
    {HALT, 46, "HALT", 0},
    {IF, 47, "IF", 3},
    {LOOP, 48, "LOOP", 7},
    {QUIT, 49, "QUIT", 0},
    {REDUCE, 50, "REDUCE", 3},
    {TRY, 51, "TRY", 1},
    {WAIT, 52, "WAIT", 3},
    {WHILE_BEGIN, 53, "WHILE_BEGIN", 3},
    {DO_COND, 54, "DO_COND", 1},
    {TEST, 55, "TEST", 3},
    {WHILE_END, 56, "WHILE_END", 0},
    {AS, 57, "AS", 7},
    {MAKE, 58, "MAKE", 7},
    {SWAP_BYTES, 59, "SWAP_BYTES", 3},
    {TO, 60, "TO", 7},
    {TYPE, 61, "TYPE", 3},
    {TRACE, 62, "TRACE", 3},
    {NOT, 63, "NOT", 3},
    {CLOSE, 64, "CLOSE", 3},
    {LOAD, 65, "LOAD", 3},
    {OPEN, 66, "OPEN", 3},
    {PRIN, 67, "PRIN", 3},
    {PRINT, 68, "PRINT", 3},
    {QUERY, 69, "QUERY", 3},
    {READ, 70, "READ", 7},
    {RECEIVE, 71, "RECEIVE", 1},
    {SEND, 72, "SEND", 7},
    {WRITE, 73, "WRITE", 7},
    {WAIT_IO, 74, "WAIT_IO", 7},
    {LENGTH, 75, "LENGTH", 3},
    {PICK, 76, "PICK", 7},
    {SKIP, 77, "SKIP", 7},
    {SKIP_PRIME, 78, "SKIP'", 5},
    {NEXT, 79, "NEXT", 3},
    {NEXT_PRIME, 80, "NEXT'", 1},
    {BACK, 81, "BACK", 3},
    {BACK_PRIME, 82, "BACK'", 1},
    {HEAD, 83, "HEAD", 3},
    {HEAD_PRIME, 84, "HEAD'", 1},
    {TAIL, 85, "TAIL", 3},
    {TAIL_PRIME, 86, "TAIL'", 1},
    {INDEX, 87, "INDEX", 3},
    {FIND, 88, "FIND", 7},
    {FIND_PRIME, 89, "FIND'", 5},
    {SELECT, 90, "SELECT", 7},
    {COPY, 91, "COPY", 3},
    {POKE, 92, "POKE", 7},
    {INSERT, 93, "INSERT", 7},
    {APPEND, 94, "APPEND", 7},
    {REMOVE, 95, "REMOVE", 3},
    {CLEAR, 96, "CLEAR", 3},
    {SET_NEWLINE, 97, "SET_NEWLINE", 7},
    {NEWLINE_Q, 98, "NEWLINE?", 3},
    {MOLD, 99, "MOLD", 3},
    {CALL, 100, "CALL", 3},
    {COMPILE, 101, "COMPILE", 1},
    {COMPILED, 102, "COMPILED", 3},
    {DISASM, 103, "DISASM", 1},
    {FREE, 104, "FREE", 1},
    {NOW, 105, "NOW", 1},
    {PROTECT, 106, "PROTECT", 1},
    {RECYCLE, 107, "RECYCLE", 0},
    {RETAIN, 108, "RETAIN", 1},
    {STATS, 109, "STATS", 1},
    {TASKS, 110, "TASKS", 1},
};

// Each row is checked from two sides: the enumerator against the number, then the z_opcodes entry
// at that number against the name and the flags. The size is asserted first, because a missing row
// would otherwise leave an opcode unchecked without a sign of it.
TEST(Opcodes, NumbersNamesAndFlags)
{
    ASSERT_EQ(std::size(opcode_rows), static_cast<size_t>(OPCODE_COUNT));
    std::set<std::string> names;
    for (const opcode_row& r : opcode_rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(static_cast<int>(r.op), r.number);
        // The table is indexed with the number from the row and not with the enumerator, so a
        // shifted enumerator and a shifted table entry are reported as separate failures.
        EXPECT_STREQ(z_opcodes[r.number].name, r.name);
        EXPECT_EQ(z_opcodes[r.number].flags, r.flags);
        names.insert(r.name);
    }
    // A repeated name would shrink the set. This also rules out two rows with one number: both
    // would be compared with the same z_opcodes entry, so they could pass only by sharing a name,
    // and the set would then come out one short.
    EXPECT_EQ(names.size(), static_cast<size_t>(OPCODE_COUNT));
}

// ---------------------------------------------------------------------------
// The natives: number, word, kind, parameter slots, the names of the slots in
// spec order, how the call compiles, the code for a call whose first
// parameter register is 10 ("-" marks an operand the compiler leaves alone),
// and the help text of the spec.

enum { FN, OP };

// One native as written by hand. The table tests compare it with z_natives and the boot text test
// compares it with the parsed make_natives, so the compiler's table and the boot text are both
// held to the same row.
struct native_row {
    // Used as the index into z_natives, and expected again as the number that closes the entry in
    // the boot text.
    int number;
    const char* word;
    int kind;
    // Counts what the call lays out in registers: arguments, refinements and the arguments of
    // refinements. For "value /part length /shallow" that is 4, though only the first is an
    // argument every call passes.
    int slots;
    const char* slot_words;
    char emit;  // 'S' the steps, 'F' through folding, 'K' the steps, register top kept
    // One "NAME op1 op2 op3" group for each instruction, joined by "; ". With the first register
    // at 10, an 11 or 12 is the second or third slot. The text must match what emitted() builds to
    // the last space.
    const char* code;
    // Compared with the boot text only; the table tests do not look at it.
    const char* help;
};

// The rows must stay in the order of the boot text, since the boot text test pairs the entry at
// position k with the row at position k. Numbers that no native has are left out, so a row's
// position is not its number: "next" is number 55 but stands right after number 53.
const native_row native_rows[] = {
    {1, "add", FN, 2, "value1 value2", 'F', "ADD 10 10 11",
     "Add two values."},
    {2, "subtract", FN, 2, "value1 value2", 'F', "SUBTRACT 10 10 11",
     "Second value subtracted from the first."},
    {3, "multiply", FN, 2, "value1 value2", 'F', "MULTIPLY 10 10 11",
     "First value multiplied by the second."},
    {4, "divide", FN, 2, "value1 value2", 'F', "DIVIDE 10 10 11",
     "First value divided by the second."},
    {5, "mod", FN, 2, "value1 value2", 'F', "MOD 10 10 11",
     "Remainder of first value divided by second."},
    {6, "power", FN, 2, "number exponent", 'F', "POWER 10 10 11",
     "First number raised to the second."},
    {7, "abs", FN, 1, "value", 'S', "ABS 10 10 -",
     "Absolute value."},
    {8, "negate", FN, 1, "number", 'S', "NEGATE 10 10 -",
     "Change the sign of a number."},
    {9, "cos", FN, 1, "value", 'S', "COS 10 10 -",
     "Trigonometric cosine in radians."},
    {10, "sin", FN, 1, "value", 'S', "SIN 10 10 -",
     "Trigonometric sine in radians."},
    {11, "tan", FN, 1, "value", 'S', "TAN 10 10 -",
     "Trigonometric tangent in radians."},
    {12, "ln", FN, 1, "value", 'S', "LN 10 10 -",
     "Natural (base e) logarithm."},
    {13, "complement", FN, 1, "value", 'S', "COMPLEMENT 10 10 -",
     "One's complement."},
    {14, "rotate", FN, 2, "data bits", 'S', "ROTATE 10 10 11",
     "Bit rotate a value."},
    {15, "shift", FN, 3, "data bits /logical", 'S', "SHIFT 10 10 11",
     "Bit shift a value."},
    {16, "bind", FN, 2, "value context", 'S', "BIND 10 - 11",
     "Bind block or function to a specified context."},
    {17, "get", FN, 4, "word /local /at context", 'S', "GET 10 10 -",
     "Get the value of a word."},
    {18, "set", FN, 6, "word value /local /at context /free", 'S', "SET 10 11 -",
     "Set a word or block of words to specified value(s)."},
    {19, "value?", FN, 1, "value", 'S', "VALUE 10 10 -",
     "True if the word has been set."},
    {20, "all", FN, 1, "block", 'S', "ALL 10 10 -",
     "Evaluate and return at the first false or none."},
    {21, "any", FN, 1, "block", 'S', "ANY 10 10 -",
     "Evaluate and return at the first value that is not false or none."},
    {22, "break", FN, 2, "/return value", 'S', "BREAK 10 - -",
     "Break out of a loop, like while."},
    {23, "do", FN, 1, "value", 'S', "DO 10 0 -",
     "Evaluate a block, file, function, or any other value."},
    {24, "return", FN, 1, "value", 'S', "RETURN 10 5 -",
     "Return a value from a function."},
    {25, "exit", FN, 0, "", 'K', "EXIT - 5 -",
     "Exit a function, return no value, or exit a script with last value."},
    {26, "either", FN, 3, "condition true-block false-block", 'S', "EITHER 10 11 12",
     "If condition is true, evaluate the first block, else evaluate the second."},
    {27, "halt", FN, 0, "", 'K', "HALT - - -",
     "Stop evaluation of task."},
    {28, "if", FN, 2, "condition block", 'S', "IF 10 11 -",
     "If condition is true, evaluate the block."},
    {29, "quit", FN, 2, "/return value", 'S', "QUIT 10 - -",
     "Stop evaluation and exit Zarn."},
    {30, "reduce", FN, 1, "value", 'S', "REDUCE 10 10 -",
     "Evaluate expressions and return multiple results."},
    {31, "try", FN, 1, "block", 'S', "TRY 10 - -",
     "Try to DO a block."},
    {32, "wait", FN, 1, "value", 'S', "WAIT 10 10 -",
     "Wait for a duration, a certain time, 'message, or a port."},
    {33, "while", FN, 2, "cond-block body-block", 'S', "WHILE_BEGIN 10 11 -; DO_COND 11 - -; TEST 10 11 -; WHILE_END - - -",
     "While a condition block is true, evaluate another block."},
    {34, "as", FN, 2, "type series", 'S', "AS 10 10 11",
     "Coerce a series into another datatype without copying it."},
    {35, "make", FN, 2, "type spec", 'S', "MAKE 10 10 11",
     "Construct a value of a specified datatype."},
    {36, "swap-bytes", FN, 1, "data", 'S', "SWAP_BYTES 10 10 -",
     "Toggle between little-endian and big-endian data."},
    {37, "to", FN, 2, "type spec", 'S', "TO 10 10 11",
     "Construct a new value after conversion."},
    {38, "type?", FN, 2, "value /word", 'S', "TYPE 10 10 -",
     "Value's datatype."},
    {39, "trace", FN, 3, "mode /net /recycle", 'S', "TRACE 10 10 -",
     "Control evaluation tracing."},
    {40, "not", FN, 1, "value", 'S', "NOT 10 10 -",
     "Logic complement."},
    {41, "close", FN, 1, "port", 'S', "CLOSE 10 10 -",
     "Close a port."},
    {42, "load-library", FN, 1, "source", 'S', "LOAD 10 10 -",
     "Load a dynamic library."},
    {43, "open-port", FN, 1, "spec", 'S', "OPEN 10 10 -; WAIT_IO 10 10 10",
     "Open a port."},
    {44, "prin", FN, 1, "value", 'S', "REDUCE 10 10 -; PRIN 10 10 -",
     "Output a value with no newline."},
    {45, "print", FN, 1, "value", 'S', "REDUCE 10 10 -; PRINT 10 10 -",
     "Output a value followed by a newline."},
    {46, "query", FN, 1, "target", 'S', "QUERY 10 10 -",
     "Return information about a file."},
    {47, "read", FN, 5, "source /binary /part length /lines", 'S', "READ 11 10 12; WAIT_IO 10 11 12",
     "Read from a file, url, or console port."},
    {48, "receive", FN, 0, "", 'S', "RECEIVE 10 - -",
     "Receive a message."},
    {49, "send", FN, 3, "address message /only", 'S', "SEND 10 10 11",
     "Send a message and return the same message."},
    {50, "write", FN, 5, "destination value /binary /part length", 'S', "WRITE 10 10 11",
     "Write to a file."},
    {51, "length?", FN, 2, "series /lines", 'S', "LENGTH 10 10 -",
     "Length of a series from the current position."},
    {52, "pick", FN, 2, "aggregate index", 'S', "PICK 10 10 11",
     "Value at the specified position in a component or series."},
    {53, "skip", FN, 2, "series offset", 'S', "SKIP 10 10 11",
     "Series forward or backward from the current position."},
    {55, "next", FN, 1, "series", 'S', "NEXT 10 10 -",
     "The series at its next position."},
    {57, "back", FN, 1, "series", 'S', "BACK 10 10 -",
     "The series at its previous position."},
    {59, "head", FN, 1, "series", 'S', "HEAD 10 10 -",
     "The series at its head."},
    {61, "tail", FN, 1, "series", 'S', "TAIL 10 10 -",
     "The series at the position after the last value."},
    {63, "index?", FN, 1, "series", 'S', "INDEX 10 10 -",
     "Index number of the current position in the series."},
    {64, "find", FN, 8, "series value /only /case /any /match /last /reverse", 'S', "FIND 10 10 11",
     "Find a value in a series."},
    {66, "select", FN, 5, "series value /only /case /last", 'S', "SELECT 10 10 11",
     "Find a value in a series and return the value after it."},
    {67, "copy", FN, 4, "value /part length /shallow", 'S', "COPY 10 10 -",
     "Copy a value."},
    {68, "poke", FN, 4, "value index data /free", 'S', "POKE 10 11 12",
     "Change a value at the given index."},
    {69, "insert", FN, 5, "series value /only /dup count", 'S', "INSERT 10 10 11",
     "Insert a value into a series."},
    {70, "append", FN, 5, "series value /only /dup count", 'S', "APPEND 10 10 11",
     "Append a value to the tail of a series."},
    {71, "remove", FN, 5, "series /part length /last /free", 'S', "REMOVE 10 10 -",
     "Remove value(s) from a series."},
    {72, "clear", FN, 2, "series /free", 'S', "CLEAR 10 10 -",
     "Remove all values from the current index to the tail."},
    {73, "set-newline", FN, 2, "block value", 'S', "SET_NEWLINE 10 10 11",
     "Set or clear the newline marker within a block."},
    {74, "newline?", FN, 1, "block", 'S', "NEWLINE? 10 10 -",
     "State of the newline marker within a block."},
    {75, "mold", FN, 1, "value", 'S', "MOLD 10 10 -",
     "Convert a value to a Zarn-readable string."},
    {76, "call", FN, 1, "command", 'S', "CALL 10 10 -",
     "Execute a command to run another process."},
    {77, "compile", FN, 4, "source /at context /reset", 'S', "COMPILE 10 - -",
     "Compile a function, operator or block to executable code."},
    {78, "compiled?", FN, 1, "code", 'S', "COMPILED 10 10 -",
     "Tell if a function or block is compiled."},
    {79, "disasm", FN, 1, "code", 'S', "DISASM 10 - -",
     "Translate a compiled function, operator or block into assembly language."},
    {80, "free", FN, 1, "value", 'S', "FREE 10 - -",
     "Free a Zarn resource."},
    {81, "now", FN, 14, "/date /year /month /day /time /hour /minute /second /zone /weekday /yearday /utc /daylight /precise", 'S', "NOW 10 - -",
     "Local date and time."},
    {82, "protect", FN, 3, "value /allow-write /allow-exec", 'S', "PROTECT 10 - -",
     "Control the protection of code memory."},
    {83, "recycle", FN, 2, "/off /on", 'S', "RECYCLE 10 - -",
     "Recycle unused memory."},
    {84, "retain", FN, 1, "value", 'S', "RETAIN 10 - -",
     "Retain a Zarn resource."},
    {85, "stats", FN, 3, "/pagesize /value v", 'S', "STATS 10 - -",
     "System statistics. Default is to return total memory used."},
    {86, "tasks", FN, 6, "/ready /waiting /kill task-id /tick count", 'S', "TASKS 10 - -",
     "System tasks. Default is to show all tasks."},
    {87, "+", OP, 2, "value1 value2", 'F', "ADD 10 10 11",
     "Add two values."},
    {88, "-", OP, 2, "value1 value2", 'F', "SUBTRACT 10 10 11",
     "Second value subtracted from the first."},
    {89, "*", OP, 2, "value1 value2", 'F', "MULTIPLY 10 10 11",
     "First value multiplied by the second."},
    {90, "/", OP, 2, "value1 value2", 'F', "DIVIDE 10 10 11",
     "First value divided by the second."},
    {91, "//", OP, 2, "value1 value2", 'F', "MOD 10 10 11",
     "Remainder of first value divided by second."},
    {92, "**", OP, 2, "number exponent", 'F', "POWER 10 10 11",
     "First number raised to the second."},
    {93, "and", OP, 2, "value1 value2", 'S', "AND 10 10 11",
     "First value ANDed with the second."},
    {94, "or", OP, 2, "value1 value2", 'S', "OR 10 10 11",
     "First value ORed with the second."},
    {95, "xor", OP, 2, "value1 value2", 'S', "XOR 10 10 11",
     "First value XORed with the second."},
    {96, "=?", OP, 2, "value1 value2", 'S', "SAME 10 10 11",
     "True if the values are identical."},
    {97, "=", OP, 2, "value1 value2", 'S', "EQUAL 10 10 11",
     "True if the values are equal."},
    {98, "==", OP, 2, "value1 value2", 'S', "STRICT_EQUAL 10 10 11",
     "True if the values are equal and of the same datatype."},
    {99, "<>", OP, 2, "value1 value2", 'S', "NOT_EQUAL 10 10 11",
     "True if the values are not equal."},
    {100, ">", OP, 2, "value1 value2", 'S', "GREATER 10 10 11",
     "True if the first value is greater than the second."},
    {101, "<", OP, 2, "value1 value2", 'S', "LESSER 10 10 11",
     "True if the first value is less than the second."},
    {102, ">=", OP, 2, "value1 value2", 'S', "GREATER_OR_EQUAL 10 10 11",
     "True if the first value is greater than or equal to the second."},
    {103, "<=", OP, 2, "value1 value2", 'S', "LESSER_OR_EQUAL 10 10 11",
     "True if the first value is less than or equal to the second."},
};

// The code an entry compiles to for first parameter register `first`,
// written as "NAME op1 op2 op3; ..." with "-" for an operand left alone.
std::string emitted(const native_entry& e, int64_t first)
{
    std::string out;
    for (int i = 0; i < e.step_count; ++i) {
        vm_instruction inst{};
        // A marker for operands that write_native_step does not touch. Zero could not serve,
        // because it is a real operand: "DO 10 0 -" has one, and so does a call whose first
        // register is 0.
        inst.op1 = inst.op2 = inst.op3 = INT64_MIN;
        write_native_step(&inst, e.steps[i], first);
        if (i > 0) out += "; ";
        // The range is checked before the lookup, so a wrong opcode in a step gives a "?" that
        // matches no row, where reading past the end of z_opcodes would be undefined.
        out += inst.opcode < OPCODE_COUNT ? z_opcodes[inst.opcode].name : "?";
        for (int64_t op : {inst.op1, inst.op2, inst.op3}) {
            out += ' ';
            // An untouched operand prints as "-" and the others as decimal numbers. For open-port
            // with first register 10 the two steps give "OPEN 10 10 -; WAIT_IO 10 10 10".
            out += op == INT64_MIN ? std::string("-") : std::to_string(op);
        }
    }
    return out;
}

// Maps the way an entry compiles to the letter used in the rows. EMIT_NOTHING becomes '0', a
// letter no row has, so a listed native that compiles to nothing fails the comparison.
char emit_letter(native_emit e)
{
    switch (e) {
    case EMIT_STEPS: return 'S';
    case EMIT_FOLDED: return 'F';
    case EMIT_KEEP_TOP: return 'K';
    case EMIT_NOTHING: return '0';
    }
    // Reached only when the value is none of the four enumerators. The switch has no default,
    // which lets a compiler that warns about unhandled enumerators point here when a new one is
    // added.
    return '?';
}

// Counts the places where a word starts, so leading, trailing and doubled spaces add nothing and
// an empty text gives 0, as the rows for exit and halt need. "data bits /logical" gives 3.
int count_words(const char* text)
{
    int n = 0;
    bool in_word = false;
    for (const char* p = text; *p; ++p) {
        if (*p != ' ' && !in_word) ++n;
        // Must come after the test above it: the flag there still describes the previous
        // character, and that is how the first letter of a word is told from the rest.
        in_word = *p != ' ';
    }
    return n;
}

// Works in two passes: the first compares the listed numbers with their rows, the second goes over
// the numbers left and expects empty entries. Together they cover the whole of z_natives, so an
// entry added to the table without a row here fails as well.
TEST(Natives, TableMatchesTheCatalogue)
{
    std::set<int> listed;
    for (const native_row& r : native_rows) {
        SCOPED_TRACE(r.word);
        // The bounds are asserted and not just expected, because the number indexes z_natives a
        // few lines further down. A failed assertion leaves the whole test, not only this row.
        ASSERT_GE(r.number, 1);
        ASSERT_LE(r.number, NATIVE_LAST);
        listed.insert(r.number);
        const native_entry& e = z_natives[r.number];
        ASSERT_NE(e.word, nullptr);
        EXPECT_STREQ(e.word, r.word);
        EXPECT_EQ(e.datatype, r.kind == OP ? DT_OPERATOR : DT_FUNCTION);
        EXPECT_EQ(e.slots, r.slots);
        // Checks the row against itself: the count must agree with the words written beside it.
        // Otherwise a slip in the catalogue would look like a fault of the table.
        EXPECT_EQ(r.slots, count_words(r.slot_words));
        EXPECT_EQ(emit_letter(e.emit), r.emit);
        EXPECT_EQ(emitted(e, 10), r.code);
    }
    // Every number not listed is one no native has, and compiles to nothing.
    for (int n = 0; n < NATIVE_COUNT; ++n) {
        // The loop starts at 0, which no row lists, so entry 0 must be empty as well as the gaps
        // between the natives.
        if (listed.count(n)) continue;
        SCOPED_TRACE(n);
        EXPECT_EQ(z_natives[n].word, nullptr);
        EXPECT_EQ(z_natives[n].datatype, DT_NONE);
        EXPECT_EQ(z_natives[n].emit, EMIT_NOTHING);
        EXPECT_EQ(z_natives[n].step_count, 0);
    }
}

// Needs no catalogue rows: it reads the shape of z_natives alone. Functions must fill the low
// numbers and operators the high ones, with empty entries at exactly six numbers.
TEST(Natives, FunctionsThenOperatorsWithSixGaps)
{
    std::set<int> gaps;
    for (int n = 1; n <= NATIVE_LAST; ++n) {
        const native_entry& e = z_natives[n];
        if (e.word == nullptr) {
            gaps.insert(n);
            continue;
        }
        EXPECT_EQ(e.datatype, n <= NATIVE_LAST_FUNCTION ? DT_FUNCTION : DT_OPERATOR) << n;
    }
    // Sets are compared, so both a gap that was filled and a new gap fail, and the message shows
    // which numbers differ.
    EXPECT_EQ(gaps, (std::set<int>{54, 56, 58, 60, 62, 65}));
    // The two ranges must touch. With a number between them, the test against NATIVE_LAST_FUNCTION
    // in the loop above would take it for an operator, while the loop below would pass it over.
    EXPECT_EQ(NATIVE_LAST_FUNCTION + 1, NATIVE_FIRST_OPERATOR);
    // Operators have two operands, so their code may name F and F + 1 only.
    for (int n = NATIVE_FIRST_OPERATOR; n <= NATIVE_LAST; ++n) {
        EXPECT_EQ(z_natives[n].slots, 2) << n;
        // Slots and arguments are the same number for an operator, since it has no refinements to
        // add slots that are not arguments.
        EXPECT_EQ(z_natives[n].arguments, 2) << n;
    }
}

// ---------------------------------------------------------------------------
// The boot text, read back with a small tokenizer: brackets, lit-strings
// ('"..."), and runs of other characters.

struct parsed_native {
    std::string word;
    std::string maker;
    std::string help;
    std::vector<std::string> slot_words;
    // Counts only the words before the first refinement. What follows one, such as length after
    // /part, takes a slot but is not counted here.
    int arguments = 0;
    long number = -1;
};

// Each turn of the loop takes at least one character, so it comes to an end, and no token is ever
// empty. parse_natives relies on the second point: it reads an empty string as the end of the
// input.
std::vector<std::string> tokens_of(const char* text)
{
    std::vector<std::string> out;
    const char* p = text;
    while (*p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
            ++p;
        } else if (*p == '[' || *p == ']') {
            // A bracket is a token of its own even with no space around it, so "[[" gives two
            // tokens and "length]" gives a word and a bracket.
            out.emplace_back(1, *p++);
        } else if (p[0] == '\'' && p[1] == '"') {
            // The search starts after the opening quote, since otherwise it would find that one.
            // Everything up to the closing quote is one token, so spaces, brackets and a single
            // quote within a help text do not split it.
            const char* end = std::strchr(p + 2, '"');
            if (end == nullptr) {
                ADD_FAILURE() << "unterminated lit-string";
                // Leaves the outer loop and returns the tokens read so far; the test has already
                // been marked as failed.
                break;
            }
            out.emplace_back(p, end + 1);
            p = end + 1;
        } else {
            // The run stops at white space or a bracket. The check for the terminating zero has to
            // come before strchr, because strchr also finds the zero that ends its own search
            // string and would not report the end as a different case.
            const char* start = p;
            while (*p && !std::strchr(" \t\r\n[]", *p)) ++p;
            out.emplace_back(start, p);
        }
    }
    return out;
}

// Three characters are the shortest form: the mark, the opening quote and the closing quote, with
// no text between them. This lower limit keeps the size - 3 in parse_natives from wrapping below
// zero.
bool is_lit_string(const std::string& t) { return t.size() >= 3 && t[0] == '\'' && t[1] == '"'; }

// Reads "word: make kind! [[spec] number]" entries; fails the test on any
// other shape.
std::vector<parsed_native> parse_natives(const char* text)
{
    std::vector<parsed_native> out;
    std::vector<std::string> t = tokens_of(text);
    size_t i = 0;
    // Past the end it gives an empty string and leaves i alone, so the checks below can ask for a
    // token without testing the bounds, and simply fail to match when the text stops early.
    auto next = [&]() -> std::string { return i < t.size() ? t[i++] : std::string(); };
    while (i < t.size()) {
        parsed_native n;
        std::string set_word = next();
        // At least one character must stand before the colon. After a failure here the parser
        // gives up, as it has no way to find where the next entry starts.
        if (set_word.size() < 2 || set_word.back() != ':') {
            ADD_FAILURE() << "expected a set-word, got " << set_word;
            return out;
        }
        n.word = set_word.substr(0, set_word.size() - 1);
        if (next() != "make") ADD_FAILURE() << n.word << ": no make";
        n.maker = next();
        if (next() != "[" || next() != "[") {
            ADD_FAILURE() << n.word << ": entry does not open with two brackets";
            return out;
        }
        if (i < t.size() && is_lit_string(t[i])) {
            // Drops the two opening characters and the closing quote: a token of 7 characters,
            // such as one holding "Add.", keeps the 4 in the middle. Only a string directly after
            // the two brackets counts as the native's help; later ones are passed over in the
            // loop.
            n.help = t[i].substr(2, t[i].size() - 3);
            ++i;
        }
        // Set by the first word that starts with a slash and never cleared within an entry, so all
        // later words count as slots only. For copy, "value /part length /shallow" gives 1
        // argument and 4 slot words.
        bool refined = false;
        for (;;) {
            std::string s = next();
            // This must end the loop. next() would go on giving empty strings, and the s[0]
            // further down would look at a string with nothing in it.
            if (s.empty()) {
                ADD_FAILURE() << n.word << ": spec not closed";
                return out;
            }
            if (s == "]") break;
            // The skip ends at the first closing bracket, so a type block must not hold another
            // block: the inner bracket would end the skip, and the outer one would then be taken
            // for the end of the spec.
            if (s == "[") {  // a type block
                while (i < t.size() && t[i] != "]") ++i;
                // Steps over the closing bracket. If the text ended inside the block, i goes one
                // past the end, which next() still answers with an empty string, and the entry is
                // reported as not closed.
                ++i;
                continue;
            }
            if (is_lit_string(s)) continue;  // an argument's or refinement's help
            if (s[0] == '/') refined = true;
            else if (!refined) ++n.arguments;
            n.slot_words.push_back(s);
        }
        std::string number = next();
        // Text that is not a number gives 0, which is no native's number, so the tests that use
        // the result fail on it without a check here.
        n.number = std::strtol(number.c_str(), nullptr, 10);
        if (next() != "]") ADD_FAILURE() << n.word << ": entry not closed after " << number;
        out.push_back(n);
    }
    return out;
}

// The same splitting as count_words, but it keeps the words, slashes included, so that they can be
// compared with slot_words from the parser.
std::vector<std::string> split_words(const char* text)
{
    std::vector<std::string> out;
    std::string cur;
    // The loop has no end condition because the terminating zero is treated as a separator first:
    // the last word must be stored before the break, or it would be lost.
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == 0) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (*p == 0) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// Ties three descriptions together: the boot text, z_natives and the rows. The sizes are asserted
// before the loop because k indexes both lists, and an extra entry in the boot text would read
// past the last row.
TEST(BootText, DefinesEveryNativeInOrderWithItsSlots)
{
    std::vector<parsed_native> parsed = parse_natives(make_natives);
    ASSERT_EQ(parsed.size(), std::size(native_rows));
    for (size_t k = 0; k < parsed.size(); ++k) {
        const parsed_native& p = parsed[k];
        const native_row& r = native_rows[k];
        SCOPED_TRACE(p.word);
        EXPECT_EQ(p.number, r.number);  // number order, gaps skipped
        ASSERT_GE(p.number, 1);
        ASSERT_LE(p.number, NATIVE_LAST);
        const native_entry& e = z_natives[p.number];
        ASSERT_NE(e.word, nullptr);
        EXPECT_EQ(p.word, e.word);
        EXPECT_EQ(p.maker, e.datatype == DT_OPERATOR ? "operator!" : "function!");
        // The spec the compiler lays calls out from agrees with the table
        // the compiler emits from.
        EXPECT_EQ(p.slot_words.size(), e.slots);
        // The rows hold no argument count, so here the table's count is checked against the one
        // worked out from the spec, where counting stops at the first refinement.
        EXPECT_EQ(p.arguments, e.arguments);
        EXPECT_EQ(p.slot_words, split_words(r.slot_words));
        EXPECT_EQ(p.help, r.help);
    }
}

TEST(BootText, MakeSpecIsTheMakeEntry)
{
    // Wraps make_spec in the same words, brackets and newline as an entry of the boot text. The
    // string must therefore hold only what stands between the outer brackets: the spec and the
    // number. As the search at the end compares exact text, a changed space in either place breaks
    // the match.
    const std::string entry = std::string("make: make function! [") + make_spec + "]\n";
    std::vector<parsed_native> parsed = parse_natives(entry.c_str());
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].number, NATIVE_MAKE);
    EXPECT_EQ(parsed[0].slot_words, (std::vector<std::string>{"type", "spec"}));
    EXPECT_EQ(parsed[0].help, "Construct a value of a specified datatype.");
    // The same text stands in the natives' boot text.
    EXPECT_NE(std::strstr(make_natives, entry.c_str()), nullptr);
}

// ---------------------------------------------------------------------------
// Finding the code for a call, and which script-made natives are sound.

TEST(Natives, FindByCallKind)
{
    struct {
        bool as_operator;
        unsigned number;
        // Compared as a pointer, so find_native must return the table's own entry and not an equal
        // copy. Number 88 shows why the call kind matters: an operator gets subtraction, a
        // function the separate z_unary_minus entry.
        const native_entry* expected;
    } cases[] = {
        {false, 1, &z_natives[1]},
        {false, 23, &z_natives[23]},
        {false, 86, &z_natives[86]},
        {false, 0, nullptr},              // script-made: called, not inlined
        {false, 54, nullptr},             // no native: "native: 54"
        {false, 65, nullptr},
        {false, 87, nullptr},             // an operator's number on a function
        {false, 88, &z_unary_minus},      // the unary minus
        {false, 89, nullptr},
        {false, 103, nullptr},
        {false, 255, nullptr},
        {true, 87, &z_natives[87]},
        {true, 88, &z_natives[88]},
        {true, 103, &z_natives[103]},
        {true, 0, nullptr},
        {true, 23, nullptr},              // a function's number on an operator
        {true, 86, nullptr},
        {true, 104, nullptr},
        {true, 255, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_native(c.as_operator, c.number), c.expected)
            << (c.as_operator ? "operator " : "function ") << c.number;
}

// The rows above fix the first register at 10; here it is worked out from the highest register in
// use, the way the formula below states. For copy/part, 3 - 4 + 1 = 0. For receive, which has no
// slots, 4 - 0 + 1 = 5, one above the top.
TEST(Natives, CallOperandsFollowTheRegisterTop)
{
    // F = T - slots + 1 with the entry's own slot count.
    struct {
        bool as_operator;
        unsigned number;
        int64_t top;
        const char* code;
    } cases[] = {
        {false, 45, 0, "REDUCE 0 0 -; PRINT 0 0 -"},  // print 1 + 2 at the start of a block
        {false, 67, 3, "COPY 0 0 -"},                 // copy/part s 2: four slots end at register 3
        {false, 48, 4, "RECEIVE 5 - -"},              // no slots: a fresh register
        {false, 81, 13, "NOW 0 - -"},                 // op1 is the /date flag
        {false, 28, 6, "IF 5 6 -"},
        {false, 88, 7, "NEGATE 7 7 -"},               // unary minus on its one operand
        {true, 88, 7, "SUBTRACT 6 6 7"},              // subtraction of the two values before
        {true, 101, 2, "LESSER 1 1 2"},
    };
    for (const auto& c : cases) {
        const native_entry* e = find_native(c.as_operator, c.number);
        // Asserted because the entry is dereferenced on the next line, and find_native returns
        // null for numbers without code.
        ASSERT_NE(e, nullptr) << c.number;
        EXPECT_EQ(emitted(*e, c.top - e->slots + 1), c.code) << c.number;
    }
}

TEST(Natives, SpecFitsItsNumber)
{
    struct {
        uint16_t datatype;
        // Wider than the field it ends up in, so that the check sees the value before it is cut.
        // Cut to 8 bits, 256 and 1 << 40 would become 0, and -1 would become 255, which is
        // accepted below.
        int64_t number;
        unsigned slots;
        bool fits;
    } cases[] = {
        {DT_FUNCTION, 0, 1, false},       // would be a script function with no body
        {DT_FUNCTION, -1, 1, false},
        {DT_FUNCTION, 256, 1, false},     // does not fit the record's 8-bit number
        {DT_FUNCTION, int64_t{1} << 40, 1, false},
        {DT_OPERATOR, 256, 2, false},
        {DT_OPERATOR, 0, 2, false},
        {DT_FUNCTION, 54, 1, true},       // compiles to nothing after "native: 54"
        {DT_FUNCTION, 255, 3, true},
        {DT_FUNCTION, 93, 0, true},       // an operator's number: nothing either
        {DT_FUNCTION, 23, 0, false},      // do without its slot reads a register the call never filled
        {DT_FUNCTION, 23, 1, true},
        {DT_FUNCTION, 23, 2, false},
        {DT_FUNCTION, 47, 1, false},      // read names F + 2
        {DT_FUNCTION, 47, 5, true},
        {DT_FUNCTION, 48, 0, true},
        {DT_FUNCTION, 88, 1, true},       // a negation
        {DT_FUNCTION, 88, 0, false},
        {DT_FUNCTION, 88, 2, false},
        {DT_OPERATOR, 97, 1, true},       // operators read their two operands only
        {DT_OPERATOR, 5, 2, true},        // compiles to nothing
    };
    // The cases show the rule: the number must lie in 1 to 255, and a function number that has
    // code must come with exactly the slots of its entry, as do with 1 and not 0 or 2. A number
    // with no code for its kind is accepted, since no instruction would then read a register.
    for (const auto& c : cases)
        EXPECT_EQ(native_spec_fits(c.datatype, c.number, c.slots), c.fits)
            << dt_names[c.datatype] << " " << c.number << " with " << c.slots << " slots";

    // Every catalogue entry fits its own spec, so boot never refuses one.
    for (const native_row& r : native_rows)
        EXPECT_TRUE(native_spec_fits(r.kind == OP ? DT_OPERATOR : DT_FUNCTION, r.number, r.slots)) << r.word;
}

}  // namespace

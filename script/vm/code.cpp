// The opcode table, the boot texts of the natives and the table of what a
// call of each native compiles to.
#include "script/vm/code.h"

#include "script/core/value.h"

// A row carries no opcode number of its own: its position is the number, as the marks at every
// tenth row show, so DO is 40 and TASKS is 110. A row added or removed in the middle renumbers all
// the rows after it, and the opcode constants have to move with them. Too many rows do not
// compile, but too few do: the missing ones at the end are filled with zeros and have a null name.
const opcode_info z_opcodes[OPCODE_COUNT] = {
    {"ADD", 7},                 // 0
    {"SUBTRACT", 7},
    {"MULTIPLY", 7},
    {"DIVIDE", 7},
    {"MOD", 7},
    {"POWER", 7},
    {"AND", 7},
    {"OR", 7},
    {"XOR", 7},
    {"SAME", 7},
    {"EQUAL", 7},               // 10
    {"STRICT_EQUAL", 7},
    {"NOT_EQUAL", 7},
    {"GREATER", 7},
    {"LESSER", 7},
    {"GREATER_OR_EQUAL", 7},
    {"LESSER_OR_EQUAL", 7},
    {"NEGATE", 3},
    {"ABS", 3},
    {"COS", 3},
    {"SIN", 3},                 // 20
    {"TAN", 3},
    {"LN", 3},
    {"COMPLEMENT", 3},
    {"ROTATE", 7},
    {"SHIFT", 7},
    {"MOVE", 7},
    {"LOADK", 9},
    {"LOAD_NONE", 5},
    {"BIND", 5},
    {"SET", 3},                 // 30
    {"SET_REG", 7},
    {"SET_LOCAL", 7},
    {"GET", 3},
    {"GET_TVALUE", 3},
    {"SET_TVALUE", 3},
    {"VALUE", 3},
    {"ALL", 3},
    {"ANY", 3},
    {"BREAK", 0},
    {"DO", 3},                  // 40
    {"END_EXECUTE", 1},
    {"END", 1},
    {"RETURN", 3},
    {"EXIT", 2},
    {"EITHER", 7},
    {"HALT", 0},
    {"IF", 3},
    {"LOOP", 7},
    {"QUIT", 0},
    {"REDUCE", 3},              // 50
    {"TRY", 1},
    {"WAIT", 3},
    {"WHILE_BEGIN", 3},
    {"DO_COND", 1},
    {"TEST", 3},
    {"WHILE_END", 0},
    {"AS", 7},
    {"MAKE", 7},
    {"SWAP_BYTES", 3},
    {"TO", 7},                  // 60
    {"TYPE", 3},
    {"TRACE", 3},
    {"NOT", 3},
    {"CLOSE", 3},
    {"LOAD", 3},
    {"OPEN", 3},
    {"PRIN", 3},
    {"PRINT", 3},
    {"QUERY", 3},
    {"READ", 7},                // 70
    {"RECEIVE", 1},
    {"SEND", 7},
    {"WRITE", 7},
    {"WAIT_IO", 7},
    {"LENGTH", 3},
    {"PICK", 7},
    {"SKIP", 7},
    {"SKIP'", 5},
    {"NEXT", 3},
    {"NEXT'", 1},               // 80
    {"BACK", 3},
    {"BACK'", 1},
    {"HEAD", 3},
    {"HEAD'", 1},
    {"TAIL", 3},
    {"TAIL'", 1},
    {"INDEX", 3},
    {"FIND", 7},
    {"FIND'", 5},
    {"SELECT", 7},              // 90
    {"COPY", 3},
    {"POKE", 7},
    {"INSERT", 7},
    {"APPEND", 7},
    {"REMOVE", 3},
    {"CLEAR", 3},
    {"SET_NEWLINE", 7},
    {"NEWLINE?", 3},
    {"MOLD", 3},
    {"CALL", 3},                // 100
    {"COMPILE", 1},
    {"COMPILED", 3},
    {"DISASM", 1},
    {"FREE", 1},
    {"NOW", 1},
    {"PROTECT", 1},
    {"RECYCLE", 0},
    {"RETAIN", 1},
    {"STATS", 1},
    {"TASKS", 1},               // 110
};

// The specification of make by itself, without the "make: make function!" in front. The
// definitions in make_natives are all calls of make, so make has to exist before that text can run
// and cannot come from it. The words and the number 35 repeat the make entry of that text and row
// 35 of z_natives; a change to one of the three has to be made in the others too.
const char make_spec[] = R"zarn([
	'"Construct a value of a specified datatype."
	type [datatype!]
	spec '"Attributes of the new value"
] 35)zarn";

// The number that closes a definition is its row in z_natives. Words before the first refinement
// are the row's arguments; all words, refinements and their values included, are its slots. For
// append, series and value give 2 arguments, and /only, /dup and count bring the slots to 5. The
// order of the words is the order of the registers, so moving one changes what an instruction
// operand names. The literal needs its zarn delimiter: a description such as "Universal time (no
// zone)" contains a parenthesis followed by a quote, which would end a raw string without one.
const char make_natives[] = R"zarn(add: make function! [[
	'"Add two values."
	value1 [number! complex! char! pair! range! time! date!]
	value2 [number! complex! char! pair! range! time! date!]
] 1]
subtract: make function! [[
	'"Second value subtracted from the first."
	value1 [number! complex! char! pair! range! time! date!]
	value2 [number! complex! char! pair! range! time! date!]
] 2]
multiply: make function! [[
	'"First value multiplied by the second."
	value1 [number! complex! char! pair! range!]
	value2 [number! complex! char! pair! range!]
] 3]
divide: make function! [[
	'"First value divided by the second."
	value1 [number! complex! char! pair! range!]
	value2 [number! complex! char! pair! range!]
] 4]
mod: make function! [[
	'"Remainder of first value divided by second."
	value1 [number! complex! char! pair! range!]
	value2 [number! complex! char! pair! range!]
] 5]
power: make function! [[
	'"First number raised to the second."
	number [number! complex! pair! range!]
	exponent [number! complex! char! pair! range!]
] 6]
abs: make function! [[
	'"Absolute value."
	value [number! complex! time!]
] 7]
negate: make function! [[
	'"Change the sign of a number."
	number [number! complex! pair! time!]
] 8]
cos: make function! [[
	'"Trigonometric cosine in radians."
	value [number! complex!]
] 9]
sin: make function! [[
	'"Trigonometric sine in radians."
	value [number! complex!]
] 10]
tan: make function! [[
	'"Trigonometric tangent in radians."
	value [number! complex!]
] 11]
ln: make function! [[
	'"Natural (base e) logarithm."
	value [number! complex!]
] 12]
complement: make function! [[
	'"One's complement."
	value [logic! integer! char! string! binary! bitset! tuple!]
] 13]
rotate: make function! [[
	'"Bit rotate a value."
	data [integer!]
	bits [integer!] '"Positive for left rotate, negative for right rotate"
] 14]
shift: make function! [[
	'"Bit shift a value."
	data [integer! char!]
	bits [integer!] '"Positive for left shift, negative for right shift"
	/logical '"Use logical shift (unsigned, fill with zero)"
] 15]
bind: make function! [[
	'"Bind block or function to a specified context."
	value [block! paren! operator! function!]
	context [context! any-word! block! paren!] '"Reference to the target context"
] 16]
get: make function! [[
	'"Get the value of a word."
	word [word! path! none!] '"Word to get"
	/local '"Look locally"
	/at '"Get at specified context"
	context [context! word! block!] '"Reference to the target context"
] 17]
set: make function! [[
	'"Set a word or block of words to specified value(s)."
	word [word! set-word! block! any-context!] '"Word or words to set"
	value '"Value or block of values"
	/local '"Set locally (no retain)"
	/at '"Set at specified context"
	context [context! word! block!] '"Reference to the target context"
	/free '"Free the old values, when setting context"
] 18]
value?: make function! [[
	'"True if the word has been set."
	value
] 19]
all: make function! [[
	'"Evaluate and return at the first false or none."
	block [block!] '"Block of expressions"
] 20]
any: make function! [[
	'"Evaluate and return at the first value that is not false or none."
	block [block!] '"Block of expressions"
] 21]
break: make function! [[
	'"Break out of a loop, like while."
	/return '"Force the loop function to return a value"
	value
] 22]
do: make function! [[
	'"Evaluate a block, file, function, or any other value."
	value '"Normally a file name, URL, or block"
] 23]
return: make function! [[
	'"Return a value from a function."
	value
] 24]
exit: make function! [[
	'"Exit a function, return no value, or exit a script with last value."
] 25]
either: make function! [[
	'"If condition is true, evaluate the first block, else evaluate the second."
	condition
	true-block [block!]
	false-block [block!]
] 26]
halt: make function! [[
	'"Stop evaluation of task."
] 27]
if: make function! [[
	'"If condition is true, evaluate the block."
	condition
	block [block!]
] 28]
quit: make function! [[
	'"Stop evaluation and exit Zarn."
	/return '"Return a value (to OS command shell)"
	value [integer!]
] 29]
reduce: make function! [[
	'"Evaluate expressions and return multiple results."
	value
] 30]
try: make function! [[
	'"Try to DO a block."
	block [block!]
] 31]
wait: make function! [[
	'"Wait for a duration, a certain time, 'message, or a port."
	value [number! time! word! port!]
] 32]
while: make function! [[
	'"While a condition block is true, evaluate another block."
	cond-block [block!]
	body-block [block!]
] 33]
as: make function! [[
	'"Coerce a series into another datatype without copying it."
	type [datatype! block!]
	series [series! any-word! context! error! handle!]
] 34]
make: make function! [[
	'"Construct a value of a specified datatype."
	type [datatype!]
	spec '"Attributes of the new value"
] 35]
swap-bytes: make function! [[
	'"Toggle between little-endian and big-endian data."
	data [vector! struct!]
] 36]
to: make function! [[
	'"Construct a new value after conversion."
	type [datatype! block!]
	spec '"Attributes of the new value"
] 37]
type?: make function! [[
	'"Value's datatype."
	value
	/word '"Datatype as a word"
] 38]
trace: make function! [[
	'"Control evaluation tracing."
	mode [logic!]
	/net '"Enable/disable network tracing"
	/recycle '"Enable/disable recycle tracing"
] 39]
not: make function! [[
	'"Logic complement."
	value '"Only false and none return true"
] 40]
close: make function! [[
	'"Close a port."
	port [port!]
] 41]
load-library: make function! [[
	'"Load a dynamic library."
	source [file!]
] 42]
open-port: make function! [[
	'"Open a port."
	spec [port!]
] 43]
prin: make function! [[
	'"Output a value with no newline."
	value '"Value to print"
] 44]
print: make function! [[
	'"Output a value followed by a newline."
	value '"Value to print"
] 45]
query: make function! [[
	'"Return information about a file."
	target [file!]
] 46]
read: make function! [[
	'"Read from a file, url, or console port."
	source [file! port! url!]
	/binary '"Preserve contents exactly"
	/part '"Read a specified amount of data"
	length [integer!]
	/lines '"Handle data as lines"
] 47]
receive: make function! [[
	'"Receive a message."
] 48]
send: make function! [[
	'"Send a message and return the same message."
	address [integer! task-id!]
	message [logic! scalar! date! issue! datatype! task-id! bitset! lit-string! any-string! any-block! any-word! comment! KWATZ!]
	/only '"Send a block as a single value"
] 49]
write: make function! [[
	'"Write to a file."
	destination [file!]
	value
	/binary '"Preserve contents exactly"
	/part '"Write a specified amount of data"
	length [integer!]
] 50]
length?: make function! [[
	'"Length of a series from the current position."
	series [series! lit-string! vector! port!]
	/lines '"Handle data as lines"
] 51]
pick: make function! [[
	'"Value at the specified position in a component or series."
	aggregate [series! complex! time! date! bitset! tuple! vector! any-function! context! port! struct!]
	index [any-type!] '"Index offset, symbol, or other value to use as index"
] 52]
skip: make function! [[
	'"Series forward or backward from the current position."
	series [series! word!]
	offset [integer! logic!] '"Can be positive, negative, or zero"
] 53]
next: make function! [[
	'"The series at its next position."
	series [series! integer! char! word!]
] 55]
back: make function! [[
	'"The series at its previous position."
	series [series! integer! char! word!]
] 57]
head: make function! [[
	'"The series at its head."
	series [series!]
] 59]
tail: make function! [[
	'"The series at the position after the last value."
	series [series!]
] 61]
index?: make function! [[
	'"Index number of the current position in the series."
	series [series!]
] 63]
find: make function! [[
	'"Find a value in a series."
	series [series! bitset! typeset!]
	value
	/only '"Treat a block as a single value"
	/case '"Characters are case-sensitive"
	/any '"Enable * and ? wildcards"
	/match '"Match from current position, return the tail of the match"
	/last '"Backward from end of series"
	/reverse '"Backward from current position"
] 64]
select: make function! [[
	'"Find a value in a series and return the value after it."
	series [series!]
	value [any-type!]
	/only '"Treat a block as a single value"
	/case '"Characters are case-sensitive"
	/last '"Backward from end of series"
] 66]
copy: make function! [[
	'"Copy a value."
	value [any-type!] '"Usually a series"
	/part '"Copy to a given length or position"
	length [integer! series!]
	/shallow '"Don't copy deep"
] 67]
poke: make function! [[
	'"Change a value at the given index."
	value [series! bitset! vector! map! context! error! struct!]
	index [any-type!]
	data [any-type!]
	/free '"Free the old value"
] 68]
insert: make function! [[
	'"Insert a value into a series."
	series [series! map! bitset!] '"Series at point to insert"
	value '"Value to insert"
	/only '"Insert a block as a single value"
	/dup '"Duplicate the insert a specified number of times"
	count [integer!]
] 69]
append: make function! [[
	'"Append a value to the tail of a series."
	series [series! map!]
	value '"Value to append"
	/only '"Append a block as a single value"
	/dup '"Duplicate the append a specified number of times"
	count [integer!]
] 70]
remove: make function! [[
	'"Remove value(s) from a series."
	series [series!]
	/part '"Remove to a given length or position"
	length [integer! series!]
	/last '"Remove the last value(s)"
	/free '"Free the removed value(s)"
] 71]
clear: make function! [[
	'"Remove all values from the current index to the tail."
	series [series! none!]
	/free '"Free the removed values"
] 72]
set-newline: make function! [[
	'"Set or clear the newline marker within a block."
	block [block! word!] '"Position in block to change marker"
	value [logic!] '"True = set, false = clear"
] 73]
newline?: make function! [[
	'"State of the newline marker within a block."
	block [block! word!] '"Position in block to check marker"
] 74]
mold: make function! [[
	'"Convert a value to a Zarn-readable string."
	value '"Value to mold"
] 75]
call: make function! [[
	'"Execute a command to run another process."
	command [string!] '"The command line"
] 76]
compile: make function! [[
	'"Compile a function, operator or block to executable code."
	source [function! operator! block!]
	/at '"Choose a context for compilation"
	context [context! word! block!] '"Reference to the target context"
	/reset '"Reset the compile state"
] 77]
compiled?: make function! [[
	'"Tell if a function or block is compiled."
	code [function! operator! block!]
] 78]
disasm: make function! [[
	'"Translate a compiled function, operator or block into assembly language."
	code [function! operator! block!]
] 79]
free: make function! [[
	'"Free a Zarn resource."
	value [series! any-function! any-word! vector! image! map! bitset! callback! context! port! node! handle! struct! library! comment!]
] 80]
now: make function! [[
	'"Local date and time."
	/date '"Date only"
	/year '"Year only"
	/month '"Month only"
	/day '"Day only"
	/time '"Time only"
	/hour '"Hour only"
	/minute '"Minute only"
	/second '"Second only"
	/zone '"Time zone only"
	/weekday '"Day of the week as integer (Monday is 1)"
	/yearday '"Day of the year (Julian)"
	/utc '"Universal time (no zone)"
	/daylight '"Daylight Saving Time"
	/precise '"Higher precision"
] 81]
protect: make function! [[
	'"Control the protection of code memory."
	value [code!]
	/allow-write '"The code memory can be written (default)"
	/allow-exec '"The code memory can be executed"
] 82]
recycle: make function! [[
	'"Recycle unused memory."
	/off '"Disable auto-recycling"
	/on '"Enable auto-recycling"
] 83]
retain: make function! [[
	'"Retain a Zarn resource."
	value [function!]
] 84]
stats: make function! [[
	'"System statistics. Default is to return total memory used."
	/pagesize '"Return the memory pagesize"
	/value '"For debugging purpose"
	v [any-type!] '"The value to debug"
] 85]
tasks: make function! [[
	'"System tasks. Default is to show all tasks."
	/ready '"List tasks ready to run"
	/waiting '"List tasks waiting"
	/kill '"Kill task"
	task-id [integer! task-id!]
	/tick '"Preemptive scheduling"
	count [integer!] '"Number of instructions"
] 86]
+: make operator! [[
	'"Add two values."
	value1 [number! complex! char! time! date!]
	value2 [number! complex! char! time! date!]
] 87]
-: make operator! [[
	'"Second value subtracted from the first."
	value1 [number! complex! char! time! date!]
	value2 [number! complex! char! time! date!]
] 88]
*: make operator! [[
	'"First value multiplied by the second."
	value1 [number! complex! char!]
	value2 [number! complex! char!]
] 89]
/: make operator! [[
	'"First value divided by the second."
	value1 [number! complex! char!]
	value2 [number! complex! char!]
] 90]
//: make operator! [[
	'"Remainder of first value divided by second."
	value1 [number! complex! char!]
	value2 [number! complex! char!]
] 91]
**: make operator! [[
	'"First number raised to the second."
	number [number! complex!]
	exponent [number! complex!]
] 92]
and: make operator! [[
	'"First value ANDed with the second."
	value1
	value2
] 93]
or: make operator! [[
	'"First value ORed with the second."
	value1
	value2
] 94]
xor: make operator! [[
	'"First value XORed with the second."
	value1
	value2
] 95]
=?: make operator! [[
	'"True if the values are identical."
	value1
	value2
] 96]
=: make operator! [[
	'"True if the values are equal."
	value1
	value2
] 97]
==: make operator! [[
	'"True if the values are equal and of the same datatype."
	value1
	value2
] 98]
<>: make operator! [[
	'"True if the values are not equal."
	value1
	value2
] 99]
>: make operator! [[
	'"True if the first value is greater than the second."
	value1
	value2
] 100]
<: make operator! [[
	'"True if the first value is less than the second."
	value1
	value2
] 101]
>=: make operator! [[
	'"True if the first value is greater than or equal to the second."
	value1
	value2
] 102]
<=: make operator! [[
	'"True if the first value is less than or equal to the second."
	value1
	value2
] 103]
)zarn";

namespace {

// Marks an operand that write_native_step leaves as it is. Whatever the instruction slot held
// there stays, so code that relies on the operand has to set it itself.
constexpr step_operand unwritten{OPERAND_UNWRITTEN, 0};
// A register counted from the first register of the call, not an absolute one: reg(1) becomes
// register 8 when the call starts at 7. The offset is kept in 8 signed bits, so it has to stay
// within -128 to 127.
constexpr step_operand reg(int offset) { return {OPERAND_REGISTER, static_cast<int8_t>(offset)}; }
// A literal operand, the same wherever the call's registers lie. It is kept in 8 signed bits like
// a register offset, so larger values do not fit.
constexpr step_operand constant(int value) { return {OPERAND_CONSTANT, static_cast<int8_t>(value)}; }

// The operand forms of a one-instruction native, by the registers they name.
constexpr native_step form_a(vm_opcode op) { return {op, reg(0), reg(0), unwritten}; }
// For natives of two values. The first and second operands both name the first argument's
// register, and the third names the second argument's: a SUBTRACT whose call starts at register 4
// gets 4, 4 and 5.
constexpr native_step form_b(vm_opcode op) { return {op, reg(0), reg(0), reg(1)}; }
// Leaves a hole in the middle: the second argument goes into op3 and op2 keeps its old content.
// BIND uses it, so a bind starting at register 3 gets op1 3 and op3 4.
constexpr native_step form_c(vm_opcode op) { return {op, reg(0), unwritten, reg(1)}; }
// Two arguments in op1 and op2, with op3 left alone; SET and IF use it. Unlike form_b it does not
// name the first register twice.
constexpr native_step form_d(vm_opcode op) { return {op, reg(0), reg(1), unwritten}; }
// Three arguments in three consecutive registers, one per operand. EITHER takes its condition and
// two blocks this way, and POKE its series, index and data.
constexpr native_step form_e(vm_opcode op) { return {op, reg(0), reg(1), reg(2)}; }
// Writes op1 and nothing else. It also serves natives without required arguments, such as now,
// stats and break: there op1 names the register where their refinement slots begin. receive has no
// slots at all and still gets the first register of the call.
constexpr native_step form_o(vm_opcode op) { return {op, reg(0), unwritten, unwritten}; }

// Builds the row of a function that compiles to one instruction. arguments counts the values a
// plain call must supply, and slots counts all registers the specification describes. For find
// these are 2 and 8: series and value, then six refinements. The instruction names at most the
// registers of its form, so the further slots do not appear in its operands. slots has to equal
// the word count in make_natives, or native_spec_fits rejects the definition.
constexpr native_entry native_function(const char* word, uint8_t arguments, uint8_t slots, native_step step)
{
    // The 1 is the number of steps that follow. It has to agree with the list, which is why
    // natives of two or four steps are written out in the table instead.
    return {word, DT_FUNCTION, arguments, slots, EMIT_STEPS, 1, {step}};
}

// Logic and comparison operators: two operands, form b.
constexpr native_entry native_operator(const char* word, vm_opcode op)
{
    // Operators take exactly two operands and have no refinements, so arguments and slots are both
    // fixed at 2. These are emitted as plain steps, without the folding that the arithmetic rows
    // ask for.
    return {word, DT_OPERATOR, 2, 2, EMIT_STEPS, 1, {form_b(op)}};
}

// add..power and + - * / // **: two operands, handed to constant folding.
constexpr native_entry arithmetic(const char* word, uint16_t datatype, vm_opcode op)
{
    // The datatype is a parameter because an opcode appears here under two words: ADD belongs to
    // the function add in row 1 and to the operator + in row 87. Both rows carry the same step and
    // differ in word and datatype. EMIT_FOLDED is what sets them apart from native_operator rows.
    return {word, datatype, 2, 2, EMIT_FOLDED, 1, {form_b(op)}};
}

// Fills a number that no definition in make_natives uses, so that the rows after it keep their
// positions. EMIT_NOTHING is the mark find_native tests; the null word means that code walking the
// table has to check before reading a name.
constexpr native_entry no_native() { return {nullptr, DT_NONE, 0, 0, EMIT_NOTHING, 0, {}}; }

}  // namespace

// Indexed by the number in make_natives, so rows must not be moved or closed up; 0, 54, 56, 58,
// 60, 62 and 65 are gaps. Functions come first and operators start at 87. Rows with several steps
// list them in the order of execution: print reduces its argument in register 0 and then prints
// that same register. while lays out four instructions, with the condition block in register 0 and
// the body in register 1; for a call starting at register 6, WHILE_BEGIN gets 6 and 7, DO_COND 7,
// and TEST 6 and 7.
const native_entry z_natives[NATIVE_COUNT] = {
    /*   0 */ no_native(),
    /*   1 */ arithmetic("add", DT_FUNCTION, ADD),
    /*   2 */ arithmetic("subtract", DT_FUNCTION, SUBTRACT),
    /*   3 */ arithmetic("multiply", DT_FUNCTION, MULTIPLY),
    /*   4 */ arithmetic("divide", DT_FUNCTION, DIVIDE),
    /*   5 */ arithmetic("mod", DT_FUNCTION, MOD),
    /*   6 */ arithmetic("power", DT_FUNCTION, POWER),
    /*   7 */ native_function("abs", 1, 1, form_a(ABS)),
    /*   8 */ native_function("negate", 1, 1, form_a(NEGATE)),
    /*   9 */ native_function("cos", 1, 1, form_a(COS)),
    /*  10 */ native_function("sin", 1, 1, form_a(SIN)),
    /*  11 */ native_function("tan", 1, 1, form_a(TAN)),
    /*  12 */ native_function("ln", 1, 1, form_a(LN)),
    /*  13 */ native_function("complement", 1, 1, form_a(COMPLEMENT)),
    /*  14 */ native_function("rotate", 2, 2, form_b(ROTATE)),
    /*  15 */ native_function("shift", 2, 3, form_b(SHIFT)),
    /*  16 */ native_function("bind", 2, 2, form_c(BIND)),
    /*  17 */ native_function("get", 1, 4, form_a(GET)),
    /*  18 */ native_function("set", 2, 6, form_d(SET)),
    /*  19 */ native_function("value?", 1, 1, form_a(VALUE)),
    /*  20 */ native_function("all", 1, 1, form_a(ALL)),
    /*  21 */ native_function("any", 1, 1, form_a(ANY)),
    /*  22 */ native_function("break", 0, 2, form_o(BREAK)),
    /*  23 */ {"do", DT_FUNCTION, 1, 1, EMIT_STEPS, 1, {{DO, reg(0), constant(0), unwritten}}},
    /*  24 */ {"return", DT_FUNCTION, 1, 1, EMIT_STEPS, 1, {{RETURN, reg(0), constant(5), unwritten}}},
    /*  25 */ {"exit", DT_FUNCTION, 0, 0, EMIT_KEEP_TOP, 1, {{EXIT, unwritten, constant(5), unwritten}}},
    /*  26 */ native_function("either", 3, 3, form_e(EITHER)),
    /*  27 */ {"halt", DT_FUNCTION, 0, 0, EMIT_KEEP_TOP, 1, {{HALT, unwritten, unwritten, unwritten}}},
    /*  28 */ native_function("if", 2, 2, form_d(IF)),
    /*  29 */ native_function("quit", 0, 2, form_o(QUIT)),
    /*  30 */ native_function("reduce", 1, 1, form_a(REDUCE)),
    /*  31 */ native_function("try", 1, 1, form_o(TRY)),
    /*  32 */ native_function("wait", 1, 1, form_a(WAIT)),
    /*  33 */ {"while", DT_FUNCTION, 2, 2, EMIT_STEPS, 4,
               {{WHILE_BEGIN, reg(0), reg(1), unwritten},
                {DO_COND, reg(1), unwritten, unwritten},
                {TEST, reg(0), reg(1), unwritten},
                {WHILE_END, unwritten, unwritten, unwritten}}},
    /*  34 */ native_function("as", 2, 2, form_b(AS)),
    /*  35 */ native_function("make", 2, 2, form_b(MAKE)),
    /*  36 */ native_function("swap-bytes", 1, 1, form_a(SWAP_BYTES)),
    /*  37 */ native_function("to", 2, 2, form_b(TO)),
    /*  38 */ native_function("type?", 1, 2, form_a(TYPE)),
    /*  39 */ native_function("trace", 1, 3, form_a(TRACE)),
    /*  40 */ native_function("not", 1, 1, form_a(NOT)),
    /*  41 */ native_function("close", 1, 1, form_a(CLOSE)),
    /*  42 */ native_function("load-library", 1, 1, form_a(LOAD)),
    /*  43 */ {"open-port", DT_FUNCTION, 1, 1, EMIT_STEPS, 2,
               {form_a(OPEN), {WAIT_IO, reg(0), reg(0), reg(0)}}},
    /*  44 */ {"prin", DT_FUNCTION, 1, 1, EMIT_STEPS, 2, {form_a(REDUCE), form_a(PRIN)}},
    /*  45 */ {"print", DT_FUNCTION, 1, 1, EMIT_STEPS, 2, {form_a(REDUCE), form_a(PRINT)}},
    /*  46 */ native_function("query", 1, 1, form_a(QUERY)),
    /*  47 */ {"read", DT_FUNCTION, 1, 5, EMIT_STEPS, 2,
               {{READ, reg(1), reg(0), reg(2)}, {WAIT_IO, reg(0), reg(1), reg(2)}}},
    /*  48 */ native_function("receive", 0, 0, form_o(RECEIVE)),
    /*  49 */ native_function("send", 2, 3, form_b(SEND)),
    /*  50 */ native_function("write", 2, 5, form_b(WRITE)),
    /*  51 */ native_function("length?", 1, 2, form_a(LENGTH)),
    /*  52 */ native_function("pick", 2, 2, form_b(PICK)),
    /*  53 */ native_function("skip", 2, 2, form_b(SKIP)),
    /*  54 */ no_native(),
    /*  55 */ native_function("next", 1, 1, form_a(NEXT)),
    /*  56 */ no_native(),
    /*  57 */ native_function("back", 1, 1, form_a(BACK)),
    /*  58 */ no_native(),
    /*  59 */ native_function("head", 1, 1, form_a(HEAD)),
    /*  60 */ no_native(),
    /*  61 */ native_function("tail", 1, 1, form_a(TAIL)),
    /*  62 */ no_native(),
    /*  63 */ native_function("index?", 1, 1, form_a(INDEX)),
    /*  64 */ native_function("find", 2, 8, form_b(FIND)),
    /*  65 */ no_native(),
    /*  66 */ native_function("select", 2, 5, form_b(SELECT)),
    /*  67 */ native_function("copy", 1, 4, form_a(COPY)),
    /*  68 */ native_function("poke", 3, 4, form_e(POKE)),
    /*  69 */ native_function("insert", 2, 5, form_b(INSERT)),
    /*  70 */ native_function("append", 2, 5, form_b(APPEND)),
    /*  71 */ native_function("remove", 1, 5, form_a(REMOVE)),
    /*  72 */ native_function("clear", 1, 2, form_a(CLEAR)),
    /*  73 */ native_function("set-newline", 2, 2, form_b(SET_NEWLINE)),
    /*  74 */ native_function("newline?", 1, 1, form_a(NEWLINE_Q)),
    /*  75 */ native_function("mold", 1, 1, form_a(MOLD)),
    /*  76 */ native_function("call", 1, 1, form_a(CALL)),
    /*  77 */ native_function("compile", 1, 4, form_o(COMPILE)),
    /*  78 */ native_function("compiled?", 1, 1, form_a(COMPILED)),
    /*  79 */ native_function("disasm", 1, 1, form_o(DISASM)),
    /*  80 */ native_function("free", 1, 1, form_o(FREE)),
    /*  81 */ native_function("now", 0, 14, form_o(NOW)),
    /*  82 */ native_function("protect", 1, 3, form_o(PROTECT)),
    /*  83 */ native_function("recycle", 0, 2, form_o(RECYCLE)),
    /*  84 */ native_function("retain", 1, 1, form_o(RETAIN)),
    /*  85 */ native_function("stats", 0, 3, form_o(STATS)),
    /*  86 */ native_function("tasks", 0, 6, form_o(TASKS)),
    /*  87 */ arithmetic("+", DT_OPERATOR, ADD),
    /*  88 */ arithmetic("-", DT_OPERATOR, SUBTRACT),
    /*  89 */ arithmetic("*", DT_OPERATOR, MULTIPLY),
    /*  90 */ arithmetic("/", DT_OPERATOR, DIVIDE),
    /*  91 */ arithmetic("//", DT_OPERATOR, MOD),
    /*  92 */ arithmetic("**", DT_OPERATOR, POWER),
    /*  93 */ native_operator("and", AND),
    /*  94 */ native_operator("or", OR),
    /*  95 */ native_operator("xor", XOR),
    /*  96 */ native_operator("=?", SAME),
    /*  97 */ native_operator("=", EQUAL),
    /*  98 */ native_operator("==", STRICT_EQUAL),
    /*  99 */ native_operator("<>", NOT_EQUAL),
    /* 100 */ native_operator(">", GREATER),
    /* 101 */ native_operator("<", LESSER),
    /* 102 */ native_operator(">=", GREATER_OR_EQUAL),
    /* 103 */ native_operator("<=", LESSER_OR_EQUAL),
};

// The minus sign with one operand. It is kept outside z_natives because it has no row number
// there: row 88 is the operator of the same name, which takes two operands and subtracts. Apart
// from the word it matches row 8, negate, so both compile to NEGATE on one register.
const native_entry z_unary_minus = {"-", DT_FUNCTION, 1, 1, EMIT_STEPS, 1, {form_a(NEGATE)}};

// Finds the row for a native number, or null when there is none of the wanted kind. The caller
// says which kind it expects, and a number of the other kind is refused: 88 as an operator gives
// the row of "-", while 88 as a function does not, and 1 gives add as a function but nothing as an
// operator. The result points into static tables, so it stays valid for the whole run and must not
// be freed.
const native_entry* find_native(bool as_operator, unsigned number)
{
    if (as_operator) {
        // Both ends are tested before the table is indexed. The operator rows, 87 to 103, contain
        // no gaps, so the test for an empty row made for functions is not needed here.
        if (number < NATIVE_FIRST_OPERATOR || number > NATIVE_LAST) return nullptr;
        return &z_natives[number];
    }
    // Tested ahead of the range check, because this number stands for a separate object and not
    // for a row of z_natives. Placed later, it would be judged as an ordinary row number.
    if (number == NATIVE_MINUS) return &z_unary_minus;
    // Row 0 is a gap, so 0 can mean that there is no native. The upper bound keeps operator rows
    // from being returned as functions.
    if (number == 0 || number > NATIVE_LAST_FUNCTION) return nullptr;
    const native_entry* e = &z_natives[number];
    // Turns a gap into null, so callers have one case to test: 53 gives skip, but 54 gives null
    // although it lies within the range.
    return e->emit == EMIT_NOTHING ? nullptr : e;
}

// Tells whether a definition with this number and this many slots agrees with the table. For find,
// number 64, a specification of 8 slots fits and one of 7 does not. The test compares the total
// and not the order or the types of the words, so two swapped arguments still pass.
bool native_spec_fits(uint16_t datatype, int64_t number, unsigned slots)
{
    // Comes before the cast to unsigned below. Without it a large 64-bit number could lose its
    // upper bits: 4294967297 would turn into 1 and be compared with add.
    if (number < 1 || number > 255) return false;
    // For any other datatype, operators included, the range of the number is the whole test and
    // slots is ignored.
    if (datatype != DT_FUNCTION) return true;
    const native_entry* e = find_native(false, static_cast<unsigned>(number));
    // A number without a function row, such as 54, has no slot count to disagree with and is
    // accepted here. A true result therefore does not promise that find_native returns a row, and
    // callers still have to handle null.
    return e == nullptr || e->slots == slots;
}

// Writes one step into an instruction, with first as the register where the call's arguments
// begin. A native of several steps needs one call per step, with the same first, since the offsets
// of all steps count from it. The registers field and the operands marked unwritten keep what the
// instruction held before. For bind at first 3, op1 becomes 3, op2 stays and op3 becomes 4.
void write_native_step(vm_instruction* inst, const native_step& step, int64_t first)
{
    inst->opcode = step.opcode;
    // Steps carry no datatype, so one left in the slot is cleared here instead of staying with the
    // new opcode.
    inst->datatype = 0;
    // The two arrays pair a rule with the operand it governs by position, so both have to list the
    // operands in the same order.
    const step_operand* rules[3] = {&step.op1, &step.op2, &step.op3};
    int64_t* operands[3] = {&inst->op1, &inst->op2, &inst->op3};
    for (int i = 0; i < 3; ++i) {
        switch (rules[i]->rule) {
        case OPERAND_UNWRITTEN: break;
        // This is where an offset becomes a register number: with first at 10, reg(0) and reg(2)
        // give 10 and 12.
        case OPERAND_REGISTER: *operands[i] = first + rules[i]->value; break;
        // Stored without adding first. The step of do puts 0 into op2 this way, the same operand
        // in which zarn_do passes its argument count.
        case OPERAND_CONSTANT: *operands[i] = rules[i]->value; break;
        }
    }
}

// The VM instruction, the opcodes, and the catalogue of built-in natives with
// the code a call of each one compiles to.
//
// Every built-in word is a function! (natives 1..86) or operator! (87..103)
// whose function record carries its native number. A call of a native never
// runs a body: the compiler writes the native's instructions in place of the
// call, reading them from `z_natives`.
#pragma once

#include <cstddef>
#include <cstdint>

// One VM instruction: 32 bytes. Each compiled block owns an array of them.
// LOADK carries its constant inline: `datatype` is the constant's datatype
// number and op2/op3 its two payload words (op3 0 for a one-word payload).
struct vm_instruction {
    uint16_t opcode;    // 0..110, vm_opcode
    uint16_t datatype;  // LOADK: the constant's datatype
    uint32_t registers; // registers in use when it was written (the compiler's register
                        // top + 1): those below it are live while it runs
    int64_t op1;
    int64_t op2;
    int64_t op3;
};
static_assert(sizeof(vm_instruction) == 32);
static_assert(offsetof(vm_instruction, opcode) == 0);
static_assert(offsetof(vm_instruction, datatype) == 2);
static_assert(offsetof(vm_instruction, op1) == 8);
static_assert(offsetof(vm_instruction, op2) == 16);
static_assert(offsetof(vm_instruction, op3) == 24);

// The opcodes. The numbers are part of compiled code and never change. Names
// that cannot be identifiers are spelled out here and printed as
// "SKIP'", "NEXT'", ..., "NEWLINE?" (see z_opcodes).
enum vm_opcode : uint16_t {
    ADD = 0,
    SUBTRACT = 1,
    MULTIPLY = 2,
    DIVIDE = 3,
    MOD = 4,
    POWER = 5,
    AND = 6,
    OR = 7,
    XOR = 8,
    SAME = 9,
    EQUAL = 10,
    STRICT_EQUAL = 11,
    NOT_EQUAL = 12,
    GREATER = 13,
    LESSER = 14,
    GREATER_OR_EQUAL = 15,
    LESSER_OR_EQUAL = 16,
    NEGATE = 17,
    ABS = 18,
    COS = 19,
    SIN = 20,
    TAN = 21,
    LN = 22,
    COMPLEMENT = 23,
    ROTATE = 24,
    SHIFT = 25,
    MOVE = 26,
    LOADK = 27,
    LOAD_NONE = 28,
    BIND = 29,
    SET = 30,
    SET_REG = 31,
    SET_LOCAL = 32,
    GET = 33,
    GET_TVALUE = 34,
    SET_TVALUE = 35,
    VALUE = 36,
    ALL = 37,
    ANY = 38,
    BREAK = 39,
    DO = 40,
    END_EXECUTE = 41,
    END = 42,
    RETURN = 43,
    EXIT = 44,
    EITHER = 45,
    HALT = 46,
    IF = 47,
    LOOP = 48,
    QUIT = 49,
    REDUCE = 50,
    TRY = 51,
    WAIT = 52,
    WHILE_BEGIN = 53,
    DO_COND = 54,
    TEST = 55,
    WHILE_END = 56,
    AS = 57,
    MAKE = 58,
    SWAP_BYTES = 59,
    TO = 60,
    TYPE = 61,
    TRACE = 62,
    NOT = 63,
    CLOSE = 64,
    LOAD = 65,
    OPEN = 66,
    PRIN = 67,
    PRINT = 68,
    QUERY = 69,
    READ = 70,
    RECEIVE = 71,
    SEND = 72,
    WRITE = 73,
    WAIT_IO = 74,
    LENGTH = 75,
    PICK = 76,
    SKIP = 77,
    SKIP_PRIME = 78,  // "SKIP'"
    NEXT = 79,
    NEXT_PRIME = 80,  // "NEXT'"
    BACK = 81,
    BACK_PRIME = 82,  // "BACK'"
    HEAD = 83,
    HEAD_PRIME = 84,  // "HEAD'"
    TAIL = 85,
    TAIL_PRIME = 86,  // "TAIL'"
    INDEX = 87,
    FIND = 88,
    FIND_PRIME = 89,  // "FIND'"
    SELECT = 90,
    COPY = 91,
    POKE = 92,
    INSERT = 93,
    APPEND = 94,
    REMOVE = 95,
    CLEAR = 96,
    SET_NEWLINE = 97,
    NEWLINE_Q = 98,  // "NEWLINE?"
    MOLD = 99,
    CALL = 100,
    COMPILE = 101,
    COMPILED = 102,
    DISASM = 103,
    FREE = 104,
    NOW = 105,
    PROTECT = 106,
    RECYCLE = 107,
    RETAIN = 108,
    STATS = 109,
    TASKS = 110,
};

inline constexpr int OPCODE_COUNT = 111;

// Bits of an opcode's flag word: which operands the instruction printer
// shows. They describe the printout only; an opcode may write or read an
// operand that its flags hide (BREAK, QUIT and RECYCLE use op1, SET_TVALUE
// op3).
inline constexpr uint32_t SHOWS_OP1 = 1;
inline constexpr uint32_t SHOWS_OP2 = 2;
inline constexpr uint32_t SHOWS_OP3 = 4;
inline constexpr uint32_t SHOWS_CONSTANT = 8;  // LOADK: datatype, op2 and op3 as one value

struct opcode_info {
    const char* name;  // as printed by the disassembler and trace
    uint32_t flags;    // SHOWS_* bits
};

// Indexed by opcode, 0..110.
extern const opcode_info z_opcodes[OPCODE_COUNT];

// ---------------------------------------------------------------------------
// Native catalogue

inline constexpr int NATIVE_COUNT = 104;          // numbers 0..103; 0 is a script-made function
inline constexpr int NATIVE_LAST_FUNCTION = 86;   // 1..86 are function!
inline constexpr int NATIVE_FIRST_OPERATOR = 87;  // 87..103 are operator!
inline constexpr int NATIVE_LAST = 103;
inline constexpr int NATIVE_MINUS = 88;           // `-`, also the unary minus
inline constexpr int NATIVE_MAKE = 35;

// The boot texts. `make_spec` is the `make` native's spec block followed by
// its number 35: loaded, it gives the block [[spec] 35] from which boot makes
// `make` by hand. `make_natives` defines every native in number order, one
// "word: make function! [[spec] n]" (or "make operator!") entry each; its
// `make` entry holds the same spec. The reader edits the text it reads, so
// boot hands it a copy.
extern const char make_spec[];
extern const char make_natives[];

// Where one operand of a native's instruction comes from. F is the call's
// first parameter register: with the register top at T, F = T - slots + 1,
// slots being the entry's own count (T + 1 for a native without slots; T for
// the unary minus, whose operator record has two).
enum operand_rule : uint8_t {
    OPERAND_UNWRITTEN,  // the compiler leaves this operand alone
    OPERAND_REGISTER,   // register F + value
    OPERAND_CONSTANT,   // the number value itself (a count or a jump code)
};

struct step_operand {
    operand_rule rule;
    int8_t value;
};

// One instruction of a native's code.
struct native_step {
    vm_opcode opcode;
    step_operand op1;
    step_operand op2;
    step_operand op3;
};

// How a call of a native compiles.
enum native_emit : uint8_t {
    // No native has this number. Called as a function, the compiler prints
    // "native: %d\n" and emits nothing; the call counts as reduced and its
    // parameter registers stay allocated. Called as an operator: nothing.
    EMIT_NOTHING,
    // Write the steps in order; the register top becomes F, where the call's
    // value is. A native without slots (receive) takes F = T + 1 as a new
    // register, under the register limit.
    EMIT_STEPS,
    // Arithmetic (add..power, + - * / // **): the one step's opcode goes to
    // constant folding with the two operands F and F + 1; when they are not
    // two just-loaded constants it is written as the step says (form b).
    EMIT_FOLDED,
    // Write the steps; the register top stays where it was (exit, halt).
    EMIT_KEEP_TOP,
};

// One native. Refinement flags and refinement arguments are not named by an
// operand: the VM finds them in the registers after the named ones, in slot
// order (copy's /part flag is F + 1 and its length F + 2).
struct native_entry {
    const char* word;    // the word the boot text defines; null for a number no native has
    uint16_t datatype;   // DT_FUNCTION or DT_OPERATOR; DT_NONE for a number no native has
    uint8_t arguments;   // plain arguments (before the first refinement)
    uint8_t slots;       // parameter slots P: arguments, then per refinement its flag and arguments
    native_emit emit;
    uint8_t step_count;  // 0..4
    native_step steps[4];
};

// Indexed by native number 0..103. Entry 0 and the numbers no native has
// (54, 56, 58, 60, 62, 65) are EMIT_NOTHING with a null word.
extern const native_entry z_natives[NATIVE_COUNT];

// The unary minus: a `-` met where an operand is expected becomes a
// one-argument call of native 88 and compiles to NEGATE op1 = op2 = F (= T).
extern const native_entry z_unary_minus;

// Reducing a call of a native, once all its parameter slots are filled:
//   e = find_native(token is an operator, record's native number)
//   null:  function token: print "native: %d\n", emit nothing, the call
//          counts as reduced and the register top stays; operator: nothing.
//   F = T - e->slots + 1
//   EMIT_FOLDED:   fold e->steps[0].opcode over registers F and F + 1 (or
//                  write the step); the register top becomes F.
//   EMIT_STEPS:    write_native_step() each step with F; top := F. With no
//                  slots F is a new register, under the register limit. The
//                  registers read's steps name (up to F + 2) lie within its
//                  five filled slots, so they need no further check.
//   EMIT_KEEP_TOP: write the steps; the register top stays T.
//
// The entry that tells how a call of native `number` compiles, for a call
// reduced as an operator token (as_operator) or as a function token (a
// function! value, or the unary minus). Null when nothing is emitted: a
// function call then prints "native: %d\n" (numbers no native has, 87, 89
// and above), an operator call stays silent (anything outside 87..103).
// Number 0 is a script-made function, which is called, not inlined: null.
const native_entry* find_native(bool as_operator, unsigned number);

// Whether `make function!` (datatype DT_FUNCTION) or `make operator!`
// (DT_OPERATOR) may give a record with `slots` parameter slots the native
// number `number`. The number must fit the record's 8-bit field and not be 0,
// which would make a bodiless script function. A function! whose number
// compiles to code must have exactly the slots that code reads, so that no
// instruction reads a register the call did not fill. Numbers that compile
// to nothing, and operators (whose code reads only their two operands), take
// any spec. The maker raises script/bad-func-def when this is false.
bool native_spec_fits(uint16_t datatype, int64_t number, unsigned slots);

// Write one step of a native's code into `inst` for a call whose first
// parameter register is `first`: the opcode, datatype 0, and each operand
// the step names. Unwritten operands keep what they held.
void write_native_step(vm_instruction* inst, const native_step& step, int64_t first);

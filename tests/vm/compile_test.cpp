// The compiler and the VM through script text: operators, calls,
// refinements, compile-and-go, control flow, errors and quit codes.
#include <cmath>
#include <cstring>

#include <pthread.h>

#include "tests/vm/zarn_fixture.h"

namespace {

template <class Work>
void on_large_stack(Work work)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{256} << 20);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<Work*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

struct int_case {
    const char* text;
    const char* word;
    int64_t expected;
};

}  // namespace

// Operators take the one value before them, chain left to right without
// precedence, and bind tighter than the arguments of a pending call.
TEST(Expressions, OperatorsAndCalls)
{
    const int_case cases[] = {
        {"a: 2 + 3 * 4", "a", 20},                            // left to right, no precedence
        {"b: 10 - 2 - 3", "b", 5},
        {"n: 4 c: n * n + n", "c", 20},                       // run time, words
        {"d: add 1 2 * 3", "d", 7},                           // the operator binds the call's argument
        {"e: subtract 10 add 1 2", "e", 7},                   // nested calls
        {"f: - 5", "f", -5},                                  // unary minus at the start
        {"n: 3 g: - n + 1", "g", -4},                         // the sum is the argument of the negation
        {"h: add - 2 3", "h", 1},                             // unary minus as a call's argument
        {"i: 7 - - 2", "i", 9},                               // minus after an operator
        {"j: multiply 2 + 1 3", "j", 9},
    };
    for (const auto& c : cases) {
        zarn_state s;
        EXPECT_EQ(s.run(c.text), JUMP_NORMAL) << c.text;
        EXPECT_EQ(s.integer(c.word), c.expected) << c.text;
    }
}

TEST(Expressions, ComparisonsAndLogic)
{
    zarn_state s;
    ASSERT_EQ(s.run("a: 1 < 2 b: 3 = 4 c: 2 + 2 = 4 d: not 1 > 2"), JUMP_NORMAL);
    for (const char* w : {"a", "c", "d"})
        EXPECT_EQ(s.var(w)->w0.half.low, 1) << w;
    EXPECT_EQ(s.var("b")->datatype, DT_LOGIC);
    EXPECT_EQ(s.var("b")->w0.half.low, 0);
}

// A non-minus operator right after another operator names the earlier one.
TEST(Expressions, CompileErrors)
{
    struct error_case {
        const char* text;
        const char* id;
    } cases[] = {
        {"x: 1 + * 2", "script/missing-arg"},
        {"x:", "script/need-value"},
        {"x: add 1", "script/missing-arg"},
        {"x: 1 + y", "script/no-value"},
        {"x: 1 + 2 +", "script/missing-arg"},
    };
    for (const auto& c : cases) {
        zarn_state s;
        EXPECT_EQ(s.run(c.text), JUMP_ERROR) << c.text;
        EXPECT_EQ(s.last_error_id(), c.id) << c.text;
    }
}

// Each top-level expression runs before the next is compiled: a word set to
// a function by one expression is a call in the next, on the same line.
TEST(CompileAndGo, LaterExpressionSeesEarlierWord)
{
    zarn_state s;
    ASSERT_EQ(s.run("sq: make function! [[x] [x * x]] y: sq 7 z: sq sq 2"), JUMP_NORMAL);
    EXPECT_EQ(s.integer("y"), 49);
    EXPECT_EQ(s.integer("z"), 16);
}

TEST(CompileAndGo, WordChangedToAValueIsALoad)
{
    zarn_state s;
    ASSERT_EQ(s.run("f: make function! [[] [5]] a: f f: 9 b: f + 1"), JUMP_NORMAL);
    EXPECT_EQ(s.integer("a"), 5);
    EXPECT_EQ(s.integer("b"), 10);
}

// Refinement arguments are staged above every final slot: with three plain
// arguments and a refinement argument, each lands in its own slot.
TEST(Calls, RefinementsWithManyPlainArguments)
{
    const int_case cases[] = {
        {"h: make function! [[a b c /r x] [either r [a * 1000 + (b * 100) + (c * 10) + x] [a + b + c]]] v: h/r 1 2 3 4",
         "v", 1234},
        {"h: make function! [[a b c /r x] [either r [x] [0 - 1]]] v: h 1 2 3", "v", -1},
        {"h: make function! [[a b c d /p x y /q z] [either q [z * 10 + x] [a + b + c + d]]] v: h/p/q 1 2 3 4 5 6 7",
         "v", 75},
        {"h: make function! [[a b c d /p x y /q z] [either q [z * 10 + y] [0]]] v: h/q/p 1 2 3 4 5 6 7", "v", 57},
        {"h: make function! [[a b c d /p x y /q z] [either p [x + y] [z]]] v: h/q 1 2 3 4 9", "v", 9},
    };
    for (const auto& c : cases) {
        zarn_state s;
        EXPECT_EQ(s.run(c.text), JUMP_NORMAL) << c.text;
        EXPECT_EQ(s.integer(c.word), c.expected) << c.text;
    }
}

TEST(Calls, PathErrors)
{
    struct error_case {
        const char* text;
        const char* id;
    } cases[] = {
        {"h: make function! [[a /r] [a]] h/r/r 1", "script/dup-refine"},
        {"h: make function! [[a /r] [a]] h/s 1", "script/no-refine"},
    };
    for (const auto& c : cases) {
        zarn_state s;
        EXPECT_EQ(s.run(c.text), JUMP_ERROR) << c.text;
        EXPECT_EQ(s.last_error_id(), c.id) << c.text;
    }
}

TEST(ControlFlow, Table)
{
    const int_case cases[] = {
        {"a: if 1 < 2 [10]", "a", 10},
        {"a: either 1 > 2 [1] [2]", "a", 2},
        {"a: either none [1] 2", "a", 2},
        {"n: 0 while [n < 10] [n: n + 1] a: n", "a", 10},
        {"n: 0 a: while [true] [n: n + 1 if n = 5 [break/return n * 3]]", "a", 15},
        {"f: make function! [[x] [if x > 2 [return x * 2] x]] a: f 5 b: f 1 a: a + b", "a", 11},
        {"f: make function! [[x] [if x > 2 [return x * 2] x]] f 1 a: f 7", "a", 14},
        {"a: do [1 2 3]", "a", 3},
        {"a: do \"x: 4 x * 2\"", "a", 8},
        {"b: [4 + 5] a: do b a: a + do b", "a", 18},
        {"a: all [1 2 3]", "a", 3},
        {"a: any [none false 7 8]", "a", 7},
        {"a: try [1 + 1]", "a", 2},
        {"f: make function! [[] [try [return 7] 1]] a: f", "a", 7},
        {"i: 0 t: 0 while [i < 3] [i: i + 1 j: 0 while [j < 4] [j: j + 1 t: t + 1]] a: t", "a", 12},
        // The first pass breaks before the body's last expression is
        // compiled; the next pass compiles the rest and runs it.
        {"i: 0 k: 0 while [i < 3] [i: i + 1 j: 0 while [j < 2] [j: j + 1 if i = 1 [break] k: k + 1]] a: k", "a", 4},
        {"f: make function! [[x] [if x = 1 [return 10] x * 2]] a: f 1 b: f 3 a: a + b", "a", 16},
    };
    for (const auto& c : cases) {
        zarn_state s;
        EXPECT_EQ(s.run(c.text), JUMP_NORMAL) << c.text;
        EXPECT_EQ(s.integer(c.word), c.expected) << c.text;
    }
}

TEST(ControlFlow, NoneAndUnsetResults)
{
    struct type_case {
        const char* text;
        uint16_t datatype;
    } cases[] = {
        {"a: if 1 > 2 [10]", DT_NONE},
        {"a: while [false] [1]", DT_NONE},
        {"a: while [true] [break]", DT_UNSET},
        {"a: all [1 none 2]", DT_NONE},
        {"a: all [1 false]", DT_NONE},
        {"a: all []", DT_LOGIC},
        {"a: any [none false]", DT_NONE},
        {"a: any []", DT_NONE},
        {"f: make function! [[] [exit]] a: f", DT_UNSET},
        {"f: make function! [[] []] a: f", DT_UNSET},
        {"a: do []", DT_UNSET},
    };
    for (const auto& c : cases) {
        zarn_state s;
        EXPECT_EQ(s.run(c.text), JUMP_NORMAL) << c.text;
        ASSERT_NE(s.var("a"), nullptr) << c.text;
        EXPECT_EQ(s.var("a")->datatype, c.datatype) << c.text;
    }
}

TEST(ControlFlow, OutsideTheirConstruct)
{
    struct code_case {
        const char* text;
        int code;
        const char* id;
    } cases[] = {
        {"return 1", JUMP_ERROR, "throw/no-function"},
        {"exit", JUMP_ERROR, "throw/no-function"},
        {"break", JUMP_BREAK, ""},
        {"halt", JUMP_HALT, ""},
    };
    for (const auto& c : cases) {
        zarn_state s;
        EXPECT_EQ(s.run(c.text), c.code) << c.text;
        if (*c.id) {
            EXPECT_EQ(s.last_error_id(), c.id) << c.text;
        }
    }
}

// try catches errors raised while compiling and while running its block,
// and quit and halt; the error! value is its result.
TEST(Try, CatchesErrorsQuitAndHalt)
{
    zarn_state s;
    ASSERT_EQ(s.run("a: try [make error! \"boom\"] b: try [y:] c: try [quit/return 3] d: try [halt] e: 1"), JUMP_NORMAL);
    EXPECT_EQ(s.var("a")->datatype, DT_ERROR);
    EXPECT_EQ(s.var("b")->datatype, DT_ERROR);
    EXPECT_EQ(s.integer("e"), 1);
    EXPECT_EQ(s.Z->G->exit_code, 3);
}

// A try block whose compile stopped on an error compiles again on its next
// run, and fails again, instead of yielding itself as if compiled.
TEST(Try, ErrorLeavesTheBlockUncompiled)
{
    zarn_state s;
    ASSERT_EQ(s.run("n: 0 k: 0 while [n < 2] [n: n + 1 r: try [y:] if r = r [k: k + 1]]"), JUMP_NORMAL);
    EXPECT_EQ(s.var("r")->datatype, DT_ERROR);
    EXPECT_EQ(s.integer("k"), 2);
}

// A function body whose first call failed at compile time after emitting
// code compiles afresh on the next call.
TEST(Functions, BodyFailingToCompileIsRecompiled)
{
    zarn_state s;
    ASSERT_EQ(s.run("f: make function! [[] [1 + x]] a: try [f]"), JUMP_NORMAL);
    EXPECT_EQ(s.var("a")->datatype, DT_ERROR);
    ASSERT_EQ(s.run("x: 41 b: f c: f"), JUMP_NORMAL);
    EXPECT_EQ(s.integer("b"), 42);
    EXPECT_EQ(s.integer("c"), 42);
}

TEST(Functions, ThrowAttributeReturnsFromTheCaller)
{
    zarn_state s;
    ASSERT_EQ(s.run("g: make function! [[[throw] x] [if x > 0 [return x * 100] 0]] "
                    "f: make function! [[x] [g x 5]] "
                    "a: f 2 b: f 0 "
                    "h: make function! [[x] [if x > 0 [return x * 100] 0]] "
                    "k: make function! [[x] [h x 5]] c: k 2"),
              JUMP_NORMAL);
    EXPECT_EQ(s.integer("a"), 200);
    EXPECT_EQ(s.integer("b"), 5);
    EXPECT_EQ(s.integer("c"), 5);
}

TEST(Functions, RecursionAndLocals)
{
    zarn_state s;
    ASSERT_EQ(s.run("fib: make function! [[n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]] a: fib 20 b: fib 10"),
              JUMP_NORMAL);
    EXPECT_EQ(s.integer("a"), 6765);
    EXPECT_EQ(s.integer("b"), 55);
    ASSERT_EQ(s.run("c: fib 22"), JUMP_NORMAL);
    EXPECT_EQ(s.integer("c"), 17711);
    ASSERT_EQ(s.run("f: make function! [[x /local y] [y: x + 1 y * y]] c: f 3"), JUMP_NORMAL);
    EXPECT_EQ(s.integer("c"), 16);
}

// A recursive call made while the body or one of its blocks is still being
// compiled (the first call) runs every expression exactly once.
TEST(Functions, RecursionDuringTheFirstCompile)
{
    zarn_state s;
    ASSERT_EQ(s.run("k: 0 g: make function! [[n] [k: k + 1 either n < 2 [n] [(g n - 1) + (g n - 2)]]] a: g 10"),
              JUMP_NORMAL);
    EXPECT_EQ(s.integer("a"), 55);
    EXPECT_EQ(s.integer("k"), 177);
    ASSERT_EQ(s.run("k: 0 a: g 10"), JUMP_NORMAL);
    EXPECT_EQ(s.integer("k"), 177);
}

// Deep recursion stops at the frame-depth limit with stack-overflow.
TEST(Functions, RecursionToTheDepthLimit)
{
    zarn_state s;
    EXPECT_EQ(s.run("f: make function! [[n] [f n + 1]] f 0"), JUMP_ERROR);
    EXPECT_EQ(s.last_error_id(), "internal/stack-overflow");
    // The state is usable afterwards.
    ASSERT_EQ(s.run("a: 1 + 1"), JUMP_NORMAL);
    EXPECT_EQ(s.integer("a"), 2);
}

// Each level of this recursion opens its call frame one register above the
// caller's and its branch's frame one above that: depth 2729 ends in a frame
// 2730 cells up, the deepest allowed; one level more overflows.
// Runs on a thread with a large stack, so that the machine stack (deeper
// per level under the sanitizers) is not what stops the recursion.
TEST(Functions, FrameDepthBoundary)
{
    on_large_stack([] {
        zarn_state s;
        ASSERT_EQ(s.run("g: make function! [[n] [either n = 0 [0] [g n - 1]]] g 3"), JUMP_NORMAL);
        EXPECT_EQ(s.run("a: g 2729"), JUMP_NORMAL);
        EXPECT_EQ(s.integer("a"), 0);
        EXPECT_EQ(s.run("a: g 2730"), JUMP_ERROR);
        EXPECT_EQ(s.last_error_id(), "internal/stack-overflow");
    });
}

// A recursion through try to the frame-depth limit, which a try's frame
// (one cell past its call's) passes first, from two starting frames: each
// try up the chain gets the error from below as its value, and adding to it
// raises the next, so the outermost value is an error, never a sum of
// values left in registers. Runs on a large stack, as above.
TEST(Functions, TryAtTheFrameDepthLimit)
{
    on_large_stack([] {
        zarn_state s;
        ASSERT_EQ(s.run("f: make function! [[n] [try [1 + f n + 1]]] w: make function! [[/local x] [x: 0 f 0]]"),
                  JUMP_NORMAL);
        for (const char* start : {"a: f 0", "a: w"}) {
            SCOPED_TRACE(start);
            ASSERT_EQ(s.run(start), JUMP_NORMAL);
            EXPECT_EQ(s.var("a")->datatype, DT_ERROR);
        }
    });
}

// `do` of a function with parameters gives them none, never stale registers.
TEST(Functions, DoOfAFunctionWithParameters)
{
    zarn_state s;
    ASSERT_EQ(s.run("f: make function! [[a b] [b]] p: 11 q: 12 a: do :f"), JUMP_NORMAL);
    EXPECT_EQ(s.var("a")->datatype, DT_NONE);
}

TEST(Quit, Codes)
{
    const struct {
        const char* text;
        int exit_code;
        int code;
    } cases[] = {
        {"quit", 0, JUMP_QUIT},
        {"quit/return 7", 7, JUMP_QUIT},
        {"quit/return 258", 2, JUMP_QUIT},
        {"quit/return \"x\"", 0, JUMP_ERROR},
    };
    for (const auto& c : cases) {
        zarn_state s;
        EXPECT_EQ(s.run(c.text), c.code) << c.text;
        EXPECT_EQ(s.Z->G->exit_code, c.exit_code) << c.text;
    }
}

// The Part's worked example: copy/part of a global word's string and 2.
TEST(Emission, CopyWithPartRefinement)
{
    zarn_state s;
    ASSERT_EQ(s.run("w: \"abcdef\""), JUMP_NORMAL);
    tvalue b;
    ASSERT_EQ(s.run("copy/part w 2", false, &b), JUMP_NORMAL);
    const block_instance* blk = block_of(&b);
    ASSERT_EQ(blk->last_instruction, 7);
    const vm_instruction* c = blk->code;
    const int64_t cell = reinterpret_cast<int64_t>(s.var("w"));
    const vm_instruction expected[] = {
        {GET_TVALUE, 0, 0, 0, cell, 0}, {LOADK, DT_INTEGER, 0, 1, 2, 0}, {MOVE, 0, 0, 4, 1, 1},
        {LOADK, DT_LOGIC, 0, 1, 1, 0},  {MOVE, 0, 0, 2, 4, 1},           {LOAD_NONE, 0, 0, 3, 0, 1},
        {COPY, 0, 0, 0, 0, 0},          {END, 0, 0, 0, 0, 0},
    };
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(c[i].opcode, expected[i].opcode) << i;
        EXPECT_EQ(c[i].datatype, expected[i].datatype) << i;
        EXPECT_EQ(c[i].op1, expected[i].op1) << i;
        if (c[i].opcode != LOAD_NONE && c[i].opcode != COPY && c[i].opcode != END) {
            EXPECT_EQ(c[i].op2, expected[i].op2) << i;
        }
        if (c[i].opcode != GET_TVALUE && c[i].opcode != COPY && c[i].opcode != END) {
            EXPECT_EQ(c[i].op3, expected[i].op3) << i;
        }
    }
}

// The Part's other worked example: print 1 + 2 folds and inlines.
TEST(Emission, PrintOfAFoldedSum)
{
    zarn_state s;
    tvalue b;
    ASSERT_EQ(s.run("print 1 + 2", false, &b), JUMP_NORMAL);
    const block_instance* blk = block_of(&b);
    ASSERT_EQ(blk->last_instruction, 3);
    const vm_instruction* c = blk->code;
    EXPECT_EQ(c[0].opcode, LOADK);
    EXPECT_EQ(c[0].datatype, DT_INTEGER);
    EXPECT_EQ(c[0].op1, 0);
    EXPECT_EQ(c[0].op2, 3);
    EXPECT_EQ(c[1].opcode, REDUCE);
    EXPECT_EQ(c[1].op1, 0);
    EXPECT_EQ(c[1].op2, 0);
    EXPECT_EQ(c[2].opcode, PRINT);
    EXPECT_EQ(c[2].op1, 0);
    EXPECT_EQ(c[2].op2, 0);
    EXPECT_EQ(c[3].opcode, END);
    EXPECT_EQ(c[3].op1, 0);
}

// A body ending in exit keeps its EXIT last: no RETURN is appended after it.
TEST(Emission, BodyEndingInExit)
{
    zarn_state s;
    ASSERT_EQ(s.run("f: make function! [[x] [x: x + 1 exit]] f 1"), JUMP_NORMAL);
    tvalue* f = s.var("f");
    const block_instance* body = function_of(f)->body;
    ASSERT_GE(body->last_instruction, 0);
    EXPECT_EQ(body->code[body->last_instruction].opcode, END_EXECUTE);
    ASSERT_EQ(s.run("f 2 f 3"), JUMP_NORMAL);
}

// Opcodes without a body report and go on.
TEST(Dispatch, UnimplementedOpcodeGoesOn)
{
    zarn_state s;
    testing::internal::CaptureStdout();
    const int code = s.run("a: 1 protect a b: 2");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, JUMP_NORMAL);
    EXPECT_NE(out.find("** Tessik meltdown: unknown OP-code"), std::string::npos);
    EXPECT_EQ(s.integer("b"), 2);
}

// Folding follows its own rules; the same operation on words runs the
// run-time operation, which differs for a whole integer quotient.
TEST(Folding, ConstantsVersusRunTime)
{
    struct fold_case {
        const char* text;
        uint16_t datatype;
        double value;
    } cases[] = {
        {"a: 6 / 2", DT_INTEGER, 3},
        {"a: 7 / 2", DT_REAL, 3.5},
        {"x: 6 y: 2 a: x / y", DT_REAL, 3},
        {"a: 2 * 3 + 4", DT_INTEGER, 10},
        {"a: 2 ** 3", DT_REAL, 8},
        {"a: 7 // 2", DT_INTEGER, 1},
        {"a: -7 // 2", DT_INTEGER, 1},
        {"a: 1 + 0.5", DT_REAL, 1.5},
        {"a: (1 + 2) + 3", DT_INTEGER, 6},
    };
    for (const auto& c : cases) {
        zarn_state s;
        EXPECT_EQ(s.run(c.text), JUMP_NORMAL) << c.text;
        const tvalue* a = s.var("a");
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(a->datatype, c.datatype) << c.text;
        const double got = a->datatype == DT_INTEGER ? static_cast<double>(a->w0.integer) : a->w0.real;
        EXPECT_EQ(got, c.value) << c.text;
    }
}

TEST(Folding, OneDividedByZeroIsInfinite)
{
    zarn_state s;
    ASSERT_EQ(s.run("a: 1 / 0"), JUMP_NORMAL);
    EXPECT_EQ(s.var("a")->datatype, DT_REAL);
    EXPECT_TRUE(std::isinf(s.var("a")->w0.real));
}

// The constants fold into one LOADK; nothing else is emitted.
TEST(Folding, ThreeConstantsFoldToOneLoad)
{
    zarn_state s;
    tvalue b;
    ASSERT_EQ(s.run("2 * 3 + 4", false, &b), JUMP_NORMAL);
    const block_instance* blk = block_of(&b);
    ASSERT_EQ(blk->last_instruction, 1);
    EXPECT_EQ(blk->code[0].opcode, LOADK);
    EXPECT_EQ(blk->code[0].op2, 10);
    EXPECT_EQ(blk->code[1].opcode, END);
}

TEST(Reduce, CollectsEachValue)
{
    zarn_state s;
    ASSERT_EQ(s.run("a: reduce [1 + 1 3] n: 5 b: reduce n"), JUMP_NORMAL);
    const tvalue* a = s.var("a");
    ASSERT_EQ(a->datatype, DT_BLOCK);
    ASSERT_EQ(block_length(a), 2);
    EXPECT_EQ(pick_block(a, 1)->w0.integer, 2);
    EXPECT_EQ(pick_block(a, 2)->w0.integer, 3);
    EXPECT_EQ(s.integer("b"), 5);
}

// The fresh values inside a fresh result survive the end-of-call recycle
// together with the result (run under the address sanitizer).
TEST(Memory, FreshContentOfAReturnedBlockSurvives)
{
    zarn_state s;
    ASSERT_EQ(s.run("f: make function! [[] [reduce [make function! [[a b] [a]] make function! [[] [2]]]]] b: f"),
              JUMP_NORMAL);
    const tvalue* b = s.var("b");
    ASSERT_EQ(b->datatype, DT_BLOCK);
    ASSERT_EQ(block_length(b), 2);
    const tvalue* first = pick_block(b, 1);
    ASSERT_EQ(first->datatype, DT_FUNCTION);
    EXPECT_EQ(function_of(first)->argument_count, 2);
    EXPECT_EQ(function_of(pick_block(b, 2))->argument_count, 0);
}

// The live registers are roots of every recycle, and a last hold that goes
// while a register still points at its record sends it back to the journal.
// (Each register below base + top + 1 is live between runs.)
TEST(Memory, LiveRegistersAreRootsOfARecycle)
{
    zarn_state s;
    s.Z->new_base = 0;
    if (s.Z->new_index >= 0)
        cleanup_new(s.Z);  // what making the state left
    const uint64_t empty = s.Z->G->bytes;
    // Two fresh strings: one only a live register holds, one nothing holds.
    tvalue held = s.str("held by a register");
    s.str("garbage");
    s.Z->base = s.Z->stack;
    s.Z->stack[0] = held;
    s.Z->top = 0;
    s.Z->new_base = 0;
    cleanup_new(s.Z);
    EXPECT_EQ(s.text(&s.Z->stack[0]), "held by a register");
    // Set a word to it, then to something else while the register still
    // points at it: it is not freed but back in the journal, deferred.
    s.set(s.root, "w", held);
    EXPECT_LT(cell_header(&held)->slot, 0);
    s.set(s.root, "w", make_none());
    ASSERT_GE(cell_header(&held)->slot, 0);
    EXPECT_NE(cell_header(&held)->marks & MARK_DEFERRED, 0);
    EXPECT_EQ(s.text(&s.Z->stack[0]), "held by a register");
    // Once no live register points at it, a recycle of the whole journal
    // frees it: the byte count is back where it started.
    s.Z->top = -1;
    cleanup_new(s.Z);
    EXPECT_EQ(s.Z->new_index, -1);
    EXPECT_EQ(s.Z->G->bytes, empty + sizeof(minmap_entry) + sizeof(word_node));
}

// A value made by another task is refused before it is stored: the word
// keeps its old value.
TEST(Words, SetWordChecksTheValueOwnerFirst)
{
    zarn_state s;
    tvalue other = s.block({make_integer(1)});
    block_of(&other)->header.task_id = 7;
    s.set(s.root, "other", other);
    ASSERT_EQ(s.run("x: 5"), JUMP_NORMAL);
    EXPECT_EQ(s.run("x: other"), JUMP_ERROR);
    EXPECT_EQ(s.last_error_id(), "script/cannot-change");
    EXPECT_EQ(s.integer("x"), 5);
}

TEST(Words, GetSetValueAndLocals)
{
    zarn_state s;
    ASSERT_EQ(s.run("set 'p 3 q: get 'p r: value? 'p t: value? 'nowhere "
                    "set [u v w] [1 2] "
                    "f: make function! [[x] [x: x + 1 x * 10]] y: f 4"),
              JUMP_NORMAL);
    EXPECT_EQ(s.integer("p"), 3);
    EXPECT_EQ(s.integer("q"), 3);
    EXPECT_EQ(s.var("r")->w0.half.low, 1);
    EXPECT_EQ(s.var("t")->w0.half.low, 0);
    EXPECT_EQ(s.integer("u"), 1);
    EXPECT_EQ(s.integer("v"), 2);
    EXPECT_EQ(s.var("w")->datatype, DT_NONE);
    EXPECT_EQ(s.integer("y"), 50);
}

TEST(Dispatch, TracePrintsEachInstruction)
{
    zarn_state s;
    ASSERT_EQ(s.run("n: 2"), JUMP_NORMAL);
    s.Z->trace = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.run("m: n + 1"), JUMP_NORMAL);
    const std::string out = testing::internal::GetCapturedStdout();
    s.Z->trace = 0;
    EXPECT_NE(out.find("   0 GET_TVALUE       0                "), std::string::npos) << out;
    EXPECT_NE(out.find("   0 ADD              0                0                1                \r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("   0 SET_TVALUE       "), std::string::npos) << out;
    EXPECT_NE(out.find("   0 END_EXECUTE      0                "), std::string::npos) << out;
}

// Folding of characters and components: wrapping into 0..255, and a zero
// divisor in a truncating division raises instead of converting infinity.
TEST(Folding, CharactersAndZeroDivisors)
{
    zarn_state s;
    ASSERT_EQ(s.run("a: #\"a\" - #\"b\" b: #\"a\" + 1"), JUMP_NORMAL);
    EXPECT_EQ(s.var("a")->datatype, DT_CHAR);
    EXPECT_EQ(s.var("a")->w0.half.low, 255);
    EXPECT_EQ(s.var("b")->w0.half.low, 'b');
    EXPECT_EQ(s.run("c: #\"a\" / 0"), JUMP_ERROR);
    EXPECT_EQ(s.last_error_id(), "math/cannot-compute");
    EXPECT_EQ(s.run("c: #\"a\" ** 2"), JUMP_ERROR);
    EXPECT_EQ(s.last_error_id(), "math/arith-error");
}

// A native number must fit the record and the native's parameter slots.
TEST(Calls, ScriptMadeNativesAreChecked)
{
    const char* const refused[] = {"f: make function! [[a] 256]", "f: make function! [[a] 0]",
                                   "f: make function! [[] 23]"};
    for (const char* text : refused) {
        zarn_state s;
        EXPECT_EQ(s.run(text), JUMP_ERROR) << text;
        EXPECT_EQ(s.last_error_id(), "script/bad-func-def") << text;
    }
    zarn_state s;
    ASSERT_EQ(s.run("plus: make function! [[a b] 1] x: plus 2 3"), JUMP_NORMAL);
    EXPECT_EQ(s.integer("x"), 5);
}

// Script-made operators are called like functions; a local holding a
// function is a call through its slot; a lit-word argument quotes the next
// word of the calling block.
TEST(Calls, OperatorsLocalsAndQuoting)
{
    const int_case cases[] = {
        {"op: make operator! [[a b] [a * 10 + b]] x: 1 op 2 op 3", "x", 123},
        {"sq: make function! [[n] [n * n]] twice: make function! [[g x] [g g x]] x: twice :sq 3", "x", 81},
        {"f: make function! [[x /local g] [g: :sq g x + 1]] sq: make function! [[n] [n * n]] x: f 2", "x", 9},
        {"q: make function! [['w] [w]] x: 0 w: q x x: either w = 'x [1] [2]", "x", 1},
    };
    for (const auto& c : cases) {
        zarn_state s;
        EXPECT_EQ(s.run(c.text), JUMP_NORMAL) << c.text;
        EXPECT_EQ(s.integer(c.word), c.expected) << c.text;
    }
}

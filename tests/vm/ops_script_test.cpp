// The value operations and paths as a script meets them: text read by the
// reader, compiled and run. Each table row sets words and computes `r`;
// the expectation is the molded value of `r`, or the id of the error.
//
// Operands are held in words: two constants side by side would be folded
// by the compiler, which follows rules of its own.
#include <climits>
#include <string>

#include "script/core/backends.h"
#include "script/reader/load.h"
#include "tests/vm/zarn_fixture.h"

namespace {

// A state that can run script text naming datatypes. eval reads and runs the text through exec,
// then fetches the word r and molds it, so a row checks both the value and how it is written.
struct script : zarn_state {
    script()
    {
        // The word datatype! is set by hand, as the datatype whose value is itself, before the
        // text from make_datatypes runs, so that text can already use the word.
        tvalue t{};
        t.datatype = DT_DATATYPE;
        t.w0.half.low = DT_DATATYPE;
        set(root, "datatype!", t);
        // EXPECT is used because the ASSERT macros cannot appear in a constructor.
        EXPECT_EQ(exec(make_datatypes()), JUMP_NORMAL);
    }

    // Returns the jump code of the run. The text is passed as a C string, so it ends at its first
    // null byte.
    int exec(const std::string& text) { return run_block(block_value(load_string_copy(Z, text.c_str()))); }

    std::string molded(const tvalue* v)
    {
        // mold hands over a string that must be freed here. Its text lies between head and tail
        // and is copied out before the free.
        string_instance* m = mold(Z, v);
        const std::string out(m->bytes + m->head, static_cast<size_t>(m->tail - m->head));
        free_string(Z, m);
        return out;
    }

    // The molded value of r after the text ran, or "error class/id".
    std::string eval(const std::string& text)
    {
        // Words keep their values between calls on one state. A row that expects a value must
        // therefore set r itself, or it would be checked against the r of an earlier row.
        const int code = exec(text);
        if (code == JUMP_ERROR)
            return "error " + last_error_id();
        if (code != JUMP_NORMAL)
            return "jump " + std::to_string(code);
        const tvalue* r = var("r");
        return r ? molded(r) : "(no r)";
    }
};

// The expected text is in molded form: integers group their digits with ', and reals keep a
// decimal point, so 2 and 2.0 are different results.
struct eval_case {
    const char* text;
    const char* expected;
};

// All rows share one state, and a mismatch does not stop the rows after it. Each row must set the
// words it reads, and a row that needs a word without a value must use a name no earlier row has
// set.
void run_table(std::initializer_list<eval_case> cases)
{
    script s;
    for (const eval_case& c : cases)
        EXPECT_EQ(s.eval(c.text), c.expected) << c.text;
}

// Integers wrap at 64 bits, so the largest plus 1 is the smallest. Chars wrap at 256: FA is 250,
// and 250 + 10 = 260 leaves 4, which is ^D. The left operand decides whether a percent comes out:
// 1 + 50% is 1.5, but 50% + 1 is 150%. Pairs divide to whole numbers, 7x9 / 2 giving 3x4, and a
// number added to a time counts seconds.
TEST(ScriptArithmetic, ResultTypesAndWrapping)
{
    run_table({
        {"a: 7 b: 2 r: a / b", "3.5"},
        {"a: 6 b: 3 r: a / b", "2.0"},  // always real at run time, unlike a folded constant
        {"a: 6 r: a / 3", "2.0"},
        {"a: 9223372036854775807 r: a + 1", "-9'223'372'036'854'775'808"},
        {"a: 1 r: a + 50%", "1.5"},
        {"a: 50% r: a + 1", "150%"},
        {"c: #\"a\" r: c + 1", "#\"b\""},
        {"c: #\"^(FA)\" r: c + 10", "#\"^D\""},
        {"a: 2 r: a ** 10", "1'024.0"},
        {"p: 2x3 r: p ** 2", "4x9"},
        {"p: 7x9 r: p / 2", "3x4"},
        {"a: 1 r: a + \"x\"", "error math/arith-error"},
        {"a: none r: a + 1", "error math/arith-error"},
        {"c: #\"a\" b: 0 r: c / b", "error math/cannot-compute"},
        {"p: 7x9 b: 0 r: p / b", "error math/cannot-compute"},
        {"t: 1:00 r: t + 0.5", "1:00:00.500000"},
        {"t: 1:00 u: 2:30 r: t - u", "-1:30:00"},
    });
}

// 9007199254740993 is 2 to the 53rd plus 1, which a double cannot hold: it would round to ...992,
// whose remainder by 3 is 2 and not 0. The result takes the divisor's sign, so -7 // 2 is 1 and 7
// // -2 is -1. The smallest integer by -1 must give 0, although C++'s own % overflows there, and a
// zero divisor gives back the dividend.
TEST(ScriptArithmetic, FlooredRemainderAboveTwoToThe53)
{
    run_table({
        {"a: 9007199254740993 b: 3 r: a // b", "0"},
        {"a: -9007199254740993 b: 2 r: a // b", "1"},
        {"a: 9223372036854775807 b: 10 r: a // b", "7"},
        {"a: -9223372036854775807 a: a - 1 b: -1 r: a // b", "0"},
        {"a: -7 b: 2 r: a // b", "1"},
        {"a: 7 b: -2 r: a // b", "-1"},
        {"a: 5 b: 0 r: a // b", "5"},
    });
}

// A number added to a date counts days, and the difference of two dates is a number of days. 2024
// is a leap year, so 1 March less 1 February is 29.
TEST(ScriptArithmetic, DatesAcrossMonthEnds)
{
    run_table({
        {"d: 31-Jan-2026 r: d + 1", "1-Feb-2026"},
        {"d: 28-Feb-2024 r: d + 1", "29-Feb-2024"},
        {"d: 28-Feb-2025 r: d + 1", "1-Mar-2025"},
        {"d: 31-Dec-2025 r: d + 1", "1-Jan-2026"},
        {"d: 1-Mar-2024 r: d - 1", "29-Feb-2024"},
        {"d: 1-Mar-2024 e: 1-Feb-2024 r: d - e", "29"},
        {"d: 1-Jan-2026 e: 1-Dec-2025 r: d - e", "31"},
        {"d: 31-Jan-2026 r: d * 2", "error math/arith-error"},
    });
}

// = compares across datatypes, == also wants the same datatype, and =? tells 0.0 from -0.0.
// Strings are ordered without regard to case: by bytes, abc would come after ABD. A block against
// a number gives the items that pass, and raises when one cannot be compared, while two blocks are
// ordered by their first difference, here 2 < 3.
TEST(ScriptCompare, AcrossDatatypes)
{
    run_table({
        {"a: 1 r: a = 1.0", "true"},
        {"a: 1 r: a == 1.0", "false"},
        {"a: 1 r: a <> 1.0", "false"},
        {"a: #\"a\" r: a = 97", "true"},
        {"a: 0.0 r: a = -0.0", "true"},
        {"a: 0.0 r: a =? -0.0", "false"},
        {"a: 1 r: a < 1.5", "true"},
        {"a: \"abc\" r: a < \"ABD\"", "true"},
        {"a: 1:00 r: a < 2:00", "true"},
        {"a: 1 r: a < \"a\"", "error script/invalid-arg"},
        {"a: [1 5 3 8] r: a > 2", "[5 3 8]"},
        {"a: [1 x] r: a > 2", "error script/invalid-arg"},
        {"a: [1 2] r: a < [1 3]", "true"},
    });
}

// 12 is 1100 and 10 is 1010 in binary, so and gives 1000 and or gives 1110. A shorter binary mask
// leaves the remaining bytes alone: F00F becomes 300C and AA55 stays. Negative counts go right:
// rotating 1 moves its bit to the sign, and shifting -16 by 2 gives -4 with the sign kept, or 2 to
// the 62nd less 4 without it.
TEST(ScriptLogic, BitsBytesAndTruth)
{
    run_table({
        {"a: 12 r: a and 10", "8"},
        {"a: 12 r: a or 10", "14"},
        {"a: 1 r: a xor true", "false"},
        {"a: #{F00FAA55} r: a and #{3C3C}", "#{300CAA55}"},
        {"a: #{F00F} r: a xor true", "true"},
        {"a: none r: not a", "true"},
        {"a: 1 r: rotate a -1", "-9'223'372'036'854'775'808"},
        {"a: -16 r: shift a -2", "-4"},
        {"a: -16 r: shift/logical a -2", "4'611'686'018'427'387'900"},
        {"a: 1 r: shift a 64", "1"},
        {"a: 1.5 r: shift a 1", "error script/invalid-arg"},
    });
}

// cos and ln give reals even for integer operands. complement flips every bit, so 0 becomes -1,
// and in a tuple each part p becomes 255 - p.
TEST(ScriptMaths, UnaryOperations)
{
    run_table({
        {"a: -5 r: abs a", "5"},
        {"a: 5 r: negate a", "-5"},
        {"a: 1x-2 r: negate a", "-1x2"},
        {"a: 0 r: cos a", "1.0"},
        {"a: 1 r: ln a", "0.0"},
        {"a: 0 r: complement a", "-1"},
        {"a: 1.2.3 r: complement a", "254.253.252"},
        {"a: 1-2 r: negate a", "error script/invalid-arg"},
        {"a: \"x\" r: sin a", "error script/invalid-arg"},
    });
}

// Stepping past an end does not raise: skip stops at the tail, from where head still reaches the
// whole block, and next on char FF wraps to 0. Given a quoted word, next and skip change the value
// that the word holds. Positions count from 1, so the tail of a three-character string is 4, and
// an integer becomes eight bytes, highest first.
TEST(ScriptValues, TypesLengthsAndPositions)
{
    run_table({
        {"r: type? 1", "integer!"},
        {"r: type? type?/word 1", "word!"},
        {"s: \"abc\" r: length? next s", "2"},
        {"r: index? tail \"abc\"", "4"},
        {"r: back 0", "-1"},
        {"r: next #\"^(FF)\"", "#\"^@\""},
        {"r: skip [1 2 3] 10", "[]"},
        {"r: head skip [1 2 3] 2", "[1 2 3]"},
        {"r: length? 1", "error script/invalid-arg"},
        {"x: [1 2 3] next 'x r: x", "[2 3]"},
        {"x: 5 skip 'x 10 r: x", "15"},
        {"r: as binary! \"ab\"", "#{6162}"},
        {"r: make paren! [a b]", "(a b)"},
        {"r: make block! \"a b\"", "[a b]"},
        {"r: length? to block! \"a @@@ b\"", "3"},
        {"r: to binary! 1", "#{0000000000000001}"},
        {"l: make list! [\"ab\"] b: to block! l r: b/1 =? l/1", "true"},  // the list's values, not copies
        {"r: to path! [1 a]", "error script/invalid-arg"},
        {"r: make datatype! 65", "error script/invalid-arg"},
        {"r: make error! \"boom\"", "error user/message"},
        {"r: to string! 1:30", "\"1:30\""},
        {"r: mold [1 \"a\"]", "{[1 \"a\"]}"},
    });
}

// A body sees the words it has already set, and those of the context it is made from: b: a + 10
// finds the a of p. The new context has its own copy of each word, so setting a in c leaves p/a at
// 1.
TEST(ScriptValues, ContextBodies)
{
    run_table({
        {"c: make context! [a: 1 b: a + 1] r: c/b", "2"},
        {"p: make context! [a: 1] c: make p [b: a + 10] r: c/b", "11"},
        {"p: make context! [a: 1] c: make p [a: 5] r: p/a", "1"},
        {"c: make context! [a: 1 fail-here] r: 1", "error script/no-value"},
    });
    // A body that raises leaves the state as it found it: the next run
    // works in the root context.
    script s;
    // x is already set when the sum raises, so the jump leaves from the middle of the body, with
    // the new context half filled.
    EXPECT_EQ(s.eval("c: make context! [x: 1 y: 1 + \"a\"]"), "error math/arith-error");
    EXPECT_EQ(s.eval("r: 3"), "3");
    EXPECT_EQ(s.Z->C, s.root);
}

TEST(ScriptValues, ContextBodyBudgetNeverWraps)
{
    script s;
    // A budget already near the most negative count: the body's
    // instructions must not carry it round to a large positive budget.
    s.Z->G->ticks_left = INT32_MIN + 3;
    // From INT32_MIN + 3, three counts reach the lowest int32_t and a fourth would wrap to
    // INT32_MAX. The body must still run to its end, with the budget long spent.
    EXPECT_EQ(s.eval("c: make context! [a: 1 b: 2 c: 3 d: 4] r: c/d"), "4");
    // A budget that had wrapped would show here as a large positive number.
    EXPECT_LE(s.Z->G->ticks_left, 0);
}

// An integer selects by position, while a paren or a get-word is evaluated first. In a block, a
// bare word is searched for and the value after it is the result. A position past the end reads as
// none, but a missing context word in the middle of a path raises, as does a head that has no
// parts.
TEST(ScriptPaths, GetPaths)
{
    run_table({
        {"b: [1 2 3] r: b/2", "2"},
        {"b: [1 2 3] i: 3 r: b/(i)", "3"},
        {"b: [1 2 3] i: 3 r: b/:i", "3"},
        {"b: [x 10 y 20] r: b/y", "20"},  // a word selector is a key, not a variable
        {"y: 1 b: [x 10 y 20] r: b/y", "20"},
        {"b: [[1 2] [3 4]] r: b/2/1", "3"},
        {"b: [1 2 3] r: b/7", "none"},
        {"m: make map! [a 1] r: m/a", "1"},
        {"p: 3x4 r: p/y", "4"},
        {"t: 1.2.3 r: t/2", "2"},
        {"s: \"abc\" r: s/2", "#\"b\""},
        {"c: make context! [d: make context! [e: 7]] r: c/d/e", "7"},
        {"c: make context! [d: make context! [e: 7]] r: :c/d/e", "7"},
        {"c: make context! [d: 1] c: make context! [d: 2] r: c/d", "2"},  // the path sees the new c
        {"c: make context! [d: 1] r: c/q/e", "error script/invalid-path"},
        {"n: 1 r: n/1", "error script/cannot-use-path"},
        {"r: nothing-here/1", "error script/no-value"},
    });
}

// A path that ends at a function calls it with the arguments that follow. After a function's name
// the selectors are refinements, and a repeated one, an unknown one and one that is not a word
// each raise their own error.
TEST(ScriptPaths, CallsThroughPaths)
{
    run_table({
        {"c: make context! [d: make context! [f: make function! [[x] [x * 2]]]] r: c/d/f 21", "42"},
        {"r: copy/part \"abcdef\" 2", "\"ab\""},
        {"r: copy/part/part \"abc\" 1 1", "error script/dup-refine"},
        {"r: copy/bogus \"abc\"", "error script/no-refine"},
        {"r: copy/1 \"abc\"", "error script/bad-refine"},
        {"r: :copy/part", "error syntax/invalid"},
    });
}

// A set-path gives the stored value as its result, hence r: b/1: 5 yields 5. Containers differ on
// a missing last selector: a map adds the key, a context raises cannot-find, and a block raises
// out-of-range where reading the same position gives none.
TEST(ScriptPaths, SetPaths)
{
    run_table({
        {"b: [1 2 3] b/2: 20 r: b", "[1 20 3]"},
        {"b: [1 2 3] i: 1 b/(i + 2): 30 r: b", "[1 2 30]"},
        {"b: [x 10 y 20] b/x: 11 r: b", "[x 11 y 20]"},
        {"b: [[1 2] [3 4]] b/2/1: 9 r: b", "[[1 2] [9 4]]"},
        {"b: [1 2 3] r: b/1: 5", "5"},
        {"c: make context! [a: 1] c/a: 5 r: c/a", "5"},
        {"c: make context! [d: make context! [e: 1]] c/d/e: 7 r: c/d/e", "7"},
        {"c: make context! [a: 1] c: make context! [b: 1] c/b: 2 r: c/b", "2"},
        {"c: make context! [a: 1] c/z: 5", "error script/cannot-find"},
        {"c: make context! [a: 1] c/q/z: 5", "error script/invalid-path"},
        {"m: make map! [] m/k: 2 r: m/k", "2"},
        {"s: \"abc\" s/1: #\"x\" r: s", "\"xbc\""},
        {"t: 1.2.3 t/1: 5", "error script/cannot-use-path"},
        {"n: 5 n/1: 5", "error script/cannot-use-path"},
        {"b: [1 2] b/1:", "error script/need-value"},
        {"b: [1 2] b/5: 0", "error script/out-of-range"},
    });
    // The set-path onto a missing context word added nothing.
    script s;
    EXPECT_EQ(s.eval("c: make context! [a: 1] c/z: 5"), "error script/cannot-find");
    // The context turns into a block of two items, the word a and its value; an added z would make
    // it four.
    EXPECT_EQ(s.eval("r: length? to block! c"), "2");
}

// The same paths with their head in a function's argument instead of a global word. The errors can
// differ: setting a part of a tuple raises invalid-arg here, but cannot-use-path when a global
// word holds the tuple.
TEST(ScriptPaths, LocalHeads)
{
    run_table({
        {"f: make function! [[b] [b/2]] r: f [1 2 3]", "2"},
        {"f: make function! [[b i] [b/:i]] r: f [1 2 3] 3", "3"},
        {"f: make function! [[b] [b/1: 9 b]] r: f [1 2 3]", "[9 2 3]"},
        {"f: make function! [[d] [d/a]] r: f %x/", "%x/a"},
        // A tuple held by a local may be the head of a set-path; changing
        // a tuple in place is not among what poke does.
        {"f: make function! [[t] [t/1: 9]] r: f 1.2.3", "error script/invalid-arg"},
        {"f: make function! [[n] [n/1]] r: f 5", "error script/cannot-use-path"},
    });
}

// The first selector is appended directly to the head's text, and a slash goes only between
// selectors: dir/ then a, a slash and b.
TEST(ScriptPaths, FileAndUrlJoins)
{
    run_table({
        {"f: %dir/ r: f/a/b", "%dir/a/b"},
        {"f: %dir/ g: f/a r: f", "%dir/"},  // the head's value is not changed
        {"f: %dir r: f/a/b", "%dira/b"},  // no slash is added after the head
        {"u: http://x.org/ r: u/a/b", "http://x.org/a/b"},
    });
}

}  // namespace

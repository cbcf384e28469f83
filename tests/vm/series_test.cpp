// FIND, SELECT, COPY, INSERT, APPEND, REMOVE and CLEAR on every series and
// container datatype.
#include <gtest/gtest.h>

#include "script/core/list.h"
#include "script/core/map.h"
#include "script/core/vector.h"
#include "tests/vm/series_fixture.h"

namespace {

// --- strings and blocks, as tables -----------------------------------------------------

TEST(SeriesOps, Find)
{
    series_state s;
    // Each row gives the call as text, the zero-based position its first argument stands at, the
    // expected result and, where it is not null, the expected series seen from its head. A search
    // runs from the position towards the tail, so "a" in "abcd" from position 1 gives none.
    // /reverse on a string or block looks before the position: from 4 in "abcabc" it skips the "b"
    // standing there and finds the one at 1. /match returns the position after the matched part,
    // not its start.
    run_cases(s, {
        {"find \"abcd\" \"c\"", 0, "\"cd\"", nullptr},
        {"find \"abcd\" \"x\"", 0, "none", nullptr},
        {"find \"abcd\" \"a\"", 1, "none", nullptr},
        {"find \"aBcd\" \"b\"", 0, "\"Bcd\"", nullptr},
        {"find/case \"aBcd\" \"b\"", 0, "none", nullptr},
        {"find/match \"abcd\" \"ab\"", 0, "\"cd\"", nullptr},
        {"find/match \"abcd\" \"bc\"", 0, "none", nullptr},
        {"find/any \"abcdef\" \"b?d\"", 0, "\"bcdef\"", nullptr},
        {"find/any \"abcdef\" \"c*f\"", 0, "\"cdef\"", nullptr},
        {"find/last \"abcabc\" \"b\"", 0, "\"bc\"", nullptr},
        {"find/reverse \"abcabc\" \"b\"", 4, "\"bcabc\"", nullptr},
        {"find/last/reverse \"abcabc\" \"b\"", 4, "\"bcabc\"", nullptr},
        // The text of other values: a block's parts run together, a tag
        // with its brackets, a number's digits, a char's byte.
        {"find \"xab3y\" [a \"b\" 3]", 0, "\"ab3y\"", nullptr},
        {"find \"x<a>y\" <a>", 0, "\"<a>y\"", nullptr},
        {"find \"xay\" <a>", 0, "none", nullptr},
        {"find \"a12b\" 12", 0, "\"12b\"", nullptr},
        {"find \"abc\" #\"b\"", 0, "\"bc\"", nullptr},
        {"find \"at 1:30 now\" 1:30:00", 0, "\"1:30 now\"", nullptr},
        {"find \"x1.5y\" 1.5", 0, "\"1.5y\"", nullptr},
        {"find \"a#abc\" #abc", 0, "\"#abc\"", nullptr},
        {"find #{010203} #{0203}", 0, "#{0203}", nullptr},
        {"find %dir/file.txt \"file\"", 0, "%file.txt", nullptr},

        {"find [1 2 3 2] 2", 0, "[2 3 2]", nullptr},
        {"find [1 2 3 2] 9", 0, "none", nullptr},
        {"find/last [1 2 3 2] 2", 0, "[2]", nullptr},
        {"find/reverse [1 2 3 2] 2", 3, "[2 3 2]", nullptr},
        {"find/last/reverse [1 2 3 2] 2", 3, "[2 3 2]", nullptr},
        {"find [1 2 3] [2 3]", 0, "[2 3]", nullptr},
        {"find [1 [2 3] 4] [2 3]", 0, "none", nullptr},
        {"find/only [1 [2 3] 4] [2 3]", 0, "[[2 3] 4]", nullptr},
        {"find [integer! 1] integer!", 0, "[integer! 1]", nullptr},
        {"find/last [integer! 1] integer!", 0, "[1]", nullptr},
        {"find/match [1 2 3] 1", 0, "[2 3]", nullptr},
        {"find/match [1 2 3] 1", 3, "none", nullptr},
        {"find [\"A\" \"a\"] \"a\"", 0, "[\"A\" \"a\"]", nullptr},
        {"find/case [\"A\" \"a\"] \"a\"", 0, "[\"a\"]", nullptr},
        {"find (a b) 'b", 0, "(b)", nullptr},

        {"find 5 1", 0, "error:invalid-arg", nullptr},
        {"find none 1", 0, "error:invalid-arg", nullptr},
    });
}

// The result is the value that follows the whole match: searching [1 2 3 4] for the run [2 3]
// gives 4, not 3. A match with nothing after it gives none, the same result as no match, so a
// caller cannot tell the two apart. From a string the result is a char, and from a pair it is the
// named half.
TEST(SeriesOps, Select)
{
    series_state s;
    run_cases(s, {
        {"select \"abcd\" \"b\"", 0, "#\"c\"", nullptr},
        {"select \"abcd\" \"d\"", 0, "none", nullptr},
        {"select \"aBc\" \"b\"", 0, "#\"c\"", nullptr},
        {"select/case \"aBc\" \"b\"", 0, "none", nullptr},
        {"select/last \"abcab\" \"a\"", 0, "#\"b\"", nullptr},
        {"select [a 1 b 2] 'b", 0, "2", nullptr},
        {"select [a b] 'b", 0, "none", nullptr},
        {"select [a 1 b 2] 'c", 0, "none", nullptr},
        {"select/last [a 1 a 2] 'a", 0, "2", nullptr},
        {"select/last [a b a] 'a", 0, "none", nullptr},
        {"select [1 2 3 4] [2 3]", 0, "4", nullptr},
        {"select 3x4 'y", 0, "4", nullptr},
        {"select 3x4 1", 0, "error:invalid-arg", nullptr},
        {"select 7 1", 0, "error:invalid-arg", nullptr},
    });
}

// A negative /part count copies what stands before the position, clamped at the head: from 3 in
// "abcdef", -2 gives "bc" and -5 gives "abc". The counts beyond 32 bits check that a length is
// clamped before it is narrowed. The smallest 64-bit integer has no positive counterpart, so it
// must be clamped without being negated. Values that are not series come back as they are.
TEST(SeriesOps, Copy)
{
    series_state s;
    run_cases(s, {
        {"copy \"abcdef\"", 2, "\"cdef\"", nullptr},
        {"copy/part \"abcdef\" 2", 1, "\"bc\"", nullptr},
        {"copy/part \"abcdef\" -5", 3, "\"abc\"", nullptr},
        {"copy/part \"abcdef\" -2", 3, "\"bc\"", nullptr},
        {"copy/part \"abcdef\" 0", 3, "\"\"", nullptr},
        {"copy/part \"abcdef\" 1000000000000", 1, "\"bcdef\"", nullptr},
        {"copy/part \"abcdef\" -9223372036854775808", 2, "\"ab\"", nullptr},
        {"copy/part \"abcdef\" \"x\"", 0, "error:invalid-arg", nullptr},
        {"copy #{0102}", 0, "#{0102}", nullptr},
        {"copy <a>", 0, "<a>", nullptr},
        {"copy %f", 0, "%f", nullptr},
        {"copy [1 [2 3]]", 0, "[1 [2 3]]", nullptr},
        {"copy (1 2)", 1, "(2)", nullptr},
        {"copy/part [1 2 3] 2", 0, "[1 2]", nullptr},
        {"copy/part [1 2 3] -1", 2, "[2]", nullptr},
        {"copy/part [1 2 3] -10", 2, "[1 2]", nullptr},
        {"copy/part [1 2 3] 99999999999", 0, "[1 2 3]", nullptr},
        {"copy/part [1 2 3] -99999999999", 3, "[1 2 3]", nullptr},
        {"copy/part [1 2 3] [1]", 0, "error:invalid-arg", nullptr},
        {"copy 5", 0, "5", nullptr},
        {"copy 3x4", 0, "3x4", nullptr},
        {"copy none", 0, "none", nullptr},
    });
}

// An insert puts the new values at the position and leaves the index alone, so the result begins
// with what was inserted. An append works at the tail whatever the position: "ab" at 1 with "c"
// added reads "bc" from there and "abc" from the head. A /dup count of zero or less changes
// nothing. A block accepts an insert at its tail, position 2 of [1 2], but refuses one at 3.
TEST(SeriesOps, InsertAndAppend)
{
    series_state s;
    run_cases(s, {
        // The result is the series at the position it was given.
        {"insert \"abc\" \"X\"", 1, "\"Xbc\"", "\"aXbc\""},
        {"insert/dup \"abc\" \"xy\" 2", 0, "\"xyxyabc\"", "\"xyxyabc\""},
        {"insert/dup \"abc\" \"x\" 0", 0, "\"abc\"", "\"abc\""},
        {"insert/dup \"abc\" \"x\" -1", 0, "\"abc\"", "\"abc\""},
        {"insert/dup \"abc\" \"x\" \"2\"", 0, "error:invalid-arg", "\"abc\""},
        {"insert \"ab\" [1 x \"y\"]", 0, "\"1xyab\"", nullptr},
        {"insert \"ab\" <t>", 0, "\"<t>ab\"", nullptr},
        {"insert %a.txt %dir/", 0, "%dir/a.txt", nullptr},
        {"append \"ab\" 12", 0, "\"ab12\"", nullptr},
        {"append \"v\" 1.2.3", 0, "\"v1.2.3\"", nullptr},
        {"append \"n\" 1234567", 0, "\"n1234567\"", nullptr},
        {"append \"ab\" #\"c\"", 1, "\"bc\"", "\"abc\""},
        {"append/dup \"a\" \"bc\" 3", 0, "\"abcbcbc\"", nullptr},
        {"append/dup \"a\" \"b\" 0", 0, "\"a\"", nullptr},
        {"append #{01} #{0203}", 0, "#{010203}", nullptr},

        {"insert [1 2] [a b]", 0, "[a b 1 2]", nullptr},
        {"insert [1 2] [a b]", 1, "[a b 2]", "[1 a b 2]"},
        {"insert/only [1 2] [a b]", 0, "[[a b] 1 2]", nullptr},
        {"insert/dup [1] 0 3", 0, "[0 0 0 1]", nullptr},
        {"insert/dup [1] 0 0", 0, "[1]", nullptr},
        {"insert [1 2] 0", 2, "[0]", "[1 2 0]"},
        {"insert [1 2] 0", 3, "error:out-of-range", "[1 2]"},
        {"append [1] [2 3]", 0, "[1 2 3]", nullptr},
        {"append/only [1] [2 3]", 0, "[1 [2 3]]", nullptr},
        {"append/dup [1] [2 3] 2", 0, "[1 2 3 2 3]", nullptr},
        {"append (a) 'b", 0, "(a b)", nullptr},

        {"insert 5 1", 0, "error:invalid-arg", nullptr},
        {"append none 1", 0, "error:invalid-arg", nullptr},
        {"append 3x4 1", 0, "error:invalid-arg", nullptr},
    });
}

// These calls end with the jump code JUMP_TOO_BIG rather than a script error with an id, so the
// expected text starts with "jump:". Two values repeated 9223372036854775807 times would wrap to
// -2 in 64-bit arithmetic, so the size has to be checked before the multiplication is relied on.
TEST(SeriesOps, InsertWithHugeCountsIsRefusedWhole)
{
    series_state s;
    // Counts that cannot fit are refused before anything is allocated or
    // moved; the series stays as it was.
    EXPECT_EQ(s.call("insert/dup \"ab\" \"xy\" 9223372036854775807"), "jump:" + std::to_string(JUMP_TOO_BIG));
    // The first argument is read again after the refused call, to show that nothing was stored
    // before the refusal.
    EXPECT_EQ(s.show_head(s.first_), "\"ab\"");
    EXPECT_EQ(s.call("append/dup [1 2] [3 4] 9223372036854775807"), "jump:" + std::to_string(JUMP_TOO_BIG));
    EXPECT_EQ(s.show_head(s.first_), "[1 2]");
}

// For strings and blocks the index in the result is not moved when values before it go. Removing
// -2 from 3 in "abcdef" leaves "adef", and index 3 of that is "f". In [1 2 3 4] the same call
// leaves [1 4], where index 3 is past the tail and reads as []. With /last the values come off the
// tail wherever the position is, and a negative count removes nothing.
TEST(SeriesOps, RemoveAndClear)
{
    series_state s;
    run_cases(s, {
        {"remove \"abc\"", 0, "\"bc\"", "\"bc\""},
        {"remove \"abc\"", 3, "\"\"", "\"abc\""},
        {"remove/part \"abcdef\" 2", 1, "\"def\"", "\"adef\""},
        {"remove/part \"abcdef\" 0", 1, "\"bcdef\"", "\"abcdef\""},
        // A negative count removes the values before the position, clamped
        // at the head; at the head it does nothing.
        {"remove/part \"abcdef\" -2", 3, "\"f\"", "\"adef\""},
        {"remove/part \"abcdef\" -5", 2, "\"ef\"", "\"cdef\""},
        {"remove/part \"abcdef\" -2", 0, "\"abcdef\"", "\"abcdef\""},
        {"remove/part \"abc\" 9223372036854775807", 1, "\"\"", "\"a\""},
        {"remove/part \"abc\" -9223372036854775808", 2, "\"\"", "\"c\""},
        {"remove/last \"abc\"", 0, "\"ab\"", "\"ab\""},
        {"remove/last/part \"abcdef\" 2", 1, "\"bcd\"", "\"abcd\""},
        {"remove/last/part \"abc\" 99", 0, "\"\"", "\"\""},
        {"remove/last/part \"abc\" -1", 0, "\"abc\"", "\"abc\""},
        {"remove/last/part \"abc\" -9223372036854775808", 0, "\"abc\"", "\"abc\""},
        {"remove/part \"abc\" [1]", 0, "error:invalid-arg", "\"abc\""},
        {"remove #{010203}", 1, "#{03}", "#{0103}"},

        {"remove [1 2 3]", 0, "[2 3]", "[2 3]"},
        {"remove/part [1 2 3 4] 2", 1, "[4]", "[1 4]"},
        {"remove/part [1 2 3 4] -2", 3, "[]", "[1 4]"},
        {"remove/part [1 2 3 4] 99999999999", 1, "[]", "[1]"},
        {"remove/last [1 2 3]", 0, "[1 2]", "[1 2]"},
        {"remove/last/part [1 2 3] 2", 0, "[1]", "[1]"},
        {"remove [1 2]", 2, "[]", "[1 2]"},
        {"remove []", 0, "[]", "[]"},
        {"remove 5", 0, "error:invalid-arg", nullptr},

        {"clear \"abcd\"", 2, "\"\"", "\"ab\""},
        {"clear \"abc\"", 3, "\"\"", "\"abc\""},
        {"clear [1 2 3]", 1, "[]", "[1]"},
        {"clear (1 2)", 0, "()", "()"},
        {"clear none", 0, "error:invalid-arg", nullptr},
        {"clear 5", 0, "error:invalid-arg", nullptr},
    });
}

// A value may stand past the tail when the series was shortened through
// another value: nothing is read or written beyond the tail.
TEST(SeriesOps, PositionsPastTheTail)
{
    // The operations treat such a position differently. A backward copy first pulls it in to the
    // tail, so -2 from 9 in "abc" gives "bc". A backward remove does not, and leaves "abc" whole.
    // pick with -1 from 5 in [a b c] gives none rather than c, and poke and insert refuse instead
    // of writing at the tail.
    series_state s;
    run_cases(s, {
        {"find [1 2 3] 2", 5, "none", nullptr},
        {"find \"abc\" \"b\"", 9, "none", nullptr},
        {"find/last \"abc\" \"b\"", 9, "none", nullptr},
        {"select [a 1] 'a", 5, "none", nullptr},
        {"select \"abc\" \"a\"", 9, "none", nullptr},
        {"copy [1 2 3]", 5, "[]", nullptr},
        {"copy \"abc\"", 9, "\"\"", nullptr},
        {"copy/part \"abc\" -2", 9, "\"bc\"", nullptr},
        {"copy/part [1 2 3] -2", 5, "[2 3]", nullptr},
        {"insert [1 2 3] 0", 5, "error:out-of-range", "[1 2 3]"},
        {"remove [1 2 3]", 5, "[]", "[1 2 3]"},
        {"remove/part \"abc\" -1", 9, "\"\"", "\"abc\""},
        {"clear [1 2 3]", 5, "[]", "[1 2 3]"},
        {"clear \"abc\"", 9, "\"\"", "\"abc\""},
        {"pick [a b c] 1", 5, "none", nullptr},
        {"pick [a b c] -1", 5, "none", nullptr},
        {"pick \"abc\" -1", 9, "none", nullptr},
        {"poke [a b c] -1 9", 5, "error:out-of-range", "[a b c]"},
        {"poke \"abc\" -1 #\"x\"", 9, "error:out-of-range", "\"abc\""},
    });
}

// --- /part lengths given as positions ----------------------------------------------------

TEST(SeriesOps, PartLengthsAsPositionsOfTheSameSeries)
{
    // The operations are called directly here, with their arguments in registers, because a length
    // that is a position of the same series needs two values sharing one body.
    series_state s;
    tvalue b = s.value("[1 2 3 4 5]");
    // The low half of w1 holds the zero-based position. Copying the tvalue copies that index but
    // not the block, so b and end are two positions, 1 and 3, in the same five values.
    b.w1.half.low = 1;
    tvalue end = b;
    end.w1.half.low = 3;
    // Slot 0 holds the series, slot 1 says whether /part was given and slot 2 holds its length. A
    // slot left at none! stands for a refinement or argument that was not given.
    tvalue regs[5] = {b, make_none(), make_none(), make_none(), make_none()};
    regs[1] = s.value("true");
    regs[2] = end;
    tvalue out{};
    // The length is the distance between the positions, 3 - 1 = 2, so the values at indexes 1 and
    // 2 are copied.
    ASSERT_EQ(s.run([&] { op_copy(s.Z, regs, &out); }), 0);
    EXPECT_EQ(s.show(out), "[2 3]");
    // The length before the position copies backwards.
    regs[0].w1.half.low = 3;
    regs[2].w1.half.low = 1;
    // With the two positions swapped the distance is 1 - 3 = -2, which covers the same two values.
    ASSERT_EQ(s.run([&] { op_copy(s.Z, regs, &out); }), 0);
    EXPECT_EQ(s.show(out), "[2 3]");

    // remove/part to a position of the same block; /last takes the length's
    // own length.
    regs[0].w1.half.low = 1;
    regs[2].w1.half.low = 3;
    // This removes the values at 1 and 2 from the shared block, so b sees the change although its
    // own tvalue was not passed.
    ASSERT_EQ(s.run([&] { op_remove(s.Z, regs, &out); }), 0);
    EXPECT_EQ(s.show_head(b), "[1 4 5]");
    // Slot 3 is /last for remove. The block now has three values, so a length at index 2 counts 3
    // - 2 = 1, and the 5 at the tail goes.
    regs[3] = s.value("true");
    regs[2].w1.half.low = 2;  // one value from there to the tail
    ASSERT_EQ(s.run([&] { op_remove(s.Z, regs, &out); }), 0);
    EXPECT_EQ(s.show_head(b), "[1 4]");

    // A length of another block, or of another datatype.
    regs[3] = make_none();
    // This block has the right datatype but a body of its own, so there is no distance to measure
    // between the positions and the call is refused.
    regs[2] = s.value("[1 2]");
    EXPECT_EQ(s.run([&] { op_remove(s.Z, regs, &out); }), JUMP_ERROR);
    EXPECT_EQ(s.error_id(), "invalid-arg");
    regs[2] = s.value("\"ab\"");
    EXPECT_EQ(s.run([&] { op_copy(s.Z, regs, &out); }), JUMP_ERROR);
    EXPECT_EQ(s.show_head(b), "[1 4]");
}

// --- bitsets -------------------------------------------------------------------------

struct bitset_state : series_state {
    // A bitset of `bits` bits with the given bits set.
    tvalue bitset(int bits, std::initializer_list<int> set)
    {
        // The byte count is bits / 8 rounded down, so bits has to be a multiple of 8 and each
        // listed bit has to be below it.
        std::string bytes(static_cast<size_t>(bits / 8), '\0');
        // Bits are numbered from the low end of each byte: bit 9 is in byte 9 / 8 = 1 with weight
        // 1 << 1, or 0x02.
        for (int b : set)
            bytes[static_cast<size_t>(b / 8)] = static_cast<char>(bytes[static_cast<size_t>(b / 8)] | (1 << (b % 8)));
        return bytes_value(bytes, DT_BITSET);
    }

    // Runs an operation on two arguments and turns the outcome into text, so that results and
    // refusals compare the same way. flag is the number of one refinement slot to switch on, and a
    // negative one leaves them all at none!. Only JUMP_ERROR becomes "error:" and an id, so a test
    // for another jump code calls run itself.
    std::string run2(op_body body, tvalue a, tvalue b, int slots = 8, int flag = -1)
    {
        tvalue regs[8];
        for (tvalue& r : regs)
            r = make_none();
        regs[0] = a;
        regs[1] = b;
        (void)slots;
        if (flag >= 0)
            regs[flag] = value("true");
        tvalue out{};
        const int code = run([&] { body(Z, regs, &out); });
        return code == JUMP_ERROR ? std::string("error:") + error_id() : show(out);
    }
};

TEST(SeriesOps, BitsetLookupsStayInsideTheBitset)
{
    bitset_state s;
    // The set bits make the bytes 0x02 and 0x82.
    const tvalue bits = s.bitset(16, {1, 9, 15});
    struct row {
        const char* value;
        const char* find;
        const char* select;
    };
    // Two limits apply. From 16 to 255 a bit is a valid question with a negative answer, and #"a",
    // byte 97, falls there. From 256 up, or below zero, the index itself is refused. The low 32
    // bits of the smallest 64-bit integer are all zero, so an index narrowed before the check
    // would pass as bit 0.
    const row rows[] = {
        {"9", "true", "true"},
        {"8", "none", "false"},
        {"15", "true", "true"},
        // At or beyond the bit count, but below 256: not a member.
        {"16", "none", "false"},
        {"255", "none", "false"},
        {"256", "error:invalid-arg", "error:invalid-arg"},
        {"-1", "error:invalid-arg", "error:invalid-arg"},
        {"-9223372036854775808", "error:invalid-arg", "error:invalid-arg"},
        {"#\"a\"", "none", "false"},
        {"1.5", "error:invalid-arg", "error:invalid-arg"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        // find reports a missing bit as none, while select and pick report it as false, hence the
        // separate columns.
        EXPECT_EQ(s.run2(op_find, bits, s.value(r.value)), r.find);
        EXPECT_EQ(s.run2(op_select, bits, s.value(r.value)), r.select);
        tvalue out{};
        const tvalue index = s.value(r.value);
        // pick takes the value and the index through separate pointers, not a register array, so
        // it cannot go through run2. Its answer is held to the select column.
        const int code = s.run([&] { op_pick(s.Z, &bits, &index, &out); });
        EXPECT_EQ(code == JUMP_ERROR ? std::string("error:") + s.error_id() : s.show(out), r.select);
    }
}

TEST(SeriesOps, BitsetsAndStrings)
{
    bitset_state s;
    const tvalue vowels = s.bitset(256, {'a', 'e', 'o'});
    // Every byte a member gives true; one missing gives none!, not false.
    EXPECT_EQ(s.run2(op_find, vowels, s.value("\"aeo\"")), "true");
    EXPECT_EQ(s.run2(op_find, vowels, s.value("\"aex\"")), "none");
    // A string searched for a bitset's members, in each direction.
    EXPECT_EQ(s.run2(op_find, s.value("\"xyzebcao\""), vowels), "\"ebcao\"");
    // Slot 6 is /last for find. The members in "xyzebcao" are at 3, 6 and 7, so the plain search
    // stops at "e" and this one at the final "o".
    EXPECT_EQ(s.run2(op_find, s.value("\"xyzebcao\""), vowels, 8, 6), "\"o\"");
    tvalue at4 = s.value("\"xyzebcao\"");
    // The position is 6, where the "a" stands. In slot 7, /reverse with a bitset tests the byte at
    // the position first, so "a" itself is the match. A string searched for a string starts before
    // the position instead.
    at4.w1.half.low = 6;
    EXPECT_EQ(s.run2(op_find, at4, vowels, 8, 7), "\"ao\"");
    // From 2 the search meets z, y and x and runs out at the head. The "e" at 3 lies the other way
    // and must not be found.
    at4.w1.half.low = 2;
    EXPECT_EQ(s.run2(op_find, at4, vowels, 8, 7), "none");
    EXPECT_EQ(s.run2(op_find, s.value("\"xyz\""), vowels), "none");

    // insert sets bits: a byte of 200 sets bit 200; a bit at or beyond the
    // count, a negative one, or another datatype is refused, and a refused
    // string sets none of its bits.
    const tvalue small = s.bitset(8, {});
    // A bitset's bytes are reached through the tvalue and not held in it, so an insert through the
    // copy passed to run2 also shows in b256.
    tvalue b256 = s.bitset(256, {});
    // The text shown for a bitset is just its datatype, so the bit has to be looked up separately
    // with pick.
    EXPECT_EQ(s.run2(op_insert, b256, s.value("200")), "?bitset!");
    tvalue i200 = s.value("200");
    tvalue out{};
    ASSERT_EQ(s.run([&] { op_pick(s.Z, &b256, &i200, &out); }), 0);
    EXPECT_EQ(s.show(out), "true");
    EXPECT_EQ(s.run2(op_insert, small, s.value("8")), "error:invalid-arg");
    EXPECT_EQ(s.run2(op_insert, small, s.value("-1")), "error:invalid-arg");
    EXPECT_EQ(s.run2(op_insert, small, s.value("[1]")), "error:invalid-arg");
    EXPECT_EQ(s.run2(op_insert, small, s.value("\"a\"")), "error:invalid-arg");
    // The byte is still zero after four refusals. The string "a" is among them: its byte, 97, lies
    // beyond the 8 bits.
    EXPECT_EQ(string_of(&small)->bytes[0], 0);
    // The byte 3 is a bit number here, not a mask: it sets bit 3, which makes the first byte 1 <<
    // 3 = 0x08.
    std::string one(1, '\x03');
    EXPECT_EQ(s.run2(op_insert, small, s.bytes_value(one, DT_STRING)), "?bitset!");
    EXPECT_EQ(string_of(&small)->bytes[0], 0x08);
    // Bit 1 is within range, so it is the operation that is refused: a bitset has no tail to
    // append to.
    EXPECT_EQ(s.run2(op_append, small, s.value("1")), "error:invalid-arg");
    // copy gives a bitset of its own.
    EXPECT_EQ(s.run2(op_copy, small, make_none()), "?bitset!");
}

TEST(SeriesOps, Typesets)
{
    bitset_state s;
    tvalue ts{};
    ts.datatype = DT_TYPESET;
    // A typeset keeps its members as one bit per datatype in w0 itself. A datatype that is not a
    // member gives false here, where a bitset searched with find gives none, and a value that is
    // not a datatype is refused.
    ts.w0.bits = type_bit(DT_INTEGER) | type_bit(DT_STRING);
    EXPECT_EQ(s.run2(op_find, ts, s.value("integer!")), "true");
    EXPECT_EQ(s.run2(op_find, ts, s.value("block!")), "false");
    EXPECT_EQ(s.run2(op_find, ts, s.value("1")), "error:invalid-arg");
}

// --- lists ---------------------------------------------------------------------------

struct list_state : bitset_state {
    // Builds a list from items written as text and leaves it standing on the node number position,
    // counted from zero. A position equal to the number of items leaves it at the tail, and a
    // larger one would walk off the end.
    tvalue list(std::initializer_list<const char*> items, int position = 0)
    {
        list_instance* l = make_list(Z);
        enter_new(Z, &l->header);
        for (const char* item : items) {
            const tvalue v = value(item);
            // The value goes in whole and once, so an item written as "[2]" stays one block and is
            // not spread into its parts.
            insert_list(Z, l, &v, true, 1);
            // An insert leaves the list standing on the new node, and the next insert would go in
            // front of it. Moving to the tail marker each time keeps the items in the order given;
            // without it "1", "2" would come out as 2 1.
            l->current = tail_marker(l->body);
        }
        l->current = l->body->head;
        for (int i = 0; i < position; i++)
            l->current = l->current->next;
        return list_value(l);
    }

    // Run a call whose first argument is the list and the rest are written
    // as text ("" for none); flags name the refinement slots given.
    std::string run_list(op_body body, tvalue l, std::vector<const char*> args, std::vector<int> flags = {})
    {
        // Eight slots hold the list and up to seven more arguments, and those not filled in stay
        // none!.
        tvalue regs[8];
        for (tvalue& r : regs)
            r = make_none();
        regs[0] = l;
        // The text at index i goes to slot i + 1, because slot 0 is the list. In {"0", "", "true",
        // "3"} the 0 is in slot 1, the true in slot 3 and the 3 in slot 4.
        for (size_t i = 0; i < args.size(); i++)
            if (*args[i])
                regs[i + 1] = value(args[i]);
        // Flags are slot numbers, not indexes into args. They are set last, so a flag replaces
        // whatever text was put in the same slot.
        for (int f : flags)
            regs[f] = value("true");
        tvalue out{};
        const int code = run([&] { body(Z, regs, &out); });
        return code == JUMP_ERROR ? std::string("error:") + error_id() : show(out);
    }
};

TEST(SeriesOps, ListSearches)
{
    list_state s;
    const tvalue l = s.list({"1", "2", "3", "2"});
    EXPECT_EQ(s.run_list(op_find, l, {"2"}), "list[2 3 2]");
    EXPECT_EQ(s.run_list(op_find, l, {"9"}), "none");
    // The sixth text lands in slot 6, which is /last for find.
    EXPECT_EQ(s.run_list(op_find, l, {"2", "", "", "", "", "true"}), "list[2]");
    // A block is matched as a run of consecutive values, as it is in a block: 2 then 3 is found at
    // the second node.
    EXPECT_EQ(s.run_list(op_find, l, {"[2 3]"}), "list[2 3 2]");
    // select gives the value after the match, none! when the match is the
    // last value.
    EXPECT_EQ(s.run_list(op_select, l, {"1"}), "2");
    EXPECT_EQ(s.run_list(op_select, l, {"3"}), "2");
    // Slot 4 is /last for select, where find has it in slot 6. The last 2 is the final value, so
    // nothing follows it.
    EXPECT_EQ(s.run_list(op_select, l, {"2", "", "", "true"}), "none");
    EXPECT_EQ(s.run_list(op_select, l, {"9"}), "none");
    // The searched list keeps its position.
    EXPECT_EQ(s.show(l), "list[1 2 3 2]");
}

TEST(SeriesOps, ListChanges)
{
    list_state s;
    // insert at the current node; the list then stands on what it inserted.
    tvalue l = s.list({"1", "2"}, 1);
    // The list stands on 2, so 9 goes in before it. The position belongs to the list instance and
    // not to the tvalue, so the calls that follow through l start from where this one left it, on
    // the 9.
    EXPECT_EQ(s.run_list(op_insert, l, {"9"}), "list[9 2]");
    EXPECT_EQ(s.show_head(l), "list[1 9 2]");
    EXPECT_EQ(s.run_list(op_insert, l, {"[a b]"}), "list[a b 9 2]");
    // Slot 3 is /dup and slot 4 its count. The three zeros go in before a, where the previous
    // insert left the list.
    EXPECT_EQ(s.run_list(op_insert, l, {"0", "", "true", "3"}, {3}), "list[0 0 0 a b 9 2]");

    // append keeps the position, except a list at its tail appended once,
    // which then stands on the new value.
    tvalue m = s.list({"1"});
    EXPECT_EQ(s.run_list(op_append, m, {"[2 3]"}), "list[1 2 3]");
    // Slot 2 is /only, so the block is appended as one value.
    EXPECT_EQ(s.run_list(op_append, m, {"[4]", "true"}, {2}), "list[1 2 3 [4]]");
    tvalue at_tail = s.list({"1"}, 1);
    EXPECT_EQ(s.run_list(op_append, at_tail, {"2"}), "list[2]");
    tvalue at_tail2 = s.list({"1"}, 1);
    // Appended twice, the values go in before the tail and the list stays at the tail. Its own
    // text is therefore empty, and the new values show only from the head.
    EXPECT_EQ(s.run_list(op_append, at_tail2, {"2", "", "true", "2"}, {3}), "list[]");
    EXPECT_EQ(s.show_head(at_tail2), "list[1 2 2]");

    // remove: from the current node, before it, the last ones.
    tvalue r = s.list({"1", "2", "3", "4", "5"}, 2);
    // The list stands on 3. Removing that node moves it to the next one, 4.
    EXPECT_EQ(s.run_list(op_remove, r, {}), "list[4 5]");
    EXPECT_EQ(s.show_head(r), "list[1 2 4 5]");
    // This takes the 2 before the position, and the list still stands on the node holding 4. A
    // block keeps an index instead, so there the same call shifts what the position refers to.
    EXPECT_EQ(s.run_list(op_remove, r, {"true", "-1"}, {1}), "list[4 5]");
    EXPECT_EQ(s.show_head(r), "list[1 4 5]");
    EXPECT_EQ(s.run_list(op_remove, r, {"true", "-9223372036854775808"}, {1}), "list[4 5]");
    EXPECT_EQ(s.show_head(r), "list[4 5]");
    // At the first node a negative count does nothing.
    EXPECT_EQ(s.run_list(op_remove, r, {"true", "-1"}, {1}), "list[4 5]");
    // Slot 3 is /last: the 5 goes from the tail and the position stays on 4.
    EXPECT_EQ(s.run_list(op_remove, r, {"", "", "true"}, {3}), "list[4]");
    tvalue big = s.list({"1", "2", "3"});
    // With /part and /last together the count is limited to what the list holds. The call after it
    // shows that removing from an empty list does nothing.
    EXPECT_EQ(s.run_list(op_remove, big, {"true", "9223372036854775807", "true"}, {1, 3}), "list[]");
    EXPECT_EQ(s.run_list(op_remove, big, {}), "list[]");

    // clear from the current node.
    // A count no list can hold is refused before anything is inserted.
    tvalue huge = s.list({"1"});
    // Two values repeated this often overflow a 64-bit count. The call goes through run directly
    // because the code to check is JUMP_TOO_BIG, which run_list does not turn into text.
    EXPECT_EQ(s.run([&] {
        tvalue regs[5] = {huge, s.value("[0 0]"), make_none(), s.value("true"), s.value("9223372036854775807")};
        tvalue out{};
        op_append(s.Z, regs, &out);
    }),
              JUMP_TOO_BIG);
    EXPECT_EQ(s.show(huge), "list[1]");

    tvalue c = s.list({"1", "2", "3"}, 1);
    EXPECT_EQ(s.run_list(op_clear, c, {}), "list[]");
    EXPECT_EQ(s.show_head(c), "list[1]");
}

TEST(SeriesOps, ListCopies)
{
    list_state s;
    tvalue l = s.list({"1", "[2]", "3"}, 1);
    tvalue out{};
    tvalue regs[4] = {l, make_none(), make_none(), make_none()};
    // The copy starts at the current node, so the 1 before it is left out.
    ASSERT_EQ(s.run([&] { op_copy(s.Z, regs, &out); }), 0);
    EXPECT_EQ(s.show(out), "list[[2] 3]");
    EXPECT_NE(list_of(&out)->body, list_of(&l)->body);
    // Deep: the inner block is a copy.
    EXPECT_NE(cell_header(&node_of(list_of(&out)->current)->value),
              cell_header(&node_of(list_of(&l)->current)->value));
    // Slot 3 of copy asks for a new position on the same body: the body pointers are now equal,
    // where the plain copy had its own.
    regs[3] = s.value("true");
    ASSERT_EQ(s.run([&] { op_copy(s.Z, regs, &out); }), 0);
    EXPECT_EQ(list_of(&out)->body, list_of(&l)->body);
    EXPECT_EQ(s.show(out), "list[[2] 3]");
    // /part with a count, or with an instance on the same body.
    regs[3] = make_none();
    regs[1] = s.value("true");
    regs[2] = s.value("1");
    ASSERT_EQ(s.run([&] { op_copy(s.Z, regs, &out); }), 0);
    EXPECT_EQ(s.show(out), "list[[2]]");
    // This list is built separately and has its own body, so it cannot mark a position in l and
    // the length is refused.
    regs[2] = s.list({"1", "2"}, 1);
    EXPECT_EQ(s.run([&] { op_copy(s.Z, regs, &out); }), JUMP_ERROR);
}

// --- maps -----------------------------------------------------------------------------

TEST(SeriesOps, Maps)
{
    list_state s;
    map_instance* m = make_map(s.Z, 0);
    enter_new(s.Z, &m->header);
    const tvalue map = map_value(m);
    // The block is read as alternating keys and values, here a with 1 and "k" with 2.
    EXPECT_EQ(s.run_list(op_insert, map, {"[a 1 \"k\" 2]"}), "?map!");
    EXPECT_EQ(s.run_list(op_append, map, {"[true 3 4 5]"}), "?map!");
    EXPECT_EQ(s.run_list(op_select, map, {"'a"}), "1");
    // A set-word finds the entry stored under the plain word, so the kind of word is not part of
    // the key.
    EXPECT_EQ(s.run_list(op_select, map, {"a:"}), "1");
    EXPECT_EQ(s.run_list(op_select, map, {"\"k\""}), "2");
    // String keys are compared with case, unlike a plain select on a string, which ignores it.
    EXPECT_EQ(s.run_list(op_select, map, {"\"K\""}), "none");
    // The key true is looked up as the word true.
    EXPECT_EQ(s.run_list(op_select, map, {"true"}), "3");
    EXPECT_EQ(s.run_list(op_select, map, {"'true"}), "3");
    EXPECT_EQ(s.run_list(op_select, map, {"4"}), "5");
    // A block cannot serve as a key, and it is refused rather than reported as missing.
    EXPECT_EQ(s.run_list(op_select, map, {"[1]"}), "error:invalid-arg");
    EXPECT_EQ(s.run_list(op_insert, map, {"5"}), "error:invalid-arg");
    tvalue out{};
    tvalue regs[4] = {map, make_none(), make_none(), make_none()};
    ASSERT_EQ(s.run([&] { op_copy(s.Z, regs, &out); }), 0);
    ASSERT_EQ(out.datatype, DT_MAP);
    EXPECT_NE(map_of(&out), m);
    // The copy holds all four entries: a, "k", true and 4.
    EXPECT_EQ(map_of(&out)->in_use, 4u);
    EXPECT_EQ(s.run_list(op_clear, map, {}), "?map!");
    // The map is emptied in place, so the original instance shows the change and later lookups
    // through it give none.
    EXPECT_EQ(m->in_use, 0u);
    EXPECT_EQ(s.run_list(op_select, map, {"'a"}), "none");
}

// --- vectors into binaries -------------------------------------------------------------

TEST(SeriesOps, AppendingAVectorGivesItsRawBytes)
{
    // 258 is 0x0102 and 772 is 0x0304. Their bytes go in as they lie in memory, low byte first,
    // giving 02 01 04 03, so the expected text holds on a little-endian machine.
    list_state s;
    tvalue spec = s.value("[uint16 2 [258 772]]");
    vector_instance* v = make_vector(s.Z, &spec);
    tvalue regs[5] = {s.value("#{FF}"), vector_value(v), make_none(), make_none(), make_none()};
    tvalue out{};
    ASSERT_EQ(s.run([&] { op_append(s.Z, regs, &out); }), 0);
    EXPECT_EQ(s.show(out), "#{FF02010403}");
}

// --- ownership ------------------------------------------------------------------------

TEST(SeriesOps, ValuesOfAnotherTaskCannotChange)
{
    list_state s;
    const char* const calls[] = {"insert", "append", "remove", "clear"};
    for (const char* name : calls) {
        SCOPED_TRACE(name);
        tvalue b = s.value("[1 2]");
        // This hands the block to a task other than the one making the calls, which is what the
        // changing operations test for.
        cell_header(&b)->task_id = 7;
        tvalue regs[5] = {b, s.value("3"), make_none(), make_none(), make_none()};
        // For remove, slot 1 is the /part flag rather than a value, so the 3 must not be left
        // there.
        if (std::string(name) == "remove" || std::string(name) == "clear")
            regs[1] = make_none();
        tvalue out{};
        op_body body = std::string(name) == "insert"   ? op_insert
                       : std::string(name) == "append" ? op_append
                       : std::string(name) == "remove" ? op_remove
                                                       : op_clear;
        EXPECT_EQ(s.run([&] { body(s.Z, regs, &out); }), JUMP_ERROR);
        EXPECT_EQ(s.error_id(), "cannot-change");
        EXPECT_EQ(s.show_head(b), "[1 2]");
        // Reading is allowed.
        EXPECT_EQ(s.run2(op_find, b, s.value("2")), "[2]");
    }
}

// --- the memory guarantee ---------------------------------------------------------------

TEST(SeriesOps, StoresIntoARetainedBlockKeepTheValueAlive)
{
    list_state s;
    // A block held by a word outlives the call that fills it.
    tvalue b = s.value("[]");
    // Binding the block to a word takes it out of the journal of new values, which the slot of -1
    // shows.
    s.set(s.root, "keep", b);
    ASSERT_EQ(cell_header(&b)->slot, -1);

    // The call: its values are journalled above new_base.
    const int32_t saved_base = s.Z->new_base;
    // Raising the base past the newest entry makes the later cleanup cover just the values made
    // from here on, as at the start of a real call. The old base has to be put back afterwards.
    s.Z->new_base = s.Z->new_index + 1;
    tvalue fresh = s.value("\"fresh\"");
    tvalue inner = s.value("[\"deep\"]");
    // A slot of zero or more is a place in the journal: at this point the string would be recycled
    // with the rest of the call's values.
    ASSERT_GE(cell_header(&fresh)->slot, 0);
    tvalue regs[5] = {b, fresh, make_none(), make_none(), make_none()};
    tvalue out{};
    ASSERT_EQ(s.run([&] { op_append(s.Z, regs, &out); }), 0);
    regs[1] = inner;
    regs[2] = s.value("true");  // /only
    ASSERT_EQ(s.run([&] { op_insert(s.Z, regs, &out); }), 0);
    // Storing a value in a retained block must take it off the journal. Otherwise the cleanup
    // below would recycle it and leave the block pointing at reused memory.
    EXPECT_EQ(cell_header(&fresh)->slot, -1);
    EXPECT_EQ(cell_header(&inner)->slot, -1);
    // The end of the call recycles what it made and nobody kept.
    cleanup_new(s.Z);
    s.Z->new_base = saved_base;
    // The nested "deep" string is read as well, which shows that keeping a block also keeps what
    // it contains.
    EXPECT_EQ(s.show(*s.get(s.root, "keep")), "[[\"deep\"] \"fresh\"]");
}

TEST(SeriesOps, StoresIntoAFreshBlockStayJournalled)
{
    list_state s;
    tvalue b = s.value("[]");
    tvalue fresh = s.value("\"fresh\"");
    tvalue regs[5] = {b, fresh, make_none(), make_none(), make_none()};
    tvalue out{};
    // The block is itself still in the journal, so storing into it does not retain the value yet.
    ASSERT_EQ(s.run([&] { op_append(s.Z, regs, &out); }), 0);
    // Kept with the block when the block is kept, freed with it otherwise.
    EXPECT_GE(cell_header(&fresh)->slot, 0);
    // Retaining the block reaches through to its contents, and the string appended earlier leaves
    // the journal now.
    s.set(s.root, "later", b);
    EXPECT_EQ(cell_header(&fresh)->slot, -1);
}

TEST(SeriesOps, RemoveFreeReleasesWhatTheBlockOwned)
{
    list_state s;
    tvalue b = s.value("[]");
    s.set(s.root, "keep", b);
    tvalue shared = s.value("\"shared\"");
    s.set(s.root, "other", shared);  // also held by a word
    tvalue regs[5] = {b, shared, make_none(), make_none(), make_none()};
    tvalue out{};
    ASSERT_EQ(s.run([&] { op_append(s.Z, regs, &out); }), 0);
    // The two holders are the word and the block.
    EXPECT_EQ(cell_header(&shared)->holders, 2);
    // Slot 4 is /free, which makes remove give up the block's hold on the values it takes out. One
    // holder fewer is expected, not the end of the value.
    tvalue rm[5] = {b, make_none(), make_none(), make_none(), s.value("true")};
    ASSERT_EQ(s.run([&] { op_remove(s.Z, rm, &out); }), 0);
    // The word still holds it.
    EXPECT_EQ(cell_header(&shared)->holders, 1);
    EXPECT_EQ(s.show(*s.get(s.root, "other")), "\"shared\"");
}

}  // namespace

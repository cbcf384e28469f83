// PICK and POKE on every aggregate: by index, word, key and range.
#include <gtest/gtest.h>

#include <cstring>

#include "script/core/context.h"
#include "script/core/function.h"
#include "script/core/list.h"
#include "script/core/struct.h"
#include "script/core/vector.h"
#include "tests/vm/series_fixture.h"

namespace {

// Calls op_pick and op_poke directly on prepared values and compares the shown result, or the
// error's id, with expected text. pick_state wraps both operations so that a result and a raised
// error come back as strings a test can compare in one line. Tests that need only script text go
// through run_cases tables. The others build cells, containers or header fields by hand, to reach
// a position, part count or owner that the test must control. Every test makes its own pick_state,
// and within a test the pokes accumulate, so the order of the checks matters there.
tvalue range(int64_t a, int64_t b)
{
    // The bounds are stored as given, neither ordered nor clamped, so reversed and extreme ranges
    // reach op_pick unchanged.
    tvalue v{};
    v.datatype = DT_RANGE;
    v.w0.integer = a;
    v.w1.integer = b;
    return v;
}

// Adds the two operations under test to the series fixture, which supplies the interpreter state,
// the loader behind value and the printer behind show.
struct pick_state : series_state {
    std::string pick(const tvalue& agg, const tvalue& index)
    {
        // The result cell is shown only when no error was raised. After JUMP_ERROR it is ignored
        // and the error's id is reported instead, as in "error:out-of-range".
        tvalue out{};
        const int code = run([&] { op_pick(Z, &agg, &index, &out); });
        return code == JUMP_ERROR ? std::string("error:") + error_id() : show(out);
    }

    std::string poke(const tvalue& agg, const tvalue& index, const tvalue& data, bool free_old = false)
    {
        // op_poke takes its operands as consecutive cells: aggregate, index, data and the /free
        // flag, which is none when not asked for. The cells are copies, yet a poke into a block,
        // string or list shows in the caller's value, because both refer to the same storage.
        tvalue regs[4] = {agg, index, data, free_old ? value("true") : make_none()};
        tvalue out{};
        const int code = run([&] { op_poke(Z, regs, &out); });
        return code == JUMP_ERROR ? std::string("error:") + error_id() : show(out);
    }
};

// --- series by integer index, word and key ---------------------------------------------------

TEST(PickPoke, SeriesByIndex)
{
    pick_state s;
    // Each row gives the script text, the zero-based position the aggregate stands at, the
    // expected result and, for pokes, the expected contents. A positive index i reaches position +
    // i - 1 and a negative one position + i: at position 2 of [a b c], -1 reaches b and 2 falls
    // past the end. Zero is no element. The largest index at position 1 of "abc" must give none;
    // cut to 32 bits it would be -1 and pick the first character.
    run_cases(s, {
        {"pick [a b c] 2", 0, "b", nullptr},
        {"pick [a b c] -1", 2, "b", nullptr},
        {"pick [a b c] -2", 2, "a", nullptr},
        {"pick [a b c] -3", 2, "none", nullptr},
        {"pick [a b c] 0", 0, "none", nullptr},
        {"pick [a b c] 4", 0, "none", nullptr},
        {"pick [a b c] 2", 2, "none", nullptr},
        {"pick [a b c] 9223372036854775807", 0, "none", nullptr},
        {"pick [a b c] -9223372036854775808", 3, "none", nullptr},
        {"pick [a b c] true", 0, "a", nullptr},
        {"pick [a b c] false", 0, "b", nullptr},
        // Any other index selects the value after it.
        {"pick [a 1 b 2] 'b", 0, "2", nullptr},
        {"pick [a 1 b] 'b", 0, "none", nullptr},
        {"pick (x y) 1", 0, "x", nullptr},

        {"pick \"abc\" 1", 0, "#\"a\"", nullptr},
        {"pick \"abc\" -1", 1, "#\"a\"", nullptr},
        {"pick \"abc\" 0", 0, "none", nullptr},
        {"pick \"abc\" 4", 0, "none", nullptr},
        {"pick \"abc\" -2", 1, "none", nullptr},
        {"pick \"abc\" 9223372036854775807", 1, "none", nullptr},
        {"pick %abc 2", 0, "#\"b\"", nullptr},
        {"pick <abc> 3", 0, "#\"c\"", nullptr},
        {"pick #{01FF} 2", 0, "255", nullptr},
        {"pick #{01FF} 3", 0, "none", nullptr},
        {"pick \"abc\" 'x", 0, "error:invalid-arg", nullptr},

        {"pick 3x4 1", 0, "3", nullptr},
        {"pick 3x4 false", 0, "4", nullptr},
        {"pick 3x4 'y", 0, "4", nullptr},
        {"pick 3x4 3", 0, "error:out-of-range", nullptr},
        {"pick 3x4 'z", 0, "error:invalid-arg", nullptr},
        {"pick 5 1", 0, "error:invalid-arg", nullptr},
        {"pick none 1", 0, "error:invalid-arg", nullptr},
    });
}

TEST(PickPoke, PokeSeries)
{
    pick_state s;
    // Indexes count as for PICK, but a place that does not exist is an error here instead of none,
    // and the last column shows that a refused poke changed nothing. That column is shown from the
    // head, so a poke at position 2 still lists [a 9 c]. Strings and binaries take a character or
    // an integer from 0 to 255, and the result is the data as given: poking #"A" stores 41 hex but
    // returns #"A". A pair can be picked from but not poked.
    run_cases(s, {
        {"poke [a b c] 2 9", 0, "9", "[a 9 c]"},
        {"poke [a b c] -1 9", 2, "9", "[a 9 c]"},
        {"poke [a b c] true 9", 0, "9", "[9 b c]"},
        {"poke [a b c] 0 9", 0, "error:out-of-range", "[a b c]"},
        {"poke [a b c] 4 9", 0, "error:out-of-range", "[a b c]"},
        {"poke [a b c] -3 9", 2, "error:out-of-range", "[a b c]"},
        {"poke [a b c] 9223372036854775807 9", 0, "error:out-of-range", "[a b c]"},
        {"poke [a 1 b 2] 'b 5", 0, "5", "[a 1 b 5]"},
        {"poke [a 1 b] 'b 5", 0, "error:out-of-range", "[a 1 b]"},
        {"poke [a 1 b 2] 'z 5", 0, "error:out-of-range", "[a 1 b 2]"},

        {"poke \"abc\" 1 #\"x\"", 0, "#\"x\"", "\"xbc\""},
        {"poke \"abc\" -1 120", 2, "120", "\"axc\""},
        {"poke \"abc\" 0 #\"x\"", 0, "error:out-of-range", "\"abc\""},
        {"poke \"abc\" 4 #\"x\"", 0, "error:out-of-range", "\"abc\""},
        {"poke \"abc\" -1 #\"x\"", 0, "error:out-of-range", "\"abc\""},
        {"poke \"abc\" 1 \"x\"", 0, "error:invalid-arg", "\"abc\""},
        {"poke #{0102} 1 255", 0, "255", "#{FF02}"},
        {"poke #{0102} 2 #\"A\"", 0, "#\"A\"", "#{0141}"},
        {"poke #{0102} 1 256", 0, "error:out-of-range", "#{0102}"},
        {"poke #{0102} 9223372036854775807 1", 0, "error:out-of-range", "#{0102}"},
        {"poke #{0102} -9223372036854775808 1", 2, "error:out-of-range", "#{0102}"},
        {"poke #{0102} 1 -1", 0, "error:out-of-range", "#{0102}"},

        {"poke 5 1 1", 0, "error:invalid-arg", nullptr},
        {"poke 3x4 1 1", 0, "error:invalid-arg", nullptr},
    });
}

TEST(PickPoke, PokeKeepsTheNewLineMarker)
{
    pick_state s;
    tvalue b = s.value("[a b c]");
    // pick_block counts from 1, so this marks the cell of b. A poke that copied the whole new
    // cell, flags included, would replace this flag with that of the loaded 9.
    pick_block(&b, 2)->flags = 1;
    EXPECT_EQ(s.poke(b, s.value("2"), s.value("9")), "9");
    EXPECT_EQ(pick_block(&b, 2)->flags, 1);
    EXPECT_EQ(pick_block(&b, 2)->w0.integer, 9);
}

// --- ranges ------------------------------------------------------------------------------

TEST(PickPoke, RangesCountFromTheStartOfTheStorage)
{
    pick_state s;
    tvalue text = s.value("\"abcdef\"");
    struct row {
        int64_t a, b;
        int32_t position;
        const char* text;
        const char* block;
    };
    // Bounds are inclusive, count from 1 and may come in either order; they are cut to the six
    // elements present, so 0 to 2 gives the first two and 5 to 99 the last two. A range wholly
    // past the end gives an empty series, not none. The second row repeats the first at position 3
    // to show that the position plays no part. In the last row the length, computed before
    // clamping, would overflow 64 bits.
    const row rows[] = {
        {2, 4, 0, "\"bcd\"", "[b c d]"},
        {2, 4, 3, "\"bcd\"", "[b c d]"},
        {4, 2, 0, "\"bcd\"", "[b c d]"},
        {0, 2, 0, "\"ab\"", "[a b]"},
        {-5, 1, 0, "\"a\"", "[a]"},
        {5, 99, 0, "\"ef\"", "[e f]"},
        {7, 9, 0, "\"\"", "[]"},
        {INT64_MIN, INT64_MAX, 0, "\"abcdef\"", "[a b c d e f]"},
    };
    tvalue block = s.value("[a b c d e f]");
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.a) + " " + std::to_string(r.b));
        // Only the position in the cell moves; the same storage serves all rows, so a range pick
        // that altered its source would show up in a later row.
        text.w1.half.low = r.position;
        block.w1.half.low = r.position;
        EXPECT_EQ(s.pick(text, range(r.a, r.b)), r.text);
        EXPECT_EQ(s.pick(block, range(r.a, r.b)), r.block);
    }
    // A binary range gives a binary; code! takes no range.
    EXPECT_EQ(s.pick(s.value("#{010203}"), range(2, 3)), "#{0203}");
}

TEST(PickPoke, BlockRangesNeverReadRemovedCells)
{
    pick_state s;
    // After a removal from the front the cells before the head are gone
    // (here they held a string that is freed); a range starting there
    // begins at the head.
    tvalue b = s.value("[\"gone\" x y z]");
    remove_block(s.Z, &b, 1, true);
    // Removing from the front moves the head forward and leaves the other cells where they were,
    // which is the state the next two picks depend on.
    EXPECT_EQ(block_of(&b)->head, 1);
    // Cell 1 is the removed one and cell 2 is x, so only x is left. Counting from the new head
    // instead would give [x y].
    EXPECT_EQ(s.pick(b, range(1, 2)), "[x]");
    EXPECT_EQ(s.pick(b, range(1, 9)), "[x y z]");
}

TEST(PickPoke, Lists)
{
    pick_state s;
    list_instance* l = make_list(s.Z);
    enter_new(s.Z, &l->header);
    for (const char* item : {"a", "b", "c", "d"}) {
        const tvalue v = s.value(item);
        insert_list(s.Z, l, &v, true, 1);
        // Moving to the tail marker makes the next insert land behind the last item, so the list
        // ends up as a b c d.
        l->current = tail_marker(l->body);
    }
    l->current = l->body->head->next->next;  // at c
    const tvalue list = list_value(l);
    struct row {
        const char* index;
        const char* picked;
    };
    // Indexes are relative to the current node c: 1 is c itself, 2 the node after it and -1 the
    // node before. PICK looks at the whole index: the largest integer gives none, although its low
    // 32 bits are -1, which would pick b.
    const row rows[] = {
        {"1", "c"}, {"2", "d"}, {"3", "none"}, {"-1", "b"}, {"-2", "a"}, {"-3", "none"},
        {"0", "none"}, {"true", "c"}, {"9223372036854775807", "none"}, {"-9223372036854775808", "none"},
        {"'x", "error:invalid-arg"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(s.pick(list, s.value(r.index)), r.picked);
    }
    // Ranges start min - 1 nodes after the current node.
    EXPECT_EQ(s.pick(list, range(1, 2)), "list[c d]");
    // Reversed bounds are put in order first. Unlike block ranges, these are relative to the
    // current node, so 2 to 9 starts at d and stops at the list's end, and a start beyond the end
    // gives an empty list.
    EXPECT_EQ(s.pick(list, range(2, 1)), "list[c d]");
    EXPECT_EQ(s.pick(list, range(2, 9)), "list[d]");
    EXPECT_EQ(s.pick(list, range(5, 9)), "list[]");

    // From c, -2 is the first node, so the 9 replaces a; show_head lists from the head to make
    // that visible.
    EXPECT_EQ(s.poke(list, s.value("-2"), s.value("9")), "9");
    EXPECT_EQ(s.show_head(list), "list[9 b c d]");
    EXPECT_EQ(s.poke(list, s.value("3"), s.value("9")), "error:out-of-range");
    EXPECT_EQ(s.poke(list, s.value("-3"), s.value("9")), "error:out-of-range");
    EXPECT_EQ(s.poke(list, s.value("0"), s.value("9")), "error:out-of-range");
    EXPECT_EQ(s.poke(list, s.value("'x"), s.value("9")), "error:invalid-arg");
    // The index's low 32 bits: 2^32 + 1 is 1.
    EXPECT_EQ(s.poke(list, s.value("4294967297"), s.value("7")), "7");
    EXPECT_EQ(s.show_head(list), "list[9 b 7 d]");
}

// --- maps, contexts, functions -----------------------------------------------------------------

TEST(PickPoke, MapsByKey)
{
    pick_state s;
    map_instance* m = make_map(s.Z, 0);
    enter_new(s.Z, &m->header);
    const tvalue map = map_value(m);
    EXPECT_EQ(s.poke(map, s.value("true"), s.value("1")), "1");
    EXPECT_EQ(s.poke(map, s.value("integer!"), s.value("2")), "2");
    EXPECT_EQ(s.poke(map, s.value("\"k\""), s.value("3")), "3");
    EXPECT_EQ(s.poke(map, s.value("x:"), s.value("4")), "4");
    // Stored under the word true, the word integer! and the word x.
    EXPECT_EQ(s.pick(map, s.value("'true")), "1");
    // The logic value true and the word 'true find the same entry, because the index of a pick is
    // turned into a key the same way as that of a poke.
    EXPECT_EQ(s.pick(map, s.value("true")), "1");
    EXPECT_EQ(s.pick(map, s.value("'integer!")), "2");
    EXPECT_EQ(s.pick(map, s.value("\"k\"")), "3");
    EXPECT_EQ(s.pick(map, s.value("'x")), "4");
    EXPECT_EQ(s.pick(map, s.value("'y")), "none");
    // A block cannot be a key at all, so it is an error for both operations, whereas a usable key
    // that is absent, such as 'y, gives none.
    EXPECT_EQ(s.pick(map, s.value("[1]")), "error:invalid-arg");
    EXPECT_EQ(s.poke(map, s.value("[1]"), s.value("1")), "error:invalid-arg");
    // none! removes the key.
    EXPECT_EQ(s.poke(map, s.value("'x"), s.value("none")), "none");
    EXPECT_EQ(s.pick(map, s.value("'x")), "none");
}

TEST(PickPoke, Contexts)
{
    pick_state s;
    context_record* c = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &c->header);
    s.set(c, "a", s.value("1"));
    const tvalue ctx = context_value(c);
    EXPECT_EQ(s.pick(ctx, s.value("'a")), "1");
    EXPECT_EQ(s.pick(ctx, s.value("'zz")), "none");
    EXPECT_EQ(s.pick(ctx, s.value("1")), "error:invalid-arg");
    EXPECT_EQ(s.poke(ctx, s.value("'a"), s.value("5")), "5");
    EXPECT_EQ(s.pick(ctx, s.value("'a")), "5");
    // A poke changes only words the context already has. A missing word is an error here, unlike
    // in a map, where poking a new key adds it; picking the same word gives none.
    EXPECT_EQ(s.poke(ctx, s.value("'zz"), s.value("5")), "error:cannot-find");
    EXPECT_EQ(s.poke(ctx, s.value("1"), s.value("5")), "error:invalid-arg");
    // SELECT takes the same words.
    tvalue regs[5] = {ctx, s.value("'a"), make_none(), make_none(), make_none()};
    tvalue out{};
    ASSERT_EQ(s.run([&] { op_select(s.Z, regs, &out); }), 0);
    EXPECT_EQ(s.show(out), "5");
}

TEST(PickPoke, Functions)
{
    pick_state s;
    const tvalue spec = s.value("[series value]");
    const tvalue body = s.value("[series]");
    // A function made without a body carries a number instead, here 64, and index 2 returns
    // whichever of the two it has. The index false stands for 2, as it does for series.
    const tvalue native = function_value(make_func(s.Z, &spec, nullptr, 64));
    const tvalue user = function_value(make_func(s.Z, &spec, &body, 0));
    EXPECT_EQ(s.pick(native, s.value("1")), "[series value]");
    EXPECT_EQ(s.pick(native, s.value("2")), "64");
    EXPECT_EQ(s.pick(user, s.value("false")), "[series]");
    EXPECT_EQ(s.pick(user, s.value("3")), "2");
    EXPECT_EQ(s.pick(user, s.value("4")), "none");
    EXPECT_EQ(s.pick(user, s.value("'x")), "error:invalid-arg");
}

// --- inline values ---------------------------------------------------------------------------

TEST(PickPoke, ComponentsOfLiterals)
{
    pick_state s;
    // An index with no component gives none for times, tuples and complex numbers but an
    // out-of-range error for pairs and ranges. Seconds include the fraction, so 1:02:03.5 gives
    // 3.5. Weekdays count from Monday as 1, which makes this Sunday 7, and 23 December is day 365
    // - 8 = 357 of a common year. The range rows ignore the position they start at. SELECT accepts
    // a time by word or number but refuses a tuple.
    run_cases(s, {
        {"pick 1:02:03.5 3", 0, "3.5", nullptr},
        {"pick 1:02:03.5 'minute", 0, "2", nullptr},
        {"pick 1:02:03 'second", 0, "3", nullptr},
        {"pick 1:02:03 true", 0, "1", nullptr},
        {"pick 1:02:03 4", 0, "none", nullptr},
        {"pick 1.2.3 3", 0, "3", nullptr},
        {"pick 1.2.3 4", 0, "none", nullptr},
        {"pick 1.5-2i 'im", 0, "-2", nullptr},
        {"pick 1.5-2i 1", 0, "1.5", nullptr},
        {"pick 1.5-2i 3", 0, "none", nullptr},
        {"pick 3x4 3", 0, "error:out-of-range", nullptr},
        {"pick 2-7 'y", 0, "7", nullptr},
        {"pick 2-7 0", 0, "error:out-of-range", nullptr},
        {"pick 23-Dec-2018 'weekday", 0, "7", nullptr},
        {"pick 23-Dec-2018 'yearday", 0, "357", nullptr},
        {"pick 23-Dec-2018 'month", 0, "12", nullptr},
        {"pick \"abcdef\" 2-4", 3, "\"bcd\"", nullptr},
        {"pick [a b c d e f] 2-4", 5, "[b c d]", nullptr},
        {"select 1:02:03 'hour", 0, "1", nullptr},
        {"select 1:02:03 2", 0, "2", nullptr},
        {"select 1.2.3 1", 0, "error:invalid-arg", nullptr},
    });
}

TEST(PickPoke, ComplexTimeTupleTaskId)
{
    pick_state s;
    tvalue c{};
    c.datatype = DT_COMPLEX;
    c.w0.real = 1.5;
    c.w1.real = -2;
    EXPECT_EQ(s.pick(c, s.value("1")), "1.5");
    EXPECT_EQ(s.pick(c, s.value("'im")), "-2");
    EXPECT_EQ(s.pick(c, s.value("3")), "none");

    tvalue t{};  // 1:02:03.5
    t.datatype = DT_TIME;
    // A time holds whole seconds in the low half, 3600 + 2 * 60 + 3 = 3723, and microseconds in
    // the high half.
    t.w0.half.low = 3723;
    t.w0.half.high = 500000;
    EXPECT_EQ(s.pick(t, s.value("1")), "1");
    EXPECT_EQ(s.pick(t, s.value("'minute")), "2");
    EXPECT_EQ(s.pick(t, s.value("3")), "3.5");
    EXPECT_EQ(s.pick(t, s.value("4")), "none");
    // Without a fraction the seconds come back as the plain integer 3.
    t.w0.half.high = 0;
    EXPECT_EQ(s.pick(t, s.value("'second")), "3");

    tvalue tuple{};  // 1.2.3
    tuple.datatype = DT_TUPLE;
    // The first two bytes are the part count, low byte first, and the parts follow from byte 2.
    // The cell's two words have 16 bytes, which leaves room for 14 parts.
    const unsigned char parts[16] = {3, 0, 1, 2, 3};
    std::memcpy(&tuple.w0, parts, 8);
    std::memcpy(&tuple.w1, parts + 8, 8);
    EXPECT_EQ(s.pick(tuple, s.value("3")), "3");
    EXPECT_EQ(s.pick(tuple, s.value("4")), "none");
    EXPECT_EQ(s.pick(tuple, s.value("0")), "none");
    // A broken part count never reads past the cell.
    tuple.w0.bits |= 0xFFFF;
    // The count now reads 65535, but part 14 is byte 15, the last in the cell and still zero; part
    // 15 would lie past it, so it is none.
    EXPECT_EQ(s.pick(tuple, s.value("14")), "0");
    EXPECT_EQ(s.pick(tuple, s.value("15")), "none");

    tvalue id{};
    id.datatype = DT_TASK_ID;
    id.w0.integer = 0;
    id.w1.integer = 12;
    EXPECT_EQ(s.pick(id, s.value("'task")), "12");
    EXPECT_EQ(s.pick(id, s.value("0")), "error:out-of-range");
}

TEST(PickPoke, DateComponents)
{
    pick_state s;
    // Sunday 23 December 2018, 10:30:15.25 UTC, shown one hour east of UTC.
    tvalue d{};
    d.datatype = DT_DATE;
    // The first number is midnight UTC of that day in seconds since 1970. The cell keeps the UTC
    // instant, and the zone is applied only when a component is taken.
    d.w0.integer = 1545523200 + 10 * 3600 + 30 * 60 + 15;
    d.w1.half.low = 250000;
    // The zone is in minutes and negative to the east. Passing through uint16_t keeps the sign
    // bits out of the upper 16 bits of this half, which stay zero.
    d.w1.half.high = static_cast<int32_t>(static_cast<uint16_t>(int16_t{-60}));
    struct row {
        const char* index;
        const char* shown;
    };
    // Components are in local time, so 10:30 UTC shows hour 11. Index 8 gives whole seconds, 15
    // without the quarter. A number with no component gives none, while an unknown word is an
    // error.
    const row rows[] = {
        {"'year", "2018"}, {"3", "12"}, {"'day", "23"}, {"'hour", "11"}, {"'minute", "30"},
        {"8", "15"}, {"'weekday", "7"}, {"'yearday", "357"}, {"'daylight", "0"}, {"14", "none"},
        {"0", "none"}, {"'x", "error:invalid-arg"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(s.pick(d, s.value(r.index)), r.shown);
    }
    // The components below are dates or times themselves, so their fields are compared instead of
    // their printed form.
    tvalue out{};
    const tvalue date_word = s.value("'date");
    ASSERT_EQ(s.run([&] { op_pick(s.Z, &d, &date_word, &out); }), 0);
    EXPECT_EQ(out.datatype, DT_DATE);
    EXPECT_EQ(out.w0.integer, 1545523200);  // local midnight, no zone
    EXPECT_EQ(out.w1.bits, 0u);
    const tvalue time_word = s.value("5");
    ASSERT_EQ(s.run([&] { op_pick(s.Z, &d, &time_word, &out); }), 0);
    EXPECT_EQ(out.datatype, DT_TIME);
    EXPECT_EQ(out.w0.half.low, 11 * 3600 + 30 * 60 + 15);
    EXPECT_EQ(out.w0.half.high, 250000);
    const tvalue zone_word = s.value("'zone");
    ASSERT_EQ(s.run([&] { op_pick(s.Z, &d, &zone_word, &out); }), 0);
    // The zone is returned as a time, positive to the east: the stored -60 minutes become 3600
    // seconds.
    EXPECT_EQ(out.w0.half.low, 3600);
    const tvalue utc_word = s.value("12");
    ASSERT_EQ(s.run([&] { op_pick(s.Z, &d, &utc_word, &out); }), 0);
    // The UTC form keeps the stored instant and its microseconds and only clears the zone.
    EXPECT_EQ(out.w0.integer, d.w0.integer);
    EXPECT_EQ(out.w1.half.low, 250000);
    EXPECT_EQ(out.w1.half.high, 0);
}

// --- vectors and structs -----------------------------------------------------------------------

TEST(PickPoke, Vectors)
{
    pick_state s;
    // The spec names the element type, the length and the initial values. Sixteen signed bits hold
    // the -300 poked below.
    tvalue spec = s.value("[sint16 3 [-1 2 3]]");
    const tvalue v = vector_value(make_vector(s.Z, &spec));
    EXPECT_EQ(s.pick(v, s.value("1")), "-1");
    EXPECT_EQ(s.pick(v, s.value("3")), "3");
    EXPECT_EQ(s.pick(v, s.value("4")), "none");
    EXPECT_EQ(s.pick(v, s.value("0")), "none");
    EXPECT_EQ(s.pick(v, s.value("'type")), "sint16");
    EXPECT_EQ(s.pick(v, s.value("'size")), "3");
    // Ranges are clamped to the length.
    tvalue out{};
    const tvalue wide = range(2, 1000);
    ASSERT_EQ(s.run([&] { op_pick(s.Z, &v, &wide, &out); }), 0);
    ASSERT_EQ(out.datatype, DT_VECTOR);
    // Elements 2 to 3 remain of 2 to 1000. The range from -7 to 1 keeps just the first element.
    EXPECT_EQ(vector_of(&out)->length, 2);
    const tvalue low = range(-7, 1);
    ASSERT_EQ(s.run([&] { op_pick(s.Z, &v, &low, &out); }), 0);
    EXPECT_EQ(vector_of(&out)->length, 1);
    // A range that meets no element gives none, where strings, blocks and lists give an empty
    // series.
    EXPECT_EQ(s.pick(v, range(0, 0)), "none");
    EXPECT_EQ(s.pick(v, range(4, 9)), "none");

    EXPECT_EQ(s.poke(v, s.value("2"), s.value("-300")), "-300");
    EXPECT_EQ(s.pick(v, s.value("2")), "-300");
    EXPECT_EQ(s.poke(v, s.value("0"), s.value("1")), "error:out-of-range");
    EXPECT_EQ(s.poke(v, s.value("4"), s.value("1")), "error:out-of-range");
    // Logic indexes, which blocks accept for a poke, are refused by vectors.
    EXPECT_EQ(s.poke(v, s.value("true"), s.value("1")), "error:invalid-arg");

    // Numbers are stored by value in real and integer vectors.
    tvalue fspec = s.value("[float 2]");
    const tvalue f = vector_value(make_vector(s.Z, &fspec));
    EXPECT_EQ(s.poke(f, s.value("1"), s.value("5")), "5");
    EXPECT_EQ(s.pick(f, s.value("1")), "5");
    EXPECT_EQ(s.poke(f, s.value("2"), s.value("0.5")), "0.5");
    EXPECT_EQ(s.pick(f, s.value("2")), "0.5");
    // The result is the value passed in, 7.9, while the 16-bit element keeps only the integer
    // part, as the next pick shows.
    EXPECT_EQ(s.poke(v, s.value("1"), s.value("7.9")), "7.9");
    EXPECT_EQ(s.pick(v, s.value("1")), "7");

    // A vector of length 0 that owns its data takes no write at all.
    tvalue espec = s.value("[uint8 0]");
    const tvalue empty = vector_value(make_vector(s.Z, &espec));
    EXPECT_EQ(s.poke(empty, s.value("1"), s.value("1")), "error:out-of-range");
    EXPECT_EQ(s.pick(empty, s.value("1")), "none");
}

TEST(PickPoke, Structs)
{
    pick_state s;
    // The first block lists the fields and the second their initial values in order. The pointer
    // field gets none, so it reads as none until it is poked.
    tvalue spec = s.value("[[uint8 a float b sint32 c pointer p] [200 0.5 -3]]");
    struct_instance* st = make_struct(s.Z, &spec);
    const tvalue v = struct_value(st);
    EXPECT_EQ(s.pick(v, s.value("'a")), "200");
    EXPECT_EQ(s.pick(v, s.value("'b")), "0.5");
    EXPECT_EQ(s.pick(v, s.value("'c")), "-3");
    EXPECT_EQ(s.pick(v, s.value("'p")), "none");
    EXPECT_EQ(s.pick(v, s.value("'zz")), "none");
    // Index 1 returns the field spec and no field's value; fields are reached by name only.
    EXPECT_EQ(s.pick(v, s.value("1")), "[uint8 a float b sint32 c pointer p]");
    EXPECT_EQ(s.pick(v, s.value("2")), "none");

    EXPECT_EQ(s.poke(v, s.value("'a"), s.value("#\"A\"")), "#\"A\"");
    EXPECT_EQ(s.pick(v, s.value("'a")), "65");
    EXPECT_EQ(s.poke(v, s.value("'b"), s.value("2")), "2");
    EXPECT_EQ(s.pick(v, s.value("'b")), "2");
    // An integer field refuses a decimal, whereas an integer vector cuts it down. Poking an
    // unknown field raises nothing and hands the data back, unlike a missing context word.
    EXPECT_EQ(s.poke(v, s.value("'c"), s.value("1.5")), "error:invalid-arg");
    EXPECT_EQ(s.poke(v, s.value("'zz"), s.value("1")), "1");
    EXPECT_EQ(s.poke(v, s.value("1"), s.value("1")), "error:invalid-arg");

    // A pointer field points at the string's bytes, and the struct keeps
    // the string alive although the string was fresh.
    const int32_t saved_base = s.Z->new_base;
    // The struct is stored in the root context before the base moves, so it counts as retained
    // when the string is poked into it. The base then separates the values made so far from the
    // fresh string, which nothing but the struct refers to when cleanup_new runs.
    s.set(s.root, "st", v);
    s.Z->new_base = s.Z->new_index + 1;
    const tvalue text = s.value("\"kept\"");
    EXPECT_EQ(s.poke(v, s.value("'p"), text), "\"kept\"");
    cleanup_new(s.Z);
    s.Z->new_base = saved_base;
    char* p = nullptr;
    // The fields are packed without padding, so p starts at 1 + 4 + 4 = 9. That offset is not
    // aligned for a pointer, hence the memcpy.
    std::memcpy(&p, static_cast<char*>(st->memory) + 9, sizeof p);
    EXPECT_STREQ(p, "kept");
}

// --- ownership and the memory guarantee ------------------------------------------------------------

TEST(PickPoke, ValuesOfAnotherTaskCannotChange)
{
    pick_state s;
    tvalue b = s.value("[1 2]");
    // Changing the owner in the header is enough to make the block foreign to the running task.
    // Reading still works, and the pick below also shows that the refused poke left the 1 in
    // place.
    cell_header(&b)->task_id = 3;
    EXPECT_EQ(s.poke(b, s.value("1"), s.value("9")), "error:cannot-change");
    EXPECT_EQ(s.pick(b, s.value("1")), "1");
    tvalue t = s.value("\"ab\"");
    cell_header(&t)->task_id = 3;
    // The 9 would be a valid character code and the index exists, so ownership is the only reason
    // left for the error.
    EXPECT_EQ(s.poke(t, s.value("1"), s.value("9")), "error:cannot-change");
}

// A retained container that a call pokes a fresh value into keeps it after
// the call's recycle; run under the sanitizers a freed value read here fails.
TEST(PickPoke, PokedValuesOutliveTheCall)
{
    pick_state s;
    tvalue b = s.value("[0 0]");
    s.set(s.root, "b", b);
    map_instance* m = make_map(s.Z, 0);
    enter_new(s.Z, &m->header);
    const tvalue map = map_value(m);
    s.set(s.root, "m", map);
    list_instance* l = make_list(s.Z);
    enter_new(s.Z, &l->header);
    const tvalue zero = s.value("0");
    insert_list(s.Z, l, &zero, true, 1);
    const tvalue list = list_value(l);
    s.set(s.root, "l", list);
    context_record* c = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &c->header);
    s.set(c, "w", zero);
    s.set(s.root, "c", context_value(c));

    const int32_t saved_base = s.Z->new_base;
    // All four containers are reachable from the root by now, and the base is put past them, so
    // the values loaded below are the fresh ones that the recycle has to judge.
    s.Z->new_base = s.Z->new_index + 1;
    // The string sits inside a fresh block, so retaining the outer value alone would not be
    // enough; the contents have to survive as well.
    EXPECT_EQ(s.poke(b, s.value("1"), s.value("[\"in block\"]")), "[\"in block\"]");
    EXPECT_EQ(s.poke(b, s.value("2"), s.value("\"second\""), true), "\"second\"");
    EXPECT_EQ(s.poke(map, s.value("'k"), s.value("\"in map\"")), "\"in map\"");
    EXPECT_EQ(s.poke(list, s.value("1"), s.value("\"in list\"")), "\"in list\"");
    EXPECT_EQ(s.poke(context_value(c), s.value("'w"), s.value("\"in context\"")), "\"in context\"");
    cleanup_new(s.Z);
    s.Z->new_base = saved_base;

    EXPECT_EQ(s.show(*s.get(s.root, "b")), "[[\"in block\"] \"second\"]");
    EXPECT_EQ(s.pick(map, s.value("'k")), "\"in map\"");
    EXPECT_EQ(s.show(list), "list[\"in list\"]");
    EXPECT_EQ(s.show(*s.get(c, "w")), "\"in context\"");

    // Poking /free over a value releases it; poking a value over itself
    // with /free keeps it.
    const tvalue second = *pick_block(&b, 2);
    EXPECT_EQ(s.poke(b, s.value("2"), second, true), "\"second\"");
    EXPECT_EQ(s.show(*pick_block(&b, 2)), "\"second\"");
    // This time the old string really is replaced and released, so the copy in second must not be
    // read after this line.
    EXPECT_EQ(s.poke(b, s.value("2"), s.value("1"), true), "1");
}

}  // namespace

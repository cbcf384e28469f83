// The value natives: type?, length?, the position natives, newline
// markers, as, make, to, and running a block as a context body.
#include "script/vm/valueops.h"

#include "script/vm/arith.h"

#include "script/core/list.h"
#include "script/core/map.h"
#include "script/core/vector.h"
#include "tests/vm/ops_fixture.h"

using namespace ops;

namespace {

// The tests call the value natives directly: they build argument cells, pass them with an output
// cell, and compare a text description of the result. result_of gives that text, or "error" with
// the error's id when the native raises, while error_of gives the id alone, or an empty string
// when nothing was raised. Series cells carry their own position but share the instance that holds
// the data, so moving a cell leaves others alone while cutting or flagging the instance shows
// through all of them. Passing a word instead makes the position natives move the value the word
// holds. Strings are described by their bytes in hex, so "bc" reads as "6263".
struct values : ops_state {
    tvalue list_of_values(std::initializer_list<tvalue> cells)
    {
        list_instance* l = make_list(Z);
        enter_new(Z, &l->header);
        const tvalue b = block(cells);
        insert_list(Z, l, &b, false, 1);
        // Standing the value at the first node makes its length and index count from the start: a
        // list of three then has length 3 and index 1.
        l->current = l->body->head;
        return list_value(l);
    }

    tvalue at(tvalue series, int32_t position)
    {
        // The cell came in by value, so the caller's copy keeps its position while both share one
        // instance. The position is stored without a range check, which lets tests ask for places
        // beyond the tail.
        series.w1.half.low = position;
        return series;
    }

    // A series value left past its tail: the series was cut to `size`
    // elements through another value.
    tvalue past_tail(tvalue series, int32_t size)
    {
        // The size counts from the head and not from the value's position: "abcdef" at position 5
        // cut to 2 has its tail at 2, three places behind the value. The cut is made in the shared
        // instance, so pass a series made for the purpose, or other cases using it will change
        // too.
        if (is_block_series(series.datatype))
            block_of(&series)->tail = block_of(&series)->head + size;
        else
            string_of(&series)->tail = string_of(&series)->head + size;
        return series;
    }
};

using unary_fn = void (*)(interpreter_state*, const tvalue*, tvalue*);

// One row of a table for natives that take a single argument. An expected refusal is written as
// text, in the same field as an expected value.
struct unary_case {
    const char* name;
    unary_fn op;
    tvalue a;
    const char* expected;
};

// A native that raises gives its error as text, so a refused argument is compared like a result
// and the remaining cases still run. All cells of a table are built before its first case runs, so
// a cut made while building one row is already in place for rows sharing that instance.
void run_unary(values& s, std::initializer_list<unary_case> cases)
{
    for (const unary_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.result_of([&](tvalue* out) { c.op(s.Z, &c.a, out); }), c.expected);
    }
}

// Gives op_index the exact unary_fn shape, so that it can stand in the case tables beside the
// other natives.
void index_of(interpreter_state* Z, const tvalue* v, tvalue* out) { op_index(Z, v, out); }

// The second argument picks the form of the answer: none gives a datatype! value, shown by its
// number, and true gives the type's name as a word.
TEST(ValueOps, TypeOfAValue)
{
    values s;
    const tvalue none = NONE();
    const tvalue yes = LG(true);
    context_record* c = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &c->header);
    const tvalue context = context_value(c);
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_type(s.Z, &context, &none, out); }), "datatype! 54");
    const tvalue one = I(1);
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_type(s.Z, &one, &none, out); }), "datatype! 3");
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_type(s.Z, &one, &yes, out); }), "word! integer!");
    const tvalue kwatz = s.str("?", DT_KWATZ);
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_type(s.Z, &kwatz, &yes, out); }), "word! kwatz!");
}

// Length runs from the position to the tail, so it can come out below zero once another value has
// cut the series. "abcdef" at 5 with its tail at 2 would give -3, and a block at 3 with its tail
// at 1 would give -2; both must answer 0.
TEST(ValueOps, LengthsAreNeverNegative)
{
    values s;
    const tvalue abc = s.str("abc");
    map_instance* m = make_map(s.Z, 0);
    enter_new(s.Z, &m->header);
    const tvalue key = s.word("k");
    const tvalue one = I(1);
    // One key and one value make one entry, so the expected length is 1 and not 2.
    poke_map(s.Z, m, &key, &one);
    tvalue lit{};
    // This cell is put together by hand: what secure_string returns goes in the low half and the
    // byte count in the high half. The expected length of 5 is that count.
    lit.datatype = DT_LIT_STRING;
    lit.w0.half.low = static_cast<int32_t>(secure_string(s.Z, "hello", 5));
    lit.w0.half.high = 5;
    // The units differ by type: a bitset of 4 bytes has 4 * 8 = 32 bits, a tuple counts its parts,
    // and a list counts nodes from its current one. Types without a length must raise an error,
    // not answer 0 or 1.
    run_unary(s, {
        {"a char", op_length, CH(97), "integer! 1"},
        {"a string from its position", op_length, s.at(abc, 1), "integer! 2"},
        {"a string at its tail", op_length, s.at(abc, 3), "integer! 0"},
        {"a string past its tail", op_length, s.past_tail(s.at(s.str("abcdef"), 5), 2), "integer! 0"},
        {"a block past its tail", op_length, s.past_tail(s.at(s.block({I(1), I(2), I(3)}), 3), 1), "integer! 0"},
        {"a bitset of 4 bytes counts bits", op_length, s.str("abcd", DT_BITSET), "integer! 32"},
        {"a tuple", op_length, TU({1, 2, 3}), "integer! 3"},
        {"a block", op_length, s.at(s.block({I(1), I(2), I(3)}), 1), "integer! 2"},
        {"a path", op_length, s.block({s.word("a"), s.word("b")}, DT_PATH), "integer! 2"},
        {"a list from its node", op_length, s.list_of_values({I(1), I(2), I(3)}), "integer! 3"},
        {"a map counts entries", op_length, map_value(m), "integer! 1"},
        {"a lit-string", op_length, lit, "integer! 5"},
        {"an integer refused", op_length, I(5), "error script/invalid-arg"},
        {"none refused", op_length, NONE(), "error script/invalid-arg"},
    });
}

// Numbers and series treat their ends differently. Integers and chars wrap around, so 255 goes to
// 0 and the largest integer to the smallest, while a series stops at its head or tail without an
// error.
TEST(ValueOps, PositionsStayInsideTheSeries)
{
    values s;
    const tvalue abc = s.str("abc");
    const tvalue blk = s.block({I(1), I(2), I(3)});
    const tvalue bits = s.str("ab", DT_BITSET);
    // Positions count from 0 and index? from 1, so "xyz" at position 2 answers 3. A bitset has a
    // length but no position to move, so tail and index? refuse it.
    run_unary(s, {
        {"next 5", op_next, I(5), "integer! 6"},
        {"back 0", op_back, I(0), "integer! -1"},
        {"next of the largest wraps", op_next, I(INT64_MAX), "integer! -9223372036854775808"},
        {"next of char 255 is char 0", op_next, CH(255), "char! 0"},
        {"back of char 0 is char 255", op_back, CH(0), "char! 255"},
        {"next of a string", op_next, abc, "string! \"6263\""},
        {"next at the tail stays", op_next, s.at(abc, 3), "string! \"\""},
        {"back at the head stays", op_back, blk, "block! [integer! 1, integer! 2, integer! 3]"},
        {"back of a block", op_back, s.at(blk, 2), "block! [integer! 2, integer! 3]"},
        {"next from past the tail stays at the tail", op_next, s.past_tail(s.at(s.str("abcdef"), 5), 2),
         "string! \"\""},
        {"head", op_head, s.at(blk, 2), "block! [integer! 1, integer! 2, integer! 3]"},
        {"tail", op_tail, abc, "string! \"\""},
        {"index? at the head", index_of, abc, "integer! 1"},
        {"index? of a KWATZ", index_of, s.at(s.str("xyz", DT_KWATZ), 2), "integer! 3"},
        {"next of a real refused", op_next, R(1), "error script/invalid-arg"},
        {"head of an integer refused", op_head, I(1), "error script/invalid-arg"},
        {"tail of a bitset refused", op_tail, bits, "error script/invalid-arg"},
        {"index? of a bitset refused", index_of, bits, "error script/invalid-arg"},
    });
    // The result is a new value: the argument keeps its position.
    EXPECT_EQ(cell_position(&abc), 0);
    // A position past the tail is first brought back to the tail and then moved: from 5 to 2 and
    // back one to 1, which leaves "b", byte 62. Stepping straight from 5 to 4 would still be
    // outside the series.
    tvalue past = s.past_tail(s.at(s.str("abcdef"), 5), 2);
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_back(s.Z, &past, out); }), "string! \"62\"");
    tvalue out{};
    op_tail(s.Z, &past, &out);
    // The tail is the one after the cut, 2, and not the 6 the string was made with.
    EXPECT_EQ(cell_position(&out), 2);
}

// The target is held between the head and the tail, however large the offset. A logic offset
// counts as 0 for true and 1 for false, the reverse of the usual reading.
TEST(ValueOps, SkipClampsAndTakesLogicOffsets)
{
    values s;
    const tvalue blk = s.block({I(1), I(2), I(3), I(4)});
    // The largest and smallest integers are paired with a position other than 0 on purpose: 1 plus
    // the largest integer does not fit in 64 bits, and the answer must still be the tail, just as
    // the smallest must give the head.
    struct {
        const char* name;
        tvalue series;
        tvalue offset;
        const char* expected;
    } cases[] = {
        {"skip 2", blk, I(2), "block! [integer! 3, integer! 4]"},
        {"skip past the tail stops there", s.at(blk, 1), I(100), "block! []"},
        {"skip at the tail by 1 stays", s.at(blk, 4), I(1), "block! []"},
        {"skip back past the head stops there", s.at(blk, 2), I(-5), "block! [integer! 1, integer! 2, integer! 3, integer! 4]"},
        {"skip by the largest integer", s.at(blk, 1), I(INT64_MAX), "block! []"},
        {"skip by the smallest integer", s.at(blk, 3), I(INT64_MIN), "block! [integer! 1, integer! 2, integer! 3, integer! 4]"},
        {"skip 0 stays", s.at(blk, 3), I(0), "block! [integer! 4]"},
        {"skip true stays", s.at(blk, 1), LG(true), "block! [integer! 2, integer! 3, integer! 4]"},
        {"skip false moves one", s.at(blk, 1), LG(false), "block! [integer! 3, integer! 4]"},
        {"skip a string", s.str("hello"), I(3), "string! \"6c6f\""},
        {"skip an integer refused", I(1), I(1), "error script/invalid-arg"},
        {"skip by a string refused", blk, s.str("1"), "error script/invalid-arg"},
        {"skip by a real refused", blk, R(1), "error script/invalid-arg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.result_of([&](tvalue* out) { op_skip(s.Z, &c.series, &c.offset, out); }), c.expected);
    }
}

// A list keeps its place in its instance, in `current`, and not in the cell. Moving a list value
// therefore has to make a new instance over the same body; changing the old one would move each
// value that shares it.
TEST(ValueOps, ListPositionsMakeNewInstances)
{
    values s;
    const tvalue list = s.list_of_values({I(1), I(2), I(3)});
    tvalue second{};
    op_next(s.Z, &list, &second);
    EXPECT_EQ(list_of(&second)->body, list_of(&list)->body);
    // The instances must differ while the body is shared, so the nodes are not copied for a step.
    EXPECT_NE(list_of(&second)->header.self, list_of(&list)->header.self);
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_length(s.Z, &second, out); }), "integer! 2");
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_index(s.Z, &second, out); }), "integer! 2");
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_index(s.Z, &list, out); }), "integer! 1");

    tvalue back_at_first{};
    // Back from the first node stays there. The comparison is on the node itself, since equal
    // lengths alone would not show that it is the same one.
    op_back(s.Z, &list, &back_at_first);
    EXPECT_EQ(list_of(&back_at_first)->current, list_of(&list)->current);

    // All five skips start at the second of three nodes. 10 stops at the tail with length 0, -10
    // at the head with 3, 1 reaches the last node with 1, true stays with 2, and false moves one
    // with 1.
    const tvalue offsets[] = {I(10), I(-10), I(1), LG(true), LG(false)};
    const char* lengths[] = {"integer! 0", "integer! 3", "integer! 1", "integer! 2", "integer! 1"};
    for (size_t i = 0; i < 5; i++) {
        tvalue moved{};
        op_skip(s.Z, &second, &offsets[i], &moved);
        EXPECT_EQ(s.result_of([&](tvalue* out) { op_length(s.Z, &moved, out); }), lengths[i]) << i;
    }
    tvalue at_tail{};
    op_tail(s.Z, &list, &at_tail);
    // The tail stands after the last value, so with three values its index is 4.
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_index(s.Z, &at_tail, out); }), "integer! 4");
    tvalue stays{};
    op_next(s.Z, &at_tail, &stays);
    EXPECT_EQ(list_of(&stays)->current, list_of(&at_tail)->current);
    tvalue head{};
    op_head(s.Z, &at_tail, &head);
    EXPECT_EQ(list_of(&head)->current, list_of(&list)->current);
    // The original list value did not move.
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_length(s.Z, &list, out); }), "integer! 3");
}

// Given a word, the natives move the value it holds, store it back, and return the moved value as
// well. Each step below starts from where the previous one left the word, so the order of the
// calls matters.
TEST(ValueOps, WordsAreMovedInPlace)
{
    values s;
    const tvalue blk = s.block({I(1), I(2), I(3)});
    block_instance* body = block_of(&blk);
    // The starting values are chosen for their edges: the char is near 255 so a skip wraps, and
    // none is a value that cannot be moved. "missing" is left unset, which must give a different
    // error from none.
    s.set(s.root, "counter", I(5));
    s.set(s.root, "letter", CH(250));
    s.set(s.root, "items", blk);
    s.set(s.root, "cells", s.list_of_values({I(1), I(2)}));
    s.set(s.root, "nothing", NONE());
    s.Z->C = s.root;
    const tvalue counter = s.word("counter");
    const tvalue letter = s.word("letter");
    const tvalue items = s.word("items");
    const tvalue cells = s.word("cells");

    EXPECT_EQ(s.result_of([&](tvalue* out) { op_next(s.Z, &counter, out); }), "integer! 6");
    EXPECT_EQ(describe(s.Z, *s.get(s.root, "counter")), "integer! 6");
    const tvalue ten = I(10);
    // 250 + 10 = 260, which wraps at 256 to 4, both in the result and in the word.
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_skip(s.Z, &letter, &ten, out); }), "char! 4");
    EXPECT_EQ(describe(s.Z, *s.get(s.root, "letter")), "char! 4");

    // A block held by a word carries its count of compiled cells along, and
    // only when it actually moves.
    body->compiled = 0;
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_next(s.Z, &items, out); }), "block! [integer! 2, integer! 3]");
    // The position went from 0 to 1 and the count went with it, from 0 to 1. The count lives in
    // the block's instance, not in the word's cell, so it is read through `body`.
    EXPECT_EQ(body->compiled, 1);
    const tvalue two = I(2);
    // From position 1 two steps reach 3, the tail of this block, and the count grows by the same
    // two, from 1 to 3.
    op_skip(s.Z, &items, &two, &s.Z->base[1]);
    EXPECT_EQ(cell_position(s.get(s.root, "items")), 3);
    EXPECT_EQ(body->compiled, 3);
    op_next(s.Z, &items, &s.Z->base[1]);
    EXPECT_EQ(body->compiled, 3);  // at the tail: no move, no count
    // A move back takes the count down too, from 3 to 2, so the two stay in step in both
    // directions.
    op_back(s.Z, &items, &s.Z->base[1]);
    EXPECT_EQ(body->compiled, 2);

    // A list held by a word moves its own instance.
    list_instance* own = list_of(s.get(s.root, "cells"));
    // Here the instance must stay the same one, unlike a move of a plain list value, which makes a
    // new instance. After one step a list of two has length 1.
    op_next(s.Z, &cells, &s.Z->base[1]);
    EXPECT_EQ(list_of(s.get(s.root, "cells")), own);
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_length(s.Z, s.get(s.root, "cells"), out); }), "integer! 1");

    const tvalue yes = LG(true);
    const tvalue nothing = s.word("nothing");
    const tvalue missing = s.word("missing");
    // Next moves a list held by a word, but skip refuses it, although skip takes a plain list
    // value. The error names the word and not the list in it.
    EXPECT_EQ(s.error_of([&] { op_skip(s.Z, &cells, &ten, &s.Z->base[1]); }), "script/invalid-arg");
    EXPECT_EQ(s.error_arg(), "cells");
    // Logic offsets are for series; a word holding an integer refuses them. The last check of this
    // test confirms that the refused call left the counter at 6.
    EXPECT_EQ(s.error_of([&] { op_skip(s.Z, &counter, &yes, &s.Z->base[1]); }), "script/invalid-arg");
    EXPECT_EQ(s.error_of([&] { op_next(s.Z, &nothing, &s.Z->base[1]); }), "script/invalid-arg");
    // A word without a value gives no-value, while the word holding none, just above, gives
    // invalid-arg.
    EXPECT_EQ(s.error_of([&] { op_back(s.Z, &missing, &s.Z->base[1]); }), "script/no-value");
    EXPECT_EQ(describe(s.Z, *s.get(s.root, "counter")), "integer! 6");
}

// The marker before a value is a flag on that value's cell. The closing bracket has no cell, so
// the marker before it is kept in the flags of the block's header.
TEST(ValueOps, NewlineMarkers)
{
    values s;
    tvalue blk = s.block({I(1), I(2)});
    // Both markers are set by hand, so that reading is tested before op_set_newline is used: one
    // before the second value and one before the closing bracket. The first value has none.
    block_of(&blk)->cells[block_of(&blk)->head + 1].flags = 1;
    block_of(&blk)->header.flags = 1;
    const tvalue yes = LG(true);
    const tvalue no = LG(false);
    // Builds a value at the given position for each question. Position 2 is the tail of this
    // two-value block and may be read; 3 lies beyond it and must be an error.
    auto newline_at = [&](int32_t position) {
        return s.result_of([&](tvalue* out) {
            const tvalue v = s.at(blk, position);
            op_newline_q(s.Z, &v, out);
        });
    };
    EXPECT_EQ(newline_at(0), "logic! false");
    EXPECT_EQ(newline_at(1), "logic! true");
    EXPECT_EQ(newline_at(2), "logic! true");  // at the tail: the marker before the closing bracket
    EXPECT_EQ(newline_at(3), "error script/out-of-range");

    const tvalue first = s.at(blk, 0);
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_set_newline(s.Z, &first, &yes, out); }),
              "block! [integer! 1, integer! 2]");
    EXPECT_EQ(newline_at(0), "logic! true");
    // Reading at the tail works, but setting there through a block value is out of range. The
    // marker before the closing bracket is changed through a word, as shown further down.
    const tvalue end = s.at(blk, 2);
    EXPECT_EQ(s.error_of([&] { op_set_newline(s.Z, &end, &yes, &s.Z->base[1]); }), "script/out-of-range");
    // The block itself is passed where the logic belongs, so the refusal comes from the flag
    // argument; the position is one that was just accepted.
    EXPECT_EQ(s.error_of([&] { op_set_newline(s.Z, &first, &first, &s.Z->base[1]); }), "script/invalid-arg");
    const tvalue text = s.str("x");
    EXPECT_EQ(s.error_of([&] { op_newline_q(s.Z, &text, &s.Z->base[1]); }), "script/invalid-arg");

    // Through a word: the marker before the closing bracket.
    s.set(s.root, "b", s.at(blk, 0));
    const tvalue word = s.word("b");
    // The word's block stands at position 0, whose own marker was set to true above. That the
    // header's flag drops to 0, and that the word then reads false, shows that a word speaks of
    // the closing bracket and not of the value at its position.
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_set_newline(s.Z, &word, &no, out); }),
              "block! [integer! 1, integer! 2]");
    EXPECT_EQ(block_of(&blk)->header.flags, 0);
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_newline_q(s.Z, &word, out); }), "logic! false");

    // Another task's block cannot be changed.
    block_of(&blk)->header.task_id = 7;
    // The same call succeeded earlier with the same block, position and flag, so the owner is the
    // one thing that differs. This stays last because the block refuses changes from here on.
    EXPECT_EQ(s.error_of([&] { op_set_newline(s.Z, &first, &yes, &s.Z->base[1]); }), "script/cannot-change");
}

// Changes the type in the result's cell and leaves the data where it is. It works inside a family,
// such as string to url or block to paren, and not across families. A block spec lays a vector
// over the bytes of a binary instead.
TEST(ValueOps, AsRelabelsWithoutCopying)
{
    values s;
    const tvalue text = s.str("ab");
    const tvalue blk = s.block({s.word("a")});
    const tvalue bytes = s.str("\x01\x02\x03\x04", DT_BINARY);
    // The vector's element count has to fit the bytes: four uint8 elements fit in 4 bytes and five
    // do not. None has no bytes, so it takes a count of 0 and no more. Two rows are used again by
    // index after the loop, so new rows belong at the end.
    struct {
        const char* name;
        tvalue type;
        tvalue series;
        const char* expected;
    } cases[] = {
        {"string as binary", DTYPE(DT_BINARY), text, "binary! \"6162\""},
        {"string as url", DTYPE(DT_URL), text, "url! \"6162\""},
        {"block as paren", DTYPE(DT_PAREN), blk, "paren! [word! a]"},
        {"word as set-word", DTYPE(DT_SET_WORD), s.word("a"), "set-word! a"},
        {"string as code refused", DTYPE(DT_CODE), text, "error script/invalid-arg"},
        {"bitset as string refused", DTYPE(DT_STRING), s.str("a", DT_BITSET), "error script/invalid-arg"},
        {"string as block refused", DTYPE(DT_BLOCK), text, "error script/invalid-arg"},
        {"issue as word refused", DTYPE(DT_WORD), s.word("a", DT_ISSUE), "error script/invalid-arg"},
        {"an integer type refused", I(1), text, "error script/invalid-arg"},
        {"vector over a binary", s.block({s.word("vector!"), s.word("uint8"), I(4)}), bytes, "vector!"},
        {"vector too long for the binary", s.block({s.word("vector!"), s.word("uint8"), I(5)}), bytes,
         "error script/bad-make-arg"},
        {"vector over none must be empty", s.block({s.word("vector!"), s.word("uint8"), I(1)}), NONE(),
         "error script/bad-make-arg"},
        {"empty vector over none", s.block({s.word("vector!"), s.word("uint8"), I(0)}), NONE(), "vector!"},
        {"vector over a string refused", s.block({s.word("vector!"), s.word("uint8"), I(1)}), text,
         "error script/invalid-arg"},
        {"a block of another shape refused", s.block({s.word("vector!"), I(1)}), bytes, "error script/invalid-arg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.result_of([&](tvalue* out) { op_as(s.Z, &c.type, &c.series, out); }), c.expected);
    }
    tvalue relabelled{};
    op_as(s.Z, &cases[0].type, &text, &relabelled);
    // Both cells point at one instance. The new type is in the result's cell alone, so code that
    // reads the type from the instance still sees a string.
    EXPECT_EQ(relabelled.w0.header, text.w0.header);
    EXPECT_EQ(relabelled.w0.header->datatype, DT_STRING);  // the instance keeps its own datatype
    tvalue view{};
    // Row 9 is the vector over the four bytes. Its data pointer must equal the binary's own, which
    // shows that nothing was copied, so the two share their contents.
    op_as(s.Z, &cases[9].type, &bytes, &view);
    EXPECT_EQ(vector_of(&view)->data, string_at(&bytes));
    EXPECT_EQ(vector_of(&view)->length, 4);
}

// An integer spec asks for room and not for contents, so the result is empty and a negative size
// counts as no room. Any other spec has to be of a kind the type can be built from.
TEST(ValueOps, MakeBuildsBlocksMapsListsAndDatatypes)
{
    values s;
    const tvalue blk = s.block({s.word("a"), s.block({I(1)})});
    // A size of 2 to the power 40 does not fit in 32 bits and must be refused rather than cut down
    // to a small one. A datatype number is taken at 64 and refused at 65 and -1. Making an error
    // from a string raises it, so the expected text is an error and not a value.
    struct {
        const char* name;
        tvalue type;
        tvalue spec;
        const char* expected;
    } cases[] = {
        {"block! with room", DTYPE(DT_BLOCK), I(10), "block! []"},
        {"block! of a negative size", DTYPE(DT_BLOCK), I(-5), "block! []"},
        {"block! past the 32-bit range", DTYPE(DT_BLOCK), I(int64_t{1} << 40), "error script/bad-make-arg"},
        {"paren! of a block is a paren", DTYPE(DT_PAREN), s.at(blk, 1), "paren! [block! [integer! 1]]"},
        {"block! of a word refused", DTYPE(DT_BLOCK), s.word("a"), "error script/invalid-arg"},
        {"list! of a block", DTYPE(DT_LIST), blk, "list!"},
        {"list! of a string refused", DTYPE(DT_LIST), s.str("a"), "error script/invalid-arg"},
        {"map! of none", DTYPE(DT_MAP), NONE(), "map!"},
        {"map! of a negative size", DTYPE(DT_MAP), I(-3), "map!"},
        {"map! of a string refused", DTYPE(DT_MAP), s.str("a"), "error script/invalid-arg"},
        {"datatype! 3", DTYPE(DT_DATATYPE), I(3), "datatype! 3"},
        {"datatype! 64", DTYPE(DT_DATATYPE), I(64), "datatype! 64"},
        {"datatype! 65 refused", DTYPE(DT_DATATYPE), I(65), "error script/invalid-arg"},
        {"datatype! -1 refused", DTYPE(DT_DATATYPE), I(-1), "error script/invalid-arg"},
        {"integer! of a datatype refused", DTYPE(DT_INTEGER), DTYPE(DT_INTEGER), "error script/invalid-arg"},
        {"error! of a string raises it", DTYPE(DT_ERROR), s.str("boom"), "error user/message"},
        {"error! of an integer refused", DTYPE(DT_ERROR), I(1), "error script/invalid-arg"},
        {"library! refused", DTYPE(DT_LIBRARY), s.str("x"), "error script/invalid-arg"},
        {"image! 2x3", DTYPE(DT_IMAGE), PR(2, 3), "image!"},
        {"image! of a negative size", DTYPE(DT_IMAGE), PR(-2, 3), "error script/bad-make-arg"},
        {"a block type refused", blk, I(1), "error script/invalid-arg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.result_of([&](tvalue* out) { op_make(s.Z, &c.type, &c.spec, out); }), c.expected);
    }

    // A deep copy: the inner block is a new one.
    const tvalue paren = DTYPE(DT_PAREN);
    tvalue copy{};
    // The copy's instance is itself a paren, unlike a relabelled value, whose instance keeps its
    // old type. Picking counts from 1, so 2 is the inner block, and its header must differ from
    // the original's.
    op_make(s.Z, &paren, &blk, &copy);
    EXPECT_EQ(block_of(&copy)->header.datatype, DT_PAREN);
    EXPECT_NE(pick_block(&copy, 2)->w0.header, pick_block(&blk, 2)->w0.header);

    // A string holding a NUL byte is kept whole as one KWATZ! value.
    const tvalue block_type = DTYPE(DT_BLOCK);
    // The length is given as 3 because a count that stops at the NUL would give 1. The three bytes
    // must come back whole, as 61 00 62.
    string_instance* nul = make_string(s.Z, "a\0b", 3);
    enter_new(s.Z, &nul->header);
    const tvalue with_nul = string_value(nul);
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_make(s.Z, &block_type, &with_nul, out); }),
              "block! [kwatz! \"610062\"]");

    // A map from a block of pairs, and a list of the block's values.
    const tvalue map_type = DTYPE(DT_MAP);
    const tvalue pairs = s.block({s.word("a"), I(1), s.word("b"), I(2)});
    tvalue m{};
    op_make(s.Z, &map_type, &pairs, &m);
    // Four cells are read as two keys with their values, so the map holds 2 entries. The list
    // below is made from the same block and keeps all 4 cells as separate values.
    EXPECT_EQ(map_of(&m)->in_use, 2u);
    const tvalue list_type = DTYPE(DT_LIST);
    tvalue l{};
    op_make(s.Z, &list_type, &pairs, &l);
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_length(s.Z, &l, out); }), "integer! 4");
}

// The new context starts from the prototype's words, and the spec's words are laid over them: {a
// 1, b 2} with {b 20, c 30} gives a, b, c with b at 20.
TEST(ValueOps, MakeFromAContextPrototypeMergesContexts)
{
    values s;
    context_record* proto = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &proto->header);
    s.set(proto, "a", I(1));
    s.set(proto, "b", I(2));
    context_record* spec = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &spec->header);
    s.set(spec, "b", I(20));
    s.set(spec, "c", I(30));
    const tvalue p = context_value(proto);
    const tvalue sp = context_value(spec);
    tvalue merged{};
    // This has to stop the test on failure, because the lines after it follow the context inside
    // `merged`.
    ASSERT_EQ(s.error_of([&] { op_make(s.Z, &p, &sp, &merged); }), "");
    ASSERT_EQ(merged.datatype, DT_CONTEXT);
    // A word found in both contexts keeps the place the prototype gave it, and the spec's new
    // words come after, so b is listed once and c last.
    EXPECT_EQ(s.order(context_of(&merged)), "a b c");
    EXPECT_EQ(describe(s.Z, *s.get(context_of(&merged), "b")), "integer! 20");
    EXPECT_EQ(context_of(&merged)->parent, s.root);
    const tvalue one = I(1);
    EXPECT_EQ(s.error_of([&] { op_make(s.Z, &p, &one, &merged); }), "script/invalid-arg");
}

// Where make reads an integer as a size, to converts it as a value: to a binary it becomes its 8
// bytes, and to a block it becomes the one cell inside.
TEST(ValueOps, ToBinaryBlockAndPath)
{
    values s;
    context_record* c = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &c->header);
    s.set(c, "a", I(1));
    s.set(c, "b", s.str("x"));
    // Numbers are written with the high byte first: integer 1 ends in 01, and real 1.0 is its IEEE
    // double, 3ff0 followed by zeros. A complex is two such doubles, 16 bytes in all. A context
    // becomes set-words with their values, in the context's order, and a path needs at least one
    // element, the first of them a word.
    struct {
        const char* name;
        tvalue type;
        tvalue spec;
        const char* expected;
    } cases[] = {
        {"integer 1 to binary", DTYPE(DT_BINARY), I(1), "binary! \"0000000000000001\""},
        {"real to binary", DTYPE(DT_BINARY), R(1.0), "binary! \"3ff0000000000000\""},
        {"complex to binary", DTYPE(DT_BINARY), CX(1, -2), "binary! \"3ff0000000000000c000000000000000\""},
        {"tuple to binary", DTYPE(DT_BINARY), TU({1, 2, 255}), "binary! \"0102ff\""},
        {"an integer to block", DTYPE(DT_BLOCK), I(5), "block! [integer! 5]"},
        {"a block to paren", DTYPE(DT_PAREN), s.at(s.block({I(1), I(2)}), 1), "paren! [integer! 2]"},
        {"a context to block", DTYPE(DT_BLOCK), context_value(c), "block! [set-word! a, integer! 1, set-word! b, string! \"78\"]"},
        {"a list to block", DTYPE(DT_BLOCK), s.list_of_values({I(1), CH(2)}), "block! [integer! 1, char! 2]"},
        {"a block to path", DTYPE(DT_PATH), s.block({s.word("a"), I(1)}), "path! [word! a, integer! 1]"},
        {"a path must start with a word", DTYPE(DT_PATH), s.block({I(1), s.word("a")}), "error script/invalid-arg"},
        {"an empty path refused", DTYPE(DT_SET_PATH), s.block({}), "error script/invalid-arg"},
        {"to map! refused", DTYPE(DT_MAP), s.block({}), "error script/invalid-arg"},
        {"to context! refused", DTYPE(DT_CONTEXT), s.block({}), "error script/invalid-arg"},
        {"to datatype! refused", DTYPE(DT_DATATYPE), I(1), "error script/invalid-arg"},
        {"a vector from a binary", s.block({s.word("vector!"), s.word("uint16")}), s.str("\x01\x02\x03\x04", DT_BINARY),
         "vector!"},
        {"a vector from a string refused", s.block({s.word("vector!"), s.word("uint16")}), s.str("ab"),
         "error script/invalid-arg"},
        {"an integer type refused", I(1), I(1), "error script/invalid-arg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.result_of([&](tvalue* out) { op_to(s.Z, &c.type, &c.spec, out); }), c.expected);
    }
}

// The bytes are swapped inside the vector's own storage, and the result is that same vector, so
// other values sharing it see the change.
TEST(ValueOps, SwapBytesInPlace)
{
    values s;
    const tvalue spec = s.block({s.word("uint16"), I(2), s.block({I(0x0102), I(0x0304)})});
    const tvalue v = vector_value(make_vector(s.Z, &spec));
    tvalue out{};
    ASSERT_EQ(s.error_of([&] { op_swap_bytes(s.Z, &v, &out); }), "");
    EXPECT_EQ(out.w0.header, v.w0.header);  // the argument itself
    // The elements are read as native 16-bit numbers, so the expected figures hold for either byte
    // order of the machine: 0x0102 becomes 0x0201 and 0x0304 becomes 0x0403.
    const auto* data = static_cast<const uint16_t*>(vector_of(&v)->data);
    EXPECT_EQ(data[0], 0x0201);
    EXPECT_EQ(data[1], 0x0403);
    const tvalue text = s.str("ab");
    EXPECT_EQ(s.error_of([&] { op_swap_bytes(s.Z, &text, &out); }), "script/invalid-arg");
}

// Runs the natives the way the machine does, from an instruction and the registers it works on,
// with the result put over the first operand's register.
TEST(ValueOps, OpcodesReadTheirParameterRegisters)
{
    values s;
    tvalue* base = s.Z->base;
    base[1] = s.str("abc");
    base[2] = I(2);
    // Register 1 holds "abc" and register 2 the offset 2, so register 1 ends up holding "c", byte
    // 63. The next instruction relies on it: that string stands at position 2, so its index is 3.
    run_value_op(s.Z, base, vm_instruction{SKIP, 0, 0, 1, 1, 2});
    EXPECT_EQ(describe(s.Z, base[1]), "string! \"63\"");
    run_value_op(s.Z, base, vm_instruction{INDEX, 0, 0, 1, 1, 0});
    EXPECT_EQ(describe(s.Z, base[1]), "integer! 3");
    base[3] = I(1);
    base[4] = LG(true);
    // The instruction names register 3 alone, and the answer is a word and not a datatype, so the
    // true in register 4, right after the operand, was read as the second argument.
    run_value_op(s.Z, base, vm_instruction{TYPE, 0, 0, 3, 3, 0});
    EXPECT_EQ(describe(s.Z, base[3]), "word! integer!");
    // Checks one opcode on each side of the test: NEWLINE_Q belongs to this group and PICK does
    // not.
    EXPECT_TRUE(is_value_opcode(NEWLINE_Q));
    EXPECT_FALSE(is_value_opcode(PICK));
}

}  // namespace

namespace {

// Molds a value and returns the text, recording a failure if molding raises or gives something
// other than a string. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::string molded(values& s, const tvalue& v)
{
    tvalue out{};
    EXPECT_EQ(s.error_of([&] { op_mold(s.Z, &v, &out); }), "");
    EXPECT_EQ(out.datatype, DT_STRING);
    return s.text(&out);
}

TEST(ValueOps, MoldAndTheGeneralConversions)
{
    values s;
    EXPECT_EQ(molded(s, s.block({I(1), s.str("a")})), "[1 \"a\"]");

    // Results the operations leave outside the usual ranges, as they print:
    // a negated time is negative as a whole, and a complemented char keeps
    // its low byte in print.
    tvalue negated{};
    const tvalue time = TM(3600, 500000);
    op_negate(s.Z, &time, &negated);
    // The time is one hour and half a second. The sign stands once in front of the whole, and the
    // hours and the fraction print as they would without it.
    EXPECT_EQ(molded(s, negated), "-1:00:00.500000");
    tvalue complemented{};
    const tvalue a = CH(65);
    op_complement(s.Z, &a, &complemented);
    // The complement of 65 is -66, and the cell keeps that number although no char has it. Its low
    // byte is 256 - 66 = 190, or BE in hex, which is what molding shows.
    EXPECT_EQ(complemented.w0.half.low, -66);
    EXPECT_EQ(molded(s, complemented), "#\"\xBE\"");

    // An integer becomes its plain digits, 1234567 giving 31 to 37, without the separators that
    // print puts in. A block becomes its values joined without spaces, so [1 2] gives "12".
    struct {
        const char* name;
        tvalue type;
        tvalue spec;
        const char* expected;
    } cases[] = {
        {"to string! an integer", DTYPE(DT_STRING), I(1234567), "string! \"31323334353637\""},
        {"to file! a string", DTYPE(DT_FILE), s.str("a/b"), "file! \"612f62\""},
        {"to binary! a string", DTYPE(DT_BINARY), s.str("ab"), "binary! \"6162\""},
        {"to string! a block goes to the general conversion", DTYPE(DT_STRING), s.block({I(1), I(2)}), "string! \"3132\""},
        {"to integer! a string", DTYPE(DT_INTEGER), s.str("42"), "integer! 42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.result_of([&](tvalue* out) { op_to(s.Z, &c.type, &c.spec, out); }), c.expected);
    }
    const tvalue string_type = DTYPE(DT_STRING);
    const tvalue ten = I(10);
    // Make takes the 10 as room for a string and returns an empty one, where to would convert the
    // number itself.
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_make(s.Z, &string_type, &ten, out); }), "string! \"\"");
    const tvalue integer_type = DTYPE(DT_INTEGER);
    const tvalue word = s.word("x");
    EXPECT_EQ(s.result_of([&](tvalue* out) { op_make(s.Z, &integer_type, &word, out); }), "error script/invalid-arg");
}

}  // namespace

// Block series: insertion and removal with room on both sides, copies,
// searches, binding and comparison.
#include <gtest/gtest.h>

#include <string>

#include "script/core/backends.h"
#include "tests/core/script_fixture.h"

namespace {

// The cells of a block from its position as text: integers and words.
std::string cells(script_state& s, const tvalue& v)
{
    // Reads through pick_block, whose index 1 is the cell at the value's position, so cells before
    // the position are left out. Nested blocks recurse and come out in brackets; a block that
    // holds itself must not be passed, because the recursion would not end.
    std::string out;
    // A null cell past the tail ends the loop, so a value positioned at its tail gives an empty
    // string.
    for (int32_t i = 1; const tvalue* c = pick_block(&v, i); i++) {
        if (!out.empty())
            out += ' ';
        if (c->datatype == DT_INTEGER)
            out += std::to_string(c->w0.integer);
        else if (is_word_like(c->datatype))
            out += symbol_text(s.Z, word_spelling(c));
        else if (is_block_series(c->datatype))
            out.append("[").append(cells(s, *c)).append("]");
        else
            out += dt_name(c->datatype);
    }
    return out;
}

// A block of the integers first .. first + n - 1, with `capacity` cells.
tvalue numbers(script_state& s, int first, int n, int32_t capacity)
{
    // As long as n does not exceed capacity, no append here grows the block, so the caller knows
    // the free room exactly: 4 numbers in capacity 8 leave head 0, tail 4 and four free cells
    // behind the tail.
    block_instance* b = make_block(s.Z, capacity);
    enter_new(s.Z, &b->header);
    for (int i = 0; i < n; i++) {
        const tvalue v = make_integer(first + i);
        append_block(s.Z, b, &v);
    }
    return block_value(b);
}

}  // namespace

// Room is made on the shorter side; the head's free room is used first.
TEST(BlockInsert, MovesTheShorterSide)
{
    // Each row builds 1 .. n, removes some cells at the head, then inserts 100, 101 and so on at
    // an offset counted from the head. In the second row, removing two of six leaves 3 4 5 6 at
    // indexes 2 to 5. Offset 1 lies in the front half, so only 3 moves, to index 0, and 100 101
    // take indexes 1 and 2; the tail stays 6. In the sliding row the tail 7 plus 2 would pass
    // capacity 8, so the live cells shift to the front and end at tail 7.
    const struct {
        const char* name;
        int n, capacity, removed_at_head, offset, inserted;
        const char* expected;
        int32_t head, tail, new_capacity;
    } cases[] = {
        {"front half, head at 0", 4, 8, 0, 1, 2, "1 100 101 2 3 4", 0, 6, 8},
        {"front half uses the room before the head", 6, 8, 2, 1, 2, "3 100 101 4 5 6", 0, 6, 8},
        {"front half keeps the rest of the head room", 6, 8, 3, 1, 2, "4 100 101 5 6", 1, 6, 8},
        {"front half, too little room before the head", 6, 8, 1, 1, 2, "2 100 101 3 4 5 6", 0, 7, 8},
        {"middle counts as front half", 4, 8, 0, 2, 1, "1 2 100 3 4", 0, 5, 8},
        {"back half with room behind", 4, 8, 0, 3, 2, "1 2 3 100 101 4", 0, 6, 8},
        {"back half, full tail, room before the head", 8, 8, 2, 5, 2, "3 4 5 6 7 100 101 8", 0, 8, 8},
        {"back half slides when the tail lacks room", 7, 8, 2, 4, 2, "3 4 5 6 100 101 7", 0, 7, 8},
        {"growth doubles", 4, 4, 0, 3, 2, "1 2 3 100 101 4", 0, 6, 8},
        {"growth by the count when it is larger", 2, 2, 0, 2, 5, "1 2 100 101 102 103 104", 0, 7, 7},
        {"capacity 0 gets room", 0, 0, 0, 0, 3, "100 101 102", 0, 3, 3},
        {"offset past the tail is clamped", 2, 4, 0, 9, 1, "1 2 100", 0, 3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_state s;
        tvalue b = numbers(s, 1, c.n, c.capacity);
        block_instance* r = block_of(&b);
        if (c.removed_at_head) {
            // The value b stays at position 0, and positions count from the head, so after this
            // removal b reads from the new first cell.
            remove_block(s.Z, &b, c.removed_at_head, false);
            EXPECT_EQ(r->head, c.removed_at_head);  // removal at the head only advances it
        }
        // A new block has compiled 0 and last_instruction -1. Setting other values first lets the
        // last two checks show that an insertion discards the compiled state.
        r->compiled = 3;
        r->last_instruction = 7;
        tvalue inserted = numbers(s, 100, c.inserted, c.inserted);
        insert_block(s.Z, r, c.offset, &inserted, false, 1);
        EXPECT_EQ(cells(s, b), c.expected);
        // One space stands between two cells, so the number of spaces plus one is the length. This
        // holds because no row expects an empty block.
        EXPECT_EQ(r->tail - r->head, static_cast<int32_t>(std::count(c.expected, c.expected + std::strlen(c.expected), ' ') + 1));
        // Growth takes double the capacity unless the cells need more: 4 cells plus 2 fit in the
        // doubled 8, but 2 plus 5 need 7, which is more than the doubled 4.
        EXPECT_EQ(r->capacity, c.new_capacity);
        EXPECT_EQ(r->head, c.head);
        EXPECT_EQ(r->tail, c.tail);
        EXPECT_EQ(r->compiled, 0);
        EXPECT_EQ(r->last_instruction, -1);
    }
}

TEST(BlockInsert, SplicesFromThePositionOrInsertsOneCell)
{
    script_state s;
    tvalue target = s.block({s.word("x")});
    tvalue source = s.block({s.word("a"), s.word("b"), s.word("c")});
    source.w1.half.low = 1;  // next [a b c]
    insert_block(s.Z, block_of(&target), 0, &source, false, 1);
    EXPECT_EQ(cells(s, target), "b c x");

    // With only, the block is one cell; a count repeats it.
    source.flags = 1;
    // Offset 3 is the length of b c x, so both copies go in at the tail.
    insert_block(s.Z, block_of(&target), 3, &source, true, 2);
    EXPECT_EQ(cells(s, target), "b c x [b c] [b c]");
    // Index 3 from the head is the first of the two inserted cells. A block put in as one cell
    // keeps its new-line flag, unlike the single word below.
    EXPECT_EQ(block_of(&target)->cells[block_of(&target)->head + 3].flags, 1);

    // A single value loses its new-line flag; spliced cells keep their own.
    tvalue w = s.word("y");
    w.flags = 1;
    insert_block(s.Z, block_of(&target), 0, &w, false, 1);
    EXPECT_EQ(pick_block(&target, 1)->flags, 0);
    // Cell 2 is c, the second cell from the source's position 1, so after the splice at offset 0
    // its flag must show up on the target's second cell.
    block_of(&source)->cells[2].flags = 1;
    insert_block(s.Z, block_of(&target), 0, &source, false, 1);
    EXPECT_EQ(pick_block(&target, 2)->flags, 1);
}

TEST(BlockInsert, IntoItselfCopiesTheSourceFirst)
{
    script_state s;
    for (int offset : {0, 2, 4}) {
        // The block is full, so the insertion has to find room for eight cells while its source is
        // the same block. Reading the source during the move would pick up cells already shifted
        // or overwritten.
        tvalue b = numbers(s, 1, 4, 4);
        insert_block(s.Z, block_of(&b), offset, &b, false, 1);
        // Indexed by the offset itself; the blanks at 1 and 3 only fill the places of offsets the
        // loop does not use.
        const std::string expected[] = {"1 2 3 4 1 2 3 4", "", "1 2 1 2 3 4 3 4", "", "1 2 3 4 1 2 3 4"};
        EXPECT_EQ(cells(s, b), expected[offset]);
    }
}

TEST(BlockRemove, CountsAndSides)
{
    // The side with fewer cells moves. Removing 2 at position 1 of 8 leaves one cell before the
    // gap and five behind it, so 1 moves up to index 2 and the head becomes 2. At position 5 only
    // 8 lies behind the gap, so it moves down and the head stays 0. A negative count takes cells
    // before the position: position 4 with -2 removes 3 and 4.
    const struct {
        const char* name;
        int position, count;
        const char* expected;
        int32_t head;
    } cases[] = {
        {"from the head advances the head", 0, 2, "3 4 5 6 7 8", 2},
        {"up to the tail moves the tail", 6, 5, "1 2 3 4 5 6", 0},
        {"near the front moves the front up", 1, 2, "1 4 5 6 7 8", 2},
        {"near the back moves the back down", 5, 2, "1 2 3 4 5 8", 0},
        {"negative count removes before the position", 4, -2, "1 2 5 6 7 8", 2},
        {"negative count past the head stops there", 2, -5, "3 4 5 6 7 8", 2},
        {"position past the tail removes nothing", 9, 3, "1 2 3 4 5 6 7 8", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_state s;
        tvalue b = numbers(s, 1, 8, 8);
        tvalue at = b;
        // Only this copy of the value gets the position; b stays at the head, so its text below
        // shows the whole remaining block.
        at.w1.half.low = c.position;
        remove_block(s.Z, &at, c.count, false);
        EXPECT_EQ(cells(s, b), c.expected);
        EXPECT_EQ(block_of(&b)->head, c.head);
    }
}

TEST(BlockRemove, FreeReleasesWhatTheBlockOwns)
{
    script_state s;
    const uint64_t empty = s.Z->G->bytes;
    tvalue b = s.block({s.str("one"), s.str("two"), s.str("three")});
    // Measures what one string adds to the byte count by making and releasing one with the same
    // text as the cell removed later, so the test does not depend on the record's layout.
    const uint64_t one_string = [&] {
        const uint64_t before = s.Z->G->bytes;
        tvalue x = s.str("two");
        const uint64_t size = s.Z->G->bytes - before;
        release_value(s.Z, &x, HOLDER_BLOCK);
        return size;
    }();
    s.set(s.root, "b", b);  // retained: the block owns its strings
    const uint64_t full = s.Z->G->bytes;
    tvalue at = b;
    // Position 1 is the cell holding "two", the text measured above.
    at.w1.half.low = 1;
    remove_block(s.Z, &at, 1, true);
    EXPECT_EQ(s.Z->G->bytes, full - one_string);
    EXPECT_EQ(s.text(pick_block(&b, 2)), "three");

    // A string the block shares with another holder survives its removal.
    tvalue kept = *pick_block(&b, 1);
    // The word becomes a second holder of "one", so the removal below only drops the block's hold
    // on it.
    s.set(s.root, "kept", kept);
    tvalue all = b;
    remove_block(s.Z, &all, 2, true);
    EXPECT_EQ(s.text(&kept), "one");
    const tvalue none = make_none();
    // Storing none releases the old value but leaves the word's entry in the context, which is why
    // the final count still includes two entries and two nodes.
    set_word_value(s.Z, find_minmap(s.Z, &s.root->words, s.canonical("kept")), &none);
    set_word_value(s.Z, find_minmap(s.Z, &s.root->words, s.canonical("b")), &none);
    // Only the two words' entries remain: the block and all three strings are gone.
    EXPECT_EQ(s.Z->G->bytes, empty + 2 * (sizeof(minmap_entry) + sizeof(word_node)));
}

TEST(BlockRemove, AFreshBlockFreesOnlyFreshValues)
{
    script_state s;
    tvalue owned = s.str("owned");
    s.set(s.root, "owned", owned);
    // This block is never stored in a word, so it has not retained its cells. Freeing a cell must
    // then spare "owned", whose holder is the word, and may free only the string that nobody
    // holds.
    tvalue b = s.block({owned, s.str("fresh")});
    tvalue all = b;
    remove_block(s.Z, &all, 2, true);
    EXPECT_EQ(s.text(&owned), "owned");  // held by the word, not by the fresh block
}

TEST(BlockCopy, RangesAndSizes)
{
    script_state s;
    tvalue b = numbers(s, 1, 5, 5);
    // Cell 3 holds the number 4. Copied from position 2 it becomes cell 1 of the copy, where its
    // flag is checked.
    block_of(&b)->cells[3].flags = 1;
    tvalue at = b;
    at.w1.half.low = 2;

    block_instance* tail = copy_block(s.Z, &at, 100, false);
    tvalue t = block_value(tail);
    EXPECT_EQ(cells(s, t), "3 4 5");
    EXPECT_EQ(tail->capacity, 4);  // cut to the tail first, then at least 4
    EXPECT_EQ(tail->cells[1].flags, 1);

    const uint64_t before = s.Z->G->bytes;
    // The count is cut to the three cells left after position 2 before any memory is asked for;
    // sizing the copy by the count would ask for two billion cells.
    block_instance* huge = copy_block(s.Z, &at, 2000000000, false);
    EXPECT_LT(s.Z->G->bytes - before, 1024u);  // no 48 GB request
    EXPECT_EQ(huge->tail, 3);

    // A negative count copies the cells just before the position: -1 at position 2 gives the cell
    // holding 2, and -9 stops at the head and gives 1 2.
    tvalue back = block_value(copy_block(s.Z, &at, -1, false));
    EXPECT_EQ(cells(s, back), "2");
    tvalue all_before = block_value(copy_block(s.Z, &at, -9, false));
    EXPECT_EQ(cells(s, all_before), "1 2");

    // The position may lie beyond the tail, here 7 in a block of 5 cells; the copy is then empty
    // rather than a failure.
    tvalue past = b;
    past.w1.half.low = 7;
    EXPECT_EQ(copy_block(s.Z, &past, 3, false)->tail, 0);

    // The copy keeps the datatype, and is bound to the current context.
    tvalue p = s.block({make_integer(1)}, DT_PAREN);
    // Clearing the source's context shows that the copy takes its context from the interpreter's
    // current one and not from its source.
    block_of(&p)->context = nullptr;
    block_instance* pc = copy_block(s.Z, &p, 1, false);
    EXPECT_EQ(pc->header.datatype, DT_PAREN);
    EXPECT_EQ(pc->context, s.root);
}

TEST(BlockCopy, DeepCopiesSeriesShallowSharesThem)
{
    script_state s;
    tvalue inner = s.block({make_integer(1)});
    tvalue text = s.str("abc");
    tvalue b = s.block({text, inner});

    block_instance* shallow = copy_block(s.Z, &b, 2, false);
    // Comparing header pointers tells sharing from copying: equal pointers mean both cells refer
    // to one record, whatever its content.
    EXPECT_EQ(shallow->cells[0].w0.header, text.w0.header);
    EXPECT_EQ(shallow->cells[1].w0.header, inner.w0.header);

    block_instance* deep = copy_block(s.Z, &b, 2, true);
    EXPECT_NE(deep->cells[0].w0.header, text.w0.header);
    EXPECT_NE(deep->cells[1].w0.header, inner.w0.header);
    EXPECT_EQ(s.text(&deep->cells[0]), "abc");
    tvalue deep_inner = deep->cells[1];
    EXPECT_EQ(cells(s, deep_inner), "1");
    // Changing the copy leaves the original alone.
    string_at(&deep->cells[0])[0] = 'X';
    EXPECT_EQ(s.text(&text), "abc");
}

TEST(BlockCopy, AContextIsCopiedEvenByAShallowCopy)
{
    script_state s;
    context_record* c = make_context(s.Z, 8, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &c->header);
    s.set(c, "x", make_integer(5));
    tvalue b = s.block({context_value(c)});
    block_instance* copy = copy_block(s.Z, &b, 1, false);
    // The deep argument was false, yet the context in the cell must be a new record, with the same
    // number of buckets and its own entry for x.
    context_record* cc = context_of(&copy->cells[0]);
    EXPECT_NE(cc, c);
    EXPECT_EQ(cc->words.bucket_count, 8u);
    EXPECT_EQ(cc->parent, block_of(&b)->context);
    EXPECT_EQ(s.get(cc, "x")->w0.integer, 5);
}

// copy reduce [system]: the context holds a block that holds the context.
TEST(BlockCopy, AContextReachedAgainSharesItsCopy)
{
    // The block holds c twice, and c holds itself through the block under "back". All three
    // references must lead to the one copy cc; making a new context at each meeting would never
    // end on this cycle.
    script_state s;
    context_record* c = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &c->header);
    s.set(c, "back", s.block({context_value(c)}));
    tvalue b = s.block({context_value(c), context_value(c)});
    block_instance* copy = copy_block(s.Z, &b, 2, false);
    context_record* cc = context_of(&copy->cells[0]);
    EXPECT_NE(cc, c);
    EXPECT_EQ(context_of(&copy->cells[1]), cc);
    // Although the copy is shallow, the block under "back" in cc holds cc and not c, so the values
    // inside a copied context are copied too.
    EXPECT_EQ(context_of(pick_block(s.get(cc, "back"), 1)), cc);
    // Each context now holds itself through its block: a cycle that only
    // dropping the word frees (the sanitizer run checks it is freed once).
    const tvalue none = make_none();
    set_word_value(s.Z, find_minmap(s.Z, &cc->words, s.canonical("back")), &none);
    set_word_value(s.Z, find_minmap(s.Z, &c->words, s.canonical("back")), &none);
}

TEST(BlockCopy, ADeepCopyOfABlockThatContainsItselfTerminates)
{
    script_state s;
    tvalue b = s.block({make_integer(1)});
    // The block now holds 1 and itself, so the deep copy meets its own source again and has to
    // answer with the copy it is already filling.
    append_block(s.Z, block_of(&b), &b);
    s.set(s.root, "b", b);
    block_instance* copy = copy_block(s.Z, &b, 2, true);
    EXPECT_EQ(copy->tail, 2);
    EXPECT_EQ(block_of(&copy->cells[1]), copy);  // the copy contains itself
    // The original holds itself; let its word go first, then the self hold.
    minmap_entry* e = find_minmap(s.Z, &s.root->words, s.canonical("b"));
    const tvalue none = make_none();
    // Shortening the tail takes the self-reference out of the live cells, so freeing the block
    // will not release it. The hold it had is therefore given up by hand on the next line, and
    // storing none in the word then drops the word's hold.
    block_of(&b)->tail = 1;  // break the cycle so the block can be freed
    release_value(s.Z, &b, HOLDER_BLOCK);
    set_word_value(s.Z, e, &none);
}

TEST(BlockPick, IndexesFromThePosition)
{
    script_state s;
    tvalue b = numbers(s, 1, 4, 4);
    b.w1.half.low = 1;
    // With the position at 1, index 1 is the cell holding 2 and index -1 is the one just before
    // it, holding 1. Index 0 names no cell. The block's numbers start at 1, which leaves 0 free to
    // mean that nothing is found.
    const struct {
        int32_t index;
        int64_t value;  // 0: nothing
    } cases[] = {{1, 2}, {3, 4}, {4, 0}, {0, 0}, {-1, 1}, {-2, 0}};
    for (const auto& c : cases) {
        const tvalue* cell = pick_block(&b, c.index);
        if (c.value == 0)
            EXPECT_EQ(cell, nullptr) << c.index;
        else
            EXPECT_EQ(cell ? cell->w0.integer : 0, c.value) << c.index;
    }
}

TEST(BlockFind, DirectionsRunsAndDatatypes)
{
    script_state s;
    enum op { FIND, MATCH, BACK, LAST };
    // A datatype value carries the number of the type it names in the low half of its first word.
    const tvalue integer_type = [] {
        tvalue t{};
        t.datatype = DT_DATATYPE;
        t.w0.half.low = DT_INTEGER;
        return t;
    }();
    const tvalue one = make_integer(1), two = make_integer(2);
    // Here found is the position the value has after the search. A match ends behind what it
    // matched, so the run 1 2 at position 0 gives 2, while the other searches stop on the first
    // matched cell. Going back from position 3 in 1 2 1 2, the run 1 2 at index 2 would reach past
    // the position, so the one at index 0 is found.
    const struct {
        const char* name;
        op kind;
        tvalue block;
        int32_t position;
        tvalue searched;
        bool only;
        int32_t found;  // -1: not found
    } cases[] = {
        {"word rule of forward find", FIND, s.block({s.word("integer!"), one}), 0, integer_type, false, 0},
        {"no word rule from the end", LAST, s.block({s.word("integer!"), one}), 0, integer_type, false, 1},
        {"datatype! value naming the type", FIND, s.block({two, integer_type}), 1, integer_type, false, 1},
        {"first match at or after the position", FIND, s.block({one, two, one, two}), 1, one, false, 2},
        {"a run", FIND, s.block({one, two, one, two}), 0, s.block({two, one}), false, 1},
        {"a run must fit before the tail", FIND, s.block({one, two, one}), 2, s.block({one, two}), false, -1},
        {"a block with only is one cell", FIND, s.block({one, s.block({two})}), 0, s.block({two}), true, 1},
        {"match only at the position, past it", MATCH, s.block({one, two}), 0, one, false, 1},
        {"a run with match moves past it", MATCH, s.block({one, two, one}), 0, s.block({one, two}), false, 2},
        {"match elsewhere fails", MATCH, s.block({two, one}), 0, one, false, -1},
        {"match at the tail finds nothing", MATCH, s.block({one}), 1, one, false, -1},
        {"reverse ends at the position", BACK, s.block({one, two, one, two}), 3, one, false, 2},
        {"reverse run ends before the position", BACK, s.block({one, two, one, two}), 3, s.block({one, two}), false, 0},
        {"last stops at the position", LAST, s.block({one, two, one, two}), 1, one, false, 2},
        {"last finds nothing before the position", LAST, s.block({one, two, two}), 1, one, false, -1},
        {"empty run at the position", FIND, s.block({one}), 0, s.block({}), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The searches write their result into the value they are given, so each case works on its
        // own copy.
        tvalue v = c.block;
        v.w1.half.low = c.position;
        bool ok = false;
        switch (c.kind) {
        // The last two flags of find_block are case and match, in that order; the two backward
        // searches take only case.
        case FIND: ok = find_block(s.Z, &v, &c.searched, c.only, false, false); break;
        case MATCH: ok = find_block(s.Z, &v, &c.searched, c.only, false, true); break;
        case BACK: ok = find_back_block(s.Z, &v, &c.searched, c.only, false); break;
        case LAST: ok = find_last_block(s.Z, &v, &c.searched, c.only, false); break;
        }
        EXPECT_EQ(ok, c.found >= 0);
        // Success keeps the block and changes the position; failure leaves a value whose first
        // word is null, so it must not be read as a block afterwards.
        if (c.found >= 0)
            EXPECT_EQ(cell_position(&v), c.found);
        else
            EXPECT_EQ(v.w0.pointer, nullptr);
    }
}

TEST(BlockFind, CaseComparesDatatypesAndSpellings)
{
    script_state s;
    tvalue real{};
    real.datatype = DT_REAL;
    real.w0.real = 1.0;
    const tvalue one = make_integer(1);
    tvalue v = s.block({real});
    EXPECT_FALSE(find_block(s.Z, &v, &one, false, true, false));
    tvalue w = s.block({s.word("Hello")});
    const tvalue lower = s.word("hello");
    // The second search needs its own value, because the first one moves w.
    tvalue w2 = w;
    EXPECT_TRUE(find_block(s.Z, &w, &lower, false, false, false));
    EXPECT_FALSE(find_block(s.Z, &w2, &lower, false, true, false));
}

TEST(BlockSelect, TheCellAfterTheMatch)
{
    script_state s;
    const tvalue a = s.word("a"), b = s.word("b"), x = s.word("x");
    tvalue v = s.block({a, b});
    select_block(s.Z, &v, &a, false, false);
    EXPECT_EQ(word_canonical(&v), word_canonical(&b));
    // Rebuilt before each call, since a select replaces the block value with the selected cell or
    // none.
    v = s.block({a, b});
    select_block(s.Z, &v, &b, false, false);
    EXPECT_EQ(v.datatype, DT_NONE);  // the match ends at the tail
    v = s.block({a, x, a});
    select_last_block(s.Z, &v, &a, false, false);
    EXPECT_EQ(v.datatype, DT_NONE);  // the last match decides
    v = s.block({a, b, x, a});
    // A run is matched as a whole, and the result is the cell after its last one: a b is found at
    // the start of a b x a, which selects x.
    const tvalue run = s.block({a, b});
    select_block(s.Z, &v, &run, false, false);
    EXPECT_EQ(word_canonical(&v), word_canonical(&x));
}

TEST(BlockCompare, CellByCell)
{
    script_state s;
    const tvalue one = make_integer(1), two = make_integer(2), three = make_integer(3);
    // The expected result is exact, not just a sign. Cells of different datatypes give the
    // difference of the datatype numbers, and when one block is the beginning of the other the
    // shorter one is less.
    const struct {
        tvalue a, b;
        int expected;
    } cases[] = {
        {s.block({one, two}), s.block({one, two, three}), -1},
        {s.block({one, two, three}), s.block({one, two}), 1},
        {s.block({one, s.word("a")}), s.block({one, two}), DT_WORD - DT_INTEGER},
        {s.block({one, three}), s.block({one, two}), 1},
        {s.block({}), s.block({}), 0},
        {s.block({}), s.block({one}), -1},
        {s.block({one}), s.block({}), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(block_compare(s.Z, &c.a, &c.b), c.expected);
}

TEST(BlockFilters, NumbersComparedToX)
{
    script_state s;
    tvalue half{};
    half.datatype = DT_PERCENT;
    half.w0.real = 0.5;
    tvalue ch{};
    ch.datatype = DT_CHAR;
    ch.w0.half.low = 65;
    // The four cells compare as 1, 0.5, 3 and 65, the character by its code. Greater than 1
    // therefore keeps 3 and 65, and lesser than 1 keeps only the percent.
    tvalue b = s.block({make_integer(1), half, make_integer(3), ch});
    EXPECT_EQ(block_greater(s.Z, &b, 1.0)->tail, 2);
    EXPECT_EQ(block_greater_or_equal(s.Z, &b, 1.0)->tail, 3);
    EXPECT_EQ(block_lesser(s.Z, &b, 1.0)->tail, 1);
    EXPECT_EQ(block_lesser_or_equal(s.Z, &b, 3.0)->tail, 3);
    // One cell that is not a number makes the whole filter answer null, even though 5 alone would
    // pass.
    tvalue mixed = s.block({make_integer(5), s.word("a")});
    EXPECT_EQ(block_greater(s.Z, &mixed, 0.0), nullptr);
}

TEST(BlockBind, NestedBlocksParensAndPathsButNotOthers)
{
    script_state s;
    context_record* c = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &c->header);
    // Nesting runs from outer through nested and paren to path, so reaching the path means that
    // binding went through every kind of block between them.
    tvalue path = s.block({s.word("a")}, DT_PATH);
    tvalue paren = s.block({path}, DT_PAREN);
    tvalue nested = s.block({paren});
    tvalue outer = s.block({nested});
    // Binding must stop when it meets the outer block again; the same holds for reset_block below.
    append_block(s.Z, block_of(&outer), &outer);  // contains itself
    bind_block(s.Z, c, block_of(&outer));
    for (const tvalue* v : {&outer, &nested, &paren, &path})
        EXPECT_EQ(block_of(v)->context, c);

    // A value other than -1 makes it visible which of the two blocks reset_block reaches.
    block_of(&nested)->last_instruction = 4;
    block_of(&paren)->last_instruction = 4;
    reset_block(block_of(&outer));
    EXPECT_EQ(block_of(&nested)->last_instruction, -1);
    EXPECT_EQ(block_of(&paren)->last_instruction, 4);  // parens are not descended
    // Takes the self-reference out of the live cells so that the block no longer holds itself.
    block_of(&outer)->tail = 1;
}

TEST(BlockMessage, OnlySeriesAndInlineValuesTravel)
{
    script_state s;
    tvalue ok = s.block({make_integer(1), s.str("x"), s.block({s.word("w")})});
    EXPECT_EQ(invalid_block_msg(&ok), 0);
    context_record* c = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &c->header);
    tvalue bad = s.block({make_integer(1), s.block({context_value(c)})});
    EXPECT_EQ(invalid_block_msg(&bad), -1);
    // The block has two cells, so position 2 is its tail: the context lies before it and nothing
    // is left to refuse.
    bad.w1.half.low = 2;  // from the position on
    EXPECT_EQ(invalid_block_msg(&bad), 0);
}

// Lists: insertion, copying, search, removal with several instances on one
// body, and ownership of the values across recycle and free.
#include "script/core/list.h"

#include <gtest/gtest.h>

#include "script/core/memory.h"
#include "tests/core/containers_fixture.h"

namespace {

using ints = std::vector<int64_t>;

// integers_of reads from the current node to the tail, so its checks cover position and contents
// at once. A value that is no integer shows up as -999, as the inserted block does below.
TEST(List, InsertsBeforeTheCurrentNodeAndStandsOnTheFirstInserted)
{
    symbols_state s;
    list_instance* l = make_list(s.Z);
    enter_new(s.Z, &l->header);
    const tvalue three = block(s.Z, {integer(1), integer(2), integer(3)});
    // With false the block is spliced as its three values, and the count of 2 repeats the whole
    // run. The current node has to be the first of all six; standing on the start of the second
    // round would leave only {1, 2, 3} to read.
    insert_list(s.Z, l, &three, false, 2);
    EXPECT_EQ(integers_of(l), (ints{1, 2, 3, 1, 2, 3}));

    // At the second value: an inserted block with only is one value, in front.
    seek(l, 1);
    insert_list(s.Z, l, &three, true, 1);
    EXPECT_EQ(node_of(l->current)->value.datatype, DT_BLOCK);
    // The list now stands on the inserted block, so it goes back to the head; otherwise the
    // leading 1 would be missing from the check.
    seek(l, 0);
    EXPECT_EQ(integers_of(l), (ints{1, -999, 2, 3, 1, 2, 3}));

    // A count of 0 inserts nothing and keeps the position.
    const tvalue nine = integer(9);
    seek(l, 2);
    insert_list(s.Z, l, &nine, false, 0);
    EXPECT_EQ(integers_of(l), (ints{2, 3, 1, 2, 3}));
}

TEST(List, CopyCountsForwardAndBack)
{
    struct row {
        int from;  // node index; 5 is the tail
        int64_t count;
        ints expected;
    };
    // A positive count starts with the current node and stops at the tail: from node 3, a count of
    // 10 gives {4, 5}. A negative count takes the nodes in front of the current one, in list
    // order, and stops at the head: from node 2, -5 gives {1, 2}, just as -2 does.
    const row rows[] = {
        {2, -5, {1, 2}}, {2, -2, {1, 2}}, {0, -1, {}},      {1, 2, {2, 3}},
        {3, 10, {4, 5}}, {5, 3, {}},      {5, -2, {4, 5}}, {2, 0, {}},
    };
    for (const row& r : rows) {
        symbols_state s;
        list_instance* l = list_with(s.Z, {integer(1), integer(2), integer(3), integer(4), integer(5)});
        seek(l, r.from);
        list_instance* c = copy_list(s.Z, l, r.count, false);
        EXPECT_EQ(integers_of(c), r.expected) << "from " << r.from << " count " << r.count;
        // The copy stands on the head of its own body wherever the source stood. This also has to
        // hold for the rows with an empty result, which integers_of alone could not tell apart.
        EXPECT_EQ(c->current, c->body->head);
        EXPECT_GE(c->header.slot, 0) << "copies are journalled";
    }
}

TEST(List, ShallowCopySharesStringsDeepCopyDoesNot)
{
    symbols_state s;
    const tvalue str = text(s.Z, "abc");
    list_instance* l = list_with(s.Z, {str});
    list_instance* shallow = copy_list(s.Z, l, 10, false);
    list_instance* deep = copy_list(s.Z, l, 10, true);
    // Comparing cell headers tests identity, not equal text: the shallow copy holds the very same
    // string cell, while the deep copy below holds a new cell with the same characters.
    EXPECT_EQ(cell_header(&node_of(shallow->current)->value), cell_header(&str));
    const tvalue& copied = node_of(deep->current)->value;
    ASSERT_EQ(copied.datatype, DT_STRING);
    EXPECT_NE(cell_header(&copied), cell_header(&str));
    EXPECT_STREQ(text_of(copied), "abc");
}

TEST(List, DeepCopyOfAnInnerListStartsAtItsPosition)
{
    symbols_state s;
    list_instance* inner = list_with(s.Z, {integer(7), integer(8), integer(9)});
    // Moves the inner list off its head before it is stored. The deep copy must begin there,
    // giving {8, 9}, so the 7 in front of the position is dropped and not merely skipped by the
    // reader.
    seek(inner, 1);
    const tvalue inner_value = list_value(inner);
    list_instance* outer = list_with(s.Z, {inner_value});
    list_instance* copy = copy_list(s.Z, outer, 1, true);
    const tvalue& v = node_of(copy->current)->value;
    ASSERT_EQ(v.datatype, DT_LIST);
    EXPECT_NE(list_of(&v), inner);
    EXPECT_EQ(integers_of(list_of(&v)), (ints{8, 9}));
}

TEST(List, DeepCopyOfAListHoldingItselfEnds)
{
    symbols_state s;
    list_instance* l = list_with(s.Z, {integer(1)});
    const tvalue self = list_value(l);
    // The list now contains itself. A deep copy that entered each list value afresh would never
    // return, so reaching the length check is already half of the test.
    insert_list(s.Z, l, &self, true, 1);
    list_instance* copy = copy_list(s.Z, l, 10, true);
    EXPECT_EQ(list_length(copy), 2);
}

TEST(List, EvenAShallowCopyCopiesContexts)
{
    symbols_state s;
    context_record* c = make_context(s.Z, 8, CONTEXT_ORDINARY, s.system);
    enter_new(s.Z, &c->header);
    s.set(c, "n", integer(42));
    list_instance* l = list_with(s.Z, {context_value(c)});
    // Deep is false here, yet the context gets a cell of its own. The parent stays the same
    // context, and the number of buckets and the word's value carry over.
    list_instance* copy = copy_list(s.Z, l, 1, false);
    const tvalue& v = node_of(copy->current)->value;
    ASSERT_EQ(v.datatype, DT_CONTEXT);
    context_record* cc = context_of(&v);
    EXPECT_NE(cc, c);
    EXPECT_EQ(cc->parent, s.system);
    EXPECT_EQ(cc->words.bucket_count, 8u);
    ASSERT_NE(s.get(cc, "n"), nullptr);
    EXPECT_EQ(s.get(cc, "n")->w0.integer, 42);
}

// Finds on [1 integer! INTEGER! "a" 2 3 2 3 Datatype!] (the third and the
// last are words), by search kind.
TEST(List, FindByDatatypeValueAndRun)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    const tvalue items[] = {integer(1), datatype_value(DT_INTEGER), word(Z, "INTEGER!"), text(Z, "a"),
                            integer(2), integer(3),                 integer(2),          integer(3),
                            word(Z, "Datatype!")};
    list_instance* l = make_list(Z);
    enter_new(Z, &l->header);
    for (const tvalue& v : items) {
        insert_list(Z, l, &v, true, 1);
        // Insertion goes in front of the current node and then stands on the new value, so without
        // moving to the tail marker each time the items would end up in reverse order.
        l->current = tail_marker(l->body);
    }
    const tvalue int_type = datatype_value(DT_INTEGER);
    const tvalue word_type = datatype_value(DT_WORD);
    const tvalue type_type = datatype_value(DT_DATATYPE);
    const tvalue run23 = block(Z, {integer(2), integer(3)});
    // Matches nodes 4 to 7 as 2 3 2 3 and fails only on the last value, where node 8 holds a word
    // instead of 4. A search that accepted a partial run at the end would wrongly report node 4.
    const tvalue run_long = block(Z, {integer(2), integer(3), integer(2), integer(3), integer(4)});
    const tvalue upper_a = text(Z, "A");
    const tvalue empty_run = block(Z, {});

    enum kind { FIND, BACK, LAST };
    struct row {
        const char* what;
        kind k;
        int from;  // start node; 9 is the tail
        const tvalue* searched;
        bool strict;
        int expected;  // node index of the match; -1 none
    };
    // Backward runs must lie wholly in front of the start node. From the tail the run 2 3 is found
    // at node 6; from node 7 that run would need node 7 itself, so the answer is node 4. Looking
    // for datatype! is the one case here where direction changes the rule: forward accepts the
    // word at node 8, backward passes over it and gives node 1.
    const row rows[] = {
        {"integer! matches the integer", FIND, 0, &int_type, false, 0},
        {"integer! matches the datatype value", FIND, 1, &int_type, false, 1},
        {"integer! matches the word, any case", FIND, 2, &int_type, false, 2},
        {"word! matches the word by datatype", FIND, 0, &word_type, false, 2},
        {"datatype! forward matches the word datatype!", FIND, 2, &type_type, false, 8},
        {"datatype! back matches only datatype values", BACK, 9, &type_type, false, 1},
        {"integer! back uses the word rule", BACK, 4, &int_type, false, 2},
        {"last of integer!", LAST, 0, &int_type, false, 7},
        {"run forward", FIND, 0, &run23, false, 4},
        {"run back ends before the current node", BACK, 9, &run23, false, 6},
        {"run back from the second run", BACK, 7, &run23, false, 4},
        {"run last", LAST, 0, &run23, false, 6},
        {"run longer than the list", FIND, 0, &run_long, false, -1},
        {"back never matches the current node", BACK, 4, &items[4], false, -1},
        {"find can match the current node", FIND, 4, &items[4], false, 4},
        {"loose text", FIND, 0, &upper_a, false, 3},
        {"strict text", FIND, 0, &upper_a, true, -1},
        {"empty run matches at the position", FIND, 3, &empty_run, false, 3},
        {"empty run at the tail", FIND, 9, &empty_run, false, -1},
        {"empty run backward", BACK, 5, &empty_run, false, -1},
    };
    for (const row& r : rows) {
        seek(l, r.from);
        // Without the in-place flag, a search has to leave the position of its list alone and
        // report the match through another instance on the same body.
        list_link* before = l->current;
        tvalue found = r.k == FIND   ? find_list(Z, l, r.searched, false, r.strict, false)
                       : r.k == BACK ? find_back_list(Z, l, r.searched, false, r.strict, false)
                                     : find_last_list(Z, l, r.searched, false, r.strict, false);
        EXPECT_EQ(l->current, before) << r.what << ": not in place";
        if (r.expected < 0) {
            EXPECT_EQ(found.datatype, DT_NONE) << r.what;
            continue;
        }
        ASSERT_EQ(found.datatype, DT_LIST) << r.what;
        list_instance* at = list_of(&found);
        EXPECT_EQ(at->body, l->body) << r.what;
        // Walks the links from the head instead of using seek, which would move the list under
        // test.
        list_link* expected = l->body->head;
        for (int i = 0; i < r.expected; i++)
            expected = expected->next;
        EXPECT_EQ(at->current, expected) << r.what;
    }
}

TEST(List, FindInPlaceAndAfterTheMatch)
{
    symbols_state s;
    list_instance* l = list_with(s.Z, {integer(1), integer(2), integer(3), integer(4)});
    const tvalue run = block(s.Z, {integer(2), integer(3)});
    // The last two flags ask for an in-place search and for the position after the match. The
    // result is therefore l itself, moved past 2 3 to the 4.
    tvalue r = find_list(s.Z, l, &run, false, false, true, true);
    ASSERT_EQ(r.datatype, DT_LIST);
    EXPECT_EQ(list_of(&r), l);
    EXPECT_EQ(integers_of(l), (ints{4}));

    // A match that ends at the tail gives the tail.
    const tvalue four = integer(4);
    seek(l, 0);
    r = find_list(s.Z, l, &four, false, false, false, true);
    ASSERT_EQ(r.datatype, DT_LIST);
    EXPECT_TRUE(at_tail(list_of(&r)));
}

// Removing nodes moves every instance that stands on them, not only the one
// the removal is made through.
TEST(List, RemoveMovesEveryInstanceOnTheRemovedRun)
{
    struct row {
        int start;
        int64_t count;
        ints others_after;  // what an instance at node 1 sees afterwards
    };
    // The instances stand on node 1, the value 2. Removing nodes 0 and 1 takes them to the first
    // survivor, 3; a run that reaches the end takes them to the tail, and a count of 9 stops
    // there. In the last row only the 3 goes, so they stay on 2 and read {2, 4}.
    const row rows[] = {{1, 1, {3, 4}}, {0, 2, {3, 4}}, {1, 3, {}}, {1, 9, {}}, {2, 1, {2, 4}}};
    for (const row& r : rows) {
        symbols_state s;
        list_instance* a = list_with(s.Z, {integer(1), integer(2), integer(3), integer(4)});
        list_instance* b = make_list_instance(s.Z, a);
        enter_new(s.Z, &b->header);
        list_instance* c = make_list_instance(s.Z, a);
        enter_new(s.Z, &c->header);
        seek(b, 1);
        seek(c, 1);
        list_link* start = a->body->head;
        for (int i = 0; i < r.start; i++)
            start = start->next;
        // The start node is passed separately and need not be where b stands, so b has to be moved
        // by the same rule as c.
        remove_list(s.Z, b, start, r.count, true);
        EXPECT_EQ(integers_of(c), r.others_after) << "start " << r.start << " count " << r.count;
        EXPECT_EQ(integers_of(b), r.others_after);
    }
}

// A list held by a word owns its values: removing one it shares with another
// word leaves it alive; freeing the list gives every byte back.
TEST(List, OwnedValuesSurviveRemovalWhileHeldElsewhere)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    const uint64_t before = Z->G->bytes;
    const tvalue str = text(Z, "kept");
    retain_value(Z, &str);  // a word holds it
    list_instance* l = make_list(Z);
    enter_new(Z, &l->header);
    const tvalue lv = list_value(l);
    retain_value(Z, &lv);  // another word holds the list
    insert_list(Z, l, &str, false, 1);
    const tvalue other = text(Z, "gone");
    insert_list(Z, l, &other, false, 1);
    // One holder is the word, the other the list. The second string has the list as its only
    // holder, so the removal below must free it while the first one drops to a single holder.
    EXPECT_EQ(cell_header(&str)->holders, 2);
    EXPECT_EQ(cell_header(&other)->slot, -1) << "a store into a held list retains";

    remove_list(Z, l, l->body->head, 2, true);
    EXPECT_STREQ(text_of(str), "kept");
    EXPECT_EQ(cell_header(&str)->holders, 1);

    release_value(Z, &lv, HOLDER_WORDS);
    release_value(Z, &str, HOLDER_WORDS);
    // Equal byte counts show that the list, its nodes and both strings were given back.
    EXPECT_EQ(Z->G->bytes, before);
}

// Instances made by a search share the body; recycling them and freeing the
// held one frees the body once, with its values.
TEST(List, SharedBodyIsFreedOnceByTheLastInstance)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    const uint64_t before = Z->G->bytes;
    list_instance* l = list_with(Z, {integer(1), text(Z, "x"), integer(3)});
    const tvalue lv = list_value(l);
    retain_value(Z, &lv);
    {
        call_scope call(Z);
        const tvalue three = integer(3);
        const tvalue found = find_list(Z, l, &three, false, false, false);
        ASSERT_EQ(found.datatype, DT_LIST);
        const tvalue more = text(Z, "added through the found instance");
        list_instance* f = list_of(&found);
        // Stores through the found instance, whose own life ends with this call. The string has to
        // belong to the shared body: if the journal still had it, ending the call would free it
        // while l could still reach it.
        insert_list(Z, f, &more, false, 1);
        EXPECT_EQ(cell_header(&more)->slot, -1) << "the body is held, so the store retains";
        call.end(nullptr);
    }
    // The value added through the other instance is visible here because both work on one body:
    // three values plus one.
    EXPECT_EQ(list_length(l), 4);
    release_value(Z, &lv, HOLDER_WORDS);
    EXPECT_EQ(Z->G->bytes, before);
}

// A fresh list recycled with its fresh values: both go, nothing twice.
TEST(List, RecycleFreesAFreshListAndItsFreshValues)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    const uint64_t before = Z->G->bytes;
    {
        call_scope call(Z);
        list_instance* l = list_with(Z, {text(Z, "a"), block(Z, {text(Z, "b")})});
        // A second fresh instance on the same body. Neither is retained, so ending the call
        // recycles both, and the body with its values must go exactly once.
        list_instance* again = make_list_instance(Z, l);
        enter_new(Z, &again->header);
        call.end(nullptr);
    }
    EXPECT_EQ(Z->G->bytes, before);
}

}  // namespace

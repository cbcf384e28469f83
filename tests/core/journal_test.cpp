// The new-value journal: entering, retaining, recycling, the end-of-call
// rescue, and the cases where a value a script can still reach used to be
// freed, or a value was freed twice. Each of the last kind reads or frees the
// value afterwards, so AddressSanitizer reports the fault if it comes back;
// LeakSanitizer reports anything that is never freed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/fixture.h"

TEST(Journal, EntriesTakeConsecutiveSlotsThatPointBack)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const tvalue a = fresh_string(Z, "a");
    const tvalue b = fresh_block(Z);
    EXPECT_EQ(Z->new_index, 1);
    EXPECT_EQ(a.w0.header->slot, 0);
    EXPECT_EQ(b.w0.header->slot, 1);
    EXPECT_EQ(Z->new_values[0], a.w0.header);
    EXPECT_EQ(Z->new_values[1], b.w0.header);
}

TEST(Journal, DoublesWhenFullWithoutLosingEntries)
{
    test_state t;
    interpreter_state* Z = t.Z;
    ASSERT_EQ(Z->new_values_size, NEW_VALUES_SLOTS);
    std::vector<instance_header*> made;
    for (uint32_t i = 0; i < 2 * NEW_VALUES_SLOTS + 1; i++) {
        made.push_back(fresh_string(Z, "").w0.header);
        if (i == NEW_VALUES_SLOTS - 1) {
            EXPECT_EQ(Z->new_values_size, NEW_VALUES_SLOTS);
        }
        if (i == NEW_VALUES_SLOTS) {
            EXPECT_EQ(Z->new_values_size, 2 * NEW_VALUES_SLOTS);
        }
    }
    EXPECT_EQ(Z->new_values_size, 4 * NEW_VALUES_SLOTS);
    for (size_t i = 0; i < made.size(); i++) {
        ASSERT_EQ(Z->new_values[i], made[i]);
        ASSERT_EQ(made[i]->slot, static_cast<int32_t>(i));
    }
}

TEST(Journal, RecycleFreesTheRangeAndSkipsWhatWasRetained)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;
    const tvalue kept = fresh_string(Z, "kept");
    fresh_string(Z, "one");
    fresh_block(Z);
    retain_value(Z, &kept);  // as setting a word does
    EXPECT_EQ(kept.w0.header->slot, -1);
    EXPECT_EQ(Z->new_values[0], nullptr);

    cleanup_new(Z);
    EXPECT_EQ(Z->new_index, -1);
    EXPECT_STREQ(text_of(kept), "kept");
    release_value(Z, &kept, HOLDER_WORDS);
    EXPECT_EQ(Z->G->bytes, start);
}

TEST(Journal, RecycleTracePrintsEachRecordBeforeFreeingIt)
{
    test_state t;
    interpreter_state* Z = t.Z;
    fresh_string(Z, "x");
    const tvalue b = fresh_block(Z);
    Z->trace_recycle = 1;
    testing::internal::CaptureStdout();
    cleanup_new(Z);
    const std::string out = testing::internal::GetCapturedStdout();

    char head[128];
    std::snprintf(head, sizeof head, "recycle new_values: %llx new_base: 0 new_index: 1\n",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Z->new_values)));
    char first[64];
    std::snprintf(first, sizeof first, "new: 1 %p\ntype: 28\n", static_cast<void*>(b.w0.header));
    EXPECT_EQ(out.rfind(std::string(head) + first, 0), 0u) << out;
    EXPECT_NE(out.find("type: 14\n"), std::string::npos) << out;
}

// Retaining a fresh nested structure takes all of it out of the journal;
// the last holder's release frees all of it once.
TEST(Journal, RetainingAFreshTreeTakesItAllAndReleaseFreesItOnce)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;
    const tvalue outer = fresh_block(Z);
    const tvalue inner = fresh_block(Z, 0);
    const tvalue s = fresh_string(Z, "deep");
    append_block(Z, as_block(inner), &s);
    append_block(Z, as_block(outer), &inner);

    retain_value(Z, &outer);
    for (const tvalue* v : {&outer, &inner, &s}) {
        EXPECT_EQ(v->w0.header->slot, -1);
        EXPECT_EQ(v->w0.header->holders, 1);
    }
    cleanup_new(Z);  // nothing left to free
    EXPECT_STREQ(text_of(as_block(as_block(outer)->cells[0])->cells[0]), "deep");

    release_value(Z, &outer, HOLDER_WORDS);
    EXPECT_EQ(Z->G->bytes, start);
}

// The walk over an already retained block retains a fresh value that was
// put in without going through a store (the safety net), and leaves a
// retained one alone.
TEST(Journal, RetainingARetainedBlockAgainRetainsFreshValuesInIt)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const tvalue b = fresh_block(Z);
    retain_value(Z, &b);
    const tvalue s = fresh_string(Z, "late");
    as_block(b)->cells[as_block(b)->tail++] = s;  // bypasses the store rule

    retain_value(Z, &b);  // a second word set to the same block
    EXPECT_EQ(s.w0.header->slot, -1);
    EXPECT_EQ(s.w0.header->holders, 1);
    EXPECT_EQ(b.w0.header->holders, 2);
    cleanup_new(Z);
    EXPECT_STREQ(text_of(s), "late");
    release_value(Z, &b, HOLDER_WORDS);
    release_value(Z, &b, HOLDER_WORDS);
}

// A fresh block returned by a call survives the call's recycle and is the
// caller's newest entry; so does everything fresh that it holds, however
// deep; a fresh value the call only used is freed.
TEST(EndOfCall, RescuesTheResultAndTheFreshValuesItReaches)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;
    fresh_string(Z, "caller's");
    const uint64_t before_call = Z->G->bytes;

    call_scope call(Z);
    const tvalue local = fresh_string(Z, "only used inside");
    (void)local;
    const tvalue result = fresh_block(Z);
    const tvalue inner = fresh_block(Z);
    const tvalue s = fresh_string(Z, "nested");
    append_block(Z, as_block(inner), &s);
    append_block(Z, as_block(result), &inner);
    call.end(&result);

    EXPECT_EQ(Z->new_base, 0);
    EXPECT_EQ(Z->new_values[Z->new_index], result.w0.header);
    for (const tvalue* v : {&result, &inner, &s}) {
        const int32_t slot = v->w0.header->slot;
        ASSERT_GE(slot, 1);
        EXPECT_EQ(Z->new_values[slot], v->w0.header);
    }
    EXPECT_STREQ(text_of(as_block(as_block(result)->cells[0])->cells[0]), "nested");
    const uint64_t kept_bytes = 2 * (sizeof(block_instance) + 4 * sizeof(tvalue)) + sizeof(string_instance) + 7;
    EXPECT_EQ(Z->G->bytes, before_call + kept_bytes);

    cleanup_new(Z);  // the caller's own recycle frees them all, once
    EXPECT_EQ(Z->G->bytes, start);
}

// A nested call returns a fresh value to a call that returns it again.
TEST(EndOfCall, RescueCarriesAValueOutThroughNestedCalls)
{
    test_state t;
    interpreter_state* Z = t.Z;
    call_scope outer(Z);
    tvalue result;
    {
        call_scope inner(Z);
        result = fresh_block(Z);
        const tvalue s = fresh_string(Z, "up two levels");
        append_block(Z, as_block(result), &s);
        inner.end(&result);
    }
    fresh_string(Z, "outer's own");
    outer.end(&result);
    EXPECT_EQ(Z->new_values[Z->new_index], result.w0.header);
    EXPECT_STREQ(text_of(as_block(result)->cells[0]), "up two levels");
}

// A value stored into a retained block is retained at the store: the end
// of the call does not free it under the block, and a value a word holds
// as well gains a holder, so releasing the block leaves it to the word.
TEST(EndOfCall, StoreIntoARetainedBlockRetainsTheValue)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;
    const tvalue global = fresh_block(Z, 0);
    retain_value(Z, &global);
    const tvalue word = fresh_string(Z, "a word's value");
    retain_value(Z, &word);

    call_scope call(Z);
    const tvalue s = fresh_string(Z, "appended in a call");
    append_block(Z, as_block(global), &s);
    append_block(Z, as_block(global), &word);
    call.end(nullptr);

    EXPECT_STREQ(text_of(as_block(global)->cells[0]), "appended in a call");
    release_value(Z, &global, HOLDER_WORDS);
    EXPECT_STREQ(text_of(word), "a word's value");
    release_value(Z, &word, HOLDER_WORDS);
    EXPECT_EQ(Z->G->bytes, start);
}

// A value stored into a fresh block of the caller outlives the call, and
// is freed with that block once the block is retained and released.
TEST(EndOfCall, StoreIntoTheCallersFreshBlockKeepsTheValue)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;
    const tvalue callers = fresh_block(Z);

    call_scope call(Z);
    const tvalue s = fresh_string(Z, "escapes");
    const tvalue nested = fresh_block(Z);
    const tvalue t2 = fresh_string(Z, "inside");
    append_block(Z, as_block(nested), &t2);
    append_block(Z, as_block(callers), &s);
    append_block(Z, as_block(callers), &nested);
    call.end(nullptr);

    EXPECT_STREQ(text_of(as_block(callers)->cells[0]), "escapes");
    EXPECT_STREQ(text_of(as_block(as_block(callers)->cells[1])->cells[0]), "inside");
    retain_value(Z, &callers);
    release_value(Z, &callers, HOLDER_WORDS);
    EXPECT_EQ(Z->G->bytes, start);
}

// Two holders of one retained block ("a: [1] b: a"): each release drops one
// hold, only the last frees it.
TEST(Aliasing, TwoWordsHoldingOneBlockFreeItOnce)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;
    const tvalue b = fresh_block(Z);
    const tvalue s = fresh_string(Z, "shared");
    append_block(Z, as_block(b), &s);
    retain_value(Z, &b);
    retain_value(Z, &b);
    cleanup_new(Z);

    release_value(Z, &b, HOLDER_WORDS);
    EXPECT_STREQ(text_of(as_block(b)->cells[0]), "shared");
    release_value(Z, &b, HOLDER_WORDS);
    EXPECT_EQ(Z->G->bytes, start);
}

// "reduce [s]": a fresh block holding a retained string, then retained
// itself. Releasing the block leaves the string to its word.
TEST(Aliasing, ABlockHoldingARetainedValueDoesNotFreeItUnderItsWord)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;
    const tvalue s = fresh_string(Z, "held by a word");
    retain_value(Z, &s);
    const tvalue r = fresh_block(Z);
    append_block(Z, as_block(r), &s);
    append_block(Z, as_block(r), &s);
    retain_value(Z, &r);
    EXPECT_EQ(s.w0.header->holders, 3);

    release_value(Z, &r, HOLDER_WORDS);
    EXPECT_STREQ(text_of(s), "held by a word");
    release_value(Z, &s, HOLDER_WORDS);
    EXPECT_EQ(Z->G->bytes, start);
}

// A block made with its cells written in place and then held
// (hold_made_container, as a first call's copy is made) ends as a fresh
// block stored into cell by cell and then retained ends: each record it
// refers to gains one holder per cell, a fresh one leaves the journal, and
// each record's count of fresh references (saturated at its ceiling, which
// a record one reference below it reaches) is what the stores and the
// retain leave.
TEST(HoldMade, AMadeBlockEndsAsARetainedBlockStoredCellByCell)
{
    // 0: a held record, 1: a held one a reference below its count's
    // ceiling, 2: a fresh one, 3: an integer.
    struct row {
        const char* name;
        std::vector<int> cells;
    };
    const row rows[] = {
        {"held records only, one twice", {0, 3, 0}},
        {"a fresh record after a held one", {0, 3, 2, 0}},
        {"a held record at its ceiling", {0, 1}},
        {"nothing on the heap", {3, 3}},
    };
    struct seen {
        int32_t holders[3];
        int32_t marks[3];
        int32_t slot[3];
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        seen ends[2] = {};
        for (const bool made : {false, true}) {
            test_state t;
            interpreter_state* Z = t.Z;
            tvalue records[3] = {fresh_string(Z, "held"), fresh_string(Z, "high"), fresh_string(Z, "fresh")};
            retain_value(Z, &records[0]);
            retain_value(Z, &records[1]);
            records[1].w0.header->marks = INT32_MAX - MARK_FRESH_UNIT;
            std::vector<tvalue> cells;
            for (const int c : r.cells)
                cells.push_back(c < 3 ? records[c] : make_integer(7));
            block_instance* b = nullptr;
            if (made) {
                b = make_block(Z, static_cast<int32_t>(cells.size()));
                for (size_t i = 0; i < cells.size(); i++)
                    b->cells[i] = cells[i];
                b->tail = static_cast<int32_t>(cells.size());
                hold_made_container(Z, &b->header);
            } else {
                const tvalue v = fresh_block(Z, static_cast<int32_t>(cells.size()));
                b = as_block(v);
                for (const tvalue& c : cells)
                    append_block(Z, b, &c);
                retain_value(Z, &v);
            }
            EXPECT_EQ(b->header.slot, -1);
            EXPECT_EQ(b->header.holders, 1);
            seen& e = ends[made ? 1 : 0];
            for (int k = 0; k < 3; k++) {
                e.holders[k] = records[k].w0.header->holders;
                e.marks[k] = records[k].w0.header->marks;
                e.slot[k] = records[k].w0.header->slot;
            }
            // Letting go of the block gives every hold back.
            const tvalue v = header_cell(&b->header);
            release_value(Z, &v, HOLDER_WORDS);
            EXPECT_EQ(records[0].w0.header->holders, 1);
            EXPECT_EQ(records[1].w0.header->holders, 1);
            cleanup_new(Z);
            records[1].w0.header->marks = 0;
            release_value(Z, &records[0], HOLDER_WORDS);
            release_value(Z, &records[1], HOLDER_WORDS);
        }
        int refs[3] = {0, 0, 0};
        for (const int c : r.cells)
            if (c < 3)
                refs[c]++;
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(k);
            const int32_t holders = k < 2 ? 1 + refs[k] : refs[k];
            EXPECT_EQ(ends[0].holders[k], holders) << "stored";
            EXPECT_EQ(ends[1].holders[k], holders) << "made";
            EXPECT_EQ(ends[1].marks[k], ends[0].marks[k]);
            EXPECT_EQ(ends[1].slot[k], ends[0].slot[k]);
        }
        EXPECT_EQ(ends[1].slot[2] == -1, refs[2] > 0);
    }
}

// Freeing a block takes with it at once the fresh records only its cells
// refer to (they leave the journal and go), and leaves a held record to
// its other holder; a block of integers alone frees as well.
TEST(Aliasing, FreeingABlockFreesTheFreshRecordsOnlyItRefersTo)
{
    for (const bool with_fresh : {true, false}) {
        SCOPED_TRACE(with_fresh ? "a fresh record inside" : "held records and integers only");
        test_state t;
        interpreter_state* Z = t.Z;
        const uint64_t start = Z->G->bytes;
        tvalue held = fresh_string(Z, "held");
        retain_value(Z, &held);
        const tvalue b = fresh_block(Z);
        const tvalue number = make_integer(5);
        append_block(Z, as_block(b), &held);
        append_block(Z, as_block(b), &number);
        int32_t slot = -1;
        int32_t inner_slot = -1;
        if (with_fresh) {
            // A fresh block holding a fresh string: both go with the block.
            const tvalue inner = fresh_block(Z);
            const tvalue s = fresh_string(Z, "fresh");
            slot = s.w0.header->slot;
            inner_slot = inner.w0.header->slot;
            append_block(Z, as_block(inner), &s);
            append_block(Z, as_block(b), &inner);
        }
        const int32_t block_slot = b.w0.header->slot;
        release_value(Z, &b, HOLDER_BLOCK);
        EXPECT_EQ(Z->new_values[block_slot], nullptr);
        if (with_fresh) {
            EXPECT_EQ(Z->new_values[inner_slot], nullptr);
            EXPECT_EQ(Z->new_values[slot], nullptr);
        }
        EXPECT_EQ(held.w0.header->holders, 1);
        EXPECT_STREQ(text_of(held), "held");
        release_value(Z, &held, HOLDER_WORDS);
        EXPECT_EQ(Z->G->bytes, start);
        cleanup_new(Z);
    }
}

// Freeing a fresh block (remove/free, free) must not free a retained value
// that it only shares with a word.
TEST(Aliasing, FreeingAFreshBlockLeavesItsSharedValuesAlone)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const tvalue s = fresh_string(Z, "word's");
    retain_value(Z, &s);
    const tvalue fresh = fresh_block(Z);
    append_block(Z, as_block(fresh), &s);

    release_value(Z, &fresh, HOLDER_BLOCK);
    EXPECT_STREQ(text_of(s), "word's");
    EXPECT_EQ(s.w0.header->holders, 1);
    cleanup_new(Z);  // the freed block left the journal first
    release_value(Z, &s, HOLDER_WORDS);
}

// Freeing a value that is still in the journal takes it out first, so the
// next recycle does not free it again.
TEST(Journal, FreeingAJournalledValueTakesItOutFirst)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;
    const tvalue s = fresh_string(Z, "freed by hand");
    const int32_t slot = s.w0.header->slot;
    release_value(Z, &s, HOLDER_BLOCK);
    EXPECT_EQ(Z->new_values[slot], nullptr);
    cleanup_new(Z);
    EXPECT_EQ(Z->G->bytes, start);
}

// An explicit recycle while a loaded script runs ("if true [recycle ...]")
// keeps the running blocks and everything fresh they hold.
TEST(Recycle, KeepsTheRunningBlocksAndWhatTheyHold)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const tvalue script = fresh_block(Z);
    const tvalue branch = fresh_block(Z);  // the block `if` runs
    const tvalue later = fresh_block(Z);   // not run yet
    const tvalue text = fresh_string(Z, "printed later");
    append_block(Z, as_block(later), &text);
    append_block(Z, as_block(script), &branch);
    append_block(Z, as_block(script), &later);
    fresh_string(Z, "garbage");
    const uint64_t before = Z->G->bytes;

    const int32_t i = push_bi(Z);  // the inline run saved the script block
    Z->bi[i].B = as_block(script);
    Z->B = as_block(branch);
    cleanup_new(Z);

    EXPECT_EQ(Z->G->bytes, before - (sizeof(string_instance) + 8));
    EXPECT_EQ(Z->new_index, 3);
    EXPECT_STREQ(text_of(as_block(as_block(script)->cells[1])->cells[0]), "printed later");
    for (const tvalue* v : {&script, &branch, &later, &text})
        EXPECT_EQ(Z->new_values[v->w0.header->slot], v->w0.header);
}

// remove/free: a retained block owns its values and releases them; a fresh
// block frees a value only while it is fresh itself, and leaves one that a
// word holds.
TEST(Aliasing, RemoveFreeFromABlockReleasesOnlyWhatTheBlockOwns)
{
    const struct {
        bool block_retained, value_retained_by_word;
        int32_t holders_after;  // -1: freed
    } cases[] = {
        {false, false, -1},
        {false, true, 1},
        {true, false, -1},
        {true, true, 1},
    };
    for (const auto& c : cases) {
        test_state t;
        interpreter_state* Z = t.Z;
        const uint64_t start = Z->G->bytes;
        const tvalue b = fresh_block(Z);
        const tvalue s = fresh_string(Z, "removed");
        if (c.value_retained_by_word)
            retain_value(Z, &s);
        append_block(Z, as_block(b), &s);
        if (c.block_retained)
            retain_value(Z, &b);

        const tvalue removed = as_block(b)->cells[--as_block(b)->tail];
        release_stored(Z, b.w0.header, &removed, HOLDER_BLOCK);
        if (c.holders_after >= 0) {
            EXPECT_STREQ(text_of(s), "removed");
            EXPECT_EQ(s.w0.header->holders, c.holders_after);
            release_value(Z, &s, HOLDER_WORDS);
        }
        cleanup_new(Z);
        if (c.block_retained)
            release_value(Z, &b, HOLDER_WORDS);
        EXPECT_EQ(Z->G->bytes, start) << c.block_retained << c.value_retained_by_word;
    }
}

// Retaining inside a call a fresh value of the caller's range takes it out
// of the caller's journal too, so the caller's recycle leaves it.
TEST(Journal, RetainTakesOutAFreshValueOfAnOuterRange)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const tvalue s = fresh_string(Z, "caller's");
    call_scope call(Z);
    retain_value(Z, &s);
    call.end(nullptr);
    EXPECT_EQ(Z->new_values[0], nullptr);
    cleanup_new(Z);
    EXPECT_STREQ(text_of(s), "caller's");
    release_value(Z, &s, HOLDER_WORDS);
}

// The free dispatch by datatype and holder, for the datatypes that exist so
// far. What a column frees shows in the byte count.
#include <gtest/gtest.h>

#include "tests/core/fixture.h"

static const free_holder all_holders[] = {HOLDER_JOURNAL, HOLDER_BLOCK, HOLDER_LIST, HOLDER_WORDS, HOLDER_MAP};

TEST(FreeDispatch, StringSeriesByColumn)
{
    struct {
        uint16_t datatype;
        bool freed[5];  // journal, block, list, word table, map
    } cases[] = {
        {DT_STRING, {true, true, true, true, true}},  {DT_BINARY, {true, true, true, true, true}},
        {DT_FILE, {true, true, true, true, true}},    {DT_EMAIL, {true, true, true, true, true}},
        {DT_URL, {true, true, true, true, true}},     {DT_TAG, {true, true, true, true, true}},
        {DT_BITSET, {true, true, true, true, true}},  {DT_KWATZ, {true, true, true, true, true}},
        {DT_COMMENT, {true, true, false, false, true}},
        {DT_CODE, {false, false, false, false, false}},  // code memory is never freed
    };
    for (const auto& c : cases)
        for (int h = 0; h < 5; h++) {
            test_state t;
            interpreter_state* Z = t.Z;
            const uint64_t start = Z->G->bytes;
            string_instance* s = make_string(Z, "text", 4);
            s->header.datatype = c.datatype;
            const tvalue v = string_value(s, c.datatype);
            free_value(Z, &v, all_holders[h]);
            EXPECT_EQ(Z->G->bytes == start, c.freed[h]) << dt_names[c.datatype] << " holder " << h;
            if (!c.freed[h])
                free_string(Z, s);
        }
}

// The journal frees a block shallowly (its values are journalled or owned
// elsewhere); every holder frees it deeply, releasing what it holds.
TEST(FreeDispatch, BlockSeriesShallowInTheJournalDeepElsewhere)
{
    const uint16_t kinds[] = {DT_BLOCK, DT_PAREN, DT_PATH, DT_SET_PATH, DT_GET_PATH, DT_LIT_PATH};
    for (uint16_t dt : kinds)
        for (free_holder holder : all_holders) {
            test_state t;
            interpreter_state* Z = t.Z;
            const uint64_t start = Z->G->bytes;
            block_instance* b = make_block(Z, 2);
            b->header.datatype = dt;
            enter_new(Z, &b->header);
            const tvalue held = fresh_string(Z, "held");
            append_block(Z, b, &held);
            const uint64_t string_bytes = sizeof(string_instance) + 5;
            const tvalue v = block_value(b, dt);
            if (holder == HOLDER_JOURNAL) {
                Z->new_values[b->header.slot] = nullptr;  // as the recycle does before freeing
                b->header.slot = -1;
            } else {
                retain_value(Z, &v);  // a holder frees what it retained
            }
            free_value(Z, &v, holder);
            if (holder == HOLDER_JOURNAL) {
                EXPECT_EQ(Z->G->bytes, start + string_bytes) << dt_names[dt];
                EXPECT_STREQ(text_of(held), "held");
            } else {
                EXPECT_EQ(Z->G->bytes, start) << dt_names[dt] << " holder " << holder;
            }
        }
}

TEST(FreeDispatch, InlineValuesAreLeftAlone)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;
    for (unsigned dt = 0; dt < DATATYPE_COUNT; dt++) {
        if (is_heap(dt))
            continue;
        tvalue v{};
        v.datatype = static_cast<uint16_t>(dt);
        v.w0.integer = 0x1234;  // not a pointer: must not be followed
        for (free_holder holder : all_holders) {
            free_value(Z, &v, holder);
            release_value(Z, &v, holder);
            retain_value(Z, &v);
        }
    }
    EXPECT_EQ(Z->G->bytes, start);
}

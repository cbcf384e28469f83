// The value cell, the datatype table, the groups and the datatype boot text.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script/core/value.h"

// Pins down the memory layout of a value cell, the numbering and names of the datatypes, the
// groups they fall into and the boot text that defines them. The expected numbers are written out
// by hand instead of being taken from the tested headers, so a renumbered datatype or a moved
// field fails here. The group tests run each predicate over all 16-bit numbers, and the boot text
// is split back into name and number pairs before it is compared with the name table.
TEST(Cell, LayoutIsThreeWordsWithTypeFlagsAndSlotInTheLast)
{
    EXPECT_EQ(sizeof(tvalue), 24u);
    EXPECT_EQ(offsetof(tvalue, w0), 0u);
    EXPECT_EQ(offsetof(tvalue, w1), 8u);
    EXPECT_EQ(offsetof(tvalue, datatype), 16u);
    EXPECT_EQ(offsetof(tvalue, flags), 18u);
    EXPECT_EQ(offsetof(tvalue, slot), 20u);

    // The series position is the low 32 bits of the second payload word.
    tvalue v{};
    // The upper half is all ones, so reading the whole word instead of its low 32 bits would not
    // give 7.
    v.w1.bits = 0xFFFFFFFF00000007ull;
    EXPECT_EQ(cell_position(&v), 7);
}

TEST(Cell, HeaderReadsAsACellReferringToItsRecord)
{
    struct record {
        instance_header header;
        int64_t payload;
    } r;
    // Filling the record with 0xAB first shows that init_header sets the fields itself and does
    // not rely on zeroed memory.
    std::memset(&r, 0xAB, sizeof r);
    init_header(&r.header, DT_BLOCK, 5);

    const tvalue v = header_cell(&r.header);
    // The cell refers to the record by its header's address, and a position of 0 with slot -1 is
    // what a fresh header must yield.
    EXPECT_EQ(v.w0.header, &r.header);
    EXPECT_EQ(v.w1.integer, 0);
    EXPECT_EQ(v.datatype, DT_BLOCK);
    EXPECT_EQ(v.flags, 0);
    EXPECT_EQ(v.slot, -1);
    EXPECT_EQ(r.header.task_id, 5);
    EXPECT_EQ(r.header.holders, 0);
}

TEST(Datatypes, NameTableHasTheSixtyFiveNames)
{
    std::set<std::string> distinct;
    for (int n = 0; n < DATATYPE_COUNT; n++) {
        // ASSERT and not EXPECT, because building a std::string from a null pointer is undefined.
        ASSERT_NE(dt_names[n], nullptr);
        const std::string name = dt_names[n];
        EXPECT_EQ(name.back(), '!') << n;
        distinct.insert(name);
    }
    // A set drops duplicates, so 65 here means that no two datatypes share a name.
    EXPECT_EQ(distinct.size(), 65u);

    const struct {
        unsigned n;
        const char* name;
    } cases[] = {
        {DT_NONE, "none!"},          {DT_LIT_STRING, "lit-string!"}, {DT_MONEY, "money!"},
        {DT_UNICODE, "unicode!"},    {DT_SET_BLOCK, "set-block!"},   {DT_LIT_PAREN, "lit-paren!"},
        {DT_DATATYPE, "datatype!"},  {DT_KWATZ, "kwatz!"},          {DT_REFINEMENT, "refinement!"},
        {DT_JIT, "jit!"},            {DT_TASK_ID, "task-id!"},       {DT_NODE, "node!"},
        {DT_COMMENT, "comment!"},    {DT_EVENT, "event!"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(dt_names[c.n], c.name) << c.n;
}

TEST(Datatypes, NameLookupIsBoundsChecked)
{
    // 64 is the last valid number and 65 the first outside the table; the larger values must not
    // index it either.
    EXPECT_STREQ(dt_name(64), "event!");
    for (unsigned n : {65u, 200u, unsigned{LOCAL_WORD}, 0xFFFFu})
        EXPECT_STREQ(dt_name(n), "unknown!") << n;
}

static std::set<unsigned> members(bool (*in)(unsigned))
{
    std::set<unsigned> s;
    // Covers far more than the 64 bits of a mask. On x86-64 a plain shift takes its count modulo
    // 64, so without a range check 78 would pass as 78 - 64 = 14, which is a heap type.
    for (unsigned n = 0; n < 0x10000; n++)
        if (in(n))
            s.insert(n);
    return s;
}

TEST(Datatypes, GroupsHoldExactlyTheirMembers)
{
    const std::set<unsigned> heap{14, 16, 17, 18, 19, 20, 21, 23, 26, 27, 28, 31, 32, 36, 37, 38,
                                  39, 40, 42, 49, 50, 51, 53, 54, 55, 56, 58, 59, 60, 61, 62, 63};
    // The string and block series are all heap types as well, while the word types below share no
    // number with the heap set.
    const std::set<unsigned> strings{14, 16, 17, 18, 19, 20, 21, 23, 42, 63};
    const std::set<unsigned> blocks{28, 32, 36, 37, 38, 39};
    const std::set<unsigned> words{22, 44, 45, 46, 47, 48};

    // Every number up to 0xFFFF, so internal codes are shown to be outside.
    EXPECT_EQ(members([](unsigned n) { return is_heap(n); }), heap);
    EXPECT_EQ(members([](unsigned n) { return is_string_series(n); }), strings);
    EXPECT_EQ(members([](unsigned n) { return is_block_series(n); }), blocks);
    EXPECT_EQ(members([](unsigned n) { return is_word_like(n); }), words);

    // The VM's mask test agrees with the set.
    for (unsigned n = 0; n < 64; n++)
        EXPECT_EQ((HEAP_MASK >> n) & 1, heap.count(n)) << n;
    EXPECT_EQ(RESERVED_PAREN_MASK, type_bit(33) | type_bit(34) | type_bit(35));
}

TEST(Datatypes, BootTextDefinesEveryWordButDatatypeInOrder)
{
    const std::string text = make_datatypes();
    // rfind with position 0 tries a match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("none!:\tmake datatype!\t0 unset!:\tmake datatype!\t1 ", 0), 0u);

    // Split into entries "name:\tmake datatype!\tN ".
    std::vector<std::pair<std::string, int>> entries;
    size_t at = 0;
    while (at < text.size()) {
        const size_t colon = text.find(":\tmake datatype!\t", at);
        // Stops the test on a malformed entry, since the offsets computed next would be
        // meaningless.
        ASSERT_NE(colon, std::string::npos) << text.substr(at);
        const size_t number = colon + std::strlen(":\tmake datatype!\t");
        const size_t space = text.find(' ', number);
        ASSERT_NE(space, std::string::npos);
        entries.emplace_back(text.substr(at, colon - at), std::stoi(text.substr(number, space - number)));
        // Every entry ends in a space, the last one included, so after it at equals the text's
        // size and the loop ends.
        at = space + 1;
    }

    // These numbers have names in the table, but no word is defined for them in the boot text.
    const std::set<int> reserved{7, 12, 25, 29, 30, 33, 34, 35, 52, 64};
    std::vector<int> expected;
    for (int n = 0; n < DATATYPE_COUNT; n++)
        if (!reserved.count(n) && n != DT_DATATYPE)
            expected.push_back(n);

    // The loop below indexes expected by the entry number, so the sizes must match first.
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); i++) {
        const int n = expected[i];
        EXPECT_EQ(entries[i].second, n);
        // The boot text spells this one word in capitals although the name table holds "kwatz!".
        EXPECT_EQ(entries[i].first, n == DT_KWATZ ? "KWATZ!" : dt_names[n]);
    }
}

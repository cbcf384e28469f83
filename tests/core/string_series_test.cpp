// String series: editing with room on both sides, exact and wildcard
// searches, and the 32-bit position limit.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/script_fixture.h"

namespace {

tvalue at(tvalue v, int32_t position)
{
    v.w1.half.low = position;
    return v;
}

// The same value at a position, as an address (valid for a few calls).
const tvalue* ptr(const tvalue& v, int32_t position)
{
    static tvalue ring[4];
    static int next = 0;
    tvalue* p = &ring[next++ % 4];
    *p = at(v, position);
    return p;
}

std::string whole(const tvalue& v)
{
    const string_instance* s = string_of(&v);
    return std::string(s->bytes + s->head, static_cast<size_t>(s->tail - s->head));
}

}  // namespace

TEST(Wildcard, MatchesTheStartOfTheText)
{
    const struct {
        const char* text;
        const char* pattern;
        bool exact;
        int end;  // bytes matched; -1 for no match
    } cases[] = {
        {"abcabc", "a*c", true, 3},  // each star takes as little as it can
        {"abcabc", "a*", true, 6},   // a last star takes the rest
        {"abcabc", "*", true, 6},
        {"abc", "a?c", true, 3},
        {"abc", "a?d", true, -1},
        {"abc", "abcd", true, -1},
        {"abc", "abc**", true, 3},   // text used up, the rest all stars
        {"abc", "ab", true, 2},      // need not reach the end
        {"xxbc", "*bc", true, 4},
        {"aab", "*ab", true, 3},
        {"xa", "*ab", true, -1},
        {"ABC", "a*C", true, -1},
        {"ABC", "a*c", false, 3},
        {"a*b", "a*b", true, 3},     // no escape: * in the text is a byte
        {"", "*", true, 0},
        {"", "?", true, -1},
        {"abcbd", "a*b?", true, 3},
        {"\xC0x", "\xE0?", false, -1}, // folding is ASCII only
    };
    for (const auto& c : cases) {
        const int64_t tl = static_cast<int64_t>(std::strlen(c.text)), pl = static_cast<int64_t>(std::strlen(c.pattern));
        const char* end = c.exact ? memwcmp_case(c.text, tl, c.pattern, pl) : memwcmp(c.text, tl, c.pattern, pl);
        EXPECT_EQ(end ? end - c.text : -1, c.end) << c.text << " / " << c.pattern;
    }
}

TEST(StringFind, ExactAndWildcardSearches)
{
    enum op { FIND, MATCH, BACK, LAST, WILD, WILD_MATCH, WILD_BACK, WILD_LAST };
    const struct {
        op kind;
        const char* text;
        int32_t position;
        const char* searched;
        bool exact;
        int32_t found;  // new position; -1 when not found
    } cases[] = {
        {FIND, "abcabc", 1, "bc", true, 1},
        {FIND, "abcabc", 2, "bc", true, 4},
        {FIND, "abcABC", 1, "abc", false, 3},
        {FIND, "abcABC", 1, "abc", true, -1},
        {FIND, "abc", 0, "", true, -1},
        {FIND, "abc", 3, "c", true, -1},
        {MATCH, "abcabc", 0, "ab", true, 2},
        {MATCH, "abcabc", 1, "ab", true, -1},
        {MATCH, "ab", 1, "bc", true, -1},
        {BACK, "abcabc", 5, "bc", true, 1},  // must end at or before the position
        {BACK, "abcabc", 6, "bc", true, 4},
        {LAST, "abcabc", 0, "ab", true, 3},
        {LAST, "abcabc", 4, "ab", true, -1},
        {WILD, "abcabc", 0, "b*c", true, 1},
        {WILD_MATCH, "abcabc", 0, "a*c", true, 3},
        {WILD, "xxbc", 0, "*bc", true, 0},   // a leading star keeps the position
        {WILD, "xxbc", 1, "*", true, 1},
        {WILD, "abc", 3, "*", true, 3},      // only stars match even at the tail
        {WILD, "abc", 3, "c", true, -1},
        {WILD, "abc", 0, "", true, -1},
        {WILD_MATCH, "abc", 1, "b*", true, 3},  // a last star: to the tail
        {WILD, "aXbYc", 0, "x?y", false, 1},
        {WILD_BACK, "abcabc", 5, "a?c", true, 0},  // the window ends at the position
        {WILD_BACK, "abcabc", 6, "a?c", true, 3},
        {WILD_LAST, "abcabc", 0, "b?", true, 4},
        {WILD_LAST, "abcabc", 5, "b?", true, -1},
    };
    for (const auto& c : cases) {
        script_state s;
        tvalue v = at(s.str(c.text), c.position);
        const tvalue searched = s.str(c.searched);
        bool ok = false;
        switch (c.kind) {
        case FIND: ok = find_string(&v, &searched, c.exact, false); break;
        case MATCH: ok = find_string(&v, &searched, c.exact, true); break;
        case BACK: ok = find_back_string(&v, &searched, c.exact); break;
        case LAST: ok = find_last_string(&v, &searched, c.exact); break;
        case WILD: ok = find_string_wild(&v, &searched, c.exact, false); break;
        case WILD_MATCH: ok = find_string_wild(&v, &searched, c.exact, true); break;
        case WILD_BACK: ok = find_back_string_wild(&v, &searched, c.exact); break;
        case WILD_LAST: ok = find_last_string_wild(&v, &searched, c.exact); break;
        }
        SCOPED_TRACE(std::string(c.text) + " / " + c.searched + " kind " + std::to_string(c.kind));
        EXPECT_EQ(ok, c.found >= 0);
        if (c.found >= 0)
            EXPECT_EQ(cell_position(&v), c.found);
        else
            EXPECT_EQ(v.w0.pointer, nullptr);
    }
}

TEST(StringSelect, TheByteAfterTheMatch)
{
    const struct {
        bool last;
        const char* text;
        int32_t position;
        const char* searched;
        int expected;
    } cases[] = {
        {false, "abc", 0, "c", -1},  // the match is the last byte
        {false, "abc", 0, "b", 'c'},
        {false, "abc", 0, "", 'a'},
        {false, "abc", 3, "", -1},
        {false, "aBcb", 0, "b", 'c'},
        {true, "abcab", 0, "ab", -1},  // the last match decides
        {true, "abcabx", 0, "ab", 'x'},
        {true, "abcabx", 2, "bc", -1},
    };
    for (const auto& c : cases) {
        script_state s;
        const tvalue v = at(s.str(c.text), c.position);
        const tvalue searched = s.str(c.searched);
        EXPECT_EQ(c.last ? select_last_string(&v, &searched, false) : select_string(&v, &searched, false), c.expected)
            << c.text << " / " << c.searched;
    }
}

TEST(StringPick, IndexesFromThePosition)
{
    script_state s;
    const tvalue v = at(s.str("abcd"), 1);
    EXPECT_EQ(pick_string(&v, 1), 'b');
    EXPECT_EQ(pick_string(&v, 3), 'd');
    EXPECT_EQ(pick_string(&v, 4), -1);
    EXPECT_EQ(pick_string(&v, 0), -1);
    EXPECT_EQ(pick_string(&v, -1), 'a');
    EXPECT_EQ(pick_string(&v, -2), -1);
    const tvalue high = s.str("\xff");
    EXPECT_EQ(pick_string(&high, 1), 255);
}

TEST(StringEdit, RemovalAndInsertionUseTheRoomOnBothSides)
{
    script_state s;
    tvalue v = s.str("0123456789");
    string_instance* r = string_of(&v);
    const int64_t size = r->size;
    remove_string(s.Z, &v, 3);
    EXPECT_EQ(r->head, 3);  // removal at the head only advances it
    EXPECT_EQ(whole(v), "3456789");
    const tvalue ab = s.str("ab");
    insert_string(s.Z, ptr(v, 1), &ab, 1);  // front half: uses the head's room
    EXPECT_EQ(whole(v), "3ab456789");
    EXPECT_EQ(r->head, 1);
    EXPECT_EQ(r->size, size);

    const struct {
        int32_t position;
        int64_t count;
        const char* expected;
    } removals[] = {
        {8, 5, "3ab45678"},   // up to the tail
        {1, 2, "345678"},     // near the front
        {4, 1, "34568"},      // near the back
        {3, -2, "368"},       // before the position
        {1, -4, "68"},        // before the position, from the head
    };
    for (const auto& c : removals) {
        remove_string(s.Z, ptr(v, c.position), c.count);
        EXPECT_EQ(whole(v), c.expected);
        EXPECT_EQ(r->bytes[r->tail], 0);
    }
}

TEST(StringEdit, InsertionGrowsAndRepeats)
{
    script_state s;
    tvalue v = s.str("abcd");
    const tvalue x = s.str("xy");
    insert_string(s.Z, ptr(v, 3), &x, 3);  // back half, no room: size + n
    EXPECT_EQ(whole(v), "abcxyxyxyd");
    EXPECT_EQ(string_of(&v)->size, 5 + 6);
    const tvalue z = s.str("z");
    insert_string(s.Z, ptr(v, 0), &z, 1);  // n below the size: doubles
    EXPECT_EQ(whole(v), "zabcxyxyxyd");
    EXPECT_EQ(string_of(&v)->size, 22);
}

TEST(StringEdit, InsertingAStringIntoItself)
{
    const struct {
        int32_t target, source;
        const char* expected;
    } cases[] = {
        {3, 0, "abcabcdefdef"},  // the source straddles the insertion point
        {3, 3, "abcdefdef"},     // the source lies after it
        {6, 0, "abcdefabcdef"},  // before it
        {0, 4, "efabcdef"},
    };
    for (const auto& c : cases) {
        for (int64_t head_room : {0, 2, 8}) {
            script_state s;
            const std::string padded = std::string(static_cast<size_t>(head_room), '-') + "abcdef";
            tvalue v = s.str(padded.c_str());
            remove_string(s.Z, &v, head_room);
            insert_string(s.Z, ptr(v, c.target), ptr(v, c.source), 1);
            EXPECT_EQ(whole(v), c.expected) << c.target << " " << c.source << " room " << head_room;
        }
    }
}

TEST(StringEdit, AppendingUsesTheRoomAndGrowsExactly)
{
    script_state s;
    string_instance* r = make_string(s.Z, nullptr, 10);
    enter_new(s.Z, &r->header);
    char* const buffer = r->bytes;
    append_string(s.Z, r, "hello", 5);
    append_string(s.Z, r, "world", 5);
    EXPECT_EQ(r->bytes, buffer);
    EXPECT_EQ(r->size, 11);
    append_string_dup(s.Z, r, "ab", 2, 3);
    EXPECT_EQ(r->size, 17);
    EXPECT_STREQ(r->bytes, "helloworldababab");
    // Appending a string's own bytes to it.
    append_string(s.Z, r, r->bytes, 5);
    EXPECT_STREQ(r->bytes, "helloworldabababhello");
}

TEST(StringCopy, RangesAndPositions)
{
    script_state s;
    tvalue v = s.str("abcdef");
    string_of(&v)->comment_style = 2;
    string_instance* c = copy_string(s.Z, ptr(v, 2));
    enter_new(s.Z, &c->header);
    EXPECT_STREQ(c->bytes, "cdef");
    EXPECT_EQ(c->size, 5);
    EXPECT_EQ(c->comment_style, 2);
    string_instance* past = copy_string(s.Z, ptr(v, 9));
    enter_new(s.Z, &past->header);
    EXPECT_EQ(past->tail, 0);
    string_instance* range = copy_string_range(s.Z, string_of(&v), 1, 3);
    enter_new(s.Z, &range->header);
    EXPECT_STREQ(range->bytes, "bcd");
    string_instance* cut = copy_string_range(s.Z, string_of(&v), 4, 100);
    enter_new(s.Z, &cut->header);
    EXPECT_STREQ(cut->bytes, "ef");
    EXPECT_EQ(cut->size, 3);
}

// Positions are 32-bit: a string never grows past 2^31 - 1 bytes, and the
// refusal leaves it as it was.
TEST(StringLimit, GrowthPastTheLimitIsRefused)
{
    script_state s;
    tvalue v = s.str("abc");
    string_instance* r = string_of(&v);
    const uint64_t bytes = s.Z->G->bytes;
    EXPECT_EQ(s.run([&] { append_string_dup(s.Z, r, "0123456789abcdef", 16, int64_t{1} << 27); }), JUMP_TOO_BIG);
    EXPECT_EQ(s.run([&] { insert_string(s.Z, &v, &v, int64_t{1} << 30); }), JUMP_TOO_BIG);
    EXPECT_EQ(s.run([&] { make_string(s.Z, nullptr, int64_t{1} << 31); }), JUMP_TOO_BIG);
    EXPECT_EQ(s.Z->G->bytes, bytes);
    EXPECT_EQ(whole(v), "abc");
}

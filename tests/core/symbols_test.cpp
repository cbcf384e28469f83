// The vocabulary, the interned strings, the hash and case folding.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/script_fixture.h"

// Tests name hashing, ASCII case folding and the two interning tables, one for words and one for
// byte strings. Each table test builds its own script_state, so counters such as entry_count and
// text_used start afresh. A word goes in through secure_word, which returns the symbol of the
// exact spelling and writes the symbol of the lower-case form through its pointer; symbol_text
// leads back from a symbol to its text. Many checks intern a name twice and compare the results,
// which shows that symbols and offsets stay the same while the tables grow.
TEST(Hash, SignedBytesOverTheFirstNineteen)
{
    // The hash starts at 0 and takes hash * 31 + byte for each byte in 32-bit unsigned arithmetic,
    // so "ab" gives 97 * 31 + 98 = 3105. Bytes count as signed: 0x80 adds -128, not 128.
    const struct {
        std::string bytes;
        uint32_t hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 97 * 31 + 98},
        {"\xff", 0xFFFFFFFFu},                       // -1 as a signed byte
        {"a\x80", 97u * 31u + static_cast<uint32_t>(-128)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(symbol_hash(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.hash) << c.bytes;
    // Bytes after the nineteenth do not count.
    const std::string a = "abcdefghijklmnopqrsXYZ", b = "abcdefghijklmnopqrs123";
    EXPECT_EQ(symbol_hash(a.data(), 22), symbol_hash(b.data(), 22));
    // These texts differ in byte eighteen, 'r' against 'X', which still lies inside the hashed
    // part.
    EXPECT_NE(symbol_hash(a.data(), 18), symbol_hash("abcdefghijklmnopqX", 18));
}

TEST(Folding, OnlyAsciiLettersFold)
{
    // '[' follows 'Z' and '@' precedes 'A' in ASCII, so they catch a range check that is off by
    // one at either end.
    char text[] = "AbZ[\xC0\xE9@z";
    lowercase(text, sizeof text - 1);
    EXPECT_STREQ(text, "abz[\xC0\xE9@z");
    EXPECT_EQ(z_strncmp("HeLLo", "hello", 5), 0);
    // The result is the difference of the first two folded bytes that differ, so 'C' counts as 'c'
    // and the value is -1.
    EXPECT_EQ(z_strncmp("abC", "abd", 3), 'c' - 'd');
    EXPECT_EQ(z_strncmp("a\0b", "a\0c", 3), 'b' - 'c');  // does not stop at 0
    EXPECT_EQ(z_strncmp("\xC0", "\xE0", 1), 0xC0 - 0xE0); // no folding outside ASCII
    EXPECT_EQ(wordcmp("PRINT", "print", 5), 0);
    EXPECT_NE(wordcmp("prinT", "prinx", 5), 0);
}

TEST(Vocabulary, CaseVariantsShareOneCanonicalSymbol)
{
    script_state s;
    uint32_t c1 = 0, c2 = 0, c3 = 0;
    // The first call meets only "Print", yet c1 must already name the lower-case text "print".
    const uint32_t s1 = secure_word(s.Z, "Print", &c1);
    const uint32_t s2 = secure_word(s.Z, "print", &c2);
    const uint32_t s3 = secure_word(s.Z, "PRINT", &c3);
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(c2, c3);
    EXPECT_STREQ(symbol_text(s.Z, c1), "print");
    // A word written in lower case is its own canonical form, so both roles share one symbol.
    EXPECT_EQ(s2, c1);
    EXPECT_NE(s1, s2);
    EXPECT_NE(s1, s3);
    EXPECT_NE(s2, s3);
    EXPECT_STREQ(symbol_text(s.Z, s1), "Print");
    EXPECT_STREQ(symbol_text(s.Z, s3), "PRINT");

    // Interning again gives the same symbols and stores nothing new.
    const uint32_t used = s.Z->G->vocabulary->text_used;
    for (const char* name : {"Print", "print", "PRINT"}) {
        uint32_t c = 0;
        const uint32_t sp = secure_word(s.Z, name, &c);
        EXPECT_EQ(c, c1);
        EXPECT_STREQ(symbol_text(s.Z, sp), name);
    }
    EXPECT_EQ(s.Z->G->vocabulary->text_used, used);
    // Entries count canonical words, not spellings: three spellings of one word make one entry.
    EXPECT_EQ(s.Z->G->vocabulary->entry_count, 1u);
}

TEST(Vocabulary, SpellingsAreCutTo255Bytes)
{
    script_state s;
    const std::string long_word(300, 'q'), cut(255, 'q');
    tvalue a{}, b{};
    // 300 and 255 letters come down to the same 255 bytes, so both calls must agree.
    EXPECT_EQ(secure_word_cell(s.Z, long_word.c_str(), &a), secure_word_cell(s.Z, cut.c_str(), &b));
    EXPECT_EQ(word_canonical(&a), word_canonical(&b));
    // The cell's length is the interned length, never the text's.
    EXPECT_EQ(word_length(&a), 255u);
    EXPECT_EQ(std::string(symbol_text(s.Z, word_spelling(&a))), cut);
}

TEST(Vocabulary, WordsSharingTheirHashedPrefixStayApart)
{
    script_state s;
    // The first name has nineteen letters and the others add one more, so all three have the same
    // symbol_hash. Telling them apart takes a comparison of the whole text.
    const char* names[] = {"abcdefghijklmnopqrs", "abcdefghijklmnopqrst", "abcdefghijklmnopqrsu"};
    uint32_t symbols[3];
    for (int i = 0; i < 3; i++)
        secure_word(s.Z, names[i], &symbols[i]);
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(symbol_text(s.Z, symbols[i]), names[i]);
        uint32_t again = 0;
        secure_word(s.Z, names[i], &again);
        EXPECT_EQ(again, symbols[i]);
    }
}

TEST(Vocabulary, DoublingKeepsEverySymbol)
{
    script_state s;
    // The pointer is kept across the growth below: the table may move its slots and text, but its
    // own record has to stay in place.
    vocabulary* v = s.Z->G->vocabulary;
    std::vector<uint32_t> canonical, spelling;
    for (int i = 0; i < 1025; i++) {
        const std::string name = "Word" + std::to_string(i);
        uint32_t c = 0;
        spelling.push_back(secure_word(s.Z, name.c_str(), &c));
        canonical.push_back(c);
        // 1024 entries fill exactly half of 2048 slots and do not yet trigger growth; the 1025th
        // entry doubles the table to 4096.
        if (i == 1023) {
            EXPECT_EQ(v->slot_count, 2048u);
        }
    }
    EXPECT_EQ(v->slot_count, 4096u);
    EXPECT_GT(v->text_capacity, 4096u);  // the text grew too
    for (int i = 0; i < 1025; i++) {
        const std::string name = "Word" + std::to_string(i);
        uint32_t c = 0;
        EXPECT_EQ(secure_word(s.Z, name.c_str(), &c), spelling[i]);
        EXPECT_EQ(c, canonical[i]);
    }
}

TEST(Vocabulary, ANameTakenFromTheVocabularyItselfIsSafe)
{
    script_state s;
    uint32_t c = 0;
    const uint32_t first = secure_word(s.Z, "Alpha", &c);
    // Fill the text so that the next interning has to move it.
    for (int i = 0; s.Z->G->vocabulary->text_used + 600 < s.Z->G->vocabulary->text_capacity; i++)
    {
        // Each number makes a name not seen before, so text_used rises on every pass and the loop
        // ends once 600 bytes or fewer are free.
        std::string name = std::to_string(i);
        name.insert(0, 1, 'w');
        secure_word(s.Z, name.c_str(), &c);
    }
    // The argument points into the table's own text. If interning moved that text before it had
    // finished with the name, the pointer would dangle.
    const uint32_t again = secure_word(s.Z, symbol_text(s.Z, first), &c);
    EXPECT_EQ(again, first);
}

TEST(Vocabulary, TheEmptyTextIsOneSymbol)
{
    script_state s;
    tvalue a{}, b{};
    secure_word_cell(s.Z, "", &a);
    // Measured after the first interning, which may store something; the second must add nothing.
    const uint32_t used = s.Z->G->vocabulary->text_used;
    secure_word_cell(s.Z, "", &b);
    EXPECT_EQ(word_canonical(&a), word_canonical(&b));
    EXPECT_EQ(word_spelling(&a), word_spelling(&b));
    EXPECT_EQ(word_length(&a), 0u);
    EXPECT_EQ(s.Z->G->vocabulary->text_used, used);
    EXPECT_STREQ(symbol_text(s.Z, word_spelling(&a)), "");
}

TEST(Strings, InterningIsExactAndStable)
{
    script_state s;
    const uint32_t abc = secure_string(s.Z, "abc", 3);
    EXPECT_EQ(secure_string(s.Z, "abc", 3), abc);
    // Unlike words, strings do not fold case, and a shorter prefix is a separate entry.
    EXPECT_NE(secure_string(s.Z, "ABC", 3), abc);
    EXPECT_NE(secure_string(s.Z, "ab", 2), abc);
    const char bytes[] = {'a', 0, 'b'};
    const uint32_t with_zero = secure_string(s.Z, bytes, 3);
    EXPECT_EQ(secure_string(s.Z, bytes, 3), with_zero);
    // Compared by length, since a C string comparison would stop at the zero byte and miss the
    // 'b'.
    EXPECT_EQ(std::memcmp(interned_text(s.Z, with_zero), bytes, 3), 0);
}

TEST(Strings, TheEmptyTextIsInternedOnce)
{
    script_state s;
    strings_table* t = s.Z->G->strings;
    const uint32_t first = secure_string(s.Z, "", 0);
    const uint32_t entries = t->entry_count, used = t->text_used;
    // 5000 exceeds the 2048 slots, so storing a new entry on each call would show up as growth
    // below.
    for (int i = 0; i < 5000; i++)
        EXPECT_EQ(secure_string(s.Z, "", 0), first);
    EXPECT_EQ(t->entry_count, entries);
    EXPECT_EQ(t->text_used, used);
    EXPECT_EQ(t->slot_count, 2048u);
    EXPECT_STREQ(interned_text(s.Z, first), "");
}

TEST(Strings, GrowingTextAndSlotsKeepOffsets)
{
    script_state s;
    std::vector<std::pair<std::string, uint32_t>> kept;
    for (int i = 0; i < 3000; i++) {
        // Twenty x's cover all nineteen bytes that symbol_hash reads, so these texts share one
        // symbol_hash and differ only in the digits.
        const std::string text = std::string(20, 'x') + std::to_string(i);
        kept.emplace_back(text, secure_string(s.Z, text.data(), static_cast<uint32_t>(text.size())));
    }
    // 3000 entries are more than half of 4096 slots, hence at least 8192.
    EXPECT_GE(s.Z->G->strings->slot_count, 8192u);
    for (const auto& [text, offset] : kept) {
        EXPECT_EQ(secure_string(s.Z, text.data(), static_cast<uint32_t>(text.size())), offset);
        EXPECT_EQ(std::string(interned_text(s.Z, offset)), text);
    }
}

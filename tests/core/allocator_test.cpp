// The allocator: its byte count, its refused sizes and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "script/core/jump.h"
#include "tests/core/fixture.h"

TEST(Allocator, CountsTheBytesInUse)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;

    char* p = static_cast<char*>(z_calloc_(Z, 100));
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(p[i], 0);
    EXPECT_EQ(Z->G->bytes, start + 100);

    p = static_cast<char*>(z_realloc_(Z, p, 100, 300));
    p[299] = 1;
    EXPECT_EQ(Z->G->bytes, start + 300);

    p = static_cast<char*>(z_realloc_(Z, p, 300, 40));
    EXPECT_EQ(Z->G->bytes, start + 40);

    EXPECT_EQ(z_realloc_(Z, p, 40, 0), nullptr);
    EXPECT_EQ(Z->G->bytes, start);

    void* q = z_realloc_(Z, nullptr, 0, 16);  // a null block allocates
    EXPECT_EQ(Z->G->bytes, start + 16);
    z_free_(Z, q, 16);
    EXPECT_EQ(Z->G->bytes, start);
}

// Freed small records are handed out again: each comes back zeroed, large
// enough for the size asked (the sanitizer build checks every byte), and
// counted, even when its owner gave a smaller size than it had when it freed
// it, and a record handed out again still grows and frees as any other.
TEST(Allocator, FreedRecordsComeBackZeroedAndLargeEnough)
{
    const struct {
        uint64_t made, freed_as, asked;
    } cases[] = {
        {16, 16, 16},    {24, 24, 17},   {40, 40, 32},   {40, 40, 40}, {200, 8, 200},
        {200, 8, 1},     {512, 512, 512}, {520, 520, 513}, {48, 48, 64}, {1, 1, 16},
        {40, 64, 64},    {24, 32, 32},
    };
    test_state t;
    interpreter_state* Z = t.Z;
    const uint64_t start = Z->G->bytes;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.made << " freed as " << c.freed_as << ", asked " << c.asked);
        std::vector<unsigned char*> made;
        for (int i = 0; i < 5; i++) {
            auto* p = static_cast<unsigned char*>(z_calloc_(Z, c.made));
            std::memset(p, 0xA5, c.made);
            made.push_back(p);
        }
        Z->G->bytes -= 5 * (c.made - c.freed_as);  // only the size the owner gives leaves the count
        for (auto* p : made)
            z_free_(Z, p, c.freed_as);
        EXPECT_EQ(Z->G->bytes, start);
        for (int i = 0; i < 5; i++) {
            auto* p = static_cast<unsigned char*>(z_calloc_(Z, c.asked));
            for (uint64_t k = 0; k < c.asked; k++)
                ASSERT_EQ(p[k], 0) << "byte " << k;
            std::memset(p, 0x5A, c.asked);
            EXPECT_EQ(Z->G->bytes, start + c.asked);
            p = static_cast<unsigned char*>(z_realloc_(Z, p, c.asked, c.asked + 600));
            EXPECT_EQ(p[c.asked - 1], 0x5A);
            std::memset(p, 1, c.asked + 600);
            z_free_(Z, p, c.asked + 600);
            EXPECT_EQ(Z->G->bytes, start);
        }
    }
}

// Sizes the allocator must not try: the two refused ones jump with
// JUMP_TOO_BIG after one line; one the system cannot give jumps with
// JUMP_NO_MEMORY. Nothing changes: the old block, its bytes, the count.
TEST(Allocator, RefusedAndImpossibleSizesJumpAndChangeNothing)
{
    const struct {
        uint64_t size;
        int code;
        const char* line;
    } cases[] = {
        {REFUSED_SIZE_1, JUMP_TOO_BIG, "** Internal error: memory chunk too big\n"},
        {REFUSED_SIZE_2, JUMP_TOO_BIG, "** Internal error: memory chunk too big\n"},
        {(uint64_t{1} << 63) + 5, JUMP_NO_MEMORY, ""},
    };
    test_state t;
    interpreter_state* Z = t.Z;
    for (const auto& c : cases) {
        char* block = static_cast<char*>(z_calloc_(Z, 8));
        block[7] = 'z';
        const uint64_t before = Z->G->bytes;

        testing::internal::CaptureStderr();
        const int grow = protect(Z, 0, [&] { block = static_cast<char*>(z_realloc_(Z, block, 8, c.size)); });
        const int make = protect(Z, 0, [&] { (void)z_calloc_(Z, c.size); });
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(grow, c.code);
        EXPECT_EQ(make, c.code);
        EXPECT_EQ(err, std::string(c.line) + c.line);
        EXPECT_EQ(Z->G->bytes, before);
        EXPECT_EQ(block[7], 'z');  // still the old, live block
        EXPECT_EQ(Z->jump, nullptr);
        z_free_(Z, block, 8);
    }
}

TEST(Allocator, GrowthGivesRoomFromAnEmptyCapacity)
{
    const struct {
        uint64_t from, to;
    } cases[] = {{0, 4}, {1, 4}, {2, 4}, {3, 6}, {4, 8}, {32768, 65536}};
    for (const auto& c : cases)
        EXPECT_EQ(grown_capacity(c.from), c.to) << c.from;
}

TEST(Allocator, ArraysIndexedBy32BitsStopGrowingBefore2To31)
{
    test_state t;
    interpreter_state* Z = t.Z;
    tvalue* cells = nullptr;
    uint32_t capacity = 0x40000000;  // doubling would pass INT32_MAX
    testing::internal::CaptureStderr();
    const int code = protect(Z, 0, [&] { grow_array(Z, cells, capacity); });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, JUMP_TOO_BIG);
    EXPECT_EQ(capacity, 0x40000000u);
    EXPECT_EQ(cells, nullptr);

    EXPECT_EQ(array_bytes(uint64_t{1} << 62, 24), REFUSED_SIZE_1);
    EXPECT_EQ(array_bytes(1000, 24), 24000u);
}

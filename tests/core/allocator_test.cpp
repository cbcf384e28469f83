// The allocator: its byte count, its refused sizes and its failures.
#include <gtest/gtest.h>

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

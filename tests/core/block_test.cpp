// Making blocks and appending to them: growth from no room at all.
#include <gtest/gtest.h>

#include "script/core/context.h"
#include "tests/core/fixture.h"

// A block of capacity 0 (make block! 0, or -1 after its message) gets room
// on its first append; later appends keep doubling.
TEST(Block, AppendGivesRoomToABlockWithoutCells)
{
    const struct {
        int32_t count;
        const char* out;
    } cases[] = {{0, ""}, {-1, "**** make_block: Invalid size ****\n"}};
    for (const auto& c : cases) {
        test_state t;
        interpreter_state* Z = t.Z;
        // The message about the invalid size goes to standard output, so the capture has to begin
        // before make_block runs.
        testing::internal::CaptureStdout();
        block_instance* b = make_block(Z, c.count);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        enter_new(Z, &b->header);
        EXPECT_EQ(b->capacity, 0);
        EXPECT_EQ(b->cells, nullptr);

        // Nine appends go through each growth step from nothing: capacity 4 at the first, 8 at the
        // fifth and 16 at the ninth.
        for (int i = 0; i < 9; i++) {
            tvalue v = make_integer(i);
            // Alternating flags show that stored cells keep more than their datatype and number,
            // also after growth has moved them.
            v.flags = static_cast<uint16_t>(i & 1);
            tvalue* stored = append_block(Z, b, &v);
            EXPECT_EQ(stored, &b->cells[i]);
        }
        EXPECT_EQ(b->capacity, 16);
        for (int i = 0; i < 9; i++) {
            EXPECT_EQ(b->cells[i].w0.integer, i);
            EXPECT_EQ(b->cells[i].flags, i & 1);  // the whole cell is copied
        }
    }
}

TEST(Block, AppendToAFullBlockUsesTheRoomBeforeItsHead)
{
    test_state t;
    interpreter_state* Z = t.Z;
    block_instance* b = make_block(Z, 4);
    enter_new(Z, &b->header);
    for (int i = 0; i < 4; i++) {
        const tvalue v = make_integer(i);
        append_block(Z, b, &v);
    }
    // Tail and capacity are both 4, so the next append has no room behind it. Moving 2 and 3 to
    // the front frees cell 2 for the new value, and the capacity stays 4.
    b->head = 2;  // the first two cells were removed
    const tvalue v = make_integer(4);
    append_block(Z, b, &v);
    EXPECT_EQ(b->capacity, 4);
    EXPECT_EQ(b->head, 0);
    EXPECT_EQ(b->tail, 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(b->cells[i].w0.integer, i + 2);
}

TEST(Block, NewBlockStartsUncompiledAndBoundToTheCurrentContext)
{
    test_state t;
    interpreter_state* Z = t.Z;
    context_record* context = make_context(Z, 2, CONTEXT_ORDINARY, nullptr);
    Z->C = context;
    block_instance* b = make_block(Z, 3);
    enter_new(Z, &b->header);
    // Cleared before the context is freed below, so the interpreter state does not keep a pointer
    // to it.
    Z->C = nullptr;
    EXPECT_EQ(b->header.datatype, DT_BLOCK);
    EXPECT_EQ(b->header.self, &b->header);
    EXPECT_EQ(b->references, 1);
    EXPECT_EQ(b->context, context);
    EXPECT_EQ(b->last_instruction, -1);
    EXPECT_EQ(b->saved_top, -1);
    EXPECT_EQ(b->compiled, 0);
    EXPECT_EQ(b->code, nullptr);
    // The context was not passed to enter_new, so the test frees it itself.
    free_context(Z, context);
}

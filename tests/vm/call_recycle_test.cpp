// The recycle at a call's end searches the running records the call pushed;
// the records from before the call only when an older record came back to
// the journal during it. Each case reads the records it expects kept
// afterwards, so AddressSanitizer reports one that was freed.
#include <gtest/gtest.h>

#include "script/core/memory.h"
#include "tests/core/fixture.h"

namespace {

// A call record as a call pushes it: the tops of the other record stacks
// when it opened, and the journal range it opens.
void open_call_record(interpreter_state* Z)
{
    const int32_t c = push_ci(Z);
    Z->ci[c] = call_info{};
    Z->ci[c].new_base = Z->new_base;
    Z->ci[c].top_of_bi = Z->top_of_bi;
    Z->ci[c].top_of_wi = Z->top_of_wi;
    Z->ci[c].caller_top_of_collect = Z->top_of_collect;
    Z->ci[c].range_base = Z->new_index + 1;
    Z->new_base = Z->new_index + 1;
}

// The call's end: its result in register 0, the range recycled.
void end_call(interpreter_state* Z, const tvalue& result)
{
    Z->stack[0] = result;
    end_call_recycle(Z, &Z->stack[0]);
    Z->new_base = Z->ci[Z->top_of_ci].new_base;
    Z->top_of_ci--;
}

bool journalled(interpreter_state* Z, const tvalue& v)
{
    const int32_t slot = v.w0.header->slot;
    return slot >= 0 && slot <= Z->new_index && Z->new_values[slot] == v.w0.header;
}

}  // namespace

// Blocks the call itself runs or loops over, made in the call, are kept
// with the result; what nothing refers to is freed.
TEST(CallRecycle, KeepsTheRecordsTheCallOpened)
{
    test_state t;
    interpreter_state* Z = t.Z;
    open_call_record(Z);
    ASSERT_LT(Z->reentered_top, Z->new_base);  // nothing came back: the short search
    const tvalue made = fresh_block(Z);   // run inline by the call
    const tvalue cond = fresh_block(Z);   // a loop's condition in the call
    const tvalue filled = fresh_block(Z); // a block reduce is filling
    const tvalue text = fresh_string(Z, "in the made block");
    append_block(Z, as_block(made), &text);
    fresh_string(Z, "garbage");
    const tvalue result = fresh_string(Z, "result");
    const int32_t b = push_bi(Z);
    Z->bi[b] = block_info{};
    Z->bi[b].B = as_block(made);
    const int32_t w = push_wi(Z);
    Z->wi[w] = while_info{};
    Z->wi[w].condition = as_block(cond);
    const int32_t c = push_collect(Z);
    Z->collect[c] = as_block(filled);
    const uint64_t before = Z->G->bytes;

    end_call(Z, result);

    EXPECT_EQ(Z->G->bytes, before - (sizeof(string_instance) + 8));
    for (const tvalue* v : {&made, &cond, &filled, &text, &result})
        EXPECT_TRUE(journalled(Z, *v));
    EXPECT_EQ(Z->new_values[Z->new_index], result.w0.header);
    EXPECT_STREQ(text_of(as_block(made)->cells[0]), "in the made block");
    Z->top_of_bi = Z->top_of_wi = Z->top_of_collect = -1;
}

// A block that was running before the call, held only by a block the call
// lets go of: it comes back to the journal as that block's content, not
// marked, and only the running record from before the call refers to it.
TEST(CallRecycle, KeepsARunningBlockThatCameBackDuringTheCall)
{
    test_state t;
    interpreter_state* Z = t.Z;
    const tvalue holder = fresh_block(Z);
    const tvalue running = fresh_block(Z);
    const tvalue text = fresh_string(Z, "still running");
    append_block(Z, as_block(running), &text);
    append_block(Z, as_block(holder), &running);
    retain_value(Z, &holder);  // a word holds it, and through it the running block
    const int32_t b = push_bi(Z);  // the running block's inline run, from before the call
    Z->bi[b] = block_info{};
    Z->bi[b].B = as_block(running);
    ASSERT_EQ(running.w0.header->slot, -1);

    open_call_record(Z);
    release_to_journal(Z, &holder);  // the word lets go of the holder
    ASSERT_TRUE(journalled(Z, running));
    ASSERT_EQ(running.w0.header->marks & MARK_DEFERRED, 0);
    EXPECT_GE(Z->reentered_top, running.w0.header->slot);
    end_call(Z, fresh_string(Z, "result"));

    EXPECT_TRUE(journalled(Z, running));
    EXPECT_STREQ(text_of(as_block(running)->cells[0]), "still running");
    // Only what the recycle entered again lies below the mark now.
    EXPECT_EQ(Z->reentered_top, Z->new_index);

    // A later call that nothing came back in keeps the running block too
    // (it is the caller's now, below the range).
    open_call_record(Z);
    ASSERT_LT(Z->reentered_top, Z->new_base);
    end_call(Z, fresh_string(Z, "later"));
    EXPECT_TRUE(journalled(Z, running));
    EXPECT_STREQ(text_of(as_block(running)->cells[0]), "still running");
    Z->top_of_bi = -1;
}

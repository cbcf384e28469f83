// The interpreter state: what opening gives, the stacks and their growth.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "script/core/memory.h"
#include "script/vm/state.h"

// These tests open a state, give it stacks, and read its fields and its byte count directly. A
// state opens without stacks, so each test that needs them calls alloc_state_stacks after
// open_zarn. Teardown goes the other way, stacks first and state last, because the byte count that
// must fall back to zero is read through the state itself. The growth test reaches each stack
// through small functions that look the array up again at each call, since a push may move it.
TEST(State, OpenGivesTheStartingFieldsAndNoStacks)
{
    interpreter_state* Z = open_zarn(nullptr);
    ASSERT_NE(Z, nullptr);
    EXPECT_EQ(Z->G->main, Z);
    EXPECT_EQ(Z->G->tick, 200u);
    EXPECT_EQ(Z->G->ticks_left, 0);
    EXPECT_EQ(Z->G->bytes, 0u);
    EXPECT_EQ(Z->new_index, -1);
    EXPECT_EQ(Z->floor, -1);
    EXPECT_EQ(Z->top, -1);
    EXPECT_EQ(Z->immediate_run, 1);
    EXPECT_EQ(Z->auto_recycle, 1);
    EXPECT_EQ(Z->text_input, 0);
    EXPECT_EQ(Z->new_base, 0);
    EXPECT_EQ(Z->jump, nullptr);
    EXPECT_EQ(Z->stack, nullptr);
    EXPECT_EQ(Z->new_values, nullptr);
    EXPECT_EQ(Z->tokens, nullptr);
    // The header is a node! cell for the state, in no journal.
    EXPECT_EQ(Z->header.self, &Z->header);
    EXPECT_EQ(Z->header.datatype, DT_NODE);
    EXPECT_EQ(Z->header.slot, -1);
    EXPECT_EQ(Z->header.task_id, 0);
    free_open_state(Z, nullptr);
}

TEST(State, ChildStateIsCountedInItsParent)
{
    interpreter_state* parent = open_zarn(nullptr);
    // The parent gets its stacks first, so that the count taken next is not zero and the child's
    // cost has to show as a difference on top of it.
    alloc_state_stacks(parent, NEW_VALUES_SLOTS);
    const uint64_t before = parent->G->bytes;
    interpreter_state* child = open_zarn(parent);
    // A child costs its parent exactly the two records made for it. It has no stacks yet, and it
    // counts in a global record of its own, as the next line checks.
    EXPECT_EQ(parent->G->bytes, before + sizeof(interpreter_state) + sizeof(global_state));
    EXPECT_NE(child->G, parent->G);
    EXPECT_EQ(child->G->main, child);
    // The child is given back with its parent named, so that the same bytes leave the parent's
    // count. This has to come before the parent is freed.
    free_open_state(child, parent);
    EXPECT_EQ(parent->G->bytes, before);
    free_state_stacks(parent);
    EXPECT_EQ(parent->G->bytes, 0u);
    free_open_state(parent, nullptr);
}

TEST(State, StacksStartWithTheirCapacitiesAndEmpty)
{
    interpreter_state* Z = open_zarn(nullptr);
    alloc_state_stacks(Z, NEW_VALUES_SLOTS);
    // The tops are copied here, before anything is pushed. The decode buffer has no top, so its
    // row compares -1 with -1 and checks the size alone.
    const struct {
        const char* name;
        uint32_t size, expected;
        int32_t top, expected_top;
    } cases[] = {
        {"tokens", Z->tokens_size, 32, Z->top_of_tokens, -1},
        {"series", Z->series_size, 32, Z->top_of_series, -1},
        {"blocks", Z->blocks_size, 32, Z->top_of_blocks, 0},
        {"journal", Z->new_values_size, 32768, Z->new_index, -1},
        {"call info", Z->ci_size, 16, Z->top_of_ci, -1},
        {"block info", Z->bi_size, 16, Z->top_of_bi, -1},
        {"loops", Z->wi_size, 16, Z->top_of_wi, -1},
        {"collect", Z->collect_size, 16, Z->top_of_collect, -1},
        {"kinds", Z->kinds_size, 16, Z->top_of_kinds, -1},
        {"decode buffer", Z->decode_buffer_size, 256, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.size, c.expected) << c.name;
        EXPECT_EQ(c.top, c.expected_top) << c.name;
    }
    EXPECT_EQ(Z->frame_of_tokens, -1);
    EXPECT_EQ(Z->base_of_series, -1);
    EXPECT_EQ(Z->collect_base, 0);
    EXPECT_EQ(Z->base, Z->stack);
    EXPECT_EQ(Z->stack[0].datatype, DT_UNSET);
    EXPECT_EQ(Z->stack[REGISTER_CELLS - 1].datatype, DT_NONE);  // zero-filled to the last cell
    // The register cells are part of the count, so the total has to exceed their size alone; the
    // zero after free_state_stacks then shows that they were given back too.
    EXPECT_GT(Z->G->bytes, REGISTER_CELLS * sizeof(tvalue));
    free_state_stacks(Z);
    EXPECT_EQ(Z->G->bytes, 0u);
    free_open_state(Z, nullptr);
}

// Every stack doubles when a push finds it full; records already pushed
// keep their contents and their indexes.
TEST(State, StacksDoubleKeepingTheirRecords)
{
    interpreter_state* Z = open_zarn(nullptr);
    // The 8 sets the journal's size. The journal is not among the stacks pushed below, whose sizes
    // are read from the state before the first push.
    alloc_state_stacks(Z, 8);
    // Each function reads its array through Z when called; a pointer taken before a push could be
    // left pointing at the old storage. The block pointers are made from index plus one, so index
    // 0 does not look like null, and this test compares them without following them.
    const struct {
        const char* name;
        std::function<int32_t()> push;
        std::function<void(int32_t)> mark;
        std::function<bool(int32_t)> marked;
        std::function<uint32_t()> size;
    } stacks[] = {
        {"tokens", [Z] { return push_token(Z); }, [Z](int32_t i) { Z->tokens[i].kind = i; },
         [Z](int32_t i) { return Z->tokens[i].kind == i; }, [Z] { return Z->tokens_size; }},
        {"series", [Z] { inc_top_of_series(Z); return Z->top_of_series; },
         [Z](int32_t i) { Z->series[i] = static_cast<uint32_t>(i); },
         [Z](int32_t i) { return Z->series[i] == static_cast<uint32_t>(i); }, [Z] { return Z->series_size; }},
        {"blocks", [Z] { return push_block_stack(Z); },
         [Z](int32_t i) { Z->blocks[i] = reinterpret_cast<block_instance*>(static_cast<uintptr_t>(i + 1)); },
         [Z](int32_t i) { return Z->blocks[i] == reinterpret_cast<block_instance*>(static_cast<uintptr_t>(i + 1)); },
         [Z] { return Z->blocks_size; }},
        {"call info", [Z] { return push_ci(Z); }, [Z](int32_t i) { Z->ci[i].ip = i; },
         [Z](int32_t i) { return Z->ci[i].ip == i; }, [Z] { return Z->ci_size; }},
        {"block info", [Z] { return push_bi(Z); }, [Z](int32_t i) { Z->bi[i].ip = i; },
         [Z](int32_t i) { return Z->bi[i].ip == i; }, [Z] { return Z->bi_size; }},
        {"loops", [Z] { return push_wi(Z); }, [Z](int32_t i) { Z->wi[i].ip = i; },
         [Z](int32_t i) { return Z->wi[i].ip == i; }, [Z] { return Z->wi_size; }},
        {"collect", [Z] { return push_collect(Z); },
         [Z](int32_t i) { Z->collect[i] = reinterpret_cast<block_instance*>(static_cast<uintptr_t>(i + 1)); },
         [Z](int32_t i) { return Z->collect[i] == reinterpret_cast<block_instance*>(static_cast<uintptr_t>(i + 1)); },
         [Z] { return Z->collect_size; }},
        {"kinds", [Z] { push_kind(Z, 0); return Z->top_of_kinds; }, [Z](int32_t i) { Z->kinds[i] = i; },
         [Z](int32_t i) { return Z->kinds[i] == i; }, [Z] { return Z->kinds_size; }},
    };
    for (const auto& s : stacks) {
        const uint32_t first = s.size();
        const int32_t empty_top = std::string(s.name) == "blocks" ? 0 : -1;  // slot 0: root block
        int32_t top = empty_top;
        // Pushing goes on until the top index is twice the first size, one record more than a
        // single doubling holds. With 32 slots, index 32 forces 64 and index 64 forces 128, which
        // is the factor of four checked below.
        while (top < static_cast<int32_t>(2 * first)) {
            top = s.push();
            s.mark(top);
        }
        EXPECT_EQ(s.size(), 4 * first) << s.name;
        EXPECT_EQ(top, static_cast<int32_t>(2 * first)) << s.name;
        // Checking starts at the first index pushed here: 1 for blocks, whose slot 0 was filled
        // before and carries no mark, and 0 for the others. Records from before both moves are
        // read again from the final array.
        for (int32_t i = empty_top + 1; i <= top; i++)
            ASSERT_TRUE(s.marked(i)) << s.name << " " << i;
    }
    // The series stack keeps its base index across a move.
    EXPECT_EQ(Z->base_of_series, -1);
    free_state_stacks(Z);
    EXPECT_EQ(Z->G->bytes, 0u);
    free_open_state(Z, nullptr);
}

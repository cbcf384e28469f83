// The error positions nested runs put aside: each comes back as it was put
// aside, unless its block was freed meanwhile (then the position is none),
// whatever order the saves end in (tasks end theirs out of order).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "script/core/error.h"
#include "tests/core/fixture.h"

namespace {

struct position {
    block_instance* block;
    int32_t index;
    bool operator==(const position&) const = default;
};

position current(interpreter_state* Z) { return {Z->G->error_block, Z->G->error_index}; }

void set_current(interpreter_state* Z, block_instance* block, int32_t index)
{
    Z->G->error_block = block;
    Z->G->error_index = index;
}

// One put-aside position and what restore() must bring back.
struct open_save {
    std::unique_ptr<error_position_save> save;
    position expected;
};

}  // namespace

// Saves nested three deep, the middle one's block freed while all three are
// open, the saves ended innermost first and, in a second round, outermost
// first.
TEST(ErrorPositions, AFreedBlockIsForgottenByEverySaveNamingItAndNoOther)
{
    test_state s;
    interpreter_state* Z = s.Z;
    for (const bool innermost_first : {true, false}) {
        SCOPED_TRACE(innermost_first ? "innermost first" : "outermost first");
        block_instance* a = make_block(Z, 0);
        block_instance* b = make_block(Z, 0);
        std::vector<open_save> saves;
        for (const auto& [block, index] : std::array<std::pair<block_instance*, int32_t>, 4>{
                 {{a, 3}, {b, 5}, {a, 7}, {b, 9}}}) {
            set_current(Z, block, index);
            saves.push_back({std::make_unique<error_position_save>(Z), {block, index}});
        }
        free_block_instance(Z, b);  // the current position names b too
        EXPECT_EQ(current(Z), (position{nullptr, 0}));
        saves[1].expected = saves[3].expected = position{nullptr, 0};
        for (size_t k = 0; k < saves.size(); k++) {
            open_save& o = saves[innermost_first ? saves.size() - 1 - k : k];
            o.save->restore();
            EXPECT_EQ(current(Z), o.expected);
            o.save.reset();
        }
        // Every slot is free again and none still names a: freeing it
        // touches no slot.
        free_block_instance(Z, a);
    }
}

// Random saves, ends in any order, frees of blocks named by open saves and
// by the current position; every restore is checked against a plain list.
TEST(ErrorPositions, RandomSavesEndsAndFreesAgreeWithAPlainList)
{
    test_state s;
    interpreter_state* Z = s.Z;
    std::mt19937 random(28);
    std::vector<block_instance*> blocks;
    for (int i = 0; i < 6; i++)
        blocks.push_back(make_block(Z, 0));
    std::vector<open_save> saves;
    for (int step = 0; step < 20000; step++) {
        const unsigned choice = random() % 10;
        if (choice < 5 && saves.size() < 300) {
            block_instance* block = random() % 5 == 0 ? nullptr : blocks[random() % blocks.size()];
            const int32_t index = block ? static_cast<int32_t>(random() % 50) : 0;
            set_current(Z, block, index);
            saves.push_back({std::make_unique<error_position_save>(Z), {block, index}});
        } else if (choice < 9 && !saves.empty()) {
            // Tasks end their saves out of order.
            const size_t k = random() % 3 == 0 ? random() % saves.size() : saves.size() - 1;
            saves[k].save->restore();
            ASSERT_EQ(current(Z), saves[k].expected) << "step " << step;
            saves.erase(saves.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            const size_t k = random() % blocks.size();
            block_instance* gone = blocks[k];
            const bool was_current = Z->G->error_block == gone;
            free_block_instance(Z, gone);
            if (was_current) {
                ASSERT_EQ(current(Z), (position{nullptr, 0}));
            }
            for (open_save& o : saves)
                if (o.expected.block == gone)
                    o.expected = position{nullptr, 0};
            blocks[k] = make_block(Z, 0);  // may reuse the freed memory
        }
    }
    while (!saves.empty()) {
        saves.back().save->restore();
        ASSERT_EQ(current(Z), saves.back().expected);
        saves.pop_back();
    }
    set_current(Z, nullptr, 0);
    for (block_instance* b : blocks)
        free_block_instance(Z, b);
}

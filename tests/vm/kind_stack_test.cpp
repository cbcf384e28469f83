// The kind stack's answer to "may the task give up the processor now": kept
// beside each entry as the stack is pushed, popped and rewritten, it must
// always equal what the whole stack says (a function body compiling, kind
// 0, anywhere; or a block compiling as it runs, kinds 16, 18, 20, 22, 24 and
// 27, above a function's call, kind 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "script/core/memory.h"
#include "script/vm/state.h"

namespace {

// What the stack says, read from bottom to top.
bool stack_holds(const std::vector<int32_t>& kinds)
{
    bool in_function = false;
    for (const int32_t k : kinds) {
        if (k == 0)
            return true;
        if (k == 1)
            in_function = true;
        else if (in_function && (k == 16 || k == 18 || k == 20 || k == 22 || k == 24 || k == 27))
            return true;
    }
    return false;
}

struct open_state {
    open_state()
    {
        Z = open_zarn(nullptr);
        alloc_state_stacks(Z, NEW_VALUES_SLOTS);
    }
    ~open_state()
    {
        free_state_stacks(Z);
        free_open_state(Z, nullptr);
    }
    interpreter_state* Z;
};

TEST(KindStack, EachStackSaysWhetherTheTaskHoldsTheProcessor)
{
    const struct {
        std::vector<int32_t> kinds;
        bool holds;
    } cases[] = {
        {{}, false},
        {{16, 17, 23}, false},        // top-level blocks compile between switches
        {{16, 22, 24, 18, 20, 27}, false},
        {{1, 17, 23, 25, 26}, false}, // compiled code in a function
        {{0}, true},                  // a function body compiling
        {{16, 23, 0, 17}, true},
        {{1, 16}, true},              // a block compiling inside a function
        {{1, 23, 22}, true},
        {{1, 25, 24}, true},
        {{1, 27}, true},
        {{16, 1}, false},             // the compile below the call is not inside it
        {{22, 1, 23, 17}, false},
    };
    for (const auto& c : cases) {
        open_state s;
        for (const int32_t k : c.kinds)
            push_kind(s.Z, k);
        EXPECT_EQ(kinds_hold_processor(s.Z), c.holds) << ::testing::PrintToString(c.kinds);
    }
}

TEST(KindStack, PushesPopsAndRewritesKeepTheAnswerOfTheWholeStack)
{
    // Growth past the first array, pops by one and by several levels at
    // once (a jump that cuts several runs), pushes over popped entries and
    // a compiled block's kind turned into its compiling kind at its END.
    open_state s;
    std::vector<int32_t> model;
    const int32_t kinds[] = {0, 1, 16, 17, 18, 20, 22, 23, 24, 25, 26, 27, 32};
    std::mt19937 random(28);
    size_t deepest = 0;
    for (int step = 0; step < 20000; step++) {
        const unsigned op = random() % 16;
        if (op < 9 || model.empty()) {
            const int32_t k = kinds[random() % std::size(kinds)];
            // Kind 0 is rare: it holds whatever lies above it.
            if (k == 0 && random() % 4 != 0)
                continue;
            push_kind(s.Z, k);
            model.push_back(k);
        } else if (op < 13) {
            s.Z->top_of_kinds--;
            model.pop_back();
        } else if (op == 13) {
            const size_t keep = random() % (model.size() + 1);
            s.Z->top_of_kinds = static_cast<int32_t>(keep) - 1;
            model.resize(keep);
        } else if (model.back() == 17 || model.back() == 23) {
            replace_top_kind(s.Z, model.back() - 1);
            model.back()--;
        }
        ASSERT_EQ(s.Z->top_of_kinds + 1, static_cast<int32_t>(model.size()));
        ASSERT_EQ(kinds_hold_processor(s.Z), stack_holds(model)) << "step " << step;
        deepest = std::max(deepest, model.size());
    }
    EXPECT_GT(deepest, 2u * 16);  // the arrays grew twice
}

}  // namespace

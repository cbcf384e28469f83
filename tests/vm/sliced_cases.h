// Scripts run sliced as the main task, case by case: each must end with the
// values worked out by hand, and be stopped before the same instructions,
// in the same order, with trace off (steps and passes run in one step) as
// with trace on (one instruction at a time), for every slice length asked.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>

#include "tests/vm/sliced_task.h"

// `setup` defines and first calls functions (a first call compiles as it
// runs, and no task may stop while it builds shared code); `text` runs
// after it; `values` is what `words` hold at the end, molded.
struct sliced_case {
    const char* name;
    const char* setup;
    const char* text;
    const char* words;
    const char* values;
};

// Runs each case once whole, then in slices of every length from 1 to
// `longest`, each after every text of `pads` (a start moved by a few
// instructions), comparing the traced run's stops and values with the plain
// one's.
inline void expect_cases_stop_as_traced(std::span<const sliced_case> cases, int longest,
                                        std::initializer_list<const char*> pads = {""})
{
    sliced_task b;
    ASSERT_NE(b.Z, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string(c.setup) + "\n" + c.text;
        EXPECT_EQ(b.run_values(text, c.words, 0, false).last, c.values);
        for (int slice = 1; slice <= longest; slice++)
            for (const std::string pad : pads) {
                SCOPED_TRACE("slice " + std::to_string(slice) + (pad.empty() ? "" : " after a pad"));
                b.expect_stops_as_traced(pad + text, c.words, c.values, slice);
            }
    }
}

// A host may bound the bytes one value's storage takes. A value that would
// grow past the bound ends the run with the too-big jump and keeps what it
// had; without a bound the same scripts run to the end.
#include <gtest/gtest.h>

#include <string>

#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/vm/boot.h"
#include "script/vm/state.h"
#include "tests/vm/booted_state.h"
#include "tests/vm/host_bounds.h"

namespace {

constexpr int64_t BOUND = 4096;

using value_bound = bound_scope<int64_t, swap_value_bytes_bound>;

// Each case grows a value step by step, keeping its size before each step
// in `n`. Under the bound the step that would pass it fails and `check`
// shows the value as the last good step left it, within a factor of four of
// the bound (so it was the bound that stopped it). The figures come from the
// sizes: a string's byte and its end byte, a block's cells of 16 bytes.
const struct grow_case {
    const char* name;
    const char* grow;   // runs past the bound
    const char* check;  // prints true when the value is as the last step left it
} grow_cases[] = {
    {"a string appended to itself",
     "n: 0 s: copy \"ab\" k: 0 while [k < 20] [k: k + 1 n: length? s append s s]",
     "print [n = length? s  n >= 512  n < 4096]"},
    {"a string inserted into itself",
     "n: 0 s: copy \"ab\" k: 0 while [k < 20] [k: k + 1 n: length? s insert s s]",
     "print [n = length? s  n >= 512  n < 4096]"},
    {"a block appended to itself",
     "n: 0 b: copy [1 2] k: 0 while [k < 20] [k: k + 1 n: length? b append b b]",
     "print [n = length? b  n >= 32  n < 256]"},
    {"a block inserted into itself",
     "n: 0 b: copy [1 2] k: 0 while [k < 20] [k: k + 1 n: length? b insert b b]",
     "print [n = length? b  n >= 32  n < 256]"},
    {"a string appended to one byte at a time",
     "n: 0 s: copy \"\" k: 0 while [k < 10000] [k: k + 1 n: length? s append s #\"x\"]",
     "print [n = length? s  n >= 1024  n < 4096]"},
    {"a block appended to one value at a time",
     "n: 0 b: copy [] k: 0 while [k < 10000] [k: k + 1 n: length? b append b 1]",
     "print [n = length? b  n >= 64  n < 256]"},
};

TEST(ValueBound, AValueThatWouldGrowPastTheBoundKeepsWhatItHad)
{
    for (const auto& c : grow_cases) {
        SCOPED_TRACE(c.name);
        booted_state s;
        {
            value_bound bound(BOUND);
            const run_result grown = run(s, c.grow);
            EXPECT_EQ(grown.code, JUMP_TOO_BIG);
            EXPECT_EQ(run(s, c.check).printed, "true true true");
        }
        // Without the bound the value grows on from there.
        const run_result free_run = run(s, c.grow);
        EXPECT_EQ(free_run.code, JUMP_NORMAL) << free_run.printed;
    }
}

// A value made at its full size in one step is refused before anything is
// made; the same size under the bound is made, and without a bound the
// larger one is too.
TEST(ValueBound, AValueMadeWholePastTheBoundIsRefused)
{
    const struct {
        const char* name;
        const char* past;    // past the bound
        const char* within;  // prints its size
        const char* within_size;
    } cases[] = {
        {"make string!", "make string! 10000", "print length? head insert/dup make string! 100 #\"x\" 100", "100"},
        {"insert/dup into a string", "insert/dup copy \"\" #\"x\" 10000",
         "print length? head insert/dup copy \"\" #\"x\" 1000", "1'000"},
        {"insert/dup into a block", "insert/dup copy [] 1 1000", "print length? head insert/dup copy [] 1 100", "100"},
        {"a vector", "make vector! [sint64 1000]", "print length? make vector! [sint64 100]", "100"},
        {"an image", "make image! 100x100", "print type? make image! 10x10", "image!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        booted_state s;
        {
            value_bound bound(BOUND);
            EXPECT_EQ(run(s, c.past).code, JUMP_TOO_BIG);
            EXPECT_EQ(run(s, c.within).printed, c.within_size);
        }
        EXPECT_EQ(run(s, c.past).code, JUMP_NORMAL);
    }
}

}  // namespace

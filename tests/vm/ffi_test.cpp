// Callbacks seen from the interpreter's side: after foreign code has called
// a script function, the task time slice is off.
#include <gtest/gtest.h>

#include "script/vm/state.h"
#include "tests/vm/zarn_fixture.h"

namespace {

// Binds three datatype words by hand, has a script build a qsort routine, a callback and a vector,
// then compares the tick fields before and after C sorts through that callback.
TEST(Callback, RunningOneTurnsTheTimeSliceOff)
{
    zarn_state s;
    const char* const names[] = {"routine!", "callback!", "vector!"};
    const uint16_t numbers[] = {DT_ROUTINE, DT_CALLBACK, DT_VECTOR};
    for (int i = 0; i < 3; i++) {
        tvalue t{};
        t.datatype = DT_DATATYPE;
        t.w0.half.low = numbers[i];
        s.set(s.root, names[i], t);
    }
    ASSERT_EQ(s.run("libc: load-library %libc.so.6 "
                    "qsort: make routine! [libc \"qsort\" [[] pointer [] uint64 [] uint64 [] pointer] void] "
                    "cb: make callback! [[s [pointer a pointer b]] [n: n + 1]] "
                    "v: make vector! [sint32 3 [3 1 2]] "
                    "n: 0"),
              JUMP_NORMAL)
        << s.last_error_id();
    // A nonzero tick here shows that the zero below comes from the qsort run.
    EXPECT_NE(s.Z->G->tick, 0u);
    ASSERT_EQ(s.run("qsort v 3 4 cb"), JUMP_NORMAL) << s.last_error_id();
    // Ordering three elements takes at least two comparisons, so n also proves the callback ran.
    EXPECT_GE(s.integer("n"), 2);
    EXPECT_EQ(s.Z->G->tick, 0u);
    EXPECT_LE(s.Z->G->ticks_left, 0);
}

}  // namespace

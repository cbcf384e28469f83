// The compiler and the VM through script text: operators, calls,
// refinements, compile-and-go, control flow, errors and quit codes.
#include "tests/vm/zarn_fixture.h"

TEST(Smoke, SetAndAdd)
{
    zarn_state s;
    EXPECT_EQ(s.run("x: 1 + 2 y: x * 10"), JUMP_NORMAL);
    EXPECT_EQ(s.integer("x"), 3);
    EXPECT_EQ(s.integer("y"), 30);
}

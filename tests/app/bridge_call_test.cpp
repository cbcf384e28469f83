// The call pattern: arguments, none slots, the function's global name, and
// what a missing, misshapen or failing function gives.
#include <cstring>

#include "tests/app/bridge_fixture.h"

namespace {

using bridge_call_test = booted_bridge;

TEST_F(bridge_call_test, handles_and_integers_reach_the_function_and_records_come_back)
{
    // A stand-in for load-wires that writes three codes through the handle.
    ASSERT_EQ(run("load-wires: func [codes] [wv: as [vector! sint32 42] codes "
                  "poke wv 1 7 poke wv 2 -9 poke wv 3 65536 exit]"),
              2);
    int32_t codes[WIRE_CODES];
    std::memset(codes, 0x55, sizeof codes);
    EXPECT_EQ(load_wires(codes), BRIDGE_OK);
    EXPECT_EQ(codes[0], 7);
    EXPECT_EQ(codes[1], -9);
    EXPECT_EQ(codes[2], 65536);
    for (int i = 3; i < WIRE_CODES; i++)
        EXPECT_EQ(codes[i], 0) << i;  // cleared before the call
}

TEST_F(bridge_call_test, a_call_that_cannot_be_made_or_fails_leaves_the_prepared_records)
{
    struct row {
        const char* definition;  // of load-wires; empty: none at all
        int expected;
    } rows[] = {
        {"", BRIDGE_NOT_CALLED},
        {"load-wires: 42", BRIDGE_NOT_CALLED},
        {"load-wires: func [codes extra] [poke as [vector! sint32 42] codes 1 5]", BRIDGE_NOT_CALLED},
        {"load-wires: func [codes] [poke as [vector! sint32 42] codes 1 5 make error! \"late\"]", 17},
        {"load-wires: func [codes] [make error! \"boom\"]", 17},
    };
    for (const row& r : rows) {
        ASSERT_EQ(run("load-wires: none"), 2);
        if (*r.definition)
            ASSERT_EQ(run(r.definition), 2) << r.definition;
        int32_t codes[WIRE_CODES];
        std::memset(codes, 0x55, sizeof codes);
        const int code = load_wires(codes);
        EXPECT_EQ(code, r.expected) << r.definition;
        EXPECT_NE(code, BRIDGE_OK);
        if (r.expected == BRIDGE_NOT_CALLED)
            EXPECT_EQ(codes[0], 0) << r.definition;
        for (int i = 1; i < WIRE_CODES; i++)
            EXPECT_EQ(codes[i], 0) << r.definition;
    }
    // The state is ready for the next call.
    ASSERT_EQ(run("load-wires: func [codes] [poke as [vector! sint32 42] codes 1 3 exit]"), 2);
    int32_t codes[WIRE_CODES];
    EXPECT_EQ(load_wires(codes), BRIDGE_OK);
    EXPECT_EQ(codes[0], 3);
}

TEST_F(bridge_call_test, without_an_interpreter_nothing_is_called)
{
    exit_zarn();
    int32_t codes[WIRE_CODES];
    std::memset(codes, 0x55, sizeof codes);
    EXPECT_EQ(load_wires(codes), BRIDGE_NOT_CALLED);
    EXPECT_EQ(codes[0], 0);
}

}  // namespace

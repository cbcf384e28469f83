// The call pattern: arguments, none slots, the function's global name, and
// what a missing, misshapen or failing function gives.
#include <SDL2/SDL_log.h>

#include <cstring>
#include <string>

#include "tests/app/bridge_fixture.h"

namespace {

using bridge_call_test = booted_bridge;

// The handle arrives in the script as a plain integer, and the cast to a vector of 42 signed
// 32-bit values makes the pokes land in the C array itself. Script places count from 1, so place 3
// is codes[2]. The values -9 and 65536 would not survive an unsigned or 16-bit element.
TEST_F(bridge_call_test, handles_and_integers_reach_the_function_and_records_come_back)
{
    // A stand-in for load-wires that writes three codes through the handle.
    ASSERT_EQ(run("load-wires: func [codes] [wv: as [vector! sint32 42] codes "
                  "poke wv 1 7 poke wv 2 -9 poke wv 3 65536 exit]"),
              2);
    int32_t codes[WIRE_CODES];
    // Each code starts as 0x55555555, so a zero found later was written during the call and is not
    // left over from the stack.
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
    // A word that holds no function gives BRIDGE_NOT_CALLED, while a function that ends in an
    // error gives 17. The "late" row pokes 5 into the first place before it fails.
    struct row {
        const char* definition;  // of load-wires; empty: none at all
        int expected;
    } rows[] = {
        {"", BRIDGE_NOT_CALLED},
        {"load-wires: 42", BRIDGE_NOT_CALLED},
        {"load-wires: \"a text\"", BRIDGE_NOT_CALLED},
        {"load-wires: func [codes] [poke as [vector! sint32 42] codes 1 5 make error! \"late\"]", 17},
        {"load-wires: func [codes] [make error! \"boom\"]", 17},
    };
    for (const row& r : rows) {
        // Unset first, so that the row with an empty definition finds no function instead of the
        // one from an earlier row.
        ASSERT_EQ(run("load-wires: none"), 2);
        if (*r.definition) {
            ASSERT_EQ(run(r.definition), 2) << r.definition;
        }
        int32_t codes[WIRE_CODES];
        std::memset(codes, 0x55, sizeof codes);
        const int code = load_wires(codes);
        EXPECT_EQ(code, r.expected) << r.definition;
        EXPECT_NE(code, BRIDGE_OK);
        // The first code is checked only where no function ran, because the "late" function has
        // already written there. The loop below starts at 1 for the same reason.
        if (r.expected == BRIDGE_NOT_CALLED) {
            EXPECT_EQ(codes[0], 0) << r.definition;
        }
        for (int i = 1; i < WIRE_CODES; i++)
            EXPECT_EQ(codes[i], 0) << r.definition;
    }
    // A function with a slot more gets none in it (the boot script's own
    // functions take exactly their slots: bridge_slots_test).
    ASSERT_EQ(run("load-wires: func [codes extra] [poke as [vector! sint32 42] codes 1 either none = extra [6] [7]]"), 2);
    // The script answers 6 if its second slot is none and 7 if it holds anything else.
    int32_t extra[WIRE_CODES];
    EXPECT_EQ(load_wires(extra), BRIDGE_OK);
    EXPECT_EQ(extra[0], 6);
    // The state is ready for the next call.
    ASSERT_EQ(run("load-wires: func [codes] [poke as [vector! sint32 42] codes 1 3 exit]"), 2);
    int32_t codes[WIRE_CODES];
    EXPECT_EQ(load_wires(codes), BRIDGE_OK);
    EXPECT_EQ(codes[0], 3);
}

TEST_F(bridge_call_test, without_an_interpreter_nothing_is_called)
{
    // With the interpreter gone the call must still clear the codes, since that is done before the
    // function is looked for.
    exit_zarn();
    int32_t codes[WIRE_CODES];
    std::memset(codes, 0x55, sizeof codes);
    EXPECT_EQ(load_wires(codes), BRIDGE_NOT_CALLED);
    EXPECT_EQ(codes[0], 0);
}

}  // namespace

namespace {

// Filled by capture_log and emptied by hand between steps, so each check sees only the messages
// since the last clear.
std::string logged;
void capture_log(void*, int, SDL_LogPriority, const char* message)
{
    logged += message;
    logged += "\n";
}

TEST_F(bridge_call_test, failed_calls_are_logged_only_under_the_debug_flag)
{
    SDL_LogOutputFunction old_function;
    void* old_data;
    SDL_LogGetOutputFunction(&old_function, &old_data);
    SDL_LogSetOutputFunction(capture_log, nullptr);
    // bridge_debug points at the flag, so a plain assignment to the local variable switches
    // logging on. The old pointer goes back at the end because the local ends with this function.
    const int* old_flag = bridge_debug;
    int flag = 0;
    bridge_debug = &flag;
    ASSERT_EQ(run("load-wires: func [codes] [make error! \"boom\"]"), 2);
    int32_t codes[WIRE_CODES];

    logged.clear();
    EXPECT_EQ(load_wires(codes), 17);
    EXPECT_EQ(clear_patch(), BRIDGE_OK);
    EXPECT_EQ(logged, "") << "quiet without the flag";

    flag = 1;
    EXPECT_EQ(load_wires(codes), 17);
    EXPECT_NE(logged.find("load-wires"), std::string::npos) << logged;
    EXPECT_NE(logged.find("17"), std::string::npos) << logged;
    logged.clear();
    EXPECT_EQ(clear_patch(), BRIDGE_OK);
    EXPECT_EQ(logged, "") << "a call that ends normally says nothing";
    // The log is still empty here, so "not made" can only come from the call below.
    ASSERT_EQ(run("load-wires: none"), 2);
    EXPECT_EQ(load_wires(codes), BRIDGE_NOT_CALLED);
    EXPECT_NE(logged.find("not made"), std::string::npos) << logged;

    bridge_debug = old_flag;
    SDL_LogSetOutputFunction(old_function, old_data);
}

TEST_F(bridge_call_test, the_booted_script_defines_every_function_it_owns)
{
    // The layout functions come with the layouts; the data functions are here.
    const char* missing = bridge_missing_function();
    // Null means every function is defined. Otherwise the name must be one of the layout functions
    // listed here.
    if (missing) {
        EXPECT_TRUE(std::string("stylize layout-vob get-texture get-shader get-wire-shader layout-module")
                        .find(missing) != std::string::npos)
            << missing;
    }
    ASSERT_EQ(run("save-patch: none"), 2);
    ASSERT_NE(bridge_missing_function(), nullptr);
}

TEST(bridge_without_resources, a_program_started_away_from_its_resources_finds_no_function)
{
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    // Started after the change of folder, because the working folder at this moment decides
    // whether the boot script is found.
    init_zarn();
    ASSERT_NE(Z, nullptr);
    EXPECT_STREQ(bridge_missing_function(), "stylize");
    int32_t codes[WIRE_CODES];
    EXPECT_EQ(load_wires(codes), BRIDGE_NOT_CALLED);
    exit_zarn();
    // The working folder belongs to the whole process, so later tests need it put back.
    ASSERT_EQ(chdir(here), 0);
}

}  // namespace

namespace {

TEST(bridge_exit, a_non_zero_exit_code_of_the_interpreter_is_printed)
{
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(ZELVANE_SOURCE_DIR "/resources"), 0);
    const struct {
        const char* script;
        // What exit_zarn prints: nothing for code 0, and for 300 the line with 44, as 300 - 256 =
        // 44.
        const char* printed;
    } rows[] = {
        {"clear-patch", ""},
        {"quit/return 300", "zarn_close: 44\n"},  // the low 8 bits
    };
    for (const auto& row : rows) {
        init_zarn();
        ASSERT_NE(Z, nullptr);
        run_text(Z, row.script);
        // Capturing starts after the script has run, so only the output of exit_zarn is compared.
        testing::internal::CaptureStdout();
        exit_zarn();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed) << row.script;
        EXPECT_EQ(Z, nullptr);
    }
    ASSERT_EQ(chdir(here), 0);
}

}  // namespace

// Data files nested tens of thousands of levels deep, through every path by
// which the program loads a file: the settings and the patch "setup" at
// start-up, a patch from the load requester, the controller maps. Each is
// refused with the usual message naming the file, nothing is loaded from
// it, and the files beside it still load.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/bridge_fixture.h"

namespace {

// `levels` brackets around a value, closed or not.
std::string nested(int levels, bool closed, const std::string& open = "[", const std::string& close = "]")
{
    std::string text;
    for (int i = 0; i < levels; i++)
        text += open;
    text += "1";
    if (closed)
        for (int i = 0; i < levels; i++)
            text += close;
    return text + "\n";
}

struct deep_file {
    std::string name;
    std::string text;
};

// At the depth a user's 80 KB file crashed the program with, and five times
// that: deep blocks at the top of the file and as the value of the file's
// first entry (`entry`); with `every_kind`, also unclosed blocks, parens and
// paths (each deep file takes a second or more to read and refuse under the
// sanitizers, so the other paths take the three main ones).
std::vector<deep_file> deep_files(const std::string& entry, bool every_kind = false)
{
    std::vector<deep_file> files;
    for (int levels : {40000, 200000}) {
        const std::string at = ", " + std::to_string(levels) + " levels";
        files.push_back({"blocks" + at, nested(levels, true)});
        if (levels == 40000 || every_kind)
            files.push_back({"an entry's value" + at, entry + nested(levels, true)});
        if (!every_kind)
            continue;
        files.push_back({"unclosed blocks" + at, nested(levels, false)});
        files.push_back({"parens" + at, nested(levels, true, "(", ")")});
        files.push_back({"paths in blocks" + at, nested(levels, true, "[a/", "]")});
    }
    return files;
}

// What the script prints while `load` runs, and the call's code.
std::string printed(const std::function<int()>& load, int* code)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    *code = load();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

const char* const SETUP_PATCH =
    "zelvane-patch: 1\nslots: [1102 10042 1033 1005 0 0 0 0 0 0 0 0 0 0 1002 3001]\nsettings: []\nwires: []\n";

struct records {
    int32_t types[SETTINGS_SLOTS] = {};
    int32_t flags[SETTINGS_SLOTS] = {};
    zelvane_settings_record settings{};
    audio_settings_record audio{};
    records()
    {
        settings.slot_types = types;
        settings.slot_flags = flags;
    }
};

using bridge_deep_test = booted_bridge;

TEST_F(bridge_deep_test, deep_settings_are_refused_with_a_message_and_setup_still_loads)
{
    check_settings(pref.c_str());
    write_file("Patches/setup", SETUP_PATCH);
    for (const deep_file& f : deep_files("zelvane-settings: ", true)) {
        write_file("settings.txt", f.text);
        records r;
        int code = 0;
        const std::string out = printed([&] { return load_settings("setup", &r.audio, &r.settings); }, &code);
        EXPECT_NE(code, BRIDGE_OK) << f.name;
        EXPECT_NE(out.find("Zelvane: settings.txt cannot be used ("), std::string::npos) << f.name << ": " << out.substr(0, 200);
        EXPECT_STREQ(r.settings.skin_name, "Black") << f.name;
        EXPECT_EQ(r.settings.window_width, 1280) << f.name;
        EXPECT_EQ(r.types[1], 10042) << f.name << ": the patch \"setup\" still loads";
        EXPECT_EQ(read_file("settings.txt"), f.text) << f.name;
    }
}

TEST_F(bridge_deep_test, a_deep_setup_is_refused_with_a_message_and_the_settings_still_load)
{
    check_settings(pref.c_str());
    write_file("settings.txt",
               "zelvane-settings: 1\nskin: \"Vintage\"\ntooltips: 0\nzoom-dial: 1\nfullscreen: 1\n"
               "window: [-100 20 1920 1080]\naudio-input: 2\naudio-output: 3\nbuffer-exponent: 11\nmidi-input: 4\n");
    for (const deep_file& f : deep_files("zelvane-patch: ")) {
        write_file("Patches/setup", f.text);
        records r;
        int code = 0;
        const std::string out = printed([&] { return load_settings("setup", &r.audio, &r.settings); }, &code);
        EXPECT_NE(code, BRIDGE_OK) << f.name;
        EXPECT_NE(out.find("Zelvane: the patch \"setup\" cannot be used ("), std::string::npos)
            << f.name << ": " << out.substr(0, 200);
        EXPECT_STREQ(r.settings.skin_name, "Vintage") << f.name;
        for (int j = 0; j < SETTINGS_SLOTS; j++)
            EXPECT_EQ(r.types[j], 0) << f.name << " slot " << j;
        EXPECT_EQ(read_file("Patches/setup"), f.text) << f.name;
    }
}

TEST_F(bridge_deep_test, a_deep_patch_from_the_requester_is_refused_and_the_next_one_loads)
{
    check_settings(pref.c_str());
    write_file("Patches/good", SETUP_PATCH);
    for (const deep_file& f : deep_files("zelvane-patch: ")) {
        write_file("Patches/deep", f.text);
        records r;
        int code = 0;
        const std::string out = printed([&] { return load_patch("deep", &r.settings, 0); }, &code);
        EXPECT_NE(code, BRIDGE_OK) << f.name;
        EXPECT_NE(out.find("Zelvane: the patch \""), std::string::npos) << f.name << ": " << out.substr(0, 200);
        EXPECT_NE(out.find("cannot be used ("), std::string::npos) << f.name;
        for (int j = 0; j < SETTINGS_SLOTS; j++)
            EXPECT_EQ(r.types[j], 0) << f.name << " slot " << j;
        int32_t codes[WIRE_CODES];
        EXPECT_NE(load_wires(codes), BRIDGE_OK) << f.name << ": nothing is loaded";

        records good;
        EXPECT_EQ(load_patch("good", &good.settings, 0), BRIDGE_OK) << f.name;
        EXPECT_EQ(good.types[1], 10042) << f.name;
    }
}

TEST_F(bridge_deep_test, deep_controller_maps_are_refused_and_no_controller_is_mapped)
{
    for (const deep_file& f : deep_files("zelvane-midi-maps: ")) {
        write_file("deep-maps", f.text);
        // The maps are read once, from the working folder: read these instead.
        int code = 0;
        const std::string out = printed(
            [&] { return run("app-data/midi-maps: app-read-midi-maps to file! \"" + pref + "deep-maps\""); }, &code);
        EXPECT_EQ(code, BRIDGE_OK) << f.name;
        EXPECT_NE(out.find("Zelvane: the controller maps cannot be used ("), std::string::npos)
            << f.name << ": " << out.substr(0, 200);
        int8_t map[CONTROLLER_MAP];
        std::memset(map, 0, sizeof map);
        EXPECT_NE(load_midi_settings(4, map), BRIDGE_OK) << f.name;
        for (int c = 0; c < CONTROLLER_MAP; c++)
            EXPECT_EQ(map[c], 0) << f.name << " cc " << c;
    }
}

}  // namespace

// Settings, patches, controller maps and folder listings through the real
// boot script: first run, round trips exact to the bit, and damaged or
// hostile files that must leave defaults, a failed call and the user's file
// as it was.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cmath>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/bridge_fixture.h"

namespace {

// Module types of the first-run setup, with 0 for an empty slot. Index 0 here is slot 1 in a patch
// file, so the 1005 at index 3 is slot 4 there. SETUP_SLOTS holds the same row as text and has to
// change with this one.
constexpr int32_t SETUP_TYPES[SETTINGS_SLOTS] = {1102, 10042, 1033, 1005, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1002, 3001};

// The records as the program holds them, with arrays of their own.
struct records {
    // The settings record only points at these two arrays, so a copied records object would still
    // point into the one it was copied from. The tests therefore make a new one for each load.
    int32_t types[SETTINGS_SLOTS];
    int32_t flags[SETTINGS_SLOTS];
    zelvane_settings_record settings{};
    audio_settings_record audio{};
    records()
    {
        // Nothing starts as zero or as a default value, so a zero or a default seen after a load
        // was written by that load, even when the load failed.
        std::memset(types, 0x5a, sizeof types);
        std::memset(flags, 0x5a, sizeof flags);
        std::memset(&audio, 0x5a, sizeof audio);
        settings.slot_types = types;
        settings.slot_flags = flags;
        settings.skin_name = "garbage";
        settings.tooltips = settings.zoom_dial = settings.fullscreen = 77;
        settings.window_x = settings.window_y = settings.window_width = settings.window_height = 77;
    }
    int load(const char* patch = "setup") { return load_settings(patch, &audio, &settings); }
};

// The values of both records as a file gives them.
struct settings_values {
    // Borrowed text, compared by content and not by address.
    const char* skin;
    // The order matters, because the tables fill this struct by position: DEFAULTS reads as
    // tooltips 1, zoom dial 0, fullscreen 0, then the window 64, 64, 1280, 800.
    int32_t tooltips, zoom_dial, fullscreen, x, y, width, height;
    int32_t input, output, exponent, midi;
};
const settings_values DEFAULTS = {"Black", 1, 0, 0, 64, 64, 1280, 800, 0, 0, 9, 0};

void expect_settings(const records& r, const settings_values& v, const std::string& why)
{
    EXPECT_STREQ(r.settings.skin_name, v.skin) << why;
    // Both arrays list the fields in the same order and are compared index by index, so a new
    // field must go into the same place in each.
    const int32_t got[] = {r.settings.tooltips,     r.settings.zoom_dial,    r.settings.fullscreen,
                           r.settings.window_x,     r.settings.window_y,     r.settings.window_width,
                           r.settings.window_height, r.audio.audio_input,    r.audio.audio_output,
                           r.audio.buffer_exponent, r.audio.midi_input};
    const int32_t want[] = {v.tooltips, v.zoom_dial, v.fullscreen, v.x,     v.y,   v.width,
                            v.height,   v.input,     v.output,     v.exponent, v.midi};
    // The number in the message is the index plus 4: a wrong audio output, at index 8, is reported
    // as field 12.
    for (size_t i = 0; i < std::size(want); i++)
        EXPECT_EQ(got[i], want[i]) << why << ": field " << i + 4 << " of the two records";
}

void expect_default_settings(const records& r, const std::string& why) { expect_settings(r, DEFAULTS, why); }

void expect_empty_slots(const records& r, const std::string& why)
{
    // The arrays were filled with 0x5a, so zeros here prove that a failed load cleared both the
    // types and the flags.
    for (int j = 0; j < SETTINGS_SLOTS; j++) {
        EXPECT_EQ(r.types[j], 0) << why << " slot " << j;
        EXPECT_EQ(r.flags[j], 0) << why << " slot " << j;
    }
}

// Every value differs from its default, so one that silently fell back would show. The damaged
// files below are partly built by appending to this text.
const char* const GOOD_SETTINGS =
    "zelvane-settings: 1\nskin: \"Vintage\"\ntooltips: 0\nzoom-dial: 1\nfullscreen: 1\n"
    "window: [-100 20 1920 1080]\naudio-input: 2\naudio-output: 3\nbuffer-exponent: 11\nmidi-input: 4\n";

using bridge_data_test = booted_bridge;

// ---- first run ----

TEST_F(bridge_data_test, first_run_on_an_empty_folder_writes_settings_and_a_setup_that_load_again)
{
    // The folder text ends in a slash, as the tests append file names to it directly.
    check_settings(pref.c_str());
    EXPECT_TRUE(exists("settings.txt"));
    EXPECT_TRUE(exists("Patches/setup"));
    EXPECT_TRUE(exists("Samples"));
    struct stat st;
    ASSERT_EQ(stat((pref + "Samples").c_str(), &st), 0);
    // An ordinary file named Samples would satisfy exists, so the kind is checked as well.
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    records r;
    ASSERT_EQ(r.load(), BRIDGE_OK);
    expect_default_settings(r, "first run");
    for (int j = 0; j < SETTINGS_SLOTS; j++) {
        EXPECT_EQ(r.types[j], SETUP_TYPES[j]) << j;
        // A flag of 1 says that the patch holds settings for that slot. The first-run setup has
        // them for each filled slot and for no empty one.
        EXPECT_EQ(r.flags[j], SETUP_TYPES[j] ? 1 : 0) << j;
    }
}

TEST_F(bridge_data_test, check_settings_makes_only_what_is_missing)
{
    const struct {
        const char* name;
        bool settings, patches, setup;  // present before
    } rows[] = {
        {"settings without Patches/", true, false, false},
        {"Patches/ without setup", true, true, false},
        {"setup without settings", false, true, true},
        {"everything there", true, true, true},
    };
    for (const auto& row : rows) {
        // The star stands outside the quotes, so the shell expands it and the folder itself stays
        // while its contents go.
        std::system(("rm -rf '" + pref + "'*").c_str());
        if (row.settings)
            write_file("settings.txt", "user settings");
        if (row.patches) {
            ASSERT_EQ(make_dir((pref + "Patches").c_str()), 0);
        }
        if (row.setup)
            write_file("Patches/setup", "user setup");
        check_settings(pref.c_str());
        // Comparing with the row's flag tests both directions: a file that was there keeps the
        // user's text, and one that was missing does not have that text.
        EXPECT_EQ(read_file("settings.txt") == "user settings", row.settings) << row.name;
        EXPECT_EQ(read_file("Patches/setup") == "user setup", row.setup) << row.name;
        EXPECT_TRUE(exists("Patches/setup")) << row.name;
        EXPECT_TRUE(exists("Samples")) << row.name;
    }
}

// ---- settings ----

TEST_F(bridge_data_test, settings_round_trip_exactly_and_the_skin_text_stays_valid)
{
    // Written before check_settings, which must leave an existing file alone.
    write_file("settings.txt", GOOD_SETTINGS);
    check_settings(pref.c_str());
    records r;
    ASSERT_EQ(r.load(), BRIDGE_OK);
    expect_settings(r, {"Vintage", 0, 1, 1, -100, 20, 1920, 1080, 2, 3, 11, 4}, "loaded");

    // Many calls later (each recycles what the last left) the text is there.
    const char* skin = r.settings.skin_name;
    for (int i = 0; i < 50; i++)
        clear_patch();
    // Makes 2000 strings of 16 characters, drops them and recycles, so a skin pointer into memory
    // the script had given up would probably no longer read "Vintage".
    ASSERT_EQ(run("loop-junk: copy [] n: 0 while [n < 2000] [append loop-junk copy \"xxxxxxxxxxxxxxxx\" n: n + 1] "
                  "loop-junk: none recycle"),
              2);
    EXPECT_STREQ(skin, "Vintage");

    // Saved as the program changed it, read back the same.
    r.settings.window_x = 3;
    r.audio.buffer_exponent = 7;
    // The skin is an argument of its own and wins over the one in the record, which still says
    // "Vintage" here.
    ASSERT_EQ(save_settings(&r.audio, "Black", &r.settings), BRIDGE_OK);
    records back;
    ASSERT_EQ(back.load(), BRIDGE_OK);
    expect_settings(back, {"Black", 0, 1, 1, 3, 20, 1920, 1080, 2, 3, 7, 4}, "saved and loaded");
}

TEST_F(bridge_data_test, values_out_of_range_are_saved_as_defaults_so_the_file_loads_again)
{
    check_settings(pref.c_str());
    records r;
    ASSERT_EQ(r.load(), BRIDGE_OK);
    r.settings.window_width = 10;       // below the window's least width
    r.settings.tooltips = 7;            // not a flag
    r.audio.buffer_exponent = 30;       // not a block size
    // A refused skin name, or none, does not fail the save; the default skin is written in its
    // place. The second save replaces the first file, so the load below reads the one made with a
    // null skin.
    ASSERT_EQ(save_settings(&r.audio, "../../etc", &r.settings), BRIDGE_OK);  // not a skin name
    ASSERT_EQ(save_settings(&r.audio, nullptr, &r.settings), BRIDGE_OK);
    records back;
    ASSERT_EQ(back.load(), BRIDGE_OK);
    EXPECT_EQ(back.settings.window_width, 1280);
    EXPECT_EQ(back.settings.tooltips, 1);
    EXPECT_EQ(back.audio.buffer_exponent, 9);
    EXPECT_STREQ(back.settings.skin_name, "Black");
}

TEST_F(bridge_data_test, damaged_or_hostile_settings_leave_defaults_a_failed_call_and_the_file)
{
    // Two megabytes of spaces after a good file: the content stays valid, and only the length is
    // left as a reason to refuse it.
    const std::string huge(2 * 1024 * 1024, ' ');
    // Many rows are complete files with one thing wrong, so the refusal can be traced to that one
    // thing. The "infinite" row differs from the defaults only in 1e400, which is beyond the range
    // of a double. The binary row gives its length because the text starts with a zero byte, where
    // a plain C string would end.
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"truncated", "zelvane-settings: 1\nskin: \"Vint"},
        {"unclosed block", "zelvane-settings: 1\nwindow: [1 2 3"},
        {"wrong type", std::string(GOOD_SETTINGS) + "skin: 5\n"},
        {"a text for a number", "zelvane-settings: 1 skin: \"Black\" tooltips: \"1\" zoom-dial: 0 fullscreen: 0 "
                                "window: [64 64 1280 800] audio-input: 0 audio-output: 0 buffer-exponent: 9 midi-input: 0"},
        {"huge number", "zelvane-settings: 1 skin: \"Black\" tooltips: 1 zoom-dial: 0 fullscreen: 0 "
                        "window: [64 64 99999999999999999999999 800] audio-input: 0 audio-output: 0 "
                        "buffer-exponent: 9 midi-input: 0"},
        {"infinite", "zelvane-settings: 1 skin: \"Black\" tooltips: 1 zoom-dial: 0 fullscreen: 0 "
                     "window: [64 64 1e400 800] audio-input: 0 audio-output: 0 buffer-exponent: 9 midi-input: 0"},
        {"window too small", "zelvane-settings: 1 skin: \"Black\" tooltips: 1 zoom-dial: 0 fullscreen: 0 "
                             "window: [64 64 100 100] audio-input: 0 audio-output: 0 buffer-exponent: 9 midi-input: 0"},
        {"skin with a path", "zelvane-settings: 1 skin: \"../../x\" tooltips: 1 zoom-dial: 0 fullscreen: 0 "
                             "window: [64 64 1280 800] audio-input: 0 audio-output: 0 buffer-exponent: 9 midi-input: 0"},
        {"missing entry", "zelvane-settings: 1 skin: \"Black\""},
        {"unknown entry", std::string(GOOD_SETTINGS) + "colour: 3\n"},
        {"another version", "zelvane-settings: 2 skin: \"Black\" tooltips: 1 zoom-dial: 0 fullscreen: 0 "
                            "window: [64 64 1280 800] audio-input: 0 audio-output: 0 buffer-exponent: 9 midi-input: 0"},
        {"code", "zelvane-settings: 1 skin: do [write %hacked.txt \"x\"] tooltips: 1 zoom-dial: 0 fullscreen: 0 "
                 "window: [64 64 1280 800] audio-input: 0 audio-output: 0 buffer-exponent: 9 midi-input: 0"},
        {"code in a paren", "(write %hacked.txt \"x\") zelvane-settings: 1"},
        {"bare code", "write %hacked.txt \"x\" quit"},
        {"binary junk", std::string("\x00\xff\x01[[[\"\x80", 9)},
        {"too long", std::string(GOOD_SETTINGS) + huge},
    };
    check_settings(pref.c_str());
    for (const auto& row : rows) {
        write_file("settings.txt", row.text);
        records r;
        EXPECT_NE(r.load(), BRIDGE_OK) << row.name;
        // The defaults come back as a whole. The "wrong type" row begins with a complete good
        // file, skin "Vintage" included, and still none of its values may be used.
        expect_default_settings(r, row.name);
        // The machine of "setup" still loads.
        EXPECT_EQ(r.types[1], 10042) << row.name;
        // The damaged file must stay byte for byte, so the user can still repair it.
        EXPECT_EQ(read_file("settings.txt"), row.text) << row.name;
        // Looked for in the preference folder and in the working folder, since a relative name in
        // the script could end up in either.
        EXPECT_FALSE(exists("hacked.txt")) << row.name;
        struct stat st;
        EXPECT_NE(stat("hacked.txt", &st), 0) << row.name;
    }
}

// ---- patches ----

// A patch's file text with the given slots, settings and wires entries.
std::string patch_text(const std::string& slots, const std::string& settings = "", const std::string& wires = "")
{
    // The parts are pasted in unchecked, which lets the rows build broken files. Settings are
    // pairs of a slot number and a block, such as 4 [0 0 0], and each wire is a block of its own.
    return "zelvane-patch: 1\nslots: [" + slots + "]\nsettings: [" + settings + "]\nwires: [" + wires + "]\n";
}

// Slot 4 holds the 1005, which is why the rows below give their settings as "4 [...]".
const char* const SETUP_SLOTS = "1102 10042 1033 1005 0 0 0 0 0 0 0 0 0 0 1002 3001";

// A 1005's 30 settings as a patch writes them, with the given settings
// (numbered from 1) changed.
std::string settings_1005(std::initializer_list<std::pair<int, const char*>> changed)
{
    // Kept as text so that "0" stays an integer and "0.0" a real in the file. Places 1 to 20 are
    // bus codes from 0 to 40, and of these only places 13, 17 and 19 are not 0 (21, 22 and 40).
    const char* values[30] = {"0", "0", "0",   "0",   "0", "0", "0",   "0",   "0",   "0",
                              "0", "0", "21",  "0",   "0", "0", "22",  "0",   "40",  "0",
                              "0", "0.0", "0.5", "1", "0", "0", "0.0", "0.0", "1.0", "1.0"};
    // Places count from 1, so {20, "41"} changes values[19]. The number must lie between 1 and 30,
    // as nothing checks it here.
    for (const auto& [n, value] : changed)
        values[n - 1] = value;
    std::string s;
    for (int i = 0; i < 30; i++)
        s += std::string(i ? " " : "") + values[i];
    return s;
}

TEST_F(bridge_data_test, damaged_or_hostile_patches_load_nothing_and_stay_as_they_are)
{
    // Some rows cut this text by position. It starts with a single character "0", which substr(1)
    // drops, and ends in the three characters "1.0", which another row replaces with 1e999.
    const std::string s1005 = "0 0 0 0 0 0 0 0 0 0 0 0 21 0 0 0 22 0 40 0 0 0.0 0.5 1 0 0 0.0 0.0 1.0 1.0";
    // The truncated row ends inside the slots: 17 characters for the first line, 8 for "slots: ["
    // and 15 for "1102 10042 1033" make 40. The huge bus code 4294967317 is 2^32 + 21, so cutting
    // it to 32 bits would give the valid code 21; the range has to be checked on the full number.
    // A 1027 needs an empty slot after it, which slot 15 cannot offer because the keyboard sits in
    // slot 16.
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"truncated", patch_text(SETUP_SLOTS).substr(0, 40)},
        {"15 slots", patch_text("1002 10042 1033 1005 0 0 0 0 0 0 0 0 0 1102 3001")},
        {"unknown type", patch_text("1002 1234 1033 1005 0 0 0 0 0 0 0 0 0 0 1102 3001")},
        {"type as text", patch_text("1002 \"10042\" 1033 1005 0 0 0 0 0 0 0 0 0 0 1102 3001")},
        {"keyboard in slot 3", patch_text("1002 10042 3001 1005 0 0 0 0 0 0 0 0 0 0 1102 3001")},
        {"1027 not followed by an empty slot", patch_text("1002 1027 1033 1005 0 0 0 0 0 0 0 0 0 0 1102 3001")},
        {"1027 in slot 15", patch_text("1002 10042 1033 1005 0 0 0 0 0 0 0 0 0 0 1027 3001")},
        {"settings of an empty slot", patch_text(SETUP_SLOTS, "5 [0]")},
        {"too few settings", patch_text(SETUP_SLOTS, "4 [0 0 0]")},
        {"a bus code above 40", patch_text(SETUP_SLOTS, "4 [0 0 0 0 0 0 0 0 0 0 0 0 41 0 0 0 22 0 40 0 0 0.0 0.5 1 0 0 0.0 0.0 1.0 1.0]")},
        {"a negative bus code", patch_text(SETUP_SLOTS, "4 [0 -1 0 0 0 0 0 0 0 0 0 0 21 0 0 0 22 0 40 0 0 0.0 0.5 1 0 0 0.0 0.0 1.0 1.0]")},
        {"a huge bus code", patch_text(SETUP_SLOTS, "4 [0 0 0 0 0 0 0 0 0 0 0 0 4294967317 0 0 0 22 0 40 0 0 0.0 0.5 1 0 0 0.0 0.0 1.0 1.0]")},
        {"a bus code above 40 in the last bus setting", patch_text(SETUP_SLOTS, "4 [" + settings_1005({{20, "41"}}) + "]")},
        {"a bus code below 0 in the first bus setting", patch_text(SETUP_SLOTS, "4 [" + settings_1005({{1, "-1"}}) + "]")},
        {"a setting that is text", patch_text(SETUP_SLOTS, "4 [\"x\"" + s1005.substr(1) + "]")},
        {"an infinite setting", patch_text(SETUP_SLOTS, "4 [" + s1005.substr(0, s1005.size() - 3) + "1e999]")},
        {"a real for a bus code", patch_text(SETUP_SLOTS, "4 [0 0 0 0 0 0 0 0 0 0 0 0 21.0 0 0 0 22 0 40 0 0 0.0 0.5 1 0 0 0.0 0.0 1.0 1.0]")},
        {"a real in the last bus place (20)", patch_text(SETUP_SLOTS, "4 [0 0 0 0 0 0 0 0 0 0 0 0 21 0 0 0 22 0 40 0.5 0 0.0 0.5 1 0 0 0.0 0.0 1.0 1.0]")},
        {"slot given twice", patch_text(SETUP_SLOTS, "4 [" + s1005 + "] 4 [" + s1005 + "]")},
        {"slot 17", patch_text(SETUP_SLOTS, "17 [" + s1005 + "]")},
        {"a wire to slot 17", patch_text(SETUP_SLOTS, "", "[slot 17 panel 1 1]")},
        {"a wire to panel 5", patch_text(SETUP_SLOTS, "", "[slot 2 panel 5 1]")},
        {"a wire to jack 21", patch_text(SETUP_SLOTS, "", "[slot 2 panel 1 21]")},
        {"a wire with one end", patch_text(SETUP_SLOTS, "", "[slot 2]")},
        {"21 wires", patch_text(SETUP_SLOTS, "", [] {
             // Each wire is valid by itself, as i % 20 + 1 gives the jacks 2 to 20, then 1 and 2.
             // Only the number of wires is wrong.
             std::string w;
             for (int i = 1; i <= 21; i++)
                 w += "[slot 2 panel 1 " + std::to_string(i % 20 + 1) + "] ";
             return w;
         }())},
        {"code", patch_text(SETUP_SLOTS) + "do [write %hacked.txt \"x\"]"},
        {"code for the slots", "zelvane-patch: 1 slots: do [write %hacked.txt \"x\"] settings: [] wires: []"},
        {"another version", "zelvane-patch: 2 slots: [" + std::string(SETUP_SLOTS) + "] settings: [] wires: []"},
    };
    check_settings(pref.c_str());
    for (const auto& row : rows) {
        // Each text is tried twice, as the setup read by load_settings and as a patch read by
        // load_patch, because both ways in must refuse it.
        write_file("Patches/setup", row.text);
        records r;
        EXPECT_NE(r.load(), BRIDGE_OK) << row.name;
        expect_empty_slots(r, row.name);
        EXPECT_EQ(read_file("Patches/setup"), row.text) << row.name;
        // The settings file is fine: it is used.
        EXPECT_STREQ(r.settings.skin_name, "Black") << row.name;

        write_file("Patches/other", row.text);
        // A second record with fresh garbage, so the empty slots are the work of load_patch and
        // not of the load before.
        records p;
        EXPECT_NE(load_patch("other", &p.settings, 0), BRIDGE_OK) << row.name;
        expect_empty_slots(p, row.name);
        int32_t codes[WIRE_CODES];
        // A refused patch must not stay half loaded in the script, so asking for its wires fails
        // too.
        EXPECT_NE(load_wires(codes), BRIDGE_OK) << row.name << ": nothing is loaded";
        EXPECT_FALSE(exists("Patches/hacked.txt") || exists("hacked.txt")) << row.name;
    }
}

// Place 21 of a matrix module is the first that is not a bus code, and a
// module without a matrix (the 1102's volume is its place 2) keeps reals
// anywhere: both load.
TEST_F(bridge_data_test, reals_outside_the_bus_places_load)
{
    check_settings(pref.c_str());
    write_file("Patches/setup",
               patch_text(SETUP_SLOTS, "1 [0 -12.5 0] 4 [0 0 0 0 0 0 0 0 0 0 0 0 21 0 0 0 22 0 40 0 0.5 0.0 0.5 1 0 0 0.0 0.0 1.0 1.0]"));
    records r;
    EXPECT_EQ(r.load(), BRIDGE_OK);
    EXPECT_EQ(r.types[0], 1102);
    EXPECT_EQ(r.flags[0], 1);
    EXPECT_EQ(r.types[3], 1005);
    EXPECT_EQ(r.flags[3], 1);
}

// Which files load-settings found damaged (their content refused) is left
// for the program, which sets them aside; a file that cannot be read at all
// is not damaged, and a FIFO in its place is refused at once.
TEST_F(bridge_data_test, damaged_files_are_named_and_unreadable_ones_are_not)
{
    check_settings(pref.c_str());
    // The texts made by check_settings serve as the good files, so the rows need to name only what
    // differs.
    const std::string good_settings = read_file("settings.txt");
    const std::string good_setup = read_file("Patches/setup");
    struct row {
        const char* name;
        const char* settings;  // null: the good one
        const char* setup;
        bool fifo_settings, fifo_setup;
        // The names expected from the script, in this order: the settings first, then the setup.
        std::vector<std::string> damaged;
    };
    const row rows[] = {
        {"good files", nullptr, nullptr, false, false, {}},
        {"empty settings", "", nullptr, false, false, {"settings.txt"}},
        {"a setup cut short", nullptr, "zelvane-patch: 1\nslots: [1", false, false, {"Patches/setup"}},
        {"both", "skin: [[[", "", false, false, {"settings.txt", "Patches/setup"}},
        {"a FIFO for the settings", nullptr, nullptr, true, false, {}},
        {"a FIFO for setup", nullptr, nullptr, false, true, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both names are removed first: mkfifo fails on a name that exists, and writing to a FIFO
        // left by the row before would wait for a reader.
        unlink((pref + "settings.txt").c_str());
        unlink((pref + "Patches/setup").c_str());
        if (r.fifo_settings)
            ASSERT_EQ(mkfifo((pref + "settings.txt").c_str(), 0600), 0);
        else
            write_file("settings.txt", r.settings ? r.settings : good_settings);
        if (r.fifo_setup)
            ASSERT_EQ(mkfifo((pref + "Patches/setup").c_str(), 0600), 0);
        else
            write_file("Patches/setup", r.setup ? r.setup : good_setup);
        // Opening a FIFO for reading normally waits for a writer, and none comes here. By default
        // the signal ends the whole test program and not only this test.
        alarm(30);  // a FIFO that held the call fails the test
        check_settings(pref.c_str());
        records rec;
        const int code = rec.load();
        alarm(0);
        // The FIFO rows fail the load although their damaged list is empty, so the two results
        // have to be checked apart.
        EXPECT_EQ(code == BRIDGE_OK, r.damaged.empty() && !r.fifo_settings && !r.fifo_setup);
        EXPECT_EQ(take_script_texts("damaged"), r.damaged);
        // Taking the list empties it, so the program does not set the same file aside twice.
        EXPECT_EQ(take_script_texts("damaged"), std::vector<std::string>{}) << "taken once";
    }
}

TEST_F(bridge_data_test, the_last_slot_always_holds_the_keyboard)
{
    check_settings(pref.c_str());
    // The file is valid in itself: slot 16 holds a 1005 with a full set of settings. The load
    // succeeds, but the keyboard takes the slot.
    write_file("Patches/setup", patch_text("1002 10042 1033 1005 0 0 0 0 0 0 0 0 0 0 1102 1005",
                                           "16 [0 0 0 0 0 0 0 0 0 0 0 0 21 0 0 0 22 0 40 0 0 0.0 0.5 1 0 0 0.0 0.0 1.0 1.0]"));
    records r;
    EXPECT_EQ(r.load(), BRIDGE_OK);
    EXPECT_EQ(r.types[15], 3001);
    EXPECT_EQ(r.flags[15], 0) << "the settings of what was there are dropped";
}

TEST_F(bridge_data_test, patch_names_stay_inside_the_patch_folders)
{
    check_settings(pref.c_str());
    // A patch that would load if it were reached, so only its name can make the load fail. The
    // same goes for "./setup", which names a real patch.
    write_file("secret", patch_text(SETUP_SLOTS));
    for (const char* name : {"../secret", "/etc/passwd", "a/../../secret", "./setup", "", "a//b", "x\\y"}) {
        records r;
        EXPECT_NE(load_patch(name, &r.settings, 0), BRIDGE_OK) << name;
        expect_empty_slots(r, name);
        // Starts an empty patch, which could be saved under a good name, so again only the name is
        // left to refuse.
        clear_patch();
        EXPECT_NE(save_patch(name), BRIDGE_OK) << name;
    }
    // Checked after the loop, since a save to "../secret" would have replaced this text.
    EXPECT_EQ(read_file("secret"), patch_text(SETUP_SLOTS));
    EXPECT_FALSE(exists("Patches/secret"));
}

// One slot's settings record as a module would fill it: integers for bus
// codes and switches, doubles for dials, in a row of 8-byte slots.
struct slot_record {
    // Control ids are used directly as indexes and start at 1, so the tests give index 0 no
    // meaning of its own. The record does not say whether a slot holds an integer or a double; the
    // reader has to know.
    settings_slot s[SETTINGS_RECORD];
    slot_record() { std::memset(s, 0, sizeof s); }
    void i(int id, int64_t v) { s[id].i = v; }
    void d(int id, double v) { s[id].d = v; }
};

TEST_F(bridge_data_test, a_patch_round_trips_every_slot_and_wire_to_the_bit)
{
    check_settings(pref.c_str());
    // Slot index 4 holds a 1027 (no call for index 5); index 0 a 1002.
    const int types[SETTINGS_SLOTS] = {1002, 10042, 1033, 0, 1027, 0, 1006, 1016, 1036, 1046, 1047, 1050, 1004, 1001, 1102, 3001};
    std::vector<slot_record> saved(SETTINGS_SLOTS);
    // Values that a careless trip through text would change: a third needs all its digits, and the
    // smallest denormal, the not-a-number, the infinity and the negative zero need care of their
    // own.
    const double reals[] = {1.0 / 3.0,
                            -0.75,
                            1e-300,
                            6.02214076e23,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -0.0,
                            0.1};
    for (int j = 0; j < SETTINGS_SLOTS; j++) {
        slot_record& r = saved[j];
        // The remainder keeps each code within 0 to 40 and makes it differ between slots: id 20 at
        // index 15 gives 155 % 41 = 32.
        for (int id = 1; id <= 20; id++)
            r.i(id, (id * 7 + j) % 41);  // bus codes 0..40
        for (int id = 21; id < SETTINGS_RECORD; id++) {
            // Mixes the kinds by id: 21 gets a real, 22 gets 2^40, which would be lost in 32 bits,
            // 23 gets 3 and 25 gets -25.
            if (id % 3 == 0)
                r.d(id, reals[(id + j) % std::size(reals)]);
            else if (id % 3 == 1)
                r.i(id, id % 2 ? -(int64_t)id : (int64_t)1 << 40);
            else
                r.i(id, id % 5);
        }
    }
    // Starts a new patch. The saves below name no slot, so each one takes the next, and their
    // order decides where a module ends up.
    ASSERT_EQ(clear_patch(), BRIDGE_OK);
    int calls = 0;
    for (int j = 0; j < SETTINGS_SLOTS; j++) {
        // A 1027 takes up two slots with one call. The empty slot at index 3 does need its call,
        // with type 0, or the modules after it would move up.
        if (j > 0 && types[j - 1] == 1027)
            continue;
        EXPECT_EQ(save_module_settings(types[j], saved[j].s), BRIDGE_OK) << j;
        calls++;
    }
    EXPECT_EQ(calls, 15);
    // The wire from the jack of slot index 3 to the second jack of the third
    // panel: bytes 00 01 26 01 and 00 02 36 01.
    const uint8_t a[4] = {0x00, 0x01, 0x26, 0x01}, b[4] = {0x00, 0x02, 0x36, 0x01};
    // In these bytes the second is the jack, counted from 1, and the third the place: 0x23 plus
    // the slot index, or 0x33 plus the panel number. So 0x26 is slot index 3 and 0x36 is panel 3.
    // The bytes are copied and not computed, which keeps their order in memory.
    int32_t out[6];
    std::memcpy(&out[0], a, 4);
    std::memcpy(&out[1], b, 4);
    const uint8_t c[4] = {0x00, 0x01, 0x32, 0x01}, d[4] = {0x00, 0x14, 0x37, 0x01};  // slot index 15, panel 4 jack 20
    std::memcpy(&out[2], c, 4);
    std::memcpy(&out[3], d, 4);
    const uint8_t e[4] = {0x00, 0x01, 0x23, 0x01}, f[4] = {0x00, 0x01, 0x34, 0x01};  // slot index 0, panel 1 jack 1
    std::memcpy(&out[4], e, 4);
    std::memcpy(&out[5], f, 4);
    // The count is in codes, two for each wire, so 6 codes make three wires.
    ASSERT_EQ(save_wires(out, 6), BRIDGE_OK);
    ASSERT_EQ(save_patch("round trip"), BRIDGE_OK);

    // Empties the patch in the script, so what is read below must come from the file.
    ASSERT_EQ(clear_patch(), BRIDGE_OK);
    records r;
    ASSERT_EQ(load_patch("round trip", &r.settings, 0), BRIDGE_OK);
    for (int j = 0; j < SETTINGS_SLOTS; j++) {
        EXPECT_EQ(r.types[j], types[j]) << j;
        EXPECT_EQ(r.flags[j], types[j] ? 1 : 0) << j;
    }
    // One entry per slot, in the order of the types above, and 0 where the slot is empty or
    // covered by the 1027 before it.
    const int counts[] = {5, 36, 37, 0, 71, 0, 33, 35, 38, 47, 37, 51, 35, 1, 3, 29};  // last control ids
    for (int j = 0; j < SETTINGS_SLOTS; j++) {
        if (!types[j])
            continue;
        slot_record got;
        // The pattern shows which entries the load touches: it may write ids 1 to the module's
        // last one and must leave index 0 and the rest alone.
        std::memset(got.s, 0xa5, sizeof got.s);
        // Slots count from 1 in this call, so index j is slot j + 1.
        ASSERT_EQ(load_module_settings(types[j], j + 1, got.s), BRIDGE_OK) << j;
        // Compared as integers even where a double is stored, because a not-a-number never equals
        // itself and -0.0 equals 0.0; the bits have to match.
        for (int id = 1; id <= counts[j]; id++)
            EXPECT_EQ(got.s[id].i, saved[j].s[id].i) << "slot " << j << " id " << id;
        for (int id = counts[j] + 1; id < SETTINGS_RECORD; id++)
            EXPECT_EQ(got.s[id].i, (int64_t)0xa5a5a5a5a5a5a5a5) << "slot " << j << " id " << id << " is not its";
        EXPECT_EQ(got.s[0].i, (int64_t)0xa5a5a5a5a5a5a5a5);
    }
    int32_t codes[WIRE_CODES];
    ASSERT_EQ(load_wires(codes), BRIDGE_OK);
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(codes[k], out[k]) << k;
    // A zero code follows the last wire, which tells the reader where the list ends.
    EXPECT_EQ(codes[6], 0);
}

// A save into a folder that cannot be written (a read-only file system) and
// a refused name both fail with the reason in the script's error, and the
// patch saved there before is byte for byte as it was.
TEST_F(bridge_data_test, a_save_that_cannot_be_written_says_why_and_keeps_the_old_patch)
{
    check_settings(pref.c_str());
    const std::string folder = pref + "Patches/ro";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // Mounting needs rights that an ordinary user lacks, so the test is skipped without them.
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(errno);
    // Unmounts on each way out of the test, a failed ASSERT included. MNT_DETACH takes the folder
    // away even while something still uses it.
    struct unmount_at_end {
        std::string path;
        ~unmount_at_end() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder};
    ASSERT_EQ(clear_patch(), BRIDGE_OK);
    // Saved while the folder can still be written; this is the patch that the failed saves must
    // not touch.
    ASSERT_EQ(save_patch("ro/keep"), BRIDGE_OK);
    const std::string kept = read_file("Patches/ro/keep");
    // Makes sure the kept text is a real patch, so the later comparison is not between two empty
    // strings.
    ASSERT_NE(kept.find("zelvane-patch: 1"), std::string::npos);
    // The file system itself becomes read-only, since file permissions alone may not stop a
    // process that has the right to mount.
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0) << std::strerror(errno);

    struct row {
        const char* name;
        const char* why;
    };
    const row rows[] = {
        {"ro/keep", "Patches/ro/keep could not be written (the folder is full, read-only or missing)"},
        {"ro/new", "Patches/ro/new could not be written (the folder is full, read-only or missing)"},
        {"../escape", "the patch name \"../escape\" is not a patch name"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(clear_patch(), BRIDGE_OK);
        EXPECT_NE(save_patch(r.name), BRIDGE_OK);
        // The error must name the file or the refused name exactly, as this text is what tells the
        // user why the save failed.
        EXPECT_EQ(last_script_error(), r.why);
        EXPECT_EQ(read_file("Patches/ro/keep"), kept);
        EXPECT_FALSE(exists("escape"));
    }
}

TEST_F(bridge_data_test, what_a_save_cannot_keep_is_said_and_what_it_keeps_loads)
{
    check_settings(pref.c_str());
    ASSERT_EQ(clear_patch(), BRIDGE_OK);
    slot_record r;
    r.i(13, 99);   // no bus: saved as none, as loading it would give
    r.i(3, -4);
    r.i(25, 99);   // not a bus slot: kept
    r.i(20, 41);   // the last bus slot: no bus, saved as none
    r.i(21, 41);   // the first that is not a bus slot: kept
    // The three saves fill slots 1, 2 and 3 in turn. The same record goes to the 1002 and the
    // 1005, though only the 1005 is read back below.
    ASSERT_EQ(save_module_settings(1002, r.s), BRIDGE_OK);
    ASSERT_EQ(save_module_settings(1005, r.s), BRIDGE_OK);
    ASSERT_EQ(save_module_settings(77, r.s), BRIDGE_OK);  // unknown type: an empty slot
    // A wire with an end that is no jack is not saved; the others are.
    int32_t wires[4] = {0x01260100, 0x7f7f7f7f, 0x01260100, 0x01360200};
    // The four codes are two wires. The first has 0x7f7f7f7f as its second end and is dropped; the
    // second then moves to the front, so codes[0] and codes[1] hold it after the load.
    ASSERT_EQ(save_wires(wires, 4), BRIDGE_OK);
    ASSERT_EQ(save_patch("partial"), BRIDGE_OK);
    records p;
    ASSERT_EQ(load_patch("partial", &p.settings, 0), BRIDGE_OK);
    EXPECT_EQ(p.types[0], 1002);
    EXPECT_EQ(p.types[1], 1005);
    EXPECT_EQ(p.types[2], 0);
    // The keyboard appears in the last slot although no call saved one, and its flag is 0 because
    // there are no settings for it.
    EXPECT_EQ(p.types[15], 3001);
    EXPECT_EQ(p.flags[15], 0);
    slot_record got;
    // The 1005 was the second module saved, hence slot 2.
    ASSERT_EQ(load_module_settings(1005, 2, got.s), BRIDGE_OK);
    EXPECT_EQ(got.s[13].i, 0);
    EXPECT_EQ(got.s[3].i, 0);
    EXPECT_EQ(got.s[25].i, 99);
    EXPECT_EQ(got.s[20].i, 0);
    EXPECT_EQ(got.s[21].i, 41);
    int32_t codes[WIRE_CODES];
    ASSERT_EQ(load_wires(codes), BRIDGE_OK);
    EXPECT_EQ(codes[0], 0x01260100);
    EXPECT_EQ(codes[1], 0x01360200);
    EXPECT_EQ(codes[2], 0);
    // A file may give bus 40 in the last bus slot and any integer in the
    // first slot past them.
    write_file("Patches/edges", patch_text(SETUP_SLOTS, "4 [" + settings_1005({{1, "40"}, {20, "40"}, {21, "41"}}) + "]"));
    // Bus 40 is the highest code allowed and place 20 the last bus place, so this file sits on
    // both limits and still loads, while 41 is accepted in place 21.
    ASSERT_EQ(load_patch("edges", &p.settings, 0), BRIDGE_OK);
    ASSERT_EQ(load_module_settings(1005, 4, got.s), BRIDGE_OK);
    EXPECT_EQ(got.s[1].i, 40);
    EXPECT_EQ(got.s[20].i, 40);
    EXPECT_EQ(got.s[21].i, 41);
}

TEST_F(bridge_data_test, module_settings_the_patch_lacks_leave_the_record_as_the_caller_filled_it)
{
    check_settings(pref.c_str());
    records r;
    ASSERT_EQ(r.load(), BRIDGE_OK);
    // Slot 4 of the setup holds a 1005 and slot 6 is empty. The other rows ask slot 4 for a
    // different type, or use a slot just outside 1 to 16.
    const struct {
        const char* name;
        int type, slot;
    } rows[] = {
        {"empty slot", 1005, 6},
        {"another type", 1006, 4},
        {"slot 0", 1005, 0},
        {"slot 17", 1005, 17},
    };
    for (const auto& row : rows) {
        slot_record got;
        // Each entry gets a value of its own, such as 1005 at id 5, so a single changed or moved
        // entry would show.
        for (int id = 0; id < SETTINGS_RECORD; id++)
            got.i(id, 1000 + id);
        EXPECT_NE(load_module_settings(row.type, row.slot, got.s), BRIDGE_OK) << row.name;
        for (int id = 0; id < SETTINGS_RECORD; id++)
            EXPECT_EQ(got.s[id].i, 1000 + id) << row.name;
    }
    // Nothing loaded at all.
    ASSERT_EQ(clear_patch(), BRIDGE_OK);
    slot_record got;
    // The same type and slot exist in the setup loaded above; the call fails only because the
    // patch has been cleared.
    EXPECT_NE(load_module_settings(1005, 4, got.s), BRIDGE_OK);
}

TEST_F(bridge_data_test, a_patch_without_wires_gives_42_zero_codes)
{
    check_settings(pref.c_str());
    records r;
    ASSERT_EQ(r.load(), BRIDGE_OK);
    int32_t codes[WIRE_CODES];
    // Filled with something other than zero, so the zeros are seen to be written. A loaded patch
    // without wires succeeds, unlike no patch at all, where load_wires fails.
    std::memset(codes, 0x33, sizeof codes);
    ASSERT_EQ(load_wires(codes), BRIDGE_OK);
    for (int32_t c : codes)
        EXPECT_EQ(c, 0);
}

// ---- the general patches and folder listings ----

TEST_F(bridge_data_test, folders_list_with_the_way_up_first_and_names_that_stay_valid)
{
    check_settings(pref.c_str());
    ASSERT_EQ(make_dir((pref + "Patches/Bass").c_str()), 0);
    ASSERT_EQ(make_dir((pref + "Patches/Bass/Deep").c_str()), 0);
    write_file("Patches/Bass/one", patch_text(SETUP_SLOTS));
    write_file("Patches/Bass/Two", patch_text(SETUP_SLOTS));
    write_file("Patches/Bass/.hidden", "x");
    // 255 bytes is the usual limit for a file name on Linux. Neither this file nor the hidden one
    // may appear in the expected lists.
    write_file("Patches/Bass/" + std::string(255, 'n'), "too long a name to show");
    write_file("Patches/Lead", patch_text(SETUP_SLOTS));
    write_file("Patches/Z\xc3\xa4hne", patch_text(SETUP_SLOTS));  // UTF-8 bytes pass unchanged

    // Folders end in a slash and come before the files of the same list. "one" stands before
    // "Two", so capitals do not sort first as they would by byte value. General/ is read with the
    // top flag and has no way up.
    const struct {
        const char* folder;
        int up, top;
        std::vector<std::string> names;
    } rows[] = {
        {"", 0, 0, {"Bass/", "Lead", "setup", "Z\xc3\xa4hne"}},
        {"Bass/", 1, 0, {"../", "Deep/", "one", "Two"}},
        {"Bass/Deep/", 1, 0, {"../"}},
        {"General/", 0, 1, {"Filter voice", "Saw voice", "Square voice"}},
    };
    std::vector<const char*> kept;
    for (const auto& row : rows) {
        // The first entry is where the count comes back, and -5 shows whether it was written. The
        // second goes in and says whether the list starts with "../".
        int32_t counts[2] = {-5, row.up};
        ASSERT_EQ(dir_length(row.folder, counts, row.top), BRIDGE_OK) << row.folder;
        ASSERT_EQ(counts[0], (int)row.names.size()) << row.folder;
        std::vector<const char*> names(row.names.size() + 1, nullptr);
        // list_dir is given no folder: it hands out the names found by the dir_length call just
        // before, so the two must stay together and in this order.
        ASSERT_EQ(list_dir(names.data(), counts[0]), BRIDGE_OK) << row.folder;
        for (size_t i = 0; i < row.names.size(); i++) {
            ASSERT_NE(names[i], nullptr);
            EXPECT_EQ(std::string(names[i]), row.names[i]) << row.folder;
            // Keeps the pointers and not copies of the text, because their staying valid is what
            // is tested further down.
            kept.push_back(names[i]);
        }
        EXPECT_EQ(names[row.names.size()], nullptr) << "nothing past the count";
    }
    // A listed name loads as it was listed.
    records u;
    // kept[3] is the fourth name of the first folder, the one with bytes outside ASCII.
    EXPECT_EQ(load_patch(kept[3], &u.settings, 0), BRIDGE_OK) << kept[3];
    EXPECT_EQ(u.types[1], 10042);
    // Loading one of the general patches through the top flag.
    records r;
    EXPECT_EQ(load_patch("General/Square voice", &r.settings, 1), BRIDGE_OK);
    EXPECT_EQ(r.types[1], 10042);
    // Names shown earlier are still there after more calls and a recycle.
    ASSERT_EQ(run("recycle"), 2);
    EXPECT_STREQ(kept[0], "Bass/");
    EXPECT_STREQ(kept.back(), "Square voice");

    // Each of these climbs out of the patches or starts at the root; the last one does so by way
    // of a folder that exists.
    for (const char* bad : {"../", "/", "../../", "Bass/../../"}) {
        int32_t counts[2] = {0, 0};
        EXPECT_NE(dir_length(bad, counts, 0), BRIDGE_OK) << bad;
        EXPECT_EQ(counts[0], 0) << bad;
    }
    // Starts at 9, so the zero below must have been written by the call that failed.
    int32_t counts[2] = {9, 0};
    EXPECT_NE(dir_length("Nowhere/", counts, 0), BRIDGE_OK);
    EXPECT_EQ(counts[0], 0);
}

TEST_F(bridge_data_test, every_general_patch_loads)
{
    int32_t counts[2] = {0, 0};
    ASSERT_EQ(dir_length("General/", counts, 1), BRIDGE_OK);
    ASSERT_GE(counts[0], 2);
    std::vector<const char*> names(counts[0]);
    ASSERT_EQ(list_dir(names.data(), counts[0]), BRIDGE_OK);
    for (const char* name : names) {
        // A fresh record for each patch, so the keyboard in the last slot cannot be left over from
        // the one before.
        records r;
        EXPECT_EQ(load_patch((std::string("General/") + name).c_str(), &r.settings, 1), BRIDGE_OK) << name;
        EXPECT_EQ(r.types[15], 3001) << name;
    }
}

// ---- controller maps ----

TEST_F(bridge_data_test, controller_maps_fill_each_kind_and_nothing_else)
{
    // kind number (kind + 1), controller, expected control id
    const struct {
        int number, controller, id;
    } rows[] = {
        {4, 21, 22}, {4, 30, 36}, {4, 33, 0}, {3, 31, 35}, {5, 26, 30}, {6, 23, 24}, {9, 25, 32},
        {14, 7, 0},  {1, 21, 0},  {15, 21, 21}, {15, 24, 0},
    };
    for (const auto& row : rows) {
        int8_t map[CONTROLLER_MAP];
        // 0x7f is 127, outside the allowed ids 0 to 71, so an entry the call left unwritten fails
        // the loop below.
        std::memset(map, 0x7f, sizeof map);
        ASSERT_EQ(load_midi_settings(row.number, map), BRIDGE_OK) << row.number;
        // An id of 0 means that the controller moves nothing in this kind, as with controller 33
        // of number 4.
        EXPECT_EQ(map[row.controller], row.id) << row.number << " cc " << row.controller;
        for (int c = 0; c < CONTROLLER_MAP; c++)
            EXPECT_TRUE(map[c] >= 0 && map[c] < 72) << row.number << " cc " << c;
    }
    int8_t map[CONTROLLER_MAP];
    // Numbers run from 1 to 15, so 0 and 16 are the nearest ones to be refused.
    EXPECT_NE(load_midi_settings(0, map), BRIDGE_OK);
    EXPECT_NE(load_midi_settings(16, map), BRIDGE_OK);
}

}  // namespace

namespace {

TEST_F(bridge_data_test, the_preference_folder_is_kept_as_a_copy)
{
    // The program may release its text of the folder before the settings
    // are saved at exit: the script has its own copy.
    std::string* text = new std::string(pref);
    ASSERT_EQ(set_pref_path(text->c_str()), BRIDGE_OK);
    // Overwritten before it is released, so a script that had kept only the address would read a
    // row of x instead of the folder.
    std::fill(text->begin(), text->end(), 'x');
    delete text;
    check_settings(pref.c_str());
    records r;
    ASSERT_EQ(r.load(), BRIDGE_OK);
    r.settings.window_x = 11;
    // The save is given no folder, so the script has to know it from what it kept itself.
    ASSERT_EQ(save_settings(&r.audio, "Vintage", &r.settings), BRIDGE_OK);
    // Only the x position was changed; the other three numbers are the defaults written on the
    // first run.
    EXPECT_NE(read_file("settings.txt").find("window: [11 64 1280 800]"), std::string::npos) << read_file("settings.txt");

    EXPECT_NE(set_pref_path(nullptr), BRIDGE_OK);
}

}  // namespace

// Patches saved and loaded through the real boot script: what comes back,
// what a load does to the sound, and loads that must leave the cabinet as it
// was.
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/controls.h"
#include "gui/display.h"
#include "modules/m1050.h"
#include "modules/m3001.h"
#include "tests/app/cabinet_fixture.h"

using namespace cabinet_test;

namespace {

std::array<int32_t, NSLOTS> every_type()
{
    return {10042, 1047, 1102, 1005, 1006, 1016, 1027, 0, 1033, 1036, 1046, 1050, 1004, 1001, 1002, 3001};
}

double peak(const std::vector<float>& out, size_t from)
{
    double p = 0.0;
    for (size_t i = from; i < out.size(); ++i)
        p = std::max(p, (double)std::fabs(out[i]));
    return p;
}

// A patch file as a user might have edited it.
std::string patch_text(const std::string& slots, const std::string& wires = "")
{
    return "zelvane-patch: 1\nslots: [" + slots + "]\nsettings: [\n]\nwires: [\n" + wires + "]\n";
}

class Patches : public Cabinet {
protected:
    std::string read(const std::string& name)
    {
        std::ifstream in(pref + "Patches/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(pref + "Patches/" + name, std::ios::binary) << text;
    }

    // Every control of every module moved by a controller message, as MIDI
    // learning or a user's hand would leave them: values from a fixed
    // sequence that reaches both ends of each range.
    void move_every_control()
    {
        uint64_t x = 0x9e3779b97f4a7c15ull;
        for (int j = 0; j < NSLOTS; ++j) {
            module_state* m = modules[j];
            if (!m || m->kind == KIND_1002 || m->kind == KIND_3001)
                continue;
            for (uint32_t id = 21; id < m->face->capacity; ++id) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                const double v = (double)(x % 1001) / 1000.0;
                SDL_Event e = module_message(control, (int32_t)id, v);
                m->face->engage(m, ENGAGE_MESSAGE, &e);
            }
        }
    }

    // The oscillator's sine on bus 25, wired to the output, power on.
    void sounding_voice()
    {
        build(voice_types());
        settings_slot s[SLOT_SETTINGS] = {};
        modules[0]->ops.save_settings(modules[0]->face, s);
        s[M1004P_SINE_OUT].i = 25;
        s[M1004P_ENABLE].i = 1;
        s[M1004P_RANGE].i = 1;
        modules[0]->ops.load_settings(modules[0]->face, s);
        plug(panel_jack(2, 5), panel_jack(2, 20));
        press(14, M1002_ON);
        ASSERT_NEAR(peak(render(48000), 24000), 0.5, 0.005);
    }
};

}  // namespace

TEST_F(Patches, APatchSavedAndLoadedBackIsTheSame)
{
    const auto types = every_type();
    build(types);
    move_every_control();
    plug(panel_jack(1, 3), 1);  // into the 1047's jack
    plug(panel_jack(2, 5), panel_jack(4, 7));
    plug(panel_jack(3, 20), panel_jack(1, 1));
    wire_record* loose = &wires[3];  // a wire whose end B is still in the hand
    loose->jack_a = panel_jack(2, 9);
    loose->jack_vob_a = jacks[loose->jack_a];
    loose->bus_a = loose->jack_vob_a->jack.jack_bus;

    std::vector<std::vector<int64_t>> settings;
    for (int j = 0; j < NSLOTS; ++j)
        settings.push_back(settings_of(j));
    const auto codes = wire_codes();
    ASSERT_EQ(codes.size(), 6u);
    do_save_patch("round trip");
    const std::string saved = read("round trip");
    ASSERT_FALSE(saved.empty());

    // Another machine, other settings, no wires.
    auto other = voice_types();
    other[3] = 1005;
    rebuild_slots_by_prefs(other.data());
    for (int j = 0; j < NSLOTS; ++j)
        update_module(j, 0, nullptr);  // every kept module back to its defaults
    reset_wires();
    ASSERT_NE(settings_of(0), settings[0]);

    req_load_patch("round trip", 0);
    for (int j = 0; j < NSLOTS; ++j) {
        EXPECT_EQ(module_types[j], types[j]) << "slot index " << j;
        const auto loaded = settings_of(j);
        EXPECT_EQ(loaded, settings[j]) << "slot index " << j;
    }
    EXPECT_EQ(wire_codes(), codes);
    EXPECT_EQ(jacks[1], &face(1)->children[M1047_JACK]);  // the remade 1047's jack is plugged
    EXPECT_EQ(jacks[1]->state, 1);
    EXPECT_EQ(jacks[panel_jack(2, 9)]->state, 0);
    EXPECT_EQ(keyboard, modules[15]);

    // Saving the loaded patch gives the same file, bit for bit.
    do_save_patch("again");
    EXPECT_EQ(read("again"), saved);
}

// The 1050 keeps its rate as a dial angle and saves it in Hz; loading that
// figure and saving again writes it bit for bit, over the dial's whole travel
// (both ends, and the rate at make).
TEST_F(Patches, TheMixSequencersRateSavesBackBitForBit)
{
    auto types = voice_types();
    types[4] = 1050;
    build(types);
    module_state* m = modules[4];
    ASSERT_NE(m, nullptr);
    int moved = 0;
    for (int k = -1; k <= 1000; ++k) {
        if (k >= 0) {  // k = -1: the rate at make
            SDL_Event e = module_message(control, M1050_RATE, k / 1000.0);
            m->face->engage(m, ENGAGE_MESSAGE, &e);
        }
        const auto first = settings_of(4);
        m->ops.load_settings(m->face, reinterpret_cast<settings_slot*>(const_cast<int64_t*>(first.data())));
        const auto second = settings_of(4);
        double a, b;
        std::memcpy(&a, &first[M1050_RATE], 8);
        std::memcpy(&b, &second[M1050_RATE], 8);
        ASSERT_EQ(first[M1050_RATE], second[M1050_RATE]) << "control value " << k / 1000.0 << ": saved "
                                                         << std::hexfloat << a << ", then " << b;
        ASSERT_EQ(first, second) << k;
        moved += k > 0 && first[M1050_RATE] != 0;
    }
    EXPECT_GT(moved, 900);
}

// The patches the program ships (the first run's "setup" and the general
// patches) give the keyboard one volt per octave, and what a save writes
// does not move once the sound has run (the interval ramps of a load have
// ended). That the files save back character for character is checked in
// the real program, whose layouts fix the dials' last bits.
TEST_F(Patches, TheShippedPatchesPlayOneVoltPerOctaveAndKeepTheirIntervals)
{
    build(voice_types());
    ASSERT_EQ(default_patches(), BRIDGE_OK);
    const struct {
        const char* load;  // as the load requester names it
        int top;           // 1: below the program's own "Patches/"
    } rows[] = {
        {"setup", 0},
        {"General/Filter voice", 1},
        {"General/Saw voice", 1},
        {"General/Square voice", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.load);
        req_load_patch(r.load, r.top);
        ASSERT_FALSE(logged("could not be loaded"));
        do_save_patch("at once");

        ASSERT_NE(keyboard, nullptr);
        double pitch[2];
        for (int k = 0; k < 2; ++k) {
            SDL_Event on = module_message(noteOn, 60 + 12 * k, 1.0);
            keyboard->face->engage(keyboard, ENGAGE_MESSAGE, &on);
            render(4096);  // past every 1024-sample ramp of the load
            pitch[k] = *bus[11];
            SDL_Event off = module_message(noteOff, 60 + 12 * k, 0.0);
            keyboard->face->engage(keyboard, ENGAGE_MESSAGE, &off);
        }
        EXPECT_NEAR(pitch[1] - pitch[0], 1.0, 1e-9);
        const auto kept = settings_of(15);
        double fixed, variable;
        std::memcpy(&fixed, &kept[M3001_FIXED], 8);
        std::memcpy(&variable, &kept[M3001_VARIABLE], 8);
        EXPECT_EQ(fixed, 12.0);
        EXPECT_EQ(variable, 12.0);
        do_save_patch("after the sound");
        EXPECT_EQ(read("after the sound"), read("at once"));
    }
}

// A 1027 takes two slots: the patch has no entry for the second.
TEST_F(Patches, TheSlotAfterA1027SendsNothing)
{
    auto types = voice_types();
    types[4] = 1027;
    build(types);
    do_save_patch("wide");
    const std::string text = read("wide");
    EXPECT_NE(text.find("slots: [10042 1047 1102 0 1027 0 0"), std::string::npos) << text;
    req_load_patch("wide", 0);
    EXPECT_EQ(module_types[4], 1027);
    EXPECT_EQ(module_types[5], 0);
    EXPECT_EQ(modules[5], nullptr);
}

TEST_F(Patches, LoadingEndsWithSoundOnlyWhenThePatchsPowerIsOn)
{
    sounding_voice();
    do_save_patch("on");
    press(14, M1002_OFF);
    ASSERT_EQ(audioOn.load(), AUDIO_OFF);
    do_save_patch("off");

    press(14, M1002_ON);
    req_load_patch("off", 0);
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
    EXPECT_EQ(modules[14]->running, 0);
    EXPECT_EQ(modules[0]->running, 0);

    req_load_patch("on", 0);
    EXPECT_NE(audioOn.load(), AUDIO_OFF);
    EXPECT_EQ(modules[14]->running, 1);
    EXPECT_EQ(modules[0]->running, 1);
    // The wire came back and joins the buses before sound starts.
    EXPECT_NEAR(peak(render(48000), 24000), 0.5, 0.005);
}

// A load that cannot be done leaves the machine that plays: the same
// modules, wires and sound.
TEST_F(Patches, AFailedLoadKeepsThePlayingMachine)
{
    sounding_voice();
    std::vector<module_state*> before(modules, modules + NSLOTS);
    const auto codes = wire_codes();
    const struct {
        const char* what;
        const char* name;
        std::string text;  // empty: no file
    } rows[] = {
        {"no such patch", "missing", ""},
        {"not a patch", "junk", "hello [ world"},
        {"an unknown type", "unknown", patch_text("10042 9999 0 0 0 0 0 0 0 0 0 0 0 0 1002 3001")},
        {"a keyboard in slot 2", "keys", patch_text("10042 3001 0 0 0 0 0 0 0 0 0 0 0 0 1002 3001")},
        {"no modules at all", "empty", patch_text("0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0")},
        {"a name outside the patches", "../settings.txt", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (!r.text.empty())
            write(r.name, r.text);
        log_lines.clear();
        req_load_patch(r.name, 0);
        EXPECT_TRUE(logged("could not be loaded"));
        EXPECT_EQ(std::vector<module_state*>(modules, modules + NSLOTS), before);
        EXPECT_EQ(wire_codes(), codes);
        EXPECT_NE(audioOn.load(), AUDIO_OFF);
        EXPECT_NEAR(peak(render(9600), 0), 0.5, 0.005);
    }
}

// A patch that leaves slot 16 empty still gets the keyboard, and the one
// that plays stays: no key or note ever reaches a freed keyboard.
TEST_F(Patches, APatchWithoutAKeyboardKeepsTheKeyboard)
{
    build(voice_types());
    module_state* keys = keyboard;
    write("no keys", patch_text("10042 1005 0 0 0 0 0 0 0 0 0 0 0 0 1002 0"));
    req_load_patch("no keys", 0);
    EXPECT_EQ(module_types[15], 3001);
    EXPECT_EQ(keyboard, keys);
    EXPECT_EQ(modules[15], keys);
    ASSERT_NE(modules[1], nullptr);
    EXPECT_EQ(modules[1]->kind, KIND_1005);
}

// Wires of a patch that name a slot without a jack, or a jack that is not
// there, are left out; the others are plugged.
TEST_F(Patches, WiresToJacksThatAreNotThereAreLeftOut)
{
    build(voice_types());
    write("wires", patch_text("10042 1005 1047 0 0 0 0 0 0 0 0 0 0 0 1002 3001",
                              "\t[slot 2 panel 1 4]\n\t[slot 3 panel 2 6]\n\t[panel 3 1 panel 4 20]\n"));
    req_load_patch("wires", 0);
    const auto codes = wire_codes();
    ASSERT_EQ(codes.size(), 4u);
    EXPECT_EQ(decode_wire_code(codes[0]), 2);
    EXPECT_EQ(decode_wire_code(codes[1]), panel_jack(2, 6));
    EXPECT_EQ(decode_wire_code(codes[2]), panel_jack(3, 1));
    EXPECT_EQ(decode_wire_code(codes[3]), panel_jack(4, 20));
    EXPECT_EQ(jacks[1], nullptr);
    EXPECT_EQ(adds[43][1], 26);
}

// Every load remakes the 1047s; any number of loads needs no more than the
// module-jack buses, and no two live jacks share one.
TEST_F(Patches, ManyLoadsNeverRunOutOfBuses)
{
    build(voice_types());
    write("filters", patch_text("1047 1047 1047 1047 1047 1047 1047 1047 1047 1047 1047 1047 1047 1047 1002 3001",
                                "\t[slot 1 slot 14]\n"));
    for (int round = 0; round < 30; ++round) {
        req_load_patch("filters", 0);
        ASSERT_LE(nbuses, NBUSES);
        std::set<int> buses;
        for (int j = 0; j < 14; ++j) {
            ASSERT_NE(jacks[j], nullptr);
            EXPECT_TRUE(buses.insert(jacks[j]->jack.jack_bus).second);
        }
        ASSERT_EQ(wire_codes().size(), 2u);
    }
    EXPECT_EQ(adds[41][1], 54);
}

// Loading the patch that plays keeps every module but the 1047s (always made
// anew), gives each its settings from the patch, and replugs the wires; the
// load requester is closed and the wires' lines follow the view.
TEST_F(Patches, LoadingTheSameSlotsKeepsTheModulesButThe1047)
{
    build(voice_types());
    plug(panel_jack(1, 3), 1);
    do_save_patch("same");
    settings_slot s[SLOT_SETTINGS] = {};
    fill_settings_record(modules[0], s);
    s[M1004P_COARSE].d = 4.0;  // changed after saving
    modules[0]->ops.load_settings(modules[0]->face, s);
    std::vector<module_state*> before(modules, modules + NSLOTS);
    for (module_state* m : before)
        if (m)
            m->last_touched = 7;  // a mark a remade module does not carry
    const auto saved_osc = settings_of(0);

    static int closed = 0;
    closed = 0;
    cabinet_close_req = [] { ++closed; };
    display view{};
    view.win_width = 952;
    view.win_height = 572;
    view.half_width = 476;
    view.half_height = 286;
    view.view_width = 952;
    view.eye_x = 476;
    view.eye_y = 286;
    cabinet_display = &view;
    wires[0].line.e0[0] = wires[0].line.e0[1] = 0.0f;

    static std::vector<int32_t> list;
    list = {-1};
    machine_list_clear = [] { list.clear(); };
    machine_list_add = [](int32_t type) { list.push_back(type); };
    req_load_patch("same", 0);
    cabinet_close_req = nullptr;
    cabinet_display = nullptr;
    machine_list_clear = nullptr;
    machine_list_add = nullptr;
    EXPECT_EQ(list, (std::vector<int32_t>{10042, 1047, 1102, 1002, 3001}));  // the machine list, refilled
    for (int j = 0; j < NSLOTS; ++j) {
        if (!before[j])
            continue;
        ASSERT_NE(modules[j], nullptr);
        if (j == 1) {
            EXPECT_EQ(modules[j]->last_touched, 0);  // freed and made again
        } else {
            EXPECT_EQ(modules[j], before[j]) << "slot index " << j;
            EXPECT_EQ(modules[j]->last_touched, 7) << "slot index " << j;
        }
    }
    EXPECT_NE(settings_of(0), saved_osc);  // the patch's coarse tuning is back
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(wire_complete(&wires[0]));
    EXPECT_EQ(wires[0].jack_vob_b, jacks[1]);
    EXPECT_TRUE(wires[0].line.e0[0] != 0.0f || wires[0].line.e0[1] != 0.0f);
}

// The cabinet's slots at start-up and in the preferences' rebuild, and patch
// wires carrying sound through the real engine.
#include <cmath>
#include <set>

#include "modules/m1005.h"
#include "tests/app/cabinet_fixture.h"

using namespace cabinet_test;

namespace {

// Peak and mean square of the output over a span.
struct level {
    double peak = 0.0;
    double rms = 0.0;
};
level measure(const std::vector<float>& out, size_t from)
{
    level l;
    double sum = 0.0;
    for (size_t i = from; i < out.size(); ++i) {
        l.peak = std::max(l.peak, (double)std::fabs(out[i]));
        sum += (double)out[i] * out[i];
    }
    l.rms = std::sqrt(sum / (double)(out.size() - from));
    return l;
}

// Changes some of a module's settings the way a patch would set them.
void load(int j, std::initializer_list<std::pair<int, settings_slot>> changes)
{
    module_state* m = modules[j];
    settings_slot s[SLOT_SETTINGS] = {};
    m->ops.save_settings(m->face, s);
    for (auto [id, v] : changes)
        s[id] = v;
    m->ops.load_settings(m->face, s);
}
settings_slot i64(int64_t v)
{
    settings_slot s;
    s.i = v;
    return s;
}
settings_slot dbl(double v)
{
    settings_slot s;
    s.d = v;
    return s;
}

}  // namespace

TEST_F(Cabinet, SlotsSitInTheirColumns)
{
    build(voice_types());
    EXPECT_EQ(modules_begin, 1);
    EXPECT_EQ(nmodules, NSLOTS);
    EXPECT_EQ(cabinet.count, 1u + NSLOTS + NJACKPANELS);
    const struct {
        int j;
        int32_t type;
        int x, y;
    } places[] = {
        {0, 10042, 128, 128}, {1, 1047, 512, 128}, {2, 1102, 896, 128}, {14, 1002, 5504, 128}, {15, 3001, 0, 2816},
    };
    for (const auto& p : places) {
        vob* c = slot_child(p.j);
        EXPECT_EQ(c->kind, (uint32_t)VOB_PANEL) << "slot index " << p.j;
        EXPECT_EQ((int32_t)c->id, p.type);
        EXPECT_EQ(c->x, p.x);
        EXPECT_EQ(c->y, p.y);
        EXPECT_EQ(c->parent, &cabinet);
        EXPECT_EQ(cabinet.index_list[modules_begin + 1 + p.j], modules_begin + 1 + p.j);
        ASSERT_NE(modules[p.j], nullptr);
        EXPECT_EQ(modules[p.j]->face, c);
    }
    for (int j = 3; j < 14; ++j) {
        EXPECT_EQ(slot_child(j)->kind, (uint32_t)VOB_NONE);
        EXPECT_EQ(cabinet.index_list[modules_begin + 1 + j], 0);
        EXPECT_EQ(modules[j], nullptr);
    }
    EXPECT_EQ(keyboard, modules[15]);

    // The 1047's jack is the module jack of slot index 1, on bus 41 + 1.
    vob* fj = &face(1)->children[M1047_JACK];
    EXPECT_EQ(jacks[1], fj);
    EXPECT_EQ(fj->id, 1u);
    EXPECT_EQ(fj->jack.jack_bus, 42);
    // The panels' jacks are 16..95 in panel and child order.
    for (int p = 1; p <= 4; ++p) {
        vob* panel = &cabinet.children[modules_begin + NSLOTS + p];
        EXPECT_EQ(panel->id, (uint32_t)(JACKPANEL_FIRST_ID + p - 1));
        for (int n = 1; n <= 20; ++n) {
            const int jn = panel_jack(p, n);
            ASSERT_NE(jacks[jn], nullptr);
            EXPECT_EQ(jacks[jn]->parent, panel);
            EXPECT_EQ(jacks[jn]->id, (uint32_t)jn);
            EXPECT_EQ(jacks[jn]->jack.jack_bus, panel_bus(p, n));
        }
    }
    EXPECT_EQ(jack.kind, (uint32_t)VOB_JACK);  // the free plug
}

// Types a machine cannot be built from leave empty slots, never a panel
// without a module; the last slot always holds the keyboard.
TEST_F(Cabinet, StartUpTypesThatCannotBeBuiltLeaveEmptySlots)
{
    std::array<int32_t, NSLOTS> types = {10042, 9999, 3001, 1027, 1005, 1005, -4, 0, 0, 0, 0, 0, 0, 1102, 1002, 0};
    std::array<int32_t, NSLOTS> flags;
    flags.fill(1);  // settings asked for every slot, none in the patch
    build(types, flags);
    const int32_t expected[NSLOTS] = {10042, 0, 0, 1027, 0, 1005, 0, 0, 0, 0, 0, 0, 0, 1102, 1002, 3001};
    for (int j = 0; j < NSLOTS; ++j) {
        EXPECT_EQ(module_types[j], expected[j]) << "slot index " << j;
        EXPECT_EQ(modules[j] != nullptr, expected[j] != 0) << "slot index " << j;
        EXPECT_EQ(slot_child(j)->kind, expected[j] ? (uint32_t)VOB_PANEL : (uint32_t)VOB_NONE);
    }
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard, modules[15]);
    EXPECT_EQ(keyboard->kind, KIND_3001);
    // Settings asked for but not in the patch: each module takes its
    // defaults (the 1102's is 0 dB, an output level of 0.1).
    EXPECT_FLOAT_EQ(io.volume, 0.1f);
    EXPECT_TRUE(logged("slot 2: no module of type 9999"));
    EXPECT_TRUE(logged("slot 5: taken by the 1027"));

    // The 1027 spans its column and the next: the module after it sits two
    // columns on.
    EXPECT_EQ(slot_child(3)->x, 128 + 3 * 384);
    EXPECT_EQ(slot_child(5)->x, 128 + 5 * 384);

    // A 1027 in slot 15 would need the keyboard's slot.
    auto late = voice_types();
    late[13] = 1002;
    late[14] = 1027;
    rebuild_slots_by_prefs(late.data());
    EXPECT_EQ(module_types[14], 0);
    EXPECT_EQ(modules[14], nullptr);
    EXPECT_EQ(module_types[15], 3001);
    EXPECT_TRUE(logged("slot 15: a 1027 needs two slots"));
}

// The oscillator's sine (+/-5 V) on bus 25 reaches the output only through a
// wire from a jack on bus 25 to a jack on bus 40; at the 1102's 0 dB the
// output level is 0.1, so the output peaks at 0.5.
TEST_F(Cabinet, AWireBetweenTwoJacksCarriesTheSignal)
{
    build(voice_types());
    load(0, {{M1004P_SINE_OUT, i64(25)}, {M1004P_ENABLE, i64(1)}, {M1004P_RANGE, i64(1)}});
    ASSERT_FLOAT_EQ(io.volume, 0.1f);
    press(14, M1002_ON);  // the power supply's on control: power, lists, sound
    ASSERT_NE(audioOn.load(), AUDIO_OFF);
    auto silent = render(96000);
    EXPECT_EQ(measure(silent, 0).peak, 0.0);

    ASSERT_NE(plug(panel_jack(2, 5), panel_jack(2, 20)), nullptr);  // bus 25 to bus 40
    auto out = render(96000);
    const level l = measure(out, 48000);
    EXPECT_NEAR(l.peak, 0.5, 0.005);
    EXPECT_NEAR(l.rms, 0.5 / std::sqrt(2.0), 0.01);

    // Taking the wire out again silences the output at the next block.
    remove_wire(panel_jack(2, 20));
    render(block);
    EXPECT_EQ(measure(render(4800), 0).peak, 0.0);
}

// A module jack: the oscillator's sine into the 1047's own jack, the filter's
// low-pass output to bus 40 through its matrix. Without the wire the filter
// has no input and the output stays silent.
TEST_F(Cabinet, AWireIntoAModuleJackFeedsTheModule)
{
    build(voice_types());
    load(0, {{M1004P_SINE_OUT, i64(25)}, {M1004P_ENABLE, i64(1)}, {M1004P_RANGE, i64(1)}});
    load(1, {{M1047_LOW_OUT, i64(40)}, {M1047_EXT_LEVEL, dbl(1.0)}, {M1047_COARSE, dbl(1.0)}});
    press(14, M1002_ON);
    EXPECT_EQ(measure(render(48000), 0).peak, 0.0);

    ASSERT_NE(plug(panel_jack(2, 5), 1), nullptr);  // bus 25 to the 1047's jack (bus 42)
    const level l = measure(render(96000), 48000);
    EXPECT_GT(l.peak, 0.01);
    EXPECT_LE(l.peak, 1.0);
}

// Wires plugged while the power is off carry sound once the on control is
// pressed, whatever the lists held before.
TEST_F(Cabinet, PowerOnRebuildsTheListsFromTheWires)
{
    build(voice_types());
    load(0, {{M1004P_SINE_OUT, i64(25)}, {M1004P_ENABLE, i64(1)}, {M1004P_RANGE, i64(1)}});
    int32_t codes[NWIRE_CODES] = {wire_code(panel_jack(2, 5)), wire_code(panel_jack(2, 20))};
    plug_wire_list(codes);
    join_buses(40, 39);  // a stale group from another patch
    reset_adds();        // and lists emptied behind the wires' back
    press(14, M1002_ON);
    EXPECT_EQ(adds[40][1], 25);
    EXPECT_EQ(adds[40][2], 0);
    EXPECT_NEAR(measure(render(96000), 48000).peak, 0.5, 0.005);
}

// ---- the preferences' rebuild ----

TEST_F(Cabinet, PreferencesRebuildKeepsTheOtherModules)
{
    build(voice_types());
    load(0, {{M1004P_COARSE, dbl(3.25)}, {M1004P_SINE_OUT, i64(25)}});
    module_state* osc = modules[0];
    module_state* power = modules[14];
    module_state* keys = keyboard;
    const auto osc_settings = settings_of(0);
    plug(1, panel_jack(2, 5));                       // into the 1047's jack
    plug(panel_jack(1, 3), panel_jack(2, 20));       // panel to panel
    const int old_bus = jacks[1]->jack.jack_bus;

    auto types = voice_types();
    types[1] = 1005;  // the filter goes
    types[2] = 0;     // and the I/O control
    types[4] = 1047;  // a filter elsewhere
    types[15] = 0;    // the keyboard stays whatever the list says
    static int list_calls = 0;
    list_calls = 0;
    machine_list_clear = [] { ++list_calls; };
    machine_list_add = [](int32_t) { ++list_calls; };
    rebuild_slots_by_prefs(types.data());
    machine_list_clear = nullptr;
    machine_list_add = nullptr;
    EXPECT_EQ(list_calls, 0);  // the list is where the types came from

    EXPECT_EQ(modules[0], osc);
    EXPECT_EQ(settings_of(0), osc_settings);
    EXPECT_EQ(modules[14], power);
    EXPECT_EQ(keyboard, keys);
    EXPECT_EQ(module_types[15], 3001);
    ASSERT_NE(modules[1], nullptr);
    EXPECT_EQ(modules[1]->kind, KIND_1005);
    EXPECT_EQ(modules[2], nullptr);
    // The 1047's jack left the table with its wire; the new one took slot 4's.
    EXPECT_EQ(jacks[1], nullptr);
    EXPECT_EQ(jacks[4], &face(4)->children[M1047_JACK]);
    EXPECT_EQ(jacks[4]->jack.jack_bus, 45);
    EXPECT_NE(jacks[4]->jack.jack_bus, old_bus);
    EXPECT_EQ(jacks[panel_jack(2, 5)]->state, 0);
    const auto codes = wire_codes();
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(decode_wire_code(codes[0]), panel_jack(1, 3));
    EXPECT_EQ(adds[42][1], 0);
    EXPECT_EQ(adds[3][1], 40);
    // Without an I/O control the output level is back at its start value
    // and the output stage lights the placeholder lamp.
    EXPECT_FLOAT_EQ(io.volume, 0.08f);
    EXPECT_EQ(io.lamp, &overload);
    // A freshly made module starts from its defaults.
    EXPECT_EQ(modules[1]->bus_code[M1005_OUT], 0);
}

// Any number of rebuilds needs no more than the 17 module-jack buses, and
// no two live jacks share one.
TEST_F(Cabinet, RebuildsNeverRunOutOfJackBuses)
{
    build(voice_types());
    for (int round = 0; round < 60; ++round) {
        std::array<int32_t, NSLOTS> types{};
        types[14] = 1002;
        for (int j = 0; j < 14; ++j)
            types[j] = (j + round) % 3 == 0 ? 1047 : 0;
        rebuild_slots_by_prefs(types.data());
        ASSERT_LE(nbuses, NBUSES);
        std::set<int> buses;
        for (int j = 0; j < NSLOTS; ++j) {
            if (!modules[j] || modules[j]->kind != KIND_1047) {
                EXPECT_EQ(jacks[j], nullptr) << "round " << round << " slot index " << j;
                continue;
            }
            ASSERT_EQ(jacks[j], &face(j)->children[M1047_JACK]);
            const int b = jacks[j]->jack.jack_bus;
            EXPECT_GE(b, FIRST_JACK_BUS);
            EXPECT_LT(b, NBUSES);
            EXPECT_TRUE(buses.insert(b).second) << "bus " << b << " shared";
        }
    }
}

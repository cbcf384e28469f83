// The first-run "setup" patch through the real boot script, into the real
// modules, rendered through the real engine: silent at rest, a tone at the
// keyboard's pitch while a key is held, silent again after the release.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "modules/m1001.h"
#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "modules/m1004t.h"
#include "modules/m1005.h"
#include "modules/m1006.h"
#include "modules/m1016.h"
#include "modules/m1027.h"
#include "modules/m1033.h"
#include "modules/m1036.h"
#include "modules/m1046.h"
#include "modules/m1047.h"
#include "modules/m1050.h"
#include "modules/m1102.h"
#include "modules/m3001.h"
#include "tests/app/bridge_fixture.h"
#include "tests/modules/cv_bench.h"

namespace {

struct module_maker {
    int type;
    void (*make)(vob*);
    void (*free)(vob*);
};
const module_maker makers[] = {
    {1001, make_m1001, free_m1001},   {1002, make_m1002, free_m1002},   {1004, make_m1004t, free_m1004t},
    {10042, make_m1004p, free_m1004p}, {1005, make_m1005, free_m1005},   {1006, make_m1006, free_m1006},
    {1016, make_m1016, free_m1016},   {1027, make_m1027, free_m1027},   {1033, make_m1033, free_m1033},
    {1036, make_m1036, free_m1036},   {1046, make_m1046, free_m1046},   {1047, make_m1047, free_m1047},
    {1050, make_m1050, free_m1050},   {1102, make_m1102, free_m1102},   {3001, make_m3001, free_m3001},
};
const module_maker* maker_of(int type)
{
    for (const module_maker& m : makers)
        if (m.type == type)
            return &m;
    return nullptr;
}

double rms(const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; i++)
        sum += (double)s[i] * s[i];
    return std::sqrt(sum / (double)(to - from));
}

// Rising crossings of the window's mean per second, from the first to the
// last crossing (the oscillator's waves need not be centred on 0 V).
double frequency(const std::vector<float>& s, size_t from, size_t to)
{
    double mean = 0.0;
    for (size_t i = from; i < to; i++)
        mean += s[i];
    mean /= (double)(to - from);
    long first = -1, last = -1, count = 0;
    for (size_t i = from + 1; i < to; i++)
        if (s[i - 1] < mean && s[i] >= mean) {
            if (first < 0)
                first = (long)i;
            last = (long)i;
            count++;
        }
    if (count < 2)
        return 0.0;
    return (double)(count - 1) * SAMPLE_RATE / (double)(last - first);
}

class SetupVoice : public CvBench {
protected:
    bridge_session session;
    int32_t types[SETTINGS_SLOTS] = {};
    int32_t flags[SETTINGS_SLOTS] = {};
    vob* faces[SETTINGS_SLOTS] = {};

    void SetUp() override
    {
        CvBench::SetUp();
        session.open();
    }
    void TearDown() override
    {
        Zelvane_settings.slot_types = module_types;
        Zelvane_settings.slot_flags = nullptr;
        session.close();
        nnotes = 0;
        CvBench::TearDown();
    }

    void play(const std::string& patch);

    // Builds the slots as the cabinet does at start-up.
    void build()
    {
        for (int j = 0; j < SETTINGS_SLOTS; j++) {
            const module_maker* mk = maker_of(types[j]);
            if (!mk)
                continue;
            vob* face = faces[j] = make(mk->make, mk->free);
            module_state* m = face->panel.module;
            if (types[j] == 1001)
                continue;
            settings_slot slots[SETTINGS_RECORD];
            fill_settings_record(m, slots);
            if (flags[j]) {
                EXPECT_EQ(load_module_settings(types[j], j + 1, slots), BRIDGE_OK) << j;
            }
            m->ops.init_banks(m);
            if (flags[j])
                m->ops.load_settings(face, slots);
            else
                m->ops.init(face);
        }
    }
};

// Switches the machine on as the main loop does when the patch left its
// power supply on, then checks: silence at rest, a tone at the pitch the
// keyboard puts on bus 11 while a key is held, silence after the release.
void SetupVoice::play(const std::string& patch)
{
    module_state* power = nullptr;
    for (int j = 0; j < SETTINGS_SLOTS; j++)
        if (types[j] == 1002)
            power = faces[j]->panel.module;
    ASSERT_NE(power, nullptr) << patch;
    ASSERT_EQ(power->running, 1) << patch;
    raw_probe* raw = probe({11}, 1 << 18);
    m1002_power_on(power);
    start_audio();
    settle();

    const int n = 24000;
    std::vector<float> rest = render(n);
    EXPECT_LT(rms(rest, n / 2, n), 1e-6) << patch << ": silent while no key is held";

    message(faces[15], noteOn, 69);
    std::vector<float> held = render(2 * n);
    const double pitch_volts = raw->recorded.back();
    const double level = rms(held, n, 2 * n);
    EXPECT_GT(level, 0.01) << patch << ": a held key sounds";
    EXPECT_LT(level, 1.0) << patch;
    // The oscillator follows one volt per octave from its coarse tuning.
    const double f = frequency(held, n, 2 * n);
    const double want = 32.703 * std::pow(2.0, pitch_volts);
    EXPECT_NEAR(f, want, want * 0.01) << patch << ": pitch " << pitch_volts << " V";

    message(faces[15], noteOff, 69);
    std::vector<float> released = render(4 * n);
    EXPECT_LT(rms(released, 3 * n, 4 * n), level / 100) << patch << ": the note dies away after the release";
    stop_audio();
}

TEST_F(SetupVoice, the_first_run_patch_plays_the_key_held_at_the_keyboards_pitch)
{
    check_settings(session.pref.c_str());
    Zelvane_settings.slot_types = types;
    Zelvane_settings.slot_flags = flags;
    ASSERT_EQ(load_settings("setup", &audio_settings, &Zelvane_settings), BRIDGE_OK);
    const int32_t expected[SETTINGS_SLOTS] = {1102, 10042, 1033, 1005, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1002, 3001};
    for (int j = 0; j < SETTINGS_SLOTS; j++) {
        EXPECT_EQ(types[j], expected[j]) << j;
        EXPECT_EQ(flags[j], expected[j] ? 1 : 0) << j;
    }
    build();
    play("setup");
}

// Each general patch, loaded through the load requester's path.
class GeneralPatch : public SetupVoice, public ::testing::WithParamInterface<const char*> {};

TEST_P(GeneralPatch, plays_the_key_held_at_the_keyboards_pitch)
{
    Zelvane_settings.slot_types = types;
    Zelvane_settings.slot_flags = flags;
    ASSERT_EQ(clear_patch(), BRIDGE_OK);
    const std::string path = std::string("General/") + GetParam();
    ASSERT_EQ(load_patch(path.c_str(), &Zelvane_settings, 1), BRIDGE_OK);
    build();
    play(path);
}

INSTANTIATE_TEST_SUITE_P(Shipped, GeneralPatch, ::testing::Values("Saw voice", "Square voice", "Filter voice"));

TEST_F(SetupVoice, a_record_filled_from_the_module_survives_a_load_that_finds_nothing)
{
    vob* face = make(make_m1005, free_m1005);
    module_state* m = face->panel.module;
    m->ops.init(face);
    set_low_connection(face, M1005_IN_A, 25);
    set_upper_connection(face, M1005_GAIN_IN6, 7);
    const std::vector<settings_slot> before = saved(face);

    settings_slot slots[SETTINGS_RECORD];
    std::memset(slots, 0x77, sizeof slots);
    fill_settings_record(m, slots);
    for (uint32_t id = 1; id < face->capacity; id++)
        EXPECT_EQ(slots[id].i, before[id].i) << id;
    for (int id = (int)face->capacity; id < SETTINGS_RECORD; id++)
        EXPECT_EQ(slots[id].i, 0) << id;

    // The setup patch has no 1005 in slot 6: the call fails, the record
    // stays, and the module loaded from it keeps its state.
    check_settings(session.pref.c_str());
    Zelvane_settings.slot_types = types;
    Zelvane_settings.slot_flags = flags;
    ASSERT_EQ(load_settings("setup", &audio_settings, &Zelvane_settings), BRIDGE_OK);
    EXPECT_NE(load_module_settings(1005, 6, slots), BRIDGE_OK);
    m->ops.load_settings(face, slots);
    const std::vector<settings_slot> after = saved(face);
    for (uint32_t id = 1; id < face->capacity; id++)
        EXPECT_EQ(after[id].i, before[id].i) << id;
    EXPECT_EQ(m->bus_code[M1005_IN_A], 25);

    fill_settings_record(nullptr, slots);
    for (const settings_slot& s : slots)
        EXPECT_EQ(s.i, 0);
}

}  // namespace

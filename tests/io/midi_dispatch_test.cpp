// Acting on MIDI messages, both paths: notes to the keyboard, controllers
// through the controller maps to the module under the pointer, learning,
// the relative and absolute value laws with their figures, the controllers
// that turn all notes off, the missing keyboard, the slot guard around a
// rebuild, and the JACK path's queued debug lines.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "midi_probe.h"

using namespace miditest;

namespace {

constexpr double STEP_FULL = 32767.0 / 400000.0;  // the step of a controller turned at once

// The relative step's size by the stated law: p(x)^32 with the cubic p in
// single precision, nothing when that exceeds 1, times STEP_FULL.
double stated_step(int dt, bool shift)
{
    const float x = -(float)dt / (shift ? 10.0f : 100.0f);
    const float p = ((5.949053e-6f * x + 4.8274797e-4f) * x + 0.031261317f) * x + 0.99999636f;
    float e = 1.0f;
    for (int i = 0; i < 32; ++i)
        e *= p;
    return e > 1.0f ? 0.0 : (double)e * STEP_FULL;
}

// A controller message on `path` at time `now`.
void cc(midi_path& path, int c, int v, uint32_t now, int channel = 0)
{
    midi_act(path, 0xB0 | channel, c, v, now);
}

}  // namespace

// ---- notes ----

TEST_F(MidiTest, NotesOnAnyChannelGoToTheKeyboard)
{
    const struct {
        int s, d1, d2;
        received expected;
    } cases[] = {
        {0x90, 60, 64, {noteOn, 60, 0.0}},
        {0x9F, 0, 1, {noteOn, 0, 0.0}},
        {0x94, 60, 0, {noteOff, 60, 0.0}},  // velocity 0 on channel 5
        {0x80, 127, 0, {noteOff, 127, 0.0}},
        {0x8A, 61, 127, {noteOff, 61, 0.0}},  // any release velocity
    };
    for (midi_path* path : {&alsa_midi, &jack_midi})
        for (const auto& c : cases) {
            keys.got.clear();
            midi_act(*path, c.s, c.d1, c.d2, 0);
            EXPECT_EQ(keys.got, std::vector<received>{c.expected}) << std::hex << c.s << " " << describe(keys.got);
        }
    EXPECT_TRUE(focus.got.empty());
}

TEST_F(MidiTest, OtherMessagesAreIgnored)
{
    map(alsa_midi, KIND_1033, 7, 24);
    for (int s : {0xA0, 0xC0, 0xD0, 0xE0, 0xF0, 0xF2, 0xFF, 0x00, 0x7F})
        midi_act(alsa_midi, s, 7, 100, 0);
    EXPECT_TRUE(keys.got.empty()) << describe(keys.got);
    EXPECT_TRUE(focus.got.empty()) << describe(focus.got);
}

TEST_F(MidiTest, WithoutAKeyboardNotesAndAllNotesOffAreDropped)
{
    keyboard = nullptr;  // before the slots are built
    for (midi_path* path : {&alsa_midi, &jack_midi}) {
        midi_act(*path, 0x90, 60, 64, 0);
        midi_act(*path, 0x80, 60, 0, 0);
        cc(*path, 123, 0, 0);
    }
    EXPECT_TRUE(keys.got.empty());
}

// ---- all notes off ----

TEST_F(MidiTest, AlsaControllers123To127TurnAllNotesOffEvenWithoutAModuleUnderThePointer)
{
    module_focus = nullptr;
    for (int c = 123; c <= 127; ++c)
        cc(alsa_midi, c, c == 125 ? 0 : 127, 0, c - 120);
    EXPECT_EQ(keys.got, std::vector<received>(5, {allNotesOff, 0, 0.0})) << describe(keys.got);
    cc(alsa_midi, 122, 0, 0);
    EXPECT_EQ(keys.got.size(), 5u);
}

TEST_F(MidiTest, OnTheJackPathController123IsLearnedAndMappedLikeAnyOther)
{
    relativecontrol = 0;
    focus.last_touched = 24;
    cc(jack_midi, 123, 64, 0);
    EXPECT_TRUE(keys.got.empty()) << describe(keys.got);
    EXPECT_EQ(jack_midi.controls[KIND_1033][123], 24);
    ASSERT_EQ(focus.got.size(), 1u);
    EXPECT_EQ(focus.got[0].code, 24);
}

// ---- controller maps and learning ----

TEST_F(MidiTest, MapsAreCopiedWithBytesBelowOneUnmapped)
{
    int8_t bytes[128] = {};
    bytes[1] = 1;
    bytes[2] = 127;
    bytes[3] = -1;
    bytes[4] = -128;  // 0x80 in the script's data
    bytes[5] = 24;
    update_midi_controls(KIND_1033, bytes);
    jack_update_midi_controls(KIND_1047, bytes);
    const int expected[6] = {0, 1, 127, 0, 0, 24};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(alsa_midi.controls[KIND_1033][c], expected[c]) << c;
        EXPECT_EQ(jack_midi.controls[KIND_1047][c], expected[c]) << c;
    }
    EXPECT_EQ(jack_midi.controls[KIND_1033][5], 0) << "each path has its own maps";
    EXPECT_EQ(alsa_midi.controls[KIND_1047][5], 0);

    // A kind outside the table is ignored.
    update_midi_controls(-1, bytes);
    update_midi_controls(NKINDS, bytes);
    update_midi_controls(KIND_1005, nullptr);
    for (int c = 0; c < 128; ++c)
        EXPECT_EQ(alsa_midi.controls[KIND_1005][c], 0);

    // An entry the script left negative stays open for learning.
    relativecontrol = 0;
    focus.last_touched = 12;
    cc(alsa_midi, 3, 0, 0);
    EXPECT_EQ(alsa_midi.controls[KIND_1033][3], 12);
}

TEST_F(MidiTest, AnUnmappedControllerLearnsTheLastTouchedControlForEveryModuleOfThatKind)
{
    relativecontrol = 0;
    focus.last_touched = 24;
    cc(alsa_midi, 20, 127, 0);
    EXPECT_EQ(alsa_midi.controls[KIND_1033][20], 24);
    EXPECT_EQ(focus.last_touched, 0);
    ASSERT_EQ(focus.got.size(), 1u);
    EXPECT_EQ(focus.got[0].code, 24);

    // Another 1033 under the pointer, nothing touched there: the same control.
    probe_module other{KIND_1033};
    module_focus = &other;
    cc(alsa_midi, 20, 0, 0);
    ASSERT_EQ(other.got.size(), 1u);
    EXPECT_EQ(other.got[0].code, 24);

    // A module of another kind has its own row.
    probe_module filter{KIND_1047};
    module_focus = &filter;
    cc(alsa_midi, 20, 0, 0);
    EXPECT_TRUE(filter.got.empty());
    EXPECT_EQ(alsa_midi.controls[KIND_1047][20], 0);

    // A mapped controller ignores what was touched since.
    module_focus = &focus;
    focus.last_touched = 30;
    cc(alsa_midi, 20, 5, 0);
    EXPECT_EQ(focus.got.back().code, 24);
    EXPECT_EQ(focus.last_touched, 30);
}

TEST_F(MidiTest, WithNothingTouchedAControllerStaysUnmappedAndSendsNothing)
{
    for (int relative : {0, 1}) {
        relativecontrol = relative;
        for (int i = 0; i < 3; ++i)
            cc(alsa_midi, 21, 10 * i, 100 * i);
        EXPECT_EQ(alsa_midi.controls[KIND_1033][21], 0);
    }
    EXPECT_TRUE(focus.got.empty()) << describe(focus.got);
}

TEST_F(MidiTest, AControllerWithNoModuleUnderThePointerChangesNothing)
{
    module_focus = nullptr;
    relativecontrol = 0;
    cc(alsa_midi, 20, 64, 0);
    EXPECT_EQ(alsa_midi.values1[20], -1);
    EXPECT_EQ(alsa_midi.values2[20], 0);
}

// ---- the relative law ----

// The step's size after dt milliseconds, from the Part's figures and from
// e^-x (the polynomial stands in for it), and its sign from the values.
TEST_F(MidiTest, RelativeStepsGrowWithTheSpeedOfTurning)
{
    const struct {
        const char* what;
        int dt;
        bool shift;
        int before, v;
        double figure;  // the step's size as the Part gives it; < 0: none given
        int sign;
    } cases[] = {
        {"at once", 0, false, 10, 11, 0.0819, 1},
        {"5 ms later, higher", 5, false, 10, 11, 0.0779, 1},
        {"100 ms later", 100, false, 10, 11, 0.0301, 1},
        {"10 ms later with Shift", 10, true, 10, 11, 0.0301, 1},
        {"300 ms later", 300, false, 10, 11, 0.0041, 1},
        {"30 ms with Shift", 30, true, 10, 11, -1, 1},
        {"lower", 20, false, 64, 63, -1, -1},
        {"equal values step down", 20, false, 64, 64, -1, -1},
        {"0 always steps down", 20, false, 0, 0, -1, -1},
        {"127 always steps up", 20, false, 127, 127, -1, 1},
        {"0 after a higher value", 20, false, 50, 0, -1, -1},
        {"127 after 127 with Shift", 2, true, 127, 127, -1, 1},
    };
    map(jack_midi, KIND_1033, 30, 24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        focus.got.clear();
        keymod = c.shift ? KEYMOD_SHIFT : 0;
        jack_set_relative();
        cc(jack_midi, 30, c.before, 5000);  // records the value only
        EXPECT_TRUE(focus.got.empty());
        cc(jack_midi, 30, c.v, 5000 + c.dt);
        ASSERT_EQ(focus.got.size(), 1u);
        const double step = focus.got[0].value;
        EXPECT_EQ(focus.got[0].type, control);
        EXPECT_EQ(focus.got[0].code, 24);
        EXPECT_EQ(step > 0 ? 1 : -1, c.sign) << step;
        const double x = c.dt / (c.shift ? 10.0 : 100.0);
        EXPECT_NEAR(std::fabs(step), std::exp(-x) * STEP_FULL, 1e-3 * STEP_FULL);
        EXPECT_NEAR(std::fabs(step), stated_step(c.dt, c.shift), 1e-6 * STEP_FULL);
        if (c.figure >= 0) {
            EXPECT_NEAR(std::fabs(step), c.figure, 5e-5);
        }
        EXPECT_EQ(jack_midi.values1[30], c.v);
    }
}

TEST_F(MidiTest, RelativeStepsAfterLongPausesOrABackwardClockAreZero)
{
    map(alsa_midi, KIND_1033, 30, 24);
    const struct {
        uint32_t first, second;
        double largest;
    } cases[] = {
        {1000, 1000 + 4600, 1e-30},  // past the polynomial's root: tiny
        {1000, 1000 + 10000, 0.0},   // where it turns up past 1: none
        {1000, 1000 + 4000000, 0.0},
        {5000, 4000, 0.0},                    // the clock went back
        {0xFFFFFFF0u, 0x00000010u, 0.0819},   // the tick counter wrapped: 32 ms
    };
    for (const auto& c : cases) {
        focus.got.clear();
        midi_set_relative();
        cc(alsa_midi, 30, 10, c.first);
        cc(alsa_midi, 30, 11, c.second);
        ASSERT_EQ(focus.got.size(), 1u);
        EXPECT_GE(focus.got[0].value, 0.0) << c.second;
        EXPECT_LE(focus.got[0].value, c.largest) << c.second;
    }
    EXPECT_NEAR(focus.got[0].value, stated_step(32, false), 1e-6 * STEP_FULL);
}

TEST_F(MidiTest, SwitchingRelativeModeOnForgetsTheLastValuesOfThatPathOnly)
{
    map(alsa_midi, KIND_1033, 30, 24);
    cc(alsa_midi, 30, 10, 0);
    cc(alsa_midi, 30, 11, 10);
    EXPECT_EQ(focus.got.size(), 1u);
    cc(jack_midi, 31, 10, 0);
    jack_set_relative();
    cc(alsa_midi, 30, 12, 20);
    EXPECT_EQ(focus.got.size(), 2u) << "the ALSA path's value is kept";
    midi_set_relative();
    cc(alsa_midi, 30, 13, 30);
    EXPECT_EQ(focus.got.size(), 2u) << "the first message after the switch records only";
    EXPECT_EQ(alsa_midi.ticks[30], 30u);
}

TEST_F(MidiTest, AnUnmappedRelativeControllerOnlyRecordsItsValue)
{
    cc(alsa_midi, 40, 10, 0);
    cc(alsa_midi, 40, 20, 5);
    EXPECT_EQ(alsa_midi.values1[40], 20);
    EXPECT_EQ(alsa_midi.ticks[40], 0u) << "no step was taken";
    EXPECT_TRUE(focus.got.empty());
}

// ---- the absolute law ----

TEST_F(MidiTest, AbsoluteValuesAreBuiltFromDigitsThatTheModifiersChoose)
{
    relativecontrol = 0;
    map(alsa_midi, KIND_1033, 7, 24);
    const double d1 = 1.0 / 128, d2 = 1.0 / 16384, d3 = 1.0 / 2097152, d4 = 1.0 / 268435456;
    const struct {
        const char* what;
        uint16_t mods;
        int v;
        double expected;
    } steps[] = {
        {"plain 64", 0, 64, 64 * (d1 + d2 + d3 + d4)},
        {"Shift 0 moves the third digit", KEYMOD_SHIFT, 0, 64 * d1 + 64 * d2},
        {"Ctrl 10 moves the second (and third)", KEYMOD_CTRL, 10, 64 * d1 + 10 * (d2 + d3 + d4)},
        {"Shift+Ctrl 99 moves only the fourth", KEYMOD_SHIFT | KEYMOD_CTRL, 99, 64 * d1 + 10 * d2 + 10 * d3 + 99 * d4},
        {"Alt changes nothing: plain", 0x100, 127, 1.0 - d4},
        {"plain 0", 0, 0, 0.0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        keymod = s.mods;
        focus.got.clear();
        cc(alsa_midi, 7, s.v, 0);
        ASSERT_EQ(focus.got.size(), 1u);
        EXPECT_EQ(focus.got[0].value, s.expected);
    }
    EXPECT_NEAR(64 * (d1 + d2 + d3 + d4), 0.50394, 5e-6);
}

TEST_F(MidiTest, OpeningAPathClearsTheFinerDigits)
{
    relativecontrol = 0;
    map(jack_midi, KIND_1033, 7, 24);
    cc(jack_midi, 7, 100, 0);  // every digit 100
    clear_midi_path(jack_midi);  // what starting the client does
    map(jack_midi, KIND_1033, 7, 24);
    keymod = KEYMOD_SHIFT | KEYMOD_CTRL;
    cc(jack_midi, 7, 5, 0);
    ASSERT_EQ(focus.got.size(), 2u);
    // No coarse digit yet (-1); the old second and third digits are gone.
    EXPECT_EQ(focus.got[1].value, -1.0 / 128 + 5.0 / 268435456);
}

TEST_F(MidiTest, AnUnmappedAbsoluteControllerStoresItsDigitsAndSendsNothing)
{
    relativecontrol = 0;
    cc(alsa_midi, 9, 33, 0);
    EXPECT_EQ(alsa_midi.values1[9], 33);
    EXPECT_EQ(alsa_midi.values2[9], 33);
    EXPECT_EQ(alsa_midi.values3[9], 33);
    EXPECT_TRUE(focus.got.empty());
}

// ---- debug lines ----
//
// (SDL's log drops the line's final newline.)

TEST_F(MidiTest, TheJackPathQueuesOneDebugLinePerMappedAbsoluteController)
{
    logged_lines log;
    std::vector<std::string>& lines = log.lines;
    relativecontrol = 0;
    map(jack_midi, KIND_1033, 7, 24);
    map(alsa_midi, KIND_1033, 7, 24);
    cc(jack_midi, 7, 64, 0);  // debug off
    debug = 1;
    cc(jack_midi, 7, 64, 0);
    cc(jack_midi, 8, 1, 0);   // unmapped: nothing sent, nothing logged
    cc(alsa_midi, 7, 64, 0);  // the ALSA path logs nothing
    relativecontrol = 1;
    cc(jack_midi, 7, 64, 0);
    cc(jack_midi, 7, 65, 1);
    EXPECT_TRUE(lines.empty()) << "nothing is logged while dispatching";
    midi_flush_debug_log();
    midi_flush_debug_log();
    EXPECT_EQ(lines, std::vector<std::string>{"data1: 5.0393700599670410e-01"});
}

// ---- the slot guard ----

TEST_F(MidiTest, WhileTheSlotsAreHeldMessagesAreDropped)
{
    relativecontrol = 0;
    map(alsa_midi, KIND_1033, 7, 24);
    {
        midi_slots_held outer;
        midi_hold_slots();  // holds nest
        midi_act(alsa_midi, 0x90, 60, 1, 0);
        midi_release_slots();
        cc(alsa_midi, 7, 1, 0);
        cc(alsa_midi, 123, 0, 0);
    }
    EXPECT_TRUE(keys.got.empty());
    EXPECT_TRUE(focus.got.empty());
    midi_act(alsa_midi, 0x90, 60, 1, 0);
    cc(alsa_midi, 7, 1, 0);
    EXPECT_EQ(keys.got.size(), 1u);
    EXPECT_EQ(focus.got.size(), 1u);
}

// A dispatch already inside a module's handler when a rebuild begins: the
// hold waits until the handler has returned.
TEST_F(MidiTest, AHoldWaitsForADispatchUnderWay)
{
    static std::atomic<int> stage{0};
    stage = 0;
    keys.panel.engage = [](void*, int, SDL_Event*) {
        stage = 1;  // inside the handler
        while (stage.load() != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stage = 3;  // leaving it
        return 0;
    };
    std::thread midi([] { midi_act(alsa_midi, 0x90, 60, 64, 0); });
    while (stage.load() != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stage = 2;
    midi_hold_slots();
    const int seen = stage.load();
    midi_release_slots();
    midi.join();
    EXPECT_EQ(seen, 3) << "the hold returned while the handler ran";
}

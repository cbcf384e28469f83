// The keyboard 3001 rendered through the engine: pitch, gate and trigger on
// buses 11, 12 and 13 for MIDI, computer-key and mouse notes, the note stack,
// transposition, temperament, intervals, tuning and portamento.
#include <cmath>

#include "cv_bench.h"
#include "modules/m1002.h"
#include "modules/m3001.h"

namespace {

// Plays one keyboard module by MIDI messages, computer keys and the mouse, renders samples, and
// compares what stub modules recorded on its buses with volts worked out by hand. The fixture
// makes a supply and the keyboard, attaches the recorders and then switches the supply on. A test
// sends an event and then renders, because the event shows on the buses only in samples rendered
// after it. The note count and the temperament switch are globals that outlive a test, so the
// fixture puts them back. Several tests turn the temperament off so that the expected pitch is
// plainly the note divided by twelve.
constexpr uint32_t FULL = 4294967295u;

// The edge values of the gate and the trigger, volts.
constexpr double RISE[] = {0.355892619568428, 5.0, 9.64410738043157};
// The rise read backwards. The tests compare these values for exact equality, so a change in the
// edge's shape or length must be made here too.
constexpr double FALL[] = {9.64410738043157, 5.0, 0.355892619568428};

// What a bus carries after the engine's clamp.
constexpr double TOP = 9.99;

// One volt per octave, note 0 at 0 V; the temperament's offsets in octaves.
double equal_volts(int note) { return note / 12 + (note % 12) / 12.0; }

class Keyboard : public CvBench {
protected:
    vob* power = nullptr;
    vob* face = nullptr;
    m3001_state* m = nullptr;
    stub_module* pitch = nullptr;
    stub_module* gate = nullptr;
    stub_module* trigger = nullptr;
    raw_probe* raw = nullptr;

    void SetUp() override
    {
        CvBench::SetUp();
        // The note stack is global: a note left by another test would count as held here and, if
        // lower, would hide the pitch under test.
        nnotes = 0;
        power = make(make_m1002, free_m1002);
        face = make(make_m3001, free_m3001);
        m = record<m3001_state>(face);
        m->ops.init(face);
        // Room for 262144 samples. The longest run, the portamento test, renders about 96200, so
        // the recording fits with space to spare.
        pitch = recorder(PITCH_BUS, 1 << 18);
        gate = recorder(GATE_BUS, 1 << 18);
        trigger = recorder(TRIGGER_BUS, 1 << 18);
        // Watches the same buses ahead of the clamp. Note 127 reads about 10.59 V here, while the
        // recorders stop at 9.99.
        raw = probe({PITCH_BUS, GATE_BUS, TRIGGER_BUS}, 1 << 18);
        // Pressed last, because the supply powers the modules that stand in the cabinet at that
        // moment; the keyboard must already be there.
        press(power, M1002_ON);
    }

    void TearDown() override
    {
        nnotes = 0;
        bach_lehman = 1;
        CvBench::TearDown();
    }

    // The note number goes through the transposition first: with the default of -2 octaves, MIDI
    // 60 becomes note 36.
    void on(int midi) { message(face, noteOn, midi); }
    void off(int midi) { message(face, noteOff, midi); }
    // Takes SDL key codes, which for letters are their lower-case ASCII values: 97 is a, 120 is x,
    // 122 is z. These notes follow the octave setting and not the transposition.
    void key(int32_t sym, bool down)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = sym;
        face->engage(m, down ? ENGAGE_KEY : ENGAGE_KEY_UP, &e);
    }
    // Needs at least one rendered sample, since back() on an empty vector is undefined.
    double last(const stub_module* s) { return s->recorded.back(); }
    const vob& dot() { return face->children[M3001_DOT]; }
};

}  // namespace

TEST_F(Keyboard, MidiNotesGiveOneVoltPerOctaveWithTheTransposition)
{
    EXPECT_EQ(bach_lehman, 1) << "set whenever a keyboard is made";
    struct {
        int midi;
        int transpose;
        bool tempered;
        double volts;
    } cases[] = {
        {60, -2, false, 3.0},  // C: 60 - 24 = note 36
        {60, -2, true, 3.0 + 0.004882947931280396},
        {69, -2, true, 3.75},  // A and H are not tempered
        {71, -2, true, 3.0 + 11.0 / 12.0},
        {66, -2, true, equal_volts(42) + 0.001628961924024782},  // F#
        {65, 0, true, equal_volts(65) + 0.006516526234040037},   // F
        {24, -2, false, 0.0},
        {40, 3, false, equal_volts(76)},
        {127, -3, false, equal_volts(91)},
    };
    // Each case holds a single note, so the lowest-note rule plays no part. The trace number packs
    // both inputs: 5998 is MIDI 60 with transposition -2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.midi * 100 + c.transpose);
        m->transpose = c.transpose;
        bach_lehman = c.tempered;
        on(c.midi);
        render(4);
        EXPECT_NEAR(last(pitch), c.volts, 1e-12);
        // Released under the transposition it was played with, so that it maps to the same note
        // and the stack is empty for the next case.
        off(c.midi);
        render(4);
        EXPECT_EQ(nnotes, 0);
    }
}

// With the default transposition the lowest keys of a piano (A0 = 21) would
// fall below note 0; they, and notes shifted above 127, are ignored.
TEST_F(Keyboard, NotesShiftedOutsideTheRangeAreIgnored)
{
    on(60);
    render(64);
    const double before = last(pitch);
    // These come out as -3, -24 and -1. MIDI 23 is the highest key refused; 24, which gives note
    // 0, is accepted in the test above.
    for (int midi : {21, 0, 23}) {
        on(midi);
        render(16);
        EXPECT_EQ(nnotes, 1) << midi;
        EXPECT_EQ(last(pitch), before) << midi;
        EXPECT_EQ(last(gate), TOP) << "no retrigger";
    }
    // The release of a refused note must not take the held one with it.
    off(21);
    EXPECT_EQ(nnotes, 1);
    // Three octaves up add 36, so 92 becomes 128 and 91 becomes 127, one on each side of the
    // limit.
    m->transpose = 3;
    on(92);  // 128
    EXPECT_EQ(nnotes, 1);
    on(91);  // 127: the top note is taken
    EXPECT_EQ(nnotes, 2);
    // MIDI 60 went in as note 36. With the transposition still at 3 its release would mean note
    // 96, which is not held, so the old value is restored first.
    m->transpose = -2;
    off(60);
    render(16);
    EXPECT_EQ(nnotes, 1);
    EXPECT_EQ(raw->nonfinite, 0);
    // Note 127, a tempered G, is 10.59 V before the engine's clamp.
    EXPECT_NEAR(raw->recorded.back(), equal_volts(127) + 0.003260819328502853, 1e-12);
}

TEST_F(Keyboard, GateAndTriggerRunThroughTheirEdges)
{
    render(8);
    on(60);
    render(40);
    off(60);
    render(40);
    // Eight idle samples come first, so sample 8 is the first with the note. The gate then rises
    // on 8 to 10, stays up from 11 to 47, falls on 48 to 50 and is at zero from 51.
    const size_t at = 8;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(gate->recorded[at + i], RISE[i]) << i;
    for (size_t i = at + 3; i < at + 40; ++i)
        ASSERT_EQ(gate->recorded[i], TOP) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(gate->recorded[at + 40 + i], FALL[i]) << i;
    for (size_t i = at + 43; i < at + 80; ++i)
        ASSERT_EQ(gate->recorded[i], 0.0) << i;

    // The trigger is a fixed pulse of eight samples counting the final zero, whatever the length
    // of the note: three rising, one at the top, three falling.
    const double pulse[] = {RISE[0], RISE[1], RISE[2], TOP, FALL[0], FALL[1], FALL[2], 0.0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(trigger->recorded[at + i], pulse[i]) << i;
    // The range runs past the release at sample 48, so it also proves that letting go sends no
    // trigger.
    for (size_t i = at + 8; i < at + 80; ++i)
        ASSERT_EQ(trigger->recorded[i], 0.0) << i;
    for (size_t i = 0; i < at; ++i)
        ASSERT_EQ(gate->recorded[i] + trigger->recorded[i], 0.0) << i;
}

TEST_F(Keyboard, TheLowestHeldNoteSoundsAndReleasesAreLegato)
{
    bach_lehman = 0;
    on(62);
    render(16);
    EXPECT_DOUBLE_EQ(last(pitch), equal_volts(38));
    on(60);  // lower: sounds, retriggers
    render(1);
    EXPECT_DOUBLE_EQ(last(pitch), equal_volts(36));
    // The gate stood at its top before this note, yet it starts again from the first edge value: a
    // new note cuts the gate and raises it afresh.
    EXPECT_EQ(last(gate), RISE[0]);
    // With the one sample above this makes 16, enough for the eight-sample trigger pulse to end
    // before the next event.
    render(15);
    on(64);  // higher: the gate retriggers, the pitch stays
    render(1);
    EXPECT_DOUBLE_EQ(last(pitch), equal_volts(36));
    EXPECT_EQ(last(trigger), RISE[0]);
    render(15);
    on(60);  // already held: a retrigger, no second entry
    // Notes 36, 38 and 40 are held. A second entry for 36 would keep it sounding after its release
    // below.
    EXPECT_EQ(nnotes, 3);
    render(16);
    off(64);
    render(4);
    EXPECT_DOUBLE_EQ(last(pitch), equal_volts(36));
    off(60);  // the lowest goes: jump to the next, no new gate or trigger
    render(4);
    EXPECT_DOUBLE_EQ(last(pitch), equal_volts(38));
    EXPECT_EQ(last(gate), TOP);
    EXPECT_EQ(last(trigger), 0.0);
    off(60);  // released once already
    EXPECT_EQ(nnotes, 1);
}

TEST_F(Keyboard, AnEleventhNoteIsIgnored)
{
    for (int k = 0; k < MAX_NOTES; ++k)
        on(50 + k);
    render(32);
    const double low = last(pitch);
    // Note 16 would be the lowest held, so had it been taken the pitch would have dropped. An
    // unchanged pitch therefore proves the refusal.
    on(40);
    // Four samples on purpose: a trigger started by this note would be at its top on the fourth,
    // and the check for zero would catch it.
    render(4);
    EXPECT_EQ(nnotes, MAX_NOTES);
    EXPECT_EQ(last(pitch), low);
    EXPECT_EQ(last(gate), TOP) << "no retrigger";
    EXPECT_EQ(last(trigger), 0.0);
    message(face, allNotesOff);
    EXPECT_EQ(nnotes, 0);
    render(4);
    // Four samples were rendered after the message, so the fourth from the end is the first one
    // after it, where the fall begins.
    EXPECT_EQ(gate->recorded[gate->recorded.size() - 4], FALL[0]);
}

// A gate that is already down stays down: an all-notes-off from a
// controller's panic message must not open envelopes with a falling edge.
TEST_F(Keyboard, AllNotesOffWithNothingHeldLeavesTheGateDown)
{
    render(8);
    message(face, allNotesOff);
    key(120, true);  // octave up drops all notes too
    render(16);
    for (double v : gate->recorded)
        ASSERT_EQ(v, 0.0);
    on(60);
    // One sample in, the gate is only at 0.36 V. The fall still begins at 9.64 V and takes its
    // three steps, so the fourth sample is zero.
    render(1);
    message(face, allNotesOff);  // during the rise: falls from the top
    render(4);
    const size_t n = gate->recorded.size();
    EXPECT_EQ(gate->recorded[n - 4], FALL[0]);
    EXPECT_EQ(gate->recorded[n - 1], 0.0);
}

TEST_F(Keyboard, PortamentoGlidesLinearlyOverItsTime)
{
    bach_lehman = 0;
    on(48);  // 2 V
    render(8);
    // The pitch stays at 2 V after the release, and that is where the glide starts.
    off(48);
    press(face, M3001_PORTAMENTO_SWITCH);
    // FULL / 2 + 1 is 2147483648, half of the 32-bit travel.
    turn(face, M3001_PORTAMENTO, FULL / 2 + 1);  // 0.5 s per volt
    EXPECT_EQ(m->last_touched, M3001_PORTAMENTO);
    const size_t start = pitch->recorded.size();
    // At 96000 samples a second each step is 2 / 96000 V. The first rendered sample has already
    // moved one step, so half-way falls at index 47999 and the target at 95999.
    on(72);  // 4 V: a jump of 2 V takes one second
    render(96000 + 64);
    const auto& p = pitch->recorded;
    EXPECT_NEAR(p[start], 2.0 + 2.0 / 96000, 1e-12);
    EXPECT_NEAR(p[start + 47999], 3.0, 1e-9) << "half-way at half the time";
    EXPECT_LT(p[start + 95998], 4.0);
    EXPECT_NEAR(p[start + 95998], 4.0 - 2.0 / 96000, 1e-9);
    EXPECT_EQ(p[start + 95999], 4.0) << "the last step lands on the target";
    // Strictly rising, so neither a pause nor a repeated sample can hide in the glide.
    for (size_t i = start + 1; i < start + 95999; ++i)
        ASSERT_GT(p[i], p[i - 1]) << i;

    // Switched off mid-glide, the pitch jumps to the target.
    on(48);
    // A hundred steps down from 4 V leave the pitch near 3.998, so the 2.0 read after switching
    // off can come only from a jump.
    render(100);
    press(face, M3001_PORTAMENTO_SWITCH);
    EXPECT_EQ(m->portamento_count, 0u);
    render(1);
    EXPECT_EQ(last(pitch), 2.0);
}

TEST_F(Keyboard, ComputerKeysPlayTheOctaveAndShiftIt)
{
    bach_lehman = 0;
    struct {
        int32_t sym;
        int semitone;
    } keys[] = {{97, 0}, {119, 1}, {101, 3}, {106, 11}, {107, 12}, {111, 13}, {108, 14}, {112, 15}};
    for (const auto& k : keys) {
        key(k.sym, true);
        render(2);
        // The octave starts at 2, so a plays note 24 at 2 V and p, fifteen semitones up, plays
        // note 39.
        EXPECT_DOUBLE_EQ(last(pitch), equal_volts(24 + k.semitone)) << k.sym;
        key(k.sym, false);
        EXPECT_EQ(nnotes, 0) << k.sym;
    }
    key(97, true);
    key(120, true);  // x: octave and transposition up, notes dropped
    EXPECT_EQ(m->octave, 3);
    EXPECT_EQ(m->transpose, -1);
    EXPECT_EQ(nnotes, 0);
    // Six presses in all take the octave from 2 to 8. The transposition started at -2 and stops at
    // its limit of 3, as the later check shows.
    for (int i = 0; i < 5; ++i)
        key(120, true);
    EXPECT_EQ(m->octave, 8);
    // Octave 8 is the highest at which o, l and p still sound.
    for (const auto& k : keys) {
        key(k.sym, true);
        EXPECT_EQ(nnotes, 1) << k.sym;
        render(2);
        EXPECT_DOUBLE_EQ(last(pitch), equal_volts(96 + k.semitone)) << k.sym;
        key(k.sym, false);
        EXPECT_EQ(nnotes, 0) << k.sym;
    }
    // The octave would reach 12 but is held at 9.
    for (int i = 0; i < 4; ++i)
        key(120, true);
    EXPECT_EQ(m->octave, 9);
    EXPECT_EQ(m->transpose, 3);
    key(111, true);  // o is past the top at octave 9
    EXPECT_EQ(nnotes, 0);
    key(108, true);
    EXPECT_EQ(nnotes, 0);
    // Nine octaves plus twelve semitones. Its 10 V lies above the clamp, so the note count is
    // checked and not the pitch.
    key(107, true);  // k: note 120
    EXPECT_EQ(nnotes, 1);
    // More presses than the nine octaves need, to show that both settings stop at their lower
    // limits.
    for (int i = 0; i < 12; ++i)
        key(122, true);
    EXPECT_EQ(m->octave, 0);
    EXPECT_EQ(m->transpose, -3);
    key(65, true);  // not a note key
    EXPECT_EQ(nnotes, 0);
}

TEST_F(Keyboard, TheMouseHoldsOneNoteOnThePicture)
{
    bach_lehman = 0;
    struct {
        int x, y;
        int note;
    } points[] = {
        {0, 700, 0},     {119, 600, 2},    {833 + 360, 500, 17}, {833 * 4 + 832, 480, 59},
        {0, 0, 0},       {70, 100, 1},     {4164, 0, 59},        {4165, 479, 60},
    };
    // An octave is 833 pixels wide. For x = 1193, one octave leaves 360, the F, so 12 + 5 = 17;
    // 4165 is exactly five octaves, so it gives note 60, one pixel after the last B.
    for (const auto& p : points) {
        point(face, M3001_SENSOR, SDL_MOUSEBUTTONDOWN, p.x, p.y);
        render(2);
        EXPECT_DOUBLE_EQ(last(pitch), equal_volts(p.note)) << p.x << "," << p.y;
        EXPECT_EQ(m->mouse_note, p.note);
        EXPECT_EQ(nnotes, 1) << "the press released the note before";
    }
    EXPECT_EQ(m->last_touched, 0) << "the sensor is not a control to learn";
    point(face, M3001_SENSOR, SDL_MOUSEMOTION, 4170, 100);  // the same note
    EXPECT_EQ(nnotes, 1);
    point(face, M3001_SENSOR, SDL_MOUSEMOTION, 0, 700);  // another: legato move
    render(2);
    EXPECT_DOUBLE_EQ(last(pitch), 0.0);
    EXPECT_EQ(nnotes, 1);
    point(face, M3001_SENSOR, SDL_MOUSEMOTION, -1, 700);  // off the picture
    EXPECT_EQ(nnotes, 0);
    EXPECT_EQ(m->mouse_note, -1);
    // Rows count from 0, so this is the first one below the picture. With no note held, the motion
    // must not start one.
    point(face, M3001_SENSOR, SDL_MOUSEMOTION, 100, SENSOR_HEIGHT);
    EXPECT_EQ(nnotes, 0);
    point(face, M3001_SENSOR, SDL_MOUSEBUTTONDOWN, 119, 600);
    // The button comes up far from the key that was pressed. The release must not depend on the
    // pointer's position, or the note would hang.
    point(face, M3001_SENSOR, SDL_MOUSEBUTTONUP, 3000, 5000);
    EXPECT_EQ(nnotes, 0);
    EXPECT_EQ(m->mouse_note, -1);
}

TEST_F(Keyboard, TheDotMarksTheSoundingKey)
{
    struct {
        int note;
        int visible, x, y;
    } cases[] = {
        {0, 1, 894, 648},      {1, 1, 874 + 69, 384},        {4, 1, 894 + 238, 648},
        {11, 1, 953 + 654, 648}, {36 + 10, 1, 3 * 833 + 873 + 695, 384},
        {60, 1, 5059, 648},    {61, 0, 0, 0},                {100, 0, 0, 0},
    };
    // White keys have their dot at y 648 and black ones at 384. Note 60 is the last key with a
    // dot; 61 and 100 still sound but show none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // Adding 24 cancels the default transposition, so the table can name the notes themselves.
        on(c.note + 24);
        EXPECT_EQ((int)dot().visible, c.visible);
        if (c.visible) {
            EXPECT_EQ(dot().x, c.x);
            EXPECT_EQ(dot().y, c.y);
        }
        off(c.note + 24);
        EXPECT_EQ((int)dot().visible, 0);
    }
}

TEST_F(Keyboard, IntervalAndTuningShapeThePitch)
{
    bach_lehman = 0;
    on(48);  // note 24: 2 V
    render(4);
    // The variable interval at full scale is 48: 4 V per octave, from the
    // next note on; the switch selects it.
    turn(face, M3001_VARIABLE, FULL);
    press(face, M3001_INTERVAL);
    EXPECT_EQ(m->interval, 1);
    // Gives the new interval time to reach its target, so that the next note reads the full value.
    render(1100);
    EXPECT_DOUBLE_EQ(last(pitch), 2.0) << "a held note keeps its pitch";
    // Playing a held note again works its pitch out anew without a second entry: 24 / 12 * 4 = 8
    // V.
    on(48);
    render(2);
    EXPECT_DOUBLE_EQ(last(pitch), 8.0);
    press(face, M3001_INTERVAL);
    on(48);
    render(2);
    EXPECT_DOUBLE_EQ(last(pitch), 2.0);

    // Tuning: 0..0.5 V added while its switch is on, through a ramp.
    turn(face, M3001_TUNING, FULL / 2 + 1);  // 0.25 V
    // The ramp runs to its end while the switch is off, so the pitch stays at 2 V here and the
    // whole quarter volt is there soon after the switch goes on.
    render(2048);
    EXPECT_DOUBLE_EQ(last(pitch), 2.0);
    press(face, M3001_TUNING_SWITCH);
    render(2);
    EXPECT_NEAR(last(pitch), 2.25, 1e-6);
    EXPECT_FLOAT_EQ(face->children[M3001_TUNING].dial.angle, 0.0f) << "a quarter volt is half the travel";
}

TEST_F(Keyboard, ControlMessagesMoveDialsAndSwitches)
{
    relativecontrol = 0;
    send(face, M3001_PORTAMENTO, 0.25);
    EXPECT_FLOAT_EQ(m->portamento, 0.25f);
    send(face, M3001_PORTAMENTO_SWITCH, 0.7);
    EXPECT_EQ(m->portamento_on, 1);
    // The dial is exponential from 6 to 48, three doublings: a third of the travel is one
    // doubling, 12. A linear dial would give 20.
    send(face, M3001_VARIABLE, 1.0 / 3.0);
    EXPECT_NEAR(m->variable_scale.target, 12.0, 1e-5);
    send(face, M3001_TUNING, 1.0);
    EXPECT_FLOAT_EQ(m->tuning.target, 0.5f);
    send(face, M3001_FIXED, 1.0);  // display only
    EXPECT_EQ(m->fixed_scale.target, 12.0);
    // A value that is not a number must leave the last good target alone, here the 0.5 just set.
    send(face, M3001_TUNING, NAN);
    EXPECT_FLOAT_EQ(m->tuning.target, 0.5f);
    // Stands for a glide under way, so that switching off has something to clear.
    m->portamento_count = 500;
    send(face, M3001_PORTAMENTO_SWITCH, 0.2);
    EXPECT_EQ(m->portamento_on, 0);
    EXPECT_EQ(m->portamento_count, 0u);
    // Unlike the pointer, which records the dial it turned, messages leave this field as it was.
    EXPECT_EQ(m->last_touched, 0);
}

TEST_F(Keyboard, SettingsRoundTripAndBadSlotsAreClamped)
{
    press(face, M3001_PORTAMENTO_SWITCH);
    turn(face, M3001_PORTAMENTO, FULL / 4 + 1);
    turn(face, M3001_TUNING, FULL);
    press(face, M3001_TUNING_SWITCH);
    turn(face, M3001_VARIABLE, FULL);
    render(1100);
    std::vector<settings_slot> s(face->capacity);
    m->ops.save_settings(face, s.data());
    EXPECT_FLOAT_EQ((float)s[M3001_PORTAMENTO].d, 0.25f);
    EXPECT_EQ(s[M3001_PORTAMENTO_SWITCH].i, 1);
    EXPECT_EQ(s[M3001_FIXED].d, 12.0);
    EXPECT_NEAR(s[M3001_VARIABLE].d, 48.0, 1e-9);
    EXPECT_FLOAT_EQ((float)s[M3001_TUNING].d, 0.5f);
    EXPECT_EQ(s[M3001_TUNING_SWITCH].i, 1);

    // Back to the defaults first, so that the values checked next can have come only from the
    // slots.
    m->ops.init(face);
    m->ops.load_settings(face, s.data());
    EXPECT_FLOAT_EQ(m->portamento, 0.25f);
    EXPECT_EQ(m->portamento_on, 1);
    EXPECT_NEAR(m->variable_scale.target, 48.0, 1e-9);
    EXPECT_FLOAT_EQ(m->tuning.target, 0.5f);
    EXPECT_EQ(face->children[M3001_VARIABLE].dial.value, FULL);

    struct {
        const char* what;
        int slot;
        settings_slot value;
    } bad[] = {
        {"portamento NaN", M3001_PORTAMENTO, {.d = NAN}},
        {"portamento -inf", M3001_PORTAMENTO, {.d = -INFINITY}},
        {"fixed NaN", M3001_FIXED, {.d = NAN}},
        {"fixed 0", M3001_FIXED, {.d = 0.0}},
        {"fixed huge", M3001_FIXED, {.d = 1e300}},
        {"variable inf", M3001_VARIABLE, {.d = INFINITY}},
        {"tuning NaN", M3001_TUNING, {.d = NAN}},
        {"tuning 7", M3001_TUNING, {.d = 7.0}},
        {"interval 5", M3001_INTERVAL, {.i = 5}},
        {"switch huge", M3001_TUNING_SWITCH, {.i = (int64_t)1 << 40 | 1}},
    };
    // Each round spoils one slot in a copy of the good set, so a failure points at that slot
    // alone. Clamping and falling back to a default both pass; what counts is that the range
    // holds.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        auto slots = s;
        slots[c.slot] = c.value;
        m->ops.load_settings(face, slots.data());
        EXPECT_TRUE(m->portamento >= 0.0f && m->portamento <= 1.0f);
        EXPECT_TRUE(m->fixed_scale.target >= 6.0 && m->fixed_scale.target <= 48.0);
        EXPECT_TRUE(m->variable_scale.target >= 6.0 && m->variable_scale.target <= 48.0);
        EXPECT_TRUE(m->tuning.target >= 0.0f && m->tuning.target <= 0.5f);
        EXPECT_TRUE(m->interval == 0 || m->interval == 1);
        EXPECT_TRUE(m->tuning_on == 0 || m->tuning_on == 1);
        // Plays a note on the loaded values, so that a bad number that got past the loader would
        // reach the buses and be counted by the probe.
        on(60);
        render(1100);
        off(60);
        render(8);
    }
    EXPECT_EQ(raw->nonfinite, 0);
}

TEST_F(Keyboard, InitResetsControlsButKeepsNotesAndOctave)
{
    on(60);
    key(120, true);
    // The octave key dropped the first note, so this one is needed to have a note held when init
    // runs.
    on(60);
    press(face, M3001_TUNING_SWITCH);
    turn(face, M3001_PORTAMENTO, FULL);
    m->ops.init(face);
    EXPECT_EQ(nnotes, 1);
    EXPECT_EQ(m->octave, 3);
    EXPECT_EQ(m->tuning_on, 0);
    EXPECT_EQ(m->portamento, 0.0f);
    // The dot is hidden although the note is still held: init resets the face, not the stack.
    EXPECT_EQ((int)dot().visible, 0);
    press(face, M3001_INTERVAL);
    m->ops.init_control(&face->children[M3001_INTERVAL]);
    EXPECT_EQ(m->interval, 0);
    EXPECT_EQ(face->children[M3001_INTERVAL].state, 0);
    m->ops.init_control(&face->children[M3001_SENSOR]);  // nothing to reset
}

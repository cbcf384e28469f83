// The ModAmp 1005 rendered through the engine and measured: the gain laws and
// their clamps, the level glide, ring modulation, the choice of path by
// buttons, triggers and gates, its tips, validators and settings.
#include <cmath>

#include "modules/m1002.h"
#include "modules/m1005.h"
#include "raw_probe.h"

namespace {

constexpr uint32_t FULL = 4294967295u;
constexpr int OUT = 30;  // the audio output's bus
constexpr int IN_A = 21, IN_B = 22;

class ModAmp : public ProbeBench {
protected:
    vob* power = nullptr;
    vob* amp = nullptr;
    m1005_state* m = nullptr;
    raw_probe* out = nullptr;

    void SetUp() override
    {
        ProbeBench::SetUp();
        power = make(make_m1002, free_m1002);
        amp = make(make_m1005, free_m1005);
        m = record<m1005_state>(amp);
        m->ops.init(amp);
        out = probe({OUT}, 1 << 16);
        set_low_connection(amp, M1005_IN_A, IN_A);
        set_low_connection(amp, M1005_IN_B, IN_B);
        set_low_connection(amp, M1005_OUT, OUT);
    }

    void switch_on() { press(power, M1002_ON); }

    std::vector<settings_slot> saved()
    {
        std::vector<settings_slot> s(amp->capacity);
        m->ops.save_settings(amp, s.data());
        return s;
    }

    void unmodulated()
    {
        press(amp, M1005_UNMOD);
        turn(amp, M1005_UNMOD_GAIN, FULL);
    }
};

}  // namespace

// ---- gain ----

TEST_F(ModAmp, GainLawsAndClamps)
{
    struct {
        const char* what;
        bool exponential;
        uint32_t gain_dial;
        int column;     // a control input, 0 none
        double volts;   // on it
        uint32_t level; // of inputs 17 and 18
        double amplitude;
        bool halve18 = false;  // input 18's level half of input 17's
    } cases[] = {
        {"linear 10 V", false, FULL, 0, 0.0, 0, 1.0},
        {"linear 4 V + 2 V on 6", false, FULL / 10 * 4 + 1, M1005_GAIN_IN6, 2.0, 0, 0.6},
        {"linear 10 V + 5 V on 7 holds at 10", false, FULL, M1005_GAIN_IN7, 5.0, 0, 1.0},
        {"linear 0 V - 3 V on 8 holds at 0", false, 0, M1005_GAIN_IN8, -3.0, 0, 0.0},
        {"linear 4 V on 17 at level 0.5", false, 0, M1005_GAIN_IN17, 4.0, FULL / 2 + 1, 0.2},
        {"linear 4 V on 18 at level 0.5", false, 0, M1005_GAIN_IN18, 4.0, FULL / 2 + 1, 0.2},
        {"linear 4 V on 17 at level 0.5, 18's 0.25", false, 0, M1005_GAIN_IN17, 4.0, FULL / 2 + 1, 0.2, true},
        {"linear 8 V on 18 at level 0.25, 17's 0.5", false, 0, M1005_GAIN_IN18, 8.0, FULL / 2 + 1, 0.2, true},
        {"exponential 10 V", true, FULL, 0, 0.0, 0, 1.0},
        {"exponential 6 V", true, FULL / 10 * 6 + 1, 0, 0.0, 0, std::pow(10.0, -2.0)},
        {"exponential 0 V", true, 0, 0, 0.0, 0, 1e-5},
        {"exponential -5 V holds at 0", true, 0, M1005_GAIN_IN6, -5.0, 0, 1e-5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        unmodulated();
        if (c.exponential)
            press(amp, M1005_AMP_MODE);
        turn(amp, M1005_GAIN, c.gain_dial);
        turn(amp, M1005_LEVEL7, c.level);
        turn(amp, M1005_LEVEL8, c.halve18 ? c.level / 2 : c.level);
        source(IN_A, 5.0);
        if (c.column)
            feed(amp, c.column, c.column <= 8 ? 3 : 33, c.volts);
        switch_on();
        render(4096);
        EXPECT_NEAR(out->recorded.back(), 5.0 * c.amplitude, 5.0 * c.amplitude * 1e-5 + 1e-9);
        EXPECT_EQ(out->nonfinite, 0);
    }
}

// A step of the control gain reaches the new amplitude along the critically
// damped curve: mid-way where the curve says, exactly there after 1025 samples.
TEST_F(ModAmp, AmplitudeGlidesToAStep)
{
    unmodulated();
    turn(amp, M1005_GAIN, 0);
    source(IN_A, 5.0);
    stub_module* step = feed(amp, M1005_GAIN_IN6, 3, 0.0);
    switch_on();
    render(2048);  // settled at amplitude 0
    EXPECT_EQ(out->recorded.back(), 0.0);
    const size_t from = out->recorded.size();
    step->out[0].value = 5.0;  // amplitude 0.5, below the bus clamp
    render(1100);
    const auto& x = out->recorded;
    // The step is read at tickIn of its own sample; the glide's first step
    // is the next sample's output.
    EXPECT_EQ(x[from], 0.0);
    for (int n : {1, 64, 256, 512, 768})
        EXPECT_NEAR(x[from + (size_t)n], 5.0 * glide_at(0.0, 0.5, n), 2e-6) << n;
    for (size_t n = from + 1; n < from + 1024; ++n)
        ASSERT_GT(x[n], x[n - 1]) << n - from;
    EXPECT_LT(x[from + 1024], 2.5);
    EXPECT_EQ(x[from + 1025], 2.5);
    EXPECT_EQ(x.back(), 2.5);
}

// ---- ring modulation ----

// A turned gain dial or gain input level glides over 1024 samples: half-way
// after 512, the glide's target (the linear law's amplitude) is half-way,
// not at either end. One row per dial.
TEST_F(ModAmp, GainDialAndInputLevelsGlide)
{
    struct {
        const char* what;
        int dial;
        int column;  // a gain input at 4 V, 0 none
        double half, end;
    } rows[] = {
        {"gain dial 0 -> 10 V", M1005_GAIN, 0, 0.5, 1.0},
        {"level 7 0 -> 1, 4 V on 17", M1005_LEVEL7, M1005_GAIN_IN17, 0.2, 0.4},
        {"level 8 0 -> 1, 4 V on 18", M1005_LEVEL8, M1005_GAIN_IN18, 0.2, 0.4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        turn(amp, M1005_GAIN, 0);
        turn(amp, r.dial, 0);
        if (r.column)
            feed(amp, r.column, 25, 4.0);
        switch_on();
        render(4096);
        EXPECT_EQ(m->level_target, 0.0f);
        turn(amp, r.dial, FULL);
        render(512);
        EXPECT_NEAR(m->level_target, r.half, 0.002) << "half-way";
        render(1024);
        EXPECT_FLOAT_EQ(m->level_target, (float)r.end);
    }
}

// Once its ramps and the level's glide have settled, the gain side is still
// and skips its law while nothing moves: each control that can move it,
// moved alone afterwards, still brings the level to the law's amplitude of
// the gain sum g (the dial at 2 V, levels 7 and 8 at 0.5): g / 10 under the
// linear law, 10^((g - 10) / 2) under the exponential one. The output is
// input A times that level.
TEST_F(ModAmp, AStillGainSideFollowsEachControlMovedAlone)
{
    struct {
        const char* what;
        int column;      // an input at `from` volts, moved to 1 V unless a
        double from;     // dial, lever or message is given:
        int dial;        // a dial turned to `to`
        uint32_t to;
        double g;        // the gain sum it settles at
        bool exponential = false;
    } cases[] = {
        {"1 V on 6", M1005_GAIN_IN6, 0.0, 0, 0, 3.0},
        {"1 V on 7", M1005_GAIN_IN7, 0.0, 0, 0, 3.0},
        {"1 V on 8", M1005_GAIN_IN8, 0.0, 0, 0, 3.0},
        {"1 V on 17 at 0.5", M1005_GAIN_IN17, 0.0, 0, 0, 2.5},
        {"1 V on 18 at 0.5", M1005_GAIN_IN18, 0.0, 0, 0, 2.5},
        {"gain dial to 5 V", 0, 0.0, M1005_GAIN, FULL / 2 + 1, 5.0},
        // A level turned up under an input already at 1 V.
        {"level 7 to 1 under 17", M1005_GAIN_IN17, 1.0, M1005_LEVEL7, FULL, 3.0},
        {"level 8 to 1 under 18", M1005_GAIN_IN18, 1.0, M1005_LEVEL8, FULL, 3.0},
        {"the lever to the exponential law", 0, 0.0, M1005_AMP_MODE, 0, 2.0, true},
        {"a message to the exponential law", 0, 0.0, -M1005_AMP_MODE, 0, 2.0, true},
    };
    constexpr double A = 4.0;  // volts on input A
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        unmodulated();
        turn(amp, M1005_GAIN, FULL / 5 + 1);
        for (int level : {M1005_LEVEL7, M1005_LEVEL8})
            turn(amp, level, FULL / 2 + 1);
        stub_module* cv = c.column ? feed(amp, c.column, c.column <= 8 ? 4 : 24, c.from) : nullptr;
        source(IN_A, A);
        switch_on();
        render(4096);
        const double g0 = 2.0 + (c.dial ? c.from * 0.5 : 0.0);
        ASSERT_NEAR(m->level, g0 / 10.0, 1e-6);
        ASSERT_LT(m->still_wait, 0);  // still: the skipping path is the one tested
        if (c.dial == M1005_AMP_MODE)
            press(amp, M1005_AMP_MODE);
        else if (c.dial < 0) {
            relativecontrol = 0;
            send(amp, -c.dial, 0.2);
        } else if (c.dial)
            turn(amp, c.dial, c.to);
        else
            cv->out[0].value = 1.0;
        render(4096);
        EXPECT_EQ(m->amp_mode, c.exponential ? 0 : 1);
        const double level = c.exponential ? std::pow(10.0, (c.g - 10.0) / 2.0) : c.g / 10.0;
        EXPECT_NEAR(m->level, level, level * 1e-6);
        EXPECT_NEAR(out->recorded.back(), A * level, A * level * 1e-6);
    }
}

TEST_F(ModAmp, RingModulatesAandBAndPutsOutTuneAndRatio)
{
    stub_module* a = source(IN_A, 0.0);
    a->out[0].amplitude = 3.0;
    a->out[0].freq = 1000.0;
    stub_module* b = source(IN_B, 0.0);
    b->out[0].amplitude = 4.0;
    b->out[0].freq = 300.0;
    turn(amp, M1005_RATIO, FULL / 5 * 2 + 1);    // 2 V
    turn(amp, M1005_TUNE, FULL / 10 * 6 + 1);    // 1 V
    set_low_connection(amp, M1005_SUM_OUT, 35);
    set_low_connection(amp, M1005_DIFF_OUT, 36);
    raw_probe* sum = probe({35}, 4096);
    raw_probe* diff = probe({36}, 4096);
    switch_on();
    render(4096);

    // Each output sample is the product of the inputs read one sample before.
    auto in = [](double amplitude, double f, size_t n) {
        return amplitude * std::sin(2.0 * M_PI * f * (double)n / SAMPLE_RATE);
    };
    const auto& y = out->recorded;
    for (size_t n = 2048; n < 4096; ++n)
        ASSERT_NEAR(y[n], in(3.0, 1000.0, n - 1) * in(4.0, 300.0, n - 1) / 10.0, 1e-9) << n;
    // Only the sum and difference frequencies: 700 Hz and 1300 Hz at 0.6 V.
    std::vector<double> x(y.begin() + 2048, y.end());
    const auto p = power_spectrum(x, 2048);
    EXPECT_GT(band_db(p, SAMPLE_RATE, 650, 750) - band_db(p, SAMPLE_RATE, 950, 1050), 40.0);
    EXPECT_GT(band_db(p, SAMPLE_RATE, 1250, 1350) - band_db(p, SAMPLE_RATE, 250, 350), 40.0);
    EXPECT_NEAR(rms(x), 0.6, 0.01);  // two components of 0.6 V
    EXPECT_NEAR(sum->recorded.back(), 3.0, 1e-6);
    EXPECT_NEAR(diff->recorded.back(), -1.0, 1e-6);
}

// ---- paths ----

TEST_F(ModAmp, PathFollowsButtonsTriggersAndGates)
{
    struct {
        const char* what;
        int32_t mode;       // after the buttons
        int column;         // a trigger or gate input, 0 none
        double volts;
        int32_t mode_after;
        int32_t running_path;  // 1 modulated
    } cases[] = {
        {"modulated button", 1, 0, 0.0, 1, 1},
        {"unmodulated button", 0, 0, 0.0, 0, 0},
        {"unmodulated trigger 1.8 V", 1, M1005_UNMOD_TRIGGER, 1.8, 0, 0},
        {"unmodulated trigger 1.7 V", 1, M1005_UNMOD_TRIGGER, 1.7, 1, 1},
        {"modulated trigger 1.8 V", 0, M1005_MOD_TRIGGER, 1.8, 1, 1},
        {"modulated trigger 1.7 V", 0, M1005_MOD_TRIGGER, 1.7, 0, 0},
        {"gate 7.9 V on 3", 0, M1005_GATE_IN, 7.9, 0, 0},
        {"gate 8 V on 3", 0, M1005_GATE_IN, 8.0, 0, 1},
        {"gate 1.8 V on 12", 0, M1005_GATE_IN12, 1.8, 0, 1},
        {"gate 1.7 V on 12", 0, M1005_GATE_IN12, 1.7, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        turn(amp, M1005_UNMOD_GAIN, FULL);
        turn(amp, M1005_TUNE, FULL);  // 5 V on 15 while the modulated path runs
        set_low_connection(amp, M1005_SUM_OUT, 35);
        raw_probe* tune = probe({35}, 4096);
        source(IN_A, 2.0);
        source(IN_B, 5.0);
        if (c.mode == 0)
            press(amp, M1005_UNMOD);
        stub_module* in = c.column ? feed(amp, c.column, c.column <= 8 ? 4 : 24, c.volts) : nullptr;
        switch_on();
        render(2048);
        EXPECT_EQ(m->mode, c.mode_after);
        EXPECT_EQ(saved()[M1005_MOD].i, c.mode_after);
        EXPECT_EQ(m->mod_on, c.running_path);
        EXPECT_EQ(amp->children[M1005_MOD].state, c.running_path) << "the lamps follow the path";
        EXPECT_EQ(amp->children[M1005_UNMOD].state, 1 - c.running_path);
        // Modulated: 2 x 5 / 10 = 1 V; unmodulated: 2 V at gain 1.
        EXPECT_NEAR(out->recorded.back(), c.running_path ? 1.0 : 2.0, 1e-6);
        EXPECT_EQ(tune->recorded.back(), c.running_path ? 5.0 : 0.0);
        // A gate that ends and comes back while the module runs: the lamps
        // follow it sample by sample.
        if (c.column == M1005_GATE_IN || c.column == M1005_GATE_IN12) {
            in->out[0].value = 0.0;
            render(2);
            EXPECT_EQ(amp->children[M1005_MOD].state, 0);
            EXPECT_EQ(amp->children[M1005_UNMOD].state, 1);
            in->out[0].value = c.volts;
            render(2);
            EXPECT_EQ(amp->children[M1005_MOD].state, c.running_path);
            EXPECT_EQ(amp->children[M1005_UNMOD].state, 1 - c.running_path);
            // Power-off darkens both and power-on shows the button's path;
            // the next sample shows the gate's choice again.
            press(power, M1002_OFF);
            EXPECT_EQ(amp->children[M1005_MOD].state + amp->children[M1005_UNMOD].state, 0);
            switch_on();
            render(1);
            EXPECT_EQ(amp->children[M1005_MOD].state, c.running_path);
            EXPECT_EQ(amp->children[M1005_UNMOD].state, 1 - c.running_path);
        }
    }
}

// Each input column reads its own bus, as the float (or for A and B the
// double) of its volts: with every column wired, and with the upper ones
// left without a bus (the columns are read in groups, and a group without a
// bus stores its zeros). The volts differ per column and stay below every
// threshold, so each field shows which bus it read.
TEST_F(ModAmp, EachColumnReadsItsOwnBus)
{
    const struct {
        int column;
        float m1005_state::*field;
    } floats[] = {
        {M1005_GATE_IN, &m1005_state::in3},   {M1005_UNMOD_TRIGGER, &m1005_state::in4},
        {M1005_MOD_TRIGGER, &m1005_state::in5}, {M1005_GAIN_IN6, &m1005_state::in6},
        {M1005_GAIN_IN7, &m1005_state::in7},  {M1005_GAIN_IN8, &m1005_state::in8},
        {M1005_GATE_IN12, &m1005_state::in12}, {M1005_GAIN_IN17, &m1005_state::in17},
        {M1005_GAIN_IN18, &m1005_state::in18},
    };
    const auto volts = [](int column) { return 0.1 + column / 16.0 + 1.0 / 3.0 * 1e-3; };
    for (bool upper : {true, false}) {
        SCOPED_TRACE(upper ? "every column wired" : "the upper columns without a bus");
        TearDown();
        SetUp();
        int next_upper = 2, next_lower = 23;
        for (const auto& f : floats) {
            if (f.column <= 8 && !upper)
                continue;
            feed(amp, f.column, f.column <= 8 ? next_upper++ : next_lower++, volts(f.column));
        }
        source(IN_A, volts(M1005_IN_A));
        source(IN_B, volts(M1005_IN_B));
        switch_on();
        render(4);
        for (const auto& f : floats) {
            const bool wired = f.column > 8 || upper;
            EXPECT_EQ(m->*f.field, wired ? (float)volts(f.column) : 0.0f) << "column " << f.column;
        }
        EXPECT_EQ(m->in13, volts(M1005_IN_A));
        EXPECT_EQ(m->in14, volts(M1005_IN_B));
    }
}

TEST_F(ModAmp, TriggersOnBothInputsSelectTheModulatedPath)
{
    press(amp, M1005_UNMOD);
    source(4, 2.0);
    set_upper_connection(amp, M1005_UNMOD_TRIGGER, 4);
    set_upper_connection(amp, M1005_MOD_TRIGGER, 4);
    switch_on();
    render(128);
    EXPECT_EQ(m->mode, 1);
}

TEST_F(ModAmp, ButtonsControlMessagesAndLamps)
{
    // Not running: the mode changes, the lamps stay dark until power-on.
    m->last_touched = 0;
    press(amp, M1005_UNMOD);
    EXPECT_EQ(m->mode, 0);
    EXPECT_EQ(m->last_touched, 0) << "the unmodulated button is not learnt";
    EXPECT_EQ(amp->children[M1005_UNMOD].state, 0);
    EXPECT_EQ(amp->children[M1005_MOD].state, 0);
    switch_on();
    render(2048);
    EXPECT_EQ(amp->children[M1005_UNMOD].state, 1);
    EXPECT_EQ(amp->children[M1005_MOD].state, 0);
    press(amp, M1005_MOD);
    EXPECT_EQ(m->mode, 1);
    EXPECT_EQ(m->last_touched, M1005_MOD);
    EXPECT_EQ(amp->children[M1005_MOD].state, 1);
    EXPECT_EQ(amp->children[M1005_UNMOD].state, 0);

    m->last_touched = 0;
    struct {
        int relative;
        int id;
        double value;
        int32_t mode;
    } events[] = {
        {0, M1005_UNMOD, 0.0, 1},  // ignored
        {0, M1005_MOD, 0.4, 0},
        {0, M1005_MOD, 0.5, 1},
        {1, M1005_MOD, -0.1, 0},
        {1, M1005_MOD, 0.0, 1},
        {1, M1005_MOD, NAN, 1},  // not a number: ignored
        {0, 40, 0.0, 1},         // not a control of this module
    };
    for (const auto& e : events) {
        relativecontrol = e.relative;
        send(amp, e.id, e.value);
        EXPECT_EQ(m->mode, e.mode) << e.id << " " << e.value;
        EXPECT_EQ(amp->children[M1005_MOD].state, e.mode);
    }
    EXPECT_EQ(m->last_touched, 0);

    // The gain law from MIDI: no restarted ramp; from the pointer: a restart.
    relativecontrol = 0;
    send(amp, M1005_AMP_MODE, 0.2);
    EXPECT_EQ(m->amp_mode, 0);
    EXPECT_EQ(m->gain.counter, 0u);
    press(amp, M1005_AMP_MODE);
    EXPECT_EQ(m->amp_mode, 1);
    EXPECT_EQ(m->gain.counter, RAMP_STEPS);
    EXPECT_EQ(m->last_touched, M1005_AMP_MODE);

    press(power, M1002_OFF);
    EXPECT_EQ(amp->children[M1005_MOD].state, 0);
    EXPECT_EQ(amp->children[M1005_UNMOD].state, 0);
}

// ---- tips and validators ----

TEST_F(ModAmp, TipsShowAndTakeVolts)
{
    capture_tip();
    struct {
        int id;
        const char* typed;
        float target;
        const char* row;
        uint32_t value;
    } cases[] = {
        {M1005_TUNE, "7", 5.0f, "5.000000", FULL},
        {M1005_TUNE, "-7", -5.0f, "-5.000000", 0},
        {M1005_TUNE, "2.5", 2.5f, "2.500000", (uint32_t)(7.5 * 429496729.5)},
        {M1005_RATIO, "-1", 0.0f, "0.000000", 0},
        {M1005_RATIO, "9", 5.0f, "5.000000", FULL},
        {M1005_RATIO, "1.25", 1.25f, "1.250000", (uint32_t)(1.25 * 858993459.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        vob* dial = &amp->children[c.id];
        shown_tip = {};
        dial->over(dial, 1, nullptr);
        EXPECT_EQ(shown_tip.placed_at, dial);
        EXPECT_EQ(shown_tip.label1, " ");
        EXPECT_EQ(shown_tip.row1, "0.000000");
        ASSERT_NE(shown_tip.validator1, nullptr);
        typed_row typed(dial, c.typed);
        EXPECT_EQ(shown_tip.validator1(&typed.field), 1);
        EXPECT_EQ((c.id == M1005_TUNE ? m->tune : m->ratio).target, c.target);
        EXPECT_EQ(shown_tip.row1, c.row);
        EXPECT_EQ(dial->dial.value, c.value);
        m->ops.init_control(dial);
    }
    // Not a finite number: nothing moves, the row shows the value in force.
    for (const char* bad : {"nan", "inf", "-inf", "1e999", "", "abc", "3x"}) {
        SCOPED_TRACE(bad);
        for (int id : {M1005_TUNE, M1005_RATIO}) {
            vob* dial = &amp->children[id];
            const uint32_t value = dial->dial.value;
            typed_row typed(dial, bad);
            shown_tip.row1 = "typed";
            (id == M1005_TUNE ? validate_tune_factor : validate_ratio_factor)(&typed.field);
            EXPECT_EQ(m->tune.target, 0.0f);
            EXPECT_EQ(m->ratio.target, 0.0f);
            EXPECT_EQ(dial->dial.value, value);
            EXPECT_EQ(shown_tip.row1, "0.000000");
        }
    }
    EXPECT_EQ(m->last_touched, 0) << "validators leave last_touched alone";
}

// ---- settings ----

TEST_F(ModAmp, SettingsRoundTripAndResets)
{
    turn(amp, M1005_GAIN, FULL / 4);
    turn(amp, M1005_RATIO, FULL / 3);
    turn(amp, M1005_TUNE, FULL / 5);
    turn(amp, M1005_LEVEL8, FULL);
    press(amp, M1005_AMP_MODE);
    press(amp, M1005_UNMOD);
    set_upper_connection(amp, M1005_GATE_IN, 9);
    auto first = saved();
    EXPECT_NEAR(first[M1005_GAIN].d, 0.25, 1e-6) << "the gain saves its position";
    EXPECT_NEAR(first[M1005_RATIO].d, 5.0 / 3.0, 1e-6) << "the ratio saves volts";
    EXPECT_NEAR(first[M1005_TUNE].d, -3.0, 1e-6);
    EXPECT_EQ(first[M1005_AMP_MODE].i, 0);
    EXPECT_EQ(first[M1005_MOD].i, 0);

    m->ops.init(amp);
    EXPECT_EQ(m->mode, 1);
    EXPECT_EQ(m->amp_mode, 1);
    EXPECT_EQ(m->gain.target, 10.0f);
    EXPECT_EQ(m->unmod_gain.target, 0.5f);
    EXPECT_EQ(amp->children[M1005_UNMOD_GAIN].dial.value, 2147483647u);
    EXPECT_EQ(m->bus_code[M1005_OUT], 0);
    m->ops.load_settings(amp, first.data());
    auto second = saved();
    for (int id : {M1005_GAIN, M1005_UNMOD_GAIN, M1005_RATIO, M1005_TUNE, M1005_LEVEL7, M1005_LEVEL8})
        EXPECT_NEAR(first[id].d, second[id].d, 1e-6) << id;
    for (int id : {M1005_GATE_IN, M1005_OUT, M1005_AMP_MODE, M1005_MOD})
        EXPECT_EQ(first[id].i, second[id].i) << id;
    EXPECT_EQ(m->ratio.target, (float)first[M1005_RATIO].d);

    // Alt+click on either path button resets the mode to modulated.
    m->ops.init_control(&amp->children[M1005_UNMOD]);
    EXPECT_EQ(m->mode, 1);
    m->ops.init_control(&amp->children[M1005_GATE_IN]);
    EXPECT_EQ(m->bus_code[M1005_GATE_IN], 0);

    // A MIDI move is saved from the angle, although the value stays.
    relativecontrol = 0;
    send(amp, M1005_UNMOD_GAIN, 0.75);
    EXPECT_NEAR(saved()[M1005_UNMOD_GAIN].d, 0.75, 1e-6);
}

// Every bad slot loads as a value in range (NaN the default), and the module
// then plays without a NaN or an infinity on any of its buses.
TEST_F(ModAmp, BadSettingsAreClampedAndNeverReachABus)
{
    const double inf = INFINITY;
    struct {
        int slot;
        double value;
        level_ramp m1005_state::*ramp;
        float target;
    } cases[] = {
        {M1005_GAIN, NAN, &m1005_state::gain, 10.0f},
        {M1005_GAIN, 7.0, &m1005_state::gain, 10.0f},
        {M1005_GAIN, -inf, &m1005_state::gain, 0.0f},
        {M1005_UNMOD_GAIN, NAN, &m1005_state::unmod_gain, 0.5f},
        {M1005_UNMOD_GAIN, inf, &m1005_state::unmod_gain, 1.0f},
        {M1005_RATIO, NAN, &m1005_state::ratio, 0.0f},
        {M1005_RATIO, 50.0, &m1005_state::ratio, 5.0f},
        {M1005_TUNE, NAN, &m1005_state::tune, 0.0f},
        {M1005_TUNE, -inf, &m1005_state::tune, -5.0f},
        {M1005_LEVEL7, NAN, &m1005_state::ampl7, 0.0f},
        {M1005_LEVEL8, 2.0, &m1005_state::ampl8, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        TearDown();
        SetUp();
        auto slots = saved();
        slots[c.slot].d = c.value;
        slots[M1005_AMP_MODE].i = 5;
        slots[M1005_MOD].i = -1;
        slots[M1005_SUM_OUT].i = 35;
        slots[M1005_DIFF_OUT].i = 36;
        slots[M1005_OUT].i = OUT;
        slots[M1005_IN_A].i = IN_A;
        slots[M1005_IN_B].i = IN_B;
        slots[M1005_GAIN_IN17].i = 99;
        m->ops.load_settings(amp, slots.data());
        EXPECT_EQ((m->*c.ramp).target, c.target);
        EXPECT_TRUE(std::isfinite(amp->children[c.slot].dial.angle));
        EXPECT_EQ(m->amp_mode, 0);
        EXPECT_EQ(m->mode, 0);
        EXPECT_EQ(m->bus_code[M1005_GAIN_IN17], 0);
        raw_probe* all = probe({OUT, 35, 36});
        stub_module* a = source(IN_A, 9.0);
        a->out[0].amplitude = 9.0;
        a->out[0].freq = 440.0;
        source(IN_B, 9.99);
        switch_on();
        render(1024);
        relativecontrol = 0;
        send(amp, M1005_MOD, 1.0);  // and the other path
        render(1024);
        EXPECT_EQ(all->nonfinite, 0);
        EXPECT_LE(all->peak, 20.0);
    }
}

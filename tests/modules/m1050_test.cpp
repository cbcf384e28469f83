// The mix-sequencer 1050 rendered through the engine: which inputs each
// counter position plays in the three mixer modes, the buttons, the pulse
// sources and the internal clock, the cross-fade at an edge, the rate tip
// and checked settings.
#include <cmath>

#include "cv_bench.h"
#include "modules/m1002.h"
#include "modules/m1050.h"

namespace {

constexpr uint32_t FULL = 4294967295u;

// Input k carries 2^(k-1) / 64 V, so a mix names the inputs in it.
double input_volts(int k) { return std::ldexp(1.0, k - 1) / 64.0; }
double sum_of(std::initializer_list<int> inputs)
{
    double s = 0.0;
    for (int k : inputs)
        s += input_volts(k);
    return s;
}

class MixSeq : public CvBench {
protected:
    vob* power = nullptr;
    vob* face = nullptr;
    m1050_state* m = nullptr;
    stub_module* pulse = nullptr;  // bus 5 on the pulse input
    raw_probe* out9 = nullptr;     // bus 31
    raw_probe* out10 = nullptr;    // bus 32

    void SetUp() override
    {
        CvBench::SetUp();
        power = make(make_m1002, free_m1002);
        face = make(make_m1050, free_m1050);
        face->children[M1050_STEPS].rotary.steps = 8;  // the layout's detents
        m = record<m1050_state>(face);
        m->ops.init(face);
        for (int k = 1; k <= 8; ++k) {
            source(20 + k, input_volts(k));
            set_low_connection(face, M1050_IN_1 + k - 1, 20 + k);
            turn(face, M1050_LEVEL_1 + k - 1, FULL);
        }
        turn(face, M1050_LEVEL_9, FULL);
        turn(face, M1050_LEVEL_10, FULL);
        set_low_connection(face, M1050_OUT_9, 31);
        set_low_connection(face, M1050_OUT_10, 32);
        pulse = source(5, 0.0);
        set_upper_connection(face, M1050_PULSE_IN, 5);
        out9 = probe({31, 32}, 1 << 18);
        out10 = probe({32}, 1 << 18);
        press(power, M1002_ON);
        render(1100);  // the level ramps settle
    }

    // The steps switch turned to `steps`, as the pointer does.
    void set_steps(int steps)
    {
        vob* sw = &face->children[M1050_STEPS];
        sw->rotary.angle = MIN_ANGLE + (float)(steps - 1) * (MAX_ANGLE - MIN_ANGLE) / 7.0f;
        press(face, M1050_STEPS);
    }

    // One pulse on the input; the step lands within two samples.
    void step()
    {
        pulse->out[0].value = 5.0;
        render(8);
        pulse->out[0].value = 0.0;
        render(8);
    }

    std::vector<settings_slot> saved() { return CvBench::saved(face); }
};

}  // namespace

TEST_F(MixSeq, PositionsPlayTheirInputsInEachMode)
{
    struct {
        const char* what;
        int32_t mode;
        int steps;
        std::vector<std::vector<int>> out9, out10;  // per position
    } cases[] = {
        {"mode 0, 4 steps", 0, 4, {{1, 5}, {2, 6}, {3, 7}, {4, 8}}, {{1, 5}, {2, 6}, {3, 7}, {4, 8}}},
        {"mode 2, 4 steps", 2, 4, {{1}, {2}, {3}, {4}}, {{1}, {2}, {3}, {4}}},
        {"mode 1, 8 steps",
         1,
         8,
         {{1}, {2}, {3}, {4}, {}, {}, {}, {}},
         {{5}, {6}, {7}, {8}, {5}, {6}, {7}, {8}}},
        {"1 step", 0, 1, {{}}, {{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m->ops.init(face);  // back to position 1; keeps levels and switches
        for (int k = 1; k <= 8; ++k)
            set_low_connection(face, M1050_IN_1 + k - 1, 20 + k);
        set_low_connection(face, M1050_OUT_9, 31);
        set_low_connection(face, M1050_OUT_10, 32);
        set_upper_connection(face, M1050_PULSE_IN, 5);
        select(face, M1050_MODE, c.mode);
        set_steps(c.steps);
        EXPECT_EQ(m->counter_steps, (uint32_t)c.steps);
        for (size_t pos = 0; pos < c.out9.size() * 2; ++pos) {
            render(4);
            const size_t p = pos % c.out9.size();
            EXPECT_EQ(m->counter_pos, p);
            double want9 = 0, want10 = 0;
            for (int k : c.out9[p])
                want9 += input_volts(k);
            for (int k : c.out10[p])
                want10 += input_volts(k);
            EXPECT_DOUBLE_EQ(out9->recorded.back(), want9) << "position " << p + 1;
            EXPECT_DOUBLE_EQ(out10->recorded.back(), want10) << "position " << p + 1;
            // The lamps show the inputs the position enables for either
            // output (no button is on after init).
            uint32_t lamps = 0;
            for (int k = 1; k <= 8; ++k)
                lamps |= (uint32_t)face->children[M1050_ON_1 + k - 1].state << (k - 1);
            uint32_t want_lamps = 0;
            for (int k : c.out9[p])
                want_lamps |= 1u << (k - 1);
            for (int k : c.out10[p])
                want_lamps |= 1u << (k - 1);
            EXPECT_EQ(lamps, want_lamps) << "position " << p + 1;
            step();
        }
    }
}

TEST_F(MixSeq, ButtonsSwitchInputsOnBesideTheCounter)
{
    select(face, M1050_MODE, 1);
    set_steps(4);
    press(face, M1050_ON_1 + 6);  // input 7
    render(4);
    EXPECT_DOUBLE_EQ(out9->recorded.back(), sum_of({1}));
    EXPECT_DOUBLE_EQ(out10->recorded.back(), sum_of({5, 7}));
    EXPECT_EQ(face->children[M1050_ON_1 + 6].state, 1);
    EXPECT_EQ(face->children[M1050_ON_1 + 4].state, 1) << "the counter's lamp";
    EXPECT_EQ(face->children[M1050_ON_1 + 1].state, 0);

    // Exclusive in mode 1 clears its own group only; in mode 0 everything else.
    press(face, M1050_ON_1 + 1);  // input 2
    press(face, M1050_EXCLUSIVE_1 + 5);  // input 6
    EXPECT_EQ(m->input_on[5], 1);
    EXPECT_EQ(m->input_on[6], 0);
    EXPECT_EQ(m->input_on[1], 1);
    select(face, M1050_MODE, 0);
    press(face, M1050_EXCLUSIVE_1 + 5);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(m->input_on[k], k == 5 ? 1 : 0) << k;
    render(4);  // the inputs switched off leave the mix: position 1 and input 6
    EXPECT_EQ(m->counter_pos, 0u);
    EXPECT_DOUBLE_EQ(out9->recorded.back(), sum_of({1, 5, 6}));
    EXPECT_EQ(m->last_touched, M1050_MODE) << "buttons are not learned";

    // A button's release does not undo its press.
    SDL_Event up{};
    up.type = SDL_MOUSEBUTTONUP;
    vob* b = &face->children[M1050_ON_1];
    b->engage(b, ENGAGE_PRESS, &up);
    b->engage(b, ENGAGE_RELEASE, &up);
    EXPECT_EQ(m->input_on[0], 1);

    // Off, the buttons do nothing and their lamps are dark.
    press(power, M1002_OFF);
    press(face, M1050_ON_1 + 2);
    EXPECT_EQ(m->input_on[2], 0);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(face->children[M1050_ON_1 + k].state, 0);
    press(power, M1002_ON);
    EXPECT_EQ(face->children[M1050_ON_1].state, 1);

    // The pointer writes a button's state itself (0 at the release) before
    // it calls the handler; the lamp of an input that is on comes back at
    // the next tickOut, though what the lamps show has not changed.
    render(4);
    b->state = 0;
    b->engage(b, ENGAGE_RELEASE, &up);
    render(1);
    EXPECT_EQ(b->state, 1);
}

TEST_F(MixSeq, PulseSourcesStepOncePerPulse)
{
    set_steps(8);
    // A rise through 1.3 V steps once; holding high does nothing more.
    pulse->out[0].value = 1.3;
    render(9600);
    EXPECT_EQ(m->counter_pos, 1u);
    pulse->out[0].value = 1.29;
    render(4);
    pulse->out[0].value = 9.0;
    render(4);
    EXPECT_EQ(m->counter_pos, 2u);
    pulse->out[0].value = 0.0;

    // The switch pushed into position 2 steps once and springs back on release.
    vob* sw = &face->children[M1050_PULSE_SWITCH];
    SDL_Event e{};
    sw->state = PULSE_MOMENTARY;
    sw->engage(sw, ENGAGE_DRAG, &e);
    EXPECT_EQ(m->last_touched, M1050_PULSE_SWITCH);
    render(4);
    EXPECT_EQ(m->counter_pos, 3u);
    e.type = SDL_MOUSEBUTTONUP;
    sw->engage(sw, ENGAGE_RELEASE, &e);
    EXPECT_EQ(sw->state, PULSE_EXTERNAL);
    EXPECT_EQ(m->pulse_mode, PULSE_EXTERNAL);
    render(100);
    EXPECT_EQ(m->counter_pos, 3u);

    // From MIDI: entering position 2 steps; staying there does not.
    relativecontrol = 0;
    send(face, M1050_PULSE_SWITCH, 0.9);
    send(face, M1050_PULSE_SWITCH, 0.95);
    render(4);
    EXPECT_EQ(m->counter_pos, 4u);
    send(face, M1050_PULSE_SWITCH, 0.5);
    EXPECT_EQ(m->pulse_mode, PULSE_EXTERNAL);
}

TEST_F(MixSeq, TheInternalClockStepsAtItsRate)
{
    set_steps(8);
    set_upper_connection(face, M1050_PULSE_IN, 0);
    capture_tip();
    typed_row row(&face->children[M1050_RATE], "120");
    validate_pulse_rate_BPM(&row.field);  // 2 Hz
    EXPECT_EQ(shown_tip.row1, "2.000000");
    EXPECT_EQ(shown_tip.row2, "120.00");
    select(face, M1050_PULSE_SWITCH, PULSE_INTERNAL);
    EXPECT_EQ(m->pulse_mode, PULSE_INTERNAL);
    std::vector<size_t> edges;
    uint32_t pos = m->counter_pos;
    for (int i = 0; i < 4 * 48000 + 100; ++i) {
        render(1);
        if (m->counter_pos != pos) {
            edges.push_back((size_t)i);
            pos = m->counter_pos;
        }
    }
    ASSERT_GE(edges.size(), 3u);
    for (size_t k = 1; k < edges.size(); ++k)
        EXPECT_EQ(edges[k] - edges[k - 1], 48000u);
}

// Around an edge the outputs move from the old mix to the new one within
// two samples each side, through the step table's curve.
TEST_F(MixSeq, EdgesCrossFadeOverFourSamples)
{
    select(face, M1050_MODE, 2);
    set_steps(2);
    render(16);
    const struct {
        const char* what;
        double from, to;
    } cases[] = {
        {"first position to the second", sum_of({1}), sum_of({2})},
        {"last position back to the first", sum_of({2}), sum_of({1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double before = out9->recorded.back(), after = c.to, dir = c.to > c.from ? 1.0 : -1.0;
        EXPECT_DOUBLE_EQ(before, c.from);
        const size_t at = out9->recorded.size();
        pulse->out[0].value = 5.0;  // the phase jumps to 0.75 before the edge
        render(16);
        const auto& r = out9->recorded;
        EXPECT_EQ(r[at], before) << "the pulse is read at tickIn";
        for (size_t i = at + 1; i < at + 5; ++i) {
            EXPECT_GT((r[i] - before) * dir, 0.0) << i - at;
            EXPECT_LE((r[i] - after) * dir, 0.0) << i - at;  // the last reaches it in single precision
            if (i > at + 1) {
                EXPECT_GT((r[i] - r[i - 1]) * dir, 0.0) << i - at;
            }
        }
        EXPECT_NEAR(r[at + 2], (before + after) / 2, 1e-12) << "half-way on the edge";
        EXPECT_NEAR(r[at + 1] + r[at + 3], before + after, 1e-9) << "symmetric about the edge";
        for (size_t i = at + 5; i < at + 16; ++i)
            ASSERT_EQ(r[i], after) << i - at;
        pulse->out[0].value = 0.0;
        render(16);
    }
}

TEST_F(MixSeq, TheRateTipHoldsTheDialRange)
{
    capture_tip();
    vob* dial = &face->children[M1050_RATE];
    dial->over(dial, 1, nullptr);
    EXPECT_EQ(shown_tip.row1, "0.500000") << "a new module's rate, and its dial shows it";
    EXPECT_NEAR(dial_position(dial), (std::log(0.5 / 53.666664) + 5.081404) / 5.081404, 1e-6);
    struct {
        validator_fn validator;
        const char* text;
        float hz;
    } cases[] = {
        {validate_pulse_rate_Hz, "0.1", 0.33333334f}, {validate_pulse_rate_Hz, "100", 53.666668f},
        {validate_pulse_rate_BPM, "120", 2.0f},       {validate_pulse_rate_Hz, "abc", 0.33333334f},
        {validate_pulse_rate_Hz, "nan", 0.33333334f}, {validate_pulse_rate_Hz, "-inf", 0.33333334f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        typed_row row(dial, c.text);
        EXPECT_EQ(c.validator(&row.field), 1);
        EXPECT_FLOAT_EQ(m->pulse_rate, c.hz);
        EXPECT_FLOAT_EQ(m->pulse_period, 36000.0f / c.hz);
    }
    EXPECT_NEAR(dial_position(dial), 0.0, 1e-6);
}

TEST_F(MixSeq, BadSettingsAreClampedAndNeverHang)
{
    auto s = saved();
    EXPECT_NEAR(s[M1050_RATE].d, 0.5, 1e-5);
    EXPECT_EQ(s[M1050_STEPS].i, 1);
    struct {
        const char* what;
        int slot;
        settings_slot value;
        uint32_t steps;
        float rate;
    } bad[] = {
        {"steps 100", M1050_STEPS, {.i = 100}, 8, 0.5f},
        {"steps 0", M1050_STEPS, {.i = 0}, 1, 0.5f},
        {"steps -5", M1050_STEPS, {.i = -5}, 1, 0.5f},
        {"rate NaN", M1050_RATE, {.d = NAN}, 1, 0.5f},
        {"rate 0", M1050_RATE, {.d = 0.0}, 1, PULSE_RATE_MIN},
        {"rate -3", M1050_RATE, {.d = -3.0}, 1, PULSE_RATE_MIN},
        {"rate inf", M1050_RATE, {.d = INFINITY}, 1, PULSE_RATE_MAX},
        {"rate 1e300", M1050_RATE, {.d = 1e300}, 1, PULSE_RATE_MAX},
        {"pulse mode 7", M1050_PULSE_SWITCH, {.i = 7}, 1, 0.5f},
        {"mix mode 9", M1050_MODE, {.i = 9}, 1, 0.5f},
        {"level NaN", M1050_LEVEL_1, {.d = NAN}, 1, 0.5f},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        auto slots = s;
        slots[c.slot] = c.value;
        m->ops.load_settings(face, slots.data());
        EXPECT_EQ(m->counter_steps, c.steps);
        EXPECT_NEAR(m->pulse_rate, c.rate, c.rate * 1e-5);
        EXPECT_TRUE(m->pulse_mode >= 0 && m->pulse_mode <= 2);
        EXPECT_TRUE(m->mix_mode >= 0 && m->mix_mode <= 2);
        select(face, M1050_PULSE_SWITCH, PULSE_INTERNAL);
        render(4096);
        EXPECT_LT(m->counter_pos, m->counter_steps);
    }
    // A layout with a single detent: the switch selects nothing.
    face->children[M1050_STEPS].rotary.steps = 1;
    set_steps(5);
    send(face, M1050_STEPS, 0.3);
    EXPECT_EQ(m->counter_steps, 1u);
    EXPECT_EQ(out9->nonfinite + out10->nonfinite, 0);
}

TEST_F(MixSeq, ControlMessagesMoveLevelsRateAndSteps)
{
    relativecontrol = 0;
    send(face, M1050_LEVEL_1 + 2, 0.25);
    EXPECT_FLOAT_EQ(m->levels[2].target, 0.25f);
    // The level ramps there in the running module: half-way after 512
    // samples, all the way after 1024.
    const float from = m->levels[2].current;
    render(512);
    EXPECT_FLOAT_EQ(m->levels[2].current, (from + 0.25f) / 2);
    render(512);
    EXPECT_EQ(m->levels[2].current, 0.25f);
    send(face, M1050_RATE, 1.0);
    EXPECT_FLOAT_EQ(m->pulse_rate, 53.666664f);
    send(face, M1050_STEPS, 1.0);
    EXPECT_EQ(m->counter_steps, 8u);
    EXPECT_FLOAT_EQ(face->children[M1050_STEPS].rotary.stepped_angle, MAX_ANGLE);
    send(face, M1050_STEPS, 0.5);  // 4.5 detents from the bottom: the fifth
    EXPECT_EQ(m->counter_steps, 5u);
    send(face, M1050_MODE, 0.9);
    EXPECT_EQ(m->mix_mode, 2);
    send(face, M1050_ON_1, 1.0);  // buttons are not MIDI controls
    EXPECT_EQ(m->input_on[0], 0);
    send(face, M1050_RATE, NAN);
    EXPECT_FLOAT_EQ(m->pulse_rate, 53.666664f);
    EXPECT_EQ(m->last_touched, M1050_LEVEL_10) << "left from the set-up's last turn";
}

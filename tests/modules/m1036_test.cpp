// The sample-and-hold 1036 rendered through the engine: the random mix
// against the reference generator, clock rates and their control inputs,
// trigger edges and levels, clock A sampling B, the tip and the settings.
#include <cmath>
#include <random>

#include "cv_bench.h"
#include "modules/m1002.h"
#include "modules/m1036.h"

namespace {

constexpr uint32_t FULL = 4294967295u;
constexpr uint32_t HALF = FULL / 2 + 1;
constexpr double PULSE_ON_BUS = 9.99;  // 10 V after the engine's clamp

double reference_real(uint64_t draw) { return (double)(draw >> 11) * (1.0 / 9007199254740991.0); }

class SampleHold : public CvBench {
protected:
    vob* power = nullptr;
    vob* face = nullptr;
    m1036_state* m = nullptr;
    stub_module* pulse_a = nullptr;  // bus 21
    stub_module* held_a = nullptr;   // bus 22
    stub_module* pulse_b = nullptr;  // bus 23
    stub_module* held_b = nullptr;   // bus 24
    raw_probe* raw = nullptr;

    void SetUp() override
    {
        CvBench::SetUp();
        init_genrand64(5489);
        power = make(make_m1002, free_m1002);
        face = make(make_m1036, free_m1036);
        m = record<m1036_state>(face);
        m->ops.init(face);
        set_low_connection(face, M1036_PULSE_LOW_A, 21);
        set_low_connection(face, M1036_HELD_LOW_A, 22);
        set_low_connection(face, M1036_PULSE_LOW_B, 23);
        set_low_connection(face, M1036_HELD_LOW_B, 24);
        pulse_a = recorder(21, 1 << 18);
        held_a = recorder(22, 1 << 18);
        pulse_b = recorder(23, 1 << 18);
        held_b = recorder(24, 1 << 18);
        raw = probe({22, 21, 23, 24}, 1 << 18);
    }

    void switch_on() { press(power, M1002_ON); }

    // Sample indexes where a pulse output reads 10 V.
    static std::vector<size_t> pulses(const stub_module* s)
    {
        std::vector<size_t> at;
        for (size_t i = 0; i < s->recorded.size(); ++i)
            if (s->recorded[i] == PULSE_ON_BUS)
                at.push_back(i);
        return at;
    }

    std::vector<settings_slot> saved() { return CvBench::saved(face); }
};

}  // namespace

TEST_F(SampleHold, AfterInitOnlyButtonsSampleTheInternalRandomVoltage)
{
    EXPECT_EQ(m->a.clock, 0);
    EXPECT_EQ(m->b.clock, 0);
    EXPECT_EQ(m->clock_ab, 0);
    switch_on();
    render(10);
    hold(face, M1036_SINGLE_A, true);
    EXPECT_EQ(m->last_touched, 0);
    render(1);
    hold(face, M1036_SINGLE_A, false);
    render(5);
    // The tickOut of sample 10 holds what tickIn of sample 9 drew for A:
    // channel A draws first, B second, once each per sample.
    std::mt19937_64 reference;
    reference.discard(18);
    const float expected = (float)(reference_real(reference()) * 10.0);
    EXPECT_EQ(held_a->recorded[10], (double)expected);
    EXPECT_EQ(pulses(pulse_a), std::vector<size_t>{10});
    for (size_t i = 0; i < 10; ++i)
        ASSERT_EQ(held_a->recorded[i], 0.0);
    for (size_t i = 11; i < 16; ++i)
        ASSERT_EQ(held_a->recorded[i], held_a->recorded[10]) << "held";
    EXPECT_TRUE(pulses(pulse_b).empty());
}

TEST_F(SampleHold, ClockRatesFollowTheDialAndTheRange)
{
    struct {
        const char* what;
        bool high;
        uint32_t position;
        size_t interval;  // samples between pulses
    } cases[] = {
        {"high, top: 1000 Hz", true, FULL, 96},
        {"high, half: 100 Hz", true, HALF, 960},
        {"low, top: 10 Hz", false, FULL, 9600},
    };
    switch_on();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m->ops.init(face);  // which also clears the connections
        set_low_connection(face, M1036_PULSE_LOW_A, 21);
        if (c.high)
            press(face, M1036_RANGE_A);
        turn(face, M1036_FREQ_A, c.position);
        press(face, M1036_CLOCK_A);  // lever to state 0: running
        EXPECT_EQ(m->a.clock, 1);
        pulse_a->recorded.clear();
        render((int)(c.interval * 6));
        auto at = pulses(pulse_a);
        ASSERT_GE(at.size(), 5u);
        for (size_t k = 1; k < at.size(); ++k)
            EXPECT_EQ(at[k] - at[k - 1], c.interval);
    }
}

// Half a decade from the modulation input at full depth; with the control
// input too, the two are averaged, not added, even at 0 V on one of them. Each channel with its own
// inputs, dial, range and clock.
TEST_F(SampleHold, ControlInputsShiftTheClockInDecades)
{
    const struct {
        const char* what;
        int fm_column, cv_column, depth, range, clock;
        bool b;
    } channels[] = {
        {"A", M1036_FM_A, M1036_FREQ_CV_A, M1036_FM_DEPTH_A, M1036_RANGE_A, M1036_CLOCK_A, false},
        {"B", M1036_FM_B, M1036_FREQ_CV_B, M1036_FM_DEPTH_B, M1036_RANGE_B, M1036_CLOCK_B, true},
    };
    for (const auto& ch : channels) {
        SCOPED_TRACE(ch.what);
        TearDown();
        SetUp();
        stub_module* pulse = ch.b ? pulse_b : pulse_a;
        source(25, 5.0);
        stub_module* cv = source(5, 5.0);
        turn(face, ch.depth, FULL);
        EXPECT_FLOAT_EQ((ch.b ? m->b : m->a).freq_mod, 0.1f);
        press(face, ch.range);  // 10 Hz at position 0
        press(face, ch.clock);
        switch_on();
        source(26, 0.0);
        struct {
            int fm;  // the modulation input's bus: 25 at 5 V, 26 at 0 V, or none
            bool cv;
            double hz;
        } cases[] = {
            {25, false, 10.0 * std::sqrt(10.0)},
            {0, false, 10.0},
            {0, true, 10.0 * std::sqrt(10.0)},
            // 0 V on the modulation input still halves the control
            // input's shift: its volts read as before, only its bus is new.
            {26, true, 10.0 * std::pow(10.0, 0.25)},
            {25, true, 10.0 * std::sqrt(10.0)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.fm * 2 + c.cv);
            set_low_connection(face, ch.fm_column, c.fm);
            set_upper_connection(face, ch.cv_column, c.cv ? 5 : 0);
            pulse->recorded.clear();
            render(96000);
            auto at = pulses(pulse);
            ASSERT_GE(at.size(), 3u);
            const double hz = (double)(at.size() - 2) * SAMPLE_RATE / (double)(at.back() - at[1]);
            EXPECT_NEAR(hz, c.hz, c.hz * 2e-3);
        }
        cv->out[0].value = -5.0;  // cancels the modulation: back to 10 Hz
        pulse->recorded.clear();
        render(96000);
        auto at = pulses(pulse);
        ASSERT_GE(at.size(), 3u);
        EXPECT_NEAR((double)(at.back() - at[1]) / (double)(at.size() - 2), 9600.0, 1.0);
        EXPECT_TRUE(pulses(ch.b ? pulse_a : pulse_b).empty()) << "the other channel's clock is off";
    }
}

TEST_F(SampleHold, TriggerEdgesAndLevels)
{
    stub_module* trig = source(6, 0.0);
    set_upper_connection(face, M1036_TRIG_A, 6);
    turn(face, M1036_INT_A, 0);  // a silent mix: the held value shows the input
    stub_module* signal = source(7, 3.0);
    set_upper_connection(face, M1036_SIGNAL_A, 7);
    switch_on();
    render(4);
    trig->out[0].value = 2.0;
    render(4);
    signal->out[0].value = 4.0;
    render(4);
    trig->out[0].value = -1.0;
    render(4);
    trig->out[0].value = 0.5;
    render(4);
    // Edge mode: the rise seen by tickIn of sample 4 pulses at sample 5,
    // holding the signal that tickIn read; holding high does not retrigger.
    EXPECT_EQ(pulses(pulse_a), (std::vector<size_t>{5, 17}));
    EXPECT_EQ(held_a->recorded[5], 3.0);
    EXPECT_EQ(held_a->recorded[16], 3.0);
    EXPECT_EQ(held_a->recorded[17], 4.0);

    // Level mode: while the input is above 0 V the output follows the
    // signal and the pulse output stays high.
    press(face, M1036_TRIG_MODE_A);
    EXPECT_EQ(m->a.trig_level, 1);
    pulse_a->recorded.clear();
    held_a->recorded.clear();
    render(4);
    signal->out[0].value = 6.0;
    render(4);
    trig->out[0].value = 0.0;
    render(4);
    // The first tick still has nothing pending from the last edge-mode tickIn.
    EXPECT_EQ(pulse_a->recorded[0], 0.0);
    for (size_t i = 1; i < 9; ++i)
        EXPECT_EQ(pulse_a->recorded[i], PULSE_ON_BUS) << i;
    EXPECT_EQ(held_a->recorded[4], 4.0);
    EXPECT_EQ(held_a->recorded[5], 6.0);
    EXPECT_EQ(pulse_a->recorded[9], 0.0);
    EXPECT_EQ(held_a->recorded[11], 6.0);
}

// Each of the four trigger inputs samples its own channel on a rise, and
// the two inputs of a channel keep their previous values apart: a rise on
// one still counts while the other is held high.
TEST_F(SampleHold, EachTriggerInputSamplesItsOwnChannel)
{
    const struct {
        const char* what;
        int column, twin;  // the input under test and the channel's other one
        bool lower, b;
        bool twin_high;
    } cases[] = {
        {"upper A", M1036_TRIG_A, M1036_TRIG_LOW_A, false, false, false},
        {"lower A", M1036_TRIG_LOW_A, M1036_TRIG_A, true, false, false},
        {"upper B", M1036_TRIG_B, M1036_TRIG_LOW_B, false, true, false},
        {"lower B", M1036_TRIG_LOW_B, M1036_TRIG_B, true, true, false},
        {"lower A, upper A held high", M1036_TRIG_LOW_A, M1036_TRIG_A, true, false, true},
        {"upper A, lower A held high", M1036_TRIG_A, M1036_TRIG_LOW_A, false, false, true},
        {"lower B, upper B held high", M1036_TRIG_LOW_B, M1036_TRIG_B, true, true, true},
        {"upper B, lower B held high", M1036_TRIG_B, M1036_TRIG_LOW_B, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        turn(face, M1036_INT_A, 0);  // silent mixes: the held values show the inputs
        turn(face, M1036_INT_B, 0);
        source(7, 3.0);
        source(8, 4.0);
        set_upper_connection(face, M1036_SIGNAL_A, 7);
        set_upper_connection(face, M1036_SIGNAL_B, 8);
        const int upper_bus = 6, lower_bus = 26;
        stub_module* trig = source(c.lower ? lower_bus : upper_bus, 0.0);
        stub_module* twin = source(c.lower ? upper_bus : lower_bus, 0.0);
        if (c.lower) {
            set_low_connection(face, c.column, lower_bus);
            set_upper_connection(face, c.twin, upper_bus);
        } else {
            set_upper_connection(face, c.column, upper_bus);
            set_low_connection(face, c.twin, lower_bus);
        }
        switch_on();
        render(4);
        if (c.twin_high) {
            twin->out[0].value = 2.0;  // its own rise samples once, at sample 5
            render(12);
        }
        const size_t from = pulse_a->recorded.size();
        trig->out[0].value = 2.0;
        render(8);
        trig->out[0].value = 0.0;
        render(4);
        trig->out[0].value = 2.0;
        render(4);
        auto after = [&](const stub_module* s) {
            std::vector<size_t> at;
            for (size_t i : pulses(s))
                if (i >= from)
                    at.push_back(i - from);
            return at;
        };
        // A rise seen by tickIn of a sample pulses at the next one.
        EXPECT_EQ(after(c.b ? pulse_b : pulse_a), (std::vector<size_t>{1, 13}));
        EXPECT_TRUE(after(c.b ? pulse_a : pulse_b).empty()) << "the other channel";
        EXPECT_EQ((c.b ? held_b : held_a)->recorded.back(), c.b ? 4.0 : 3.0);
        if (!c.twin_high) {
            EXPECT_EQ((c.b ? held_a : held_b)->recorded.back(), 0.0);
        }
    }
}

TEST_F(SampleHold, ClockASamplesBWhileItsOwnClockIsOff)
{
    turn(face, M1036_INT_A, 0);
    turn(face, M1036_INT_B, 0);
    stub_module* a = source(7, 2.0);
    stub_module* b = source(8, 7.0);
    set_upper_connection(face, M1036_SIGNAL_A, 7);
    set_upper_connection(face, M1036_SIGNAL_B, 8);
    press(face, M1036_RANGE_A);
    turn(face, M1036_FREQ_A, FULL);  // 1000 Hz
    press(face, M1036_CLOCK_AB);
    EXPECT_EQ(m->clock_ab, 1);
    switch_on();
    render(400);
    auto at = pulses(pulse_a);
    ASSERT_EQ(at.size(), 4u);
    EXPECT_EQ(at[1] - at[0], 96u);
    EXPECT_TRUE(pulses(pulse_b).empty()) << "clock A never pulses B";
    EXPECT_EQ(held_b->recorded.back(), 7.0);
    EXPECT_EQ(held_a->recorded.back(), 0.0) << "A's own clock is off";
    (void)a;
    (void)b;
}

// A range switch shrinks the period far below the phase already run: the
// clock pulses once and goes on at its new rate.
TEST_F(SampleHold, AShrunkPeriodKeepsTheClockPulsing)
{
    press(face, M1036_CLOCK_A);
    switch_on();
    render(50000);  // low range, 0.1 Hz: far from a wrap
    EXPECT_TRUE(pulses(pulse_a).empty());
    press(face, M1036_RANGE_A);
    turn(face, M1036_FREQ_A, FULL);  // 1000 Hz
    pulse_a->recorded.clear();
    render(960);
    auto at = pulses(pulse_a);
    EXPECT_GE(at.size(), 9u);
    EXPECT_LE(at.size(), 11u);
    for (size_t k = 2; k < at.size(); ++k)
        EXPECT_EQ(at[k] - at[k - 1], 96u);
}

TEST_F(SampleHold, TheMixIsHeldWithinZeroToTenVolts)
{
    turn(face, M1036_INT_A, 0);
    stub_module* signal = source(7, -4.0);
    stub_module* ext = source(25, 9.0);
    set_upper_connection(face, M1036_SIGNAL_A, 7);
    switch_on();
    render(4);
    hold(face, M1036_SINGLE_A, true);
    render(2);
    EXPECT_EQ(raw->recorded.back(), 0.0);
    signal->out[0].value = 4.0;
    set_low_connection(face, M1036_EXT_A, 25);  // 9 V at the external level 1
    render(1100);
    hold(face, M1036_SINGLE_A, false);
    hold(face, M1036_SINGLE_A, true);
    render(2);
    EXPECT_EQ(held_a->recorded.back(), 9.99) << "10 V on the bus after the clamp";
    EXPECT_EQ(raw->recorded.back(), 10.0);
    (void)ext;
}

// Each channel mixes its own signal and external inputs (the latter through
// its level) and puts the sample on both its held outputs, with a pulse on
// both its pulse outputs.
TEST_F(SampleHold, EachChannelSamplesItsOwnInputsOntoBothMatrices)
{
    const struct {
        const char* what;
        int signal, ext, ext_level, internal, single, pulse_upper, held_upper;
        bool b;
    } channels[] = {
        {"A", M1036_SIGNAL_A, M1036_EXT_A, M1036_EXT_LEVEL_A, M1036_INT_A, M1036_SINGLE_A, M1036_PULSE_A,
         M1036_HELD_A, false},
        {"B", M1036_SIGNAL_B, M1036_EXT_B, M1036_EXT_LEVEL_B, M1036_INT_B, M1036_SINGLE_B, M1036_PULSE_B,
         M1036_HELD_B, true},
    };
    for (const auto& ch : channels) {
        SCOPED_TRACE(ch.what);
        TearDown();
        SetUp();
        turn(face, M1036_INT_A, 0);
        turn(face, M1036_INT_B, 0);
        turn(face, ch.ext_level, HALF);
        feed(face, ch.signal, 7, 2.0);
        feed(face, ch.ext, 25, 3.0);  // 1.5 V at level 0.5
        set_upper_connection(face, ch.pulse_upper, 12);
        set_upper_connection(face, ch.held_upper, 13);
        stub_module* pulse_upper = recorder(12, 4096);
        stub_module* held_upper = recorder(13, 4096);
        switch_on();
        render(1100);  // the external level's ramp
        const size_t from = held_upper->recorded.size();
        hold(face, ch.single, true);
        render(4);
        stub_module* pulse = ch.b ? pulse_b : pulse_a;
        stub_module* held = ch.b ? held_b : held_a;
        EXPECT_EQ(held->recorded.back(), 3.5);
        EXPECT_EQ(held_upper->recorded.back(), 3.5);
        EXPECT_EQ((ch.b ? held_a : held_b)->recorded.back(), 0.0) << "the other channel";
        size_t lower_pulses = 0, upper_pulses = 0;
        for (size_t i = from; i < held_upper->recorded.size(); ++i) {
            lower_pulses += pulse->recorded[i] == PULSE_ON_BUS;
            upper_pulses += pulse_upper->recorded[i] == PULSE_ON_BUS;
            EXPECT_EQ(pulse_upper->recorded[i], pulse->recorded[i]) << i - from;
        }
        EXPECT_EQ(lower_pulses, 1u);
        EXPECT_EQ(upper_pulses, 1u);
        hold(face, ch.single, false);
    }
}

TEST_F(SampleHold, TheTipShowsAndTakesFrequencies)
{
    capture_tip();
    press(face, M1036_RANGE_B);
    turn(face, M1036_FREQ_B, HALF);
    vob* dial = &face->children[M1036_FREQ_B];
    dial->over(dial, 1, nullptr);
    EXPECT_EQ(shown_tip.row1, "100.000000");
    EXPECT_EQ(shown_tip.row2, "6000.00");
    EXPECT_EQ(shown_tip.label1, " Hz");
    EXPECT_EQ(shown_tip.validator2, validate_freq_b_BPM);

    struct {
        const char* what;
        validator_fn validator;
        bool high;
        const char* text;
        float position;
    } cases[] = {
        {"60 BPM, low", validate_freq_a_BPM, false, "60", 0.5f},
        {"5000 Hz, high", validate_freq_b_Hz, true, "5000", 1.0f},
        {"5 Hz, high", validate_freq_b_Hz, true, "5", 0.0f},
        {"no number: 0, low", validate_freq_a_Hz, false, "abc", 0.0f},
        {"1000 Hz, low", validate_freq_a_Hz, false, "1000", 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = c.validator == validate_freq_a_Hz || c.validator == validate_freq_a_BPM
                           ? M1036_FREQ_A
                           : M1036_FREQ_B;
        typed_row row(&face->children[id], c.text);
        EXPECT_EQ(c.validator(&row.field), 1);
        const sh_channel& ch = id == M1036_FREQ_A ? m->a : m->b;
        EXPECT_EQ(ch.range, c.high ? 1 : 0);
        EXPECT_NEAR(ch.freq_pos, c.position, 1e-6);
        EXPECT_NEAR(dial_position(&face->children[id]), c.position, 1e-6);
    }
    for (const char* text : {"nan", "NAN", "inf", "1e999"}) {
        typed_row row(&face->children[M1036_FREQ_B], text);
        validate_freq_b_Hz(&row.field);
        EXPECT_EQ(m->b.freq_pos, 0.0f) << text << ": kept from 5 Hz";
    }
}

// A frequency typed into the tip moves the clock itself, not only the dial:
// each channel on its own range, a row per validator.
TEST_F(SampleHold, ATypedFrequencyRetimesTheRunningClock)
{
    struct {
        const char* what;
        validator_fn validator;
        bool b;
        bool high;
        const char* text;
        double hz;
    } cases[] = {
        {"A, 100 Hz, high", validate_freq_a_Hz, false, true, "100", 100.0},
        {"A, 300 BPM, low", validate_freq_a_BPM, false, false, "300", 5.0},
        {"B, 1000 Hz, high", validate_freq_b_Hz, true, true, "1000", 1000.0},
        {"B, 120 BPM, low", validate_freq_b_BPM, true, false, "120", 2.0},
    };
    switch_on();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m->ops.init(face);  // which also clears the connections
        set_low_connection(face, c.b ? M1036_PULSE_LOW_B : M1036_PULSE_LOW_A, c.b ? 23 : 21);
        if (c.high)
            press(face, c.b ? M1036_RANGE_B : M1036_RANGE_A);
        press(face, c.b ? M1036_CLOCK_B : M1036_CLOCK_A);
        render(100);  // the clock runs at the dial's rate first
        typed_row row(&face->children[c.b ? M1036_FREQ_B : M1036_FREQ_A], c.text);
        c.validator(&row.field);
        stub_module* pulse = c.b ? pulse_b : pulse_a;
        pulse->recorded.clear();
        render((int)(SAMPLE_RATE / c.hz * 6));
        auto at = pulses(pulse);
        ASSERT_GE(at.size(), 5u);
        const double hz = (double)(at.size() - 2) * SAMPLE_RATE / (double)(at.back() - at[1]);
        EXPECT_NEAR(hz, c.hz, c.hz * 1e-3);
    }
}

// A pulse output without a pulse adds nothing a bus would keep, except on
// bus 1, which takes the input sample: an input of -0 there becomes +0 as
// the addition of the pulse's 0 V makes it. Without the column it stays -0.
TEST_F(SampleHold, AQuietPulseOnTheInputBusTurnsItsMinusZeroToPlusZero)
{
    raw_probe* input = probe({1}, 256);
    switch_on();
    std::vector<float> in(64, -0.0f), out(64);
    for (int column : {0, (int)M1036_PULSE_A, (int)M1036_PULSE_B}) {
        SCOPED_TRACE(column);
        for (int id : {M1036_PULSE_A, M1036_PULSE_B})
            set_upper_connection(face, id, id == column ? 1 : 0);
        input->recorded.clear();
        engine_block(in.data(), out.data(), (int)in.size());
        ASSERT_EQ(input->recorded.size(), in.size());
        for (double v : input->recorded) {
            ASSERT_EQ(v, 0.0);
            ASSERT_EQ(std::signbit(v), column == 0);
        }
    }
}

TEST_F(SampleHold, AltClickTurnsTheSignalLevelsDownWhereInitTurnsThemUp)
{
    EXPECT_EQ(m->a.int_sig, 10.0f);
    EXPECT_EQ(m->b.ext_sig.target, 1.0f);
    m->ops.init_control(&face->children[M1036_INT_A]);
    m->ops.init_control(&face->children[M1036_EXT_LEVEL_B]);
    EXPECT_EQ(m->a.int_sig, 0.0f);
    EXPECT_EQ(m->b.ext_sig.target, 0.0f);
    EXPECT_EQ(face->children[M1036_INT_A].dial.angle, MIN_ANGLE);
    press(face, M1036_CLOCK_B);
    m->ops.init_control(&face->children[M1036_CLOCK_B]);
    EXPECT_EQ(m->b.clock, 0);
    EXPECT_EQ(face->children[M1036_CLOCK_B].state, 1);
    m->ops.init_control(&face->children[M1036_SINGLE_A]);  // nothing to reset
}

TEST_F(SampleHold, ControlMessagesAndSettings)
{
    relativecontrol = 0;
    send(face, M1036_CLOCK_A, 0.2);  // below the threshold: lever 0, running
    EXPECT_EQ(m->a.clock, 1);
    EXPECT_EQ(face->children[M1036_CLOCK_A].state, 0);
    send(face, M1036_RANGE_B, 0.9);
    EXPECT_EQ(m->b.range, 1);
    send(face, M1036_FM_DEPTH_B, 0.5);
    EXPECT_FLOAT_EQ(m->b.freq_mod, 0.05f);
    send(face, M1036_INT_B, 0.25);
    EXPECT_FLOAT_EQ(m->b.int_sig, 2.5f);
    send(face, M1036_SINGLE_B, 1.0);  // not a MIDI control
    EXPECT_EQ(m->b.sample_request, 0);
    send(face, M1036_INT_B, NAN);
    EXPECT_FLOAT_EQ(m->b.int_sig, 2.5f);

    auto s = saved();
    EXPECT_EQ(s[M1036_CLOCK_A].i, 1) << "the flag, not the lever";
    EXPECT_EQ(s[M1036_RANGE_B].i, 1);
    EXPECT_EQ(s[M1036_CLOCK_B].i, 0);
    m->ops.init(face);
    m->ops.load_settings(face, s.data());
    EXPECT_EQ(m->a.clock, 1);
    EXPECT_EQ(face->children[M1036_CLOCK_A].state, 0);
    EXPECT_EQ(m->b.range, 1);

    struct {
        const char* what;
        int slot;
        settings_slot value;
    } bad[] = {
        {"freq NaN", M1036_FREQ_A, {.d = NAN}},       {"freq inf", M1036_FREQ_A, {.d = INFINITY}},
        {"int NaN", M1036_INT_A, {.d = NAN}},         {"ext -inf", M1036_EXT_LEVEL_A, {.d = -INFINITY}},
        {"fm 1e300", M1036_FM_DEPTH_A, {.d = 1e300}}, {"clock 3", M1036_CLOCK_A, {.i = 3}},
        {"range -1", M1036_RANGE_A, {.i = -1}},
    };
    set_low_connection(face, M1036_PULSE_LOW_A, 21);
    set_low_connection(face, M1036_HELD_LOW_A, 22);
    s = saved();
    switch_on();
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        auto slots = s;
        slots[c.slot] = c.value;
        m->ops.load_settings(face, slots.data());
        EXPECT_TRUE(m->a.freq_pos >= 0.0f && m->a.freq_pos <= 1.0f);
        EXPECT_TRUE(m->a.int_sig >= 0.0f && m->a.int_sig <= 10.0f);
        EXPECT_TRUE(m->a.freq_mod >= 0.0f && m->a.freq_mod <= 0.1f);
        EXPECT_TRUE(m->a.clock == 0 || m->a.clock == 1);
        render(1024);
    }
    EXPECT_EQ(raw->nonfinite, 0);
}

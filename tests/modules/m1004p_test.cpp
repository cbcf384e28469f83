// The 1004-P oscillator rendered through the engine and measured: pitch,
// levels, clamps, band-limiting, the enable switch, the mix, and what its
// validators and settings accept.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "raw_probe.h"

namespace {

constexpr uint32_t FULL = 4294967295u;
constexpr double BUS_TOP = 9.99;  // the engine clamps every bus here: 10 V arrives as 9.99

// Mean frequency from the rising zero crossings (linearly interpolated) of x
// about `mid`.
double crossing_frequency(const std::vector<double>& x, double mid, size_t from = 0)
{
    double first = -1, last = -1;
    int cycles = -1;
    for (size_t n = from + 1; n < x.size(); ++n)
        if (x[n - 1] < mid && x[n] >= mid) {
            const double t = (double)(n - 1) + (mid - x[n - 1]) / (x[n] - x[n - 1]);
            if (first < 0)
                first = t;
            last = t;
            ++cycles;
        }
    return cycles > 0 ? cycles * (double)SAMPLE_RATE / (last - first) : 0.0;
}

// True when x repeats exactly with period p over [from, end).
bool repeats(const std::vector<double>& x, size_t p, size_t from)
{
    for (size_t n = from; n + p < x.size(); ++n)
        if (x[n + p] != x[n])
            return false;
    return true;
}

class Oscillator : public ProbeBench {
protected:
    vob* power = nullptr;
    vob* osc = nullptr;
    m1004p_state* m = nullptr;

    void SetUp() override
    {
        ProbeBench::SetUp();
        power = make(make_m1002, free_m1002);
        osc = make(make_m1004p, free_m1004p);
        m = record<m1004p_state>(osc);
        osc->panel.module->ops.init(osc);
        press(osc, M1004P_ENABLE);  // a fresh oscillator is off
    }

    void switch_on() { press(power, M1002_ON); }

    // Puts a waveform on bus 21 (or another lower bus) and records it.
    stub_module* listen(int column, size_t samples, int b = 21)
    {
        set_low_connection(osc, column, b);
        return recorder(b, samples);
    }

    std::vector<settings_slot> saved()
    {
        std::vector<settings_slot> s(osc->capacity);
        m->ops.save_settings(osc, s.data());
        return s;
    }
};

}  // namespace

// ---- pitch ----

TEST_F(Oscillator, InitTuningGivesC1AtFiveVolts)
{
    stub_module* sine = listen(M1004P_SINE_OUT, 2 * SAMPLE_RATE);
    switch_on();
    render(2 * SAMPLE_RATE);
    const std::vector<double>& x = sine->recorded;
    const size_t settled = 4096;  // past the glide down from 500 Hz
    EXPECT_NEAR(crossing_frequency(x, 0.0, settled), 32.7032, 0.0002);
    const auto [lo, hi] = std::minmax_element(x.begin() + settled, x.end());
    EXPECT_NEAR(*hi, 5.0, 1e-4);
    EXPECT_NEAR(*lo, -5.0, 1e-4);
    EXPECT_NEAR(rms(x, settled), 5.0 / std::sqrt(2.0), 1e-3);
}

TEST_F(Oscillator, CoarseSixIsExactly1000Hz)
{
    auto slots = saved();
    slots[M1004P_COARSE].d = 6.0;
    m->ops.load_settings(osc, slots.data());
    stub_module* sine = listen(M1004P_SINE_OUT, 8192);
    switch_on();
    render(8192);
    EXPECT_EQ(m->freq, 1000.0f);
    EXPECT_EQ(m->half_period, 18.0f);
    EXPECT_TRUE(repeats(sine->recorded, 96, 2048));
    EXPECT_FALSE(repeats(sine->recorded, 48, 2048));
}

// The frequency is held within base..1024 base whatever the tuning and inputs.
TEST_F(Oscillator, FrequencyClampsToTheRange)
{
    struct {
        const char* what;
        bool low_range;
        uint32_t coarse, fine;  // dial values
        double cv;              // volts on pitch input 1
        float freq;
        size_t period;  // samples, 0 when too long to render
    } cases[] = {
        {"audio top", false, FULL, FULL, 5.0, 16000.0f, 6},
        {"audio bottom", false, 0, 0, -3.0, 15.625f, 6144},
        {"low top", true, FULL, FULL, 0.0, 32.0f, 3000},
        {"low bottom", true, 0, 0, -2.0, 0.03125f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.low_range)
            press(osc, M1004P_RANGE);
        turn(osc, M1004P_COARSE, c.coarse);
        turn(osc, M1004P_FINE, c.fine);
        source(1, c.cv);
        set_upper_connection(osc, M1004P_IN1, 1);
        stub_module* saw = listen(M1004P_SAW_OUT, 20000);
        switch_on();
        render(20000);
        EXPECT_EQ(m->freq, c.freq);
        EXPECT_EQ(m->half_period, 18000.0f / c.freq);
        if (c.period) {
            EXPECT_TRUE(repeats(saw->recorded, c.period, 20000 - 2 * c.period - 1));
        }
    }
}

// The pitch law itself at and around the ends of the range, where it is
// settled without the power: base * 2^x held within base..1024 base (a NaN
// gives base), worked out here with libm's powf, for both ranges' bases.
// Two exponents inside lie so near a rounding midpoint that the split into
// 64ths rounds 2^x to the float below powf's: there powf must decide.
TEST(OscillatorPitch, FrequencyAroundTheEndsOfTheRangeIsThePowerHeldInRange)
{
    const float inf = INFINITY;
    const float xs[] = {-inf,
                        -200.0f,
                        -1.0f,
                        -1e-7f,
                        -0.0f,
                        0.0f,
                        std::nextafter(0.0f, 1.0f),
                        1e-7f,
                        2.5f,
                        0x1.09f892p-10f,  // near a midpoint: powf rounds up
                        0x1.403fa8p+2f,   // 5.0039: the same
                        std::nextafter(10.0f, 0.0f),
                        10.0f,
                        std::nextafter(10.0f, 20.0f),
                        200.0f,
                        inf,
                        NAN};
    for (float base : {AUDIO_BASE, LOW_BASE})
        for (float x : xs) {
            SCOPED_TRACE(testing::Message() << "base " << base << ", exponent " << x);
            const float top = 1024.0f * base;
            const float f = base * powf(2.0f, x);
            const float expected = !(f >= base) ? base : f > top ? top : f;
            EXPECT_EQ(std::bit_cast<uint32_t>(osc_frequency(base, x)), std::bit_cast<uint32_t>(expected));
        }
}

// The power's split reads its scale 2^(k/64) from a table formed once;
// pow2_double forms it from the 64ths and the exponent field each call. The
// same double for every exponent the law takes there (all 1.09e9 floats of
// 0 < x < 10 were compared once; here every 61st, and each k's first and
// last float).
TEST(OscillatorPitch, PowerSplitIsPow2DoubleToTheBit)
{
    auto same = [](float x) {
        return std::bit_cast<uint64_t>(osc_pow2(x)) == std::bit_cast<uint64_t>(quick_math::pow2_double(x));
    };
    const uint32_t ten = std::bit_cast<uint32_t>(10.0f);
    long differ = 0;
    for (uint32_t b = 1; b < ten; b += 61)
        differ += !same(std::bit_cast<float>(b));
    EXPECT_EQ(differ, 0);
    for (int k = 0; k <= 640; ++k) {
        const float mid = ((float)k + 0.5f) / 64.0f;  // where x rounds to k + 1
        for (float x : {std::nextafter(mid, 0.0f), mid, std::nextafter(mid, 20.0f)}) {
            if (x > 0.0f && x < 10.0f) {
                EXPECT_TRUE(same(x)) << "exponent " << x;
            }
        }
    }
}

// A moving pitch whose exponent lands where 2^x lies near a float's rounding
// midpoint: tickOut hands that sample to the law that asks powf, and the
// target is powf's float (the split alone gives the float below for the
// first two exponents), in both ranges; the next exponent is worked out as
// ever.
TEST_F(Oscillator, APitchMovingNearARoundingMidpointTakesPowfsFloat)
{
    const struct {
        const char* what;
        float exponent;  // coarse 1 + the volts on input 1
        bool audio;
    } cases[] = {
        {"5.0039 in the audio range, near a midpoint", 0x1.403fa8p+2f, true},
        {"5.0039 in the low range, near a midpoint", 0x1.403fa8p+2f, false},
        {"2.5, away from one", 2.5f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        stub_module* pitch = feed(osc, M1004P_IN1, 2, 1.25);
        auto slots = saved();
        slots[M1004P_COARSE].d = 1.0;
        slots[M1004P_RANGE].i = c.audio ? 1 : 0;
        m->ops.load_settings(osc, slots.data());
        switch_on();
        render(4096);  // the ramps still, the glide settled
        const float base = c.audio ? AUDIO_BASE : LOW_BASE;
        ASSERT_EQ(m->freq, base * powf(2.0f, 2.25f));
        pitch->out[0].value = (double)(c.exponent - 1.0f);
        ASSERT_EQ(1.0f + (float)pitch->out[0].value, c.exponent);
        render(2);  // the input is read at the first sample's tickIn
        EXPECT_EQ(m->freq_exponent, c.exponent);
        volatile float x = c.exponent;  // libm's powf at run time, not the compiler's folding
        EXPECT_EQ(std::bit_cast<uint32_t>(m->freq_raw), std::bit_cast<uint32_t>(base * powf(2.0f, x)));
        EXPECT_GT(m->freq, base * powf(2.0f, 2.25f));  // the glide is on its way
        pitch->out[0].value = 1.5;
        render(2);
        EXPECT_EQ(std::bit_cast<uint32_t>(m->freq_raw), std::bit_cast<uint32_t>(base * powf(2.0f, 2.5f)));
        render(4096);
        EXPECT_EQ(m->freq, base * powf(2.0f, 2.5f));
    }
}

TEST_F(Oscillator, RangeSwitchClampsAtOnce)
{
    turn(osc, M1004P_COARSE, FULL);
    switch_on();
    render(4096);
    EXPECT_EQ(m->freq, 8000.0f);
    press(osc, M1004P_RANGE);
    render(1);
    EXPECT_EQ(m->freq, 32.0f);
    render(4096);
    EXPECT_EQ(m->freq, 16.0f);  // the glide goes on to coarse 9 in the low range
}

// A frequency change in the middle of a half cycle keeps the waveform's
// position: the sawtooth (the phase itself, 0..10 V a cycle) goes on from
// where it was, its rise per sample moving steadily from the old frequency's
// 10 f / 96000 to the new one's, whether the frequency steps at once (the
// range switch clamps it) or glides (a pitch input).
TEST_F(Oscillator, AFrequencyChangeMidCycleKeepsThePhase)
{
    const struct {
        const char* what;
        double volts;     // on pitch input 1; none for the range switch
        bool range;       // flip the range switch instead
        double from, to;  // Hz: the frequency before and where it goes
    } cases[] = {
        {"the range switch: 1000 Hz at once to 32 Hz, then gliding to 2 Hz", 0.0, true, 1000.0, 2.0},
        {"a volt up on a pitch input: gliding to 2000 Hz", 1.0, false, 1000.0, 2000.0},
        {"a volt down on a pitch input: gliding to 500 Hz", -1.0, false, 1000.0, 500.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        bandlimiting = 0;
        auto slots = saved();
        slots[M1004P_COARSE].d = 6.0;  // 1000 Hz
        m->ops.load_settings(osc, slots.data());
        stub_module* pitch = feed(osc, M1004P_IN1, 1, 0.0);
        set_low_connection(osc, M1004P_SAW_OUT, 21);
        raw_probe* saw = probe({21}, 16384);
        switch_on();
        render(4096);
        ASSERT_EQ(m->freq, 1000.0f);
        // On into the middle of a half cycle.
        for (int i = 0; i < 96 && !(saw->recorded.back() > 1.5 && saw->recorded.back() < 3.5); ++i)
            render(1, 1);
        ASSERT_GT(saw->recorded.back(), 1.5);
        ASSERT_LT(saw->recorded.back(), 3.5);
        const size_t at = saw->recorded.size();
        if (c.range)
            press(osc, M1004P_RANGE);
        else
            pitch->out[0].value = c.volts;
        render(4096);
        const double lo = 10.0 * std::min(c.from, c.to) / SAMPLE_RATE, hi = 10.0 * std::max(c.from, c.to) / SAMPLE_RATE;
        const double dir = c.to > c.from ? 1.0 : -1.0;
        const auto& r = saw->recorded;
        double previous = 10.0 * c.from / SAMPLE_RATE;
        long outside = -1, back = -1;  // the first sample of each fault
        for (size_t n = at; n < r.size(); ++n) {
            double rise = r[n] - r[n - 1];
            if (rise < -5.0)
                rise += 10.0;  // the cycle's end
            if (outside < 0 && (rise < lo - 1e-4 || rise > hi + 1e-4))
                outside = (long)(n - at);
            if (back < 0 && (rise - previous) * dir < -1e-4)
                back = (long)(n - at);
            previous = rise;
        }
        EXPECT_EQ(outside, -1) << "a rise outside the two frequencies' rises";
        EXPECT_EQ(back, -1) << "a rise moving against the change";
        EXPECT_NEAR(previous, 10.0 * c.to / SAMPLE_RATE, 1e-4);
    }
}

// One volt an octave on each pitch input: 1..3 unscaled, 12 and 13 through
// their own levels (0.5 and 0.25 here), all adding to coarse 4 (250 Hz).
TEST_F(Oscillator, PitchInputsAddOctaves)
{
    const struct {
        const char* what;
        int upper;  // column and volts, 0 none
        double upper_volts;
        int lower;
        double lower_volts;
        float hz;
    } cases[] = {
        {"1 V on 2, 2 V on 12 at 0.5: two octaves up", M1004P_IN2, 1.0, M1004P_IN12, 2.0, 1000.0f},
        {"1 V on 1", M1004P_IN1, 1.0, 0, 0.0, 500.0f},
        {"1 V on 3", M1004P_IN3, 1.0, 0, 0.0, 500.0f},
        {"-1 V on 3", M1004P_IN3, -1.0, 0, 0.0, 125.0f},
        {"2 V on 12 at 0.5", 0, 0.0, M1004P_IN12, 2.0, 500.0f},
        {"4 V on 13 at 0.25", 0, 0.0, M1004P_IN13, 4.0, 500.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.upper)
            feed(osc, c.upper, 2, c.upper_volts);
        if (c.lower)
            feed(osc, c.lower, 22, c.lower_volts);
        auto slots = saved();
        slots[M1004P_COARSE].d = 4.0;  // 250 Hz
        slots[M1004P_IN2_LEVEL].d = 0.5;
        slots[M1004P_IN3_LEVEL].d = 0.25;
        m->ops.load_settings(osc, slots.data());
        stub_module* sine = listen(M1004P_SINE_OUT, 16384, 23);
        switch_on();
        render(16384);
        EXPECT_EQ(m->freq, c.hz);
        EXPECT_TRUE(repeats(sine->recorded, (size_t)(SAMPLE_RATE / c.hz), 4096));
    }
}

// A pitch that rests (every input still, the glide settled) skips its law
// until an input's bits change: each input, alone, moved once the pitch has
// rested for a while, still takes the oscillator up an octave.
TEST_F(Oscillator, EachPitchInputMovesARestingPitch)
{
    const struct {
        const char* what;
        int column;
        double volts;  // an octave through the column's level
    } cases[] = {
        {"input 1", M1004P_IN1, 1.0},   {"input 2", M1004P_IN2, 1.0},
        {"input 3", M1004P_IN3, 1.0},   {"input 12 at 0.5", M1004P_IN12, 2.0},
        {"input 13 at 0.25", M1004P_IN13, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        stub_module* pitch = feed(osc, c.column, c.column < M1004P_IN12 ? 2 : 22, 0.0);
        auto slots = saved();
        slots[M1004P_COARSE].d = 4.0;  // 250 Hz
        slots[M1004P_IN2_LEVEL].d = 0.5;
        slots[M1004P_IN3_LEVEL].d = 0.25;
        m->ops.load_settings(osc, slots.data());
        switch_on();
        render(4096);
        ASSERT_EQ(m->freq, 250.0f);
        pitch->out[0].value = c.volts;
        render(4096);
        EXPECT_EQ(m->freq, 500.0f);
    }
}

// A pitch input that moves every sample while the frequency holds keeps the
// glide settled: under a level of 0 it runs the whole law, past an end of
// the range only the phase steps (the glide's time stops). Once it stops,
// the pitch rests within a block (the glide's time stops, as only the phase
// steps) and the sine keeps, sample for sample, the bits of an oscillator
// whose input never moved.
TEST_F(Oscillator, APitchThatStopsMovingComesToRest)
{
    const struct {
        const char* what;
        int column;
        double coarse;  // octaves
        double volts;   // the input once it stops; it swings 1 V about it first
        float hz;
        bool held;      // held at an end of the range while the input moves
    } cases[] = {
        {"input 12 under a level of 0", M1004P_IN12, 4.0, 0.5, 250.0f, false},
        {"input 1 past the top of the range", M1004P_IN1, 9.0, 4.0, 16000.0f, true},
        {"input 1 past the bottom of the range", M1004P_IN1, 1.0, -3.0, 15.625f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Renders 8192 samples, the input swinging through the first 4096
        // when `moving`; the sine, and the glide's time at 4096 + 256 and at
        // the end.
        auto run = [&](bool moving, float* t_rested, float* t_end) {
            TearDown();
            SetUp();
            stub_module* pitch = feed(osc, c.column, c.column < M1004P_IN12 ? 2 : 22, c.volts);
            if (moving) {
                pitch->out[0].amplitude = 1.0;
                pitch->out[0].freq = 997.0;
            }
            auto slots = saved();
            slots[M1004P_COARSE].d = c.coarse;
            slots[M1004P_IN2_LEVEL].d = 0.0;
            m->ops.load_settings(osc, slots.data());
            stub_module* sine = listen(M1004P_SINE_OUT, 8192, 23);
            switch_on();
            render(2048);
            EXPECT_GT(m->glide_t, 12.0f);  // settled while the input moves
            const float t_moving = m->glide_t;
            render(2048);
            EXPECT_EQ(m->freq, c.hz);
            if (moving && !c.held) {  // the whole law ran on: the glide's time went on
                EXPECT_GT(m->glide_t, t_moving);
            }
            if (moving && c.held) {  // only the phase stepped
                EXPECT_EQ(m->glide_t, t_moving);
            }
            pitch->out[0].amplitude = 0.0;
            render(256);
            *t_rested = m->glide_t;
            render(8192 - 4096 - 256);
            *t_end = m->glide_t;
            EXPECT_EQ(m->freq, c.hz);
            return sine->recorded;
        };
        float t_rested = 0, t_end = 0, still_rested = 0, still_end = 0;
        const std::vector<double> moved = run(true, &t_rested, &t_end);
        const std::vector<double> still = run(false, &still_rested, &still_end);
        EXPECT_EQ(t_end, t_rested);  // on the short path
        EXPECT_EQ(still_end, still_rested);
        ASSERT_EQ(moved.size(), 8192u);
        ASSERT_EQ(still.size(), 8192u);
        for (size_t n = 0; n < moved.size(); ++n)
            ASSERT_EQ(std::bit_cast<uint64_t>(moved[n]), std::bit_cast<uint64_t>(still[n])) << n;
    }
}

// A pitch held at an end of its range by an input that moves past that end
// every sample (only the phase steps then) gets there as an input that jumps
// there and stays does, and leaves it as that one does when the input comes
// back into the range: the sine has the same bits throughout, and the
// frequency is the range's end while held and the power's once back.
TEST_F(Oscillator, APitchHeldAtAnEndOfTheRangeComesBackIntoIt)
{
    const struct {
        const char* what;
        double coarse;  // octaves: the frequency before the input moves
        double past;    // volts on input 1 past the end (it swings 1 V about them)
        double back;    // volts on input 1 once back in the range
        float end_hz, back_hz;
    } cases[] = {
        {"the top", 9.0, 3.0, -1.0, 16000.0f, 4000.0f},
        {"the bottom", 1.0, -3.0, 2.0, 15.625f, 125.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 2048 samples at 0 V (the glide settles inside the range), 4096 past
        // the end, 4096 back.
        auto run = [&](bool moving) {
            TearDown();
            SetUp();
            stub_module* pitch = feed(osc, M1004P_IN1, 2, 0.0);
            auto slots = saved();
            slots[M1004P_COARSE].d = c.coarse;
            m->ops.load_settings(osc, slots.data());
            stub_module* sine = listen(M1004P_SINE_OUT, 10240, 23);
            switch_on();
            render(2048);
            EXPECT_GT(m->glide_t, 12.0f);
            pitch->out[0].value = c.past;
            if (moving) {
                pitch->out[0].amplitude = 1.0;
                pitch->out[0].freq = 997.0;
            }
            render(4096);
            EXPECT_EQ(m->freq, c.end_hz);
            EXPECT_GT(m->glide_t, 12.0f);
            pitch->out[0].amplitude = 0.0;
            pitch->out[0].value = c.back;
            render(4096);
            EXPECT_EQ(m->freq, c.back_hz);
            return sine->recorded;
        };
        const std::vector<double> moved = run(true);
        const std::vector<double> still = run(false);
        ASSERT_EQ(moved.size(), 10240u);
        ASSERT_EQ(still.size(), 10240u);
        for (size_t n = 0; n < moved.size(); ++n)
            ASSERT_EQ(std::bit_cast<uint64_t>(moved[n]), std::bit_cast<uint64_t>(still[n])) << n;
    }
}

// ---- waveforms ----

TEST_F(Oscillator, WaveformsHaveTheirRangesAndShapes)
{
    bandlimiting = 0;
    auto slots = saved();
    slots[M1004P_COARSE].d = 6.0;  // 96 samples a cycle
    slots[M1004P_PW].d = 0.25;
    m->ops.load_settings(osc, slots.data());
    stub_module* tri = listen(M1004P_TRI_OUT, 4096, 21);
    stub_module* square = listen(M1004P_SQUARE_OUT, 4096, 22);
    stub_module* saw = listen(M1004P_SAW_OUT, 4096, 23);
    stub_module* pulse = listen(M1004P_PULSE_OUT, 4096, 24);
    switch_on();
    render(4096);

    const size_t from = 4096 - 960;  // ten settled cycles
    auto range = [&](const stub_module* s) {
        const auto [lo, hi] = std::minmax_element(s->recorded.begin() + from, s->recorded.end());
        return std::pair{*lo, *hi};
    };
    EXPECT_NEAR(range(tri).first, -5.0, 0.25);  // within one step of the corners
    EXPECT_NEAR(range(tri).second, 5.0, 0.25);
    EXPECT_NEAR(range(saw).first, 0.0, 0.11);
    EXPECT_NEAR(range(saw).second, 10.0, 0.11);
    int high = 0, pulse_high = 0;
    for (size_t n = from; n < 4096; ++n) {
        ASSERT_TRUE(square->recorded[n] == 0.0 || square->recorded[n] == BUS_TOP);
        ASSERT_TRUE(pulse->recorded[n] == 0.0 || pulse->recorded[n] == BUS_TOP);
        high += square->recorded[n] == BUS_TOP;
        pulse_high += pulse->recorded[n] == BUS_TOP;
        // The square is high in the first half, where the saw is below 5 V
        // and the triangle rises.
        if (saw->recorded[n] > 0.2 && saw->recorded[n] < 4.8) {
            ASSERT_EQ(square->recorded[n], BUS_TOP) << n;
            ASSERT_GT(tri->recorded[n], tri->recorded[n - 1]) << n;
        }
    }
    EXPECT_EQ(high, 480);        // half of the 960 samples
    EXPECT_EQ(pulse_high, 240);  // a quarter
}

TEST_F(Oscillator, PulseWidthExtremesHoldTheOutput)
{
    bandlimiting = 0;
    for (double width : {0.0, 1.0}) {
        SCOPED_TRACE(width);
        TearDown();
        SetUp();
        bandlimiting = 0;
        auto slots = saved();
        slots[M1004P_PW].d = width;
        m->ops.load_settings(osc, slots.data());
        stub_module* pulse = listen(M1004P_PULSE_OUT, 8192);
        switch_on();
        render(8192);
        for (size_t n = 2048; n < 8192; ++n)
            ASSERT_EQ(pulse->recorded[n], width * BUS_TOP) << n;
    }
}

TEST_F(Oscillator, MixIsTheLevelledSumScaledByTheOutputLevel)
{
    bandlimiting = 0;
    turn(osc, M1004P_SINE_LEVEL, FULL);
    turn(osc, M1004P_SQUARE_LEVEL, FULL / 2 + 1);  // 0.5
    turn(osc, M1004P_OUTPUT_LEVEL, FULL / 4 + 1);  // 0.25
    stub_module* sine = listen(M1004P_SINE_OUT, 8192, 21);
    stub_module* square = listen(M1004P_SQUARE_OUT, 8192, 22);
    stub_module* mix = listen(M1004P_MIX_OUT, 8192, 23);
    switch_on();
    render(8192);
    for (size_t n = 2048; n < 8192; ++n) {
        const double high = square->recorded[n] == BUS_TOP ? 10.0 : square->recorded[n];
        ASSERT_NEAR(mix->recorded[n], 0.25 * (sine->recorded[n] + 0.5 * high), 1e-5) << n;
    }
}

// Five different levels, so that each waveform's weight shows on its own.
TEST_F(Oscillator, MixWeighsEachWaveformByItsOwnLevel)
{
    bandlimiting = 0;
    auto slots = saved();
    slots[M1004P_COARSE].d = 6.0;  // 96 samples a cycle: the saw stays below 9.9 V
    slots[M1004P_PW].d = 0.25;
    const struct {
        int out, level_dial;
        double level;
    } waves[] = {
        {M1004P_SINE_OUT, M1004P_SINE_LEVEL, 1.0},       {M1004P_TRI_OUT, M1004P_TRI_LEVEL, 0.75},
        {M1004P_SQUARE_OUT, M1004P_SQUARE_LEVEL, 0.5},   {M1004P_SAW_OUT, M1004P_SAW_LEVEL, 0.25},
        {M1004P_PULSE_OUT, M1004P_PULSE_LEVEL, 0.125},
    };
    for (const auto& w : waves)
        slots[w.level_dial].d = w.level;
    slots[M1004P_OUTPUT_LEVEL].d = 0.375;
    m->ops.load_settings(osc, slots.data());
    std::vector<stub_module*> own;
    for (int k = 0; k < 5; ++k)
        own.push_back(listen(waves[k].out, 8192, 21 + k));
    stub_module* mix = listen(M1004P_MIX_OUT, 8192, 30);
    switch_on();
    render(8192);
    for (size_t n = 2048; n < 8192; ++n) {
        double sum = 0.0;
        for (int k = 0; k < 5; ++k) {
            const double v = own[(size_t)k]->recorded[n];
            sum += waves[k].level * (v == BUS_TOP ? 10.0 : v);  // square and pulse reach 10 V
        }
        ASSERT_NEAR(mix->recorded[n], 0.375 * sum, 1e-5) << n;
    }
}

// A dial turned after the oscillator has run a while with every ramp settled
// still ramps over 1024 samples from where it was: halfway after 512, there
// after 1024. The pitch dials are read from the frequency (octaves above the
// range's base), the sine's mix level from the mix over the sine.
TEST_F(Oscillator, DialsTurnedAfterTheRampsSettledRampAgain)
{
    bandlimiting = 0;
    constexpr size_t SETTLED = 4096;  // the fresh settings' ramps long done
    const struct {
        const char* what;
        int dial;
        double start, end;  // octaves above the base, or the sine's mix level
    } cases[] = {
        {"coarse 6 to 9 octaves", M1004P_COARSE, 6.0, 9.0},
        {"fine 0 to 1 octave", M1004P_FINE, 6.0, 7.0},
        {"input-2 level 0 to 1, 1 V on column 12", M1004P_IN2_LEVEL, 6.0, 7.0},
        {"sine level in the mix 0 to 1", M1004P_SINE_LEVEL, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        auto slots = saved();
        slots[M1004P_COARSE].d = 6.0;  // 1000 Hz
        m->ops.load_settings(osc, slots.data());
        source(23, 1.0);
        set_low_connection(osc, M1004P_IN12, 23);
        stub_module* sine = listen(M1004P_SINE_OUT, SETTLED + 1100, 21);
        stub_module* mix = listen(M1004P_MIX_OUT, SETTLED + 1100, 22);
        switch_on();
        render(SETTLED);
        const bool pitch = c.dial != M1004P_SINE_LEVEL;
        auto octaves = [&] { return std::log2((double)m->freq_raw / AUDIO_BASE); };
        if (pitch) {
            EXPECT_NEAR(octaves(), c.start, 1e-5);
        }
        turn(osc, c.dial, FULL);
        render(512);
        // The level at the largest sine of the ramp's middle cycle.
        auto level_near = [&](size_t at) {
            size_t best = at;
            for (size_t n = at - 48; n < at + 48; ++n)
                if (std::fabs(sine->recorded[n]) > std::fabs(sine->recorded[best]))
                    best = n;
            return std::pair{mix->recorded[best] / sine->recorded[best], best};
        };
        if (pitch) {
            EXPECT_NEAR(octaves(), 0.5 * (c.start + c.end), 1e-3);
        } else {
            const auto [level, n] = level_near(SETTLED + 512 - 48);
            EXPECT_NEAR(level, (double)(n - SETTLED + 1) / 1024.0, 2.0 / 1024.0);
        }
        render(1100 - 512);
        if (pitch) {
            EXPECT_NEAR(octaves(), c.end, 1e-5);
        } else {
            EXPECT_NEAR(level_near(SETTLED + 1100 - 48).first, 1.0, 1e-6);
        }
    }
}

// Every level ramp advances every sample, also while the mix has no bus: a
// level dial turned with the mix unconnected is halfway when the mix is
// connected 512 samples later, and arrives 512 samples after that. One row
// per level dial; the level shows as the mix over the waveform's own output.
TEST_F(Oscillator, LevelsRampWhileTheMixIsUnconnected)
{
    bandlimiting = 0;
    constexpr size_t SETTLED = 4096;
    const struct {
        const char* what;
        int out, dial;
    } cases[] = {
        {"sine level", M1004P_SINE_OUT, M1004P_SINE_LEVEL},
        {"triangle level", M1004P_TRI_OUT, M1004P_TRI_LEVEL},
        {"square level", M1004P_SQUARE_OUT, M1004P_SQUARE_LEVEL},
        {"sawtooth level", M1004P_SAW_OUT, M1004P_SAW_LEVEL},
        {"pulse level", M1004P_PULSE_OUT, M1004P_PULSE_LEVEL},
        {"output level, the sine at level 1", M1004P_SINE_OUT, M1004P_OUTPUT_LEVEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        auto slots = saved();
        slots[M1004P_COARSE].d = 6.0;  // 1000 Hz
        const bool output = c.dial == M1004P_OUTPUT_LEVEL;
        slots[M1004P_OUTPUT_LEVEL].d = output ? 0.0 : 1.0;
        if (output)
            slots[M1004P_SINE_LEVEL].d = 1.0;
        m->ops.load_settings(osc, slots.data());
        stub_module* wave = listen(c.out, SETTLED + 1100, 21);
        stub_module* mix = recorder(22, SETTLED + 1100);
        switch_on();
        render(SETTLED);
        turn(osc, c.dial, FULL);
        render(512);
        set_low_connection(osc, M1004P_MIX_OUT, 22);
        render(1100 - 512);
        auto volts = [](double v) { return v == BUS_TOP ? 10.0 : v; };
        size_t checked = 0;
        for (size_t n = SETTLED + 512; n < SETTLED + 1100; ++n) {
            const double v = volts(wave->recorded[n]);
            if (std::fabs(v) < 1.0)
                continue;
            const double ramp = std::min(1.0, (double)(n - SETTLED + 1) / 1024.0);
            ASSERT_NEAR(volts(mix->recorded[n]) / v, ramp, 2.0 / 1024.0) << n;
            ++checked;
        }
        EXPECT_GT(checked, 200u);
    }
}

TEST_F(Oscillator, SilentMixLeavesOtherModulesOnItsBusAlone)
{
    source(23, 3.0);
    stub_module* mix = listen(M1004P_MIX_OUT, 2048, 23);
    switch_on();
    render(2048);
    for (double v : mix->recorded)
        ASSERT_EQ(v, 3.0);
}

// ---- the sine's cosine ----

// osc_cos against libm's cosf and the double cosine over every 61st float of
// the phase angle's range 0..2 pi (about 17.8 million angles, the ends
// included). Over every float of the range (checked once, 1.09e9 angles) it
// differs from cosf in 0.044% of them, by one last place at most (6e-8), and
// from the true cosine by at most 3e-8.
TEST(OscillatorCosine, WithinOneLastPlaceOfLibmOverThePhaseAngle)
{
    const uint32_t top = std::bit_cast<uint32_t>(2.0f * OSC_PI);
    double worst_libm = 0.0, worst_true = 0.0;
    long differ = 0, n = 0;
    auto check = [&](uint32_t b) {
        const float x = std::bit_cast<float>(b);
        const float c = osc_cos(x);
        worst_libm = std::max(worst_libm, std::fabs((double)c - (double)cosf(x)));
        worst_true = std::max(worst_true, std::fabs((double)c - std::cos((double)x)));
        differ += c != cosf(x);
        ++n;
    };
    for (uint32_t b = 0; b < top; b += 61)
        check(b);
    check(top);
    EXPECT_LE(worst_libm, 6e-8);
    EXPECT_LE(worst_true, 3e-8);
    EXPECT_LT(differ, n / 1000);  // 0.044% over every float
    // The ends and the quarters exactly, as cosf gives them.
    for (float x : {0.0f, 0.5f * OSC_PI, OSC_PI, 1.5f * OSC_PI, 2.0f * OSC_PI})
        EXPECT_EQ(osc_cos(x), cosf(x)) << x;
    EXPECT_TRUE(std::isnan(osc_cos(NAN)));
}

// At tickOut, replaces an oscillator's sine on bus b with 5 cosf of its
// phase angle: the sine as libm gives it, for a chain to compare with.
struct libm_sine : module_state {
    vob panel{};
    const m1004p_state* osc = nullptr;
    int b = 0;
};

int libm_sine_engage(void* target, int action, SDL_Event* event)
{
    auto* s = static_cast<libm_sine*>(target);
    if (action == ENGAGE_TICK && event && event->user.type == tickOut)
        *bus[s->b] = (double)(5.0f * cosf(s->osc->phase_angle));  // what osc_output added to 0
    return 0;
}

// A sine that frequency-modulates another oscillator feeds its last-place
// differences from cosf into that oscillator's pitch, whose phase then
// drifts (a float accumulator keeps every difference). Two chains side by
// side, the same but for the sine (one rewritten with libm's cosine before
// the summing), the modulator near 400 Hz sweeping the carrier by +-1.25
// octaves: the carrier's band-limited square and sawtooth, each second of
// 3 s. Measured: the sines apart by one last place in 1.1% of the samples;
// square and sawtooth apart by at most 6.7 mV in the first second and 9 mV
// by the third (a drift of under 1e-3 of a cycle), held here within 20 mV.
TEST_F(Oscillator, SineModulatingAPitchStaysNearTheLibmCosine)
{
    libm_sine old_law{};
    vob* carrier[2];
    vob* modulator[2] = {osc, nullptr};
    modulator[1] = make(make_m1004p, free_m1004p);
    old_law.kind = KIND_1005;
    old_law.running = 1;
    old_law.panel.kind = VOB_PANEL;
    old_law.panel.engage = libm_sine_engage;
    old_law.panel.panel.module = &old_law;
    old_law.face = &old_law.panel;
    old_law.osc = record<m1004p_state>(modulator[1]);
    old_law.b = 31;
    modules[nmodules++] = &old_law;
    for (int k = 0; k < 2; ++k) {
        carrier[k] = make(make_m1004p, free_m1004p);
        carrier[k]->panel.module->ops.init(carrier[k]);
        press(carrier[k], M1004P_ENABLE);
        if (k == 1) {
            modulator[1]->panel.module->ops.init(modulator[1]);
            press(modulator[1], M1004P_ENABLE);
        }
        turn(modulator[k], M1004P_COARSE, 2700000000u);  // about 400 Hz
        turn(carrier[k], M1004P_COARSE, 2500000000u);
        turn(carrier[k], M1004P_IN2_LEVEL, 1u << 30);  // a quarter: +-1.25 octaves
        set_low_connection(modulator[k], M1004P_SINE_OUT, 21 + 10 * k);
        set_low_connection(carrier[k], M1004P_IN12, 21 + 10 * k);
        set_low_connection(carrier[k], M1004P_SQUARE_OUT, 22 + 10 * k);
        set_low_connection(carrier[k], M1004P_SAW_OUT, 23 + 10 * k);
    }
    const size_t samples = 3 * SAMPLE_RATE;
    stub_module* square[2] = {recorder(22, samples), recorder(32, samples)};
    stub_module* saw[2] = {recorder(23, samples), recorder(33, samples)};
    stub_module* sine[2] = {recorder(21, samples), recorder(31, samples)};
    switch_on();
    render((int)samples);
    ASSERT_EQ(sine[0]->recorded.size(), samples);
    double sine_diff = 0.0;
    double square_diff[3] = {}, saw_diff[3] = {};  // the largest in each second
    long sines_apart = 0;
    for (size_t n = 0; n < samples; ++n) {
        const double d = std::fabs(sine[0]->recorded[n] - sine[1]->recorded[n]);
        sine_diff = std::max(sine_diff, d);
        sines_apart += d != 0.0;
        double& sq = square_diff[n / SAMPLE_RATE];
        double& sw = saw_diff[n / SAMPLE_RATE];
        sq = std::max(sq, std::fabs(square[0]->recorded[n] - square[1]->recorded[n]));
        sw = std::max(sw, std::fabs(saw[0]->recorded[n] - saw[1]->recorded[n]));
    }
    for (int k = 0; k < 3; ++k)
        std::printf("sine-FM, second %d: square %.3g V, saw %.3g V\n", k + 1, square_diff[k], saw_diff[k]);
    std::printf("sine %.3g V apart at most, in %ld of %zu samples\n", sine_diff, sines_apart, samples);
    EXPECT_GT(sines_apart, 0);  // the chains differ, so the bounds measure something
    EXPECT_LE(sine_diff, 4.8e-7);  // a last place of a value within 4..8 V
    for (int k = 0; k < 3; ++k) {
        EXPECT_LE(square_diff[k], 0.02) << "second " << k + 1;
        EXPECT_LE(saw_diff[k], 0.02) << "second " << k + 1;
    }
}

// ---- band-limiting ----

namespace {

// Power near the harmonics of f0 and elsewhere below 20 kHz, in dB.
struct alias_figures {
    double harmonic_db, alias_db;
};

alias_figures aliasing(const std::vector<double>& x, double f0)
{
    const size_t seg = 16384;
    auto p = power_spectrum(x, seg);
    const double bin = (double)SAMPLE_RATE / (double)seg;
    double harmonic = 0, alias = 0;
    for (size_t k = 1; k * bin < 20000.0; ++k) {
        const double f = (double)k * bin;
        const double h = std::round(f / f0);  // 0: the DC part
        if (std::fabs(f - h * f0) <= 16 * bin)  // past the window's leakage
            harmonic += p[k];
        else
            alias += p[k];
    }
    return {10 * std::log10(harmonic), 10 * std::log10(alias)};
}

}  // namespace

TEST_F(Oscillator, BandLimitingSmoothsEdgesAndCutsAliases)
{
    struct {
        int column;
        const char* what;
        double min_drop_db;  // alias energy fall with band-limiting on
    } cases[] = {
        {M1004P_SQUARE_OUT, "square", 40.0},  // about 53 dB
        {M1004P_SAW_OUT, "sawtooth", 40.0},   // about 55 dB
        {M1004P_PULSE_OUT, "pulse", 40.0},    // about 53 dB
        {M1004P_TRI_OUT, "triangle", 15.0},   // about 23 dB
    };
    const size_t n = 1 << 17, from = 8192;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alias_figures fig[2];
        std::vector<double> x[2];
        for (int on = 0; on < 2; ++on) {
            TearDown();
            SetUp();
            bandlimiting = on;
            typed_row typed(&osc->children[M1004P_COARSE], "2345.6");
            validate_coarse_Hz(&typed.field);
            stub_module* out = listen(c.column, n);
            switch_on();
            render((int)n);
            x[on].assign(out->recorded.begin() + from, out->recorded.end());
            fig[on] = aliasing(x[on], m->freq);
        }
        EXPECT_NEAR(fig[1].harmonic_db, fig[0].harmonic_db, 1.0);
        EXPECT_GT(fig[0].alias_db - fig[1].alias_db, c.min_drop_db)
            << "off " << fig[0].alias_db << " dB, on " << fig[1].alias_db << " dB";
        if (c.column == M1004P_SQUARE_OUT) {
            int between[2] = {0, 0};
            for (int on = 0; on < 2; ++on)
                for (double v : x[on])
                    between[on] += v != 0.0 && v != BUS_TOP;
            EXPECT_EQ(between[0], 0) << "off: only 0 and 10 V";
            EXPECT_GT(between[1], 0);
            // At most five samples at each edge pass between, two edges a cycle.
            EXPECT_LE(between[1], (int)(x[1].size() * m->freq / SAMPLE_RATE * 2 * 5 + 10));
        }
    }
}

// ---- enable switch ----

TEST_F(Oscillator, EnableOffStopsTheOutputAndHoldsThePhase)
{
    // A twin left running shows where the held oscillator would have been.
    vob* twin = make(make_m1004p, free_m1004p);
    twin->panel.module->ops.init(twin);
    press(twin, M1004P_ENABLE);
    set_low_connection(twin, M1004P_SINE_OUT, 22);
    stub_module* held = listen(M1004P_SINE_OUT, 6000, 21);
    stub_module* ref = recorder(22, 6000);
    switch_on();

    const int before = 1000, gap = 1500;
    render(before);
    press(osc, M1004P_ENABLE);
    EXPECT_EQ(m->running, 0);
    EXPECT_EQ(osc->children[M1004P_LAMP].state, 0);
    const float phase = m->phase;
    const int32_t half = m->half;
    render(gap);
    EXPECT_EQ(m->phase, phase);
    EXPECT_EQ(m->half, half);
    press(osc, M1004P_ENABLE);
    EXPECT_EQ(osc->children[M1004P_LAMP].state, 1);
    render(6000 - before - gap);

    const auto& a = held->recorded;
    const auto& b = ref->recorded;
    for (int n = 0; n < before; ++n)
        ASSERT_EQ(a[n], b[n]) << n;
    for (int n = before; n < before + gap; ++n)
        ASSERT_EQ(a[n], 0.0) << n;
    for (int n = before + gap; n < 6000; ++n)
        ASSERT_EQ(a[n], b[n - gap]) << n;
}

TEST_F(Oscillator, RunsOnlyWhilePoweredAndEnabled)
{
    press(osc, M1004P_ENABLE);  // off again
    switch_on();
    EXPECT_EQ(m->powered, 1);
    EXPECT_EQ(m->running, 0);
    send(osc, M1004P_ENABLE, 0.0);  // relative 0 turns a switch on
    EXPECT_EQ(m->running, 1);
    EXPECT_EQ(osc->children[M1004P_LAMP].state, 1);
    send(osc, M1004P_ENABLE, -0.01);
    EXPECT_EQ(m->running, 0);
    relativecontrol = 0;
    send(osc, M1004P_ENABLE, 0.5);
    EXPECT_EQ(m->running, 1);
    press(power, M1002_OFF);
    EXPECT_EQ(m->running, 0);
    EXPECT_EQ(m->powered, 0);
    EXPECT_EQ(osc->children[M1004P_LAMP].state, 0);
    EXPECT_EQ(osc->children[M1004P_ENABLE].state, 1) << "the switch keeps its position";
}

// ---- controls, tips and validators ----

TEST_F(Oscillator, ControlMessagesMoveTheAngleNotTheValue)
{
    relativecontrol = 0;
    const uint32_t value = osc->children[M1004P_COARSE].dial.value;
    m->last_touched = 0;
    send(osc, M1004P_COARSE, 1.3);
    EXPECT_EQ(osc->children[M1004P_COARSE].dial.angle, MAX_ANGLE);
    EXPECT_EQ(m->coarse.target, 9.0f);
    EXPECT_EQ(osc->children[M1004P_COARSE].dial.value, value);
    EXPECT_EQ(m->last_touched, 0);

    relativecontrol = 1;
    send(osc, M1004P_PW, -10.0);  // past the bottom
    EXPECT_EQ(m->pw.target, 0.0f);
    send(osc, M1004P_PW, NAN);  // not a number: nothing moves
    EXPECT_EQ(m->pw.target, 0.0f);
    EXPECT_EQ(osc->children[M1004P_PW].dial.angle, MIN_ANGLE);
    send(osc, M1004P_SINE_OUT, 0.5);  // a column: ignored
    EXPECT_EQ(m->bus_code[M1004P_SINE_OUT], 0);

    turn(osc, M1004P_FINE, FULL);
    EXPECT_EQ(m->last_touched, M1004P_FINE);
    EXPECT_EQ(m->fine.target, 1.0f);
}

TEST_F(Oscillator, HoverShowsTheTargetValues)
{
    capture_tip();
    struct {
        int id;
        const char *label1, *label2, *row1, *row2;
        validator_fn v1, v2;
    } cases[] = {
        {M1004P_COARSE, " Hz", " BPM", "32.703197", "1962.19", validate_coarse_Hz,
         validate_coarse_BPM},
        {M1004P_FINE, " X", "", "1.000000", "", validate_fine_factor, nullptr},
        {M1004P_PW, " %", "", "50.0", "0.500000", validate_pw_percent, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label1);
        shown_tip = {};
        vob* control = &osc->children[c.id];
        control->over(control, 0, nullptr);  // leaving does nothing
        EXPECT_EQ(shown_tip.placed_at, nullptr);
        control->over(control, 1, nullptr);
        EXPECT_EQ(shown_tip.placed_at, control);
        EXPECT_EQ(shown_tip.label1, c.label1);
        EXPECT_EQ(shown_tip.label2, c.label2);
        EXPECT_EQ(shown_tip.row1, c.row1);
        EXPECT_EQ(shown_tip.row2, c.row2);
        EXPECT_EQ(shown_tip.validator1, c.v1);
        EXPECT_EQ(shown_tip.validator2, c.v2);
    }
}

TEST_F(Oscillator, ValidatorsApplyTypedValues)
{
    capture_tip();
    struct {
        const char* typed;
        validator_fn validator;
        int id;
        bool low_range;
        level_ramp m1004p_state::*ramp;
        float target;
    } cases[] = {
        {"440", validate_coarse_Hz, M1004P_COARSE, false, &m1004p_state::coarse, log2f(440.0f / 15.625f)},
        {"5", validate_coarse_Hz, M1004P_COARSE, false, &m1004p_state::coarse, 1.0f},
        {" 1e5 ", validate_coarse_Hz, M1004P_COARSE, false, &m1004p_state::coarse, 9.0f},
        {"100", validate_coarse_Hz, M1004P_COARSE, true, &m1004p_state::coarse, 9.0f},
        {"120", validate_coarse_BPM, M1004P_COARSE, true, &m1004p_state::coarse, 6.0f},
        {"3", validate_fine_factor, M1004P_FINE, false, &m1004p_state::fine, 1.0f},
        {"0.5", validate_fine_factor, M1004P_FINE, false, &m1004p_state::fine, -1.0f},
        {"-5", validate_pw_percent, M1004P_PW, false, &m1004p_state::pw, 0.0f},
        {"150", validate_pw_percent, M1004P_PW, false, &m1004p_state::pw, 1.0f},
        {"25", validate_pw_percent, M1004P_PW, false, &m1004p_state::pw, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TearDown();
        SetUp();
        capture_tip();
        if (c.low_range)
            press(osc, M1004P_RANGE);
        vob* dial = &osc->children[c.id];
        typed_row typed(dial, c.typed);
        EXPECT_EQ(c.validator(&typed.field), 1);
        EXPECT_NEAR((m->*c.ramp).target, c.target, 2e-6);
        EXPECT_EQ((m->*c.ramp).counter, RAMP_STEPS) << "always a ramp, powered or not";
        EXPECT_FALSE(shown_tip.row1.empty());
        // The dial follows: fraction of coarse (c-1)/8, fine (1+f)/2, pw as is.
        const float t = (m->*c.ramp).target;
        const float f = c.id == M1004P_COARSE ? (t - 1) * 0.125f : c.id == M1004P_FINE ? (1 + t) * 0.5f : t;
        EXPECT_NEAR(dial->dial.angle, MIN_ANGLE + f * (MAX_ANGLE - MIN_ANGLE), 1e-5);
        EXPECT_NEAR((double)dial->dial.value, f * 4294967295.0, 600.0);
    }
}

TEST_F(Oscillator, ValidatorsRefuseWhatIsNotAFiniteNumber)
{
    capture_tip();
    const char* bad[] = {"nan", "NAN", "-nan", "inf", "-INF", "infinity", "1e999", "", "  ",
                         "abc", "12abc", "0x", "4 4"};
    const struct {
        validator_fn validator;
        int id;
    } validators[] = {
        {validate_coarse_Hz, M1004P_COARSE},
        {validate_coarse_BPM, M1004P_COARSE},
        {validate_fine_factor, M1004P_FINE},
        {validate_pw_percent, M1004P_PW},
    };
    turn(osc, M1004P_COARSE, FULL / 3);
    for (const auto& v : validators) {
        vob* dial = &osc->children[v.id];
        for (const char* text : bad) {
            SCOPED_TRACE(text);
            const m1004p_state before = *m;
            const vob_dial dial_before = dial->dial;
            shown_tip.row1 = "typed";
            typed_row typed(dial, text);
            v.validator(&typed.field);
            EXPECT_EQ(m->coarse.target, before.coarse.target);
            EXPECT_EQ(m->fine.target, before.fine.target);
            EXPECT_EQ(m->pw.target, before.pw.target);
            EXPECT_EQ(dial->dial.value, dial_before.value);
            EXPECT_EQ(dial->dial.angle, dial_before.angle);
            EXPECT_NE(shown_tip.row1, "typed") << "the row shows the value in force again";
        }
    }
}

// ---- settings ----

TEST_F(Oscillator, LoadSettingsClampsAndRefusesNaN)
{
    const double inf = INFINITY;
    struct {
        const char* what;
        int slot;
        double value;
        level_ramp m1004p_state::*ramp;
        float target;
        uint32_t dial_value;
    } cases[] = {
        {"coarse NaN", M1004P_COARSE, NAN, &m1004p_state::coarse, (float)COARSE_DEFAULT,
         (uint32_t)((COARSE_DEFAULT - 1.0) * 536870911.875)},
        {"coarse high", M1004P_COARSE, 100.0, &m1004p_state::coarse, 9.0f, FULL},
        {"coarse inf", M1004P_COARSE, inf, &m1004p_state::coarse, 9.0f, FULL},
        {"coarse low", M1004P_COARSE, -5.0, &m1004p_state::coarse, 1.0f, 0},
        {"coarse -inf", M1004P_COARSE, -inf, &m1004p_state::coarse, 1.0f, 0},
        {"fine NaN", M1004P_FINE, NAN, &m1004p_state::fine, 0.0f, 2147483647},
        {"fine high", M1004P_FINE, 7.0, &m1004p_state::fine, 1.0f, FULL},
        {"pw NaN", M1004P_PW, NAN, &m1004p_state::pw, 0.5f, 2147483647},
        {"pw high", M1004P_PW, 2.0, &m1004p_state::pw, 1.0f, FULL},
        {"sine level low", M1004P_SINE_LEVEL, -1.0, &m1004p_state::sine_level, 0.0f, 0},
        {"output NaN", M1004P_OUTPUT_LEVEL, NAN, &m1004p_state::output_level, 1.0f, FULL},
        {"in2 level -inf", M1004P_IN2_LEVEL, -inf, &m1004p_state::in2_level, 0.0f, 0},
    };
    // Every output patched and sounding, so each loaded value plays at once.
    for (int id = M1004P_SINE_OUT; id <= M1004P_MIX_OUT; ++id)
        set_low_connection(osc, id, 21 + id - M1004P_SINE_OUT);
    for (int id = M1004P_SINE_LEVEL; id <= M1004P_PULSE_LEVEL; ++id)
        turn(osc, id, FULL);
    switch_on();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto slots = saved();
        slots[c.slot].d = c.value;
        m->ops.load_settings(osc, slots.data());
        EXPECT_EQ((m->*c.ramp).target, c.target);
        EXPECT_EQ(osc->children[c.slot].dial.value, c.dial_value);
        EXPECT_TRUE(std::isfinite(osc->children[c.slot].dial.angle));
        render_watched(1536);  // through the 1024-sample ramps
    }

    // Switch states and bus codes out of range.
    auto slots = saved();
    slots[M1004P_ENABLE].i = 2;
    slots[M1004P_RANGE].i = 7;
    slots[M1004P_SINE_OUT].i = 99;
    slots[M1004P_IN1].i = 25;  // a lower bus on an upper column
    slots[M1004P_IN12].i = (int64_t)1 << 40 | 22;
    m->ops.load_settings(osc, slots.data());
    EXPECT_EQ(osc->children[M1004P_ENABLE].state, 0);
    EXPECT_EQ(osc->children[M1004P_RANGE].state, 0);
    EXPECT_EQ(m->base, LOW_BASE);
    EXPECT_EQ(m->bus_code[M1004P_SINE_OUT], 0);
    EXPECT_EQ(m->bus_code[M1004P_IN1], 0);
    EXPECT_EQ(m->bus_code[M1004P_IN12], 0);
}

TEST_F(Oscillator, NaNSettingsNeverReachABus)
{
    auto slots = saved();
    for (int id : {M1004P_COARSE, M1004P_FINE, M1004P_PW, M1004P_PWM, M1004P_IN3_LEVEL,
                   M1004P_IN2_LEVEL, M1004P_SINE_LEVEL, M1004P_TRI_LEVEL, M1004P_SQUARE_LEVEL,
                   M1004P_SAW_LEVEL, M1004P_PULSE_LEVEL, M1004P_OUTPUT_LEVEL})
        slots[id].d = NAN;
    slots[M1004P_ENABLE].i = 1;
    slots[M1004P_MIX_OUT].i = 21;
    slots[M1004P_TRI_OUT].i = 22;
    m->ops.load_settings(osc, slots.data());
    stub_module* mix = recorder(21, 8192);
    stub_module* tri = recorder(22, 8192);
    switch_on();
    render(8192);
    for (size_t n = 0; n < 8192; ++n) {
        ASSERT_TRUE(std::isfinite(mix->recorded[n]));
        ASSERT_TRUE(std::isfinite(tri->recorded[n]));
    }
    // The defaults play: a full triangle at the init tuning.
    const auto [lo, hi] = std::minmax_element(tri->recorded.begin() + 2048, tri->recorded.end());
    EXPECT_NEAR(*lo, -5.0, 0.01);
    EXPECT_NEAR(*hi, 5.0, 0.01);
}

TEST_F(Oscillator, SettingsRoundTrip)
{
    turn(osc, M1004P_COARSE, 3000000000u);
    turn(osc, M1004P_FINE, 1000000000u);
    turn(osc, M1004P_PW, 123456789u);
    turn(osc, M1004P_SAW_LEVEL, FULL);
    press(osc, M1004P_RANGE);
    set_low_connection(osc, M1004P_SAW_OUT, 33);
    set_upper_connection(osc, M1004P_IN3, 7);
    auto first = saved();
    m->ops.init(osc);
    EXPECT_EQ(m->bus_code[M1004P_SAW_OUT], 0);
    m->ops.load_settings(osc, first.data());
    auto second = saved();
    for (uint32_t id = 1; id < osc->capacity; ++id) {
        const bool dial = id == M1004P_COARSE || id == M1004P_FINE || id >= M1004P_PW;
        if (dial) {
            EXPECT_NEAR(first[id].d, second[id].d, 1e-6) << "slot " << id;
        } else {
            EXPECT_EQ(first[id].i, second[id].i) << "slot " << id;
        }
    }
    EXPECT_EQ(m->bus_code[M1004P_SAW_OUT], 33);
    EXPECT_EQ(m->bus_code[M1004P_IN3], 7);
    EXPECT_EQ(m->base, LOW_BASE);
}

TEST_F(Oscillator, LoadedTuningIsInPlaceAtPowerOn)
{
    auto slots = saved();
    slots[M1004P_COARSE].d = 6.0;
    m->ops.load_settings(osc, slots.data());
    EXPECT_EQ(m->coarse.current, 6.0f);
    EXPECT_EQ(m->coarse.counter, 0u);
    switch_on();
    slots[M1004P_COARSE].d = 7.0;
    m->ops.load_settings(osc, slots.data());
    EXPECT_EQ(m->coarse.current, 6.0f) << "powered: a ramp";
    EXPECT_EQ(m->coarse.counter, RAMP_STEPS);
}

// The FiltAmp 1006 rendered through the engine and measured: its small-signal
// gain, cutoff against control voltage, resonance and self-oscillation from
// impulse responses, the amplifier's laws and glides, the output limit for
// any setting, and its settings, resets and banks.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>

#include "modules/m1002.h"
#include "modules/m1006.h"
#include "raw_probe.h"

namespace {

constexpr uint32_t FULL = 4294967295u;
constexpr int OUT = 30;
constexpr int IN = 21;  // audio input 12

class FiltAmp : public ProbeBench {
protected:
    vob* power = nullptr;
    vob* filter = nullptr;
    m1006_state* m = nullptr;
    raw_probe* out = nullptr;

    void SetUp() override
    {
        ProbeBench::SetUp();
        power = make(make_m1002, free_m1002);
        filter = make(make_m1006, free_m1006);
        m = record<m1006_state>(filter);
        m->ops.init(filter);  // audio level 12 at 1, gain 10 V linear
        out = probe({OUT}, 1 << 17);
        set_low_connection(filter, M1006_AUDIO_IN12, IN);
        set_low_connection(filter, M1006_OUT, OUT);
    }

    void switch_on() { press(power, M1002_ON); }

    std::vector<settings_slot> saved()
    {
        std::vector<settings_slot> s(filter->capacity);
        m->ops.save_settings(filter, s.data());
        return s;
    }

    // The cutoff from a control voltage on column 3 (dial at 0), resonance r.
    void tune(double cutoff, double res)
    {
        turn(filter, M1006_FC, 0);
        turn(filter, M1006_RES, (uint32_t)(res / 1.5 * FULL));
        feed(filter, M1006_FC_IN3, 3, cutoff * 10.0);
    }

    // Settles, then puts `volts` on the input for one sample and records
    // `n` samples of the output from there.
    std::vector<double> impulse_response(double volts, size_t n)
    {
        stub_module* in = source(IN, 0.0);
        switch_on();
        render(4096);
        const size_t from = out->recorded.size();
        in->out[0].value = volts;
        render(1, 1);
        in->out[0].value = 0.0;
        render((int)n, 128);
        return {out->recorded.begin() + (long)from, out->recorded.begin() + (long)(from + n)};
    }
};

// Magnitudes of the response's spectrum, one per bin of SAMPLE_RATE / n.
std::vector<double> magnitudes(const std::vector<double>& x)
{
    std::vector<std::complex<double>> a(x.begin(), x.end());
    fft(a);
    std::vector<double> mag(a.size() / 2);
    for (size_t k = 0; k < mag.size(); ++k)
        mag[k] = std::abs(a[k]);
    return mag;
}

// The frequency where the response first falls 3 dB below its value at 0 Hz.
double minus_3db(const std::vector<double>& mag, double bin)
{
    for (size_t k = 1; k < mag.size(); ++k)
        if (mag[k] < mag[0] / std::sqrt(2.0))
            return (double)k * bin;
    return 0.0;
}

}  // namespace

// ---- the ladder ----

// The drive is 1 for a silent input and falls to 0.5 as the energy reaches 1;
// the clipper after stage 2 never passes more than 2/3 in magnitude.
TEST(Ladder, DriveAndClipperFollowTheirCurves)
{
    struct {
        float z, drive;
    } drives[] = {{0.0f, 1.0f}, {0.5f, 0.625f}, {1.0f, 0.5f}, {3.0f, 0.5f}, {-1.0f, 2.5f}, {-2.0f, 2.5f}};
    for (const auto& d : drives)
        EXPECT_FLOAT_EQ(ladder_drive(d.z), d.drive) << d.z;
    float previous = -1.0f;
    for (float x = -3.0f; x <= 3.0f; x += 0.01f) {
        const float y = ladder_clip(x);
        ASSERT_LE(std::fabs(y), 0.6666667f) << x;
        ASSERT_GE(y, previous) << x;
        if (std::fabs(x) <= 1.0f) {
            ASSERT_NEAR(y, x - x * x * x / 3.0f, 1e-6f) << x;
        }
        previous = y;
    }
}

// The sub-step forms the drive from the energy and its half, formed side by
// side; it must give the drive of the energy alone to the bit, for every
// input the ladder can meet: energies down among the subnormal numbers (a
// silent input lets the energy decay there), the held ends, NaN. Rows at
// the edges where halving stops being exact, then inputs drawn over every
// exponent.
TEST(Ladder, DriveFromTheHalvedEnergyIsTheDriveToTheBit)
{
    const auto bits = [](float x) {
        uint32_t u;
        std::memcpy(&u, &x, sizeof u);
        return u;
    };
    const auto same = [&](float e, float z0) {
        const float z = ladder_energy(e, z0);
        const float want = ladder_drive_held(z);
        const ladder_energies got = ladder_energy_halved(e, z0);
        const float d = ladder_drive_halved(got.z, got.h);
        if (std::isnan(want))
            return std::isnan(got.z) && std::isnan(d);
        return bits(got.z) == bits(z) && bits(d) == bits(want);
    };
    const float edges[] = {0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           3 * std::numeric_limits<float>::denorm_min(),
                           std::ldexp(1.0f, -127),
                           std::nextafter(std::ldexp(1.0f, -126), 0.0f),
                           std::ldexp(1.0f, -126),
                           std::ldexp(1.0f, -125),
                           std::ldexp(1.5f, -125),
                           std::ldexp(1.0f, -75),
                           std::ldexp(1.0f, -63),
                           std::ldexp(1.0f, -62),
                           1e-20f,
                           0.25f,
                           0.5f,
                           0.99f,
                           std::nextafter(1.0f, 0.0f),
                           1.0f};
    const float inputs[] = {0.0f, -0.0f, 1e-30f, -1e-22f, 1e-20f, std::ldexp(1.0f, -63), 0.5f, -1.0f,
                            4.0f, std::nextafter(4.0161f, 0.0f), 4.0161f, -1e20f, INFINITY, NAN};
    for (float z0 : edges)
        for (float e : inputs)
            EXPECT_TRUE(same(e, z0)) << "e " << e << " z0 " << z0;
    // Inputs of every exponent and energies of every exponent up to 1.
    std::mt19937 rng(61);
    std::uniform_real_distribution<float> mant(1.0f, 2.0f);
    std::uniform_int_distribution<int> e_exp(-150, 20), z_exp(-150, 0);
    for (int n = 0; n < 1000000; ++n) {
        const float e = std::ldexp(mant(rng), e_exp(rng)) * (n & 1 ? -1.0f : 1.0f);
        const float z0 = std::min(std::ldexp(mant(rng), z_exp(rng)), 1.0f);
        ASSERT_TRUE(same(e, z0)) << "e " << e << " z0 " << z0;
    }
}

TEST_F(FiltAmp, SilenceStaysSilent)
{
    for (double res : {0.0, 0.5, 1.5}) {
        SCOPED_TRACE(res);
        TearDown();
        SetUp();
        tune(1.0, res);
        switch_on();
        render(8192);
        for (double v : out->recorded)
            ASSERT_EQ(v, 0.0);
    }
}

// At 0 Hz and small amplitude the ladder's four stages and the taps between
// them pass 1.3^4 = 2.8561 times the drive, and the feedback divides that by
// 1 + 2.8561 q; the module then scales the input by 1/10 and the output by 20.
TEST_F(FiltAmp, SmallSignalGainAtZeroHertz)
{
    for (double cutoff : {0.9, 0.6}) {
        for (double res : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "cutoff " << cutoff << " res " << res);
            TearDown();
            SetUp();
            tune(cutoff, res);
            source(IN, 0.02);
            switch_on();
            render(16384);
            const double f2 = cutoff * cutoff;
            const double h = f2 + 0.5 * std::pow((1.0 - res) * f2, 2);
            const double k = ((0.3 * h - 0.74375) * h + 1.25) * h;
            const double q = (((-0.164 - 0.069 * k) * k + 0.108) * k + 1.4) * res;
            const double c = 0.25 * q + 0.18;
            const double ladder = std::pow(1.3, 4);
            const double expected = 0.02 / 10.0 * 20.0 * ladder * c / (1.0 + ladder * q);
            EXPECT_NEAR(out->recorded.back(), expected, expected * 2e-3);
        }
    }
}

// Away from 0 Hz the stage terms no longer agree, so the response there
// checks each of them. The expected response is worked out in the frequency
// domain from the ladder's equations: at twice the sample rate each stage is
// k (1 + 0.3 z^-1) / (1 - m z^-1), and the feedback from the previous
// sub-step closes the loop, G = c L / (1 + q z^-1 L) with L the four stages;
// the sub-steps take the previous and the present input; the decimator
// (0.57 (1 + z^-1) taps on the pairs, 0.19 across them, -0.52 fed back)
// brings it back to the sample rate. The impulse response's spectrum must
// match it wherever it carries more than a hundredth of the 0 Hz response
// (it does within about 4e-5; the drive and the clipper stay within 1e-6
// of 1 and of x at this level).
std::complex<double> small_signal_response(double cutoff, double res, double hz)
{
    using cd = std::complex<double>;
    const double f2 = cutoff * cutoff;
    const double h = f2 + 0.5 * std::pow((1.0 - res) * f2, 2);
    const double k = ((0.3 * h - 0.74375) * h + 1.25) * h, m = 1.0 - k;
    const double q = (((-0.164 - 0.069 * k) * k + 0.108) * k + 1.4) * res;
    const double c = 0.25 * q + 0.18;
    auto loop = [&](cd z) {
        const cd stage = k * (1.0 + 0.3 / z) / (1.0 - m / z);
        const cd ladder = std::pow(stage, 4);
        return c * ladder / (1.0 + q / z * ladder);
    };
    const double w = 2.0 * M_PI * hz / SAMPLE_RATE;
    const cd half = std::polar(1.0, w / 2), back = std::polar(1.0, -w);
    // The sub-step inputs x[n-1], x[n] as two tones at half the sample angle.
    const cd a = (back + 1.0 / half) / 2.0, b = (back - 1.0 / half) / 2.0;
    const cd g1 = loop(half), g2 = loop(-half);
    const cd ya = a * g1 + b * g2, yb = (a * g1 - b * g2) * half;
    return (0.57 * (yb * back + ya) + 0.19 * (ya * back + yb)) / (1.0 + 0.52 * back);
}

TEST_F(FiltAmp, SmallSignalGainInMidBand)
{
    const size_t n = 32768;
    const double bin = (double)SAMPLE_RATE / (double)n, volts = 0.1;
    struct {
        double cutoff, res;
    } cases[] = {{0.9, 0.0}, {0.6, 0.0}, {0.6, 0.5}, {0.4, 0.9}, {0.2, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cutoff " << c.cutoff << " res " << c.res);
        TearDown();
        SetUp();
        tune(c.cutoff, c.res);
        const auto mag = magnitudes(impulse_response(volts, n));
        // The input is scaled by 1/10 and the output by 20 at level 1.
        const double dc = 2.0 * volts * std::abs(small_signal_response(c.cutoff, c.res, 0.0));
        EXPECT_NEAR(mag[0], dc, dc * 2e-4);
        int compared = 0, off = 0;
        double first_off = 0;
        for (size_t b = 1; b < mag.size(); b += 7) {
            const double expected = 2.0 * volts * std::abs(small_signal_response(c.cutoff, c.res, (double)b * bin));
            if (expected < dc / 100)
                continue;
            ++compared;
            if (std::fabs(mag[b] - expected) > expected * 2e-4 && off++ == 0)
                first_off = (double)b * bin;
        }
        EXPECT_GT(compared, 50);
        EXPECT_EQ(off, 0) << "first off at " << first_off << " Hz";
    }
}

// Each audio input passes through its own level (set apart: 1, 0.5, 0.25,
// 0.125): a small DC level comes out at the 0 Hz gain times that level.
TEST_F(FiltAmp, EachAudioInputPassesThroughItsOwnLevel)
{
    const struct {
        int column;
        double level;
    } inputs[] = {
        {M1006_AUDIO_IN12, 1.0}, {M1006_AUDIO_IN13, 0.5}, {M1006_AUDIO_IN14, 0.25}, {M1006_AUDIO_IN15, 0.125},
    };
    const double volts = 0.08, dc = 2.0 * volts * std::abs(small_signal_response(0.9, 0.0, 0.0));
    for (const auto& c : inputs) {
        SCOPED_TRACE(testing::Message() << "column " << c.column);
        TearDown();
        SetUp();
        set_low_connection(filter, M1006_AUDIO_IN12, 0);
        turn(filter, M1006_AUDIO_LEVEL2, FULL);
        turn(filter, M1006_AUDIO_LEVEL3, FULL / 2 + 1);
        turn(filter, M1006_AUDIO_LEVEL4, FULL / 4 + 1);
        turn(filter, M1006_AUDIO_LEVEL5, FULL / 8 + 1);
        tune(0.9, 0.0);
        feed(filter, c.column, IN, volts);
        switch_on();
        render(16384);
        EXPECT_NEAR(out->recorded.back(), dc * c.level, dc * c.level * 2e-4);
    }
}

// The filter's next input is the sum of each audio column with a bus times
// its level, / 10, in double, in the inputs' order, to float: the law
// written out here against the module's input at every sample, to the bit,
// for inputs 12..15 wired in several ways (one test of inputs 13..15 sends
// the module down the one-column path or the four-column one). The last
// row's terms are all -0 (levels 0 under negative volts): the sum starts at
// +0 and stays +0.
TEST_F(FiltAmp, AudioInputsSumByTheirLawToTheBit)
{
    const int columns[] = {M1006_AUDIO_IN12, M1006_AUDIO_IN13, M1006_AUDIO_IN14, M1006_AUDIO_IN15};
    const int levels[] = {M1006_AUDIO_LEVEL2, M1006_AUDIO_LEVEL3, M1006_AUDIO_LEVEL4, M1006_AUDIO_LEVEL5};
    struct {
        const char* what;
        bool wired[4];
        uint32_t level[4];
        double volts;  // each input's constant part (a sine rides on it)
    } rows[] = {
        {"12 alone", {true, false, false, false}, {FULL / 3, 0, 0, 0}, 1.0},
        {"all four", {true, true, true, true}, {FULL, FULL / 3, FULL / 7, 123456789u}, 0.5},
        {"13 alone", {false, true, false, false}, {FULL, FULL / 3, FULL / 7, FULL / 9}, 0.0},
        {"15 alone", {false, false, false, true}, {FULL, FULL / 3, FULL / 7, FULL / 9}, -2.0},
        {"12 and 14", {true, false, true, false}, {FULL / 5, FULL, FULL / 7, FULL}, 0.25},
        {"13 and 15", {false, true, false, true}, {FULL, FULL / 11, FULL, FULL / 13}, -0.75},
        {"none", {false, false, false, false}, {FULL, FULL, FULL, FULL}, 1.0},
        {"all four at level 0, negative", {true, true, true, true}, {0, 0, 0, 0}, -3.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        set_low_connection(filter, M1006_AUDIO_IN12, 0);
        for (int k = 0; k < 4; ++k) {
            turn(filter, levels[k], r.level[k]);
            if (!r.wired[k])
                continue;
            stub_module* s = source(22 + k, r.volts);
            if (r.level[k] != 0) {
                s->out[0].amplitude = 1.0 + k;
                s->out[0].freq = 101.0 * (k + 1);
            }
            set_low_connection(filter, columns[k], 22 + k);
        }
        switch_on();
        render(2048);  // the level ramps settled
        const level_ramp* ramps[] = {&m->audio_in2, &m->audio_in3, &m->audio_in4, &m->audio_in5};
        for (int n = 0; n < 300; ++n) {
            render(1, 1);
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                if (r.wired[k])
                    sum += (double)ramps[k]->target * *bus[22 + k] / 10.0;
            const float want = (float)sum;
            ASSERT_EQ(std::memcmp(&want, &m->audio_sum, sizeof want), 0)
                << n << ": " << want << " against " << m->audio_sum;
        }
    }
}

TEST_F(FiltAmp, CutoffRisesWithControlVoltage)
{
    const size_t n = 16384;
    const double bin = (double)SAMPLE_RATE / (double)n;
    double previous = 0.0;
    for (double cutoff : {0.1, 0.2, 0.4, 0.6, 0.8}) {
        SCOPED_TRACE(cutoff);
        TearDown();
        SetUp();
        tune(cutoff, 0.0);
        const double f3 = minus_3db(magnitudes(impulse_response(0.1, n)), bin);
        std::printf("cutoff %.2f: -3 dB at %.0f Hz\n", cutoff, f3);
        EXPECT_GT(f3, previous * 1.3);
        previous = f3;
    }
}

// The same cutoff reached by the dial, by a direct input and by an input
// through its level gives the same sound.
TEST_F(FiltAmp, DialAndControlInputsAddUp)
{
    struct {
        const char* what;
        uint32_t dial;
        int column;
        double volts;
        uint32_t level;
        bool halve17 = false;  // column 17's level half of 16's
    } cases[] = {
        {"dial 0.5", FULL / 2 + 1, 0, 0.0, 0},
        {"dial 0.3 + 2 V on 4", (uint32_t)(0.3 * FULL), M1006_FC_IN4, 2.0, 0},
        {"dial 0 + 5 V on 5", 0, M1006_FC_IN5, 5.0, 0},
        {"dial 0.1 + 8 V on 16 at 0.5", (uint32_t)(0.1 * FULL), M1006_FC_IN16, 8.0, FULL / 2 + 1},
        {"dial 0.1 + 8 V on 17 at 0.5", (uint32_t)(0.1 * FULL), M1006_FC_IN17, 8.0, FULL / 2 + 1},
        {"dial 0.1 + 8 V on 16 at 0.5, 17's 0.25", (uint32_t)(0.1 * FULL), M1006_FC_IN16, 8.0, FULL / 2 + 1, true},
        {"dial 0.3 + 8 V on 17 at 0.25, 16's 0.5", (uint32_t)(0.3 * FULL), M1006_FC_IN17, 8.0, FULL / 2 + 1, true},
    };
    double reference = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        turn(filter, M1006_FC, c.dial);
        turn(filter, M1006_FC_LEVEL6, c.level);
        turn(filter, M1006_FC_LEVEL7, c.halve17 ? c.level / 2 : c.level);
        if (c.column)
            feed(filter, c.column, c.column <= 8 ? 3 : 23, c.volts);
        stub_module* in = source(IN, 0.0);
        in->out[0].amplitude = 0.5;
        in->out[0].freq = 3000.0;
        switch_on();
        render(16384);
        EXPECT_NEAR(m->cutoff, 0.5f, 1e-6);
        const double level = rms(out->recorded, 8192);
        if (reference == 0.0)
            reference = level;
        EXPECT_NEAR(level, reference, reference * 1e-4);
    }
}

TEST_F(FiltAmp, CutoffSumIsHeldWithinItsRange)
{
    struct {
        uint32_t dial;
        double volts;  // on column 3
        float cutoff;
    } cases[] = {{FULL / 5, -4.0, 0.0f}, {FULL / 2, 8.0, 1.0f}, {FULL, 0.0, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        TearDown();
        SetUp();
        tune(c.volts / 10.0, 0.5);
        turn(filter, M1006_FC, c.dial);
        switch_on();
        render(4096);
        EXPECT_EQ(m->cutoff, c.cutoff);
    }
}

TEST_F(FiltAmp, ClosedCutoffPassesNothing)
{
    tune(0.0, 0.5);
    stub_module* in = source(IN, 0.0);
    in->out[0].amplitude = 5.0;
    in->out[0].freq = 200.0;
    switch_on();
    render(8192);
    // The stages hold what they had when the cutoff closed: a constant.
    for (size_t n = 4096; n < out->recorded.size(); ++n)
        ASSERT_EQ(out->recorded[n], out->recorded[4096]) << n;
}

// ---- resonance ----

TEST_F(FiltAmp, ResonancePeaksAndSelfOscillates)
{
    const size_t n = 32768;
    const double bin = (double)SAMPLE_RATE / (double)n;
    struct {
        double res;
        bool peak;       // a peak above the 0 Hz response
        bool sustains;   // still ringing at the end
        double before = -1;  // the resonance the filter ran with first, the cutoff held
    } cases[] = {{0.0, false, false}, {0.5, true, false}, {0.9, true, false}, {1.1, true, true},
                 {1.5, true, true},  // at this cutoff the ringing starts to last near 1.03
                 {0.9, true, false, 0.0}, {0.0, false, false, 0.9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.res << " after " << c.before);
        TearDown();
        SetUp();
        if (c.before >= 0) {
            tune(0.5, c.before);
            switch_on();
            render(4096);
            turn(filter, M1006_RES, (uint32_t)(c.res / 1.5 * FULL));
        } else {
            tune(0.5, c.res);
        }
        const auto x = impulse_response(0.1, n);
        const auto mag = magnitudes(x);
        const double top = *std::max_element(mag.begin(), mag.end());
        std::printf("res %.2f: peak %.2f of the 0 Hz response at %.0f Hz, tail rms %.3g\n", c.res,
                    top / mag[0], (double)(std::max_element(mag.begin(), mag.end()) - mag.begin()) * bin,
                    rms(x, n - 4096));
        if (c.peak)
            EXPECT_GT(top, 2.0 * mag[0]);
        else
            EXPECT_LT(top, 1.01 * mag[0]);
        const double tail = rms(x, n - 4096);
        if (c.sustains)
            EXPECT_GT(tail, 0.1);
        else
            EXPECT_LT(tail, 1e-9);
        EXPECT_EQ(out->nonfinite, 0);
        EXPECT_LE(out->peak, 10.0);
    }
}

// ---- the amplifier ----

TEST_F(FiltAmp, GainLawsScaleTheOutput)
{
    struct {
        const char* what;
        bool exponential;
        uint32_t gain;
        double volts;  // on the gain input `column`
        double amplitude;
        int column = M1006_GAIN_IN6;
    } cases[] = {
        {"linear 10 V", false, FULL, 0.0, 1.0},
        {"linear 5 V", false, FULL / 2 + 1, 0.0, 0.5},
        {"linear 5 V + 2 V", false, FULL / 2 + 1, 2.0, 0.7},
        {"linear 5 V - 7 V", false, FULL / 2 + 1, -7.0, 0.0},
        {"exponential 10 V", true, FULL, 0.0, 1.0},
        {"exponential 6 V", true, FULL / 10 * 6 + 1, 0.0, 0.01},
        {"exponential 0 V", true, 0, 0.0, 1e-5},
        {"exponential 9 V + 4 V", true, FULL / 10 * 9 + 1, 4.0, 1.0},
        // Every gain input, the lower ones through their levels (0.5 on 18,
        // 0.25 on 19): 2 V more each.
        {"linear 5 V + 2 V on 7", false, FULL / 2 + 1, 2.0, 0.7, M1006_GAIN_IN7},
        {"linear 5 V + 2 V on 8", false, FULL / 2 + 1, 2.0, 0.7, M1006_GAIN_IN8},
        {"linear 5 V + 4 V on 18 at 0.5", false, FULL / 2 + 1, 4.0, 0.7, M1006_GAIN_IN18},
        {"linear 5 V + 8 V on 19 at 0.25", false, FULL / 2 + 1, 8.0, 0.7, M1006_GAIN_IN19},
        {"exponential 6 V + 2 V on 19 at 0.25", true, FULL / 10 * 6 + 1, 8.0, 0.1, M1006_GAIN_IN19},
    };
    double unity = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.exponential)
            press(filter, M1006_AMP_MODE);
        turn(filter, M1006_GAIN, c.gain);
        turn(filter, M1006_AMP_LEVEL8, FULL / 2 + 1);
        turn(filter, M1006_AMP_LEVEL9, FULL / 4 + 1);
        feed(filter, c.column, c.column <= 8 ? 4 : 24, c.volts);
        source(IN, 0.02);
        switch_on();
        render(8192);
        if (unity == 0.0)
            unity = out->recorded.back();
        EXPECT_NEAR(out->recorded.back(), unity * c.amplitude, unity * c.amplitude * 1e-5 + 1e-12);
    }
}

// A control column taken off its bus reads 0 from the next sample on, alone
// in its group (upper 3..8, lower 16..19) or beside a column that keeps its
// bus.
TEST_F(FiltAmp, AControlColumnTakenOffItsBusReadsZero)
{
    struct {
        int column;
        float m1006_state::*field;
        float volts_read;  // 5 V as read: a tenth on the cutoff columns
    } columns[] = {
        {M1006_FC_IN3, &m1006_state::in3, 0.5f},      {M1006_FC_IN4, &m1006_state::in4, 0.5f},
        {M1006_FC_IN5, &m1006_state::in5, 0.5f},      {M1006_GAIN_IN6, &m1006_state::in6, 5.0f},
        {M1006_GAIN_IN7, &m1006_state::in7, 5.0f},    {M1006_GAIN_IN8, &m1006_state::in8, 5.0f},
        {M1006_FC_IN16, &m1006_state::in16, 0.5f},    {M1006_FC_IN17, &m1006_state::in17, 0.5f},
        {M1006_GAIN_IN18, &m1006_state::in18, 5.0f},  {M1006_GAIN_IN19, &m1006_state::in19, 5.0f},
    };
    for (bool neighbour : {false, true}) {
        for (const auto& c : columns) {
            SCOPED_TRACE(testing::Message() << "column " << c.column << (neighbour ? " beside another" : " alone"));
            TearDown();
            SetUp();
            const bool upper = c.column <= M1006_GAIN_IN8;
            feed(filter, c.column, upper ? 4 : 24, 5.0);
            // The group's first column, or its second where that is this one.
            const int other = upper ? (c.column == M1006_FC_IN3 ? M1006_FC_IN4 : M1006_FC_IN3)
                                    : (c.column == M1006_FC_IN16 ? M1006_FC_IN17 : M1006_FC_IN16);
            if (neighbour)
                feed(filter, other, upper ? 5 : 25, 1.0);
            switch_on();
            render(16);
            EXPECT_EQ(m->*c.field, c.volts_read);
            if (upper)
                set_upper_connection(filter, c.column, 0);
            else
                set_low_connection(filter, c.column, 0);
            render(1, 1);
            EXPECT_EQ(m->*c.field, 0.0f);
            EXPECT_EQ(m->in3 + m->in4 + m->in5 + m->in16 + m->in17, neighbour ? 0.1f : 0.0f);
        }
    }
}

// A step of the cutoff input moves the smoothed cutoff along the glide's
// curve: checked mid-way, not only settled.
TEST_F(FiltAmp, CutoffGlidesToAStep)
{
    tune(0.2, 0.5);
    stub_module* cv = stubs.back().get();
    switch_on();
    render(4096);
    EXPECT_EQ(m->cutoff, 0.2f);
    cv->out[0].value = 7.0;
    render(1, 1);  // read at this sample's tickIn
    for (int n = 1; n <= 1025; ++n) {
        render(1, 1);
        if (n == 100 || n == 400 || n == 800) {
            EXPECT_NEAR(m->cutoff, glide_at(0.2, 0.7, n), 2e-6) << n;
        }
    }
    EXPECT_EQ(m->cutoff, 0.7f);
}

// Once its ramps and glides have settled a side of the filter is still and
// skips its law while nothing moves: each control that can move it, moved
// alone afterwards, still reaches the value its law gives (the cutoff dial
// 0.2 plus volts / 10, the gain 2 V plus volts, linear, the levels at 0.5).
TEST_F(FiltAmp, AStillFilterFollowsEachControlMovedAlone)
{
    struct {
        const char* what;
        int column;    // a control input at `from` volts, moved to 4 V unless
        double from;   // a dial is given:
        int dial;      // a dial turned to `to`
        uint32_t to;
        float cutoff, level;  // where the cutoff and the amplitude settle
        bool lever = false;   // the gain law flipped to exponential
    } cases[] = {
        {"4 V on 3", M1006_FC_IN3, 0.0, 0, 0, 0.6f, 0.2f},
        {"4 V on 4", M1006_FC_IN4, 0.0, 0, 0, 0.6f, 0.2f},
        {"4 V on 5", M1006_FC_IN5, 0.0, 0, 0, 0.6f, 0.2f},
        {"4 V on 16 at 0.5", M1006_FC_IN16, 0.0, 0, 0, 0.4f, 0.2f},
        {"4 V on 17 at 0.5", M1006_FC_IN17, 0.0, 0, 0, 0.4f, 0.2f},
        {"4 V on 6", M1006_GAIN_IN6, 0.0, 0, 0, 0.2f, 0.6f},
        {"4 V on 7", M1006_GAIN_IN7, 0.0, 0, 0, 0.2f, 0.6f},
        {"4 V on 8", M1006_GAIN_IN8, 0.0, 0, 0, 0.2f, 0.6f},
        {"4 V on 18 at 0.5", M1006_GAIN_IN18, 0.0, 0, 0, 0.2f, 0.4f},
        {"4 V on 19 at 0.5", M1006_GAIN_IN19, 0.0, 0, 0, 0.2f, 0.4f},
        {"cutoff dial to 0.7", 0, 0.0, M1006_FC, FULL / 10 * 7 + 1, 0.7f, 0.2f},
        {"gain dial to 7 V", 0, 0.0, M1006_GAIN, FULL / 10 * 7 + 1, 0.2f, 0.7f},
        // Each input level turned from 0.5 to 1 under 4 V.
        {"level 30 to 1", M1006_FC_IN16, 4.0, M1006_FC_LEVEL6, FULL, 0.6f, 0.2f},
        {"level 31 to 1", M1006_FC_IN17, 4.0, M1006_FC_LEVEL7, FULL, 0.6f, 0.2f},
        {"level 32 to 1", M1006_GAIN_IN18, 4.0, M1006_AMP_LEVEL8, FULL, 0.2f, 0.6f},
        {"level 33 to 1", M1006_GAIN_IN19, 4.0, M1006_AMP_LEVEL9, FULL, 0.2f, 0.6f},
        {"exponential law", 0, 0.0, 0, 0, 0.2f, 1e-4f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        turn(filter, M1006_FC, FULL / 5 + 1);
        turn(filter, M1006_GAIN, FULL / 5 + 1);
        for (int level : {M1006_FC_LEVEL6, M1006_FC_LEVEL7, M1006_AMP_LEVEL8, M1006_AMP_LEVEL9})
            turn(filter, level, FULL / 2 + 1);
        stub_module* cv = c.column ? feed(filter, c.column, c.column <= 8 ? 4 : 24, c.from) : nullptr;
        source(IN, 0.02);
        switch_on();
        render(4096);
        // Before the move: 2 V from a lower column at 0.5.
        const bool on_cutoff = c.column == M1006_FC_IN16 || c.column == M1006_FC_IN17;
        const bool on_gain = c.column == M1006_GAIN_IN18 || c.column == M1006_GAIN_IN19;
        ASSERT_NEAR(m->cutoff, c.from != 0.0 && on_cutoff ? 0.4f : 0.2f, 1e-6);
        ASSERT_NEAR(m->level, c.from != 0.0 && on_gain ? 0.4f : 0.2f, 1e-6);
        ASSERT_TRUE(m->cutoff_still && m->gain_still);  // the skipping path is the one tested
        if (c.dial)
            turn(filter, c.dial, c.to);
        else if (cv)
            cv->out[0].value = 4.0;
        if (c.lever)
            press(filter, M1006_AMP_MODE);
        render(4096);
        EXPECT_NEAR(m->cutoff, c.cutoff, 1e-6);
        EXPECT_NEAR(m->level, c.level, c.level * 1e-5);
    }
}

// A side whose sum is held at its end stays where it is while a level ramp
// brings the sum back within the range: it must not become still before
// the ramp ends (9 V at level 1, past the end, then level 0.5).
TEST_F(FiltAmp, AHeldSideIsNotStillWhileALevelRamps)
{
    struct {
        const char* what;
        int column, dial;
        float cutoff, level;  // where they settle: 0.2 + 0.45, (2 + 4.5) / 10
    } cases[] = {
        {"level 31 under 9 V on 17", M1006_FC_IN17, M1006_FC_LEVEL7, 0.65f, 1.0f},
        {"level 33 under 9 V on 19", M1006_GAIN_IN19, M1006_AMP_LEVEL9, 1.0f, 0.65f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const bool cutoff_side = c.column == M1006_FC_IN17;
        turn(filter, M1006_FC, cutoff_side ? FULL / 5 + 1 : FULL);
        turn(filter, M1006_GAIN, cutoff_side ? FULL : FULL / 5 + 1);
        turn(filter, c.dial, FULL);
        feed(filter, c.column, 24, 9.0);
        source(IN, 0.02);
        switch_on();
        render(4096);
        ASSERT_EQ(m->cutoff, 1.0f);
        ASSERT_EQ(m->level, 1.0f);
        ASSERT_TRUE(m->cutoff_still && m->gain_still);
        turn(filter, c.dial, FULL / 2 + 1);
        render(4096);
        EXPECT_NEAR(m->cutoff, c.cutoff, 1e-6);
        EXPECT_NEAR(m->level, c.level, 1e-5);
    }
}

// The resonance dial turned on a still filter reaches the coefficients.
TEST_F(FiltAmp, AStillFilterTakesANewResonance)
{
    tune(0.5, 0.5);
    switch_on();
    render(4096);
    ASSERT_TRUE(m->cutoff_still);
    turn(filter, M1006_RES, FULL);
    render(2048);
    const ladder_coefficients c = ladder_coefficients_of(m->cutoff, 1.5f);
    EXPECT_EQ(m->coef.q, c.q);
    EXPECT_EQ(m->coef.k, c.k);
}

// Whatever the settings and inputs, column 20 gets at most 10 V and never a
// number that is not finite.
TEST_F(FiltAmp, OutputIsLimitedForAnySetting)
{
    for (int law = 0; law < 2; ++law) {
        SCOPED_TRACE(law);
        TearDown();
        SetUp();
        if (law)
            press(filter, M1006_AMP_MODE);
        turn(filter, M1006_RES, FULL);
        for (int id = M1006_AUDIO_LEVEL2; id <= M1006_AMP_LEVEL9; ++id)
            turn(filter, id, FULL);
        for (int column : {M1006_AUDIO_IN12, M1006_AUDIO_IN13, M1006_AUDIO_IN14, M1006_AUDIO_IN15})
            set_low_connection(filter, column, IN);
        stub_module* in = source(IN, 0.0);
        in->out[0].amplitude = 20.0;  // clipped to 9.99 V on the bus: a square
        in->out[0].freq = 50.0;
        source(5, 9.0);  // cutoff and gain inputs past their ranges
        source(7, 9.0);
        for (int column : {M1006_FC_IN3, M1006_GAIN_IN6, M1006_GAIN_IN8})
            set_upper_connection(filter, column, column <= 5 ? 5 : 7);
        switch_on();
        render(1 << 15);
        EXPECT_EQ(out->nonfinite, 0);
        EXPECT_LE(out->peak, 10.0);
        EXPECT_GT(out->peak, 1.0);
    }
}

// An input that overdrives the output holds it at the limit of its own sign.
TEST_F(FiltAmp, OverdriveHoldsTheOutputAtTheLimitOfItsSign)
{
    struct {
        double volts;  // on all four audio inputs
        double held;
    } cases[] = {{9.99, 10.0}, {-9.99, -10.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        TearDown();
        SetUp();
        for (int id = M1006_AUDIO_LEVEL2; id <= M1006_AUDIO_LEVEL5; ++id)
            turn(filter, id, FULL);
        for (int column : {M1006_AUDIO_IN12, M1006_AUDIO_IN13, M1006_AUDIO_IN14, M1006_AUDIO_IN15})
            set_low_connection(filter, column, IN);
        source(IN, c.volts);
        switch_on();
        render(4096);
        EXPECT_EQ(out->recorded.back(), c.held);
    }
}

// ---- settings, resets and banks ----

TEST_F(FiltAmp, InitAndResetsDifferForTheLevels)
{
    for (int id = M1006_AUDIO_LEVEL2; id <= M1006_AMP_LEVEL9; ++id)
        turn(filter, id, FULL / 4);
    turn(filter, M1006_RES, FULL);
    m->ops.init(filter);
    EXPECT_EQ(m->audio_in2.target, 1.0f);
    EXPECT_EQ(m->amp_in9.target, 1.0f);
    for (level_ramp* kept : {&m->audio_in3, &m->audio_in4, &m->audio_in5, &m->fc_in6, &m->fc_in7,
                             &m->amp_in8})
        EXPECT_NEAR(kept->target, 0.25f, 1e-6);
    EXPECT_EQ(m->res.target, 0.5f);
    EXPECT_EQ(filter->children[M1006_RES].dial.value, 1431655765u);
    EXPECT_NEAR(filter->children[M1006_RES].dial.angle, MIN_ANGLE + 0.33333334f * (MAX_ANGLE - MIN_ANGLE), 1e-6);

    for (int id = M1006_AUDIO_LEVEL2; id <= M1006_AMP_LEVEL9; ++id) {
        m->ops.init_control(&filter->children[id]);
        EXPECT_EQ(filter->children[id].dial.value, 0u) << id;
        EXPECT_EQ(filter->children[id].dial.angle, MIN_ANGLE) << id;
    }
    EXPECT_EQ(m->audio_in2.target, 0.0f);
    EXPECT_EQ(m->amp_in9.target, 0.0f);
}

TEST_F(FiltAmp, FreshBanksHoldTheMadeConnections)
{
    vob* fresh = make(make_m1006, free_m1006);
    module_state* f = fresh->panel.module;
    f->ops.init_banks(f);
    f->ops.init(fresh);
    EXPECT_EQ(f->bus_code[M1006_OUT], 0);
    current_bank = 1;
    f->ops.recall_settings(f, 2);
    EXPECT_EQ(f->bus_code[M1006_AUDIO_IN12], 32);
    EXPECT_EQ(f->bus_code[M1006_GAIN_IN19], 29);
    EXPECT_EQ(f->bus_code[M1006_OUT], 40);
}

TEST_F(FiltAmp, SettingsRoundTripAndBadSlots)
{
    turn(filter, M1006_FC, FULL / 3);
    turn(filter, M1006_GAIN, FULL / 4);
    turn(filter, M1006_RES, FULL);
    turn(filter, M1006_FC_LEVEL7, FULL / 5);
    press(filter, M1006_AMP_MODE);
    auto first = saved();
    EXPECT_NEAR(first[M1006_GAIN].d, 0.25, 1e-6) << "the gain saves its position";
    EXPECT_NEAR(first[M1006_RES].d, 1.5, 1e-6) << "the resonance saves its value";
    EXPECT_EQ(first[M1006_AMP_MODE].i, 0);
    m->ops.init(filter);
    m->ops.load_settings(filter, first.data());
    auto second = saved();
    for (int id = M1006_FC; id <= M1006_AMP_LEVEL9; ++id) {
        if (id == M1006_AMP_MODE)
            EXPECT_EQ(first[id].i, second[id].i);
        else
            EXPECT_NEAR(first[id].d, second[id].d, 1e-6) << id;
    }
    EXPECT_EQ(m->gain.target, 2.5f);

    const double inf = INFINITY;
    struct {
        int slot;
        double value;
        level_ramp m1006_state::*ramp;
        float target;
    } cases[] = {
        {M1006_FC, NAN, &m1006_state::fc, 1.0f},        {M1006_FC, -3.0, &m1006_state::fc, 0.0f},
        {M1006_GAIN, NAN, &m1006_state::gain, 10.0f},   {M1006_GAIN, inf, &m1006_state::gain, 10.0f},
        {M1006_RES, NAN, &m1006_state::res, 0.5f},      {M1006_RES, 9.0, &m1006_state::res, 1.5f},
        {M1006_RES, -inf, &m1006_state::res, 0.0f},     {M1006_AUDIO_LEVEL3, 4.0, &m1006_state::audio_in3, 1.0f},
        {M1006_AMP_LEVEL9, NAN, &m1006_state::amp_in9, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        auto slots = saved();
        slots[c.slot].d = c.value;
        slots[M1006_AMP_MODE].i = 3;
        slots[M1006_OUT].i = 12;  // an upper bus on a lower column
        m->ops.load_settings(filter, slots.data());
        EXPECT_EQ((m->*c.ramp).target, c.target);
        EXPECT_TRUE(std::isfinite(filter->children[c.slot].dial.angle));
        EXPECT_EQ(m->amp_mode, 0);
        EXPECT_EQ(m->bus_code[M1006_OUT], 0);
    }
}

// The noise table's index steps once a sample and wraps at the table's end,
// seen one sample at a time across each wrap.
TEST_F(FiltAmp, TheNoiseIndexStepsModuloItsTable)
{
    switch_on();
    const int32_t start = m->noise_index;
    long n = 0;
    for (int step : {1, 62, 1, 1, 4000, 28, 1, 1, 1, 1, 1, 1, 60, 4096, 8191, 1, 1}) {
        render(step, std::min(step, 256));
        n += step;
        ASSERT_EQ(m->noise_index, (start + n) % NOISE_TABLE_SIZE) << n;
    }
}

TEST_F(FiltAmp, ControlMessagesAndPowerKeepTheFilterState)
{
    relativecontrol = 0;
    send(filter, M1006_RES, 1.0);
    EXPECT_EQ(m->res.target, 1.5f);
    send(filter, M1006_GAIN, 0.5);
    EXPECT_EQ(m->gain.target, 5.0f);
    send(filter, M1006_AMP_MODE, 0.3);
    EXPECT_EQ(m->amp_mode, 0);
    EXPECT_EQ(filter->children[M1006_AMP_MODE].state, 0);
    send(filter, M1006_FC, NAN);
    EXPECT_EQ(m->fc.target, 1.0f);
    EXPECT_EQ(m->last_touched, 0);

    stub_module* in = source(IN, 0.0);
    in->out[0].amplitude = 2.0;
    in->out[0].freq = 440.0;
    switch_on();
    render(4096);
    const ladder_filter kept = m->filter;
    press(power, M1002_OFF);
    render(1024);
    EXPECT_EQ(std::memcmp(&kept, &m->filter, sizeof kept), 0);
    press(power, M1002_ON);
    EXPECT_EQ(m->running, 1);
}

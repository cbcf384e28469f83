#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "engine/numeric.h"
#include "spectrum.h"

TEST(FastExp, MatchesItsPolynomialAndStaysNearTheExponential)
{
    // At 0 only the constant term remains: 0.99999636^32 by five squarings.
    float p = 0.99999636f;
    for (int i = 0; i < 5; ++i)
        p = p * p;
    EXPECT_EQ(fast_exp(0.0f), p);
    EXPECT_NEAR(fast_exp(0.0f), 0.99988f, 1e-5f);

    EXPECT_NEAR(fast_exp(-12.0f) / std::exp(-12.0), 1.0, 0.14);
    // On the glides' range it stays within 3e-4 of e^u.
    for (float u = -12.0f; u <= 0.0f; u += 0.125f)
        EXPECT_NEAR(fast_exp(u), std::exp((double)u), 3e-4) << "u = " << u;
}

struct glide {
    float level = 0, target = 0, A = 0, B = 0, t = 0;
    float step(float x, float dt = 0.01171875f)
    {
        t += dt;
        return glide_step(level, target, A, B, t, dt, x);
    }
};

TEST(LevelGlide, ReachesTheTargetExactlyOnThe1025thStep)
{
    glide g;
    const float dt = 0.01171875f;
    const float first = g.step(1.0f);
    EXPECT_EQ(first, 1.0f - (1.0f + dt) * fast_exp(-dt));
    EXPECT_NEAR(first, 0.000189f, 0.000001f);

    float prev = first;
    for (int i = 2; i <= 1024; ++i) {
        float v = g.step(1.0f);
        EXPECT_GE(v, prev) << "step " << i;  // critically damped: no overshoot
        prev = v;
    }
    EXPECT_LT(prev, 1.0f);
    EXPECT_EQ(g.step(1.0f), 1.0f);
}

TEST(LevelGlide, NewTargetKeepsTheSlope)
{
    glide g;
    float before = 0, last = 0;
    for (int i = 0; i < 200; ++i) {
        before = last;
        last = g.step(1.0f);
    }
    const float rising = last - before;
    ASSERT_GT(rising, 0.0f);
    // Turning back toward 0 first keeps rising, then comes down and settles.
    const float next = g.step(0.0f);
    // (A restart without the carried slope would step by about 0.)
    EXPECT_GT(next - last, 0.85f * rising);
    float v = next;
    for (int i = 0; i < 1024; ++i)
        v = g.step(0.0f);
    EXPECT_EQ(v, 0.0f);
}

// The glide's curve written out plainly: every exponential from fast_exp at
// the time in force.
struct plain_glide {
    float level = 0, target = 0, A = 0, B = 0, t = 0;
    float step(float x, float dt)
    {
        t += dt;
        if (x != target) {
            const float e = t > 12.0f ? 0.0f : (B * (t - 1.0f) + A) * fast_exp(-t);
            t = dt;
            target = x;
            A = x - level;
            B = A - e;
        }
        level = t > 12.0f ? target : target - (t * B + A) * fast_exp(-t);
        return level;
    }
};

// A target that moves every sample restarts the glide every sample (the
// case where the exponentials are constants), then one that holds for a
// while and moves again: bit for bit the plain curve's, with the step a
// constant of the code (the modules') and one known only at run time.
TEST(LevelGlide, EveryRestartGivesThePlainCurvesBits)
{
    volatile float runtime_dt = 0.01171875f;
    for (const bool constant_step : {true, false}) {
        SCOPED_TRACE(constant_step ? "constant step" : "run-time step");
        glide g;
        plain_glide p;
        for (int i = 0; i < 3000; ++i) {
            // Moving for 400 samples, held for 1200 (settling), moving again.
            const float x = i < 400 || i >= 1600 ? std::sin(0.01f * (float)i) : 0.25f;
            const float got = constant_step ? g.step(x) : g.step(x, runtime_dt);
            const float want = p.step(x, 0.01171875f);
            ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << "sample " << i;
        }
    }
}

TEST(StepTables, MatchTheirFigures)
{
    make_step_tables();
    ASSERT_NE(impulse, nullptr);
    ASSERT_NE(tri_impulse, nullptr);
    EXPECT_EQ(impulse[STEP_TABLE_SIZE - 1], 5.0);
    EXPECT_NEAR(impulse[0], 1.01e-7, 0.01e-7);
    EXPECT_NEAR(impulse[3072], 0.356, 0.0005);
    EXPECT_NEAR(tri_impulse[STEP_TABLE_SIZE - 1], 9.37e-5, 0.005e-5);
    for (int j = 1; j < STEP_TABLE_SIZE; ++j)
        ASSERT_GT(impulse[j], impulse[j - 1]) << "j = " << j;
    // The triangle table is the running sum of the step scaled by 233 * 2^-34.
    double sum = 0;
    for (int j = 0; j < STEP_TABLE_SIZE; ++j)
        sum += impulse[j] * 1.3562384992837906e-08;
    EXPECT_NEAR(tri_impulse[STEP_TABLE_SIZE - 1], sum, 1e-15);
    free_step_tables();
    EXPECT_EQ(impulse, nullptr);
}

TEST(StepTables, WindowSeriesUsesShiftedFactorials)
{
    // q = 1: 1 + 1 + 1 + 1/4 + 1/36 + 1/576 + ... (a textbook I0(2) is 2.2796).
    double expected = 0, c = 1;
    for (int k = 0; k < 10; ++k) {
        if (k >= 2)
            c *= k - 1;
        expected += 1.0 / (c * c);
    }
    EXPECT_NEAR(I0(2.0), expected, 1e-12);
    EXPECT_NEAR(I0(2.0), 3.2795853, 1e-6);
    EXPECT_EQ(I0(0.0), 1.0);
}

TEST(Random, DefaultSeedGivesTheReferenceSequence)
{
    mt64_state s;  // unseeded: seeds itself with 5489 at the first draw
    EXPECT_EQ(mt64_next(s), 14514284786278117030ULL);
    for (int i = 2; i < 10000; ++i)
        mt64_next(s);
    EXPECT_EQ(mt64_next(s), 9981545732273789042ULL);  // the 10000th output
}

TEST(Random, SeededGeneratorFollowsTheReference)
{
    for (uint64_t seed : {0ULL, 1ULL, 5489ULL, 1734567890ULL, 0xFFFFFFFFFFFFFFFFULL}) {
        std::mt19937_64 ref(seed);
        init_genrand64(seed);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(genrand64_int64(), ref()) << "seed " << seed << " draw " << i;
    }
}

TEST(Random, MainThreadDrawsLeaveTheAudioSequenceAlone)
{
    std::mt19937_64 ref(1234);
    init_genrand64(1234);
    for (int i = 0; i < 1000; ++i) {
        double c = main_genrand64_real1();
        ASSERT_GE(c, 0.0);
        ASSERT_LE(c, 1.0);
        const uint64_t expected = ref();
        ASSERT_EQ(genrand64_real1(), (double)(expected >> 11) * (1.0 / 9007199254740991.0));
    }
}

TEST(PinkNoise, FallsThreeDecibelsPerOctave)
{
    const int n = 1 << 18;
    std::vector<float> buf(n);
    pinkNoise_Update(buf.data(), n / 2);  // two calls continue one stream
    pinkNoise_Update(buf.data() + n / 2, n / 2);
    std::vector<double> x(buf.begin(), buf.end());
    auto p = power_spectrum(x, 8192);
    // Octave bands from 200 Hz to 25.6 kHz at 96000 Hz: -3 dB per octave
    // overall, each octave within 1 dB of it.
    std::vector<double> bands;
    for (double f = 200; f < 25600; f *= 2)
        bands.push_back(band_db(p, 96000, f, 2 * f));
    const double slope = (bands.back() - bands.front()) / (double)(bands.size() - 1);
    EXPECT_NEAR(slope, -3.0, 0.3);
    for (size_t i = 1; i < bands.size(); ++i)
        EXPECT_NEAR(bands[i] - bands[i - 1], -3.0, 1.0) << "octave " << i;
    double peak = 0;
    for (float v : buf)
        peak = std::max(peak, (double)std::fabs(v));
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(peak, 5.0);
}

TEST(RoundTo, RoundsHalvesAwayFromZero)
{
    struct {
        float x, step, expected;
    } cases[] = {
        {7.5f, 1.0f, 8.0f},  {-7.5f, 1.0f, -8.0f}, {7.49f, 1.0f, 7.0f}, {0.0f, 1.0f, 0.0f},
        {2.37f, 0.1f, 2.4f}, {-2.37f, 0.1f, -2.4f}, {12.3f, 5.0f, 10.0f}, {12.5f, 5.0f, 15.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(round_to(c.x, c.step), c.expected) << c.x << " by " << c.step;
}

// A double compared with float_threshold(t) answers as the double taken as
// a float and compared with t, at the rounding midpoint below t and every
// double near it, for a threshold whose last bit is even (the midpoint
// rounds up to t) and one whose last bit is odd (it rounds down), and for
// the values that are no number or out of the float's range.
TEST(FloatThreshold, AnswersAsTheFloatComparison)
{
    const float thresholds[] = {8.0f, 1.7999999523f, 3.3f, 0.5f, 1.0e-30f};
    bool even = false, odd = false;
    for (float t : thresholds)
        (std::bit_cast<uint32_t>(t) & 1 ? odd : even) = true;
    ASSERT_TRUE(even && odd);
    std::mt19937_64 rng(61);
    for (float t : thresholds) {
        SCOPED_TRACE(t);
        const double at = float_threshold(t);
        // The midpoint between t and the float below it, taken apart from
        // the helper: both are exact in double.
        const double mid = ((double)std::nextafter(t, 0.0f) + (double)t) / 2.0;
        std::vector<double> values = {mid,
                                      (double)t,
                                      (double)std::nextafter(t, 0.0f),
                                      (double)std::nextafter(t, 1.0e30f),
                                      0.0,
                                      -0.0,
                                      -(double)t,
                                      1.0e300,
                                      -1.0e300,
                                      HUGE_VAL,
                                      -HUGE_VAL,
                                      std::nan("")};
        double below = mid, above = mid;
        for (int k = 0; k < 64; ++k) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, HUGE_VAL);
            values.push_back(below);
            values.push_back(above);
        }
        // Random doubles within a few floats' spacing of t.
        const double spacing = (double)t - (double)std::nextafter(t, 0.0f);
        std::uniform_real_distribution<double> near(-4.0 * spacing, 4.0 * spacing);
        for (int k = 0; k < 10000; ++k)
            values.push_back((double)t + near(rng));
        for (double v : values)
            EXPECT_EQ(v >= at, (float)v >= t) << "at " << std::hexfloat << v;
        // The midpoint itself counts only when it rounds up to t.
        EXPECT_EQ(mid >= at, (std::bit_cast<uint32_t>(t) & 1) == 0);
    }
}

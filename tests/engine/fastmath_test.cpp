#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "engine/fastmath.h"

// The quick forms must give libm's float, bit for bit, everywhere: the
// exhaustive check is bench/fastmath; these tests sample it and pin the rows
// where a mistake would show first.

namespace {

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

struct quick_function {
    const char* name;
    float (*quick)(float);
    float (*libm)(float);
    double (*wide)(float);  // the double the quick path rounds
    float low, high;        // its own range: low < x < high
};

float libm_pow2(float x) { return powf(2.0f, x); }
float libm_pow10(float x) { return powf(10.0f, x); }
double wide_pow2(float x) { return quick_math::pow2_double(x); }
double wide_pow10(float x) { return quick_math::pow2_double((double)x * 3.321928094887362); }

const quick_function FUNCTIONS[] = {
    {"pow2", quick_pow2f, libm_pow2, wide_pow2, -125.0f, 125.0f},
    {"pow10", quick_pow10f, libm_pow10, wide_pow10, -8.0f, 8.0f},
};

}  // namespace

TEST(QuickMath, SameFloatAsLibmOverEveryThousandthFloatOfEachRange)
{
    for (const quick_function& f : FUNCTIONS) {
        int64_t checked = 0, differ = 0;
        const uint32_t top = bits(f.high);
        for (uint32_t b = 0; b < top; b += 1009)
            for (const uint32_t sign : {0u, 0x80000000u}) {
                const float x = std::bit_cast<float>(b | sign);
                ++checked;
                if (bits(f.quick(x)) != bits(f.libm(x)) && differ++ < 5)
                    ADD_FAILURE() << f.name << "(" << std::hexfloat << x << ") = " << f.quick(x)
                                  << ", libm " << f.libm(x);
            }
        EXPECT_EQ(differ, 0) << f.name << " of " << checked;
        EXPECT_GT(checked, 2000000) << f.name;
    }
}

// Where the modules call them: a pitch of 0..10 octaves, a gain of -5..0
// decades; a million each.
TEST(QuickMath, SameFloatAsLibmWhereTheModulesCallThem)
{
    const struct {
        const quick_function& f;
        float low, high;
    } uses[] = {
        {FUNCTIONS[0], 0.0f, 10.0f},
        {FUNCTIONS[1], -5.0f, 0.0f},
    };
    std::mt19937 random(61);
    for (const auto& use : uses) {
        std::uniform_real_distribution<float> in(use.low, use.high);
        int differ = 0;
        for (int i = 0; i < 1000000; ++i) {
            const float x = in(random);
            if (bits(use.f.quick(x)) != bits(use.f.libm(x)) && differ++ < 5)
                ADD_FAILURE() << use.f.name << "(" << std::hexfloat << x << ")";
        }
        EXPECT_EQ(differ, 0) << use.f.name;
    }
}

// Inputs where the double rounded would give the float next to libm's: they
// lie within the window of a midpoint, so libm gives the result.
TEST(QuickMath, NearAMidpointLibmDecides)
{
    const struct {
        int function;
        float x;
    } rows[] = {
        {0, 0x1.001716p+0f},
        {0, 0x1.009092p+0f},
        {1, -0x1.f9928p+2f},
        {1, -0x1.f99052p+2f},
    };
    for (const auto& row : rows) {
        const quick_function& f = FUNCTIONS[row.function];
        const double y = f.wide(row.x);
        // The row is what it says: the double, rounded, is not libm's float.
        ASSERT_NE(bits((float)y), bits(f.libm(row.x))) << f.name << " " << row.x;
        EXPECT_TRUE(quick_math::near_midpoint(y, quick_math::POW_WINDOW)) << f.name << " " << row.x;
        EXPECT_EQ(bits(f.quick(row.x)), bits(f.libm(row.x))) << f.name << " " << row.x;
    }
}

TEST(QuickMath, ExactPowersAndTheEndsOfEachRange)
{
    // Whole exponents give exact powers (2^-124..2^124, 10^0..10^7), which
    // lie on a float, far from any midpoint.
    for (int n = -124; n <= 124; ++n)
        EXPECT_EQ(quick_pow2f((float)n), std::ldexp(1.0f, n)) << n;
    float ten = 1.0f;
    for (int n = 0; n <= 7; ++n, ten *= 10.0f)
        EXPECT_EQ(quick_pow10f((float)n), ten) << n;

    // Each range's ends and the floats either side: libm outside, the quick
    // path inside; the same float either way.
    for (const quick_function& f : FUNCTIONS)
        for (const float end : {f.low, f.high})
            for (const float x : {std::nextafter(end, 0.0f), end, std::nextafter(end, 2.0f * end)})
                EXPECT_EQ(bits(f.quick(x)), bits(f.libm(x))) << f.name << " " << std::hexfloat << x;
}

TEST(QuickMath, ZerosSubnormalsInfinitiesAndNaN)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const struct {
        int function;
        float x;
        float expected;
    } rows[] = {
        {0, 0.0f, 1.0f},  {0, -0.0f, 1.0f}, {0, tiny, 1.0f}, {0, -tiny, 1.0f},
        {0, inf, inf},    {0, -inf, 0.0f},  {0, 200.0f, inf}, {0, -200.0f, 0.0f},
        {1, 0.0f, 1.0f},  {1, -tiny, 1.0f}, {1, inf, inf},    {1, -inf, 0.0f},
    };
    for (const auto& row : rows) {
        const quick_function& f = FUNCTIONS[row.function];
        EXPECT_EQ(bits(f.quick(row.x)), bits(row.expected)) << f.name << " " << row.x;
    }
    for (const quick_function& f : FUNCTIONS)
        EXPECT_TRUE(std::isnan(f.quick(nan))) << f.name;
}

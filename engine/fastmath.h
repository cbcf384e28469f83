// The same floats as libm's powf(2, x) and powf(10, x), for about 40
// instructions a call instead of 70. Each works 2^t out in double precision
// (relative error below 1e-13) and rounds it to float. Where that double lies
// within POW_WINDOW of the midpoint between two floats, libm's own error could
// round it the other way, so libm gives the result there; it does outside the
// range each function was checked over too, and for NaN and infinities.
// Every float of each range gives libm's float (bench/fastmath checks them
// all), so a law that used powf keeps every output bit.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>


namespace quick_math {

// 2^(j/64), j = 0..63, correctly rounded.
inline constexpr double POW2_64THS[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0,
    0x1.0874518759bc8p+0, 0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0,
    0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0, 0x1.172b83c7d517bp+0,
    0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0,
    0x1.2d285a6e4030bp+0, 0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0,
    0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0, 0x1.3dea64c123422p+0,
    0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0,
    0x1.56f4736b527dap+0, 0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0,
    0x1.6247eb03a5585p+0, 0x1.6623882552225p+0, 0x1.6a09e667f3bcdp+0,
    0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0,
    0x1.868d99b4492edp+0, 0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0,
    0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0, 0x1.9c49182a3f090p+0,
    0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0,
    0x1.bcc1e904bc1d2p+0, 0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0,
    0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0, 0x1.d5818dcfba487p+0,
    0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0,
    0x1.fa7c1819e90d8p+0,
};

// The low 29 bits of a double's significand are where it lies between two
// floats (of the normal range): 2^28 is the midpoint, 2^29 a whole last
// place. libm's powf rounds the other way from the exact value only near a
// midpoint: bench/fastmath finds it at most 1/590 of a last place away. The
// window, 1/256, is more than twice that.
constexpr uint64_t LOW_BITS = (uint64_t{1} << 29) - 1;
constexpr uint64_t MIDPOINT = uint64_t{1} << 28;
constexpr uint64_t POW_WINDOW = uint64_t{1} << 21;  // 1/256 of a last place

inline bool near_midpoint(double y, uint64_t window)
{
    const uint64_t low = std::bit_cast<uint64_t>(y) & LOW_BITS;
    return low - (MIDPOINT - window) <= 2 * window;  // wraps when below
}

// 2^t for |t| < 125: t = k/64 + r with |r| <= 1/128; 2^(k/64) from the
// table and the exponent field, 2^r by its series to r^4 (its remainder is
// below 4e-14).
inline double pow2_double(double t)
{
    constexpr double SHIFT = 0x1.8p46;  // its last place is 1/64
    const double kd = t + SHIFT;
    const int64_t k = (int64_t)(std::bit_cast<uint64_t>(kd) - std::bit_cast<uint64_t>(SHIFT));
    const double r = t - (kd - SHIFT);
    const double p =
        1.0 + r * (0.6931471805599453 +
                   r * (0.24022650695910072 + r * (0.05550410866482158 + r * 0.009618129107628477)));
    const uint64_t scale = std::bit_cast<uint64_t>(POW2_64THS[k & 63]) + ((uint64_t)(k >> 6) << 52);
    return std::bit_cast<double>(scale) * p;
}

}  // namespace quick_math

// powf(2, x).
inline float quick_pow2f(float x)
{
    if (!(std::fabs(x) < 125.0f))  // also NaN
        return powf(2.0f, x);
    const double y = quick_math::pow2_double(x);
    if (quick_math::near_midpoint(y, quick_math::POW_WINDOW))
        return powf(2.0f, x);
    return (float)y;
}

// powf(10, x).
inline float quick_pow10f(float x)
{
    constexpr double LOG2_10 = 3.321928094887362;
    if (!(std::fabs(x) < 8.0f))  // also NaN
        return powf(10.0f, x);
    const double y = quick_math::pow2_double((double)x * LOG2_10);
    if (quick_math::near_midpoint(y, quick_math::POW_WINDOW))
        return powf(10.0f, x);
    return (float)y;
}

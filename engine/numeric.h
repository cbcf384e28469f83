// Small numeric pieces shared by the engine and the modules: the polynomial
// exponential, the critically damped level glide, the band-limited step tables,
// the 64-bit random generators, a pink-noise filler and tip rounding.
#pragma once

#include <bit>
#include <cstdint>

// Stand-in for e^u, mostly on -12 <= u <= 0: a cubic raised to the 32nd power
// by five squarings, all in single precision and in exactly this order.
inline float fast_exp(float u)
{
    float p = ((5.949053e-6f * u + 4.8274797e-4f) * u + 0.031261317f) * u + 0.99999636f;
    p = p * p;
    p = p * p;
    p = p * p;
    p = p * p;
    p = p * p;
    return p;
}

// The least double v for which (float)v >= t, for a positive normal float
// t: a double input compared with it gives the answer of converting the
// input to float and comparing that with t, without the conversion (a NaN
// fails both). Halfway between t and the float below it the conversion
// rounds to the even one of the two, so the midpoint itself counts when t
// is even, and the next double above it when t is odd.
constexpr double float_threshold(float t)
{
    const uint32_t bits = std::bit_cast<uint32_t>(t);
    const double mid = ((double)std::bit_cast<float>(bits - 1) + (double)t) * 0.5;  // exact
    return (bits & 1) == 0 ? mid : std::bit_cast<double>(std::bit_cast<uint64_t>(mid) + 1);
}

// One step of a critically damped glide level(t) = target - (A + B t) e^-t.
// The caller has already advanced t by its step. A new target restarts the
// curve at time t0 from the present level, keeping the present slope.
// Settled (level == target exactly) once t passes 12.
//
// An input that moves every sample restarts the glide every sample: the
// restart then always meets t = 2 t0 (t0 when it restarted, plus the
// caller's step t0) and starts the new curve at t0. With the step a
// constant (every module's), both exponentials are that constant's, worked
// out by fast_exp itself when the function is compiled inline: the same
// bits, without the two polynomials and ten squarings each sample.
[[gnu::always_inline]] inline float glide_step(float& level, float& target, float& A, float& B,
                                               float& t, float t0, float x)
{
    if (x != target) {  // also true when either is not a number
        float e = 0.0f;
        if (!(t > 12.0f))
            e = (B * (t - 1.0f) + A) * (t == t0 + t0 ? fast_exp(-(t0 + t0)) : fast_exp(-t));
        t = t0;
        target = x;
        A = x - level;
        B = A - e;
        level = t0 > 12.0f ? target : target - (t0 * B + A) * fast_exp(-t0);
        return level;
    }
    if (t > 12.0f)
        level = target;
    else
        level = target - (t * B + A) * fast_exp(-t);
    return level;
}

// Band-limited step tables: the rising half of a 10 V step (6144 doubles,
// ending at exactly 5.0) and its scaled running sum. Built by
// make_step_tables() when the audio path opens, read-only afterwards.
constexpr int STEP_TABLE_SIZE = 6144;
extern double* impulse;
extern double* tri_impulse;

double I0(double y);
void kaiser(double* out, double beta);  // 12289 points
void make_segment(double* table);       // fills 6144 doubles
void make_tri_segment(double* dst, const double* src);
void make_step_tables();
void free_step_tables();

// MT19937-64. The state is advanced 312 words at a time, and that batch is
// tempered at once into `out`; a draw takes the next tempered word, so the
// sequence is the generator's own.
struct mt64_state {
    uint64_t mt[312];
    int mti = 313;  // 313: not seeded yet; 312: the batch is used up
    uint64_t out[312];
};
void mt64_seed(mt64_state& s, uint64_t seed);
// Seeds an unseeded state with the default seed, advances the state by one
// batch and tempers it; mti becomes 0.
void mt64_refill(mt64_state& s);
inline uint64_t mt64_next(mt64_state& s)
{
    if (s.mti >= 312) [[unlikely]]
        mt64_refill(s);
    return s.out[s.mti++];
}

// The audio thread's generator (noise and random modules). Seeding it also
// seeds the main thread's generator, so the two threads never share a state.
extern mt64_state audio_rng;
void init_genrand64(uint64_t seed);
inline uint64_t genrand64_int64() { return mt64_next(audio_rng); }
// [0, 1], both ends included.
inline double genrand64_real1()
{
    return (double)(genrand64_int64() >> 11) * (1.0 / 9007199254740991.0);
}
// The main thread's generator (wire colours).
double main_genrand64_real1();

// Fills n floats with pink noise, continuing from the previous call.
void pinkNoise_Update(float* buffer, int n);

// x rounded to the nearest multiple of step, halves away from zero.
float round_to(float x, float step);

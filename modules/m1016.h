// Dual noise and random voltage generator 1016: two sections, each with a
// noise source (off, white, pink) and a random voltage source (pink noise
// through the filter bank a second time), on four lower matrix columns.
#pragma once

#include <emmintrin.h>

#include "engine/controls.h"
#include "engine/module.h"

// The filter bank: seven one-pole low-passes of unity gain at 0 Hz, their
// cut-offs a factor of 4 apart, weighted so the sum falls 3 dB per octave.
// The states are kept in pairs (s[7] stays 0) so each sample loads them as
// it stored them the sample before.
struct noise_filter {
    alignas(16) double s[8];
};
// Each table has an eighth entry 0 for the unused lane.
extern const double noise_filter_p[8];
extern const double noise_filter_g[8];
extern const double noise_filter_h[8];

// One sample of the bank: advance every stage with `in`, return the weighted
// sum h0 s0 + h1 s1 + ... + h6 s6, added in that order. Two stages at a time,
// each lane the same multiplies and add as one stage alone, so the result
// is the plain law's to the bit.
// The weighted states stay in registers: each pair's upper lane is moved
// down to be added in turn (the sum's order as above), so the step needs no
// stack frame.
inline double noise_filter_step(noise_filter& f, double in)
{
    const __m128d x = _mm_set1_pd(in);
    __m128d w[4];
    for (int k = 0; k < 8; k += 2) {
        const __m128d s = _mm_add_pd(_mm_mul_pd(_mm_load_pd(noise_filter_p + k), _mm_load_pd(f.s + k)),
                                     _mm_mul_pd(_mm_load_pd(noise_filter_g + k), x));
        _mm_store_pd(f.s + k, s);
        w[k / 2] = _mm_mul_pd(_mm_load_pd(noise_filter_h + k), s);
    }
    const auto upper = [](__m128d v) {
        return _mm_castsi128_pd(_mm_shuffle_epi32(_mm_castpd_si128(v), 0xEE));
    };
    __m128d sum = _mm_add_sd(w[0], upper(w[0]));
    sum = _mm_add_sd(sum, w[1]);
    sum = _mm_add_sd(sum, upper(w[1]));
    sum = _mm_add_sd(sum, w[2]);
    sum = _mm_add_sd(sum, upper(w[2]));
    sum = _mm_add_sd(sum, w[3]);
    return _mm_cvtsd_f64(sum);
}

// Both sections' banks of one kind (pink or random) together, while both
// run: stage k of section A in the lower lane of pair k, of section B in the
// upper (s[2k], s[2k + 1]). The coefficient tables hold each stage's value
// twice.
struct noise_filter_pair {
    alignas(16) double s[14];
};
extern const double noise_pair_p[14];
extern const double noise_pair_g[14];
extern const double noise_pair_h[14];

// One sample of both banks: `in` holds section A's input in the lower lane
// and B's in the upper; the result holds their weighted sums likewise. Each
// lane runs the plain law's operations in its order (the states p s + g in,
// the sum h0 s0 + h1 s1 + ... + h6 s6), so each is noise_filter_step's
// result to the bit.
// The tables are read through pointers the compiler cannot see into (an
// empty asm): knowing each value twice, it would load one and copy it into
// the other lane, two instructions for each coefficient instead of an
// operand of the multiply.
inline __m128d noise_filter_pair_step(noise_filter_pair& f, __m128d in)
{
    const double* p = noise_pair_p;
    const double* g = noise_pair_g;
    const double* h = noise_pair_h;
    asm("" : "+r"(p), "+r"(g), "+r"(h));
    __m128d sum = _mm_setzero_pd();
    for (int k = 0; k < 14; k += 2) {
        const __m128d s = _mm_add_pd(_mm_mul_pd(_mm_load_pd(p + k), _mm_load_pd(f.s + k)),
                                     _mm_mul_pd(_mm_load_pd(g + k), in));
        _mm_store_pd(f.s + k, s);
        const __m128d w = _mm_mul_pd(_mm_load_pd(h + k), s);
        sum = k == 0 ? w : _mm_add_pd(sum, w);
    }
    return sum;
}

// Moves two sections' bank states into the paired shape, and back.
inline void pair_filters(noise_filter_pair& pair, const noise_filter& a, const noise_filter& b)
{
    for (int k = 0; k < 7; ++k) {
        pair.s[2 * k] = a.s[k];
        pair.s[2 * k + 1] = b.s[k];
    }
}

inline void split_filters(const noise_filter_pair& pair, noise_filter& a, noise_filter& b)
{
    for (int k = 0; k < 7; ++k) {
        a.s[k] = pair.s[2 * k];
        b.s[k] = pair.s[2 * k + 1];
    }
}

// White noise -1..1 from one draw of the audio thread's generator.
double white_noise();

// The output laws: white reaches 12.5 V times the level, pink 8 V times it.
inline double white_out(double white, float level) { return white * 12.5 * level; }
inline double pink_out(double pink, float level) { return 8.0 * pink * level; }

enum : int32_t { NOISE_OFF = 0, NOISE_WHITE = 1, NOISE_PINK = 2 };

struct m1016_state : module_state {
    noise_filter noise_a_filter;
    noise_filter random_a_filter;
    noise_filter noise_b_filter;
    noise_filter random_b_filter;
    int32_t noise_a_mode;
    float noise_a_level;
    int32_t noise_b_mode;
    float noise_b_level;
    int32_t random_a_on;
    level_ramp random_a_level;
    int32_t random_b_on;
    level_ramp random_b_level;
    // While both sections run a bank of one kind, their states live in the
    // pair (the flag set), else each in its own noise_filter.
    noise_filter_pair pink_pair;
    noise_filter_pair random_pair;
    int32_t pink_paired;
    int32_t random_paired;
};

// Face children (control id = child index = settings slot).
enum : int {
    M1016_NOISE_A_OUT = 13,
    M1016_NOISE_B_OUT = 15,
    M1016_RANDOM_A_OUT = 17,
    M1016_RANDOM_B_OUT = 19,
    M1016_NOISE_A_SELECT = 22,
    M1016_NOISE_A_LEVEL = 23,
    M1016_NOISE_A_WHITE_LAMP = 24,
    M1016_NOISE_A_PINK_LAMP = 25,
    M1016_NOISE_B_SELECT = 26,
    M1016_NOISE_B_LEVEL = 27,
    M1016_NOISE_B_WHITE_LAMP = 28,
    M1016_NOISE_B_PINK_LAMP = 29,
    M1016_RANDOM_A_SWITCH = 30,  // state 0 on, 1 off
    M1016_RANDOM_A_LEVEL = 31,
    M1016_RANDOM_A_LAMP = 32,
    M1016_RANDOM_B_SWITCH = 33,
    M1016_RANDOM_B_LEVEL = 34,
    M1016_RANDOM_B_LAMP = 35,
};

void make_m1016(vob* face);
void free_m1016(vob* face);

#include "engine/numeric.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <bit>
#include <cmath>
#include <cstring>

double* impulse = nullptr;
double* tri_impulse = nullptr;

namespace {

constexpr int KERNEL_POINTS = 2 * STEP_TABLE_SIZE + 1;  // 12289

}  // namespace

// Denominator series of the window: sum over k = 0..9 of q^k / c_k^2 with
// q = y^2 / 4, c_0 = 1 and c_k = (k - 1)! for k >= 1.
double I0(double y)
{
    const double q = y * y / 4.0;
    double sum = 0.0;
    double c = 1.0;  // c_k
    for (int k = 0; k < 10; ++k) {
        if (k >= 2)
            c *= (k - 1);
        sum += std::pow(q, k) / (c * c);
    }
    return sum;
}

void kaiser(double* out, double beta)
{
    const double denom = I0(beta);
    for (int n = 0; n < KERNEL_POINTS; ++n) {
        double b = (double)(n - STEP_TABLE_SIZE) / (double)STEP_TABLE_SIZE;
        out[n] = I0(beta * std::sqrt(1.0 - b * b)) / denom;
    }
}

void make_segment(double* table)
{
    double* k = new double[KERNEL_POINTS];
    double* h1 = new double[KERNEL_POINTS];
    double* h2 = new double[KERNEL_POINTS];
    for (int n = 0; n < KERNEL_POINTS; ++n) {
        double x = ((double)(n - STEP_TABLE_SIZE) + 1e-5) * 8.0 / 12288.0;
        double a = x * 0.5235987755982988;
        k[n] = std::sin(a) / a;
    }
    kaiser(h1, 8.3);
    kaiser(h2, 0.5);
    for (int n = 0; n < KERNEL_POINTS; ++n)
        k[n] = k[n] * h1[n];
    for (int n = 0; n < KERNEL_POINTS; ++n)
        k[n] = k[n] * (1.0 - 0.5 * h2[n]);
    for (int n = 1; n < KERNEL_POINTS; ++n)
        k[n] = k[n] + k[n - 1];
    const double total = k[KERNEL_POINTS - 1];
    for (int n = 0; n < KERNEL_POINTS; ++n)
        k[n] = k[n] * 2.0 / total;
    double m = -1.0;
    for (int n = 0; n < STEP_TABLE_SIZE; ++n)
        if (k[n] > m)
            m = k[n];
    for (int j = 0; j < STEP_TABLE_SIZE; ++j)
        table[j] = k[j] / m * 5.0;
    delete[] h2;
    delete[] h1;
    delete[] k;
}

void make_tri_segment(double* dst, const double* src)
{
    for (int j = 0; j < STEP_TABLE_SIZE; ++j)
        dst[j] = src[j] * 1.3562384992837906e-08;
    for (int j = 1; j < STEP_TABLE_SIZE; ++j)
        dst[j] += dst[j - 1];
}

void make_step_tables()
{
    free_step_tables();
    impulse = new double[STEP_TABLE_SIZE];
    tri_impulse = new double[STEP_TABLE_SIZE];
    make_segment(impulse);
    make_tri_segment(tri_impulse, impulse);
}

void free_step_tables()
{
    delete[] impulse;
    delete[] tri_impulse;
    impulse = nullptr;
    tri_impulse = nullptr;
}

// ---- MT19937-64 ----

namespace {

constexpr int NN = 312;
constexpr int MM = 156;
constexpr uint64_t MATRIX_A = 0xB5026F5AA96619E9ULL;
constexpr uint64_t UPPER_MASK = 0xFFFFFFFF80000000ULL;
constexpr uint64_t LOWER_MASK = 0x7FFFFFFFULL;
constexpr uint64_t DEFAULT_SEED = 5489ULL;
// Offset between the seeds of the audio and the main thread's generator.
constexpr uint64_t MAIN_SEED_OFFSET = 0x9E3779B97F4A7C15ULL;

mt64_state main_rng;

}  // namespace

mt64_state audio_rng;

void mt64_seed(mt64_state& s, uint64_t seed)
{
    s.mt[0] = seed;
    for (int i = 1; i < NN; ++i)
        s.mt[i] = 6364136223846793005ULL * (s.mt[i - 1] ^ (s.mt[i - 1] >> 62)) + (uint64_t)i;
    s.mti = NN;
}

#ifdef __SSE2__
namespace {

// Two words of the generator at once, each lane by the scalar steps below:
// the next state word from the word, its successor and the word MM on,
// and a state word tempered.
// The mask 0 - (x & 1) is taken from the successor, whose bit 0 is x's
// (LOWER_MASK keeps it): its low half copied into both halves of the lane
// (a shuffle into a register of its own, so x needs no copy for its shift)
// and bit 0 spread over each half by two shifts. The same mask, two
// instructions fewer a pair.
[[gnu::always_inline]] inline __m128i mt64_twist2(__m128i word, __m128i successor, __m128i far)
{
    const __m128i x = _mm_or_si128(_mm_and_si128(word, _mm_set1_epi64x((long long)UPPER_MASK)),
                                   _mm_and_si128(successor, _mm_set1_epi64x((long long)LOWER_MASK)));
    const __m128i odd = _mm_srai_epi32(_mm_slli_epi32(_mm_shuffle_epi32(successor, 0xA0), 31), 31);
    return _mm_xor_si128(_mm_xor_si128(far, _mm_srli_epi64(x, 1)),
                         _mm_and_si128(odd, _mm_set1_epi64x((long long)MATRIX_A)));
}

[[gnu::always_inline]] inline __m128i mt64_temper2(__m128i y)
{
    y = _mm_xor_si128(y, _mm_and_si128(_mm_srli_epi64(y, 29), _mm_set1_epi64x(0x5555555555555555LL)));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi64(y, 17), _mm_set1_epi64x(0x71D67FFFEDA60000LL)));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi64(y, 37), _mm_set1_epi64x((long long)0xFFF7EEE000000000ULL)));
    return _mm_xor_si128(y, _mm_srli_epi64(y, 43));
}

inline __m128i load2(const uint64_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store2(uint64_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

// The batch two words at a time, each pair tempered as it is made (one
// pass instead of two): the words a pair reads are those the scalar order
// reads, the successor before it is replaced, the word MM on (or NN - MM
// back, already replaced) as it stands then, and the last pair's second
// successor the new word 0.
void mt64_refill(mt64_state& s)
{
    if (s.mti == NN + 1)
        mt64_seed(s, DEFAULT_SEED);
    uint64_t* const mt = s.mt;
    int i = 0;
#pragma GCC unroll 2
    for (; i < NN - MM; i += 2) {
        const __m128i y = mt64_twist2(load2(mt + i), load2(mt + i + 1), load2(mt + i + MM));
        store2(mt + i, y);
        store2(s.out + i, mt64_temper2(y));
    }
#pragma GCC unroll 2
    for (; i < NN - 2; i += 2) {
        const __m128i y = mt64_twist2(load2(mt + i), load2(mt + i + 1), load2(mt + i + (MM - NN)));
        store2(mt + i, y);
        store2(s.out + i, mt64_temper2(y));
    }
    const __m128i successor = _mm_set_epi64x((long long)mt[0], (long long)mt[NN - 1]);
    const __m128i y = mt64_twist2(load2(mt + NN - 2), successor, load2(mt + NN - 2 + (MM - NN)));
    store2(mt + NN - 2, y);
    store2(s.out + NN - 2, mt64_temper2(y));
    s.mti = 0;
}
#else
void mt64_refill(mt64_state& s)
{
    if (s.mti == NN + 1)
        mt64_seed(s, DEFAULT_SEED);
    int i = 0;
    for (; i < NN - MM; ++i) {
        const uint64_t x = (s.mt[i] & UPPER_MASK) | (s.mt[i + 1] & LOWER_MASK);
        s.mt[i] = s.mt[i + MM] ^ (x >> 1) ^ (MATRIX_A & (0 - (x & 1ULL)));
    }
    for (; i < NN - 1; ++i) {
        const uint64_t x = (s.mt[i] & UPPER_MASK) | (s.mt[i + 1] & LOWER_MASK);
        s.mt[i] = s.mt[i + (MM - NN)] ^ (x >> 1) ^ (MATRIX_A & (0 - (x & 1ULL)));
    }
    const uint64_t x = (s.mt[NN - 1] & UPPER_MASK) | (s.mt[0] & LOWER_MASK);
    s.mt[NN - 1] = s.mt[MM - 1] ^ (x >> 1) ^ (MATRIX_A & (0 - (x & 1ULL)));
    for (int k = 0; k < NN; ++k) {
        uint64_t y = s.mt[k];
        y ^= (y >> 29) & 0x5555555555555555ULL;
        y ^= (y << 17) & 0x71D67FFFEDA60000ULL;
        y ^= (y << 37) & 0xFFF7EEE000000000ULL;
        y ^= (y >> 43);
        s.out[k] = y;
    }
    s.mti = 0;
}
#endif

void init_genrand64(uint64_t seed)
{
    mt64_seed(audio_rng, seed);
    mt64_seed(main_rng, seed + MAIN_SEED_OFFSET);
}

double main_genrand64_real1()
{
    if (main_rng.mti == NN + 1)
        mt64_seed(main_rng, DEFAULT_SEED + MAIN_SEED_OFFSET);
    return (double)(mt64_next(main_rng) >> 11) * (1.0 / 9007199254740991.0);
}

// ---- pink noise ----

void pinkNoise_Update(float* buffer, int n)
{
    static uint32_t x = 1;
    static float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (int i = 0; i < n; ++i) {
        x = x * 663608941u;
        float r = std::bit_cast<float>((x >> 9) | 0x40000000u);
        buffer[i] = r - 3.0f;
    }
    for (int i = 0; i < n; ++i) {
        const float v = buffer[i];
        const float a = s1, b = s2, c = s3;
        const float d = ((2.479309f * a + v) - 1.9850127f * b) + 0.5056004f * c;
        buffer[i] = ((0.57735f * d - 1.093526f * a) + 0.553428f * b) - 0.035872f * c;
        s3 = b;
        s2 = a;
        s1 = d;
    }
}

// ---- rounding ----

float round_to(float x, float step)
{
    if (x >= 0.0f) {
        float y = x + 0.5f * step;
        return y - (y - step * std::floor(y / step));
    }
    float y = x - 0.5f * step;
    float z = -y;
    return (z - step * std::floor(z / step)) + y;
}

// Checks the quick forms in engine/fastmath.h against libm over every float
// of the range where each takes its own path, and prints per function: the
// floats checked, how many differ (must be 0), how many went to libm because
// they lay near a rounding midpoint, and how close to a midpoint libm's own
// rounding came where it differs from the double rounded. That last figure,
// in 1/2^29 of a float's last place, must stay well inside the window.
//
// Usage: check_fastmath [pow2|pow10]... (both when none is given)
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/fastmath.h"

namespace {

struct check {
    const char* name;
    float low, high;  // the floats checked: low < x < high
    float (*quick)(float);
    float (*libm)(float);
    double (*wide)(float);      // the double the quick path rounds
    uint64_t window;
};

float libm_pow2(float x) { return powf(2.0f, x); }
float libm_pow10(float x) { return powf(10.0f, x); }
double wide_pow2(float x) { return quick_math::pow2_double(x); }
double wide_pow10(float x) { return quick_math::pow2_double((double)x * 3.321928094887362); }

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

void run(const check& c)
{
    uint64_t checked = 0, differ = 0, fallback = 0, libm_off = 0;
    uint64_t closest_off = 0;  // largest distance from a midpoint where libm rounds the other way
    float first_differ = NAN;
    auto one = [&](float x) {
        if (!(x > c.low && x < c.high))
            return;
        ++checked;
        const float q = c.quick(x), l = c.libm(x);
        if (bits(q) != bits(l)) {
            if (differ++ == 0)
                first_differ = x;
        }
        const double y = c.wide(x);
        if (quick_math::near_midpoint(y, c.window))
            ++fallback;
        if (bits((float)y) != bits(l)) {
            ++libm_off;
            const uint64_t low = std::bit_cast<uint64_t>(y) & quick_math::LOW_BITS;
            const uint64_t off = low > quick_math::MIDPOINT ? low - quick_math::MIDPOINT
                                                            : quick_math::MIDPOINT - low;
            if (off > closest_off)
                closest_off = off;
        }
    };
    const uint32_t top = bits(std::fmax(std::fabs(c.low), std::fabs(c.high)));
    for (uint32_t b = 0; b <= top; ++b) {
        one(std::bit_cast<float>(b));
        one(std::bit_cast<float>(b | 0x80000000u));
    }
    std::printf("%-6s %g..%g: %" PRIu64 " floats checked, %" PRIu64 " differ (first %a), %" PRIu64
                " left to libm near a midpoint (%.4f%%), %" PRIu64
                " where libm rounds the double the other way, at most %" PRIu64
                " from the midpoint (window %" PRIu64 ")\n",
                c.name, (double)c.low, (double)c.high, checked, differ, (double)first_differ, fallback,
                100.0 * (double)fallback / (double)checked, libm_off, closest_off, c.window);
    std::fflush(stdout);
}

const check CHECKS[] = {
    {"pow2", -125.0f, 125.0f, quick_pow2f, libm_pow2, wide_pow2, quick_math::POW_WINDOW},
    {"pow10", -8.0f, 8.0f, quick_pow10f, libm_pow10, wide_pow10, quick_math::POW_WINDOW},
};

}  // namespace

int main(int argc, char** argv)
{
    for (const check& c : CHECKS) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], c.name) == 0;
        if (wanted)
            run(c);
    }
    return 0;
}

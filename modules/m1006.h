// FiltAmp 1006: a four-stage low-pass ladder followed by an amplifier. Four
// audio inputs with levels feed the ladder, which runs twice per sample with
// an input drive that softens with the signal's energy, a soft clipper after
// its second stage and resonance by feedback from its fourth; a small
// decimating filter makes one sample of the two. Cutoff (0..1) and gain
// (0..10 V, linear or exponential) follow the level glide.
#pragma once

#include "engine/controls.h"
#include "engine/module.h"

// ---- the per-sample law ----

// The ladder's coefficients for a cutoff F (0..1) and a resonance r (0..1.5).
struct ladder_coefficients {
    float k;  // stage gain
    float m;  // stage memory, 1 - k
    float q;  // feedback
    float c;  // input scale
};
ladder_coefficients ladder_coefficients_of(float cutoff, float res);

struct ladder_state {
    float stage1, stage2, stage3, stage4;
    float drive_env;  // the input drive's energy, kept within -1..1
};

// x held within -1..1; a NaN stays a NaN.
inline float ladder_hold(float x)
{
    x = x < -1.0f ? -1.0f : x;
    return x > 1.0f ? 1.0f : x;
}

// The soft clipper after the second stage: (1 - x^2 / 3) x within -1..1,
// +/-0.6666666 beyond. The cubic at +/-1 is exactly +/-0.6666666, so it is
// the cubic of x held within -1..1.
inline float ladder_clip(float x)
{
    if (x >= -1.0f && x <= 1.0f) [[likely]]
        return (1.0f - 0.33333334f * (x * x)) * x;
    x = ladder_hold(x);
    return (1.0f - 0.33333334f * (x * x)) * x;
}

// The drive for an energy z: 0.5 z^2 + 1 - z within -1..1, 2.5 below, 0.5
// above: the quadratic of z held within -1..1 (exactly 2.5 and 0.5 at the
// ends), the held energy being also what the ladder keeps.
inline float ladder_drive_held(float z) { return 0.5f * (z * z) + (1.0f - z); }
inline float ladder_drive(float z) { return ladder_drive_held(ladder_hold(z)); }

// The drive's energy after an input e, from the energy z0 the last sub-step
// kept (within -1..1, or NaN): 0.062 e^2 + 0.993 z0 held within -1..1. The
// sum is never below -0.993 (e^2 is +0 or more, or NaN), so only its upper
// end is held; a NaN stays a NaN.
inline float ladder_energy(float e, float z0)
{
    const float z = 0.062f * (e * e) + 0.993f * z0;
    return z > 1.0f ? 1.0f : z;
}

// The energy z after an input e (ladder_energy) with its half h, formed
// beside it rather than after it: 0.031 and 0.4965 are exactly half 0.062
// and 0.993, so each product and the sum are half the energy's to the bit
// wherever they are normal numbers, and the half passes 0.5 exactly when
// the energy passes 1 (one test holds both); a NaN stays a NaN in both.
struct ladder_energies {
    float z, h;
};
inline ladder_energies ladder_energy_halved(float e, float z0)
{
    const float e2 = e * e;
    const float z = 0.062f * e2 + 0.993f * z0;
    const float h = 0.031f * e2 + 0.4965f * z0;
    if (z > 1.0f) [[unlikely]]
        return {1.0f, 0.5f};
    return {z, h};
}

// The drive from the energy z and its half h: h z + (1 - z) is 0.5 (z z) +
// (1 - z) to the bit. Halving is exact, and so is the product of the exact
// half; where h is not exactly z / 2 (below 2^-125, where a half may be
// rounded), both products are below the least subnormal number and add +0
// to 1 - z, as a subnormal product (z below 2^-63) adds nothing to 1 - z.
// It takes one dependent operation less after the energy.
inline float ladder_drive_halved(float z, float h) { return h * z + (1.0f - z); }

// One sub-step with input e; returns the ladder's output.
inline float ladder_substep(ladder_state& s, const ladder_coefficients& c, float e)
{
    const auto [z, h] = ladder_energy_halved(e, s.drive_env);
    const float d = ladder_drive_halved(z, h);
    const float t1 = s.stage1 * c.m + d * e * c.k;
    const float t2 = s.stage2 * c.m + (0.3f * s.stage1 + t1) * c.k;
    const float x = 0.3f * s.stage2 + t2;
    const float t3 = s.stage3 * c.m + ladder_clip(x) * c.k;
    const float t4 = s.stage4 * c.m + (0.3f * s.stage3 + t3) * c.k;
    const float y = 0.3f * s.stage4 + t4;
    s.drive_env = z;
    s.stage1 = t1;
    s.stage2 = t2;
    s.stage3 = t3;
    s.stage4 = t4;
    return y;
}

// Two sub-steps and the decimator: the filter's output for one sample.
struct ladder_filter {
    ladder_state s;
    float feedback;    // output of the previous sample's second sub-step
    float out_prev;    // the decimator's previous output
    float ya_prev;     // output of the previous sample's first sub-step
    float audio_prev;  // the previous sample's input
};

// The state and coefficients are taken into locals, so both sub-steps run
// in registers and store once.
inline float ladder_sample(ladder_filter& f, const ladder_coefficients& c, float audio)
{
    const ladder_coefficients k = c;
    ladder_state s = f.s;
    const float ya = ladder_substep(s, k, k.c * f.audio_prev - k.q * f.feedback);
    const float yb = ladder_substep(s, k, k.c * audio - k.q * ya);
    const float out = 0.57f * (f.feedback + ya) + 0.19f * (f.ya_prev + yb) - 0.52f * f.out_prev;
    f.s = s;
    f.out_prev = out;
    f.feedback = yb;
    f.ya_prev = ya;
    f.audio_prev = audio;
    return out;
}

// ---- the module ----

constexpr int NOISE_TABLE_SIZE = 4096;  // a power of two
static_assert((NOISE_TABLE_SIZE & (NOISE_TABLE_SIZE - 1)) == 0);

struct m1006_state : module_state {
    float in3, in4, in5;  // cutoff inputs, volts / 10
    float in6, in7, in8;  // gain inputs, volts
    float audio_sum;      // the next sample's filter input, volts / 10
    float in16, in17;     // cutoff inputs with levels, volts / 10
    float in18, in19;     // gain inputs with levels, volts
    level_ramp fc;        // cutoff dial 0..1
    float cutoff, cutoff_target, cutoff_a, cutoff_b, cutoff_t;
    level_ramp res;   // 0..1.5
    level_ramp gain;  // volts 0..10
    float level, level_target, glide_a, glide_b, glide_t;
    level_ramp audio_in2, audio_in3, audio_in4, audio_in5;
    level_ramp fc_in6, fc_in7;
    int32_t amp_mode;  // 1 linear, 0 exponential
    level_ramp amp_in8, amp_in9;
    float* noise;  // a faint pink-noise table, kept but not heard
    int32_t noise_index;
    ladder_filter filter;
    float coef_cutoff, coef_res;  // the inputs of `coef`
    ladder_coefficients coef;
    float amp_g, amp_a;  // the gain whose exponential amplitude amp_a holds
    // Set (release) after every ramp_to on a dial ramp and every change of
    // the gain law, from any thread; taken by the next tickOut, which then
    // works out both sides below in full.
    int32_t controls_moved;
    // A side is still once its ramps have settled and its glide has passed
    // its end (t > 12), found by a probe every 64 samples: while its control
    // inputs keep the bits it saw then (the copies below) and nothing moved,
    // its next sample would give the same values again, so tickOut only
    // advances its glide's time. The cutoff side covers the coefficients.
    int32_t cutoff_still, gain_still;
    // The inputs a still side saw, cutoff (3..5, 16, 17) and gain (6..8, 18,
    // 19), laid out as in3..in8 and in16..in19 are, so both sides' are
    // compared at once.
    float seen3, seen4, seen5, seen6, seen7, seen8;
    float seen16, seen17, seen18, seen19;
    double out_scale;  // 20 x level, as the output law scales the ladder's output
};

// Face children (control id = child index = settings slot).
enum : int {
    M1006_FC_IN3 = 3,  // cutoff inputs, volts / 10
    M1006_FC_IN4 = 4,
    M1006_FC_IN5 = 5,
    M1006_GAIN_IN6 = 6,  // gain inputs, volts
    M1006_GAIN_IN7 = 7,
    M1006_GAIN_IN8 = 8,
    M1006_AUDIO_IN12 = 12,  // audio inputs with levels 26..29
    M1006_AUDIO_IN13 = 13,
    M1006_AUDIO_IN14 = 14,
    M1006_AUDIO_IN15 = 15,
    M1006_FC_IN16 = 16,  // cutoff inputs with levels 30 and 31
    M1006_FC_IN17 = 17,
    M1006_GAIN_IN18 = 18,  // gain inputs with levels 32 and 33
    M1006_GAIN_IN19 = 19,
    M1006_OUT = 20,
    M1006_FC = 22,
    M1006_GAIN = 23,
    M1006_RES = 24,
    M1006_AMP_MODE = 25,  // lever: 1 linear, 0 exponential
    M1006_AUDIO_LEVEL2 = 26,
    M1006_AUDIO_LEVEL3 = 27,
    M1006_AUDIO_LEVEL4 = 28,
    M1006_AUDIO_LEVEL5 = 29,
    M1006_FC_LEVEL6 = 30,
    M1006_FC_LEVEL7 = 31,
    M1006_AMP_LEVEL8 = 32,
    M1006_AMP_LEVEL9 = 33,
};

void make_m1006(vob* face);
void free_m1006(vob* face);

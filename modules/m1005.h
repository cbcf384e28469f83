// ModAmp 1005: a voltage-controlled amplifier with two paths. The
// unmodulated path scales audio input A by the unmodulated gain; the
// modulated path multiplies input A by input B (ring modulation) and puts out
// tune + ratio and tune - ratio. Both paths are scaled by the control gain
// (a dial plus control inputs, 0..10 V, under a linear or exponential law)
// smoothed by the level glide.
#pragma once

#include "engine/controls.h"
#include "engine/module.h"

// ---- the per-sample law ----

// The control gain in volts, held within 0..10 (NaN gives 0).
float amp_gain_volts(float sum);
// The amplitude of a gain in volts: g / 10 under the linear law, else
// 10^((g - 10) / 2), so 10 V gives 1 and 0 V gives 10^-5.
float amp_linear(float g);
float amp_exponential(float g);
// The two paths, in volts on the audio output.
inline double unmod_out(float unmod_gain, double in_a, float level)
{
    return (double)unmod_gain * in_a * (double)level;
}
inline double ring_out(double in_a, double in_b, float level)
{
    return in_a * in_b / 10.0 * (double)level;
}

// ---- the module ----

struct m1005_state : module_state {
    double in13;  // audio input A
    double in14;  // audio input B, the modulator
    // in3..in8, in12, in17 and in18 lie in a row: tickIn stores them four
    // at a time.
    float in3, in4, in5, in6, in7, in8;
    float in12;
    float in17, in18;
    level_ramp gain;  // volts 0..10
    float level;      // the glided amplitude
    float level_target;
    float glide_a, glide_b, glide_t;
    level_ramp unmod_gain;  // 0..1
    int32_t mode;           // 1 modulated, 0 unmodulated
    int32_t mod_on;         // the path running now
    level_ramp ratio;       // volts 0..5
    level_ramp tune;        // volts -5..5
    int32_t amp_mode;       // 1 linear, 0 exponential
    level_ramp ampl7;
    level_ramp ampl8;
    float amp_g;  // the gain whose exponential amplitude amp_a holds
    float amp_a;
    // Set (release) after every ramp_to on a dial ramp and every change of
    // the gain law, from any thread; taken by the next tickOut of a still
    // gain side, which then works it out in full.
    int32_t controls_moved;
    // The gain side (its three ramps, the sum, the amplitude and its glide)
    // is still once its ramps have settled and its glide has passed its end
    // (t > 12), found by a probe every 64 samples: while in6, in7, in8, in17
    // and in18 keep the bits it saw then (the copies below) and nothing
    // moved, its next sample gives the same level again, so tickOut only
    // advances the glide's time. `still_wait` is -1 while the side is
    // still, else the samples left to the next probe: one count and one
    // test a sample while the side moves.
    int32_t still_wait;
    float seen6;
    uint64_t seen7_8;    // in7 and in8, as they lie in the record
    uint64_t seen17_18;  // in17 and in18
    // The two path lamps (bit 0 unmodulated, bit 1 modulated) are the path
    // buttons' states, which the pointer and the handlers write too.
    shared_lamps lamps;
};

// Face children (control id = child index = settings slot).
enum : int {
    M1005_GATE_IN = 3,        // at least 8 V runs the modulated path while it lasts
    M1005_UNMOD_TRIGGER = 4,  // at least 1.8 V selects the unmodulated path
    M1005_MOD_TRIGGER = 5,    // at least 1.8 V selects the modulated path
    M1005_GAIN_IN6 = 6,
    M1005_GAIN_IN7 = 7,
    M1005_GAIN_IN8 = 8,
    M1005_GATE_IN12 = 12,  // at least 1.8 V runs the modulated path while it lasts
    M1005_IN_A = 13,
    M1005_IN_B = 14,
    M1005_SUM_OUT = 15,   // tune + ratio
    M1005_DIFF_OUT = 16,  // tune - ratio
    M1005_GAIN_IN17 = 17,
    M1005_GAIN_IN18 = 18,
    M1005_OUT = 19,
    M1005_GAIN = 22,
    M1005_UNMOD_GAIN = 23,
    M1005_AMP_MODE = 24,  // lever: 1 linear, 0 exponential
    M1005_UNMOD = 25,     // button and lamp
    M1005_MOD = 26,       // button and lamp
    M1005_RATIO = 27,
    M1005_TUNE = 28,
    M1005_LEVEL7 = 29,
    M1005_LEVEL8 = 30,
};

void make_m1005(vob* face);
void free_m1005(vob* face);

// Tip validators of the ratio and tune dials.
int validate_ratio_factor(vob* field);
int validate_tune_factor(vob* field);

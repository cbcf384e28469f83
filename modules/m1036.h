// Sample-and-hold 1036: two channels, A and B, each mixing an internal
// random voltage with an input and a scaled input into 0..10 V, holding it
// whenever its internal clock wraps, a trigger input fires or its button is
// pressed, and sending a 10 V pulse of one sample at each sampling. Clock A
// can also sample channel B.
#pragma once

#include <cstdint>

#include "engine/controls.h"
#include "engine/module.h"

// ---- the per-sample law ----

// The clock's frequency exponent in decades: the range and dial position
// (`sh_base_exponent`), plus the shift from the control inputs (zero when
// neither is connected).
float sh_base_exponent(int32_t high_range, float position);
float sh_exponent(int32_t high_range, float position, float shift);
// The shift in decades from the frequency-modulation input (times its depth)
// and the control input (10 V a decade); the two together are averaged.
float sh_shift(bool fm_connected, float fm_volts, float depth, bool cv_connected, float cv_volts);

// The held mix of a channel: 0..10 V.
float sh_signal(double mix);

struct sh_channel {
    float signal;  // the mixed signal, 0..10 V
    int32_t trig_pending;
    float trig_prev;      // upper trigger input, edge mode
    float trig_prev_low;  // lower trigger input
    float held;
    float phase;   // advances 0.375 per sample
    float period;  // 36000 / frequency
    float exponent;  // the one `period` was computed for
    int32_t sample_request;
    float freq_mod;  // depth, 0..0.1 decade per volt
    float freq_pos;  // dial position 0..1
    int32_t range;   // 1 high (10..1000 Hz), 0 low (0.1..10 Hz)
    // sh_base_exponent of the two above, set wherever either moves, so
    // tickIn adds only the shift.
    float base_exponent;
    int32_t clock;   // 1 running
    int32_t trig_level;  // 1 level mode, 0 edge mode
    float int_sig;       // internal random level, 0..10 V
    level_ramp ext_sig;  // scale of the external input, 0..1
};

struct m1036_state : module_state {
    sh_channel a;
    sh_channel b;
    int32_t clock_ab;  // 1: clock A's wraps also sample B
};

// Face children (control id = child index = settings slot).
enum : int {
    M1036_SIGNAL_A = 1,  // upper columns
    M1036_PULSE_A = 2,
    M1036_FREQ_CV_A = 3,
    M1036_TRIG_A = 4,
    M1036_HELD_A = 5,
    M1036_SIGNAL_B = 6,
    M1036_PULSE_B = 7,
    M1036_FREQ_CV_B = 8,
    M1036_TRIG_B = 9,
    M1036_HELD_B = 10,
    M1036_EXT_A = 11,  // lower columns
    M1036_PULSE_LOW_A = 12,
    M1036_FM_A = 13,
    M1036_TRIG_LOW_A = 14,
    M1036_HELD_LOW_A = 15,
    M1036_EXT_B = 16,
    M1036_PULSE_LOW_B = 17,
    M1036_FM_B = 18,
    M1036_TRIG_LOW_B = 19,
    M1036_HELD_LOW_B = 20,
    M1036_FREQ_A = 22,
    M1036_RANGE_A = 23,
    M1036_SINGLE_A = 24,
    M1036_CLOCK_A = 25,  // lever: state 0 runs the clock
    M1036_TRIG_MODE_A = 26,
    M1036_INT_A = 27,
    M1036_EXT_LEVEL_A = 28,
    M1036_FM_DEPTH_A = 29,
    M1036_FREQ_B = 30,
    M1036_RANGE_B = 31,
    M1036_CLOCK_AB = 32,
    M1036_SINGLE_B = 33,
    M1036_CLOCK_B = 34,
    M1036_TRIG_MODE_B = 35,
    M1036_INT_B = 36,
    M1036_EXT_LEVEL_B = 37,
    M1036_FM_DEPTH_B = 38,
};

void make_m1036(vob* face);
void free_m1036(vob* face);

// Tip validators of the two frequency dials.
int validate_freq_a_Hz(vob* field);
int validate_freq_a_BPM(vob* field);
int validate_freq_b_Hz(vob* field);
int validate_freq_b_BPM(vob* field);

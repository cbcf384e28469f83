// Oscillator 1004-T: the 1004-P's pitch section and five waveforms, with a
// switched mix. Each waveform has a three-position switch (off, subtract,
// add); connection 20 carries the mean of the selected waveforms with their
// signs, and has no level.
#pragma once

#include "engine/controls.h"
#include "engine/module.h"
#include "modules/m1004p.h"

// Waveform switch positions.
enum : int32_t { WAVE_OFF = 0, WAVE_SUBTRACT = 1, WAVE_ADD = 2 };

// ---- the per-sample law ----

// The mix of the selected waveforms: each value divided by the number of
// selected waveforms, added (WAVE_ADD) or subtracted (WAVE_SUBTRACT).
inline float wave_mix_term(float v, bool subtract, float count)
{
    const float share = v / count;
    return subtract ? -share : share;
}

// ---- the module ----

struct m1004t_state : osc_state {
    int32_t out_code;  // bus code chosen for connection 20, kept while no waveform is selected
    int32_t sine_on, tri_on, square_on, saw_on, pulse_on;  // WAVE_*
    // The five switches as tickOut reads them, in one word made from the
    // positions by every change of a switch (m1004t_mix_plan): bit k (sine
    // 0, triangle 1, square 2, sawtooth 3, pulse 4) set for a selected
    // waveform, bit 8 + k for one subtracted, the count of the selected ones
    // from bit 16.
    int32_t mix_plan;
};

constexpr int MIX_PLAN_SUBTRACT = 8;
constexpr int MIX_PLAN_COUNT = 16;

// The mix plan of five switch positions (sine to pulse).
inline int32_t m1004t_mix_plan(const int32_t (&positions)[5])
{
    int32_t plan = 0, count = 0;
    for (int k = 0; k < 5; ++k) {
        if (positions[k] == WAVE_OFF)
            continue;
        plan |= 1 << k;
        if (positions[k] != WAVE_ADD)
            plan |= 1 << (MIX_PLAN_SUBTRACT + k);
        ++count;
    }
    return plan | count << MIX_PLAN_COUNT;
}

// Face children: ids 1..30 as on the 1004-P (M1004P_*), then the switches.
enum : int {
    M1004T_MIX_OUT = 20,
    M1004T_SINE_SWITCH = 31,
    M1004T_TRI_SWITCH = 32,
    M1004T_SQUARE_SWITCH = 33,
    M1004T_SAW_SWITCH = 34,
    M1004T_PULSE_SWITCH = 35,
};

void make_m1004t(vob* face);
void free_m1004t(vob* face);

// The tips and their validators are the 1004-P's (validate_coarse_Hz and the
// others in m1004p.h).

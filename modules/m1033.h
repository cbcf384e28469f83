// Dual envelope generator 1033: two envelopes, L and R, each turning a gate
// (and in trigger mode a trigger) into a voltage that rises toward 10 V after
// a gate delay, decays toward a sustain level while the gate lasts and falls
// toward 0 V when it ends. The stage machine is shared with the quad envelope
// generator 1046.
#pragma once

#include <cstdint>

#include "engine/controls.h"
#include "engine/module.h"

// ---- the envelope stage machine ----

constexpr double SAMPLE_PERIOD = 1.041666666666667e-5;  // seconds
constexpr float UPPER_GATE = 8.0f;                      // volts on an upper matrix gate
constexpr float LOW_THRESHOLD = 1.7999999523f;          // lower gates and every trigger

enum : int32_t { STAGE_ATTACK = 1, STAGE_DECAY = 2, STAGE_FINAL = 3 };

// How an envelope waits before its attack.
enum envelope_delay : int32_t {
    ENVELOPE_DELAYED,    // every attack waits for the gate delay (1033)
    ENVELOPE_RETRIGGER,  // a gate waits; a trigger in stage 2 attacks at once (1046: 2, 4)
    ENVELOPE_IMMEDIATE,  // no delay timer (1046: 1, 3)
};

struct envelope {
    float level;        // volts
    float start_level;  // where the present stage began
    float delay_timer;  // seconds since the delay started; below -0.5 idle
    float stage_time;   // seconds since the present stage began
    int32_t stage;
};

// What one tick of an envelope sees.
struct envelope_inputs {
    bool gate;        // the manual gate or an input gate
    bool input_gate;  // an input gate alone
    bool trigger;
    bool manual;
};

struct envelope_params {
    envelope_delay delay;
    int32_t trig_mode;
    float gate_delay;   // seconds
    float attack_rate;  // per second
    // Each advances one step only in the ticks its stage runs.
    level_ramp* init_decay;  // rate per second
    level_ramp* sustain;     // volts
    level_ramp* final_decay;
};

constexpr envelope ENVELOPE_AT_REST = {0.0f, 0.0f, -1.0f, 0.0f, STAGE_FINAL};

// One sample of the stage machine; returns the new level. The stage ramps
// must move only through ramp_to and ramp_settle: a settled one is read as
// its target, not stepped.
float envelope_step(envelope& e, const envelope_inputs& in, const envelope_params& p);

// The 1033's time law: a rate for the dial position f, ln 11 / (2 f + 2.1 us):
// an attack from 0 V reaches 10 V after 2 f + 2.1 us.
inline float rate_1033(float f) { return -2.3978953f / (-2.0f * f - 2.1e-6f); }
inline float gate_delay_1033(float f) { return f * 3.0f + 0.003f; }

// ---- the module ----

struct m1033_state : module_state {
    envelope env[2];  // L, R
    // The gate (upper at 8 V, lower at 1.8 V) and the trigger (either at
    // 1.8 V) of each side's inputs, as tickIn read them.
    bool input_gate[2];
    bool trigger[2];
    float gate_delay[2];
    float attack_rate[2];
    level_ramp init_decay[2];
    level_ramp sustain_level[2];
    level_ramp final_decay[2];
    int32_t trig_mode[2];
    int32_t manual_gate[2];
    // The face's children when it has both gate lamps, else null: looked up
    // once, when the module is made (only the module writes those lamps).
    vob* lamp_children;
};

// Face children (control id = child index = settings slot).
enum : int {
    M1033_GATE_L = 2,  // upper columns
    M1033_TRIG_L = 3,
    M1033_GATE_R = 8,
    M1033_TRIG_R = 9,
    M1033_GATE_LOW_L = 12,  // lower columns
    M1033_TRIG_LOW_L = 13,
    M1033_OUT_L = 14,
    M1033_INV_OUT_L = 15,
    M1033_GATE_LOW_R = 16,
    M1033_TRIG_LOW_R = 17,
    M1033_OUT_R = 18,
    M1033_INV_OUT_R = 19,
    M1033_LAMP_L = 22,
    M1033_LAMP_R = 23,
    M1033_DELAY_L = 24,  // dials: L, then R
    M1033_DELAY_R = 25,
    M1033_ATTACK_L = 26,
    M1033_ATTACK_R = 27,
    M1033_DECAY_L = 28,
    M1033_DECAY_R = 29,
    M1033_SUSTAIN_L = 30,
    M1033_SUSTAIN_R = 31,
    M1033_FINAL_L = 32,
    M1033_FINAL_R = 33,
    M1033_TRIG_MODE_L = 34,  // levers
    M1033_TRIG_MODE_R = 35,
    M1033_MANUAL_L = 36,  // buttons
    M1033_MANUAL_R = 37,
};

void make_m1033(vob* face);
void free_m1033(vob* face);

// Quad envelope generator 1046: four envelopes on the 1033's stage machine,
// with times from 1 ms to 2 s on an exponential dial law. Envelopes 2 and 4
// have a gate delay; 1 and 3 attack at once. Attack and delay dials show
// their time in the control tip, where a time can be typed.
#pragma once

#include <cstdint>

#include "engine/controls.h"
#include "engine/module.h"
#include "modules/m1033.h"

// ---- the time laws ----

// 2397.895 fast_exp(-7.564262 f) per second: an attack of 1 ms at f = 0 to 2 s at f = 1.
float rate_1046(float f);
// 0.003 fast_exp(6.907755 f) seconds: 3 ms to 3 s.
float gate_delay_1046(float f);

constexpr float RATE_1046_TOP = 2397.895f;

// ---- the module ----

struct m1046_state : module_state {
    envelope env[4];
    // What tickIn read from the gates and triggers, for the next tickOut.
    envelope_inputs in[4];
    // Each envelope's delay kind, trigger mode, gate delay (2 and 4), attack
    // rate and its ramps below, kept whole so tickOut only hands them over.
    envelope_params params[4];
    level_ramp init_decay[4];  // plain rates, always settled
    level_ramp sustain_level[4];
    level_ramp final_decay[4];  // plain rates, always settled
    // The face's children when it has the four gate lamps, else null:
    // looked up once, when the module is made.
    vob* lamp_children;
};

// Face children (control id = child index = settings slot).
enum : int {
    M1046_GATE_1 = 1,  // upper columns
    M1046_TRIG_1 = 2,
    M1046_GATE_2 = 4,
    M1046_TRIG_2 = 5,
    M1046_GATE_3 = 6,
    M1046_TRIG_3 = 7,
    M1046_GATE_4 = 9,
    M1046_TRIG_4 = 10,
    M1046_OUT_1 = 11,  // lower columns
    M1046_GATE_LOW_12 = 12,
    M1046_TRIG_LOW_12 = 13,
    M1046_OUT_2 = 14,
    M1046_INV_OUT_2 = 15,
    M1046_GATE_LOW_34 = 16,
    M1046_TRIG_LOW_34 = 17,
    M1046_OUT_3 = 18,
    M1046_INV_OUT_4 = 19,
    M1046_OUT_4 = 20,
    M1046_ATTACK_1 = 22,
    M1046_DECAY_1 = 23,
    M1046_SUSTAIN_1 = 24,
    M1046_FINAL_1 = 25,
    M1046_LAMP_1 = 26,
    M1046_TRIG_MODE_1 = 27,
    M1046_DELAY_2 = 28,
    M1046_ATTACK_2 = 29,
    M1046_DECAY_2 = 30,
    M1046_SUSTAIN_2 = 31,
    M1046_FINAL_2 = 32,
    M1046_LAMP_2 = 33,
    M1046_TRIG_MODE_2 = 34,
    M1046_ATTACK_3 = 35,
    M1046_DECAY_3 = 36,
    M1046_SUSTAIN_3 = 37,
    M1046_FINAL_3 = 38,
    M1046_LAMP_3 = 39,
    M1046_TRIG_MODE_3 = 40,
    M1046_DELAY_4 = 41,
    M1046_ATTACK_4 = 42,
    M1046_DECAY_4 = 43,
    M1046_SUSTAIN_4 = 44,
    M1046_FINAL_4 = 45,
    M1046_LAMP_4 = 46,
    M1046_TRIG_MODE_4 = 47,
};

void make_m1046(vob* face);
void free_m1046(vob* face);

// Tip validators of the attack and delay dials (the dial is the tip's control).
int validate_attack_time(vob* field);
int validate_delay_time(vob* field);

// Mix-sequencer 1050: an eight-input mixer whose inputs are switched on by
// buttons and by a step counter of 1 to 8 steps, driven by an internal
// clock, a pulse input or a momentary switch. The mix goes to two outputs;
// when the counter moves they cross-fade over two samples each side of the
// edge.
#pragma once

#include <cstdint>

#include "engine/controls.h"
#include "engine/module.h"

constexpr int MIX_INPUTS = 8;
constexpr uint32_t MAX_COUNTER_STEPS = 8;
constexpr float PULSE_RATE_MIN = 0.33333334f;  // Hz
constexpr float PULSE_RATE_MAX = 53.666668f;

// The inputs a counter position c enables for output 9 (`second` false) or
// output 10, with those switched on by their buttons (`on`): bit k - 1 for
// input k (1..8).
uint32_t mix_inputs_enabled(uint32_t c, uint32_t steps, int32_t mix_mode, uint32_t on, bool second);

struct m1050_state : module_state {
    uint32_t counter_pos;  // 0 .. counter_steps - 1
    float pulse_phase;
    float pulse_period;  // 36000 / pulse_rate
    float prev_pulse_in;
    float input_volts[MIX_INPUTS];
    level_ramp levels[10];  // inputs 1..8, outputs 9 and 10
    // Set (release) after every ramp_to on a level, from any thread, and
    // kept set by tickIn while a level ramps: clear, every level is
    // settled.
    int32_t levels_moving;
    int32_t input_on[MIX_INPUTS];
    uint32_t on_mask;  // the same as bits (bit k - 1 for input k), for tickOut
    // The input lamps (bit k - 1 for input k) are the on buttons' states,
    // which the pointer and the button handlers write too.
    shared_lamps lamps;
    int32_t pulse_mode;  // 0 external, 1 internal clock, 2 momentary step
    float pulse_rate;    // Hz
    uint32_t counter_steps;  // 1..8
    int32_t mix_mode;        // 0, 1 or 2
};

enum : int32_t { PULSE_EXTERNAL = 0, PULSE_INTERNAL = 1, PULSE_MOMENTARY = 2 };

// Face children (control id = child index = settings slot).
enum : int {
    M1050_PULSE_IN = 1,  // upper column
    M1050_IN_1 = 11,     // lower columns: inputs 1..8
    M1050_OUT_9 = 19,
    M1050_OUT_10 = 20,
    M1050_LEVEL_1 = 22,  // level dials of inputs 1..8
    M1050_ON_1 = 30,     // on buttons 1..8, their state the input's lamp
    M1050_EXCLUSIVE_1 = 38,
    M1050_LEVEL_9 = 46,
    M1050_PULSE_SWITCH = 47,  // three positions
    M1050_RATE = 48,
    M1050_STEPS = 49,  // rotary switch: detent index + 1 steps
    M1050_MODE = 50,   // three positions
    M1050_LEVEL_10 = 51,
};

void make_m1050(vob* face);
void free_m1050(vob* face);

int validate_pulse_rate_Hz(vob* field);
int validate_pulse_rate_BPM(vob* field);

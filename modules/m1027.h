// Clocked sequential control 1027 (two cabinet slots wide): a ten-step
// sequencer with three rows of step voltages, a clock of two ranges, a gate
// of adjustable width on each step's own column and on a common one, step,
// reset, start and stop inputs and buttons. Row changes at step edges are
// band-limited with the step table.
#pragma once

#include <cstdint>

#include "engine/controls.h"
#include "engine/module.h"

constexpr int SEQ_STEPS = 10;

// One row: ten step voltages and ONE ramp, which the last step dial moved
// takes over.
struct seq_row {
    float value[SEQ_STEPS];
    float target;
    float step;
    uint32_t counter;
    uint32_t index;  // the step the ramp moves
};

// The volts of a note name ("C1" 0 V .. "C11" 10 V; H and B alike); 0 for
// any other text.
float note2value(const char* text);
// The note name of a voltage, as the tip shows it ("C1", "A#4", "H10", "C11").
void note_name(float volts, char* out, int size);

struct m1027_state : module_state {
    float latched[3];  // the rows' voltages of the step being left
    uint32_t cur_step;  // 0..9
    float prev_step_in;
    float prev_reset_in;
    float pw_cv;    // gate-width input / 10, never below 0
    float rate_cv;  // volts added to the rate position
    level_ramp rate;  // dial position 0..10
    float clock_phase;
    float clock_period;
    // The glide frequency clock_period was last worked out from (NaN at
    // first, so the first tickOut works it out): a settled clock keeps it.
    float period_freq;
    float glide_freq;
    float glide_target;
    float clock_freq;
    float glide_a, glide_b, glide_t;
    int32_t range;  // 0 low (1/3 .. 13.67 Hz), 1 high (10 .. 400 Hz)
    level_ramp pw;  // gate width 0..1
    int32_t pw_from_cv;
    int32_t seq_on;
    int32_t clock_mode;  // 0: column 13 is a run gate; 1: 13 starts, 14 stops
    seq_row rows[3];
    // The face's children, found when the module is made (null if the face
    // is short of the lamps): they live as long as the module, so the step
    // and gate lamps, written every sample, are not looked up each time.
    vob* lamp_children;
};

// Face children (control id = child index = settings slot).
enum : int {
    M1027_GATE_1 = 1,  // lower columns: gates of steps 1..10
    M1027_STEP_IN = 11,
    M1027_RESET_IN = 12,
    M1027_START_IN = 13,
    M1027_STOP_IN = 14,
    M1027_PW_IN = 15,
    M1027_RATE_IN = 16,
    M1027_GATE_OUT = 17,
    M1027_ROW_A_OUT = 18,  // then B, C
    M1027_RATE = 22,
    M1027_RANGE = 23,
    M1027_PW = 24,
    M1027_GATE_LAMP = 25,
    M1027_PW_SOURCE = 26,
    M1027_ON = 27,
    M1027_OFF = 28,
    M1027_CLOCK_MODE = 29,
    M1027_MANUAL_STEP = 30,
    M1027_MANUAL_RESET = 31,
    M1027_STEP_LAMP_1 = 32,  // .. 41
    M1027_ROW_A = 42,        // step dials: A 42..51, B 52..61, C 62..71
    M1027_ROW_B = 52,
    M1027_ROW_C = 62,
};

void make_m1027(vob* face);
void free_m1027(vob* face);

// Tip validators.
int validate_clock_rate_Hz(vob* field);
int validate_clock_rate_BPM(vob* field);
int validate_gate_width_percent(vob* field);
int validate_a_V(vob* field);
int validate_a_note(vob* field);
int validate_b_V(vob* field);
int validate_b_note(vob* field);
int validate_c_V(vob* field);
int validate_c_note(vob* field);

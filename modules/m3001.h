// Keyboard 3001: a stack of up to ten held notes, of which the lowest sounds,
// turned into a pitch voltage (bus 11), a gate (bus 12) and a trigger (bus 13)
// every sample. Notes come from MIDI, the computer keyboard and the mouse on
// the keyboard picture.
#pragma once

#include <cstdint>

#include "engine/controls.h"
#include "engine/module.h"

// ---- the note stack (program-wide: it outlives a remade keyboard) ----

constexpr int MAX_NOTES = 10;
extern uint8_t notes[MAX_NOTES];  // held notes in the order they arrived
extern int nnotes;                // 0..MAX_NOTES

// ---- the per-sample law ----

// Edge table of the gate and trigger, volts.
extern const double trigs[8];
// Offset in octaves of each semitone (C .. H) in the Bach-Lehman temperament.
extern const double bach_lehman_adjustment[12];

// The pitch voltage of a note: one volt per octave times scale / 12, note 0
// at 0 V, tempered when `tempered` is set.
double note_pitch(int note, double scale, bool tempered);

// A ramp in double precision (the interval scales).
struct scale_ramp {
    double current;
    double target;
    double step;
    uint32_t counter;
};

// ---- the module ----

struct m3001_state : module_state {
    double pitch;
    double pitch_target;
    double portamento_step;
    double gate_level;
    double trigger_level;
    int32_t octave;        // of the computer keys, 0..9
    int32_t gate_edge;     // 0 idle, 1..3 rising, -3..-1 falling
    int32_t trigger_edge;  // 0 idle, 1..7
    scale_ramp fixed_scale;
    scale_ramp variable_scale;
    int32_t interval;  // 0 fixed, 1 variable
    level_ramp tuning;  // 0..0.5 V
    int32_t tuning_on;
    float portamento;  // seconds per volt, 0..1
    int32_t portamento_on;
    uint32_t portamento_count;
    int32_t transpose;   // octave shift of MIDI notes, -3..3
    int32_t mouse_note;  // -1 for none
};

// Face children (control id = child index = settings slot).
enum : int {
    M3001_PITCH = 1,  // the three hard-wired connections
    M3001_GATE = 2,
    M3001_TRIGGER = 3,
    M3001_PORTAMENTO = 21,
    M3001_PORTAMENTO_SWITCH = 22,
    M3001_FIXED = 23,  // display only
    M3001_VARIABLE = 24,
    M3001_INTERVAL = 25,  // 0 fixed, 1 variable
    M3001_TUNING = 26,
    M3001_TUNING_SWITCH = 27,
    M3001_SENSOR = 28,  // the keyboard picture (mouse notes)
    M3001_DOT = 29,     // marks the sounding key
};

constexpr int PITCH_BUS = 11;
constexpr int GATE_BUS = 12;
constexpr int TRIGGER_BUS = 13;

// The keyboard picture: 4284 x 720, octaves 833 wide, white keys from y 480.
constexpr int SENSOR_WIDTH = 4284;
constexpr int SENSOR_HEIGHT = 720;

void make_m3001(vob* face);
void free_m3001(vob* face);

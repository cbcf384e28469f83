// Multimode filter 1047: a trapezoidal state-variable filter with low-pass,
// band-pass, high-pass and notch-mix outputs. Its frequency is set in octaves
// above 15.625 Hz (coarse 1..9, fine -1..1, control inputs at one octave per
// volt), its damping in octaves (the damping factor halves per volt). The
// input mixes the module's own jack and four matrix columns; a keyboard
// percussion mode turns it into a struck resonator.
#pragma once

#include "engine/controls.h"
#include "engine/module.h"

// ---- the per-sample law ----

constexpr float SVF_G_LOW = 0.00051132694f;  // pi x 15.625 / 96000
constexpr float SVF_G_HIGH = 0.52359873f;    // pi / 6: about 14.7 kHz

// The prewarped frequency coefficient of a pitch p (octaves above 15.625 Hz):
// tan(2^p x SVF_G_LOW) held within SVF_G_LOW..SVF_G_HIGH. The argument is
// held before the tangent is taken, so a pitch far above the top stays at
// the top instead of wrapping round the tangent's period.
float svf_coefficient(float pitch);
// The damping factor of d octaves: 2 at d <= 0, halving per octave, down to
// 1/512.
float svf_damping(float d);
// The notch mix's weights of the high-pass and the low-pass for a balance
// n (0..4): 0.25 x 2^(4 - n) and 0.25 x 2^n.
struct notch_weights {
    float high, low;
};
notch_weights svf_notch(float n);

struct svf_state {
    float band_state, low_state;  // each held within -10..10
};
struct svf_outputs {
    float low, band, high;
};
svf_outputs svf_step(svf_state& s, float g, float k, float u);
// The step's coefficients: g and k, and what the step forms from them alone
// (d = 1 + g k, g^2 and g^2 + d), each by the same operation as svf_step, so
// svf_run with them gives svf_step's bits.
struct svf_coefficients {
    float g, k, d, g2, den;
};
inline svf_coefficients svf_coefficients_of(float g, float k)
{
    const float d = 1.0f + g * k;
    const float g2 = g * g;
    return {g, k, d, g2, g2 + d};
}
svf_outputs svf_run(svf_state& s, const svf_coefficients& c, float u);

// ---- the module ----

struct m1047_state : module_state {
    // in3..in6 and in15, in16, in19, in20 each lie in a row: tickIn stores
    // each four at once. in3..in8 and in15..in20 are compared with the
    // copies below in the same rows.
    float in3, in4, in5, in6, in8;  // volts
    float filter_in;
    float in15, in16, in19, in20;
    float in9;  // the percussion gate, volts
    svf_state svf;
    level_ramp coarse;  // octaves 1..9
    float g_level, g_target, g_a, g_b, g_t;
    level_ramp fine;    // octaves -1..1
    level_ramp res;     // 0..10
    level_ramp notch;   // 0..4
    level_ramp ext_level;
    level_ramp audio_in1;  // level of columns 1 and 11
    level_ramp audio_in2;  // level of column 12
    level_ramp fc_in5;     // level of columns 3 and 15
    level_ramp fc_in6;     // level of column 16
    int32_t res_mode;
    level_ramp q_in9;   // level of columns 5 and 19
    level_ramp q_in10;  // level of column 20
    level_ramp final_q;
    int32_t percussion;
    // The costly functions' last inputs and results.
    float pitch, pitch_g;
    float damping, damping_k;
    float notch_n;
    notch_weights notch_w;
    svf_coefficients coef;  // the filter's, from the glided g and k
    // Set (release) after every ramp_to on a dial ramp and every lever move,
    // from any thread; taken by the next tickOut of a still control side,
    // which then works it out in full.
    int32_t controls_moved;
    // The control law's nine ramps (settled_ramp_steps): set (release) after
    // every dial's ramp_to, and whether the law found them all ended.
    int32_t ramps_moved, ramps_settled;
    // The control side (ramps, pitch, glide, damping, notch weights, the
    // filter's coefficients) is still once its ramps have settled and its
    // glide has passed its end (t > 12), found by a probe every 64 samples:
    // while its control inputs keep the bits it saw then (the copies below;
    // an input under a level of exactly 0 need only stay finite), the
    // percussion gate makes the same choice and nothing moved, its next
    // sample would give the same values again, so tickOut only advances the
    // glide's time. `still_wait` is -1 while the side is still, else the
    // samples left to the next probe: one count and one test a sample while
    // the side moves.
    int32_t still_wait;
    float seen3, seen4, seen5, seen6, seen8;  // the inputs it saw
    float seen15, seen16, seen19, seen20;
    int32_t seen_final_q;  // the percussion gate chose the final Q
    // All ones in the lanes (in3..in6, in15..in20, in8) whose bits count.
    uint32_t care3[4], care15[4], care8;
    // Set by tickIn while none of the nine control columns has a bus (their
    // fields then hold +0, stored once when the last bus went), and as it
    // stood when the side became still: both set, the inputs are the ones
    // it saw without comparing them.
    int32_t no_control_bus, seen_no_bus;
    vob* lamp;  // the face's lamp child, for the module's life
};

// Face children (control id = child index = settings slot).
enum : int {
    M1047_AUDIO_IN1 = 1,  // audio x level 30, / 10
    M1047_AUDIO_IN2 = 2,  // audio / 10
    M1047_FC_IN3 = 3,     // frequency x level 32
    M1047_FC_IN4 = 4,     // frequency
    M1047_Q_IN5 = 5,      // damping x level 34
    M1047_Q_IN6 = 6,      // damping
    M1047_UNUSED7 = 7,
    M1047_PERC_FC = 8,    // frequency, percussion mode only
    M1047_PERC_GATE = 9,  // 8 V and more: the resonance dial, else final Q
    M1047_PERC_IN = 10,   // filter input in volts, percussion mode only
    M1047_AUDIO_IN11 = 11,
    M1047_AUDIO_IN12 = 12,  // audio x level 31, / 10
    M1047_LOW_OUT = 13,
    M1047_BAND_OUT = 14,
    M1047_FC_IN15 = 15,  // frequency x level 32
    M1047_FC_IN16 = 16,  // frequency x level 33
    M1047_HIGH_OUT = 17,
    M1047_NOTCH_OUT = 18,
    M1047_Q_IN19 = 19,  // damping x level 34
    M1047_Q_IN20 = 20,  // damping x level 35
    M1047_COARSE = 22,
    M1047_FINE = 23,
    M1047_RES = 24,
    M1047_NOTCH = 25,
    M1047_RES_MODE = 26,  // lever: the input times the damping factor
    M1047_EXT_LEVEL = 27,
    M1047_JACK = 28,  // the module's own input jack
    M1047_LAMP = 29,  // lit in every sample in which an output was limited
    M1047_AUDIO_LEVEL1 = 30,
    M1047_AUDIO_LEVEL2 = 31,
    M1047_FC_LEVEL5 = 32,
    M1047_FC_LEVEL6 = 33,
    M1047_Q_LEVEL9 = 34,
    M1047_Q_LEVEL10 = 35,
    M1047_FINAL_Q = 36,
    M1047_PERCUSSION = 37,  // lever
};

void make_m1047(vob* face);
void free_m1047(vob* face);

// Tip validators of the coarse (Hz) and fine (factor) dials.
namespace m1047 {
int validate_coarse_Hz(vob* field);
int validate_fine_factor(vob* field);
}  // namespace m1047

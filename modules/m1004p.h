// Oscillator 1004-P: one phase accumulator driving sine, triangle, square,
// sawtooth and a pulse of variable width, each on its own output, plus a mix
// of the five. One volt per octave on every pitch input, in an audio range
// (15.625..16000 Hz) or a low range (0.03125..32 Hz).
#pragma once

#include <array>
#include <bit>
#include <cmath>

#include "engine/controls.h"
#include "engine/engine.h"
#include "engine/fastmath.h"
#include "engine/module.h"
#include "engine/numeric.h"

// ---- the per-sample law ----
//
// The phase runs in half cycles: `phase` counts phase units (0.375 per
// sample) inside the present half, which is `half_period` = 18000 / freq
// long; `half` is 1 in the first half, 0 in the second.

constexpr float AUDIO_BASE = 15.625f;
constexpr float LOW_BASE = 0.03125f;
constexpr float PHASE_STEP = 0.375f;
constexpr float FREQ_GLIDE_DT = 0.01953125f;  // 5/256

struct osc_phase {
    float phase;
    float half_period;
    int32_t half;
    float phase_angle;  // 0..2 pi over the whole cycle
    // Within the edge window of the half's start or end (or both): false
    // means no corner or edge of the triangle, square or sawtooth is near,
    // which is most samples, and their band-limiting has nothing to add.
    bool by_edge;
    // Set by osc_find_edges (by_edge with band-limiting on), with the step
    // tables' rows for the distances to the half's start (phase) and end
    // (half_period - phase), -1 where that one is outside the window: the
    // triangle, square and sawtooth share them, and add nothing while it is
    // false.
    bool edges;
    int start_row, end_row;
};

// base * 2^exponent, held within base..1024 base. Inline: both oscillators
// call it whenever a pitch input moves, which may be every sample.
//
// 2^x is at most 1 for x <= 0, at least 1024 for x >= 10 and within 1..1024
// between (exact at both ends, and powf, whose bits quick_pow2f returns, is
// monotonic), so the exponent alone says where base * 2^x falls: outside
// 0..10 (and for a NaN) the range's end is taken without the power, inside
// the product needs no clamp. The test is one comparison of the bits: as
// unsigned numbers less one, those of 0 < x < 10 are below those of 10 less
// one, and those of +0, of 10 and above, of every negative and of every NaN
// are not. An oscillator driven past either end of its range (modulation, a
// high coarse with pitch inputs added) then costs no power per sample.
// Inside, the power is quick_pow2f's own two steps, without its test of
// |x| < 125, which 0 < x < 10 always passes: the same float.
//
// osc_frequency_quick is the same law without libm: it gives false (and
// leaves f alone) where 2^x lies so near a float's rounding midpoint that
// powf must decide, about 1 exponent in 130. The oscillators' usual tickOut
// takes it and, there, hands the whole sample to a copy of its law that
// calls powf before it has stored anything (see osc_tick_pitch): a tickOut
// that makes no call keeps its values in registers the callee may use and
// needs no stack frame.
//
// Inside, 2^x is quick_math::pow2_double's, with its scale 2^(k/64) (k =
// 0..640 for 0 < x < 10) read whole from OSC_POW2_SCALE: the table's entry
// with 2^(k >> 6) put into its exponent field, as pow2_double forms it
// each call. The same double, for about six instructions less.
inline constexpr auto OSC_POW2_SCALE = [] {
    std::array<double, 641> t{};
    for (uint64_t k = 0; k < t.size(); ++k)
        t[k] = std::bit_cast<double>(std::bit_cast<uint64_t>(quick_math::POW2_64THS[k & 63]) + ((k >> 6) << 52));
    return t;
}();

// pow2_double(x) for 0 < x < 10: x = k/64 + r with |r| <= 1/128; k is the
// low bits of x + SHIFT, whose own low 32 bits are 0.
inline double osc_pow2(float x)
{
    constexpr double SHIFT = 0x1.8p46;  // its last place is 1/64
    const double t = x;
    const double kd = t + SHIFT;
    const uint32_t k = (uint32_t)std::bit_cast<uint64_t>(kd);
    const double r = t - (kd - SHIFT);
    const double p =
        1.0 + r * (0.6931471805599453 +
                   r * (0.24022650695910072 + r * (0.05550410866482158 + r * 0.009618129107628477)));
    return OSC_POW2_SCALE[k] * p;
}

inline bool osc_frequency_quick(float base, float exponent, float& f)
{
    constexpr uint32_t TEN = std::bit_cast<uint32_t>(10.0f);
    if (std::bit_cast<uint32_t>(exponent) - 1u >= TEN - 1u) {
        f = exponent >= 10.0f ? 1024.0f * base : base;
        return true;
    }
    const double y = osc_pow2(exponent);
    if (quick_math::near_midpoint(y, quick_math::POW_WINDOW)) [[unlikely]]
        return false;
    f = base * (float)y;
    return true;
}

inline float osc_frequency(float base, float exponent)
{
    float f;
    if (osc_frequency_quick(base, exponent, f)) [[likely]]
        return f;
    return base * powf(2.0f, exponent);
}

// The five waveforms at one phase. With band-limiting on, the edges of the
// square, sawtooth and pulse and the corners of the triangle are smoothed
// over two samples with the step tables (the triangle, square and sawtooth
// through the rows osc_find_edges put in the phase). Inline: both
// oscillators call them every sample.
constexpr float OSC_PI = 3.14159265358979f;
constexpr float OSC_EDGE_WINDOW = 0.75f;  // phase units: two samples
constexpr int OSC_STEP_LAST = STEP_TABLE_SIZE - 1;

// The step tables' row for a distance d from an edge. Every caller has
// checked 0 <= d <= 0.75 first (osc_near_edge or the pulse's window), so no
// clamp: d / 0.75 is then within 0..1 (0.75 / 0.75 is exactly 1 and the
// rounded division is monotonic), times the last row within 0..last, and the
// row within 0..last.
inline int osc_step_index(float d)
{
    return OSC_STEP_LAST - (int)(d / OSC_EDGE_WINDOW * (float)OSC_STEP_LAST);
}

// The phase of a half cycle, with its edge flag (see osc_phase).
inline osc_phase osc_phase_at(float phase, float half_period, int32_t half, float phase_angle)
{
    const bool by_edge = phase <= OSC_EDGE_WINDOW || half_period - phase <= OSC_EDGE_WINDOW;
    return {phase, half_period, half, phase_angle, by_edge, false, -1, -1};
}

// Whether the step tables smooth the edges and corners. Read only where a
// waveform is within the edge window (by_edge, or the pulse's own window):
// most samples are not, and then nothing is asked of the three globals.
inline bool osc_band_limited() { return bandlimiting == 1 && impulse && tri_impulse; }

// The smoothed half of a 10 V step at a distance d (0..0.75) from its edge:
// 5 V at the edge, falling to nothing two samples away.
inline double osc_edge(float d) { return impulse[osc_step_index(d)]; }

inline bool osc_near_edge(float d) { return d >= 0.0f && d <= OSC_EDGE_WINDOW; }

// Fills p's start_row and end_row; called once a sample, when by_edge is set
// and band-limiting is on (tested in that order), before the triangle, square
// or sawtooth.
inline void osc_find_edges(osc_phase& p)
{
    const float s = p.phase, e = p.half_period - p.phase;
    p.edges = true;
    p.start_row = osc_near_edge(s) ? osc_step_index(s) : -1;
    p.end_row = osc_near_edge(e) ? osc_step_index(e) : -1;
}

// cos x for a phase angle 0 <= x <= 2 pi, within 3e-11 of the true cosine
// before the rounding to float (libm's cosf rounds the same way in nearly
// every input and differs by one last place in the others). cos x is
// sin(|x - pi| - pi/2), and that argument lies within -pi/2..pi/2, where an
// odd polynomial of degree 11 (near-minimax, fitted at Chebyshev nodes of
// a^2) is that close. Inline and without a call, so the phase and the
// pitch step's values stay in registers across it; a NaN gives a NaN.
// Outside 0..2 pi the argument leaves the polynomial's range: the phase
// angle never does (the phase stays below its half period).
inline float osc_cos(float x)
{
    constexpr double PI = 3.141592653589793;
    const double a = std::fabs((double)x - PI) - 0.5 * PI;
    const double s = a * a;
    const double p =
        0.9999999999829192 +
        s * (-0.1666666661681563 +
             s * (0.008333330974208504 +
                  s * (-0.00019840861179356296 + s * (2.752526981202703e-06 + s * -2.388921774619148e-08))));
    return (float)(a * p);
}

inline float osc_sine(const osc_phase& p) { return 5.0f * osc_cos(p.phase_angle); }

inline float osc_triangle(const osc_phase& p, float freq)
{
    const float v = p.half ? p.phase_angle / OSC_PI * 10.0f - 5.0f
                           : 5.0f - (p.phase_angle - OSC_PI) / OSC_PI * 10.0f;
    if (!p.edges)
        return v;
    // The corner at the half's start bends up in the first half. A term
    // times -1 is its negation, and adding a negation is subtracting (both
    // exact), so each term is added or subtracted as the half says rather
    // than multiplied by a sign: the same bits, a multiplication less.
    double c = v;
    if (p.start_row >= 0) {
        const double t = (double)freq * tri_impulse[p.start_row];
        c = p.half ? c + t : c - t;
    }
    if (p.end_row >= 0) {
        const double t = (double)freq * tri_impulse[p.end_row];
        c = p.half ? c - t : c + t;
    }
    return (float)c;
}

inline float osc_square(const osc_phase& p)
{
    const float v = p.half ? 10.0f : 0.0f;
    if (!p.edges)
        return v;
    // Down from the high half, up from the low one: each step added or
    // subtracted as the half says (as in osc_triangle, the same bits as a
    // multiplication by the sign).
    double c = v;
    if (p.start_row >= 0)
        c = p.half ? c - impulse[p.start_row] : c + impulse[p.start_row];
    if (p.end_row >= 0)
        c = p.half ? c - impulse[p.end_row] : c + impulse[p.end_row];
    return (float)c;
}

inline float osc_saw(const osc_phase& p)
{
    const float v = p.phase_angle / (2.0f * OSC_PI) * 10.0f;
    if (!p.edges)
        return v;
    double c = v;
    if (p.half) {
        if (p.start_row >= 0)
            c += impulse[p.start_row];
    } else {
        if (p.end_row >= 0)
            c -= impulse[p.end_row];
    }
    return (float)c;
}

// The high part lasts the fraction `width` of the cycle, centred on its middle:
// the pulse rises inside the first half and falls inside the second.
// Band-limiting is asked for only within the edge window.
inline float osc_pulse(const osc_phase& p, float width)
{
    const float x = p.half ? (1.0f - width) * p.half_period : width * p.half_period;
    const bool high_before_edge = !p.half;
    const float plain = (p.phase <= x) == high_before_edge ? 10.0f : 0.0f;
    const float d = x - p.phase;  // to this half's edge, negative once passed
    if (!(std::fabs(d) <= OSC_EDGE_WINDOW))  // most samples; also NaN
        return plain;
    if (!osc_band_limited())
        return plain;
    if (d >= 0.0f) {
        const float y = x + p.phase;  // back to the edge of the other half
        double v = high_before_edge ? 10.0 - osc_edge(d) : osc_edge(d);
        if (osc_near_edge(y))
            v += high_before_edge ? -osc_edge(y) : osc_edge(y);
        return (float)v;
    }
    const float y = 2.0f * p.half_period - x - p.phase;  // on to the next edge
    double v = high_before_edge ? osc_edge(-d) : 10.0 - osc_edge(-d);
    if (osc_near_edge(y))
        v += high_before_edge ? osc_edge(y) : -osc_edge(y);
    return (float)v;
}

// ---- the module ----

// The pitch section both oscillators share (the 1004-T adds its switched mix
// to it): inputs, tuning, range, glide, phase and the pulse width.
struct osc_state : module_state {
    int32_t powered;
    // In this order (compared with rest_cv as one row of four and one).
    float cv1, cv2, cv3;  // volts on the pitch inputs 1..3
    float cv12, cv13;     // volts on the scaled pitch inputs
    // The pitch inputs the law last found resting with (the glide settled
    // and no new target), in the order above.
    float rest_cv[5];
    float cv14;           // volts on the pulse-width input / 10
    double pwm_volts;     // the bus value cv14 was last worked out from
    level_ramp coarse;    // octaves, 1..9
    level_ramp fine;      // octaves, -1..1
    float phase;
    float half_period;
    int32_t half;
    float phase_angle;
    float base;  // AUDIO_BASE or LOW_BASE
    float freq;  // glided frequency, Hz
    float freq_target;
    float freq_raw;
    // osc_frequency(base, exponent) is recomputed only when one of them
    // changes; the pair it was last computed for.
    float freq_exponent;
    float freq_base;
    float glide_a, glide_b, glide_t;
    level_ramp pw;
    level_ramp pwm_level;
    level_ramp in3_level;
    level_ramp in2_level;
    // Set by every ramp_to on a dial ramp of the record (osc_ramp_to) and
    // by the range switch, from either thread; cleared by the tickOut that
    // takes it up.
    int32_t ramps_moved;
    // Every dial ramp of the record but the width's two (the 1004-P's levels
    // too) had counter 0 after the last tickOut, and none has been moved
    // since it cleared ramps_moved: tickOut reads their targets without a
    // test each.
    int32_t ramps_settled;
};

// ramp_to on one of m's dial ramps: the next tickOut runs the ramps again.
inline void osc_ramp_to(osc_state* m, level_ramp& r, float t)
{
    ramp_to_flagged(r, t, m->ramps_moved);
}

// Whether this tickOut may read the dial ramps as their targets: each had
// counter 0 after the last one, and nothing moved one since. Otherwise the
// flag is taken (before the ramps are read, so a ramp_to after this is seen
// at the next sample) and the caller steps every ramp and sets
// ramps_settled from their counters.
inline bool osc_ramps_still(osc_state* m)
{
    if (m->ramps_settled && !move_flagged(m->ramps_moved)) [[likely]]
        return true;
    take_move(m->ramps_moved);
    return false;
}

// A dial ramp's value this sample: its target while the ramps are still
// (ramp_step gives the same, counter 0), else ramp_step.
template <bool STILL>
inline float osc_dial(level_ramp& r)
{
    if constexpr (STILL)
        return r.target;
    else
        return ramp_step(r);
}

// The pitch section's ramps all settled. The width's two are left out: they
// step only while the pulse (or the 1004-P's mix) is computed, so a width
// ramp started while nothing reads it would keep the others on the tested
// path; those two are stepped with ramp_step on both paths.
inline bool osc_pitch_ramps_settled(const osc_state* m)
{
    return (m->coarse.counter | m->fine.counter | m->in3_level.counter | m->in2_level.counter) == 0;
}

struct m1004p_state : osc_state {
    level_ramp sine_level, tri_level, square_level, saw_level, pulse_level;
    level_ramp output_level;
};

// Face children (control id = child index = settings slot).
enum : int {
    M1004P_IN1 = 1,  // upper columns 1..3: pitch, unscaled
    M1004P_IN2 = 2,
    M1004P_IN3 = 3,
    M1004P_IN12 = 12,  // lower columns: pitch scaled by the in2 level
    M1004P_IN13 = 13,  // pitch scaled by the in3 level
    M1004P_PWM_IN = 14,
    M1004P_SINE_OUT = 15,
    M1004P_TRI_OUT = 16,
    M1004P_SQUARE_OUT = 17,
    M1004P_SAW_OUT = 18,
    M1004P_PULSE_OUT = 19,
    M1004P_MIX_OUT = 20,
    M1004P_COARSE = 22,
    M1004P_FINE = 23,
    M1004P_ENABLE = 24,  // state 1 on
    M1004P_RANGE = 25,   // state 1 audio, 0 low
    M1004P_LAMP = 26,
    M1004P_PW = 27,
    M1004P_PWM = 28,
    M1004P_IN3_LEVEL = 29,
    M1004P_IN2_LEVEL = 30,
    M1004P_SINE_LEVEL = 31,
    M1004P_TRI_LEVEL = 32,
    M1004P_SQUARE_LEVEL = 33,
    M1004P_SAW_LEVEL = 34,
    M1004P_PULSE_LEVEL = 35,
    M1004P_OUTPUT_LEVEL = 36,
};

constexpr double COARSE_DEFAULT = 1.065575428862573;  // 32.703 Hz in the audio range

void make_m1004p(vob* face);
void free_m1004p(vob* face);

// ---- the pitch section, shared with the 1004-T ----

// The record's starting values, the matrix columns 1..3 and 12..19 with the
// output columns' click handler, and the handlers of the coarse, fine,
// enable and range controls and of the pulse-width dial's hover. Called
// after init_module.
void osc_make(osc_state* m, vob* face);
// The oscillator (either type) a control belongs to, or null.
osc_state* osc_module_of(const vob* control);
void osc_power_on(module_state* record);
void osc_power_off(module_state* record);
// Tuning from a setting (clamped; NaN gives the default): immediate while
// unpowered, else a 1024-sample ramp; the dial and tip follow.
void osc_set_coarse(osc_state* m, double octaves);
void osc_set_fine(osc_state* m, double octaves);
void osc_set_enable(osc_state* m, int32_t on);
void osc_set_range(osc_state* m, int32_t audio);
int32_t osc_switch_state(const osc_state* m, int id);
// A dial's value and angle at the fraction f.
void osc_put_dial(osc_state* m, int id, double f);
void osc_write_pw_tip(const osc_state* m);
// The factory tuning: coarse and fine to their defaults, the range switch
// showing the range in use.
void osc_init_tuning(osc_state* m);
// Settings of the columns 1..3 and 12..20, coarse, fine, enable and range.
void osc_save_pitch(osc_state* m, settings_slot* slots);
void osc_load_pitch(osc_state* m, settings_slot* slots);
// A control message for coarse, fine, enable or range; false for other ids.
bool osc_control(osc_state* m, int id, double value);
// ---- the pitch section's per-sample law (inline: both oscillators run it
// every sample) ----

inline float osc_input(const osc_state* m, int column)
{
    return (float)*column_cursor(m->bus_code[column]);
}

// fast_exp(-t) at the glide's time one sample after a new target: a pitch
// input that moves every sample asks for it every time, so it is worked out
// once, by fast_exp itself.
inline const float FREQ_GLIDE_DECAY_2 = fast_exp(-2.0f * FREQ_GLIDE_DT);

// Whether the pitch inputs hold the bits the law last found resting with:
// the first four as one row of floats, the fifth alone.
inline bool osc_pitch_rests(const osc_state* m)
{
    const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i*)&m->cv1),
                                         _mm_loadu_si128((const __m128i*)m->rest_cv));
    return _mm_movemask_ps(_mm_castsi128_ps(same)) == 0xf &&
           std::bit_cast<uint32_t>(m->cv13) == std::bit_cast<uint32_t>(m->rest_cv[4]);
}

// Whether osc_frequency(base, exponent) gives the glide's target back
// because both are at the same end of the range: the exponent at least 10
// and the target 1024 base, or the exponent at most 0 (or a NaN) and the
// target base (osc_frequency's own classes of the exponent). With the glide
// settled (its time past 12) the frequency is then its target, and the law
// would keep it: it would only store the exponent, the base and the inputs,
// which no output reads (a later exponent that differs is worked out
// again, and inputs that differ from rest_cv run the law).
inline bool osc_held_at_end(const osc_state* m, float exponent)
{
    if (exponent >= 10.0f)
        return m->freq_target == 1024.0f * m->base;
    return !(exponent > 0.0f) && m->freq_target == m->base;
}

// A critically damped approach to the new frequency, slope-continuous when
// the target moves, settled once its time passes 12.
inline void osc_glide_frequency(osc_state* m)
{
    if (m->freq_raw != m->freq_target) {
        // A restart one step after the last (a pitch input that moves every
        // sample) is tested first: its time and decay are then constants.
        const float t = m->glide_t;
        constexpr float T2 = 2.0f * FREQ_GLIDE_DT;
        const float e = t == T2    ? (m->glide_b * (T2 - 1.0f) + m->glide_a) * FREQ_GLIDE_DECAY_2
                        : t > 12.0f ? 0.0f
                                    : (m->glide_b * (t - 1.0f) + m->glide_a) * fast_exp(-t);
        m->freq_target = m->freq_raw;
        m->glide_t = FREQ_GLIDE_DT;
        m->glide_a = m->freq_raw - m->freq;
        m->glide_b = m->glide_a - e;
        m->freq = m->freq_target - (m->glide_a + FREQ_GLIDE_DT * m->glide_b) * 0.9805359f;
    } else if (m->glide_t <= 12.0f) {
        m->freq = m->freq_target - (m->glide_a + m->glide_t * m->glide_b) * fast_exp(-m->glide_t);
    } else {
        // Settled: the target is osc_frequency's for the base in force (a new
        // base has just recomputed it and taken the branch above), so it is
        // within the range already. The inputs it rests with are kept.
        m->freq = m->freq_target;
        _mm_storeu_ps(m->rest_cv, _mm_loadu_ps(&m->cv1));
        m->rest_cv[4] = m->cv13;
        return;
    }
    const float top = 1024.0f * m->base;
    if (!(m->freq >= m->base))
        m->freq = m->base;
    else if (m->freq > top)
        m->freq = top;
}

// One sample's step of the phase at the frequency in force.
inline void osc_step_phase(osc_state* m)
{
    m->phase += PHASE_STEP;
    if (m->phase >= m->half_period) {
        m->phase -= m->half_period;
        m->half = 1 - m->half;
    }
    m->phase_angle = m->phase / m->half_period * OSC_PI;
    if (!m->half)
        m->phase_angle += OSC_PI;
}

// A new frequency keeps the position inside the half cycle in proportion.
inline void osc_advance_phase(osc_state* m, float old_freq)
{
    if (m->freq != old_freq) {
        m->phase = m->phase * (old_freq / m->freq);
        m->half_period = 18000.0f / m->freq;
    }
    osc_step_phase(m);
}

// The pulse-width input's / 10 is worked out again only when the bus value
// changes; compared bit for bit, so -0.0 after +0.0 (or another NaN) still
// recomputes.
inline void osc_tick_in(osc_state* m)
{
    m->cv1 = osc_input(m, M1004P_IN1);
    m->cv2 = osc_input(m, M1004P_IN2);
    m->cv3 = osc_input(m, M1004P_IN3);
    m->cv12 = osc_input(m, M1004P_IN12);
    m->cv13 = osc_input(m, M1004P_IN13);
    const int code = m->bus_code[M1004P_PWM_IN];
    if (!code) {
        m->cv14 = 0.0f;
        return;
    }
    const double v = *bus[code];
    if (std::bit_cast<uint64_t>(v) != std::bit_cast<uint64_t>(m->pwm_volts)) {
        m->pwm_volts = v;
        m->cv14 = (float)(v / 10.0);
    }
}

//
// LIBM false: where the power needs libm (osc_frequency_quick) the step
// gives false before it has stored anything, and the caller runs the
// sample again through the law with LIBM (the same bits); true otherwise.
// Only while the ramps are still, as a moving ramp steps before that.
template <bool STILL, bool LIBM = true>
inline bool osc_tick_pitch(osc_state* m)
{
    static_assert(STILL || LIBM, "a moving ramp has stepped before the power");
    // A resting pitch: the dials read as their targets (STILL; a range
    // switch flags a move too), the glide settled (its time already past 12)
    // and the pitch inputs' bits those the law last found resting with
    // (rest_cv, kept by the settled branch, which leaves the frequency at
    // its target). The law would find the exponent it had and keep the
    // frequency: only the phase moves. The glide's time is then left as it
    // is, as every time past 12 gives the same law. A pitch that moves
    // restarts the glide, so it pays only the test of the time.
    //
    // A pitch held at an end of its range while its inputs move past that
    // end (modulation, or a high coarse with pitch inputs added) keeps its
    // frequency too, on the same terms: with the frequency at that end, an
    // exponent at or past it makes osc_frequency give that end again
    // (osc_held_at_end), and only the phase moves.
    const float t = m->glide_t;
    if (STILL && t > 12.0f && osc_pitch_rests(m)) {
        osc_step_phase(m);
        return true;
    }
    const float coarse = osc_dial<STILL>(m->coarse);
    const float fine = osc_dial<STILL>(m->fine);
    const float in3_level = osc_dial<STILL>(m->in3_level);
    const float in2_level = osc_dial<STILL>(m->in2_level);
    const float exponent = coarse + fine + m->cv1 + m->cv2 + m->cv3 + in2_level * m->cv12 +
                           in3_level * m->cv13;
    if (STILL && t > 12.0f && osc_held_at_end(m, exponent)) {
        osc_step_phase(m);
        return true;
    }
    if (exponent != m->freq_exponent || m->base != m->freq_base) {  // a NaN always recomputes
        float f;
        if constexpr (LIBM)
            f = osc_frequency(m->base, exponent);
        else if (!osc_frequency_quick(m->base, exponent, f)) [[unlikely]]
            return false;
        m->freq_raw = f;
        m->freq_exponent = exponent;
        m->freq_base = m->base;
    }
    m->glide_t = t + FREQ_GLIDE_DT;
    const float old_freq = m->freq;
    osc_glide_frequency(m);
    osc_advance_phase(m, old_freq);
    return true;
}

// A dial whose parameter is its fraction (pulse width, modulation depth,
// input and mix levels): its ramp in the record and its default.
template <class S>
struct osc_level_dial {
    int id;
    level_ramp S::*ramp;
    float fallback;
};

template <class S, size_t N>
const osc_level_dial<S>* osc_level_dial_of(const osc_level_dial<S> (&dials)[N], int id)
{
    for (const osc_level_dial<S>& d : dials)
        if (d.id == id)
            return &d;
    return nullptr;
}

// The dial and a 1024-sample ramp to the fraction f; the pulse width's tip
// follows.
template <class S>
void osc_set_level(S* m, const osc_level_dial<S>& d, double f)
{
    osc_put_dial(m, d.id, f);
    osc_ramp_to(m, m->*d.ramp, (float)f);
    if (d.id == M1004P_PW)
        osc_write_pw_tip(m);
}

// The pointer turned one of the level dials of module m: its angle, the
// ramp, the tip, the last-touched id.
template <class S, size_t N>
void osc_turn_level_dial(S* m, vob* dial, const osc_level_dial<S> (&dials)[N])
{
    const osc_level_dial<S>* d = m ? osc_level_dial_of(dials, control_id(dial)) : nullptr;
    if (!d)
        return;
    const float f = dial_fraction(dial->dial.value);
    set_dial_angle(dial, f);
    osc_ramp_to(m, m->*d->ramp, f);
    if (d->id == M1004P_PW)
        osc_write_pw_tip(m);
    m->last_touched = d->id;
}

// A control message for a level dial; false for other ids.
template <class S, size_t N>
bool osc_control_level(S* m, int id, double value, const osc_level_dial<S> (&dials)[N])
{
    const osc_level_dial<S>* d = osc_level_dial_of(dials, id);
    vob* c = d ? face_child(m->face, id) : nullptr;
    if (!c)
        return false;
    osc_ramp_to(m, m->*d->ramp, control_dial(c, value));
    if (id == M1004P_PW)
        osc_write_pw_tip(m);
    return true;
}

// Handlers both oscillators put on their faces: the output columns' click
// (bounds 238 and 302) and drag, and the pulse-width dial's hover.
int waveform_out(void* target, int action, SDL_Event* event);
int waveform_dragger(void* target, int action, SDL_Event* event);
void pw_dial_over(vob* control, int entering, int32_t* point);
// Adds v to the bus of a connection that has one.
inline void osc_output(const osc_state* m, int column, float v)
{
    if (const int code = m->bus_code[column])
        *bus[code] += v;
}

// Tip validators (the typed value of a tip row), for either oscillator.
int validate_coarse_Hz(vob* field);
int validate_coarse_BPM(vob* field);
int validate_fine_factor(vob* field);
int validate_pw_percent(vob* field);

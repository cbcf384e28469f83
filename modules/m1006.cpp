// FiltAmp 1006.
//
// tickIn reads the control inputs and mixes the audio inputs into the next
// sample's filter input; tickOut glides cutoff and amplitude, runs the ladder
// and adds the amplified result to the output.
#include "modules/m1006.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "engine/fastmath.h"
#include "engine/numeric.h"

// ---- the per-sample law ----

namespace {

// Inline where tickOut works them out, so no value of tickOut's is kept
// across a call.
[[gnu::always_inline]] inline ladder_coefficients coefficients_of(float cutoff, float res)
{
    const float f2 = cutoff * cutoff;
    const float w = (1.0f - res) * f2;
    const float h = f2 + 0.5f * (w * w);
    const float k = ((0.3f * h - 0.74375f) * h + 1.25f) * h;
    const float q = (((-0.164f - 0.069f * k) * k + 0.108f) * k + 1.4f) * res;
    return {k, 1.0f - k, q, 0.25f * q + 0.18f};
}

}  // namespace

ladder_coefficients ladder_coefficients_of(float cutoff, float res) { return coefficients_of(cutoff, res); }

// ---- the module ----

namespace {

constexpr uint32_t CAPACITY = 34;
constexpr int UPPER_COLUMNS[] = {M1006_FC_IN3,   M1006_FC_IN4,   M1006_FC_IN5,
                                 M1006_GAIN_IN6, M1006_GAIN_IN7, M1006_GAIN_IN8};
constexpr int LOWER_COLUMNS[] = {M1006_AUDIO_IN12, M1006_AUDIO_IN13, M1006_AUDIO_IN14,
                                 M1006_AUDIO_IN15, M1006_FC_IN16,    M1006_FC_IN17,
                                 M1006_GAIN_IN18,  M1006_GAIN_IN19,  M1006_OUT};
constexpr float GLIDE_DT = 0.01171875f;  // 3/256: settled after 1024 samples
constexpr double OUT_LIMIT = 10.0;
constexpr float NOISE_SCALE = 3.0000001e-15f;

// The dials: parameter = fraction x scale; the settings slot holds the
// parameter divided by slot_unit (the gain dial saves its position).
// `init` is the factory value (NaN: init leaves the dial alone); Alt+click
// puts a dial at `reset`.
struct dial_info {
    int id;
    level_ramp m1006_state::*ramp;
    float scale;
    float slot_unit;
    float init;
    float reset;
};
constexpr float KEEP = NAN;
constexpr dial_info DIALS[] = {
    {M1006_FC, &m1006_state::fc, 1.0f, 1.0f, 1.0f, 1.0f},
    {M1006_GAIN, &m1006_state::gain, 10.0f, 10.0f, 10.0f, 10.0f},
    {M1006_RES, &m1006_state::res, 1.5f, 1.0f, 0.5f, 0.5f},
    {M1006_AUDIO_LEVEL2, &m1006_state::audio_in2, 1.0f, 1.0f, 1.0f, 0.0f},
    {M1006_AUDIO_LEVEL3, &m1006_state::audio_in3, 1.0f, 1.0f, KEEP, 0.0f},
    {M1006_AUDIO_LEVEL4, &m1006_state::audio_in4, 1.0f, 1.0f, KEEP, 0.0f},
    {M1006_AUDIO_LEVEL5, &m1006_state::audio_in5, 1.0f, 1.0f, KEEP, 0.0f},
    {M1006_FC_LEVEL6, &m1006_state::fc_in6, 1.0f, 1.0f, KEEP, 0.0f},
    {M1006_FC_LEVEL7, &m1006_state::fc_in7, 1.0f, 1.0f, KEEP, 0.0f},
    {M1006_AMP_LEVEL8, &m1006_state::amp_in8, 1.0f, 1.0f, KEEP, 0.0f},
    {M1006_AMP_LEVEL9, &m1006_state::amp_in9, 1.0f, 1.0f, 1.0f, 0.0f},
};

const dial_info* dial_of(int id)
{
    for (const dial_info& d : DIALS)
        if (d.id == id)
            return &d;
    return nullptr;
}

m1006_state* record_of(vob* face) { return static_cast<m1006_state*>(face->panel.module); }

m1006_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_1006 ? static_cast<m1006_state*>(m) : nullptr;
}

// ---- parameters ----

// A dial put at parameter x (already in range): value, angle, and a ramp.
void set_dial(m1006_state* m, const dial_info& d, float x)
{
    if (vob* dial = face_child(m->face, d.id)) {
        dial->dial.value = dial_value(x, DIAL_FULL / d.scale);
        set_dial_angle(dial, x / d.scale);
    }
    ramp_to_flagged(m->*d.ramp, x, m->controls_moved);
}

void set_amp_mode(m1006_state* m, int32_t linear)
{
    if (vob* lever = face_child(m->face, M1006_AMP_MODE))
        lever->state = linear;
    m->amp_mode = linear;
    flag_move(m->controls_moved);
}

void init_one(m1006_state* m, int id, bool factory)
{
    if (id >= M1006_FC_IN3 && id <= M1006_GAIN_IN8)
        set_upper_connection(m->face, id, 0);
    else if (id >= M1006_AUDIO_IN12 && id <= M1006_OUT)
        set_low_connection(m->face, id, 0);
    else if (id == M1006_AMP_MODE)
        set_amp_mode(m, 1);
    else if (const dial_info* d = dial_of(id)) {
        const float x = factory ? d->init : d->reset;
        if (!std::isnan(x))
            set_dial(m, *d, x);
    }
}

// ---- operations ----

// The factory state; the levels of inputs 13..18 keep their values.
void m1006_init(vob* face)
{
    m1006_state* m = record_of(face);
    for (int id = M1006_FC; id <= M1006_AMP_LEVEL9; ++id)
        init_one(m, id, true);
    for (int id : UPPER_COLUMNS)
        init_one(m, id, true);
    for (int id : LOWER_COLUMNS)
        init_one(m, id, true);
}

void m1006_power_on(module_state* m) { m->running = 1; }

void m1006_power_off(module_state* m) { m->running = 0; }

void m1006_init_control(vob* control)
{
    if (m1006_state* m = module_of(control))
        init_one(m, control_id(control), false);
}

void m1006_save_settings(vob* face, settings_slot* slots)
{
    m1006_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (int id : LOWER_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (const dial_info& d : DIALS)
        slots[d.id].d = dial_position(face_child(face, d.id)) * d.scale / d.slot_unit;
    const vob* lever = face_child(face, M1006_AMP_MODE);
    slots[M1006_AMP_MODE].i = lever ? lever->state : m->amp_mode;
}

// Slots from a patch or a bank are checked: dial values are clamped to their
// ranges (NaN gives the factory value), a lever other than 0 and 1 means 0.
void m1006_load_settings(vob* face, settings_slot* slots)
{
    m1006_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        set_upper_connection(face, id, slots[id].i);
    for (int id : LOWER_COLUMNS)
        set_low_connection(face, id, slots[id].i);
    for (const dial_info& d : DIALS) {
        const double fallback = std::isnan(d.init) ? 0.0 : d.init;
        set_dial(m, d, (float)setting_in_range(slots[d.id].d * d.slot_unit, 0.0, d.scale, fallback));
    }
    set_amp_mode(m, setting_choice(slots[M1006_AMP_MODE].i, 2));
}

// ---- the per-sample plumbing ----

// Most faces leave the upper matrix, or the lower control columns, without a
// bus: a group whose codes are all 0 stores its zeros without a test each. A
// group with a bus reads its columns two at a time through their cursors,
// without a test either, and works out its tenths in one division; each
// lane gives the bits of the one-column law.
void m1006_tick_in(m1006_state* m)
{
    const int32_t* code = m->bus_code;
    if (no_bus_in_pairs<M1006_FC_IN3, M1006_FC_IN5, M1006_GAIN_IN7>(code)) {
        m->in3 = m->in4 = m->in5 = 0.0f;
        m->in6 = m->in7 = m->in8 = 0.0f;
    } else {
        // in3..in6 and in7, in8 lie together: the cutoff's three are divided
        // by 10 and in6 by 1 (which leaves it as it is) in one division.
        const __m128 volts = _mm_movelh_ps(two_columns(code, M1006_FC_IN3, M1006_FC_IN4),
                                           two_columns(code, M1006_FC_IN5, M1006_GAIN_IN6));
        _mm_storeu_ps(&m->in3, _mm_div_ps(volts, _mm_setr_ps(10.0f, 10.0f, 10.0f, 1.0f)));
        _mm_storel_pi(reinterpret_cast<__m64*>(&m->in7), two_columns(code, M1006_GAIN_IN7, M1006_GAIN_IN8));
    }
    if (no_bus_in_pairs<M1006_FC_IN16, M1006_GAIN_IN18>(code)) {
        m->in16 = m->in17 = 0.0f;
        m->in18 = m->in19 = 0.0f;
    } else {
        const __m128 volts = _mm_movelh_ps(two_columns(code, M1006_FC_IN16, M1006_FC_IN17),
                                           two_columns(code, M1006_GAIN_IN18, M1006_GAIN_IN19));
        _mm_storeu_ps(&m->in16, _mm_div_ps(volts, _mm_setr_ps(10.0f, 10.0f, 1.0f, 1.0f)));
    }

    // Each level advances every sample; the levels are moved only by ramp_to.
    const auto [l2, l3, l4, l5] = ramp_steps(m->audio_in2, m->audio_in3, m->audio_in4, m->audio_in5);
    // A term joins the sum only where its column has a bus, in the order of
    // the inputs.
    // Inputs 13..15 most often have none: one test of their three codes,
    // and input 12 alone.
    uint64_t codes13_14;
    std::memcpy(&codes13_14, code + M1006_AUDIO_IN13, sizeof codes13_14);
    if ((codes13_14 | (uint32_t)code[M1006_AUDIO_IN15]) == 0) [[likely]] {
        double sum = 0.0;
        if (const int c = code[M1006_AUDIO_IN12])
            sum += (double)l2 * *bus[c] / 10.0;
        m->audio_sum = (float)sum;
        return;
    }
    // Otherwise all four terms, two at a time, each through its cursor: a
    // column without a bus reads bus 0's +0, and its term (a level of 0..1
    // times +0, divided by 10) is +0, which leaves the sum as it is (the sum
    // starts at +0 and so is never -0). Each lane's product and quotient are
    // the one-column law's, added in the inputs' order.
    const auto pair = [code](int a, int b) {
        return _mm_loadh_pd(_mm_load_sd(column_cursor(code[a])), column_cursor(code[b]));
    };
    const __m128d ten = _mm_set1_pd(10.0);
    const __m128d t12 =
        _mm_div_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_setr_ps(l2, l3, 0.0f, 0.0f)), pair(M1006_AUDIO_IN12, M1006_AUDIO_IN13)), ten);
    const __m128d t34 =
        _mm_div_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_setr_ps(l4, l5, 0.0f, 0.0f)), pair(M1006_AUDIO_IN14, M1006_AUDIO_IN15)), ten);
    double sum = 0.0 + _mm_cvtsd_f64(t12);
    sum += _mm_cvtsd_f64(_mm_unpackhi_pd(t12, t12));
    sum += _mm_cvtsd_f64(t34);
    sum += _mm_cvtsd_f64(_mm_unpackhi_pd(t34, t34));
    m->audio_sum = (float)sum;
}

float amplitude(m1006_state* m, float g)
{
    if (m->amp_mode == 1)
        return g / 10.0f;
    if (g != m->amp_g) {  // the power only when the gain moves
        m->amp_g = g;
        m->amp_a = quick_pow10f((g - 10.0f) * 0.5f);
    }
    return m->amp_a;
}

float held(float x, float hi)
{
    if (!(x > 0.0f))  // also NaN
        return 0.0f;
    return x > hi ? hi : x;
}

// The bits of two adjacent floats, and of one.
uint64_t bits2(const float* p)
{
    uint64_t b;
    std::memcpy(&b, p, sizeof b);
    return b;
}
uint32_t bits1(const float* p)
{
    uint32_t b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

// Whether the cutoff's (or the gain's) control inputs hold the bits its
// side saw when it became still.
bool same_cutoff_inputs(const m1006_state* m)
{
    return ((bits2(&m->in3) ^ bits2(&m->seen3)) | (bits1(&m->in5) ^ bits1(&m->seen5)) |
            (bits2(&m->in16) ^ bits2(&m->seen16))) == 0;
}
bool same_gain_inputs(const m1006_state* m)
{
    return ((bits2(&m->in6) ^ bits2(&m->seen6)) | (bits1(&m->in8) ^ bits1(&m->seen8)) |
            (bits2(&m->in18) ^ bits2(&m->seen18))) == 0;
}

// Whether all ten control inputs hold the bits both still sides saw: in3..in8
// and in16..in19 against their copies, in one pass.
bool same_inputs(const m1006_state* m)
{
    const auto four = [](const float* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto two = [](const float* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    const __m128i differ = _mm_or_si128(
        _mm_or_si128(_mm_xor_si128(four(&m->in3), four(&m->seen3)), _mm_xor_si128(two(&m->in7), two(&m->seen7))),
        _mm_xor_si128(four(&m->in16), four(&m->seen16)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xffff;
}

// The level glide of glide_step (engine/numeric.h) for this module's step,
// with the restart that a target moving every sample meets first: its time
// is then always 2 GLIDE_DT (GLIDE_DT at the last restart plus the step),
// where its exponential is a constant and t - 1 is too; t == 2 GLIDE_DT
// implies t <= 12, so the order of the tests changes no value. The same
// operations as glide_step's, the same bits. Returns whether it restarted.
[[gnu::always_inline]] inline bool glide(float& level, float& target, float& A, float& B, float& t, float x)
{
    constexpr float T2 = GLIDE_DT + GLIDE_DT;
    if (x != target) {  // also true when either is not a number
        const float e = t == T2    ? (B * (T2 - 1.0f) + A) * fast_exp(-T2)
                        : t > 12.0f ? 0.0f
                                    : (B * (t - 1.0f) + A) * fast_exp(-t);
        t = GLIDE_DT;
        target = x;
        A = x - level;
        B = A - e;
        level = x - (GLIDE_DT * B + A) * fast_exp(-GLIDE_DT);
        return true;
    }
    if (t > 12.0f)
        level = target;
    else
        level = target - (t * B + A) * fast_exp(-t);
    return false;
}

// The cutoff side's law: its ramps, the cutoff's sum and glide (the caller
// has advanced the glide's time), the coefficients.
[[gnu::always_inline]] inline void cutoff_law(m1006_state* m)
{
    const auto [fc, l6, l7, r] = ramp_steps(m->fc, m->fc_in6, m->fc_in7, m->res);
    const float f = held(l6 * m->in16 + (fc + m->in3 + m->in4 + m->in5) + l7 * m->in17, 1.0f);
    // A restart has nearly always moved the cutoff: the coefficients are
    // worked out without asking (for an unmoved cutoff they are what they
    // were).
    if (glide(m->cutoff, m->cutoff_target, m->cutoff_a, m->cutoff_b, m->cutoff_t, f) ||
        m->cutoff != m->coef_cutoff || r != m->coef_res) {
        m->coef_cutoff = m->cutoff;
        m->coef_res = r;
        m->coef = coefficients_of(m->cutoff, r);
    }
}

// The gain side's law: ramps, the gain's sum, its amplitude and glide, and
// the output's scale. out x 20 x level, in double, is exact either way (24
// + 3 + 24 bits), so the scale can be formed first.
[[gnu::always_inline]] inline void gain_law(m1006_state* m)
{
    const auto [gain, l8, l9] = ramp_steps(m->gain, m->amp_in8, m->amp_in9);
    const float g = held(l8 * m->in18 + (gain + m->in6 + m->in7 + m->in8) + l9 * m->in19, 10.0f);
    glide(m->level, m->level_target, m->glide_a, m->glide_b, m->glide_t, amplitude(m, g));
    m->out_scale = 20.0 * (double)m->level;
}

// Every STILL_PROBE samples (a power of two), at the end of a tickOut: a
// side whose ramps are settled (their values this sample were the targets:
// a counter of 1 ends on it) and whose glide is past its end (t > 12: no
// restart this sample, the value is the target) becomes still, with the
// inputs it saw. Left to a probe, so a side whose inputs move costs one
// test a sample.
constexpr int32_t STILL_PROBE = 64;
static_assert((STILL_PROBE & (STILL_PROBE - 1)) == 0 && NOISE_TABLE_SIZE % STILL_PROBE == 0);
[[gnu::noinline]] void probe_still(m1006_state* m)
{
    if ((m->fc.counter | m->fc_in6.counter | m->fc_in7.counter | m->res.counter) == 0 &&
        m->cutoff_t > 12.0f) {
        m->cutoff_still = 1;
        m->seen3 = m->in3;
        m->seen4 = m->in4;
        m->seen5 = m->in5;
        m->seen16 = m->in16;
        m->seen17 = m->in17;
    }
    if ((m->gain.counter | m->amp_in8.counter | m->amp_in9.counter) == 0 && m->glide_t > 12.0f) {
        m->gain_still = 1;
        m->seen6 = m->in6;
        m->seen7 = m->in7;
        m->seen8 = m->in8;
        m->seen18 = m->in18;
        m->seen19 = m->in19;
    }
}

// Whether a still side stays still this sample: nothing moved and its
// inputs are the ones it saw. A move ends both sides' stillness, and the
// flag is taken before any ramp is read, so a later move is seen next
// sample (the flag is left alone while neither side is still: each reads
// its ramps every sample then, and a side made still sees it first).
[[gnu::always_inline]] inline bool stays_still(m1006_state* m, int32_t& still, bool same_inputs)
{
    if (move_flagged(m->controls_moved)) [[unlikely]] {
        take_move(m->controls_moved);
        m->cutoff_still = m->gain_still = 0;
        return false;
    }
    if (same_inputs)
        return true;
    still = 0;
    return false;
}

// The output's share of the bus, the noise index and, every STILL_PROBE
// samples, the probe.
[[gnu::always_inline]] inline void add_output(m1006_state* m, float out)
{
    if (const int code = m->bus_code[M1006_OUT]) {
        // Within the limits (nearly always) v as it is; a NaN adds 0.
        const double v = (double)out * m->out_scale;
        *bus[code] += v >= -OUT_LIMIT && v <= OUT_LIMIT ? v
                      : std::isnan(v)                   ? 0.0
                      : v < 0.0                         ? -OUT_LIMIT
                                                        : OUT_LIMIT;
    }
    // The index only ever counts up from 0 here, and the table's size is a
    // multiple of STILL_PROBE: it can only reach the size at a probe, which
    // takes the remainder.
    const int32_t index = m->noise_index + 1;
    if ((index & (STILL_PROBE - 1)) != 0) [[likely]] {
        m->noise_index = index;
        return;
    }
    m->noise_index = index & (NOISE_TABLE_SIZE - 1);
    probe_still(m);
}

// The ladder runs before the gain is worked out: the two do not meet until
// the output, so no glide value is kept across the ladder's sub-steps. A
// still side (see `cutoff_still`) only advances its glide's time: its
// values are those of the last sample. Left to itself the compiler gathers
// the glide's and the coefficients' adjacent fields into vectors before it
// stores them (three shuffles for four stores); stored one by one, a
// moving cutoff takes about eight instructions a sample fewer.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::optimize("no-tree-slp-vectorize")]]
#endif
[[gnu::noinline]] void m1006_tick_out(m1006_state* m)
{
    m->cutoff_t += GLIDE_DT;
    if (!(m->cutoff_still && stays_still(m, m->cutoff_still, same_cutoff_inputs(m))))
        cutoff_law(m);
    const float out = ladder_sample(m->filter, m->coef, m->audio_sum);

    m->glide_t += GLIDE_DT;
    if (!(m->gain_still && stays_still(m, m->gain_still, same_gain_inputs(m))))
        gain_law(m);

    add_output(m, out);
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m1006_control(m1006_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return;
    if (const dial_info* d = dial_of(id))
        ramp_to_flagged(m->*d->ramp, control_dial(c, value) * d->scale, m->controls_moved);
    else if (id == M1006_AMP_MODE)
        set_amp_mode(m, control_switch2(value));
}

// ---- engage ----

// The engine calls these directly each sample.
namespace {

// A filter whose controls rest (both sides still, nothing moved, the ten
// inputs as they were) runs only its ladder: one test of the flag and of all
// ten inputs in place of each side's own. Anything else takes the full
// tickOut, which asks each side.
void m1006_step_out(module_state* mod)
{
    m1006_state* m = static_cast<m1006_state*>(mod);
    if ((m->cutoff_still & m->gain_still) &&
        !move_flagged(m->controls_moved) && same_inputs(m)) {
        m->cutoff_t += GLIDE_DT;
        const float out = ladder_sample(m->filter, m->coef, m->audio_sum);
        m->glide_t += GLIDE_DT;
        add_output(m, out);
        return;
    }
    m1006_tick_out(m);
}
void m1006_step_in(module_state* m) { m1006_tick_in(static_cast<m1006_state*>(m)); }

}  // namespace

int m1006_engage(void* target, int, SDL_Event* event)
{
    m1006_state* m = static_cast<m1006_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1006_tick_out(m);
    else if (event->user.type == tickIn)
        m1006_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1006_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

void turn_dial(void* target)
{
    vob* dial = static_cast<vob*>(target);
    m1006_state* m = module_of(dial);
    const dial_info* d = dial_of(control_id(dial));
    if (!m || !d)
        return;
    const float x = (float)((double)dial->dial.value / (DIAL_FULL / d->scale));
    set_dial_angle(dial, x / d->scale);
    ramp_to_flagged(m->*d->ramp, x, m->controls_moved);
    m->last_touched = d->id;
}

int fc_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int gain_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int res_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int audio_in2_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int audio_in3_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int audio_in4_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int audio_in5_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int fc_in6_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int fc_in7_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int amp_in8_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int amp_in9_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }

// The gain ramp restarts toward its unchanged target.
int amp_mode_toggle(void* target, int, SDL_Event*)
{
    vob* lever = static_cast<vob*>(target);
    m1006_state* m = module_of(lever);
    if (!m)
        return 0;
    set_amp_mode(m, lever->state == 1 ? 0 : 1);
    ramp_to_flagged(m->gain, m->gain.target, m->controls_moved);
    m->last_touched = M1006_AMP_MODE;
    return 0;
}

}  // namespace

// ---- make and free ----

void make_m1006(vob* face)
{
    face->engage = m1006_engage;
    m1006_state* m = new m1006_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_1006;
    m->tick_out = m1006_step_out;
    m->tick_in = m1006_step_in;
    m->ops = {dummy_func,          m1006_init,         m1006_power_on,
              m1006_power_off,     m1006_init_control, m1006_load_settings,
              m1006_save_settings, init_banks,         store_settings,
              recall_settings};
    init_module(m, face);

    ramp_settle(m->fc, 1.0f);
    m->cutoff = m->cutoff_target = 1.0f;
    ramp_settle(m->res, 0.5f);
    ramp_settle(m->gain, 10.0f);
    m->level = m->level_target = 1.0f;
    m->amp_mode = 1;
    m->amp_g = -1.0f;
    m->coef_cutoff = -1.0f;  // no coefficients yet
    m->out_scale = 20.0;
    m->noise = new float[NOISE_TABLE_SIZE];
    pinkNoise_Update(m->noise, NOISE_TABLE_SIZE);
    for (int i = 0; i < NOISE_TABLE_SIZE; ++i)
        m->noise[i] *= NOISE_SCALE;

    for (int id : UPPER_COLUMNS)
        make_matrix_column(face, id, false);
    for (int id : LOWER_COLUMNS)
        make_matrix_column(face, id, true);
    // What the banks hold until the user stores into them (the knobs stay).
    m->bus_code[M1006_AUDIO_IN12] = 32;
    m->bus_code[M1006_GAIN_IN19] = 29;
    m->bus_code[M1006_OUT] = OUTPUT_BUS;

    const control_handlers handlers[] = {
        {M1006_FC, fc_dial},
        {M1006_GAIN, gain_dial},
        {M1006_RES, res_dial},
        {M1006_AMP_MODE, amp_mode_toggle},
        {M1006_AUDIO_LEVEL2, audio_in2_dial},
        {M1006_AUDIO_LEVEL3, audio_in3_dial},
        {M1006_AUDIO_LEVEL4, audio_in4_dial},
        {M1006_AUDIO_LEVEL5, audio_in5_dial},
        {M1006_FC_LEVEL6, fc_in6_dial},
        {M1006_FC_LEVEL7, fc_in7_dial},
        {M1006_AMP_LEVEL8, amp_in8_dial},
        {M1006_AMP_LEVEL9, amp_in9_dial},
    };
    install_handlers(face, handlers);
}

void free_m1006(vob* face)
{
    m1006_state* m = record_of(face);
    cleanup_module(face);
    delete[] m->noise;
    delete m;
}

// Multimode filter 1047.
//
// tickIn mixes the next sample's filter input and reads the control inputs;
// tickOut forms the frequency coefficient (glided) and the damping, runs one
// step of the filter and adds the connected outputs, each held to 10 V.
#include "modules/m1047.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "engine/fastmath.h"
#include "engine/numeric.h"

// ---- the per-sample law ----

namespace {
const float G_ARG_TOP = atanf(SVF_G_HIGH);  // the argument whose tangent is the top
}

// The power is taken only within the range where the result depends on
// it: 2^p is at most 1 for p <= 0 (also NaN: G_LOW) and at least 1024 for
// p >= 10, whose argument lies past G_ARG_TOP (G_HIGH). Compared with the
// law without this test over every float: the same bits.
float svf_coefficient(float pitch)
{
    if (!(pitch > 0.0f))
        return SVF_G_LOW;
    if (pitch >= 10.0f)
        return SVF_G_HIGH;
    const float w = quick_pow2f(pitch) * SVF_G_LOW;
    if (!(w > SVF_G_LOW))  // also NaN
        return SVF_G_LOW;
    if (w >= G_ARG_TOP)
        return SVF_G_HIGH;
    const float x = tanf(w);
    return x < SVF_G_LOW ? SVF_G_LOW : x > SVF_G_HIGH ? SVF_G_HIGH : x;
}

// Likewise: 2^d x 0.5 is at most 0.5 for d <= 0 (also NaN: 2) and at least
// 512 for d >= 10 (1/512), so only 0 < d < 10 takes the power.
float svf_damping(float d)
{
    if (!(d > 0.0f))
        return 2.0f;
    if (d >= 10.0f)
        return 0.001953125f;
    const float y = quick_pow2f(d) * 0.5f;
    if (!(y >= 0.5f))  // also NaN
        return 2.0f;
    if (y > 512.0f)
        return 0.001953125f;
    return 1.0f / y;
}

notch_weights svf_notch(float n)
{
    return {0.25f * quick_pow2f(4.0f - n), 0.25f * quick_pow2f(n)};
}

namespace {
[[gnu::always_inline]] inline float held(float x, float limit)
{
    return x < -limit ? -limit : x > limit ? limit : x;
}
}  // namespace

svf_outputs svf_run(svf_state& s, const svf_coefficients& c, float u)
{
    const float g = c.g, k = c.k;
    const float s1 = s.band_state, s2 = s.low_state;
    const float low = (c.g2 * u + g * s1 + c.d * s2) / c.den;
    const float e = g * (u - low - k * s1) / c.d;
    const float band = s1 + e;
    s.band_state = held(band + e, 10.0f);
    s.low_state = held(low + g * band, 10.0f);
    return {low, band, u - low - k * band};
}

svf_outputs svf_step(svf_state& s, float g, float k, float u)
{
    return svf_run(s, svf_coefficients_of(g, k), u);
}

// ---- the module ----

namespace {

constexpr uint32_t CAPACITY = 40;  // controls 1..37, the face's strips 38 and 39
// Column 7 has a knob but the module neither reads, saves nor resets it.
constexpr int UPPER_COLUMNS[] = {M1047_AUDIO_IN1, M1047_AUDIO_IN2, M1047_FC_IN3,
                                 M1047_FC_IN4,    M1047_Q_IN5,     M1047_Q_IN6,
                                 M1047_PERC_FC,   M1047_PERC_GATE, M1047_PERC_IN};
constexpr int LOWER_COLUMNS[] = {M1047_AUDIO_IN11, M1047_AUDIO_IN12, M1047_LOW_OUT,
                                 M1047_BAND_OUT,   M1047_FC_IN15,    M1047_FC_IN16,
                                 M1047_HIGH_OUT,   M1047_NOTCH_OUT,  M1047_Q_IN19,
                                 M1047_Q_IN20};
constexpr float GLIDE_DT = 0.01171875f;  // 3/256: settled after 1024 samples
constexpr float BASE_HZ = 15.625f;
constexpr float LN2 = 0.6931472f;
constexpr float GATE_VOLTS = 8.0f;
constexpr double OUT_LIMIT = 10.0;

// The dials: parameter = fraction x scale + offset, saved as the parameter.
// `init` is the factory value, `reset` the Alt+click one.
struct dial_info {
    int id;
    level_ramp m1047_state::*ramp;
    float scale, offset;
    float init, reset;
};
constexpr dial_info DIALS[] = {
    {M1047_COARSE, &m1047_state::coarse, 8.0f, 1.0f, 5.0f, 5.0f},
    {M1047_FINE, &m1047_state::fine, 2.0f, -1.0f, 0.0f, 0.0f},
    {M1047_RES, &m1047_state::res, 10.0f, 0.0f, 2.0f, 2.0f},
    {M1047_NOTCH, &m1047_state::notch, 4.0f, 0.0f, 2.0f, 2.0f},
    {M1047_EXT_LEVEL, &m1047_state::ext_level, 1.0f, 0.0f, 0.0f, 0.0f},
    {M1047_AUDIO_LEVEL1, &m1047_state::audio_in1, 1.0f, 0.0f, 1.0f, 0.0f},
    {M1047_AUDIO_LEVEL2, &m1047_state::audio_in2, 1.0f, 0.0f, 0.0f, 0.0f},
    {M1047_FC_LEVEL5, &m1047_state::fc_in5, 1.0f, 0.0f, 0.0f, 0.0f},
    {M1047_FC_LEVEL6, &m1047_state::fc_in6, 1.0f, 0.0f, 0.0f, 0.0f},
    {M1047_Q_LEVEL9, &m1047_state::q_in9, 1.0f, 0.0f, 0.0f, 0.0f},
    {M1047_Q_LEVEL10, &m1047_state::q_in10, 1.0f, 0.0f, 0.0f, 0.0f},
    {M1047_FINAL_Q, &m1047_state::final_q, 10.0f, 0.0f, 2.0f, 2.0f},
};

const dial_info* dial_of(int id)
{
    for (const dial_info& d : DIALS)
        if (d.id == id)
            return &d;
    return nullptr;
}

char tip_text[TIP_TEXT_SIZE];

m1047_state* record_of(vob* face) { return static_cast<m1047_state*>(face->panel.module); }

m1047_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_1047 ? static_cast<m1047_state*>(m) : nullptr;
}

// ---- tips: the coarse frequency and the fine factor ----

void set_coarse_tip(float coarse)
{
    std::snprintf(tip_text, sizeof tip_text, "%f", BASE_HZ * powf(2.0f, coarse));
    tip_row1(tip_text);
}

void set_fine_tip(float fine)
{
    std::snprintf(tip_text, sizeof tip_text, "%f", powf(2.0f, fine));
    tip_row1(tip_text);
}

void write_tip(const m1047_state* m, int id)
{
    if (id == M1047_COARSE)
        set_coarse_tip(m->coarse.target);
    else if (id == M1047_FINE)
        set_fine_tip(m->fine.target);
}

// ---- parameters ----

// Every dial's ramp moves here: both flags after the ramp, the still side's
// and the control law's ramps' (see settled_ramp_steps).
void move_dial(m1047_state* m, level_ramp& r, float x)
{
    ramp_to_flagged(r, x, m->controls_moved);
    flag_move(m->ramps_moved);
}

// A dial put at parameter x (already in range): value, angle, and a ramp.
void set_dial(m1047_state* m, const dial_info& d, float x)
{
    if (vob* dial = face_child(m->face, d.id)) {
        dial->dial.value = dial_value((double)x - d.offset, DIAL_FULL / d.scale);
        set_dial_angle(dial, (x - d.offset) / d.scale);
    }
    move_dial(m, m->*d.ramp, x);
    write_tip(m, d.id);
}

void set_lever(m1047_state* m, int id, int32_t up)
{
    if (vob* lever = face_child(m->face, id))
        lever->state = up;
    (id == M1047_RES_MODE ? m->res_mode : m->percussion) = up;
    flag_move(m->controls_moved);
}

int32_t lever_state(m1047_state* m, int id)
{
    const vob* lever = face_child(m->face, id);
    return lever ? lever->state : 0;
}

void init_one(m1047_state* m, int id, bool factory)
{
    if (id >= M1047_AUDIO_IN1 && id <= M1047_PERC_IN && id != M1047_UNUSED7)
        set_upper_connection(m->face, id, 0);
    else if (id >= M1047_AUDIO_IN11 && id <= M1047_Q_IN20)
        set_low_connection(m->face, id, 0);
    else if (id == M1047_RES_MODE || id == M1047_PERCUSSION)
        set_lever(m, id, 0);
    else if (const dial_info* d = dial_of(id))
        set_dial(m, *d, factory ? d->init : d->reset);
}

// ---- operations ----

void m1047_init(vob* face)
{
    m1047_state* m = record_of(face);
    for (int id = M1047_COARSE; id <= M1047_PERCUSSION; ++id)
        init_one(m, id, true);
    for (int id : UPPER_COLUMNS)
        init_one(m, id, true);
    for (int id : LOWER_COLUMNS)
        init_one(m, id, true);
}

void m1047_power_on(module_state* m) { m->running = 1; }

void m1047_power_off(module_state* m)
{
    m->running = 0;
    set_lamp(m->face, M1047_LAMP, false);
}

void m1047_init_control(vob* control)
{
    if (m1047_state* m = module_of(control))
        init_one(m, control_id(control), false);
}

void m1047_save_settings(vob* face, settings_slot* slots)
{
    m1047_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (int id : LOWER_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (const dial_info& d : DIALS)
        slots[d.id].d = dial_position(face_child(face, d.id)) * d.scale + d.offset;
    slots[M1047_RES_MODE].i = lever_state(m, M1047_RES_MODE);
    slots[M1047_PERCUSSION].i = lever_state(m, M1047_PERCUSSION);
}

// Slots from a patch or a bank are checked: dial values are clamped to their
// ranges (NaN gives the factory value), a lever other than 0 and 1 means 0.
void m1047_load_settings(vob* face, settings_slot* slots)
{
    m1047_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        set_upper_connection(face, id, slots[id].i);
    for (int id : LOWER_COLUMNS)
        set_low_connection(face, id, slots[id].i);
    for (const dial_info& d : DIALS) {
        const double x = setting_in_range(slots[d.id].d, d.offset, d.offset + d.scale, d.init);
        set_dial(m, d, (float)x);
    }
    set_lever(m, M1047_RES_MODE, setting_choice(slots[M1047_RES_MODE].i, 2));
    set_lever(m, M1047_PERCUSSION, setting_choice(slots[M1047_PERCUSSION].i, 2));
}

// ---- the per-sample plumbing ----

float input(const m1047_state* m, int column)
{
    return (float)*column_cursor(m->bus_code[column]);
}

// The module's own jack: its bus, once the engine runs it, else none.
double jack_input(const m1047_state* m)
{
    const vob* jack = face_child(m->face, M1047_JACK);
    if (!jack || jack->kind != VOB_JACK)
        return 0.0;
    const int b = jack->jack.jack_bus;
    return b > 0 && b < NBUSES && bus[b] ? *bus[b] : 0.0;
}

void m1047_tick_in(m1047_state* m)
{
    // Moved only by ramp_to.
    const auto [ext, level1, level2] = ramp_steps(m->ext_level, m->audio_in1, m->audio_in2);
    const int32_t* code = m->bus_code;
    if (m->percussion == 0) {
        // The jack's bus is found only under a level that is not 0: a
        // finite bus (every bus is clamped) times 0 is a signed zero, and a
        // sum that starts from +0 instead differs at most in a zero's sign,
        // which no output and no bus keeps (a bus starts each sample at +0,
        // and +0 plus -0 is +0).
        double sum = ext != 0.0f ? (double)ext * jack_input(m) / 10.0 : 0.0;
        const struct {
            int column;
            float level;
        } audio[] = {
            {M1047_AUDIO_IN1, level1},
            {M1047_AUDIO_IN2, 1.0f},
            {M1047_AUDIO_IN11, level1},
            {M1047_AUDIO_IN12, level2},
        };
        for (const auto& a : audio)
            if (const int c = code[a.column])
                sum += (double)a.level * *bus[c] / 10.0;
        m->filter_in = (float)sum;
    } else {
        m->filter_in = input(m, M1047_PERC_IN);
        m->in9 = input(m, M1047_PERC_GATE);
    }
    // The nine control columns, which most patches leave without a bus: one
    // test of their codes, read in pairs, and zeros stored once when none
    // has a bus, which `no_control_bus` then tells (column 7's code rides
    // along with 8's: the module never reads that column, and a bus on it
    // only sends the others down the reading path). Otherwise they are read
    // two at a time through their cursors, without a test each; the record
    // keeps in3..in6 and in15, in16, in19, in20 in a row.
    if (no_bus_in_pairs<M1047_FC_IN3, M1047_Q_IN5, M1047_UNUSED7, M1047_FC_IN15, M1047_Q_IN19>(code)) {
        if (!m->no_control_bus) [[unlikely]] {
            m->in3 = m->in4 = m->in5 = m->in6 = m->in8 = 0.0f;
            m->in15 = m->in16 = m->in19 = m->in20 = 0.0f;
            m->no_control_bus = 1;
        }
    } else {
        m->no_control_bus = 0;
        four_columns(&m->in3, code, M1047_FC_IN3, M1047_FC_IN4, M1047_Q_IN5, M1047_Q_IN6);
        m->in8 = (float)*column_cursor(code[M1047_PERC_FC]);
        four_columns(&m->in15, code, M1047_FC_IN15, M1047_FC_IN16, M1047_Q_IN19, M1047_Q_IN20);
    }
}

// One output column, held to 10 V; returns true when it had to be held.
bool output(const m1047_state* m, int column, float v)
{
    const int code = m->bus_code[column];
    if (!code)
        return false;
    const double x = (double)v * 10.0;
    if (x >= -OUT_LIMIT && x <= OUT_LIMIT) {
        *bus[code] += x;
        return false;
    }
    if (std::isnan(x))
        return false;
    *bus[code] += x < 0.0 ? -OUT_LIMIT : OUT_LIMIT;
    return true;
}

// The four outputs in their order (low, high, band, notch mix); true when
// one with a bus had to be held. Each is (double)v x 10 held within 10 V,
// all four at once: the product is exact (a float's 24 bits times 10 fit a
// double) and rises with v, so holding v within -1..1 first (max, then
// min) gives output()'s value for every number, and v lies within the
// range exactly when the hold leaves it as it is. A NaN, which output()
// drops, sends all four through output().
bool outputs(const m1047_state* m, float low, float high, float band, float notch)
{
    const __m128 v = _mm_setr_ps(low, high, band, notch);
    if (_mm_movemask_ps(_mm_cmpord_ps(v, v)) != 0xf) [[unlikely]] {
        bool over = output(m, M1047_LOW_OUT, low);
        over |= output(m, M1047_HIGH_OUT, high);
        over |= output(m, M1047_BAND_OUT, band);
        over |= output(m, M1047_NOTCH_OUT, notch);
        return over;
    }
    // The limits, read as the operands of max, min and the product: seeing
    // their values, the compiler loads one lane and copies it to the others
    // (two instructions each), so their address is hidden from it.
    alignas(16) static constexpr float LIMITS[8] = {-1.0f, -1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    alignas(16) static constexpr double TEN[2] = {OUT_LIMIT, OUT_LIMIT};
    const float* limits = LIMITS;
    const double* ten_at = TEN;
    asm("" : "+r"(limits), "+r"(ten_at));
    const __m128 h = _mm_min_ps(_mm_max_ps(v, _mm_load_ps(limits)), _mm_load_ps(limits + 4));
    const int within = _mm_movemask_ps(_mm_cmpeq_ps(h, v));
    const __m128d ten = _mm_load_pd(ten_at);
    double x[4];
    _mm_storeu_pd(x, _mm_mul_pd(_mm_cvtps_pd(h), ten));
    _mm_storeu_pd(x + 2, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(h, h)), ten));
    constexpr int COLUMNS[4] = {M1047_LOW_OUT, M1047_HIGH_OUT, M1047_BAND_OUT, M1047_NOTCH_OUT};
    double* const* const cursor = bus_cursors();
    int wired = 0;
    for (int i = 0; i < 4; ++i)
        if (const int code = m->bus_code[COLUMNS[i]]) {
            *cursor[code] += x[i];
            wired |= 1 << i;
        }
    return (wired & ~within) != 0;
}

// Whether the percussion gate chooses the final Q for the damping's base.
[[gnu::always_inline]] inline bool final_q_chosen(const m1047_state* m)
{
    return m->percussion && m->in9 < GATE_VOLTS;
}

// The control side's law: its nine ramps, the pitch and its coefficient's
// glide (the caller has advanced the glide's time), the damping, the notch
// weights and the filter's coefficients. Out of line: with its calls of
// the costly laws inside, tickOut's audio side saves no registers for them
// (a still side never calls it).
[[gnu::noinline]] void control_law(m1047_state* m)
{
    // The nine ramps of tickOut, moved only by move_dial: while they rest,
    // their targets without a look at their counters.
    const auto [coarse, l5, l6, fine, l9, l10, res, final_q, n] =
        settled_ramp_steps(m->ramps_settled, m->ramps_moved, m->coarse, m->fc_in5, m->fc_in6, m->fine,
                           m->q_in9, m->q_in10, m->res, m->final_q, m->notch);
    float octaves = fine + coarse + m->in4;
    if (m->percussion)
        octaves += m->in8;
    const float p = l6 * m->in16 + (octaves + l5 * (m->in15 + m->in3));
    if (p != m->pitch) {  // tan and the power only when the pitch moves
        m->pitch = p;
        m->pitch_g = svf_coefficient(p);
    }
    const float g =
        glide_step(m->g_level, m->g_target, m->g_a, m->g_b, m->g_t, GLIDE_DT, m->pitch_g);

    const float base = final_q_chosen(m) ? final_q : res;
    const float d = l10 * m->in20 + ((base + m->in6) + l9 * (m->in19 + m->in5));
    if (d != m->damping) {
        m->damping = d;
        m->damping_k = svf_damping(d);
    }

    if (n != m->notch_n) {
        m->notch_n = n;
        m->notch_w = svf_notch(n);
    }
    m->coef = svf_coefficients_of(g, m->damping_k);
}

// Every STILL_PROBE samples while the control side moves, after its law: the
// side becomes still, with the inputs the law just read, when its ramps are
// settled (their values this sample were the targets: a counter of 1 ends
// on it) and its glide is past its end (t > 12: no restart this sample, the
// value is the target). Left to a probe, so a side whose inputs move costs
// a count and a test a sample.
constexpr int32_t STILL_PROBE = 64;
[[gnu::noinline]] void probe_still(m1047_state* m)
{
    if ((m->coarse.counter | m->fc_in5.counter | m->fc_in6.counter | m->fine.counter |
         m->q_in9.counter | m->q_in10.counter | m->res.counter | m->final_q.counter |
         m->notch.counter) == 0 &&
        m->g_t > 12.0f) {
        m->still_wait = -1;
        m->seen_no_bus = m->no_control_bus;
        std::memcpy(&m->seen3, &m->in3, 5 * sizeof(float));
        std::memcpy(&m->seen15, &m->in15, 4 * sizeof(float));
        m->seen_final_q = final_q_chosen(m);
        // A finite input times a level of exactly 0 is a signed zero, and
        // adding it leaves a sum as it is up to a zero's sign (a sum of
        // +0 and -0 is +0): the pitch and the damping then keep their
        // coefficients (2^+0 = 2^-0, and +0 == -0 works nothing out again).
        // So such an input's bits need not hold, only its finiteness.
        const auto care = [](float level) { return level != 0.0f ? ~0u : 0u; };
        const float l5 = m->fc_in5.target, l6 = m->fc_in6.target;
        const float l9 = m->q_in9.target, l10 = m->q_in10.target;
        const uint32_t row3[4] = {care(l5), ~0u, care(l9), ~0u};
        const uint32_t row15[4] = {care(l5), care(l6), care(l9), care(l10)};
        std::memcpy(m->care3, row3, sizeof row3);
        std::memcpy(m->care15, row15, sizeof row15);
        m->care8 = m->percussion ? ~0u : 0u;  // in8 joins the pitch in percussion only
    } else {
        m->still_wait = STILL_PROBE;
    }
}

// Whether the control inputs hold the bits (and the gate the choice) the
// still side saw: in3..in6 and in15..in20 compared as two rows of four,
// the lanes that count by their bits, every lane finite; in8 in percussion.
// Without a control bus now and then, all nine held +0 both times.
[[gnu::always_inline]] inline bool same_control_inputs(const m1047_state* m)
{
    if (m->no_control_bus & m->seen_no_bus)
        return (int32_t)final_q_chosen(m) == m->seen_final_q;
    const auto row = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff), finite_top = _mm_set1_epi32(0x7f7fffff);
    const auto moved = [&](const float* in, const float* seen, const uint32_t* care) {
        const __m128i v = row(in);
        return _mm_or_si128(_mm_and_si128(_mm_xor_si128(v, row(seen)), row(care)),
                            _mm_cmpgt_epi32(_mm_and_si128(v, magnitude), finite_top));
    };
    const __m128i apart = _mm_or_si128(moved(&m->in3, &m->seen3, m->care3),
                                       moved(&m->in15, &m->seen15, m->care15));
    uint32_t in8, seen8;
    std::memcpy(&in8, &m->in8, sizeof in8);
    std::memcpy(&seen8, &m->seen8, sizeof seen8);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(apart, _mm_setzero_si128())) == 0xffff &&
           ((in8 ^ seen8) & m->care8) == 0 && (int32_t)final_q_chosen(m) == m->seen_final_q;
}

// Whether the still side stays still this sample: nothing moved and its
// inputs are the ones it saw. The flag is taken before any ramp is read, so
// a later move is seen next sample (it is left alone while the side is not
// still: the law reads its ramps every sample then, and a side made still
// sees it first).
[[gnu::always_inline]] inline bool stays_still(m1047_state* m)
{
    if (move_flagged(m->controls_moved)) [[unlikely]] {
        take_move(m->controls_moved);
        m->still_wait = STILL_PROBE;
        return false;
    }
    if (same_control_inputs(m))
        return true;
    m->still_wait = STILL_PROBE;
    return false;
}

// A still control side (see `still_wait`) only advances its glide's time: its
// coefficients are those of the last sample. A moving side counts down to
// its probe.
void m1047_tick_out(m1047_state* m)
{
    m->g_t += GLIDE_DT;
    if (m->still_wait > 0) [[likely]] {
        --m->still_wait;
        control_law(m);
    } else if (!(m->still_wait < 0 && stays_still(m))) {
        control_law(m);
        if (m->still_wait == 0)
            probe_still(m);
    }

    const float u = m->res_mode == 1 ? m->filter_in * m->coef.k : m->filter_in;
    const svf_outputs o = svf_run(m->svf, m->coef, u);
    const float notch = m->notch_w.high * o.high + m->notch_w.low * o.low;

    // The lamp child is the face's for the module's life (see make_m1047):
    // set_lamp's look-up of it is left out, not its write on change.
    const int32_t lit = outputs(m, o.low, o.high, o.band, notch) ? 1 : 0;
    if (m->lamp->state != lit)
        m->lamp->state = lit;
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m1047_control(m1047_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return;
    if (const dial_info* d = dial_of(id)) {
        move_dial(m, m->*d->ramp, control_dial(c, value) * d->scale + d->offset);
        write_tip(m, id);
    } else if (id == M1047_RES_MODE || id == M1047_PERCUSSION) {
        set_lever(m, id, control_switch2(value));
    }
}

// ---- engage ----

// The engine calls these directly each sample.
namespace {

void m1047_step_out(module_state* m) { m1047_tick_out(static_cast<m1047_state*>(m)); }
void m1047_step_in(module_state* m) { m1047_tick_in(static_cast<m1047_state*>(m)); }

}  // namespace

int m1047_engage(void* target, int, SDL_Event* event)
{
    m1047_state* m = static_cast<m1047_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1047_tick_out(m);
    else if (event->user.type == tickIn)
        m1047_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1047_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

void turn_dial(void* target)
{
    vob* dial = static_cast<vob*>(target);
    m1047_state* m = module_of(dial);
    const dial_info* d = dial_of(control_id(dial));
    if (!m || !d)
        return;
    const float x = (float)((double)dial->dial.value / (DIAL_FULL / d->scale) + d->offset);
    set_dial_angle(dial, (x - d->offset) / d->scale);
    move_dial(m, m->*d->ramp, x);
    write_tip(m, d->id);
    m->last_touched = d->id;
}

int coarse_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int fine_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int res_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int notch_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int ext_input_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int audio_in1_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int audio_in2_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int fc_in5_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int fc_in6_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int q_in9_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int q_in10_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int final_q_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }

void flip_lever(void* target)
{
    vob* lever = static_cast<vob*>(target);
    m1047_state* m = module_of(lever);
    const int id = control_id(lever);
    if (!m)
        return;
    set_lever(m, id, lever->state == 1 ? 0 : 1);
    m->last_touched = id;
}

int res_mode_toggle(void* target, int, SDL_Event*) { flip_lever(target); return 0; }
int keyboard_percussion(void* target, int, SDL_Event*) { flip_lever(target); return 0; }

// ---- hover handlers ----

void show_tip(vob* control, validator_fn validator, const char* label)
{
    const m1047_state* m = module_of(control);
    if (!m)
        return;
    tip_get_pos(control);
    tip_validators(validator, nullptr);
    tip_labels(label, nullptr, nullptr);
    write_tip(m, control_id(control));
}

void coarse_dial_over(vob* control, int entering, int32_t*)
{
    if (entering)
        show_tip(control, m1047::validate_coarse_Hz, " Hz");
}

void fine_dial_over(vob* control, int entering, int32_t*)
{
    if (entering)
        show_tip(control, m1047::validate_fine_factor, " X");
}

// ---- validators ----

// A typed frequency or factor (clamped to lo..hi) as octaves above `unit`.
// Text that is not a finite number changes nothing; the row is rewritten
// with the value in force either way.
int validate_octaves(vob* field, int id, double lo, double hi, float unit)
{
    m1047_state* m = module_of(tip_control(field));
    const dial_info* d = dial_of(id);
    if (!m || !d)
        return 1;
    double v;
    if (field && parse_typed_value(field->field.text, &v)) {
        const float x = (float)setting_in_range(v, lo, hi, lo);
        set_dial(m, *d, logf(x / unit) / LN2);
    }
    write_tip(m, id);
    return 1;
}

}  // namespace

int m1047::validate_coarse_Hz(vob* field)
{
    return validate_octaves(field, M1047_COARSE, 31.25, 8000.0, BASE_HZ);
}

int m1047::validate_fine_factor(vob* field)
{
    return validate_octaves(field, M1047_FINE, 0.5, 2.0, 1.0f);
}

// ---- make and free ----

void make_m1047(vob* face)
{
    face->engage = m1047_engage;
    m1047_state* m = new m1047_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_1047;
    m->tick_out = m1047_step_out;
    m->tick_in = m1047_step_in;
    m->ops = {dummy_func,          m1047_init,         m1047_power_on,
              m1047_power_off,     m1047_init_control, m1047_load_settings,
              m1047_save_settings, init_banks,         store_settings,
              recall_settings};
    init_module(m, face);

    ramp_settle(m->coarse, 5.0f);
    m->g_level = m->g_target = 0.016363923f;  // the coefficient of coarse 5
    ramp_settle(m->res, 0.5f);
    ramp_settle(m->notch, 2.0f);
    ramp_settle(m->final_q, 0.5f);
    m->pitch = m->damping = m->notch_n = NAN;  // nothing worked out yet

    // init_module made the children for the capacity above, which has the
    // lamp; they live until free_m1047.
    m->lamp = face_child(face, M1047_LAMP);
    for (int id = 1; id <= 10; ++id)
        make_matrix_column(face, id, false);
    for (int id = 11; id <= 20; ++id)
        make_matrix_column(face, id, true);

    const control_handlers handlers[] = {
        {M1047_COARSE, coarse_dial, coarse_dial_over},
        {M1047_FINE, fine_dial, fine_dial_over},
        {M1047_RES, res_dial, nullptr},
        {M1047_NOTCH, notch_dial, nullptr},
        {M1047_RES_MODE, res_mode_toggle, nullptr},
        {M1047_EXT_LEVEL, ext_input_dial, nullptr},
        {M1047_AUDIO_LEVEL1, audio_in1_dial, nullptr},
        {M1047_AUDIO_LEVEL2, audio_in2_dial, nullptr},
        {M1047_FC_LEVEL5, fc_in5_dial, nullptr},
        {M1047_FC_LEVEL6, fc_in6_dial, nullptr},
        {M1047_Q_LEVEL9, q_in9_dial, nullptr},
        {M1047_Q_LEVEL10, q_in10_dial, nullptr},
        {M1047_FINAL_Q, final_q_dial, nullptr},
        {M1047_PERCUSSION, keyboard_percussion, nullptr},
    };
    install_handlers(face, handlers);
}

void free_m1047(vob* face)
{
    m1047_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

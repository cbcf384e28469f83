// Oscillator 1004-P, and the pitch section the 1004-T shares with it.
//
// tickIn reads the pitch and pulse-width inputs; tickOut advances the tuning
// ramps, computes the frequency, glides toward it, advances the phase and
// adds the waveforms whose outputs (or the mix) are connected.
#include "modules/m1004p.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "engine/engine.h"
#include "engine/fastmath.h"
#include "engine/numeric.h"

// ---- the pitch section ----

namespace {

constexpr int UPPER_COLUMNS[] = {M1004P_IN1, M1004P_IN2, M1004P_IN3};
// Columns 12..19; each oscillator adds its own column 20.
constexpr int LOWER_COLUMNS[] = {M1004P_IN12,     M1004P_IN13,    M1004P_PWM_IN,
                                 M1004P_SINE_OUT, M1004P_TRI_OUT, M1004P_SQUARE_OUT,
                                 M1004P_SAW_OUT,  M1004P_PULSE_OUT};
constexpr double COARSE_DIVISOR = 536870911.875;  // dial value per octave
constexpr double FINE_DIVISOR = 2147483647.5;
constexpr float LN2 = 0.6931472f;

char tip_text[TIP_TEXT_SIZE];

// ---- tips: the target values of coarse, fine and pulse width ----

void write_coarse_tip(const osc_state* m)
{
    const float hz = m->base * powf(2.0f, m->coarse.target);
    std::snprintf(tip_text, sizeof tip_text, "%f", hz);
    tip_row1(tip_text);
    std::snprintf(tip_text, sizeof tip_text, "%.2f", round_to(hz * 60.0f, 0.01f));
    tip_row2(tip_text);
}

void write_fine_tip(const osc_state* m)
{
    std::snprintf(tip_text, sizeof tip_text, "%f", powf(2.0f, m->fine.target));
    tip_row1(tip_text);
}

void touched(vob* control)
{
    if (module_state* m = control_module(control))
        m->last_touched = control_id(control);
}

// ---- control handlers (pointer, main thread) ----

int coarse_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    osc_state* m = osc_module_of(dial);
    if (!m)
        return 0;
    const float coarse = 1.0f + 8.0f * dial_fraction(dial->dial.value);
    set_dial_angle(dial, 0.125f * (coarse - 1.0f));
    osc_ramp_to(m, m->coarse, coarse);
    write_coarse_tip(m);
    touched(dial);
    return 0;
}

int fine_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    osc_state* m = osc_module_of(dial);
    if (!m)
        return 0;
    const float fine = 2.0f * dial_fraction(dial->dial.value) - 1.0f;
    set_dial_angle(dial, 0.5f * (1.0f + fine));
    osc_ramp_to(m, m->fine, fine);
    write_fine_tip(m);
    touched(dial);
    return 0;
}

// A press flips the enable or the range switch through its setter.
int flip_switch(void* target, void (*set)(osc_state*, int32_t))
{
    vob* sw = static_cast<vob*>(target);
    if (osc_state* m = osc_module_of(sw)) {
        set(m, sw->state == 1 ? 0 : 1);
        touched(sw);
    }
    return 0;
}

int enable_toggle(void* target, int, SDL_Event*) { return flip_switch(target, osc_set_enable); }
int range_toggle(void* target, int, SDL_Event*) { return flip_switch(target, osc_set_range); }

// ---- hover handlers ----

void coarse_dial_over(vob* control, int entering, int32_t*)
{
    const osc_state* m = osc_module_of(control);
    if (!entering || !m)
        return;
    tip_get_pos(control);
    tip_validators(validate_coarse_Hz, validate_coarse_BPM);
    tip_labels(" Hz", " BPM", nullptr);
    write_coarse_tip(m);
}

void fine_dial_over(vob* control, int entering, int32_t*)
{
    const osc_state* m = osc_module_of(control);
    if (!entering || !m)
        return;
    tip_get_pos(control);
    tip_validators(validate_fine_factor, nullptr);
    tip_labels(" X", nullptr, nullptr);
    write_fine_tip(m);
}

// ---- validators ----
//
// A typed value that is not a finite number changes nothing; the rows are
// rewritten with the values in force either way.

osc_state* validated_module(vob* field, double* value, bool* ok)
{
    *ok = field && parse_typed_value(field->field.text, value);
    return osc_module_of(tip_control(field));
}

// A frequency typed in Hz, as a coarse setting within the range's limits.
void coarse_from_frequency(osc_state* m, double hz)
{
    const bool low = m->base == LOW_BASE;
    hz = setting_in_range(hz, low ? 0.0625 : 31.25, low ? 16.0 : 8000.0, 0.0);
    const float coarse = logf((float)hz / m->base) / LN2;
    const float f = (coarse - 1.0f) * 0.125f;
    osc_ramp_to(m, m->coarse, coarse);
    osc_put_dial(m, M1004P_COARSE, f);
}

int validate_coarse(vob* field, double per_hz)
{
    double v;
    bool ok;
    osc_state* m = validated_module(field, &v, &ok);
    if (!m)
        return 1;
    if (ok)
        coarse_from_frequency(m, v / per_hz);
    write_coarse_tip(m);
    return 1;
}

}  // namespace

// The output columns divide a click's height at 238 and 302 rather than 250
// and 316; dragging their knobs is the plain lower column's drag.
int waveform_out(void* target, int action, SDL_Event* event)
{
    vob* column = static_cast<vob*>(target);
    const int id = control_id(column);
    module_state* m = osc_module_of(column);
    if (action != ENGAGE_PRESS || !event || !m || id < 1 || id >= NCOLUMN_IDS || !column->children ||
        column->capacity < 2)
        return 0;
    vob* pin = &column->children[1];
    int y = event->button.y;
    if (y > pin->pin.travel_length)
        y = pin->pin.travel_length;
    if (y < 0)
        y = 0;
    const float fy = (float)y;
    int code, position;
    if (fy < 238.0f) {
        const int k = (int)(fy / 25.0f);
        code = 21 + k;
        position = 25 * k;
    } else if (fy > 302.0f) {
        const int k = (int)((fy - 314.0f) / 25.0f);
        code = 31 + k;
        position = 316 + 25 * k;
    } else {
        code = 0;
        position = low_knob_position(0);
    }
    pin->pin.travel_pos = position;
    pin->y = position + pin->pin.home_y;
    bus_codes_moving();
    m->bus_code[id] = code;
    return 0;
}

int waveform_dragger(void* target, int action, SDL_Event* event)
{
    return matrix_low_dragger(target, action, event);
}

void pw_dial_over(vob* control, int entering, int32_t*)
{
    const osc_state* m = osc_module_of(control);
    if (!entering || !m)
        return;
    tip_get_pos(control);
    tip_validators(validate_pw_percent, nullptr);
    tip_labels(" %", nullptr, nullptr);
    osc_write_pw_tip(m);
}

int validate_coarse_Hz(vob* field) { return validate_coarse(field, 1.0); }

int validate_coarse_BPM(vob* field) { return validate_coarse(field, 60.0); }

int validate_fine_factor(vob* field)
{
    double v;
    bool ok;
    osc_state* m = validated_module(field, &v, &ok);
    if (!m)
        return 1;
    if (ok) {
        const float factor = (float)setting_in_range(v, 0.5, 2.0, 1.0);
        const float fine = logf(factor) / LN2;
        osc_ramp_to(m, m->fine, fine);
        osc_put_dial(m, M1004P_FINE, (1.0f + fine) * 0.5f);
    }
    write_fine_tip(m);
    return 1;
}

int validate_pw_percent(vob* field)
{
    double v;
    bool ok;
    osc_state* m = validated_module(field, &v, &ok);
    if (!m)
        return 1;
    if (ok) {
        const float pw = v < 0.0 ? 0.0f : v > 100.0 ? 1.0f : (float)(v / 100.0);
        osc_ramp_to(m, m->pw, pw);
        osc_put_dial(m, M1004P_PW, pw);
    }
    osc_write_pw_tip(m);
    return 1;
}

osc_state* osc_module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && (m->kind == KIND_1004P || m->kind == KIND_1004T) ? static_cast<osc_state*>(m)
                                                                  : nullptr;
}

void osc_write_pw_tip(const osc_state* m)
{
    std::snprintf(tip_text, sizeof tip_text, "%.1f", round_to(m->pw.target * 100.0f, 0.1f));
    tip_row1(tip_text);
    std::snprintf(tip_text, sizeof tip_text, "%f", m->pw.target);
    tip_row2(tip_text);
}

void osc_put_dial(osc_state* m, int id, double f)
{
    if (vob* dial = face_child(m->face, id)) {
        dial->dial.value = dial_value(f, DIAL_FULL);
        set_dial_angle(dial, (float)f);
    }
}

// Immediate while the module is unpowered, so a loaded tuning is in place at
// power-on; a 1024-sample ramp otherwise.
void osc_set_coarse(osc_state* m, double x)
{
    x = setting_in_range(x, 1.0, 9.0, COARSE_DEFAULT);
    if (vob* dial = face_child(m->face, M1004P_COARSE)) {
        dial->dial.value = dial_value(x - 1.0, COARSE_DIVISOR);
        set_dial_angle(dial, 0.125f * ((float)x - 1.0f));
    }
    osc_ramp_to(m, m->coarse, (float)x);
    if (!m->powered)
        ramp_settle(m->coarse, (float)x);
    write_coarse_tip(m);
}

void osc_set_fine(osc_state* m, double x)
{
    x = setting_in_range(x, -1.0, 1.0, 0.0);
    if (vob* dial = face_child(m->face, M1004P_FINE)) {
        dial->dial.value = dial_value(1.0 + x, FINE_DIVISOR);
        set_dial_angle(dial, 0.5f * (1.0f + (float)x));
    }
    osc_ramp_to(m, m->fine, (float)x);
    write_fine_tip(m);
}

// Runs only while powered and enabled.
void osc_set_enable(osc_state* m, int32_t on)
{
    if (vob* sw = face_child(m->face, M1004P_ENABLE))
        sw->state = on;
    m->running = on && m->powered ? 1 : 0;
    set_lamp(m->face, M1004P_LAMP, m->running != 0);
}

// A new base is a move of the pitch law's settings: the next tickOut runs
// the whole law (a resting pitch skips it only while nothing moves).
void osc_set_range(osc_state* m, int32_t audio)
{
    if (vob* sw = face_child(m->face, M1004P_RANGE))
        sw->state = audio;
    m->base = audio ? AUDIO_BASE : LOW_BASE;
    flag_move(m->ramps_moved);
}

int32_t osc_switch_state(const osc_state* m, int id)
{
    const vob* sw = face_child(m->face, id);
    return sw ? sw->state : 0;
}

void osc_init_tuning(osc_state* m)
{
    osc_set_coarse(m, COARSE_DEFAULT);
    osc_set_fine(m, 0.0);
    if (vob* sw = face_child(m->face, M1004P_RANGE))
        sw->state = m->base == AUDIO_BASE ? 1 : 0;
}

void osc_power_on(module_state* record)
{
    osc_state* m = static_cast<osc_state*>(record);
    m->powered = 1;
    osc_set_enable(m, osc_switch_state(m, M1004P_ENABLE) == 1 ? 1 : 0);
}

void osc_power_off(module_state* record)
{
    osc_state* m = static_cast<osc_state*>(record);
    m->running = 0;
    set_lamp(m->face, M1004P_LAMP, false);
    m->powered = 0;
}

void osc_save_pitch(osc_state* m, settings_slot* slots)
{
    vob* face = m->face;
    for (int id : UPPER_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (int id : LOWER_COLUMNS)
        slots[id].i = m->bus_code[id];
    slots[M1004P_MIX_OUT].i = m->bus_code[M1004P_MIX_OUT];
    slots[M1004P_COARSE].d = 1.0f + 8.0f * dial_position(face_child(face, M1004P_COARSE));
    slots[M1004P_FINE].d = 2.0f * dial_position(face_child(face, M1004P_FINE)) - 1.0f;
    slots[M1004P_ENABLE].i = osc_switch_state(m, M1004P_ENABLE);
    slots[M1004P_RANGE].i = osc_switch_state(m, M1004P_RANGE);
}

// Slots from a patch or a bank are checked: dial values are clamped to their
// ranges (NaN gives the default), switch states other than 0 and 1 mean 0.
void osc_load_pitch(osc_state* m, settings_slot* slots)
{
    vob* face = m->face;
    for (int id : UPPER_COLUMNS)
        set_upper_connection(face, id, slots[id].i);
    for (int id : LOWER_COLUMNS)
        set_low_connection(face, id, slots[id].i);
    set_low_connection(face, M1004P_MIX_OUT, slots[M1004P_MIX_OUT].i);
    osc_set_coarse(m, slots[M1004P_COARSE].d);
    osc_set_fine(m, slots[M1004P_FINE].d);
    osc_set_enable(m, slots[M1004P_ENABLE].i == 1 ? 1 : 0);
    osc_set_range(m, slots[M1004P_RANGE].i == 1 ? 1 : 0);
}

// MIDI; last_touched is left alone.
bool osc_control(osc_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return true;
    if (id == M1004P_COARSE) {
        osc_ramp_to(m, m->coarse, 1.0f + 8.0f * control_dial(c, value));
        write_coarse_tip(m);
    } else if (id == M1004P_FINE) {
        osc_ramp_to(m, m->fine, 2.0f * control_dial(c, value) - 1.0f);
        write_fine_tip(m);
    } else if (id == M1004P_ENABLE) {
        osc_set_enable(m, control_switch2(value));
    } else if (id == M1004P_RANGE) {
        osc_set_range(m, control_switch2(value));
    } else {
        return false;
    }
    return true;
}

void osc_make(osc_state* m, vob* face)
{
    ramp_settle(m->coarse, 5.0f);
    ramp_settle(m->pw, 0.5f);
    m->half_period = 36.0f;
    m->half = 1;
    m->base = AUDIO_BASE;
    m->freq = m->freq_target = m->freq_raw = 500.0f;
    m->freq_exponent = NAN;  // nothing computed yet
    m->pwm_volts = NAN;

    for (int id : UPPER_COLUMNS)
        make_matrix_column(face, id, false);
    for (int id : LOWER_COLUMNS)
        make_matrix_column(face, id, true);
    for (int id = M1004P_SINE_OUT; id <= M1004P_PULSE_OUT; ++id) {
        face->children[id].engage = waveform_out;
        face->children[id].children[1].engage = waveform_dragger;
    }

    const control_handlers handlers[] = {
        {M1004P_COARSE, coarse_dial, coarse_dial_over},
        {M1004P_FINE, fine_dial, fine_dial_over},
        {M1004P_ENABLE, enable_toggle},
        {M1004P_RANGE, range_toggle},
    };
    install_handlers(face, handlers);
}

// ---- the 1004-P ----

namespace {

constexpr uint32_t CAPACITY = 37;

// The dials whose parameter is their fraction, each with its ramp and default.
using level_dial_info = osc_level_dial<m1004p_state>;
constexpr level_dial_info LEVEL_DIALS[] = {
    {M1004P_PW, &m1004p_state::pw, 0.5f},
    {M1004P_PWM, &m1004p_state::pwm_level, 0.0f},
    {M1004P_IN3_LEVEL, &m1004p_state::in3_level, 0.0f},
    {M1004P_IN2_LEVEL, &m1004p_state::in2_level, 0.0f},
    {M1004P_SINE_LEVEL, &m1004p_state::sine_level, 0.0f},
    {M1004P_TRI_LEVEL, &m1004p_state::tri_level, 0.0f},
    {M1004P_SQUARE_LEVEL, &m1004p_state::square_level, 0.0f},
    {M1004P_SAW_LEVEL, &m1004p_state::saw_level, 0.0f},
    {M1004P_PULSE_LEVEL, &m1004p_state::pulse_level, 0.0f},
    {M1004P_OUTPUT_LEVEL, &m1004p_state::output_level, 1.0f},
};

const level_dial_info* level_dial_of(int id) { return osc_level_dial_of(LEVEL_DIALS, id); }

m1004p_state* record_of(vob* face) { return static_cast<m1004p_state*>(face->panel.module); }

m1004p_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_1004P ? static_cast<m1004p_state*>(m) : nullptr;
}

// The defaults of one control, by id; other ids do nothing.
void init_one(m1004p_state* m, int id)
{
    if (id >= M1004P_IN1 && id <= M1004P_IN3)
        set_upper_connection(m->face, id, 0);
    else if (id >= M1004P_IN12 && id <= M1004P_MIX_OUT)
        set_low_connection(m->face, id, 0);
    else if (id == M1004P_COARSE)
        osc_set_coarse(m, COARSE_DEFAULT);
    else if (id == M1004P_FINE)
        osc_set_fine(m, 0.0);
    else if (id == M1004P_ENABLE)
        osc_set_enable(m, 0);
    else if (id == M1004P_RANGE)
        osc_set_range(m, 1);
    else if (const level_dial_info* d = level_dial_of(id))
        osc_set_level(m, *d, d->fallback);
}

// ---- operations ----

// The factory state. The enable switch, the pulse-width modulation depth and
// the two input levels are left as they are; the range switch shows the
// range in use.
void m1004p_init(vob* face)
{
    m1004p_state* m = record_of(face);
    osc_init_tuning(m);
    for (int id : {M1004P_PW, M1004P_SINE_LEVEL, M1004P_TRI_LEVEL, M1004P_SQUARE_LEVEL,
                   M1004P_SAW_LEVEL, M1004P_PULSE_LEVEL, M1004P_OUTPUT_LEVEL})
        init_one(m, id);
    for (int id = M1004P_IN1; id <= M1004P_IN3; ++id)
        init_one(m, id);
    for (int id = M1004P_IN12; id <= M1004P_MIX_OUT; ++id)
        init_one(m, id);
}

void m1004p_init_control(vob* control)
{
    if (m1004p_state* m = module_of(control))
        init_one(m, control_id(control));
}

void m1004p_save_settings(vob* face, settings_slot* slots)
{
    m1004p_state* m = record_of(face);
    osc_save_pitch(m, slots);
    for (const level_dial_info& d : LEVEL_DIALS)
        slots[d.id].d = dial_position(face_child(face, d.id));
}

void m1004p_load_settings(vob* face, settings_slot* slots)
{
    m1004p_state* m = record_of(face);
    osc_load_pitch(m, slots);
    for (const level_dial_info& d : LEVEL_DIALS)
        osc_set_level(m, d, setting_in_range(slots[d.id].d, 0.0, 1.0, d.fallback));
}

// ---- the per-sample law ----

// The waveforms of one sample, after the pitch step. STILL: every dial ramp
// is settled and read as its target. MIXED: the mix output has a bus (read
// once, by the caller). Without the mix nothing reads a level, and no
// waveform's share of it is formed: each waveform is computed only for its
// own output, and a moving level ramp is stepped and its value dropped, as
// every level ramp advances every sample.
template <bool STILL, bool MIXED>
[[gnu::always_inline]] inline void m1004p_waves(m1004p_state* m)
{
    // Each computed only when its own output is connected, or the mix is and
    // the waveform's level there is not 0. (A finite v times a level of 0 is
    // a signed zero, and adding one leaves the mix as it is.) Written as
    // tests in turn: as one expression the compiler works the level's
    // comparison out before it looks at whether the output is connected.
    // The level's test is on its bits: only +0 and -0 have no bit set but
    // the sign, so the shifted bits are 0 exactly where level != 0 is false
    // (a NaN included); a float compare, which must see the NaN, costs a
    // compare, a select and a test, and the compiler made it ahead of the
    // bus code's test all the same.
    auto wanted = [&](int column, float level) {
        if (m->bus_code[column] != 0) [[likely]]
            return true;
        if constexpr (!MIXED)
            return false;
        return (std::bit_cast<uint32_t>(level) << 1) != 0;
    };
    const float sine_level = MIXED ? osc_dial<STILL>(m->sine_level) : 0.0f;
    // -0 + x is x for every x, so the first share is the mix without an
    // addition. (0 + x would turn a first share of -0 into +0; the output
    // adds the mix to a bus, which starts every sample at +0 and so never
    // holds -0, and either zero leaves it as it is.)
    float mix = -0.0f;
    if (wanted(M1004P_SINE_OUT, sine_level)) {
        const float c = osc_cos(m->phase_angle);  // once: osc_sine(p) is 5 c
        osc_output(m, M1004P_SINE_OUT, 5.0f * c);
        if constexpr (MIXED)
            mix += c * (5.0f * sine_level);
    }
    osc_phase p = osc_phase_at(m->phase, m->half_period, m->half, m->phase_angle);
    if (p.by_edge && osc_band_limited())
        osc_find_edges(p);
    float tri_level = 0.0f, square_level = 0.0f, saw_level = 0.0f, pulse_level = 0.0f;
    if constexpr (MIXED) {
        tri_level = osc_dial<STILL>(m->tri_level);
        square_level = osc_dial<STILL>(m->square_level);
        saw_level = osc_dial<STILL>(m->saw_level);
        pulse_level = osc_dial<STILL>(m->pulse_level);
    }
    if (wanted(M1004P_TRI_OUT, tri_level)) {
        const float v = osc_triangle(p, m->freq);
        osc_output(m, M1004P_TRI_OUT, v);
        mix += v * tri_level;
    }
    if (wanted(M1004P_SQUARE_OUT, square_level)) {
        const float v = osc_square(p);
        osc_output(m, M1004P_SQUARE_OUT, v);
        mix += v * square_level;
    }
    if (wanted(M1004P_SAW_OUT, saw_level)) {
        const float v = osc_saw(p);
        osc_output(m, M1004P_SAW_OUT, v);
        mix += v * saw_level;
    }
    // The width's ramps move whenever the pulse or the mix is connected.
    if (MIXED || m->bus_code[M1004P_PULSE_OUT] != 0) {
        // One test of both counters while they rest (see ramp_steps).
        const auto [pw, pwm_level] = ramp_steps(m->pw, m->pwm_level);
        if (wanted(M1004P_PULSE_OUT, pulse_level)) {
            const float v = osc_pulse(p, pw + pwm_level * m->cv14);
            osc_output(m, M1004P_PULSE_OUT, v);
            mix += v * pulse_level;
        }
    }
    if constexpr (MIXED) {
        const float output_level = osc_dial<STILL>(m->output_level);
        osc_output(m, M1004P_MIX_OUT, output_level * mix);
    } else if constexpr (!STILL) {
        for (level_ramp* r : {&m->sine_level, &m->tri_level, &m->square_level, &m->saw_level,
                              &m->pulse_level, &m->output_level})
            ramp_step(*r);
    }
}

// One sample; STILL: every dial ramp is settled and read as its target.
// LIBM false: false, with nothing stored, where the power needs libm (see
// osc_tick_pitch).
template <bool STILL, bool LIBM>
[[gnu::always_inline]] inline bool m1004p_law(m1004p_state* m)
{
    if (!osc_tick_pitch<STILL, LIBM>(m))
        return false;
    if (m->bus_code[M1004P_MIX_OUT] != 0)
        m1004p_waves<STILL, true>(m);
    else
        m1004p_waves<STILL, false>(m);
    return true;
}

// The still law where the power needs libm (about 1 exponent in 130 of a
// moving pitch): kept apart and cold, so the usual tickOut makes no call.
[[gnu::noinline, gnu::cold]] void m1004p_tick_still_libm(m1004p_state* m) { m1004p_law<true, true>(m); }

// A dial ramp moves: every ramp is stepped, then ramps_settled set from
// their counters.
[[gnu::noinline]] void m1004p_tick_moving(m1004p_state* m)
{
    m1004p_law<false, true>(m);
    m->ramps_settled = osc_pitch_ramps_settled(m) &&
                       (m->sine_level.counter | m->tri_level.counter | m->square_level.counter |
                        m->saw_level.counter | m->pulse_level.counter | m->output_level.counter) == 0;
}

// Not inlined into the engage handler, which then needs no saved registers
// for the tickIn and message paths. While no dial moves (most samples) the
// law runs without a test per ramp, and without a call: the two other forms
// are reached by a jump, so this one keeps no register across a call and
// needs no stack frame.
[[gnu::noinline]] void m1004p_tick_out(m1004p_state* m)
{
    if (osc_ramps_still(m)) [[likely]] {
        if (m1004p_law<true, false>(m)) [[likely]]
            return;
        return m1004p_tick_still_libm(m);
    }
    return m1004p_tick_moving(m);
}

// ---- control messages (MIDI; last_touched is left alone) ----

[[gnu::noinline]] void m1004p_control(m1004p_state* m, int id, double value)
{
    if (!osc_control(m, id, value))
        osc_control_level(m, id, value, LEVEL_DIALS);
}

// ---- engage ----

// The engine calls these directly each sample.
namespace {

void m1004p_step_out(module_state* m) { m1004p_tick_out(static_cast<m1004p_state*>(m)); }
void m1004p_step_in(module_state* m) { osc_tick_in(static_cast<m1004p_state*>(m)); }

}  // namespace

int m1004p_engage(void* target, int, SDL_Event* event)
{
    m1004p_state* m = static_cast<m1004p_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1004p_tick_out(m);
    else if (event->user.type == tickIn)
        osc_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1004p_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

// Every dial whose parameter is its fraction (pulse width and the levels).
void level_dial(void* target)
{
    vob* dial = static_cast<vob*>(target);
    osc_turn_level_dial(module_of(dial), dial, LEVEL_DIALS);
}

int pw_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int pwm_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int in3_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int in2_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int sine_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int tri_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int square_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int saw_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int pulse_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int output_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }

}  // namespace

// ---- make and free ----

void make_m1004p(vob* face)
{
    face->engage = m1004p_engage;
    m1004p_state* m = new m1004p_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_1004P;
    m->tick_out = m1004p_step_out;
    m->tick_in = m1004p_step_in;
    m->ops = {dummy_func,           m1004p_init,         osc_power_on,
              osc_power_off,        m1004p_init_control, m1004p_load_settings,
              m1004p_save_settings, init_banks,          store_settings,
              recall_settings};
    init_module(m, face);
    osc_make(m, face);
    ramp_settle(m->output_level, 1.0f);

    make_matrix_column(face, M1004P_MIX_OUT, true);
    const control_handlers handlers[] = {
        {M1004P_MIX_OUT, waveform_out},
        {M1004P_PW, pw_dial, pw_dial_over},
        {M1004P_PWM, pwm_dial},
        {M1004P_IN3_LEVEL, in3_dial},
        {M1004P_IN2_LEVEL, in2_dial},
        {M1004P_SINE_LEVEL, sine_dial},
        {M1004P_TRI_LEVEL, tri_dial},
        {M1004P_SQUARE_LEVEL, square_dial},
        {M1004P_SAW_LEVEL, saw_dial},
        {M1004P_PULSE_LEVEL, pulse_dial},
        {M1004P_OUTPUT_LEVEL, output_dial},
    };
    install_handlers(face, handlers);
    face->children[M1004P_MIX_OUT].children[1].engage = waveform_dragger;
}

void free_m1004p(vob* face)
{
    m1004p_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

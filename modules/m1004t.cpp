// Oscillator 1004-T.
//
// The pitch, glide, phase and waveforms are the 1004-P's (its osc_* laws);
// tickOut then adds the waveforms whose outputs are connected and, while at
// least one switch selects a waveform, their signed mean on connection 20.
// While no waveform is selected connection 20 is taken off its bus; the bus
// chosen for it is kept in out_code.
#include "modules/m1004t.h"

#include <cmath>
#include <cstdio>

#include "engine/engine.h"
#include "engine/numeric.h"

namespace {

constexpr uint32_t CAPACITY = 36;
constexpr int UPPER_COLUMNS[] = {M1004P_IN1, M1004P_IN2, M1004P_IN3};
constexpr int LOWER_COLUMNS[] = {M1004P_IN12,      M1004P_IN13,     M1004P_PWM_IN,
                                 M1004P_SINE_OUT,  M1004P_TRI_OUT,  M1004P_SQUARE_OUT,
                                 M1004P_SAW_OUT,   M1004P_PULSE_OUT, M1004T_MIX_OUT};
constexpr int SWITCHES[] = {M1004T_SINE_SWITCH, M1004T_TRI_SWITCH, M1004T_SQUARE_SWITCH,
                            M1004T_SAW_SWITCH, M1004T_PULSE_SWITCH};
constexpr double COARSE_DIVISOR = 536870911.875;  // dial value per octave
constexpr double FINE_DIVISOR = 2147483647.5;
constexpr float LN2 = 0.6931472f;

struct level_dial_info {
    int id;
    level_ramp m1004t_state::*ramp;
    float fallback;
};
constexpr level_dial_info LEVEL_DIALS[] = {
    {M1004P_PW, &m1004t_state::pw, 0.5f},
    {M1004P_PWM, &m1004t_state::pwm_level, 0.0f},
    {M1004P_IN3_LEVEL, &m1004t_state::in3_level, 0.0f},
    {M1004P_IN2_LEVEL, &m1004t_state::in2_level, 0.0f},
};

const level_dial_info* level_dial_of(int id)
{
    for (const level_dial_info& d : LEVEL_DIALS)
        if (d.id == id)
            return &d;
    return nullptr;
}

char tip_text[TIP_TEXT_SIZE];

m1004t_state* record_of(vob* face) { return static_cast<m1004t_state*>(face->panel.module); }

m1004t_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_1004T ? static_cast<m1004t_state*>(m) : nullptr;
}

// The switch field of a switch id (31..35), or null.
int32_t* switch_field(m1004t_state* m, int id)
{
    int32_t* fields[] = {&m->sine_on, &m->tri_on, &m->square_on, &m->saw_on, &m->pulse_on};
    const int i = id - M1004T_SINE_SWITCH;
    return i >= 0 && i < 5 ? fields[i] : nullptr;
}

bool none_selected(const m1004t_state* m)
{
    return !m->sine_on && !m->tri_on && !m->square_on && !m->saw_on && !m->pulse_on;
}

// ---- tips: the target values of coarse, fine and pulse width ----

void write_coarse_tip(const m1004t_state* m)
{
    const float hz = m->base * powf(2.0f, m->coarse.target);
    std::snprintf(tip_text, sizeof tip_text, "%f", hz);
    tip_row1(tip_text);
    std::snprintf(tip_text, sizeof tip_text, "%.2f", round_to(hz * 60.0f, 0.01f));
    tip_row2(tip_text);
}

void write_fine_tip(const m1004t_state* m)
{
    std::snprintf(tip_text, sizeof tip_text, "%f", powf(2.0f, m->fine.target));
    tip_row1(tip_text);
}

void write_pw_tip(const m1004t_state* m)
{
    std::snprintf(tip_text, sizeof tip_text, "%.1f", round_to(m->pw.target * 100.0f, 0.1f));
    tip_row1(tip_text);
    std::snprintf(tip_text, sizeof tip_text, "%f", m->pw.target);
    tip_row2(tip_text);
}

// ---- parameters ----

void put_dial(m1004t_state* m, int id, double f)
{
    if (vob* dial = face_child(m->face, id)) {
        dial->dial.value = dial_value(f, DIAL_FULL);
        set_dial_angle(dial, (float)f);
    }
}

// Immediate while the module is unpowered, so a loaded tuning is in place at
// power-on; a 1024-sample ramp otherwise.
void set_coarse(m1004t_state* m, double x)
{
    x = setting_in_range(x, 1.0, 9.0, COARSE_DEFAULT);
    if (vob* dial = face_child(m->face, M1004P_COARSE)) {
        dial->dial.value = dial_value(x - 1.0, COARSE_DIVISOR);
        set_dial_angle(dial, 0.125f * ((float)x - 1.0f));
    }
    ramp_to(m->coarse, (float)x);
    if (!m->powered)
        ramp_settle(m->coarse, (float)x);
    write_coarse_tip(m);
}

void set_fine(m1004t_state* m, double x)
{
    x = setting_in_range(x, -1.0, 1.0, 0.0);
    if (vob* dial = face_child(m->face, M1004P_FINE)) {
        dial->dial.value = dial_value(1.0 + x, FINE_DIVISOR);
        set_dial_angle(dial, 0.5f * (1.0f + (float)x));
    }
    ramp_to(m->fine, (float)x);
    write_fine_tip(m);
}

void set_level(m1004t_state* m, const level_dial_info& d, double f)
{
    put_dial(m, d.id, f);
    ramp_to(m->*d.ramp, (float)f);
    if (d.id == M1004P_PW)
        write_pw_tip(m);
}

void set_enable(m1004t_state* m, int32_t on)
{
    if (vob* sw = face_child(m->face, M1004P_ENABLE))
        sw->state = on;
    m->running = on && m->powered ? 1 : 0;
    set_lamp(m->face, M1004P_LAMP, m->running != 0);
}

void set_range(m1004t_state* m, int32_t audio)
{
    if (vob* sw = face_child(m->face, M1004P_RANGE))
        sw->state = audio;
    m->base = audio ? AUDIO_BASE : LOW_BASE;
}

int32_t switch_state(m1004t_state* m, int id)
{
    const vob* sw = face_child(m->face, id);
    return sw ? sw->state : 0;
}

// A waveform switch and its field at one position. Turning the first switch
// on puts connection 20 back on its chosen bus at once.
void set_wave_switch(m1004t_state* m, int id, int32_t position)
{
    int32_t* field = switch_field(m, id);
    if (!field)
        return;
    const bool reconnect = none_selected(m) && position != WAVE_OFF;
    if (vob* sw = face_child(m->face, id))
        sw->state = position;
    *field = position;
    if (reconnect)
        m->bus_code[M1004T_MIX_OUT] = m->out_code;
}

// Connection 20 and the bus chosen for it.
void set_mix_connection(m1004t_state* m, int64_t code)
{
    set_low_connection(m->face, M1004T_MIX_OUT, code);
    m->out_code = m->bus_code[M1004T_MIX_OUT];
}

void init_one(m1004t_state* m, int id)
{
    if (id >= M1004P_IN1 && id <= M1004P_IN3)
        set_upper_connection(m->face, id, 0);
    else if (id == M1004T_MIX_OUT)
        set_mix_connection(m, 0);
    else if (id >= M1004P_IN12 && id <= M1004P_PULSE_OUT)
        set_low_connection(m->face, id, 0);
    else if (id == M1004P_COARSE)
        set_coarse(m, COARSE_DEFAULT);
    else if (id == M1004P_FINE)
        set_fine(m, 0.0);
    else if (id == M1004P_ENABLE)
        set_enable(m, 0);
    else if (id == M1004P_RANGE)
        set_range(m, 1);
    else if (const level_dial_info* d = level_dial_of(id))
        set_level(m, *d, d->fallback);
    else if (switch_field(m, id))
        set_wave_switch(m, id, WAVE_OFF);
}

// ---- operations ----

// The factory state. The waveform switches, the enable switch, the
// pulse-width modulation depth and the two input levels are left as they are.
void m1004t_init(vob* face)
{
    m1004t_state* m = record_of(face);
    set_coarse(m, COARSE_DEFAULT);
    set_fine(m, 0.0);
    if (vob* sw = face_child(face, M1004P_RANGE))
        sw->state = m->base == AUDIO_BASE ? 1 : 0;
    init_one(m, M1004P_PW);
    for (int id : UPPER_COLUMNS)
        init_one(m, id);
    for (int id : LOWER_COLUMNS)
        init_one(m, id);
}

void m1004t_power_on(module_state* record)
{
    m1004t_state* m = static_cast<m1004t_state*>(record);
    m->powered = 1;
    set_enable(m, switch_state(m, M1004P_ENABLE) == 1 ? 1 : 0);
}

void m1004t_power_off(module_state* record)
{
    m1004t_state* m = static_cast<m1004t_state*>(record);
    m->running = 0;
    set_lamp(m->face, M1004P_LAMP, false);
    m->powered = 0;
}

void m1004t_init_control(vob* control)
{
    if (m1004t_state* m = module_of(control))
        init_one(m, control_id(control));
}

// Connection 20 is saved as the bus chosen for it, which the live code drops
// while no waveform is selected: a patch saved then keeps the user's choice.
void m1004t_save_settings(vob* face, settings_slot* slots)
{
    m1004t_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (int id : LOWER_COLUMNS)
        slots[id].i = m->bus_code[id];
    slots[M1004T_MIX_OUT].i = m->out_code;
    slots[M1004P_COARSE].d = 1.0f + 8.0f * dial_position(face_child(face, M1004P_COARSE));
    slots[M1004P_FINE].d = 2.0f * dial_position(face_child(face, M1004P_FINE)) - 1.0f;
    slots[M1004P_ENABLE].i = switch_state(m, M1004P_ENABLE);
    slots[M1004P_RANGE].i = switch_state(m, M1004P_RANGE);
    for (const level_dial_info& d : LEVEL_DIALS)
        slots[d.id].d = dial_position(face_child(face, d.id));
    for (int id : SWITCHES)
        slots[id].i = *switch_field(m, id);
}

// Slots from a patch or a bank are checked: dial values are clamped to their
// ranges (NaN gives the default), switch states out of range mean 0.
void m1004t_load_settings(vob* face, settings_slot* slots)
{
    m1004t_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        set_upper_connection(face, id, slots[id].i);
    for (int id : LOWER_COLUMNS)
        set_low_connection(face, id, slots[id].i);
    m->out_code = m->bus_code[M1004T_MIX_OUT];
    set_coarse(m, slots[M1004P_COARSE].d);
    set_fine(m, slots[M1004P_FINE].d);
    set_enable(m, slots[M1004P_ENABLE].i == 1 ? 1 : 0);
    set_range(m, slots[M1004P_RANGE].i == 1 ? 1 : 0);
    for (const level_dial_info& d : LEVEL_DIALS)
        set_level(m, d, setting_in_range(slots[d.id].d, 0.0, 1.0, d.fallback));
    for (int id : SWITCHES)
        set_wave_switch(m, id, setting_choice(slots[id].i, 3));
}

// ---- the per-sample plumbing ----

float input(const m1004t_state* m, int column)
{
    const int code = m->bus_code[column];
    return code ? (float)*bus[code] : 0.0f;
}

void output(const m1004t_state* m, int column, float v)
{
    if (const int code = m->bus_code[column])
        *bus[code] += v;
}

void m1004t_tick_in(m1004t_state* m)
{
    m->cv1 = input(m, M1004P_IN1);
    m->cv2 = input(m, M1004P_IN2);
    m->cv3 = input(m, M1004P_IN3);
    m->cv12 = input(m, M1004P_IN12);
    m->cv13 = input(m, M1004P_IN13);
    const int code = m->bus_code[M1004P_PWM_IN];
    m->cv14 = code ? (float)(*bus[code] / 10.0) : 0.0f;
}

void glide_frequency(m1004t_state* m)
{
    if (m->freq_raw != m->freq_target) {
        const float e = m->glide_t > 12.0f
                            ? 0.0f
                            : (m->glide_b * (m->glide_t - 1.0f) + m->glide_a) * fast_exp(-m->glide_t);
        m->freq_target = m->freq_raw;
        m->glide_t = FREQ_GLIDE_DT;
        m->glide_a = m->freq_raw - m->freq;
        m->glide_b = m->glide_a - e;
        m->freq = m->freq_target - (m->glide_a + FREQ_GLIDE_DT * m->glide_b) * 0.9805359f;
    } else if (m->glide_t <= 12.0f) {
        m->freq = m->freq_target - (m->glide_a + m->glide_t * m->glide_b) * fast_exp(-m->glide_t);
    } else {
        m->freq = m->freq_target;
    }
    const float top = 1024.0f * m->base;
    if (!(m->freq >= m->base))
        m->freq = m->base;
    else if (m->freq > top)
        m->freq = top;
}

void advance_phase(m1004t_state* m, float old_freq)
{
    if (m->freq != old_freq) {
        m->phase = m->phase * (old_freq / m->freq);
        m->half_period = 18000.0f / m->freq;
    }
    m->phase += PHASE_STEP;
    if (m->phase >= m->half_period) {
        m->phase -= m->half_period;
        m->half = 1 - m->half;
    }
    m->phase_angle = m->phase / m->half_period * OSC_PI;
    if (!m->half)
        m->phase_angle += OSC_PI;
}

void m1004t_tick_out(m1004t_state* m)
{
    m->glide_t += FREQ_GLIDE_DT;
    ramp_advance(m->coarse);
    ramp_advance(m->fine);
    ramp_advance(m->in3_level);
    ramp_advance(m->in2_level);
    const float exponent = m->coarse.current + m->fine.current + m->cv1 + m->cv2 + m->cv3 +
                           m->in2_level.current * m->cv12 + m->in3_level.current * m->cv13;
    if (exponent != m->exponent || m->base != m->exponent_base) {  // the power only on a change
        m->exponent = exponent;
        m->exponent_base = m->base;
        m->freq_raw = osc_frequency(m->base, exponent);
    }
    const float old_freq = m->freq;
    glide_frequency(m);
    advance_phase(m, old_freq);

    // The switched mix: off its bus while no waveform is selected.
    const int32_t positions[] = {m->sine_on, m->tri_on, m->square_on, m->saw_on, m->pulse_on};
    int selected = 0;
    for (int32_t p : positions)
        selected += p != WAVE_OFF;
    m->bus_code[M1004T_MIX_OUT] = selected ? m->out_code : 0;
    const int mix_code = selected ? m->out_code : 0;
    const float count = (float)selected;

    const osc_phase p = {m->phase, m->half_period, m->half, m->phase_angle};
    const bool band_limit = bandlimiting == 1 && impulse && tri_impulse;
    const int columns[] = {M1004P_SINE_OUT, M1004P_TRI_OUT, M1004P_SQUARE_OUT, M1004P_SAW_OUT,
                           M1004P_PULSE_OUT};
    for (int w = 0; w < 5; ++w) {
        const bool mixed = mix_code && positions[w] != WAVE_OFF;
        if (!mixed && !m->bus_code[columns[w]])
            continue;
        float v;
        switch (w) {
        case 0: v = osc_sine(p); break;
        case 1: v = osc_triangle(p, m->freq, band_limit); break;
        case 2: v = osc_square(p, band_limit); break;
        case 3: v = osc_saw(p, band_limit); break;
        default:
            ramp_advance(m->pw);
            ramp_advance(m->pwm_level);
            v = osc_pulse(p, m->pw.current + m->pwm_level.current * m->cv14, band_limit);
        }
        output(m, columns[w], v);
        if (mixed)
            *bus[mix_code] += wave_mix_term(v, positions[w], count);
    }
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m1004t_control(m1004t_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return;
    if (id == M1004P_COARSE) {
        ramp_to(m->coarse, 1.0f + 8.0f * control_dial(c, value));
        write_coarse_tip(m);
    } else if (id == M1004P_FINE) {
        ramp_to(m->fine, 2.0f * control_dial(c, value) - 1.0f);
        write_fine_tip(m);
    } else if (id == M1004P_ENABLE) {
        set_enable(m, control_switch2(value));
    } else if (id == M1004P_RANGE) {
        set_range(m, control_switch2(value));
    } else if (const level_dial_info* d = level_dial_of(id)) {
        ramp_to(m->*d->ramp, control_dial(c, value));
        if (id == M1004P_PW)
            write_pw_tip(m);
    } else if (int32_t* field = switch_field(m, id)) {
        // Connection 20 follows at the next tickOut.
        c->state = *field = control_switch3(setting_choice(c->state, 3), value);
    }
}

// ---- engage ----

int m1004t_engage(void* target, int, SDL_Event* event)
{
    m1004t_state* m = static_cast<m1004t_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1004t_tick_out(m);
    else if (event->user.type == tickIn)
        m1004t_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1004t_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

void touched(vob* control)
{
    if (module_state* m = control_module(control))
        m->last_touched = control_id(control);
}

int coarse_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    m1004t_state* m = module_of(dial);
    if (!m)
        return 0;
    const float coarse = 1.0f + 8.0f * dial_fraction(dial->dial.value);
    set_dial_angle(dial, 0.125f * (coarse - 1.0f));
    ramp_to(m->coarse, coarse);
    write_coarse_tip(m);
    touched(dial);
    return 0;
}

int fine_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    m1004t_state* m = module_of(dial);
    if (!m)
        return 0;
    const float fine = 2.0f * dial_fraction(dial->dial.value) - 1.0f;
    set_dial_angle(dial, 0.5f * (1.0f + fine));
    ramp_to(m->fine, fine);
    write_fine_tip(m);
    touched(dial);
    return 0;
}

void level_dial(void* target)
{
    vob* dial = static_cast<vob*>(target);
    m1004t_state* m = module_of(dial);
    const level_dial_info* d = level_dial_of(control_id(dial));
    if (!m || !d)
        return;
    const float f = dial_fraction(dial->dial.value);
    set_dial_angle(dial, f);
    ramp_to(m->*d->ramp, f);
    if (d->id == M1004P_PW)
        write_pw_tip(m);
    touched(dial);
}

int pw_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int pwm_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int in3_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int in2_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }

int enable_toggle(void* target, int, SDL_Event*)
{
    vob* sw = static_cast<vob*>(target);
    if (m1004t_state* m = module_of(sw)) {
        set_enable(m, sw->state == 1 ? 0 : 1);
        touched(sw);
    }
    return 0;
}

int range_toggle(void* target, int, SDL_Event*)
{
    vob* sw = static_cast<vob*>(target);
    if (m1004t_state* m = module_of(sw)) {
        set_range(m, sw->state == 1 ? 0 : 1);
        touched(sw);
    }
    return 0;
}

// The pointer binding has already put the switch in its new position.
void wave_rotary(void* target)
{
    vob* sw = static_cast<vob*>(target);
    m1004t_state* m = module_of(sw);
    const int id = control_id(sw);
    if (!m || !switch_field(m, id))
        return;
    set_wave_switch(m, id, setting_choice(sw->state, 3));
    m->last_touched = id;
}

int sine_rotary(void* target, int, SDL_Event*) { wave_rotary(target); return 0; }
int tri_rotary(void* target, int, SDL_Event*) { wave_rotary(target); return 0; }
int square_rotary(void* target, int, SDL_Event*) { wave_rotary(target); return 0; }
int saw_rotary(void* target, int, SDL_Event*) { wave_rotary(target); return 0; }
int pulse_rotary(void* target, int, SDL_Event*) { wave_rotary(target); return 0; }

// The output columns divide a click's height at 238 and 302 rather than 250
// and 316; dragging their knobs is the plain lower column's drag.
int waveform_out(void* target, int action, SDL_Event* event)
{
    vob* column = static_cast<vob*>(target);
    const int id = control_id(column);
    m1004t_state* m = module_of(column);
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
    m->bus_code[id] = code;
    return 0;
}

int waveform_dragger(void* target, int action, SDL_Event* event)
{
    return matrix_low_dragger(target, action, event);
}

// Connection 20: the new code becomes the chosen one; it stays off its bus
// while no waveform is selected.
void mix_changed(m1004t_state* m)
{
    m->out_code = m->bus_code[M1004T_MIX_OUT];
    if (none_selected(m))
        m->bus_code[M1004T_MIX_OUT] = 0;
}

int mix_out(void* target, int action, SDL_Event* event)
{
    waveform_out(target, action, event);
    if (m1004t_state* m = module_of(static_cast<vob*>(target)); m && action == ENGAGE_PRESS && event)
        mix_changed(m);
    return 0;
}

int mix_dragger(void* target, int action, SDL_Event* event)
{
    matrix_low_dragger(target, action, event);
    vob* pin = static_cast<vob*>(target);
    if (m1004t_state* m = pin ? module_of(pin->parent) : nullptr; m && action == ENGAGE_DRAG && event)
        mix_changed(m);
    return 0;
}

// ---- hover handlers ----

void coarse_dial_over(vob* control, int entering, int32_t*)
{
    const m1004t_state* m = module_of(control);
    if (!entering || !m)
        return;
    tip_get_pos(control);
    tip_validators(m1004t::validate_coarse_Hz, m1004t::validate_coarse_BPM);
    tip_labels(" Hz", " BPM", nullptr);
    write_coarse_tip(m);
}

void fine_dial_over(vob* control, int entering, int32_t*)
{
    const m1004t_state* m = module_of(control);
    if (!entering || !m)
        return;
    tip_get_pos(control);
    tip_validators(m1004t::validate_fine_factor, nullptr);
    tip_labels(" X", nullptr, nullptr);
    write_fine_tip(m);
}

void pw_dial_over(vob* control, int entering, int32_t*)
{
    const m1004t_state* m = module_of(control);
    if (!entering || !m)
        return;
    tip_get_pos(control);
    tip_validators(m1004t::validate_pw_percent, nullptr);
    tip_labels(" %", nullptr, nullptr);
    write_pw_tip(m);
}

// ---- validators ----
//
// A typed value that is not a finite number changes nothing; the rows are
// rewritten with the values in force either way.

m1004t_state* validated_module(vob* field, double* value, bool* ok)
{
    *ok = field && parse_typed_value(field->field.text, value);
    return module_of(tip_control(field));
}

void coarse_from_frequency(m1004t_state* m, double hz)
{
    const bool low = m->base == LOW_BASE;
    hz = setting_in_range(hz, low ? 0.0625 : 31.25, low ? 16.0 : 8000.0, 0.0);
    const float coarse = logf((float)hz / m->base) / LN2;
    const float f = (coarse - 1.0f) * 0.125f;
    ramp_to(m->coarse, coarse);
    put_dial(m, M1004P_COARSE, f);
}

int validate_coarse(vob* field, double per_hz)
{
    double v;
    bool ok;
    m1004t_state* m = validated_module(field, &v, &ok);
    if (!m)
        return 1;
    if (ok)
        coarse_from_frequency(m, v / per_hz);
    write_coarse_tip(m);
    return 1;
}

}  // namespace

int m1004t::validate_coarse_Hz(vob* field) { return validate_coarse(field, 1.0); }

int m1004t::validate_coarse_BPM(vob* field) { return validate_coarse(field, 60.0); }

int m1004t::validate_fine_factor(vob* field)
{
    double v;
    bool ok;
    m1004t_state* m = validated_module(field, &v, &ok);
    if (!m)
        return 1;
    if (ok) {
        const float factor = (float)setting_in_range(v, 0.5, 2.0, 1.0);
        const float fine = logf(factor) / LN2;
        ramp_to(m->fine, fine);
        put_dial(m, M1004P_FINE, (1.0f + fine) * 0.5f);
    }
    write_fine_tip(m);
    return 1;
}

int m1004t::validate_pw_percent(vob* field)
{
    double v;
    bool ok;
    m1004t_state* m = validated_module(field, &v, &ok);
    if (!m)
        return 1;
    if (ok) {
        const float pw = v < 0.0 ? 0.0f : v > 100.0 ? 1.0f : (float)(v / 100.0);
        ramp_to(m->pw, pw);
        put_dial(m, M1004P_PW, pw);
    }
    write_pw_tip(m);
    return 1;
}

// ---- make and free ----

void make_m1004t(vob* face)
{
    face->engage = m1004t_engage;
    m1004t_state* m = new m1004t_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_1004T;
    m->ops = {dummy_func,           m1004t_init,         m1004t_power_on,
              m1004t_power_off,     m1004t_init_control, m1004t_load_settings,
              m1004t_save_settings, init_banks,          store_settings,
              recall_settings};
    init_module(m, face);

    ramp_settle(m->coarse, 5.0f);
    ramp_settle(m->pw, 0.5f);
    m->half_period = 36.0f;
    m->half = 1;
    m->base = AUDIO_BASE;
    m->freq = m->freq_target = m->freq_raw = 500.0f;
    m->exponent = NAN;  // no frequency worked out yet

    for (int id : UPPER_COLUMNS)
        make_matrix_column(face, id, false);
    for (int id : LOWER_COLUMNS)
        make_matrix_column(face, id, true);
    for (int id = M1004P_SINE_OUT; id <= M1004P_PULSE_OUT; ++id) {
        face->children[id].engage = waveform_out;
        face->children[id].children[1].engage = waveform_dragger;
    }
    face->children[M1004T_MIX_OUT].engage = mix_out;
    face->children[M1004T_MIX_OUT].children[1].engage = mix_dragger;

    const control_handlers handlers[] = {
        {M1004P_COARSE, coarse_dial, coarse_dial_over},
        {M1004P_FINE, fine_dial, fine_dial_over},
        {M1004P_ENABLE, enable_toggle, nullptr},
        {M1004P_RANGE, range_toggle, nullptr},
        {M1004P_PW, pw_dial, pw_dial_over},
        {M1004P_PWM, pwm_dial, nullptr},
        {M1004P_IN3_LEVEL, in3_dial, nullptr},
        {M1004P_IN2_LEVEL, in2_dial, nullptr},
        {M1004T_SINE_SWITCH, sine_rotary, nullptr},
        {M1004T_TRI_SWITCH, tri_rotary, nullptr},
        {M1004T_SQUARE_SWITCH, square_rotary, nullptr},
        {M1004T_SAW_SWITCH, saw_rotary, nullptr},
        {M1004T_PULSE_SWITCH, pulse_rotary, nullptr},
    };
    install_handlers(face, handlers);
}

void free_m1004t(vob* face)
{
    m1004t_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

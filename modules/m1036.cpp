// Sample-and-hold 1036.
//
// tickIn draws each channel's random voltage, mixes it with the inputs,
// retimes the clocks and notes trigger edges (or levels); tickOut runs the
// clocks and adds the pulses and held voltages to the outputs.
#include "modules/m1036.h"

#include <cmath>
#include <cstdio>

#include "engine/engine.h"
#include "engine/fastmath.h"
#include "engine/numeric.h"

float sh_base_exponent(int32_t high_range, float position)
{
    return high_range ? 2.0f * position + 1.0f : 2.0f * position - 1.0f;
}

float sh_exponent(int32_t high_range, float position, float shift)
{
    return sh_base_exponent(high_range, position) + shift;
}

float sh_shift(bool fm_connected, float fm_volts, float depth, bool cv_connected, float cv_volts)
{
    if (fm_connected && cv_connected)
        return (float)(((double)(depth * fm_volts) + (double)cv_volts / 10.0) * 0.5);
    if (fm_connected)
        return depth * fm_volts;
    if (cv_connected)
        return (float)((double)cv_volts / 10.0);
    return 0.0f;
}

float sh_signal(double mix) { return mix < 0.0 ? 0.0f : mix > 10.0 ? 10.0f : (float)mix; }

namespace {

constexpr uint32_t CAPACITY = 41;  // controls 1..38, the face's strips 39 and 40
constexpr float PHASE_STEP = 0.375f;
constexpr float PULSE = 10.0f;
constexpr double FM_DIVISOR = 42949672950.0;  // dial value per 1 decade/V of depth
constexpr float LN10 = 2.3025851f;

struct channel_ids {
    int signal, pulse, freq_cv, trig, held;
    int ext, pulse_low, fm, trig_low, held_low;
    int freq, range, single, clock, trig_mode, int_level, ext_level, fm_depth;
};
constexpr channel_ids CHANNEL_A = {
    M1036_SIGNAL_A, M1036_PULSE_A,     M1036_FREQ_CV_A, M1036_TRIG_A,   M1036_HELD_A,
    M1036_EXT_A,    M1036_PULSE_LOW_A, M1036_FM_A,      M1036_TRIG_LOW_A, M1036_HELD_LOW_A,
    M1036_FREQ_A,   M1036_RANGE_A,     M1036_SINGLE_A,  M1036_CLOCK_A,  M1036_TRIG_MODE_A,
    M1036_INT_A,    M1036_EXT_LEVEL_A, M1036_FM_DEPTH_A,
};
constexpr channel_ids CHANNEL_B = {
    M1036_SIGNAL_B, M1036_PULSE_B,     M1036_FREQ_CV_B, M1036_TRIG_B,   M1036_HELD_B,
    M1036_EXT_B,    M1036_PULSE_LOW_B, M1036_FM_B,      M1036_TRIG_LOW_B, M1036_HELD_LOW_B,
    M1036_FREQ_B,   M1036_RANGE_B,     M1036_SINGLE_B,  M1036_CLOCK_B,  M1036_TRIG_MODE_B,
    M1036_INT_B,    M1036_EXT_LEVEL_B, M1036_FM_DEPTH_B,
};

char tip_text[TIP_TEXT_SIZE];

m1036_state* record_of(vob* face) { return static_cast<m1036_state*>(face->panel.module); }

m1036_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_1036 ? static_cast<m1036_state*>(m) : nullptr;
}

// A control's channel, or none.
struct channel {
    const channel_ids& ids;
    sh_channel& ch;
};

// ---- tips ----

void set_freq_tip(int32_t range, float position)
{
    const float hz = powf(10.0f, range ? 2.0f * position + 1.0f : 2.0f * position - 1.0f);
    std::snprintf(tip_text, sizeof tip_text, "%f", hz);
    tip_row1(tip_text);
    std::snprintf(tip_text, sizeof tip_text, "%.2f", round_to(hz * 60.0f, 0.01f));
    tip_row2(tip_text);
}

// ---- parameters ----

void put_dial(m1036_state* m, int id, double f)
{
    if (vob* dial = face_child(m->face, id)) {
        dial->dial.value = dial_value(f, DIAL_FULL);
        set_dial_angle(dial, (float)f);
    }
}

// The dial position or the range moved: the exponent they give, for tickIn.
void set_base_exponent(sh_channel& ch) { ch.base_exponent = sh_base_exponent(ch.range, ch.freq_pos); }

void set_freq(const channel& c, float f)
{
    c.ch.freq_pos = f;
    set_base_exponent(c.ch);
    set_freq_tip(c.ch.range, f);
}

// A lever: range and trigger mode take its state; the clocks run in state 0.
void set_lever(m1036_state* m, int id, int32_t state)
{
    if (vob* lever = face_child(m->face, id))
        lever->state = state;
    const int32_t on = state != 0 ? 1 : 0;
    if (id == M1036_CLOCK_AB) {
        m->clock_ab = 1 - on;
        return;
    }
    for (const channel& c : {channel{CHANNEL_A, m->a}, channel{CHANNEL_B, m->b}}) {
        if (id == c.ids.range) {
            c.ch.range = on;
            set_base_exponent(c.ch);
        } else if (id == c.ids.trig_mode)
            c.ch.trig_level = on;
        else if (id == c.ids.clock)
            c.ch.clock = 1 - on;
    }
}

bool is_lever(int id)
{
    return id == M1036_RANGE_A || id == M1036_CLOCK_A || id == M1036_TRIG_MODE_A || id == M1036_RANGE_B ||
           id == M1036_CLOCK_AB || id == M1036_CLOCK_B || id == M1036_TRIG_MODE_B;
}

// Applies a dial's law to its position f.
void apply_dial(m1036_state* m, int id, float f)
{
    for (const channel& c : {channel{CHANNEL_A, m->a}, channel{CHANNEL_B, m->b}}) {
        if (id == c.ids.freq)
            set_freq(c, f);
        else if (id == c.ids.int_level)
            c.ch.int_sig = 10.0f * f;
        else if (id == c.ids.ext_level)
            ramp_to(c.ch.ext_sig, f);
        else if (id == c.ids.fm_depth)
            c.ch.freq_mod = f / 10.0f;
    }
}

bool is_dial(int id)
{
    return id == M1036_FREQ_A || (id >= M1036_INT_A && id <= M1036_FREQ_B) ||
           (id >= M1036_INT_B && id <= M1036_FM_DEPTH_B);
}

// The position a dial or lever takes at init; Alt+click turns the signal
// levels down instead (`reset`).
double default_of(int id, bool reset)
{
    if (id == M1036_INT_A || id == M1036_EXT_LEVEL_A || id == M1036_INT_B || id == M1036_EXT_LEVEL_B)
        return reset ? 0.0 : 1.0;
    if (id == M1036_CLOCK_A || id == M1036_CLOCK_B || id == M1036_CLOCK_AB)
        return 1.0;  // clocks off
    return 0.0;
}

void init_one(m1036_state* m, int id, bool reset)
{
    if (id >= M1036_SIGNAL_A && id <= M1036_HELD_B) {
        set_upper_connection(m->face, id, 0);
    } else if (id >= M1036_EXT_A && id <= M1036_HELD_LOW_B) {
        set_low_connection(m->face, id, 0);
    } else if (is_dial(id)) {
        put_dial(m, id, default_of(id, reset));
        apply_dial(m, id, (float)default_of(id, reset));
    } else if (is_lever(id)) {
        set_lever(m, id, (int32_t)default_of(id, reset));
    }
}

// ---- operations ----

void m1036_init(vob* face)
{
    m1036_state* m = record_of(face);
    // The levers first, so the frequency tips show the range in force.
    for (int id = M1036_FREQ_A; id <= M1036_FM_DEPTH_B; ++id)
        if (is_lever(id))
            init_one(m, id, false);
    for (int id = 1; id <= M1036_FM_DEPTH_B; ++id)
        if (!is_lever(id))
            init_one(m, id, false);
}

void m1036_power_on(module_state* m) { m->running = 1; }
void m1036_power_off(module_state* m) { m->running = 0; }

void m1036_init_control(vob* control)
{
    if (m1036_state* m = module_of(control))
        init_one(m, control_id(control), true);
}

// The settings slots of the clock levers hold the clock flags (1 running).
int64_t lever_slot(const m1036_state* m, int id)
{
    if (id == M1036_CLOCK_AB)
        return m->clock_ab;
    for (const sh_channel* ch : {&m->a, &m->b}) {
        const channel_ids& ids = ch == &m->a ? CHANNEL_A : CHANNEL_B;
        if (id == ids.range)
            return ch->range;
        if (id == ids.trig_mode)
            return ch->trig_level;
        if (id == ids.clock)
            return ch->clock;
    }
    return 0;
}

bool is_clock(int id) { return id == M1036_CLOCK_A || id == M1036_CLOCK_B || id == M1036_CLOCK_AB; }

void m1036_save_settings(vob* face, settings_slot* slots)
{
    m1036_state* m = record_of(face);
    for (int id = M1036_SIGNAL_A; id <= M1036_HELD_LOW_B; ++id)
        slots[id].i = m->bus_code[id];
    for (int id = M1036_FREQ_A; id <= M1036_FM_DEPTH_B; ++id) {
        if (is_dial(id))
            slots[id].d = dial_position(face_child(face, id));
        else if (is_lever(id))
            slots[id].i = lever_slot(m, id);
    }
}

// Slots from a patch or a bank are checked: dial positions are clamped to
// 0..1 (NaN gives the init position), flags other than 0 and 1 mean 0.
void m1036_load_settings(vob* face, settings_slot* slots)
{
    m1036_state* m = record_of(face);
    for (int id = M1036_SIGNAL_A; id <= M1036_HELD_B; ++id)
        set_upper_connection(face, id, slots[id].i);
    for (int id = M1036_EXT_A; id <= M1036_HELD_LOW_B; ++id)
        set_low_connection(face, id, slots[id].i);
    for (int id = M1036_FREQ_A; id <= M1036_FM_DEPTH_B; ++id) {
        if (!is_lever(id))
            continue;
        const int32_t flag = setting_choice(slots[id].i, 2);
        set_lever(m, id, is_clock(id) ? 1 - flag : flag);
    }
    for (int id = M1036_FREQ_A; id <= M1036_FM_DEPTH_B; ++id) {
        if (!is_dial(id))
            continue;
        const double f = setting_in_range(slots[id].d, 0.0, 1.0, default_of(id, false));
        put_dial(m, id, f);
        apply_dial(m, id, (float)f);
    }
}

// ---- the per-sample plumbing ----

bool connected(const m1036_state* m, int column) { return m->bus_code[column] != 0; }
double input(const m1036_state* m, int column)
{
    return *column_cursor(m->bus_code[column]);
}

// A new period only when the exponent moves: one power at most per sample.
[[gnu::always_inline]] inline void retime(const m1036_state* m, const channel_ids& ids, sh_channel& ch)
{
    const float shift = sh_shift(connected(m, ids.fm), (float)input(m, ids.fm), ch.freq_mod,
                                 connected(m, ids.freq_cv), (float)input(m, ids.freq_cv));
    // sh_exponent, its range and dial part worked out where they move.
    const float e = ch.base_exponent + shift;
    if (e != ch.exponent) {
        ch.exponent = e;
        ch.period = 36000.0f / quick_pow10f(e);
    }
}

[[gnu::always_inline]] inline void note_trigger(const m1036_state* m, sh_channel& ch, int column, float& prev)
{
    if (!connected(m, column))
        return;
    const double v = input(m, column);
    if (ch.trig_level) {
        if (v > 0.0)
            ch.trig_pending = 1;
    } else {
        const float f = (float)v;
        if (prev <= 0.0f && f > 0.0f)
            ch.trig_pending = 1;
        prev = f;
    }
}

// Inline with its channel's columns as constants.
[[gnu::always_inline]] inline void channel_in(m1036_state* m, const channel_ids& ids, sh_channel& ch, bool clocked)
{
    const float ext_sig = ramp_step(ch.ext_sig);
    double x = genrand64_real1() * (double)ch.int_sig;
    if (connected(m, ids.signal))
        x += input(m, ids.signal);
    if (connected(m, ids.ext))
        x += (double)ext_sig * input(m, ids.ext);
    ch.signal = sh_signal(x);
    if (clocked)
        retime(m, ids, ch);
    note_trigger(m, ch, ids.trig, ch.trig_prev);
    note_trigger(m, ch, ids.trig_low, ch.trig_prev_low);
}

void m1036_tick_in(m1036_state* m)
{
    channel_in(m, CHANNEL_A, m->a, m->a.clock || m->clock_ab);
    channel_in(m, CHANNEL_B, m->b, m->b.clock != 0);
}

// Advances a clock; true when it wraps. A period that shrank below the
// phase left over (a range switch, a jump of the control voltage) wraps once
// and keeps the remainder, so the clock goes on pulsing at its new rate.
bool clock_wraps(sh_channel& ch)
{
    ch.phase += PHASE_STEP;
    if (!(ch.phase >= ch.period))
        return false;
    ch.phase -= ch.period;
    if (ch.phase >= ch.period)
        ch.phase = fmodf(ch.phase, ch.period);
    return true;
}

void add_out(const m1036_state* m, double* const* cursor, int column, float v)
{
    if (const int code = m->bus_code[column])
        *cursor[code] += v;
}

// Button requests and pending triggers sample the channel.
float requested(sh_channel& ch, float pulse)
{
    if (ch.sample_request) {
        ch.sample_request = 0;
        ch.held = ch.signal;
        pulse = PULSE;
    }
    if (ch.trig_pending) {
        ch.trig_pending = 0;
        ch.held = ch.signal;
        pulse = PULSE;
    }
    return pulse;
}

// A pulse of 0 V changes no bus but bus 1: a bus that modules write starts
// each sample at +0 and, summed from there, is never -0, and x + 0 is x for
// every other x. Only bus 1, which takes the input sample (-0 from an input
// of -0), is turned to +0 by the addition, so there it is still made.
void keep_bus_one(const m1036_state* m, int column)
{
    if (m->bus_code[column] == 1)
        *bus[1] += 0.0;
}

void channel_out(const m1036_state* m, const channel_ids& ids, const sh_channel& ch, float pulse)
{
    double* const* const cursor = bus_cursors();
    if (pulse != 0.0f) {
        add_out(m, cursor, ids.pulse, pulse);
        add_out(m, cursor, ids.pulse_low, pulse);
    } else {
        keep_bus_one(m, ids.pulse);
        keep_bus_one(m, ids.pulse_low);
    }
    add_out(m, cursor, ids.held, ch.held);
    add_out(m, cursor, ids.held_low, ch.held);
}

void m1036_tick_out(m1036_state* m)
{
    float pulse = 0.0f;
    if ((m->a.clock || m->clock_ab) && clock_wraps(m->a)) {
        if (m->a.clock)
            m->a.held = m->a.signal;
        if (m->clock_ab)
            m->b.held = m->b.signal;
        pulse = PULSE;
    }
    channel_out(m, CHANNEL_A, m->a, requested(m->a, pulse));

    pulse = 0.0f;
    if (m->b.clock && clock_wraps(m->b)) {
        m->b.held = m->b.signal;
        pulse = PULSE;
    }
    channel_out(m, CHANNEL_B, m->b, requested(m->b, pulse));
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m1036_control(m1036_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return;
    if (is_dial(id))
        apply_dial(m, id, control_dial(c, value));
    else if (is_lever(id))
        set_lever(m, id, control_switch2(value));
}

// ---- engage ----

// The engine calls these directly each sample.
namespace {

void m1036_step_out(module_state* m) { m1036_tick_out(static_cast<m1036_state*>(m)); }
void m1036_step_in(module_state* m) { m1036_tick_in(static_cast<m1036_state*>(m)); }

}  // namespace

int m1036_engage(void* target, int, SDL_Event* event)
{
    m1036_state* m = static_cast<m1036_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1036_tick_out(m);
    else if (event->user.type == tickIn)
        m1036_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1036_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

void dial_moved(void* target)
{
    vob* dial = static_cast<vob*>(target);
    m1036_state* m = module_of(dial);
    const int id = control_id(dial);
    if (!m || !is_dial(id))
        return;
    float f;  // the position the dial's law reads from its value
    if (id == M1036_INT_A || id == M1036_INT_B)
        f = dial_volts(dial->dial.value) / 10.0f;
    else if (id == M1036_FM_DEPTH_A || id == M1036_FM_DEPTH_B)
        f = (float)((double)dial->dial.value / FM_DIVISOR) * 10.0f;
    else
        f = dial_fraction(dial->dial.value);
    set_dial_angle(dial, f);
    apply_dial(m, id, f);
    m->last_touched = id;
}

int freq_a_dial(void* t, int, SDL_Event*) { dial_moved(t); return 0; }
int freq_b_dial(void* t, int, SDL_Event*) { dial_moved(t); return 0; }
int int_sig_a_dial(void* t, int, SDL_Event*) { dial_moved(t); return 0; }
int int_sig_b_dial(void* t, int, SDL_Event*) { dial_moved(t); return 0; }
int ext_sig_a_dial(void* t, int, SDL_Event*) { dial_moved(t); return 0; }
int ext_sig_b_dial(void* t, int, SDL_Event*) { dial_moved(t); return 0; }
int freq_mod_a_dial(void* t, int, SDL_Event*) { dial_moved(t); return 0; }
int freq_mod_b_dial(void* t, int, SDL_Event*) { dial_moved(t); return 0; }

void lever_flipped(void* target)
{
    vob* lever = static_cast<vob*>(target);
    m1036_state* m = module_of(lever);
    const int id = control_id(lever);
    if (!m || !is_lever(id))
        return;
    set_lever(m, id, lever->state != 0 ? 0 : 1);
    m->last_touched = id;
}

int range_a_toggle(void* t, int, SDL_Event*) { lever_flipped(t); return 0; }
int range_b_toggle(void* t, int, SDL_Event*) { lever_flipped(t); return 0; }
int trig_mode_a(void* t, int, SDL_Event*) { lever_flipped(t); return 0; }
int trig_mode_b(void* t, int, SDL_Event*) { lever_flipped(t); return 0; }
int clock_a_toggle(void* t, int, SDL_Event*) { lever_flipped(t); return 0; }
int clock_b_toggle(void* t, int, SDL_Event*) { lever_flipped(t); return 0; }
int clock_ab_toggle(void* t, int, SDL_Event*) { lever_flipped(t); return 0; }

// On the press only (the button's state is 1 while held).
void single_sample(void* target, sh_channel m1036_state::*ch)
{
    vob* button = static_cast<vob*>(target);
    if (m1036_state* m = module_of(button); m && button->state == 1)
        (m->*ch).sample_request = 1;
}

int single_sample_a(void* t, int, SDL_Event*) { single_sample(t, &m1036_state::a); return 0; }
int single_sample_b(void* t, int, SDL_Event*) { single_sample(t, &m1036_state::b); return 0; }

// ---- hover handlers ----

void freq_dial_over(vob* control, int entering, validator_fn hz, validator_fn bpm,
                    sh_channel m1036_state::*ch)
{
    const m1036_state* m = module_of(control);
    if (!entering || !m)
        return;
    tip_get_pos(control);
    tip_validators(hz, bpm);
    tip_labels(" Hz", " BPM", nullptr);
    set_freq_tip((m->*ch).range, (m->*ch).freq_pos);
}

void freq_a_dial_over(vob* control, int entering, int32_t*)
{
    freq_dial_over(control, entering, validate_freq_a_Hz, validate_freq_a_BPM, &m1036_state::a);
}

void freq_b_dial_over(vob* control, int entering, int32_t*)
{
    freq_dial_over(control, entering, validate_freq_b_Hz, validate_freq_b_BPM, &m1036_state::b);
}

// ---- validators ----

// A typed frequency (Hz, or BPM / 60) puts the channel's dial there, within
// the range in force. A text without a number reads as 0; a number that is
// not finite changes nothing.
int validate_freq(vob* field, double per_hz, int dial_id, sh_channel m1036_state::*which)
{
    m1036_state* m = module_of(tip_control(field));
    double typed;
    if (!m || !field)
        return 1;
    sh_channel& ch = m->*which;
    if (read_typed_number(field->field.text, &typed)) {
        float x = (float)typed / (float)per_hz;
        float position;
        if (ch.range) {
            x = x < 10.0f ? 10.0f : x > 1000.0f ? 1000.0f : x;
            position = (logf(x) / LN10 - 1.0f) * 0.5f;
        } else {
            x = x < 0.1f ? 0.1f : x > 10.0f ? 10.0f : x;
            position = (logf(x) / LN10 + 1.0f) * 0.5f;
        }
        ch.freq_pos = position;
        set_base_exponent(ch);
        put_dial(m, dial_id, position);
    }
    set_freq_tip(ch.range, ch.freq_pos);
    return 1;
}

}  // namespace

int validate_freq_a_Hz(vob* field) { return validate_freq(field, 1.0, M1036_FREQ_A, &m1036_state::a); }
int validate_freq_a_BPM(vob* field) { return validate_freq(field, 60.0, M1036_FREQ_A, &m1036_state::a); }
int validate_freq_b_Hz(vob* field) { return validate_freq(field, 1.0, M1036_FREQ_B, &m1036_state::b); }
int validate_freq_b_BPM(vob* field) { return validate_freq(field, 60.0, M1036_FREQ_B, &m1036_state::b); }

// ---- make and free ----

void make_m1036(vob* face)
{
    face->engage = m1036_engage;
    m1036_state* m = new m1036_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_1036;
    m->tick_out = m1036_step_out;
    m->tick_in = m1036_step_in;
    m->ops = {dummy_func,          m1036_init,         m1036_power_on,
              m1036_power_off,     m1036_init_control, m1036_load_settings,
              m1036_save_settings, init_banks,         store_settings,
              recall_settings};
    init_module(m, face);
    for (sh_channel* ch : {&m->a, &m->b}) {
        ch->period = 36000.0f;
        ch->exponent = NAN;  // no period computed yet
        ch->clock = 1;
        set_base_exponent(*ch);
    }

    for (int id = M1036_SIGNAL_A; id <= M1036_HELD_B; ++id)
        make_matrix_column(face, id, false);
    for (int id = M1036_EXT_A; id <= M1036_HELD_LOW_B; ++id)
        make_matrix_column(face, id, true);
    const control_handlers handlers[] = {
        {M1036_FREQ_A, freq_a_dial, freq_a_dial_over},
        {M1036_RANGE_A, range_a_toggle, nullptr},
        {M1036_SINGLE_A, single_sample_a, nullptr},
        {M1036_CLOCK_A, clock_a_toggle, nullptr},
        {M1036_TRIG_MODE_A, trig_mode_a, nullptr},
        {M1036_INT_A, int_sig_a_dial, nullptr},
        {M1036_EXT_LEVEL_A, ext_sig_a_dial, nullptr},
        {M1036_FM_DEPTH_A, freq_mod_a_dial, nullptr},
        {M1036_FREQ_B, freq_b_dial, freq_b_dial_over},
        {M1036_RANGE_B, range_b_toggle, nullptr},
        {M1036_CLOCK_AB, clock_ab_toggle, nullptr},
        {M1036_SINGLE_B, single_sample_b, nullptr},
        {M1036_CLOCK_B, clock_b_toggle, nullptr},
        {M1036_TRIG_MODE_B, trig_mode_b, nullptr},
        {M1036_INT_B, int_sig_b_dial, nullptr},
        {M1036_EXT_LEVEL_B, ext_sig_b_dial, nullptr},
        {M1036_FM_DEPTH_B, freq_mod_b_dial, nullptr},
    };
    install_handlers(face, handlers);
}

void free_m1036(vob* face)
{
    m1036_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

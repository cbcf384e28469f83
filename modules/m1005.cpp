// ModAmp 1005.
//
// tickIn reads the inputs and picks the running path (buttons, triggers and
// gates); tickOut forms the control gain, glides the amplitude toward it and
// runs the chosen path.
#include "modules/m1005.h"

#include <cmath>
#include <cstring>
#include <cstdio>

#include "engine/engine.h"
#include "engine/fastmath.h"
#include "engine/numeric.h"

// ---- the per-sample law ----

float amp_gain_volts(float sum)
{
    if (!(sum > 0.0f))  // also NaN
        return 0.0f;
    return sum > 10.0f ? 10.0f : sum;
}

float amp_linear(float g) { return g / 10.0f; }

float amp_exponential(float g) { return quick_pow10f((g - 10.0f) * 0.5f); }

// ---- the module ----

namespace {

constexpr uint32_t CAPACITY = 31;
constexpr int UPPER_COLUMNS[] = {M1005_GATE_IN, M1005_UNMOD_TRIGGER, M1005_MOD_TRIGGER,
                                 M1005_GAIN_IN6, M1005_GAIN_IN7, M1005_GAIN_IN8};
constexpr int LOWER_COLUMNS[] = {M1005_GATE_IN12, M1005_IN_A,      M1005_IN_B,
                                 M1005_SUM_OUT,   M1005_DIFF_OUT,  M1005_GAIN_IN17,
                                 M1005_GAIN_IN18, M1005_OUT};
constexpr float GLIDE_DT = 0.01171875f;  // 3/256: settled after 1024 samples
constexpr float TRIGGER_VOLTS = 1.8f;
constexpr float GATE_VOLTS = 8.0f;

// The dials: parameter = fraction x scale + offset; the settings slot holds
// the parameter divided by slot_unit (the gain dial saves its position).
struct dial_info {
    int id;
    level_ramp m1005_state::*ramp;
    float scale, offset;
    float slot_unit;
    float fallback;  // the default parameter
};
constexpr dial_info DIALS[] = {
    {M1005_GAIN, &m1005_state::gain, 10.0f, 0.0f, 10.0f, 10.0f},
    {M1005_UNMOD_GAIN, &m1005_state::unmod_gain, 1.0f, 0.0f, 1.0f, 0.5f},
    {M1005_RATIO, &m1005_state::ratio, 5.0f, 0.0f, 1.0f, 0.0f},
    {M1005_TUNE, &m1005_state::tune, 10.0f, -5.0f, 1.0f, 0.0f},
    {M1005_LEVEL7, &m1005_state::ampl7, 1.0f, 0.0f, 1.0f, 0.0f},
    {M1005_LEVEL8, &m1005_state::ampl8, 1.0f, 0.0f, 1.0f, 0.0f},
};

const dial_info* dial_of(int id)
{
    for (const dial_info& d : DIALS)
        if (d.id == id)
            return &d;
    return nullptr;
}

char tip_text[TIP_TEXT_SIZE];

m1005_state* record_of(vob* face) { return static_cast<m1005_state*>(face->panel.module); }

m1005_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_1005 ? static_cast<m1005_state*>(m) : nullptr;
}

// ---- tips: the ratio's and the tune's target in volts ----

void set_ratio_tip(float value)
{
    std::snprintf(tip_text, sizeof tip_text, "%f", value);
    tip_row1(tip_text);
}

void set_tune_tip(float value) { set_ratio_tip(value); }

void write_tip(const m1005_state* m, int id)
{
    if (id == M1005_RATIO)
        set_ratio_tip(m->ratio.target);
    else if (id == M1005_TUNE)
        set_tune_tip(m->tune.target);
}

// ---- parameters ----

// A dial put at parameter x (already in range): value, angle, and a ramp.
void set_dial(m1005_state* m, const dial_info& d, float x)
{
    const double f = ((double)x - d.offset) / d.scale;
    if (vob* dial = face_child(m->face, d.id)) {
        dial->dial.value = dial_value(f, DIAL_FULL);
        set_dial_angle(dial, (float)f);
    }
    ramp_to_flagged(m->*d.ramp, x, m->controls_moved);
    write_tip(m, d.id);
}

// The two path lamps, from the main thread: written, and the write flagged
// for tickIn (see `shared_lamps`).
static_assert(M1005_MOD == M1005_UNMOD + 1);
constexpr uint32_t PATH_LAMPS = 0x3u;  // bit 0 unmodulated, bit 1 modulated
void show_path(m1005_state* m, bool modulated)
{
    set_lamps(m->face, M1005_UNMOD, PATH_LAMPS, modulated ? 0x2u : 0x1u);
    shared_lamps_written(m->lamps);
}

// The same from tickIn, each sample: written only when the path shown
// changes or another write was flagged.
[[gnu::always_inline]] inline void show_path_ticked(m1005_state* m, bool modulated)
{
    show_shared_lamps(m->face, M1005_UNMOD, PATH_LAMPS, modulated ? 0x2u : 0x1u, m->lamps);
}

void set_mode(m1005_state* m, int32_t mode)
{
    m->mode = mode;
    if (m->running)
        show_path(m, mode == 1);
}

void set_amp_mode(m1005_state* m, int32_t linear)
{
    if (vob* lever = face_child(m->face, M1005_AMP_MODE))
        lever->state = linear;
    m->amp_mode = linear;
    flag_move(m->controls_moved);
}

// The defaults of one control, by id; other ids do nothing.
void init_one(m1005_state* m, int id)
{
    if (id >= M1005_GATE_IN && id <= M1005_GAIN_IN8)
        set_upper_connection(m->face, id, 0);
    else if (id >= M1005_GATE_IN12 && id <= M1005_OUT)
        set_low_connection(m->face, id, 0);
    else if (id == M1005_AMP_MODE)
        set_amp_mode(m, 1);
    else if (id == M1005_UNMOD || id == M1005_MOD)
        set_mode(m, 1);
    else if (const dial_info* d = dial_of(id))
        set_dial(m, *d, d->fallback);
}

// ---- operations ----

void m1005_init(vob* face)
{
    m1005_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        init_one(m, id);
    for (int id : LOWER_COLUMNS)
        init_one(m, id);
    for (int id = M1005_GAIN; id <= M1005_LEVEL8; ++id)
        if (id != M1005_UNMOD)
            init_one(m, id);
}

void m1005_power_on(module_state* record)
{
    m1005_state* m = static_cast<m1005_state*>(record);
    show_path(m, m->mode == 1);
    m->running = 1;
}

void m1005_power_off(module_state* record)
{
    m1005_state* m = static_cast<m1005_state*>(record);
    m->running = 0;
    set_lamps(m->face, M1005_UNMOD, PATH_LAMPS, 0);
    shared_lamps_written(m->lamps);
}

void m1005_init_control(vob* control)
{
    if (m1005_state* m = module_of(control))
        init_one(m, control_id(control));
}

void m1005_save_settings(vob* face, settings_slot* slots)
{
    m1005_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (int id : LOWER_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (const dial_info& d : DIALS) {
        const float position = dial_position(face_child(face, d.id));
        slots[d.id].d = (position * d.scale + d.offset) / d.slot_unit;
    }
    const vob* lever = face_child(face, M1005_AMP_MODE);
    slots[M1005_AMP_MODE].i = lever ? lever->state : m->amp_mode;
    slots[M1005_MOD].i = m->mode;
}

// Slots from a patch or a bank are checked: dial values are clamped to their
// ranges (NaN gives the default), a lever or mode other than 0 and 1 means 0.
void m1005_load_settings(vob* face, settings_slot* slots)
{
    m1005_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        set_upper_connection(face, id, slots[id].i);
    for (int id : LOWER_COLUMNS)
        set_low_connection(face, id, slots[id].i);
    for (const dial_info& d : DIALS) {
        const double lo = d.offset, hi = d.offset + d.scale;
        const double x = setting_in_range(slots[d.id].d * d.slot_unit, lo, hi, d.fallback);
        set_dial(m, d, (float)x);
    }
    set_amp_mode(m, setting_choice(slots[M1005_AMP_MODE].i, 2));
    set_mode(m, setting_choice(slots[M1005_MOD].i, 2));
}

// ---- the per-sample plumbing ----

void output(const m1005_state* m, double* const* cursor, int column, double v)
{
    if (const int code = m->bus_code[column])
        *cursor[code] += v;
}

void m1005_tick_in(m1005_state* m)
{
    // Every column through its cursor (bus 0's +0 without a bus), the
    // float ones four at a time: the record keeps in3..in8, in12, in17 and
    // in18 in a row. The upper columns, which many patches leave without a
    // bus, store their zeros after one test of their codes.
    const int32_t* code = m->bus_code;
    m->in13 = *column_cursor(code[M1005_IN_A]);
    m->in14 = *column_cursor(code[M1005_IN_B]);
    if (no_bus_in_pairs<M1005_GATE_IN, M1005_MOD_TRIGGER, M1005_GAIN_IN7>(code)) {
        m->in3 = m->in4 = m->in5 = m->in6 = 0.0f;
        m->in7 = m->in8 = 0.0f;
        _mm_storel_pi(reinterpret_cast<__m64*>(&m->in12),
                      two_columns(code, M1005_GATE_IN12, M1005_GAIN_IN17));
    } else {
        four_columns(&m->in3, code, M1005_GATE_IN, M1005_UNMOD_TRIGGER, M1005_MOD_TRIGGER,
                     M1005_GAIN_IN6);
        four_columns(&m->in7, code, M1005_GAIN_IN7, M1005_GAIN_IN8, M1005_GATE_IN12,
                     M1005_GAIN_IN17);
    }
    m->in18 = (float)*column_cursor(code[M1005_GAIN_IN18]);

    // The modulated trigger wins over the unmodulated one. The lamps show
    // the path that runs: modulated after its trigger, the gates' choice in
    // mode 0 (also just after the unmodulated trigger), else as they are.
    if (m->in5 >= TRIGGER_VOLTS) {
        m->mode = 1;
        m->mod_on = 1;
        show_path_ticked(m, true);
        return;
    }
    if (m->in4 >= TRIGGER_VOLTS)
        m->mode = 0;
    if (m->mode == 1) {
        m->mod_on = 1;
    } else {
        m->mod_on = m->in3 >= GATE_VOLTS || m->in12 >= TRIGGER_VOLTS ? 1 : 0;
        show_path_ticked(m, m->mod_on == 1);
    }
}

// The amplitude of the control gain; the exponential law's power is worked
// out again only when the gain moves.
float amplitude(m1005_state* m, float g)
{
    if (m->amp_mode == 1)
        return amp_linear(g);
    if (g != m->amp_g) {
        m->amp_g = g;
        m->amp_a = amp_exponential(g);
    }
    return m->amp_a;
}

// The gain side's law: its three ramps, the control gain, its amplitude and
// the glide (the caller has advanced the glide's time); the glided level.
[[gnu::always_inline]] inline float gain_law(m1005_state* m)
{
    // Moved only by ramp_to and ramp_settle.
    const auto [gain, l7, l8] = ramp_steps(m->gain, m->ampl7, m->ampl8);
    const float g = amp_gain_volts((gain + m->in6 + m->in7 + m->in8) + l7 * m->in17 + l8 * m->in18);
    const float a = amplitude(m, g);
    return glide_step(m->level, m->level_target, m->glide_a, m->glide_b, m->glide_t, GLIDE_DT, a);
}

// Every STILL_PROBE samples while the gain side moves, after its law: the
// side becomes still, with the inputs the law just read, when its ramps are
// settled (their values this sample were the targets: a counter of 1 ends
// on it) and its glide is past its end (t > 12: no restart this sample, the
// level is the target). Left to a probe, so a side whose inputs move costs
// a count and a test a sample.
constexpr int32_t STILL_PROBE = 64;
[[gnu::always_inline]] inline void probe_still(m1005_state* m)
{
    if ((m->gain.counter | m->ampl7.counter | m->ampl8.counter) == 0 && m->glide_t > 12.0f) {
        m->still_wait = -1;
        std::memcpy(&m->seen6, &m->in6, sizeof m->seen6);
        std::memcpy(&m->seen7_8, &m->in7, sizeof m->seen7_8);
        std::memcpy(&m->seen17_18, &m->in17, sizeof m->seen17_18);
    } else {
        m->still_wait = STILL_PROBE;
    }
}

// Whether the still gain side stays still this sample: nothing moved (the
// flag is taken before any ramp is read, so a later move is seen next
// sample) and its five inputs hold the bits it saw. Otherwise the side
// moves again, and its next probe is STILL_PROBE samples away.
[[gnu::always_inline]] inline bool gain_stays_still(m1005_state* m)
{
    if (move_flagged(m->controls_moved)) [[unlikely]] {
        take_move(m->controls_moved);
        m->still_wait = STILL_PROBE;
        return false;
    }
    uint32_t in6, seen6;
    uint64_t in7_8, in17_18;
    std::memcpy(&in6, &m->in6, sizeof in6);
    std::memcpy(&seen6, &m->seen6, sizeof seen6);
    std::memcpy(&in7_8, &m->in7, sizeof in7_8);
    std::memcpy(&in17_18, &m->in17, sizeof in17_18);
    if (((in7_8 ^ m->seen7_8) | (in17_18 ^ m->seen17_18) | (in6 ^ seen6)) == 0)
        return true;
    m->still_wait = STILL_PROBE;
    return false;
}

// A still gain side (see `still_wait`) only advances its glide's time: its
// level is that of the last sample. A moving side counts down to its probe.
void m1005_tick_out(m1005_state* m)
{
    m->glide_t += GLIDE_DT;
    float level;
    if (m->still_wait > 0) [[likely]] {
        --m->still_wait;
        level = gain_law(m);
    } else if (m->still_wait < 0 && gain_stays_still(m)) {
        level = m->level;
    } else {
        level = gain_law(m);
        if (m->still_wait == 0)
            probe_still(m);
    }

    if (m->mod_on == 0) {
        const float u = ramp_step(m->unmod_gain);
        output(m, bus, M1005_OUT, unmod_out(u, m->in13, level));
    } else {
        const float ratio = ramp_step(m->ratio);
        const float tune = ramp_step(m->tune);
        double* const* const cursor = bus_cursors();
        output(m, cursor, M1005_SUM_OUT, tune + ratio);
        output(m, cursor, M1005_DIFF_OUT, tune - ratio);
        output(m, cursor, M1005_OUT, ring_out(m->in13, m->in14, level));
    }
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m1005_control(m1005_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return;
    if (const dial_info* d = dial_of(id)) {
        ramp_to_flagged(m->*d->ramp, control_dial(c, value) * d->scale + d->offset, m->controls_moved);
        write_tip(m, id);
    } else if (id == M1005_AMP_MODE) {
        set_amp_mode(m, control_switch2(value));
    } else if (id == M1005_MOD) {
        set_mode(m, control_switch2(value));
    }
}

// ---- engage ----

// The engine calls these directly each sample.
namespace {

void m1005_step_out(module_state* m) { m1005_tick_out(static_cast<m1005_state*>(m)); }
void m1005_step_in(module_state* m) { m1005_tick_in(static_cast<m1005_state*>(m)); }

}  // namespace

int m1005_engage(void* target, int, SDL_Event* event)
{
    m1005_state* m = static_cast<m1005_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1005_tick_out(m);
    else if (event->user.type == tickIn)
        m1005_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1005_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

// Every dial: the parameter from its 32-bit value by its law, then a ramp.
void turn_dial(void* target)
{
    vob* dial = static_cast<vob*>(target);
    m1005_state* m = module_of(dial);
    const dial_info* d = dial_of(control_id(dial));
    if (!m || !d)
        return;
    const double divisor = DIAL_FULL / d->scale;
    const float x = (float)((double)dial->dial.value / divisor + d->offset);
    set_dial_angle(dial, (x - d->offset) / d->scale);
    ramp_to_flagged(m->*d->ramp, x, m->controls_moved);
    write_tip(m, d->id);
    m->last_touched = d->id;
}

int gain_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int unmod_gain_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int ratio_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int tune_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int ampl7_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }
int ampl8_dial(void* target, int, SDL_Event*) { turn_dial(target); return 0; }

// The gain ramp restarts toward its unchanged target, so a change of law
// moves the amplitude smoothly.
int amp_mode_toggle(void* target, int, SDL_Event*)
{
    vob* lever = static_cast<vob*>(target);
    m1005_state* m = module_of(lever);
    if (!m)
        return 0;
    set_amp_mode(m, lever->state == 1 ? 0 : 1);
    ramp_to_flagged(m->gain, m->gain.target, m->controls_moved);
    m->last_touched = M1005_AMP_MODE;
    return 0;
}

// The two path buttons are lamps as well. The unmodulated button is left out
// of controller learning: it does not set last_touched.
int unmod_toggle(void* target, int, SDL_Event*)
{
    m1005_state* m = module_of(static_cast<vob*>(target));
    if (!m)
        return 0;
    m->mode = 0;
    if (m->running)
        show_path(m, false);
    return 0;
}

int mod_toggle(void* target, int, SDL_Event*)
{
    m1005_state* m = module_of(static_cast<vob*>(target));
    if (!m)
        return 0;
    m->mode = 1;
    if (m->running)
        show_path(m, true);
    m->last_touched = M1005_MOD;
    return 0;
}

// ---- hover handlers ----

void show_volts_tip(vob* control, validator_fn validator)
{
    const m1005_state* m = module_of(control);
    if (!m)
        return;
    tip_get_pos(control);
    tip_validators(validator, nullptr);
    tip_labels(" ", nullptr, nullptr);
    write_tip(m, control_id(control));
}

void ratio_dial_over(vob* control, int entering, int32_t*)
{
    if (entering)
        show_volts_tip(control, validate_ratio_factor);
}

void tune_dial_over(vob* control, int entering, int32_t*)
{
    if (entering)
        show_volts_tip(control, validate_tune_factor);
}

// ---- validators ----
//
// A typed value that is not a finite number changes nothing; the row is
// rewritten with the value in force either way.

int validate_volts(vob* field, int id)
{
    m1005_state* m = module_of(tip_control(field));
    const dial_info* d = dial_of(id);
    if (!m || !d)
        return 1;
    double v;
    if (field && parse_typed_value(field->field.text, &v))
        set_dial(m, *d, (float)setting_in_range(v, d->offset, d->offset + d->scale, d->fallback));
    write_tip(m, id);
    return 1;
}

}  // namespace

int validate_ratio_factor(vob* field) { return validate_volts(field, M1005_RATIO); }

int validate_tune_factor(vob* field) { return validate_volts(field, M1005_TUNE); }

// ---- make and free ----

void make_m1005(vob* face)
{
    face->engage = m1005_engage;
    m1005_state* m = new m1005_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_1005;
    m->tick_out = m1005_step_out;
    m->tick_in = m1005_step_in;
    m->ops = {dummy_func,          m1005_init,         m1005_power_on,
              m1005_power_off,     m1005_init_control, m1005_load_settings,
              m1005_save_settings, init_banks,         store_settings,
              recall_settings};
    init_module(m, face);

    ramp_settle(m->gain, 10.0f);
    m->level = m->level_target = 1.0f;
    m->mode = m->mod_on = 1;
    m->amp_mode = 1;
    m->amp_g = -1.0f;  // no gain yet: the first exponential amplitude is worked out

    for (int id : UPPER_COLUMNS)
        make_matrix_column(face, id, false);
    for (int id : LOWER_COLUMNS)
        make_matrix_column(face, id, true);

    const control_handlers handlers[] = {
        {M1005_GAIN, gain_dial, nullptr},
        {M1005_UNMOD_GAIN, unmod_gain_dial, nullptr},
        {M1005_AMP_MODE, amp_mode_toggle, nullptr},
        {M1005_UNMOD, unmod_toggle, nullptr},
        {M1005_MOD, mod_toggle, nullptr},
        {M1005_RATIO, ratio_dial, ratio_dial_over},
        {M1005_TUNE, tune_dial, tune_dial_over},
        {M1005_LEVEL7, ampl7_dial, nullptr},
        {M1005_LEVEL8, ampl8_dial, nullptr},
    };
    install_handlers(face, handlers);
}

void free_m1005(vob* face)
{
    m1005_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

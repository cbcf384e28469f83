// Oscillator 1004-T.
//
// The pitch, glide, phase, waveforms, tips and validators are the 1004-P's
// (osc_state and its functions); tickOut then adds the waveforms whose
// outputs are connected and, while at least one switch selects a waveform,
// their signed mean on connection 20. While no waveform is selected
// connection 20 is taken off its bus; the bus chosen for it is kept in
// out_code.
#include "modules/m1004t.h"

#include <atomic>

#include "engine/engine.h"
#include "engine/numeric.h"

namespace {

constexpr uint32_t CAPACITY = 36;
constexpr int SWITCHES[] = {M1004T_SINE_SWITCH, M1004T_TRI_SWITCH, M1004T_SQUARE_SWITCH,
                            M1004T_SAW_SWITCH, M1004T_PULSE_SWITCH};

using level_dial_info = osc_level_dial<m1004t_state>;
constexpr level_dial_info LEVEL_DIALS[] = {
    {M1004P_PW, &m1004t_state::pw, 0.5f},
    {M1004P_PWM, &m1004t_state::pwm_level, 0.0f},
    {M1004P_IN3_LEVEL, &m1004t_state::in3_level, 0.0f},
    {M1004P_IN2_LEVEL, &m1004t_state::in2_level, 0.0f},
};

const level_dial_info* level_dial_of(int id) { return osc_level_dial_of(LEVEL_DIALS, id); }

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

// ---- parameters ----

// A waveform switch and its field at one position. Turning the first switch
// on puts connection 20 back on its chosen bus at once.
void set_wave_switch(m1004t_state* m, int id, int32_t position)
{
    int32_t* field = switch_field(m, id);
    if (!field)
        return;
    const bool reconnect = none_selected(m) && position != WAVE_OFF;
    bus_codes_moving();  // the mix may go onto its bus at the next sample
    if (vob* sw = face_child(m->face, id))
        sw->state = position;
    *field = position;
    const int32_t positions[5] = {m->sine_on, m->tri_on, m->square_on, m->saw_on, m->pulse_on};
    std::atomic_ref<int32_t>(m->mix_plan).store(m1004t_mix_plan(positions), std::memory_order_relaxed);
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
        osc_set_coarse(m, COARSE_DEFAULT);
    else if (id == M1004P_FINE)
        osc_set_fine(m, 0.0);
    else if (id == M1004P_ENABLE)
        osc_set_enable(m, 0);
    else if (id == M1004P_RANGE)
        osc_set_range(m, 1);
    else if (const level_dial_info* d = level_dial_of(id))
        osc_set_level(m, *d, d->fallback);
    else if (switch_field(m, id))
        set_wave_switch(m, id, WAVE_OFF);
}

// ---- operations ----

// The factory state. The waveform switches, the enable switch, the
// pulse-width modulation depth and the two input levels are left as they are.
void m1004t_init(vob* face)
{
    m1004t_state* m = record_of(face);
    osc_init_tuning(m);
    init_one(m, M1004P_PW);
    for (int id = M1004P_IN1; id <= M1004P_IN3; ++id)
        init_one(m, id);
    for (int id = M1004P_IN12; id <= M1004T_MIX_OUT; ++id)
        init_one(m, id);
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
    osc_save_pitch(m, slots);
    slots[M1004T_MIX_OUT].i = m->out_code;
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
    osc_load_pitch(m, slots);
    m->out_code = m->bus_code[M1004T_MIX_OUT];
    for (const level_dial_info& d : LEVEL_DIALS)
        osc_set_level(m, d, setting_in_range(slots[d.id].d, 0.0, 1.0, d.fallback));
    for (int id : SWITCHES)
        set_wave_switch(m, id, setting_choice(slots[id].i, 3));
}

// ---- the per-sample law ----

// One sample. The five waveforms are written out one after the other rather
// than looped over: each is computed only when its own output is connected or
// the mix takes it, in the same order as ever (sine, triangle, square,
// sawtooth, pulse; each its output first, then its share of the mix), so
// every bus sum keeps its bits. STILL: every dial ramp is settled and read as
// its target.
//
// LIBM false: false, with nothing stored, where the power needs libm (see
// osc_tick_pitch).
template <bool STILL, bool LIBM>
[[gnu::always_inline]] inline bool m1004t_law(m1004t_state* m)
{
    if (!osc_tick_pitch<STILL, LIBM>(m))
        return false;

    // The sine is wanted when its output is connected or the mix takes it:
    // a selected sine makes the mix's count at least 1, so the mix is then
    // on out_code (read once, here, for the whole sample). The switches are
    // read as their plan, one word: `mixing` holds the selected waveforms'
    // bits while the mix has a bus, none without.
    const int32_t plan = std::atomic_ref<int32_t>(m->mix_plan).load(std::memory_order_relaxed);
    const int32_t out_code = m->out_code;
    const int selected = plan >> MIX_PLAN_COUNT;
    const int mix_code = selected ? out_code : 0;
    const int32_t mixing = mix_code ? plan : 0;
    const bool sine_wanted = (mixing & 1) || m->bus_code[M1004P_SINE_OUT] != 0;
    float sine_v = 0.0f;
    if (sine_wanted)
        sine_v = 5.0f * osc_cos(m->phase_angle);  // osc_sine
    osc_phase p = osc_phase_at(m->phase, m->half_period, m->half, m->phase_angle);

    // The switched mix: off its bus while no waveform is selected.
    m->bus_code[M1004T_MIX_OUT] = mix_code;
    const float count = (float)selected;

    if (p.by_edge && osc_band_limited())
        osc_find_edges(p);
    // Each waveform's bit is tested where it is used: left to itself the
    // compiler works all five out into registers first (a shift and a mask
    // each) and then needs more registers across the waveforms; the empty
    // asm hides that the word is the same at each test.
    auto mixed = [&](int k) {
        int32_t word = mixing;
        asm("" : "+r"(word));
        return (word & (1 << k)) != 0;
    };
    auto wanted = [&](int column, int k) { return mixed(k) || m->bus_code[column] != 0; };
    auto emit = [&](int column, int k, float v) {
        osc_output(m, column, v);
        if (mixed(k))
            *bus[mix_code] += wave_mix_term(v, plan & (1 << (MIX_PLAN_SUBTRACT + k)), count);
    };
    if (sine_wanted)
        emit(M1004P_SINE_OUT, 0, sine_v);
    if (wanted(M1004P_TRI_OUT, 1))
        emit(M1004P_TRI_OUT, 1, osc_triangle(p, m->freq));
    if (wanted(M1004P_SQUARE_OUT, 2))
        emit(M1004P_SQUARE_OUT, 2, osc_square(p));
    if (wanted(M1004P_SAW_OUT, 3))
        emit(M1004P_SAW_OUT, 3, osc_saw(p));
    // The width's ramps move only while the pulse is computed.
    if (wanted(M1004P_PULSE_OUT, 4)) {
        // One test of both counters while they rest (see ramp_steps).
        const auto [pw, pwm_level] = ramp_steps(m->pw, m->pwm_level);
        emit(M1004P_PULSE_OUT, 4, osc_pulse(p, pw + pwm_level * m->cv14));
    }
    return true;
}

// The still law where the power needs libm: kept apart and cold, so the
// usual tickOut makes no call.
[[gnu::noinline, gnu::cold]] void m1004t_tick_still_libm(m1004t_state* m) { m1004t_law<true, true>(m); }

// A dial ramp moves: every ramp is stepped, then ramps_settled set from
// their counters.
[[gnu::noinline]] void m1004t_tick_moving(m1004t_state* m)
{
    m1004t_law<false, true>(m);
    m->ramps_settled = osc_pitch_ramps_settled(m);
}

// Not inlined into the engage handler, which then needs no saved registers
// for the tickIn and message paths. While no dial moves (most samples) the
// law runs without a test per ramp, and without a call (as the 1004-P's).
[[gnu::noinline]] void m1004t_tick_out(m1004t_state* m)
{
    if (osc_ramps_still(m)) [[likely]] {
        if (m1004t_law<true, false>(m)) [[likely]]
            return;
        return m1004t_tick_still_libm(m);
    }
    return m1004t_tick_moving(m);
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m1004t_control(m1004t_state* m, int id, double value)
{
    if (osc_control(m, id, value) || osc_control_level(m, id, value, LEVEL_DIALS))
        return;
    vob* c = face_child(m->face, id);
    if (int32_t* field = c ? switch_field(m, id) : nullptr) {
        // Connection 20 follows at the next tickOut.
        c->state = *field = control_switch3(setting_choice(c->state, 3), value);
    }
}

// ---- engage ----

// The engine calls these directly each sample.
namespace {

void m1004t_step_out(module_state* m) { m1004t_tick_out(static_cast<m1004t_state*>(m)); }
void m1004t_step_in(module_state* m) { osc_tick_in(static_cast<m1004t_state*>(m)); }

}  // namespace

int m1004t_engage(void* target, int, SDL_Event* event)
{
    m1004t_state* m = static_cast<m1004t_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1004t_tick_out(m);
    else if (event->user.type == tickIn)
        osc_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1004t_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

void level_dial(void* target)
{
    vob* dial = static_cast<vob*>(target);
    osc_turn_level_dial(module_of(dial), dial, LEVEL_DIALS);
}

int pw_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int pwm_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int in3_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }
int in2_dial(void* target, int, SDL_Event*) { level_dial(target); return 0; }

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

}  // namespace

// ---- make and free ----

void make_m1004t(vob* face)
{
    face->engage = m1004t_engage;
    m1004t_state* m = new m1004t_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_1004T;
    m->tick_out = m1004t_step_out;
    m->tick_in = m1004t_step_in;
    m->ops = {dummy_func,           m1004t_init,         osc_power_on,
              osc_power_off,        m1004t_init_control, m1004t_load_settings,
              m1004t_save_settings, init_banks,          store_settings,
              recall_settings};
    init_module(m, face);
    osc_make(m, face);

    make_matrix_column(face, M1004T_MIX_OUT, true);
    const control_handlers handlers[] = {
        {M1004T_MIX_OUT, mix_out},
        {M1004P_PW, pw_dial, pw_dial_over},
        {M1004P_PWM, pwm_dial},
        {M1004P_IN3_LEVEL, in3_dial},
        {M1004P_IN2_LEVEL, in2_dial},
        {M1004T_SINE_SWITCH, sine_rotary},
        {M1004T_TRI_SWITCH, tri_rotary},
        {M1004T_SQUARE_SWITCH, square_rotary},
        {M1004T_SAW_SWITCH, saw_rotary},
        {M1004T_PULSE_SWITCH, pulse_rotary},
    };
    install_handlers(face, handlers);
    face->children[M1004T_MIX_OUT].children[1].engage = mix_dragger;
}

void free_m1004t(vob* face)
{
    m1004t_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

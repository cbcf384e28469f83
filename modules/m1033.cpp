// Dual envelope generator 1033, and the envelope stage machine it shares
// with the 1046.
//
// tickIn reads the gate and trigger inputs, lights the gate lamps and cancels
// a running delay when the gate ends; tickOut runs each envelope's stage
// machine and adds its level to the output and subtracts it from the
// inverted output.
#include "modules/m1033.h"

#include "engine/engine.h"
#include "engine/numeric.h"

// ---- the envelope stage machine ----

namespace {

[[gnu::always_inline]] inline void enter_stage(envelope& e, int32_t stage, const envelope_params& p)
{
    e.start_level = e.level;
    e.stage_time = 0.0f;
    e.stage = stage;
    if (p.delay != ENVELOPE_IMMEDIATE)
        e.delay_timer = -1.0f;
}

// Where the delay would start, an envelope without one attacks at once.
[[gnu::always_inline]] inline void start_delay(envelope& e, const envelope_params& p)
{
    if (p.delay == ENVELOPE_IMMEDIATE)
        enter_stage(e, STAGE_ATTACK, p);
    else
        e.delay_timer = 0.0f;
}

// A stage ramp's value for this sample. READ: the ramp moves only through
// ramp_to and ramp_settle (the 1033's and the 1046's), so a settled one is
// read (ramp_step); otherwise its target may have been set directly and it
// is advanced and its current value taken.
template <bool READ>
[[gnu::always_inline]] inline float stage_ramp(level_ramp& r)
{
    if constexpr (READ)
        return ramp_step(r);
    ramp_advance(r);
    return r.current;
}

[[gnu::always_inline]] inline float advance_time(envelope& e)
{
    e.stage_time = (float)((double)e.stage_time + SAMPLE_PERIOD);
    return e.stage_time;
}

// Toward 11 V, cut at 10 V.
[[gnu::always_inline]] inline void attack(envelope& e, const envelope_inputs& in, const envelope_params& p)
{
    const float x = advance_time(e) * p.attack_rate;
    e.level = x > 12.0f ? 11.0f : 11.0f - fast_exp(-x) * (11.0f - e.start_level);
    if (!in.gate) {
        enter_stage(e, STAGE_FINAL, p);
    } else if (e.level >= 10.0f) {
        e.level = 10.0f;
        e.start_level = 10.0f;
        e.stage_time = 0.0f;
        e.stage = STAGE_DECAY;
    }
}

// Toward the sustain level while the gate lasts.
template <bool READ>
[[gnu::always_inline]] inline void initial_decay(envelope& e, const envelope_inputs& in, const envelope_params& p)
{
    const float rate = stage_ramp<READ>(*p.init_decay);
    const float s = stage_ramp<READ>(*p.sustain);
    const float x = advance_time(e) * rate;
    e.level = x > 12.0f ? s : s - fast_exp(-x) * (s - e.start_level);
    if (!in.gate) {
        enter_stage(e, STAGE_FINAL, p);
    } else if (p.trig_mode && in.trigger) {
        if (p.delay == ENVELOPE_DELAYED) {
            e.delay_timer = 0.0f;
        } else {  // at once, from the present level
            e.start_level = e.level;
            e.stage_time = 0.0f;
            e.stage = STAGE_ATTACK;
        }
    }
}

// Toward 0 V; also the idle stage, where a gate starts the next envelope.
template <bool READ>
[[gnu::always_inline]] inline void final_decay(envelope& e, const envelope_inputs& in, const envelope_params& p)
{
    const float rate = stage_ramp<READ>(*p.final_decay);
    const float x = advance_time(e) * rate;
    e.level = x > 12.0f ? 0.0f : fast_exp(-x) * e.start_level;
    const bool idle = p.delay == ENVELOPE_IMMEDIATE || e.delay_timer < -0.5f;
    if (in.manual)
        enter_stage(e, p.trig_mode ? STAGE_DECAY : STAGE_ATTACK, p);
    else if (idle && in.input_gate && (!p.trig_mode || in.trigger))
        start_delay(e, p);
    else if (idle && in.input_gate)
        enter_stage(e, STAGE_DECAY, p);  // trigger mode, a gate without a trigger
}

// The stage machine, inline where its caller knows the delay mode (the
// 1033), so the branches of the other modes drop out; READ as for
// stage_ramp.
template <bool READ>
[[gnu::always_inline]] inline float step_envelope(envelope& e, const envelope_inputs& in,
                                                  const envelope_params& p)
{
    if (p.delay != ENVELOPE_IMMEDIATE && e.delay_timer >= -0.5f) {
        e.delay_timer = (float)((double)e.delay_timer + SAMPLE_PERIOD);
        if (e.delay_timer >= p.gate_delay) {
            enter_stage(e, STAGE_ATTACK, p);
            attack(e, in, p);
            return e.level;
        }
    }
    if (e.stage == STAGE_ATTACK)
        attack(e, in, p);
    else if (e.stage == STAGE_DECAY)
        initial_decay<READ>(e, in, p);
    else if (e.stage == STAGE_FINAL)
        final_decay<READ>(e, in, p);
    return e.level;
}

}  // namespace

float envelope_step(envelope& e, const envelope_inputs& in, const envelope_params& p)
{
    return step_envelope<true>(e, in, p);
}

// ---- the module ----

namespace {

constexpr uint32_t CAPACITY = 38;

// The controls of one envelope; L and R are alike.
struct side_ids {
    int gate, trig, gate_low, trig_low, out, inv_out, lamp;
    int delay, attack, decay, sustain, final_decay, trig_mode, manual;
};
constexpr side_ids SIDES[2] = {
    {M1033_GATE_L, M1033_TRIG_L, M1033_GATE_LOW_L, M1033_TRIG_LOW_L, M1033_OUT_L, M1033_INV_OUT_L,
     M1033_LAMP_L, M1033_DELAY_L, M1033_ATTACK_L, M1033_DECAY_L, M1033_SUSTAIN_L, M1033_FINAL_L,
     M1033_TRIG_MODE_L, M1033_MANUAL_L},
    {M1033_GATE_R, M1033_TRIG_R, M1033_GATE_LOW_R, M1033_TRIG_LOW_R, M1033_OUT_R, M1033_INV_OUT_R,
     M1033_LAMP_R, M1033_DELAY_R, M1033_ATTACK_R, M1033_DECAY_R, M1033_SUSTAIN_R, M1033_FINAL_R,
     M1033_TRIG_MODE_R, M1033_MANUAL_R},
};
constexpr int UPPER_COLUMNS[] = {M1033_GATE_L, M1033_TRIG_L, M1033_GATE_R, M1033_TRIG_R};
constexpr int LOWER_FIRST = M1033_GATE_LOW_L, LOWER_LAST = M1033_INV_OUT_R;

m1033_state* record_of(vob* face) { return static_cast<m1033_state*>(face->panel.module); }

m1033_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_1033 ? static_cast<m1033_state*>(m) : nullptr;
}

// The envelope (0 L, 1 R) a dial, lever or button id belongs to: the dials
// and levers alternate L, R from id 24 on.
int side_of(int id) { return id >= M1033_DELAY_L && id <= M1033_MANUAL_R ? (id - M1033_DELAY_L) & 1 : -1; }

// ---- parameters ----

// A ramped parameter: immediate while the module is not running, so the
// first note after a start-up or a patch load begins from the set values.
void ramp_parameter(m1033_state* m, level_ramp& r, float target, bool settle_unpowered)
{
    ramp_to(r, target);
    if (settle_unpowered && !m->running)
        ramp_settle(r, target);
}

// Applies a dial's law to its position f (0..1) and puts the dial there.
void apply_dial(m1033_state* m, int id, float f, bool settle_unpowered)
{
    const int side = side_of(id);
    const side_ids& s = SIDES[side];
    if (id == s.delay)
        m->gate_delay[side] = gate_delay_1033(f);
    else if (id == s.attack)
        m->attack_rate[side] = rate_1033(f);
    else if (id == s.decay)
        ramp_parameter(m, m->init_decay[side], rate_1033(f), settle_unpowered);
    else if (id == s.sustain)
        ramp_parameter(m, m->sustain_level[side], 10.0f * f, settle_unpowered);
    else if (id == s.final_decay)
        ramp_parameter(m, m->final_decay[side], rate_1033(f), settle_unpowered);
}

bool is_dial(int id) { return id >= M1033_DELAY_L && id <= M1033_FINAL_R; }
bool is_lever(int id) { return id == M1033_TRIG_MODE_L || id == M1033_TRIG_MODE_R; }

// A dial put at position f from a patch, init or a reset.
void put_dial(m1033_state* m, int id, double f)
{
    if (vob* dial = face_child(m->face, id)) {
        dial->dial.value = dial_value(f, DIAL_FULL);
        set_dial_angle(dial, (float)f);
    }
    apply_dial(m, id, (float)f, true);
}

void set_trig_mode(m1033_state* m, int id, int32_t on)
{
    if (vob* lever = face_child(m->face, id))
        lever->state = on;
    m->trig_mode[side_of(id)] = on;
}

double default_position(int id) { return id == M1033_SUSTAIN_L || id == M1033_SUSTAIN_R ? 1.0 : 0.0; }

void init_one(m1033_state* m, int id)
{
    if (id == M1033_GATE_L || id == M1033_TRIG_L || id == M1033_GATE_R || id == M1033_TRIG_R)
        set_upper_connection(m->face, id, 0);
    else if (id >= LOWER_FIRST && id <= LOWER_LAST)
        set_low_connection(m->face, id, 0);
    else if (is_dial(id))
        put_dial(m, id, default_position(id));
    else if (is_lever(id))
        set_trig_mode(m, id, 0);
}

// ---- operations ----

// Levels, stages, timers, inputs and the manual gates are left as they are.
void m1033_init(vob* face)
{
    m1033_state* m = record_of(face);
    for (int id = 1; id <= M1033_TRIG_MODE_R; ++id)
        init_one(m, id);
}

// The lamps come back with the next tickIn.
void m1033_power_on(module_state* m) { m->running = 1; }

void m1033_power_off(module_state* m)
{
    set_lamp(m->face, M1033_LAMP_L, false);
    set_lamp(m->face, M1033_LAMP_R, false);
    m->running = 0;
}

void m1033_init_control(vob* control)
{
    if (m1033_state* m = module_of(control))
        init_one(m, control_id(control));
}

void m1033_save_settings(vob* face, settings_slot* slots)
{
    m1033_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (int id = LOWER_FIRST; id <= LOWER_LAST; ++id)
        slots[id].i = m->bus_code[id];
    for (int id = M1033_DELAY_L; id <= M1033_FINAL_R; ++id)
        slots[id].d = dial_position(face_child(face, id));
    for (int side = 0; side < 2; ++side)
        slots[SIDES[side].trig_mode].i = m->trig_mode[side];
}

// Slots from a patch or a bank are checked: dial positions are clamped to
// 0..1 (NaN gives the default), lever states other than 0 and 1 mean 0.
void m1033_load_settings(vob* face, settings_slot* slots)
{
    m1033_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        set_upper_connection(face, id, slots[id].i);
    for (int id = LOWER_FIRST; id <= LOWER_LAST; ++id)
        set_low_connection(face, id, slots[id].i);
    for (int id = M1033_DELAY_L; id <= M1033_FINAL_R; ++id)
        put_dial(m, id, setting_in_range(slots[id].d, 0.0, 1.0, default_position(id)));
    for (int id : {M1033_TRIG_MODE_L, M1033_TRIG_MODE_R})
        set_trig_mode(m, id, setting_choice(slots[id].i, 2));
}

// ---- the per-sample plumbing ----

// The input thresholds in double: a column reaches one when its bus value,
// taken as a float, is at least the float threshold (float_threshold).
constexpr double UPPER_GATE_AT = float_threshold(UPPER_GATE);
constexpr double LOW_THRESHOLD_AT = float_threshold(LOW_THRESHOLD);

// Whether the column's bus reaches `at`; a column on no bus reads 0 V,
// which reaches no threshold.
[[gnu::always_inline]] inline bool reaches(const m1033_state* m, int column, double at)
{
    const int code = m->bus_code[column];
    return code && *bus[code] >= at;
}

// One side's inputs: the delay a closed gate cancels, and the gate and
// trigger the stage machine sees, worked out once here, where the buses are
// read (the manual gate, which the main thread moves, is read again at
// tickOut). Each side's column ids are constants. Returns whether the gate
// lamp is lit.
template <int SIDE>
[[gnu::always_inline]] inline bool side_in(m1033_state* m)
{
    constexpr side_ids s = SIDES[SIDE];
    const bool input_gate = reaches(m, s.gate, UPPER_GATE_AT) || reaches(m, s.gate_low, LOW_THRESHOLD_AT);
    m->input_gate[SIDE] = input_gate;
    m->trigger[SIDE] = reaches(m, s.trig, LOW_THRESHOLD_AT) || reaches(m, s.trig_low, LOW_THRESHOLD_AT);
    const bool open = m->manual_gate[SIDE] != 0 || input_gate;
    if (!open)
        m->env[SIDE].delay_timer = -1.0f;  // a gate that ends cancels its delay
    return open;
}

// The two gate lamps, through the face's children as make_m1033 found them.
[[gnu::always_inline]] inline void show_gate_lamps(m1033_state* m, bool open_l, bool open_r)
{
    const face_lamps lamps(m->face, m->lamp_children);
    lamps.set(M1033_LAMP_L, open_l);
    lamps.set(M1033_LAMP_R, open_r);
}

void m1033_tick_in(m1033_state* m)
{
    const bool open_l = side_in<0>(m);
    const bool open_r = side_in<1>(m);
    show_gate_lamps(m, open_l, open_r);
}

template <int SIDE>
[[gnu::always_inline]] inline void side_out(m1033_state* m)
{
    constexpr side_ids s = SIDES[SIDE];
    const bool input_gate = m->input_gate[SIDE];
    const bool manual = m->manual_gate[SIDE] != 0;
    const envelope_inputs in = {manual || input_gate, input_gate, m->trigger[SIDE], manual};
    const envelope_params p = {ENVELOPE_DELAYED,        m->trig_mode[SIDE],      m->gate_delay[SIDE],
                               m->attack_rate[SIDE],    &m->init_decay[SIDE],    &m->sustain_level[SIDE],
                               &m->final_decay[SIDE]};
    // The 1033's stage ramps move only through ramp_to and ramp_settle.
    const double level = step_envelope<true>(m->env[SIDE], in, p);
    if (const int code = m->bus_code[s.out])
        *bus[code] += level;
    if (const int code = m->bus_code[s.inv_out])
        *bus[code] -= level;
}

// The engine calls it directly each sample (the record is the module's).
void m1033_tick_out(module_state* record)
{
    m1033_state* m = static_cast<m1033_state*>(record);
    side_out<0>(m);
    side_out<1>(m);
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m1033_control(m1033_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return;
    if (is_dial(id))
        apply_dial(m, id, control_dial(c, value), false);
    else if (is_lever(id))
        set_trig_mode(m, id, control_switch2(value));
}

// ---- engage ----

// The engine calls these directly each sample.
namespace {

void m1033_step_in(module_state* m) { m1033_tick_in(static_cast<m1033_state*>(m)); }

}  // namespace

int m1033_engage(void* target, int, SDL_Event* event)
{
    m1033_state* m = static_cast<m1033_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1033_tick_out(m);
    else if (event->user.type == tickIn)
        m1033_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1033_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

void dial_moved(void* target)
{
    vob* dial = static_cast<vob*>(target);
    m1033_state* m = module_of(dial);
    const int id = control_id(dial);
    if (!m || !is_dial(id))
        return;
    // The sustain dial reads its value as volts, the others as a position.
    const bool sustain = id == M1033_SUSTAIN_L || id == M1033_SUSTAIN_R;
    const float f = sustain ? dial_volts(dial->dial.value) / 10.0f : dial_fraction(dial->dial.value);
    set_dial_angle(dial, f);
    apply_dial(m, id, f, false);
    m->last_touched = id;
}

int gate_delay_l(void* target, int, SDL_Event*) { dial_moved(target); return 0; }
int gate_delay_r(void* target, int, SDL_Event*) { dial_moved(target); return 0; }
int attack_time_l(void* target, int, SDL_Event*) { dial_moved(target); return 0; }
int attack_time_r(void* target, int, SDL_Event*) { dial_moved(target); return 0; }
int init_decay_time_l(void* target, int, SDL_Event*) { dial_moved(target); return 0; }
int init_decay_time_r(void* target, int, SDL_Event*) { dial_moved(target); return 0; }
int sustain_level_l(void* target, int, SDL_Event*) { dial_moved(target); return 0; }
int sustain_level_r(void* target, int, SDL_Event*) { dial_moved(target); return 0; }
int final_decay_time_l(void* target, int, SDL_Event*) { dial_moved(target); return 0; }
int final_decay_time_r(void* target, int, SDL_Event*) { dial_moved(target); return 0; }

void lever_flipped(void* target)
{
    vob* lever = static_cast<vob*>(target);
    m1033_state* m = module_of(lever);
    const int id = control_id(lever);
    if (!m || !is_lever(id))
        return;
    set_trig_mode(m, id, lever->state == 1 ? 0 : 1);
    m->last_touched = id;
}

int trig_mode_l(void* target, int, SDL_Event*) { lever_flipped(target); return 0; }
int trig_mode_r(void* target, int, SDL_Event*) { lever_flipped(target); return 0; }

// The button's state is 1 while it is held (the pointer binding sets it).
void manual_gate(void* target)
{
    vob* button = static_cast<vob*>(target);
    m1033_state* m = module_of(button);
    const int id = control_id(button);
    if (!m || (id != M1033_MANUAL_L && id != M1033_MANUAL_R))
        return;
    const int side = side_of(id);
    m->manual_gate[side] = button->state == 1 ? 1 : 0;
    if (m->running)
        set_lamp(m->face, SIDES[side].lamp, m->manual_gate[side] != 0);
}

int manual_gate_l(void* target, int, SDL_Event*) { manual_gate(target); return 0; }
int manual_gate_r(void* target, int, SDL_Event*) { manual_gate(target); return 0; }

}  // namespace

// ---- make and free ----

void make_m1033(vob* face)
{
    face->engage = m1033_engage;
    m1033_state* m = new m1033_state{};  // inputs, ramps and modes 0
    face->capacity = CAPACITY;
    m->kind = KIND_1033;
    m->tick_out = m1033_tick_out;
    m->tick_in = m1033_step_in;
    m->ops = {dummy_func,          m1033_init,         m1033_power_on,
              m1033_power_off,     m1033_init_control, m1033_load_settings,
              m1033_save_settings, init_banks,         store_settings,
              recall_settings};
    init_module(m, face);
    static_assert(M1033_LAMP_L < M1033_LAMP_R);
    m->lamp_children = face_child(face, M1033_LAMP_R) ? face->children : nullptr;
    m->env[0] = m->env[1] = ENVELOPE_AT_REST;

    for (int id : UPPER_COLUMNS)
        make_matrix_column(face, id, false);
    for (int id = LOWER_FIRST; id <= LOWER_LAST; ++id)
        make_matrix_column(face, id, true);
    const control_handlers handlers[] = {
        {M1033_DELAY_L, gate_delay_l},        {M1033_DELAY_R, gate_delay_r},
        {M1033_ATTACK_L, attack_time_l},      {M1033_ATTACK_R, attack_time_r},
        {M1033_DECAY_L, init_decay_time_l},   {M1033_DECAY_R, init_decay_time_r},
        {M1033_SUSTAIN_L, sustain_level_l},   {M1033_SUSTAIN_R, sustain_level_r},
        {M1033_FINAL_L, final_decay_time_l},  {M1033_FINAL_R, final_decay_time_r},
        {M1033_TRIG_MODE_L, trig_mode_l},     {M1033_TRIG_MODE_R, trig_mode_r},
        {M1033_MANUAL_L, manual_gate_l},      {M1033_MANUAL_R, manual_gate_r},
    };
    install_handlers(face, handlers);
}

void free_m1033(vob* face)
{
    m1033_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

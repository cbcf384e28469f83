// Quad envelope generator 1046.
//
// tickIn reads the gates and triggers (the lower columns are shared by
// envelopes 1 and 2, and 3 and 4), lights the gate lamps and cancels a
// running delay when a gate ends; tickOut runs the four envelopes and adds
// their outputs (2 and 4 also inverted).
#include "modules/m1046.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "engine/engine.h"
#include "engine/numeric.h"

float rate_1046(float f) { return RATE_1046_TOP * fast_exp(-7.564262f * f); }
float gate_delay_1046(float f) { return 0.003f * fast_exp(6.907755f * f); }

namespace {

constexpr uint32_t CAPACITY = 48;
constexpr float SLOWEST_RATE = 1.1989464f;  // a typed attack of 2 s

// The controls of one envelope; 0 where it has none.
struct envelope_ids {
    int gate, trig, gate_low, trig_low, out, inv_out;
    int delay, attack, decay, sustain, final_decay, lamp, trig_mode;
};
constexpr envelope_ids ENVELOPES[4] = {
    {M1046_GATE_1, M1046_TRIG_1, M1046_GATE_LOW_12, M1046_TRIG_LOW_12, M1046_OUT_1, 0, 0, M1046_ATTACK_1,
     M1046_DECAY_1, M1046_SUSTAIN_1, M1046_FINAL_1, M1046_LAMP_1, M1046_TRIG_MODE_1},
    {M1046_GATE_2, M1046_TRIG_2, M1046_GATE_LOW_12, M1046_TRIG_LOW_12, M1046_OUT_2, M1046_INV_OUT_2,
     M1046_DELAY_2, M1046_ATTACK_2, M1046_DECAY_2, M1046_SUSTAIN_2, M1046_FINAL_2, M1046_LAMP_2,
     M1046_TRIG_MODE_2},
    {M1046_GATE_3, M1046_TRIG_3, M1046_GATE_LOW_34, M1046_TRIG_LOW_34, M1046_OUT_3, 0, 0, M1046_ATTACK_3,
     M1046_DECAY_3, M1046_SUSTAIN_3, M1046_FINAL_3, M1046_LAMP_3, M1046_TRIG_MODE_3},
    {M1046_GATE_4, M1046_TRIG_4, M1046_GATE_LOW_34, M1046_TRIG_LOW_34, M1046_OUT_4, M1046_INV_OUT_4,
     M1046_DELAY_4, M1046_ATTACK_4, M1046_DECAY_4, M1046_SUSTAIN_4, M1046_FINAL_4, M1046_LAMP_4,
     M1046_TRIG_MODE_4},
};
// The gate lamps, bit lamp - M1046_LAMP_1 for each.
constexpr uint32_t LAMPS = 1u << (M1046_LAMP_1 - M1046_LAMP_1) | 1u << (M1046_LAMP_2 - M1046_LAMP_1) |
                           1u << (M1046_LAMP_3 - M1046_LAMP_1) | 1u << (M1046_LAMP_4 - M1046_LAMP_1);
static_assert(M1046_LAMP_1 < M1046_LAMP_2 && M1046_LAMP_2 < M1046_LAMP_3 && M1046_LAMP_3 < M1046_LAMP_4 &&
              M1046_LAMP_4 - M1046_LAMP_1 < 32);
constexpr int UPPER_COLUMNS[] = {M1046_GATE_1, M1046_TRIG_1, M1046_GATE_2, M1046_TRIG_2,
                                 M1046_GATE_3, M1046_TRIG_3, M1046_GATE_4, M1046_TRIG_4};
constexpr int LOWER_FIRST = M1046_OUT_1, LOWER_LAST = M1046_OUT_4;

enum role { NONE, DELAY, ATTACK, DECAY, SUSTAIN, FINAL, LEVER };

// The envelope (0..3) and role of a control id.
struct control_of {
    int k;
    role r;
};
control_of find(int id)
{
    for (int k = 0; k < 4; ++k) {
        const envelope_ids& e = ENVELOPES[k];
        const std::pair<int, role> roles[] = {{e.delay, DELAY},     {e.attack, ATTACK}, {e.decay, DECAY},
                                              {e.sustain, SUSTAIN}, {e.final_decay, FINAL},
                                              {e.trig_mode, LEVER}};
        for (const auto& [cid, r] : roles)
            if (cid && cid == id)
                return {k, r};
    }
    return {-1, NONE};
}

char tip_text[TIP_TEXT_SIZE];

m1046_state* record_of(vob* face) { return static_cast<m1046_state*>(face->panel.module); }

m1046_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_1046 ? static_cast<m1046_state*>(m) : nullptr;
}

// ---- tips ----

void set_attack_tip(const m1046_state* m, int k)
{
    std::snprintf(tip_text, sizeof tip_text, "%f", (double)(2.397895f / m->params[k].attack_rate));
    tip_row1(tip_text);
}

void set_delay_tip(const m1046_state* m, int k)
{
    std::snprintf(tip_text, sizeof tip_text, "%f", (double)m->params[k].gate_delay);
    tip_row1(tip_text);
}

// ---- parameters ----

void put_dial(m1046_state* m, int id, double f)
{
    if (vob* dial = face_child(m->face, id)) {
        dial->dial.value = dial_value(f, DIAL_FULL);
        set_dial_angle(dial, (float)f);
    }
}

// A new sustain target glides over 1024 samples while stage 2 runs, and is
// taken whole otherwise, so the next stage 2 starts at it. A settled ramp
// holds its target as its current value too: the stage machine reads a
// settled ramp's target without stepping it (ramp_step).
void set_sustain(m1046_state* m, int k, float volts)
{
    level_ramp& r = m->sustain_level[k];
    if (m->env[k].stage == STAGE_DECAY)
        ramp_to(r, volts);
    else
        ramp_settle(r, volts);
}

// Applies the law of a control's role to position f.
void apply(m1046_state* m, control_of c, float f)
{
    switch (c.r) {
    case DELAY:
        m->params[c.k].gate_delay = gate_delay_1046(f);
        set_delay_tip(m, c.k);
        break;
    case ATTACK:
        m->params[c.k].attack_rate = rate_1046(f);
        set_attack_tip(m, c.k);
        break;
    case DECAY:
        ramp_settle(m->init_decay[c.k], rate_1046(f));
        break;
    case SUSTAIN:
        set_sustain(m, c.k, 10.0f * f);
        break;
    case FINAL:
        ramp_settle(m->final_decay[c.k], rate_1046(f));
        break;
    default:
        break;
    }
}

void set_trig_mode(m1046_state* m, int k, int32_t on)
{
    if (vob* lever = face_child(m->face, ENVELOPES[k].trig_mode))
        lever->state = on;
    m->params[k].trig_mode = on;
}

double default_position(role r) { return r == SUSTAIN ? 1.0 : 0.0; }

// A dial or lever put to position f from a patch, init or a reset. A
// sustain set this way is taken whole at the next step of stage 2.
void put_control(m1046_state* m, int id, double f)
{
    const control_of c = find(id);
    if (c.r == LEVER) {
        set_trig_mode(m, c.k, (int32_t)f);
    } else if (c.r == SUSTAIN) {
        put_dial(m, id, f);
        ramp_settle(m->sustain_level[c.k], 10.0f * (float)f);
    } else if (c.r != NONE) {
        put_dial(m, id, f);
        apply(m, c, (float)f);
    }
}

void init_one(m1046_state* m, int id)
{
    bool upper = false;
    for (int c : UPPER_COLUMNS)
        upper = upper || c == id;
    if (upper)
        set_upper_connection(m->face, id, 0);
    else if (id >= LOWER_FIRST && id <= LOWER_LAST)
        set_low_connection(m->face, id, 0);
    else if (const control_of c = find(id); c.r != NONE)
        put_control(m, id, default_position(c.r));
}

// ---- operations ----

void m1046_init(vob* face)
{
    m1046_state* m = record_of(face);
    for (int id = 1; id < (int)CAPACITY; ++id)
        init_one(m, id);
}

// The lamps come back with the next tickIn.
void m1046_power_on(module_state* m) { m->running = 1; }

void m1046_power_off(module_state* m)
{
    set_lamps(m->face, M1046_LAMP_1, LAMPS, 0);
    m->running = 0;
}

void m1046_init_control(vob* control)
{
    if (m1046_state* m = module_of(control))
        init_one(m, control_id(control));
}

void m1046_save_settings(vob* face, settings_slot* slots)
{
    m1046_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (int id = LOWER_FIRST; id <= LOWER_LAST; ++id)
        slots[id].i = m->bus_code[id];
    for (int id = M1046_ATTACK_1; id < (int)CAPACITY; ++id) {
        const control_of c = find(id);
        if (c.r == LEVER)
            slots[id].i = m->params[c.k].trig_mode;
        else if (c.r != NONE)
            slots[id].d = dial_position(face_child(face, id));
    }
}

// Slots from a patch or a bank are checked: positions are clamped to 0..1
// (NaN gives the init position), lever states other than 0 and 1 mean 0.
void m1046_load_settings(vob* face, settings_slot* slots)
{
    m1046_state* m = record_of(face);
    for (int id : UPPER_COLUMNS)
        set_upper_connection(face, id, slots[id].i);
    for (int id = LOWER_FIRST; id <= LOWER_LAST; ++id)
        set_low_connection(face, id, slots[id].i);
    for (int id = M1046_ATTACK_1; id < (int)CAPACITY; ++id) {
        const control_of c = find(id);
        if (c.r == LEVER)
            put_control(m, id, setting_choice(slots[id].i, 2));
        else if (c.r != NONE)
            put_control(m, id, setting_in_range(slots[id].d, 0.0, 1.0, default_position(c.r)));
    }
}

// ---- the per-sample plumbing ----

// The thresholds as the least doubles that convert to them or above: a
// bus's double compared with one gives the answer of comparing its float
// with the float threshold, NaN included, without the conversion.
constexpr double UPPER_GATE_AT = float_threshold(UPPER_GATE);
constexpr double LOW_AT = float_threshold(LOW_THRESHOLD);

// Whether a column's volts reach `at` (0 V without a bus), through its
// cursor: no branch per column.
[[gnu::always_inline]] inline bool reaches(const int32_t* code, int column, double at)
{
    return *column_cursor(code[column]) >= at;
}

// One envelope's gate and trigger from its own upper columns and the lower
// ones it shares; its lamp shows the gate, and a gate that ends cancels a
// running delay.
[[gnu::always_inline]] inline void read_gates(m1046_state* m, int k, bool gate_low, bool trig_low,
                                              const face_lamps& lamps)
{
    const envelope_ids& e = ENVELOPES[k];
    const int32_t* code = m->bus_code;
    const bool open = reaches(code, e.gate, UPPER_GATE_AT) | gate_low;
    const bool trigger = reaches(code, e.trig, LOW_AT) | trig_low;
    m->in[k] = {open, open, trigger, false};
    lamps.set(e.lamp, open);
    if (!open && e.delay)
        m->env[k].delay_timer = -1.0f;
}

// The gates and triggers are worked out here, once, into what the next
// tickOut hands the stage machine. The lower columns are shared by envelopes
// 1 and 2, and 3 and 4: each is read once. The four gate lamps are set
// through the face's children as make_m1046 found them.
void m1046_tick_in(m1046_state* m)
{
    const face_lamps lamps(m->face, m->lamp_children);
#pragma GCC unroll 2
    for (int k = 0; k < 4; k += 2) {
        const bool gate_low = reaches(m->bus_code, ENVELOPES[k].gate_low, LOW_AT);
        const bool trig_low = reaches(m->bus_code, ENVELOPES[k].trig_low, LOW_AT);
        read_gates(m, k, gate_low, trig_low, lamps);
        read_gates(m, k + 1, gate_low, trig_low, lamps);
    }
}

// Not inlined into the engage handler, which then needs no saved registers
// for the tickIn and message paths.
[[gnu::noinline]] void m1046_tick_out(m1046_state* m)
{
    // Unrolled: each envelope's columns are then constants.
    double* const* const cursor = bus_cursors();
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const double level = envelope_step(m->env[k], m->in[k], m->params[k]);
        if (const int code = m->bus_code[ENVELOPES[k].out])
            *cursor[code] += level;
        if (ENVELOPES[k].inv_out)
            if (const int code = m->bus_code[ENVELOPES[k].inv_out])
                *cursor[code] -= level;
    }
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m1046_control(m1046_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    const control_of which = find(id);
    if (!c || which.r == NONE)
        return;
    if (which.r == LEVER)
        set_trig_mode(m, which.k, control_switch2(value));
    else
        apply(m, which, control_dial(c, value));
}

// ---- engage ----

// The engine calls these directly each sample.
namespace {

void m1046_step_out(module_state* m) { m1046_tick_out(static_cast<m1046_state*>(m)); }
void m1046_step_in(module_state* m) { m1046_tick_in(static_cast<m1046_state*>(m)); }

}  // namespace

int m1046_engage(void* target, int, SDL_Event* event)
{
    m1046_state* m = static_cast<m1046_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1046_tick_out(m);
    else if (event->user.type == tickIn)
        m1046_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1046_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

// Every dial: attack, delay, decay and sustain of each envelope.
int envelope_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    m1046_state* m = module_of(dial);
    const control_of c = find(control_id(dial));
    if (!m || c.r == NONE || c.r == LEVER)
        return 0;
    // The sustain dial reads its value as volts, the others as a position.
    const float f = c.r == SUSTAIN ? dial_volts(dial->dial.value) / 10.0f : dial_fraction(dial->dial.value);
    set_dial_angle(dial, f);
    apply(m, c, f);
    m->last_touched = control_id(dial);
    return 0;
}

int trig_mode_lever(void* target, int, SDL_Event*)
{
    vob* lever = static_cast<vob*>(target);
    m1046_state* m = module_of(lever);
    const control_of c = find(control_id(lever));
    if (!m || c.r != LEVER)
        return 0;
    set_trig_mode(m, c.k, lever->state == 1 ? 0 : 1);
    m->last_touched = control_id(lever);
    return 0;
}

// ---- hover handlers ----

void time_dial_over(vob* control, int entering, int32_t*)
{
    const m1046_state* m = module_of(control);
    const control_of c = find(control_id(control));
    if (!entering || !m || (c.r != ATTACK && c.r != DELAY))
        return;
    tip_get_pos(control);
    tip_validators(c.r == ATTACK ? validate_attack_time : validate_delay_time, nullptr);
    tip_labels(" sec", nullptr, nullptr);
    if (c.r == ATTACK)
        set_attack_tip(m, c.k);
    else
        set_delay_tip(m, c.k);
}

// The dial at position p of a typed time's law, held within its travel.
void put_typed_position(m1046_state* m, int id, float p)
{
    p = p < 0.0f ? 0.0f : p > 1.0f ? 1.0f : p;
    if (vob* dial = face_child(m->face, id)) {
        dial->dial.value = dial_value(p, DIAL_FULL);
        set_dial_angle(dial, dial_fraction(dial->dial.value));
    }
}

// The tip's dial and its envelope, and the typed seconds (a text without a
// number reads as 0; a number that is not finite is refused).
m1046_state* typed(vob* field, role wanted, control_of* c, float* seconds, bool* ok)
{
    vob* dial = tip_control(field);
    m1046_state* m = module_of(dial);
    *c = find(control_id(dial));
    double v = 0.0;
    *ok = field && read_typed_number(field->field.text, &v);
    *seconds = (float)v;
    return m && c->r == wanted ? m : nullptr;
}

}  // namespace

// The rate stays as typed; the dial goes to the position the exact
// logarithm gives.
int validate_attack_time(vob* field)
{
    control_of c;
    float v;
    bool ok;
    m1046_state* m = typed(field, ATTACK, &c, &v, &ok);
    if (!m)
        return 1;
    if (ok) {
        m->params[c.k].attack_rate = v < 0.001f ? RATE_1046_TOP : v > 2.0000019f ? SLOWEST_RATE : 2.397895f / v;
        put_typed_position(m, ENVELOPES[c.k].attack, logf(m->params[c.k].attack_rate / RATE_1046_TOP) / -7.564262f);
    }
    set_attack_tip(m, c.k);
    return 1;
}

int validate_delay_time(vob* field)
{
    control_of c;
    float v;
    bool ok;
    m1046_state* m = typed(field, DELAY, &c, &v, &ok);
    if (!m)
        return 1;
    if (ok) {
        m->params[c.k].gate_delay = v < 0.003f ? 0.003f : v > 3.0f ? 3.0f : v;
        put_typed_position(m, ENVELOPES[c.k].delay, logf(m->params[c.k].gate_delay / 0.003f) / 6.907755f);
    }
    set_delay_tip(m, c.k);
    return 1;
}

// ---- make and free ----

void make_m1046(vob* face)
{
    face->engage = m1046_engage;
    m1046_state* m = new m1046_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_1046;
    m->tick_out = m1046_step_out;
    m->tick_in = m1046_step_in;
    m->ops = {dummy_func,          m1046_init,         m1046_power_on,
              m1046_power_off,     m1046_init_control, m1046_load_settings,
              m1046_save_settings, init_banks,         store_settings,
              recall_settings};
    init_module(m, face);
    m->lamp_children = face_child(face, M1046_LAMP_4) ? face->children : nullptr;
    for (int k = 0; k < 4; ++k) {
        m->env[k] = ENVELOPE_AT_REST;
        m->params[k] = {ENVELOPES[k].delay ? ENVELOPE_RETRIGGER : ENVELOPE_IMMEDIATE,
                        0,
                        0.003f,
                        RATE_1046_TOP,
                        &m->init_decay[k],
                        &m->sustain_level[k],
                        &m->final_decay[k]};
        ramp_settle(m->init_decay[k], RATE_1046_TOP);
        ramp_settle(m->final_decay[k], RATE_1046_TOP);
    }

    for (int id : UPPER_COLUMNS)
        make_matrix_column(face, id, false);
    for (int id = LOWER_FIRST; id <= LOWER_LAST; ++id)
        make_matrix_column(face, id, true);
    for (int id = M1046_ATTACK_1; id < (int)CAPACITY; ++id) {
        const control_of c = find(id);
        if (c.r == LEVER)
            face->children[id].engage = trig_mode_lever;
        else if (c.r != NONE)
            face->children[id].engage = envelope_dial;
        if (c.r == ATTACK || c.r == DELAY)
            face->children[id].over = time_dial_over;
    }
}

void free_m1046(vob* face)
{
    m1046_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

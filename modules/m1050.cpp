// Mix-sequencer 1050.
//
// tickIn reads the pulse input (a rise through 1.3 V brings the next step
// within two samples) and the eight inputs, and advances the level ramps;
// tickOut moves the pulse clock, steps the counter, mixes the enabled inputs
// (cross-fading around an edge) and lights the input lamps.
#include "modules/m1050.h"

#include <SDL2/SDL_events.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <bit>
#include <cmath>
#include <cstdio>

#include "engine/engine.h"
#include "engine/numeric.h"

uint32_t mix_inputs_enabled(uint32_t c, uint32_t steps, int32_t mix_mode, uint32_t on, bool second)
{
    uint32_t enabled = on;
    if (steps >= 2 && c < MAX_COUNTER_STEPS) {
        if (mix_mode == 1) {
            if (second)
                enabled |= 0x10u << (c & 3);  // input 5 + (c < 4 ? c : c - 4)
            else if (c < 4)
                enabled |= 1u << c;  // input c + 1
        } else {
            enabled |= 1u << c;
            if (mix_mode == 0 && c <= 3)
                enabled |= 0x10u << c;  // and input c + 5
        }
    }
    return enabled & 0xffu;
}

namespace {

constexpr uint32_t CAPACITY = 52;
constexpr float PHASE_STEP = 0.375f;
constexpr float WINDOW = 0.75f;  // two samples each side of an edge
constexpr float PULSE_THRESHOLD = 1.3f;
constexpr float RATE_TOP = 53.666664f;
constexpr float RATE_SPAN = 5.081404f;  // ln of the dial's rate ratio
constexpr int STEP_LAST = STEP_TABLE_SIZE - 1;
constexpr int LEVEL_9 = 8, LEVEL_10 = 9;  // in `levels`
constexpr uint32_t ALL_INPUTS = (1u << MIX_INPUTS) - 1;  // bit k - 1 for input k

char tip_text[TIP_TEXT_SIZE];

m1050_state* record_of(vob* face) { return static_cast<m1050_state*>(face->panel.module); }

m1050_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_1050 ? static_cast<m1050_state*>(m) : nullptr;
}

// The level ramp of a level dial id, or -1.
int level_of(int id)
{
    if (id >= M1050_LEVEL_1 && id < M1050_LEVEL_1 + MIX_INPUTS)
        return id - M1050_LEVEL_1;
    return id == M1050_LEVEL_9 ? LEVEL_9 : id == M1050_LEVEL_10 ? LEVEL_10 : -1;
}

// ramp_to on level l, from any thread: the next tickIn steps the levels.
void level_ramp_to(m1050_state* m, int l, float f)
{
    ramp_to_flagged(m->levels[l], f, m->levels_moving);
}

// ---- the rate ----

void set_rate_tip(float hz)
{
    std::snprintf(tip_text, sizeof tip_text, "%f", hz);
    tip_row1(tip_text);
    std::snprintf(tip_text, sizeof tip_text, "%.2f", round_to(hz * 60.0f, 0.01f));
    tip_row2(tip_text);
}

void take_rate(m1050_state* m, float hz)
{
    m->pulse_rate = hz;
    m->pulse_period = 36000.0f / hz;
    set_rate_tip(hz);
}

// Puts the rate and its dial at `hz`, held within the dial's range (NaN
// gives the rate at make), so the period stays finite and positive.
void set_pulse_rate(m1050_state* m, double hz)
{
    const float x = (float)setting_in_range(hz, PULSE_RATE_MIN, PULSE_RATE_MAX, 0.5);
    if (vob* dial = face_child(m->face, M1050_RATE)) {
        dial->dial.value = dial_value((logf(x / RATE_TOP) + RATE_SPAN) / RATE_SPAN, DIAL_FULL);
        set_dial_angle(dial, dial_fraction(dial->dial.value));
    }
    take_rate(m, x);
}

float rate_of(float fraction) { return expf(fraction * RATE_SPAN - RATE_SPAN) * RATE_TOP; }

// ---- the steps switch ----

// Its detents, or 0 for a layout that gives fewer than two (no steps then).
int detents(const vob* sw)
{
    return sw->rotary.steps >= 2 ? sw->rotary.steps : 0;
}

uint32_t clamp_steps(int64_t n)
{
    return n < 1 ? 1u : n > (int64_t)MAX_COUNTER_STEPS ? MAX_COUNTER_STEPS : (uint32_t)n;
}

// The steps the switch's angle selects; puts its stepped angle there.
void steps_from_angle(m1050_state* m, vob* sw)
{
    const int n = detents(sw);
    if (!n)
        return;
    const vob_rotary& r = sw->rotary;
    const float d = (r.max_angle - r.min_angle) / (float)(n - 1);
    if (!(d != 0.0f) || !std::isfinite(d))
        return;
    const float q = (r.angle - r.min_angle + 0.5f * d) / d;
    const int64_t k = q > 0.0f ? (int64_t)std::fmin(q, 64.0f) : 0;
    m->counter_steps = clamp_steps(k + 1);
    sw->rotary.stepped_angle = d * (float)(m->counter_steps - 1) + r.min_angle;
}

void put_steps(m1050_state* m, int64_t steps)
{
    m->counter_steps = clamp_steps(steps);
    vob* sw = face_child(m->face, M1050_STEPS);
    if (!sw)
        return;
    const int n = detents(sw);
    const vob_rotary& r = sw->rotary;
    const float a = n ? r.min_angle + (float)(m->counter_steps - 1) * (r.max_angle - r.min_angle) / (float)(n - 1)
                      : r.min_angle;
    sw->rotary.angle = sw->rotary.stepped_angle = a;
}

// ---- switches and buttons ----

void show_buttons(m1050_state* m)
{
    for (int k = 0; k < MIX_INPUTS; ++k)
        if (vob* b = face_child(m->face, M1050_ON_1 + k))
            b->state = m->input_on[k];
    shared_lamps_written(m->lamps);
}

void set_input_on(m1050_state* m, int k, int32_t on)
{
    m->input_on[k] = on;
    m->on_mask = on ? m->on_mask | 1u << k : m->on_mask & ~(1u << k);
    if (vob* b = face_child(m->face, M1050_ON_1 + k))
        b->state = on;
    shared_lamps_written(m->lamps);
}

// One step, within two samples.
void trigger_step(m1050_state* m) { m->pulse_phase = m->pulse_period - WINDOW; }

void set_pulse_mode(m1050_state* m, int32_t mode)
{
    if (vob* sw = face_child(m->face, M1050_PULSE_SWITCH))
        sw->state = mode;
    m->pulse_mode = mode;
}

void set_mix_mode(m1050_state* m, int32_t mode)
{
    if (vob* sw = face_child(m->face, M1050_MODE))
        sw->state = mode;
    m->mix_mode = mode;
}

void put_level(m1050_state* m, int id, double f)
{
    if (vob* dial = face_child(m->face, id)) {
        dial->dial.value = dial_value(f, DIAL_FULL);
        set_dial_angle(dial, (float)f);
    }
    level_ramp_to(m, level_of(id), (float)f);
}

void init_one(m1050_state* m, int id)
{
    if (id == M1050_PULSE_IN)
        set_upper_connection(m->face, id, 0);
    else if (id >= M1050_IN_1 && id <= M1050_OUT_10)
        set_low_connection(m->face, id, 0);
    else if (level_of(id) >= 0)
        put_level(m, id, 0.0);
    else if (id >= M1050_ON_1 && id < M1050_ON_1 + MIX_INPUTS && m->running)
        set_input_on(m, id - M1050_ON_1, 0);
    else if (id == M1050_PULSE_SWITCH)
        set_pulse_mode(m, PULSE_EXTERNAL);
    else if (id == M1050_RATE)
        set_pulse_rate(m, 0.5);
    else if (id == M1050_STEPS)
        put_steps(m, 1);
    else if (id == M1050_MODE)
        set_mix_mode(m, 0);
}

// ---- operations ----

// Levels, buttons, switches and rate are left as they are; the rate dial is
// put where the rate stands (a new module's rate is 0.5 Hz).
void m1050_init(vob* face)
{
    m1050_state* m = record_of(face);
    init_one(m, M1050_PULSE_IN);
    for (int id = M1050_IN_1; id <= M1050_OUT_10; ++id)
        init_one(m, id);
    m->counter_pos = 0;
    set_pulse_rate(m, m->pulse_rate);
}

void m1050_power_on(module_state* record)
{
    m1050_state* m = static_cast<m1050_state*>(record);
    show_buttons(m);
    m->running = 1;
}

void m1050_power_off(module_state* record)
{
    m1050_state* m = static_cast<m1050_state*>(record);
    m->running = 0;
    set_lamps(m->face, M1050_ON_1, ALL_INPUTS, 0);
    shared_lamps_written(m->lamps);
}

void m1050_init_control(vob* control)
{
    if (m1050_state* m = module_of(control))
        init_one(m, control_id(control));
}

namespace {

// The rate a save writes for the rate dial where it stands, in Hz.
double saved_rate(const vob* dial)
{
    const double f = dial_position(dial);
    return 53.666664 * std::exp(5.081404 * f - 5.081404);
}

// A rate from a save puts the dial, through single precision, a few angle
// steps away from where it was saved, and the next save would write another
// figure. Of the angles near the one set_pulse_rate gave, the dial takes the
// one that saves as `hz` (or as near to it as the angles come), so saving
// what was loaded writes the same rate.
void settle_rate_angle(vob* dial, double hz)
{
    if (!dial || !(hz >= PULSE_RATE_MIN && hz <= PULSE_RATE_MAX))
        return;
    const float start = dial->dial.angle;
    float best = start;
    double best_miss = std::fabs(saved_rate(dial) - hz);
    float up = start, down = start;
    for (int i = 0; i < 64 && best_miss != 0.0; ++i) {
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, -INFINITY);
        for (const float a : {up, down}) {
            dial->dial.angle = a;
            const float f = dial_position(dial);
            const double miss = std::fabs(saved_rate(dial) - hz);
            if (f >= 0.0f && f <= 1.0f && miss < best_miss) {
                best = a;
                best_miss = miss;
            }
        }
    }
    dial->dial.angle = best;
}

}  // namespace

void m1050_save_settings(vob* face, settings_slot* slots)
{
    m1050_state* m = record_of(face);
    slots[M1050_PULSE_IN].i = m->bus_code[M1050_PULSE_IN];
    for (int id = M1050_IN_1; id <= M1050_OUT_10; ++id)
        slots[id].i = m->bus_code[id];
    for (int id = M1050_LEVEL_1; id <= M1050_LEVEL_10; ++id)
        if (level_of(id) >= 0)
            slots[id].d = dial_position(face_child(face, id));
    for (int k = 0; k < MIX_INPUTS; ++k)
        slots[M1050_ON_1 + k].i = m->input_on[k];
    slots[M1050_PULSE_SWITCH].i = m->pulse_mode;
    slots[M1050_RATE].d = saved_rate(face_child(face, M1050_RATE));
    slots[M1050_STEPS].i = m->counter_steps;
    slots[M1050_MODE].i = m->mix_mode;
}

// Slots from a patch or a bank are checked: levels are clamped to 0..1 (NaN
// gives 0), the rate to the dial's range, the step count to 1..8, switch
// positions and flags outside their choices mean 0.
void m1050_load_settings(vob* face, settings_slot* slots)
{
    m1050_state* m = record_of(face);
    set_upper_connection(face, M1050_PULSE_IN, slots[M1050_PULSE_IN].i);
    for (int id = M1050_IN_1; id <= M1050_OUT_10; ++id)
        set_low_connection(face, id, slots[id].i);
    for (int id = M1050_LEVEL_1; id <= M1050_LEVEL_10; ++id)
        if (level_of(id) >= 0)
            put_level(m, id, setting_in_range(slots[id].d, 0.0, 1.0, 0.0));
    for (int k = 0; k < MIX_INPUTS; ++k)
        set_input_on(m, k, setting_choice(slots[M1050_ON_1 + k].i, 2));
    set_pulse_mode(m, setting_choice(slots[M1050_PULSE_SWITCH].i, 3));
    set_pulse_rate(m, slots[M1050_RATE].d);
    settle_rate_angle(face_child(face, M1050_RATE), slots[M1050_RATE].d);
    put_steps(m, slots[M1050_STEPS].i);
    set_mix_mode(m, setting_choice(slots[M1050_MODE].i, 3));
    m->counter_pos = 0;
}

// ---- the per-sample plumbing ----

void m1050_tick_in(m1050_state* m)
{
    if (const int code = m->bus_code[M1050_PULSE_IN]) {
        const float x = (float)*bus[code];
        if (m->prev_pulse_in < PULSE_THRESHOLD && x >= PULSE_THRESHOLD)
            trigger_step(m);
        m->prev_pulse_in = x;
    } else {
        m->prev_pulse_in = 0.0f;
    }
    // The eight inputs through their cursors (bus 0's +0 without a bus),
    // four at a time.
    four_columns(&m->input_volts[0], m->bus_code, M1050_IN_1, M1050_IN_1 + 1, M1050_IN_1 + 2,
                 M1050_IN_1 + 3);
    four_columns(&m->input_volts[4], m->bus_code, M1050_IN_1 + 4, M1050_IN_1 + 5, M1050_IN_1 + 6,
                 M1050_IN_1 + 7);
    // The levels move only through ramp_to, so a settled level's current
    // value is its target: while none ramps there is nothing to step, and
    // the flag every ramp_to sets says so in one test. It is taken before
    // the counters are read, and set again while one still runs, so a ramp
    // started meanwhile is seen at the latest next sample.
    if (move_flagged(m->levels_moving)) [[unlikely]] {
        take_move(m->levels_moving);
        uint32_t left = 0;
        for (level_ramp& r : m->levels) {
            ramp_step(r);
            left |= r.counter;
        }
        if (left != 0)
            flag_move(m->levels_moving);
    }
}

// The inputs switched on by their buttons, and those wired: bit k - 1 for
// input k.
struct input_masks {
    uint32_t on, wired;
};

#ifdef __SSE2__
// Bit k for each of the eight words at p that is not 0.
uint32_t nonzero_mask(const int32_t* p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i high = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), zero);
    const uint32_t zeros = (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(low)) |
                           (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(high)) << 4;
    return ~zeros & 0xffu;
}
#else
uint32_t nonzero_mask(const int32_t* p)
{
    uint32_t mask = 0;
    for (int k = 0; k < 8; ++k)
        mask |= (p[k] != 0 ? 1u : 0u) << k;
    return mask;
}
#endif

static_assert(MIX_INPUTS == 8 && M1050_IN_1 + MIX_INPUTS <= NCOLUMN_IDS);

// The mix of counter position c for output 9 or (`second`) output 10: the
// enabled inputs that are wired, in the order of their numbers. In mode 1
// output 9 takes only inputs 1..4 and output 10 only 5..8.
[[gnu::always_inline]] inline double mix(const m1050_state* m, const input_masks& masks, uint32_t c, bool second)
{
    const bool split = m->mix_mode == 1;
    uint32_t inputs =
        mix_inputs_enabled(c, m->counter_steps, m->mix_mode, masks.on, split && second) & masks.wired;
    if (split)
        inputs &= second ? 0xf0u : 0x0fu;
    double sum = 0.0;
    for (; inputs != 0; inputs &= inputs - 1) {
        const int k = std::countr_zero(inputs);
        sum += m->input_volts[k] * m->levels[k].current;
    }
    return sum;
}

// The step table's fraction of a 10 V edge at distance d (0..0.75) from it.
float edge_table(float d)
{
    int i = STEP_LAST - (int)(d / WINDOW * (float)STEP_LAST);
    i = i < 0 ? 0 : i > STEP_LAST ? STEP_LAST : i;
    return (float)impulse[i];
}

// The mixes of the positions a sample plays for output 9 or (`second`)
// output 10: the old one's, and the new one's while fading to another
// position (else the old one's again: the same mix gives the same sum).
struct mix_pair {
    double old_mix, new_mix;
};
[[gnu::always_inline]] inline mix_pair mixes(const m1050_state* m, const input_masks& masks, uint32_t old_pos,
                                             uint32_t new_pos, bool fade, bool second)
{
    const double old_mix = mix(m, masks, old_pos, second);
    return {old_mix, fade && new_pos != old_pos ? mix(m, masks, new_pos, second) : old_mix};
}

[[gnu::always_inline]] inline void output(const m1050_state* m, int code, const mix_pair& x, float f, bool fade,
                                          int level)
{
    const double l = m->levels[level].current;
    const double old_out = x.old_mix * l;
    if (!fade) {
        *bus[code] += old_out;
        return;
    }
    const double new_out = x.new_mix * l;
    *bus[code] += old_out + (new_out - old_out) * (double)f / 10.0;
}

// The input lamps: lit for an input switched on by its button (`on`, bit
// k - 1 for input k) or enabled by the counter, set from one mask, and only
// when that mask changes or another writer of the buttons' states flagged
// its write (see `shared_lamps`).
void show_lamps(m1050_state* m, uint32_t on)
{
    uint32_t lit = on;
    const uint32_t c = m->counter_pos;
    if (m->counter_steps >= 2 && c < MAX_COUNTER_STEPS) {
        lit |= 1u << c;  // input c + 1
        if (m->mix_mode != 2 && c <= 3)
            lit |= 0x10u << c;  // input c + 5
    }
    show_shared_lamps(m->face, M1050_ON_1, ALL_INPUTS, lit, m->lamps);
}

void m1050_tick_out(m1050_state* m)
{
    const uint32_t steps = m->counter_steps >= 1 && m->counter_steps <= MAX_COUNTER_STEPS ? m->counter_steps : 1;
    if (m->counter_pos >= steps)
        m->counter_pos = 0;
    const bool moves = m->pulse_mode == PULSE_INTERNAL || m->pulse_phase >= m->pulse_period - WINDOW ||
                       m->pulse_phase <= WINDOW;
    uint32_t old_pos = m->counter_pos, new_pos = m->counter_pos;
    float f = 0.0f;
    bool fade = false;
    if (moves) {
        m->pulse_phase += PHASE_STEP;
        if (m->pulse_phase >= m->pulse_period) {
            m->pulse_phase -= m->pulse_period;
            if (m->pulse_phase >= m->pulse_period)  // bounded: a period that shrank
                m->pulse_phase = fmodf(m->pulse_phase, m->pulse_period);
            m->counter_pos = m->counter_pos + 1 >= steps ? 0 : m->counter_pos + 1;
        }
        if (impulse && m->pulse_phase <= WINDOW) {
            old_pos = m->counter_pos == 0 ? steps - 1 : m->counter_pos - 1;
            new_pos = m->counter_pos;
            f = 10.0f - edge_table(m->pulse_phase);
            fade = true;
        } else if (impulse && m->pulse_period - m->pulse_phase <= WINDOW) {
            old_pos = m->counter_pos;
            new_pos = m->counter_pos + 1 >= steps ? 0 : m->counter_pos + 1;
            f = edge_table(m->pulse_period - m->pulse_phase);
            fade = true;
        } else {
            old_pos = new_pos = m->counter_pos;
        }
    }
    const uint32_t on = m->on_mask;
    const int code9 = m->bus_code[M1050_OUT_9], code10 = m->bus_code[M1050_OUT_10];
    if (code9 | code10) {
        const input_masks masks = {on, nonzero_mask(&m->bus_code[M1050_IN_1])};
        // Outside mode 1 both outputs mix the same inputs (only their
        // levels differ): the mixes are formed once for both.
        const bool split = m->mix_mode == 1;
        mix_pair nine{};
        if (code9 || !split)
            nine = mixes(m, masks, old_pos, new_pos, fade, false);
        if (code9)
            output(m, code9, nine, f, fade, LEVEL_9);
        if (code10)
            output(m, code10, split ? mixes(m, masks, old_pos, new_pos, fade, true) : nine, f, fade, LEVEL_10);
    }
    show_lamps(m, on);
}

// ---- control messages (MIDI; last_touched is left alone) ----

// A dial's angle moved by a message (relative or absolute), clamped; returns
// the fraction of its travel.
float message_angle(float& angle, float min, float max, double value)
{
    if (relativecontrol)
        angle = (float)((double)angle + value);
    else
        angle = (float)((double)min + (double)(max - min) * value);
    angle = angle < min ? min : angle > max ? max : angle;
    return max != min ? (angle - min) / (max - min) : 0.0f;
}

void m1050_control(m1050_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return;
    if (const int l = level_of(id); l >= 0) {
        level_ramp_to(m, l, control_dial(c, value));
    } else if (id == M1050_RATE) {
        take_rate(m, rate_of(control_dial(c, value)));
    } else if (id == M1050_STEPS) {
        message_angle(c->rotary.angle, c->rotary.min_angle, c->rotary.max_angle, value);
        steps_from_angle(m, c);
    } else if (id == M1050_PULSE_SWITCH) {
        const int32_t was = m->pulse_mode;
        const int32_t now = control_switch3(was, value);
        set_pulse_mode(m, now);
        if (now == PULSE_MOMENTARY && was != PULSE_MOMENTARY)
            trigger_step(m);
    } else if (id == M1050_MODE) {
        set_mix_mode(m, control_switch3(m->mix_mode, value));
    }
}

// ---- engage ----

// The engine calls these directly each sample.
namespace {

void m1050_step_out(module_state* m) { m1050_tick_out(static_cast<m1050_state*>(m)); }
void m1050_step_in(module_state* m) { m1050_tick_in(static_cast<m1050_state*>(m)); }

}  // namespace

int m1050_engage(void* target, int, SDL_Event* event)
{
    m1050_state* m = static_cast<m1050_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1050_tick_out(m);
    else if (event->user.type == tickIn)
        m1050_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1050_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

int level_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    m1050_state* m = module_of(dial);
    const int id = control_id(dial);
    if (!m || level_of(id) < 0)
        return 0;
    const float f = dial_fraction(dial->dial.value);
    set_dial_angle(dial, f);
    level_ramp_to(m, level_of(id), f);
    m->last_touched = id;
    return 0;
}

int pulse_rate_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    if (m1050_state* m = module_of(dial)) {
        const float f = dial_fraction(dial->dial.value);
        set_dial_angle(dial, f);
        take_rate(m, rate_of(f));
        m->last_touched = M1050_RATE;
    }
    return 0;
}

// The pointer has turned the switch (its angle and stepped angle).
int counter_step_dial(void* target, int, SDL_Event*)
{
    vob* sw = static_cast<vob*>(target);
    if (m1050_state* m = module_of(sw)) {
        steps_from_angle(m, sw);
        m->last_touched = M1050_STEPS;
    }
    return 0;
}

int counter_mixer_rotary(void* target, int, SDL_Event*)
{
    vob* sw = static_cast<vob*>(target);
    if (m1050_state* m = module_of(sw)) {
        set_mix_mode(m, setting_choice(sw->state, 3));
        m->last_touched = M1050_MODE;
    }
    return 0;
}

// Position 2 is momentary: one step when it is reached, back to 0 when the
// button is let go.
int pulse_rotary(void* target, int action, SDL_Event* event)
{
    vob* sw = static_cast<vob*>(target);
    m1050_state* m = module_of(sw);
    if (!m)
        return 0;
    const bool release = action == ENGAGE_RELEASE || (event && event->type == SDL_MOUSEBUTTONUP);
    if (sw->state == PULSE_MOMENTARY) {
        if (release) {
            set_pulse_mode(m, PULSE_EXTERNAL);
        } else {
            m->pulse_mode = PULSE_MOMENTARY;
            trigger_step(m);
        }
    } else {
        m->pulse_mode = setting_choice(sw->state, 3);
    }
    m->last_touched = M1050_PULSE_SWITCH;
    return 0;
}

// The on and exclusive buttons act on a press (or a lever's move), not on
// the release, and only while the module runs.
int input_button(void* target, int action, bool exclusive)
{
    vob* b = static_cast<vob*>(target);
    m1050_state* m = module_of(b);
    if (!m)
        return 0;
    // The pointer has written the button's state (pressed, released,
    // dragged in or out) before it calls here: tickOut puts the lamp back.
    shared_lamps_written(m->lamps);
    if (!m->running || action == ENGAGE_RELEASE)
        return 0;
    const int id = control_id(b);
    if (!exclusive) {
        const int k = id - M1050_ON_1;
        if (k >= 0 && k < MIX_INPUTS)
            set_input_on(m, k, 1 - m->input_on[k]);
        return 0;
    }
    const int k = id - M1050_EXCLUSIVE_1;
    if (k < 0 || k >= MIX_INPUTS)
        return 0;
    const int group = k / 4;
    for (int j = 0; j < MIX_INPUTS; ++j)
        if (j / 4 == group || m->mix_mode != 1)
            set_input_on(m, j, j == k ? 1 : 0);
    return 0;
}

int on_toggle(void* target, int action, SDL_Event*) { return input_button(target, action, false); }
int exc_on(void* target, int action, SDL_Event*) { return input_button(target, action, true); }

void pulse_rate_dial_over(vob* control, int entering, int32_t*)
{
    const m1050_state* m = module_of(control);
    if (!entering || !m)
        return;
    tip_get_pos(control);
    tip_validators(validate_pulse_rate_Hz, validate_pulse_rate_BPM);
    tip_labels(" Hz", " BPM", nullptr);
    set_rate_tip(m->pulse_rate);
}

// A typed rate (Hz, or BPM / 60), held within the dial's range; a number
// that is not finite changes nothing.
int validate_rate(vob* field, double per_hz)
{
    m1050_state* m = module_of(tip_control(field));
    double typed;
    if (!m || !field)
        return 1;
    if (read_typed_number(field->field.text, &typed))
        set_pulse_rate(m, (double)((float)typed / (float)per_hz));
    else
        set_rate_tip(m->pulse_rate);
    return 1;
}

}  // namespace

int validate_pulse_rate_Hz(vob* field) { return validate_rate(field, 1.0); }
int validate_pulse_rate_BPM(vob* field) { return validate_rate(field, 60.0); }

// ---- make and free ----

void make_m1050(vob* face)
{
    face->engage = m1050_engage;
    m1050_state* m = new m1050_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_1050;
    m->tick_out = m1050_step_out;
    m->tick_in = m1050_step_in;
    m->ops = {dummy_func,          m1050_init,         m1050_power_on,
              m1050_power_off,     m1050_init_control, m1050_load_settings,
              m1050_save_settings, init_banks,         store_settings,
              recall_settings};
    init_module(m, face);
    m->pulse_period = 72000.0f;
    m->pulse_rate = 0.5f;
    m->counter_steps = 1;

    make_matrix_column(face, M1050_PULSE_IN, false);
    for (int id = M1050_IN_1; id <= M1050_OUT_10; ++id)
        make_matrix_column(face, id, true);
    for (int id = M1050_LEVEL_1; id <= M1050_LEVEL_10; ++id)
        if (level_of(id) >= 0)
            face->children[id].engage = level_dial;
    for (int k = 0; k < MIX_INPUTS; ++k) {
        face->children[M1050_ON_1 + k].engage = on_toggle;
        face->children[M1050_EXCLUSIVE_1 + k].engage = exc_on;
    }
    const control_handlers handlers[] = {
        {M1050_PULSE_SWITCH, pulse_rotary, nullptr},
        {M1050_RATE, pulse_rate_dial, pulse_rate_dial_over},
        {M1050_STEPS, counter_step_dial, nullptr},
        {M1050_MODE, counter_mixer_rotary, nullptr},
    };
    install_handlers(face, handlers);
}

void free_m1050(vob* face)
{
    m1050_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

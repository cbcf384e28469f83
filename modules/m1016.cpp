// Dual noise and random voltage generator 1016.
//
// Each section draws one white sample per tick while its noise is selected or
// its random source is on, filters it into pink noise, and filters the pink
// noise again into the random voltage. The module only writes buses.
#include "modules/m1016.h"

#include "engine/engine.h"
#include "engine/numeric.h"

alignas(16) const double noise_filter_p[8] = {
    6.544984695000533e-05, 0.7500163624617374, 0.9375040906154344, 0.9843760226538586,
    0.9960940056634646,    0.9990235014158662, 0.9997558753539666, 0.0,
};
alignas(16) const double noise_filter_g[8] = {
    0.99993455015305,      0.2499836375382626,   0.06249590938456565,   0.01562397734614141,
    0.003905994336535353,  0.000976498584133838, 0.0002441246460334596, 0.0,
};
alignas(16) const double noise_filter_h[8] = {
    0.1584893192461113, 0.3162277660168379, 0.630957344480193, 1.258925411794167,
    2.51188643150958,   5.01187233627272,   10.0,               0.0,
};

#define ZELVANE_TWICE(t) {t[0], t[0], t[1], t[1], t[2], t[2], t[3], t[3], t[4], t[4], t[5], t[5], t[6], t[6]}
alignas(16) const double noise_pair_p[14] = ZELVANE_TWICE(noise_filter_p);
alignas(16) const double noise_pair_g[14] = ZELVANE_TWICE(noise_filter_g);
alignas(16) const double noise_pair_h[14] = ZELVANE_TWICE(noise_filter_h);
#undef ZELVANE_TWICE

double white_noise()
{
    const double r = genrand64_real1();
    return r + r - 1.0;
}

namespace {

constexpr uint32_t CAPACITY = 36;

// The controls of one section; sections A and B are alike.
struct section_ids {
    int noise_out, random_out;
    int select, level, white_lamp, pink_lamp;
    int random_switch, random_level, random_lamp;
};
constexpr section_ids SECTION_A = {
    M1016_NOISE_A_OUT,     M1016_RANDOM_A_OUT,    M1016_NOISE_A_SELECT,
    M1016_NOISE_A_LEVEL,   M1016_NOISE_A_WHITE_LAMP, M1016_NOISE_A_PINK_LAMP,
    M1016_RANDOM_A_SWITCH, M1016_RANDOM_A_LEVEL,  M1016_RANDOM_A_LAMP,
};
constexpr section_ids SECTION_B = {
    M1016_NOISE_B_OUT,     M1016_RANDOM_B_OUT,    M1016_NOISE_B_SELECT,
    M1016_NOISE_B_LEVEL,   M1016_NOISE_B_WHITE_LAMP, M1016_NOISE_B_PINK_LAMP,
    M1016_RANDOM_B_SWITCH, M1016_RANDOM_B_LEVEL,  M1016_RANDOM_B_LAMP,
};
constexpr int OUTPUT_COLUMNS[] = {M1016_NOISE_A_OUT, M1016_NOISE_B_OUT, M1016_RANDOM_A_OUT,
                                  M1016_RANDOM_B_OUT};

// A section's fields in the record.
struct section {
    const section_ids& ids;
    int32_t& mode;
    float& level;
    int32_t& random_on;
    level_ramp& random_level;
};

section section_a(m1016_state* m)
{
    return {SECTION_A, m->noise_a_mode, m->noise_a_level, m->random_a_on, m->random_a_level};
}

section section_b(m1016_state* m)
{
    return {SECTION_B, m->noise_b_mode, m->noise_b_level, m->random_b_on, m->random_b_level};
}

m1016_state* record_of(vob* face) { return static_cast<m1016_state*>(face->panel.module); }

// ---- section state (lamps change only while the module runs) ----

void show_noise_lamps(m1016_state* m, const section& s)
{
    set_lamp(m->face, s.ids.white_lamp, s.mode == NOISE_WHITE);
    set_lamp(m->face, s.ids.pink_lamp, s.mode == NOISE_PINK);
}

void show_random_lamp(m1016_state* m, const section& s)
{
    set_lamp(m->face, s.ids.random_lamp, s.random_on != 0);
}

void select_noise(m1016_state* m, const section& s, int32_t position)
{
    if (vob* selector = face_child(m->face, s.ids.select))
        selector->state = position;
    s.mode = position;
    if (m->running)
        show_noise_lamps(m, s);
}

// Switch state 0 is on.
void switch_random(m1016_state* m, const section& s, int32_t state)
{
    if (vob* sw = face_child(m->face, s.ids.random_switch))
        sw->state = state;
    s.random_on = 1 - state;
    if (m->running)
        show_random_lamp(m, s);
}

// A level dial put at the fraction f (init and load).
void put_level_dial(m1016_state* m, int id, double f)
{
    if (vob* dial = face_child(m->face, id)) {
        dial->dial.value = dial_value(f, DIAL_FULL);
        set_dial_angle(dial, (float)f);
    }
}

void set_noise_level(m1016_state* m, const section& s, double f)
{
    put_level_dial(m, s.ids.level, f);
    s.level = (float)f;
}

void set_random_level(m1016_state* m, const section& s, double f)
{
    put_level_dial(m, s.ids.random_level, f);
    ramp_to(s.random_level, (float)f);
}

// The defaults of one control, by id; other ids do nothing.
void init_one(m1016_state* m, int id)
{
    for (const section& s : {section_a(m), section_b(m)}) {
        if (id == s.ids.noise_out || id == s.ids.random_out)
            set_low_connection(m->face, id, 0);
        else if (id == s.ids.select)
            select_noise(m, s, NOISE_OFF);
        else if (id == s.ids.level)
            set_noise_level(m, s, 0.0);
        else if (id == s.ids.random_switch)
            switch_random(m, s, 1);
        else if (id == s.ids.random_level)
            set_random_level(m, s, 0.0);
    }
}

// ---- operations ----

void m1016_init(vob* face)
{
    m1016_state* m = record_of(face);
    for (const section_ids& ids : {SECTION_A, SECTION_B})
        for (int id : {ids.select, ids.level, ids.random_switch, ids.random_level})
            init_one(m, id);
    for (int id : OUTPUT_COLUMNS)
        init_one(m, id);
}

void m1016_power_on(module_state* record)
{
    m1016_state* m = static_cast<m1016_state*>(record);
    m->running = 1;
    for (const section& s : {section_a(m), section_b(m)}) {
        show_noise_lamps(m, s);
        show_random_lamp(m, s);
    }
}

void m1016_power_off(module_state* record)
{
    m1016_state* m = static_cast<m1016_state*>(record);
    m->running = 0;
    for (int id : {M1016_RANDOM_B_LAMP, M1016_RANDOM_A_LAMP, M1016_NOISE_B_PINK_LAMP,
                   M1016_NOISE_B_WHITE_LAMP, M1016_NOISE_A_PINK_LAMP, M1016_NOISE_A_WHITE_LAMP})
        set_lamp(m->face, id, false);
}

void m1016_init_control(vob* control)
{
    if (module_state* m = control_module(control))
        init_one(static_cast<m1016_state*>(m), control_id(control));
}

void m1016_save_settings(vob* face, settings_slot* slots)
{
    m1016_state* m = record_of(face);
    for (int id : OUTPUT_COLUMNS)
        slots[id].i = m->bus_code[id];
    for (const section& s : {section_a(m), section_b(m)}) {
        slots[s.ids.select].i = s.mode;
        slots[s.ids.level].d = s.level;
        slots[s.ids.random_switch].i = s.random_on;
        slots[s.ids.random_level].d = s.random_level.current;
    }
}

// Slots from a patch or a bank are checked: a mode outside 0..2 or an on flag
// other than 0 and 1 becomes 0, a level is clamped to 0..1 and NaN gives 0.
void m1016_load_settings(vob* face, settings_slot* slots)
{
    m1016_state* m = record_of(face);
    for (int id : OUTPUT_COLUMNS)
        set_low_connection(face, id, slots[id].i);
    for (const section& s : {section_a(m), section_b(m)}) {
        select_noise(m, s, setting_choice(slots[s.ids.select].i, 3));
        set_noise_level(m, s, setting_in_range(slots[s.ids.level].d, 0.0, 1.0, 0.0));
        switch_random(m, s, 1 - setting_choice(slots[s.ids.random_switch].i, 2));
        set_random_level(m, s, setting_in_range(slots[s.ids.random_level].d, 0.0, 1.0, 0.0));
    }
}

// ---- the per-sample law ----

void add_to_bus(const m1016_state* m, int column, double v)
{
    if (const int code = m->bus_code[column])
        *bus[code] += v;
}

void noise_out(const m1016_state* m, int column, int32_t mode, double white, double pink,
               float level)
{
    if (mode == NOISE_WHITE)
        add_to_bus(m, column, white_out(white, level));
    else if (mode == NOISE_PINK)
        add_to_bus(m, column, pink_out(pink, level));
}

// The banks of both sections of one kind run as a pair while both sections
// run them (the states moved into the pair when both start, back when one
// stops): each lane gives its section's law to the bit, in about two thirds
// of the instructions of two single banks. Section A still draws first, and
// the outputs are added in the same order: noise A, random A, noise B,
// random B (two columns may share a bus).
// Keeps a kind's two bank states in its pair while both sections run it
// (BOTH), in each section's own bank otherwise, moving them when that
// changes.
template <bool BOTH>
[[gnu::always_inline]] inline void keep_paired(int32_t& paired, noise_filter_pair& pair, noise_filter& a,
                                               noise_filter& b)
{
    if (BOTH == (paired != 0)) [[likely]]
        return;
    if constexpr (BOTH)
        pair_filters(pair, a, b);
    else
        split_filters(pair, a, b);
    paired = BOTH ? 1 : 0;
}

// genrand64_real1's scale and white_noise's 1, twice each.
alignas(16) const double WHITE_PAIR_CONSTANTS[4] = {1.0 / 9007199254740991.0, 1.0 / 9007199254740991.0, 1.0,
                                                    1.0};

// One white sample, as white_noise() draws it. IN_BATCH: the word lies in
// the generator's present batch, so it is taken without the test and the
// refill's call.
template <bool IN_BATCH>
[[gnu::always_inline]] inline double draw_white()
{
    if constexpr (!IN_BATCH) {
        return white_noise();
    } else {
        mt64_state& s = audio_rng;
        const double r = (double)(s.out[s.mti++] >> 11) * (1.0 / 9007199254740991.0);
        return r + r - 1.0;
    }
}

// Both sections' white samples, A's in the lower lane: draw_white for A and
// then for B. In the batch they are turned into noise in both lanes at once
// (the same operations, so the same bits).
template <bool IN_BATCH>
[[gnu::always_inline]] inline __m128d white_pair()
{
    if constexpr (!IN_BATCH) {
        const double a = white_noise();
        const double c = white_noise();
        return _mm_set_pd(c, a);
    } else {
        mt64_state& s = audio_rng;
        const uint64_t* w = s.out + s.mti;
        s.mti += 2;
        // The constants are read as 16-byte operands through a pointer the
        // compiler cannot see into: seeing each value twice, it would build
        // each from one double in two instructions.
        const double* k = WHITE_PAIR_CONSTANTS;
        asm("" : "+r"(k));
        const __m128d r = _mm_mul_pd(_mm_set_pd((double)(w[1] >> 11), (double)(w[0] >> 11)), _mm_load_pd(k));
        return _mm_sub_pd(_mm_add_pd(r, r), _mm_load_pd(k + 2));
    }
}

// The law of one sample. IN_BATCH: every word the sample draws (two at
// most) lies in the generator's present batch.
template <bool IN_BATCH>
[[gnu::always_inline]] inline void noise_law(m1016_state* m)
{
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    const bool run_a = m->noise_a_mode != NOISE_OFF || m->random_a_on == 1;
    const bool run_b = m->noise_b_mode != NOISE_OFF || m->random_b_on == 1;
    if (run_a && run_b) {
        keep_paired<true>(m->pink_paired, m->pink_pair, m->noise_a_filter, m->noise_b_filter);
        const __m128d white = white_pair<IN_BATCH>();
        a = _mm_cvtsd_f64(white);
        c = _mm_cvtsd_f64(_mm_unpackhi_pd(white, white));
        const __m128d pink = noise_filter_pair_step(m->pink_pair, white);
        b = _mm_cvtsd_f64(pink);
        d = _mm_cvtsd_f64(_mm_unpackhi_pd(pink, pink));
    } else {
        keep_paired<false>(m->pink_paired, m->pink_pair, m->noise_a_filter, m->noise_b_filter);
        if (run_a) {
            a = draw_white<IN_BATCH>();
            b = noise_filter_step(m->noise_a_filter, a);
        }
        if (run_b) {
            c = draw_white<IN_BATCH>();
            d = noise_filter_step(m->noise_b_filter, c);
        }
    }

    // Read after the draws, so nothing is kept across a refill's call.
    const int32_t random_a_on = m->random_a_on;
    const int32_t random_b_on = m->random_b_on;
    const float random_a_level = ramp_step(m->random_a_level);
    const float random_b_level = ramp_step(m->random_b_level);
    double random_a = 0.0, random_b = 0.0;
    if (random_a_on && random_b_on) {
        keep_paired<true>(m->random_paired, m->random_pair, m->random_a_filter, m->random_b_filter);
        const __m128d r = noise_filter_pair_step(m->random_pair, _mm_set_pd(d, b));
        random_a = _mm_cvtsd_f64(r);
        random_b = _mm_cvtsd_f64(_mm_unpackhi_pd(r, r));
    } else {
        keep_paired<false>(m->random_paired, m->random_pair, m->random_a_filter, m->random_b_filter);
        if (random_a_on)
            random_a = noise_filter_step(m->random_a_filter, b);
        if (random_b_on)
            random_b = noise_filter_step(m->random_b_filter, d);
    }

    noise_out(m, M1016_NOISE_A_OUT, m->noise_a_mode, a, b, m->noise_a_level);
    if (random_a_on)
        add_to_bus(m, M1016_RANDOM_A_OUT, random_a * random_a_level);
    noise_out(m, M1016_NOISE_B_OUT, m->noise_b_mode, c, d, m->noise_b_level);
    if (random_b_on)
        add_to_bus(m, M1016_RANDOM_B_OUT, random_b * random_b_level);
}

// The law where the batch may end within the sample: white_noise's own
// draws, which refill it. Kept out of line, so the law in the batch makes
// no call and keeps nothing in saved registers or on the stack, and with
// the cold code (one sample in 156 at most), so the hot code after this
// file stays about where it lay: placed among it, the copy moved the
// engine's block loop by 3.5 KB and the full cabinet ran 9% slower.
[[gnu::noinline, gnu::cold]] void noise_law_refilling(m1016_state* m) { noise_law<false>(m); }

// The engine calls it directly each sample (the record is the module's). A
// sample draws two words at most: while two are left in the batch (and the
// generator is seeded: mti 313 is past it), the law runs with draws that
// neither test nor call.
void m1016_tick_out(module_state* record)
{
    m1016_state* m = static_cast<m1016_state*>(record);
    if (audio_rng.mti > 310) [[unlikely]] {  // 312: the batch used up; 313: never seeded
        noise_law_refilling(m);
        return;
    }
    noise_law<true>(m);
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m1016_control(m1016_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return;
    for (const section& s : {section_a(m), section_b(m)}) {
        if (id == s.ids.select)
            select_noise(m, s, control_switch3(c->state, value));
        else if (id == s.ids.level)
            s.level = control_dial(c, value);
        else if (id == s.ids.random_switch)
            switch_random(m, s, control_switch2(value));
        else if (id == s.ids.random_level)
            ramp_to(s.random_level, control_dial(c, value));
    }
}

// ---- engage ----

int m1016_engage(void* target, int, SDL_Event* event)
{
    m1016_state* m = static_cast<m1016_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1016_tick_out(m);
    else if (event->user.type == control && control_value(event, &value))
        m1016_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

m1016_state* module_of(void* control)
{
    module_state* m = control_module(static_cast<vob*>(control));
    return m && m->kind == KIND_1016 ? static_cast<m1016_state*>(m) : nullptr;
}

using section_of = section (*)(m1016_state*);

// The pointer has already put the selector in its new position.
void rotary(void* target, section_of pick)
{
    m1016_state* m = module_of(target);
    if (!m)
        return;
    const section s = pick(m);
    select_noise(m, s, setting_choice(static_cast<vob*>(target)->state, 3));
    m->last_touched = s.ids.select;
}

void level_dial(void* target, section_of pick)
{
    vob* dial = static_cast<vob*>(target);
    m1016_state* m = module_of(target);
    if (!m)
        return;
    const section s = pick(m);
    const float f = dial_fraction(dial->dial.value);
    s.level = f;
    set_dial_angle(dial, f);
    m->last_touched = s.ids.level;
}

void toggle(void* target, section_of pick)
{
    vob* sw = static_cast<vob*>(target);
    m1016_state* m = module_of(target);
    if (!m)
        return;
    const section s = pick(m);
    switch_random(m, s, sw->state == 0 ? 1 : 0);
    m->last_touched = s.ids.random_switch;
}

void random_dial(void* target, section_of pick)
{
    vob* dial = static_cast<vob*>(target);
    m1016_state* m = module_of(target);
    if (!m)
        return;
    const section s = pick(m);
    const float f = dial_fraction(dial->dial.value);
    ramp_to(s.random_level, f);
    set_dial_angle(dial, f);
    m->last_touched = s.ids.random_level;
}

// One control handler per section and action: the action on that section.
template <void (*action)(void*, section_of), section (*pick)(m1016_state*)>
int section_handler(void* control, int, SDL_Event*)
{
    action(control, pick);
    return 0;
}

}  // namespace

// ---- make and free ----

void make_m1016(vob* face)
{
    face->engage = m1016_engage;
    m1016_state* m = new m1016_state{};  // every field 0, the ramps settled at 0
    face->capacity = CAPACITY;
    m->kind = KIND_1016;
    m->tick_out = m1016_tick_out;
    m->tick_in = no_tick;
    m->ops = {dummy_func,          m1016_init,         m1016_power_on,
              m1016_power_off,     m1016_init_control, m1016_load_settings,
              m1016_save_settings, init_banks,         store_settings,
              recall_settings};
    init_module(m, face);
    for (int id : OUTPUT_COLUMNS)
        make_matrix_column(face, id, true);
    const control_handlers handlers[] = {
        {M1016_NOISE_A_SELECT, section_handler<rotary, section_a>},
        {M1016_NOISE_A_LEVEL, section_handler<level_dial, section_a>},
        {M1016_NOISE_B_SELECT, section_handler<rotary, section_b>},
        {M1016_NOISE_B_LEVEL, section_handler<level_dial, section_b>},
        {M1016_RANDOM_A_SWITCH, section_handler<toggle, section_a>},
        {M1016_RANDOM_A_LEVEL, section_handler<random_dial, section_a>},
        {M1016_RANDOM_B_SWITCH, section_handler<toggle, section_b>},
        {M1016_RANDOM_B_LEVEL, section_handler<random_dial, section_b>},
    };
    install_handlers(face, handlers);
}

void free_m1016(vob* face)
{
    m1016_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

// Clocked sequential control 1027.
//
// tickIn reads the step, reset, start and stop inputs and the two control
// inputs and lights the current step's lamp; tickOut glides the clock toward
// the rate, advances the ramps, runs the clock (stepping at its edges), adds
// the three rows' voltages (cross-faded around an edge) and the gate.
#include "modules/m1027.h"

#include <SDL2/SDL_events.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "engine/numeric.h"

float note2value(const char* text)
{
    static constexpr float SEMITONE[12] = {0.0f,       0.083333336f, 0.16666667f, 0.25f,
                                           0.33333334f, 0.41666666f, 0.5f,        0.5833333f,
                                           0.6666667f, 0.75f,        0.8333333f,  0.9166667f};
    if (!text)
        return 0.0f;
    const size_t n = std::strlen(text);
    if (n < 2 || n > 4)
        return 0.0f;
    static constexpr int NATURAL[7] = {9, 11, 0, 2, 4, 5, 7};  // A .. G
    int semitone;
    if (text[0] >= 'A' && text[0] <= 'G')
        semitone = NATURAL[text[0] - 'A'];
    else if (text[0] == 'H')
        semitone = 11;
    else
        return 0.0f;
    const char* p = text + 1;
    if (*p == '#') {
        if (semitone == 4 || semitone == 11)  // no E#, B# or H#
            return 0.0f;
        ++semitone;
        ++p;
    }
    if (*p < '1' || *p > '9')
        return 0.0f;
    int octave = *p++ - '0';
    if (*p) {
        if (octave != 1 || (*p != '0' && *p != '1') || p[1])
            return 0.0f;
        octave = 10 + (*p - '0');
    }
    if (octave == 11 && semitone != 0)
        return 0.0f;  // nothing above 10 V
    return SEMITONE[semitone] + (float)(octave - 1);
}

void note_name(float volts, char* out, int size)
{
    if (!(volts >= 0.0f))
        volts = 0.0f;
    const int n = (int)(12.0f * (volts > 10.0f ? 10.0f : volts) + 0.001f);
    const int s = n % 12, o = n / 12;
    const bool sharp = s == 1 || s == 3 || s == 6 || s == 8 || s == 10;
    const char* octave = o <= 8 ? nullptr : o == 9 ? "10" : "11";
    if (octave)
        std::snprintf(out, (size_t)size, "%c%s%s", "CCDDEFFGGAAH"[s], sharp ? "#" : "", octave);
    else
        std::snprintf(out, (size_t)size, "%c%s%d", "CCDDEFFGGAAH"[s], sharp ? "#" : "", o + 1);
}

namespace {

constexpr uint32_t CAPACITY = 73;  // controls 1..71, the face's lower strip 72
constexpr float PHASE_STEP = 0.375f;
constexpr float WINDOW = 0.75f;
constexpr float GLIDE_DT = 0.01953125f;  // 5/256
constexpr float HIGH_LEVEL = 8.0f;       // step, reset, start and stop inputs
constexpr double VOLT_DIVISOR = 429496729.5;
constexpr double SEMITONE_VALUE = 35791394.125;  // a twelfth of a volt on a step dial
constexpr int STEP_LAST = STEP_TABLE_SIZE - 1;
constexpr int ROW_FIRST[3] = {M1027_ROW_A, M1027_ROW_B, M1027_ROW_C};

char tip_text[TIP_TEXT_SIZE];

m1027_state* record_of(vob* face) { return static_cast<m1027_state*>(face->panel.module); }

m1027_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_1027 ? static_cast<m1027_state*>(m) : nullptr;
}

// The row (0..2) of a step dial id, or -1.
int row_of(int id) { return id >= M1027_ROW_A && id < M1027_ROW_A + 3 * SEQ_STEPS ? (id - M1027_ROW_A) / 10 : -1; }

// ---- tips ----

void set_tip(float volts)
{
    note_name(volts, tip_text, sizeof tip_text);
    tip_row1(tip_text);
    std::snprintf(tip_text, sizeof tip_text, "%f", volts);
    tip_row2(tip_text);
}

float rate_hz(int32_t range, float position)
{
    return range ? 10.0f + 39.0f * position : 0.33333334f + 1.3333334f * position;
}

void set_rate_tip(int32_t range, float position)
{
    const float hz = rate_hz(range, position);
    std::snprintf(tip_text, sizeof tip_text, "%f", hz);
    tip_row1(tip_text);
    std::snprintf(tip_text, sizeof tip_text, "%.2f", round_to(hz * 60.0f, 0.01f));
    tip_row2(tip_text);
}

void set_pw_tip(float width)
{
    std::snprintf(tip_text, sizeof tip_text, "%.1f", round_to(width * 100.0f, 0.1f));
    tip_row1(tip_text);
    std::snprintf(tip_text, sizeof tip_text, "%f", width);
    tip_row2(tip_text);
}

// ---- rows ----

// A new target for one step takes the row's ramp over. The step it leaves
// first gets its own target, so no step is left short of what its dial
// shows and a saved patch plays back as it sounded.
void row_ramp_to(seq_row& row, uint32_t index, float volts)
{
    if (row.index != index && row.index < SEQ_STEPS)
        row.value[row.index] = row.target;
    row.index = index;
    row.step = (volts - row.value[index]) * 0.0009765625f;
    row.counter = RAMP_STEPS;
    row.target = volts;
}

// A settled row is read, not rewritten: every writer leaves the ramp's step
// at its target whenever the counter is 0 (row_ramp_to, row_set, a load, the
// last advance), so there is nothing to store.
void row_advance(seq_row& row)
{
    if (row.counter == 0 || row.index >= SEQ_STEPS) [[likely]]
        return;
    if (row.counter <= 1) {
        row.value[row.index] = row.target;
        row.counter = 0;
    } else {
        --row.counter;
        row.value[row.index] += row.step;
    }
}

// A step set at once (a patch or a reset of one dial): the ramp holds there
// when it is this step's.
void row_set(seq_row& row, uint32_t index, float volts)
{
    row.value[index] = volts;
    if (row.index == index) {
        row.target = volts;
        row.counter = 0;
    }
}

float dial_volts_of(vob* face, int id)
{
    const vob* dial = face_child(face, id);
    return dial ? 10.0f * dial_position(dial) : 0.0f;
}

void put_step_dial(m1027_state* m, int id, float volts)
{
    if (vob* dial = face_child(m->face, id)) {
        dial->dial.value = dial_value(volts, VOLT_DIVISOR);
        set_dial_angle(dial, volts / 10.0f);
    }
}

// ---- clock, steps and lamps ----

void show_run_lamps(m1027_state* m)
{
    if (!m->running)
        return;
    set_lamp(m->face, M1027_ON, m->seq_on != 0);
    set_lamp(m->face, M1027_OFF, m->seq_on == 0);
}

void start(m1027_state* m)
{
    m->seq_on = 1;
    show_run_lamps(m);
    m->clock_phase = 0.0f;
}

void stop(m1027_state* m)
{
    m->seq_on = 0;
    show_run_lamps(m);
}

// The rows' voltages of the step being left, from its dials.
void latch(m1027_state* m)
{
    for (int r = 0; r < 3; ++r)
        m->latched[r] = dial_volts_of(m->face, ROW_FIRST[r] + (int)m->cur_step);
    set_lamp(m->face, M1027_STEP_LAMP_1 + (int)m->cur_step, false);
}

void m1027_step(m1027_state* m)
{
    latch(m);
    m->cur_step = (m->cur_step + 1) % SEQ_STEPS;
    m->clock_phase = 0.0f;
}

void m1027_reset(m1027_state* m)
{
    latch(m);
    m->cur_step = 0;
    m->clock_phase = 0.0f;
}

bool set_column(const m1027_state* m, int column) { return m->bus_code[column] != 0; }

bool gate_high(const m1027_state* m)
{
    return m->clock_phase < (0.9f * m->pw.current + 0.05f) * m->clock_period;
}

// The gate lamp shows the gate when the step's own gate column or the common
// one is set.
bool gate_shown(const m1027_state* m)
{
    return set_column(m, M1027_GATE_1 + (int)m->cur_step) || set_column(m, M1027_GATE_OUT);
}

// ---- parameters ----

void set_rate(m1027_state* m, double position)
{
    position = setting_in_range(position, 0.0, 10.0, 0.0);
    if (vob* dial = face_child(m->face, M1027_RATE)) {
        dial->dial.value = dial_value(position, VOLT_DIVISOR);
        set_dial_angle(dial, (float)position / 10.0f);
    }
    ramp_to(m->rate, (float)position);
    set_rate_tip(m->range, (float)position);
}

void set_pw(m1027_state* m, double width)
{
    width = setting_in_range(width, 0.0, 1.0, 0.5);
    if (vob* dial = face_child(m->face, M1027_PW)) {
        dial->dial.value = dial_value(width, DIAL_FULL);
        set_dial_angle(dial, (float)width);
    }
    ramp_to(m->pw, (float)width);
    set_pw_tip((float)width);
}

void set_switch(m1027_state* m, int id, int32_t on)
{
    if (vob* sw = face_child(m->face, id))
        sw->state = on;
    if (id == M1027_RANGE)
        m->range = on;
    else if (id == M1027_PW_SOURCE)
        m->pw_from_cv = on;
    else if (id == M1027_CLOCK_MODE)
        m->clock_mode = on;
}

// A step dial at `volts` through its row's ramp.
void set_step(m1027_state* m, int id, float volts)
{
    const int r = row_of(id);
    volts = volts < 0.0f ? 0.0f : volts > 10.0f ? 10.0f : volts;
    put_step_dial(m, id, volts);
    row_ramp_to(m->rows[r], (uint32_t)(id - ROW_FIRST[r]), volts);
    set_tip(volts);
}

void init_one(m1027_state* m, int id)
{
    if (id >= M1027_GATE_1 && id <= M1027_ROW_A_OUT + 2) {
        set_low_connection(m->face, id, 0);
    } else if (id == M1027_RATE) {
        set_rate(m, 0.0);
    } else if (id == M1027_RANGE || id == M1027_PW_SOURCE || id == M1027_CLOCK_MODE) {
        set_switch(m, id, 0);
    } else if (id == M1027_PW) {
        set_pw(m, 0.5);
    } else if (id == M1027_ON || id == M1027_OFF) {
        stop(m);
    } else if (const int r = row_of(id); r >= 0) {
        const uint32_t index = (uint32_t)(id - ROW_FIRST[r]);
        put_step_dial(m, id, 0.0f);
        if (m->rows[r].index == index)
            row_ramp_to(m->rows[r], index, 0.0f);
        else
            m->rows[r].value[index] = 0.0f;
        set_tip(0.0f);
    }
}

// ---- operations ----

// The thirty step voltages and their dials are kept.
void m1027_init(vob* face)
{
    m1027_state* m = record_of(face);
    for (int id = M1027_GATE_1; id <= M1027_ROW_A_OUT + 2; ++id)
        init_one(m, id);
    set_switch(m, M1027_RANGE, 0);
    set_rate(m, 0.0);
    set_pw(m, 0.5);
    set_switch(m, M1027_PW_SOURCE, 0);
    stop(m);
    set_switch(m, M1027_CLOCK_MODE, 0);
    m1027_reset(m);
}

void m1027_power_on(module_state* record)
{
    m1027_state* m = static_cast<m1027_state*>(record);
    set_lamp(m->face, M1027_GATE_LAMP, gate_shown(m) && gate_high(m));
    set_lamp(m->face, M1027_ON, m->seq_on != 0);
    set_lamp(m->face, M1027_OFF, m->seq_on == 0);
    set_lamp(m->face, M1027_STEP_LAMP_1 + (int)m->cur_step, true);
    m->running = 1;
}

void m1027_power_off(module_state* record)
{
    m1027_state* m = static_cast<m1027_state*>(record);
    m->running = 0;
    for (int id : {M1027_STEP_LAMP_1 + (int)m->cur_step, (int)M1027_OFF, (int)M1027_ON, (int)M1027_GATE_LAMP})
        set_lamp(m->face, id, false);
}

void m1027_init_control(vob* control)
{
    if (m1027_state* m = module_of(control))
        init_one(m, control_id(control));
}

int32_t switch_state(m1027_state* m, int id)
{
    const vob* sw = face_child(m->face, id);
    return sw ? sw->state : 0;
}

void m1027_save_settings(vob* face, settings_slot* slots)
{
    m1027_state* m = record_of(face);
    for (int id = M1027_GATE_1; id <= M1027_ROW_A_OUT + 2; ++id)
        slots[id].i = m->bus_code[id];
    slots[M1027_RATE].d = 10.0f * dial_position(face_child(face, M1027_RATE));
    slots[M1027_RANGE].i = switch_state(m, M1027_RANGE);
    slots[M1027_PW].d = dial_position(face_child(face, M1027_PW));
    slots[M1027_PW_SOURCE].i = switch_state(m, M1027_PW_SOURCE);
    slots[M1027_ON].i = m->seq_on;
    slots[M1027_CLOCK_MODE].i = switch_state(m, M1027_CLOCK_MODE);
    for (int id = M1027_ROW_A; id < M1027_ROW_A + 3 * SEQ_STEPS; ++id)
        slots[id].d = dial_volts_of(face, id);
}

// Slots from a patch or a bank are checked: positions and voltages are
// clamped to their dials' ranges (NaN gives the default), switch states and
// the run flag other than 0 and 1 mean 0.
void m1027_load_settings(vob* face, settings_slot* slots)
{
    m1027_state* m = record_of(face);
    for (int id = M1027_GATE_1; id <= M1027_ROW_A_OUT + 2; ++id)
        set_low_connection(face, id, slots[id].i);
    set_switch(m, M1027_RANGE, setting_choice(slots[M1027_RANGE].i, 2));
    set_rate(m, slots[M1027_RATE].d);
    set_pw(m, slots[M1027_PW].d);
    set_switch(m, M1027_PW_SOURCE, setting_choice(slots[M1027_PW_SOURCE].i, 2));
    m->seq_on = setting_choice(slots[M1027_ON].i, 2);
    show_run_lamps(m);
    set_switch(m, M1027_CLOCK_MODE, setting_choice(slots[M1027_CLOCK_MODE].i, 2));
    for (int r = 0; r < 3; ++r)
        for (uint32_t k = 0; k < SEQ_STEPS; ++k) {
            const int id = ROW_FIRST[r] + (int)k;
            const float volts = (float)setting_in_range(slots[id].d, 0.0, 10.0, 0.0);
            put_step_dial(m, id, volts);
            set_tip(volts);
            row_set(m->rows[r], k, volts);
        }
    for (seq_row& row : m->rows) {
        row.index = row.index < SEQ_STEPS ? row.index : 0;
        row.target = row.value[row.index];
        row.counter = 0;
    }
    m1027_reset(m);
}

// ---- the per-sample plumbing ----

double input(const m1027_state* m, int column)
{
    return *column_cursor(m->bus_code[column]);
}

// A rise through 8 V on a set column.
bool rises(const m1027_state* m, int column, float& prev)
{
    if (!set_column(m, column))
        return false;
    const float x = (float)input(m, column);
    const bool rise = prev < HIGH_LEVEL && x >= HIGH_LEVEL;
    prev = x;
    return rise;
}

void m1027_tick_in(m1027_state* m)
{
    if (rises(m, M1027_STEP_IN, m->prev_step_in))
        m1027_step(m);
    if (rises(m, M1027_RESET_IN, m->prev_reset_in))
        m1027_reset(m);
    const float start_in = (float)input(m, M1027_START_IN);
    if (m->seq_on == 0) {
        if (set_column(m, M1027_START_IN) && start_in >= HIGH_LEVEL)
            start(m);
    } else if (m->clock_mode == 1) {
        if (set_column(m, M1027_STOP_IN) && (float)input(m, M1027_STOP_IN) >= HIGH_LEVEL)
            stop(m);
    } else if (set_column(m, M1027_START_IN) && start_in < HIGH_LEVEL) {
        stop(m);
    }
    const float pw = (float)(input(m, M1027_PW_IN) / 10.0);
    m->pw_cv = pw > 0.0f ? pw : 0.0f;
    m->rate_cv = (float)input(m, M1027_RATE_IN);
    face_lamps(m->face, m->lamp_children).set(M1027_STEP_LAMP_1 + (int)m->cur_step, true);
}

// The critically damped approach of the clock frequency to its target. A
// rate that moves every sample (a modulated rate input) restarts the glide
// each time, one step after the last restart: that decay, fast_exp of
// 2 dt, is folded by the compiler (the same bits).
void glide(m1027_state* m)
{
    if (m->clock_freq != m->glide_target) {
        const float t = m->glide_t + GLIDE_DT;
        const float e = t > 12.0f ? 0.0f
                                  : (m->glide_b * (t - 1.0f) + m->glide_a) *
                                        (t == GLIDE_DT + GLIDE_DT ? fast_exp(-(GLIDE_DT + GLIDE_DT))
                                                                  : fast_exp(-t));
        m->glide_target = m->clock_freq;
        m->glide_t = GLIDE_DT;
        m->glide_a = m->clock_freq - m->glide_freq;
        m->glide_b = m->glide_a - e;
        m->glide_freq = m->clock_freq - (m->glide_a + GLIDE_DT * m->glide_b) * 0.9805359f;
    } else if (m->glide_t <= 12.0f) {
        m->glide_t += GLIDE_DT;
        m->glide_freq = m->glide_target - (m->glide_a + m->glide_b * m->glide_t) * fast_exp(-m->glide_t);
    } else {
        m->glide_freq = m->glide_target;
    }
    // The glide can swing a little past a target it turns toward; the period
    // stays positive whatever it does. Worked out again only when the glide
    // frequency changes (compared with !=, so a NaN always recomputes).
    if (m->glide_freq != m->period_freq) {
        m->period_freq = m->glide_freq;
        m->clock_period = 36000.0f / (m->glide_freq > 0.1f ? m->glide_freq : 0.1f);
    }
}

float edge_table(float d)
{
    int i = STEP_LAST - (int)(d / WINDOW * (float)STEP_LAST);
    i = i < 0 ? 0 : i > STEP_LAST ? STEP_LAST : i;
    return (float)impulse[i];
}

void add_rows(const m1027_state* m, const float* v)
{
    for (int r = 0; r < 3; ++r)
        if (const int code = m->bus_code[M1027_ROW_A_OUT + r])
            *bus[code] += v[r];
}

// Not inlined into the engage handler, which then needs no saved registers
// for the tickIn and message paths.
[[gnu::noinline]] void m1027_tick_out(m1027_state* m)
{
    float a = ramp_step(m->rate) + m->rate_cv;
    a = a < 0.0f ? 0.0f : a > 10.0f ? 10.0f : a;
    m->clock_freq = rate_hz(m->range, a);
    glide(m);
    if (m->pw_from_cv)
        m->pw.current = m->pw_cv;
    else
        ramp_advance(m->pw);
    // Rows whose ramps have all settled (most samples) are read as they are:
    // one test of the three counters.
    if ((m->rows[0].counter | m->rows[1].counter | m->rows[2].counter) != 0) [[unlikely]]
        for (seq_row& row : m->rows)
            row_advance(row);

    const uint32_t s = m->cur_step < SEQ_STEPS ? m->cur_step : 0;
    float out[3] = {m->rows[0].value[s], m->rows[1].value[s], m->rows[2].value[s]};
    if (m->seq_on != 1) {
        if (m->clock_phase < m->clock_period)
            m->clock_phase += PHASE_STEP;
    } else {
        m->clock_phase += PHASE_STEP;
        if (m->clock_phase >= m->clock_period) {
            m->clock_phase -= m->clock_period;
            if (m->clock_phase >= m->clock_period)  // a period that shrank: one edge
                m->clock_phase = fmodf(m->clock_phase, m->clock_period);
            set_lamp(m->face, M1027_STEP_LAMP_1 + (int)s, false);
            for (int r = 0; r < 3; ++r)
                m->latched[r] = m->rows[r].value[s];
            m->cur_step = (s + 1) % SEQ_STEPS;
        }
        const uint32_t c = m->cur_step;
        if (impulse && m->clock_phase <= WINDOW) {
            const float f = 10.0f - edge_table(m->clock_phase);
            for (int r = 0; r < 3; ++r)
                out[r] = (float)((double)(m->rows[r].value[c] - m->latched[r]) * f / 10.0 + m->latched[r]);
        } else if (impulse && m->clock_period - m->clock_phase <= WINDOW) {
            const float f = edge_table(m->clock_period - m->clock_phase);
            const uint32_t next = (c + 1) % SEQ_STEPS;
            for (int r = 0; r < 3; ++r)
                out[r] = (float)((double)(m->rows[r].value[next] - m->rows[r].value[c]) * f / 10.0 +
                                 m->rows[r].value[c]);
        } else {
            for (int r = 0; r < 3; ++r)
                out[r] = m->rows[r].value[c];
        }
    }
    add_rows(m, out);

    if (gate_high(m)) {
        if (const int code = m->bus_code[M1027_GATE_1 + (int)m->cur_step])
            *bus[code] += 10.0;
        if (const int code = m->bus_code[M1027_GATE_OUT])
            *bus[code] += 10.0;
        if (gate_shown(m))
            face_lamps(m->face, m->lamp_children).set(M1027_GATE_LAMP, true);
    } else {
        face_lamps(m->face, m->lamp_children).set(M1027_GATE_LAMP, false);
    }
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m1027_control(m1027_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return;  // also every id above the 71 controls
    if (const int r = row_of(id); r >= 0) {
        float f = control_dial(c, value);
        if (relativecontrol && (keymod & (KEYMOD_CTRL | KEYMOD_SHIFT)) == KEYMOD_CTRL) {
            // Snapped to semitones: 120 divisions of the travel.
            const float d = (c->dial.max_angle - c->dial.min_angle) / 120.0f;
            c->dial.angle = (float)(int)((c->dial.angle - c->dial.min_angle + 0.5f * d) / d) * d + c->dial.min_angle;
            f = dial_position(c);
        }
        const float volts = 10.0f * f;
        row_ramp_to(m->rows[r], (uint32_t)(id - ROW_FIRST[r]), volts);
        set_tip(volts);
    } else if (id == M1027_RATE) {
        const float position = 10.0f * control_dial(c, value);
        ramp_to(m->rate, position);
        set_rate_tip(m->range, position);
    } else if (id == M1027_PW) {
        const float width = control_dial(c, value);
        ramp_to(m->pw, width);
        set_pw_tip(width);
    } else if (id == M1027_RANGE || id == M1027_PW_SOURCE || id == M1027_CLOCK_MODE) {
        set_switch(m, id, control_switch2(value));
    } else if (id == M1027_ON) {
        const int32_t on = control_switch2(value);
        if (!on && m->seq_on == 1)
            stop(m);
        else if (on && m->seq_on == 0)
            start(m);
    }
}

// ---- engage ----

// The engine calls these directly each sample.
namespace {

void m1027_step_out(module_state* m) { m1027_tick_out(static_cast<m1027_state*>(m)); }
void m1027_step_in(module_state* m) { m1027_tick_in(static_cast<m1027_state*>(m)); }

}  // namespace

int m1027_engage(void* target, int, SDL_Event* event)
{
    m1027_state* m = static_cast<m1027_state*>(target);
    if (!event)
        return 0;
    double value;
    if (event->user.type == tickOut)
        m1027_tick_out(m);
    else if (event->user.type == tickIn)
        m1027_tick_in(m);
    else if (event->user.type == control && control_value(event, &value))
        m1027_control(m, event->user.code, value);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

int rate_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    if (m1027_state* m = module_of(dial)) {
        const float position = (float)((double)dial->dial.value / VOLT_DIVISOR);
        set_dial_angle(dial, position / 10.0f);
        ramp_to(m->rate, position);
        set_rate_tip(m->range, position);
        m->last_touched = M1027_RATE;
    }
    return 0;
}

int pw_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    if (m1027_state* m = module_of(dial)) {
        const float width = dial_fraction(dial->dial.value);
        set_dial_angle(dial, width);
        ramp_to(m->pw, width);
        set_pw_tip(width);
        m->last_touched = M1027_PW;
    }
    return 0;
}

// Any of the thirty step dials; with Ctrl held the value snaps to semitones.
int step_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    m1027_state* m = module_of(dial);
    const int id = control_id(dial);
    const int r = row_of(id);
    if (!m || r < 0)
        return 0;
    if (keymod & KEYMOD_CTRL)
        dial->dial.value =
            (uint32_t)((double)(int64_t)(((double)dial->dial.value + 17895697.0625) / SEMITONE_VALUE) *
                       SEMITONE_VALUE);
    const float volts = (float)((double)dial->dial.value / VOLT_DIVISOR);
    set_dial_angle(dial, volts / 10.0f);
    row_ramp_to(m->rows[r], (uint32_t)(id - ROW_FIRST[r]), volts);
    set_tip(volts);
    m->last_touched = id;
    return 0;
}

// The switches flip on a press or a lever's move, not on a button's release.
int flip(void* target, int action)
{
    vob* sw = static_cast<vob*>(target);
    m1027_state* m = module_of(sw);
    if (!m || action == ENGAGE_RELEASE)
        return 0;
    const int id = control_id(sw);
    set_switch(m, id, sw->state == 1 ? 0 : 1);
    m->last_touched = id;
    return 0;
}

int range_toggle(void* target, int action, SDL_Event*) { return flip(target, action); }
int pw_toggle(void* target, int action, SDL_Event*) { return flip(target, action); }
int clock_toggle(void* target, int action, SDL_Event*) { return flip(target, action); }

int on_toggle(void* target, int, SDL_Event*)
{
    if (m1027_state* m = module_of(static_cast<vob*>(target))) {
        start(m);
        m->last_touched = M1027_ON;
    }
    return 0;
}

int off_toggle(void* target, int, SDL_Event*)
{
    if (m1027_state* m = module_of(static_cast<vob*>(target)))
        stop(m);
    return 0;
}

int manual_step(void* target, int, SDL_Event*)
{
    vob* b = static_cast<vob*>(target);
    if (m1027_state* m = module_of(b); m && b->state == 1)
        m1027_step(m);
    return 0;
}

int manual_reset(void* target, int, SDL_Event*)
{
    vob* b = static_cast<vob*>(target);
    if (m1027_state* m = module_of(b); m && b->state == 1)
        m1027_reset(m);
    return 0;
}

// ---- hover handlers ----

void rate_dial_over(vob* control, int entering, int32_t*)
{
    const m1027_state* m = module_of(control);
    if (!entering || !m)
        return;
    tip_get_pos(control);
    tip_validators(validate_clock_rate_Hz, validate_clock_rate_BPM);
    tip_labels(" Hz", " BPM", nullptr);
    set_rate_tip(m->range, m->rate.target);
}

void pw_dial_over(vob* control, int entering, int32_t*)
{
    const m1027_state* m = module_of(control);
    if (!entering || !m)
        return;
    tip_get_pos(control);
    tip_validators(validate_gate_width_percent, nullptr);
    tip_labels(" %", nullptr, nullptr);
    set_pw_tip(m->pw.target);
}

void step_dial_over(vob* control, int entering, int32_t*)
{
    const m1027_state* m = module_of(control);
    const int id = control_id(control);
    const int r = row_of(id);
    if (!entering || !m || r < 0)
        return;
    static constexpr validator_fn NOTE[3] = {validate_a_note, validate_b_note, validate_c_note};
    static constexpr validator_fn VOLTS[3] = {validate_a_V, validate_b_V, validate_c_V};
    tip_get_pos(control);
    tip_validators(NOTE[r], VOLTS[r]);
    tip_labels(" note", " octave", nullptr);
    set_tip(m->rows[r].value[id - ROW_FIRST[r]]);
}

// ---- validators ----
//
// A typed number that is not finite changes nothing; the rows are rewritten
// with the values in force.

m1027_state* typed(vob* field, double* value, bool* ok)
{
    *ok = field && read_typed_number(field->field.text, value);
    return module_of(tip_control(field));
}

int validate_rate(vob* field, double per_hz)
{
    double v = 0.0;
    bool ok;
    m1027_state* m = typed(field, &v, &ok);
    if (!m)
        return 1;
    if (ok) {
        const float hz = (float)(v / per_hz);
        float position;
        if (m->range)
            position = hz < 10.0f ? 0.0f : hz > 400.0f ? 10.0f : (hz - 10.0f) / 39.0f;
        else
            position = hz < 0.33333334f ? 0.0f : hz > 13.666667f ? 10.0f : (hz - 0.33333334f) / 1.3333334f;
        ramp_to(m->rate, position);
        if (vob* dial = face_child(m->face, M1027_RATE)) {
            dial->dial.value = dial_value(position, VOLT_DIVISOR);
            set_dial_angle(dial, position / 10.0f);
        }
    }
    set_rate_tip(m->range, m->rate.target);
    return 1;
}

// A step voltage typed for the tip's dial, through its row's ramp.
int validate_step(vob* field, int row, bool note)
{
    double v = 0.0;
    bool ok;
    m1027_state* m = typed(field, &v, &ok);
    const int id = control_id(tip_control(field));
    if (!m || row_of(id) != row)
        return 1;
    if (note) {
        ok = field != nullptr;
        v = note2value(field ? field->field.text : nullptr);
    }
    if (ok)
        set_step(m, id, (float)v);
    else
        set_tip(m->rows[row].value[id - ROW_FIRST[row]]);
    return 1;
}

}  // namespace

int validate_clock_rate_Hz(vob* field) { return validate_rate(field, 1.0); }
int validate_clock_rate_BPM(vob* field) { return validate_rate(field, 60.0); }

int validate_gate_width_percent(vob* field)
{
    double v = 0.0;
    bool ok;
    m1027_state* m = typed(field, &v, &ok);
    if (!m)
        return 1;
    if (ok)
        set_pw(m, v < 0.0 ? 0.0 : v > 100.0 ? 1.0 : v / 100.0);
    else
        set_pw_tip(m->pw.target);
    return 1;
}

int validate_a_V(vob* field) { return validate_step(field, 0, false); }
int validate_a_note(vob* field) { return validate_step(field, 0, true); }
int validate_b_V(vob* field) { return validate_step(field, 1, false); }
int validate_b_note(vob* field) { return validate_step(field, 1, true); }
int validate_c_V(vob* field) { return validate_step(field, 2, false); }
int validate_c_note(vob* field) { return validate_step(field, 2, true); }

// ---- make and free ----

void make_m1027(vob* face)
{
    face->engage = m1027_engage;
    m1027_state* m = new m1027_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_1027;
    m->tick_out = m1027_step_out;
    m->tick_in = m1027_step_in;
    m->ops = {dummy_func,          m1027_init,         m1027_power_on,
              m1027_power_off,     m1027_init_control, m1027_load_settings,
              m1027_save_settings, init_banks,         store_settings,
              recall_settings};
    init_module(m, face);
    m->lamp_children = face_child(face, CAPACITY - 1) ? face->children : nullptr;
    m->clock_period = 108000.0f;
    m->period_freq = NAN;
    m->glide_freq = m->glide_target = m->clock_freq = 0.33333334f;
    ramp_settle(m->pw, 0.5f);

    for (int id = M1027_GATE_1; id <= M1027_ROW_A_OUT + 2; ++id)
        make_matrix_column(face, id, true);
    const control_handlers handlers[] = {
        {M1027_RATE, rate_dial, rate_dial_over},
        {M1027_RANGE, range_toggle, nullptr},
        {M1027_PW, pw_dial, pw_dial_over},
        {M1027_PW_SOURCE, pw_toggle, nullptr},
        {M1027_ON, on_toggle, nullptr},
        {M1027_OFF, off_toggle, nullptr},
        {M1027_CLOCK_MODE, clock_toggle, nullptr},
        {M1027_MANUAL_STEP, manual_step, nullptr},
        {M1027_MANUAL_RESET, manual_reset, nullptr},
    };
    install_handlers(face, handlers);
    for (int id = M1027_ROW_A; id < M1027_ROW_A + 3 * SEQ_STEPS; ++id) {
        face->children[id].engage = step_dial;
        face->children[id].over = step_dial_over;
    }
}

void free_m1027(vob* face)
{
    m1027_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

// Keyboard 3001.
//
// Note events (MIDI, computer keys, mouse) edit the note stack and set the
// pitch target, the glide and the first value of a gate or trigger edge;
// tickOut advances the interval ramps, the glide, the tuning ramp and the
// edges and writes the three fixed buses. The module reads no bus.
#include "modules/m3001.h"

#include <SDL2/SDL_events.h>

#include <algorithm>
#include <cmath>

#include "engine/engine.h"

// The first nnotes entries are the held notes, oldest first, with no note entered twice. They are
// globals, not fields of m3001_state, so MIDI, computer keys and the mouse all edit one stack. A
// byte is enough because note_on refuses notes outside 0..127.
uint8_t notes[MAX_NOTES];
int nnotes = 0;

// One pulse, sample by sample: entries 0 to 3 rise to 10, entries 4 to 7 fall back to 0. The
// trigger plays the whole table; the gate plays the first half on a note and the second half on
// release.
const double trigs[8] = {0.355892619568428, 5.0, 9.64410738043157, 10.0,
                         9.64410738043157,  5.0, 0.355892619568428, 0.0};

// Offsets in octaves, indexed by semitone and added to s / 12. Entry 0 raises that semitone by
// 0.00488 octave, about 5.9 cents; entries 9 and 11 stay at equal temperament.
const double bach_lehman_adjustment[12] = {
    0.004882947931280396, 0.003254560348979568, 0.001630103033829289, 0.003256131785259571,
    0.00162906554791319,  0.006516526234040037, 0.001628961924024782, 0.003260819328502853,
    0.003258235459843801, 0.0,                  0.00325826128944078,  0.0,
};

// Volts for a note, where `scale` is twelve times the volts per octave. With scale 12 and no
// tempering, note 69 gives o = 5 and s = 9, so (0.75 + 5) / 12 * 12 = 5.75 V. The note must not be
// negative, or s would index before the adjustment table.
double note_pitch(int note, double scale, bool tempered)
{
    const int o = note / 12, s = note % 12;
    const double a = tempered ? bach_lehman_adjustment[s] : 0.0;
    return (((double)s / 12.0 + a) + (double)o) / 12.0 * scale;
}

namespace {

constexpr uint32_t CAPACITY = 30;
constexpr double GATE_FALL_START = 9.64410738043157;  // trigs[4]
// Half a volt times this is 4294967295, the largest 32-bit unsigned value, so the dial's full
// travel covers 0.5 V.
constexpr double VALUE_PER_VOLT = 8589934590.0;       // tuning dial: 0..0.5 V
constexpr int NOTE_MAX = 127;

m3001_state* record_of(vob* face) { return static_cast<m3001_state*>(face->panel.module); }

// Null unless the control belongs to a 3001. The kind is tested before the cast, so handlers have
// to check the result before using it.
m3001_state* module_of(const vob* control)
{
    module_state* m = control_module(control);
    return m && m->kind == KIND_3001 ? static_cast<m3001_state*>(m) : nullptr;
}

// ---- interval ramps (double) ----

void scale_ramp_to(scale_ramp& r, double t)
{
    // The step is 1/1024 of the remaining distance, measured from the present value, so a new
    // target set in the middle of a ramp bends it without a jump.
    r.step = (t - r.current) * 0.0009765625;
    r.counter = RAMP_STEPS;
    r.target = t;
}

// The ramps are moved only by scale_ramp_to, which leaves current equal to
// target whenever the counter is 0: a settled ramp is read, not rewritten.
void scale_ramp_advance(scale_ramp& r)
{
    if (r.counter == 0) [[likely]]
        return;
    if (r.counter <= 1) {
        // The last step assigns the target instead of adding, so rounding in the earlier additions
        // leaves no residue.
        r.current = r.target;
        r.counter = 0;
    } else {
        --r.counter;
        r.current += r.step;
    }
}

// ---- the key dot ----

void hide_dot(m3001_state* m)
{
    if (vob* dot = face_child(m->face, M3001_DOT))
        dot->visible = 0;
}

// Black keys (C#, D#, F#, G#, A#) sit on the upper row.
bool is_black(int s) { return s == 1 || s == 3 || s == 6 || s == 8 || s == 10; }

// Places the dot on the key of semitone s in octave o. Octaves are 833 units wide; BASE shifts by
// about half a white key from F on, because no black key lies between E and F. Note 52 (o = 4, s =
// 4) gives x = 3332 + 894 + 238 = 4464, y = 648.
void set_dot(m3001_state* m, int o, int s)
{
    vob* dot = face_child(m->face, M3001_DOT);
    if (!dot)
        return;
    static constexpr int BASE[12] = {894, 874, 894, 874, 894, 953, 873, 953, 873, 953, 873, 953};
    if (o <= 4) {
        const double per = is_black(s) ? 69.5 : 59.5;
        dot->x = 833 * o + BASE[s] + (int)(per * s);
        dot->y = is_black(s) ? 384 : 648;
        dot->visible = 1;
    } else if (o == 5 && s == 0) {
        // The keyboard ends on this single key, note 60: 833 * 5 + 894 = 5059. Higher notes still
        // sound, but the dot is hidden.
        dot->x = 5059;
        dot->y = 648;
        dot->visible = 1;
    } else {
        dot->visible = 0;
    }
}

// ---- sounding ----

// The count of held notes, bounded: the stack is edited from two threads.
int held_count()
{
    const int n = nnotes;
    return n < 0 ? 0 : n > MAX_NOTES ? MAX_NOTES : n;
}

// Gives 127 for an empty stack, which looks the same as note 127 being held, so callers make sure
// that a note is held first.
int lowest_note()
{
    int n = NOTE_MAX;
    for (int i = 0, count = held_count(); i < count; ++i)
        if (notes[i] < n)
            n = notes[i];
    return n;
}

int held_index(int note)
{
    for (int i = 0, count = held_count(); i < count; ++i)
        if (notes[i] == note)
            return i;
    return -1;
}

// A linear glide of `portamento` seconds per volt toward the pitch target.
void time_glide(m3001_state* m)
{
    const double distance = m->pitch_target - m->pitch;
    // At 96000 counts per second, 0.5 s per volt over 2 V gives 96000 counts. The distance starts
    // at the present pitch, so a glide can be timed again while it is under way.
    m->portamento_count = (uint32_t)(m->portamento * ((float)std::fabs(distance) * 96000.0f));
    // A zero count, from no distance or no portamento, skips the division; the next tick then puts
    // the pitch on the target.
    if (m->portamento_count > 0)
        m->portamento_step = distance / (double)m->portamento_count;
}

// Low-note priority: whichever key was pressed last, the lowest held note sets the pitch target.
// The scale is read here and not in the tick, so a moved interval dial reaches the pitch at the
// next note event that calls this.
void sound_lowest(m3001_state* m)
{
    const int n = lowest_note();
    set_dot(m, n / 12, n % 12);
    const scale_ramp& scale = m->interval ? m->variable_scale : m->fixed_scale;
    m->pitch_target = note_pitch(n, scale.current, bach_lehman != 0);
    if (m->portamento_on)
        time_glide(m);
}

// The gate falls from where it stands; a gate already down stays down.
void start_gate_fall(m3001_state* m)
{
    // With the gate at 0 and no rise begun, nothing is started, so releasing all notes while
    // silent makes no pulse.
    if (m->gate_edge > 0 || m->gate_level > 0.0) {
        // The level set below is trigs[4], and edge -3 makes the following ticks read trigs[5],
        // trigs[6] and trigs[7], ending at 0.
        m->gate_edge = -3;
        m->gate_level = GATE_FALL_START;
    }
}

// FROM_MIDI sets the pitch target again on every accepted note, even when a lower one is held.
// FROM_KEYS, used for the mouse too, does so only when the new note is the lowest.
enum note_source { FROM_MIDI, FROM_KEYS };

void note_on(m3001_state* m, int note, note_source source)
{
    if (note < 0 || note > NOTE_MAX)
        return;
    const int count = held_count();
    // A full stack drops the note entirely: no pitch change and no new gate or trigger.
    if (count >= MAX_NOTES)
        return;
    // A note already held is not entered again, since note_off removes a single entry and a
    // duplicate would keep sounding. It still restarts the gate and trigger below.
    if (held_index(note) < 0) {
        notes[count] = (uint8_t)note;
        nnotes = count + 1;
    }
    if (source == FROM_MIDI || lowest_note() == note)
        sound_lowest(m);
    // The tick writes the levels before it advances the edges, so trigs[0] set here lasts one
    // sample and index 1 comes next. The gate goes 0.36, 5, 9.64, 10 and holds; the trigger
    // continues down to 0 over eight samples.
    m->gate_edge = 1;
    m->trigger_edge = 1;
    m->gate_level = m->trigger_level = trigs[0];
}

// While other notes remain, the pitch moves to the lowest of them and the gate stays up with no
// new trigger. Releasing the last one starts the gate's fall and leaves the pitch target where it
// was.
void note_off(m3001_state* m, int note)
{
    const int i = held_index(note);
    if (i < 0)
        return;
    const int count = held_count();
    // Closing the gap keeps the remaining notes contiguous, as the searches over the first nnotes
    // entries need.
    for (int k = i; k + 1 < count; ++k)
        notes[k] = notes[k + 1];
    nnotes = count - 1;
    if (count > 1) {
        sound_lowest(m);
    } else {
        start_gate_fall(m);
        hide_dot(m);
    }
}

// Leaves mouse_note alone: a later mouse release finds its note no longer in the stack and
// note_off ignores it. A trigger pulse under way runs to its end.
void all_notes_off(m3001_state* m)
{
    nnotes = 0;
    start_gate_fall(m);
    hide_dot(m);
}

// A MIDI note, shifted by the transposition; one shifted outside 0..127 is
// ignored (on and off alike, so an ignored note is never held).
void midi_note(m3001_state* m, int note, bool on)
{
    // Worked in 64 bits so that no incoming note number can overflow. With the initial
    // transposition of -2, note 60 becomes 36, and note 20 becomes -4 and is dropped.
    const int64_t n = (int64_t)note + 12 * (int64_t)m->transpose;
    if (n < 0 || n > NOTE_MAX)
        return;
    if (on)
        note_on(m, (int)n, FROM_MIDI);
    else
        note_off(m, (int)n);
}

// ---- computer keys ----

int key_semitone(int32_t key)
{
    // The position in the table is the semitone above the current octave's first note, 0 to 15, so
    // the keys reach a little past one octave.
    static constexpr int32_t KEYS[16] = {97,  119, 115, 101, 100, 102, 116, 103,
                                         121, 104, 117, 106, 107, 111, 108, 112};
    for (int k = 0; k < 16; ++k)
        if (KEYS[k] == key)
            return k;
    return -1;
}

void shift_octave(m3001_state* m, int by)
{
    // Octave steers the computer keys and transpose the MIDI notes. Each is clamped on its own, so
    // one can stand at its limit while the other still moves.
    m->octave = std::clamp(m->octave + by, 0, 9);
    m->transpose = std::clamp(m->transpose + by, -3, 3);
    // key_up works out its note from the current octave, so a note held across the shift would
    // never be found again. Everything is released first.
    all_notes_off(m);
}

void key_down(m3001_state* m, int32_t key)
{
    if (key == 120) {
        shift_octave(m, 1);
        return;
    }
    if (key == 122) {
        shift_octave(m, -1);
        return;
    }
    const int k = key_semitone(key);
    // In octave 9 the last three keys are ignored, which makes 12 * 9 + 12 = 120 the highest note
    // from the keys.
    if (k < 0 || (k >= 13 && m->octave > 8))
        return;
    note_on(m, 12 * m->octave + k, FROM_KEYS);
}

void key_up(m3001_state* m, int32_t key)
{
    const int k = key_semitone(key);
    if (k >= 0 && held_count() > 0)
        note_off(m, 12 * m->octave + k);
}

// ---- the per-sample plumbing ----

// The engine calls it directly each sample (the record is the module's).
void m3001_tick_out(module_state* record)
{
    m3001_state* m = static_cast<m3001_state*>(record);
    // Both interval ramps and the tuning ramp settled (the common case):
    // one test of their counters together, the tuning its target; otherwise
    // each is stepped as before (the tuning moves only through ramp_to).
    // The three are apart from the portamento, so the order changes nothing.
    float tuning;
    if ((m->variable_scale.counter | m->fixed_scale.counter | m->tuning.counter) == 0) [[likely]] {
        tuning = m->tuning.target;
    } else {
        scale_ramp_advance(m->variable_scale);
        scale_ramp_advance(m->fixed_scale);
        tuning = ramp_step(m->tuning);
    }
    // A count of 3 adds two steps, then the else branch assigns the target on the third sample, so
    // the glide ends exactly there. Switching portamento off takes the same branch and jumps at
    // once.
    if (m->portamento_count > 1 && m->portamento_on) {
        --m->portamento_count;
        m->pitch += m->portamento_step;
    } else {
        m->pitch = m->pitch_target;
    }

    // The tuning ramp advances even while its switch is off, so switching it on adds the dial's
    // current value.
    const double pitch = m->tuning_on ? m->pitch + (double)tuning : m->pitch;
    // Code 0 means no write. Outputs are added to the bus, not stored, so whatever is already
    // there is kept.
    if (const int code = m->bus_code[M3001_PITCH])
        *bus[code] += pitch;
    if (const int code = m->bus_code[M3001_GATE])
        *bus[code] += m->gate_level;
    if (const int code = m->bus_code[M3001_TRIGGER])
        *bus[code] += m->trigger_level;

    // No edge running (the common case): one test of both counters.
    if ((m->gate_edge | m->trigger_edge) != 0) [[unlikely]] {
        if (m->gate_edge != 0) {
            const int e = m->gate_edge;
            // Positive edges 1 to 3 index the rise directly; negative edges -3 to -1 map to 5 to
            // 7, the rest of the fall.
            m->gate_level = trigs[e > 0 ? e : e + 8];
            // Both directions end at 0: the rise when 3 would become 4, the fall when -1 steps up
            // to 0. The level then holds.
            m->gate_edge = e + 1 == 4 ? 0 : e + 1;
        }
        if (m->trigger_edge != 0) {
            m->trigger_level = trigs[m->trigger_edge & 7];
            m->trigger_edge = m->trigger_edge + 1 == 8 ? 0 : m->trigger_edge + 1;
        }
    }
}

// ---- parameters ----

void set_portamento(m3001_state* m, double x)
{
    x = setting_in_range(x, 0.0, 1.0, 0.0);
    if (vob* dial = face_child(m->face, M3001_PORTAMENTO)) {
        dial->dial.value = dial_value(x, DIAL_FULL);
        set_dial_angle(dial, (float)x);
    }
    m->portamento = (float)x;
    // A glide under way is timed again from the present pitch at the new rate.
    if (m->portamento_on)
        time_glide(m);
}

// The interval dials span 6..48 (0.5..4 V per octave) over three octaves of travel.
float interval_fraction(double x) { return log2f((float)x / 6.0f) / 3.0f; }

// Scale 12, the default, is 1 V per octave and sits at log2(12 / 6) / 3, a third of the dial's
// travel.
void set_variable(m3001_state* m, double x)
{
    x = setting_in_range(x, 6.0, 48.0, 12.0);
    if (vob* dial = face_child(m->face, M3001_VARIABLE)) {
        dial->dial.value = dial_value(interval_fraction(x), DIAL_FULL);
        set_dial_angle(dial, dial_fraction(dial->dial.value));
    }
    scale_ramp_to(m->variable_scale, x);
}

// Turns the dial's picture without storing a dial value. No pointer handler or control message
// moves this scale; it changes through initialisation and loaded settings.
void set_fixed(m3001_state* m, double x)
{
    x = setting_in_range(x, 6.0, 48.0, 12.0);
    if (vob* dial = face_child(m->face, M3001_FIXED))
        set_dial_angle(dial, interval_fraction(x));
    scale_ramp_to(m->fixed_scale, x);
}

void set_tuning(m3001_state* m, double volts)
{
    volts = setting_in_range(volts, 0.0, 0.5, 0.0);
    if (vob* dial = face_child(m->face, M3001_TUNING)) {
        dial->dial.value = dial_value(volts, VALUE_PER_VOLT);
        // Twice the volts is the fraction of travel: 0.25 V stands at half.
        set_dial_angle(dial, 2.0f * (float)volts);
    }
    ramp_to(m->tuning, (float)volts);
}

// Updates the picture and the module's flag together, so pointer, MIDI and patch changes cannot
// leave them apart.
void set_switch(m3001_state* m, int id, int32_t on)
{
    if (vob* sw = face_child(m->face, id))
        sw->state = on;
    if (id == M3001_PORTAMENTO_SWITCH) {
        m->portamento_on = on;
        // Drops the rest of a glide, so that switching portamento on again does not resume old
        // steps.
        if (!on)
            m->portamento_count = 0;
    } else if (id == M3001_INTERVAL) {
        m->interval = on;
    } else if (id == M3001_TUNING_SWITCH) {
        m->tuning_on = on;
    }
}

// ---- operations ----

void init_one(m3001_state* m, int id)
{
    if (id == M3001_PORTAMENTO)
        set_portamento(m, 0.0);
    else if (id == M3001_PORTAMENTO_SWITCH || id == M3001_INTERVAL || id == M3001_TUNING_SWITCH)
        set_switch(m, id, 0);
    else if (id == M3001_FIXED)
        set_fixed(m, 12.0);
    else if (id == M3001_VARIABLE)
        set_variable(m, 12.0);
    else if (id == M3001_TUNING)
        set_tuning(m, 0.0);
}

// Octave, transposition and the held notes are left as they are.
void m3001_init(vob* face)
{
    m3001_state* m = record_of(face);
    // Relies on the control ids lying between these two; init_one does nothing for an id it does
    // not know.
    for (int id = M3001_PORTAMENTO; id <= M3001_TUNING_SWITCH; ++id)
        init_one(m, id);
    hide_dot(m);
}

void m3001_power_on(module_state* m) { m->running = 1; }
void m3001_power_off(module_state* m) { m->running = 0; }

void m3001_init_control(vob* control)
{
    if (m3001_state* m = module_of(control))
        init_one(m, control_id(control));
}

void m3001_save_settings(vob* face, settings_slot* slots)
{
    m3001_state* m = record_of(face);
    slots[M3001_PORTAMENTO].d = m->portamento;
    slots[M3001_PORTAMENTO_SWITCH].i = m->portamento_on;
    // The scales are saved as 6..48 values, not dial positions, and in the middle of a ramp the
    // value reached so far is what is stored.
    slots[M3001_FIXED].d = m->fixed_scale.current;
    slots[M3001_VARIABLE].d = m->variable_scale.current;
    slots[M3001_INTERVAL].i = m->interval;
    slots[M3001_TUNING].d = 0.5f * dial_position(face_child(face, M3001_TUNING));
    slots[M3001_TUNING_SWITCH].i = m->tuning_on;
}

// Slots from a patch or a bank are checked: values are clamped to their
// controls' ranges (NaN gives the default), switch states other than 0 and 1
// mean 0.
void m3001_load_settings(vob* face, settings_slot* slots)
{
    m3001_state* m = record_of(face);
    // The switch is loaded before the time, so set_portamento sees the new switch state when it
    // decides whether to time the glide.
    set_switch(m, M3001_PORTAMENTO_SWITCH, setting_choice(slots[M3001_PORTAMENTO_SWITCH].i, 2));
    set_portamento(m, slots[M3001_PORTAMENTO].d);
    set_fixed(m, slots[M3001_FIXED].d);
    set_variable(m, slots[M3001_VARIABLE].d);
    set_switch(m, M3001_INTERVAL, setting_choice(slots[M3001_INTERVAL].i, 2));
    set_tuning(m, slots[M3001_TUNING].d);
    set_switch(m, M3001_TUNING_SWITCH, setting_choice(slots[M3001_TUNING_SWITCH].i, 2));
    hide_dot(m);
}

// ---- control messages (MIDI; last_touched is left alone) ----

void m3001_control(m3001_state* m, int id, double value)
{
    vob* c = face_child(m->face, id);
    if (!c)
        return;
    if (id == M3001_PORTAMENTO) {
        m->portamento = control_dial(c, value);
        if (m->portamento_on)
            time_glide(m);
    } else if (id == M3001_PORTAMENTO_SWITCH || id == M3001_INTERVAL || id == M3001_TUNING_SWITCH) {
        set_switch(m, id, control_switch2(value));
    } else if (id == M3001_VARIABLE) {
        // The inverse of interval_fraction: 6 * 2^(3f) gives 6 at 0, 12 at a third and 48 at full
        // travel.
        scale_ramp_to(m->variable_scale, 6.0 * (double)exp2f(3.0f * control_dial(c, value)));
    } else if (id == M3001_TUNING) {
        ramp_to(m->tuning, 0.5f * control_dial(c, value));
    }
}

// ---- engage ----

int m3001_engage(void* target, int, SDL_Event* event)
{
    // The target here is the module record, while the control handlers below receive the control
    // itself.
    m3001_state* m = static_cast<m3001_state*>(target);
    if (!event)
        return 0;
    const uint32_t type = event->type;
    double value;
    if (type == tickOut)
        m3001_tick_out(m);
    else if (type == noteOn)
        midi_note(m, event->user.code, true);
    else if (type == noteOff)
        midi_note(m, event->user.code, false);
    else if (type == allNotesOff)
        all_notes_off(m);
    else if (type == control && control_value(event, &value))
        m3001_control(m, event->user.code, value);
    else if (type == SDL_KEYDOWN)
        key_down(m, event->key.keysym.sym);
    else if (type == SDL_KEYUP)
        key_up(m, event->key.keysym.sym);
    return 0;
}

// ---- control handlers (pointer, main thread) ----

void touched(vob* control)
{
    if (module_state* m = control_module(control))
        m->last_touched = control_id(control);
}

int portamento_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    if (m3001_state* m = module_of(dial)) {
        const float f = dial_fraction(dial->dial.value);
        set_dial_angle(dial, f);
        m->portamento = f;
        if (m->portamento_on)
            time_glide(m);
        touched(dial);
    }
    return 0;
}

int variable_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    if (m3001_state* m = module_of(dial)) {
        const float f = dial_fraction(dial->dial.value);
        set_dial_angle(dial, f);
        scale_ramp_to(m->variable_scale, 6.0 * (double)exp2f(3.0f * f));
        touched(dial);
    }
    return 0;
}

int tuning_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    if (m3001_state* m = module_of(dial)) {
        const float volts = (float)((double)dial->dial.value / VALUE_PER_VOLT);
        set_dial_angle(dial, 2.0f * volts);
        ramp_to(m->tuning, volts);
        touched(dial);
    }
    return 0;
}

void flip(void* target)
{
    vob* sw = static_cast<vob*>(target);
    if (m3001_state* m = module_of(sw)) {
        // A state other than 1 counts as off and becomes 1.
        set_switch(m, control_id(sw), sw->state == 1 ? 0 : 1);
        touched(sw);
    }
}

int portamento_toggle(void* target, int, SDL_Event*) { flip(target); return 0; }
int tone_interval_toggle(void* target, int, SDL_Event*) { flip(target); return 0; }
int tuning_toggle(void* target, int, SDL_Event*) { flip(target); return 0; }

// The note under a point of the keyboard picture: white keys below y 480,
// every semitone on the upper row.
int note_at(int x, int y)
{
    if (y >= 480) {
        static constexpr int WHITE[7] = {0, 2, 4, 5, 7, 9, 11};
        // A white key is 119 units wide, seven to an octave of 833. At x = 1000 the octave is 1
        // and the remainder 167 falls in key 1, so the note is 12 + 2 = 14.
        return 12 * (x / 833) + WHITE[(x % 833) / 119];
    }
    // Each semitone takes a twelfth of 833 units here. Five octaves end at 4164, and beyond that
    // lies only the top note, 60.
    return x <= 4164 ? (int)((float)x / 69.4167f) : 60;
}

// note_at needs this test first: a negative x would give a negative index into its key table.
bool inside_sensor(int x, int y) { return x >= 0 && y >= 0 && x < SENSOR_WIDTH && y < SENSOR_HEIGHT; }

// The caller must reset or replace mouse_note afterwards; -1 means the mouse holds nothing.
void release_mouse_note(m3001_state* m)
{
    if (m->mouse_note >= 0)
        note_off(m, m->mouse_note);
}

int keyboard_sensor(void* target, int, SDL_Event* event)
{
    m3001_state* m = module_of(static_cast<vob*>(target));
    if (!m || !event)
        return 0;
    if (event->type == SDL_MOUSEBUTTONDOWN) {
        release_mouse_note(m);
        m->mouse_note = -1;
        const int x = event->button.x, y = event->button.y;
        // With a full stack mouse_note stays -1, so the button's release cannot take away a note
        // that another source holds.
        if (inside_sensor(x, y) && held_count() < MAX_NOTES) {
            m->mouse_note = note_at(x, y);
            note_on(m, m->mouse_note, FROM_KEYS);
        }
    } else if (event->type == SDL_MOUSEMOTION) {
        const int x = event->motion.x, y = event->motion.y;
        if (!inside_sensor(x, y)) {
            release_mouse_note(m);
            m->mouse_note = -1;
            return 0;
        }
        const int note = note_at(x, y);
        // Moving within one key changes nothing; without this test every motion event would
        // restart the gate and trigger.
        if (note == m->mouse_note)
            return 0;
        // The old note leaves before the new one enters, so a slide upward is not held down by the
        // lower note. note_on then overrides any gate fall this started.
        release_mouse_note(m);
        m->mouse_note = note;
        note_on(m, note, FROM_KEYS);
    } else if (event->type == SDL_MOUSEBUTTONUP) {
        release_mouse_note(m);
        m->mouse_note = -1;
    }
    return 0;
}

}  // namespace

// ---- make and free ----

void make_m3001(vob* face)
{
    face->engage = m3001_engage;
    m3001_state* m = new m3001_state{};
    face->capacity = CAPACITY;
    m->kind = KIND_3001;
    m->tick_out = m3001_tick_out;
    m->tick_in = no_tick;
    m->ops = {dummy_func,          m3001_init,         m3001_power_on,
              m3001_power_off,     m3001_init_control, m3001_load_settings,
              m3001_save_settings, init_banks,         store_settings,
              recall_settings};
    init_module(m, face);
    m->bus_code[M3001_PITCH] = PITCH_BUS;
    m->bus_code[M3001_GATE] = GATE_BUS;
    m->bus_code[M3001_TRIGGER] = TRIGGER_BUS;

    m->octave = 2;
    // Both ramps start settled, current equal to target, at 1 V per octave. That equality is what
    // lets the tick skip them.
    m->fixed_scale = {12.0, 12.0, 0.0, 0};
    m->variable_scale = {12.0, 12.0, 0.0, 0};
    m->transpose = -2;
    // The record starts zeroed, and 0 is a real note, so "none" has to be set explicitly.
    m->mouse_note = -1;
    // The flag is global, so making a 3001 turns the tempered tuning on for every later note_pitch
    // call that sound_lowest makes.
    bach_lehman = 1;

    const control_handlers handlers[] = {
        {M3001_PORTAMENTO, portamento_dial},
        {M3001_PORTAMENTO_SWITCH, portamento_toggle},
        {M3001_VARIABLE, variable_dial},
        {M3001_INTERVAL, tone_interval_toggle},
        {M3001_TUNING, tuning_dial},
        {M3001_TUNING_SWITCH, tuning_toggle},
        {M3001_SENSOR, keyboard_sensor},
    };
    install_handlers(face, handlers);
}

void free_m3001(vob* face)
{
    // Fetched before the cleanup, so the delete does not depend on what the face still holds
    // afterwards.
    m3001_state* m = record_of(face);
    cleanup_module(face);
    delete m;
}

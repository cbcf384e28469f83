// What every module file shares about its controls: dial value mappings, the
// 1024-sample parameter ramp, the module message and its `control` rules,
// typed tip values, checked settings and the hooks into the control tip.
//
// A module file is built in one shape (modules/m1016.cpp is the model):
// make/free, the ten operations, the message handler `mNNNN_engage`, one
// handler per control named after it, hover handlers ending `_over`,
// validators, and the per-sample law kept apart from the plumbing.
#pragma once

#include <SDL2/SDL_events.h>
#include <emmintrin.h>

#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>

#include "engine/engine.h"
#include "engine/module.h"
#include "gui/vob.h"

// ---- dial values ----
//
// A dial's `value` is an unsigned 32-bit fraction of its angle range.

constexpr double DIAL_FULL = 4294967295.0;
constexpr double DIAL_VOLTS = 429496729.5;  // value / this = 0..10 V

inline float dial_fraction(uint32_t value) { return (float)((double)value / DIAL_FULL); }
inline float dial_volts(uint32_t value) { return (float)((double)value / DIAL_VOLTS); }

// The 32-bit value of a parameter x under `divisor` (x * divisor, truncated).
// The product is clamped to the value range before it is converted, through
// int64, so a loaded slot out of range or NaN (which gives 0) is never an
// undefined conversion.
uint32_t dial_value(double x, double divisor);

// angle = min_angle + f * (max_angle - min_angle), in float.
void set_dial_angle(vob* dial, float f);
// The dial's position (angle - min_angle) / (max_angle - min_angle); 0 for a
// dial without an angle range.
float dial_position(const vob* dial);

// ---- parameter ramp ----
//
// A new target is reached after 1024 advances, the last one landing exactly
// on it. The main thread sets targets while the audio thread advances (plain
// fields, no lock); a new ramp writes its step, then its counter, then its
// target, so a tick that slips in between takes a step of the old ramp at
// worst, and every ramp still ends exactly on its target.

constexpr uint32_t RAMP_STEPS = 1024;

struct level_ramp {
    float current;
    float target;
    float step;
    uint32_t counter;  // steps left; 0 when settled
};

inline void ramp_to(level_ramp& r, float t)
{
    r.step = (t - r.current) * 0.0009765625f;
    r.counter = RAMP_STEPS;
    r.target = t;
}

// Current and target at v at once, nothing left to run.
inline void ramp_settle(level_ramp& r, float v)
{
    r.current = v;
    r.target = v;
    r.step = 0.0f;
    r.counter = 0;
}

// One advance, once per sample before the value is used.
inline float ramp_advance(level_ramp& r)
{
    if (r.counter <= 1) {
        r.current = r.target;
        r.counter = 0;
    } else {
        --r.counter;
        r.current += r.step;
    }
    return r.current;
}

// The same advance for a ramp moved only through ramp_to and ramp_settle:
// those leave current equal to target whenever the counter is 0, so a
// settled ramp is only read (its value is its target), not written again.
// Take the returned value. Not for a ramp whose target is set directly with
// the counter at 0 to be taken whole at the next advance: ramp_advance
// writes current there, and later code reads it.
inline float ramp_step(level_ramp& r)
{
    if (r.counter == 0) [[likely]]
        return r.target;
    return ramp_advance(r);
}

// Several such ramps read together, in the order given: one test of all
// their counters; with every one settled each value is its target, else
// each is stepped as ramp_step steps it.
template <class... R>
    requires(std::same_as<R, level_ramp> && ...)
[[gnu::always_inline]] inline std::array<float, sizeof...(R)> ramp_steps(R&... r)
{
    if ((r.counter | ...) == 0) [[likely]]
        return {r.target...};
    return {ramp_step(r)...};
}

// ---- a move told to the audio thread ----
//
// A law that skips work while its controls rest keeps a flag that every
// move of such a control sets after the move, from any thread (release).
// The audio thread asks it (acquire) and takes it (exchange) before it
// reads what moved, so a move made after that is seen at the next sample.

[[gnu::always_inline]] inline void flag_move(int32_t& flag)
{
    std::atomic_ref<int32_t>(flag).store(1, std::memory_order_release);
}
[[gnu::always_inline]] inline bool move_flagged(int32_t& flag)
{
    return std::atomic_ref<int32_t>(flag).load(std::memory_order_acquire) != 0;
}
[[gnu::always_inline]] inline void take_move(int32_t& flag)
{
    std::atomic_ref<int32_t>(flag).exchange(0, std::memory_order_acq_rel);
}
// ramp_to, then the flag.
inline void ramp_to_flagged(level_ramp& r, float t, int32_t& flag)
{
    ramp_to(r, t);
    flag_move(flag);
}

// A group of ramps that one law reads every sample (see ramp_steps), moved
// only through ramp_to, each ramp_to followed by flag_move on the group's
// `moved`: while `settled` holds (the last stepping found every counter at
// 0) and nothing flagged a move since, each value is its target, without
// reading a counter. Otherwise the flag is taken before any ramp is read,
// each ramp is stepped as ramp_step steps it, and `settled` says whether
// all have ended. `settled` is the reader's own: 0 at make, so the first
// sample steps and looks.
template <class... R>
    requires(std::same_as<R, level_ramp> && ...)
[[gnu::always_inline]] inline std::array<float, sizeof...(R)> settled_ramp_steps(int32_t& settled,
                                                                                 int32_t& moved, R&... r)
{
    if (settled && !move_flagged(moved)) [[likely]]
        return {r.target...};
    take_move(moved);
    const std::array<float, sizeof...(R)> v{ramp_step(r)...};
    settled = (r.counter | ...) == 0;
    return v;
}

// ---- module messages ----
//
// An SDL user event: `type` the message number, `code` the control id or
// note, and a double in the 8 bytes of `data1`.

double message_value(const SDL_Event* event);
SDL_Event module_message(uint32_t type, int32_t code, double value);

// The `control` rules. A value that is not a finite number moves nothing
// (control_value refuses it); the modules check it once, before these.
bool control_value(const SDL_Event* event, double* value);
// Dial: relative (relativecontrol set) turns the angle by `value` radians,
// absolute puts it at the position `value`; clamped to the dial's angles.
// Returns the dial's fraction 0..1 (exactly 0 or 1 at the clamps). The dial's
// 32-bit value is left as it is.
float control_dial(vob* dial, double value);
// Two positions: 0 below the threshold (0 relative, 0.5 absolute), else 1.
int32_t control_switch2(double value);
// Three positions (1 at the bottom of a controller's range, 0 in the middle,
// 2 at the top): the new position from the present one.
int32_t control_switch3(int32_t position, double value);

// ---- controls on a face ----

// Control id of a child of a face: its index among the face's children, or 0.
int control_id(const vob* control);
// The module record behind a control (its parent face's module), or null.
module_state* control_module(const vob* control);
// A face child by id, or null when the face has no such child.
inline vob* face_child(vob* face, int id)
{
    if (!face || !face->children || id < 1 || (uint32_t)id >= face->capacity)
        return nullptr;
    return &face->children[id];
}
// A lamp: lit (state 1) or dark (state 0). Modules call it every sample; the
// lamp is written only when its state changes, so an unchanged lamp costs a
// read and no store into the face the drawing reads.
inline void set_lamp(vob* face, int id, bool lit)
{
    if (vob* lamp = face_child(face, id)) {
        const int32_t state = lit ? 1 : 0;
        if (lamp->state != state)
            lamp->state = state;
    }
}
// Several lamps of one face: the face is looked up once, for the highest id
// among them; when it has that lamp, `set` writes each lamp straight into
// its children, else each lamp is looked up on its own (set_lamp), so a face
// short of some lamps still gets those it has. Every lamp ends as set_lamp
// would leave it and is written only when its state changes. Without the
// single look-up, each store into a lamp could be taken to change the face's
// children, and every lamp would find its child anew. The ids given to
// `set` are 1..highest.
struct face_lamps {
    vob* face;
    vob* children;  // null: each lamp is looked up on its own

    [[gnu::always_inline]] face_lamps(vob* f, int highest)
        : face(f), children(face_child(f, highest) ? f->children : nullptr)
    {
    }
    // With the look-up made once before (`found`: the children, or null),
    // for lamps that only the module writes: a face's children live as
    // long as its module.
    [[gnu::always_inline]] face_lamps(vob* f, vob* found) : face(f), children(found) {}
    [[gnu::always_inline]] void set(int id, bool lit) const
    {
        if (!children) [[unlikely]] {
            set_lamp(face, id, lit);
            return;
        }
        const int32_t state = lit ? 1 : 0;
        if (children[id].state != state)
            children[id].state = state;
    }
};
// The lamps of one face from a mask: lamp `first + i` for each bit i set in
// `which`, lit where bit i of `lit` is set (other bits of `lit` are ignored).
// Meant for a constant `which` (a module's own lamps): the loop then unrolls
// into one test and store per lamp.
[[gnu::always_inline]] inline void set_lamps(vob* face, int first, uint32_t which, uint32_t lit)
{
    if (which == 0)
        return;
    if (first < 1) {  // id 0 is no lamp
        for (int i = 0; i < 32; ++i)
            if (which >> i & 1u)
                set_lamp(face, first + i, (lit >> i & 1u) != 0);
        return;
    }
    const face_lamps lamps(face, first + 31 - __builtin_clz(which));
#pragma GCC unroll 32
    for (int i = 0; i < 32; ++i)
        if (which >> i & 1u)
            lamps.set(first + i, (lit >> i & 1u) != 0);
}

// Lamps that other code writes too: buttons whose state is their lamp. The
// pointer writes a button's state itself (1 at a press, 0 at a release)
// before it calls the button's handler, and the module puts the lamp back.
// The audio thread writes such lamps from a mask (`show_shared_lamps`, as
// set_lamps writes them) only when the mask differs from the one it last
// wrote or `moved` is set; every other writer of those states calls
// `shared_lamps_written` after its write (release), and the audio thread
// takes the flag (exchange) before it writes, so a later write is seen at
// the next sample. Zero-initialized, it matches a face's new children.
struct shared_lamps {
    uint32_t shown;  // the mask the audio thread wrote last
    int32_t moved;
};
inline void shared_lamps_written(shared_lamps& l) { flag_move(l.moved); }
[[gnu::always_inline]] inline void show_shared_lamps(vob* face, int first, uint32_t which, uint32_t lit,
                                                     shared_lamps& l)
{
    if (lit != l.shown || move_flagged(l.moved)) [[unlikely]] {
        take_move(l.moved);
        set_lamps(face, first, which, lit);
        l.shown = lit;
    }
}

// ---- matrix columns read per sample ----
//
// A column without a bus reads 0 V: its code is 0, and bus 0 ("no bus") is
// never written and holds +0 for good (see engine.h), so every column reads
// through its bus's cursor, with no branch and no test of the code.
[[gnu::always_inline]] inline const double* column_cursor(int32_t code) { return bus[code]; }
// The cursors' table, for a module that adds to several output columns:
// its address is hidden behind an empty asm, so it is formed once and kept
// in a register, where the compiler would form it again before each
// column's addition.
[[gnu::always_inline]] inline double* const* bus_cursors()
{
    double* const* b = bus;
    asm("" : "+r"(b));
    return b;
}
// Columns a and b as the floats of their volts, in the two low lanes: each
// lane the float that (float)*bus[code] gives (0 without a bus).
[[gnu::always_inline]] inline __m128 two_columns(const int32_t* code, int a, int b)
{
    return _mm_cvtpd_ps(_mm_loadh_pd(_mm_load_sd(column_cursor(code[a])), column_cursor(code[b])));
}
// Four columns' floats stored at `out`, four floats in a row (the record's
// fields for columns a, b, c and d, in that order).
[[gnu::always_inline]] inline void four_columns(float* out, const int32_t* code, int a, int b,
                                                int c, int d)
{
    _mm_storeu_ps(out, _mm_movelh_ps(two_columns(code, a, b), two_columns(code, c, d)));
}
// Whether none of the given columns has a bus: one test of their codes
// ORed. Each id given stands for the pair of columns id and id + 1, whose
// codes are read together.
template <int... ids>
[[gnu::always_inline]] inline bool no_bus_in_pairs(const int32_t* code)
{
    const auto pair = [code](int id) {
        uint64_t two;
        __builtin_memcpy(&two, code + id, sizeof two);
        return two;
    };
    return (pair(ids) | ...) == 0;
}

// Common set-up of a module without banks (1001, 1002, 1102): what
// init_module does, except that no bank buffer is made.
void init_module_without_banks(module_state* m, vob* face);

// ---- checked settings and typed values ----

// A dial setting from a patch or bank: clamped to lo..hi, NaN gives `fallback`.
double setting_in_range(double x, double lo, double hi, double fallback);
// A switch or mode setting: 0..count-1 as it is, anything else 0.
int32_t setting_choice(int64_t x, int32_t count);

// Parses a typed tip value: a finite number, blanks around it allowed.
// Refuses empty text, trailing garbage, "nan", "inf" and overflow.
bool parse_typed_value(const char* text, double* out);
// The looser reading of the time and rate tips: the number at the start of
// the text, 0 when the text starts with none. Refuses only a number that is
// not finite ("nan", "inf", overflow), so a typed value never brings NaN in.
bool read_typed_number(const char* text, double* out);

// ---- the control tip ----
//
// The tip belongs to the GUI, which fills these hooks when it builds the tip.
// Until then (and offline) they are null and the calls below do nothing.
struct tip_hooks_t {
    void (*get_pos)(vob* control);  // the control's cabinet position into the tip
    void (*set_tip_labels)(const char* label1, const char* label2, const char* label3);
    void (*set_tip1)(const char* text);  // copies at most 255 bytes and the terminator
    void (*set_tip2)(const char* text);
    void (*tip_set_validator1)(validator_fn validator);
    void (*tip_set_validator2)(validator_fn validator);
};
extern tip_hooks_t tip_hooks;

void tip_get_pos(vob* control);
void tip_labels(const char* label1, const char* label2, const char* label3);
void tip_row1(const char* text);
void tip_row2(const char* text);
void tip_validators(validator_fn row1, validator_fn row2);

// Each module file prints its tip values into a buffer of this size.
constexpr int TIP_TEXT_SIZE = 256;

// The control a tip row's field was shown for (the tip's parent), or null.
vob* tip_control(const vob* field);

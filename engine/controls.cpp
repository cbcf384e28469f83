/*
 * Turns dial angles, incoming control messages, stored settings and typed text into checked
 * numbers, and finds a control's place on its face. A control message carries a double as raw
 * bits: control_value unpacks and checks it, and the caller then passes it to control_dial or one
 * of the switch functions. Those read the shared relativecontrol flag to decide whether the number
 * is a movement or a position. The tip calls only forward to tip_hooks, whose entries start out
 * null.
 */
#include "engine/controls.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "engine/engine.h"

tip_hooks_t tip_hooks = {};

// ---- dial values ----

uint32_t dial_value(double x, double divisor)
{
    double v = x * divisor;
    if (!(v > 0.0))  // also NaN
        return 0;
    if (v > DIAL_FULL)
        v = DIAL_FULL;
    // With divisor DIAL_FULL, x = 0.5 makes 2147483647.5, which is cut to 2147483647.
    return (uint32_t)(int64_t)v;
}

void set_dial_angle(vob* dial, float f)
{
    dial->dial.angle = dial->dial.min_angle + f * (dial->dial.max_angle - dial->dial.min_angle);
}

float dial_position(const vob* dial)
{
    const float range = dial->dial.max_angle - dial->dial.min_angle;
    // A range of 0 would divide by zero below. A negative range is fine: min 2, max -2 and angle 1
    // give -1 / -4 = 0.25.
    if (range == 0.0f || !std::isfinite(range))
        return 0.0f;
    const float f = (dial->dial.angle - dial->dial.min_angle) / range;
    return std::isfinite(f) ? f : 0.0f;
}

// ---- module messages ----

double message_value(const SDL_Event* event)
{
    double v;
    std::memcpy(&v, &event->user.data1, sizeof v);
    return v;
}

SDL_Event module_message(uint32_t type, int32_t code, double value)
{
    // data1 is a pointer field, so the copy below fills it exactly only where pointers are as wide
    // as a double.
    static_assert(sizeof(double) == sizeof(void*));
    SDL_Event e{};
    e.user.type = type;
    e.user.code = code;
    std::memcpy(&e.user.data1, &value, sizeof value);
    return e;
}

bool control_value(const SDL_Event* event, double* value)
{
    *value = message_value(event);
    // The output is written even when the value is refused, so callers must test the result before
    // using it.
    return std::isfinite(*value);
}

float control_dial(vob* dial, double value)
{
    vob_dial& d = dial->dial;
    float angle;
    if (relativecontrol)
        angle = (float)((double)d.angle + value);
    else
        angle = (float)((double)d.min_angle + (double)(d.max_angle - d.min_angle) * value);
    // min_angle may be the larger of the two, so the limits are sorted before clamping.
    const float lo = d.min_angle < d.max_angle ? d.min_angle : d.max_angle;
    const float hi = d.min_angle < d.max_angle ? d.max_angle : d.min_angle;
    // Written as a negated test so that a NaN angle also lands on lo.
    if (!(angle >= lo))
        angle = lo;
    if (angle > hi)
        angle = hi;
    d.angle = angle;
    // Testing the ends first gives exact results there, and a dial whose two angles are equal
    // returns here instead of dividing 0 by 0.
    if (angle == d.min_angle)
        return 0.0f;
    if (angle == d.max_angle)
        return 1.0f;
    return (angle - d.min_angle) / (d.max_angle - d.min_angle);
}

int32_t control_switch2(double value)
{
    return value < (relativecontrol ? 0.0 : 0.5) ? 0 : 1;
}

int32_t control_switch3(int32_t position, double value)
{
    if (!relativecontrol)
        return value < 0.4 ? 1 : value < 0.6 ? 0 : 2;
    // Each relative message moves one place along the order 1, 0, 2: from 2, a value of -0.1 gives
    // 0, the next gives 1, and further ones stay there.
    if (value < 0.0)
        return position == 2 ? 0 : position == 0 ? 1 : position;
    if (value > 0.0)
        return position == 1 ? 0 : position == 0 ? 2 : position;
    return position;
}

// ---- controls on a face ----

int control_id(const vob* control)
{
    const vob* face = control ? control->parent : nullptr;
    if (!face || !face->children)
        return 0;
    // std::less orders pointers even into unrelated arrays, where a plain < has no specified
    // result. The subtraction below is valid only once this range check has passed.
    std::less<const vob*> before;
    if (before(control, face->children) || !before(control, face->children + face->capacity))
        return 0;
    return (int)(control - face->children);
}

module_state* control_module(const vob* control)
{
    const vob* face = control ? control->parent : nullptr;
    return face ? face->panel.module : nullptr;
}

void init_module_without_banks(module_state* m, vob* face)
{
    const uint32_t cap = face->capacity;
    for (settings_slot*& b : m->banks)
        b = nullptr;
    for (int32_t& c : m->bus_code)
        c = 0;
    m->running = 0;
    m->last_touched = 0;
    m->face = face;
    face->panel.module = m;
    face->index_list = new int32_t[cap]();
    for (uint32_t i = 1; i < cap; ++i)
        face->index_list[i] = (int32_t)i;
    face->children = new vob[cap]();
    // Entry 0 is not a control, so capacity 8 gives ids 1..7 and count 7. The test keeps capacity
    // 0 from wrapping around.
    face->count = cap > 0 ? cap - 1 : 0;
}

// ---- checked settings and typed values ----

double setting_in_range(double x, double lo, double hi, double fallback)
{
    // NaN fails both comparisons below and would pass through unclamped; infinities are clamped
    // there.
    if (std::isnan(x))
        return fallback;
    return x < lo ? lo : x > hi ? hi : x;
}

int32_t setting_choice(int64_t x, int32_t count)
{
    // Compared before narrowing: 4294967297 with count 3 gives 0, not the 1 that its low 32 bits
    // hold.
    return x >= 0 && x < count ? (int32_t)x : 0;
}

bool parse_typed_value(const char* text, double* out)
{
    if (!text)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text)
        return false;
    // strtod skips leading blanks itself, so only trailing ones are left. The cast matters because
    // isspace is undefined for negative char values.
    while (std::isspace((unsigned char)*end))
        ++end;
    if (*end != '\0' || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool read_typed_number(const char* text, double* out)
{
    if (!text)
        return false;
    // Without an end pointer trailing text is ignored: "12abc" reads as 12.
    const double v = std::strtod(text, nullptr);
    if (!std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// ---- the control tip ----

void tip_get_pos(vob* control)
{
    if (tip_hooks.get_pos)
        tip_hooks.get_pos(control);
}

void tip_labels(const char* label1, const char* label2, const char* label3)
{
    if (tip_hooks.set_tip_labels)
        tip_hooks.set_tip_labels(label1, label2, label3);
}

void tip_row1(const char* text)
{
    if (tip_hooks.set_tip1)
        tip_hooks.set_tip1(text);
}

void tip_row2(const char* text)
{
    if (tip_hooks.set_tip2)
        tip_hooks.set_tip2(text);
}

void tip_validators(validator_fn row1, validator_fn row2)
{
    if (tip_hooks.tip_set_validator1)
        tip_hooks.tip_set_validator1(row1);
    if (tip_hooks.tip_set_validator2)
        tip_hooks.tip_set_validator2(row2);
}

vob* tip_control(const vob* field)
{
    const vob* tip = field ? field->parent : nullptr;
    return tip ? tip->parent : nullptr;
}

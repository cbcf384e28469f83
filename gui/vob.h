// The visual-object record every panel, control, jack and module face is made
// of. Layout and style scripts write it field by field through memory views,
// so the order, widths and signedness of its fields are a script interface:
// the static_asserts at the end pin them down.
#pragma once

#include <cstddef>
#include <cstdint>

union SDL_Event;
struct SDL_Surface;
struct module_state;
struct vob;

// Vob kinds.
enum : uint32_t {
    VOB_NONE = 0,
    VOB_BOX = 1,
    VOB_BUTTON = 2,
    VOB_DIAL = 3,
    VOB_PIN = 4,
    VOB_FIELD = 5,
    VOB_JACK = 6,
    VOB_PANEL = 7,
    VOB_TOGGLE = 8,
    VOB_SCROLLER = 9,
    VOB_HOTSPOT = 10,
    VOB_DRAGGER = 11,
    VOB_ROTARY = 12,
    VOB_LEVER = 13,
    VOB_SCROLL_VIEW = 14,
};

// Actions handed to an engage handler.
enum : int {
    ENGAGE_TICK = 0,
    ENGAGE_PRESS = 1,
    ENGAGE_RELEASE = 3,
    ENGAGE_DRAG = 5,
    ENGAGE_DRAG_OUT = 6,
    ENGAGE_KEY = 7,
    ENGAGE_KEY_UP = 8,
    ENGAGE_MESSAGE = 9,
};

// engage(target, action, event): target is the vob, except for a module's
// panel, whose handler receives the module's record. The result is ignored.
using engage_fn = int (*)(void* target, int action, SDL_Event* event);
// over(vob, entering, point): point addresses two int32 (x, y) relative to the vob.
using over_fn = void (*)(vob* v, int entering, int32_t* point);
// A text field's validator, called when Return confirms the field.
using validator_fn = int (*)(vob* field);

struct vob_dial {
    float min_angle;
    float max_angle;
    int32_t pivot_x;
    int32_t pivot_y;
    float angle;
    uint32_t value;
};

struct vob_rotary {
    float min_angle;
    float max_angle;
    int32_t steps;
    int32_t pivot_x;
    int32_t pivot_y;
    float angle;
    float stepped_angle;
};

// Buttons, levers and toggles use only v_offset_loc; scroll views both.
struct vob_offset {
    int32_t v_offset_loc;
    float v_offset;
};

struct vob_field {
    validator_fn validator;
    SDL_Surface* surface;
    char* text;
    int32_t align;
};

struct vob_jack {
    int32_t jack_bus;
};

struct vob_panel {
    union {
        module_state* module;  // panel of a module
        void* panel_data;      // panel of a requester or preference tab
    };
};

// The pin (knob) of a dragger.
struct vob_pin {
    int32_t home_x;
    int32_t home_y;
    int32_t unused1;
    int32_t travel_pos;
    int32_t unused2;
    int32_t travel_length;
};

struct vob {
    int32_t* index_list;
    vob* children;  // record 0 unused; children are 1..count
    vob* parent;
    void* reserved;
    over_fn over;
    engage_fn engage;
    uint32_t kind;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint32_t count;
    uint32_t capacity;
    uint32_t color;  // RGBA, red in the top byte
    uint32_t shader;
    uint32_t texture;
    int32_t tex_u;
    int32_t tex_v;
    int32_t tex_width;
    int32_t tex_height;
    uint32_t rgba_loc;
    uint32_t tex_loc;
    uint32_t mvp_loc;
    uint32_t vao;
    uint32_t vbo;
    uint32_t visible;
    uint32_t id;
    int32_t state;
    uint32_t style;
    union {
        vob_dial dial;
        vob_rotary rotary;
        vob_offset offset;  // button, lever, toggle, scroll view
        vob_field field;
        vob_jack jack;
        vob_panel panel;
        vob_pin pin;
    };
};

static_assert(offsetof(vob, index_list) == 0);
static_assert(offsetof(vob, children) == 8);
static_assert(offsetof(vob, parent) == 16);
static_assert(offsetof(vob, reserved) == 24);
static_assert(offsetof(vob, over) == 32);
static_assert(offsetof(vob, engage) == 40);
static_assert(offsetof(vob, kind) == 48);
static_assert(offsetof(vob, x) == 52);
static_assert(offsetof(vob, height) == 64);
static_assert(offsetof(vob, count) == 68);
static_assert(offsetof(vob, capacity) == 72);
static_assert(offsetof(vob, color) == 76);
static_assert(offsetof(vob, texture) == 84);
static_assert(offsetof(vob, tex_u) == 88);
static_assert(offsetof(vob, tex_height) == 100);
static_assert(offsetof(vob, rgba_loc) == 104);
static_assert(offsetof(vob, vbo) == 120);
static_assert(offsetof(vob, visible) == 124);
static_assert(offsetof(vob, id) == 128);
static_assert(offsetof(vob, state) == 132);
static_assert(offsetof(vob, style) == 136);
static_assert(offsetof(vob, dial) == 144);
static_assert(offsetof(vob, dial) + offsetof(vob_dial, value) == 164);
static_assert(offsetof(vob, rotary) + offsetof(vob_rotary, stepped_angle) == 168);
static_assert(offsetof(vob, field) + offsetof(vob_field, surface) == 152);
static_assert(offsetof(vob, field) + offsetof(vob_field, text) == 160);
static_assert(offsetof(vob, field) + offsetof(vob_field, align) == 168);
static_assert(offsetof(vob, offset) + offsetof(vob_offset, v_offset) == 148);
static_assert(offsetof(vob, jack) == 144);
static_assert(offsetof(vob, panel) == 144);
static_assert(offsetof(vob, pin) + offsetof(vob_pin, travel_pos) == 156);
static_assert(offsetof(vob, pin) + offsetof(vob_pin, travel_length) == 164);
static_assert(sizeof(vob) == 176);

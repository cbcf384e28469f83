// The pointer rules fed with SDL events over a small cabinet of real vobs:
// a module face with one control of every kind, a real matrix column and a
// jack, and a jack panel. The display maps window pixels onto the cabinet
// at two cabinet units per pixel, so every rule that converts a position is
// seen converting it.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/cabinet.h"
#include "app/pointer.h"
#include "app/wires.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "engine/wiring.h"
#include "gui/display.h"
#include "gui/vobs.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double FULL = 4294967295.0;

struct call {
    vob* v;
    int action;
    int32_t x, y;  // the event's position as the handler saw it
};
std::vector<call> calls;

int record(void* t, int action, SDL_Event* e)
{
    const bool motion = e->type == SDL_MOUSEMOTION;
    calls.push_back({static_cast<vob*>(t), action, motion ? e->motion.x : e->button.x,
                     motion ? e->motion.y : e->button.y});
    return 0;
}

// A lever's handler flips its state on a drag, as the modules' do.
int flip_lever(void* t, int action, SDL_Event* e)
{
    record(t, action, e);
    if (action == ENGAGE_DRAG) {
        vob* v = static_cast<vob*>(t);
        v->state = 1 - v->state;
    }
    return 0;
}

std::vector<vob*> reset_controls;
void note_init_control(vob* control) { reset_controls.push_back(control); }

int refreshes_plain = 0, refreshes_projection = 0;
void note_refresh(bool projection) { ++(projection ? refreshes_projection : refreshes_plain); }

enum : int {
    C_DIAL = 1,
    C_ROTARY,
    C_BUTTON,
    C_TOGGLE,
    C_LEVER,
    C_HOTSPOT,
    C_COLUMN,  // a matrix column (upper), control id 7
    C_JACK,
    C_PLAIN_LEVER,  // a lever without a handler
    C_COUNT = C_PLAIN_LEVER,
};

class Pointer : public ::testing::Test {
protected:
    display d{};
    vob cab{};
    vob cab_children[4]{};
    vob face_children[C_COUNT + 1]{};
    vob panel_children[5]{};
    module_state mod{};
    vob& face = cab_children[1];
    vob& panel = cab_children[2];

    void SetUp() override
    {
        calls.clear();
        reset_controls.clear();
        refreshes_plain = refreshes_projection = 0;
        keymod = 0;
        zoomdial = 0;
        dial_level = DIAL_LEVEL_MAX;
        target = nullptr;
        wire = nullptr;
        make_buses(64);
        init_summing();
        request_bus(3);  // the module jacks' buses 44 and 45
        request_bus(4);
        reset_adds();
        make_wires();

        // Window 1000 x 600 showing 2000 cabinet units across, eye at
        // (1000, 600): window (x, y) is cabinet (2x, 2y).
        fill_display_slots(&d);
        set_window_size(&d, 1000, 600);
        d.view_width = 2000;
        d.view_height = 1200;
        d.eye_x = 1000;
        d.eye_y = 600;
        pointer_setup(&d, note_refresh);

        cab.kind = VOB_PANEL;
        cab.width = 6016;
        cab.height = 3616;
        cab.children = cab_children;
        cab.capacity = 4;
        cab.count = 2;
        focus_panel = &cab;

        face = vob{};
        face.kind = VOB_PANEL;
        face.x = 100;
        face.y = 50;
        face.width = 600;
        face.height = 900;
        face.parent = &cab;
        face.children = face_children;
        face.capacity = C_COUNT + 1;
        face.count = C_COUNT;
        face.panel.module = &mod;
        mod.face = &face;
        mod.ops.init_control = note_init_control;

        put(C_DIAL, VOB_DIAL, 10, 10, 40, 40);
        face_children[C_DIAL].dial.min_angle = (float)(1.25 * PI);
        face_children[C_DIAL].dial.max_angle = (float)(2.75 * PI);
        face_children[C_DIAL].dial.angle = face_children[C_DIAL].dial.min_angle;
        put(C_ROTARY, VOB_ROTARY, 60, 10, 40, 40);
        face_children[C_ROTARY].rotary.min_angle = (float)PI;
        face_children[C_ROTARY].rotary.max_angle = (float)(2 * PI);
        face_children[C_ROTARY].rotary.steps = 5;
        face_children[C_ROTARY].rotary.angle = (float)PI;
        face_children[C_ROTARY].rotary.stepped_angle = (float)PI;
        put(C_BUTTON, VOB_BUTTON, 110, 10, 30, 30);
        put(C_TOGGLE, VOB_TOGGLE, 150, 10, 20, 40);
        put(C_LEVER, VOB_LEVER, 180, 10, 20, 40);
        face_children[C_LEVER].engage = flip_lever;
        put(C_HOTSPOT, VOB_HOTSPOT, 210, 10, 50, 50);
        put(C_COLUMN, VOB_DRAGGER, 10, 100, 20, 720);
        make_matrix_column(&face, C_COLUMN, false);
        vob* pin = &face_children[C_COLUMN].children[1];
        pin->pin.home_x = pin->x = -8;
        pin->pin.home_y = pin->y = -12;
        pin->width = pin->height = 32;
        pin->pin.travel_length = 541;
        set_upper_connection(&face, C_COLUMN, 0);
        put(C_JACK, VOB_JACK, 300, 300, 32, 32);
        face_children[C_JACK].id = 3;
        face_children[C_JACK].jack.jack_bus = 44;
        put(C_PLAIN_LEVER, VOB_LEVER, 400, 10, 20, 40);
        face_children[C_PLAIN_LEVER].engage = nullptr;

        // A jack panel (no module): jacks 16 (bus 5), 17 (bus 30), and the
        // slot-0 module jack, whose number is 0.
        panel = vob{};
        panel.kind = VOB_PANEL;
        panel.x = 1000;
        panel.y = 50;
        panel.width = 400;
        panel.height = 400;
        panel.parent = &cab;
        panel.children = panel_children;
        panel.capacity = 5;
        panel.count = 4;
        const int32_t ids[] = {0, 16, 17, 0, 18}, buses[] = {0, 5, 30, 45, 6};
        for (int i = 1; i <= 4; ++i) {
            vob& j = panel_children[i];
            j = vob{};
            j.kind = VOB_JACK;
            j.x = 20 + 80 * (i - 1);
            j.y = 20;
            j.width = j.height = 32;
            j.id = (uint32_t)ids[i];
            j.jack.jack_bus = buses[i];
            j.parent = &panel;
        }
    }

    void TearDown() override
    {
        free_wires();
        free_buses();
        free_matrix_column(&face, C_COLUMN);
        focus_panel = nullptr;
        target = nullptr;
        keymod = 0;
    }

    void put(int i, uint32_t kind, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        vob& c = face_children[i];
        c = vob{};
        c.kind = kind;
        c.x = x;
        c.y = y;
        c.width = w;
        c.height = h;
        c.id = (uint32_t)i;
        c.parent = &face;
        c.engage = record;
    }
    vob* control(int i) { return &face_children[i]; }

    // Cabinet (x, y) as a window position; the fixture's scale is 2.
    static int32_t wx(int32_t cx) { return cx / 2; }

    void press(int32_t cx, int32_t cy, uint8_t button = SDL_BUTTON_LEFT)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = button;
        e.button.x = wx(cx);
        e.button.y = wx(cy);
        pointer_press(&e);
    }
    void move(int32_t cx, int32_t cy, int32_t xrel = 0, int32_t yrel = 0)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.state = SDL_BUTTON_LMASK;
        e.motion.x = wx(cx);
        e.motion.y = wx(cy);
        e.motion.xrel = xrel;
        e.motion.yrel = yrel;
        pointer_drag(&e);
    }
    void release(int32_t cx, int32_t cy, uint8_t button = SDL_BUTTON_LEFT)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONUP;
        e.button.button = button;
        e.button.x = wx(cx);
        e.button.y = wx(cy);
        pointer_release(&e);
    }
    // The cabinet centre of a control of the face.
    void centre(int i, int32_t* x, int32_t* y)
    {
        const vob* c = control(i);
        *x = face.x + c->x + c->width / 2;
        *y = face.y + c->y + c->height / 2;
    }
    int count_actions(vob* v, int action)
    {
        int n = 0;
        for (const call& c : calls)
            n += c.v == v && c.action == action;
        return n;
    }
};

// ---- dials ----

// The pointer angle about the dial's centre, from the mapping's own
// definition computed in double: clockwise from pi (straight down) through
// 2 pi (straight up). Expected values allow the single-precision angle
// (a few units in 2^10, see the probe straight above).
TEST_F(Pointer, DialFollowsThePointerAngle)
{
    struct row {
        int32_t dx, dy;  // pointer from the centre, cabinet units (even: the scale is 2)
        double expected;
    } rows[] = {
        {0, -40, FULL / 2},                       // straight above: half way
        {40, 0, (2.5 - 1.25) / 1.5 * FULL},       // right: 2.5 pi
        {-40, 0, (1.5 - 1.25) / 1.5 * FULL},      // left: 1.5 pi
        {-2, 40, 0},                              // below, left of the stops: min
        {2, 40, FULL},                            // below, right of the stops: max
        {40, -40, (2.25 - 1.25) / 1.5 * FULL},    // upper right: 2.25 pi
    };
    int32_t cx, cy;
    centre(C_DIAL, &cx, &cy);
    for (const row& r : rows) {
        calls.clear();
        press(cx, cy);
        ASSERT_EQ(target, control(C_DIAL));
        move(cx + r.dx, cy + r.dy);
        EXPECT_NEAR((double)control(C_DIAL)->dial.value, r.expected, 1024.0)
            << "pointer at " << r.dx << ", " << r.dy;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].action, ENGAGE_DRAG);
        release(cx, cy);
        EXPECT_EQ(target, nullptr);
    }
}

TEST_F(Pointer, DialValueOfAnAngleIsTheDoubleFraction)
{
    // The mapping's own figure for the float angles: the fraction of the
    // float range, in double.
    vob* dial = control(C_DIAL);
    const float two_pi = (float)(2 * PI);
    const double lo = dial->dial.min_angle, hi = dial->dial.max_angle;
    EXPECT_EQ(dial_value_of_angle(dial, two_pi), (uint32_t)(((double)two_pi - lo) / (hi - lo) * FULL));
    EXPECT_NEAR((double)dial_value_of_angle(dial, two_pi), FULL / 2, 1024.0);
    EXPECT_EQ(dial_value_of_angle(dial, dial->dial.min_angle), 0u);
    EXPECT_EQ(dial_value_of_angle(dial, dial->dial.max_angle), 4294967295u);
    EXPECT_EQ(dial_value_of_angle(dial, 100.0f), 4294967295u);
    EXPECT_EQ(dial_value_of_angle(dial, -100.0f), 0u);
}

TEST_F(Pointer, ShiftDragTurnsByVerticalMotionAndStopsAtTheEnds)
{
    vob* dial = control(C_DIAL);
    int32_t cx, cy;
    centre(C_DIAL, &cx, &cy);
    keymod = 0x1;
    press(cx, cy);
    // Up by 100 pixels: the angle rises by 100 / 1024 from min.
    move(cx, cy, 0, -100);
    const double turned = 100.0 / 1024.0;
    EXPECT_NEAR((double)dial->dial.value, turned / (1.5 * PI) * FULL, 1024.0);
    EXPECT_NEAR(dial->dial.angle, 1.25 * PI + turned, 1e-5);
    // Far past the top stop: the full value, never wrapped.
    for (int i = 0; i < 20; ++i)
        move(cx, cy, 0, -500);
    EXPECT_EQ(dial->dial.value, 4294967295u);
    EXPECT_FLOAT_EQ(dial->dial.angle, dial->dial.max_angle);
    // And far past the bottom stop: 0.
    for (int i = 0; i < 40; ++i)
        move(cx, cy, 0, 500);
    EXPECT_EQ(dial->dial.value, 0u);
    EXPECT_EQ(count_actions(dial, ENGAGE_DRAG), 61);
    release(cx, cy);
}

TEST_F(Pointer, ZoomDialStepsAre64BitAndClamped)
{
    struct row {
        uint32_t value;
        int32_t yrel;
        int level;
        uint32_t expected;
    } rows[] = {
        {0x80000000u, 1, 22, 0x80000000u - (1u << 22)},  // down one pixel: 1/1024 less
        {0x80000000u, -1, 22, 0x80000000u + (1u << 22)},  // up one pixel: 1/1024 more
        {0x80000000u, 600, 22, 0},             // 600 << 22 does not fit 32 bits
        {0x80000000u, -600, 22, 4294967295u},  // nor upward
        {100, 5, 0, 95},
        {100, 200, 0, 0},
        {4294967290u, -10, 0, 4294967295u},
        {7, 0, 22, 7},
        {0x80000000u, 2000000000, 22, 0},  // the largest motions stay in 64 bits
        {0x80000000u, -2000000000, 22, 4294967295u},
    };
    for (const row& r : rows)
        EXPECT_EQ(zoom_dial_value(r.value, r.yrel, r.level), r.expected)
            << r.value << " " << r.yrel << " " << r.level;

    // Through a drag: the dial follows vertical motion only.
    vob* dial = control(C_DIAL);
    zoomdial = 1;
    dial->dial.value = 0x80000000u;
    int32_t cx, cy;
    centre(C_DIAL, &cx, &cy);
    press(cx, cy);
    move(cx + 300, cy + 300, 50, 600);
    EXPECT_EQ(dial->dial.value, 0u);
    move(cx, cy, 0, -3);
    EXPECT_EQ(dial->dial.value, 3u << 22);
    dial_level = 10;
    move(cx, cy, 0, -1);
    EXPECT_EQ(dial->dial.value, (3u << 22) + 1024u);
    release(cx, cy);
}

// ---- rotary switches ----

TEST_F(Pointer, RotarySwitchSnapsToItsStepsAndKeepsTheSnapOnRelease)
{
    vob* sw = control(C_ROTARY);
    int32_t cx, cy;
    centre(C_ROTARY, &cx, &cy);
    // 5 steps over pi..2 pi: pi/4 apart.
    struct row {
        int32_t dx, dy;
        double angle, stepped;
    } rows[] = {
        {-40, 0, 1.5 * PI, 1.5 * PI},  // left: exactly a step
        {-40, -16, 1.5 * PI + std::atan2(16.0, 40.0), 1.5 * PI},  // a little up: still that step
        {-40, -40, 1.75 * PI, 1.75 * PI},
        {0, -40, 2 * PI, 2 * PI},         // straight up: the top stop
        {40, 0, 2 * PI, 2 * PI},          // right is 2.5 pi: limited to the stop
        {-2, 40, PI + std::atan2(2.0, 40.0), PI},  // just left of straight down
    };
    for (const row& r : rows) {
        press(cx, cy);
        move(cx + r.dx, cy + r.dy);
        EXPECT_NEAR(sw->rotary.angle, r.angle, 1e-5) << r.dx << ", " << r.dy;
        EXPECT_NEAR(sw->rotary.stepped_angle, r.stepped, 1e-5) << r.dx << ", " << r.dy;
        release(cx, cy);
        EXPECT_EQ(sw->rotary.angle, sw->rotary.stepped_angle);
    }
    // Shift: 102.4 pixels of motion turn it by one radian.
    keymod = 0x1;
    sw->rotary.angle = sw->rotary.stepped_angle = (float)PI;
    press(cx, cy);
    move(cx, cy, 0, -82);  // + 0.80 rad: past half a step, one step
    EXPECT_NEAR(sw->rotary.angle, PI + 82 / 102.4, 1e-5);
    EXPECT_NEAR(sw->rotary.stepped_angle, 1.25 * PI, 1e-5);
    release(cx, cy);
    EXPECT_NEAR(sw->rotary.angle, 1.25 * PI, 1e-5);
    EXPECT_EQ(count_actions(sw, ENGAGE_DRAG), 7);
}

// ---- buttons, toggles, levers, hotspots ----

TEST_F(Pointer, ButtonIsHeldByItsOwnCircle)
{
    vob* b = control(C_BUTTON);
    int32_t cx, cy;
    centre(C_BUTTON, &cx, &cy);
    press(cx, cy);
    EXPECT_EQ(b->state, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action, ENGAGE_PRESS);
    // The press position reaches the handler relative to the button.
    EXPECT_EQ(calls[0].x, 14);
    EXPECT_EQ(calls[0].y, 14);
    move(cx + 12, cy);  // inside (r = 15): nothing
    move(cx + 16, cy);  // outside: one drag-out
    move(cx + 30, cy + 30);
    move(cx, cy + 16);
    EXPECT_EQ(b->state, 0);
    move(cx - 10, cy + 10);  // back inside: one drag
    move(cx, cy);
    EXPECT_EQ(b->state, 1);
    release(cx, cy);
    EXPECT_EQ(b->state, 0);
    std::vector<int> actions;
    for (const call& c : calls)
        actions.push_back(c.action);
    EXPECT_EQ(actions, (std::vector<int>{ENGAGE_PRESS, ENGAGE_DRAG_OUT, ENGAGE_DRAG, ENGAGE_RELEASE}));
}

TEST_F(Pointer, ToggleMovesPast16UnitsEitherWay)
{
    vob* t = control(C_TOGGLE);
    int32_t cx, cy;
    centre(C_TOGGLE, &cx, &cy);
    press(cx, cy);
    EXPECT_TRUE(calls.empty());
    move(cx - 10, cy);
    move(cx + 16, cy);  // 16 is still the middle
    EXPECT_TRUE(calls.empty());
    move(cx - 20, cy);
    EXPECT_EQ(t->state, 1);
    move(cx - 30, cy + 4);
    EXPECT_EQ(count_actions(t, ENGAGE_DRAG), 1);
    move(cx + 4, cy + 18);  // the larger travel is downward: position 2
    EXPECT_EQ(t->state, 2);
    move(cx, cy);
    EXPECT_EQ(t->state, 0);
    release(cx, cy);
    EXPECT_EQ(count_actions(t, ENGAGE_DRAG), 3);
    EXPECT_EQ(count_actions(t, ENGAGE_RELEASE), 1);
}

TEST_F(Pointer, LeverMovesOnlyTowardTheOtherPosition)
{
    vob* l = control(C_LEVER);
    int32_t cx, cy;
    centre(C_LEVER, &cx, &cy);
    press(cx, cy);
    EXPECT_EQ(count_actions(l, ENGAGE_PRESS), 1);
    move(cx, cy - 20);  // toward 0, already 0: nothing
    EXPECT_EQ(count_actions(l, ENGAGE_DRAG), 0);
    move(cx, cy + 20);  // toward 1: the handler flips it
    EXPECT_EQ(l->state, 1);
    move(cx, cy + 30);
    EXPECT_EQ(count_actions(l, ENGAGE_DRAG), 1);
    move(cx, cy - 20);
    EXPECT_EQ(l->state, 0);
    release(cx, cy);
    EXPECT_EQ(count_actions(l, ENGAGE_DRAG), 2);
    EXPECT_EQ(count_actions(l, ENGAGE_RELEASE), 0);

    // A lever without a handler is left alone.
    vob* plain = control(C_PLAIN_LEVER);
    centre(C_PLAIN_LEVER, &cx, &cy);
    press(cx, cy);
    EXPECT_EQ(target, plain);
    move(cx, cy + 40);
    release(cx, cy);
    EXPECT_EQ(plain->state, 0);
}

TEST_F(Pointer, HotspotGetsPositionsRelativeToItself)
{
    vob* h = control(C_HOTSPOT);
    const int32_t hx = face.x + h->x, hy = face.y + h->y;
    press(hx + 10, hy + 20);
    move(hx + 30, hy + 40);
    move(hx - 50, hy + 500);  // outside it still follows
    release(hx + 44, hy + 2);
    ASSERT_EQ(calls.size(), 4u);
    const int actions[] = {ENGAGE_PRESS, ENGAGE_DRAG, ENGAGE_DRAG, ENGAGE_RELEASE};
    const int32_t xs[] = {10, 30, -50, 44}, ys[] = {20, 40, 500, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].v, h);
        EXPECT_EQ(calls[i].action, actions[i]);
        EXPECT_EQ(calls[i].x, xs[i]) << i;
        EXPECT_EQ(calls[i].y, ys[i]) << i;
    }
}

// ---- matrix columns ----

TEST_F(Pointer, MatrixColumnClickAndKnobDrag)
{
    vob* column = control(C_COLUMN);
    vob* pin = &column->children[1];
    const int32_t colx = face.x + column->x, coly = face.y + column->y;
    // Clicks: the position reaches the column relative to it. (Even
    // positions: the fixture's scale is 2.) The knob sits at the top of
    // the travel for code 1, so clicks below its square hit the column.
    struct click {
        int32_t y;
        int code, knob;
    } clicks[] = {{260, 0, 268}, {318, 11, 316}, {700, 20, 541}, {100, 5, 100}};
    for (const click& c : clicks) {
        set_upper_connection(&face, C_COLUMN, 1);
        press(colx + 10, coly + c.y);
        ASSERT_EQ(target, column) << c.y;
        release(colx + 10, coly + c.y);
        EXPECT_EQ(mod.bus_code[C_COLUMN], c.code) << c.y;
        EXPECT_EQ(pin->pin.travel_pos, c.knob) << c.y;
        EXPECT_EQ(pin->y, c.knob + pin->pin.home_y);
    }
    // The knob: pressed, it follows relative motion through its zones.
    set_upper_connection(&face, C_COLUMN, 1);  // knob at the top
    ASSERT_EQ(pin->y, -12);
    press(colx + pin->x + 16, coly + pin->y + 16);
    ASSERT_EQ(target, pin);
    move(0, 0, 0, 12);  // d = 12: code 1
    EXPECT_EQ(mod.bus_code[C_COLUMN], 1);
    move(0, 0, 0, 1);  // d = 13: code 2
    EXPECT_EQ(mod.bus_code[C_COLUMN], 2);
    move(0, 0, 0, 237);  // d = 250: no bus, knob left where it is
    EXPECT_EQ(mod.bus_code[C_COLUMN], 0);
    release(0, 0);
    EXPECT_EQ(pin->y, 250 + pin->pin.home_y);
    press(colx + pin->x + 16, coly + pin->y + 16);
    ASSERT_EQ(target, pin);
    move(0, 0, 0, 20);  // d = 270: snapped to 268 on release
    release(0, 0);
    EXPECT_EQ(pin->y, 268 + pin->pin.home_y);
    press(colx + pin->x + 16, coly + pin->y + 16);
    move(0, 0, 0, -400);  // above the top: code 1, not 0
    EXPECT_EQ(mod.bus_code[C_COLUMN], 1);
    release(0, 0);
}

// ---- Alt: back to the default ----

TEST_F(Pointer, AltPressResetsTheControlInsteadOfEngagingIt)
{
    keymod = 0x100;
    int32_t cx, cy;
    centre(C_DIAL, &cx, &cy);
    press(cx, cy);
    EXPECT_EQ(target, nullptr);
    move(cx, cy - 40);  // no drag follows
    centre(C_BUTTON, &cx, &cy);
    press(cx, cy);
    EXPECT_EQ(control(C_BUTTON)->state, 0);
    // The knob: the dragger is reset, not the pin.
    vob* column = control(C_COLUMN);
    vob* pin = &column->children[1];
    press(face.x + column->x + pin->x + 16, face.y + column->y + pin->y + 16);
    // A panel, and a jack on a panel without a module: nothing.
    press(face.x + 590, face.y + 890);
    press(panel.x + 30, panel.y + 30);
    EXPECT_EQ((std::vector<vob*>{control(C_DIAL), control(C_BUTTON), column}), reset_controls);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(control(C_DIAL)->dial.value, 0u);
    EXPECT_EQ(target, nullptr);

    // A knob whose column sits outside a module's face has no module to
    // ask: nothing happens, and nothing is read through a null module.
    vob stray_children[2]{};
    vob& stray = panel_children[4];
    stray = vob{};
    stray.kind = VOB_DRAGGER;
    stray.parent = &panel;
    stray.x = 300;
    stray.y = 200;
    stray.width = 40;
    stray.height = 100;
    stray.children = stray_children;
    stray_children[1].kind = VOB_PIN;
    stray_children[1].parent = &stray;
    stray_children[1].width = stray_children[1].height = 32;
    press(panel.x + 310, panel.y + 210);
    // Nor on a face whose module is not set.
    face.panel.module = nullptr;
    centre(C_DIAL, &cx, &cy);
    press(cx, cy);
    EXPECT_EQ(reset_controls.size(), 3u);
    EXPECT_EQ(target, nullptr);
}

// ---- the view ----

TEST_F(Pointer, DragOnAPanelPansOrZooms)
{
    press(face.x + 590, face.y + 890);  // the face itself, no control there
    ASSERT_EQ(target, &face);
    move(0, 0, 10, -5);
    // 10 pixels at 2 cabinet units per pixel.
    EXPECT_FLOAT_EQ(d.eye_x, 1000 - 20);
    EXPECT_FLOAT_EQ(d.eye_y, 600 + 10);
    EXPECT_EQ(refreshes_plain, 1);
    release(0, 0);

    keymod = 0x40;
    press(5000, 3000);  // the cabinet
    ASSERT_EQ(target, &cab);
    move(0, 0, 3, 50);
    EXPECT_EQ(d.zoom_mode, ZOOM_MEDIUM);
    EXPECT_FLOAT_EQ(d.view_height, 1200 - 100);
    EXPECT_EQ(refreshes_projection, 1);
    release(0, 0);

    // Without an engaged target a drag does nothing.
    move(0, 0, 40, 40);
    EXPECT_EQ(refreshes_plain + refreshes_projection, 2);
}

TEST_F(Pointer, OnlyLeftAndRightButtonsPressAndRelease)
{
    int32_t cx, cy;
    centre(C_BUTTON, &cx, &cy);
    press(cx, cy, SDL_BUTTON_MIDDLE);
    EXPECT_EQ(target, nullptr);
    press(cx, cy, SDL_BUTTON_RIGHT);
    EXPECT_EQ(target, control(C_BUTTON));
    // A second press while one is engaged is ignored.
    centre(C_DIAL, &cx, &cy);
    press(cx, cy);
    EXPECT_EQ(target, control(C_BUTTON));
    release(cx, cy, SDL_BUTTON_MIDDLE);
    EXPECT_EQ(target, control(C_BUTTON));
    release(cx, cy, SDL_BUTTON_RIGHT);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(count_actions(control(C_BUTTON), ENGAGE_RELEASE), 1);
    // Outside the cabinet: no target.
    press(7000, 100);
    EXPECT_EQ(target, nullptr);
}

// ---- wires ----

class Wires : public Pointer {
protected:
    vob* panel_jack(int i) { return &panel_children[i]; }
    // The centre of a panel jack in cabinet units.
    int32_t jx(int i) { return panel.x + panel_children[i].x + 16; }
    int32_t jy(int i) { return panel.y + panel_children[i].y + 16; }
    // The buses wired to bus r.
    static std::vector<int> listed(int r)
    {
        std::vector<int> v;
        for (int i = 1; i < ADDS_ROW && adds[r][i] != 0; ++i)
            v.push_back(adds[r][i]);
        std::sort(v.begin(), v.end());
        return v;
    }
    int used()
    {
        int n = 0;
        for (int i = 0; i < NWIRES; ++i)
            n += wires[i].jack_vob_a != nullptr;
        return n;
    }
};

TEST_F(Wires, PlugFromOneJackToAnother)
{
    press(jx(1) + 4, jy(1) - 6);
    ASSERT_NE(wire, nullptr);
    wire_record* w = &wires[0];
    EXPECT_EQ(wire, w);
    EXPECT_EQ(w->jack_a, 16);
    EXPECT_EQ(w->jack_vob_a, panel_jack(1));
    EXPECT_EQ(w->bus_a, 5);
    EXPECT_EQ(w->jack_vob_b, nullptr);
    EXPECT_EQ(panel_jack(1)->state, 1);
    EXPECT_FLOAT_EQ(w->line.x1, (float)jx(1));
    EXPECT_FLOAT_EQ(w->line.y1, (float)jy(1));
    EXPECT_FLOAT_EQ(w->line.x2, (float)(jx(1) + 4));
    EXPECT_FLOAT_EQ(w->line.y2, (float)(jy(1) - 6));
    EXPECT_EQ(jack.x, jx(1) + 4 - 16);
    EXPECT_EQ(jack.y, jy(1) - 6 - 16);
    // The loose end and the free plug follow the pointer.
    move(2000, 1200);
    EXPECT_FLOAT_EQ(w->line.x2, 2000.0f);
    EXPECT_FLOAT_EQ(w->line.y2, 1200.0f);
    EXPECT_EQ(jack.x, 1984);
    EXPECT_EQ(jack.y, 1184);
    // Dropped on jack 17 anywhere inside it: end 2 on its centre.
    release(jx(2) - 10, jy(2) + 10);
    EXPECT_EQ(wire, nullptr);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(w->jack_b, 17);
    EXPECT_EQ(w->jack_vob_b, panel_jack(2));
    EXPECT_EQ(w->bus_b, 30);
    EXPECT_EQ(panel_jack(2)->state, 1);
    EXPECT_FLOAT_EQ(w->line.x2, (float)jx(2));
    EXPECT_FLOAT_EQ(w->line.y2, (float)jy(2));
    // Its two buses are joined, both ways.
    EXPECT_EQ(listed(5), (std::vector<int>{30}));
    EXPECT_EQ(listed(30), (std::vector<int>{5}));
}

TEST_F(Wires, DropOnNothingOrOnItsOwnJackRemovesTheWire)
{
    for (int32_t drop_x : {jx(1), 5000}) {
        press(jx(1), jy(1));
        ASSERT_NE(wire, nullptr);
        release(drop_x, jy(1));
        EXPECT_EQ(used(), 0) << drop_x;
        EXPECT_EQ(wires[0].jack_a, 0);
        EXPECT_EQ(wires[0].bus_a, 0);
        EXPECT_EQ(panel_jack(1)->state, 0) << drop_x;
    }
}

TEST_F(Wires, ThePlugOfSlotZeroIsAJackLikeAnyOther)
{
    // The slot-0 module jack has number 0, the number of a free end.
    press(jx(3), jy(3));
    ASSERT_NE(wire, nullptr);
    release(jx(1), jy(1));
    EXPECT_EQ(wires[0].jack_a, 0);
    EXPECT_EQ(wires[0].jack_vob_a, panel_jack(3));
    EXPECT_EQ(wires[0].jack_vob_b, panel_jack(1));
    // Its wire is in use: the next wire takes the next record.
    press(jx(2), jy(2));
    EXPECT_EQ(wire, &wires[1]);
    release(jx(3), jy(3));
    EXPECT_EQ(wires[1].jack_vob_b, panel_jack(3));
    EXPECT_EQ(wires[1].jack_b, 0);
    // Picking up at the slot-0 jack finds the higher record.
    press(jx(3), jy(3));
    EXPECT_EQ(wire, &wires[1]);
    EXPECT_EQ(wires[1].jack_vob_a, panel_jack(2));
    EXPECT_EQ(panel_jack(3)->state, 1);  // wire 0 still plugged there
    release(5000, 3000);
    EXPECT_EQ(used(), 1);
    EXPECT_EQ(panel_jack(2)->state, 0);
}

TEST_F(Wires, PickingUpTakesTheHigherRecordAndTheJackStaysPlugged)
{
    // Wire 0 from 16 to 17, wire 1 from 17 to the module jack (bus 44).
    press(jx(1), jy(1));
    release(jx(2), jy(2));
    press(jx(2), jy(2) + 2);
    ASSERT_EQ(wire, &wires[0]) << "one wire there: picked up by its end B";
    release(jx(2), jy(2));
    ASSERT_EQ(wires[0].jack_vob_b, panel_jack(2)) << "and plugged back";
    vob* mj = control(C_JACK);
    const int32_t mx = face.x + mj->x + 16, my = face.y + mj->y + 16;
    // A second wire from 17: 17 is plugged, so a press there picks up; start
    // at the module jack instead and drop on 17.
    press(mx, my);
    ASSERT_EQ(wire, &wires[1]);
    release(jx(2), jy(2));
    ASSERT_EQ(wires[1].jack_vob_b, panel_jack(2));
    EXPECT_EQ(listed(5), (std::vector<int>{30, 44}));
    EXPECT_EQ(listed(44), (std::vector<int>{5, 30}));

    // Now 17 holds both; the press takes record 1, whose far end (the
    // module jack) stays plugged as its end A.
    press(jx(2) + 6, jy(2));
    ASSERT_EQ(wire, &wires[1]);
    EXPECT_EQ(wires[1].jack_vob_a, mj);
    EXPECT_EQ(wires[1].jack_a, 3);
    EXPECT_EQ(wires[1].bus_a, 44);
    EXPECT_FLOAT_EQ(wires[1].line.x1, (float)mx);
    EXPECT_FLOAT_EQ(wires[1].line.y1, (float)my);
    EXPECT_EQ(wires[1].jack_vob_b, nullptr);
    EXPECT_EQ(wires[1].jack_b, 0);
    EXPECT_FLOAT_EQ(wires[1].line.x2, (float)(jx(2) + 6));
    EXPECT_EQ(panel_jack(2)->state, 1) << "wire 0 still uses 17";
    EXPECT_EQ(mj->state, 1);
    // While it hangs from the module jack, only wire 0 joins buses.
    EXPECT_EQ(listed(5), (std::vector<int>{30}));
    EXPECT_EQ(listed(30), (std::vector<int>{5}));
    EXPECT_EQ(listed(44), (std::vector<int>{}));
    release(5000, 3000);
    EXPECT_EQ(used(), 1);
    EXPECT_EQ(mj->state, 0);
    EXPECT_EQ(panel_jack(2)->state, 1);

    // Picked up by end A (jack 16): 17 becomes end A, 16 is free.
    press(jx(1), jy(1));
    ASSERT_EQ(wire, &wires[0]);
    EXPECT_EQ(wires[0].jack_vob_a, panel_jack(2));
    EXPECT_EQ(wires[0].jack_a, 17);
    EXPECT_EQ(wires[0].bus_a, 30);
    EXPECT_FLOAT_EQ(wires[0].line.x1, (float)jx(2));
    EXPECT_EQ(panel_jack(1)->state, 0);
    release(jx(3), jy(3));
    EXPECT_EQ(wires[0].jack_vob_b, panel_jack(3));
}

TEST_F(Wires, AllRecordsInUseStartNothing)
{
    for (int i = 0; i < NWIRES; ++i) {
        wires[i].jack_vob_a = panel_jack(1);
        wires[i].jack_vob_b = panel_jack(2);
        wires[i].jack_a = 16;
        wires[i].jack_b = 17;
    }
    press(jx(4), jy(4));
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(wire, nullptr);
    EXPECT_EQ(panel_jack(4)->state, 0);
    release(jx(4), jy(4));
}

}  // namespace

// ---- modal panels ----

namespace {

class Modal : public Pointer {
protected:
    vob req{};
    vob req_children[5]{};

    void SetUp() override
    {
        Pointer::SetUp();
        // A requester in window pixels: the pixel view makes cabinet units
        // equal pixels (eye at the window centre, view_width = win_width).
        d.view_width = 1000;
        d.view_height = 600;
        d.eye_x = 500;
        d.eye_y = 300;
        req.kind = VOB_PANEL;
        req.x = 100;
        req.y = 100;
        req.width = 400;
        req.height = 300;
        req.children = req_children;
        req.capacity = 5;
        req.count = 4;
        const uint32_t kinds[] = {0, VOB_BUTTON, VOB_SCROLLER, VOB_DIAL, VOB_SCROLL_VIEW};
        for (int i = 1; i <= 4; ++i) {
            vob& c = req_children[i];
            c.kind = kinds[i];
            c.x = 50 * i;
            c.y = 20;
            c.width = c.height = 40;
            c.parent = &req;
            c.engage = record;
        }
        focus_panel = &req;
    }
    SDL_Event event(uint32_t type, int32_t x, int32_t y, uint32_t window = 0)
    {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = x;
            e.motion.y = y;
            e.motion.state = SDL_BUTTON_LMASK;
            e.motion.windowID = window;
        } else {
            e.button.x = x;
            e.button.y = y;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.windowID = window;
        }
        return e;
    }
};

TEST_F(Modal, ButtonsScrollersAndOtherKinds)
{
    for (int show : {1, 3}) {
        calls.clear();
        // The button at window (150 + 20, 120 + 20), its centre.
        SDL_Event e = event(SDL_MOUSEBUTTONDOWN, 170, 140);
        pointer_modal_press(&e, show);
        ASSERT_EQ(target, &req_children[1]);
        EXPECT_EQ(req_children[1].state, 0);  // the handler decides
        // Every motion sends: inside a drag, outside (r = 20) a drag-out.
        for (int32_t x : {175, 190, 200, 170}) {
            e = event(SDL_MOUSEMOTION, x, 140);
            pointer_modal_drag(&e, show);
        }
        e = event(SDL_MOUSEBUTTONUP, 170, 140);
        pointer_modal_release(&e, show);
        EXPECT_EQ(target, nullptr);
        std::vector<int> actions;
        for (const call& c : calls)
            actions.push_back(c.action);
        EXPECT_EQ(actions, (std::vector<int>{ENGAGE_PRESS, ENGAGE_DRAG, ENGAGE_DRAG_OUT,
                                             ENGAGE_DRAG_OUT, ENGAGE_DRAG, ENGAGE_RELEASE}))
            << show;
        EXPECT_EQ(calls[0].x, 20);
        EXPECT_EQ(calls[0].y, 20);
    }
    // A scroller gets no press but every drag; a dial gets nothing; a
    // scroll view gets the press.
    calls.clear();
    SDL_Event e = event(SDL_MOUSEBUTTONDOWN, 210, 130);
    pointer_modal_press(&e, 1);
    ASSERT_EQ(target, &req_children[2]);
    e = event(SDL_MOUSEMOTION, 210, 180);
    pointer_modal_drag(&e, 1);
    e = event(SDL_MOUSEBUTTONUP, 210, 180);
    pointer_modal_release(&e, 1);
    e = event(SDL_MOUSEBUTTONDOWN, 260, 130);
    pointer_modal_press(&e, 1);
    pointer_modal_release(&e, 1);
    e = event(SDL_MOUSEBUTTONDOWN, 310, 130);
    pointer_modal_press(&e, 1);
    pointer_modal_release(&e, 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].v, &req_children[2]);
    EXPECT_EQ(calls[0].action, ENGAGE_DRAG);
    EXPECT_EQ(calls[1].v, &req_children[4]);
    EXPECT_EQ(calls[1].action, ENGAGE_PRESS);
}

TEST_F(Modal, TheRequestersConvertThePreferencesDoNot)
{
    // Zoomed out to 2 units per pixel: a requester's press converts, a
    // preferences press is taken as it comes.
    d.view_width = 2000;
    d.eye_x = 1000;
    d.eye_y = 600;
    SDL_Event e = event(SDL_MOUSEBUTTONDOWN, 85, 70);  // cabinet (170, 140)
    pointer_modal_press(&e, 2);
    EXPECT_EQ(target, &req_children[1]);
    pointer_modal_release(&e, 2);
    e = event(SDL_MOUSEBUTTONDOWN, 85, 70);
    pointer_modal_press(&e, 3);
    EXPECT_EQ(target, nullptr);
    e = event(SDL_MOUSEBUTTONDOWN, 170, 140);
    pointer_modal_press(&e, 3);
    EXPECT_EQ(target, &req_children[1]);
    pointer_modal_release(&e, 3);
}

TEST_F(Modal, EventsAreTakenOnlyFromThePanelsWindow)
{
    // Without a video window the main window's id is 0.
    prefs_window_id = 7;
    struct row {
        int show;
        uint32_t window;
        bool taken;
    } rows[] = {{1, 0, true}, {1, 7, false}, {2, 0, true}, {2, 7, false}, {3, 7, true}, {3, 0, false}};
    for (const row& r : rows)
        for (uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEMOTION, SDL_MOUSEWHEEL}) {
            SDL_Event e{};
            e.type = type;
            if (type == SDL_MOUSEWHEEL)
                e.wheel.windowID = r.window;
            else if (type == SDL_MOUSEMOTION)
                e.motion.windowID = r.window;
            else
                e.button.windowID = r.window;
            EXPECT_EQ(modal_event_window(&e, r.show), r.taken) << r.show << " " << r.window << " " << type;
        }
    // Before the preferences window exists nothing is taken for it.
    prefs_window_id = 0;
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    EXPECT_FALSE(modal_event_window(&e, 3));
}

}  // namespace

// Pointer press, drag and release in the cabinet and in the modal panels.
#include "app/pointer.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdint>

#include "app/cabinet.h"
#include "app/wires.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "engine/wiring.h"
#include "gui/display.h"
#include "gui/vobs.h"

// Turns mouse presses, drags and releases into changes of vob state and calls of the vobs' engage
// functions. A press searches from focus_panel and keeps the vob found in target; later drags act
// on that vob, and a release clears target before it dispatches. Jacks go their own way: the press
// puts a wire record in wire, the drag moves its loose end, and the drop plugs it in or frees it.
// pointer_setup has to run first, because without a display window pixels are taken as they are.
// The modal functions share target but serve fewer kinds.
vob* target = nullptr;
int32_t mouseX = 0;
int32_t mouseY = 0;
wire_record* wire = nullptr;
vob* focus_panel = nullptr;
int zoomdial = 0;
// At the top level of 22 a pixel is worth 2^22, so 1024 pixels of travel cover the whole 32-bit
// range.
int dial_level = DIAL_LEVEL_MAX;
uint32_t prefs_window_id = 0;

namespace {

constexpr uint16_t HELD_SHIFT = 0x3;  // either Shift bit of the loop's copy
constexpr uint16_t HELD_CTRL = 0x40;
constexpr uint16_t HELD_ALT = 0x100;
constexpr double PI = 3.14159265358979323846;
constexpr float FULL_TURN = (float)(2.0 * PI);
// A toggle or lever moves once the pointer is this far from the press.
constexpr int32_t SWITCH_THRESHOLD = 16;

// Null until pointer_setup. Until then positions stay in window pixels, lines are not recalculated
// and dragging the view does nothing.
display* view = nullptr;
void (*refresh)(bool projection) = nullptr;

void refresh_camera(bool projection)
{
    if (refresh)
        refresh(projection);
}

int engage(vob* v, int action, SDL_Event* e)
{
    // A vob without an engage function counts as answering 0, so callers need no test of their
    // own.
    return v->engage ? v->engage(v, action, e) : 0;
}

bool left_or_right(const SDL_Event* e)
{
    return e->button.button == SDL_BUTTON_LEFT || e->button.button == SDL_BUTTON_RIGHT;
}

// The pointer position of a motion or button event in cabinet units.
void cabinet_point(const SDL_Event* e, int32_t* x, int32_t* y)
{
    if (e->type == SDL_MOUSEMOTION) {
        *x = e->motion.x;
        *y = e->motion.y;
    } else {
        *x = e->button.x;
        *y = e->button.y;
    }
    if (view)
        screen2cabinet_coords(view, x, y);
}

// A point relative to a vob's centre (its cabinet position plus half its
// width and height, integer halves).
void from_centre(const vob* v, int32_t x, int32_t y, int32_t* px, int32_t* py)
{
    int32_t vx = 0, vy = 0;
    get_pos(v, &vx, &vy);
    *px = x - (vx + v->width / 2);
    *py = y - (vy + v->height / 2);
}

bool inside_button(const vob* b, int32_t x, int32_t y)
{
    int32_t dx, dy;
    from_centre(b, x, y, &dx, &dy);
    const int64_t r = b->width / 2;
    // Squares are taken in 64 bits so that far-off points cannot overflow. The rim counts as
    // outside: with width 40, dx 20 and dy 0 the test is 400 < 400, which is false.
    return (int64_t)dx * dx + (int64_t)dy * dy < r * r;
}

void set_position(SDL_Event* e, int32_t x, int32_t y)
{
    if (e->type == SDL_MOUSEMOTION) {
        e->motion.x = x;
        e->motion.y = y;
    } else {
        e->button.x = x;
        e->button.y = y;
    }
}

// The event's position made relative to a vob.
void relative_to(SDL_Event* e, const vob* v)
{
    // The event is rewritten in place, so a second call on the same event would convert a position
    // that is already relative.
    int32_t x, y;
    cabinet_point(e, &x, &y);
    get_offset(v, &x, &y);
    set_position(e, x, y);
}

// The pointer back to a vob's centre in window pixels.
void warp_to_centre(const vob* v)
{
    if (!view)
        return;
    int32_t vx = 0, vy = 0;
    get_pos(v, &vx, &vy);
    // A vob whose centre lies at the eye lands on half_width, half_height. Both axes scale by
    // win_width / view_width, so a cabinet unit is as many pixels wide as high.
    const float x = ((float)vx + (float)(v->width / 2) - view->eye_x) / view->view_width *
                        view->win_width + view->half_width;
    const float y = ((float)vy + (float)(v->height / 2) - view->eye_y) / view->view_width *
                        view->win_width + view->half_height;
    if (view->window)
        SDL_WarpMouseInWindow(view->window, (int)x, (int)y);
}

// The toggle's and lever's d: the larger component of the pointer's travel
// since the press.
int32_t switch_travel(const SDL_Event* e)
{
    int32_t x, y;
    cabinet_point(e, &x, &y);
    // Measured from mouseX and mouseY, which pointer_press sets. A travel of dx -20, dy 10 gives
    // -20; when both are equally large, dy is taken.
    const int64_t dx = (int64_t)x - mouseX, dy = (int64_t)y - mouseY;
    return (int32_t)(dx * dx > dy * dy ? dx : dy);
}

float limited(float a, float lo, float hi)
{
    if (a < lo)
        return lo;
    if (a > hi)
        return hi;
    return a;
}

void drag_dial(vob* d, SDL_Event* e)
{
    vob_dial& dial = d->dial;
    const int32_t yrel = e->motion.yrel;
    if (keymod & HELD_SHIFT) {
        // 1024 pixels of vertical motion make one radian. Moving up gives a negative yrel and so
        // raises the angle.
        dial.angle = limited(dial.angle - (float)yrel / 1024.0f, dial.min_angle, dial.max_angle);
        dial.value = dial_value_of_angle(d, dial.angle);
    } else if (zoomdial) {
        // Works on the integer value directly, because a float angle is too coarse to tell all
        // 2^32 values apart.
        dial.value = zoom_dial_value(dial.value, yrel, dial_level);
    } else {
        int32_t x, y, px, py;
        cabinet_point(e, &x, &y);
        from_centre(d, x, y, &px, &py);
        dial.angle = limited(pointer_angle(px, py), dial.min_angle, dial.max_angle);
        dial.value = dial_value_of_angle(d, dial.angle);
    }
    // Called after the value is updated, so the engage function reads the new one.
    engage(d, ENGAGE_DRAG, e);
}

void drag_rotary(vob* sw, SDL_Event* e)
{
    vob_rotary& r = sw->rotary;
    if (keymod & HELD_SHIFT) {
        // One radian per 102.4 pixels, ten times as fast as the Shift drag of a dial. The limit to
        // the switch's range follows below for both ways of turning.
        r.angle -= (float)e->motion.yrel / 102.4f;
    } else {
        int32_t x, y, px, py;
        cabinet_point(e, &x, &y);
        from_centre(sw, x, y, &px, &py);
        r.angle = pointer_angle(px, py);
    }
    r.angle = limited(r.angle, r.min_angle, r.max_angle);
    // Two angles are kept: the free one follows the pointer during the drag, and the stepped one
    // is what pointer_release settles on.
    r.stepped_angle = rotary_stepped_angle(sw);
    engage(sw, ENGAGE_DRAG, e);
}

void drag_view(SDL_Event* e)
{
    if (!view)
        return;
    if (keymod & HELD_CTRL) {
        // Zooming changes the size of the view, so the projection has to be refreshed too; panning
        // moves just the eye.
        view->zoom(view, e->motion.xrel, e->motion.yrel);
        refresh_camera(true);
        return;
    }
    // The eye moves against the pointer, so the cabinet appears to follow it. With view_width 2000
    // and win_width 1000, 10 pixels to the right move the eye 20 units left.
    view->eye_x -= (float)e->motion.xrel * view->view_width / view->win_width;
    view->eye_y -= (float)e->motion.yrel * view->view_width / view->win_width;
    refresh_camera(false);
}

// Alt + press: the control goes back to its default.
void reset_control(vob* t)
{
    // A vob without a parent, or a panel itself, is no control and has nothing to reset.
    if (!t->parent || t->kind == VOB_PANEL)
        return;
    vob* control = t;
    vob* face = t->parent;
    // A pin sits two levels below the face, so its parent is what the module resets and its
    // grandparent is the face.
    if (t->kind == VOB_PIN) {
        control = t->parent;  // the dragger
        face = control->parent;
    }
    // Only a module's face carries a module; a pin outside one has none.
    if (!face || face->kind != VOB_PANEL || !face->panel.module)
        return;
    module_state* m = face->panel.module;
    if (m->ops.init_control)
        m->ops.init_control(control);
}


// ---- wires ----

// True when a wire other than `except` has an end plugged into `j`.
bool jack_used_by_other(const vob* j, const wire_record* except)
{
    // Several wires can share a jack, so its state may go back to 0 only when no other record
    // names it.
    for (int i = 0; i < NWIRES; ++i) {
        const wire_record* w = &wires[i];
        if (w != except && (w->jack_vob_a == j || w->jack_vob_b == j))
            return true;
    }
    return false;
}

void place_free_plug(int32_t x, int32_t y)
{
    jack.x = x - 16;
    jack.y = y - 16;
}

void loose_end_at(wire_record* w, int32_t x, int32_t y)
{
    w->line.x2 = (float)x;
    w->line.y2 = (float)y;
    // Runs after the end point is stored, since the line is calculated from it.
    if (view)
        calc_line(&w->line, view);
    place_free_plug(x, y);
}

// A press on a free jack starts a wire from it; false when all 20 are in use.
bool start_wire(vob* j, int32_t x, int32_t y)
{
    // The lowest free record is used; the search stops as soon as one is found.
    wire_record* w = nullptr;
    for (int i = 0; i < NWIRES && !w; ++i)
        if (!wire_in_use(&wires[i]))
            w = &wires[i];
    if (!w)
        return false;
    w->jack_a = (int32_t)j->id;
    w->jack_vob_a = j;
    w->bus_a = j->jack.jack_bus;
    // End B stays empty while the wire is in the hand; drop_wire fills it.
    w->jack_b = 0;
    w->jack_vob_b = nullptr;
    w->bus_b = 0;
    set_random_color(w);
    jack_centre(j, &w->line.x1, &w->line.y1);
    loose_end_at(w, x, y);
    // State 1 makes the next press on this jack pick a wire up instead of starting one.
    j->state = 1;
    wire = w;
    return true;
}

// A press on a plugged jack picks up the wire in the highest record there;
// the other complete wires are joined again without it.
bool pick_up_wire(vob* j, int32_t x, int32_t y)
{
    // The joins are cleared and built again from the complete wires in the loop below, which
    // therefore runs on to the end even after a wire has been taken.
    reset_adds();
    wire_record* taken = nullptr;
    for (int i = NWIRES - 1; i >= 0; --i) {
        wire_record* w = &wires[i];
        if (!taken && (w->jack_vob_a == j || w->jack_vob_b == j)) {
            taken = w;
            // For a wire from jack 5 to jack 9 picked up at 5, end A becomes 9 and end B becomes
            // 0. Picked up at 9, end A is already the far end.
            if (w->jack_vob_a == j) {
                // The far end stays plugged and becomes end A.
                w->jack_a = w->jack_b;
                w->bus_a = w->bus_b;
                w->jack_vob_a = w->jack_vob_b;
                w->line.x1 = w->line.x2;
                w->line.y1 = w->line.y2;
            }
            w->jack_b = 0;
            w->bus_b = 0;
            w->jack_vob_b = nullptr;
            continue;
        }
        if (wire_complete(w))
            add_wire(w);
    }
    if (!taken)
        return false;
    if (!taken->jack_vob_a) {
        // A half-plugged record has nothing left to hold: it is free again.
        taken->jack_a = 0;
        taken->bus_a = 0;
        // Other wires may still be plugged here, so the state is worked out without the record
        // just freed.
        j->state = jack_used_by_other(j, taken) ? 1 : 0;
        return false;
    }
    loose_end_at(taken, x, y);
    // The jack no longer counts as an end of the taken wire, so dropping the wire back on it plugs
    // it in again.
    j->state = jack_used_by_other(j, taken) ? 1 : 0;
    wire = taken;
    return true;
}

}  // namespace

bool press_jack(vob* j, int32_t x, int32_t y)
{
    // Without the wire table nothing can be taken, and on false pointer_press lets go of its
    // target.
    if (!wires)
        return false;
    return j->state == 0 ? start_wire(j, x, y) : pick_up_wire(j, x, y);
}

void drag_wire_end(int32_t x, int32_t y)
{
    if (wire)
        loose_end_at(wire, x, y);
}

void drop_wire(int32_t x, int32_t y)
{
    wire_record* w = wire;
    // Cleared before any return, so later motions no longer move this wire.
    wire = nullptr;
    if (!w || !w->jack_vob_a)
        return;
    vob* under = focus_panel ? find_target(focus_panel, &x, &y) : nullptr;
    // A drop on the jack the wire starts from is no connection; the wire is removed as if dropped
    // on nothing.
    if (under && under->kind == VOB_JACK && under != w->jack_vob_a) {
        jack_centre(under, &w->line.x2, &w->line.y2);
        w->jack_b = (int32_t)under->id;
        w->jack_vob_b = under;
        w->bus_b = under->jack.jack_bus;
        // Both ends and both buses are filled in by now, so the wire is complete when it is
        // joined.
        add_wire(w);
        under->state = 1;
        if (view)
            calc_line(&w->line, view);
        return;
    }
    // Kept aside because the record is cleared before the jack's state is worked out.
    vob* a = w->jack_vob_a;
    // There is no join to undo: start_wire makes none, and pick_up_wire rebuilt the joins without
    // this wire.
    w->jack_a = w->jack_b = 0;
    w->bus_a = w->bus_b = 0;
    w->jack_vob_a = w->jack_vob_b = nullptr;
    a->state = jack_used_by_other(a, w) ? 1 : 0;
}

namespace {
}  // namespace

void pointer_setup(display* d, void (*refresh_camera_fn)(bool projection))
{
    // The pointer is kept, so the display must outlive the pointer handling.
    view = d;
    refresh = refresh_camera_fn;
}

bool pointer_button_held(const SDL_Event* e)
{
    return (e->motion.state & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK)) != 0;
}

uint32_t dial_value_of_angle(const vob* d, float angle)
{
    const vob_dial& dial = d->dial;
    const float a = limited(angle, dial.min_angle, dial.max_angle);
    const double range = (double)dial.max_angle - (double)dial.min_angle;
    // Written as a negated test so that a NaN range gives 0 as well as an empty or reversed one.
    if (!(range > 0.0))
        return 0;
    // With a range of 0 to 4 and an angle of 1 this is a quarter of 4294967295, 1073741823.75,
    // which the final cast cuts to 1073741823.
    const double v = ((double)a - (double)dial.min_angle) / range * 4294967295.0;
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return UINT32_MAX;
    return (uint32_t)v;
}

float pointer_angle(int32_t px, int32_t py)
{
    // With y growing downward, straight down gives pi, left 3 pi / 2, up 2 pi and right 5 pi / 2.
    // The jump from 3 pi back to pi therefore lies straight below the centre.
    float angle = (float)((double)atan2f((float)py, (float)px) + PI / 2.0);
    if (angle < (float)PI)
        angle += FULL_TURN;
    return angle;
}

uint32_t zoom_dial_value(uint32_t value, int32_t yrel, int level)
{
    // Shifting by a negative count is undefined, and the 64-bit bound below relies on the upper
    // limit.
    if (level < 0)
        level = 0;
    if (level > DIAL_LEVEL_MAX)
        level = DIAL_LEVEL_MAX;
    // |yrel| < 2^31 and level <= 22 keep the product well inside 64 bits.
    const int64_t v = (int64_t)value - (int64_t)yrel * ((int64_t)1 << level);
    // Value 1000 with yrel 3 at level 10 gives 1000 - 3072 = -2072, which is held at 0 instead of
    // wrapping round.
    if (v < 0)
        return 0;
    if (v > (int64_t)UINT32_MAX)
        return UINT32_MAX;
    return (uint32_t)v;
}

// ---- normal mode ----

void pointer_press(SDL_Event* e)
{
    if (!left_or_right(e) || target || !focus_panel)
        return;
    int32_t x, y;
    cabinet_point(e, &x, &y);
    // Saved before find_target changes x and y: switch travel and wires need the cabinet position.
    mouseX = x;
    mouseY = y;
    target = find_target(focus_panel, &x, &y);
    if (!target)
        return;
    e->button.x = x;
    e->button.y = y;
    if (keymod & HELD_ALT) {
        reset_control(target);
        // The reset is the whole gesture; with no target the following drag and release do
        // nothing.
        target = nullptr;
        return;
    }
    switch (target->kind) {
    case VOB_BUTTON:
        target->state = 1;
        engage(target, ENGAGE_PRESS, e);
        break;
    case VOB_DIAL:
        // Relative mode keeps reporting motion when the cursor would have met the screen edge. An
        // ordinary dial follows the pointer's angle and needs the real position.
        if (zoomdial)
            SDL_SetRelativeMouseMode(SDL_TRUE);
        break;
    case VOB_PIN:
        SDL_SetRelativeMouseMode(SDL_TRUE);
        break;
    case VOB_JACK:
        // Wires work in cabinet units, so the saved press position is passed, not the x and y that
        // find_target changed.
        if (!press_jack(target, mouseX, mouseY))
            target = nullptr;
        break;
    case VOB_HOTSPOT:
    case VOB_DRAGGER:
        engage(target, ENGAGE_PRESS, e);
        break;
    case VOB_LEVER:
        engage(target, ENGAGE_PRESS, e);
        break;
    // Toggles, rotaries, boxes and panels need just target and the press position; they act when
    // dragged.
    default:
        break;
    }
}

void pointer_drag(SDL_Event* e)
{
    vob* t = target;
    if (!t)
        return;
    switch (t->kind) {
    case VOB_BOX:
    case VOB_PANEL:
        drag_view(e);
        break;
    case VOB_BUTTON: {
        int32_t x, y;
        cabinet_point(e, &x, &y);
        // The state remembers the side the pointer was on, so the engage function is called once
        // per crossing and not at each motion.
        const bool in = inside_button(t, x, y);
        if (in && t->state == 0) {
            t->state = 1;
            engage(t, ENGAGE_DRAG, e);
        } else if (!in && t->state == 1) {
            t->state = 0;
            engage(t, ENGAGE_DRAG_OUT, e);
        }
        break;
    }
    case VOB_DIAL:
        drag_dial(t, e);
        break;
    case VOB_PIN:
        engage(t, ENGAGE_DRAG, e);
        break;
    case VOB_JACK: {
        int32_t x, y;
        cabinet_point(e, &x, &y);
        drag_wire_end(x, y);
        break;
    }
    case VOB_TOGGLE: {
        const int32_t d = switch_travel(e);
        // A travel of -17 gives 1, +17 gives 2, and anything from -16 to 16 returns the toggle to
        // 0.
        const int32_t position = d < -SWITCH_THRESHOLD ? 1 : d > SWITCH_THRESHOLD ? 2 : 0;
        if (position != t->state) {
            t->state = position;
            engage(t, ENGAGE_DRAG, e);
        }
        break;
    }
    case VOB_HOTSPOT:
        relative_to(e, t);
        engage(t, ENGAGE_DRAG, e);
        break;
    case VOB_ROTARY:
        drag_rotary(t, e);
        break;
    case VOB_LEVER: {
        if (!t->engage)
            break;
        const int32_t d = switch_travel(e);
        // The state is not set here. Past the threshold each motion calls the engage function
        // until the state is 0 for negative travel or 1 for positive.
        if ((d < -SWITCH_THRESHOLD && t->state != 0) || (d > SWITCH_THRESHOLD && t->state != 1))
            engage(t, ENGAGE_DRAG, e);
        break;
    }
    default:
        break;
    }
}

void pointer_release(SDL_Event* e)
{
    if (!left_or_right(e))
        return;
    vob* t = target;
    // Cleared first, so target is already null while the engage functions run.
    target = nullptr;
    if (!t)
        return;
    switch (t->kind) {
    case VOB_BUTTON:
        t->state = 0;
        engage(t, ENGAGE_RELEASE, e);
        break;
    case VOB_DIAL:
        if (zoomdial) {
            // Relative mode ends before the warp, which then puts the visible cursor back on the
            // dial.
            SDL_SetRelativeMouseMode(SDL_FALSE);
            warp_to_centre(t);
        }
        break;
    case VOB_PIN:
        engage(t, ENGAGE_RELEASE, e);
        SDL_SetRelativeMouseMode(SDL_FALSE);
        warp_to_centre(t);
        break;
    case VOB_JACK: {
        int32_t x, y;
        cabinet_point(e, &x, &y);
        drop_wire(x, y);
        break;
    }
    case VOB_TOGGLE:
        engage(t, ENGAGE_RELEASE, e);
        break;
    case VOB_HOTSPOT:
        relative_to(e, t);
        engage(t, ENGAGE_RELEASE, e);
        break;
    case VOB_ROTARY:
        // Drops the free angle of the drag and settles on the step.
        t->rotary.angle = t->rotary.stepped_angle;
        break;
    default:
        break;
    }
}

// ---- modal mode ----

namespace {

// The modal position: window pixels, converted to the pixel view of the
// requesters; the preferences window's pixels as they are.
void modal_point(const SDL_Event* e, int show_req, int32_t* x, int32_t* y)
{
    if (show_req == 3) {
        if (e->type == SDL_MOUSEMOTION) {
            *x = e->motion.x;
            *y = e->motion.y;
        } else {
            *x = e->button.x;
            *y = e->button.y;
        }
        return;
    }
    cabinet_point(e, x, y);
}

}  // namespace

bool modal_event_window(const SDL_Event* e, int show_req)
{
    // Button, motion and wheel events all carry the window id at one place.
    const uint32_t id = e->button.windowID;
    // An id of 0 means there is no preferences window, so no event may match it.
    if (show_req == 3)
        return prefs_window_id != 0 && id == prefs_window_id;
    const uint32_t main_id = view && view->window ? SDL_GetWindowID(view->window) : 0;
    return id == main_id;
}

void pointer_modal_press(SDL_Event* e, int show_req)
{
    if (!left_or_right(e) || !focus_panel)
        return;
    int32_t x, y;
    modal_point(e, show_req, &x, &y);
    // Unlike pointer_press, this replaces an earlier target, with null when nothing is hit.
    target = find_target(focus_panel, &x, &y);
    if (!target)
        return;
    e->button.x = x;
    e->button.y = y;
    // The button's state is not touched here, unlike in normal mode; modal engage functions keep
    // it themselves.
    switch (target->kind) {
    case VOB_BOX:
    case VOB_BUTTON:
    case VOB_LEVER:
    case VOB_SCROLL_VIEW:
        engage(target, ENGAGE_PRESS, e);
        break;
    default:
        break;
    }
}

void pointer_modal_drag(SDL_Event* e, int show_req)
{
    vob* t = target;
    if (!t)
        return;
    if (t->kind == VOB_BUTTON) {
        int32_t x, y;
        modal_point(e, show_req, &x, &y);
        // Sent at each motion, inside or outside, so the engage function must accept repeated
        // calls.
        engage(t, inside_button(t, x, y) ? ENGAGE_DRAG : ENGAGE_DRAG_OUT, e);
    } else if (t->kind == VOB_SCROLLER) {
        engage(t, ENGAGE_DRAG, e);
    }
}

void pointer_modal_release(SDL_Event* e, int)
{
    if (!left_or_right(e))
        return;
    vob* t = target;
    target = nullptr;
    if (t && t->kind == VOB_BUTTON)
        engage(t, ENGAGE_RELEASE, e);
}

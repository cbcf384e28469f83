// Pointer press, drag and release: which vob a press engages, how a drag
// moves a dial, a switch, a lever, a matrix knob, a wire end or the view,
// what a release sends, and the pointer rules while a modal panel is up.
//
// The main loop hands every left or right button press and release and every
// pointer motion with a left or right button held to these entry points; a
// motion without a held button is the loop's hover update. Positions arrive
// in window pixels; the cabinet rules convert them to cabinet units, the
// modal rules convert them too except in the preferences window, whose
// positions are that window's own pixels.
#pragma once

#include <cstdint>

#include "gui/vob.h"

union SDL_Event;
struct display;
struct wire_record;

// ---- the pointer's state (defined in pointer.cpp; the loop reads and writes it) ----

extern vob* target;            // vob engaged by the current press, null between presses
extern int32_t mouseX;         // cabinet position of the last press
extern int32_t mouseY;
extern wire_record* wire;      // the wire whose free end follows the pointer, or null
extern vob* focus_panel;       // panel where hit testing starts
extern int zoomdial;           // 1: dials follow vertical motion in relative mode
extern int dial_level;         // zoom-dial sensitivity: one pixel is 2^dial_level of the value
constexpr int DIAL_LEVEL_MAX = 22;
// The preferences window's id (0 while it does not exist); modal events are
// taken from this window in the preferences and from the main window otherwise.
extern uint32_t prefs_window_id;

// What the pointer rules need of the loop: the display record and the camera
// refresh (lookAt, the lines of the plugged wires, with `projection` also the
// projection, then the product). Set once by the loop before the first event.
void pointer_setup(display* d, void (*refresh_camera)(bool projection));

// ---- normal mode ----

// A left or right button press while no target is engaged (other buttons and
// a press while one is engaged are ignored).
void pointer_press(SDL_Event* e);
// A pointer motion with the left or right button held; nothing without an
// engaged target.
void pointer_drag(SDL_Event* e);
// A left or right button release; target is none afterwards.
void pointer_release(SDL_Event* e);

// ---- modal mode (show_req 1 load requester, 2 save requester, 3 preferences) ----

// True when the mouse event comes from the window the open modal panel lives
// in: the preferences window for show_req 3, the main window otherwise.
bool modal_event_window(const SDL_Event* e, int show_req);
void pointer_modal_press(SDL_Event* e, int show_req);
// A motion with the left or right button held (a motion without one is the
// loop's hover update).
void pointer_modal_drag(SDL_Event* e, int show_req);
void pointer_modal_release(SDL_Event* e, int show_req);

// The wire rules, positions in cabinet units: a press on a jack starts a
// wire from a free jack or picks up the most recent wire of a plugged one
// (false when nothing was taken); the loose end follows the pointer; the
// drop plugs it into the jack under the pointer or removes the wire.
bool press_jack(vob* jack, int32_t x, int32_t y);
void drag_wire_end(int32_t x, int32_t y);
void drop_wire(int32_t x, int32_t y);

// True when a motion event has the left or right button held.
bool pointer_button_held(const SDL_Event* e);

// ---- the mappings a drag applies (exposed for the tests) ----

// Dial value of an angle: (angle - min) / (max - min) x 4294967295 in double
// precision, truncated; angle is first limited to the dial's range.
uint32_t dial_value_of_angle(const vob* dial, float angle);
// The pointer angle about a vob's centre, p = point - centre in cabinet
// units: atan2f + pi/2, raised by 2 pi below pi, so it lies in [pi, 3 pi).
float pointer_angle(int32_t px, int32_t py);
// Zoom-dial step: value - yrel x 2^level, computed in 64 bits and limited to
// 0..4294967295.
uint32_t zoom_dial_value(uint32_t value, int32_t yrel, int level);

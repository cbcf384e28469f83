// The main loop: one pass drains every pending event in one of three input
// modes (normal, modal, tip editing), draws the cabinet frame, swaps and
// sleeps briefly. The modal panels (load requester, save requester,
// preferences) open and close here, the keyboard moves the camera here, and
// the hover update finds the vob and the module under the pointer.
//
// Everything here runs on the main thread. The audio thread reads the slot
// globals and the MIDI thread reads `module_focus` and `keyboard` while the
// loop changes them; sound is stopped before a changed machine is rebuilt.
#pragma once

#include <SDL2/SDL_events.h>

#include <cstdint>

#include "app/pointer.h"  // target, mouseX, mouseY, wire, focus_panel, zoomdial, dial_level
#include "gui/display.h"
#include "gui/vob.h"

// ---- the display and the cameras ----

// The one main window and the part of the cabinet it shows.
extern display main_display;
// Cabinet camera, projection and their product; the overlay camera,
// projection and product (window pixels).
extern float Kelm_camera[16];
extern float Kelm_projection[16];
extern float Kelm_camproj[16];
extern float GUI_camera[16];
extern float GUI_projection[16];
extern float GUI_camproj[16];

// ---- the loop's state ----

// Open modal panel.
enum : int { SHOW_NONE = 0, SHOW_LOAD = 1, SHOW_SAVE = 2, SHOW_PREFS = 3 };
extern int show_req;
// The hover target before and after the latest hover update.
extern vob* old_target;
extern vob* new_target;
extern int has_focus;   // 1 while the main window is shown and focused
extern int black_out;   // frames still to clear to black before drawing
extern int moveCam;     // pointer steers the camera (Space)
extern uint32_t escape_delay;  // SDL tick count at the last close_req
extern float save_eyeX;        // cabinet camera kept while a modal panel is open
extern float save_eyeY;
extern float save_viewWidth;

// ---- flags switched from the keyboard ----
// (postfilter, bandlimiting, relativecontrol, bach_lehman and keymod are the
// engine's; current_bank is the module framework's.)

// `debug` (Ctrl+D: extra log lines) is MIDI input's, io/midi.h.
extern int tip_shown;   // control tips on (F2); from the settings

// The per-user preference folder (ends with a separator); released at the
// very end of shutdown.
extern char* pref_Path;

// ---- operations ----

// Runs passes until the user quits. Before the first pass the power supply
// is switched on when the loaded patch left it on. Returns after a running
// take is stopped and sound is off.
void do_events();
// Asks the loop to end after the current drain (the quit binding).
void quit_loop();

// Opening the three modal panels (normal mode only), and closing the open
// one: the preferences apply their slot changes here, and the cabinet
// camera comes back.
void open_load_req();
void open_save_req();
void open_prefs();
void close_req();

// Hover update for a pointer position in window pixels: calls the old
// target's over(0) and the new one's over(1) when the target changes. The
// normal-mode form also places the control tip.
void mouse_moved(int x, int y);
void mouse_moved_with_tip(int x, int y);
// The module under a pointer position in window pixels (the keyboard row,
// or the column of a slot; a 1027 covers two columns).
void update_module_focus(int x, int y);

// Keyboard camera moves.
void move_right();
void move_left();
void move_up();
void move_down();
// After the eye or the zoom changed: the cabinet camera, the wire lines
// and, with `projection`, the projection; then their product.
void camera_refresh(bool projection);
// After a window size change: views, both cameras and projections, lines.
void window_resized();

// One pass's drawing: the cabinet, the shadows, the wires and the overlays.
void draw_frame();

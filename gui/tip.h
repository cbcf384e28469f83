// Three overlays drawn over the cabinet in window pixels with the overlay
// camera: the control tip beside the control under the pointer (up to three
// values with unit labels, editable by typing), the frame counter and the
// splash shown while the program starts. Each is a panel laid out from its
// layout file ("control-tip.txt", "fps.txt", "splash.txt").
//
// Panels here follow the toolkit's rule: `capacity` counts the records of
// the children array, record 0 unused, children 1..capacity - 1.
#pragma once

#include <SDL2/SDL_events.h>

#include "engine/engine.h"

#include <cstdint>

#include "gui/vob.h"

struct display;

constexpr int TIP_ROWS = 3;
constexpr int TIP_ROW_SIZE = 256;  // bytes of one row's text, terminator included
constexpr int TIP_CHILDREN = 8;
constexpr int TIP_ROW_WIDTH = 126;
constexpr int TIP_ROW_HEIGHT = 19;
constexpr int TIP_LABEL_WIDTH = 68;
constexpr int TIP_LABEL_U = 834;  // texel column of the label images
constexpr int TIP_HEIGHT_THREE = 81;
constexpr int TIP_HEIGHT = 54;     // one or two rows
constexpr int TIP_MARGIN = 20;     // pixels kept between a tip and the window's edges
constexpr int TIP_SHADOW = 4;      // the second background's offset

// Children of the tip.
enum : int {
    TIP_ROW1 = 1,
    TIP_ROW2 = 2,
    TIP_ROW3 = 3,
    TIP_BACK3 = 4,   // three-row background
    TIP_BACK2 = 5,   // two-row background, and 6 over it
    TIP_BACK1 = 7,   // one-row background, and 8 over it
};

constexpr int FPS_WIDTH = 100;
constexpr int FPS_HEIGHT = 19;
constexpr int FPS_TEXT_SIZE = 256;

// The held modifier keys (`keymod`, `KEYMOD_SHIFT`) are the engine's flags.

extern vob tip;
extern int tip_active;  // 1 while the tip's values are being edited
extern vob fps;
extern vob splash;

// ---- the control tip ----

// Builds the tip from its layout and points the modules' tip hooks at it.
void make_control_tip();
// Frees it and leaves the hooks doing nothing.
void free_control_tip();
// The calls the modules make through their hooks.
void tip_get_pos_of(vob* control);
void set_tip_labels(const char* label1, const char* label2, const char* label3);
void set_tip1(const char* text);
void set_tip2(const char* text);
void set_tip3(const char* text);
void tip_set_validator1(validator_fn v);
void tip_set_validator2(validator_fn v);
void tip_set_validator3(validator_fn v);

void show_tip(vob* control);
void hide_tip();
// After the control's hover handler put its cabinet position into the tip:
// the tip's window position beside the control, kept 20 pixels inside the
// window (above the control, or below it near the top), the backgrounds
// placed, and the tip shown for the control when tips are on.
void place_tip(const display* d, vob* control, bool tips_on);
void update_tip_coords();
void render_tip();
int tip_engage(void* target, int action, SDL_Event* event);

// ---- the frame counter ----

void make_fps();
void free_fps();
// Once per drawn frame: frames per second, smoothed, updated every 30 frames.
float get_fps();
// The same from a tick count in milliseconds.
float fps_at(uint32_t now);
void render_fps(float frames_per_second);

// ---- the splash ----

void make_splash();
void render_splash();
void free_splash();

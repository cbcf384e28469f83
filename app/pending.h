// Declarations of the parts the loop calls that are still being written
// elsewhere: the preferences. They go when their own header lands.
#pragma once

#include <SDL2/SDL_events.h>

#include <cstdint>

#include "gui/vob.h"

// ---- the preferences ----
extern vob prefs_req;  // kind 0 until made
void make_prefs(vob* prefs, int in, int out, int code, int midi);
void show_prefs_req(vob* prefs);
int prefs_window_shown(vob* prefs);
void raise_prefs_window(vob* prefs);
void prefs_set_fullscreen(int on);
int prefs_get_fullscreen();
vob* prefs_focus_tab();
void prefs_render(vob* prefs);
void prefs_scroll(vob* v, SDL_Event* event);
void prefs_new_module_types(vob* prefs, int32_t* types15);
void close_prefs_req(vob* prefs, int32_t* in, int32_t* out, int32_t* code, int32_t* midi);
void prefs_clear_module_types(vob* prefs);
void prefs_add_module_type(int32_t type);
void free_prefs(vob* prefs);
int prefs_engage(void* target, int action, SDL_Event* event);

// Declarations of the parts the loop calls that are still being written
// elsewhere: the script bridge, MIDI input, the requesters and the
// preferences. Each group goes when its own header lands.
#pragma once

#include <SDL2/SDL_events.h>

#include <cstdint>

#include "gui/vob.h"

// ---- the script bridge ----
struct interpreter_state;
extern interpreter_state* Z;
void init_zarn();
void exit_zarn();
constexpr int BRIDGE_OK = 2;
extern const int* bridge_debug;
struct zelvane_settings_record {
    int32_t* slot_types;
    int32_t* slot_flags;
    const char* skin_name;
    int32_t tooltips;
    int32_t zoom_dial;
    int32_t fullscreen;
    int32_t window_x;
    int32_t window_y;
    int32_t window_width;
    int32_t window_height;
};
struct audio_settings_record {
    int32_t audio_input;
    int32_t audio_output;
    int32_t buffer_exponent;
    int32_t midi_input;
};
extern zelvane_settings_record Zelvane_settings;
extern audio_settings_record audio_settings;
extern const char* const DEFAULT_SKIN;
constexpr int CONTROLLER_MAP = 128;
void connect_script_hooks();
int set_pref_path(const char* path);
int load_settings(const char* name, audio_settings_record* audio, zelvane_settings_record* settings);
int save_settings(audio_settings_record* audio, const char* skin, zelvane_settings_record* settings);
int load_midi_settings(int number, int8_t* map);
void check_settings(const char* folder);

// ---- MIDI input ----
extern int debug;
void update_midi_controls(int kind, const int8_t* map);
void jack_update_midi_controls(int kind, const int8_t* map);
void midi_set_relative();
void jack_set_relative();
void midi_flush_debug_log();
int open_midi(int n);
void close_midi();

// ---- the patch requesters ----
extern vob load_req;  // kind 0 until made
extern vob save_req;
void make_req(vob* req);
void fill_req(vob* req);
void free_req(vob* req);
void show_load_req();
void show_save_req();
void load_req_load();
void save_req_save();
int requester_engage(void* target, int action, SDL_Event* event);
void requester_scroll(vob* v, SDL_Event* event);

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

// The preferences window "Zelvane Virtual Analog Preferences": a second
// top-level window sharing the main window's GL objects, showing one of four
// tabs (Devices, Modules, General, About), each a panel laid out by
// layout-module 3..6. Device, block-size, tooltip, zoom-dial and skin choices
// act at once; the machine (the module types of cabinet slots 1..15), the
// fullscreen switch and the devices are taken over by close_req. Main thread
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/vob.h"

union SDL_Event;
struct SDL_Window;

constexpr int PREFS_WIDTH = 908;
constexpr int PREFS_HEIGHT = 552;
constexpr int MACHINE_PLACES = 15;  // cabinet slots 1..15; slot 16 is the keyboard
constexpr int NMODULE_SPECS = 14;
// A machine place: a row of module_spec, or one of these.
constexpr int32_t PLACE_PAIR = -1;   // the second place of a 1027
constexpr int32_t PLACE_EMPTY = -2;  // an empty slot

struct module_spec_row {
    int32_t code;
    const char* title;
};
extern const module_spec_row module_spec[NMODULE_SPECS];

// One list of a tab.
struct prefs_list {
    int32_t capacity;
    int32_t count;
    int32_t first;     // first row drawn
    int32_t selected;  // -1 or out of range: none
};

struct prefs_state {
    SDL_Window* window;  // null while closed
    void* gl_context;    // made with the first window and kept
    std::vector<int32_t> module_items;   // rows of module_spec
    std::vector<int32_t> machine_items;  // rows, PLACE_PAIR or PLACE_EMPTY
    std::vector<std::string> input_names, output_names, midi_names, buffer_names, skin_names;
    prefs_list modules, machine, input, output, midi, buffer, skins;
    int32_t focus;  // child index of the list with the keyboard on the current tab
};

// The tabs; prefs_req is the Devices tab and the handle of every operation.
extern vob prefs_req;  // kind 0 until made
extern vob tab_modules_panel;
extern vob tab_general_panel;
extern vob tab_about_panel;
extern int current_tab;

// The machine by slot (places 0..14 = cabinet slots 1..15), its copy at
// opening (for Cancel), and the entries added since the last clear.
extern int32_t module_index[MACHINE_PLACES];
extern int32_t saved_module_index[MACHINE_PLACES];
extern int n_module_types;

void make_prefs(vob* prefs, int audio_input, int audio_output, int buffer_code, int midi_input);
void show_prefs_req(vob* prefs);
int prefs_window_shown(vob* prefs);
void raise_prefs_window(vob* prefs);
void prefs_set_fullscreen(int on);
int prefs_get_fullscreen();
vob* prefs_focus_tab();
void prefs_render(vob* prefs);
void prefs_scroll(vob* v, SDL_Event* event);
// The machine as type codes: 0 for an empty place and for a 1027's second.
void prefs_new_module_types(vob* prefs, int32_t* types15);
void close_prefs_req(vob* prefs, int32_t* audio_input, int32_t* audio_output,
                     int32_t* buffer_code, int32_t* midi_input);
// The machine list kept in step with the slots. Clearing empties all 15
// places; the list is read again from the slots (`module_types`) whenever
// the window opens, place by slot, so an empty slot never shifts the
// places after it.
void prefs_clear_module_types(vob* prefs);
void prefs_add_module_type(int32_t type);
void machine_from_slots();
void free_prefs(vob* prefs);
int prefs_engage(void* target, int action, SDL_Event* event);

// Machine edits on place s with module row m (exposed for the tests); each
// returns the new machine selection, or s when nothing changed.
int32_t machine_insert(int32_t* places, int32_t s, int32_t m);
int32_t machine_move_down(int32_t* places, int32_t s);
int32_t machine_move_up(int32_t* places, int32_t s);

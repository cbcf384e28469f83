// The script bridge: the program never parses a settings file, a patch, a
// layout or a style itself. It calls functions of the boot script by name and
// lets them read and write its records through pointers.
//
// Every bridge function makes one call on `Z` in one fixed pattern:
// zarn_begin; the arguments in order (a C pointer as a handle, an int as an
// integer); zarn_load_none for the callee's remaining slots; zarn_get of the
// function's global name; zarn_do with the total count; zarn_end. It returns
// the call's jump code: 2 when the call ended normally. Any other code means
// the call failed (for load-settings: one of its two files was refused); a
// record the script did not fill holds what the bridge prepared in it
// (cleared or safe defaults, see each function), never a half-read file. Before the call the bridge
// checks that the global name holds a function; when it does not (no
// interpreter, no such word, a value that is not a function) nothing runs
// and the result is BRIDGE_NOT_CALLED. Each function takes exactly the
// slots of its row in `bridge_calls` (tests check the boot script).
//
// Calls are made on the main thread only, one at a time. With the debug flag
// set (`bridge_debug`), a call that does not return 2 is logged with the
// error held in system/last-error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/module.h"
#include "gui/script_hooks.h"

struct interpreter_state;
struct vob;

// ---- the interpreter ----

// The program's interpreter state: made by init_zarn at the very start of
// start-up (it runs the boot script "./tessik.z" of the working directory)
// and closed by exit_zarn at the very end. Null when it could not be made.
extern interpreter_state* Z;

void init_zarn();
// Closes Z; a non-zero exit code of the interpreter is printed as
// "zarn_close: %d".
void exit_zarn();

// A bridge result: the call was not made (see above). Never 2.
constexpr int BRIDGE_NOT_CALLED = -1;
constexpr int BRIDGE_OK = 2;

// Points at the flag that asks for failed calls to be logged (the main
// loop's `debug`); null or pointing at 0 keeps the bridge quiet.
extern const int* bridge_debug;

// ---- the settings records ----
// The scripts write both records through a pointer: field order, widths and
// signedness are part of the script interface (docs/formats.md).

constexpr int SETTINGS_SLOTS = 16;  // cabinet slots in slot_types/slot_flags

struct zelvane_settings_record {
    int32_t* slot_types;     // 16 type codes, one per cabinet slot (0 empty)
    int32_t* slot_flags;     // 16 flags: 1 = load that module's settings from the patch
    const char* skin_name;   // skin folder name, "Black" or "Vintage"
    int32_t tooltips;        // 1 = control tips shown
    int32_t zoom_dial;       // 1 = dials follow vertical pointer motion
    int32_t fullscreen;      // 1 = fullscreen
    int32_t window_x;        // main window left edge, pixels
    int32_t window_y;        // main window top edge (without the border), pixels
    int32_t window_width;    // pixels
    int32_t window_height;   // pixels
};
static_assert(offsetof(zelvane_settings_record, skin_name) == 16);
static_assert(offsetof(zelvane_settings_record, tooltips) == 24);
static_assert(offsetof(zelvane_settings_record, window_height) == 48);

struct audio_settings_record {
    int32_t audio_input;      // index in the capture-device list
    int32_t audio_output;     // index in the playback-device list
    int32_t buffer_exponent;  // block of 2^n samples, 7..11
    int32_t midi_input;       // index of the MIDI input
};
static_assert(sizeof(audio_settings_record) == 16);

// The program's two records. slot_types and slot_flags start null: start-up
// points them at `module_types` and the cabinet's `load_flags`, a patch load
// at the cabinet's `patch_types` and `load_flags`.
extern zelvane_settings_record Zelvane_settings;
extern audio_settings_record audio_settings;

// The values a record gets when no settings could be read: skin "Black",
// tips on, zoom dial off, windowed at (64, 64), 1280 x 800; audio devices 0,
// a block of 2^9 samples, MIDI input 0. The slot arrays are left alone.
void default_zelvane_settings(zelvane_settings_record* settings);
void default_audio_settings(audio_settings_record* audio);
extern const char* const DEFAULT_SKIN;  // "Black"

// ---- records exchanged with the scripts ----

constexpr int WIRE_CODES = 42;        // 20 wires, two codes each, and the 0 that ends the list
constexpr int CONTROLLER_MAP = 128;   // one byte per MIDI controller number
constexpr int SETTINGS_RECORD = 72;   // settings slots handed over, at least every control id

// ---- the bridge functions, one per script function ----
// The layouts, styles, textures and shaders (the GUI calls these through
// `script_hooks`).

int stylize(vob* first_style, const char* file);     // "stylize"
int layout_vob(vob* v, const char* file);            // "layout-vob"
int layout_module(int number, vob* v);               // "layout-module", 2 none slots
int get_texture(int index, texture_request* out);    // "get-texture"; out cleared first
int get_shader(int index, shader_request* out);      // "get-shader"; out cleared first
int get_wire_shader(wire_shader_request* out);       // "get-wire-shader"; out cleared first
// Points gui/script_hooks.h's `script_hooks` at the six functions above.
void connect_script_hooks();

// The preference folder, settings and patches.

// "set-pref-path": the script keeps its own copy of the text.
int set_pref_path(const char* path);
int default_settings();   // "default-settings": writes "settings.txt"
int default_patches();    // "default-patches": writes "Patches/setup" and the general patches
// "load-settings": the settings and, from the patch `name` ("setup"), the
// slot types and flags. Before the call both records get their defaults and
// the 16 slot types and flags (where the pointers lead) are cleared; a call
// that fails leaves exactly that.
int load_settings(const char* name, audio_settings_record* audio, zelvane_settings_record* settings);
// "save-settings": writes both records and the skin name to "settings.txt".
int save_settings(audio_settings_record* audio, const char* skin, zelvane_settings_record* settings);
// "load-patch": reads the patch at `path` (relative to "Patches/", or to the
// general patches when `top` is 1) and writes its 16 slot types and flags,
// which the bridge clears first. Slot index 15 is always 3001.
int load_patch(const char* path, zelvane_settings_record* settings, int top);
int clear_patch();                   // "clear-patch": starts an empty patch
// "load-module-settings": the loaded patch's settings of slot `slot` (1..16)
// for a module of type `type`, into `slots` (SETTINGS_RECORD slots). The
// caller fills `slots` first (fill_settings_record); what the patch lacks
// stays as it was.
int load_module_settings(int type, int slot, settings_slot* slots);
// Fills a settings record from the module's present state (its
// save_settings operation): the record to hand to load_module_settings, so
// a failed or partial load changes nothing. The record is cleared first, so
// a module without the operation gives zeros.
void fill_settings_record(const module_state* m, settings_slot* slots);
int load_wires(int32_t* codes);      // "load-wires": WIRE_CODES ints, cleared first
// "save-module-settings": adds one slot (type 0 = empty) to the patch being built.
int save_module_settings(int type, settings_slot* slots);
int save_wires(const int32_t* codes, int count);  // "save-wires": `count` codes, two per wire
int save_patch(const char* path);                 // "save-patch": writes the patch built since clear-patch

// MIDI controller maps: `number` is the module kind + 1 (1..15); the
// CONTROLLER_MAP bytes are cleared first.
int load_midi_settings(int number, int8_t* map);

// Folder listings for the requesters: `counts[0]` receives the number of
// entries of `folder` (relative to "Patches/", or the general patches when
// `top` is 1); `counts[1]` = 1 asks for "../" first. list_dir then writes
// `count` pointers to names that stay valid for the rest of the program.
int dir_length(const char* folder, int32_t* counts, int top);  // "dir-length?"
int list_dir(const char** names, int count);                   // "list-dir"

// ---- the preference folder ----

// mkdir(path, 0777); the result is returned.
int make_dir(const char* path);
// First run: creates what is missing in the preference folder `folder`
// (which ends with a separator): "settings.txt" (default-settings),
// "Patches/" with "setup" (default-patches), "Samples/".
void check_settings(const char* folder);

// The first function of the table that the boot script does not define,
// or null when every one is there: a program started away from its
// resources (no "./tessik.z") finds none of them.
const char* bridge_missing_function();

// ---- what the scripts tell the user ----

// The message of the error the last failed call ended with (a boot-script
// function says why in its error's text), or "" when there is none.
std::string last_script_error();
// The texts the boot script left in app-data/NAME: a string! gives one, a
// block! its string! values in order; anything else gives none. The word is
// set to none afterwards, so each text is taken once.
std::vector<std::string> take_script_texts(const char* name);

// ---- the table of calls ----
// One row per script function the bridge calls: its global name, the number
// of arguments pushed and the none slots after them. Tests compare it with
// the functions the boot script defines.
struct bridge_call {
    const char* c_name;
    const char* script_name;
    int arguments;
    int nones;
};
extern const bridge_call bridge_calls[];
extern const int bridge_call_count;  // 21

// The cabinet: one panel holding the background, the 16 module slots and
// the four jack panels; the shadows drawn over it; the free plug of a wire
// being dragged. How a type code becomes a module in a slot, the rebuilds of
// the slots by a patch load or by the preferences, and the saving and
// loading of patches through the boot script.
//
// Slots are numbered 1..16 for the scripts; arrays use the slot index
// j = number - 1, which lives in cabinet child modules_begin + 1 + j. Slot
// index 15 always holds the keyboard 3001.
#pragma once

#include <cstdint>

#include "engine/module.h"
#include "gui/vob.h"

struct display;

constexpr uint32_t CABINET_CAPACITY = 65;
constexpr uint32_t CABINET_BACKGROUND = 35;  // children the layout may give the background
constexpr uint32_t SHADOWS_CAPACITY = 6;
constexpr uint32_t SHADOWS_COUNT = 5;
constexpr uint32_t JACKPANEL_CAPACITY = 22;
constexpr uint32_t JACKPANEL_COUNT = 21;
constexpr int NJACKPANELS = 4;
constexpr int32_t JACKPANEL_FIRST_ID = 2516;  // 2516..2519
constexpr int32_t KEYBOARD_TYPE = 3001;
constexpr int32_t POWER_TYPE = 1002;
constexpr int32_t BLANK_TYPE = 1001;
constexpr int32_t FILTER_TYPE = 1047;
constexpr int32_t SEQUENCER_TYPE = 1027;  // takes its column and the next
constexpr int COLUMN_X = 128;
constexpr int COLUMN_WIDTH = 384;
constexpr int SLOT_SETTINGS = 80;  // settings slots handed to the scripts (72 at least)

extern vob cabinet;
extern vob shadows;
extern vob jack;  // the free plug drawn at a loose wire end
extern int modules_begin;  // cabinet children before the slots
extern int32_t load_flags[NSLOTS];
extern int32_t patch_types[NSLOTS];

// The preferences' machine list, kept in step with the slots. The
// preferences point these at their list; null leaves it alone.
extern void (*machine_list_clear)();
extern void (*machine_list_add)(int32_t type);
// Set by the main loop: closing the open modal panel (a patch load ends
// with it) and the display whose view the wire lines follow.
extern void (*cabinet_close_req)();
extern display* cabinet_display;

// Whether a type code is one the cabinet can make (1001..3001 of the table).
bool known_module_type(int32_t type);

// ---- building ----

void make_cabinet();     // "m2515.txt"; sets modules_begin
void make_shadows();     // "shadows.txt"
void make_free_plug();   // "jack.txt", kind forced to jack
void make_jackpanel(vob* v);
void free_jackpanel(vob* v);
// set_jacks(15), then the four jack panels after the slots, their jacks
// registered 16..95 in child order.
void make_jack_panels();
// The 16 slots at start-up from module_types and load_flags, loading each
// flagged module's settings from the patch. An unknown type becomes an
// empty slot (logged); entry 15 is always the 3001.
void build_slots();

// All of the above in start-up's order: set_jacks(0), the cabinet, the
// shadows, the free plug, the slots and the jack panels.
void build_cabinet();

// The first power supply among the modules, or null.
module_state* first_power_supply();

// Makes a module of `type` in the next cabinet child and places it at the
// cursor (the 1002 and the 3001 have places of their own).
void make_module(int32_t type, int* cursor);
// Frees the module or jack panel in cabinet child `child`, by its id. A
// module's jack is unregistered and its wires are removed first.
void free_module(int child);
// init_banks, then load_settings with `slots` (flag != 0) or init.
void update_module(int slot, int flag, settings_slot* slots);

// ---- patches ----

// Saves the current patch under `path` ("setup" at exit): every slot's
// settings and the codes of the complete wires. False when the patch was
// not written (the name refused, the folder full or read-only); the file
// that was there is then unchanged and last_script_error() says why.
bool do_save_patch(const char* path);
// Loads the patch `path`: stops sound, rebuilds the slots, replugs the wires,
// and starts sound again when the patch's power supply is on. A load that
// fails, or gives no slot types, keeps the current machine and gives false
// (the load requester stays open); a load that succeeds closes it.
bool req_load_patch(const char* path, int flag);
// The slot rebuild of a patch load from patch_types and load_flags.
void rebuild_slots_by_patch();
// The slot rebuild of the preferences with 16 new types (entry 15 is taken
// as 3001 whatever it holds).
void rebuild_slots_by_prefs(const int32_t* new_types);

// At shutdown: frees every module and jack panel, then the cabinet's and the
// shadows' arrays.
void free_cabinet();

// The cabinet child of slot index j.
vob* slot_child(int j);

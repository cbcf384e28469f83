// Patch wires and jacks: the jack table, the 20 wire records with their
// colours and line objects, the reading of a patch's wire list and the
// drawing of wires with their plugged jacks.
//
// A wire record is free while its jack vob A is null, half plugged while
// end B follows the pointer (jack vob A set, jack vob B null), complete when
// both vobs are set. Only complete wires join buses and only complete wires
// are saved. The vobs, not the jack numbers, tell free from plugged: jack
// number 0 is also the module jack of slot index 0.
#pragma once

#include <cstdint>

#include "gui/line.h"
#include "gui/vob.h"

struct display;

constexpr int NWIRES = 20;
constexpr int NJACKS = 96;          // 0..15 module jacks by slot, 16..95 the jack panels
constexpr int NWIRE_CODES = 42;     // the array handed to load-wires: 20 pairs and a 0
constexpr float WIRE_WIDTH = 14.0f; // cabinet units
constexpr int NCOLORS = 6;

struct wire_record {
    line_object line;  // (x1, y1) end A, (x2, y2) end B, cabinet units
    int32_t jack_a;    // jack number at end A
    int32_t jack_b;    // jack number at end B (0 while end B is loose)
    int32_t bus_a;     // jack_bus of jack A
    int32_t bus_b;     // jack_bus of jack B
    vob* jack_vob_a;   // null: the record is free
    vob* jack_vob_b;   // null: end B is loose
    float color[4];    // red, green, blue; alpha unused
};

extern vob* jacks[NJACKS];
extern int njacks;  // the last number set_jack gave out
extern wire_record* wires;
extern uint32_t wire_shader;
extern const float colors[NCOLORS][4];

// ---- the jack table ----

void set_jacks(int n);
// Registers a jack panel's jack under the next number (njacks + 1) and
// writes the number into its id. Registrations past 95 are ignored (logged).
void set_jack(vob* v);
// Registers a module jack under its slot number (0..15); null unregisters.
void set_specific_jack(int n, vob* v);

// ---- wire records ----

void make_wires();  // the 20 records, zeroed; installs add_wires behind add_wires_hook
void free_wires();
// The wire program (get-wire-shader) and the 20 line objects; needs GL.
void setup_wires();
void cleanup_wires();

bool wire_in_use(const wire_record* w);    // jack vob A set
bool wire_complete(const wire_record* w);  // both jack vobs set

// Reads the loaded patch's wire list (load-wires) into the wire records and
// plugs them. A code that decodes outside 0..95, to a jack that is not
// registered, or to a bus outside 1..nbuses-1 is skipped with its pair.
// Then rebuilds the wired-bus lists from the complete wires.
void set_wires();
// The same for a wire list already read: pairs of codes, ended by a 0 code
// A or after 20 pairs (NWIRE_CODES ints).
void plug_wire_list(const int32_t* codes);
// Unplugs and clears every wire (colours and lines stay).
void reset_wires();
void set_random_color(wire_record* w);
// Joins the groups of the wire's two buses in `adds`.
void add_wire(const wire_record* w);
// add_wire for every complete wire, 19 down to 0 (callers empty the lists
// first with reset_adds).
void add_all_wires();
// Frees every wire that touches jack `jack` (a plugged end only) and
// rebuilds the lists from the others.
void remove_wire(int jack);
// Plugs wire `w` between the registered jacks ja and jb (numbers 0..95):
// ends on the jack centres, a colour, both jacks plugged. The lists are not
// touched (add_wire joins the buses).
void plug_wire(wire_record* w, int ja, int jb);
// Unplugs one wire: the plugged ends' jacks go back to state 0 and the
// record is cleared. The lists are not touched.
void clear_wire(wire_record* w);

// ---- wire codes of a patch ----

// The code of jack `jack` (0..95), or 0 for a number outside.
int32_t wire_code(int jack);
// The jack number of a code, or -1 for a code outside the scheme.
int decode_wire_code(int32_t code);
// Fills `codes` with the codes of every complete wire (end A, end B) and
// returns how many it wrote (2 per wire, at most 40).
int collect_wire_codes(int32_t* codes);

// ---- geometry and drawing ----

// The centre of a jack in cabinet units.
void jack_centre(const vob* jack, float* x, float* y);
// Puts each end of every wire in use on its jack's centre.
void place_wire_ends();
// Recomputes the line of every wire in use for the current view.
void calc_wire_lines(display* d);
// The frame's wire pass: for each wire in use, its jack A tinted with its
// colour, jack B (or the free plug `jack` while end B is loose) and the line.
void render_wires();

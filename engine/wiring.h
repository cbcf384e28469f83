// Rebuilding the wired-bus lists in `adds` before sound starts.
//
// reset_adds empties the lists; add_wires joins the buses of every complete
// patch wire. The wire records live with the patch-wire code, which installs
// its add_wires in `add_wires_hook`; until it does, rebuilding only empties
// the lists, so no previous patch's routing survives a power-on.
#pragma once

// Empties the lists of buses 1..nbuses-1 (row 0 is left alone).
void reset_adds();

extern void (*add_wires_hook)();
// Joins the buses of every complete wire (through add_wires_hook).
void add_wires();

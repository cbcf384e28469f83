// The wired-bus lists in `adds` and how wires change them.
//
// Row r of `adds` holds r, then the buses wired to r, ended by 0. The lists
// describe complete groups: every bus of a group lists every other bus of
// the group exactly once and no bus lists itself. The main thread writes
// them while the audio thread reads them; an append stores the new
// terminator before the value (a release store), so a reader sees either
// the old end or the new entry, never a list without an end.
//
// The patch wires live with the application, which installs its
// add_all_wires in `add_wires_hook`; until it does, rebuilding only empties
// the lists, so no previous patch's routing survives a power-on.
#pragma once

// Empties the lists of buses 1..nbuses-1 (row 0 is left alone).
void reset_adds();

extern void (*add_wires_hook)();
// Joins the buses of every complete wire (through add_wires_hook).
void add_wires();

// Joins the group of bus a with the group of bus b. Buses outside
// 1..nbuses-1 are refused (nothing changes); joining a bus with itself or
// two buses already in one group changes nothing.
void join_buses(int a, int b);

// Stand-ins for MIDI input until it lands.
#include "app/pending.h"

int debug = 0;
void update_midi_controls(int, const int8_t*) {}
void jack_update_midi_controls(int, const int8_t*) {}
void midi_set_relative() {}
void jack_set_relative() {}
void midi_flush_debug_log() {}
int open_midi(int n) { return n; }
void close_midi() {}

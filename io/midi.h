// MIDI input: notes on any channel to the keyboard module, controllers
// through the per-kind controller maps to the module under the pointer, with
// learning and relative or absolute values.
//
// Two paths, exactly one in use, chosen by the audio path: with the JACK
// server the events of "Zelrack:midi_in" are parsed in the process callback
// before the block's first sample (midi_input_callback); without it one ALSA
// raw MIDI input is read byte by byte by the thread "ZelvaneMIDIInput". Each
// path has its own controller maps and controller state.
//
// Neither path allocates, locks or logs while it dispatches. The JACK path's
// debug lines ("data1: ...") are queued and written by the main thread
// (midi_flush_debug_log).
#pragma once

#include <SDL2/SDL_atomic.h>

#include <cstddef>
#include <cstdint>

#include "engine/module.h"

constexpr int MIDI_CONTROLLERS = 128;

// Controller state of one path.
struct midi_path {
    // Row = module kind, column = controller number: the control id that the
    // controller drives on modules of that kind, 0 = not mapped.
    int controls[NKINDS][MIDI_CONTROLLERS];
    // Milliseconds (SDL's tick counter) of the first message or the last
    // relative step of each controller.
    uint32_t ticks[MIDI_CONTROLLERS];
    // Absolute mode: the first (coarsest) digit; relative mode: the last
    // value; -1 = no value yet.
    int values1[MIDI_CONTROLLERS];
    int values2[MIDI_CONTROLLERS];  // absolute mode: the second digit
    int values3[MIDI_CONTROLLERS];  // absolute mode: the third digit
    // The JACK path maps controllers 123..127 like any other (the ALSA path
    // turns all notes off with them) and queues debug lines.
    bool jack;
};
extern midi_path alsa_midi;
extern midi_path jack_midi;

// Non-zero asks for extra log lines (Ctrl+D flips it).
extern int debug;

// ---- the slot guard ----
//
// The cabinet frees and remakes modules on the main thread while MIDI may
// arrive on the MIDI thread or the JACK process thread. Around every slot
// rebuild the main thread holds the slots: midi_hold_slots() returns once no
// dispatch into a module is under way, and until midi_release_slots() every
// note and controller is dropped. Holds nest.
void midi_hold_slots();
void midi_release_slots();

struct midi_slots_held {
    midi_slots_held() { midi_hold_slots(); }
    ~midi_slots_held() { midi_release_slots(); }
    midi_slots_held(const midi_slots_held&) = delete;
    midi_slots_held& operator=(const midi_slots_held&) = delete;
};

// ---- controller maps ----

// Copies a controller map (128 signed bytes, byte c = the control id of
// controller c) into that kind's row of the ALSA or JACK path. Bytes below 1
// leave the controller unmapped; a kind outside 0..14 is ignored.
void update_midi_controls(int kind, const int8_t* map);
void jack_update_midi_controls(int kind, const int8_t* map);

// Forget the last controller values of a path (relative mode switched on).
void midi_set_relative();
void jack_set_relative();

// Clears a path's state: every map entry unmapped, values1 -1, values2 and
// values3 0.
void clear_midi_path(midi_path& path);

// ---- acting on messages ----

// Acts on one message (status s, data bytes d1 and d2) at time `now`
// (milliseconds): notes to `keyboard`, controllers to `module_focus`.
void midi_act(midi_path& path, int s, int d1, int d2, uint32_t now);
// The ALSA path's message, at SDL's tick count.
void process_MIDI_msg(int status, int d1, int d2);

// The ALSA byte parser: running status, real-time bytes between the bytes of
// a message, system-exclusive messages skipped.
struct midi_byte_parser {
    int running = 0;      // running status, 0 none
    int held = 0;         // first data byte
    bool has_held = false;
    bool in_sysex = false;
};
struct midi_message {
    int status, d1, d2;
};
// Takes one byte; true when it completes a message, which is put in *out.
bool midi_parse_byte(midi_byte_parser& p, uint8_t b, midi_message* out);

// One JACK MIDI event of a cycle: the messages it holds are acted on at
// `now`. `in_sysex` carries a system-exclusive message from one event to the
// next; the cycle starts with it false.
void midi_scan_event(midi_path& path, bool* in_sysex, const uint8_t* data, size_t size, uint32_t now);
// The events of one JACK cycle (n of them) from the "midi_in" buffer.
void midi_input_callback(void* port_buffer, uint32_t n);

// Writes the queued JACK debug lines to SDL's log (main thread).
void midi_flush_debug_log();

// ---- the ALSA input ----

struct midi_device_entry {
    char label[64];   // the card's or the subdevice's name
    char device[64];  // the ALSA name to open
    int32_t index;
};
extern midi_device_entry* MIDI_input_devices;
extern int MIDI_input_devices_size;  // capacity in entries
extern int current_input_device;

// Start-up (only without JACK): clears the ALSA path's state, lists the
// devices and opens entry n (entry 0 when n is not an entry). Returns the
// index chosen, 0 when there is no device.
int open_midi(int n);
// Stops the thread, closes the input, frees the list.
void close_midi();
// Rescans the devices and reopens the current one; the number of entries.
int num_MIDI_input_devices();
// Entry n, or null when n is not an entry.
midi_device_entry* get_MIDI_input_device_name(int n);
void list_MIDI_input_devices();
void free_MIDI_input_devices();
// Closes the open input and opens entry n: 0, or -1 when it cannot be opened.
int swap_MIDI_input(int n);

// The MIDI thread's body: reads bytes through `read` until `stop` is set.
// `read` returns the number of bytes put into the buffer, 0 or less when
// none is waiting (the loop then sleeps 1 ms).
struct midi_byte_source {
    long (*read)(void* context, uint8_t* buffer, size_t size);
    void* context;
};
int midi_read_loop(const midi_byte_source& source, SDL_atomic_t* stop);
int ZelvaneMIDIInput(void* unused);

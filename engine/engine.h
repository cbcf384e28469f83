// The bus engine: 58 buses of doubles (volts), the wiring lists, the
// per-sample loop that ticks the running modules, and the output stage that
// scales, glides, clips and hands each block to the device.
//
// Offline use (tests, benchmarks): make_buses(n), init_summing(), put modules
// in `modules`/`nmodules`, start_audio(), then call engine_block(in, out, n)
// as a device callback would; read a bus from a module's tickIn.
#pragma once

#include <atomic>
#include <cstdint>

#include "gui/vob.h"

constexpr int NBUSES = 58;
constexpr int FIRST_JACK_BUS = 41;
constexpr int OUTPUT_BUS = 40;
constexpr int ADDS_ROW = 22;  // r, up to 20 wired buses, terminating 0
constexpr int SAMPLE_RATE = 96000;

// Buses 1..20 upper matrix, 21..40 lower matrix (40 the output), 41..57
// module jacks. Bus 0 is "no bus": nothing writes it (every writer tests
// its column's code first, and the engine clears and clamps only buses from
// 1 on), so bus_frame[0] holds +0 for good and a column without a bus may
// read 0 V through *bus[0].
//
// The present sample of every bus, kept together so that clearing and
// clamping are short straight loops.
extern double bus_frame[NBUSES];
// Cursors: a module reads or adds to the present sample of bus n through
// *bus[n] (n != 0). They point into bus_frame and never move, so they are
// valid at any time, also for a bus requested while a block runs.
extern double* bus[NBUSES];
// Bus 40 of each sample of the running block, for the output stage
// (busData[OUTPUT_BUS], bus_length long); the other entries stay null.
extern double* busData[NBUSES];
extern int nbuses;
// Row r: r, then the buses wired to r, ended by 0. Kept symmetric and
// transitive by the wiring code.
extern int adds[NBUSES][ADDS_ROW];
// Block length in samples that the audio path runs.
extern int buffer_size;

// Output state: 0 off, 1 ramping up, 2 on, 3 ramping down. The main thread
// stores 1 and 3; the audio thread moves 1->2, 3->0 and 2->1 only by
// compare-and-exchange, so no transition is lost.
extern std::atomic<int> audioOn;
enum : int { AUDIO_OFF = 0, AUDIO_RAMP_UP = 1, AUDIO_ON = 2, AUDIO_RAMP_DOWN = 3 };

// The output record shared with the I/O control module.
struct io_record {
    float volume;  // master volume as an amplitude factor
    vob* lamp;     // overload lamp; the undrawn placeholder `overload` by default
};
extern io_record io;
extern vob overload;

// Keyboard-set flags read by the engine and modules.
extern int postfilter;      // the post filter on bus 40 runs while this is exactly 1
extern int bandlimiting;
extern int relativecontrol;
extern int bach_lehman;      // keyboard notes in the Bach-Lehman temperament while set
// The main loop's copy of the held modifier keys: 0x1 Shift, 0x40 Ctrl,
// 0x100 Alt, 0x400 GUI.
extern uint16_t keymod;
constexpr uint16_t KEYMOD_SHIFT = 0x1;
constexpr uint16_t KEYMOD_CTRL = 0x40;

// Message numbers. The application registers them at start-up and stores
// them here; the defaults are what that registration yields.
extern uint32_t tickIn;
extern uint32_t tickOut;
extern uint32_t allNotesOff;
extern uint32_t noteOn;
extern uint32_t noteOff;
extern uint32_t control;

// Device hooks, filled by the audio back end (all may stay null offline).
struct audio_hooks_t {
    void (*unpause)();               // start_audio: capture, then playback device
    void (*pause)();                 // stop_audio: after the fade has ended
    bool (*output_live)();           // a playback callback is running now
    bool (*take_running)();          // a recording take wants blocks
    void (*stream_audio)(const float* samples, unsigned count);
};
extern audio_hooks_t audio_hooks;

void make_buses(int count);
void free_buses();
void init_summing();
// The bus of the module jack in cabinet slot `slot` (0..16): always 41 + slot,
// so a remade module gets the same bus back and no two live jacks share one.
// Returns 0 for a slot out of range.
int request_bus(int slot);

// Called by the engine loop once per sample: joins the wired groups found at
// the block's start and clamps every bus of the running block to +/-9.99 V
// (a NaN becomes 0 V). Buses that nothing can write in the block are 0 and
// are left alone.
void do_summing();
// The main thread calls this before it moves a module's bus code (a column's
// bus, a switch that puts a mix on its bus): the running block then clears
// and clamps every bus, and the next block finds the written buses anew.
void bus_codes_moving();
// Level glide of the output stage toward x (restart time t0).
float calc_new_level(float t0, float x);
// Resets the output level glide and the post filter (when the audio path opens).
void reset_output_stage();

// One engine block: run the loop for n samples and write n output samples.
// `in` is the audio server's input block, or null to read the capture ring.
// Blocks longer than the bus arrays are run in pieces that fit.
void engine_block(const float* in, float* out, int n);
// The two device callbacks.
void callback(void* userdata, uint8_t* stream, int len);
void jack_callback(void* userdata, const float* in, float* out, uint32_t nframes);
void create_output(float* out, int n);

void start_audio();
// Fades the output to 0 and returns once the audio thread has reached state 0
// (at least 40 ms, at most about half a second), or at once without a running
// playback callback. Afterwards nothing the engine uses is touched by it.
void stop_audio();

// Capture ring: three blocks of floats, written by the capture callback and
// drained one sample at a time by the engine.
extern float* capture_buf;
extern int capture_buf_size;  // bytes
extern std::atomic<float*> capture_base;     // write cursor
extern std::atomic<float*> capture_busData;  // read cursor
void make_capture_ring(int block);
void free_capture_ring();
void input_callback(void* userdata, uint8_t* stream, int len);

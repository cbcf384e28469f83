// The audio path: a JACK client when a server runs, else one SDL capture and
// one SDL playback device (96000 Hz, 32-bit float, mono). Opens and closes
// it, keeps the device lists of the preferences window, and switches devices
// and block sizes while the program runs. All of it runs on the main thread;
// SDL audio must be initialised first.
#pragma once

#include <SDL2/SDL_audio.h>

#include <cstdint>

// 1 while the JACK client is the audio path.
extern int using_jack;

// Block size of a buffer-size code: 6 or less 128, 7..11 2^code, 12 or more
// 2048.
int buffer_size_of_code(int code);
// The preferences window's label of code 7..11, null for other codes.
const char* buffer_size_label(int code);

// One entry of a cached device list.
struct audio_device_entry {
    char name[64];  // SDL's name, at most 63 characters; "unknown" without one
    int32_t index;  // the SDL device index it was read from
};
// Fills an entry's name by the list's rule.
void set_device_name(audio_device_entry* entry, const char* name);

extern audio_device_entry* input_devices;   // null when no list is held
extern audio_device_entry* output_devices;
// Ids of the open devices, 0 when none is open.
extern SDL_AudioDeviceID input_device;
extern SDL_AudioDeviceID output_device;

int num_audio_input_devices();
int num_audio_output_devices();
void list_audio_input_devices();
void list_audio_output_devices();
// Entry n of the cached list, or null when there is no such entry.
audio_device_entry* get_input_device_name(int n);
audio_device_entry* get_output_device_name(int n);
void free_audio_input_devices();
void free_audio_output_devices();

// Device n of the capture (playback) list at `*block` samples; the default
// device when there is no device n. Opens paused. A playback device that
// grants fewer samples lowers `*block`.
void open_audio_input_device(int n, int* block, SDL_AudioCallback cb);
void open_audio_output_device(int n, int* block, SDL_AudioCallback cb);
void pause_audio_input_device();
void pause_audio_output_device();
void unpause_audio_input_device();
void unpause_audio_output_device();
void close_audio_input_device();
void close_audio_output_device();

// The SDL capture callback: hands the block to the capture ring unless it
// would overtake the engine's read position, in which case the block is
// dropped and counted.
void capture_callback(void* userdata, uint8_t* stream, int len);
long capture_blocks_dropped();

// Start-up: joins a JACK server or opens the SDL devices `in` and `out`, makes
// the buses, the step tables and the recorder; sound stays off.
void open_audio(int in, int out, int code);
// Shutdown: closes the path, writes a held take and frees what open_audio made.
void close_audio();
// SDL path: reopen one device; sound fades out first and comes back when it
// was on. Nothing happens under JACK.
void swap_audio_input(int n);
void swap_audio_output(int n);
// Rebuilds the path for another block size (under JACK: restarts the client,
// falling back to SDL when that fails).
void set_buffer_size(int in, int out, int code);

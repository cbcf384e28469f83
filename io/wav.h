// The WAV recorder. The audio thread appends each output block, converted to
// 24-bit samples, to a buffer of at most 10 MiB; a writer thread writes the
// take into the preference folder's "Samples/" when the take stops or the
// recorder closes. Each take gets a name of its own and never replaces
// another: the first "Zelvane.wav", the next ones "Zelvane-2.wav",
// "Zelvane-3.wav" and so on (the lowest number free). The take is written
// whole into a hidden file there, with its sizes in the header, flushed to
// the disk and only then given its name; a take that cannot be written
// leaves no file and every earlier take as it was, and says so
// (take_message).
//
// Threads: make_wav_buf, free_wav_buf, start_record, stop_record and
// set_recording_folder on the main thread; stream_audio (and the two flag
// readers) on the audio thread; the writer on its own thread. No lock: the
// flags and the data size are atomics, and a take moves through the states
//     idle -> taking -> (full, waiting) -> stopped, being written -> idle
// with exactly one wake-up of the writer per take.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t WAV_MAX_BYTES = 10485760;  // 10 MiB of sample data
constexpr int WAV_HEADER_BYTES = 44;
constexpr float WAV_SCALE = 8388351.0f;       // 1.0 is stored as this
constexpr const char* WAV_TAKE_NAME = "Zelvane";  // "Zelvane.wav", "Zelvane-2.wav", ...
constexpr int WAV_MAX_TAKES = 99999;

// The preference folder the take is written under (a separator is added when
// it lacks one). Set it before the first take; the default is the working
// directory.
void set_recording_folder(const char* folder);
// The full path of the last take written, "" before the first.
const char* last_take_path();
// Main thread: true once for each take that failed, with the message to show
// the user in `out`.
bool take_message(char* out, size_t size);

// Makes the buffer for blocks of `block_bytes` (samples per block x 3) and
// starts the writer thread.
void make_wav_buf(int block_bytes);
// Stops the writer (a take with data is written first) and frees the buffer.
void free_wav_buf();
// Starts a take when none runs; does nothing while a take is still held or
// being written.
void start_record();
// Stops a running take and wakes the writer, once per take; does nothing
// when no take runs or the take is already being written.
void stop_record();
int is_recording();
int stop_recording_set();
// Audio thread: appends one block when it fits whole; a block that does not
// fit, or a buffer that is now full, stops the take (without writing it).
void stream_audio(const float* samples, unsigned count);

// Buffer size in bytes and bytes in the take so far.
uint32_t wav_capacity();
uint32_t wav_datasize();

/*
 * Opens, switches and closes the sound path, with using_jack deciding whether a call acts on the
 * JACK client or on the two SDL devices. open_audio tries JACK first and falls back to SDL, whose
 * devices open paused; sound starts later through the hooks it installs for the engine. The
 * switching functions fade out, close, reopen and then restart sound if it was on. On the SDL path
 * captured blocks reach the engine through a ring that capture_callback guards against overrun.
 * Since the callbacks use the buses and the ring, the path must be closed before either is freed.
 */
#include "io/audio.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstring>

#include "engine/engine.h"
#include "engine/numeric.h"
#include "io/jack.h"
#include "io/wav.h"

int using_jack = 0;
audio_device_entry* input_devices = nullptr;
audio_device_entry* output_devices = nullptr;
SDL_AudioDeviceID input_device = 0;
SDL_AudioDeviceID output_device = 0;

namespace {

constexpr int CAPTURE = 1;
constexpr int PLAYBACK = 0;

int n_input_devices = 0;
int n_output_devices = 0;
// Atomic because SDL's capture thread counts here while other threads may read it.
std::atomic<long> capture_drops{0};

// When SDL reports no devices, or cannot count them (-1), the list held before and its count stay
// as they were.
void build_list(int iscapture, audio_device_entry*& list, int& count)
{
    const int n = SDL_GetNumAudioDevices(iscapture);
    if (n <= 0) {
        SDL_Log(iscapture ? "Warning: No audio input device! SDL Error: %s"
                          : "Warning: No audio output device! SDL Error: %s",
                SDL_GetError());
        return;
    }
    delete[] list;
    list = new audio_device_entry[(size_t)n];
    count = n;
    for (int i = 0; i < n; ++i) {
        set_device_name(&list[i], SDL_GetAudioDeviceName(i, iscapture));
        list[i].index = i;
    }
}

void open_device(int n, int iscapture, int* block, SDL_AudioCallback cb, SDL_AudioDeviceID& id)
{
    // No device n: a null name, and SDL opens the default device.
    const char* name = SDL_GetAudioDeviceName(n, iscapture);
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = SAMPLE_RATE;
    want.format = AUDIO_F32LSB;
    want.channels = 1;
    want.samples = (Uint16)*block;
    want.callback = cb;
    want.userdata = nullptr;
    // The final 0 allows no format changes, so SDL converts and the callback gets mono float at
    // SAMPLE_RATE whatever the hardware runs at. A failed open stores 0 in `id`, which the pause
    // and close helpers skip.
    id = SDL_OpenAudioDevice(name, iscapture, &want, &have, 0);
    if (id == 0) {
        SDL_Log(iscapture ? "Failed to open recording device! SDL Error: %s"
                          : "Failed to open playback device! SDL Error: %s",
                SDL_GetError());
        return;
    }
    if (!iscapture && have.samples < *block)
        *block = have.samples;
}

// Pause and unpause act on an open device only.
void set_paused(SDL_AudioDeviceID id, int paused)
{
    if (id != 0)
        SDL_PauseAudioDevice(id, paused);
}

// Clears the caller's id through the reference, so closing twice does nothing the second time.
void close_device(SDL_AudioDeviceID& id)
{
    if (id == 0)
        return;
    SDL_PauseAudioDevice(id, 1);
    SDL_CloseAudioDevice(id);
    id = 0;
}

// The SDL path's devices, after the capture ring exists.
void open_sdl_devices(int in, int out)
{
    if (SDL_GetNumAudioDevices(CAPTURE) >= 1)
        open_audio_input_device(in, &buffer_size, capture_callback);
    if (SDL_GetNumAudioDevices(PLAYBACK) >= 1)
        open_audio_output_device(out, &buffer_size, callback);
}

// Closes whichever path is open; sound is off afterwards and no callback
// touches the buses or the ring.
void close_path()
{
    // using_jack keeps its value here, because set_buffer_size still needs to know which path was
    // open.
    if (using_jack) {
        stop_jack();
        audioOn.store(AUDIO_OFF);
    } else {
        pause_audio_input_device();
        pause_audio_output_device();
        audioOn.store(AUDIO_OFF);
        close_audio_input_device();
        close_audio_output_device();
    }
}

void unpause_devices()
{
    if (!using_jack) {
        unpause_audio_input_device();
        unpause_audio_output_device();
    }
}

// Only playback is paused; an open capture device goes on calling capture_callback.
void pause_device()
{
    if (!using_jack)
        pause_audio_output_device();
}

bool output_live()
{
    if (using_jack)
        return jack_running();
    // A device that is open but paused does not count as live.
    return output_device != 0 && SDL_GetAudioDeviceStatus(output_device) == SDL_AUDIO_PLAYING;
}

bool take_running()
{
    return is_recording() && !stop_recording_set();
}

// Fades sound out when it is on; returns whether it was.
bool fade_out()
{
    if (audioOn.load() == AUDIO_OFF)
        return false;
    stop_audio();
    return true;
}

}  // namespace

// The bounds come before the shift, so a negative or huge code never reaches it. Code 9 gives 1 <<
// 9 = 512.
int buffer_size_of_code(int code)
{
    if (code <= 7)
        return 128;
    if (code >= 11)
        return 2048;
    return 1 << code;
}

const char* buffer_size_label(int code)
{
    // The times follow from the 96000 Hz rate: 512 / 96000 s is 5.3 ms.
    static const char* const labels[] = {
        "128 samples (1.3 ms)",   "256 samples (2.7 ms)",   "512 samples (5.3 ms)",
        "1024 samples (10.7 ms)", "2048 samples (21.3 ms)",
    };
    return code >= 7 && code <= 11 ? labels[code - 7] : nullptr;
}

void set_device_name(audio_device_entry* entry, const char* name)
{
    if (!name)
        name = "unknown";
    std::strncpy(entry->name, name, sizeof entry->name - 1);
    // strncpy writes no terminator when the name fills all 63 bytes it may copy.
    entry->name[sizeof entry->name - 1] = '\0';
}

int num_audio_input_devices()
{
    return SDL_GetNumAudioDevices(CAPTURE);
}

int num_audio_output_devices()
{
    return SDL_GetNumAudioDevices(PLAYBACK);
}

void list_audio_input_devices()
{
    build_list(CAPTURE, input_devices, n_input_devices);
}

void list_audio_output_devices()
{
    build_list(PLAYBACK, output_devices, n_output_devices);
}

// Points into the cached list, so the result is invalid once the list is rebuilt or freed.
audio_device_entry* get_input_device_name(int n)
{
    return input_devices && n >= 0 && n < n_input_devices ? &input_devices[n] : nullptr;
}

audio_device_entry* get_output_device_name(int n)
{
    return output_devices && n >= 0 && n < n_output_devices ? &output_devices[n] : nullptr;
}

void free_audio_input_devices()
{
    delete[] input_devices;
    input_devices = nullptr;
    n_input_devices = 0;
}

void free_audio_output_devices()
{
    delete[] output_devices;
    output_devices = nullptr;
    n_output_devices = 0;
}

void open_audio_input_device(int n, int* block, SDL_AudioCallback cb)
{
    int granted = *block;  // only a playback device may lower the block size
    open_device(n, CAPTURE, &granted, cb, input_device);
}

void open_audio_output_device(int n, int* block, SDL_AudioCallback cb)
{
    open_device(n, PLAYBACK, block, cb, output_device);
}

void pause_audio_input_device()
{
    set_paused(input_device, 1);
}

void pause_audio_output_device()
{
    set_paused(output_device, 1);
}

void unpause_audio_input_device()
{
    set_paused(input_device, 0);
}

void unpause_audio_output_device()
{
    set_paused(output_device, 0);
}

void close_audio_input_device()
{
    close_device(input_device);
}

void close_audio_output_device()
{
    close_device(output_device);
}

void capture_callback(void* userdata, uint8_t* stream, int len)
{
    if (!capture_buf || len <= 0)
        return;
    // Bytes waiting in the ring; the write must leave the cursors apart, or
    // a full ring would read as empty.
    const long floats = capture_buf_size / (long)sizeof(float);
    const long wr = capture_base.load(std::memory_order_relaxed) - capture_buf;
    const long rd = capture_busData.load(std::memory_order_acquire) - capture_buf;
    // Adding `floats` keeps the difference positive after the write cursor wraps. In a ring of
    // 1024 floats, write 10 and read 1000 give (10 - 1000 + 1024) % 1024 = 34 floats, or 136
    // bytes; a block of 3960 bytes would then reach exactly 4096 and is dropped.
    const long used = (wr - rd + floats) % floats * (long)sizeof(float);
    if (used + len >= capture_buf_size) {
        capture_drops.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    input_callback(userdata, stream, len);
}

long capture_blocks_dropped()
{
    return capture_drops.load();
}

void open_audio(int in, int out, int code)
{
    audio_hooks = {unpause_devices, pause_device, output_live, take_running, stream_audio};
    buffer_size = buffer_size_of_code(code);
    reset_output_stage();
    make_step_tables();
    const int block = start_jack();
    // start_jack returns -1 without a usable server, which selects SDL. Otherwise the server's
    // block size replaces the one chosen by `code`.
    using_jack = block > 0;
    if (using_jack)
        buffer_size = block;
    make_buses(buffer_size);  // every bus, the output bus 40 too, starts cleared
    init_summing();
    audioOn.store(AUDIO_OFF);
    if (!using_jack) {
        make_capture_ring(buffer_size);
        open_sdl_devices(in, out);
    }
    // Comes after the devices, since opening playback may have lowered buffer_size.
    make_wav_buf(buffer_size * 3);
}

void close_audio()
{
    // The audio thread stops before the recorder's buffer goes.
    close_path();
    free_wav_buf();
    free_capture_ring();
    free_buses();
    free_step_tables();
    // Emptied so that the engine holds no hooks into a closed path.
    audio_hooks = {};
    using_jack = 0;
}

void swap_audio_input(int n)
{
    if (using_jack)  // an SDL device beside the JACK client would run a second engine
        return;
    const bool was_on = fade_out();
    close_audio_input_device();
    open_audio_input_device(n, &buffer_size, capture_callback);
    if (was_on)
        start_audio();
}

void swap_audio_output(int n)
{
    if (using_jack)
        return;
    const bool was_on = fade_out();
    close_audio_output_device();
    // The new device can lower buffer_size but not raise it; the buses keep the size they were
    // made with.
    open_audio_output_device(n, &buffer_size, callback);
    if (was_on)
        start_audio();
}

void set_buffer_size(int in, int out, int code)
{
    const bool was_on = fade_out();
    close_path();
    free_buses();
    buffer_size = buffer_size_of_code(code);
    if (using_jack) {
        const int block = start_jack();
        if (block > 0) {
            buffer_size = block;
        } else {
            // From here on the program stays on SDL: later size changes take the other branch and
            // do not try JACK again.
            using_jack = 0;
            make_capture_ring(buffer_size);
            open_sdl_devices(in, out);
        }
    } else {
        make_capture_ring(buffer_size);  // the old ring goes once its devices are closed
        open_sdl_devices(in, out);
    }
    // Waits until start_jack or the playback device has settled the final block size.
    make_buses(buffer_size);
    if (was_on)
        start_audio();
}

#include "io/wav.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

uint8_t* buf = nullptr;
uint32_t capacity = 0;
// Bytes of sample data in the take; also the write position. The audio
// thread advances it by compare-and-exchange, so an append that raced with
// the writer's reset is dropped instead of counted.
std::atomic<uint32_t> datasize{0};
std::atomic<int> recording{0};
std::atomic<int> stop_recording{0};
// 1 once the writer has been woken for the running take: one post per take.
std::atomic<int> posted{0};

SDL_sem* sem = nullptr;
SDL_atomic_t done;
SDL_Thread* thread = nullptr;
uint8_t header[WAV_HEADER_BYTES];

char folder[4096] = "";
char path[4096] = "";

void put_u16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v)
{
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

void fill_header(uint32_t size)
{
    std::memcpy(header, "RIFF", 4);
    put_u32(header + 4, size + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    put_u16(header + 20, 1);       // PCM
    put_u16(header + 22, 1);       // mono
    put_u32(header + 24, 96000);   // samples per second
    put_u32(header + 28, 288000);  // bytes per second
    put_u16(header + 32, 3);       // bytes per frame
    put_u16(header + 34, 24);      // bits per sample
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, size);
}

// The sample folder's file name; false (with SDL's error set) when it does
// not fit.
bool build_path(char* out, size_t size)
{
    const int n = std::snprintf(out, size, "%s%s", folder, WAV_FILE);
    if (n < 0 || (size_t)n >= size) {
        SDL_SetError("file name too long: %s%s", folder, WAV_FILE);
        return false;
    }
    return true;
}

// Writes the take; every failure is logged with the reason.
void write_take(uint32_t size)
{
    char name[4096];
    if (!build_path(name, sizeof name)) {
        SDL_Log("Error: %s\n", SDL_GetError());
        return;
    }
    fill_header(size);
    SDL_RWops* file = SDL_RWFromFile(name, "wb");
    if (!file) {
        SDL_Log("Error: %s\n", SDL_GetError());
        return;
    }
    errno = 0;
    bool ok = SDL_RWwrite(file, header, WAV_HEADER_BYTES, 1) == 1 && SDL_RWwrite(file, buf, size, 1) == 1;
    int err = errno;
    if (SDL_RWclose(file) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        SDL_SetError("%s: %s", name, err ? std::strerror(err) : "write failed");
        SDL_Log("Error: %s\n", SDL_GetError());
    }
}

int KelmSaveWAV(void*)
{
    // Every stop and the final close post once, so the writer always wakes
    // for them, even when it starts after the close asked it to end.
    for (;;) {
        SDL_SemWait(sem);
        const uint32_t size = datasize.load(std::memory_order_acquire);
        if (size != 0)
            write_take(size);
        // The take is over. Clear the size and the stop flag before the
        // recording flag, so a new take cannot start on a stale size.
        datasize.store(0, std::memory_order_relaxed);
        posted.store(0, std::memory_order_relaxed);
        stop_recording.store(0, std::memory_order_relaxed);
        recording.store(0, std::memory_order_release);
        if (SDL_AtomicGet(&done))
            return 0;
    }
}

}  // namespace

void set_recording_folder(const char* dir)
{
    if (!dir)
        dir = "";
    const size_t n = std::strlen(dir);
    const char* sep = n > 0 && dir[n - 1] != '/' ? "/" : "";
    const int w = std::snprintf(folder, sizeof folder, "%s%s", dir, sep);
    if (w < 0 || (size_t)w >= sizeof folder)
        SDL_Log("Error: %s\n", "recording folder name too long");
}

const char* recording_path()
{
    if (!build_path(path, sizeof path))
        path[0] = '\0';
    return path;
}

void make_wav_buf(int block_bytes)
{
    free_wav_buf();
    datasize.store(0);
    recording.store(0);
    stop_recording.store(0);
    posted.store(0);
    capacity = block_bytes > 0 ? (uint32_t)block_bytes * (WAV_MAX_BYTES / (uint32_t)block_bytes) : 0;
    buf = new uint8_t[capacity ? capacity : 1];
    SDL_AtomicSet(&done, 0);
    sem = SDL_CreateSemaphore(0);
    thread = sem ? SDL_CreateThread(KelmSaveWAV, "KelmSaveWAV", nullptr) : nullptr;
    if (!thread)
        SDL_Log("Cannot create thread: KelmSaveWAV");
}

void free_wav_buf()
{
    if (!buf)
        return;
    // Nothing more is appended; the writer writes what the take holds.
    stop_recording.store(1, std::memory_order_release);
    SDL_AtomicSet(&done, 1);
    if (thread) {
        SDL_SemPost(sem);
        SDL_WaitThread(thread, nullptr);
        thread = nullptr;
    }
    if (sem)
        SDL_DestroySemaphore(sem);
    sem = nullptr;
    delete[] buf;
    buf = nullptr;
    capacity = 0;
    datasize.store(0);
    recording.store(0);
    stop_recording.store(0);
    posted.store(0);
}

void start_record()
{
    // A take still held or being written keeps the buffer.
    if (!buf || recording.load(std::memory_order_acquire))
        return;
    datasize.store(0, std::memory_order_relaxed);
    stop_recording.store(0, std::memory_order_relaxed);
    posted.store(0, std::memory_order_relaxed);
    recording.store(1, std::memory_order_release);
}

void stop_record()
{
    if (!recording.load(std::memory_order_acquire) || posted.exchange(1))
        return;
    // The audio thread stops appending before the writer reads the size.
    stop_recording.store(1, std::memory_order_release);
    if (sem)
        SDL_SemPost(sem);
}

int is_recording()
{
    return recording.load(std::memory_order_acquire);
}

int stop_recording_set()
{
    return stop_recording.load(std::memory_order_acquire);
}

void stream_audio(const float* samples, unsigned count)
{
    if (!buf || !samples || count == 0 || !recording.load(std::memory_order_acquire) ||
        stop_recording.load(std::memory_order_acquire))
        return;
    uint32_t at = datasize.load(std::memory_order_relaxed);
    const uint64_t bytes = 3ull * count;
    if (at + bytes > capacity) {
        stop_recording.store(1, std::memory_order_release);
        return;
    }
    uint8_t* p = buf + at;
    for (unsigned i = 0; i < count; ++i, p += 3) {
        float s = samples[i];
        s = s > 1.0f ? 1.0f : s;
        s = s < -1.0f ? -1.0f : s;
        s = s == s ? s : 0.0f;
        const int32_t v = (int32_t)(s * WAV_SCALE);
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
        p[2] = (uint8_t)(v >> 16);
    }
    const uint32_t end = at + (uint32_t)bytes;
    if (datasize.compare_exchange_strong(at, end, std::memory_order_release) && end == capacity)
        stop_recording.store(1, std::memory_order_release);
}

uint32_t wav_capacity()
{
    return capacity;
}

uint32_t wav_datasize()
{
    return datasize.load();
}

#include "io/wav.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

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

// The last take's file name (main thread reads it once the writer is idle)
// and a failure for the main loop to show: written by the writer only while
// `failed` is 0, taken by the main thread, which then clears it.
char last_take[4096] = "";
char failure[512] = "";
std::atomic<int> failed{0};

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

// The sample folder: the preference folder's "Samples/".
std::string sample_folder()
{
    return std::string(folder) + "Samples";
}

// The name of take n in the sample folder: "Zelvane.wav" for the first,
// "Zelvane-N.wav" for the N-th after it.
std::string take_name(int n)
{
    return n == 1 ? std::string(WAV_TAKE_NAME) + ".wav" : std::string(WAV_TAKE_NAME) + "-" + std::to_string(n) + ".wav";
}

void report(const std::string& message)
{
    SDL_Log("Error: %s\n", message.c_str());
    if (failed.load(std::memory_order_acquire))
        return;  // the one not yet shown stays
    std::snprintf(failure, sizeof failure, "the take was not saved (%s); earlier takes are untouched",
                  message.c_str());
    failed.store(1, std::memory_order_release);
}

bool write_all(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        length -= (size_t)n;
    }
    return true;
}

// Gives the finished file a name no take has yet; never replaces a file.
bool name_take(const std::string& temp, const std::string& dir, std::string& named)
{
    for (int n = 1; n <= WAV_MAX_TAKES; ++n) {
        named = dir + "/" + take_name(n);
        if (link(temp.c_str(), named.c_str()) == 0) {
            unlink(temp.c_str());
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// Writes the take into a hidden file of the sample folder, with the sizes in
// its header, flushes it to the disk and then gives it the next free take
// name. A failure anywhere removes the hidden file, leaves every earlier
// take as it was and is reported.
void write_take(uint32_t size)
{
    const std::string dir = sample_folder();
    if (dir.size() + 64 >= sizeof last_take) {
        report("the sample folder's name is too long");
        return;
    }
    fill_header(size);
    const std::string temp = dir + "/." + WAV_TAKE_NAME + "-" + std::to_string(getpid()) + ".tmp";
    unlink(temp.c_str());  // a leftover of a run that was stopped while writing
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        report(dir + ": " + std::strerror(errno));
        return;
    }
    bool ok = write_all(fd, header, WAV_HEADER_BYTES) && write_all(fd, buf, size) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    std::string named;
    if (ok && !name_take(temp, dir, named)) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        report(dir + ": " + std::strerror(err));
        return;
    }
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        close(d);
    }
    std::snprintf(last_take, sizeof last_take, "%s", named.c_str());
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

const char* last_take_path()
{
    return last_take;
}

bool take_message(char* out, size_t size)
{
    if (!failed.load(std::memory_order_acquire))
        return false;
    std::snprintf(out, size, "%s", failure);
    failed.store(0, std::memory_order_release);
    return true;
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

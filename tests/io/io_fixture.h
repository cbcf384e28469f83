// Helpers of the audio I/O tests: a captured SDL log, a private temporary
// folder, running a fixed tool and reading its output, reading audio files
// through sox, and a private JACK server (dummy back end, 96000 Hz) that a
// test starts and stops itself.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_child.h"

extern char** environ;

// The JACK library keeps a metadata store (Berkeley DB) whose allocations it
// never frees; they are not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdb-5.3.so\n";
}

namespace iotest {

namespace fs = std::filesystem;

// Every SDL log line, kept for the test to search.
struct log_capture {
    std::mutex mu;
    std::vector<std::string> lines;

    static void out(void* self, int, SDL_LogPriority, const char* message)
    {
        auto* c = static_cast<log_capture*>(self);
        std::lock_guard<std::mutex> lock(c->mu);
        c->lines.emplace_back(message);
    }
    void install() { SDL_LogSetOutputFunction(out, this); }
    bool has(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mu);
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string all()
    {
        std::lock_guard<std::mutex> lock(mu);
        std::string s;
        for (const std::string& l : lines)
            s += l + "\n";
        return s;
    }
};

// A fresh folder under the system's temporary folder, removed at the end.
struct temp_folder {
    fs::path path;
    temp_folder()
    {
        static std::atomic<int> n{0};
        path = fs::temp_directory_path() /
               ("zelvane-io-" + std::to_string(getpid()) + "-" + std::to_string(n++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~temp_folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs a fixed command line (no outside text in it) and returns its output.
inline std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0)
            out.append(b, n);
        pclose(p);
    }
    return out;
}

// A path in single quotes for a command line (our own temporary paths only).
inline std::string quoted(const fs::path& p)
{
    std::string s = "'";
    s += p.string();
    s += "'";
    return s;
}

// One figure soxi reports of a file (-r rate, -b bits, -c channels, -s samples).
inline std::string soxi(const char* option, const fs::path& file)
{
    std::string c = "soxi ";
    c += option;
    c += " ";
    c += quoted(file);
    return run(c);
}

inline std::vector<uint8_t> read_bytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<float> read_floats(const fs::path& p)
{
    std::vector<uint8_t> b = read_bytes(p);
    std::vector<float> v(b.size() / sizeof(float));
    std::memcpy(v.data(), b.data(), v.size() * sizeof(float));
    return v;
}

// An audio file's samples as sox reads them (first channel), as floats.
inline std::vector<float> read_with_sox(const fs::path& file)
{
    fs::path raw = file;
    raw += ".f32";
    std::string c = "sox ";
    c += quoted(file);
    c += " -t f32 -e floating-point ";
    c += quoted(raw);
    c += " remix 1";
    run(c);
    return read_floats(raw);
}

// Polls `done` every 2 ms for at most `ms` milliseconds.
template <class F>
bool wait_for(F done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Frequency by upward zero crossings, and peak, of a stretch of samples.
struct tone_figures {
    double freq = 0.0;
    float peak = 0.0f;
    double rms = 0.0;
};
inline tone_figures measure_tone(const float* s, size_t n)
{
    tone_figures t;
    long first = -1, last = -1, crossings = 0;
    for (size_t i = 0; i < n; ++i) {
        t.peak = std::max(t.peak, std::fabs(s[i]));
        if (i > 0 && s[i - 1] < 0.0f && s[i] >= 0.0f) {
            if (first < 0)
                first = (long)i;
            else
                ++crossings;
            last = (long)i;
        }
    }
    if (crossings > 0)
        t.freq = 96000.0 * (double)crossings / (double)(last - first);
    double sq = 0.0;
    for (size_t i = 0; i < n; ++i)
        sq += (double)s[i] * s[i];
    t.rms = n ? std::sqrt(sq / (double)n) : 0.0;
    return t;
}

// The same over a stream that a loaded machine may have cut somewhere: the
// median of 50 ms windows for frequency and level, the peak of the whole.
inline tone_figures measure_tone_windows(const float* s, size_t n)
{
    constexpr size_t window = 4800;
    std::vector<double> freqs, levels;
    tone_figures all;
    for (size_t at = 0; at + window <= n; at += window) {
        const tone_figures w = measure_tone(s + at, window);
        freqs.push_back(w.freq);
        levels.push_back(w.rms);
        all.peak = std::max(all.peak, w.peak);
    }
    if (freqs.empty())
        return all;
    std::sort(freqs.begin(), freqs.end());
    std::sort(levels.begin(), levels.end());
    all.freq = freqs[freqs.size() / 2];
    all.rms = levels[levels.size() / 2];
    return all;
}

// A JACK server of our own: dummy back end at 96000 Hz under a private name,
// which JACK_DEFAULT_SERVER points every client of this process (and the
// tools it runs) to.
class jack_server {
public:
    jack_server(int period, int capture, int playback, int rate = 96000)
    {
        static std::atomic<int> n{0};
        name = "zelvane-test-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        log = fs::temp_directory_path() / (name + ".log");
        const std::string p = std::to_string(period);
        const std::string wait = std::to_string(period * 1000000 / rate);
        const std::string c = std::to_string(capture), pl = std::to_string(playback);
        // A long client time-out: a loaded test machine answers slowly.
        // Synchronous: each cycle waits for every client, so a client that
        // a loaded machine runs late still gets that cycle's MIDI events
        // instead of the server going on without it.
        std::vector<std::string> args = {"jackd", "-n", name, "-S", "-t", "10000", "-d", "dummy", "-r", std::to_string(rate), "-p", p,
                                         "-w", wait, "-C", c, "-P", pl};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        if (posix_spawnp(&pid, "jackd", &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ready = pid > 0 && wait_ready();
    }

    ~jack_server()
    {
        end_child(pid);
        std::error_code ec;
        fs::remove(log, ec);
    }

    // The server's ports as jack_lsp lists them; a loaded machine can make
    // the tool's own connection fail, so that is tried again a few times.
    std::string lsp(const std::string& options = "")
    {
        std::string out;
        for (int attempt = 0; attempt < 5; ++attempt) {
            out = run("jack_lsp -s " + name + " " + options);
            if (out.find("system:") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return out;
    }
    std::string server_log() { return run("cat '" + log.string() + "'"); }

    std::string name;
    fs::path log;
    pid_t pid = -1;
    bool ready = false;

private:
    // Polls with a client of our own until the server accepts one.
    bool wait_ready()
    {
        jack_set_error_function([](const char*) {});
        return wait_for(
            [&] {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    pid = -1;
                    return true;  // ended: not ready
                }
                jack_status_t st{};
                jack_client_t* c = jack_client_open("zelvane-probe", JackNoStartServer, &st);
                if (!c)
                    return false;
                jack_client_close(c);
                return true;
            },
            15000) &&
               pid > 0;
    }
};

}  // namespace iotest

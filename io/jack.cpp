#include "io/jack.h"

#include <SDL2/SDL_log.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "engine/engine.h"
#include "io/midi.h"

jack_client_t* client = nullptr;
jack_port_t* input_port1 = nullptr;
jack_port_t* output_port1 = nullptr;
jack_port_t* midi_port1 = nullptr;

namespace {

// Set by the shutdown handler: the server is gone and no process callback
// will run any more.
std::atomic<bool> server_gone{false};

// Closing a client talks to its server. Once the server is known to be gone
// the close gets this long to release what it holds here; a server that
// neither answers nor is reported gone gets CLOSE_LIMIT. After that the
// client is left to its closing thread and the program goes on: a server
// that vanished (killed, crashed) must not hold up shutdown or a switch.
constexpr auto GONE_GRACE = std::chrono::milliseconds(500);
constexpr auto CLOSE_LIMIT = std::chrono::seconds(3);

// The process threads of clients left unclosed: should their server come
// back to life, their callbacks touch nothing (the buses may be gone).
constexpr int MAX_LEFT = 8;
std::atomic<pthread_t> left_threads[MAX_LEFT];
std::atomic<int> n_left{0};

bool left_behind(pthread_t self)
{
    const int n = n_left.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (pthread_equal(left_threads[i].load(std::memory_order_relaxed), self))
            return true;
    return false;
}

struct close_job {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

// Deactivates (while the server is there) and closes `c` on a thread of its
// own; returns whether the close ended within the bounds above.
bool close_client(jack_client_t* c)
{
    const pthread_t process_thread = jack_client_thread_id(c);
    auto job = std::make_shared<close_job>();
    std::thread([c, job] {
        if (!server_gone.load(std::memory_order_acquire))
            jack_deactivate(c);
        jack_client_close(c);
        std::lock_guard<std::mutex> lock(job->mu);
        job->done = true;
        job->cv.notify_all();
    }).detach();

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    clock::time_point gone_seen{};
    std::unique_lock<std::mutex> lock(job->mu);
    while (!job->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return job->done; })) {
        const auto now = clock::now();
        if (server_gone.load(std::memory_order_acquire)) {
            if (gone_seen == clock::time_point{})
                gone_seen = now;
            if (now - gone_seen >= GONE_GRACE)
                break;
        }
        if (now - start >= CLOSE_LIMIT)
            break;
    }
    if (job->done)
        return true;
    const int n = n_left.load(std::memory_order_relaxed);
    if (process_thread != 0 && n < MAX_LEFT) {
        left_threads[n].store(process_thread, std::memory_order_relaxed);
        n_left.store(n + 1, std::memory_order_release);
    }
    return false;
}

// The cycle's MIDI events, applied before its first sample.
void jack_midi_events(void* port_buffer, uint32_t event_count)
{
    midi_input_callback(port_buffer, event_count);
}

int fail(const char* message)
{
    if (message)
        SDL_Log("%s", message);
    close_client(client);
    client = nullptr;
    input_port1 = output_port1 = midi_port1 = nullptr;
    return -1;
}

// The first physical audio port with `flags` (output ports are capture,
// input ports playback), or null. The list is released by the caller.
const char** physical_ports(unsigned long flags)
{
    return jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
}

}  // namespace

void silent_jack_error_callback(const char*) {}

void jack_shutdown(void*)
{
    server_gone.store(true, std::memory_order_release);
}

int process(jack_nframes_t nframes, void*)
{
    if (n_left.load(std::memory_order_relaxed) != 0 && left_behind(pthread_self()))
        return 0;
    const auto* in = static_cast<const float*>(jack_port_get_buffer(input_port1, nframes));
    auto* out = static_cast<float*>(jack_port_get_buffer(output_port1, nframes));
    void* midi = jack_port_get_buffer(midi_port1, nframes);
    const uint32_t events = midi ? jack_midi_get_event_count(midi) : 0;
    if (events != 0)
        jack_midi_events(midi, events);
    jack_callback(nullptr, in, out, nframes);
    return 0;
}

int start_jack()
{
    clear_midi_path(jack_midi);
    jack_set_error_function(silent_jack_error_callback);
    jack_status_t status{};
    client = jack_client_open("Zelrack", JackNoStartServer, &status);
    if (!client)
        return -1;
    server_gone.store(false);
    if (status & JackServerStarted)
        SDL_Log("JACK server started");
    if (status & JackNameNotUnique)
        SDL_Log("Unique name '%s' assigned\n", jack_get_client_name(client));

    jack_set_process_callback(client, process, nullptr);
    jack_on_shutdown(client, jack_shutdown, nullptr);

    input_port1 = jack_port_register(client, "input_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    output_port1 = jack_port_register(client, "output_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!input_port1 || !output_port1)
        return fail("No more JACK ports available");
    midi_port1 = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!midi_port1)
        return fail("No more MIDI JACK ports available");

    const int block = (int)jack_get_buffer_size(client);
    const jack_nframes_t rate = jack_get_sample_rate(client);
    if (rate != (jack_nframes_t)SAMPLE_RATE)
        SDL_Log("Warning: the JACK server runs at %u Hz; the synthesizer runs as if it were %d Hz",
                (unsigned)rate, SAMPLE_RATE);

    if (jack_activate(client))
        return fail("Cannot activate client");

    const char** ports = physical_ports(JackPortIsOutput);
    if (!ports || !ports[0]) {
        jack_free(ports);
        return fail("No physical capture ports");
    }
    if (jack_connect(client, ports[0], jack_port_name(input_port1)))
        SDL_Log("Cannot connect input ports");
    jack_free(ports);

    ports = physical_ports(JackPortIsInput);
    if (!ports || !ports[0]) {
        jack_free(ports);
        return fail("No physical playback ports");
    }
    if (jack_connect(client, jack_port_name(output_port1), ports[0]))
        SDL_Log("Cannot connect output ports");
    jack_free(ports);
    return block;
}

void stop_jack()
{
    if (!client)
        return;
    if (!close_client(client))
        SDL_Log("The JACK server does not answer; its client is left unclosed");
    client = nullptr;
    input_port1 = output_port1 = midi_port1 = nullptr;
}

bool jack_running()
{
    return client && !server_gone.load(std::memory_order_acquire);
}

// A JACK client of the tests with one MIDI output port connected to
// "Zelrack:midi_in"; each queued event goes out at the start of the next
// cycle. The server is the one JACK_DEFAULT_SERVER names.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "io_fixture.h"

namespace iotest {

class midi_sender {
public:
    bool ready = false;

    midi_sender()
    {
        jack_status_t st{};
        client_ = jack_client_open("zelvane-midi-sender", JackNoStartServer, &st);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, process, this);
        ready = port_ && jack_activate(client_) == 0 &&
                jack_connect(client_, jack_port_name(port_), "Zelrack:midi_in") == 0;
    }
    ~midi_sender()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }

    // Queues one event and waits until it has been handed to the server.
    bool send(std::vector<uint8_t> bytes)
    {
        const int n = queued_.load();
        if (n >= (int)events_.size())
            return false;
        events_[n] = std::move(bytes);
        queued_.store(n + 1, std::memory_order_release);
        return wait_for([&] { return sent_.load() > n; });
    }

private:
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::array<std::vector<uint8_t>, 32> events_;
    std::atomic<int> queued_{0};
    std::atomic<int> sent_{0};

    static int process(jack_nframes_t nframes, void* self)
    {
        auto* s = static_cast<midi_sender*>(self);
        void* buffer = jack_port_get_buffer(s->port_, nframes);
        jack_midi_clear_buffer(buffer);
        const int q = s->queued_.load(std::memory_order_acquire);
        int n = s->sent_.load();
        for (; n < q; ++n)
            jack_midi_event_write(buffer, 0, s->events_[n].data(), s->events_[n].size());
        s->sent_.store(n);
        return 0;
    }
};

}  // namespace iotest

// A small offline test bench for the engine: stub modules that put fixed
// voltages or sines on buses at tickOut and record a bus at tickIn, and a
// fixture that makes the buses, fills the cabinet slots and renders blocks
// through the real engine block.
#pragma once

#include <SDL2/SDL_events.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/module.h"
#include "engine/numeric.h"

struct stub_output {
    int bus = 0;
    double value = 0.0;      // constant part, volts
    double amplitude = 0.0;  // sine part, volts
    double freq = 0.0;       // Hz
};

struct stub_module : module_state {
    vob panel{};  // the module's face
    stub_output out[4];
    int in_bus = 0;               // bus recorded at tickIn, 0 none
    std::vector<double> recorded;  // reserved up front: no allocation while ticking
    long ticks_out = 0;
    long ticks_in = 0;
    long n = 0;  // samples produced
    // A bus watch counts the non-finite values on every bus at its tickOut
    // (as the last module ticked: what the modules wrote, before the summing
    // could hide it) and at its tickIn.
    bool watch = false;
    long nonfinite = 0;
    bool misplaced = false;  // a module was ticked after the watch
};

inline long count_nonfinite_buses()
{
    long bad = 0;
    for (int i = 1; i < nbuses && i < NBUSES; ++i)
        if (!std::isfinite(*bus[i]))
            ++bad;
    return bad;
}

inline int stub_engage(void* target, int action, SDL_Event* event)
{
    auto* m = static_cast<stub_module*>(target);
    if (action != ENGAGE_TICK)
        return 0;
    if (m->watch) {
        int last = std::min(nmodules, NSLOTS) - 1;
        while (last >= 0 && !modules[last])
            --last;
        if (last < 0 || modules[last] != m)
            m->misplaced = true;
        m->nonfinite += count_nonfinite_buses();
        return 0;
    }
    if (event->user.type == tickOut) {
        ++m->ticks_out;
        for (const stub_output& o : m->out) {
            if (o.bus == 0)
                continue;
            double v = o.value;
            if (o.amplitude != 0.0)
                v += o.amplitude * std::sin(2.0 * M_PI * o.freq * (double)m->n / SAMPLE_RATE);
            *bus[o.bus] += v;
        }
        ++m->n;
    } else if (event->user.type == tickIn) {
        ++m->ticks_in;
        if (m->in_bus != 0 && m->recorded.size() < m->recorded.capacity())
            m->recorded.push_back(*bus[m->in_bus]);
    }
    return 0;
}

// The watch as the engine calls real modules: directly, writing no bus, so
// the engine still sums only the buses the modules can write.
inline void watch_tick(module_state* m) { stub_engage(m, ENGAGE_TICK, nullptr); }

class EngineBench : public ::testing::Test {
protected:
    int block = 128;
    std::vector<std::unique_ptr<stub_module>> stubs;
    stub_module* watcher = nullptr;

    void SetUp() override { open(block); }

    void TearDown() override
    {
        // Bus 0 is "no bus": nothing may write it, as every column without a
        // bus reads its +0.
        uint64_t bus0_bits;
        std::memcpy(&bus0_bits, &bus_frame[0], sizeof bus0_bits);
        EXPECT_EQ(bus0_bits, 0u) << "bus 0 was written: " << bus_frame[0];
        bus_frame[0] = 0.0;
        audioOn.store(AUDIO_OFF);
        free_buses();
        free_capture_ring();
        for (module_state*& m : modules)
            m = nullptr;
        nmodules = 0;
        stubs.clear();
        watcher = nullptr;
        audio_hooks = {};
        postfilter = 0;
        io = {0.08f, &overload};
        overload.state = 0;
    }

    // What opening the audio path does to the engine.
    void open(int block_size)
    {
        block = block_size;
        buffer_size = block_size;
        make_buses(block_size);
        init_summing();
        reset_output_stage();
        audioOn.store(AUDIO_OFF);
        postfilter = 0;
        io = {0.08f, &overload};
        overload.state = 0;
        audio_hooks = {};
    }

    // A running stub of the given kind in the next cabinet slot.
    stub_module* add_stub(int kind = KIND_1005, size_t record = 0)
    {
        auto s = std::make_unique<stub_module>();
        s->kind = kind;
        s->running = 1;
        s->panel.kind = VOB_PANEL;
        s->panel.engage = stub_engage;
        s->panel.panel.module = s.get();
        s->face = &s->panel;
        s->recorded.reserve(record);
        modules[nmodules++] = s.get();
        stubs.push_back(std::move(s));
        return stubs.back().get();
    }

    // Renders like render() with a bus watch in the last slot, and checks that
    // no module put a non-finite value on a bus and no output sample is one.
    std::vector<float> render_watched(int total, int n = 0)
    {
        if (!watcher) {
            watcher = add_stub(KIND_1005);
            watcher->watch = true;
            watcher->tick_out = watcher->tick_in = watch_tick;
        } else if (modules[nmodules - 1] != watcher) {
            for (module_state*& m : modules)
                if (m == watcher)
                    m = nullptr;
            modules[nmodules++] = watcher;
        }
        watcher->nonfinite = 0;
        watcher->misplaced = false;
        auto out = render(total, n);
        EXPECT_FALSE(watcher->misplaced) << "the watch must be the last module ticked";
        EXPECT_EQ(watcher->nonfinite, 0) << "non-finite values on buses";
        for (float v : out)
            if (!std::isfinite(v)) {
                ADD_FAILURE() << "a non-finite output sample";
                break;
            }
        return out;
    }

    // Renders `total` samples in device blocks of `n` (default: the bus length).
    std::vector<float> render(int total, int n = 0)
    {
        if (n <= 0)
            n = block;
        std::vector<float> out((size_t)total);
        for (int done = 0; done < total; done += n)
            engine_block(nullptr, out.data() + done, std::min(n, total - done));
        return out;
    }

    // Renders blocks while the output state stays `state` (at most `limit`
    // samples), appending them to `all`.
    void render_while(int state, std::vector<float>& all, int limit = 1 << 16)
    {
        for (int rendered = 0; audioOn.load() == state && rendered < limit; rendered += block) {
            auto out = render(block);
            all.insert(all.end(), out.begin(), out.end());
        }
    }

    // Puts buses into one wired group (every member lists every other).
    static void wire_group(const std::vector<int>& group)
    {
        for (int r : group) {
            int k = 1;
            adds[r][0] = r;
            for (int m : group)
                if (m != r)
                    adds[r][k++] = m;
            adds[r][k] = 0;
        }
    }
};

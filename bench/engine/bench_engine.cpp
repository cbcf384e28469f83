// Renders 60 s of audio at 96000 Hz through the engine block and prints the
// real-time factor (seconds of audio per second of CPU). Goal: a full cabinet
// at 40x real time or better on one core.
//
// The cabinet is filled with load modules: each keeps a float phase, writes
// a sine into one bus at tickOut and reads another at tickIn, the way a
// module reaches its buses. Replace them with the real modules as they come.
#include <SDL2/SDL_events.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <vector>

#include "engine/engine.h"
#include "engine/module.h"

namespace {

struct load_module : module_state {
    vob panel{};
    float phase = 0.0f;
    float step = 0.0f;
    int out_bus = 0;
    int in_bus = 0;
    double last = 0.0;
};

int load_engage(void* target, int action, SDL_Event* event)
{
    auto* m = static_cast<load_module*>(target);
    if (action != ENGAGE_TICK)
        return 0;
    if (event->user.type == tickOut) {
        m->phase += m->step;
        if (m->phase >= 1.0f)
            m->phase -= 1.0f;
        *bus[m->out_bus] += 2.0f * sinf(6.2831853f * m->phase) + 0.1f * (float)m->last;
    } else if (event->user.type == tickIn) {
        m->last = *bus[m->in_bus];
    }
    return 0;
}

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv)
{
    const int block = 256;
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;  // audio to render
    buffer_size = block;
    make_buses(block);
    init_summing();
    reset_output_stage();
    postfilter = 1;

    // 15 modules (slot 16 is the keyboard's), each on its own buses; a few
    // wired groups so the summing has work.
    std::vector<load_module> cabinet(15);
    for (int j = 0; j < 15; ++j) {
        load_module& m = cabinet[(size_t)j];
        m.kind = KIND_1004P;
        m.running = 1;
        m.face = &m.panel;
        m.panel.engage = load_engage;
        m.panel.panel.module = &m;
        m.step = (110.0f * (float)(j + 1)) / (float)SAMPLE_RATE;
        m.out_bus = j == 14 ? OUTPUT_BUS : 21 + j;
        m.in_bus = 21 + (j + 1) % 14;
        modules[j] = &m;
    }
    nmodules = 15;
    const int groups[][3] = {{2, 22, 0}, {5, 25, 41}, {9, 30, 0}};
    for (const auto& g : groups)
        for (int a = 0; a < 3 && g[a]; ++a) {
            int k = 1;
            adds[g[a]][0] = g[a];
            for (int b = 0; b < 3 && g[b]; ++b)
                if (b != a)
                    adds[g[a]][k++] = g[b];
            adds[g[a]][k] = 0;
        }
    request_bus(0);

    std::vector<float> out((size_t)block);
    start_audio();
    const long total = (long)SAMPLE_RATE * seconds;
    const double t0 = cpu_seconds();
    for (long done = 0; done < total; done += block)
        engine_block(nullptr, out.data(), block);
    const double cpu = cpu_seconds() - t0;

    std::printf("engine: %d s of audio, 15 modules, block %d: %.3f s CPU, %.1fx real time\n",
                seconds, block, cpu, seconds / cpu);
    free_buses();
    return 0;
}

// Renders 60 s of audio at 96000 Hz through the engine block and prints the
// real-time factor (seconds of audio per second of CPU). Goal: a full cabinet
// at 40x real time or better on one core.
//
// Two runs: a cabinet filled with load modules (each keeps a float phase,
// writes a sine into one bus at tickOut and reads another at tickIn, the way
// a module reaches its buses), then a patch of the real modules: power
// supply, P oscillator with every output patched, noise and random voltage
// generator with both sections on, and I/O control. Then one voice of the
// sound modules (a 1004-P through a 1005 at a constant level into a 1006;
// goal: 60 s in at most 0.5 s of CPU) and a full cabinet of 15 real modules
// of every type that exists.
#include <SDL2/SDL_events.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "engine/controls.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "engine/numeric.h"
#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "modules/m1004t.h"
#include "modules/m1005.h"
#include "modules/m1006.h"
#include "modules/m1001.h"
#include "modules/m1016.h"
#include "modules/m1047.h"
#include "modules/m1102.h"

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

float peak = 0.0f;  // of the last block of a run: the patch really plays

// Renders `seconds` of audio in blocks and returns the CPU time it took.
double render_seconds(int seconds, int block)
{
    std::vector<float> out((size_t)block);
    const long total = (long)SAMPLE_RATE * seconds;
    const double t0 = cpu_seconds();
    for (long done = 0; done < total; done += block)
        engine_block(nullptr, out.data(), block);
    const double cpu = cpu_seconds() - t0;
    peak = 0.0f;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    return cpu;
}

// What a layout gives a face's children: parents and dial angles.
void lay_out(vob* face)
{
    for (uint32_t i = 1; i < face->capacity; ++i) {
        vob& c = face->children[i];
        c.parent = face;
        c.id = i;
        if (!c.children) {
            c.dial.min_angle = -2.5f;
            c.dial.max_angle = 2.5f;
        }
    }
}

void engage(vob* face, int id, int action = ENGAGE_PRESS)
{
    SDL_Event e{};
    vob* c = &face->children[id];
    c->engage(c, action, &e);
}

void turn(vob* face, int id, uint32_t value)
{
    face->children[id].dial.value = value;
    engage(face, id, ENGAGE_DRAG);
}

double module_patch(int seconds, int block)
{
    for (module_state*& m : modules)
        m = nullptr;
    init_summing();
    reset_output_stage();
    make_step_tables();
    postfilter = 0;

    vob power{}, osc{}, noise{}, io_control{};
    make_m1002(&power);
    make_m1004p(&osc);
    make_m1016(&noise);
    make_m1102(&io_control);
    vob* faces[] = {&power, &osc, &noise, &io_control};
    nmodules = 0;
    for (vob* f : faces) {
        lay_out(f);
        f->panel.module->ops.init(f);
        modules[nmodules++] = f->panel.module;
    }

    // The oscillator: every waveform on its own bus and in the mix, its pulse
    // width swept by random voltage A, its pitch by random voltage B.
    engage(&osc, M1004P_ENABLE);
    turn(&osc, M1004P_COARSE, 2700000000u);
    turn(&osc, M1004P_PWM, 1u << 31);
    turn(&osc, M1004P_IN3_LEVEL, 1u << 29);
    for (int id = M1004P_SINE_LEVEL; id <= M1004P_PULSE_LEVEL; ++id)
        turn(&osc, id, 1u << 29);
    for (int id = M1004P_SINE_OUT; id <= M1004P_PULSE_OUT; ++id)
        set_low_connection(&osc, id, 21 + id - M1004P_SINE_OUT);
    set_low_connection(&osc, M1004P_MIX_OUT, OUTPUT_BUS);
    set_low_connection(&osc, M1004P_PWM_IN, 28);
    set_low_connection(&osc, M1004P_IN13, 29);

    // The noise: pink A and white B, both random voltages on.
    noise.children[M1016_NOISE_A_SELECT].state = NOISE_PINK;
    engage(&noise, M1016_NOISE_A_SELECT);
    noise.children[M1016_NOISE_B_SELECT].state = NOISE_WHITE;
    engage(&noise, M1016_NOISE_B_SELECT);
    engage(&noise, M1016_RANDOM_A_SWITCH);
    engage(&noise, M1016_RANDOM_B_SWITCH);
    for (int id : {M1016_NOISE_A_LEVEL, M1016_NOISE_B_LEVEL, M1016_RANDOM_A_LEVEL, M1016_RANDOM_B_LEVEL})
        turn(&noise, id, 1u << 31);
    set_low_connection(&noise, M1016_NOISE_A_OUT, 26);
    set_low_connection(&noise, M1016_NOISE_B_OUT, 27);
    set_low_connection(&noise, M1016_RANDOM_A_OUT, 28);
    set_low_connection(&noise, M1016_RANDOM_B_OUT, 29);

    engage(&power, M1002_ON);  // powers the modules and starts sound
    const double cpu = render_seconds(seconds, block);

    audioOn.store(AUDIO_OFF);
    for (module_state*& m : modules)
        m = nullptr;
    nmodules = 0;
    free_m1102(&io_control);
    free_m1016(&noise);
    free_m1004p(&osc);
    free_m1002(&power);
    free_step_tables();
    return cpu;
}

// Real modules made into the cabinet slots for one run, freed after it.
class cabinet {
public:
    cabinet()
    {
        for (module_state*& m : modules)
            m = nullptr;
        nmodules = 0;
        init_summing();
        reset_output_stage();
        make_step_tables();
        postfilter = 0;
    }
    ~cabinet()
    {
        audioOn.store(AUDIO_OFF);
        for (module_state*& m : modules)
            m = nullptr;
        nmodules = 0;
        for (auto it = faces.rbegin(); it != faces.rend(); ++it)
            it->second(it->first.get());
        free_step_tables();
    }
    vob* add(void (*maker)(vob*), void (*freer)(vob*))
    {
        faces.emplace_back(std::make_unique<vob>(), freer);
        vob* face = faces.back().first.get();
        maker(face);
        lay_out(face);
        face->panel.module->ops.init(face);
        modules[nmodules++] = face->panel.module;
        return face;
    }

private:
    std::vector<std::pair<std::unique_ptr<vob>, void (*)(vob*)>> faces;
};

// A click at height y on a matrix column.
void click_column(vob* face, int id, int y)
{
    SDL_Event e{};
    e.button.y = y;
    vob* c = &face->children[id];
    c->engage(c, ENGAGE_PRESS, &e);
}

void select_position(vob* face, int id, int position)
{
    face->children[id].state = position;
    engage(face, id);
}

// A saw at 110 Hz through the ModAmp's unmodulated path at a constant gain
// into the FiltAmp, whose output is the cabinet's.
void patch_voice(vob* osc, vob* amp, vob* filter, int from_bus, int out_bus)
{
    engage(osc, M1004P_ENABLE);
    turn(osc, M1004P_COARSE, 1500000000u);
    set_low_connection(osc, M1004P_SAW_OUT, from_bus);
    engage(amp, M1005_UNMOD);
    turn(amp, M1005_UNMOD_GAIN, 4000000000u);
    turn(amp, M1005_GAIN, 3500000000u);  // 8.1 V: the constant level
    set_low_connection(amp, M1005_IN_A, from_bus);
    set_low_connection(amp, M1005_OUT, from_bus + 1);
    set_low_connection(filter, M1006_AUDIO_IN12, from_bus + 1);
    turn(filter, M1006_FC, 2600000000u);
    turn(filter, M1006_RES, 2500000000u);
    set_low_connection(filter, M1006_OUT, out_bus);
}

double voice(int seconds, int block)
{
    cabinet c;
    vob* power = c.add(make_m1002, free_m1002);
    vob* osc = c.add(make_m1004p, free_m1004p);
    vob* amp = c.add(make_m1005, free_m1005);
    vob* filter = c.add(make_m1006, free_m1006);
    c.add(make_m1102, free_m1102);
    patch_voice(osc, amp, filter, 21, OUTPUT_BUS);
    engage(power, M1002_ON);
    return render_seconds(seconds, block);
}

// Fifteen modules, every type there is, all patched and sounding: three
// voices, a T oscillator ring-modulating one of them, two multimode filters
// (one struck as a resonator), the noise source sweeping cutoffs.
double full_cabinet(int seconds, int block)
{
    cabinet c;
    vob* power = c.add(make_m1002, free_m1002);
    vob* osc[3] = {c.add(make_m1004p, free_m1004p), c.add(make_m1004p, free_m1004p),
                   c.add(make_m1004t, free_m1004t)};
    vob* amp[2] = {c.add(make_m1005, free_m1005), c.add(make_m1005, free_m1005)};
    vob* filter[2] = {c.add(make_m1006, free_m1006), c.add(make_m1006, free_m1006)};
    vob* svf[2] = {c.add(make_m1047, free_m1047), c.add(make_m1047, free_m1047)};
    vob* noise = c.add(make_m1016, free_m1016);
    vob* tosc = c.add(make_m1004t, free_m1004t);
    c.add(make_m1001, free_m1001);
    c.add(make_m1102, free_m1102);

    patch_voice(osc[0], amp[0], filter[0], 21, 25);
    patch_voice(osc[1], amp[1], filter[1], 23, 26);
    turn(osc[1], M1004P_COARSE, 2100000000u);

    // T oscillator: square minus saw, ring-modulating voice 1 in the ModAmp.
    engage(osc[2], M1004P_ENABLE);
    select_position(osc[2], M1004T_SQUARE_SWITCH, WAVE_ADD);
    select_position(osc[2], M1004T_SAW_SWITCH, WAVE_SUBTRACT);
    click_column(osc[2], M1004T_MIX_OUT, 150);  // bus 27
    engage(amp[1], M1005_MOD);
    set_low_connection(amp[1], M1005_IN_B, 27);

    // The multimode filters: one on the two voices, band-pass to the output;
    // one struck by the second T oscillator's pulse in percussion mode.
    set_low_connection(svf[0], M1047_AUDIO_IN11, 25);
    set_low_connection(svf[0], M1047_AUDIO_IN12, 26);
    turn(svf[0], M1047_AUDIO_LEVEL2, 3000000000u);
    set_low_connection(svf[0], M1047_BAND_OUT, 30);
    set_low_connection(svf[0], M1047_NOTCH_OUT, OUTPUT_BUS);
    engage(tosc, M1004P_ENABLE);
    engage(tosc, M1004P_RANGE);  // low range: a few strikes a second
    turn(tosc, M1004P_COARSE, 3000000000u);
    set_low_connection(tosc, M1004P_PULSE_OUT, 28);
    engage(svf[1], M1047_PERCUSSION);
    set_upper_connection(svf[1], M1047_PERC_IN, 8);
    set_upper_connection(svf[1], M1047_PERC_GATE, 8);
    set_low_connection(svf[1], M1047_LOW_OUT, OUTPUT_BUS);
    set_low_connection(svf[1], M1047_HIGH_OUT, 31);
    // Bus 28 is lower, the percussion columns upper: a wire joins them.
    adds[8][0] = 8, adds[8][1] = 28, adds[8][2] = 0;
    adds[28][0] = 28, adds[28][1] = 8, adds[28][2] = 0;

    // Noise: random voltages sweep the FiltAmps' cutoffs.
    engage(noise, M1016_RANDOM_A_SWITCH);
    turn(noise, M1016_RANDOM_A_LEVEL, 1u << 31);
    set_low_connection(noise, M1016_RANDOM_A_OUT, 29);
    for (vob* f : filter) {
        set_low_connection(f, M1006_FC_IN16, 29);
        turn(f, M1006_FC_LEVEL6, 1u << 30);
    }

    engage(power, M1002_ON);
    return render_seconds(seconds, block);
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

    start_audio();
    double cpu = render_seconds(seconds, block);
    std::printf("engine: %d s of audio, 15 modules, block %d: %.3f s CPU, %.1fx real time\n",
                seconds, block, cpu, seconds / cpu);

    cpu = module_patch(seconds, block);
    std::printf("modules: %d s of audio, 1002 + 1004-P + 1016 + 1102, block %d: %.3f s CPU, "
                "%.1fx real time (output peak %.3f)\n",
                seconds, block, cpu, seconds / cpu, peak);
    cpu = voice(seconds, block);
    std::printf("voice: %d s of audio, 1004-P through 1005 into 1006, block %d: %.3f s CPU "
                "(goal 0.5 s), %.1fx real time (output peak %.3f)\n",
                seconds, block, cpu, seconds / cpu, peak);

    cpu = full_cabinet(seconds, block);
    std::printf("full cabinet: %d s of audio, 15 real modules, block %d: %.3f s CPU, "
                "%.1fx real time (goal 40x; output peak %.3f)\n",
                seconds, block, cpu, seconds / cpu, peak);
    free_buses();
    return 0;
}

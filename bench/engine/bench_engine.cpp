// Renders audio at 96000 Hz through the engine block with real modules and
// prints, for each cabinet, the CPU seconds per 60 s of audio and the
// real-time factor. Goals on one core: the empty engine at most 0.10 s, one
// 1004-P at most 0.08 s on top of it, the played voice (keyboard 3001,
// envelope 1033, 1004-P saw, ModAmp 1005, FiltAmp 1006; the note played
// again and again, the envelope cycling) at most 0.5 s, "15 mixed wired"
// (fifteen sounding modules with every matrix column on a bus) at 30x real
// time, 15 oscillators and a full cabinet at 40x real time or better. The
// "cv voice" plays a voice from the keyboard through every control-voltage
// module.
//
// Every cabinet is made, patched, powered and faded in before any timing
// starts; then each round renders every cabinet once in turn, so all of them
// meet the same machine load, and the median round counts. Each cabinet's
// cost is also given over the empty engine, its peer in the same run.
//
// Run it as a user's machine would: one core, pinned, nothing else asked of it:
//     taskset -c 2 build/release/bench/engine/bench_engine [seconds] [rounds] [cabinet]
// A third argument makes and renders only the cabinets whose name contains
// it, or with a leading '=' the one so named (for a counter tool such as
// `perf stat` around one cabinet).
//
// Beside the CPU time of the goal cabinets (empty engine, voice, played
// voice, 15 mixed wired, full cabinet) it prints the instructions per sample
// that callgrind counts: this program runs under valgrind for that cabinet
// alone for 1 s and 3 s of audio, and the difference over 2 s is divided out,
// so start-up does not count. A fourth argument "--plain" leaves them out.
//
// A new module type is one row in MODULE_TYPES: its make and free functions
// and a patch that gives copy k its inputs and outputs.
//
// bench_engine --jack [seconds]: plays the full cabinet live through the JACK
// client of a running server (jack_bench.sh starts one with the dummy back
// end at 96000 Hz, block 128) and reports the server's xruns and DSP load,
// after the same time with only an empty client as the peer figure.
#include <SDL2/SDL_events.h>
#include <jack/jack.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "engine/controls.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "engine/numeric.h"
#include "io/audio.h"
#include "modules/m1001.h"
#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "modules/m1004t.h"
#include "modules/m1005.h"
#include "modules/m1006.h"
#include "modules/m1016.h"
#include "modules/m1027.h"
#include "modules/m1033.h"
#include "modules/m1036.h"
#include "modules/m1046.h"
#include "modules/m1047.h"
#include "modules/m1050.h"
#include "modules/m1102.h"
#include "modules/m3001.h"

namespace {

constexpr int BLOCK = 256;
constexpr uint32_t HALF = 1u << 31;

// ---- working a face the way the pointer does ----

// What a layout gives a face's children: parents, ids and dial angles.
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

void press(vob* face, int id, int action = ENGAGE_PRESS)
{
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    vob* c = &face->children[id];
    c->engage(c, action, &e);
}

void turn(vob* face, int id, uint32_t value)
{
    face->children[id].dial.value = value;
    press(face, id, ENGAGE_DRAG);
}

// ---- the module types ----

// Lower buses a patch spreads its outputs over: 21..37. Buses 38 and 39 are
// the modulation buses, driven only by the 1016s; 40 is the output.
int lower_bus(int n) { return 21 + n % 17; }

void patch_none(vob*, int) {}

// Every waveform on a bus and in the mix on the output; pitch and pulse
// width modulated from buses the 1016s drive.
void patch_1004p(vob* face, int k)
{
    press(face, M1004P_ENABLE);
    turn(face, M1004P_COARSE, 2000000000u + 60000000u * (uint32_t)k);  // 410..1220 Hz
    turn(face, M1004P_PWM, HALF);
    turn(face, M1004P_IN3_LEVEL, 1u << 27);
    for (int id = M1004P_SINE_LEVEL; id <= M1004P_PULSE_LEVEL; ++id)
        turn(face, id, 1u << 29);
    turn(face, M1004P_OUTPUT_LEVEL, 1u << 28);
    for (int id = M1004P_SINE_OUT; id <= M1004P_PULSE_OUT; ++id)
        set_low_connection(face, id, lower_bus(5 * k + id - M1004P_SINE_OUT));
    set_low_connection(face, M1004P_MIX_OUT, OUTPUT_BUS);
    set_low_connection(face, M1004P_PWM_IN, 38);
    set_low_connection(face, M1004P_IN13, 39);
}

// Pink and white noise and both random voltages; the random voltages drive
// the oscillators' modulation buses.
void patch_1016(vob* face, int k)
{
    face->children[M1016_NOISE_A_SELECT].state = NOISE_PINK;
    press(face, M1016_NOISE_A_SELECT);
    face->children[M1016_NOISE_B_SELECT].state = NOISE_WHITE;
    press(face, M1016_NOISE_B_SELECT);
    press(face, M1016_RANDOM_A_SWITCH);
    press(face, M1016_RANDOM_B_SWITCH);
    for (int id : {M1016_NOISE_A_LEVEL, M1016_NOISE_B_LEVEL, M1016_RANDOM_A_LEVEL, M1016_RANDOM_B_LEVEL})
        turn(face, id, HALF);
    set_low_connection(face, M1016_NOISE_A_OUT, lower_bus(3 * k));
    set_low_connection(face, M1016_NOISE_B_OUT, lower_bus(3 * k + 1));
    set_low_connection(face, M1016_RANDOM_A_OUT, 38);
    set_low_connection(face, M1016_RANDOM_B_OUT, 39);
}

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
    press(face, id);
}

// Square minus saw on bus 27 (the T oscillator's mix column is clicked, as
// its bus follows the switches).
void patch_1004t(vob* face, int k)
{
    press(face, M1004P_ENABLE);
    turn(face, M1004P_COARSE, 1800000000u + 90000000u * (uint32_t)k);
    select_position(face, M1004T_SQUARE_SWITCH, WAVE_ADD);
    select_position(face, M1004T_SAW_SWITCH, WAVE_SUBTRACT);
    click_column(face, M1004T_MIX_OUT, 150);
}

// Copy 0 amplifies the first 1004-P's saw (bus 23) at a constant level into
// bus 36; later copies ring-modulate it with the T oscillator's bus 27.
void patch_1005(vob* face, int k)
{
    press(face, k == 0 ? M1005_UNMOD : M1005_MOD);
    turn(face, M1005_UNMOD_GAIN, 4000000000u);
    turn(face, M1005_GAIN, 3500000000u);  // 8.1 V: the constant level
    set_low_connection(face, M1005_IN_A, 23);
    if (k > 0)
        set_low_connection(face, M1005_IN_B, 27);
    set_low_connection(face, M1005_OUT, k == 0 ? 36 : 37);
}

// The amplified voice through the ladder into the output, its cutoff swept
// by the 1016's random voltage on bus 39.
void patch_1006(vob* face, int k)
{
    set_low_connection(face, M1006_AUDIO_IN12, k == 0 ? 36 : 37);
    turn(face, M1006_FC, 2600000000u);
    turn(face, M1006_RES, 2500000000u);
    set_low_connection(face, M1006_FC_IN16, 39);
    turn(face, M1006_FC_LEVEL6, 1u << 30);
    set_low_connection(face, M1006_OUT, OUTPUT_BUS);
}

// Copy 0 filters two oscillator buses, band-pass out and notch to the
// output; later copies are struck in percussion mode by bus 8.
void patch_1047(vob* face, int k)
{
    if (k == 0) {
        set_low_connection(face, M1047_AUDIO_IN11, 21);
        set_low_connection(face, M1047_AUDIO_IN12, 26);
        turn(face, M1047_AUDIO_LEVEL2, 3000000000u);
        set_low_connection(face, M1047_BAND_OUT, 30);
        set_low_connection(face, M1047_NOTCH_OUT, OUTPUT_BUS);
        return;
    }
    press(face, M1047_PERCUSSION);
    set_upper_connection(face, M1047_PERC_IN, 8);
    set_upper_connection(face, M1047_PERC_GATE, 8);
    set_low_connection(face, M1047_LOW_OUT, OUTPUT_BUS);
    set_low_connection(face, M1047_HIGH_OUT, 31);
}

// One voice: a saw at about 110 Hz through the ModAmp's unmodulated path at
// a constant level into the FiltAmp, whose output is the cabinet's.
void patch_voice_osc(vob* face, int)
{
    press(face, M1004P_ENABLE);
    turn(face, M1004P_COARSE, 1500000000u);
    set_low_connection(face, M1004P_SAW_OUT, 23);
}

void patch_voice_filter(vob* face, int)
{
    set_low_connection(face, M1006_AUDIO_IN12, 36);
    turn(face, M1006_FC, 2600000000u);
    turn(face, M1006_RES, 2500000000u);
    set_low_connection(face, M1006_OUT, OUTPUT_BUS);
}

// The control-voltage modules: the keyboard holds a note (pitch, gate and
// trigger on buses 11..13); the envelopes follow its gate, the
// sample-and-hold clocks both channels, the mix-sequencer steps through the
// envelopes on its internal clock, the sequencer runs with every column set.
void patch_3001(vob* face, int)
{
    SDL_Event note = module_message(noteOn, 60, 0.0);
    face->engage(face->panel.module, ENGAGE_MESSAGE, &note);
}

void patch_1033(vob* face, int)
{
    set_upper_connection(face, M1033_GATE_L, GATE_BUS);
    set_upper_connection(face, M1033_GATE_R, GATE_BUS);
    set_low_connection(face, M1033_OUT_L, 32);
    set_low_connection(face, M1033_INV_OUT_R, 33);
}

void patch_1046(vob* face, int)
{
    for (int id : {M1046_GATE_1, M1046_GATE_2, M1046_GATE_3, M1046_GATE_4})
        set_upper_connection(face, id, GATE_BUS);
    for (int id : {M1046_OUT_1, M1046_OUT_2, M1046_OUT_3, M1046_OUT_4})
        set_low_connection(face, id, 34);
}

void patch_1036(vob* face, int)
{
    press(face, M1036_CLOCK_A);
    press(face, M1036_CLOCK_B);
    press(face, M1036_RANGE_A);
    set_low_connection(face, M1036_HELD_LOW_A, 35);
    set_low_connection(face, M1036_HELD_LOW_B, 38);
}

void patch_1050(vob* face, int)
{
    for (int k = 0; k < 8; ++k)
        set_low_connection(face, M1050_IN_1 + k, 32 + k % 4);
    set_low_connection(face, M1050_OUT_9, 38);
    select_position(face, M1050_PULSE_SWITCH, PULSE_INTERNAL);
}

void patch_1027(vob* face, int)
{
    press(face, M1027_ON);
    for (int id = M1027_GATE_1; id <= M1027_ROW_A_OUT + 2; ++id)
        set_low_connection(face, id, 21 + id % 10);
}

// The voice's oscillator on the keyboard's pitch.
void patch_cv_osc(vob* face, int k)
{
    patch_voice_osc(face, k);
    set_upper_connection(face, M1004P_IN1, PITCH_BUS);
}

// The played voice's envelope: short times, so that each note of the bench's
// playing (see `replay`) runs the whole cycle of delay, attack, decay to the
// sustain level and the final decay; out on bus 32.
void patch_voice_env(vob* face, int)
{
    set_upper_connection(face, M1033_GATE_L, GATE_BUS);
    turn(face, M1033_DELAY_L, 1u << 26);
    turn(face, M1033_ATTACK_L, 1u << 29);
    turn(face, M1033_DECAY_L, 1u << 30);
    turn(face, M1033_SUSTAIN_L, HALF);
    turn(face, M1033_FINAL_L, 1u << 30);
    set_low_connection(face, M1033_OUT_L, 32);
}

// The played voice's amplifier: the saw (bus 23) on the modulated path, its
// gain from the envelope; out on bus 36 for the filter.
void patch_voice_amp(vob* face, int)
{
    press(face, M1005_MOD);
    turn(face, M1005_GAIN, 3000000000u);
    set_low_connection(face, M1005_IN_A, 23);
    set_low_connection(face, M1005_GAIN_IN17, 32);
    set_low_connection(face, M1005_OUT, 36);
}

struct module_type {
    const char* name;
    void (*make)(vob*);
    void (*free)(vob*);
    void (*patch)(vob* face, int copy);
};

const module_type MODULE_TYPES[] = {
    {"1001", make_m1001, free_m1001, patch_none},
    {"1002", make_m1002, free_m1002, patch_none},
    {"1004-P", make_m1004p, free_m1004p, patch_1004p},
    {"1004-T", make_m1004t, free_m1004t, patch_1004t},
    {"1005", make_m1005, free_m1005, patch_1005},
    {"1006", make_m1006, free_m1006, patch_1006},
    {"1016", make_m1016, free_m1016, patch_1016},
    {"1047", make_m1047, free_m1047, patch_1047},
    {"1102", make_m1102, free_m1102, patch_none},
    {"3001", make_m3001, free_m3001, patch_3001},
    {"1033", make_m1033, free_m1033, patch_1033},
    {"1046", make_m1046, free_m1046, patch_1046},
    {"1036", make_m1036, free_m1036, patch_1036},
    {"1050", make_m1050, free_m1050, patch_1050},
    {"1027", make_m1027, free_m1027, patch_1027},
    // The voice's own patches; not measured alone.
    {"voice 1004-P", make_m1004p, free_m1004p, patch_voice_osc},
    {"voice 1006", make_m1006, free_m1006, patch_voice_filter},
    {"voice cv 1004-P", make_m1004p, free_m1004p, patch_cv_osc},
    {"voice 1033", make_m1033, free_m1033, patch_voice_env},
    {"voice 1005", make_m1005, free_m1005, patch_voice_amp},
};

const module_type* type_named(const char* name)
{
    for (const module_type& t : MODULE_TYPES)
        if (std::string(t.name) == name)
            return &t;
    std::fprintf(stderr, "no module type %s\n", name);
    std::exit(2);
}

// ---- cabinets ----

struct made_module {
    std::unique_ptr<vob> face;
    const module_type* type;
};

struct cabinet {
    std::string name;
    std::vector<made_module> slots;
    std::vector<double> cpu;  // one per round
    // The post filter on for this cabinet's rounds, each round starting from
    // a cleared output stage and a fade-in (not timed); with `ring`, a 5 V
    // impulse on the output bus at the fade-in's first sample.
    bool post_filter = false;
    bool ring = false;
    // Called before every block with the block's number in the render: a
    // player working the keyboard between blocks, as the main thread does.
    void (*replay)(cabinet& c, long block) = nullptr;
    // Every matrix column wired (see `wire_every_column`): the cabinet's own
    // wired groups join each upper bus with a lower one.
    bool all_wired = false;
    // Put as the program puts a cabinet: the keyboard (the first module
    // listed) in the last of the 16 slots, the others from the first slot
    // on, and every slot between them empty but counted in nmodules.
    bool sixteen_slots = false;
};

// A module that puts one 5 V sample on the output bus when armed.
struct impulse_module : module_state {
    vob panel{};
    int armed = 0;
};
impulse_module ringer;

int impulse_engage(void* target, int, SDL_Event* event)
{
    impulse_module* m = static_cast<impulse_module*>(target);
    if (event && event->user.type == tickOut && m->armed) {
        m->armed = 0;
        *bus[OUTPUT_BUS] += 5.0;
    }
    return 0;
}


// Puts a cabinet's modules into the slots and rebuilds its wiring: two wired
// groups, so the summing has work as in a real patch.
void install(cabinet& c)
{
    for (module_state*& m : modules)
        m = nullptr;
    nmodules = 0;
    if (c.sixteen_slots && !c.slots.empty() && c.slots.size() <= (size_t)NSLOTS) {
        for (size_t k = 1; k < c.slots.size(); ++k)
            modules[k - 1] = c.slots[k].face->panel.module;
        modules[NSLOTS - 1] = c.slots[0].face->panel.module;
        nmodules = NSLOTS;
    } else {
        for (made_module& s : c.slots)
            modules[nmodules++] = s.face->panel.module;
    }
    if (c.post_filter)
        modules[nmodules++] = &ringer;
    init_summing();
    if (c.all_wired) {
        // Upper bus b and lower bus b + 20 are one group (b = 2..19), so
        // every upper input reads what lower outputs write.
        for (int b = 2; b < 20; ++b) {
            adds[b][0] = b;
            adds[b][1] = b + 20;
            adds[b][2] = 0;
            adds[b + 20][0] = b + 20;
            adds[b + 20][1] = b;
            adds[b + 20][2] = 0;
        }
        return;
    }
    const int groups[][3] = {{2, 22, 0}, {5, 25, 30}};
    for (const auto& g : groups)
        for (int a = 0; a < 3 && g[a]; ++a) {
            int k = 1;
            adds[g[a]][0] = g[a];
            for (int b = 0; b < 3 && g[b]; ++b)
                if (b != a)
                    adds[g[a]][k++] = g[b];
            adds[g[a]][k] = 0;
        }
}

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

float peak = 0.0f;

double render(long samples, cabinet* c = nullptr)
{
    static float out[BLOCK];
    void (*replay)(cabinet&, long) = c ? c->replay : nullptr;
    const double t0 = cpu_seconds();
    long block = 0;
    for (long done = 0; done < samples; done += BLOCK) {
        if (replay)
            replay(*c, block++);
        engine_block(nullptr, out, BLOCK);
    }
    const double cpu = cpu_seconds() - t0;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    return cpu;
}

// Makes, patches and powers a cabinet of (type, count) rows.
cabinet build_cabinet(const std::string& name, std::vector<std::pair<const char*, int>> rows)
{
    cabinet c{name, {}, {}};
    for (const auto& [type_name, count] : rows) {
        const module_type* t = type_named(type_name);
        for (int k = 0; k < count; ++k) {
            auto face = std::make_unique<vob>();
            face->kind = VOB_PANEL;
            t->make(face.get());
            lay_out(face.get());
            face->panel.module->ops.init(face.get());
            t->patch(face.get(), k);
            c.slots.push_back({std::move(face), t});
        }
    }
    install(c);
    for (made_module& s : c.slots) {
        module_state* m = s.face->panel.module;
        m->ops.power_on(m);
    }
    return c;
}

// The same, played through the fade-in.
cabinet make_cabinet(const std::string& name, std::vector<std::pair<const char*, int>> rows)
{
    cabinet c = build_cabinet(name, std::move(rows));
    render(4096);
    return c;
}

// Puts every matrix column of every module of the cabinet on a bus: upper
// columns on buses 2..19 and lower ones on 22..39, in turn over the whole
// cabinet, so outputs and inputs share the buses and every input is moved by
// some output (through the groups of `install`). The keyboard's own columns
// keep pitch, gate and trigger on 11..13 for the modules that follow it.
void wire_every_column(cabinet& c)
{
    int upper = 0, lower = 0;
    for (made_module& s : c.slots) {
        vob* face = s.face.get();
        const module_state* m = face->panel.module;
        if (m->kind == KIND_3001)
            continue;
        for (int id = 1; id < NCOLUMN_IDS; ++id) {
            if (!(m->matrix_columns & (1u << id)))
                continue;
            if (face->children[id].engage == matrix_top_io)
                set_upper_connection(face, id, 2 + upper++ % 18);
            else
                set_low_connection(face, id, 22 + lower++ % 18);
        }
    }
    c.all_wired = true;
    install(c);
}

// The voice's player: a note held for 200 ms, then released for 50 ms, so
// the envelope cycles through all its stages.
void play_voice(cabinet& c, long block)
{
    constexpr long PERIOD = 96000 / 4 / BLOCK;  // blocks per note, about 250 ms
    const long at = block % PERIOD;
    if (at != 0 && at != PERIOD * 4 / 5)
        return;
    module_state* keys = c.slots[0].face->panel.module;
    SDL_Event note = module_message(at == 0 ? noteOn : noteOff, 60, 0.0);
    keys->face->engage(keys, ENGAGE_MESSAGE, &note);
}

// Every module type there is.
const std::vector<std::pair<const char*, int>> FULL_CABINET = {
    {"1002", 1}, {"1004-P", 4}, {"1004-T", 2}, {"1005", 2},
    {"1006", 2}, {"1047", 2},   {"1016", 1},   {"1102", 1}};

void free_cabinet(cabinet& c)
{
    for (auto it = c.slots.rbegin(); it != c.slots.rend(); ++it)
        it->type->free(it->face.get());
    c.slots.clear();
}

std::atomic<long> xruns{0};

// The full cabinet live through the JACK client; a second client of our own
// counts the server's xruns and samples its DSP load.
int jack_run(int seconds)
{
    jack_status_t status{};
    jack_client_t* monitor = jack_client_open("zelvane-bench-monitor", JackNoStartServer, &status);
    if (!monitor) {
        std::fprintf(stderr, "bench_engine --jack: no JACK server runs (see jack_bench.sh)\n");
        return 1;
    }
    jack_set_xrun_callback(monitor, [](void*) { ++xruns; return 0; }, nullptr);
    // A process callback that does nothing: the peer's cycles wake a client
    // as the synthesizer's do.
    jack_set_process_callback(monitor, [](jack_nframes_t, void*) { return 0; }, nullptr);
    jack_activate(monitor);
    auto measure = [&](float& mean, float& most) {
        xruns = 0;
        float sum = 0.0f;
        most = 0.0f;
        for (int s = 0; s < seconds; ++s) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const float load = jack_cpu_load(monitor);
            sum += load;
            most = std::max(most, load);
        }
        mean = sum / (float)seconds;
        return xruns.load();
    };

    // The peer: the same server for the same time with only the empty
    // client, so a busy machine's xruns and wake-up delays are not taken for
    // the synthesizer's.
    float mean = 0.0f, most = 0.0f;
    const long idle = measure(mean, most);
    std::printf("jack: %d s, an empty client only: %ld xruns, DSP load %.1f%% mean, %.1f%% max\n",
                seconds, idle, mean, most);

    open_audio(0, 0, 7);
    if (!using_jack) {
        std::fprintf(stderr, "bench_engine --jack: the client did not join the server\n");
        close_audio();
        jack_client_close(monitor);
        return 1;
    }
    init_genrand64(5489);
    cabinet c = build_cabinet("full cabinet", FULL_CABINET);
    start_audio();
    while (audioOn.load() != AUDIO_ON)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long live = measure(mean, most);
    stop_audio();
    std::printf("jack: %d s live, full cabinet of %zu real modules, block %d at 96000 Hz: %ld xruns, "
                "DSP load %.1f%% mean, %.1f%% max\n",
                seconds, c.slots.size(), buffer_size, live, mean, most);
    for (module_state*& m : modules)
        m = nullptr;
    nmodules = 0;
    free_cabinet(c);
    close_audio();
    jack_client_close(monitor);
    return live == 0 ? 0 : 2;
}

// ---- instructions per sample, counted by callgrind ----

// Runs this program under callgrind for one cabinet and `seconds` of audio
// and returns the instructions it counted, or -1 when that fails.
double callgrind_count(const std::string& cabinet_name, const char* seconds)
{
    char out_file[] = "/tmp/zelvane-bench-callgrindXXXXXX";
    const int fd = mkstemp(out_file);
    if (fd < 0)
        return -1.0;
    close(fd);
    const std::string out_arg = std::string("--callgrind-out-file=") + out_file;
    const std::string only = "=" + cabinet_name;
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) {
        unlink(out_file);
        return -1.0;
    }
    exe[len] = 0;
    const char* argv[] = {"valgrind", "--tool=callgrind", "--quiet", out_arg.c_str(), exe,
                          seconds, "1", only.c_str(), "--plain", nullptr};
    pid_t pid = 0;
    double total = -1.0;
    posix_spawn_file_actions_t quiet;  // the child's own table is not wanted
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawnp(&pid, "valgrind", &quiet, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            if (FILE* f = std::fopen(out_file, "r")) {
                char line[256];
                while (std::fgets(line, sizeof line, f))
                    if (std::strncmp(line, "summary:", 8) == 0 || std::strncmp(line, "totals:", 7) == 0)
                        total = std::strtod(std::strchr(line, ':') + 1, nullptr);
                std::fclose(f);
            }
    }
    unlink(out_file);
    return total;
}

// Instructions per sample of one cabinet: two lengths of render differenced,
// so start-up, making the cabinets and the fade-in drop out.
double instructions_per_sample(const std::string& cabinet_name)
{
    const double one = callgrind_count(cabinet_name, "1");
    const double three = callgrind_count(cabinet_name, "3");
    if (one < 0.0 || three < 0.0)
        return -1.0;
    return (three - one) / (2.0 * SAMPLE_RATE);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--jack") == 0)
        return jack_run(argc > 2 ? std::max(1, std::atoi(argv[2])) : 60);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const long samples = (long)SAMPLE_RATE * seconds;

    // Start-up: buses, tables, generator, every cabinet made and faded in.
    buffer_size = BLOCK;
    make_buses(BLOCK);
    init_summing();
    reset_output_stage();
    make_step_tables();
    init_genrand64(5489);
    bandlimiting = 1;
    postfilter = 0;  // as at start; Ctrl+F turns it on
    start_audio();

    const std::string only = argc > 3 ? argv[3] : "";
    // "--plain" (the runs under callgrind): CPU time only.
    const bool counted_too = !(argc > 4 && std::strcmp(argv[4], "--plain") == 0);
    std::vector<cabinet> cabinets;
    // "=name" selects one cabinet by its whole name.
    auto selected = [&](const std::string& name) {
        return only.size() > 1 && only[0] == '=' ? name == only.substr(1)
                                                 : name.find(only) != std::string::npos;
    };
    auto add = [&](const std::string& name, std::vector<std::pair<const char*, int>> rows) {
        if (selected(name))
            cabinets.push_back(make_cabinet(name, std::move(rows)));
    };
    add("empty engine", {});
    for (const module_type& t : MODULE_TYPES)
        if (std::string(t.name).rfind("voice", 0) != 0)
            add(std::string("one ") + t.name, {{t.name, 1}});
    // The 1004-P as a voice uses it: one waveform (the saw) on one bus.
    add("one 1004-P saw", {{"voice 1004-P", 1}});
    // Goal: at most 0.5 s of CPU per 60 s.
    add("voice", {{"voice 1004-P", 1}, {"1005", 1}, {"voice 1006", 1}});
    // Goal: at most 0.5 s of CPU per 60 s. The keyboard plays one note again
    // and again, the envelope cycling under it.
    add("played voice", {{"3001", 1}, {"voice 1033", 1}, {"voice cv 1004-P", 1},
                         {"voice 1005", 1}, {"voice 1006", 1}});
    if (!cabinets.empty() && cabinets.back().name == "played voice")
        cabinets.back().replay = play_voice;
    // The same voice in a cabinet's 16 slots, 11 of them empty.
    add("voice in 16", {{"3001", 1}, {"voice 1033", 1}, {"voice cv 1004-P", 1},
                        {"voice 1005", 1}, {"voice 1006", 1}});
    if (!cabinets.empty() && cabinets.back().name == "voice in 16") {
        cabinets.back().replay = play_voice;
        cabinets.back().sixteen_slots = true;
    }
    add("15 x 1004-P", {{"1004-P", 15}});
    // Goal: 30x real time. Fifteen real modules of every sounding kind, each
    // patched as above and then every matrix column on a bus.
    add("15 mixed wired", {{"3001", 1}, {"1016", 1}, {"1033", 1}, {"1046", 1}, {"1036", 1},
                           {"1050", 1}, {"1027", 1}, {"1004-P", 2}, {"1004-T", 1}, {"1005", 1},
                           {"1006", 2}, {"1047", 2}});
    if (!cabinets.empty() && cabinets.back().name == "15 mixed wired") {
        wire_every_column(cabinets.back());
        render(4096);
    }
    add("full cabinet", FULL_CABINET);
    add("cv voice", {{"3001", 1},
                     {"1033", 1},
                     {"1046", 1},
                     {"1036", 1},
                     {"1050", 1},
                     {"1027", 1},
                     {"voice cv 1004-P", 1},
                     {"1005", 1},
                     {"voice 1006", 1}});
    // The post filter over silence: from a state of 0 (its peer), and after
    // one impulse, whose tail decays into subnormal numbers and stays there.
    ringer.kind = KIND_1005;
    ringer.running = 1;
    ringer.face = &ringer.panel;
    ringer.panel.engage = impulse_engage;
    for (bool ring : {false, true}) {
        const std::string name = ring ? "post filter tail" : "post filter 0";
        add(name, {});
        if (!cabinets.empty() && cabinets.back().name == name) {
            cabinets.back().post_filter = true;
            cabinets.back().ring = ring;
        }
    }
    if (cabinets.empty()) {
        std::fprintf(stderr, "no cabinet named like %s\n", only.c_str());
        return 2;
    }

    // The work measured: every cabinet once per round.
    for (int r = 0; r < rounds; ++r)
        for (cabinet& c : cabinets) {
            install(c);
            if (c.post_filter) {
                postfilter = 1;
                reset_output_stage();
                start_audio();
                ringer.armed = c.ring;
                render(4096);
            }
            c.cpu.push_back(render(samples, &c));
            postfilter = 0;
        }

    const double per60 = 60.0 / seconds;
    const double empty = only.empty() ? median(cabinets[0].cpu) * per60 : 0.0;
    std::printf("%d s of audio at %d Hz in blocks of %d, median of %d rounds, "
                "CPU seconds per 60 s of audio:\n",
                seconds, SAMPLE_RATE, BLOCK, rounds);
    for (const cabinet& c : cabinets) {
        const double cpu = median(c.cpu) * per60;
        std::printf("  %-14s %2zu modules  %7.3f s", c.name.c_str(), c.slots.size(), cpu);
        if (only.empty())
            std::printf("  %+7.3f s over empty", cpu - empty);
        std::printf("  %7.1fx real time", 60.0 / cpu);
        // The goal cabinets also by instructions, which stay the same
        // however loaded the machine is.
        const bool counted = c.name == "empty engine" || c.name == "played voice" ||
                             c.name == "voice in 16" ||
                             c.name == "voice" || c.name == "15 mixed wired" ||
                             c.name == "full cabinet";
        if (counted_too && counted) {
            std::fflush(stdout);
            const double ips = instructions_per_sample(c.name);
            if (ips >= 0.0)
                std::printf("  %7.0f instructions/sample", ips);
            else
                std::printf("  (callgrind failed)");
        }
        std::printf("\n");
    }
    std::printf("  (output peak %.3f)\n", peak);

    audioOn.store(AUDIO_OFF);
    for (module_state*& m : modules)
        m = nullptr;
    nmodules = 0;
    for (cabinet& c : cabinets)
        free_cabinet(c);
    free_step_tables();
    free_buses();
    return 0;
}

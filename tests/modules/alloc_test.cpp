// The audio thread never allocates: count every operator new while a patch of
// the real modules renders, is played from MIDI and has its dials moved.
#include <atomic>
#include <cstdlib>
#include <new>

#include "module_bench.h"
#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "modules/m1004t.h"
#include "modules/m1005.h"
#include "modules/m1006.h"
#include "modules/m1016.h"
#include "modules/m1047.h"
#include "modules/m1027.h"
#include "modules/m1033.h"
#include "modules/m1036.h"
#include "modules/m1046.h"
#include "modules/m1050.h"
#include "modules/m1102.h"
#include "modules/m3001.h"

namespace {
// Replaces the program's global operator new and delete with malloc and free versions that add to
// a counter while a flag is up. Both tests build, initialise and patch their modules with the flag
// down, raise it just before power-on, render 32 short blocks with controls moved after each, and
// lower it before checking the count. The counter is not reset between them, so it runs on when
// both share a process.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replacing the global operator also catches allocations made inside library containers, on
// whichever thread they happen; direct calls to malloc are not counted.
void* operator new(std::size_t n)
{
    if (counting)
        ++allocations;
    // malloc(0) may return null, which would look like exhausted memory here, so a request for 0
    // bytes asks for 1.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Going through the scalar form counts an array once and keeps the same failure behaviour.
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The size is not needed, since free finds the block from its pointer alone.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST_F(ModuleBench, ModulesRenderWithoutAllocating)
{
    vob* power = make(make_m1002, free_m1002);
    vob* osc = make(make_m1004p, free_m1004p);
    vob* noise = make(make_m1016, free_m1016);
    vob* io_control = make(make_m1102, free_m1102);
    // Init comes before the patching because it clears the oscillator's bus codes.
    for (vob* f : {power, osc, noise, io_control})
        f->panel.module->ops.init(f);
    press(osc, M1004P_ENABLE);
    // 1u << 30 is a quarter of the dial's full 32-bit range.
    for (int id = M1004P_SINE_LEVEL; id <= M1004P_PULSE_LEVEL; ++id)
        turn(osc, id, 1u << 30);
    // Buses follow the ids: the sine lands on 21, the next output on 22, and so on.
    for (int id = M1004P_SINE_OUT; id <= M1004P_PULSE_OUT; ++id)
        set_low_connection(osc, id, 21 + id - M1004P_SINE_OUT);
    set_low_connection(osc, M1004P_MIX_OUT, OUTPUT_BUS);
    set_low_connection(osc, M1004P_PWM_IN, 30);
    select(noise, M1016_NOISE_A_SELECT, NOISE_PINK);
    select(noise, M1016_NOISE_B_SELECT, NOISE_WHITE);
    press(noise, M1016_RANDOM_A_SWITCH);
    press(noise, M1016_RANDOM_B_SWITCH);
    turn(noise, M1016_NOISE_A_LEVEL, 1u << 31);
    // All four outputs share bus 30, which the oscillator's pulse-width input reads.
    for (int id : {M1016_NOISE_A_OUT, M1016_NOISE_B_OUT, M1016_RANDOM_A_OUT, M1016_RANDOM_B_OUT})
        set_low_connection(noise, id, 30);
    // Created before the count starts, so its own allocation stays out of it.
    std::vector<float> out(4096);

    // A voice of the sound modules: the T oscillator's mix through the
    // ModAmp (ring-modulated by the P's sine), the FiltAmp and the
    // multimode filter, whose percussion gate and resonance move.
    vob* tosc = make(make_m1004t, free_m1004t);
    vob* amp = make(make_m1005, free_m1005);
    vob* ladder = make(make_m1006, free_m1006);
    vob* svf = make(make_m1047, free_m1047);
    for (vob* f : {tosc, amp, ladder, svf})
        f->panel.module->ops.init(f);
    press(tosc, M1004P_ENABLE);
    select(tosc, M1004T_SAW_SWITCH, WAVE_ADD);
    select(tosc, M1004T_SQUARE_SWITCH, WAVE_SUBTRACT);
    set_low_connection(tosc, M1004T_MIX_OUT, 31);
    record<m1004t_state>(tosc)->out_code = 31;
    // The chain runs over buses 31, 32 and 33 to the output; input B takes the first oscillator's
    // sine from 21.
    set_low_connection(amp, M1005_IN_A, 31);
    set_low_connection(amp, M1005_IN_B, 21);
    set_low_connection(amp, M1005_OUT, 32);
    set_low_connection(ladder, M1006_AUDIO_IN12, 32);
    set_low_connection(ladder, M1006_OUT, 33);
    set_upper_connection(ladder, M1006_FC_IN3, 5);
    set_low_connection(svf, M1047_AUDIO_IN11, 33);
    set_low_connection(svf, M1047_BAND_OUT, OUTPUT_BUS);
    press(ladder, M1006_AMP_MODE);

    // Raised before the power press, so switching on is held to the same rule as rendering.
    counting = true;
    press(power, M1002_ON);
    for (int i = 0; i < 32; ++i) {
        engine_block(nullptr, out.data(), 128);
        send(osc, M1004P_COARSE, 0.01);
        send(noise, M1016_RANDOM_A_LEVEL, 0.02);
        send(amp, M1005_GAIN, -0.03);
        send(ladder, M1006_FC, -0.02);
        send(svf, M1047_RES, 0.05);
        // Even passes send -0.5 and odd ones 0.5, so the control keeps swinging.
        send(svf, M1047_PERCUSSION, i % 2 ? 0.5 : -0.5);
        send(tosc, M1004T_PULSE_SWITCH, 1.0);
    }
    // Lowered first, since the test framework and teardown may allocate.
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

// The control-voltage modules, played from MIDI notes and computer keys and
// clocked, with their controls moved while they run.
TEST_F(ModuleBench, ControlVoltageModulesRenderWithoutAllocating)
{
    // Starts from an empty note list, whatever ran earlier.
    nnotes = 0;
    vob* power = make(make_m1002, free_m1002);
    vob* keys = make(make_m3001, free_m3001);
    vob* env = make(make_m1033, free_m1033);
    vob* quad = make(make_m1046, free_m1046);
    vob* sh = make(make_m1036, free_m1036);
    vob* mixer = make(make_m1050, free_m1050);
    vob* seq = make(make_m1027, free_m1027);
    for (vob* f : {power, keys, env, quad, sh, mixer, seq})
        f->panel.module->ops.init(f);
    set_upper_connection(env, M1033_GATE_L, GATE_BUS);
    set_low_connection(env, M1033_OUT_L, 21);
    set_upper_connection(quad, M1046_GATE_2, GATE_BUS);
    set_upper_connection(quad, M1046_TRIG_2, TRIGGER_BUS);
    set_low_connection(quad, M1046_OUT_2, 22);
    press(sh, M1036_CLOCK_A);
    set_low_connection(sh, M1036_HELD_LOW_A, 23);
    // The mixer reads the envelope's output from bus 21.
    set_low_connection(mixer, M1050_IN_1, 21);
    set_low_connection(mixer, M1050_OUT_9, 24);
    mixer->children[M1050_PULSE_SWITCH].state = PULSE_INTERNAL;
    press(mixer, M1050_PULSE_SWITCH);
    press(seq, M1027_ON);
    set_low_connection(seq, M1027_ROW_A_OUT, 25);
    set_low_connection(seq, M1027_GATE_OUT, 26);
    std::vector<float> out(4096);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = 97;

    counting = true;
    press(power, M1002_ON);
    for (int i = 0; i < 32; ++i) {
        // Even passes start a note and the next pass releases it: 0 and 1 play 60, 2 and 3 play
        // 61, up to 75 at pass 31.
        SDL_Event note = module_message(i % 2 ? noteOff : noteOn, 60 + i / 2, 0.0);
        keys->engage(keys->panel.module, ENGAGE_MESSAGE, &note);
        keys->engage(keys->panel.module, ENGAGE_KEY, &key);
        engine_block(nullptr, out.data(), 128);
        send(env, M1033_SUSTAIN_L, 0.01);
        send(quad, M1046_ATTACK_2, 0.02);
        send(sh, M1036_FREQ_A, 0.05);
        send(mixer, M1050_RATE, 0.05);
        // Walks ten consecutive ids from the row's first; pass 10 returns to it.
        send(seq, M1027_ROW_A + i % 10, 0.1);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    // Leaves no held notes behind for a later test.
    nnotes = 0;
}

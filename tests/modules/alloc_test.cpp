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
#include "modules/m1102.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST_F(ModuleBench, ModulesRenderWithoutAllocating)
{
    vob* power = make(make_m1002, free_m1002);
    vob* osc = make(make_m1004p, free_m1004p);
    vob* noise = make(make_m1016, free_m1016);
    vob* io_control = make(make_m1102, free_m1102);
    for (vob* f : {power, osc, noise, io_control})
        f->panel.module->ops.init(f);
    press(osc, M1004P_ENABLE);
    for (int id = M1004P_SINE_LEVEL; id <= M1004P_PULSE_LEVEL; ++id)
        turn(osc, id, 1u << 30);
    for (int id = M1004P_SINE_OUT; id <= M1004P_PULSE_OUT; ++id)
        set_low_connection(osc, id, 21 + id - M1004P_SINE_OUT);
    set_low_connection(osc, M1004P_MIX_OUT, OUTPUT_BUS);
    set_low_connection(osc, M1004P_PWM_IN, 30);
    select(noise, M1016_NOISE_A_SELECT, NOISE_PINK);
    select(noise, M1016_NOISE_B_SELECT, NOISE_WHITE);
    press(noise, M1016_RANDOM_A_SWITCH);
    press(noise, M1016_RANDOM_B_SWITCH);
    turn(noise, M1016_NOISE_A_LEVEL, 1u << 31);
    for (int id : {M1016_NOISE_A_OUT, M1016_NOISE_B_OUT, M1016_RANDOM_A_OUT, M1016_RANDOM_B_OUT})
        set_low_connection(noise, id, 30);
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
    set_low_connection(amp, M1005_IN_A, 31);
    set_low_connection(amp, M1005_IN_B, 21);
    set_low_connection(amp, M1005_OUT, 32);
    set_low_connection(ladder, M1006_AUDIO_IN12, 32);
    set_low_connection(ladder, M1006_OUT, 33);
    set_upper_connection(ladder, M1006_FC_IN3, 5);
    set_low_connection(svf, M1047_AUDIO_IN11, 33);
    set_low_connection(svf, M1047_BAND_OUT, OUTPUT_BUS);
    press(ladder, M1006_AMP_MODE);

    counting = true;
    press(power, M1002_ON);
    for (int i = 0; i < 32; ++i) {
        engine_block(nullptr, out.data(), 128);
        send(osc, M1004P_COARSE, 0.01);
        send(noise, M1016_RANDOM_A_LEVEL, 0.02);
        send(amp, M1005_GAIN, -0.03);
        send(ladder, M1006_FC, -0.02);
        send(svf, M1047_RES, 0.05);
        send(svf, M1047_PERCUSSION, i % 2 ? 0.5 : -0.5);
        send(tosc, M1004T_PULSE_SWITCH, 1.0);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

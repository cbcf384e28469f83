// A fixed patch of every module type rendered through the real engine, hashed
// bit for bit: every bus after every sample's tickIn and every output sample.
// The hashes are pinned, so any change to an output bit anywhere in the
// engine or a module shows here. A change that means to alter the sound
// re-pins them and says why in its commit.
#include <bit>
#include <cstdint>
#include <cstring>

#include "module_bench.h"
#include "modules/m1001.h"
#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "modules/m1016.h"
#include "modules/m1102.h"

namespace {

constexpr uint32_t FULL = 4294967295u;

// 64-bit FNV-1a.
struct fnv64 {
    uint64_t h = 0xcbf29ce484222325ULL;
    void add(const void* p, size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 0x100000001b3ULL;
        }
    }
};

fnv64 bus_hash;

// Hashes every bus in use at its tickIn (placed after all real modules).
int hashing_engage(void* target, int action, SDL_Event* event)
{
    (void)target;
    if (action == ENGAGE_TICK && event->user.type == tickIn)
        for (int i = 1; i < nbuses && i < NBUSES; ++i)
            bus_hash.add(bus[i], sizeof(double));
    return 0;
}

class RenderHash : public ModuleBench {
protected:
    vob* power = nullptr;
    vob* osc_a = nullptr;
    vob* osc_b = nullptr;
    vob* noise = nullptr;
    vob* volume = nullptr;
    module_state hasher{};
    vob hasher_face{};
    fnv64 out_hash;

    // Two wired groups: oscillator B's saw (26) reaches upper bus 5, which
    // bends oscillator A; noise A (27) reaches upper bus 2, which bends
    // oscillator B, and the jack bus of slot 0.
    static void wire_patch()
    {
        wire_group({5, 26});
        wire_group({2, 27, FIRST_JACK_BUS});
    }

    void build(int block_size)
    {
        open(block_size);
        init_genrand64(20261214);
        ASSERT_EQ(request_bus(0), FIRST_JACK_BUS);
        add_wires_hook = wire_patch;

        make(make_m1001, free_m1001);
        power = make(make_m1002, free_m1002);
        osc_a = make(make_m1004p, free_m1004p);
        osc_b = make(make_m1004p, free_m1004p);
        noise = make(make_m1016, free_m1016);
        volume = make(make_m1102, free_m1102);
        for (const made& f : faces)
            f.face->panel.module->ops.init(f.face.get());

        // Oscillator A: every waveform on its own bus and in the mix on the
        // output; pulse width swept by random A, pitch by oscillator B
        // (through bus 5) and by random B through the scaled input.
        press(osc_a, M1004P_ENABLE);
        turn(osc_a, M1004P_COARSE, 2700000000u);
        turn(osc_a, M1004P_FINE, 2000000000u);
        turn(osc_a, M1004P_PWM, 1u << 31);
        turn(osc_a, M1004P_IN3_LEVEL, 1u << 29);
        for (int id = M1004P_SINE_LEVEL; id <= M1004P_PULSE_LEVEL; ++id)
            turn(osc_a, id, 1u << 29);
        for (int id = M1004P_SINE_OUT; id <= M1004P_PULSE_OUT; ++id)
            set_low_connection(osc_a, id, 21 + id - M1004P_SINE_OUT);
        set_low_connection(osc_a, M1004P_MIX_OUT, OUTPUT_BUS);
        set_low_connection(osc_a, M1004P_PWM_IN, 28);
        set_low_connection(osc_a, M1004P_IN13, 29);
        set_upper_connection(osc_a, M1004P_IN1, 5);

        // Oscillator B: a slow saw in the low range, its pitch on noise A;
        // its mix on bus 31 holds only the triangle until later.
        press(osc_b, M1004P_ENABLE);
        press(osc_b, M1004P_RANGE);
        turn(osc_b, M1004P_COARSE, 3500000000u);
        turn(osc_b, M1004P_IN2_LEVEL, 1u << 28);
        turn(osc_b, M1004P_TRI_LEVEL, 1u << 30);
        turn(osc_b, M1004P_PW, 1u << 30);
        set_low_connection(osc_b, M1004P_SAW_OUT, 26);
        set_low_connection(osc_b, M1004P_MIX_OUT, 31);
        set_upper_connection(osc_b, M1004P_IN2, 2);

        // Noise: pink A, white B, both random voltages.
        select(noise, M1016_NOISE_A_SELECT, NOISE_PINK);
        select(noise, M1016_NOISE_B_SELECT, NOISE_WHITE);
        press(noise, M1016_RANDOM_A_SWITCH);
        press(noise, M1016_RANDOM_B_SWITCH);
        for (int id : {M1016_NOISE_A_LEVEL, M1016_NOISE_B_LEVEL, M1016_RANDOM_A_LEVEL,
                       M1016_RANDOM_B_LEVEL})
            turn(noise, id, 1u << 31);
        set_low_connection(noise, M1016_NOISE_A_OUT, 27);
        set_low_connection(noise, M1016_NOISE_B_OUT, 30);
        set_low_connection(noise, M1016_RANDOM_A_OUT, 28);
        set_low_connection(noise, M1016_RANDOM_B_OUT, 29);

        hasher.kind = KIND_1005;
        hasher.running = 1;
        hasher_face.kind = VOB_PANEL;
        hasher_face.engage = hashing_engage;
        hasher.face = &hasher_face;
        modules[nmodules++] = &hasher;
        bus_hash = {};
    }

    void play(int samples)
    {
        const auto out = render_watched(samples);
        out_hash.add(out.data(), out.size() * sizeof(float));
    }

    // The fade in, changes while playing (tuning, range, post filter, volume),
    // the fade out and the silence after it.
    void perform()
    {
        press(power, M1002_ON);
        ASSERT_EQ(audioOn.load(), AUDIO_RAMP_UP);
        play(12000);
        postfilter = 1;
        turn(osc_a, M1004P_COARSE, 2200000000u);
        send(osc_a, M1004P_FINE, 0.75);
        play(12000);
        press(osc_b, M1004P_RANGE);
        turn(osc_b, M1004P_SINE_LEVEL, FULL);   // mix terms from level 0 up
        turn(osc_b, M1004P_PULSE_LEVEL, FULL);
        turn(osc_a, M1004P_SQUARE_LEVEL, 0);    // and down to 0
        turn(volume, M1102_VOLUME, FULL / 4);
        play(12000);
        postfilter = 0;
        audioOn.store(AUDIO_RAMP_DOWN);  // what stop_audio stores
        play(4000);
        ASSERT_EQ(audioOn.load(), AUDIO_OFF);
        play(1000);
    }
};

// The output does not depend on the block length. The bus hashes do: modules
// tick until the block in which the fade-out ends, so a longer block ticks them
// for more samples.
constexpr uint64_t OUTPUT_HASH = 17273196977716907483ULL;

}  // namespace

TEST_F(RenderHash, FixedPatchInBlocksOf128)
{
    build(128);
    perform();
    EXPECT_EQ(bus_hash.h, 18204356009492558685ULL);
    EXPECT_EQ(out_hash.h, OUTPUT_HASH);
}

TEST_F(RenderHash, FixedPatchInBlocksOf1000)
{
    build(1000);
    perform();
    EXPECT_EQ(bus_hash.h, 5321649948676567754ULL);
    EXPECT_EQ(out_hash.h, OUTPUT_HASH);
}

// A fixed patch of every module type rendered through the real engine, hashed
// bit for bit: every bus after every sample's tickIn and every output sample.
// The hashes are pinned, so any change to an output bit anywhere in the
// engine or a module shows here. A change that means to alter the sound
// re-pins them and says why in its commit.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module_bench.h"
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
// When set, every bus 1..57 of every ticked sample is appended here too.
std::vector<double>* bus_record = nullptr;

// Hashes every bus in use at its tickIn (placed after all real modules).
void hash_buses(module_state*)
{
    for (int i = 1; i < nbuses && i < NBUSES; ++i)
        bus_hash.add(bus[i], sizeof(double));
    if (bus_record)
        for (int i = 1; i < NBUSES; ++i)
            bus_record->push_back(i < nbuses ? *bus[i] : 0.0);
}

int hashing_engage(void* target, int action, SDL_Event* event)
{
    if (action == ENGAGE_TICK && event->user.type == tickIn)
        hash_buses(static_cast<module_state*>(target));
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

    // Puts the hashing stub into the slot after the real modules.
    void add_hasher()
    {
        hasher.kind = KIND_1005;
        hasher.running = 1;
        // Called directly, as the real modules are, so that the engine
        // knows every bus it can write and sums only those.
        hasher.tick_out = no_tick;
        hasher.tick_in = hash_buses;
        hasher_face.kind = VOB_PANEL;
        hasher_face.engage = hashing_engage;
        hasher.face = &hasher_face;
        modules[nmodules++] = &hasher;
        bus_hash = {};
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
        add_hasher();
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

// The other module types in a played voice: the keyboard holds a note and
// then another; both envelope generators follow its gate; the T oscillator
// follows its pitch, its pulse width swept by the sample-and-hold; the
// ModAmp ring-modulates the T oscillator's mix with a P oscillator under an
// envelope; the FiltAmp's cutoff follows an envelope; one multimode filter
// filters the voice and another is struck by the gate; the mix-sequencer and
// the sequencer run on their own clocks into the pitch.
class RenderHashVoice : public RenderHash {
protected:
    vob* keys = nullptr;
    vob* osc_t = nullptr;
    vob* hold = nullptr;
    vob* amp = nullptr;
    vob* filt = nullptr;
    vob* multi = nullptr;

    void build_voice(int block_size)
    {
        open(block_size);
        init_genrand64(20261215);
        power = make(make_m1002, free_m1002);
        keys = make(make_m3001, free_m3001);
        vob* env2 = make(make_m1033, free_m1033);
        vob* env4 = make(make_m1046, free_m1046);
        hold = make(make_m1036, free_m1036);
        vob* mixseq = make(make_m1050, free_m1050);
        vob* seq = make(make_m1027, free_m1027);
        osc_t = make(make_m1004t, free_m1004t);
        osc_a = make(make_m1004p, free_m1004p);
        amp = make(make_m1005, free_m1005);
        filt = make(make_m1006, free_m1006);
        multi = make(make_m1047, free_m1047);
        vob* perc = make(make_m1047, free_m1047);
        volume = make(make_m1102, free_m1102);
        for (const made& f : faces)
            f.face->panel.module->ops.init(f.face.get());

        // Envelopes on the gate: 1033 left on bus 32, its right inverted on
        // 33; the 1046's four outputs summed on bus 34.
        set_upper_connection(env2, M1033_GATE_L, GATE_BUS);
        set_upper_connection(env2, M1033_GATE_R, GATE_BUS);
        turn(env2, M1033_ATTACK_L, 1u << 30);
        turn(env2, M1033_DECAY_L, 1u << 31);
        turn(env2, M1033_SUSTAIN_L, 3u << 30);
        set_low_connection(env2, M1033_OUT_L, 32);
        set_low_connection(env2, M1033_INV_OUT_R, 33);
        for (int id : {M1046_GATE_1, M1046_GATE_2, M1046_GATE_3, M1046_GATE_4})
            set_upper_connection(env4, id, GATE_BUS);
        turn(env4, M1046_ATTACK_2, 1u << 31);
        turn(env4, M1046_DECAY_3, 3u << 30);
        for (int id : {M1046_OUT_1, M1046_OUT_2, M1046_OUT_3, M1046_OUT_4})
            set_low_connection(env4, id, 34);

        // Sample-and-hold of the P oscillator's triangle (bus 22) on both
        // clocks: channel A onto bus 35, B onto bus 38.
        set_upper_connection(hold, M1036_SIGNAL_A, 3);
        press(hold, M1036_CLOCK_A);
        press(hold, M1036_CLOCK_B);
        press(hold, M1036_RANGE_A);
        set_low_connection(hold, M1036_HELD_LOW_A, 35);
        set_low_connection(hold, M1036_HELD_LOW_B, 38);

        // The mix-sequencer over the envelopes onto bus 36 on its own clock;
        // the sequencer's gates and rows onto buses 21..30.
        for (int k = 0; k < 8; ++k)
            set_low_connection(mixseq, M1050_IN_1 + k, 32 + k % 4);
        set_low_connection(mixseq, M1050_OUT_9, 36);
        select(mixseq, M1050_PULSE_SWITCH, PULSE_INTERNAL);
        press(seq, M1027_ON);
        for (int id = M1027_GATE_1; id <= M1027_ROW_A_OUT + 2; ++id)
            set_low_connection(seq, id, 21 + id % 10);

        // The T oscillator on the keyboard's pitch: square minus saw on its
        // mix, its pulse on bus 37 swept by the held voltage.
        press(osc_t, M1004P_ENABLE);
        turn(osc_t, M1004P_COARSE, 1800000000u);
        turn(osc_t, M1004P_PWM, 1u << 31);
        set_upper_connection(osc_t, M1004P_IN1, PITCH_BUS);
        set_low_connection(osc_t, M1004P_PWM_IN, 35);
        set_low_connection(osc_t, M1004P_PULSE_OUT, 37);
        select(osc_t, M1004T_SQUARE_SWITCH, WAVE_ADD);
        select(osc_t, M1004T_SAW_SWITCH, WAVE_SUBTRACT);
        set_low_connection(osc_t, M1004P_MIX_OUT, 27);

        // A P oscillator's triangle on upper bus 3 (through lower bus 22's
        // wire) for the sample-and-hold and the ModAmp.
        press(osc_a, M1004P_ENABLE);
        turn(osc_a, M1004P_COARSE, 2600000000u);
        set_low_connection(osc_a, M1004P_TRI_OUT, 22);

        // ModAmp: the T mix times the triangle, gain from envelope bus 32.
        press(amp, M1005_MOD);
        turn(amp, M1005_GAIN, 3000000000u);
        set_low_connection(amp, M1005_IN_A, 27);
        set_low_connection(amp, M1005_IN_B, 22);
        set_low_connection(amp, M1005_GAIN_IN17, 32);
        set_low_connection(amp, M1005_OUT, 39);

        // FiltAmp: cutoff swept by the inverted envelope.
        set_low_connection(filt, M1006_AUDIO_IN12, 39);
        set_low_connection(filt, M1006_AUDIO_IN13, 37);
        turn(filt, M1006_FC, 2600000000u);
        turn(filt, M1006_RES, 2500000000u);
        set_low_connection(filt, M1006_FC_IN16, 33);
        turn(filt, M1006_FC_LEVEL6, 1u << 30);
        set_low_connection(filt, M1006_OUT, 31);

        // Multimode filter of the FiltAmp's output, band and notch out; a
        // second one struck by the gate.
        set_low_connection(multi, M1047_AUDIO_IN11, 31);
        set_low_connection(multi, M1047_AUDIO_IN12, 36);
        turn(multi, M1047_AUDIO_LEVEL2, 3000000000u);
        set_low_connection(multi, M1047_FC_IN15, 34);
        turn(multi, M1047_FC_LEVEL5, 1u << 29);
        set_low_connection(multi, M1047_BAND_OUT, 30);
        set_low_connection(multi, M1047_NOTCH_OUT, OUTPUT_BUS);
        press(perc, M1047_PERCUSSION);
        set_upper_connection(perc, M1047_PERC_IN, TRIGGER_BUS);
        set_upper_connection(perc, M1047_PERC_GATE, GATE_BUS);
        set_low_connection(perc, M1047_LOW_OUT, OUTPUT_BUS);
        set_low_connection(perc, M1047_HIGH_OUT, 29);
        add_hasher();
    }

    void note(int type, int key)
    {
        SDL_Event e = module_message(type, key, 0.0);
        keys->engage(keys->panel.module, ENGAGE_MESSAGE, &e);
    }

    // The fade in with a note held, a second note, the note released, the
    // oscillators retuned while the envelopes fall, the fade out.
    void perform_voice()
    {
        note(noteOn, 60);
        press(power, M1002_ON);
        ASSERT_EQ(audioOn.load(), AUDIO_RAMP_UP);
        play(15000);
        note(noteOn, 67);
        play(15000);
        note(noteOff, 67);
        note(noteOff, 60);
        turn(osc_t, M1004P_COARSE, 2400000000u);
        send(osc_a, M1004P_FINE, 0.25);
        play(15000);
        audioOn.store(AUDIO_RAMP_DOWN);
        play(4000);
        ASSERT_EQ(audioOn.load(), AUDIO_OFF);
    }

    // Dials of the ramped parameters moved while the voice plays: each moves
    // twice, the second time either mid-ramp or on the sample its first ramp
    // lands; some go to 0 and back.
    void perform_dial_moves()
    {
        set_low_connection(hold, M1036_EXT_A, 37);  // the T oscillator's pulse
        note(noteOn, 60);
        press(power, M1002_ON);
        play(3000);
        struct move {
            vob* face;
            int id;
            uint32_t value;
        };
        const move first[] = {
            {amp, M1005_GAIN, 1000000000u},        {amp, M1005_LEVEL7, 3000000000u},
            {filt, M1006_FC, 1500000000u},         {filt, M1006_RES, 0u},
            {filt, M1006_FC_LEVEL6, FULL},         {filt, M1006_AUDIO_LEVEL3, 2000000000u},
            {multi, M1047_COARSE, 3000000000u},    {multi, M1047_RES, 4000000000u},
            {multi, M1047_NOTCH, 1000000000u},     {multi, M1047_FC_LEVEL5, 0u},
            {hold, M1036_EXT_LEVEL_A, 3000000000u}, {osc_t, M1004P_PW, 1000000000u},
            {osc_t, M1004P_PWM, FULL},             {osc_a, M1004P_IN2_LEVEL, 2000000000u},
        };
        for (const move& m : first)
            turn(m.face, m.id, m.value);
        play(500);  // mid-ramp
        turn(amp, M1005_GAIN, 3500000000u);
        turn(filt, M1006_FC, 2800000000u);
        turn(multi, M1047_COARSE, 2000000000u);
        turn(osc_t, M1004P_PWM, 0u);
        play(524);  // the other ramps land on this sample
        turn(filt, M1006_RES, 3000000000u);
        turn(multi, M1047_NOTCH, 0u);
        turn(hold, M1036_EXT_LEVEL_A, 0u);
        turn(osc_t, M1004P_PW, 3000000000u);
        send(multi, M1047_RES, 0.25);
        play(6000);
        note(noteOff, 60);
        play(3000);
        audioOn.store(AUDIO_RAMP_DOWN);
        play(4000);
        ASSERT_EQ(audioOn.load(), AUDIO_OFF);
    }
};

// The output does not depend on the block length. The bus hashes do: modules
// tick until the block in which the fade-out ends, so a longer block ticks them
// for more samples.
constexpr uint64_t OUTPUT_HASH = 11819742508673656344ULL;

}  // namespace

TEST_F(RenderHash, FixedPatchInBlocksOf128)
{
    build(128);
    perform();
    EXPECT_EQ(bus_hash.h, 3959331646891588997ULL);
    EXPECT_EQ(out_hash.h, OUTPUT_HASH);
}

TEST_F(RenderHash, FixedPatchInBlocksOf1000)
{
    build(1000);
    perform();
    EXPECT_EQ(bus_hash.h, 7817917367733922756ULL);
    EXPECT_EQ(out_hash.h, OUTPUT_HASH);
}

// Here the output hashes differ too, in signed zeros only: the fade-out
// settles on 0 inside a block, and the rest of that block is 0 times the
// bus, -0.0 where the bus is negative; a shorter block ends sooner and the
// silent blocks after it are +0.0.
TEST_F(RenderHashVoice, EveryOtherModuleInBlocksOf128)
{
    build_voice(128);
    perform_voice();
    EXPECT_EQ(bus_hash.h, 16537838636238909917ULL);
    EXPECT_EQ(out_hash.h, 15951704211211310234ULL);
}

TEST_F(RenderHashVoice, EveryOtherModuleInBlocksOf1000)
{
    build_voice(1000);
    perform_voice();
    EXPECT_EQ(bus_hash.h, 7492998298276952059ULL);
    EXPECT_EQ(out_hash.h, 11429667053392024730ULL);
}

// Dial moves while the sound runs, through every ramp read the short way.
TEST_F(RenderHashVoice, DialsMovedWhilePlayingInBlocksOf128)
{
    build_voice(128);
    perform_dial_moves();
    EXPECT_EQ(bus_hash.h, 6726652485117582700ULL);
    EXPECT_EQ(out_hash.h, 7863908559245953173ULL);
}

// ---- the reference render ----
//
// The pinned hashes hold the exact bits, so a faster law that moves an
// output by a rounding error re-pins them. What bounds such a change is a
// reference render of the same three performances, kept in
// tests/modules/data/reference_render.bin from the code before the first
// law that altered bits: every bus at every ticked sample may differ from it
// by at most 1e-5 V (about -120 dB below full scale).
//
// The file: a magic word, then per performance the sample count S and, for
// each bus 1..57, a flag byte (0: the bus is 0 V all along, 1: S floats
// follow). Floats hold 10 V to within 5e-7 V, well inside the bound.
// ZELVANE_WRITE_REFERENCE=1 writes it anew instead of comparing.
namespace {

constexpr double REFERENCE_BOUND = 1e-5;
constexpr uint32_t REFERENCE_MAGIC = 0x5a524631;  // "ZRF1"
constexpr int RECORDED_BUSES = NBUSES - 1;

std::string reference_path()
{
    return std::string(ZELVANE_SOURCE_DIR) + "/tests/modules/data/reference_render.bin";
}

// The three performances recorded bus by bus, in blocks of 128.
class ReferenceRender : public RenderHashVoice {
protected:
    std::vector<double> frames[3];

    void record_all()
    {
        build(128);
        bus_record = &frames[0];
        perform();
        bus_record = nullptr;
        // A fresh bench for each performance.
        TearDown();
        SetUp();
        build_voice(128);
        bus_record = &frames[1];
        perform_voice();
        bus_record = nullptr;
        TearDown();
        SetUp();
        build_voice(128);
        bus_record = &frames[2];
        perform_dial_moves();
        bus_record = nullptr;
    }

    void TearDown() override
    {
        bus_record = nullptr;
        RenderHashVoice::TearDown();
    }
};

void write_reference(const std::vector<double> (&frames)[3])
{
    FILE* f = std::fopen(reference_path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(&REFERENCE_MAGIC, 4, 1, f);
    for (const auto& fr : frames) {
        const uint32_t S = (uint32_t)(fr.size() / RECORDED_BUSES);
        std::fwrite(&S, 4, 1, f);
        for (int b = 0; b < RECORDED_BUSES; ++b) {
            bool used = false;
            for (uint32_t s = 0; s < S && !used; ++s)
                used = fr[(size_t)s * RECORDED_BUSES + b] != 0.0;
            const uint8_t flag = used ? 1 : 0;
            std::fwrite(&flag, 1, 1, f);
            if (!used)
                continue;
            std::vector<float> col(S);
            for (uint32_t s = 0; s < S; ++s)
                col[s] = (float)fr[(size_t)s * RECORDED_BUSES + b];
            std::fwrite(col.data(), sizeof(float), S, f);
        }
    }
    ASSERT_EQ(std::fclose(f), 0);
}

}  // namespace

TEST_F(ReferenceRender, EveryBusWithinTheBoundOfTheReference)
{
    record_all();
    if (std::getenv("ZELVANE_WRITE_REFERENCE")) {
        write_reference(frames);
        GTEST_SKIP() << "reference written to " << reference_path();
    }
    FILE* f = std::fopen(reference_path().c_str(), "rb");
    ASSERT_NE(f, nullptr) << reference_path();
    uint32_t magic = 0;
    ASSERT_EQ(std::fread(&magic, 4, 1, f), 1u);
    ASSERT_EQ(magic, REFERENCE_MAGIC);
    for (int p = 0; p < 3; ++p) {
        const std::vector<double>& fr = frames[p];
        uint32_t S = 0;
        ASSERT_EQ(std::fread(&S, 4, 1, f), 1u);
        ASSERT_EQ((size_t)S * RECORDED_BUSES, fr.size()) << "performance " << p;
        double worst = 0.0;
        int worst_bus = 0;
        uint32_t worst_sample = 0;
        std::vector<float> col(S);
        for (int b = 0; b < RECORDED_BUSES; ++b) {
            uint8_t flag = 0;
            ASSERT_EQ(std::fread(&flag, 1, 1, f), 1u);
            if (flag)
                ASSERT_EQ(std::fread(col.data(), sizeof(float), S, f), S);
            else
                std::fill(col.begin(), col.end(), 0.0f);
            for (uint32_t s = 0; s < S; ++s) {
                const double d = std::fabs(fr[(size_t)s * RECORDED_BUSES + b] - (double)col[s]);
                if (!(d <= worst)) {  // a NaN counts as the worst
                    worst = std::isnan(d) ? INFINITY : d;
                    worst_bus = b + 1;
                    worst_sample = s;
                }
            }
        }
        EXPECT_LE(worst, REFERENCE_BOUND)
            << "performance " << p << ": bus " << worst_bus << " at sample " << worst_sample;
        std::printf("performance %d: %u samples, largest difference %.3g V (bus %d, sample %u)\n", p,
                    S, worst, worst_bus, worst_sample);
    }
    uint8_t extra = 0;
    EXPECT_EQ(std::fread(&extra, 1, 1, f), 0u) << "the reference is longer than the render";
    std::fclose(f);
}

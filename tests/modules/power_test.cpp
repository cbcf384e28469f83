// The power supply 1002, the blank panel 1001 and the I/O control 1102,
// rendered through the engine: power-on fade-in, the wiring rebuilt before
// sound, the fade-out carrying the modules, the master volume and the
// overload lamp through io.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "module_bench.h"
#include "modules/m1001.h"
#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "modules/m1102.h"

namespace {

// Switches a power supply on and off in a small cabinet and checks the lamps, the running flags,
// the engine's audio state and the rendered samples. The fixture makes and initialises a blank
// panel, the supply and the output control; tests add stubs or an oscillator before the press,
// because the press powers what is in the cabinet. Most tests pull the samples themselves, but the
// fade-out test runs a thread as the audio device, since blocks must flow while the press is still
// at work. The output level and overload lamp are reached through the shared io record.
constexpr uint32_t FULL = 4294967295u;

class Power : public ModuleBench {
protected:
    vob* power = nullptr;
    vob* blank = nullptr;
    vob* volume = nullptr;
    module_state* supply = nullptr;

    void SetUp() override
    {
        ModuleBench::SetUp();
        // Made ahead of the supply, while the volume control comes after it, so powering up has to
        // reach slots on both sides of its own.
        blank = make(make_m1001, free_m1001);
        power = make(make_m1002, free_m1002);
        volume = make(make_m1102, free_m1102);
        supply = power->panel.module;
        for (vob* f : {blank, power, volume})
            f->panel.module->ops.init(f);
    }

    // An oscillator playing its sine into the mix on bus 40.
    m1004p_state* oscillator()
    {
        // Call this before the supply is pressed, or the oscillator joins the cabinet unpowered.
        // It is heard only with the enable switch on, the sine level up and the mix output wired
        // to the output bus.
        vob* osc = make(make_m1004p, free_m1004p);
        osc->panel.module->ops.init(osc);
        press(osc, M1004P_ENABLE);
        turn(osc, M1004P_SINE_LEVEL, FULL);
        set_low_connection(osc, M1004P_MIX_OUT, OUTPUT_BUS);
        return record<m1004p_state>(osc);
    }

    int lamp(vob* face, int id) { return face->children[id].state; }
};

}  // namespace

TEST_F(Power, OnPowersEveryModuleAndFadesIn)
{
    m1004p_state* osc = oscillator();
    source(OUTPUT_BUS, 2.0);
    EXPECT_EQ(lamp(power, M1002_OFF), 1);
    EXPECT_EQ(lamp(power, M1002_ON), 0);

    press(power, M1002_ON);
    EXPECT_EQ(supply->running, 1);
    for (int id : {M1002_LAMP_A, M1002_LAMP_B, M1002_ON})
        EXPECT_EQ(lamp(power, id), 1) << id;
    EXPECT_EQ(lamp(power, M1002_OFF), 0);
    EXPECT_EQ(blank->panel.module->running, 1);
    EXPECT_EQ(volume->panel.module->running, 1);
    EXPECT_EQ(osc->powered, 1);
    EXPECT_EQ(osc->running, 1);
    EXPECT_EQ(audioOn.load(), AUDIO_RAMP_UP);

    // The fade-in ends on the 1025th sample at the 1102's level, 0 dB = 0.1.
    EXPECT_EQ(io.volume, 0.1f);
    // Stopped by hand so that its sine does not disturb the comparison of neighbouring samples.
    osc->running = 0;  // a steady 2 V on bus 40 shows the level alone
    auto out = render(2048);
    EXPECT_GT(out[0], 0.0f);
    EXPECT_LT(out[0], 0.001f);
    // Samples 0 to 1023 rise without a pause, and from index 1024 on the level is exactly 0.1 * 2
    // = 0.2.
    for (int n = 1; n < 1024; ++n)
        ASSERT_GT(out[n], out[n - 1]) << n;
    for (int n = 1024; n < 2048; ++n)
        ASSERT_EQ(out[n], (float)(0.1f * 2.0)) << n;
    EXPECT_EQ(audioOn.load(), AUDIO_ON);
}

TEST_F(Power, OnRebuildsTheWiringBeforeSoundStarts)
{
    wire_group({5, 30});  // what a previous patch left
    // Static because the hook is a lambda without captures and can reach only static variables.
    // They outlive the test, hence the reset of the count below.
    static int calls;
    static int state_at_call;
    static bool emptied;
    calls = 0;
    add_wires_hook = [] {
        ++calls;
        state_at_call = audioOn.load();
        // Read before the new group is laid, so it shows that the supply cleared the old wires
        // ahead of calling the hook.
        emptied = adds[5][1] == 0 && adds[30][1] == 0;
        EngineBench::wire_group({3, 7});
    };
    source(3, 1.5);
    stub_module* reader = recorder(7, 256);
    stub_module* stale = recorder(30, 256);
    // Drives the old group: if its wire had survived, bus 30 would carry 4 V instead of the zero
    // checked below.
    source(5, 4.0);

    press(power, M1002_ON);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(state_at_call, AUDIO_OFF);
    EXPECT_TRUE(emptied);
    render(256);
    for (int n = 0; n < 256; ++n) {
        ASSERT_EQ(reader->recorded[n], 1.5);
        ASSERT_EQ(stale->recorded[n], 0.0);
    }

    // A second press while on neither restarts sound nor rebuilds.
    settle();
    // A restart would put the state back to the ramp, which is why the fade-in is settled first.
    press(power, M1002_ON);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(audioOn.load(), AUDIO_ON);
}

namespace {
// Read by the hook, whose lambda captures nothing, so it has to live outside the test. It is
// atomic because two threads may touch it.
std::atomic<bool> device_running{false};
}

// Off fades the sound out while the modules still play, and only then powers
// them down: the whole fade carries the oscillator.
TEST_F(Power, OffFadesOutBeforePoweringDown)
{
    m1004p_state* osc = oscillator();
    // Holds 32768 blocks of 128 samples. With at least 200 microseconds between blocks that lasts
    // over six seconds, longer than the wait for the fade-in.
    std::vector<float> heard(1 << 22);
    std::atomic<size_t> count{0};
    std::atomic<bool> quit{false};
    audio_hooks.output_live = [] { return device_running.load(); };
    device_running = true;
    std::thread device([&] {
        std::vector<float> out(128);
        while (!quit) {
            // The callback counts in bytes: 128 floats of four bytes each.
            callback(nullptr, reinterpret_cast<uint8_t*>(out.data()), 128 * 4);
            const size_t at = count.load();
            if (at + 128 <= heard.size()) {
                std::copy(out.begin(), out.end(), heard.begin() + (long)at);
                // The count is raised after the copy, so samples below it are already written when
                // another thread reads it.
                count.store(at + 128);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    press(power, M1002_ON);
    // A time limit, so that a fade-in that never ends fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (audioOn.load() != AUDIO_ON && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(audioOn.load(), AUDIO_ON);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const size_t mark = count.load();
    // The press returns with the sound already off, so the whole fade lies between the mark and
    // the final count. The device thread must keep running through it.
    press(power, M1002_OFF);
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
    EXPECT_EQ(osc->running, 0);
    EXPECT_EQ(supply->running, 0);
    EXPECT_EQ(lamp(power, M1002_OFF), 1);
    quit = true;
    // Joined before the samples are read, so nothing is still writing to them.
    device.join();
    device_running = false;

    int sounding = 0;
    // Silent samples are not counted, so the blocks after the fade add nothing. A cut at the press
    // would fall far short of a thousand.
    for (size_t n = mark; n < count.load(); ++n)
        sounding += heard[n] != 0.0f;
    EXPECT_GE(sounding, 1000) << "the fade-out is heard, not a cut";
}

TEST_F(Power, LoadingMarksTheSupplyOnWithoutPoweringAnything)
{
    std::vector<settings_slot> slots(power->capacity);
    // Slot 4 holds the supply's on state, as the saves at the end of this test confirm.
    slots[4].i = 1;
    supply->ops.load_settings(power, slots.data());
    EXPECT_EQ(supply->running, 1);
    EXPECT_EQ(lamp(power, M1002_LAMP_A), 0);
    EXPECT_EQ(blank->panel.module->running, 0);
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
    press(power, M1002_ON);  // already marked on: nothing
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);

    // Works although the supply is already marked on, where the press above did nothing. A loaded
    // patch gets its power this way.
    supply->ops.power_on(supply);  // the main loop's entry
    EXPECT_EQ(blank->panel.module->running, 1);
    supply->ops.save_settings(power, slots.data());
    EXPECT_EQ(slots[4].i, 1);
    supply->ops.power_off(supply);
    supply->ops.save_settings(power, slots.data());
    EXPECT_EQ(slots[4].i, 0);
}

// ---- I/O control ----

TEST_F(Power, VolumeDialSetsTheOutputLevel)
{
    struct {
        uint32_t value;
        float db;
    } cases[] = {{0, -54.0f}, {FULL, 18.0f}, {FULL / 2 + 1, -18.0f}, {FULL / 4 * 3, 0.0f}};
    // The travel covers 72 dB from -54, and each 6 dB doubles the level: three quarters is -54 +
    // 54 = 0 dB, and full is three doublings of 0.1, or 0.8.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        turn(volume, M1102_VOLUME, c.value);
        EXPECT_NEAR(io.volume, 0.1 * std::pow(2.0, c.db / 6.0), 1e-6);
        EXPECT_EQ(volume->panel.module->last_touched, M1102_VOLUME);
        std::vector<settings_slot> slots(volume->capacity);
        volume->panel.module->ops.save_settings(volume, slots.data());
        // The slot stores decibels, not the dial's travel or the resulting level.
        EXPECT_NEAR(slots[2].d, c.db, 1e-5);
    }
    turn(volume, M1102_VOLUME, FULL);
    EXPECT_EQ(io.volume, 0.8f);
    turn(volume, M1102_VOLUME, 0);
    EXPECT_EQ(io.volume, 0.1f / 512.0f);

    // MIDI moves nothing on the 1102; Alt+click resets to 0 dB.
    const float before = io.volume;
    send(volume, M1102_VOLUME, 0.9);
    EXPECT_EQ(io.volume, before);
    volume->panel.module->ops.init_control(&volume->children[M1102_VOLUME]);
    EXPECT_EQ(io.volume, 0.1f);
    // The lamp is no control: resetting it must leave the volume as it is.
    volume->panel.module->ops.init_control(&volume->children[M1102_LAMP]);
    EXPECT_EQ(io.volume, 0.1f);
}

TEST_F(Power, LoadedVolumeIsClampedAndNeverANumberlessLevel)
{
    struct {
        double db;
        float volume;
        uint32_t value;
    } cases[] = {
        {-18.0, 0.0125f, 2147483647},
        {0.0, 0.1f, 3221225471},
        {1000.0, 0.8f, FULL},
        {18.0, 0.8f, FULL},
        {-1000.0, 0.1f / 512.0f, 0},
        {NAN, 0.1f, 3221225471},
        {INFINITY, 0.1f, 3221225471},
        {-INFINITY, 0.1f, 3221225471},
    };
    oscillator();
    press(power, M1002_ON);
    // Finite values are clamped to -54 and 18 dB, while NaN and the infinities fall back to 0 dB.
    // The dial is cut to a whole number: -18 dB is half of 4294967295, so 2147483647.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        std::vector<settings_slot> slots(volume->capacity);
        slots[2].d = c.db;
        // A level that no case expects, so a load that failed to write the volume would be
        // noticed.
        io.volume = 0.5f;
        volume->panel.module->ops.load_settings(volume, slots.data());
        EXPECT_EQ(io.volume, c.volume);
        EXPECT_EQ(volume->children[M1102_VOLUME].dial.value, c.value);
        EXPECT_TRUE(std::isfinite(volume->children[M1102_VOLUME].dial.angle));
        render_watched(1536);  // through the level glide
    }
}

TEST_F(Power, OutputLevelFollowsTheDial)
{
    source(OUTPUT_BUS, 1.0);
    press(power, M1002_ON);
    settle();
    EXPECT_EQ(render(128).back(), 0.1f);
    turn(volume, M1102_VOLUME, FULL / 2 + 1);  // -18 dB
    std::vector<float> all;
    // A level change takes the engine out of its steady state and through a ramp, so the two calls
    // follow it until it is on again: 1 V at -18 dB is 0.1 / 8 = 0.0125.
    render_while(AUDIO_ON, all, 128);
    render_while(AUDIO_RAMP_UP, all);
    EXPECT_EQ(all.back(), 0.0125f);
    EXPECT_EQ(audioOn.load(), AUDIO_ON);
}

TEST_F(Power, OverloadLampShowsClippingThroughIo)
{
    EXPECT_EQ(io.lamp, &volume->children[M1102_LAMP]);
    stub_module* level = source(OUTPUT_BUS, 5.0);
    turn(volume, M1102_VOLUME, FULL);  // +18 dB: 5 V comes out at 4.0
    press(power, M1002_ON);
    settle();
    auto out = render(128);
    // The 4.0 is limited to full scale, and that is what lights the lamp.
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(lamp(volume, M1102_LAMP), 1);
    // With a 1102 present its own lamp is lit, and the placeholder stays dark.
    EXPECT_EQ(overload.state, 0);

    level->out[0].value = 1.0;  // 0.8: no clip, the next block clears the lamp
    render(128);
    EXPECT_EQ(lamp(volume, M1102_LAMP), 0);

    // Freed while sound runs: the lamp falls back to the placeholder and the
    // volume keeps its last value.
    unmake(volume);
    EXPECT_EQ(io.lamp, &overload);
    EXPECT_EQ(io.volume, 0.8f);
    // Clips again at the kept level, 5 * 0.8 = 4, now with no 1102 to show it.
    level->out[0].value = 5.0;
    render(128);
    EXPECT_EQ(overload.state, 1);
}

TEST_F(Power, BlankPanelAndSupplyIgnoreMessages)
{
    for (vob* f : {blank, power, volume}) {
        SDL_Event e = module_message(tickOut, 0, 0.0);
        EXPECT_EQ(f->engage(f->panel.module, ENGAGE_TICK, &e), 0);
        // The blank panel has children 0 and 1 only, so for it id 2 lies past the end and must be
        // ignored.
        send(f, 2, 0.9);
    }
    EXPECT_EQ(supply->running, 0);
    EXPECT_EQ(lamp(power, M1002_LAMP_A), 0);
    std::vector<settings_slot> slots(blank->capacity);
    // A marker value: the blank panel has nothing to store, so saving must leave the slot
    // untouched.
    slots[1].i = 77;
    blank->panel.module->ops.save_settings(blank, slots.data());
    EXPECT_EQ(slots[1].i, 77);
    EXPECT_EQ(blank->capacity, 2u);
    EXPECT_EQ(power->capacity, 6u);
    EXPECT_EQ(volume->capacity, 4u);
    EXPECT_EQ(blank->panel.module->banks[0], nullptr);
}

// A second power supply in the cabinet is powered like any other module:
// each supply's on and off reach the other once, never back again.
TEST_F(Power, ASecondSupplyIsPoweredAsAnOrdinaryModule)
{
    vob* second = make(make_m1002, free_m1002);
    // The fixture's loop initialised only its own three modules, so this one needs its own call.
    second->panel.module->ops.init(second);
    module_state* other = second->panel.module;

    // Both directions are tried, since the two supplies sit in different slots. Each round ends
    // with everything off, so the second starts from the same state as the first.
    for (vob* pressed : {power, second}) {
        vob* peer = pressed == power ? second : power;
        press(pressed, M1002_ON);
        EXPECT_EQ(pressed->panel.module->running, 1);
        EXPECT_EQ(peer->panel.module->running, 1);
        EXPECT_EQ(lamp(peer, M1002_ON), 1);
        EXPECT_EQ(volume->panel.module->running, 1);

        press(pressed, M1002_OFF);
        EXPECT_EQ(supply->running, 0);
        EXPECT_EQ(other->running, 0);
        EXPECT_EQ(lamp(peer, M1002_OFF), 1);
        EXPECT_EQ(volume->panel.module->running, 0);
    }
}

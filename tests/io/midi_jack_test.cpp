// MIDI through a real JACK server (dummy back end, 96000 Hz, private name):
// a test client of our own sends notes and a controller to
// "Zelrack:midi_in"; the keyboard 3001 drives a 1004-P oscillator's pitch,
// the controller is mapped to the oscillator's coarse dial, and takes of the
// rendered output are measured. The process thread, which parses the MIDI,
// is watched for allocations, locks and log lines meanwhile.
#include "audio_path_fixture.h"
#include "audio_thread_probe.h"
#include "io/midi.h"
#include "midi_faces.h"
#include "midi_sender.h"
#include "modules/m1004p.h"
#include "modules/m3001.h"
#include "private_shm.h"

using namespace iotest;

namespace {

using midifaces::MAX_ANGLE;
using midifaces::MIN_ANGLE;
constexpr int COARSE_CC = 20;

// The tick of a silent stub in the last slot: tells the probe which thread
// ticks the modules.
int ticking_engage(void* target, int action, SDL_Event* event)
{
    ticking_thread.store(pthread_self(), std::memory_order_relaxed);
    return stub_engage(target, action, event);
}

std::atomic<long> audio_log_lines{0};

class MidiJack : public AudioPathTest {
protected:
    struct made {
        std::unique_ptr<vob> face;
        void (*free)(vob*);
    };
    std::vector<made> faces;
    vob* keys = nullptr;
    vob* osc = nullptr;
    log_capture main_log;

    void SetUp() override
    {
        start_sdl("dummy");
        SDL_LogSetOutputFunction(
            [](void* self, int c, SDL_LogPriority p, const char* m) {
                if (on_audio_thread())
                    ++audio_log_lines;
                else
                    log_capture::out(self, c, p, m);
            },
            &main_log);
        allocations = locks = audio_log_lines = 0;
    }

    void TearDown() override
    {
        counting = false;
        close_audio();
        keyboard = nullptr;
        module_focus = nullptr;
        for (module_state*& m : modules)
            m = nullptr;
        nmodules = 0;
        for (auto it = faces.rbegin(); it != faces.rend(); ++it)
            it->free(it->face.get());
        relativecontrol = 1;
        debug = 0;
        bach_lehman = 1;
        AudioPathTest::TearDown();
    }

    // A real module in the next slot, its face laid out as a layout would.
    vob* make(void (*maker)(vob*), void (*freer)(vob*))
    {
        auto face = std::make_unique<vob>();
        face->kind = VOB_PANEL;
        maker(face.get());
        midifaces::lay_out(face.get());
        vob* f = face.get();
        module_state* m = f->panel.module;
        m->ops.init(f);
        m->ops.power_on(m);
        modules[nmodules++] = m;
        faces.push_back({std::move(face), freer});
        return f;
    }

    // The keyboard's pitch into the oscillator's first pitch input, its sine
    // onto the output bus, and a silent stub that marks the ticking thread.
    void build_machine()
    {
        keys = make(make_m3001, free_m3001);
        keyboard = keys->panel.module;
        bach_lehman = 0;
        osc = make(make_m1004p, free_m1004p);
        SDL_Event press{};
        press.type = SDL_MOUSEBUTTONDOWN;
        vob* enable = &osc->children[M1004P_ENABLE];
        enable->engage(enable, ENGAGE_PRESS, &press);  // a fresh oscillator is off
        set_upper_connection(osc, M1004P_IN1, 11);
        set_low_connection(osc, M1004P_SINE_OUT, OUTPUT_BUS);
        tone.kind = KIND_1005;
        tone.running = 1;
        tone.panel.engage = ticking_engage;
        tone.face = &tone.panel;
        modules[nmodules++] = &tone;
        io.volume = 0.1f;  // the 5 V sine at 0.5 of full scale
    }

    // A take of about 0.2 s of the output, measured past its first 50 ms
    // (the dial's ramp and the oscillator's glide are over by then).
    tone_figures take()
    {
        start_record();
        const bool long_enough = wait_for([] { return wav_datasize() >= 3u * 19200u; });
        stop_record();
        EXPECT_TRUE(long_enough);
        EXPECT_TRUE(wait_for([] { return !is_recording(); }));
        const std::vector<float> s = read_with_sox(fs::path(last_take_path()));
        if (s.size() < 9600)
            return {};
        return measure_tone(s.data() + 4800, s.size() - 4800);
    }

    m3001_state* kb() { return static_cast<m3001_state*>(keys->panel.module); }
};

}  // namespace

TEST_F(MidiJack, NotesChangeThePitchAndAMappedControllerTurnsTheCoarseDial)
{
    jack_server server(256, 2, 2);
    ASSERT_TRUE(server.ready) << server.server_log();
    open_audio(0, 0, 7);
    ASSERT_EQ(using_jack, 1) << main_log.all() << server.server_log();

    // The start-up's maps: controller 20 drives the 1004-P's coarse dial.
    int8_t map[128] = {};
    map[COARSE_CC] = M1004P_COARSE;
    jack_update_midi_controls(KIND_1004P, map);

    build_machine();
    start_audio();
    ASSERT_TRUE(sound_settled());
    midi_sender sender;
    ASSERT_TRUE(sender.ready) << server.lsp("-c");
    const std::string links = server.lsp("-c");
    EXPECT_NE(links.find("Zelrack:midi_in\n   zelvane-midi-sender:out"), std::string::npos) << links;
    counting = true;

    // MIDI note 69, two octaves down by the keyboard's transposition: 3.75 V
    // above the oscillator's 32.703 Hz is A at 440 Hz.
    ASSERT_TRUE(sender.send({0x90, 69, 100}));
    ASSERT_TRUE(wait_for([&] { return kb()->pitch_target == 3.75; })) << kb()->pitch_target;
    const tone_figures a = take();
    EXPECT_NEAR(a.freq, 440.0, 0.5);
    EXPECT_NEAR(a.peak, 0.5, 0.01);

    // Release it and play 57 in one event: an octave lower.
    ASSERT_TRUE(sender.send({0x80, 69, 0, 0x90, 57, 100}));
    ASSERT_TRUE(wait_for([&] { return kb()->pitch_target == 2.75; })) << kb()->pitch_target;
    EXPECT_NEAR(take().freq, 220.0, 0.5);

    // Controller 20 at 64 with the pointer over the oscillator, absolute
    // mode: the dial goes to 64 x (2^-7 + 2^-14 + 2^-21 + 2^-28) of its
    // travel, which is 1 + 8 x that many octaves above 15.625 Hz.
    relativecontrol = 0;
    debug = 1;
    module_focus = osc->panel.module;
    ASSERT_TRUE(sender.send({0xB3, COARSE_CC, 64}));
    const double f = 64.0 * (1.0 / 128 + 1.0 / 16384 + 1.0 / 2097152 + 1.0 / 268435456);
    const float angle = MIN_ANGLE + (float)f * (MAX_ANGLE - MIN_ANGLE);
    ASSERT_TRUE(wait_for([&] { return osc->children[M1004P_COARSE].dial.angle == angle; }))
        << osc->children[M1004P_COARSE].dial.angle;
    const double expected = 15.625 * std::pow(2.0, 1.0 + 8.0 * f + 2.75);
    EXPECT_NEAR(take().freq, expected, 1.0);  // about 3437.8 Hz

    // All notes off is not what controller 123 does here: it is learned like
    // any other, and the note keeps sounding.
    ASSERT_TRUE(sender.send({0xB0, 123, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(kb()->gate_level, 10.0);
    EXPECT_EQ(kb()->pitch_target, 2.75);
    ASSERT_TRUE(sender.send({0x90, 57, 0}));  // note off by velocity 0
    ASSERT_TRUE(wait_for([&] { return kb()->gate_edge == 0 && kb()->gate_level == 0.0; }))
        << "gate edge " << kb()->gate_edge << ", level " << kb()->gate_level << "\n" << server.server_log();
    counting = false;
    stop_audio();

    EXPECT_FALSE(pthread_equal(ticking_thread.load(), pthread_self())) << "the process thread was watched";
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
    EXPECT_EQ(audio_log_lines.load(), 0);
    midi_flush_debug_log();  // the main thread writes the queued line
    EXPECT_TRUE(main_log.has("data1: 5.0393700599670410e-01")) << main_log.all();
}

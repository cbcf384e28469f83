// The real modules played from MIDI bytes: notes through the ALSA byte
// parser into the keyboard 3001, rendered through the engine and measured on
// its pitch and gate buses; a controller learned on a real 1033's dial; and
// slot rebuilds of the keyboard while a MIDI thread streams notes and
// controllers into it (the slot guard; AddressSanitizer sees any use of a
// freed module).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "io/midi.h"
#include "modules/m1033.h"
#include "modules/m3001.h"
#include "tests/modules/module_bench.h"

namespace {

constexpr double BUS_TOP = 9.99;  // the gate's 10 V after the engine's clamp

class MidiModules : public ModuleBench {
protected:
    vob* keys = nullptr;
    stub_module* pitch = nullptr;
    stub_module* gate = nullptr;
    midi_byte_parser parser;

    void SetUp() override
    {
        ModuleBench::SetUp();
        clear_midi_path(alsa_midi);
        keys = make_keyboard();
        pitch = recorder(11, 1 << 16);
        gate = recorder(12, 1 << 16);
        start_audio();
        settle();
    }

    void TearDown() override
    {
        keyboard = nullptr;
        module_focus = nullptr;
        bach_lehman = 1;
        keymod = 0;
        clear_midi_path(alsa_midi);
        ModuleBench::TearDown();
    }

    vob* make_keyboard()
    {
        vob* face = make(make_m3001, free_m3001);
        face->panel.module->ops.init(face);
        face->panel.module->ops.power_on(face->panel.module);
        bach_lehman = 0;  // whole volts per octave
        keyboard = face->panel.module;
        return face;
    }

    // Bytes as the ALSA thread reads them.
    void bytes(const std::vector<uint8_t>& b)
    {
        for (uint8_t x : b) {
            midi_message m;
            if (midi_parse_byte(parser, x, &m))
                process_MIDI_msg(m.status, m.d1, m.d2);
        }
    }

    // The last value a recorder took after rendering n more samples.
    double last(stub_module* s, int n = 256)
    {
        s->recorded.clear();
        render(n);
        return s->recorded.back();
    }

    // Frees the keyboard and makes a new one in its slot, as a rebuild does.
    void remake_keyboard()
    {
        int slot = 0;
        while (modules[slot] != keys->panel.module)
            ++slot;
        unmake(keys);
        const int count = nmodules;
        nmodules = slot;
        keys = make_keyboard();
        nmodules = count;
    }
};

}  // namespace

TEST_F(MidiModules, NotesMoveThePitchAndTheGate)
{
    // 0x3C is MIDI note 60; the keyboard's transposition of -2 octaves makes
    // it note 36, which is 3 V at one volt per octave.
    bytes({0x90, 0x3C, 0x40});
    EXPECT_DOUBLE_EQ(last(pitch), 3.0);
    EXPECT_EQ(last(gate), BUS_TOP);

    // Running status: a second note, then the lower one released by a note
    // on with velocity 0 on another channel; 67 (+ -24 = 43) is 43/12 V.
    bytes({0x43, 0x40, 0x95, 0x3C, 0x00});
    EXPECT_DOUBLE_EQ(last(pitch), 43.0 / 12.0);
    EXPECT_EQ(last(gate), BUS_TOP) << "legato: the gate stays up";

    // A clock byte in the middle of the note off.
    bytes({0x80, 0x43, 0xF8, 0x00});
    EXPECT_EQ(last(gate), 0.0);

    // With the temperament on, a C is raised by its offset.
    bach_lehman = 1;
    bytes({0x90, 0x3C, 0x7F});
    EXPECT_NEAR(last(pitch), 3.0048829, 1e-7);
}

TEST_F(MidiModules, Controller123TurnsAllNotesOff)
{
    bytes({0x90, 0x3C, 0x40, 0x3E, 0x40});
    EXPECT_EQ(last(gate), BUS_TOP);
    bytes({0xB7, 0x7B, 0x00});
    EXPECT_EQ(last(gate), 0.0);
}

TEST_F(MidiModules, AControllerLearnsTheDialLastTurnedOnA1033)
{
    vob* env = make(make_m1033, free_m1033);
    env->panel.module->ops.init(env);
    module_focus = env->panel.module;
    turn(env, M1033_DELAY_L, 0);  // the user turns the delay dial
    ASSERT_EQ(module_focus->last_touched, M1033_DELAY_L);

    relativecontrol = 0;
    bytes({0xB0, 0x15, 0x7F});  // controller 21 at the top
    EXPECT_EQ(alsa_midi.controls[KIND_1033][21], M1033_DELAY_L);
    EXPECT_EQ(module_focus->last_touched, 0);
    EXPECT_NEAR(env->children[M1033_DELAY_L].dial.angle, MAX_ANGLE, 1e-6);

    bytes({0x15, 0x00});  // running status: the same controller at the bottom
    EXPECT_EQ(env->children[M1033_DELAY_L].dial.angle, MIN_ANGLE);

    // Relative: the first value is recorded, a higher one turns the dial up
    // by one step of at most 32767/400000 radians.
    relativecontrol = 1;
    midi_set_relative();
    bytes({0x15, 0x40, 0x15, 0x41});
    const float moved = env->children[M1033_DELAY_L].dial.angle - MIN_ANGLE;
    EXPECT_GT(moved, 0.07f);
    EXPECT_LE(moved, 32767.0f / 400000.0f);
}

namespace {

long read_pipe(void* context, uint8_t* buffer, size_t size)
{
    return (long)read(*static_cast<int*>(context), buffer, size);
}

}  // namespace

TEST_F(MidiModules, SlotRebuildsWhileMidiStreamsIn)
{
    relativecontrol = 0;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    SDL_atomic_t stop;
    SDL_AtomicSet(&stop, 0);
    std::thread reader([&] {
        const midi_byte_source source{read_pipe, &fds[0]};
        midi_read_loop(source, &stop);
    });
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const uint8_t stream[] = {0x90, 0x3C, 0x40, 0xB0, 0x15, 0x40, 0x80, 0x3C, 0x00, 0xB0, 0x7B, 0x00, 0xB0, 0x16, 0x7F};
        while (writing)
            if (write(fds[1], stream, sizeof stream) < 0)
                std::this_thread::yield();  // the pipe is full
    });

    module_focus = keyboard;
    keyboard->last_touched = M3001_TUNING;  // controllers learn the tuning dial
    for (int i = 0; i < 2000; ++i) {
        {
            midi_slots_held hold;
            keyboard = nullptr;
            module_focus = nullptr;
            remake_keyboard();
            module_focus = keyboard;
            keyboard->last_touched = M3001_TUNING;
        }
        std::this_thread::yield();
    }
    // On a busy machine the reader may have been starved through every
    // rebuild, or the other controller of the stream may have taken the
    // last touch: let the stream run on over the last keyboard, the dial
    // touched again now and then, until controller 21 has learned it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alsa_midi.controls[KIND_3001][21] != M3001_TUNING && std::chrono::steady_clock::now() < deadline) {
        keyboard->last_touched = M3001_TUNING;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writing = false;
    writer.join();
    SDL_AtomicSet(&stop, 1);
    reader.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(alsa_midi.controls[KIND_3001][21], M3001_TUNING);
}

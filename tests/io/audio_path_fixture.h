// The fixture of the tests that open the audio path: SDL audio on a chosen
// driver, a captured log, a temporary preference folder for the recorder, a
// test module in slot 1, and everything closed again afterwards.
#pragma once

#include "engine/engine.h"
#include "engine/module.h"
#include "io/audio.h"
#include "io/jack.h"
#include "io/wav.h"
#include "io_fixture.h"
#include "tests/engine/test_bench.h"

namespace iotest {

constexpr float VOLUME = 0.5f;
constexpr double TONE_HZ = 1000.0;

class AudioPathTest : public ::testing::Test {
protected:
    log_capture log;
    temp_folder home;
    stub_module tone{};

    // SDL audio through `driver`, the master level at VOLUME, takes written
    // under the temporary folder.
    void start_sdl(const char* driver)
    {
        setenv("SDL_AUDIODRIVER", driver, 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0);
        log.install();
        io = {VOLUME, &overload};
        fs::create_directories(home.path / "Samples");
        set_recording_folder(home.path.c_str());
    }

    // No JACK server answers: the SDL path opens.
    static void no_jack_server()
    {
        setenv("JACK_DEFAULT_SERVER", ("zelvane-none-" + std::to_string(getpid())).c_str(), 1);
    }

    void TearDown() override
    {
        close_audio();
        modules[0] = nullptr;
        nmodules = 0;
        SDL_LogSetOutputFunction(nullptr, nullptr);
        SDL_Quit();
    }

    // A module in slot 1: by default a 1 V sine of TONE_HZ on the output bus.
    void add_module(int (*engage)(void*, int, SDL_Event*) = stub_engage, int kind = KIND_1004P)
    {
        tone.kind = kind;
        tone.running = 1;
        tone.panel.engage = engage;
        tone.face = &tone.panel;
        tone.out[0] = {OUTPUT_BUS, 0.0, 1.0, TONE_HZ};
        modules[0] = &tone;
        nmodules = 1;
    }

    static bool sound_settled()
    {
        return wait_for([] { return audioOn.load() == AUDIO_ON; });
    }
};

}  // namespace iotest

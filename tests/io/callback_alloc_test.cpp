// The audio callbacks allocate nothing, take no lock and log nothing, proved
// on the real threads: SDL's playback and capture threads (dummy driver) and
// the JACK process thread of a private server, while sound fades in, plays
// with a volume change, is recorded and fades out.
//
// The counting is audio_thread_probe's.
#include "audio_thread_probe.h"

#include "audio_path_fixture.h"
#include "private_shm.h"

using namespace iotest;

namespace {

std::atomic<long> log_lines{0};

}  // namespace

namespace {

int ticking_engage(void* target, int action, SDL_Event* event)
{
    ticking_thread.store(pthread_self(), std::memory_order_relaxed);
    return stub_engage(target, action, event);
}

void count_log(void*, int, SDL_LogPriority, const char*)
{
    if (on_audio_thread())
        ++log_lines;
}

class AudioThread : public AudioPathTest {
protected:
    void SetUp() override
    {
        start_sdl("dummy");
        SDL_LogSetOutputFunction(count_log, nullptr);
        allocations = locks = log_lines = 0;
    }

    void TearDown() override
    {
        counting = false;
        AudioPathTest::TearDown();
    }

    // Fade in, a volume change, a take, a full recording buffer's stop, a
    // fade out: every branch of the callback, counted.
    void play_everything()
    {
        add_module(ticking_engage);
        tone.out[0].amplitude = 5.0;  // clips: the lamp lights
        start_record();
        counting = true;
        start_audio();
        ASSERT_TRUE(wait_for([] { return audioOn.load() == AUDIO_ON; }));
        io.volume = 0.1f;
        const long ticks = tone.ticks_out;
        ASSERT_TRUE(wait_for([&] { return tone.ticks_out > ticks + 96000 / 10; }));
        ASSERT_TRUE(wait_for([] { return audioOn.load() == AUDIO_ON; }));
        stop_audio();
        if (!using_jack) {
            // The capture device runs on with nothing draining the ring:
            // its callback now drops blocks, still counted.
            const long dropped = capture_blocks_dropped();
            EXPECT_TRUE(wait_for([&] { return capture_blocks_dropped() > dropped + 2; }));
        }
        counting = false;
        EXPECT_EQ(audioOn.load(), AUDIO_OFF);
        EXPECT_GT(wav_datasize(), 0u) << "the take received blocks";
        EXPECT_NE(ticking_thread.load(), pthread_self());
    }
};

}  // namespace

TEST_F(AudioThread, TheSdlCallbacksAllocateNothingAndTakeNoLock)
{
    no_jack_server();
    open_audio(0, 0, 7);
    ASSERT_EQ(using_jack, 0);
    ASSERT_NE(input_device, 0u);
    ASSERT_NE(output_device, 0u);
    play_everything();
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
    EXPECT_EQ(log_lines.load(), 0);
}

TEST_F(AudioThread, TheJackProcessCallbackAllocatesNothingAndTakesNoLock)
{
    jack_server server(128, 2, 2);
    ASSERT_TRUE(server.ready) << server.server_log();
    open_audio(0, 0, 7);
    ASSERT_EQ(using_jack, 1);
    play_everything();
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
    EXPECT_EQ(log_lines.load(), 0);
}

// The counters themselves work: what they must catch, they catch.
TEST_F(AudioThread, TheCountersSeeAnAllocationAndALockOnAnAudioThread)
{
    std::thread t([] {
        pthread_setname_np(pthread_self(), "SDLAudioP99");
        counting = true;
        void* p = malloc(16);
        asm volatile("" : : "r"(p) : "memory");  // kept: the pair is not optimised away
        std::vector<int> v(10);
        SDL_mutex* m = SDL_CreateMutex();
        SDL_LockMutex(m);
        SDL_UnlockMutex(m);
        std::mutex mu;
        mu.lock();
        mu.unlock();
        SDL_Log("from the audio thread");
        counting = false;
        SDL_DestroyMutex(m);
        free(p);
    });
    t.join();
    EXPECT_EQ(allocations.load(), 3);  // malloc, the vector, the SDL mutex
    EXPECT_EQ(locks.load(), 2);
    EXPECT_EQ(log_lines.load(), 1);
}

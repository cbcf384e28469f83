// The audio callbacks allocate nothing, take no lock and log nothing, proved
// on the real threads: SDL's playback and capture threads (dummy driver) and
// the JACK process thread of a private server, while sound fades in, plays
// with a volume change, is recorded and fades out.
//
// This program replaces malloc, calloc, realloc and operator new, and the
// lock and wait functions our code can reach (pthread and SDL), and counts
// the calls made on an audio thread while counting is on. Allocations are
// counted whoever makes them on those threads; lock and wait calls only when
// they come from this program's own code (the engine and the back ends are
// linked into it), since SDL's audio loop locks its own mixer around the
// callback.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <new>

#include "engine/engine.h"
#include "engine/module.h"
#include "io/audio.h"
#include "io/jack.h"
#include "io/wav.h"
#include "io_fixture.h"
#include "tests/engine/test_bench.h"

using namespace iotest;

extern "C" char __executable_start;
extern "C" char etext;

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> locks{0};
std::atomic<long> log_lines{0};
std::atomic<pthread_t> ticking_thread{0};  // the thread that ticks the modules
thread_local int in_hook = 0;

// An audio thread: the one that ticks modules, or one of SDL's device
// threads (named "SDLAudioP<n>" and "SDLAudioC<n>").
bool on_audio_thread()
{
    if (!counting.load(std::memory_order_relaxed) || in_hook)
        return false;
    ++in_hook;
    bool audio = pthread_equal(pthread_self(), ticking_thread.load(std::memory_order_relaxed));
    if (!audio) {
        char name[32] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        audio = std::strncmp(name, "SDLAudio", 8) == 0;
    }
    --in_hook;
    return audio;
}

bool from_our_code(void* return_address)
{
    const char* a = static_cast<const char*>(return_address);
    return a >= &__executable_start && a < &etext;
}

void count_lock(void* return_address)
{
    if (from_our_code(return_address) && on_audio_thread())
        ++locks;
}

// Allocations made before the real functions are found come from here.
alignas(16) char boot_arena[1 << 16];
size_t boot_used = 0;
void* boot_alloc(size_t n)
{
    n = (n + 15) / 16 * 16;
    if (boot_used + n + 16 > sizeof boot_arena)
        return nullptr;
    char* p = boot_arena + boot_used + 16;
    *reinterpret_cast<size_t*>(p - 16) = n;
    boot_used += n + 16;
    return p;
}
bool from_boot(void* p)
{
    return p >= (void*)boot_arena && p < (void*)(boot_arena + sizeof boot_arena);
}

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using malloc_fn = void* (*)(size_t);
using calloc_fn = void* (*)(size_t, size_t);
using realloc_fn = void* (*)(void*, size_t);
using free_fn = void (*)(void*);
malloc_fn real_malloc;
calloc_fn real_calloc;
realloc_fn real_realloc;
free_fn real_free;
bool resolving = false;

bool resolve()
{
    if (real_free)
        return true;
    if (resolving)
        return false;
    resolving = true;
    real_malloc = real<malloc_fn>("malloc");
    real_calloc = real<calloc_fn>("calloc");
    real_realloc = real<realloc_fn>("realloc");
    real_free = real<free_fn>("free");
    resolving = false;
    return real_free != nullptr;
}

void count_allocation()
{
    if (on_audio_thread())
        ++allocations;
}

}  // namespace

extern "C" {

void* malloc(size_t n)
{
    if (!resolve())
        return boot_alloc(n);
    count_allocation();
    return real_malloc(n);
}

void* calloc(size_t n, size_t size)
{
    if (!resolve())
        return boot_alloc(n * size);  // the arena is zeroed and never reused
    count_allocation();
    return real_calloc(n, size);
}

void* realloc(void* p, size_t n)
{
    if (from_boot(p)) {
        void* q = malloc(n);
        const size_t old = *reinterpret_cast<size_t*>(static_cast<char*>(p) - 16);
        if (q)
            std::memcpy(q, p, std::min(old, n));
        return q;
    }
    if (!resolve())
        return boot_alloc(n);
    count_allocation();
    return real_realloc(p, n);
}

void free(void* p)
{
    if (!p || from_boot(p))
        return;
    if (resolve())
        real_free(p);
}

// Lock and wait functions: counted when our code calls them on an audio
// thread, then passed on.
#define ZELVANE_FORWARD(ret, name, params, args)                              \
    __attribute__((noinline)) ret name params                                 \
    {                                                                         \
        static auto next = real<ret(*) params>(#name);                        \
        count_lock(__builtin_return_address(0));                              \
        return next args;                                                     \
    }

ZELVANE_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
ZELVANE_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
ZELVANE_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
ZELVANE_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
ZELVANE_FORWARD(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
ZELVANE_FORWARD(int, sem_wait, (sem_t * s), (s))
ZELVANE_FORWARD(int, sem_post, (sem_t * s), (s))
ZELVANE_FORWARD(int, SDL_LockMutex, (SDL_mutex * m), (m))
ZELVANE_FORWARD(int, SDL_TryLockMutex, (SDL_mutex * m), (m))
ZELVANE_FORWARD(int, SDL_SemWait, (SDL_sem * s), (s))
ZELVANE_FORWARD(int, SDL_SemWaitTimeout, (SDL_sem * s, Uint32 ms), (s, ms))
ZELVANE_FORWARD(int, SDL_SemPost, (SDL_sem * s), (s))
ZELVANE_FORWARD(int, SDL_CondWait, (SDL_cond * c, SDL_mutex* m), (c, m))
ZELVANE_FORWARD(void, SDL_LockAudioDevice, (SDL_AudioDeviceID d), (d))
ZELVANE_FORWARD(void, SDL_Delay, (Uint32 ms), (ms))

}  // extern "C"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    if (void* p = malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }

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

class AudioThread : public ::testing::Test {
protected:
    temp_folder home;
    stub_module tone{};

    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0);
        SDL_LogSetOutputFunction(count_log, nullptr);
        io = {0.3f, &overload};
        fs::create_directories(home.path / "Samples");
        set_recording_folder(home.path.c_str());
        allocations = locks = log_lines = 0;
    }

    void TearDown() override
    {
        counting = false;
        close_audio();
        modules[0] = nullptr;
        nmodules = 0;
        SDL_LogSetOutputFunction(nullptr, nullptr);
        SDL_Quit();
    }

    // Fade in, a volume change, a take, a full recording buffer's stop, a
    // fade out: every branch of the callback, counted.
    void play_everything()
    {
        tone.kind = KIND_1004P;
        tone.running = 1;
        tone.panel.engage = ticking_engage;
        tone.face = &tone.panel;
        tone.out[0] = {OUTPUT_BUS, 0.0, 5.0, 440.0};  // clips: the lamp lights
        modules[0] = &tone;
        nmodules = 1;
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
    setenv("JACK_DEFAULT_SERVER", ("zelvane-none-" + std::to_string(getpid())).c_str(), 1);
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

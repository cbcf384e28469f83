// Counters of the calls an audio thread makes: malloc, calloc, realloc and
// operator new, and the lock and wait functions our code can reach (pthread
// and SDL). This file replaces those functions for the whole program; it is
// built without the sanitizers, since it runs before they are set up.
//
// Allocations are counted whoever makes them on an audio thread; lock and
// wait calls only when they come from this program's own code (the engine
// and the back ends are linked into it), since SDL's audio loop locks its own
// mixer around the callback.
#include "audio_thread_probe.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <semaphore.h>

#include <algorithm>
#include <cstring>
#include <new>

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> locks{0};
std::atomic<pthread_t> ticking_thread{0};

namespace {

thread_local int in_hook = 0;

}  // namespace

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

namespace {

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


// Counts what an audio thread does that it must not: allocate (malloc,
// calloc, realloc, operator new) and lock or wait (pthread and SDL calls made
// from our own code). Link audio_thread_probe.cpp into one test program only.
#pragma once

#include <pthread.h>

#include <atomic>

extern "C" char __executable_start;
extern "C" char etext;

// Counting runs while this is true.
extern std::atomic<bool> counting;
extern std::atomic<long> allocations;
extern std::atomic<long> locks;
// The thread that ticks the modules; the test's module stores it.
extern std::atomic<pthread_t> ticking_thread;

// True while counting on an audio thread: the ticking thread, or one of SDL's
// device threads (named "SDLAudioP<n>" and "SDLAudioC<n>").
bool on_audio_thread();

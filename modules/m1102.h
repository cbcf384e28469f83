// I/O control 1102: the master volume dial and the overload lamp.
#pragma once

#include <cmath>

#include "engine/module.h"

void make_m1102(vob* face);
void free_m1102(vob* face);

// Face children.
enum : int {
    M1102_VOLUME = 2,  // dial, -54..+18 dB; settings slot 2 holds the dB
    M1102_LAMP = 3,    // overload lamp, lit by the output stage
};

constexpr float VOLUME_MIN_DB = -54.0f;
constexpr float VOLUME_MAX_DB = 18.0f;

// The master volume law: 6 dB doubles the level, 0 dB is 0.1.
inline float volume_of_db(float db) { return powf(2.0f, db / 6.0f) / 10.0f; }

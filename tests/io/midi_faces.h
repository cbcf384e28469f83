// A real module's face laid out as a layout script would: every child gets
// its parent and id, matrix columns become draggers with a knob travel,
// everything else a dial between MIN_ANGLE and MAX_ANGLE standing at the
// minimum. For the MIDI tests and the MIDI fuzz target, which drive real
// modules without the scripts.
#pragma once

#include "gui/vob.h"

namespace midifaces {

constexpr float MIN_ANGLE = -2.5f;
constexpr float MAX_ANGLE = 2.5f;

inline void lay_out(vob* face)
{
    for (uint32_t i = 1; i < face->capacity; ++i) {
        vob& c = face->children[i];
        c.parent = face;
        c.id = i;
        if (c.children) {
            c.kind = VOB_DRAGGER;
            c.children[1].pin.travel_length = 541;
        } else {
            c.dial.min_angle = MIN_ANGLE;
            c.dial.max_angle = MAX_ANGLE;
            c.dial.angle = MIN_ANGLE;
        }
    }
}

}  // namespace midifaces

// The cabinet's layouts as C++: the background, the shadows, the free plug,
// the four jack panels (20 jacks each, on known buses) and module faces
// with what a layout gives them (matrix columns, dial ranges, the 1047's
// jack). Shared by the cabinet tests and the patch loader's fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/bridge.h"
#include "app/cabinet.h"
#include "modules/m1047.h"

namespace cabinet_test {

constexpr float MIN_ANGLE = -2.5f;
constexpr float MAX_ANGLE = 2.5f;

// Jack panel p (1..4) holds 20 jacks; the upper panels (1, 3) carry buses
// 1..20, the lower ones (2, 4) buses 21..40, in jack order.
inline int panel_of(const char* file)
{
    const std::string f = file ? file : "";
    if (f == "jacks-top-left.txt")
        return 1;
    if (f == "jacks-low-left.txt")
        return 2;
    if (f == "jacks-top-right.txt")
        return 3;
    if (f == "jacks-low-right.txt")
        return 4;
    return 0;
}
inline int panel_bus(int p, int n) { return (p % 2 == 1 ? 0 : 20) + n; }
// The jack number of the n-th jack (1..20) of panel p.
inline int panel_jack(int p, int n) { return 15 + 20 * (p - 1) + n; }

// The layout scripts, as C++. `v` is the container with its children field
// one record ahead, so v->children[0] is child 1.
inline int fixture_layout_vob(vob* v, const char* file)
{
    const std::string f = file ? file : "";
    if (f == "m2515.txt") {
        v->count = 1;
        v->children[0].kind = VOB_BOX;
        v->children[0].width = 6016;
        v->children[0].height = 3616;
    } else if (f == "shadows.txt") {
        for (int i = 0; i < 5; ++i) {
            v->children[i].kind = VOB_BOX;
            v->children[i].width = 100;
            v->children[i].height = 100;
        }
    } else if (f == "jack.txt") {
        v->kind = VOB_JACK;
        v->width = 48;
        v->height = 48;
    } else if (const int p = panel_of(file)) {
        v->id = (uint32_t)(JACKPANEL_FIRST_ID + p - 1);
        v->count = 21;
        v->children[0].kind = VOB_BOX;  // artwork
        for (int n = 1; n <= 20; ++n) {
            vob& j = v->children[n];
            j.kind = VOB_JACK;
            j.x = 60 + 50 * ((n - 1) % 4);
            j.y = 100 + 120 * ((n - 1) / 4);
            j.width = 48;
            j.height = 48;
            j.jack.jack_bus = panel_bus(p, n);
        }
    } else {
        return 17;
    }
    return BRIDGE_OK;
}

inline int fixture_layout_module(int number, vob* v)
{
    v->id = (uint32_t)number;
    vob* face_children = v->children - 1;  // record i = control id i
    for (uint32_t i = 1; i < v->capacity; ++i) {
        vob& c = face_children[i];
        c.id = i;
        if (c.children) {  // a matrix column and its knob
            c.kind = VOB_DRAGGER;
            c.width = 16;
            c.height = 560;
            c.children[1].kind = VOB_PIN;
        } else if (number == 1047 && i == (uint32_t)M1047_JACK) {
            c.kind = VOB_JACK;
            c.x = 150;
            c.y = 2200;
            c.width = 48;
            c.height = 48;
        } else {
            c.kind = VOB_NONE;
            c.dial.min_angle = MIN_ANGLE;
            c.dial.max_angle = MAX_ANGLE;
            c.dial.angle = MIN_ANGLE;
        }
    }
    return BRIDGE_OK;
}

// The voice most tests play: an oscillator in slot 1, a filter in slot 2,
// the I/O control in slot 3, the power supply in slot 15, the keyboard.
inline std::array<int32_t, NSLOTS> voice_types()
{
    return {10042, 1047, 1102, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1002, 3001};
}

}  // namespace cabinet_test

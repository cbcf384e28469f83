// MIDI bytes from outside: the ALSA byte parser and the JACK event scanner
// fed arbitrary input, dispatching into real modules (the keyboard 3001 and
// a module under the pointer of a kind the input picks), with controller maps
// taken from the input as the scripts would hand them (signed bytes).
//
// Input layout: byte 0 flags (relative mode, Shift, Ctrl, debug, no
// keyboard, no module under the pointer), byte 1 the focused kind, bytes
// 2..33 the first 32 entries of that kind's map, then the stream. The stream
// goes whole through the ALSA parser, and cut into JACK events at every
// 0xF5 byte through the scanner. Each message gets a later time from the
// input so the relative law sees every distance.
//
// Checked beyond the sanitizers: every message a module receives is a known
// type with a finite value in the laws' range, and a dial's angle never
// leaves its travel.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <SDL2/SDL_log.h>

#include "engine/controls.h"
#include "engine/engine.h"
#include "io/midi.h"
#include "modules/m1004p.h"
#include "modules/m1033.h"
#include "modules/m1047.h"
#include "modules/m3001.h"
#include "tests/io/midi_faces.h"

namespace {

using midifaces::MAX_ANGLE;
using midifaces::MIN_ANGLE;

struct made {
    vob face{};
    engage_fn real_engage = nullptr;
};

// The four modules a controller may reach, then the keyboard.
made all[5];
made* const kinds = all;
made& keys = all[4];

void check_message(const SDL_Event* e)
{
    const uint32_t t = e->user.type;
    if (t == noteOn || t == noteOff) {
        if (e->user.code < 0 || e->user.code > 127)
            std::abort();
    } else if (t == control) {
        const double v = message_value(e);
        if (!std::isfinite(v) || v < -32767.0 / 400000.0 || v > 1.0 || e->user.code < 1 || e->user.code > 127)
            std::abort();
    } else if (t != allNotesOff) {
        std::abort();
    }
}

// Checks each message, hands it to the module's own handler, then checks
// the module's dials.
template <int N>
int checked_engage(void* target, int action, SDL_Event* e)
{
    made* M = &all[N];
    if (action != ENGAGE_MESSAGE)
        std::abort();
    check_message(e);
    const int r = M->real_engage(target, action, e);
    for (uint32_t i = 1; i < M->face.capacity; ++i) {
        const vob& c = M->face.children[i];
        if (!c.children && !(c.dial.angle >= MIN_ANGLE && c.dial.angle <= MAX_ANGLE))
            std::abort();
    }
    return r;
}

void make(made& m, void (*maker)(vob*), engage_fn wrapper)
{
    m.face.kind = VOB_PANEL;
    maker(&m.face);
    midifaces::lay_out(&m.face);
    module_state* s = m.face.panel.module;
    s->ops.init(&m.face);
    s->ops.power_on(s);
    m.real_engage = m.face.engage;
    m.face.engage = wrapper;
}

bool set_up()
{
    SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    make(all[0], make_m1004p, checked_engage<0>);
    make(all[1], make_m1033, checked_engage<1>);
    make(all[2], make_m1047, checked_engage<2>);
    make(all[3], make_m3001, checked_engage<3>);
    make(all[4], make_m3001, checked_engage<4>);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = set_up();
    (void)ready;
    if (size < 34)
        return 0;
    const uint8_t flags = data[0];
    relativecontrol = flags & 1;
    keymod = (uint16_t)(((flags & 2) ? KEYMOD_SHIFT : 0) | ((flags & 4) ? KEYMOD_CTRL : 0));
    debug = (flags & 8) != 0;
    keyboard = (flags & 16) ? nullptr : keys.face.panel.module;
    module_state* focus = kinds[data[1] % 4].face.panel.module;
    module_focus = (flags & 32) ? nullptr : focus;
    focus->last_touched = data[1] >> 2;

    clear_midi_path(alsa_midi);
    clear_midi_path(jack_midi);
    int8_t map[128] = {};
    std::memcpy(map, data + 2, 32);
    update_midi_controls(focus->kind, map);
    jack_update_midi_controls(focus->kind, map);

    const uint8_t* stream = data + 34;
    const size_t n = size - 34;
    uint32_t now = 0;

    midi_byte_parser parser;
    for (size_t i = 0; i < n; ++i) {
        midi_message m;
        if (midi_parse_byte(parser, stream[i], &m)) {
            now += stream[i] * 37u;
            midi_act(alsa_midi, m.status, m.d1, m.d2, now);
        }
    }

    bool in_sysex = false;
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i)
        if (i == n || stream[i] == 0xF5) {
            now += 1000u * (i - start);
            midi_scan_event(jack_midi, &in_sysex, stream + start, i - start, now);
            start = i + 1;
        }
    midi_flush_debug_log();
    return 0;
}

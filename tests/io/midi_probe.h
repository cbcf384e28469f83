// Probe modules for the MIDI tests: a keyboard and a module under the
// pointer whose message handlers record every message they are handed, and
// a fixture that puts them in `keyboard` and `module_focus` and leaves the
// MIDI state and the flags as it found them.
#pragma once

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_log.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/controls.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "io/midi.h"

namespace miditest {

struct received {
    uint32_t type;
    int code;
    double value;
    bool operator==(const received&) const = default;
};

struct probe_module : module_state {
    vob panel{};
    std::vector<received> got;
    explicit probe_module(int k = KIND_1033) : module_state{}
    {
        kind = k;
        panel.kind = VOB_PANEL;
        panel.engage = [](void* target, int action, SDL_Event* e) {
            auto* m = static_cast<probe_module*>(target);
            EXPECT_EQ(action, ENGAGE_MESSAGE);
            m->got.push_back({e->user.type, e->user.code, message_value(e)});
            return 0;
        };
        panel.panel.module = this;
        face = &panel;
    }
};

inline std::string name_of(uint32_t type)
{
    if (type == noteOn)
        return "noteOn";
    if (type == noteOff)
        return "noteOff";
    if (type == allNotesOff)
        return "allNotesOff";
    if (type == control)
        return "control";
    return "type " + std::to_string(type);
}

inline std::string describe(const std::vector<received>& v)
{
    std::string s;
    for (const received& r : v)
        s += name_of(r.type) + "(" + std::to_string(r.code) + ", " + std::to_string(r.value) + ") ";
    return s.empty() ? "(nothing)" : s;
}

// Every SDL log line while it lives.
struct logged_lines {
    std::vector<std::string> lines;
    logged_lines()
    {
        SDL_LogSetOutputFunction(
            [](void* to, int, SDL_LogPriority, const char* m) {
                static_cast<logged_lines*>(to)->lines.emplace_back(m);
            },
            this);
    }
    ~logged_lines() { SDL_LogSetOutputFunction(nullptr, nullptr); }
    logged_lines(const logged_lines&) = delete;
    logged_lines& operator=(const logged_lines&) = delete;
};

class MidiTest : public ::testing::Test {
protected:
    probe_module keys{KIND_3001};
    probe_module focus{KIND_1033};

    void SetUp() override
    {
        keyboard = &keys;
        module_focus = &focus;
        clear_midi_path(alsa_midi);
        clear_midi_path(jack_midi);
        relativecontrol = 1;
        keymod = 0;
        debug = 0;
    }

    void TearDown() override
    {
        keyboard = nullptr;
        module_focus = nullptr;
        clear_midi_path(alsa_midi);
        clear_midi_path(jack_midi);
        relativecontrol = 1;
        keymod = 0;
        debug = 0;
    }

    // Maps controller c to control id for the focus module's kind.
    static void map(midi_path& path, int kind, int c, int id) { path.controls[kind][c] = id; }
};

}  // namespace miditest

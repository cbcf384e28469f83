// What the control-voltage module tests share beyond the raw-bus probe:
// small helpers to send notes, messages and pointer events and to read a
// face's settings.
#pragma once

#include <SDL2/SDL_events.h>

#include <cmath>
#include <vector>

#include "raw_probe.h"

class CvBench : public ProbeBench {
protected:
    void TearDown() override
    {
        ProbeBench::TearDown();
        keymod = 0;
    }

    // A module message (note, all notes off) through the module's handler.
    static void message(vob* face, uint32_t type, int32_t code = 0, double value = 0.0)
    {
        SDL_Event e = module_message(type, code, value);
        face->engage(face->panel.module, ENGAGE_MESSAGE, &e);
    }

    // A pointer event of SDL type `type` at (x, y) on a face child.
    static void point(vob* face, int id, uint32_t type, int x, int y)
    {
        SDL_Event e{};
        e.type = type;
        int action = ENGAGE_DRAG;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.x = x;
            e.button.y = y;
            action = type == SDL_MOUSEBUTTONDOWN ? ENGAGE_PRESS : ENGAGE_RELEASE;
        }
        vob* c = &face->children[id];
        c->engage(c, action, &e);
    }

    // The face's settings as a save writes them.
    static std::vector<settings_slot> saved(vob* face)
    {
        std::vector<settings_slot> s(face->capacity);
        face->panel.module->ops.save_settings(face, s.data());
        return s;
    }

    // A button held down (state 1) or let go (state 0), as the pointer binding does.
    static void hold(vob* face, int id, bool down)
    {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        vob* c = &face->children[id];
        c->state = down ? 1 : 0;
        c->engage(c, down ? ENGAGE_PRESS : ENGAGE_RELEASE, &e);
    }
};

// What the control-voltage module tests share: a probe that looks at the
// buses between the modules' tickOut and the engine's summing (so a NaN or an
// out-of-range value a module writes is seen before the clamp hides it), and
// small helpers to send notes, messages and pointer events.
#pragma once

#include <SDL2/SDL_events.h>

#include <cmath>
#include <vector>

#include "module_bench.h"

// Ticked after every module placed before it: at tickOut it records the raw
// value of `watch` (before summing) and counts non-finite values on any bus.
struct bus_probe : module_state {
    vob panel{};
    int watch = 0;
    std::vector<double> raw;  // reserved up front
    long non_finite = 0;
    int first_bad_bus = 0;
};

inline int bus_probe_engage(void* target, int action, SDL_Event* event)
{
    auto* p = static_cast<bus_probe*>(target);
    if (action != ENGAGE_TICK || event->user.type != tickOut)
        return 0;
    for (int b = 1; b < nbuses; ++b)
        if (!std::isfinite(*bus[b])) {
            if (!p->non_finite)
                p->first_bad_bus = b;
            ++p->non_finite;
        }
    if (p->watch && p->raw.size() < p->raw.capacity())
        p->raw.push_back(*bus[p->watch]);
    return 0;
}

class CvBench : public ModuleBench {
protected:
    std::vector<std::unique_ptr<bus_probe>> probes;

    void TearDown() override
    {
        ModuleBench::TearDown();
        probes.clear();
        keymod = 0;
    }

    // A probe in the next slot: put it after the modules it watches.
    bus_probe* probe(int watch = 0, size_t samples = 0)
    {
        auto p = std::make_unique<bus_probe>();
        p->kind = KIND_1001;
        p->running = 1;
        p->panel.kind = VOB_PANEL;
        p->panel.engage = bus_probe_engage;
        p->panel.panel.module = p.get();
        p->face = &p->panel;
        p->watch = watch;
        p->raw.reserve(samples);
        modules[nmodules++] = p.get();
        probes.push_back(std::move(p));
        return probes.back().get();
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

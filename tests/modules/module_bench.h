// Offline bench for real modules: makes their faces, gives the children what
// a layout would (parents, ids, dial angles, matrix knobs), works their
// controls the way the pointer bindings and MIDI do, and records buses
// through the engine bench's stub modules.
#pragma once

#include <SDL2/SDL_events.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/controls.h"
#include "engine/wiring.h"
#include "tests/engine/spectrum.h"
#include "tests/engine/test_bench.h"

constexpr float MIN_ANGLE = -2.5f;
constexpr float MAX_ANGLE = 2.5f;

class ModuleBench : public EngineBench {
protected:
    struct made {
        std::unique_ptr<vob> face;
        void (*free)(vob*);
    };
    std::vector<made> faces;

    void SetUp() override
    {
        EngineBench::SetUp();
        make_step_tables();
        bandlimiting = 1;
        relativecontrol = 1;
        tip_hooks = {};
        add_wires_hook = nullptr;
    }

    void TearDown() override
    {
        audioOn.store(AUDIO_OFF);
        for (auto it = faces.rbegin(); it != faces.rend(); ++it)
            it->free(it->face.get());
        faces.clear();
        free_step_tables();
        tip_hooks = {};
        add_wires_hook = nullptr;
        bandlimiting = 1;
        relativecontrol = 1;
        EngineBench::TearDown();
    }

    // Makes a module into the next cabinet slot and lays out its face.
    vob* make(void (*maker)(vob*), void (*freer)(vob*))
    {
        auto face = std::make_unique<vob>();
        face->kind = VOB_PANEL;
        maker(face.get());
        for (uint32_t i = 1; i < face->capacity; ++i) {
            vob& c = face->children[i];
            c.parent = face.get();
            c.id = i;
            if (c.children) {  // a matrix column and its knob
                c.kind = VOB_DRAGGER;
                vob& pin = c.children[1];
                pin.pin.home_y = pin.y = -12;
                pin.pin.travel_length = 541;
            } else {
                c.dial.min_angle = MIN_ANGLE;
                c.dial.max_angle = MAX_ANGLE;
                c.dial.angle = MIN_ANGLE;
            }
        }
        vob* f = face.get();
        modules[nmodules++] = f->panel.module;
        faces.push_back({std::move(face), freer});
        return f;
    }

    // Frees one module now (as a slot rebuild does) and empties its slot.
    void unmake(vob* face)
    {
        for (auto it = faces.begin(); it != faces.end(); ++it)
            if (it->face.get() == face) {
                for (module_state*& m : modules)
                    if (m == face->panel.module)
                        m = nullptr;
                it->free(face);
                faces.erase(it);
                return;
            }
    }

    template <class T>
    static T* record(vob* face)
    {
        return static_cast<T*>(face->panel.module);
    }

    // The pointer turns a dial to `value`.
    static void turn(vob* face, int id, uint32_t value)
    {
        vob* dial = &face->children[id];
        dial->dial.value = value;
        dial->engage(dial, ENGAGE_DRAG, nullptr);
    }

    // A click (a switch flips itself; a three-position selector is first put
    // in its new position by the pointer binding).
    static void press(vob* face, int id)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        vob* c = &face->children[id];
        c->engage(c, ENGAGE_PRESS, &e);
    }
    static void select(vob* face, int id, int position)
    {
        face->children[id].state = position;
        press(face, id);
    }

    // A MIDI controller through the module's message handler.
    static void send(vob* face, int id, double value)
    {
        SDL_Event e = module_message(control, id, value);
        face->engage(face->panel.module, ENGAGE_MESSAGE, &e);
    }

    // A stub that records bus `b` at every tickIn.
    stub_module* recorder(int b, size_t samples)
    {
        stub_module* s = add_stub(KIND_1005, samples);
        s->in_bus = b;
        return s;
    }

    // A stub that puts a constant voltage on bus `b`.
    stub_module* source(int b, double volts)
    {
        stub_module* s = add_stub(KIND_1005);
        s->out[0] = {b, volts};
        return s;
    }

    // Settles the output stage's fade-in (or -out) so measurements start on.
    void settle()
    {
        std::vector<float> sink;
        render_while(AUDIO_RAMP_UP, sink);
    }
};

// The captured control tip: rows, labels and validators as the GUI would get them.
struct captured_tip {
    std::string row1, row2;
    std::string label1, label2;
    validator_fn validator1 = nullptr, validator2 = nullptr;
    vob* placed_at = nullptr;
};
inline captured_tip shown_tip;

inline void capture_tip()
{
    shown_tip = {};
    tip_hooks.get_pos = [](vob* c) { shown_tip.placed_at = c; };
    tip_hooks.set_tip_labels = [](const char* a, const char* b, const char*) {
        shown_tip.label1 = a ? a : "";
        shown_tip.label2 = b ? b : "";
    };
    tip_hooks.set_tip1 = [](const char* t) { shown_tip.row1 = t; };
    tip_hooks.set_tip2 = [](const char* t) { shown_tip.row2 = t; };
    tip_hooks.tip_set_validator1 = [](validator_fn v) { shown_tip.validator1 = v; };
    tip_hooks.tip_set_validator2 = [](validator_fn v) { shown_tip.validator2 = v; };
}

// A tip row being edited for `control`: the field's parent is the tip, whose
// parent is the control shown.
struct typed_row {
    vob tip_panel{};
    vob field{};
    char text[256] = {};
    typed_row(vob* control, const char* typed)
    {
        tip_panel.parent = control;
        field.parent = &tip_panel;
        field.kind = VOB_FIELD;
        field.field.text = text;
        std::snprintf(text, sizeof text, "%s", typed);
    }
};

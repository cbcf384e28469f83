// A whole cabinet as the program builds it: the real interpreter booted from
// the real boot script (patches, module settings and wire lists go through
// it), a preference folder of its own, the real modules in their slots, the
// jack panels and the wires, and the real engine rendering offline. The
// layouts come from C++ (each module face gets what a layout gives it:
// matrix columns, dial ranges, the 1047's jack), so the test needs no
// window; GL calls without a context do nothing.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/cabinet.h"
#include "app/wires.h"
#include "engine/wiring.h"
#include "gui/script_hooks.h"
#include "gui/vobs.h"
#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "modules/m1047.h"
#include "modules/m1102.h"
#include "tests/engine/test_bench.h"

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

inline std::vector<std::string> log_lines;
inline void capture_log(void*, int, SDL_LogPriority, const char* message) { log_lines.emplace_back(message); }
inline bool logged(const std::string& part)
{
    for (const auto& l : log_lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// The voice most tests play: an oscillator in slot 1, a filter in slot 2,
// the I/O control in slot 3, the power supply in slot 15, the keyboard.
inline std::array<int32_t, NSLOTS> voice_types()
{
    return {10042, 1047, 1102, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1002, 3001};
}

class Cabinet : public EngineBench {
protected:
    std::string old_dir;
    std::string pref;
    bool built = false;

    void SetUp() override
    {
        EngineBench::SetUp();
        log_lines.clear();
        SDL_LogSetOutputFunction(capture_log, nullptr);
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        old_dir = here;
        ASSERT_EQ(chdir(ZELVANE_SOURCE_DIR "/resources"), 0);
        char pattern[] = "/tmp/zelvane-cabinet-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        pref = std::string(pattern) + "/";
        init_zarn();
        ASSERT_NE(Z, nullptr);
        set_pref_path(pref.c_str());
        make_dir((pref + "Patches").c_str());
        script_hooks = {};
        script_hooks.layout_vob = fixture_layout_vob;
        script_hooks.layout_module = fixture_layout_module;
        make_step_tables();
        io = {0.08f, &overload};
    }

    void TearDown() override
    {
        if (built) {
            cleanup_wires();
            free_wires();
            free_cabinet();
            free_container(&jack);
        }
        std::fill(std::begin(jacks), std::end(jacks), nullptr);
        script_hooks = {};
        free_step_tables();
        exit_zarn();
        std::system(("rm -rf '" + pref + "'").c_str());
        if (!old_dir.empty())
            EXPECT_EQ(chdir(old_dir.c_str()), 0);
        SDL_LogSetOutputFunction(nullptr, nullptr);
        EngineBench::TearDown();
    }

    // Start-up's part: the cabinet, shadows, free plug, slots (with the
    // settings the flags ask for), jack panels and the patch's wires.
    void build(const std::array<int32_t, NSLOTS>& types, const std::array<int32_t, NSLOTS>& flags = {})
    {
        std::copy(types.begin(), types.end(), module_types);
        std::copy(flags.begin(), flags.end(), load_flags);
        make_wires();
        nmodules = 0;
        module_focus = nullptr;
        set_jacks(0);
        make_cabinet();
        make_shadows();
        make_free_plug();
        build_slots();
        make_jack_panels();
        setup_wires();
        set_wires();
        built = true;
    }

    static module_state* slot(int j) { return modules[j]; }
    static vob* face(int j) { return modules[j] ? modules[j]->face : nullptr; }

    // A module's settings as its save_settings writes them.
    static std::vector<int64_t> settings_of(int j)
    {
        std::vector<int64_t> s(SLOT_SETTINGS, 0);
        module_state* m = modules[j];
        if (m && m->ops.save_settings)
            m->ops.save_settings(m->face, reinterpret_cast<settings_slot*>(s.data()));
        return s;
    }

    // A complete wire between two jacks, as the pointer leaves it.
    static wire_record* plug(int ja, int jb)
    {
        for (int i = 0; i < NWIRES; ++i) {
            wire_record* w = &wires[i];
            if (wire_in_use(w))
                continue;
            w->jack_a = ja;
            w->jack_b = jb;
            w->jack_vob_a = jacks[ja];
            w->jack_vob_b = jacks[jb];
            w->bus_a = jacks[ja]->jack.jack_bus;
            w->bus_b = jacks[jb]->jack.jack_bus;
            jacks[ja]->state = jacks[jb]->state = 1;
            set_random_color(w);
            add_wire(w);
            return w;
        }
        return nullptr;
    }

    static std::vector<int32_t> wire_codes()
    {
        std::vector<int32_t> codes(NWIRE_CODES, 0);
        codes.resize((size_t)collect_wire_codes(codes.data()));
        return codes;
    }

    // Presses a module's control as the pointer does.
    static void press(int j, int id)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        vob* c = &face(j)->children[id];
        c->engage(c, ENGAGE_PRESS, &e);
    }
};

}  // namespace cabinet_test

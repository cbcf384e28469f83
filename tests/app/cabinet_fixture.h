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
#include "tests/app/cabinet_layouts.h"
#include "tests/engine/test_bench.h"

namespace cabinet_test {

inline std::vector<std::string> log_lines;
inline void capture_log(void*, int, SDL_LogPriority, const char* message) { log_lines.emplace_back(message); }
inline bool logged(const std::string& part)
{
    for (const auto& l : log_lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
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
        if (!old_dir.empty()) {
            EXPECT_EQ(chdir(old_dir.c_str()), 0);
        }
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
        build_cabinet();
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
        for (int i = 0; i < NWIRES; ++i)
            if (!wire_in_use(&wires[i])) {
                plug_wire(&wires[i], ja, jb);
                add_wire(&wires[i]);
                return &wires[i];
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

// The cabinet the patch loader's fuzz targets load into, and the checks
// every input must pass: the keyboard in the last slot, every module in its
// own slot child, every registered module jack on its slot's face, every
// wire end on a registered jack, complete wired-bus groups.
#pragma once

#include <SDL2/SDL_log.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/bridge.h"
#include "app/cabinet.h"
#include "app/wires.h"
#include "engine/engine.h"
#include "engine/numeric.h"
#include "gui/script_hooks.h"
#include "script/vm/compile.h"
#include "tests/app/cabinet_layouts.h"

namespace fuzz_cabinet {

inline std::string pref;  // the preference folder, ending in "/"

inline void remove_pref() { std::system(("rm -rf '" + pref + "'").c_str()); }

inline void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "inconsistent cabinet: %s\n", what);
        std::abort();
    }
}

inline bool groups_complete()
{
    for (int r = 1; r < nbuses; ++r)
        for (int k = 1; k < ADDS_ROW && adds[r][k] != 0; ++k) {
            const int m = adds[r][k];
            if (m == r || m < 1 || m >= nbuses)
                return false;
            bool back = false;
            for (int q = 1; q < ADDS_ROW && adds[m][q] != 0; ++q)
                back |= adds[m][q] == r;
            if (!back)
                return false;
        }
    return true;
}

inline void check_cabinet()
{
    check(nbuses <= NBUSES, "bus count");
    check(keyboard && keyboard == modules[NSLOTS - 1] && keyboard->kind == KIND_3001, "keyboard");
    for (int j = 0; j < NSLOTS; ++j) {
        vob* c = slot_child(j);
        check(c != nullptr, "slot child");
        check((modules[j] != nullptr) == (c->kind == VOB_PANEL), "module and slot child");
        if (modules[j])
            check(modules[j]->face == c && c->panel.module == modules[j], "module face");
        if (jacks[j])
            check(modules[j] && jacks[j]->parent == c && jacks[j]->kind == VOB_JACK, "module jack");
    }
    for (int i = 0; i < NWIRES; ++i) {
        const wire_record& w = wires[i];
        if (!wire_in_use(&w))
            continue;
        check(w.jack_a >= 0 && w.jack_a < NJACKS && jacks[w.jack_a] == w.jack_vob_a, "wire end A");
        check(w.jack_vob_b && w.jack_b >= 0 && w.jack_b < NJACKS && jacks[w.jack_b] == w.jack_vob_b,
              "wire end B");
    }
    check(groups_complete(), "wired-bus groups");
}


// A running cabinet with the usual voice, the interpreter booted from the
// real boot script and a preference folder of its own.
inline void quiet(void*, int, SDL_LogPriority, const char*) {}

inline void open_fuzz_cabinet()
{
    SDL_LogSetOutputFunction(quiet, nullptr);  // skipped wires and empty slots are logged
    // Every script call runs on this thread: the guard measures its stack
    // once for the whole process instead of at every outermost entry.
    static const c_stack_guard stack_guard;
    if (chdir(ZELVANE_SOURCE_DIR "/resources") != 0)
        std::abort();
    char pattern[] = "/tmp/zelvane-fuzz-patch-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    pref = std::string(pattern) + "/";
    std::atexit(remove_pref);
    init_zarn();
    if (!Z)
        std::abort();
    set_pref_path(pref.c_str());
    make_dir((pref + "Patches").c_str());
    script_hooks = {};
    script_hooks.layout_vob = cabinet_test::fixture_layout_vob;
    script_hooks.layout_module = cabinet_test::fixture_layout_module;

    buffer_size = 64;
    make_buses(64);
    init_summing();
    reset_output_stage();
    make_step_tables();

    const auto types = cabinet_test::voice_types();
    for (int j = 0; j < NSLOTS; ++j) {
        module_types[j] = types[j];
        load_flags[j] = 0;
    }
    make_wires();
    build_cabinet();
    setup_wires();
    set_wires();
}


// One block through the engine: every output sample finite and within +/-1.
// Then the sound is taken as faded out, as the audio thread would leave it
// after a stop: stop_audio's wait of at least 40 ms would otherwise be most
// of every run.
inline void play_block()
{
    float out[64];
    engine_block(nullptr, out, 64);
    for (float v : out)
        check(std::isfinite(v) && std::fabs(v) <= 1.0f, "output sample");
    audioOn.store(AUDIO_OFF);
}

}  // namespace fuzz_cabinet

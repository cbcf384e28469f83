// Power supply 1002. Its on control powers every other module, rebuilds the
// wired-bus lists and starts sound; its off control fades sound out and then
// powers every module down. Its power state is saved in the patch.
#include "modules/m1002.h"

#include "engine/controls.h"
#include "engine/engine.h"
#include "engine/wiring.h"

namespace {

constexpr uint32_t CAPACITY = 6;
constexpr int SLOT_POWER = 4;

void show_power(vob* face, bool on)
{
    set_lamp(face, M1002_ON, on);
    set_lamp(face, M1002_OFF, !on);
    set_lamp(face, M1002_LAMP_B, on);
    set_lamp(face, M1002_LAMP_A, on);
}

// ---- operations ----

void m1002_init(vob* face) { show_power(face, false); }
void m1002_init_control(vob*) {}
void m1002_recall_settings(module_state*, int) {}

void m1002_save_settings(vob* face, settings_slot* slots)
{
    const vob* on = face_child(face, M1002_ON);
    slots[SLOT_POWER].i = on ? on->state : 0;
}

// Marks the supply as on without powering anything: the main loop's entry
// and the end of a patch load power the modules and start sound.
void m1002_load_settings(vob* face, settings_slot* slots)
{
    face->panel.module->running = slots[SLOT_POWER].i != 0 ? 1 : 0;
}

// ---- engage ----

int m1002_engage(void*, int, SDL_Event*) { return 0; }

// ---- control handlers ----

int power_on(void* target, int, SDL_Event*)
{
    module_state* m = control_module(static_cast<vob*>(target));
    if (!m || m->running)
        return 0;
    m1002_power_on(m);
    reset_adds();
    add_wires();
    start_audio();
    return 0;
}

// Sound fades out while the modules still play, then they are powered down.
int power_off(void* target, int, SDL_Event*)
{
    module_state* m = control_module(static_cast<vob*>(target));
    if (!m || !m->running)
        return 0;
    stop_audio();
    m1002_power_off(m);
    return 0;
}

}  // namespace

void m1002_power_on(module_state* m)
{
    m->running = 1;
    show_power(m->face, true);
    for (int j = 0; j < nmodules && j < NSLOTS; ++j)
        if (modules[j] && modules[j] != m && modules[j]->kind == KIND_1002) {
            modules[j]->running = 1;  // another power supply: powered as an ordinary module
            show_power(modules[j]->face, true);
        } else if (modules[j] && modules[j] != m && modules[j]->ops.power_on)
            modules[j]->ops.power_on(modules[j]);
}

void m1002_power_off(module_state* m)
{
    m->running = 0;
    show_power(m->face, false);
    for (int j = 0; j < nmodules && j < NSLOTS; ++j)
        if (modules[j] && modules[j] != m && modules[j]->kind == KIND_1002) {
            modules[j]->running = 0;
            show_power(modules[j]->face, false);
        } else if (modules[j] && modules[j] != m && modules[j]->ops.power_off)
            modules[j]->ops.power_off(modules[j]);
}

// ---- make and free ----

void make_m1002(vob* face)
{
    face->engage = m1002_engage;
    module_state* m = new module_state{};
    m->kind = KIND_1002;
    m->tick_out = m->tick_in = no_tick;  // nothing per sample
    m->ops = {dummy_func,          m1002_init,         m1002_power_on,
              m1002_power_off,     m1002_init_control, m1002_load_settings,
              m1002_save_settings, dummy_func,         dummy_func,
              m1002_recall_settings};
    face->capacity = CAPACITY;
    init_module_without_banks(m, face);
    const control_handlers handlers[] = {{M1002_ON, power_on}, {M1002_OFF, power_off}};
    install_handlers(face, handlers);
}

void free_m1002(vob* face)
{
    module_state* m = face->panel.module;
    cleanup_module(face);
    delete m;
}

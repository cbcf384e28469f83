// Blank panel 1001. No controls, no settings, no banks, no sound.
#include "modules/m1001.h"

#include "engine/controls.h"

namespace {

// Builds and frees a module that makes no sound: make_m1001 gives a face its state and callbacks,
// of which only the power pair changes anything, the running flag, and free_m1001 tears both down.
constexpr uint32_t CAPACITY = 2;

// ---- operations ----

void m1001_init(vob*) {}
void m1001_power_on(module_state* m) { m->running = 1; }
void m1001_power_off(module_state* m) { m->running = 0; }
void m1001_init_control(vob*) {}
void m1001_load_settings(vob*, settings_slot*) {}
void m1001_save_settings(vob*, settings_slot*) {}
void m1001_recall_settings(module_state*, int) {}

// ---- engage ----

int m1001_engage(void*, int, SDL_Event*) { return 0; }

}  // namespace

// ---- make and free ----

void make_m1001(vob* face)
{
    face->engage = m1001_engage;
    module_state* m = new module_state{};
    m->kind = KIND_1001;
    m->tick_out = m->tick_in = no_tick;  // nothing per sample
    // Entries fill ops by position, so their order must match its declaration.
    m->ops = {dummy_func,         m1001_init,         m1001_power_on,
              m1001_power_off,    m1001_init_control, m1001_load_settings,
              m1001_save_settings, dummy_func,        dummy_func,
              m1001_recall_settings};
    face->capacity = CAPACITY;
    init_module_without_banks(m, face);
}

void free_m1001(vob* face)
{
    // Fetched before cleanup_module, so the delete does not depend on what the face holds
    // afterwards.
    module_state* m = face->panel.module;
    cleanup_module(face);
    delete m;
}

// I/O control 1102. Its dial sets the output stage's level (io.volume) at
// once, running or not; its lamp is the one the output stage lights when a
// sample clips. It needs no ticks.
#include "modules/m1102.h"

#include "engine/controls.h"
#include "engine/engine.h"

namespace {

constexpr uint32_t CAPACITY = 4;
constexpr int SLOT_VOLUME = 2;
constexpr float DB_RANGE = VOLUME_MAX_DB - VOLUME_MIN_DB;  // 72

// Puts the dial at `db` and the output level with it. A value from a patch is
// clamped to the dial's range; one that is not a finite number means 0 dB.
void set_volume(vob* face, double db)
{
    if (!std::isfinite(db))
        db = 0.0;
    db = setting_in_range(db, VOLUME_MIN_DB, VOLUME_MAX_DB, 0.0);
    vob* dial = face_child(face, M1102_VOLUME);
    if (dial) {
        dial->dial.value = dial_value((54.0 + db) / 72.0, DIAL_FULL);
        dial->dial.angle = ((float)db + 54.0f) / 72.0f * (dial->dial.max_angle - dial->dial.min_angle) +
                           dial->dial.min_angle;
    }
    io.volume = volume_of_db((float)db);
}

// ---- operations ----

void m1102_init(vob* face) { set_volume(face, 0.0); }
void m1102_power_on(module_state* m) { m->running = 1; }
void m1102_power_off(module_state* m) { m->running = 0; }
void m1102_recall_settings(module_state*, int) {}

void m1102_init_control(vob* control)
{
    if (control_id(control) == M1102_VOLUME)
        set_volume(control->parent, 0.0);
}

void m1102_load_settings(vob* face, settings_slot* slots) { set_volume(face, slots[SLOT_VOLUME].d); }

void m1102_save_settings(vob* face, settings_slot* slots)
{
    const vob* dial = face_child(face, M1102_VOLUME);
    slots[SLOT_VOLUME].d = (double)(dial_position(dial) * DB_RANGE + VOLUME_MIN_DB);
}

// ---- engage ----

// Ticks and control messages alike: the 1102 moves nothing from MIDI.
int m1102_engage(void*, int, SDL_Event*) { return 0; }

// ---- control handlers ----

int volume_dial(void* target, int, SDL_Event*)
{
    vob* dial = static_cast<vob*>(target);
    const float f = dial_fraction(dial->dial.value);
    set_dial_angle(dial, f);
    io.volume = volume_of_db(DB_RANGE * f + VOLUME_MIN_DB);
    if (module_state* m = control_module(dial))
        m->last_touched = M1102_VOLUME;
    return 0;
}

}  // namespace

// ---- make and free ----

void make_m1102(vob* face)
{
    face->engage = m1102_engage;
    module_state* m = new module_state{};
    m->kind = KIND_1102;
    m->tick_out = m->tick_in = no_tick;  // nothing per sample
    m->ops = {dummy_func,          m1102_init,         m1102_power_on,
              m1102_power_off,     m1102_init_control, m1102_load_settings,
              m1102_save_settings, dummy_func,         dummy_func,
              m1102_recall_settings};
    face->capacity = CAPACITY;
    init_module_without_banks(m, face);
    face->children[M1102_VOLUME].engage = volume_dial;
    io.lamp = &face->children[M1102_LAMP];
}

// The output stage must never write into a freed lamp.
void free_m1102(vob* face)
{
    if (face->children && io.lamp == &face->children[M1102_LAMP])
        io.lamp = &overload;
    module_state* m = face->panel.module;
    cleanup_module(face);
    delete m;
}

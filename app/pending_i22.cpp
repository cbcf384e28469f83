// Stand-ins for the cabinet and the wires until they land.
#include "app/cabinet.h"
#include "app/wires.h"

vob cabinet;
vob shadows;
vob jack;
int modules_begin = 0;
int32_t load_flags[NSLOTS];
int32_t patch_types[NSLOTS];
void (*machine_list_clear)() = nullptr;
void (*machine_list_add)(int32_t) = nullptr;
static wire_record pending_wires[NWIRES];
// Points at the fixed array from the start, so the records can be reached before make_wires() and
// nothing needs freeing.
wire_record* wires = pending_wires;
const float colors[NCOLORS][4] = {{1.0f, 0.2f, 0.0f, 0.0f}, {1.0f, 0.6f, 0.1f, 0.0f},
                                  {1.0f, 0.9f, 0.0f, 0.0f}, {0.1f, 0.9f, 0.1f, 0.0f},
                                  {0.2f, 0.6f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 0.0f}};
void make_cabinet() {}
void make_shadows() {}
void make_free_plug() {}
void make_jack_panels() {}
void build_slots() {}
void do_save_patch(const char*) {}
void req_load_patch(const char*, int) {}
void rebuild_slots_by_prefs(const int32_t*) {}
void free_cabinet() {}
void set_jacks(int) {}
void make_wires() {}
void free_wires() {}
void setup_wires() {}
void cleanup_wires() {}
void set_wires() {}
void calc_wire_lines(display*) {}
void render_wires() {}
// Only the first end decides: a record with just jack_vob_b set counts as not in use, and
// wire_complete() is false for it too.
bool wire_in_use(const wire_record* w) { return w->jack_vob_a != nullptr; }
bool wire_complete(const wire_record* w) { return w->jack_vob_a && w->jack_vob_b; }
void set_random_color(wire_record* w)
{
    for (int i = 0; i < 4; ++i)
        w->color[i] = colors[0][i];
}
void add_wire(const wire_record*) {}
// Adds the offset of the direct parent only, not of a parent further up. With x 10, width 15 and a
// parent at x 100 the result is 7.5 + 110 = 117.5; the cast to float before halving keeps the half
// pixel of odd sizes.
void jack_centre(const vob* j, float* x, float* y)
{
    int32_t px = j->x, py = j->y;
    if (j->parent) {
        px += j->parent->x;
        py += j->parent->y;
    }
    *x = (float)j->width * 0.5f + (float)px;
    *y = (float)j->height * 0.5f + (float)py;
}

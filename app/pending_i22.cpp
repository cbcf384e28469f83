// Stand-ins for the wire records and the free plug until the cabinet and
// wire code is merged; removed with that merge.
#include "app/cabinet.h"
#include "app/wires.h"
#include "engine/wiring.h"

vob jack{};
static wire_record pending_wires[NWIRES];
wire_record* wires = pending_wires;
const float colors[NCOLORS][4] = {{1.0f, 0.2f, 0.0f, 0.0f}, {1.0f, 0.6f, 0.1f, 0.0f},
                                  {1.0f, 0.9f, 0.0f, 0.0f}, {0.1f, 0.9f, 0.1f, 0.0f},
                                  {0.2f, 0.6f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 0.0f}};

bool wire_in_use(const wire_record* w) { return w->jack_vob_a != nullptr; }
bool wire_complete(const wire_record* w) { return w->jack_vob_a && w->jack_vob_b; }
void set_random_color(wire_record* w)
{
    for (int i = 0; i < 4; ++i)
        w->color[i] = colors[0][i];
}
void add_wire(const wire_record*) {}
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

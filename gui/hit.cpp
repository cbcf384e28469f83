// Hit testing and positions in a vob tree.
#include "gui/vobs.h"

namespace {

// Both edges count as inside: x 10 with width 5 accepts 10 to 15.
bool inside(const vob* v, int32_t px, int32_t py)
{
    // 64-bit sums: positions and sizes come from layout data.
    return v->x <= px && (int64_t)px <= (int64_t)v->x + v->width && v->y <= py &&
           (int64_t)py <= (int64_t)v->y + v->height;
}

}  // namespace

// Expects coordinates in the system of the panel's parent and leaves them relative to the vob it
// returns.
vob* find_target(vob* panel, int32_t* x, int32_t* y)
{
    for (;;) {
        *x -= panel->x;
        *y -= panel->y;
        vob* hit = nullptr;
        if (panel->children) {
            // The child drawn last wins; hidden children are hit as well.
            uint32_t last = panel->count;
            if (panel->capacity > 0 && last > panel->capacity - 1)
                last = panel->capacity - 1;
            // Runs down to 1, so child 0 is never tested; the unsigned index ends at 0 without
            // wrapping.
            for (uint32_t i = last; i >= 1; --i) {
                vob* c = &panel->children[i];
                if (c->kind != VOB_NONE && inside(c, *x, *y)) {
                    hit = c;
                    break;
                }
            }
        }
        if (!hit) {
            const bool on_panel =
                *x >= 0 && *x <= panel->width && *y >= 0 && *y <= panel->height;
            return on_panel ? panel : nullptr;
        }
        // No offset is subtracted here, because the top of the loop does it for the new panel.
        if (hit->kind == VOB_PANEL) {
            panel = hit;
            continue;
        }
        *x -= hit->x;
        *y -= hit->y;
        // A dragger's child 1 is tested ahead of the dragger itself, in the dragger's own
        // coordinates.
        if (hit->kind == VOB_DRAGGER && hit->children) {
            vob* pin = &hit->children[1];
            if (inside(pin, *x, *y)) {
                *x -= pin->x;
                *y -= pin->y;
                return pin;
            }
        }
        return hit;
    }
}

// Takes off the positions of v and its ancestors, undoing what get_pos adds up.
void get_offset(const vob* v, int32_t* x, int32_t* y)
{
    for (; v; v = v->parent) {
        *x -= v->x;
        *y -= v->y;
    }
}

void get_pos(const vob* v, int32_t* x, int32_t* y)
{
    *x = 0;
    *y = 0;
    for (; v; v = v->parent) {
        *x += v->x;
        *y += v->y;
    }
}

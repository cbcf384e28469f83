// Drawing vobs by kind through the selected projection x camera matrix.
#include <cmath>

#include "gui/gl.h"
#include "gui/matrix.h"
#include "gui/vobs.h"

// Model matrix for quads that are only moved. setup_rendering() must make it the identity before
// the first draw, because translated() rewrites just the translation; the other elements have to
// stay untouched.
float fixed_model[16];
// Model matrix for turned or stretched quads, rebuilt from the identity on each use so nothing
// carries over from the previous vob.
float model[16];
float mvp[16];
// Borrowed, not copied: the array must stay alive while selected. Changes to its contents show at
// the next draw, since begin_draw() multiplies afresh each time.
const float* camera_projection = nullptr;

namespace {

// Turns a distance in texels into a texture coordinate for a texture 1024 texels high.
constexpr float TEX_UNIT = 1.0f / 1024.0f;

// Program, MVP = selected matrix x m; false when there is nothing to draw
// with (no program, or no matrix selected).
bool begin_draw(const vob* v, const float* m)
{
    if (!v->shader || !camera_projection)
        return false;
    glUseProgram(v->shader);
    matrix4x4Multiply(mvp, camera_projection, m);
    glUniformMatrix4fv((GLint)v->mvp_loc, 1, GL_FALSE, mvp);
    return true;
}

void draw_quad(const vob* v)
{
    glBindVertexArray(v->vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
}

void set_color(const vob* v)
{
    // Red is in the top byte and alpha in the lowest, unlike the 0xAARRGGBB of the text surfaces:
    // 0xFF800040 gives 1.0, 0.502, 0.0 and 0.251.
    const uint32_t c = v->color;
    glUniform4f((GLint)v->rgba_loc, (float)(c >> 24) / 255.0f, (float)((c >> 16) & 0xFF) / 255.0f,
                (float)((c >> 8) & 0xFF) / 255.0f, (float)(c & 0xFF) / 255.0f);
}

void translated(float* m, int32_t x, int32_t y)
{
    m[12] = (float)x;
    m[13] = (float)y;
    m[14] = 0.0f;
}

void bind_texture(uint32_t t)
{
    texture_ready(t);
    glBindTexture(GL_TEXTURE_2D, t);
}

// Buttons, levers, toggles: the sprite row below the previous one per state.
void render_sprite(vob* v, int32_t ox, int32_t oy)
{
    translated(fixed_model, ox + v->x, oy + v->y);
    if (!begin_draw(v, fixed_model))
        return;
    bind_texture(v->texture);
    // The product is taken in 64 bits so it cannot overflow before scaling. State 2 with rows 64
    // texels high gives 128 / 1024 = 0.125.
    const float shift = (float)((int64_t)v->state * v->tex_height) * TEX_UNIT;
    glUniform1f(v->offset.v_offset_loc, shift);
    draw_quad(v);
}

// Dials and rotary switches: turned by `a` about the pivot.
void render_turned(vob* v, float a, int32_t px, int32_t py, int32_t ox, int32_t oy)
{
    const float c = std::cos(a);
    const float s = std::sin(a);
    matrix4x4Identity(model);
    model[0] = c;
    model[1] = s;
    model[4] = -s;
    model[5] = c;
    // Position plus pivot minus the turned pivot, so the pivot stays in place. For a quarter turn
    // (c = 0, s = 1) about (10, 20) this adds (30, 10); the rotation takes the pivot to (-20, 10),
    // and the sum is (10, 20) again.
    model[12] = (float)(ox + v->x) + (float)px * (1.0f - c) + s * (float)py;
    model[13] = (float)(oy + v->y) + (float)py * (1.0f - c) - s * (float)px;
    if (!begin_draw(v, model))
        return;
    bind_texture(v->texture);
    draw_quad(v);
}

}  // namespace

void setup_rendering() { matrix4x4Identity(fixed_model); }

void set_camera_projection(const float* matrix) { camera_projection = matrix; }

void render_box(vob* v, int32_t ox, int32_t oy)
{
    translated(fixed_model, ox + v->x, oy + v->y);
    if (!begin_draw(v, fixed_model))
        return;
    if (v->texture) {
        bind_texture(v->texture);
    } else {
        glBindTexture(GL_TEXTURE_2D, 0);
        set_color(v);
    }
    draw_quad(v);
}

void render_jack(vob* jack, float r, float g, float b, int32_t ox, int32_t oy)
{
    translated(fixed_model, ox + jack->x, oy + jack->y);
    if (!begin_draw(jack, fixed_model))
        return;
    // Uniforms go to the program in use, so this has to follow begin_draw().
    glUniform4f((GLint)jack->rgba_loc, r, g, b, 1.0f);
    bind_texture(jack->texture);
    draw_quad(jack);
}

void render_vob(vob* v, int32_t ox, int32_t oy)
{
    switch (v->kind) {
    case VOB_PANEL:
        if (v->children) {
            uint32_t last = v->count;
            // Children occupy slots 1 to count, and slot 0 is skipped. A count of 8 with a
            // capacity of 8 stops at slot 7, the last one in the array.
            if (v->capacity > 0 && last > v->capacity - 1)
                last = v->capacity - 1;
            for (uint32_t i = 1; i <= last; ++i)
                if (v->children[i].visible)
                    render_vob(&v->children[i], ox + v->x, oy + v->y);
        }
        break;
    case VOB_DRAGGER:
        // Only child 1 is drawn, as a plain box whatever its kind or visible flag.
        if (v->children)
            render_box(&v->children[1], ox + v->x, oy + v->y);
        break;
    case VOB_BUTTON:
    case VOB_LEVER:
    case VOB_TOGGLE:
        render_sprite(v, ox, oy);
        break;
    case VOB_SCROLL_VIEW:
        translated(fixed_model, ox + v->x, oy + v->y);
        if (begin_draw(v, fixed_model)) {
            bind_texture(v->texture);
            // This offset is already a texture coordinate, so it is passed on without TEX_UNIT.
            glUniform1f(v->offset.v_offset_loc, v->offset.v_offset);
            draw_quad(v);
        }
        break;
    case VOB_SCROLLER:
        matrix4x4Identity(model);
        // Stretches the quad vertically by the height. That changes the diagonal, which is why
        // this case uses model and leaves fixed_model alone.
        model[5] = (float)v->height;
        model[12] = (float)(ox + v->x);
        model[13] = (float)(oy + v->y);
        if (begin_draw(v, model)) {
            if (v->texture) {
                bind_texture(v->texture);
            } else {
                glBindTexture(GL_TEXTURE_2D, 0);
                set_color(v);
            }
            draw_quad(v);
        }
        break;
    case VOB_DIAL:
        render_turned(v, v->dial.angle, v->dial.pivot_x, v->dial.pivot_y, ox, oy);
        break;
    case VOB_ROTARY:
        render_turned(v, v->rotary.stepped_angle, v->rotary.pivot_x, v->rotary.pivot_y, ox, oy);
        break;
    case VOB_BOX:
    case VOB_PIN:
    case VOB_FIELD:
        render_box(v, ox, oy);
        break;
    default:  // none, jack (the wire pass draws it), hotspot, unknown kinds
        break;
    }
}

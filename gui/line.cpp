/*
 * Turns two end points in cabinet units into a drawn band. make_line runs once, with a GL context
 * current, and uploads a quad that is one unit long. After the ends or the view change, calc_line
 * has to run again, because render_line rebuilds the model matrix itself but sends the stored edge
 * equations as they are.
 */
#include "gui/line.h"

#include <cmath>

#include "gui/display.h"
#include "gui/gl.h"
#include "gui/matrix.h"
#include "gui/vobs.h"

namespace {

constexpr float HALF_BAND = 7.0f;  // half a wire's width, cabinet units

uint32_t uniform_location(uint32_t program, const char* name)
{
    // Cast back to GLint this is -1, a location that glUniform calls silently ignore.
    return program ? (uint32_t)glGetUniformLocation(program, name) : (uint32_t)-1;
}

}  // namespace

void make_line(line_object* line, float width)
{
    line->calc = calc_line;
    const float h = width / 2.0f;
    line->vertices = new float[12]{0.0f, -h, 0.0f, 1.0f, -h, 0.0f, 0.0f, h, 0.0f, 1.0f, h, 0.0f};
    line->indices = new uint8_t[6]{0, 1, 2, 2, 1, 3};
    line->vertex_bytes = 12 * sizeof(float);
    line->index_type = GL_UNSIGNED_BYTE;
    line->index_count = 6;

    line->mvp_loc = uniform_location(line->program, "MVP");
    line->e0_loc = uniform_location(line->program, "E0");
    line->e2_loc = uniform_location(line->program, "E2");
    line->rgb_loc = uniform_location(line->program, "RGB");

    GLuint vao = 0, vbo = 0, ibo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, line->vertex_bytes, line->vertices, GL_STATIC_DRAW);
    if (line->program) {
        const GLint loc = glGetAttribLocation(line->program, "vertex");
        if (loc >= 0) {
            glVertexAttribPointer((GLuint)loc, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
            glEnableVertexAttribArray((GLuint)loc);
        }
    }
    glGenBuffers(1, &ibo);
    // Bound while the vertex array is bound, so the vertex array remembers it and render_line need
    // not bind it again.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    const uint32_t n = line->index_count;
    const GLsizeiptr bytes = n < 256 ? n : n < 65536 ? 2 * n : 4 * n;
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, bytes, line->indices, GL_STATIC_DRAW);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    line->vao = vao;
    line->vbo = vbo;
    line->ibo = ibo;
}

void calc_line(line_object* line, display* d)
{
    const float ww = d->win_width, vw = d->view_width;
    const float X1 = (line->x1 - d->eye_x) * ww / vw + d->half_width;
    // Flipped because GL window coordinates grow upward while cabinet y grows downward.
    const float Y1 = d->win_height - ((line->y1 - d->eye_y) * ww / vw + d->half_height);
    const float X2 = (line->x2 - d->eye_x) * ww / vw + d->half_width;
    const float Y2 = d->win_height - ((line->y2 - d->eye_y) * ww / vw + d->half_height);
    const float dX = X1 - X2;
    const float dY = Y2 - Y1;
    const float L = std::sqrt(dX * dX + dY * dY);
    // Written as a negation so that a NaN length is rejected too.
    if (!(L >= LINE_MIN_LENGTH))
        return;
    const float h = HALF_BAND * ww / vw;
    const float p = dY / L * h;
    const float q = dX / L * h;
    // Scales both equations so that each is 0 on its own long edge and L / (L + 2) on the centre
    // line. For L = 100 and h = 7, k is 1/714 and the centre value 700/714, about 0.98.
    const float k = 1.0f / (h * L + 2.0f * h);
    line->e0[0] = (Y1 - Y2) * k;
    line->e0[1] = (X2 - X1) * k;
    line->e0[2] = ((Y2 + q) * (X1 + p) - (X2 + p) * (Y1 + q)) * k;
    line->e2[0] = -line->e0[0];
    line->e2[1] = -line->e0[1];
    line->e2[2] = ((X2 - p) * (Y1 - q) - (X1 - p) * (Y2 - q)) * k;
}

bool transform_line(float* m, float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float L = std::sqrt(dx * dx + dy * dy);
    matrix4x4Identity(m);
    m[0] = dx;
    m[1] = dy;
    m[12] = x1;
    m[13] = y1;
    m[14] = -1.0f;
    if (!(L >= LINE_MIN_LENGTH)) {
        m[5] = 0.0f;
        return false;
    }
    // The second axis has unit length, so stretching the line does not change its thickness. From
    // (0, 0) to (30, 40), L is 50 and the quad corner (1, 7) lands on (24.4, 44.2).
    m[4] = -dy / L;
    m[5] = dx / L;
    return true;
}

void render_line(line_object* line, const float* rgb)
{
    if (!line->program || !camera_projection)
        return;
    if (!transform_line(model, line->x1, line->y1, line->x2, line->y2))
        return;
    // Uniform calls act on the program in use, so this has to come first.
    glUseProgram(line->program);
    glUniform3fv((GLint)line->e0_loc, 1, line->e0);
    glUniform3fv((GLint)line->e2_loc, 1, line->e2);
    glUniform3fv((GLint)line->rgb_loc, 1, rgb);
    matrix4x4Multiply(mvp, camera_projection, model);
    glUniformMatrix4fv((GLint)line->mvp_loc, 1, GL_FALSE, mvp);
    glBindVertexArray(line->vao);
    glDrawElements(GL_TRIANGLES, (GLsizei)line->index_count, line->index_type, nullptr);
    glBindVertexArray(0);
}

// Drawing works without these arrays, since make_line copied them into GL buffers, which are not
// deleted here.
void free_dob(line_object* line)
{
    delete[] line->vertices;
    delete[] line->indices;
    line->vertices = nullptr;
    line->indices = nullptr;
}

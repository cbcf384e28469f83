// Caches, preparation of laid-out vobs, styles and containers.
#include "gui/vobs.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "gui/gl.h"
#include "gui/script_hooks.h"

// Turns records laid out by scripts into vobs ready to draw. The records name textures and shaders
// by index; the resolve functions fetch what the caches lack and overwrite the index with the GL
// handle, so a record is prepared once per layout. load_styles prepares the style table that
// make_vob copies from, so it runs before any styled vob is made. A panel is allocated, laid out
// with one of the layout_container functions, passed to prepare_children, and finally released by
// free_container.
gui_script_hooks script_hooks = {};

uint32_t textures[NTEXTURES];
uint32_t shaders[NSHADERS];
uint32_t v_shaders[NSHADERS];
uint32_t f_shaders[NSHADERS];
vob styles[NSTYLES];
// draggers[s] is the pin of style s when that style is a dragger.
vob draggers[NSTYLES];

namespace {

constexpr float TEX_UNIT = 1.0f / 1024.0f;  // texture windows are in 1/1024

// Without a program the result is the unsigned form of -1, the same value GL gives for a name it
// does not find.
uint32_t uniform_location(uint32_t program, const char* name)
{
    return program ? (uint32_t)glGetUniformLocation(program, name) : (uint32_t)-1;
}

// An index from layout or style data, checked before it touches a cache.
uint32_t bounded(uint32_t index, uint32_t size, const char* what)
{
    if (index < size)
        return index;
    SDL_Log("*** %s index %u out of range 0..%u, 0 used ***", what, index, size - 1);
    return 0;
}

// Index 0 means no texture. An entry that is still 0 afterwards, for want of a file name, is asked
// for again by the next vob naming it.
void resolve_texture(vob* v)
{
    const uint32_t t = bounded(v->texture, NTEXTURES, "texture");
    if (t != 0 && textures[t] == 0) {
        texture_request out{};
        if (script_hooks.get_texture)
            script_hooks.get_texture((int)t, &out);
        if (out.file)
            textures[t] = load_texture(out.file);
        else
            SDL_Log("*** no file name for texture %u ***", t);
    }
    v->texture = t != 0 ? textures[t] : 0;
}

void resolve_shader(vob* v)
{
    const uint32_t s = bounded(v->shader, NSHADERS, "shader");
    if (shaders[s] == 0) {
        shader_request out{};
        if (script_hooks.get_shader)
            script_hooks.get_shader((int)s, &out);
        if (!out.vertex_source || !out.fragment_source) {
            SDL_Log("*** no sources for shader %u ***", s);
            v->shader = 0;  // not cached: the next vob naming it asks again
            return;
        }
        // Compiled stages are cached apart from linked programs, so two programs with the same
        // vertex_index share one vertex shader, and the source passed with the second is not
        // compiled.
        const uint32_t vi = bounded((uint32_t)out.vertex_index, NSHADERS, "vertex shader");
        const uint32_t fi = bounded((uint32_t)out.fragment_index, NSHADERS, "fragment shader");
        if (v_shaders[vi] == 0)
            v_shaders[vi] = make_shader(GL_VERTEX_SHADER, out.vertex_source);
        if (f_shaders[fi] == 0)
            f_shaders[fi] = make_shader(GL_FRAGMENT_SHADER, out.fragment_source);
        shaders[s] = link_shaders(v_shaders[vi], f_shaders[fi]);
    }
    v->shader = shaders[s];
}

void store_locations(vob* v)
{
    v->rgba_loc = uniform_location(v->shader, "rgba");
    v->tex_loc = uniform_location(v->shader, "tex");
    v->mvp_loc = uniform_location(v->shader, "MVP");
}

void bind_attribute(uint32_t program, const char* name, int size, size_t offset)
{
    if (!program)
        return;
    const GLint loc = glGetAttribLocation(program, name);
    if (loc < 0)  // a program that does not use it (a colour-only one)
        return;
    // Records the buffer bound at this moment, so build_quad binds the vertex array and the buffer
    // first. The stride is five floats: three of position, two of texture.
    glVertexAttribPointer((GLuint)loc, size, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                          reinterpret_cast<const void*>(offset));
    glEnableVertexAttribArray((GLuint)loc);
}

// The vob's own quad: (0,0), (w,0), (0,h), (w,h) at z 0 with its texture
// window, drawn as a 4-vertex triangle strip.
void build_quad(vob* v, float height)
{
    const float w = (float)v->width;
    // A window with tex_u 256 and tex_width 128 runs from 0.25 to 0.375.
    const float u0 = (float)v->tex_u * TEX_UNIT;
    const float t0 = (float)v->tex_v * TEX_UNIT;
    const float u1 = (float)(v->tex_u + v->tex_width) * TEX_UNIT;
    const float t1 = (float)(v->tex_v + v->tex_height) * TEX_UNIT;
    const float quad[20] = {
        0.0f, 0.0f,   0.0f, u0, t0,  //
        w,    0.0f,   0.0f, u1, t0,  //
        0.0f, height, 0.0f, u0, t1,  //
        w,    height, 0.0f, u1, t1,
    };
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    bind_attribute(v->shader, "vertex", 3, 0);
    bind_attribute(v->shader, "texCoord", 2, 3 * sizeof(float));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    v->vao = vao;
    v->vbo = vbo;
}

// The pin of a dragger takes the dragger's artwork; the caller finishes it.
vob* dress_pin(vob* dragger)
{
    if (!dragger->children) {
        SDL_Log("*** dragger %u has no pin ***", dragger->id);
        return nullptr;
    }
    // The pin is child 1. It copies the dragger's shader and texture as handles, so make_vob must
    // have resolved or copied them before this call.
    vob* p = &dragger->children[1];
    p->pin.home_x = p->x = PIN_HOME_X;
    p->pin.home_y = p->y = PIN_HOME_Y;
    p->visible = 1;
    p->width = p->tex_width = dragger->tex_width;
    p->height = p->tex_height = dragger->tex_height;
    p->tex_u = dragger->tex_u;
    p->tex_v = dragger->tex_v;
    p->shader = dragger->shader;
    p->texture = dragger->texture;
    p->pin.unused1 = 0;
    p->pin.unused2 = 0;
    p->pin.travel_pos = 0;
    p->pin.travel_length = PIN_TRAVEL_LENGTH;
    return p;
}

}  // namespace

// A styled vob takes its kind, size, artwork and handles from the style, already resolved, and
// keeps its own position and id. An unstyled one has its own indices resolved. Both then get the
// setup for their kind.
void make_vob(vob* v)
{
    v->visible = 1;
    v->style = bounded(v->style, NSTYLES, "style");
    if (v->style != 0) {
        const vob& s = styles[v->style];
        v->kind = s.kind;
        v->width = s.width;
        v->height = s.height;
        v->tex_u = s.tex_u;
        v->tex_v = s.tex_v;
        v->tex_width = s.tex_width;
        v->tex_height = s.tex_height;
        v->color = s.color;
        v->shader = s.shader;
        v->texture = s.texture;
        if (v->kind == VOB_DIAL) {
            v->dial.min_angle = s.dial.min_angle;
            v->dial.max_angle = s.dial.max_angle;
            v->dial.pivot_x = s.dial.pivot_x;
            v->dial.pivot_y = s.dial.pivot_y;
            v->dial.angle = v->dial.min_angle;
            store_locations(v);
            v->vao = s.vao;
            v->vbo = s.vbo;
            return;
        }
    } else {
        resolve_texture(v);
        resolve_shader(v);
    }

    vob* q = v;  // the vob that gets the locations and the quad
    // The members behind these cases share one union, so a case may write only the member that
    // belongs to its kind.
    switch (v->kind) {
    case VOB_BUTTON:
    case VOB_LEVER:
        v->offset.v_offset_loc = (int32_t)uniform_location(v->shader, "vOffset");
        break;
    case VOB_DIAL:
        v->dial.angle = v->dial.min_angle;
        break;
    case VOB_FIELD:
        // Clears whatever was there, so a validator has to be installed after the vob is prepared.
        v->field.validator = nullptr;
        break;
    case VOB_JACK:
        v->state = 0;
        break;
    case VOB_TOGGLE:
        v->offset.v_offset_loc = (int32_t)uniform_location(v->shader, "v_offset");
        break;
    case VOB_DRAGGER:
        // From here the pin, not the dragger, receives the locations and the quad.
        q = dress_pin(v);
        if (!q)
            return;
        break;
    case VOB_ROTARY:
        v->rotary.angle = v->rotary.stepped_angle = v->rotary.min_angle;
        break;
    case VOB_SCROLL_VIEW:
        v->offset.v_offset_loc = (int32_t)uniform_location(v->shader, "vOffset");
        v->offset.v_offset = 0.0f;
        break;
    default:
        break;
    }

    store_locations(q);
    q->style = bounded(q->style, NSTYLES, "style");
    if (q->style != 0) {
        q->vao = styles[q->style].vao;
        q->vbo = styles[q->style].vbo;
        return;
    }
    build_quad(q, (float)q->height);
}

// Ignores styles, and builds the quad one unit high whatever v->height says; the texture window
// still spans tex_height.
void make_scroller(vob* v)
{
    v->visible = 1;
    resolve_texture(v);
    resolve_shader(v);
    store_locations(v);
    build_quad(v, 1.0f);
}

void load_styles(const char* file)
{
    // Clearing the ids lets the second loop tell which slots the script filled: an id still 0
    // means unused. Slot 0 is left out because style 0 means no style.
    for (int s = 1; s < NSTYLES; ++s) {
        styles[s].index_list = nullptr;
        styles[s].children = nullptr;
        styles[s].count = 0;
        styles[s].capacity = 0;
        styles[s].id = 0;
    }
    if (script_hooks.stylize)
        script_hooks.stylize(&styles[1], file);
    for (int s = 1; s < NSTYLES; ++s) {
        vob& st = styles[s];
        if (st.id == 0)
            continue;
        st.style = 0;  // a style is not styled itself
        const bool dragger = st.kind == VOB_DRAGGER;
        if (dragger) {
            draggers[s].parent = &st;
            draggers[s].kind = VOB_PIN;
            // dress_pin takes children[1], so pointing one record early makes that draggers[s]. s
            // starts at 1, so the index never goes below 0.
            st.children = &draggers[s - 1];
        }
        make_vob(&st);
        // make_vob gave the quad to the pin. The style takes it over because vobs naming this
        // style read vao and vbo from the style table.
        if (dragger) {
            st.vao = draggers[s].vao;
            st.vbo = draggers[s].vbo;
        }
    }
}

void prepare_children(vob* c, bool module_face)
{
    if (!c->children)
        return;
    // The layout may have changed count, so it is held to the records that exist: with capacity 9
    // and 10 children laid out, count becomes 8.
    const uint32_t last = c->capacity > 0 ? c->capacity - 1 : 0;
    if (c->count > last) {
        SDL_Log("*** vob %u: %u children laid out, room for %u ***", c->id, c->count, last);
        c->count = last;
    }
    for (uint32_t i = 1; i <= c->count; ++i) {
        vob* child = &c->children[i];
        child->parent = c;
        // On a module face, empty records and hotspots get a parent but no GL setup. Elsewhere an
        // empty record is skipped only if it has no style, since a style would supply its kind.
        if (module_face ? child->kind == VOB_NONE || child->kind == VOB_HOTSPOT
                        : child->kind == VOB_NONE && child->style == 0)
            continue;
        if (child->kind == VOB_SCROLLER)
            make_scroller(child);
        else
            make_vob(child);
    }
}

// Overwrites both array pointers without releasing them, so a container in use goes through
// free_container first.
void make_container(vob* c, uint32_t capacity, uint32_t count)
{
    c->capacity = capacity;
    c->index_list = new int32_t[capacity]();
    for (uint32_t i = 1; i < capacity; ++i)
        c->index_list[i] = (int32_t)i;
    c->children = new vob[capacity]();
    c->count = count;
    c->kind = VOB_PANEL;
    c->texture = 0;
}

namespace {

// The script's first child lands in record 1: during the call the children
// field points one record past the array's start.
template <class Call>
int with_children_ahead(vob* c, Call call)
{
    // With fewer than two records there is no child to write, so the script is not called and the
    // result is 0.
    if (!c->children || c->capacity < 2)
        return 0;
    vob* array = c->children;
    c->children = array + 1;
    const int code = call();
    // The true start must be back before anyone indexes from 1 or calls free_container, as
    // delete[] needs the pointer that new returned.
    c->children = array;
    return code;
}

}  // namespace

int layout_container(vob* c, const char* file)
{
    return with_children_ahead(c, [&] {
        return script_hooks.layout_vob ? script_hooks.layout_vob(c, file) : 0;
    });
}

int layout_container_module(vob* c, int number)
{
    return with_children_ahead(c, [&] {
        return script_hooks.layout_module ? script_hooks.layout_module(number, c) : 0;
    });
}

// Surfaces and texts attached to field children are not released here; their owner frees them
// first, while the children can still be reached.
void free_container(vob* c)
{
    delete[] c->index_list;
    delete[] c->children;
    c->index_list = nullptr;
    c->children = nullptr;
    c->count = 0;
    c->capacity = 0;
}

// Snaps the angle to the nearest of r.steps evenly spaced positions. From -150 to 150 with 11
// steps, a step is 30; angle -100 gives (50 + 15) / 30 = 2.17, cut to 2, so the result is -90.
float rotary_stepped_angle(const vob* sw)
{
    const vob_rotary& r = sw->rotary;
    // One position or none leaves no interval to divide, and a single step would make the divisor
    // below 0.
    if (r.steps < 2)
        return r.min_angle;
    const float step = (r.max_angle - r.min_angle) / (float)(r.steps - 1);
    if (!(step != 0.0f))
        return r.min_angle;
    // Out of the angle range (or not a number), the nearest end step.
    const float x = (r.angle - r.min_angle + step / 2.0f) / step;
    float k = x >= 0.0f ? std::trunc(x) : 0.0f;
    if (!(k <= (float)(r.steps - 1)))
        k = x >= 0.0f ? (float)(r.steps - 1) : 0.0f;
    return step * k + r.min_angle;
}

// The vob toolkit's GL side: the caches of textures and programs keyed by
// the scripts' indices, the styles, the pins of dragger styles, preparing
// laid-out vobs for drawing, hit testing and drawing by kind.
//
// Every index that comes from layout or style data is bounded before it
// touches a cache: an index outside its range is logged and taken as 0
// (no texture, shader 0, no style).
#pragma once

#include <cstdint>

#include "gui/vob.h"

constexpr int NTEXTURES = 64;  // script texture indices 1..63; 0 = none
constexpr int NSHADERS = 32;   // script shader, vertex and fragment indices 0..31
constexpr int NSTYLES = 33;    // styles 1..32; record 0 unused
constexpr int SKIN_NAME_SIZE = 64;

// A pin's rest position inside its dragger, and its travel.
constexpr int32_t PIN_HOME_X = -8;
constexpr int32_t PIN_HOME_Y = -12;
constexpr int32_t PIN_TRAVEL_LENGTH = 541;

extern uint32_t textures[NTEXTURES];
extern uint32_t shaders[NSHADERS];
extern uint32_t v_shaders[NSHADERS];
extern uint32_t f_shaders[NSHADERS];
extern vob styles[NSTYLES];
extern vob draggers[NSTYLES];

// Drawing state: identity plus a translation (boxes, jacks); the model of
// dials, rotary switches, scrollers and wire lines; scratch product; the
// projection x camera matrix selected for the following drawing.
extern float fixed_model[16];
extern float model[16];
extern float mvp[16];
extern const float* camera_projection;

// ---- caches ----

// Empties the texture cache and builds the skin folder paths from the
// current skin. Called once by setup_display.
void init_vobs();
// Deletes every cached texture, program and shader (at shutdown).
void cleanup_vobs();
void set_skin(const char* name);  // cut to 63 bytes
const char* get_skin();

// One skin texture: "Skins/<skin>/<file>" when that file exists, else
// "Skins/<file>". Every image is converted to 32-bit RGBA before upload.
// Returns 0 (and logs the name) when the file is missing or undecodable.
uint32_t load_texture(const char* file);
// While on, load_texture only names the texture (0 when its file is in
// neither folder) and its image is read and uploaded when it is first
// bound through texture_ready, or by load_next_waiting_texture: for the
// overlays that the first frame does not show.
void load_textures_when_used(bool on);
// Uploads a waiting texture's image before it is drawn or written to.
void ready_waiting_texture(uint32_t name);
extern int waiting_textures;
inline void texture_ready(uint32_t name)
{
    if (waiting_textures)
        ready_waiting_texture(name);
}
// Uploads one waiting texture, if any (the main loop, between frames); true
// when one was uploaded.
bool load_next_waiting_texture();
// Compiles one shader; 0 (logged) on failure or a null source.
uint32_t make_shader(uint32_t type, const char* source);
// Links and detaches both; 0 (logged) on failure.
uint32_t link_shaders(uint32_t vertex_shader, uint32_t fragment_shader);
void delete_shader(uint32_t shader);
void delete_shader_program(uint32_t program);

// ---- preparing ----

void make_vob(vob* v);
void make_scroller(vob* v);
// Fills styles 1..32 through the script `stylize` and prepares them.
void load_styles(const char* file);

// Gives children 1..count their parent and prepares them (scrollers with
// make_scroller, the rest with make_vob). A module face skips its kind-0
// children and its hotspots; any other container skips only kind-0 children
// without a style (they have nothing to draw). count is bounded to
// capacity - 1 first, since a layout script may have changed it.
void prepare_children(vob* container, bool module_face);
// Steps 1 and 2 of building a container from a layout: a zeroed children
// array and an index list of `capacity` entries, kind 7, the given count,
// then the layout script with the children field one record ahead for the
// duration of the call. The caller places it and prepares its children.
void make_container(vob* c, uint32_t capacity, uint32_t count);
int layout_container(vob* c, const char* file);
int layout_container_module(vob* c, int number);
// Frees what make_container allocated.
void free_container(vob* c);

// ---- hit testing ----

// Finds the vob under (x, y), given in the panel's parent's coordinates,
// and leaves x, y relative to the result. Null when the point is outside.
vob* find_target(vob* panel, int32_t* x, int32_t* y);
void get_offset(const vob* v, int32_t* x, int32_t* y);
void get_pos(const vob* v, int32_t* x, int32_t* y);

// ---- drawing ----

void setup_rendering();
void set_camera_projection(const float* matrix);
void render_box(vob* v, int32_t ox, int32_t oy);
void render_jack(vob* jack, float r, float g, float b, int32_t ox, int32_t oy);
void render_vob(vob* v, int32_t ox, int32_t oy);

// A rotary switch's stepped angle for its present `angle`: min_angle plus a
// whole number of steps of (max - min) / (steps - 1), rounded to the nearest.
// A switch with fewer than 2 steps stays at min_angle.
float rotary_stepped_angle(const vob* sw);

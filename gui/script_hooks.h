// The script functions the vob toolkit calls by name: layouts, styles,
// texture file names and shader sources. The shell points these hooks at
// its bridge into the interpreter; tests point them at C++ layouts. Each
// returns the call's jump code (2 = ended normally), which nobody inspects.
// A hook left null behaves like a script call that failed: the records stay
// as the caller prepared them.
#pragma once

#include <cstdint>

struct vob;

// get-texture's out record.
struct texture_request {
    const char* file;
};

// get-shader's out record.
struct shader_request {
    const char* vertex_source;
    const char* fragment_source;
    int32_t vertex_index;
    int32_t fragment_index;
};

// get-wire-shader's out record.
struct wire_shader_request {
    const char* vertex_source;
    const char* fragment_source;
};

struct gui_script_hooks {
    int (*stylize)(vob* first_style, const char* file);
    int (*layout_vob)(vob* v, const char* file);
    int (*layout_module)(int number, vob* v);
    int (*get_texture)(int index, texture_request* out);
    int (*get_shader)(int index, shader_request* out);
    int (*get_wire_shader)(wire_shader_request* out);
};
extern gui_script_hooks script_hooks;

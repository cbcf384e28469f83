// Line objects: the drawable part of a patch wire, a straight anti-aliased
// band between two end points in cabinet units. The model matrix stretches
// a unit quad between the ends; two edge equations in window pixels let the
// wire's fragment shader fade the band's long edges.
#pragma once

#include <cstdint>

struct display;

struct line_object {
    void (*calc)(line_object* line, display* d);
    float* vertices;   // 4 vertices x 3 floats
    uint8_t* indices;  // 6
    uint32_t program;  // the wire program, set before make_line
    uint32_t mvp_loc;
    uint32_t vao;
    uint32_t vbo;
    uint32_t ibo;
    uint32_t vertex_bytes;
    uint32_t index_type;
    uint32_t index_count;
    float x1, y1;
    float x2, y2;
    float e0[3];
    float e2[3];
    uint32_t e0_loc, e2_loc, rgb_loc;
};

// Below this length (in the units at hand) a line has no direction: its
// edge equations are left as they were and it is not drawn.
constexpr float LINE_MIN_LENGTH = 1e-6f;

// Builds the object for a band `width` cabinet units wide; `program` must
// already be set.
void make_line(line_object* line, float width);
// Recomputes e0 and e2 from the end points and the current view.
void calc_line(line_object* line, display* d);
// The model matrix of a line between two points. Returns false (and writes a
// matrix that collapses the band to its first point) for a line too short
// to have a direction.
bool transform_line(float* m, float x1, float y1, float x2, float y2);
// Draws the band with the selected projection x camera matrix.
void render_line(line_object* line, const float* rgb);
// Frees the vertex and index arrays.
void free_dob(line_object* line);

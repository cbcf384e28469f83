// The boot script's layout functions, called the way the program calls
// them: the real tessik.z boots in resources/, and the toolkit's script
// hooks go through the program's bridge.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "engine/module.h"
#include "gui/script_hooks.h"
#include "gui/vob.h"
#include "gui/vobs.h"
#include "modules/m1001.h"
#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "modules/m1004t.h"
#include "modules/m1005.h"
#include "modules/m1006.h"
#include "modules/m1016.h"
#include "modules/m1027.h"
#include "modules/m1033.h"
#include "modules/m1036.h"
#include "modules/m1046.h"
#include "modules/m1047.h"
#include "modules/m1050.h"
#include "modules/m1102.h"
#include "modules/m3001.h"

namespace layout_test {

inline const std::string RESOURCES = std::string(ZELVANE_SOURCE_DIR) + "/resources";

// The program's own bridge makes the calls: its functions by their C names.
inline int z_stylize(vob* first, const char* file) { return ::stylize(first, file); }
inline int z_layout_vob(vob* v, const char* file) { return ::layout_vob(v, file); }
inline int z_layout_module(int number, vob* v) { return ::layout_module(number, v); }
inline int z_get_texture(int index, texture_request* out) { return ::get_texture(index, out); }
inline int z_get_shader(int index, shader_request* out) { return ::get_shader(index, out); }
inline int z_get_wire_shader(wire_shader_request* out) { return ::get_wire_shader(out); }

// Boots the real boot script in resources/ (the program's working folder)
// and points the toolkit's hooks at the bridge.
inline void boot_resources()
{
    ASSERT_EQ(chdir(RESOURCES.c_str()), 0);
    init_zarn();
    ASSERT_NE(::Z, nullptr);
    connect_script_hooks();
}

inline void close_resources()
{
    script_hooks = {};
    if (::Z)
        exit_zarn();
}

// Every module type: its code, make and free functions, and the kind of
// each control the module's code handles (matrix columns are found from
// the module's own pins). Two-position switches are toggles, lamps and
// buttons that show a lamp are levers (non-latching sprites that the
// pointer leaves alone without a handler), the keyboard's sensor a hotspot.
struct module_type {
    int code;
    void (*make)(vob*);
    void (*free)(vob*);
    int width;
    std::vector<std::pair<int, uint32_t>> kinds;
};

constexpr uint32_t D = VOB_DIAL, T = VOB_TOGGLE, L = VOB_LEVER, B = VOB_BUTTON, R = VOB_ROTARY;

inline std::vector<std::pair<int, uint32_t>> range(int first, int last, uint32_t kind)
{
    std::vector<std::pair<int, uint32_t>> out;
    for (int id = first; id <= last; ++id)
        out.push_back({id, kind});
    return out;
}

template <class... Parts>
std::vector<std::pair<int, uint32_t>> joined(Parts... parts)
{
    std::vector<std::pair<int, uint32_t>> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

inline const std::vector<module_type>& module_types_table()
{
    using V = std::vector<std::pair<int, uint32_t>>;
    static const V oscillator = {{22, D}, {23, D}, {24, T}, {25, T}, {26, L}, {27, D}, {28, D}, {29, D}, {30, D}};
    static const std::vector<module_type> table = {
        {1001, make_m1001, free_m1001, 384, {}},
        {1002, make_m1002, free_m1002, 384, {{2, L}, {3, L}, {4, L}, {5, L}}},
        {1004, make_m1004t, free_m1004t, 384, joined(oscillator, range(31, 35, T))},
        {10042, make_m1004p, free_m1004p, 384, joined(oscillator, range(31, 36, D))},
        {1005, make_m1005, free_m1005, 384,
         {{22, D}, {23, D}, {24, L}, {25, L}, {26, L}, {27, D}, {28, D}, {29, D}, {30, D}}},
        {1006, make_m1006, free_m1006, 384, joined(range(22, 24, D), V{{25, L}}, range(26, 33, D))},
        {1016, make_m1016, free_m1016, 384,
         {{22, T}, {23, D}, {24, L}, {25, L}, {26, T}, {27, D}, {28, L}, {29, L},
          {30, T}, {31, D}, {32, L}, {33, T}, {34, D}, {35, L}}},
        {1027, make_m1027, free_m1027, 768,
         joined(V{{22, D}, {23, T}, {24, D}, {25, L}, {26, T}, {27, B}, {28, B}, {29, T}, {30, B}, {31, B}},
                range(32, 41, L), range(42, 71, D))},
        {1033, make_m1033, free_m1033, 384,
         joined(V{{22, L}, {23, L}}, range(24, 33, D), V{{34, L}, {35, L}, {36, B}, {37, B}})},
        {1036, make_m1036, free_m1036, 384,
         {{22, D}, {23, L}, {24, B}, {25, L}, {26, L}, {27, D}, {28, D}, {29, D},
          {30, D}, {31, L}, {32, L}, {33, B}, {34, L}, {35, L}, {36, D}, {37, D}, {38, D}}},
        {1046, make_m1046, free_m1046, 384,
         joined(range(22, 25, D), V{{26, L}, {27, L}}, range(28, 32, D), V{{33, L}, {34, L}},
                range(35, 38, D), V{{39, L}, {40, L}}, range(41, 45, D), V{{46, L}, {47, L}})},
        {1047, make_m1047, free_m1047, 384,
         joined(range(22, 25, D), V{{26, L}, {27, D}, {28, VOB_JACK}, {29, L}}, range(30, 36, D), V{{37, L}})},
        {1050, make_m1050, free_m1050, 384,
         joined(range(22, 29, D), range(30, 37, L), range(38, 45, B),
                V{{46, D}, {47, T}, {48, D}, {49, R}, {50, T}, {51, D}})},
        {1102, make_m1102, free_m1102, 384, {{2, D}, {3, L}}},
        {3001, make_m3001, free_m3001, 6016,
         {{21, D}, {22, T}, {23, D}, {24, D}, {25, T}, {26, D}, {27, T}, {28, VOB_HOTSPOT}, {29, VOB_BOX}}},
    };
    return table;
}

inline const module_type* type_of(int code)
{
    for (const module_type& t : module_types_table())
        if (t.code == code)
            return &t;
    return nullptr;
}

// A face made by the real module code and laid out by the boot script.
struct made_face {
    std::unique_ptr<vob> face = std::make_unique<vob>();
    const module_type* type = nullptr;
    int layout_code = 0;
    made_face(const module_type& t) : type(&t)
    {
        face->kind = VOB_PANEL;
        t.make(face.get());
        layout_code = layout_container_module(face.get(), t.code);
        // What the cabinet and preparation do to parents and angles (no window here).
        for (uint32_t i = 1; i < face->capacity; ++i) {
            vob& c = face->children[i];
            c.parent = face.get();
            if (c.kind == VOB_DIAL)
                c.dial.angle = c.dial.min_angle;
            if (c.kind == VOB_ROTARY)
                c.rotary.angle = c.rotary.stepped_angle = c.rotary.min_angle;
        }
    }
    ~made_face()
    {
        if (type)
            type->free(face.get());
    }
    made_face(made_face&& o) noexcept : face(std::move(o.face)), type(o.type), layout_code(o.layout_code)
    {
        o.type = nullptr;
    }
    vob& child(int id) const { return face->children[id]; }
};

}  // namespace layout_test

// Draws the skin textures of both skins, "Black" and "Vintage", as 32-bit
// RGBA PNGs into <folder>/Black and <folder>/Vintage. Each texture is drawn
// at the size it is shown at one cabinet unit per pixel. Usage:
//     zelvane_skins FOLDER
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct rgba {
    float r, g, b, a;
};

constexpr rgba rgb(int r, int g, int b, float a = 1.0f) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }
constexpr rgba CLEAR{0, 0, 0, 0};

struct skin_colours {
    const char* name;
    rgba panel, panel_edge, legend;
    rgba knob, knob_rim, indicator;
    rgba metal, metal_dark;
    rgba button, button_pressed;
    rgba field, field_edge, row_a, row_b;
};

const skin_colours SKINS[] = {
    {"Black", rgb(34, 34, 38), rgb(66, 66, 74), rgb(236, 236, 228),  //
     rgb(22, 22, 24), rgb(96, 96, 104), rgb(248, 248, 240),          //
     rgb(206, 206, 212), rgb(110, 110, 118),                          //
     rgb(78, 78, 88), rgb(48, 48, 56),                                //
     rgb(14, 14, 16), rgb(90, 90, 98), rgb(30, 30, 34), rgb(44, 44, 50)},
    {"Vintage", rgb(226, 214, 188), rgb(178, 160, 128), rgb(40, 32, 26),  //
     rgb(52, 36, 28), rgb(128, 96, 72), rgb(242, 230, 200),               //
     rgb(168, 160, 148), rgb(84, 72, 60),                                  //
     rgb(160, 44, 32), rgb(112, 28, 20),                                   //
     rgb(250, 246, 236), rgb(150, 134, 106), rgb(244, 236, 216), rgb(232, 222, 196)},
};

// A float canvas; shapes are blended over it with their coverage.
struct canvas {
    int w, h;
    std::vector<rgba> px;
    canvas(int w_, int h_, rgba fill = CLEAR) : w(w_), h(h_), px((size_t)w_ * h_, fill) {}

    void blend(int x, int y, rgba c, float cover)
    {
        if (x < 0 || y < 0 || x >= w || y >= h || cover <= 0.0f)
            return;
        rgba& d = px[(size_t)y * w + x];
        const float a = c.a * std::min(cover, 1.0f);
        const float out_a = a + d.a * (1.0f - a);
        if (out_a <= 0.0f)
            return;
        d.r = (c.r * a + d.r * d.a * (1.0f - a)) / out_a;
        d.g = (c.g * a + d.g * d.a * (1.0f - a)) / out_a;
        d.b = (c.b * a + d.b * d.a * (1.0f - a)) / out_a;
        d.a = out_a;
    }

    // Any shape given by a signed distance (negative inside), one pixel of
    // anti-aliasing at its edge.
    template <class Dist>
    void shape(float x0, float y0, float x1, float y1, rgba c, Dist dist)
    {
        for (int y = std::max(0, (int)std::floor(y0)); y < std::min(h, (int)std::ceil(y1) + 1); ++y)
            for (int x = std::max(0, (int)std::floor(x0)); x < std::min(w, (int)std::ceil(x1) + 1); ++x)
                blend(x, y, c, 0.5f - dist(x + 0.5f, y + 0.5f));
    }

    void disc(float cx, float cy, float r, rgba c)
    {
        shape(cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1, c,
              [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; });
    }

    void ring(float cx, float cy, float r, float width, rgba c)
    {
        shape(cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1, c, [=](float x, float y) {
            return std::fabs(std::hypot(x - cx, y - cy) - (r - width / 2)) - width / 2;
        });
    }

    // A segment with round ends, `width` wide.
    void stroke(float ax, float ay, float bx, float by, float width, rgba c)
    {
        const float r = width / 2;
        shape(std::min(ax, bx) - r - 1, std::min(ay, by) - r - 1, std::max(ax, bx) + r + 1,
              std::max(ay, by) + r + 1, c, [=](float x, float y) {
                  const float dx = bx - ax, dy = by - ay;
                  const float len2 = dx * dx + dy * dy;
                  float t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.0f;
                  t = std::clamp(t, 0.0f, 1.0f);
                  return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) - r;
              });
    }

    void rect(float x0, float y0, float x1, float y1, rgba c)
    {
        shape(x0 - 1, y0 - 1, x1 + 1, y1 + 1, c, [=](float x, float y) {
            return std::max(std::max(x0 - x, x - x1), std::max(y0 - y, y - y1));
        });
    }

    // Rounded rectangle with corner radius r.
    void rounded(float x0, float y0, float x1, float y1, float r, rgba c)
    {
        shape(x0 - 1, y0 - 1, x1 + 1, y1 + 1, c, [=](float x, float y) {
            const float qx = std::max(std::max(x0 + r - x, x - (x1 - r)), 0.0f);
            const float qy = std::max(std::max(y0 + r - y, y - (y1 - r)), 0.0f);
            const float inner = std::min(std::max(std::max(x0 + r - x, x - (x1 - r)),
                                                  std::max(y0 + r - y, y - (y1 - r))),
                                         0.0f);
            return std::hypot(qx, qy) + inner - r;
        });
    }

    bool save(const std::string& path) const
    {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
        if (!s)
            return false;
        auto* out = static_cast<uint8_t*>(s->pixels);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const rgba& c = px[(size_t)y * w + x];
                uint8_t* p = out + (size_t)y * s->pitch + 4 * x;
                p[0] = (uint8_t)std::lround(std::clamp(c.r, 0.0f, 1.0f) * 255);
                p[1] = (uint8_t)std::lround(std::clamp(c.g, 0.0f, 1.0f) * 255);
                p[2] = (uint8_t)std::lround(std::clamp(c.b, 0.0f, 1.0f) * 255);
                p[3] = (uint8_t)std::lround(std::clamp(c.a, 0.0f, 1.0f) * 255);
            }
        const bool ok = IMG_SavePNG(s, path.c_str()) == 0;
        SDL_FreeSurface(s);
        return ok;
    }
};

constexpr float PI = 3.14159265358979f;

// Module face: the panel colour, a bevelled edge and four screws.
canvas panel(const skin_colours& k)
{
    canvas c(384, 1024, k.panel);
    for (int i = 0; i < 4; ++i) {
        c.rect(i, i, 383 - i, i + 1, k.panel_edge);
        c.rect(i, 1022 - i, 383 - i, 1023 - i, k.panel_edge);
        c.rect(i, i, i + 1, 1023 - i, k.panel_edge);
        c.rect(382 - i, i, 383 - i, 1023 - i, k.panel_edge);
    }
    for (float x : {24.0f, 360.0f})
        for (float y : {24.0f, 1000.0f}) {
            c.disc(x, y, 9, k.metal_dark);
            c.disc(x, y, 7, k.metal);
            c.stroke(x - 5, y, x + 5, y, 2, k.metal_dark);
        }
    return c;
}

// A round knob, indicator at 12 o'clock, pivot at the centre.
canvas dial(const skin_colours& k)
{
    canvas c(128, 128);
    c.disc(64, 66, 44, rgb(0, 0, 0, 0.35f));  // shadow
    c.disc(64, 64, 44, k.knob_rim);
    c.disc(64, 64, 40, k.knob);
    c.disc(64, 64, 26, k.knob_rim);
    c.disc(64, 64, 24, k.knob);
    c.stroke(64, 14, 64, 52, 7, k.indicator);
    return c;
}

// The scale behind a dial: 11 marks from 7:30 to 4:30 o'clock.
canvas scale(const skin_colours& k)
{
    canvas c(128, 128);
    for (int i = 0; i <= 10; ++i) {
        const float a = 1.25f * PI + i * 0.15f * PI;  // clockwise, pi pointing down
        const float sx = std::sin(a), sy = -std::cos(a);  // angle pi points down
        const float r0 = i % 5 == 0 ? 50.0f : 53.0f;
        c.stroke(64 + sx * r0, 64 + sy * r0, 64 + sx * 61, 64 + sy * 61, i % 5 == 0 ? 4.0f : 3.0f,
                 k.legend);
    }
    return c;
}

// A pointer knob: a bar with a pointed end at 12 o'clock, so a rotary
// switch never reads as a dial.
canvas rotary(const skin_colours& k)
{
    canvas c(128, 128);
    c.stroke(64, 22, 64, 108, 34, rgb(0, 0, 0, 0.35f));
    c.stroke(64, 20, 64, 106, 32, k.knob_rim);
    c.stroke(64, 22, 64, 104, 28, k.knob);
    c.disc(64, 64, 22, k.knob);
    c.stroke(64, 12, 64, 60, 6, k.indicator);
    c.disc(64, 12, 4, k.indicator);
    return c;
}

// Toggle: rows of 48 x 72, the bat in the middle, up and down; a fourth,
// empty row keeps a row's height a whole 256/1024 of the texture.
canvas toggle(const skin_colours& k)
{
    canvas c(48, 288);
    for (int row = 0; row < 3; ++row) {
        const float cy = 36 + 72 * row;
        c.disc(24, cy, 17, k.metal_dark);
        c.disc(24, cy, 13, k.metal);
        const float tip = row == 0 ? cy : row == 1 ? cy - 26 : cy + 26;
        const float tip_x = 24;
        if (row == 0)
            c.disc(24, cy, 9, k.indicator);
        else {
            c.stroke(24, cy, tip_x, tip, 10, k.metal_dark);
            c.stroke(24, cy, tip_x, tip, 7, k.metal);
            c.disc(tip_x, tip, 6, k.indicator);
        }
    }
    return c;
}

// Push button: released and pressed, rows of 64 x 64.
canvas button(const skin_colours& k)
{
    canvas c(64, 128);
    for (int row = 0; row < 2; ++row) {
        const float cy = 32 + 64 * row;
        c.disc(32, cy, 28, k.metal_dark);
        c.disc(32, cy, row == 0 ? 24 : 22, row == 0 ? k.button : k.button_pressed);
        if (row == 0)
            c.ring(32, cy, 24, 2, k.metal);
    }
    return c;
}

// Spring lever: a flat paddle in a slot, at rest and pulled, rows of 48 x 72.
canvas lever(const skin_colours& k)
{
    canvas c(48, 144);
    for (int row = 0; row < 2; ++row) {
        const float top = 72.0f * row;
        c.rounded(18, top + 6, 30, top + 66, 5, k.metal_dark);
        const float y0 = row == 0 ? top + 8 : top + 38;
        c.rounded(8, y0, 40, y0 + 24, 6, k.metal);
        c.rect(12, y0 + 11, 36, y0 + 13, k.metal_dark);
    }
    return c;
}

// Lamp: dark and lit, rows of 32 x 32.
canvas lamp(const skin_colours& k)
{
    canvas c(32, 64);
    c.disc(16, 16, 13, k.metal_dark);
    c.disc(16, 16, 10, rgb(70, 18, 14));
    c.disc(16, 48, 15, rgb(255, 90, 40, 0.35f));
    c.disc(16, 48, 13, k.metal_dark);
    c.disc(16, 48, 10, rgb(255, 72, 36));
    c.disc(14, 46, 4, rgb(255, 200, 170));
    return c;
}

// Jack: a light ring (tinted by the wire's colour when drawn) round a dark hole.
canvas jack(const skin_colours&)
{
    canvas c(48, 48);
    c.disc(24, 24, 22, rgb(150, 150, 150));
    c.disc(24, 24, 19, rgb(235, 235, 235));
    c.disc(24, 24, 10, rgb(40, 40, 40));
    c.disc(24, 24, 7, rgb(8, 8, 8));
    return c;
}

// Matrix pins in a 1024 x 1024 atlas (a pin's size is its texture window):
// upper columns at (0, 0), lower columns at (32, 0), each 32 x 32.
canvas pins(const skin_colours& k)
{
    canvas c(1024, 1024);
    const rgba colours[2] = {rgb(244, 244, 240), rgb(250, 150, 30)};
    for (int i = 0; i < 2; ++i) {
        const float cx = 16 + 32 * i;
        c.disc(cx, 17, 14, rgb(0, 0, 0, 0.4f));
        c.disc(cx, 16, 13, k.metal_dark);
        c.disc(cx, 16, 11, colours[i]);
    }
    return c;
}

canvas field(const skin_colours& k)
{
    canvas c(256, 48, k.field_edge);
    c.rect(2, 2, 253, 45, k.field);
    return c;
}

// A list area: rows of 32 in two shades, 512 x 512.
canvas list(const skin_colours& k)
{
    canvas c(512, 512);
    for (int row = 0; row < 16; ++row)
        c.rect(0, 32.0f * row, 511, 32.0f * row + 31, row % 2 ? k.row_b : k.row_a);
    return c;
}

canvas scroller(const skin_colours& k)
{
    canvas c(32, 32, k.metal_dark);
    c.rect(3, 0, 28, 31, k.metal);
    return c;
}

struct texture_art {
    const char* file;
    canvas (*draw)(const skin_colours&);
};

const texture_art ART[] = {
    {"panel.png", panel}, {"dial.png", dial},   {"scale.png", scale}, {"rotary.png", rotary},
    {"toggle.png", toggle}, {"button.png", button}, {"lever.png", lever}, {"lamp.png", lamp},
    {"jack.png", jack},   {"pins.png", pins},   {"field.png", field}, {"list.png", list},
    {"scroller.png", scroller},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelvane_skins FOLDER\n");
        return 2;
    }
    int failures = 0;
    for (const skin_colours& k : SKINS) {
        const std::string folder = std::string(argv[1]) + "/" + k.name;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        for (const texture_art& a : ART) {
            const std::string path = folder + "/" + a.file;
            if (!a.draw(k).save(path)) {
                std::fprintf(stderr, "zelvane_skins: cannot write %s: %s\n", path.c_str(),
                             SDL_GetError());
                ++failures;
            }
        }
    }
    return failures ? 1 : 0;
}

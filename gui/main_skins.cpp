// Draws the skin textures of both skins, "Black" and "Vintage", as 32-bit
// RGBA PNGs into <folder>/Black and <folder>/Vintage. Each texture is drawn
// at the size it is shown at one cabinet unit per pixel. The module faces,
// jack panels and keyboard are drawn from the layout files beside the boot
// script, so every legend, scale and socket sits where its control is.
// Usage:
//     zelvane_skins FOLDER [--report]
// --report lists the legends drawn smaller than 52 cabinet units (11 pixels
// in the fit view of a 1280 x 800 window).
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
    rgba accent, accent_text, wood, band_back, band_shade, band_line;
};

const skin_colours SKINS[] = {
    {"Black", rgb(34, 34, 38), rgb(66, 66, 74), rgb(236, 236, 228),  //
     rgb(22, 22, 24), rgb(96, 96, 104), rgb(248, 248, 240),          //
     rgb(206, 206, 212), rgb(110, 110, 118),                          //
     rgb(78, 78, 88), rgb(48, 48, 56),                                //
     rgb(14, 14, 16), rgb(90, 90, 98), rgb(30, 30, 34), rgb(44, 44, 50),
     rgb(150, 24, 28), rgb(252, 244, 232), rgb(70, 44, 30),             //
     rgb(18, 18, 20), rgb(34, 34, 40), rgb(96, 96, 108)},
    {"Vintage", rgb(226, 214, 188), rgb(178, 160, 128), rgb(40, 32, 26),  //
     rgb(52, 36, 28), rgb(128, 96, 72), rgb(242, 230, 200),               //
     rgb(168, 160, 148), rgb(84, 72, 60),                                  //
     rgb(160, 44, 32), rgb(112, 28, 20),                                   //
     rgb(250, 246, 236), rgb(150, 134, 106), rgb(244, 236, 216), rgb(232, 222, 196),
     rgb(40, 58, 88), rgb(246, 238, 214), rgb(132, 78, 40),                //
     rgb(214, 200, 168), rgb(196, 180, 146), rgb(120, 100, 70)},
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

// A round knob of `size` units, indicator at 12 o'clock, pivot at the
// centre. A small knob's indicator is 10 units wide, two pixels in the fit
// view of a 1280 x 800 window, so even the smallest dial shows where it
// points; small knobs drop the inner cap, which would only blur into grey.
canvas dial_of(const skin_colours& k, int size)
{
    canvas c(size, size);
    const float m = size / 2.0f;
    if (size >= 128) {
        c.disc(m, m + 2, 44, rgb(0, 0, 0, 0.35f));  // shadow
        c.disc(m, m, 44, k.knob_rim);
        c.disc(m, m, 40, k.knob);
        c.disc(m, m, 26, k.knob_rim);
        c.disc(m, m, 24, k.knob);
        c.stroke(m, 14, m, 52, 7, k.indicator);
        return c;
    }
    // Small knobs fill more of their square (their scale lies outside it)
    // and carry a bar from the centre to the rim.
    const float r = 0.4f * size, width = 10.0f;
    c.disc(m, m + 2, r, rgb(0, 0, 0, 0.35f));
    c.disc(m, m, r, k.knob_rim);
    c.disc(m, m, r - 3, k.knob);
    c.stroke(m, m - r + 3 + width / 2, m, m, width, k.indicator);
    return c;
}

canvas dial(const skin_colours& k) { return dial_of(k, 128); }
canvas dial_96(const skin_colours& k) { return dial_of(k, 96); }
canvas dial_80(const skin_colours& k) { return dial_of(k, 80); }
canvas dial_64(const skin_colours& k) { return dial_of(k, 64); }
canvas dial_56(const skin_colours& k) { return dial_of(k, 56); }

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
        // In the middle the bat points almost at the viewer: a short stub,
        // so the switch never reads as a lamp.
        const float tip = row == 0 ? cy - 10 : row == 1 ? cy - 26 : cy + 26;
        c.stroke(24, cy, 24, tip, 10, k.metal_dark);
        c.stroke(24, cy, 24, tip, 7, k.metal);
        c.disc(24, tip, row == 0 ? 7.0f : 6.0f, k.indicator);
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
    // Upper knobs light on the dark band and dark on the light one; lower
    // knobs orange on the dark band and deep red on the light one.
    const bool light_band = k.band_back.r > 0.5f;
    const rgba colours[2] = {light_band ? rgb(24, 30, 44) : rgb(244, 244, 240),
                             light_band ? rgb(150, 34, 18) : rgb(250, 150, 30)};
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

// ---- more controls ----

// Two-position switch: the bat down (off) and up (on), rows of 48 x 72.
canvas two_way(const skin_colours& k)
{
    canvas c(48, 144);
    for (int row = 0; row < 2; ++row) {
        const float cy = 36 + 72 * row;
        c.disc(24, cy, 17, k.metal_dark);
        c.disc(24, cy, 13, k.metal);
        const float tip = row == 0 ? cy + 26 : cy - 26;
        c.stroke(24, cy, 24, tip, 10, k.metal_dark);
        c.stroke(24, cy, 24, tip, 7, k.metal);
        c.disc(24, tip, 6, k.indicator);
    }
    return c;
}

// A push button with a lamp in it: dark and lit, rows of 64 x 64.
canvas lit_button(const skin_colours& k)
{
    canvas c(64, 128);
    for (int row = 0; row < 2; ++row) {
        const float cy = 32 + 64 * row;
        c.disc(32, cy, 29, k.metal_dark);
        c.disc(32, cy, 25, k.metal);
        if (row == 1)
            c.disc(32, cy, 24, rgb(255, 120, 40, 0.45f));
        c.disc(32, cy, 20, row == 0 ? rgb(72, 30, 20) : rgb(255, 96, 40));
        if (row == 1)
            c.disc(27, cy - 6, 6, rgb(255, 214, 180));
    }
    return c;
}

// The plug at a wire's end, light so that the wire's colour tints it.
canvas plug(const skin_colours&)
{
    canvas c(64, 64);
    c.disc(32, 34, 30, rgb(0, 0, 0, 0.45f));
    c.disc(32, 32, 29, rgb(120, 120, 120));
    c.disc(32, 32, 26, rgb(255, 255, 255));
    c.ring(32, 32, 18, 4, rgb(190, 190, 190));
    c.disc(32, 32, 9, rgb(160, 160, 160));
    c.disc(29, 29, 4, rgb(255, 255, 255));
    return c;
}

// ---- text ----

const char* font_file = nullptr;

std::map<int, TTF_Font*> fonts;

TTF_Font* font_of(int size)
{
    TTF_Font*& f = fonts[size];
    if (!f && font_file)
        f = TTF_OpenFont(font_file, size);
    return f;
}

int text_width(const std::string& s, int size)
{
    int w = 0, h = 0;
    TTF_Font* f = font_of(size);
    if (!f || s.empty() || TTF_SizeUTF8(f, s.c_str(), &w, &h) != 0)
        return 0;
    return w;
}

// The largest size up to `size` at which the text fits `width`.
int fitting(const std::string& s, int size, int width)
{
    while (size > 12 && text_width(s, size) > width)
        --size;
    return size;
}

// Text with its top at y: x is its left edge, centre or right edge for
// align 0, 1, 2. Turned a quarter clockwise (reading downward) when
// `down`, then x is the centre of the column and y its top.
void text(canvas& c, const std::string& s, float x, float y, int size, rgba col, int align = 1,
          bool down = false)
{
    TTF_Font* f = font_of(size);
    if (!f || s.empty())
        return;
    SDL_Surface* raw = TTF_RenderUTF8_Blended(f, s.c_str(), SDL_Color{255, 255, 255, 255});
    if (!raw)
        return;
    SDL_Surface* t = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(raw);
    if (!t)
        return;
    const int w = t->w, h = t->h;
    int x0, y0;
    if (down) {
        x0 = (int)std::lround(x - h / 2.0f);
        y0 = (int)std::lround(y);
    } else {
        x0 = (int)std::lround(align == 0 ? x : align == 1 ? x - w / 2.0f : x - w);
        y0 = (int)std::lround(y);
    }
    for (int sy = 0; sy < h; ++sy)
        for (int sx = 0; sx < w; ++sx) {
            const uint8_t a = static_cast<uint8_t*>(t->pixels)[sy * t->pitch + 4 * sx + 3];
            if (!a)
                continue;
            if (down)
                c.blend(x0 + (h - 1 - sy), y0 + sx, col, a / 255.0f);
            else
                c.blend(x0 + sx, y0 + sy, col, a / 255.0f);
        }
    SDL_FreeSurface(t);
}

// ---- the layout files ----
//
// A small reader for the data the layouts are written in: blocks, words,
// numbers and texts; a semicolon starts a comment.

struct item {
    enum { WORD, NUMBER, TEXT, BLOCK } type = WORD;
    std::string text;
    double number = 0;
    std::vector<item> items;
};

void read_items(std::istream& in, std::vector<item>& out)
{
    for (int ch; (ch = in.peek()) != EOF;) {
        if (std::isspace(ch)) {
            in.get();
        } else if (ch == ';') {
            std::string skip;
            std::getline(in, skip);
        } else if (ch == '[') {
            in.get();
            item b;
            b.type = item::BLOCK;
            read_items(in, b.items);
            out.push_back(std::move(b));
        } else if (ch == ']') {
            in.get();
            return;
        } else if (ch == '"') {
            in.get();
            item t;
            t.type = item::TEXT;
            for (int c; (c = in.get()) != EOF && c != '"';)
                t.text += (char)c;
            out.push_back(std::move(t));
        } else {
            item w;
            while ((ch = in.peek()) != EOF && !std::isspace(ch) && ch != '[' && ch != ']')
                w.text += (char)in.get();
            char* end = nullptr;
            const double n = std::strtod(w.text.c_str(), &end);
            if (end && *end == 0 && !w.text.empty()) {
                w.type = item::NUMBER;
                w.number = n;
            }
            out.push_back(std::move(w));
        }
    }
}

std::string resources = ".";

std::vector<item> read_layout(const std::string& name)
{
    std::ifstream in(resources + "/" + name);
    std::vector<item> out;
    if (in)
        read_items(in, out);
    return out;
}

// A key's value in a block's key-value pairs from `from` on, or null.
const item* value_of(const std::vector<item>& b, size_t from, const char* key)
{
    for (size_t i = from; i + 1 < b.size(); i += 2)
        if (b[i].type == item::WORD && b[i].text == key)
            return &b[i + 1];
    return nullptr;
}

// The block after a top-level word (`self`, `title`, ...), or null.
const item* section(const std::vector<item>& data, const char* word)
{
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i].type == item::WORD && data[i].text == word && data[i + 1].type == item::BLOCK)
            return &data[i + 1];
    return nullptr;
}

struct style_size {
    int kind = 0, w = 0, h = 0;
};

std::map<std::string, style_size> style_sizes()
{
    std::map<std::string, style_size> out;
    for (const item& e : read_layout("Kelm-styles.txt")) {
        if (e.type != item::BLOCK || e.items.size() < 2)
            continue;
        style_size z;
        if (const item* v = value_of(e.items, 2, "kind"))
            z.kind = (int)v->number;
        if (const item* v = value_of(e.items, 2, "width"))
            z.w = (int)v->number;
        if (const item* v = value_of(e.items, 2, "height"))
            z.h = (int)v->number;
        out[e.items[0].text] = z;
    }
    return out;
}

// One laid-out child: its style, rectangle and legend.
struct placed {
    std::string style, label;
    int id = 0, kind = 0, x = 0, y = 0, w = 0, h = 0, steps = 0;
};

std::vector<placed> children_of(const std::vector<item>& data)
{
    static const std::map<std::string, style_size> sizes = style_sizes();
    std::vector<placed> out;
    for (const item& e : data) {
        if (e.type != item::BLOCK || e.items.size() < 4 || e.items[0].type != item::NUMBER)
            continue;
        placed p;
        p.id = (int)e.items[0].number;
        p.style = e.items[1].text;
        p.x = (int)e.items[2].number;
        p.y = (int)e.items[3].number;
        if (auto it = sizes.find(p.style); it != sizes.end()) {
            p.kind = it->second.kind;
            p.w = it->second.w;
            p.h = it->second.h;
        }
        if (const item* v = value_of(e.items, 4, "kind"))
            p.kind = (int)v->number;
        if (const item* v = value_of(e.items, 4, "width"))
            p.w = (int)v->number;
        if (const item* v = value_of(e.items, 4, "height"))
            p.h = (int)v->number;
        if (const item* v = value_of(e.items, 4, "steps"))
            p.steps = (int)v->number;
        if (const item* v = value_of(e.items, 4, "label"))
            p.label = v->text;
        out.push_back(p);
    }
    return out;
}

// ---- plates, sockets and scales ----

constexpr int UPPER_BAND = 228, LOWER_BAND = 1968, BAND_HEIGHT = 576;
constexpr int LABEL_SIZE = 52, TITLE_SIZE = 72, NAME_SIZE = 52, COLUMN_SIZE = 44;

void plate(canvas& c, const skin_colours& k)
{
    for (auto& p : c.px)
        p = k.panel;
    for (int i = 0; i < 4; ++i) {
        c.rect(i, i, c.w - 1 - i, i + 1, k.panel_edge);
        c.rect(i, c.h - 2 - i, c.w - 1 - i, c.h - 1 - i, k.panel_edge);
        c.rect(i, i, i + 1, c.h - 1 - i, k.panel_edge);
        c.rect(c.w - 2 - i, i, c.w - 1 - i, c.h - 1 - i, k.panel_edge);
    }
}

void screw(canvas& c, const skin_colours& k, float x, float y)
{
    c.disc(x, y, 11, k.metal_dark);
    c.disc(x, y, 9, k.metal);
    c.stroke(x - 6, y - 2, x + 6, y + 2, 2.5f, k.metal_dark);
}

// An empty socket: a nut round a dark hole. A plugged jack draws its plug
// over it.
void socket(canvas& c, const skin_colours& k, float cx, float cy, float r)
{
    c.disc(cx, cy + 2, r + 2, rgb(0, 0, 0, 0.4f));
    c.disc(cx, cy, r, k.metal_dark);
    c.disc(cx, cy, r - 3, k.metal);
    c.disc(cx, cy, r * 0.45f, rgb(10, 10, 10));
}

// The scale round a dial: 11 marks from 7:30 to 4:30.
void dial_scale(canvas& c, const skin_colours& k, float cx, float cy, float r)
{
    for (int i = 0; i <= 10; ++i) {
        const float a = 1.25f * PI + i * 0.15f * PI;
        const float sx = std::sin(a), sy = -std::cos(a);
        // Small dials get shorter marks, so neighbours' scales stay apart.
        const bool major = i % 5 == 0, small = r < 48;
        const float r0 = r + (small ? 3 : 5), r1 = r + (major ? (small ? 11 : 17) : (small ? 8 : 12));
        c.stroke(cx + sx * r0, cy + sy * r0, cx + sx * r1, cy + sy * r1, major ? 4.0f : 3.0f, k.legend);
    }
}

// Legends below the size of an 11-pixel legend in the fit view of a
// 1280 x 800 window (52 cabinet units), for the report.
bool report = false;
std::string reporting;

// A rectangle of the face that a column's name must keep clear of.
struct box {
    float x0, y0, x1, y1;
};

// How far above its control a legend ends.
float legend_lift(const placed& p) { return p.kind == 3 ? 14.0f : p.kind == 12 ? 36.0f : 4.0f; }

// The largest legend size, up to LABEL_SIZE, that keeps a control's legend
// clear of its neighbours' legends beside it, of the controls above it and
// of the face's edges.
int legend_size(const placed& p, const std::vector<placed>& kids, int face_w, int ceiling)
{
    const float cx = p.x + p.w / 2.0f;
    float room_w = 2 * std::min(cx - 6, face_w - 6 - cx);
    float room_h = (float)(p.y - ceiling);
    for (const placed& q : kids) {
        if (&q == &p || q.kind == 0 || q.kind == 1 || q.kind == 10 || q.kind == 11)
            continue;
        const float qx = q.x + q.w / 2.0f;
        if (!q.label.empty() && std::abs(q.y - p.y) < 60)
            room_w = std::min(room_w, std::abs(qx - cx) - 8);
        if (q.y + q.h <= p.y && q.x < cx + room_w / 2 && q.x + q.w > cx - room_w / 2)
            room_h = std::min(room_h, (float)(p.y - (q.y + q.h)));
    }
    int size = std::min(LABEL_SIZE, (int)((room_h - legend_lift(p) - 2) / 1.16f));
    size = fitting(p.label, std::max(size, 12), (int)room_w);
    if (report && size < LABEL_SIZE)
        std::printf("%s: control %d \"%s\" at %d units\n", reporting.c_str(), p.id, p.label.c_str(), size);
    return size;
}

// The span a name turned to read downward covers across its column,
// relative to the column's middle: from the ends of its descenders (left)
// to the tops of its capitals (right), as `text` places it.
std::pair<float, float> across(const std::string& s, int size)
{
    TTF_Font* f = font_of(size);
    SDL_Surface* raw = f && !s.empty() ? TTF_RenderUTF8_Blended(f, s.c_str(), SDL_Color{255, 255, 255, 255}) : nullptr;
    SDL_Surface* t = raw ? SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    if (raw)
        SDL_FreeSurface(raw);
    if (!t)
        return {0.0f, 0.0f};
    int first = t->h, last = -1;
    for (int y = 0; y < t->h; ++y)
        for (int x = 0; x < t->w; ++x)
            if (static_cast<uint8_t*>(t->pixels)[y * t->pitch + 4 * x + 3]) {
                first = std::min(first, y);
                last = std::max(last, y);
            }
    const float half = t->h / 2.0f;
    SDL_FreeSurface(t);
    return last < 0 ? std::pair{0.0f, 0.0f} : std::pair{half - 1 - last, half - first};
}

// The matrix columns' names, turned to read downward under their band, in
// one size per band: the largest up to COLUMN_SIZE at which every name of
// the band ends clear of the controls, legends and free legends below it,
// and keeps 5 units from its neighbours' names (columns stand 38 units
// apart, so capitals of 0.73 of the size fit, with room for a descender
// only where the neighbour leaves it).
void column_names(canvas& c, const skin_colours& k, const std::vector<placed>& kids,
                  const std::vector<box>& taken)
{
    for (int band : {UPPER_BAND, LOWER_BAND}) {
        const float top = band + BAND_HEIGHT + 4.0f;
        std::vector<std::pair<const placed*, float>> names;  // column, room below the band
        for (const placed& p : kids) {
            if (p.kind != 11 || p.label.empty() || (p.y < 1000) != (band == UPPER_BAND))
                continue;
            const float cx = p.x + p.w / 2.0f;
            float room = c.h - 4 - top;
            for (const box& b : taken)
                if (b.x0 < cx + 18 && b.x1 > cx - 18 && b.y1 > top)
                    room = std::min(room, b.y0 - 8 - top);
            names.emplace_back(&p, room);
        }
        std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first->x < b.first->x; });
        auto fits = [&](int size) {
            for (size_t i = 0; i < names.size(); ++i) {
                const placed& p = *names[i].first;
                if (text_width(p.label, size) > names[i].second)
                    return false;
                if (i == 0)
                    continue;
                const placed& q = *names[i - 1].first;
                if (q.x + q.w / 2.0f + across(q.label, size).second + 5 > p.x + p.w / 2.0f + across(p.label, size).first)
                    return false;
            }
            return true;
        };
        int size = COLUMN_SIZE;
        while (size > 12 && !fits(size))
            --size;
        if (report && !names.empty() && size < COLUMN_SIZE)
            std::printf("%s: column names of the %s band at %d units\n", reporting.c_str(),
                        band == UPPER_BAND ? "upper" : "lower", size);
        for (const auto& [p, room] : names)
            text(c, p->label, p->x + p->w / 2.0f, top, size, k.legend, 1, true);
    }
}

// Legends, scales and sockets of laid-out children, and the names of the
// matrix columns. `taken` holds the free legends the face draws itself.
void dress(canvas& c, const skin_colours& k, const std::vector<placed>& kids, int ceiling,
           std::vector<box> taken = {})
{
    for (const placed& p : kids) {
        if (p.kind == 11)
            continue;
        const float cx = p.x + p.w / 2.0f, cy = p.y + p.h / 2.0f;
        if (p.kind != 0 && p.kind != 1 && p.kind != 10)
            taken.push_back({(float)p.x, (float)p.y, (float)(p.x + p.w), (float)(p.y + p.h)});
        if (p.kind == 3)
            dial_scale(c, k, cx, cy, p.w / 2.0f);
        if (p.kind == 12)  // the step numbers just clear of the bar's tip
            for (int i = 0; i < p.steps; ++i) {
                const float a = 1.25f * PI + i * (7.592182f - 3.926991f) / (float)(p.steps - 1);
                const float sx = std::sin(a), sy = -std::cos(a), r = p.w / 2.0f + 12;
                text(c, std::to_string(i + 1), cx + sx * r, cy + sy * r - 21, 36, k.legend);
            }
        if (p.kind == 6)
            socket(c, k, cx, cy, p.w / 2.0f + 4);
        if (p.label.empty())
            continue;
        const int size = legend_size(p, kids, c.w, ceiling);
        const float y = p.y - legend_lift(p) - size * 1.16f, half = text_width(p.label, size) / 2.0f;
        text(c, p.label, cx, y, size, k.legend);
        taken.push_back({cx - half, y, cx + half, y + size * 1.16f});
    }
    column_names(c, k, kids, taken);
}

void titles(canvas& c, const skin_colours& k, const std::vector<item>& data, float top)
{
    const item* t = section(data, "title");
    if (!t || t->items.size() < 2)
        return;
    c.rounded(14, top, c.w - 14, top + 176, 10, k.accent);
    text(c, t->items[0].text, c.w / 2.0f, top + 10, TITLE_SIZE, k.accent_text);
    const std::string& name = t->items[1].text;
    text(c, name, c.w / 2.0f, top + 98, fitting(name, NAME_SIZE, c.w - 40), k.accent_text);
}

// The free legends of a face; answers where they went.
std::vector<box> free_legends(canvas& c, const skin_colours& k, const std::vector<item>& data)
{
    std::vector<box> drawn;
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i].type == item::WORD && data[i].text == "legend" && data[i + 1].items.size() == 4) {
            const auto& l = data[i + 1].items;
            const float x = (float)l[0].number, y = (float)l[1].number;
            const int size = (int)l[2].number;
            if (size <= 0)
                continue;
            text(c, l[3].text, x, y, size, k.legend, 0);
            drawn.push_back({x, y, x + text_width(l[3].text, size), y + size * 1.16f});
        }
    return drawn;
}

canvas module_face(const skin_colours& k, const std::string& file)
{
    const std::vector<item> data = read_layout(file);
    const item* self = section(data, "self");
    const int w = self && value_of(self->items, 0, "width") ? (int)value_of(self->items, 0, "width")->number : 384;
    canvas c(w, 2688);
    plate(c, k);
    titles(c, k, data, 24);
    // Screws at the top only: the column names fill the strip under the
    // lower band.
    for (float x : {24.0f, w - 24.0f})
        screw(c, k, x, 208.0f);
    // The matrix bands of the cabinet show through.
    for (int band : {UPPER_BAND, LOWER_BAND})
        for (int y = band; y < band + BAND_HEIGHT; ++y)
            for (int x = 0; x < w; ++x)
                c.px[(size_t)y * w + x] = CLEAR;
    reporting = file;
    dress(c, k, children_of(data), UPPER_BAND + BAND_HEIGHT + 100, free_legends(c, k, data));
    return c;
}

const struct {
    const char* png;
    const char* layout;
} FACES[] = {
    {"face-1001.png", "m1001.txt"}, {"face-1002.png", "m1002.txt"}, {"face-1004.png", "m1004.txt"},
    {"face-10042.png", "m10042.txt"}, {"face-1005.png", "m1005.txt"}, {"face-1006.png", "m1006.txt"},
    {"face-1016.png", "m1016.txt"}, {"face-1027.png", "m1027.txt"}, {"face-1033.png", "m1033.txt"},
    {"face-1036.png", "m1036.txt"}, {"face-1046.png", "m1046.txt"}, {"face-1047.png", "m1047.txt"},
    {"face-1050.png", "m1050.txt"}, {"face-1102.png", "m1102.txt"},
};

// A jack panel: its title, a socket and bus number per jack, and the
// numbers of the matrix rows along the edge that meets the modules.
canvas jack_panel(const skin_colours& k, const std::string& file, bool right, bool low)
{
    const std::vector<item> data = read_layout(file);
    canvas c(384, low ? 896 : 900);
    plate(c, k);
    const int first = low ? 21 : 1;
    c.rounded(14, 24, 370, 190, 10, k.accent);
    text(c, "BUSES", 192, 36, NAME_SIZE, k.accent_text);
    text(c, std::to_string(first) + "-" + std::to_string(first + 19), 192, 104, TITLE_SIZE - 8, k.accent_text);
    for (const placed& p : children_of(data)) {
        if (p.kind != 6)
            continue;
        socket(c, k, p.x + p.w / 2.0f, p.y + p.h / 2.0f, p.w / 2.0f + 4);
        text(c, p.label, p.x + p.w / 2.0f, p.y + p.h + 6.0f, 46, k.legend);  // "20" fits the 72-unit pitch
    }
    // Beside the band (the panel starts at cabinet y 128 or 1920): a tick at
    // every row, the numbers of the first, fifth and tenth of each half.
    const int band = low ? 128 + LOWER_BAND - 1920 : UPPER_BAND;
    for (int code = 0; code < 20; ++code) {
        const float y = band + 16 + (code < 10 ? 25 * code : 316 + 25 * (code - 10));
        c.rect(right ? 0 : 364, y - 1, right ? 20 : 383, y + 1, k.legend);
        const int n = code % 10;
        if (n == 0 || n == 4 || n == 9)
            text(c, std::to_string(first + code), right ? 24.0f : 360.0f, y - 26, 44, k.legend, right ? 0 : 2);
    }
    return c;
}

// One octave of keys, 833 x 720: seven white keys of 119 and the black keys
// on the upper row's semitone places.
canvas keys(const skin_colours& k)
{
    canvas c(833, 720, rgb(20, 20, 20));
    for (int i = 0; i < 7; ++i) {
        c.rounded(119 * i + 2, 0, 119 * i + 116, 716, 8, rgb(246, 244, 236));
        c.rect(119 * i + 2, 0, 119 * i + 116, 16, rgb(200, 198, 190));
    }
    for (int s : {1, 3, 6, 8, 10}) {
        const float x0 = 69.4167f * s + 6, x1 = 69.4167f * (s + 1) - 6;
        c.rounded(x0 - 2, 0, x1 + 2, 484, 6, rgb(0, 0, 0, 0.5f));
        c.rounded(x0, 0, x1, 478, 6, rgb(26, 24, 24));
        c.rounded(x0 + 6, 0, x1 - 6, 450, 4, rgb(58, 56, 56));
    }
    (void)k;
    return c;
}

canvas keyboard_left(const skin_colours& k)
{
    const std::vector<item> data = read_layout("m3001.txt");
    canvas c(856, 800);
    plate(c, k);
    std::vector<placed> kids;
    for (const placed& p : children_of(data))
        if (p.x < 856)
            kids.push_back(p);
    reporting = "m3001.txt";
    dress(c, k, kids, 0);
    for (float x : {24.0f, 832.0f})
        for (float y : {24.0f, 776.0f})
            screw(c, k, x, y);
    return c;
}

canvas keyboard_right(const skin_colours& k)
{
    canvas c(877, 800);
    plate(c, k);
    c.rounded(60, 200, 817, 600, 14, k.accent);
    text(c, "3001", 438, 240, TITLE_SIZE + 24, k.accent_text);
    text(c, "KEYBOARD", 438, 360, NAME_SIZE + 12, k.accent_text);
    text(c, "ZELVANE", 438, 470, NAME_SIZE, k.accent_text);
    for (float x : {24.0f, 853.0f})
        for (float y : {24.0f, 776.0f})
            screw(c, k, x, y);
    return c;
}

// The cabinet's cheeks: wood on the left half (left cheek) and on the
// right half (right cheek), 128 x 3616 each.
canvas cheeks(const skin_colours& k)
{
    canvas c(256, 3616);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const int lx = x % 128;
            const float grain = 0.5f + 0.5f * std::sin(lx * 0.37f + std::sin(y * 0.011f + lx * 0.05f) * 3.0f);
            const float t = 0.75f + 0.25f * grain;
            rgba p{k.wood.r * t, k.wood.g * t, k.wood.b * t, 1.0f};
            const float edge = std::min(lx, 127 - lx) < 6 ? 0.7f : 1.0f;
            p.r *= edge;
            p.g *= edge;
            p.b *= edge;
            c.px[(size_t)y * c.w + x] = p;
        }
    return c;
}

// The top rail (rows 0..127) and the matrix band (rows 128..703): the 20
// rows of a column's knob, shaded in fives, with the neutral row between.
canvas band(const skin_colours& k)
{
    // Rectangles run past both sides, so the edge columns are covered too
    // and the band stretched across the cabinet stays even.
    canvas c(32, 1024);
    c.rect(-2, 0, 33, 127, k.metal_dark);
    c.rect(-2, 20, 33, 107, k.metal);
    c.rect(-2, 60, 33, 66, k.metal_dark);
    const int top = 128;
    c.rect(-2, top, 33, top + 575, k.band_back);
    for (int code = 0; code < 20; ++code) {
        const float y = top + 16 + (code < 10 ? 25 * code : 316 + 25 * (code - 10));
        if ((code / 5) % 2 == 0)
            c.rect(-2, y - 12, 33, y + 12, k.band_shade);
        c.rect(-2, y - 1, 33, y, k.band_line);
    }
    const float gap = top + 16 + 268;
    c.rect(-2, gap - 3, 33, gap + 2, k.panel_edge);
    return c;
}

// Shadows: fading down on the left half, fading right on the right half.
canvas shadow(const skin_colours&)
{
    canvas c(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float t = x < 32 ? y / 63.0f : (x - 32) / 31.0f;
            c.px[(size_t)y * 64 + x] = rgb(0, 0, 0, 0.55f * (1.0f - t) * (1.0f - t));
        }
    return c;
}

// The tip's backgrounds in the windows its layout names; the tip writes
// its labels and values into this texture.
canvas tip_art(const skin_colours&)
{
    canvas c(1024, 1024);
    const rgba back = rgb(252, 248, 228), edge = rgb(120, 110, 90);
    for (int y0 : {824, 906, 961}) {
        const int y1 = y0 == 824 ? 904 : y0 + 53;
        c.rect(708, y0, 902, y1, edge);
        c.rect(709, y0 + 1, 901, y1 - 1, back);
    }
    return c;
}

canvas fps_art(const skin_colours&) { return canvas(1024, 1024); }

// A patch requester: its panel (600 x 448) with the title and the frames
// of the two lists and the name; the Cancel, Load and Save buttons as two
// rows of 72 x 28 from row 500; the Browse images' surroundings. The lists,
// the name and the Browse images are drawn in by the program.
canvas requester_art(const skin_colours& k, const char* title)
{
    canvas c(1024, 1024);
    c.rounded(0, 0, 599, 447, 12, k.panel_edge);
    c.rounded(3, 3, 596, 444, 10, k.panel);
    c.rounded(12, 10, 587, 48, 8, k.accent);
    text(c, title, 300, 14, 26, k.accent_text);
    for (float x : {18.0f, 304.0f})
        c.rect(x, 58, x + 257, 401, k.panel_edge);
    c.rect(18, 412, 275, 435, k.panel_edge);
    const char* names[] = {"Cancel", "Load", "Save"};
    for (int b = 0; b < 3; ++b)
        for (int row = 0; row < 2; ++row) {
            const float x = 80.0f * b, y = 500.0f + 28 * row;
            c.rounded(x, y, x + 71, y + 27, 6, k.metal_dark);
            c.rounded(x + 2, y + 2, x + 69, y + 25, 5, row ? k.button_pressed : k.button);
            text(c, names[b], x + 36, y + 4, 17, row ? k.accent_text : k.legend);
        }
    // The rows under the two Browse images show as the button's face.
    c.rect(708, 847, 819, 850, rgb(224, 224, 224));
    c.rect(708, 872, 819, 875, rgb(255, 153, 102));
    return c;
}

// The preferences' texture: the program writes its texts into it; the
// insert, up and down buttons are ours, 48 x 40 at row 700 (pressed at 740).
canvas prefs_art(const skin_colours& k)
{
    canvas c(1024, 1024);
    for (int b = 0; b < 3; ++b)
        for (int row = 0; row < 2; ++row) {
            const float x = 48.0f * b, y = 700.0f + 40 * row;
            c.rounded(x + 1, y + 1, x + 46, y + 38, 6, k.metal_dark);
            c.rounded(x + 3, y + 3, x + 44, y + 36, 5, row ? rgb(255, 153, 102) : rgb(224, 224, 224));
            const rgba ink = rgb(20, 20, 20);
            if (b == 0) {  // insert: an arrow to the right
                c.stroke(x + 12, y + 20, x + 34, y + 20, 4, ink);
                c.stroke(x + 26, y + 12, x + 34, y + 20, 4, ink);
                c.stroke(x + 26, y + 28, x + 34, y + 20, 4, ink);
            } else {  // up and down
                const float d = b == 1 ? -1.0f : 1.0f;
                c.stroke(x + 24, y + 20 - 9 * d, x + 24, y + 20 + 9 * d, 4, ink);
                c.stroke(x + 16, y + 20 - 1 * d, x + 24, y + 20 - 9 * d, 4, ink);
                c.stroke(x + 32, y + 20 - 1 * d, x + 24, y + 20 - 9 * d, 4, ink);
            }
        }
    return c;
}

canvas about_art(const skin_colours&) { return canvas(1024, 1024, rgb(224, 224, 224)); }

canvas load_requester(const skin_colours& k) { return requester_art(k, "LOAD PATCH"); }
canvas save_requester(const skin_colours& k) { return requester_art(k, "SAVE PATCH"); }

canvas splash(const skin_colours& k)
{
    canvas c(600, 300);
    plate(c, k);
    c.rounded(20, 20, 580, 280, 16, k.accent);
    text(c, "ZELVANE", 300, 50, 96, k.accent_text);
    text(c, "VIRTUAL ANALOG", 300, 180, 40, k.accent_text);
    return c;
}

struct texture_art {
    const char* file;
    canvas (*draw)(const skin_colours&);
};

const texture_art ART[] = {
    {"panel.png", panel}, {"dial.png", dial}, {"dial-96.png", dial_96}, {"dial-80.png", dial_80},
    {"dial-64.png", dial_64}, {"dial-56.png", dial_56},   {"scale.png", scale}, {"rotary.png", rotary},
    {"toggle.png", toggle}, {"button.png", button}, {"lever.png", lever}, {"lamp.png", lamp},
    {"jack.png", jack},   {"pins.png", pins},   {"field.png", field}, {"list.png", list},
    {"scroller.png", scroller}, {"switch.png", two_way}, {"litbutton.png", lit_button},
    {"plug.png", plug}, {"keys.png", keys}, {"face-3001.png", keyboard_left},
    {"face-3001-right.png", keyboard_right}, {"cabinet.png", cheeks}, {"band.png", band},
    {"shadow.png", shadow}, {"tip.png", tip_art}, {"fps.png", fps_art}, {"splash.png", splash},
    {"requester.png", load_requester}, {"save-req.png", save_requester},
    {"prefs.png", prefs_art}, {"about.png", about_art},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--report")) {
        std::fprintf(stderr, "usage: zelvane_skins FOLDER [--report]\n");
        return 2;
    }
    report = argc == 3;
    resources = ZELVANE_RESOURCES;
    const std::string font = resources + "/Resources/Font/Zelvane_Sans.ttf";
    if (TTF_Init() == 0)
        font_file = font.c_str();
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
        auto save = [&](const canvas& c, const char* file) {
            const std::string path = folder + "/" + file;
            if (!c.save(path)) {
                std::fprintf(stderr, "zelvane_skins: cannot write %s: %s\n", path.c_str(),
                             SDL_GetError());
                ++failures;
            }
        };
        for (const auto& f : FACES)
            save(module_face(k, f.layout), f.png);
        save(jack_panel(k, "jacks-top-left.txt", false, false), "jacks-top-left.png");
        save(jack_panel(k, "jacks-low-left.txt", false, true), "jacks-low-left.png");
        save(jack_panel(k, "jacks-top-right.txt", true, false), "jacks-top-right.png");
        save(jack_panel(k, "jacks-low-right.txt", true, true), "jacks-low-right.png");
    }
    for (auto& [size, f] : fonts)
        if (f)
            TTF_CloseFont(f);
    fonts.clear();
    if (font_file)
        TTF_Quit();
    return failures ? 1 : 0;
}

// The font, text surfaces and texture uploads.
#include "gui/text.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "gui/gl.h"
#include "gui/vobs.h"

// Null until open_font() succeeds and again after close_font(); the measuring and drawing code
// tests it before each use.
TTF_Font* font_bold_18 = nullptr;

namespace {

constexpr uint32_t R_MASK = 0x00ff0000, G_MASK = 0x0000ff00, B_MASK = 0x000000ff,
                   A_MASK = 0xff000000;

// Draws the text with its left edge at x; nothing for an empty text or
// without a font. The font's line is 21 pixels (ascent 17, descent 4) and
// most rows are 19: in a row lower than the line the text is raised so the
// descent ends on the row's last pixel. The rows it loses on top lie above
// every ASCII glyph (the tallest, brackets and "|", start at the line's
// fourth row), so tails, underscores and carets stay whole.
void draw_text(SDL_Surface* s, const char* text, int x, SDL_Color colour)
{
    if (!s || !text || !*text || !font_bold_18)
        return;
    SDL_Surface* t = TTF_RenderUTF8_Blended(font_bold_18, text, colour);
    if (!t)
        return;
    // The y may be negative, in which case the blit clips the rows above the surface. SDL ignores
    // the width and height of a destination rectangle.
    SDL_Rect at = {x, text_top(s->h), t->w, t->h};
    SDL_BlitSurface(t, nullptr, s, &at);
    SDL_FreeSurface(t);
}

// Negative when the text is wider than the surface, which cuts both ends alike: a 140 pixel text
// on 100 pixels starts at -20.
int centred(const SDL_Surface* s, const char* text) { return (s->w - text_width(text)) / 2; }

}  // namespace

void open_font()
{
    if (TTF_Init() != 0) {
        SDL_Log("Couldn't initialize TTF: %s\n", SDL_GetError());
        return;
    }
    font_bold_18 = TTF_OpenFont(FONT_FILE, FONT_POINTS);
    if (!font_bold_18)
        SDL_Log("*** font %s not opened: %s ***", FONT_FILE, SDL_GetError());
}

void close_font()
{
    // The font has to be closed while the library is still initialised, so this comes before
    // TTF_Quit(). Clearing the pointer afterwards turns later text calls into no-ops.
    if (font_bold_18)
        TTF_CloseFont(font_bold_18);
    font_bold_18 = nullptr;
    if (TTF_WasInit())
        TTF_Quit();
}

SDL_Surface* make_surface(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    SDL_Surface* s = SDL_CreateRGBSurface(0, width, height, 32, R_MASK, G_MASK, B_MASK, A_MASK);
    if (!s) {
        SDL_Log("SDL_CreateRGBSurface() failed: %s", SDL_GetError());
        return nullptr;
    }
    const uint32_t pixel = SDL_MapRGBA(s->format, r, g, b, a);
    // SDL creates the surface zero-filled, so a pixel value of 0 needs no fill.
    if (pixel != 0)
        SDL_FillRect(s, nullptr, pixel);
    return s;
}

void update_texture(uint32_t texture, int x, int y, SDL_Surface* s)
{
    if (!s)
        return;
    texture_ready(texture);
    // Bound ahead of the range check, so the texture stays bound even when the region is refused.
    glBindTexture(GL_TEXTURE_2D, texture);
    // A region may touch the edge: x = 1000 with a width of 24 ends exactly at 1024 and is
    // accepted.
    if (x < 0 || y < 0 || x + s->w > TEXTURE_SIZE || y + s->h > TEXTURE_SIZE) {
        SDL_Log("*** text region %d,%d %dx%d outside the texture ***", x, y, s->w, s->h);
        return;
    }
    // GL counts the row length in pixels while the pitch is in bytes, 4 to a pixel. The setting is
    // global to the context, so it is put back to 0 or it would skew later uploads.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, s->pitch / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, s->w, s->h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    s->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

uint32_t make_texture(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    SDL_Surface* s = make_surface(TEXTURE_SIZE, TEXTURE_SIZE, r, g, b, a);
    if (!s)
        return 0;
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, s->w, s->h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 s->pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The minifying filter reads mipmaps, and without a full chain the texture would be
    // incomplete. The levels are made from level 0, so this must follow the upload.
    glGenerateMipmap(GL_TEXTURE_2D);
    SDL_FreeSurface(s);
    return t;
}

void free_texture(uint32_t texture)
{
    // The 0 that make_texture() returns on failure may be passed here, as GL ignores that name.
    GLuint t = texture;
    glDeleteTextures(1, &t);
}

void render_text(SDL_Surface* s, const char* text) { draw_text(s, text, 0, PLAIN_TEXT); }

void render_color_text(SDL_Surface* s, const char* text, SDL_Color colour)
{
    draw_text(s, text, 0, colour);
}

void render_black_text(SDL_Surface* s, const char* text) { draw_text(s, text, 0, BLACK_TEXT); }

void render_black_text_at(SDL_Surface* s, const char* text, int x)
{
    draw_text(s, text, x, BLACK_TEXT);
}

void render_black_text_center(SDL_Surface* s, const char* text)
{
    render_color_text_center(s, text, BLACK_TEXT);
}

void render_color_text_center(SDL_Surface* s, const char* text, SDL_Color colour)
{
    // centred() reads the surface's width, so null has to be caught before draw_text() would do
    // it.
    if (s)
        draw_text(s, text, centred(s, text), colour);
}

int render_black_text_right(SDL_Surface* s, const char* text)
{
    return render_color_text_right(s, text, BLACK_TEXT);
}

int render_color_text_right(SDL_Surface* s, const char* text, SDL_Color colour)
{
    const int w = text_width(text);
    // Leaves one pixel free on the right: a 30 pixel text on a 100 pixel surface starts at 69 and
    // covers columns 69 to 98. The width is returned even without a surface.
    if (s)
        draw_text(s, text, s->w - w - 1, colour);
    return w;
}

int text_top(int row_height)
{
    const int line = font_bold_18 ? TTF_FontHeight(font_bold_18) : 0;
    // A line of 21 in a row of 19 gives -2, and in a row of 24 gives 0. Without a font the line
    // counts as 0, so the result is 0 for ordinary heights.
    return row_height < line ? row_height - line : 0;
}

int text_width(const char* text)
{
    int w = 0;
    if (font_bold_18 && text && *text && TTF_SizeUTF8(font_bold_18, text, &w, nullptr) != 0)
        w = 0;
    return w;
}

int text_width_n(const char* text, size_t n)
{
    if (!text || n == 0)
        return 0;
    char piece[1024];  // field texts are far shorter: no allocation per frame
    // The buffer also needs room for the terminator, so at most 1023 bytes take the short way.
    if (n >= sizeof piece)
        return text_width(std::string(text, n).c_str());
    // The copy exists to end the piece with a zero. Exactly n bytes are read, so n must not exceed
    // the text's length.
    std::memcpy(piece, text, n);
    piece[n] = 0;
    return text_width(piece);
}

void fill_rect(SDL_Surface* s, int x, int y, int w, int h, uint32_t argb)
{
    if (!s || w <= 0 || h <= 0)
        return;
    SDL_Rect r = {x, y, w, h};
    // The fill overwrites pixels instead of blending, alpha included, so a value of 0 clears the
    // area. The value is used raw and relies on the masks from make_surface().
    SDL_FillRect(s, &r, argb);
}

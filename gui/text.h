// Text on screen: the one font, 32-bit surfaces the text is drawn into, and
// their upload into a region of a 1024 x 1024 GL texture that a vob shows
// through its texture window.
//
// Surfaces are 32 bits per pixel with red mask 0xff0000, green 0xff00, blue
// 0xff and alpha 0xff000000, so fill colours read 0xAARRGGBB; uploads use
// GL_BGRA with GL_UNSIGNED_INT_8_8_8_8_REV, the same memory order.
//
// Without a font (it failed to open) every text is 0 pixels wide and
// nothing is drawn.
#pragma once

#include <SDL2/SDL_pixels.h>
#include <SDL2/SDL_ttf.h>

#include <cstdint>

struct SDL_Surface;

// Relative to the working directory.
constexpr const char* FONT_FILE = "Resources/Font/Zelvane_Sans.ttf";
constexpr int FONT_POINTS = 18;
constexpr int TEXTURE_SIZE = 1024;

constexpr SDL_Color PLAIN_TEXT = {238, 238, 238, 255};
constexpr SDL_Color BLACK_TEXT = {0, 0, 0, 255};

extern TTF_Font* font_bold_18;

void open_font();
void close_font();

// A surface filled with (r, g, b, a), or left cleared when that pixel value
// is 0; null (logged) on failure.
SDL_Surface* make_surface(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// Replaces the surface-sized rectangle at (x, y) of the texture's level 0;
// the texture stays bound. A rectangle reaching outside the texture is
// refused with a log line.
void update_texture(uint32_t texture, int x, int y, SDL_Surface* surface);
// A 1024 x 1024 texture of one colour, or 0 (logged).
uint32_t make_texture(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void free_texture(uint32_t texture);

// The y at which text is drawn into a row `row_height` pixels high: 0 when
// the font's line fits, else raised so the line's bottom is the row's.
int text_top(int row_height);

// Text into a surface at y = text_top(surface height), clipped to the
// surface.
void render_text(SDL_Surface* s, const char* text);
void render_color_text(SDL_Surface* s, const char* text, SDL_Color colour);
void render_black_text(SDL_Surface* s, const char* text);
void render_black_text_at(SDL_Surface* s, const char* text, int x);
void render_black_text_center(SDL_Surface* s, const char* text);
void render_color_text_center(SDL_Surface* s, const char* text, SDL_Color colour);
// These two return the text's width.
int render_black_text_right(SDL_Surface* s, const char* text);
int render_color_text_right(SDL_Surface* s, const char* text, SDL_Color colour);
int text_width(const char* text);
// Width of the first n bytes of the text.
int text_width_n(const char* text, size_t n);
// Fills a rectangle of the surface with 0xAARRGGBB.
void fill_rect(SDL_Surface* s, int x, int y, int w, int h, uint32_t argb);

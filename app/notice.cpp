/*
 * Keeps one message as plain text and turns it into pixels only when a frame is drawn. show_notice
 * stores the string and raises two flags without touching GL. render_notice then makes the texture
 * on first need, uploads the text once, starts the clock and draws the box on later frames until
 * the time runs out. free_notice returns to the unprepared state.
 */
#include "app/notice.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "gui/text.h"
#include "gui/vob.h"
#include "gui/vobs.h"

namespace {

constexpr uint32_t NOTICE_BACKGROUND = 0xff5a1010;  // a dark red that the cabinet does not use
constexpr SDL_Color NOTICE_TEXT = {255, 238, 200, 255};

std::string text;
uint32_t shown_at = 0;
bool due = false;     // a text waits to be drawn into the texture
bool showing = false;
vob box{};            // prepared with the first notice drawn
// Nonzero once prepare() has succeeded, so it also marks the box as ready.
uint32_t texture = 0;

bool prepare()
{
    if (texture)
        return true;
    texture = make_texture(0, 0, 0, 0);
    if (!texture)
        return false;
    box = vob{};
    box.kind = VOB_BOX;
    box.x = NOTICE_X;
    box.y = NOTICE_Y;
    box.width = NOTICE_WIDTH;
    box.height = NOTICE_HEIGHT;
    box.tex_width = NOTICE_WIDTH;
    box.tex_height = NOTICE_HEIGHT;
    box.shader = 1;  // the plain textured box
    make_vob(&box);
    box.texture = texture;
    return true;
}

void draw_text_into_texture()
{
    SDL_Surface* s = make_surface(NOTICE_WIDTH, NOTICE_HEIGHT, 0, 0, 0, 0);
    if (!s)
        return;
    fill_rect(s, 0, 0, NOTICE_WIDTH, NOTICE_HEIGHT, NOTICE_BACKGROUND);
    // At 984 by 22 pixels, placed at 8,1, the line keeps a border of background around the text.
    SDL_Surface* line = make_surface(NOTICE_WIDTH - 16, NOTICE_HEIGHT - 2, 0, 0, 0, 0);
    if (line) {
        fill_rect(line, 0, 0, line->w, line->h, NOTICE_BACKGROUND);
        render_color_text(line, text.c_str(), NOTICE_TEXT);
        SDL_Rect at{8, 1, line->w, line->h};
        SDL_BlitSurface(line, nullptr, s, &at);
        SDL_FreeSurface(line);
    }
    update_texture(texture, 0, 0, s);
    SDL_FreeSurface(s);
}

}  // namespace

void show_notice(const std::string& t)
{
    text = t;
    std::fprintf(stderr, "zelvane: %s\n", t.c_str());
    std::fflush(stderr);
    due = true;
    showing = true;
    shown_at = 0;  // counted from the first frame that draws it
}

void end_notice(const std::string& t)
{
    if (showing && text == t) {
        showing = false;
        due = false;
    }
}

const std::string& notice_text()
{
    // Static, so the returned reference stays valid after the call.
    static const std::string none;
    return showing ? text : none;
}

void render_notice()
{
    if (!showing)
        return;
    // The unsigned difference survives a wrap of the tick count: from 0xFFFFFF00 to 0x100 is 512
    // ms. At exactly NOTICE_MS the notice is still drawn.
    const uint32_t now = SDL_GetTicks();
    if (due) {
        // On failure due stays set, so the next frame tries again and the display time has not
        // begun.
        if (!prepare())
            return;
        draw_text_into_texture();
        due = false;
        shown_at = now;
    } else if (now - shown_at > NOTICE_MS) {
        showing = false;
        return;
    }
    render_box(&box, 0, 0);
}

void free_notice()
{
    if (texture)
        free_texture(texture);
    texture = 0;
    box = vob{};
    showing = false;
    due = false;
}

// The control tip, the frame counter and the splash.
#include "gui/tip.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>

#include "engine/controls.h"
#include "gui/display.h"
#include "gui/field.h"
#include "gui/text.h"
#include "gui/vobs.h"

// Builds, fills, places and draws three panels kept in global records. Modules reach the tip
// through tip_hooks: the control's position goes into tip.x and tip.y, set_tip_labels decides
// which rows are visible and how high the tip is, and place_tip turns the position into window
// pixels. Row visibility is the shared state from which update_tip_coords and render_tip both pick
// the background, so labels must be set before placing and drawing. Key events pass through
// tip_engage to the focal field.
vob tip;
int tip_active = 0;
vob fps;
vob splash;

namespace {

// Static storage, so the rows' text pointers are never freed. Row 2 starts at 256 * (2 - 1) = 256
// and has bytes 256 to 511, terminator included.
char tip_texts[TIP_ROWS * TIP_ROW_SIZE];  // row k at TIP_ROW_SIZE * (k - 1)
char fps_text[FPS_TEXT_SIZE];

struct fps_smoothing {
    float ticks;       // smoothed milliseconds per frame
    float show_ticks;  // the value shown
    int n;             // frames since show_ticks was last updated
    uint32_t last_tick;
} smoothing;

// The label rows of the backgrounds' texture: the three-row tip's labels,
// the two-row tip's, the one-row tip's.
constexpr int LABEL_V3[3] = {828, 855, 882};
constexpr int LABEL_V2[2] = {910, 937};
constexpr int LABEL_V1 = 965;

vob* child(vob& panel, int i) { return &panel.children[i]; }
vob* row(int k) { return child(tip, k); }

// A panel with `count` children in an array of count + 1 records, laid out
// from `file` and prepared; the children start hidden unless `shown`.
void build_panel(vob& p, uint32_t count, const char* file, bool shown)
{
    p = vob{};
    p.kind = VOB_PANEL;
    p.capacity = count + 1;
    p.count = count;
    p.children = new vob[count + 1]();
    // The layout writes texture and shader indices that prepare_children turns into handles, so it
    // runs first. Preparing a child also sets its visible to 1, which is why the hiding loop comes
    // last.
    layout_container(&p, file);
    prepare_children(&p, false);
    if (!shown)
        for (uint32_t i = 1; i <= count; ++i)
            p.children[i].visible = 0;
}

void set_row(int k, const char* text)
{
    // A null text empties the row; one longer than 255 bytes is cut.
    std::snprintf(row(k)->field.text, TIP_ROW_SIZE, "%s", text ? text : "");
}

// The label scratch image uploaded into one background's texture.
void upload_label(SDL_Surface* label, int background, int v)
{
    const uint32_t t = child(tip, background)->texture;
    if (t)
        update_texture(t, TIP_LABEL_U, v, label);
}

void blank(SDL_Surface* label) { fill_rect(label, 0, 0, label->w, label->h, FIELD_WHITE); }

void hide_row(int k)
{
    hide(row(k));
    row(k)->visible = 0;
}

// A null validator is allowed: Return then just ends the editing.
void set_validator(int k, validator_fn v)
{
    if (tip.children)
        row(k)->field.validator = v;
}

void end_editing()
{
    unfocus();
    tip_active = 0;
    SDL_StopTextInput();
}

}  // namespace

// ---- the control tip ----

// The tip and the frame counter are hidden at start: their textures are
// read when first drawn or written, or between frames, not before the first
// cabinet frame.
void make_control_tip()
{
    load_textures_when_used(true);
    build_panel(tip, TIP_CHILDREN, "control-tip.txt", false);
    load_textures_when_used(false);
    tip.engage = tip_engage;
    // The three rows point at this one surface, which is why free_control_tip releases it once,
    // through row 1.
    SDL_Surface* s = make_surface(TIP_ROW_WIDTH, TIP_ROW_HEIGHT, 0, 0, 0, 255);
    for (int k = 1; k <= TIP_ROWS; ++k) {
        vob* r = row(k);
        r->field.surface = s;
        r->field.text = &tip_texts[TIP_ROW_SIZE * (k - 1)];
        r->field.text[0] = 0;
        r->field.align = 1;
    }
    tip.visible = 0;
    tip_active = 0;
    tip_hooks.get_pos = tip_get_pos_of;
    tip_hooks.set_tip_labels = set_tip_labels;
    tip_hooks.set_tip1 = set_tip1;
    tip_hooks.set_tip2 = set_tip2;
    tip_hooks.tip_set_validator1 = tip_set_validator1;
    tip_hooks.tip_set_validator2 = tip_set_validator2;
}

void free_control_tip()
{
    tip_hooks = {};
    if (!tip.children)
        return;
    // The focal vob may be a row about to be deleted, recognised by the parent prepare_children
    // gave it; the pointer would dangle if kept.
    if (view.focal_vob && view.focal_vob->parent == &tip)
        view.focal_vob = nullptr;
    SDL_FreeSurface(row(1)->field.surface);
    free_container(&tip);
    tip.visible = 0;
    tip_active = 0;
}

void tip_get_pos_of(vob* control) { get_pos(control, &tip.x, &tip.y); }

// The last label given sets the layout: l3 means three rows, else l2 means two, else one. One
// scratch image serves every label, so each is uploaded before the image is blanked for the next.
// With ("Hz", "dB", null), "Hz" goes to 910, "dB" to 937, and the height becomes 54.
void set_tip_labels(const char* l1, const char* l2, const char* l3)
{
    if (!tip.children)
        return;
    SDL_Surface* label = make_surface(TIP_LABEL_WIDTH, TIP_ROW_HEIGHT, 0, 0, 0, 255);
    if (!label)
        return;
    blank(label);
    if (l1) {
        render_black_text(label, l1);
        row(1)->visible = 1;
    } else {
        hide_row(1);
    }
    if (l3) {
        upload_label(label, TIP_BACK3, LABEL_V3[0]);
        blank(label);
        if (l2) {
            render_black_text(label, l2);
            row(2)->visible = 1;
        } else {
            hide_row(2);
        }
        upload_label(label, TIP_BACK3, LABEL_V3[1]);
        blank(label);
        render_black_text(label, l3);
        tip.height = TIP_HEIGHT_THREE;
        row(3)->visible = 1;
        upload_label(label, TIP_BACK3, LABEL_V3[2]);
    } else if (l2) {
        upload_label(label, TIP_BACK2, LABEL_V2[0]);
        blank(label);
        render_black_text(label, l2);
        row(2)->visible = 1;
        upload_label(label, TIP_BACK2, LABEL_V2[1]);
        blank(label);
        hide_row(3);
        tip.height = TIP_HEIGHT;
        // The image is blank by now, so this wipes the third label of the three-row background.
        upload_label(label, TIP_BACK3, LABEL_V3[2]);
    } else {
        upload_label(label, TIP_BACK1, LABEL_V1);
        blank(label);
        hide_row(2);
        hide_row(3);
        tip.height = TIP_HEIGHT;
        upload_label(label, TIP_BACK3, LABEL_V3[2]);
    }
    SDL_FreeSurface(label);
}

void set_tip1(const char* text)
{
    if (tip.children)
        set_row(1, text);
}

void set_tip2(const char* text)
{
    if (tip.children)
        set_row(2, text);
}

void set_tip3(const char* text)
{
    if (tip.children)
        set_row(3, text);
}

void tip_set_validator1(validator_fn v) { set_validator(1, v); }
void tip_set_validator2(validator_fn v) { set_validator(2, v); }
void tip_set_validator3(validator_fn v) { set_validator(3, v); }

void show_tip(vob* control)
{
    tip.parent = control;
    tip.visible = 1;
}

void hide_tip()
{
    tip_active = 0;
    tip.visible = 0;
}

// tip.x and tip.y go in as cabinet coordinates and come out as window pixels, so the position must
// be put in afresh before each call. With tips_on false the tip is still placed, but its
// visibility stays as it was.
void place_tip(const display* d, vob* control, bool tips_on)
{
    int32_t x = tip.x, y = tip.y;
    cabinet2screen_coords(d, &x, &y);
    if (x < TIP_MARGIN)
        x = TIP_MARGIN;
    // In a window 800 wide, a tip 200 wide at x 650 would overrun by 50, so x becomes 800 - 20 -
    // 200 = 580. Coming after the left test, this one wins when the window is too narrow for both
    // margins.
    if (d->win_width - (float)x - (float)tip.width < (float)TIP_MARGIN)
        x = (int32_t)(d->win_width - (float)TIP_MARGIN - (float)tip.width);
    y -= tip.height;
    if (y < TIP_MARGIN) {
        // With y 50 and height 54 the tip would start at -4, so the 54 is added back. A control 30
        // high at a win_width / view_width of 0.5 covers 15 pixels, giving y = 65.
        const float below = (float)control->height * d->win_width / d->view_width;
        y = (int32_t)((float)(y + tip.height) + below);
    }
    tip.x = x;
    tip.y = y;
    update_tip_coords();
    if (tips_on)
        show_tip(control);
}

// Moves the backgrounds in use, not the rows. A second box gets the shadow offset on both axes:
// (104, 64) for a tip at (100, 60).
void update_tip_coords()
{
    if (!tip.children)
        return;
    auto put = [](int i, int32_t dx) {
        child(tip, i)->x = tip.x + dx;
        child(tip, i)->y = tip.y + dx;
    };
    if (row(3)->visible) {
        put(TIP_BACK3, 0);
    } else if (row(2)->visible) {
        put(TIP_BACK2, 0);
        put(TIP_BACK2 + 1, TIP_SHADOW);
    } else {
        put(TIP_BACK1, 0);
        put(TIP_BACK1 + 1, TIP_SHADOW);
    }
}

// Tests the rows in the same order as update_tip_coords, so the boxes drawn are the ones it
// placed. tip.visible is not consulted here.
void render_tip()
{
    if (!tip.children)
        return;
    show(row(1));
    if (row(3)->visible) {
        show(row(2));
        show(row(3));
        render_box(child(tip, TIP_BACK3), 0, 0);
    } else if (row(2)->visible) {
        show(row(2));
        render_box(child(tip, TIP_BACK2), 0, 0);
        render_box(child(tip, TIP_BACK2 + 1), 0, 0);
    } else {
        render_box(child(tip, TIP_BACK1), 0, 0);
        render_box(child(tip, TIP_BACK1 + 1), 0, 0);
    }
}

int tip_engage(void*, int action, SDL_Event* e)
{
    if (action != ENGAGE_KEY || !e || !tip.children)
        return 0;
    vob* f = view.focal_vob;
    if (e->type == SDL_TEXTINPUT) {
        if (!f)
            return 0;
        char* t = e->text.text;
        // Converts the event's own buffer in place. The cast is needed because toupper is
        // undefined for negative values, which bytes above 127 become where char is signed.
        for (size_t i = 0; i < sizeof e->text.text && t[i]; ++i)
            t[i] = (char)std::toupper((unsigned char)t[i]);
        Field_insert(f, t, TIP_ROW_SIZE);
        return 0;
    }
    if (e->type != SDL_KEYDOWN)
        return 0;
    const SDL_Keycode key = e->key.keysym.sym;
    const bool shift = (keymod & KEYMOD_SHIFT) != 0;
    switch (key) {
    case SDLK_RETURN:
        // The first Return focuses the lowest-numbered visible row; if there is none, tip_active
        // stays 0.
        if (!tip_active) {
            for (int k = 1; k <= TIP_ROWS; ++k)
                if (row(k)->visible) {
                    focus(row(k));
                    tip_active = 1;
                    SDL_StartTextInput();
                    break;
                }
        } else {
            // Runs before end_editing, while the field still has the focus, and covers the focal
            // field alone.
            if (f && f->field.validator)
                f->field.validator(f);
            end_editing();
        }
        break;
    case SDLK_ESCAPE:
        if (tip_active)
            end_editing();
        break;
    case SDLK_TAB:
        if (f)
            focus(shift ? back_field(f) : next_field(f));
        break;
    case SDLK_BACKSPACE:
        if (f)
            Field_backspace(f);
        break;
    case SDLK_DELETE:
        if (f)
            Field_delete(f);
        break;
    case SDLK_LEFT:
    case SDLK_RIGHT:
    case SDLK_UP:
    case SDLK_DOWN:
        if (f) {
            if (shift)
                Field_change_selection(f, key);
            else
                Field_navigate(f, key);
        }
        break;
    case SDLK_HOME:
    case SDLK_END:
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
        if (f && shift)
            Field_change_selection(f, key);
        break;
    default:
        break;
    }
    return 0;
}

// ---- the frame counter ----

void make_fps()
{
    load_textures_when_used(true);
    build_panel(fps, 2, "fps.txt", false);
    load_textures_when_used(false);
    vob* text = child(fps, 1);
    text->field.surface = make_surface(FPS_WIDTH, FPS_HEIGHT, 0, 0, 0, 0);
    text->field.text = fps_text;
    fps_text[0] = 0;
    text->field.align = 0;
    fps.visible = 0;
    smoothing = {};
}

void free_fps()
{
    if (!fps.children)
        return;
    SDL_FreeSurface(child(fps, 1)->field.surface);
    free_container(&fps);
    fps.visible = 0;
}

float fps_at(uint32_t now)
{
    // Unsigned subtraction survives the wrap of the tick counter: last 0xFFFFFFFB and now 5 give
    // 10.
    const float d = (float)(now - smoothing.last_tick);
    smoothing.last_tick = now;
    // With ticks at 16, a 36 ms frame gives 15.2 + 1.8 = 17, so one slow frame moves the value
    // only a little.
    smoothing.ticks = 0.95f * smoothing.ticks + 0.05f * d;
    if (++smoothing.n > 29) {
        smoothing.show_ticks = smoothing.ticks;
        smoothing.n = 0;
    }
    return 1000.0f / smoothing.show_ticks;
}

float get_fps() { return fps_at(SDL_GetTicks()); }

void render_fps(float f)
{
    if (!fps.children)
        return;
    std::snprintf(fps_text, sizeof fps_text, "FPS: %.1f", (double)f);
    View_set_transparent_background();
    show(child(fps, 1));
    render_box(child(fps, 2), 0, 0);
    View_reset_background();
}

// ---- the splash ----

void make_splash()
{
    build_panel(splash, 1, "splash.txt", true);
    splash.visible = 1;
}

void render_splash() { render_vob(&splash, 0, 0); }

// Needs no guard: deleting null arrays does nothing.
void free_splash() { free_container(&splash); }

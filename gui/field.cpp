// Text fields and the view state.
#include "gui/field.h"

#include <SDL2/SDL.h>

#include <cstring>

#include "gui/text.h"

view_state view;

namespace {

int32_t text_length(const vob* f) { return f->field.text ? (int32_t)std::strlen(f->field.text) : 0; }

// The caret and the selection's far end kept inside the text, so a text
// changed behind the view's back cannot send an edit outside the buffer.
int32_t bounded_view(const vob* f)
{
    const int32_t n = text_length(f);
    // The caret is clamped first because the selection limits are computed from it. If the text
    // shrank to 3 bytes while caret was 8 and select_length -8, the caret becomes 3 and the
    // selection -3.
    if (view.caret < 0)
        view.caret = 0;
    if (view.caret > n)
        view.caret = n;
    if (view.caret + view.select_length < 0)
        view.select_length = -view.caret;
    if (view.caret + view.select_length > n)
        view.select_length = n - view.caret;
    return n;
}

void upload(vob* f) { update_texture(f->texture, f->tex_u, f->tex_v, f->field.surface); }

// Fills the surface white and draws the text right-aligned; returns x0,
// where the text starts.
int right_aligned(vob* f)
{
    SDL_Surface* s = f->field.surface;
    fill_rect(s, 0, 0, s->w, s->h, FIELD_WHITE);
    const char* t = f->field.text ? f->field.text : "";
    // One pixel stays free on the right, so a caret after the last character falls in column w -
    // 1. Text wider than the surface gives a negative x0 and loses its beginning.
    const int x0 = s->w - text_width(t) - 1;
    render_black_text_at(s, t, x0);
    return x0;
}

}  // namespace

void init_View()
{
    view = {};
    view.bg_color = FIELD_WHITE;
}

void View_set_transparent_background() { view.bg_color = 0; }
void View_reset_background() { view.bg_color = FIELD_WHITE; }

void show(vob* f)
{
    if (!f)
        return;
    if (f != view.focal_vob)
        Field_update(f);
    else if (view.select_length != 0)
        Field_update_right_select(f);
    else
        Field_update_right_caret(f);
}

void hide(vob* f)
{
    if (f)
        Field_hide(f);
}

void focus(vob* f)
{
    vob* old = view.focal_vob;
    // Cleared before show(old), which would otherwise draw the old field with a caret instead of
    // as unfocused.
    view.focal_vob = nullptr;
    view.caret = 0;
    view.select_length = 0;
    show(old);
    if (f) {
        view.focal_vob = f;
        // Sets just the caret and selection; the newly focused field has to be shown afterwards
        // for the highlight to appear.
        Field_select_all(f);
    }
}

void unfocus() { focus(nullptr); }

namespace {

// Steps from the field through its siblings by `step` (+1 or -1), wrapping
// within children 1..capacity - 1, until a visible field or the field itself.
vob* step_field(vob* f, int step)
{
    vob* p = f ? f->parent : nullptr;
    if (!p || !p->children || p->capacity < 2)
        return f;
    // The index comes from the field's place in the parent's child array, where slot 0 is not
    // used. A field outside 1..last is returned unchanged.
    const int64_t last = (int64_t)p->capacity - 1;
    int64_t i = f - p->children;
    if (i < 1 || i > last)
        return f;
    // Ends at the latest when it comes back to f, which lies within the range. With capacity 4, a
    // step of +1 from child 3 goes to 4, past the last index 3, and wraps to 1.
    for (;;) {
        i += step;
        if (i > last)
            i = 1;
        if (i < 1)
            i = last;
        vob* c = &p->children[i];
        if (c == f || (c->visible && c->kind == VOB_FIELD)) {
            // The caret and selection still hold the previous field's values; bounded_view limits
            // them to the new text when that field is next drawn or edited.
            view.focal_vob = c;
            return c;
        }
    }
}

}  // namespace

vob* next_field(vob* f) { return step_field(f, 1); }
vob* back_field(vob* f) { return step_field(f, -1); }

void Field_update(vob* f)
{
    SDL_Surface* s = f->field.surface;
    if (!s)
        return;
    fill_rect(s, 0, 0, s->w, s->h, view.bg_color);
    const char* t = f->field.text;
    // An align value other than 0 or 1 leaves just the background.
    if (t && *t) {
        if (f->field.align == 0)
            render_black_text(s, t);
        else if (f->field.align == 1)
            render_black_text_right(s, t);
    }
    upload(f);
}

// Blanks the picture only; the text buffer and the focus are kept.
void Field_hide(vob* f)
{
    SDL_Surface* s = f->field.surface;
    if (!s)
        return;
    fill_rect(s, 0, 0, s->w, s->h, FIELD_WHITE);
    upload(f);
}

void Field_update_right_caret(vob* f)
{
    SDL_Surface* s = f->field.surface;
    if (!s)
        return;
    // Must precede the width measurement, which takes view.caret as a byte count into the text.
    bounded_view(f);
    const int x0 = right_aligned(f);
    fill_rect(s, x0 + text_width_n(f->field.text, (size_t)view.caret), 0, 1, s->h, CARET_COLOR);
    upload(f);
}

void Field_update_right_select(vob* f)
{
    SDL_Surface* s = f->field.surface;
    if (!s)
        return;
    const int32_t n = bounded_view(f);
    const char* t = f->field.text ? f->field.text : "";
    const int32_t a = view.caret, b = view.caret + view.select_length;
    // The selection may run either way from the caret. For "abcdef" with caret 4 and select_length
    // -2, lo is 2 and hi is 4, so the pieces are "ab", "cd" and "ef".
    const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    const int x0 = s->w - text_width(t) - 1;
    fill_rect(s, 0, 0, x0, s->h, FIELD_WHITE);
    int x = x0;
    // Each piece: its background, then its text in black.
    auto piece = [&](int32_t from, int32_t to, uint32_t bg) {
        char buf[1024];
        const size_t len = (size_t)(to - from);
        const int w = text_width_n(t + from, len);
        fill_rect(s, x, 0, w, s->h, bg);
        // A piece of 1024 bytes or more gets its background but no text; x still advances, so the
        // next piece keeps its place.
        if (len < sizeof buf) {
            std::memcpy(buf, t + from, len);
            buf[len] = 0;
            render_black_text_at(s, buf, x);
        }
        x += w;
    };
    if (lo > 0)
        piece(0, lo, FIELD_WHITE);
    piece(lo, hi, SELECTION_COLOR);
    if (hi < n)
        piece(hi, n, FIELD_WHITE);
    // The column that right alignment keeps free lies outside the pieces, so an old caret there
    // has to be cleared separately.
    fill_rect(s, s->w - 1, 0, 1, s->h, FIELD_WHITE);
    upload(f);
}

void Field_navigate(vob* f, SDL_Keycode key)
{
    const int32_t n = bounded_view(f);
    // With a selection, left and right collapse it to that side instead of moving by one byte.
    // Caret 5 with select_length -3 goes to 2 on left and stays at 5 on right.
    switch (key) {
    case SDLK_LEFT:
        if (view.select_length == 0) {
            if (view.caret > 0)
                --view.caret;
        } else if (view.select_length < 0) {
            view.caret += view.select_length;
        }
        break;
    case SDLK_RIGHT:
        if (view.select_length == 0) {
            if (view.caret < n)
                ++view.caret;
        } else if (view.select_length > 0) {
            view.caret += view.select_length;
        }
        break;
    case SDLK_DOWN:
        view.caret = n;
        break;
    case SDLK_UP:
        view.caret = 0;
        break;
    default:
        break;
    }
    // Any key ends the selection, including ones the switch does not handle.
    view.select_length = 0;
}

// The caret is the fixed end, and caret + select_length is the end that moves, staying within
// 0..n.
void Field_change_selection(vob* f, SDL_Keycode key)
{
    const int32_t n = bounded_view(f);
    switch (key) {
    case SDLK_LEFT:
        if (view.select_length - 1 >= -view.caret)
            --view.select_length;
        break;
    case SDLK_RIGHT:
        if (view.caret + view.select_length + 1 <= n)
            ++view.select_length;
        break;
    case SDLK_UP:
    case SDLK_PAGEUP:
        view.select_length = -view.caret;
        break;
    case SDLK_DOWN:
    case SDLK_PAGEDOWN:
        view.select_length = n - view.caret;
        break;
    case SDLK_HOME:
        // Moves the fixed end to the right side first, so that what was selected remains selected.
        // With caret 3 and select_length 4, home gives caret 7 and -7, covering 0..7, whereas up
        // gives -3, covering 0..3.
        if (view.select_length > 0)
            view.caret += view.select_length;
        view.select_length = -view.caret;
        break;
    case SDLK_END:
        if (view.select_length < 0)
            view.caret += view.select_length;
        view.select_length = n - view.caret;
        break;
    default:
        break;
    }
}

bool Field_insert(vob* f, const char* s, size_t capacity)
{
    char* t = f ? f->field.text : nullptr;
    if (!t || !s)
        return false;
    const int32_t n = bounded_view(f);
    // Turns a leftward selection into the same range running right, so the caret marks where the
    // new text goes: caret 5 with -3 becomes caret 2 with 3. This happens even if the text is then
    // refused.
    if (view.select_length < 0) {
        view.caret += view.select_length;
        view.select_length = -view.select_length;
    }
    const size_t add = std::strlen(s);
    const size_t kept = (size_t)n - (size_t)view.select_length;
    // Ordered so that no unsigned subtraction can wrap. With capacity 8, 6 bytes of text and 2
    // selected, kept is 4 and at most 3 bytes may be added, leaving one for the terminator.
    if (capacity == 0 || kept > capacity - 1 || add > capacity - 1 - kept)
        return false;
    char* tail = t + view.caret + view.select_length;
    // The tail moves before the copy, which could overwrite it. The ranges may overlap, hence
    // memmove, and the + 1 carries the terminator along.
    std::memmove(t + view.caret + add, tail, std::strlen(tail) + 1);
    std::memcpy(t + view.caret, s, add);
    view.caret += (int32_t)add;
    view.select_length = 0;
    return true;
}

void Field_backspace(vob* f)
{
    const int32_t n = bounded_view(f);
    if (view.select_length != 0) {
        // Inserting an empty string removes the selection; n + 1 is enough capacity because the
        // text cannot grow.
        Field_insert(f, "", (size_t)n + 1);
    } else if (view.caret > 0 && f->field.text) {
        char* t = f->field.text + view.caret;
        std::memmove(t - 1, t, std::strlen(t) + 1);
        --view.caret;
    }
}

void Field_delete(vob* f)
{
    const int32_t n = bounded_view(f);
    if (view.select_length != 0) {
        Field_insert(f, "", (size_t)n + 1);
    } else if (view.caret < n) {
        // caret < n implies that the text is not null, and the caret keeps its index as the tail
        // closes up.
        char* t = f->field.text + view.caret;
        std::memmove(t, t + 1, std::strlen(t + 1) + 1);
    }
}

void Field_select_all(vob* f)
{
    const int32_t n = text_length(f);
    view.caret = n;
    // The selection runs leftward from the end, so Field_navigate's left key drops the caret at
    // the start. Empty text gives 0, which show draws as a plain caret.
    view.select_length = -n;
}

void Field_deselect() { view.select_length = 0; }

// Text into surfaces with the real font, and the field editing rules, off
// screen: where each text variant puts its ink, the surface format, and what
// the caret, selection and editing keys do to a field's text and the view.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gui/field.h"
#include "gui/text.h"

namespace {

// The working directory the program runs in holds Resources/Font.
class Font : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir(ZELVANE_SOURCE_DIR "/resources"), 0);
        open_font();
        ASSERT_NE(font_bold_18, nullptr) << "the font was not installed by the build";
    }
    void TearDown() override { close_font(); }
};

struct ink {
    int left = -1, right = -1;  // inked columns (alpha > 0), -1 when none
    SDL_Color darkest{255, 255, 255, 0}, strongest{0, 0, 0, 0};
};

uint32_t pixel(SDL_Surface* s, int x, int y)
{
    return static_cast<uint32_t*>(s->pixels)[y * (s->pitch / 4) + x];
}

// Where a surface that started transparent was drawn on.
ink ink_of(SDL_Surface* s)
{
    ink k;
    uint8_t best = 0;
    for (int x = 0; x < s->w; ++x)
        for (int y = 0; y < s->h; ++y) {
            const uint32_t p = pixel(s, x, y);
            const uint8_t a = (uint8_t)(p >> 24);
            if (a == 0)
                continue;
            if (k.left < 0)
                k.left = x;
            k.right = x;
            if (a > best) {  // the most opaque pixel shows the text's colour
                best = a;
                k.strongest = {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p, a};
            }
        }
    return k;
}

TEST_F(Font, SurfacesAreArgbAndFilledUnlessTheColourIsZero)
{
    SDL_Surface* s = make_surface(3, 2, 0x12, 0x34, 0x56, 0x78);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->format->BitsPerPixel, 32);
    EXPECT_EQ(pixel(s, 2, 1), 0x78123456u);
    SDL_FreeSurface(s);
    s = make_surface(3, 2, 0, 0, 0, 0);
    EXPECT_EQ(pixel(s, 0, 0), 0u);
    SDL_FreeSurface(s);
}

// Each variant draws the same ink as the text drawn at 0, shifted to the
// left edge its rule gives, in its colour.
TEST_F(Font, VariantsPlaceTheirTextByTheirRule)
{
    const char* text = "1962.19 Hz";
    const int tw = text_width(text);
    ASSERT_GT(tw, 40);
    ASSERT_LT(tw, 200);
    SDL_Surface* ref = make_surface(300, 19, 0, 0, 0, 0);
    render_black_text(ref, text);
    const ink at0 = ink_of(ref);
    SDL_FreeSurface(ref);
    ASSERT_GE(at0.left, 0);

    const SDL_Color blue{102, 204, 255, 255};
    constexpr int W = 300;
    struct {
        const char* name;
        void (*draw)(SDL_Surface*, const char*);
        int x;
        SDL_Color colour;
    } cases[] = {
        {"plain", render_text, 0, {238, 238, 238, 255}},
        {"black", render_black_text, 0, {0, 0, 0, 255}},
        {"colour", [](SDL_Surface* s, const char* t) { render_color_text(s, t, {102, 204, 255, 255}); },
         0, blue},
        {"at 37", [](SDL_Surface* s, const char* t) { render_black_text_at(s, t, 37); }, 37, {0, 0, 0, 255}},
        {"centre", render_black_text_center, (W - tw) / 2, {0, 0, 0, 255}},
        {"colour centre",
         [](SDL_Surface* s, const char* t) { render_color_text_center(s, t, {102, 204, 255, 255}); },
         (W - tw) / 2, blue},
        {"right", [](SDL_Surface* s, const char* t) { EXPECT_EQ(render_black_text_right(s, t), text_width(t)); },
         W - tw - 1, {0, 0, 0, 255}},
        {"colour right",
         [](SDL_Surface* s, const char* t) { render_color_text_right(s, t, {102, 204, 255, 255}); },
         W - tw - 1, blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Surface* s = make_surface(W, 19, 0, 0, 0, 0);
        c.draw(s, text);
        const ink k = ink_of(s);
        EXPECT_EQ(k.left, at0.left + c.x);
        EXPECT_EQ(k.right, at0.right + c.x);
        EXPECT_EQ(k.strongest.r, c.colour.r);
        EXPECT_EQ(k.strongest.g, c.colour.g);
        EXPECT_EQ(k.strongest.b, c.colour.b);
        SDL_FreeSurface(s);
    }
}

// The rows of the requesters, the preferences lists and the tip are 19
// pixels, the font's line 21: every ASCII glyph keeps all its ink there
// (alpha summed over the surface equals the alpha of the same text in a
// surface as high as the line), and the tails and the underscore end on the
// row's last pixel. Rows as high as the line or higher draw at the top.
TEST_F(Font, TextFitsRowsLowerThanTheLine)
{
    const int line = TTF_FontHeight(font_bold_18);
    ASSERT_EQ(line, 21);
    auto alpha = [](SDL_Surface* s, int* first_row, int* last_row) {
        uint64_t sum = 0;
        *first_row = *last_row = -1;
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x)
                if (const uint32_t a = pixel(s, x, y) >> 24) {
                    sum += a;
                    if (*first_row < 0)
                        *first_row = y;
                    *last_row = y;
                }
        return sum;
    };
    struct row {
        const char* text;
        int height, first, last;  // inked rows expected
    };
    const row rows[] = {
        {"_", 19, 17, 18},                   // the save requester's caret
        {"gyp", 19, 5, 18},                  // tails
        {"|([{Save as}])", 19, 1, 18},       // the tallest ASCII ink
        {"gyp_", 21, 7, 20},                 // the line fits: drawn at the top
        {"gyp_", 24, 7, 20},
    };
    for (const row& r : rows) {
        SDL_Surface* s = make_surface(200, r.height, 0, 0, 0, 0);
        SDL_Surface* whole = make_surface(200, line, 0, 0, 0, 0);
        ASSERT_TRUE(s && whole);
        render_text(s, r.text);
        render_text(whole, r.text);
        int first = 0, last = 0, wf = 0, wl = 0;
        const uint64_t got = alpha(s, &first, &last);
        EXPECT_EQ(got, alpha(whole, &wf, &wl)) << r.text << " in " << r.height << " rows lost ink";
        EXPECT_EQ(first, r.first) << r.text << " in " << r.height;
        EXPECT_EQ(last, r.last) << r.text << " in " << r.height;
        SDL_FreeSurface(s);
        SDL_FreeSurface(whole);
    }
    EXPECT_EQ(text_top(19), -2);
    EXPECT_EQ(text_top(21), 0);
    EXPECT_EQ(text_top(40), 0);
}

TEST_F(Font, EmptyTextAndNoFontDrawNothingAndMeasureZero)
{
    SDL_Surface* s = make_surface(100, 19, 0, 0, 0, 0);
    render_text(s, "");
    render_black_text(s, nullptr);
    EXPECT_EQ(ink_of(s).left, -1);
    EXPECT_EQ(text_width(""), 0);
    EXPECT_EQ(text_width_n("abc", 0), 0);
    EXPECT_EQ(text_width_n("abcdef", 3), text_width("abc"));

    close_font();
    EXPECT_EQ(text_width("1962.19"), 0);
    EXPECT_EQ(render_black_text_right(s, "1962.19"), 0);
    render_black_text_center(s, "1962.19");
    render_text(s, "1962.19");
    EXPECT_EQ(ink_of(s).left, -1);
    SDL_FreeSurface(s);
    open_font();
}

// ---- field editing (no drawing) ----

struct field_fixture {
    char text[16];
    vob f{};
    explicit field_fixture(const char* t)
    {
        std::snprintf(text, sizeof text, "%s", t);
        f.kind = VOB_FIELD;
        f.field.text = text;
        init_View();
        view.focal_vob = &f;
    }
};

struct view_case {
    const char* name;
    const char* text;
    int32_t caret, select;  // before
    SDL_Keycode key;
    int32_t want_caret, want_select;
};

TEST(FieldKeys, NavigateMovesTheCaretAndDropsTheSelection)
{
    const view_case cases[] = {
        {"left", "12345", 3, 0, SDLK_LEFT, 2, 0},
        {"left at 0", "12345", 0, 0, SDLK_LEFT, 0, 0},
        {"left, reaching the start", "12345", 1, 0, SDLK_LEFT, 0, 0},
        {"left, selection to the left", "12345", 5, -3, SDLK_LEFT, 2, 0},
        {"left, selection to the right", "12345", 1, 3, SDLK_LEFT, 1, 0},
        {"right", "12345", 3, 0, SDLK_RIGHT, 4, 0},
        {"right at the end", "12345", 5, 0, SDLK_RIGHT, 5, 0},
        {"right, reaching the end", "12345", 4, 0, SDLK_RIGHT, 5, 0},
        {"right, selection to the left", "12345", 5, -3, SDLK_RIGHT, 5, 0},
        {"right, selection to the right", "12345", 1, 3, SDLK_RIGHT, 4, 0},
        {"down", "12345", 1, 2, SDLK_DOWN, 5, 0},
        {"up", "12345", 4, -2, SDLK_UP, 0, 0},
        {"other key", "12345", 4, -2, SDLK_a, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field_fixture x(c.text);
        view.caret = c.caret;
        view.select_length = c.select;
        Field_navigate(&x.f, c.key);
        EXPECT_EQ(view.caret, c.want_caret);
        EXPECT_EQ(view.select_length, c.want_select);
    }
}

TEST(FieldKeys, ShiftMovesOneEndOfTheSelection)
{
    const view_case cases[] = {
        {"left", "12345", 3, 0, SDLK_LEFT, 3, -1},
        {"left at 0", "12345", 0, 0, SDLK_LEFT, 0, 0},
        {"left, reaching the start", "12345", 3, -2, SDLK_LEFT, 3, -3},
        {"left, already at the start", "12345", 3, -3, SDLK_LEFT, 3, -3},
        {"right", "12345", 3, 0, SDLK_RIGHT, 3, 1},
        {"right at the end", "12345", 5, 0, SDLK_RIGHT, 5, 0},
        {"right, reaching the end", "12345", 3, 1, SDLK_RIGHT, 3, 2},
        {"right, already at the end", "12345", 3, 2, SDLK_RIGHT, 3, 2},
        {"up", "12345", 3, 1, SDLK_UP, 3, -3},
        {"page up", "12345", 2, 0, SDLK_PAGEUP, 2, -2},
        {"down", "12345", 3, -1, SDLK_DOWN, 3, 2},
        {"page down", "12345", 1, 0, SDLK_PAGEDOWN, 1, 4},
        {"home, selection to the right", "12345", 1, 2, SDLK_HOME, 3, -3},
        {"home, selection to the left", "12345", 4, -1, SDLK_HOME, 4, -4},
        {"end, selection to the left", "12345", 4, -3, SDLK_END, 1, 4},
        {"end, selection to the right", "12345", 1, 1, SDLK_END, 1, 4},
        {"other key", "12345", 1, 1, SDLK_a, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field_fixture x(c.text);
        view.caret = c.caret;
        view.select_length = c.select;
        Field_change_selection(&x.f, c.key);
        EXPECT_EQ(view.caret, c.want_caret);
        EXPECT_EQ(view.select_length, c.want_select);
    }
}

TEST(FieldEditing, InsertBackspaceAndDelete)
{
    enum op { INSERT, BACKSPACE, DELETE };
    const struct {
        const char* name;
        const char* text;
        int32_t caret, select;
        op what;
        const char* s;
        const char* want;
        int32_t want_caret;
    } cases[] = {
        {"replace all selected", "120", 3, -3, INSERT, "5", "5", 1},
        {"at the caret", "120", 1, 0, INSERT, "ab", "1ab20", 3},
        {"selection to the right", "12345", 1, 2, INSERT, "x", "1x45", 2},
        {"selection to the left", "12345", 4, -2, INSERT, "", "125", 2},
        {"backspace", "12345", 3, 0, BACKSPACE, nullptr, "1245", 2},
        {"backspace at 0", "12345", 0, 0, BACKSPACE, nullptr, "12345", 0},
        {"backspace a selection", "12345", 1, 3, BACKSPACE, nullptr, "15", 1},
        {"delete", "12345", 3, 0, DELETE, nullptr, "1235", 3},
        {"delete at the end", "12345", 5, 0, DELETE, nullptr, "12345", 5},
        {"delete a selection", "12345", 5, -2, DELETE, nullptr, "123", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field_fixture x(c.text);
        view.caret = c.caret;
        view.select_length = c.select;
        if (c.what == INSERT)
            EXPECT_TRUE(Field_insert(&x.f, c.s, sizeof x.text));
        else if (c.what == BACKSPACE)
            Field_backspace(&x.f);
        else
            Field_delete(&x.f);
        EXPECT_STREQ(x.text, c.want);
        EXPECT_EQ(view.caret, c.want_caret);
        EXPECT_EQ(view.select_length, 0);
    }
}

// A buffer of 16 bytes holds 15 bytes of text: what would pass that is
// refused whole, and the bytes behind the buffer are never touched.
TEST(FieldEditing, InsertRefusesTextPastTheCapacity)
{
    struct {
        char text[16];
        char guard[16];
    } b;
    std::memset(b.guard, '#', sizeof b.guard);
    vob f{};
    f.kind = VOB_FIELD;
    f.field.text = b.text;
    std::strcpy(b.text, "0123456789");
    init_View();
    view.caret = 10;
    EXPECT_TRUE(Field_insert(&f, "abcde", sizeof b.text));  // 15: just fits
    EXPECT_STREQ(b.text, "0123456789abcde");
    EXPECT_FALSE(Field_insert(&f, "z", sizeof b.text));
    EXPECT_STREQ(b.text, "0123456789abcde");
    EXPECT_EQ(view.caret, 15);
    // Replacing a selection frees its bytes first.
    view.caret = 15;
    view.select_length = -5;
    EXPECT_FALSE(Field_insert(&f, "ABCDEF", sizeof b.text));
    EXPECT_STREQ(b.text, "0123456789abcde");
    EXPECT_TRUE(Field_insert(&f, "ABCDE", sizeof b.text));
    EXPECT_STREQ(b.text, "0123456789ABCDE");
    for (char g : b.guard)
        EXPECT_EQ(g, '#');
}

// A caret left beyond a text that was shortened behind the view's back is
// brought inside before an edit uses it.
TEST(FieldEditing, AStaleCaretStaysInsideTheText)
{
    field_fixture x("12");
    view.caret = 9;
    view.select_length = -12;
    EXPECT_TRUE(Field_insert(&x.f, "3", sizeof x.text));  // replaces all: caret 2, selection -2
    EXPECT_STREQ(x.text, "3");
    view.caret = 12;
    Field_delete(&x.f);
    EXPECT_STREQ(x.text, "3");
    view.caret = 7;
    Field_backspace(&x.f);
    EXPECT_STREQ(x.text, "");
}

// Siblings 1..4 of a panel whose array has exactly `capacity` records: the
// walk wraps inside the array and skips hidden fields and other kinds.
TEST(FieldFocus, NextAndBackWalkTheVisibleSiblingFields)
{
    vob panel{};
    panel.kind = VOB_PANEL;
    panel.capacity = 5;
    panel.count = 4;
    panel.children = new vob[5]();
    const struct {
        uint32_t kind, visible;
    } kids[] = {{0, 0}, {VOB_FIELD, 1}, {VOB_FIELD, 0}, {VOB_FIELD, 1}, {VOB_BOX, 1}};
    for (int i = 1; i < 5; ++i) {
        panel.children[i].kind = kids[i].kind;
        panel.children[i].visible = kids[i].visible;
        panel.children[i].parent = &panel;
    }
    vob* c = panel.children;
    init_View();
    EXPECT_EQ(next_field(&c[1]), &c[3]);
    EXPECT_EQ(view.focal_vob, &c[3]);
    EXPECT_EQ(next_field(&c[3]), &c[1]);  // past the box and the array's end
    EXPECT_EQ(back_field(&c[1]), &c[3]);
    EXPECT_EQ(back_field(&c[3]), &c[1]);
    c[3].visible = 0;  // a single visible field stays
    EXPECT_EQ(next_field(&c[1]), &c[1]);
    EXPECT_EQ(back_field(&c[1]), &c[1]);
    delete[] panel.children;
}

}  // namespace

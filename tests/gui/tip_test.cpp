// The control tip, the frame counter and the splash under a real window:
// layouts from C++, the real font, a real module's hover handler and
// validator, and keys typed through the X server with xdotool.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gui/field.h"
#include "gui/text.h"
#include "gui/tip.h"
#include "modules/m1004p.h"
#include "window_fixture.h"

namespace {

using namespace gui_test;

constexpr int TIP_TEX = 10, SPLASH_TEX = 11, FPS_TEX = 12;
constexpr rgb8 TIP_BACK{120, 220, 160}, SPLASH_COLOUR{200, 40, 40}, FPS_BACK{180, 180, 180};
constexpr rgb8 SELECTED{251, 239, 115};
constexpr rgb8 CLEAR{77, 77, 77};  // glClearColor(0.3)
constexpr int TIP_W = 195;

void place(vob& v, uint32_t kind, int tex, int u, int vv, int w, int h)
{
    v.kind = kind;
    v.shader = SH_TEXTURE;
    v.texture = (uint32_t)tex;
    v.tex_u = u;
    v.tex_v = vv;
    v.width = v.tex_width = w;
    v.height = v.tex_height = h;
}

// The tip's texture arrangement: values uploaded at column 708, rows
// 828/855/882; each background's window holds its labels, and the second
// background of the small tips (drawn 4 pixels right and down) shows the
// value rows.
int fixture_layout(vob* v, const char* file)
{
    vob* c = v->children;  // the first child is c[0] during the call
    const std::string f = file;
    if (f == "control-tip.txt") {
        v->width = TIP_W;
        for (int k = 0; k < 3; ++k)
            place(c[k], VOB_FIELD, TIP_TEX, 708, 828 + 27 * k, 126, 19);
        place(c[3], VOB_BOX, TIP_TEX, 708, 824, TIP_W, 81);
        place(c[4], VOB_BOX, TIP_TEX, 708, 906, TIP_W, 54);
        place(c[5], VOB_BOX, TIP_TEX, 712, 828, 122, 54);
        place(c[6], VOB_BOX, TIP_TEX, 708, 961, TIP_W, 54);
        place(c[7], VOB_BOX, TIP_TEX, 712, 828, 122, 54);
    } else if (f == "fps.txt") {
        place(c[0], VOB_FIELD, FPS_TEX, 0, 0, 100, 19);
        place(c[1], VOB_BOX, FPS_TEX, 0, 0, 100, 19);
        c[1].x = 10;
        c[1].y = 12;
    } else if (f == "splash.txt") {
        place(c[0], VOB_BOX, SPLASH_TEX, 0, 0, 300, 200);
        c[0].x = 100;
        c[0].y = 80;
    }
    return 2;
}

struct typed {
    int calls = 0;
    std::string text;
    vob* control = nullptr;
};
typed seen;

int recording_validator(vob* field)
{
    ++seen.calls;
    seen.text = field->field.text;
    seen.control = tip_control(field);
    return 0;
}

// Text ink: nearly black, unlike every background here.
constexpr int INK = 60;
bool dark(rgb8 p) { return p.r < INK && p.g < INK && p.b < INK; }

// Inked columns in a row band of the screenshot.
struct span {
    int left = -1, right = -1;
};

class Tip : public MainWindow {
protected:
    vob control{};  // a control on a panel, for the generic tips

    void SetUp() override
    {
        MainWindow::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(work / "Resources" / "Font");
        std::filesystem::copy_file(std::string(ZELVANE_SOURCE_DIR) +
                                       "/resources/Resources/Font/Zelvane_Sans.ttf",
                                   work / "Resources" / "Font" / "Zelvane_Sans.ttf");
        open_font();
        ASSERT_NE(font_bold_18, nullptr);
        init_View();
        write_png((work / "Skins" / "tip.png").string(), 1024, 1024, 1, 1, {TIP_BACK});
        write_png((work / "Skins" / "splash.png").string(), 1024, 1024, 1, 1, {SPLASH_COLOUR});
        write_png((work / "Skins" / "fps.png").string(), 1024, 1024, 1, 1, {FPS_BACK});
        texture_files[TIP_TEX] = "tip.png";
        texture_files[SPLASH_TEX] = "splash.png";
        texture_files[FPS_TEX] = "fps.png";
        script_hooks.layout_vob = fixture_layout;
        make_control_tip();
        seen = {};
        keymod = 0;
        control.x = 400;
        control.y = 300;
        control.width = control.height = 48;
    }

    void TearDown() override
    {
        free_control_tip();
        close_font();
        MainWindow::TearDown();
    }

    void select_overlay()
    {
        d.gui_ortho(&d, projection);
        d.setup_gui(&d, camera);
        matrix4x4Multiply(camproj, projection, camera);
        set_camera_projection(camproj);
    }

    shot draw_tip()
    {
        clear(0.3f);
        select_overlay();
        if (tip.visible)
            render_tip();
        SDL_GL_SwapWindow(d.window);
        clear(0.3f);
        if (tip.visible)
            render_tip();
        return read_back();
    }

    // Real input: the pointer over the window (the X server then sends it
    // the keys), then an xdotool command, then the events handled the way
    // the main loop's tip-editing and normal modes hand them to the tip.
    void xdotool(const std::string& args)
    {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(d.window, &wx, &wy);
        const std::string move =
            "xdotool mousemove " + std::to_string(wx + 5) + " " + std::to_string(wy + 5);
        ASSERT_EQ(std::system(move.c_str()), 0);
        ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0);
        SDL_Delay(50);
        handle_events();
    }

    void handle_events()
    {
        SDL_Event e;
        for (int quiet = 0; quiet < 10;) {
            if (!SDL_PollEvent(&e)) {
                ++quiet;
                SDL_Delay(10);
                continue;
            }
            quiet = 0;
            const bool editing = tip.visible && tip_active;
            if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
                const SDL_Keycode k = e.key.keysym.sym;
                if (k == SDLK_LSHIFT || k == SDLK_RSHIFT) {
                    if (e.type == SDL_KEYDOWN)
                        keymod |= KEYMOD_SHIFT;
                    else
                        keymod &= (uint16_t)~KEYMOD_SHIFT;
                    continue;
                }
                if (e.type != SDL_KEYDOWN)
                    continue;
                if (editing || (k == SDLK_RETURN && tip.visible))
                    tip.engage(&tip, ENGAGE_KEY, &e);
            } else if (e.type == SDL_TEXTINPUT && editing) {
                tip.engage(&tip, ENGAGE_KEY, &e);
            }
        }
    }

    const char* row_text(int k) { return tip.children[k].field.text; }

    // Columns between x0 and x1 darker than the white of a row, in the
    // screenshot's rows y0..y0+18.
    static span ink(const shot& s, int x0, int x1, int y0)
    {
        span r;
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y < y0 + TIP_ROW_HEIGHT; ++y)
                if (dark(s.at(x, y))) {
                    if (r.left < 0)
                        r.left = x;
                    r.right = x;
                    break;
                }
        return r;
    }

    // The inked columns of a text drawn at x = 0 into a row surface.
    static span own_ink(const char* text)
    {
        SDL_Surface* s = make_surface(300, TIP_ROW_HEIGHT, 255, 255, 255, 255);
        render_black_text(s, text);
        span r;
        for (int x = 0; x < s->w; ++x)
            for (int y = 0; y < s->h; ++y) {
                const uint32_t p = static_cast<uint32_t*>(s->pixels)[y * (s->pitch / 4) + x];
                if (((p >> 16) & 0xff) < INK) {
                    if (r.left < 0)
                        r.left = x;
                    r.right = x;
                    break;
                }
            }
        SDL_FreeSurface(s);
        return r;
    }

    // A value is right-aligned in its 126-pixel row that starts at the
    // tip's left edge; a label starts at column 126 of the tip.
    void expect_value_at(const shot& s, const char* text, int y)
    {
        const span want = own_ink(text);
        const int x0 = tip.x + TIP_ROW_WIDTH - 1 - text_width(text);
        const span got = ink(s, tip.x, tip.x + TIP_ROW_WIDTH - 1, y);
        EXPECT_NEAR(got.left, x0 + want.left, 1) << text;
        EXPECT_NEAR(got.right, x0 + want.right, 1) << text;
    }
    void expect_label_at(const shot& s, const char* text, int y)
    {
        const span want = own_ink(text);
        const int x0 = tip.x + TIP_ROW_WIDTH;
        const span got = ink(s, x0, x0 + TIP_LABEL_WIDTH - 1, y);
        EXPECT_NEAR(got.left, x0 + want.left, 1) << text;
        EXPECT_NEAR(got.right, x0 + want.right, 1) << text;
    }
};

// Each size of tip shows its labels and values side by side in rows 27
// pixels apart, starting 4 pixels below its top edge, on its background.
TEST_F(Tip, EachSizeShowsItsLabelsBesideItsValues)
{
    struct {
        const char *l1, *l2, *l3;
        int32_t height;
        int rows;
    } cases[] = {
        {" Hz", " BPM", " sec", 81, 3},
        {" Hz", " BPM", nullptr, 54, 2},
        {" sec", nullptr, nullptr, 54, 1},
    };
    const char* values[] = {"32.703197", "1962.19", "0.5"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        set_tip_labels(c.l1, c.l2, c.l3);
        set_tip1(values[0]);
        set_tip2(values[1]);
        set_tip3(values[2]);
        EXPECT_EQ(tip.height, c.height);
        for (int k = 1; k <= 3; ++k)
            EXPECT_EQ(tip.children[k].visible, k <= c.rows ? 1u : 0u) << "row " << k;
        tip.x = 400;  // cabinet units = window pixels here
        tip.y = 300;
        place_tip(&d, &control, true);
        ASSERT_EQ(tip.x, 400);
        ASSERT_EQ(tip.y, 300 - c.height);
        const shot s = draw_tip();
        s.save(screenshot_path("tip-" + std::to_string(c.rows) + ".png"));
        const char* labels[] = {c.l1, c.l2, c.l3};
        for (int k = 0; k < c.rows; ++k) {
            expect_value_at(s, values[k], tip.y + 4 + 27 * k);
            expect_label_at(s, labels[k], tip.y + 4 + 27 * k);
        }
        EXPECT_TRUE(near(s.at(tip.x + 1, tip.y + 1), TIP_BACK)) << s.at(tip.x + 1, tip.y + 1);
        EXPECT_TRUE(near(s.at(tip.x - 2, tip.y + 10), CLEAR));
        EXPECT_TRUE(near(s.at(tip.x + TIP_W + 2, tip.y + 10), CLEAR));
        // Nothing of a third row in the small tips.
        if (c.rows < 3) {
            EXPECT_EQ(ink(s, tip.x, tip.x + TIP_W - 1, tip.y + 58).left, -1);
        }
    }
}

// Above the control, 20 pixels inside the window's left and right edges,
// and below the control near the top, in window pixels at any zoom.
TEST_F(Tip, PlacementKeepsTheTipBesideTheControlAndInsideTheWindow)
{
    set_tip_labels(" Hz", " BPM", nullptr);
    const float W_ = d.win_width;
    struct {
        const char* name;
        bool fit;
        int32_t cx, cy;
        int32_t want_x, want_y;
    } cases[] = {
        {"above", false, 400, 300, 400, 246},
        {"left edge", false, 5, 300, 20, 246},
        {"right edge", false, (int32_t)W_ - 60, 300, (int32_t)W_ - 20 - TIP_W, 246},
        {"near the top: below the control", false, 400, 30, 400, 30 + 48},
        // The whole cabinet in view: its centre is the window's centre, and
        // a control 48 units high is 48 * W / 6016 pixels high.
        {"fit view", true, 3008, 1808, (int32_t)(W_ / 2), (int32_t)(d.win_height / 2) - 54},
        {"fit view, top", true, 3008, 60, (int32_t)(W_ / 2),
         (int32_t)((float)(int32_t)(60 * d.win_height / 3616.0f) + 48.0f * W_ / 6016.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fit)
            fit_view(&d);
        else
            no_focus(&d);
        tip.visible = 0;
        tip.x = c.cx;
        tip.y = c.cy;
        place_tip(&d, &control, true);
        EXPECT_NEAR(tip.x, c.want_x, 1);
        EXPECT_NEAR(tip.y, c.want_y, 1);
        EXPECT_EQ(tip.parent, &control);
        EXPECT_EQ(tip.visible, 1u);
        EXPECT_EQ(tip.children[TIP_BACK2].x, tip.x);
        EXPECT_EQ(tip.children[TIP_BACK2 + 1].y, tip.y + 4);
    }
    tip.visible = 0;
    place_tip(&d, &control, false);  // tips off: placed, not shown
    EXPECT_EQ(tip.visible, 0u);
}

// Return selects all of row 1; typed keys arrive upper-cased; Return hands
// the text to the row's validator; Escape ends without it.
TEST_F(Tip, TypedValueReachesTheValidator)
{
    set_tip_labels(" Hz", nullptr, nullptr);
    set_tip1("120");
    tip_set_validator1(recording_validator);
    tip.x = 400;
    tip.y = 300;
    place_tip(&d, &control, true);

    xdotool("key Return");
    ASSERT_EQ(tip_active, 1);
    EXPECT_EQ(view.focal_vob, &tip.children[1]);
    EXPECT_EQ(view.caret, 3);
    EXPECT_EQ(view.select_length, -3);
    shot s = draw_tip();
    // The whole value on the selection colour, right-aligned.
    const int x0 = tip.x + TIP_ROW_WIDTH - 1 - text_width("120");
    EXPECT_TRUE(near(s.at(x0 + 1, tip.y + 5), SELECTED)) << s.at(x0 + 1, tip.y + 5);
    EXPECT_TRUE(near(s.at(x0 - 3, tip.y + 5), WHITE));

    xdotool("type --delay 20 1e3");
    EXPECT_STREQ(row_text(1), "1E3");
    EXPECT_EQ(view.caret, 3);
    s = draw_tip();
    s.save(screenshot_path("tip-typing.png"));
    // The caret: one dark column right after the text, at the row's end.
    EXPECT_TRUE(near(s.at(tip.x + TIP_ROW_WIDTH - 1, tip.y + 8), {17, 17, 17}, 6))
        << s.at(tip.x + TIP_ROW_WIDTH - 1, tip.y + 8);
    const span typed_ink = ink(s, tip.x, tip.x + TIP_ROW_WIDTH - 1, tip.y + 4);
    EXPECT_NEAR(typed_ink.left, tip.x + TIP_ROW_WIDTH - 1 - text_width("1E3") + own_ink("1E3").left, 1);
    EXPECT_EQ(typed_ink.right, tip.x + TIP_ROW_WIDTH - 1);  // the caret

    xdotool("key BackSpace Left");
    EXPECT_STREQ(row_text(1), "1E");
    EXPECT_EQ(view.caret, 1);
    xdotool("type 2");
    EXPECT_STREQ(row_text(1), "12E");

    xdotool("key Return");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.text, "12E");
    EXPECT_EQ(seen.control, &control);
    EXPECT_EQ(tip_active, 0);
    EXPECT_EQ(view.focal_vob, nullptr);
    EXPECT_FALSE(SDL_IsTextInputActive());

    xdotool("key Return");
    xdotool("type 77");
    xdotool("key Escape");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(tip_active, 0);
    EXPECT_EQ(view.focal_vob, nullptr);
}

TEST_F(Tip, TabMovesBetweenTheRowsAndWraps)
{
    set_tip_labels(" Hz", " BPM", nullptr);
    set_tip1("32.7");
    set_tip2("1962.19");
    show_tip(&control);
    vob* r = tip.children;
    xdotool("key Return");
    ASSERT_EQ(view.focal_vob, &r[1]);
    const struct {
        const char* keys;
        int row;
    } steps[] = {{"Tab", 2}, {"Tab", 1}, {"shift+Tab", 2}, {"shift+Tab", 1}, {"Tab", 2}};
    for (const auto& st : steps) {
        SCOPED_TRACE(st.keys);
        xdotool(std::string("key ") + st.keys);
        ASSERT_EQ(view.focal_vob, &r[st.row]);
        const int n = (int)std::strlen(row_text(st.row));
        EXPECT_EQ(view.caret, n);  // all of it selected
        EXPECT_EQ(view.select_length, -n);
    }
    EXPECT_EQ(keymod, 0);
}

// A row holds 255 bytes: typing 300 characters fills it and the rest is
// refused, in the first row and in the last, whose buffer ends the array.
TEST_F(Tip, TypingPastARowsEndIsRefused)
{
    set_tip_labels(" A", " B", " C");
    set_tip1("1");
    set_tip2("22");
    set_tip3("3");
    show_tip(&control);
    const std::string q(300, 'q'), w(300, 'w');
    xdotool("key Return");
    xdotool("type --delay 1 " + q);
    EXPECT_EQ(std::string(row_text(1)), std::string(255, 'Q'));
    EXPECT_STREQ(row_text(2), "22");
    xdotool("key Tab Tab");
    ASSERT_EQ(view.focal_vob, &tip.children[3]);
    xdotool("type --delay 1 " + w);
    EXPECT_EQ(std::string(row_text(3)), std::string(255, 'W'));
    EXPECT_STREQ(row_text(2), "22");
    EXPECT_EQ(view.caret, 255);
    draw_tip();  // a full row still draws
    xdotool("key Escape");
}

// A real module's hover handler fills the tip beside its control; a value
// typed into it goes through the module's validator into the module.
TEST_F(Tip, ModuleControlShowsItsTipAndTakesATypedValue)
{
    vob face{};
    face.kind = VOB_PANEL;
    make_m1004p(&face);
    face.panel.module->ops.init(&face);
    face.x = 300;
    face.y = 200;
    for (uint32_t i = 1; i < face.capacity; ++i) {
        face.children[i].parent = &face;
        face.children[i].id = i;
        face.children[i].dial.min_angle = -2.5f;
        face.children[i].dial.max_angle = 2.5f;
        face.children[i].dial.angle = -2.5f;
    }
    vob* dial = &face.children[M1004P_COARSE];
    dial->x = 40;
    dial->y = 100;
    dial->width = dial->height = 48;
    dial->over(dial, 1, nullptr);
    EXPECT_EQ(tip.x, 340);
    EXPECT_EQ(tip.y, 300);
    place_tip(&d, dial, true);
    EXPECT_EQ(tip.y, 300 - 54);
    EXPECT_EQ(tip.height, 54);
    const std::string hz = row_text(1), bpm = row_text(2);
    EXPECT_EQ(hz, "32.703197");  // the coarse dial's start, C1
    EXPECT_EQ(bpm, "1962.19");
    const shot s = draw_tip();
    s.save(screenshot_path("tip-module.png"));
    expect_value_at(s, hz.c_str(), tip.y + 4);
    expect_label_at(s, " Hz", tip.y + 4);
    expect_value_at(s, bpm.c_str(), tip.y + 31);
    expect_label_at(s, " BPM", tip.y + 31);

    xdotool("key Return");
    xdotool("type 440");
    xdotool("key Return");
    EXPECT_EQ(tip_active, 0);
    auto* m = static_cast<m1004p_state*>(face.panel.module);
    EXPECT_NEAR(m->base * std::pow(2.0f, m->coarse.target), 440.0, 0.01);
    EXPECT_NEAR(std::atof(row_text(1)), 440.0, 0.01);
    EXPECT_NEAR(std::atof(row_text(2)), 26400.0, 0.1);
    free_m1004p(&face);
}

// Until 30 frames are counted the shown frame time is 0 (an infinite
// rate); then the smoothed rate, black over whatever is beneath.
TEST_F(Tip, FrameCounterSmoothsAndDrawsOverTheCabinet)
{
    make_fps();
    for (uint32_t i = 1; i < 30; ++i)
        EXPECT_TRUE(std::isinf(fps_at(16 * i))) << i;
    // 30 frames of 16 ms from 0: 16 * (1 - 0.95^30) ms per frame.
    const double want = 1000.0 / (16.0 * (1.0 - std::pow(0.95, 30)));
    const float f = fps_at(16 * 30);
    EXPECT_NEAR(f, want, 0.01);
    for (uint32_t i = 31; i < 60; ++i)
        EXPECT_EQ(fps_at(16 * i), f);  // held for the next 29 frames
    EXPECT_NE(fps_at(16 * 60), f);

    clear(0.3f);
    select_overlay();
    render_fps(f);
    const shot s = read_back();
    char text[32];
    std::snprintf(text, sizeof text, "FPS: %.1f", (double)f);
    EXPECT_STREQ(fps.children[1].field.text, text);
    int dark = 0, beneath = 0;
    for (int x = 10; x < 110; ++x)
        for (int y = 12; y < 31; ++y) {
            const rgb8 p = s.at(x, y);
            dark += p.r < 40;
            beneath += near(p, CLEAR);
        }
    EXPECT_GT(dark, 40);
    EXPECT_GT(beneath, 1000);  // the field's background is transparent
    EXPECT_TRUE(near(s.at(5, 5), CLEAR));
    EXPECT_EQ(view.bg_color, FIELD_WHITE);  // set back after drawing
    free_fps();
}

TEST_F(Tip, SplashAppearsAndGoes)
{
    make_splash();
    EXPECT_EQ(splash.visible, 1u);
    clear(0.0f);
    select_overlay();
    render_splash();
    shot s = read_back();
    s.save(screenshot_path("splash.png"));
    EXPECT_TRUE(near(s.at(250, 180), SPLASH_COLOUR)) << s.at(250, 180);
    EXPECT_TRUE(near(s.at(90, 180), BLACK));
    free_splash();
    clear(0.0f);
    render_splash();  // freed: draws nothing
    s = read_back();
    EXPECT_TRUE(near(s.at(250, 180), BLACK));
}

}  // namespace

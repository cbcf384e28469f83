// The main window under Xvfb: its context, a fixture cabinet holding every
// vob kind drawn and read back pixel by pixel, hit testing against what
// the screenshot shows at several zooms and pans, bad layouts, styles and
// the texture cache.
#include <cmath>

#include "window_fixture.h"

using namespace gui_test;

namespace {

// Texture indices of the fixture skin.
enum : uint32_t {
    TX_QUAD = 1,      // 64 x 64: red, green / blue, white quadrants
    TX_SPRITES = 2,   // 32 x 128: rows red, green, blue, yellow
    TX_ARROW = 3,     // 64 x 64: top half red, bottom half blue
    TX_RGB24 = 4,     // 24-bit RGB
    TX_PALETTE = 5,   // 8-bit with a palette
    TX_WHITE = 6,
    TX_MISSING = 7,   // no such file
    TX_NO_NAME = 8,   // the script names no file
};

constexpr rgb8 GREY{64, 64, 64}, ORANGE{255, 128, 0}, CYAN{0, 255, 255}, MAGENTA{255, 0, 255},
    RGB24{10, 200, 30}, PALETTE{200, 40, 150};

struct placed {
    uint32_t kind, x, y, w, h;
    uint32_t texture, shader, colour;
};

// Child i + 1 of the cabinet: what the layout script writes.
const placed LAYOUT[] = {
    {VOB_BOX, 0, 0, 6016, 3616, 0, SH_COLOUR, 0x404040FF},         // 1 background
    {VOB_BOX, 20, 20, 80, 60, 0, SH_COLOUR, 0xFF8000FF},           // 2 coloured box
    {VOB_BOX, 120, 20, 64, 64, TX_QUAD, SH_TEXTURE, 0},            // 3 textured box
    {VOB_BUTTON, 200, 20, 32, 32, TX_SPRITES, SH_SPRITE, 0},       // 4 state 1: green
    {VOB_LEVER, 250, 20, 32, 32, TX_SPRITES, SH_SPRITE, 0},        // 5 state 0: red
    {VOB_TOGGLE, 300, 20, 32, 32, TX_SPRITES, SH_TOGGLE, 0},       // 6 state 2: blue
    {VOB_DIAL, 350, 20, 64, 64, TX_ARROW, SH_TEXTURE, 0},          // 7 at pi: upside down
    {VOB_ROTARY, 450, 20, 64, 64, TX_ARROW, SH_TEXTURE, 0},        // 8 turned a quarter
    {VOB_PIN, 550, 20, 24, 24, 0, SH_COLOUR, 0x00FFFFFF},          // 9 cyan
    {VOB_FIELD, 600, 20, 48, 24, TX_QUAD, SH_TEXTURE, 0},          // 10 white quadrant
    {VOB_JACK, 680, 20, 32, 32, TX_WHITE, SH_TINT, 0},             // 11 drawn by the wire pass
    {VOB_PANEL, 20, 120, 200, 100, 0, SH_COLOUR, 0},               // 12 nested panel
    {VOB_SCROLLER, 250, 120, 16, 80, 0, SH_COLOUR, 0xFFFF00FF},    // 13 yellow, 80 high
    {VOB_HOTSPOT, 300, 120, 50, 50, 0, SH_COLOUR, 0xFFFFFFFF},     // 14 never drawn
    {VOB_DRAGGER, 400, 120, 40, 300, TX_SPRITES, SH_TEXTURE, 0},   // 15 pin: yellow
    {VOB_SCROLL_VIEW, 500, 120, 32, 64, TX_SPRITES, SH_SPRITE, 0}, // 16 shifted a row
    {VOB_BOX, 600, 120, 40, 40, TX_RGB24, SH_TEXTURE, 0},          // 17
    {VOB_BOX, 660, 120, 40, 40, TX_PALETTE, SH_TEXTURE, 0},        // 18
};
constexpr uint32_t NLAID = sizeof LAYOUT / sizeof LAYOUT[0];

vob nested_children[3];
vob dragger_pin[2];

// The layout of "fixture.txt": children[0] is child 1 during the call.
int fixture_layout(vob* v, const char* file)
{
    if (std::string(file) != "fixture.txt")
        return 17;
    for (uint32_t i = 0; i < NLAID; ++i) {
        vob& c = v->children[i];
        const placed& p = LAYOUT[i];
        c.kind = p.kind;
        c.x = (int32_t)p.x;
        c.y = (int32_t)p.y;
        c.width = (int32_t)p.w;
        c.height = (int32_t)p.h;
        c.texture = p.texture;
        c.shader = p.shader;
        c.color = p.colour;
        c.tex_u = 0;
        c.tex_v = 0;
        c.tex_width = 1024;
        c.tex_height = 1024;
        c.id = i + 1;
    }
    vob* c = v->children - 1;  // by child number from here on
    c[4].tex_height = c[5].tex_height = c[6].tex_height = 256;  // one sprite row
    c[4].state = 1;
    c[6].state = 2;
    c[7].dial.min_angle = PI;
    c[7].dial.max_angle = 3 * PI;
    c[7].dial.pivot_x = c[7].dial.pivot_y = 32;
    c[7].dial.angle = 2.5f;  // preparation puts it at min_angle
    c[7].dial.value = 777;
    c[8].rotary.min_angle = 0;
    c[8].rotary.max_angle = 2 * PI;
    c[8].rotary.steps = 5;
    c[8].rotary.pivot_x = c[8].rotary.pivot_y = 32;
    c[10].tex_u = c[10].tex_v = 512;  // the white quadrant
    c[10].tex_width = c[10].tex_height = 512;
    c[15].tex_u = 0;  // the pin: 32 x 32 from the yellow row
    c[15].tex_v = 768;
    c[15].tex_width = 32;
    c[15].tex_height = 32;
    c[16].tex_height = 512;  // two rows: red, green
    v->count = NLAID;
    return 2;
}

class Cabinet : public MainWindow {
protected:
    vob cabinet{};

    void SetUp() override
    {
        MainWindow::SetUp();
        if (HasFatalFailure())
            return;
        const std::string skins = (work / "Skins" / "Black").string() + "/";
        write_png(skins + "quad.png", 64, 64, 2, 2, {RED, GREEN, BLUE, WHITE});
        write_png(skins + "sprites.png", 32, 128, 4, 1, {RED, GREEN, BLUE, YELLOW});
        write_png(skins + "arrow.png", 64, 64, 2, 1, {RED, BLUE});
        write_png_depth(skins + "rgb24.png", 24, RGB24);
        write_png_depth(skins + "palette.png", 8, PALETTE);
        write_png(skins + "white.png", 32, 32, 1, 1, {WHITE});
        texture_files = {{TX_QUAD, "quad.png"},     {TX_SPRITES, "sprites.png"},
                         {TX_ARROW, "arrow.png"},   {TX_RGB24, "rgb24.png"},
                         {TX_PALETTE, "palette.png"}, {TX_WHITE, "white.png"},
                         {TX_MISSING, "missing.png"}};
        script_hooks.layout_vob = fixture_layout;
    }

    void TearDown() override
    {
        free_container(&cabinet);
        MainWindow::TearDown();
    }

    vob* child(int i) { return &cabinet.children[i]; }

    void build()
    {
        make_container(&cabinet, 40, 35);
        cabinet.width = 6016;
        cabinet.height = 3616;
        ASSERT_EQ(layout_container(&cabinet, "fixture.txt"), 2);
        ASSERT_EQ(cabinet.count, NLAID);
        // What a panel's and a dragger's makers supply before preparation.
        for (vob& v : nested_children)
            v = vob{};
        vob* nested = child(12);
        nested->children = nested_children;
        nested->capacity = 3;
        nested->count = 1;
        nested_children[1].kind = VOB_BOX;
        nested_children[1].x = 10;
        nested_children[1].y = 10;
        nested_children[1].width = 50;
        nested_children[1].height = 50;
        nested_children[1].color = 0xFF00FFFF;
        for (vob& v : dragger_pin)
            v = vob{};
        child(15)->children = dragger_pin;
        dragger_pin[1].kind = VOB_PIN;
        dragger_pin[1].parent = child(15);

        prepare_children(&cabinet, false);
        prepare_children(nested, false);
        cabinet.visible = 1;
    }

    void draw()
    {
        clear(0.0f);
        select_cabinet();
        render_vob(&cabinet, 0, 0);
    }
};

TEST_F(Cabinet, WindowHasTheTitleSizeAndA32CoreContext)
{
    EXPECT_STREQ(SDL_GetWindowTitle(d.window), "Zelvane Virtual Analog");
    int w, h;
    SDL_GetWindowSize(d.window, &w, &h);
    EXPECT_EQ(w, 952);
    EXPECT_EQ(h, 572);
    SDL_GetWindowMinimumSize(d.window, &w, &h);
    EXPECT_EQ(w, 952);
    EXPECT_EQ(h, 572);
    EXPECT_TRUE(SDL_GetWindowFlags(d.window) & SDL_WINDOW_SHOWN);
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(major > 3 || (major == 3 && minor >= 2)) << major << "." << minor;
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(logged("Warning: OpenGL"));
    // no_focus: cabinet units are pixels from the top-left.
    EXPECT_EQ(d.win_width, 952.0f);
    EXPECT_EQ(d.view_width, 952.0f);
    EXPECT_EQ(d.eye_x, 476.0f);
    EXPECT_EQ(d.eye_y, 286.0f);
}

TEST_F(Cabinet, EveryKindIsDrawnAtItsPlaceInItsColour)
{
    build();
    ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);  // a colour program has no texCoord
    child(8)->rotary.stepped_angle = PI / 2;       // what the pointer binding would set
    child(16)->offset.v_offset = 0.25f;            // one row down
    draw();
    render_jack(child(11), 1.0f, 0.0f, 0.0f, 0, 0);  // the wire pass tints it red
    ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    const shot s = read_back();
    s.save(screenshot_path("every-kind.png"));

    struct {
        const char* what;
        int x, y;  // window pixels = cabinet units here
        rgb8 want;
    } rows[] = {
        {"background", 900, 500, GREY},
        {"box colour", 60, 50, ORANGE},
        {"texture top-left", 136, 36, RED},
        {"texture top-right", 168, 36, GREEN},
        {"texture bottom-left", 136, 68, BLUE},
        {"texture bottom-right", 168, 68, WHITE},
        {"button row 1", 216, 36, GREEN},
        {"lever row 0", 266, 36, RED},
        {"toggle row 2", 316, 36, BLUE},
        {"dial at pi: top shows the bottom half", 382, 30, BLUE},
        {"dial at pi: bottom shows the top half", 382, 74, RED},
        {"rotary a quarter clockwise: right", 504, 52, RED},
        {"rotary a quarter clockwise: left", 460, 52, BLUE},
        {"pin", 562, 32, CYAN},
        {"field window", 624, 32, WHITE},
        {"jack tinted by the wire pass", 696, 36, RED},
        {"nested panel's child", 55, 155, MAGENTA},
        {"nested panel itself: not drawn", 200, 200, GREY},
        {"scroller 80 high", 258, 195, YELLOW},
        {"below the scroller", 258, 205, GREY},
        {"hotspot: not drawn", 325, 145, GREY},
        {"dragger's pin at (-8, -12)", 400, 115, YELLOW},
        {"dragger without its pin", 420, 300, GREY},
        {"scroll view top: row 1", 516, 136, GREEN},
        {"scroll view bottom: row 2", 516, 168, BLUE},
        {"24-bit image", 620, 140, RGB24},
        {"palette image", 680, 140, PALETTE},
    };
    for (const auto& r : rows)
        EXPECT_TRUE(near(s.at(r.x, r.y), r.want))
            << r.what << " at " << r.x << "," << r.y << ": " << s.at(r.x, r.y) << " wanted "
            << r.want;

    // The 24-bit and palette images were converted, and said so.
    EXPECT_TRUE(logged("BitsPerPixel: 24"));
    EXPECT_TRUE(logged("BitsPerPixel: 8"));
    // The dial starts at min_angle; its value is left alone.
    EXPECT_FLOAT_EQ(child(7)->dial.angle, PI);
    EXPECT_EQ(child(7)->dial.value, 777u);
    EXPECT_EQ(child(11)->state, 0);
    EXPECT_EQ(dragger_pin[1].pin.travel_length, 541);
    EXPECT_EQ(dragger_pin[1].width, 32);
    // A hidden child is skipped by its panel.
    child(2)->visible = 0;
    draw();
    EXPECT_TRUE(near(read_back().at(60, 50), GREY));
}

TEST_F(Cabinet, HitTestingFindsWhatTheScreenShowsAtEveryZoom)
{
    build();
    struct view {
        const char* name;
        float eye_x, eye_y, view_width;
    } views[] = {
        {"one to one", 476, 286, 952},
        {"fit", 3008, 1808, 952.0f * 3616.0f / 572.0f},
        {"zoomed in", 300, 120, 476},
        {"zoomed in, panned", 180, 200, 600},
        {"zoomed out, panned", 900, 600, 2000},
    };
    // Flat-coloured vobs and the colour each shows.
    struct target {
        vob* v;
        rgb8 colour;
    } targets[] = {
        {child(2), ORANGE}, {child(9), CYAN}, {&nested_children[1], MAGENTA},
        {child(13), YELLOW}, {child(17), RGB24}, {child(18), PALETTE}, {&dragger_pin[1], YELLOW},
    };
    int checked = 0;
    for (const view& v : views) {
        d.eye_x = v.eye_x;
        d.eye_y = v.eye_y;
        d.view_width = v.view_width;
        d.view_height = v.view_width / d.win_width * d.win_height;
        draw();
        const shot s = read_back();
        for (const target& t : targets) {
            int32_t cx, cy;
            get_pos(t.v, &cx, &cy);
            cx += t.v->width / 2;
            cy += t.v->height / 2;
            const float scale = d.win_width / d.view_width;
            if (t.v->width * scale < 6 || t.v->height * scale < 6)
                continue;  // too small to sample here
            int32_t px = cx, py = cy;
            cabinet2screen_coords(&d, &px, &py);
            if (px < 0 || py < 0 || px >= s.w || py >= s.h)
                continue;
            EXPECT_TRUE(near(s.at(px, py), t.colour, 8))
                << v.name << ": pixel " << px << "," << py << " shows " << s.at(px, py);
            int32_t x = px, y = py;
            screen2cabinet_coords(&d, &x, &y);
            EXPECT_EQ(find_target(&cabinet, &x, &y), t.v) << v.name << " at " << px << "," << py;
            ++checked;
        }
        // A pixel showing only the background hits the background box.
        int32_t x = 940, y = 560;
        screen2cabinet_coords(&d, &x, &y);
        const vob* bg = find_target(&cabinet, &x, &y);
        if (near(s.at(940, 560), GREY)) {
            EXPECT_EQ(bg, child(1)) << v.name;
        }
    }
    EXPECT_GE(checked, 20);
}

TEST_F(Cabinet, BadLayoutDataIsLoggedAndStillDrawable)
{
    texture_files[TX_NO_NAME] = "";  // removed again below: the script writes nothing
    texture_files.erase(TX_NO_NAME);
    make_container(&cabinet, 12, 0);
    cabinet.width = 6016;
    cabinet.height = 3616;
    struct bad {
        const char* what;
        uint32_t texture, shader, style, colour;
        rgb8 shown;  // at the box's centre, over a grey background
        const char* log;
    } rows[] = {
        {"texture index 70", 70, SH_COLOUR, 0, 0x00FF00FF, GREEN, "texture index 70"},
        {"texture index 64", 64, SH_COLOUR, 0, 0x0000FFFF, BLUE, "texture index 64"},
        {"shader index 40: shader 0", 0, 40, 0, 0xFF00FFFF, MAGENTA, "shader index 40"},
        {"style 50: no style", 0, SH_COLOUR, 50, 0xFFFF00FF, YELLOW, "style index 50"},
        {"missing file: texture 0", TX_MISSING, SH_TEXTURE, 0, 0xFFFFFFFF, BLACK,
         "\"missing.png\""},
        {"no file name", TX_NO_NAME, SH_TEXTURE, 0, 0xFFFFFFFF, BLACK, "no file name for texture 8"},
        {"shader does not compile", 0, SH_BROKEN, 0, 0xFFFFFFFF, GREY, "make_shader failed"},
        {"script gave no sources", 0, SH_SILENT, 0, 0xFFFFFFFF, GREY, "no sources for shader 6"},
        {"shader indices out of range", 0, SH_WILD, 0, 0x00FFFFFF, CYAN, "vertex shader index 99"},
    };
    const uint32_t n = sizeof rows / sizeof rows[0];
    cabinet.count = n + 1;
    vob* c = cabinet.children;
    c[1].kind = VOB_BOX;
    c[1].width = 6016;
    c[1].height = 3616;
    c[1].color = 0x404040FF;
    for (uint32_t i = 0; i < n; ++i) {
        vob& v = c[i + 2];
        v.kind = VOB_BOX;
        v.x = 20 + 80 * (int32_t)i;
        v.y = 20;
        v.width = 60;
        v.height = 60;
        v.texture = rows[i].texture;
        v.shader = rows[i].shader;
        v.style = rows[i].style;
        v.color = rows[i].colour;
        v.tex_width = v.tex_height = 1024;
    }
    prepare_children(&cabinet, false);
    EXPECT_TRUE(hooks_seen.out_records_clear);
    draw();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    const shot s = read_back();
    s.save(screenshot_path("bad-layout.png"));
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_TRUE(near(s.at(50 + 80 * (int)i, 50), rows[i].shown))
            << rows[i].what << ": " << s.at(50 + 80 * (int)i, 50);
        EXPECT_TRUE(logged(rows[i].log)) << rows[i].what;
    }
    EXPECT_EQ(c[2].texture, 0u);
    EXPECT_EQ(c[6].texture, 0u);
    EXPECT_EQ(c[4].shader, shaders[0]);
    EXPECT_EQ(c[5].style, 0u);
    EXPECT_EQ(c[8].shader, 0u);

    // A failed program is not kept: the next vob naming it asks the script again.
    const int calls = hooks_seen.shader_calls;
    vob again{};
    again.kind = VOB_BOX;
    again.shader = SH_BROKEN;
    make_vob(&again);
    EXPECT_EQ(hooks_seen.shader_calls, calls + 1);
    EXPECT_EQ(again.shader, 0u);
}

TEST_F(Cabinet, ACountPastTheCapacityIsCutBackBeforePreparing)
{
    make_container(&cabinet, 4, 0);
    cabinet.count = 1000;  // the layout script wrote it
    for (uint32_t i = 1; i < 4; ++i) {
        cabinet.children[i].kind = VOB_BOX;
        cabinet.children[i].shader = SH_COLOUR;
    }
    prepare_children(&cabinet, false);
    EXPECT_EQ(cabinet.count, 3u);
    EXPECT_TRUE(logged("1000 children laid out, room for 3"));
    for (uint32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(cabinet.children[i].parent, &cabinet);
        EXPECT_EQ(cabinet.children[i].visible, 1u);
    }
}

TEST_F(Cabinet, ModuleFacesSkipEmptyChildrenAndHotspots)
{
    make_container(&cabinet, 5, 4);
    vob* c = cabinet.children;
    c[1].kind = VOB_BOX;
    c[2].kind = VOB_HOTSPOT;
    c[3].kind = VOB_NONE;
    c[3].style = 0;
    c[4].kind = VOB_NONE;
    c[4].style = 3;
    prepare_children(&cabinet, true);
    EXPECT_EQ(c[1].visible, 1u);
    EXPECT_EQ(c[2].visible, 0u);
    EXPECT_EQ(c[3].visible, 0u);
    EXPECT_EQ(c[4].visible, 0u);
    EXPECT_EQ(c[2].parent, &cabinet);
    // Elsewhere a hotspot is prepared, and an empty child only with a style.
    for (uint32_t i = 1; i <= 4; ++i)
        c[i].visible = 0;
    prepare_children(&cabinet, false);
    EXPECT_EQ(c[2].visible, 1u);
    EXPECT_EQ(c[3].visible, 0u);
    EXPECT_EQ(c[4].visible, 1u);
}

}  // namespace

namespace {

// Styles 1..32 as "styles.txt" gives them: a dial and a dragger.
int fixture_stylize(vob* first, const char* file)
{
    if (std::string(file) != "styles.txt")
        return 17;
    vob* s = first - 1;  // by style number
    s[1].id = 1;
    s[1].kind = VOB_DIAL;
    s[1].width = s[1].height = 64;
    s[1].texture = TX_ARROW;
    s[1].shader = SH_TEXTURE;
    s[1].tex_width = s[1].tex_height = 1024;
    s[1].dial.min_angle = 1.25f * PI;
    s[1].dial.max_angle = 2.75f * PI;
    s[1].dial.pivot_x = s[1].dial.pivot_y = 32;
    s[2].id = 2;
    s[2].kind = VOB_DRAGGER;
    s[2].texture = TX_SPRITES;
    s[2].shader = SH_TEXTURE;
    s[2].tex_v = 768;
    s[2].tex_width = s[2].tex_height = 32;
    s[3].kind = VOB_BOX;  // id 0: not defined
    return 2;
}

TEST_F(Cabinet, StylesGiveTheirLookAndShareTheirQuad)
{
    script_hooks.stylize = fixture_stylize;
    load_styles("styles.txt");
    ASSERT_NE(styles[1].vao, 0u);
    EXPECT_EQ(styles[1].texture, textures[TX_ARROW]);
    EXPECT_EQ(styles[3].vao, 0u);  // undefined styles are not prepared
    // The dragger style's pin is draggers[2], reached as child 1.
    EXPECT_EQ(styles[2].children, &draggers[1]);
    EXPECT_EQ(&styles[2].children[1], &draggers[2]);
    EXPECT_EQ(draggers[2].kind, (uint32_t)VOB_PIN);
    EXPECT_EQ(draggers[2].parent, &styles[2]);
    EXPECT_NE(draggers[2].vao, 0u);
    EXPECT_EQ(styles[2].vao, draggers[2].vao);
    EXPECT_EQ(draggers[2].width, 32);

    // A styled dial keeps its place, takes the style's look and quad, and
    // starts at min_angle whatever the layout gave; its value stays.
    vob dial{};
    dial.style = 1;
    dial.x = 100;
    dial.y = 100;
    dial.width = 500;  // the style's size wins
    dial.dial.angle = 0.1f;
    dial.dial.value = 4242;
    dial.texture = 99;  // ignored: the style's texture is taken
    make_vob(&dial);
    EXPECT_EQ(dial.kind, (uint32_t)VOB_DIAL);
    EXPECT_EQ(dial.width, 64);
    EXPECT_EQ(dial.vao, styles[1].vao);
    EXPECT_EQ(dial.texture, styles[1].texture);
    EXPECT_FLOAT_EQ(dial.dial.angle, 1.25f * PI);
    EXPECT_EQ(dial.dial.value, 4242u);
    EXPECT_EQ(dial.dial.pivot_x, 32);
    EXPECT_FALSE(logged("texture index 99"));

    // Drawn at 1.25 pi (pointing to 7:30): the red half has turned to the
    // lower left, the blue half to the upper right.
    clear(0.25f);
    select_cabinet();
    render_vob(&dial, 0, 0);
    const shot s = read_back();
    EXPECT_TRUE(near(s.at(100 + 16, 100 + 50), RED)) << s.at(116, 150);
    EXPECT_TRUE(near(s.at(100 + 48, 100 + 14), BLUE)) << s.at(148, 114);
}

TEST_F(Cabinet, TexturesAreLoadedOncePerIndex)
{
    vob a{}, b{};
    for (vob* v : {&a, &b}) {
        v->kind = VOB_BOX;
        v->texture = TX_QUAD;
        v->shader = SH_TEXTURE;
    }
    make_vob(&a);
    make_vob(&b);
    EXPECT_EQ(hooks_seen.texture_calls, 1);
    EXPECT_EQ(hooks_seen.shader_calls, 1);
    EXPECT_NE(a.texture, 0u);
    EXPECT_EQ(a.texture, b.texture);
    EXPECT_EQ(a.shader, b.shader);
    EXPECT_NE(a.vao, b.vao);  // each unstyled vob has its own quad
}

// The smaller levels of a mipmapped texture: each halves the one above
// (down to 1 x 1) and each pixel is the mean of the pixels it covers, so a
// face seen from afar keeps its colours. Odd rows and columns are not lost:
// the last pixel of an odd level covers three.
TEST_F(Cabinet, MipmapLevelsAreTheMeansOfWhatTheyCover)
{
    const std::string base = (work / "Skins").string() + "/";
    auto value = [](int x, int y, int c) { return (x * 37 + y * 11 + c * 53 + 7) % 256; };
    struct {
        int w, h;
    } sizes[] = {{8, 4}, {5, 3}, {1, 6}};
    for (const auto& size : sizes) {
        const std::string name = "mips-" + std::to_string(size.w) + "x" + std::to_string(size.h) + ".png";
        SDL_Surface* img = SDL_CreateRGBSurfaceWithFormat(0, size.w, size.h, 32, SDL_PIXELFORMAT_RGBA32);
        ASSERT_NE(img, nullptr);
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
                for (int c = 0; c < 4; ++c)
                    static_cast<uint8_t*>(img->pixels)[y * img->pitch + 4 * x + c] = (uint8_t)value(x, y, c);
        ASSERT_EQ(IMG_SavePNG(img, (base + name).c_str()), 0);
        SDL_FreeSurface(img);

        const uint32_t t = load_texture(name.c_str());
        ASSERT_NE(t, 0u) << name;
        glBindTexture(GL_TEXTURE_2D, t);
        auto level = [](int l, int* w, int* h) {
            glGetTexLevelParameteriv(GL_TEXTURE_2D, l, GL_TEXTURE_WIDTH, w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, l, GL_TEXTURE_HEIGHT, h);
            std::vector<uint8_t> px(4 * (size_t)*w * (size_t)*h);
            glGetTexImage(GL_TEXTURE_2D, l, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            return px;
        };
        // Sizes as the GL halves them: the integer half, at least 1.
        int w = size.w, h = size.h, l = 0;
        while (w > 1 || h > 1) {
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
            int gw = 0, gh = 0;
            level(++l, &gw, &gh);
            EXPECT_EQ(gw, w) << name << " level " << l;
            EXPECT_EQ(gh, h) << name << " level " << l;
        }
        int gw = 0, gh = 0;
        const std::vector<uint8_t> one = level(1, &gw, &gh);
        // The mean of the pixels in columns x0..x1 - 1, rows y0..y1 - 1.
        auto mean = [&](int x0, int x1, int y0, int y1, int c) {
            int sum = 0, n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x, ++n)
                    sum += value(x, y, c);
            return (double)sum / n;
        };
        for (int c = 0; c < 4; ++c) {
            if (size.w == 8) {  // 2 x 2 blocks
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 4; ++x)
                        EXPECT_NEAR(one[4 * (y * 4 + x) + c], mean(2 * x, 2 * x + 2, 2 * y, 2 * y + 2, c), 0.5)
                            << name << " (" << x << ", " << y << ") channel " << c;
            } else if (size.w == 5) {  // 2 + 3 columns, all three rows
                EXPECT_NEAR(one[0 + c], mean(0, 2, 0, 3, c), 0.5) << name << " channel " << c;
                EXPECT_NEAR(one[4 + c], mean(2, 5, 0, 3, c), 0.5) << name << " channel " << c;
            } else {  // one column of 6: 2 rows each
                for (int y = 0; y < 3; ++y)
                    EXPECT_NEAR(one[4 * y + c], mean(0, 1, 2 * y, 2 * y + 2, c), 0.5) << name << " row " << y;
            }
        }
        // The last level of the even image is the mean of all of it.
        if (size.w == 8) {
            const std::vector<uint8_t> last = level(l, &gw, &gh);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(last[c], mean(0, 8, 0, 4, c), 1.5) << name << " channel " << c;
        }
        GLint max_level = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &max_level);
        EXPECT_EQ(max_level, l) << name;
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &t);
    }
}

// Textures of overlays that the first frame does not show are named at
// once and read when first drawn or written (or between frames); a file in
// neither folder still gives 0 at once.
TEST_F(Cabinet, TexturesLeftForLaterAreReadWhenFirstUsed)
{
    const std::string base = (work / "Skins").string() + "/";
    write_png(base + "later.png", 16, 8, 1, 1, {BLUE});
    write_png(base + "later2.png", 8, 8, 1, 1, {GREEN});
    auto width_of = [](uint32_t t) {
        GLint w = -1;
        glBindTexture(GL_TEXTURE_2D, t);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glBindTexture(GL_TEXTURE_2D, 0);
        return w;
    };
    load_textures_when_used(true);
    const uint32_t a = load_texture("later.png");
    const uint32_t b = load_texture("later2.png");
    const uint32_t missing = load_texture("nowhere-later.png");
    load_textures_when_used(false);
    EXPECT_EQ(missing, 0u);
    EXPECT_TRUE(logged("\"nowhere-later.png\""));
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(waiting_textures, 2);
    EXPECT_EQ(width_of(a), 0);  // named, nothing read yet
    EXPECT_EQ(width_of(b), 0);

    // Drawing or writing text into it reads it first.
    texture_ready(a);
    EXPECT_EQ(width_of(a), 16);
    EXPECT_EQ(waiting_textures, 1);
    texture_ready(a);  // once only
    EXPECT_EQ(waiting_textures, 1);

    // The loop reads the rest, one a pass.
    EXPECT_TRUE(load_next_waiting_texture());
    EXPECT_EQ(width_of(b), 8);
    EXPECT_FALSE(load_next_waiting_texture());
    EXPECT_EQ(waiting_textures, 0);

    uint8_t px[16 * 8 * 4] = {};
    glBindTexture(GL_TEXTURE_2D, a);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_TRUE(near(rgb8{px[0], px[1], px[2]}, BLUE));
    glDeleteTextures(1, &a);
    glDeleteTextures(1, &b);
}

TEST_F(Cabinet, SkinFolderFirstThenSkinsAndMipmapsByName)
{
    const std::string skin = (work / "Skins" / "Black").string() + "/";
    const std::string base = (work / "Skins").string() + "/";
    write_png(skin + "both.png", 8, 8, 1, 1, {GREEN});
    write_png(base + "both.png", 8, 8, 1, 1, {RED});
    write_png(base + "base-only.png", 8, 8, 1, 1, {BLUE});
    for (const char* f : {"requester.png", "save-req.png", "Requester.png", "save-req.PNG"})
        write_png(base + f, 8, 8, 1, 1, {WHITE});

    auto colour_of = [](uint32_t tex) {
        uint8_t px[8 * 8 * 4] = {};
        glBindTexture(GL_TEXTURE_2D, tex);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glBindTexture(GL_TEXTURE_2D, 0);
        return rgb8{px[0], px[1], px[2]};
    };
    const uint32_t both = load_texture("both.png");
    const uint32_t base_only = load_texture("base-only.png");
    EXPECT_TRUE(near(colour_of(both), GREEN));
    EXPECT_TRUE(near(colour_of(base_only), BLUE));
    EXPECT_FALSE(logged("BitsPerPixel"));  // 32-bit images say nothing

    struct {
        const char* file;
        GLint filter;
    } rows[] = {
        {"requester.png", GL_LINEAR},
        {"save-req.png", GL_LINEAR},
        {"Requester.png", GL_LINEAR_MIPMAP_NEAREST},
        {"save-req.PNG", GL_LINEAR_MIPMAP_NEAREST},
        {"both.png", GL_LINEAR_MIPMAP_NEAREST},
    };
    for (const auto& r : rows) {
        const uint32_t t = load_texture(r.file);
        ASSERT_NE(t, 0u) << r.file;
        glBindTexture(GL_TEXTURE_2D, t);
        GLint filter = 0, wrap = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(filter, r.filter) << r.file;
        EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE) << r.file;
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &t);
    }
    EXPECT_EQ(load_texture("nowhere.png"), 0u);
    EXPECT_TRUE(logged("\"nowhere.png\""));
    EXPECT_EQ(load_texture(nullptr), 0u);
    // A name too long for the path buffers is refused, not cut.
    EXPECT_EQ(load_texture(std::string(5000, 'x').c_str()), 0u);
    glDeleteTextures(1, &both);
    glDeleteTextures(1, &base_only);
}

}  // namespace


namespace {

// Moves the X pointer onto the window at (x, y) with xdotool, then waits
// until SDL has seen it there.
bool move_pointer(SDL_Window* w, int x, int y)
{
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(w, &wx, &wy);  // no window manager: no borders
    const std::string xs = std::to_string(wx + x), ys = std::to_string(wy + y);
    const char* argv[] = {"xdotool", "mousemove", "--sync", xs.c_str(), ys.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    for (int i = 0; i < 200; ++i) {
        SDL_PumpEvents();
        int mx, my;
        SDL_GetMouseState(&mx, &my);
        if (mx == x && my == y)
            return true;
        SDL_Delay(10);
    }
    return false;
}

TEST_F(Cabinet, ARealPointerPicksTheVobUnderItAndZoomsThere)
{
    build();
    refocus(&d);  // the fit view of the 952 x 572 window
    ASSERT_EQ(d.zoom_mode, ZOOM_FIT);
    draw();
    const shot s = read_back();
    struct {
        vob* v;
        rgb8 colour;
    } targets[] = {{child(2), ORANGE}, {child(18), PALETTE}, {&nested_children[1], MAGENTA}};
    for (const auto& t : targets) {
        int32_t x, y;
        get_pos(t.v, &x, &y);
        x += t.v->width / 2;
        y += t.v->height / 2;
        cabinet2screen_coords(&d, &x, &y);
        ASSERT_TRUE(near(s.at(x, y), t.colour, 8)) << s.at(x, y);
        ASSERT_TRUE(move_pointer(d.window, x, y)) << "pointer never reached " << x << "," << y;
        int32_t mx, my;
        SDL_GetMouseState(&mx, &my);
        screen2cabinet_coords(&d, &mx, &my);
        EXPECT_EQ(find_target(&cabinet, &mx, &my), t.v);
    }
    // Tab from the fit view: the one-to-one view centred at the pointer's
    // cabinet x (the palette box's centre, 680, within a pixel's worth).
    int32_t x = 680, y = 140;
    cabinet2screen_coords(&d, &x, &y);
    ASSERT_TRUE(move_pointer(d.window, x, y));
    d.change_zoom(&d, 0);
    EXPECT_EQ(d.zoom_mode, ZOOM_ONE_TO_ONE);
    EXPECT_NEAR(d.eye_x, 680.0f, 7.0f);
    EXPECT_EQ(d.eye_y, 525.0f);  // the pointer is in the top rows
    EXPECT_EQ(d.view_width, 952.0f);
}

}  // namespace

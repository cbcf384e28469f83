// The program's own artwork: the wire band drawn through the line object,
// the checked-in skins against their generator, and a face of every
// control in both skins, saved as screenshots to look at.
#include <cmath>
#include <cstring>

#include "gui/line.h"
#include "window_fixture.h"

using namespace gui_test;

namespace {

// Draws with the real shaders into the test window and reads pixels back, and compares skin images
// on disk with a fresh run of their generator. Each wire goes through the same order: link the
// program, make_line, set the ends, calc with the current view, render_line, then free_dob and
// delete the program. SKIN_FILES is shared by the file comparison and by Look, whose texture ids
// index it. The Skins tests only read image files, while Wires and Look use the window fixture and
// its view state `d`.
int wire_shader(wire_shader_request* out)
{
    out->vertex_source = shader_text("wire.vert");
    out->fragment_source = shader_text("wire.frag");
    return 2;
}

// The wire program as the wire set-up makes it.
uint32_t wire_program()
{
    wire_shader_request req{};
    wire_shader(&req);
    return link_shaders(make_shader(GL_VERTEX_SHADER, req.vertex_source),
                        make_shader(GL_FRAGMENT_SHADER, req.fragment_source));
}

class Wires : public MainWindow {};

TEST_F(Wires, TheBandIsSolidInsideAndFadesAtItsEdges)
{
    line_object line{};
    line.program = wire_program();
    ASSERT_NE(line.program, 0u);
    // The 48 bytes are four corners of three floats, so elements 1 and 10 are the y of the first
    // and last corner: minus and plus half the width of 14. Six indices make the two triangles of
    // the band.
    make_line(&line, 14.0f);
    EXPECT_EQ(line.vertex_bytes, 48u);
    EXPECT_EQ(line.index_count, 6u);
    EXPECT_EQ(line.vertices[1], -7.0f);
    EXPECT_EQ(line.vertices[10], 7.0f);
    EXPECT_EQ(line.indices[3], 2);
    EXPECT_EQ(line.calc, calc_line);

    // From (100, 100) to (400, 500): length 500, unit normal (-0.8, 0.6).
    line.x1 = 100;
    line.y1 = 100;
    line.x2 = 400;
    line.y2 = 500;
    const float colour[3] = {1.0f, 0.5f, 0.0f};
    // A wider view packs more cabinet units into a pixel, so the distances differ per view: at 476
    // the samples sit close to the edge at 7 units, while at 1904 only the centre is tested as
    // inside and 14 units as outside.
    struct view {
        float view_width;  // eye at (250, 300)
        float inside, outside;  // cabinet units off the centre line
    } views[] = {{952, 4, 10}, {476, 3, 9}, {1904, 0, 14}};
    // Every point sampled below lies inside the window in each view.
    for (const view& v : views) {
        d.eye_x = 250;
        d.eye_y = 300;
        d.view_width = v.view_width;
        // The height follows the window's aspect, so a cabinet unit is as tall as it is wide on
        // screen.
        d.view_height = v.view_width / d.win_width * d.win_height;
        // calc takes the view, so it runs again after each change of eye or width and before the
        // line is drawn.
        line.calc(&line, &d);
        clear(0.0f);
        select_cabinet();
        render_line(&line, colour);
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        const shot s = read_back();
        if (v.view_width == 952)
            s.save(screenshot_path("wire.png"));
        // Samples `off` units from the wire's midpoint (250, 300) along its normal. For off = 10
        // that is (242, 306), before the conversion to window pixels.
        auto pixel = [&](float off) {
            int32_t x = (int32_t)std::lround(250 - 0.8f * off);
            int32_t y = (int32_t)std::lround(300 + 0.6f * off);
            cabinet2screen_coords(&d, &x, &y);
            return s.at(x, y);
        };
        EXPECT_TRUE(near(pixel(0), {255, 128, 0}, 6)) << v.view_width << ": " << pixel(0);
        EXPECT_GT(pixel(v.inside).r, 100) << v.view_width;
        EXPECT_GT(pixel(-v.inside).r, 100) << v.view_width;
        EXPECT_EQ(pixel(v.outside).r, 0) << v.view_width;
        EXPECT_EQ(pixel(-v.outside).r, 0) << v.view_width;
        // Past the ends nothing is drawn.
        int32_t x = 100 - 6, y = 100 - 8, x2 = 400 + 6, y2 = 500 + 8;
        // The steps of (6, 8) go 10 units beyond each end along the wire's direction (0.6, 0.8),
        // to (94, 92) and (406, 508).
        cabinet2screen_coords(&d, &x, &y);
        cabinet2screen_coords(&d, &x2, &y2);
        EXPECT_LE(s.at(x, y).r, 0) << v.view_width;
        EXPECT_LE(s.at(x2, y2).r, 0) << v.view_width;
    }

    // Both ends on one point: nothing drawn, nothing disturbed.
    const float e0[3] = {line.e0[0], line.e0[1], line.e0[2]};
    line.x2 = line.x1;
    line.y2 = line.y1;
    line.calc(&line, &d);
    // A zero length has no direction to normalise, so the value from the last real wire must
    // survive. EXPECT_EQ also fails on a NaN, which a division by that length could leave here.
    EXPECT_EQ(line.e0[2], e0[2]);
    clear(0.0f);
    render_line(&line, colour);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    int32_t x = 100, y = 100;
    cabinet2screen_coords(&d, &x, &y);
    EXPECT_EQ(read_back().at(x, y).r, 0);
    free_dob(&line);
    EXPECT_EQ(line.vertices, nullptr);
    // The test linked this program itself, so it deletes it apart from the line's own buffers.
    glDeleteProgram(line.program);
}

// ---- the skins ----

const char* const SKIN_FILES[] = {"panel.png", "dial.png",   "scale.png", "rotary.png",
                                  "toggle.png", "button.png", "lever.png", "lamp.png",
                                  "jack.png",  "pins.png",   "field.png", "list.png",
                                  "scroller.png",
                                  // the small dials' knobs, not on the test face
                                  "dial-96.png", "dial-80.png", "dial-64.png", "dial-56.png"};

std::string skins_dir() { return std::string(ZELVANE_SOURCE_DIR) + "/resources/Skins/"; }

// Relative luminance of an sRGB colour, and the contrast ratio of two.
double luminance(rgb8 c)
{
    // Undoes the sRGB curve, as the luminance weights apply to linear light: 255 gives 1.0, and
    // values up to 10 take the straight part near black.
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// The order of the colours doesn't matter, since the lighter one goes on top. Equal colours give 1
// and black on white gives 1.05 / 0.05 = 21.
double contrast(rgb8 a, rgb8 b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Loads an image as four bytes per pixel in the order R, G, B, A, the layout pixel_of and the row
// comparison count on. Returns null if loading or converting fails; the caller frees the surface.
SDL_Surface* load_rgba(const std::string& path)
{
    SDL_Surface* raw = IMG_Load(path.c_str());
    if (!raw)
        return nullptr;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(raw);
    return s;
}

// Steps by pitch, as a row can be longer than 4 * w bytes. Alpha is dropped, and x and y must lie
// inside the surface.
rgb8 pixel_of(SDL_Surface* s, int x, int y)
{
    const uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + 4 * x;
    return {p[0], p[1], p[2]};
}

TEST(Skins, CheckedInTexturesAreWhatTheGeneratorDraws)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zelvane-skins-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string out = tmpl;
    const char* argv[] = {ZELVANE_SKINS_TOOL, out.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, ZELVANE_SKINS_TOOL, nullptr, nullptr, const_cast<char**>(argv),
                          environ),
              0);
    int status = 0;
    waitpid(pid, &status, 0);
    // A generator that crashed or reported an error would leave missing or stale images, so the
    // comparison starts only after a clean exit.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    for (const char* skin : {"Black", "Vintage"})
        for (const char* file : SKIN_FILES) {
            const std::string name = std::string(skin) + "/" + file;
            // Depth and alpha are checked on the image as loaded, because load_rgba converts every
            // image to 32 bits and would hide a file saved without alpha.
            SDL_Surface* raw = IMG_Load((skins_dir() + name).c_str());
            ASSERT_NE(raw, nullptr) << name;
            EXPECT_EQ(raw->format->BitsPerPixel, 32) << name;
            EXPECT_TRUE(raw->format->Amask != 0) << name;
            SDL_FreeSurface(raw);
            SDL_Surface* a = load_rgba(skins_dir() + name);
            SDL_Surface* b = load_rgba(out + "/" + name);
            ASSERT_TRUE(a && b) << name;
            ASSERT_EQ(a->w, b->w) << name;
            ASSERT_EQ(a->h, b->h) << name;
            int differ = 0;
            // Compares the visible bytes of each row, leaving out any padding up to the pitch.
            // `differ` therefore counts rows, not pixels.
            for (int y = 0; y < a->h; ++y)
                differ += std::memcmp(static_cast<uint8_t*>(a->pixels) + y * a->pitch,
                                      static_cast<uint8_t*>(b->pixels) + y * b->pitch,
                                      4 * (size_t)a->w) != 0;
            EXPECT_EQ(differ, 0) << name << ": rerun the skins target and check the result in";
            SDL_FreeSurface(a);
            SDL_FreeSurface(b);
        }
    std::filesystem::remove_all(out);
}

TEST(Skins, LegendsStandOutFromThePanelsAndTheSkinsDiffer)
{
    double panel_lum[2];
    int i = 0;
    for (const char* skin : {"Black", "Vintage"}) {
        SDL_Surface* panel = load_rgba(skins_dir() + skin + "/panel.png");
        SDL_Surface* scale = load_rgba(skins_dir() + skin + "/scale.png");
        SDL_Surface* dial = load_rgba(skins_dir() + skin + "/dial.png");
        ASSERT_TRUE(panel && scale && dial);
        const rgb8 face = pixel_of(panel, 192, 512);
        // The scale's mark at 12 o'clock (the middle of its range).
        const rgb8 mark = pixel_of(scale, 64, 8);
        // The alpha byte of the same pixel (64, 8). The mark must be opaque, or the panel would
        // shine through and the contrast measured below would not be the one on screen.
        EXPECT_EQ(static_cast<uint8_t*>(scale->pixels)[8 * scale->pitch + 4 * 64 + 3], 255);
        EXPECT_GE(contrast(face, mark), 7.0) << skin;
        // The dial's indicator at 12 o'clock against its body.
        EXPECT_GE(contrast(pixel_of(dial, 64, 30), pixel_of(dial, 40, 64)), 7.0) << skin;
        // Filled in loop order: 0 is Black and 1 is Vintage, as the checks after the loop expect.
        panel_lum[i++] = luminance(face);
        SDL_FreeSurface(panel);
        SDL_FreeSurface(scale);
        SDL_FreeSurface(dial);
    }
    EXPECT_LT(panel_lum[0], 0.05);  // Black: dark panels
    EXPECT_GT(panel_lum[1], 0.5);   // Vintage: light panels
}

// ---- a face of every control, in both skins ----

enum : uint32_t {
    // The ids must keep the order of the first thirteen SKIN_FILES, since shoot() takes entry t -
    // 1 for id t: T_LAMP is 8 and gets SKIN_FILES[7], lamp.png. Ids start at 1, so a texture of 0
    // can mean none.
    T_PANEL = 1, T_DIAL, T_SCALE, T_ROTARY, T_TOGGLE, T_BUTTON, T_LEVER, T_LAMP, T_JACK, T_PINS,
    T_FIELD, T_LIST, T_SCROLLER,
};

class Look : public MainWindow {
protected:
    std::vector<vob> kids;  // record 0 unused
    vob face{};
    // One child array per dragger. Record 0 is unused here too, so a column's knob is at [1].
    vob pins[3][2]{};

    // Appends a control and returns a reference into `kids`, which stays valid only while the
    // vector doesn't grow past its reserved capacity.
    vob& add(uint32_t kind, int x, int y, int w, int h, uint32_t tex, uint32_t shader,
             int tex_h = 1024, int tex_w = 1024)
    {
        vob v{};
        v.kind = kind;
        v.x = x;
        v.y = y;
        v.width = w;
        v.height = h;
        v.texture = tex;
        v.shader = shader;
        v.tex_width = tex_w;
        v.tex_height = tex_h;
        kids.push_back(v);
        return kids.back();
    }

    // Builds the face under one skin, draws it, saves the picture and checks it. The skin is
    // switched first, as both runs use the same texture ids and file names.
    void shoot(const char* skin, rgb8 backdrop, const char* file)
    {
        cleanup_vobs();
        set_skin(skin);
        init_vobs();
        texture_files.clear();
        for (uint32_t t = T_PANEL; t <= T_SCROLLER; ++t)
            texture_files[(int)t] = SKIN_FILES[t - 1];

        kids.assign(1, vob{});
        // Room for all 25 records, so the references from add() and the pointers taken below into
        // `kids` stay good.
        kids.reserve(64);
        add(VOB_BOX, 40, 40, 384, 720, T_PANEL, SH_TEXTURE, 720);
        for (int i = 0; i < 2; ++i) {
            add(VOB_BOX, 60 + 170 * i, 70, 128, 128, T_SCALE, SH_TEXTURE);
            vob& dl = add(VOB_DIAL, 60 + 170 * i, 70, 128, 128, T_DIAL, SH_TEXTURE);
            // The range spans 1.5 PI, or 270 degrees, and its middle is 2 PI, the angle given to
            // the second dial further down.
            dl.dial.min_angle = 1.25f * PI;
            dl.dial.max_angle = 2.75f * PI;
            dl.dial.pivot_x = dl.dial.pivot_y = 64;
        }
        add(VOB_BOX, 60, 230, 128, 128, T_SCALE, SH_TEXTURE);
        vob& rs = add(VOB_ROTARY, 60, 230, 128, 128, T_ROTARY, SH_TEXTURE);
        rs.rotary.min_angle = 1.25f * PI;
        rs.rotary.max_angle = 2.75f * PI;
        rs.rotary.steps = 3;
        rs.rotary.pivot_x = rs.rotary.pivot_y = 64;
        for (int i = 0; i < 3; ++i)
            add(VOB_TOGGLE, 230 + 60 * i, 250, 48, 72, T_TOGGLE, SH_TOGGLE, 256).state = i;
        add(VOB_BUTTON, 60, 390, 64, 64, T_BUTTON, SH_SPRITE, 512);
        add(VOB_BUTTON, 140, 390, 64, 64, T_BUTTON, SH_SPRITE, 512).state = 1;
        add(VOB_LEVER, 230, 380, 48, 72, T_LEVER, SH_SPRITE, 512);
        add(VOB_LEVER, 290, 380, 48, 72, T_LEVER, SH_SPRITE, 512).state = 1;
        add(VOB_TOGGLE, 350, 390, 32, 32, T_LAMP, SH_TOGGLE, 512);
        add(VOB_TOGGLE, 350, 430, 32, 32, T_LAMP, SH_TOGGLE, 512).state = 1;
        // The jacks' index is kept because they are drawn once more by render_jack, each with its
        // own tint.
        const size_t first_jack = kids.size();
        for (int i = 0; i < 3; ++i)
            add(VOB_JACK, 70 + 70 * i, 500, 48, 48, T_JACK, SH_TINT);
        for (int i = 0; i < 2; ++i) {
            vob& dr = add(VOB_DRAGGER, 300 + 50 * i, 500, 40, 200, T_PINS, SH_TEXTURE, 32, 32);
            // Takes the second column's picture from the next 32-pixel tile of the texture.
            dr.tex_u = 32 * i;
        }
        add(VOB_FIELD, 80, 620, 256, 48, T_FIELD, SH_TEXTURE);
        add(VOB_SCROLL_VIEW, 480, 40, 320, 256, T_LIST, SH_SPRITE, 512, 640);
        vob& sc = add(VOB_SCROLLER, 804, 40, 16, 120, T_SCROLLER, SH_TEXTURE);
        (void)sc;

        face = vob{};
        face.kind = VOB_PANEL;
        face.children = kids.data();
        face.capacity = (uint32_t)kids.size();
        // The capacity includes the unused record 0 and the count doesn't: 25 and 24 here.
        face.count = face.capacity - 1;
        int p = 0;
        // The knobs are linked only now that `kids` is complete, because each keeps a pointer to
        // its column's record.
        for (size_t i = 1; i < kids.size(); ++i)
            if (kids[i].kind == VOB_DRAGGER) {
                pins[p][1] = vob{};
                pins[p][1].kind = VOB_PIN;
                pins[p][1].parent = &kids[i];
                kids[i].children = pins[p++];
            }
        prepare_children(&face, false);
        pins[0][1].y += 180;  // a knob set further down its column
        // Indices follow the order of the add() calls: 1 is the panel, 2 to 5 are two pairs of
        // scale and dial, 6 and 7 the rotary's scale and the rotary.
        kids[5].dial.angle = 2.0f * PI;  // the second dial at its middle
        kids[7].rotary.stepped_angle = 2.75f * PI;
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

        glClearColor(backdrop.r / 255.0f, backdrop.g / 255.0f, backdrop.b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        select_cabinet();
        render_vob(&face, 0, 0);
        const float tints[3][3] = {{0.9f, 0.1f, 0.1f}, {0.1f, 0.4f, 1.0f}, {1, 1, 1}};
        for (int i = 0; i < 3; ++i)
            render_jack(&kids[first_jack + i], tints[i][0], tints[i][1], tints[i][2], 0, 0);

        line_object wire{};
        wire.program = wire_program();
        make_line(&wire, 14.0f);
        // Starts at the centre of the first jack, 70 + 24 and 500 + 24, and ends right of the
        // panel, so the picture shows the wire over both panel and backdrop.
        wire.x1 = 94;
        wire.y1 = 524;
        wire.x2 = 640;
        wire.y2 = 420;
        wire.calc(&wire, &d);
        const float red[3] = {0.9f, 0.1f, 0.1f};
        render_line(&wire, red);
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        const shot s = read_back();
        s.save(screenshot_path(file));
        free_dob(&wire);
        glDeleteProgram(wire.program);

        EXPECT_FALSE(logged("BitsPerPixel")) << skin;
        EXPECT_FALSE(logged("cannot load")) << skin;
        // Starts at 1 to pass over the unused record, and leaves out the draggers. A texture still
        // 0 means its image never arrived.
        for (size_t i = 1; i < kids.size(); ++i)
            if (kids[i].kind != VOB_DRAGGER) {
                EXPECT_NE(kids[i].texture, 0u) << skin << " child " << i;
            }
        // The panel shows its own colour where nothing is on it.
        SDL_Surface* panel = load_rgba(skins_dir() + skin + "/panel.png");
        ASSERT_NE(panel, nullptr);
        // The point lies in the gap between the two pin columns, clear of the controls and the
        // wire. Cabinet units are used as window pixels directly, which holds only while the view
        // shows one unit per pixel.
        EXPECT_TRUE(near(s.at(40 + 300, 40 + 540), pixel_of(panel, 300, 540), 4)) << skin;
        SDL_FreeSurface(panel);
    }
};

TEST_F(Look, EveryControlInBothSkins)
{
    SDL_SetWindowSize(d.window, 1280, 800);
    pump();
    no_focus(&d);
    // Stops here if the resize did not take effect, as the pixel positions read in shoot() depend
    // on this window size.
    ASSERT_EQ(d.win_width, 1280.0f);
    // shoot() hands over bare skin and file names, so the working directory is set before the
    // first texture is loaded.
    std::filesystem::current_path(std::string(ZELVANE_SOURCE_DIR) + "/resources");
    shoot("Black", {24, 24, 26}, "look-black.png");
    shoot("Vintage", {92, 64, 44}, "look-vintage.png");
}

}  // namespace

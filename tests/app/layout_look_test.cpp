// The whole cabinet as the boot script lays it out, drawn under Xvfb with
// Mesa at 1280 x 800: a playable voice and a cabinet of every module type,
// in both skins, in the fit view and one cabinet unit per pixel. The
// screenshots go to the build folder (and to ZELVANE_LOOK_DIR when set),
// to be looked at; the checks here catch a blank or misplaced cabinet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "gui/line.h"
#include "gui/matrix.h"
#include "tests/app/layout_fixture.h"
#include "tests/gui/window_fixture.h"

using namespace layout_test;
using namespace gui_test;

namespace {

constexpr int SLOTS = 16;
constexpr int VOICE[SLOTS] = {1102, 10042, 10042, 1047, 1005, 1033, 1016, 1006, 0, 0, 0, 0, 0, 0, 1002, 3001};
constexpr int EVERY[SLOTS] = {1102, 10042, 1004, 1005, 1006, 1016, 1027, 0,
                              1033, 1036, 1046, 1047, 1050, 1001, 1002, 3001};

const char* const PANEL_FILES[] = {"jacks-top-left.txt", "jacks-low-left.txt", "jacks-top-right.txt",
                                   "jacks-low-right.txt"};
constexpr int PANEL_X[] = {128, 128, 5504, 5504}, PANEL_Y[] = {128, 1920, 128, 1920};

class Cabinet : public MainWindow {
protected:
    vob cabinet{}, shadows{};
    std::vector<const module_type*> made;  // by cabinet child, or null
    uint32_t modules_begin = 0;

    void SetUp() override
    {
        MainWindow::SetUp();
        if (HasFatalFailure())
            return;
        boot_resources();
        SDL_SetWindowSize(d.window, 1280, 800);
        pump();
        refocus(&d);
        ASSERT_EQ((int)d.win_width, 1280);
        ASSERT_EQ((int)d.win_height, 800);
    }

    void TearDown() override
    {
        tear_down_cabinet();
        close_resources();
        ASSERT_EQ(chdir(work.c_str()), 0);
        MainWindow::TearDown();
    }

    // Frees the modules and panels; the textures and programs stay for the
    // next cabinet in the same skin unless `drop_caches`.
    void tear_down_cabinet(bool drop_caches = true)
    {
        for (uint32_t i = 1; i <= cabinet.count && cabinet.children; ++i) {
            vob& c = cabinet.children[i];
            if (i < made.size() && made[i])
                made[i]->free(&c);
            else if (c.id >= 2516 && c.id <= 2519)
                free_container(&c);
        }
        made.clear();
        free_container(&cabinet);
        free_container(&shadows);
        if (!drop_caches)
            return;
        cleanup_vobs();
        for (vob& s : styles)
            s = vob{};
        skin_loaded.clear();
    }

    std::string skin_loaded;

    // The cabinet as the program builds it: background, the slots (a 1002
    // and a 3001 keep the cursor), the jack panels; then the shadows.
    void build(const char* skin, const int (&types)[SLOTS])
    {
        if (skin_loaded != skin) {
            set_skin(skin);
            init_vobs();
            load_styles("Kelm-styles.txt");
            skin_loaded = skin;
        }
        make_container(&cabinet, 65, 35);
        cabinet.width = 6016;
        cabinet.height = 3616;
        layout_container(&cabinet, "m2515.txt");
        prepare_children(&cabinet, false);
        modules_begin = cabinet.count;
        made.assign(65, nullptr);
        int cursor = 128;
        for (int j = 0; j < SLOTS; ++j) {
            const uint32_t n = ++cabinet.count;
            vob& c = cabinet.children[n];
            c.parent = &cabinet;
            const module_type* t = type_of(types[j]);
            if (!t) {
                cabinet.index_list[n] = 0;
                cursor += 384;
                continue;
            }
            c.visible = 1;
            c.kind = VOB_PANEL;
            t->make(&c);
            made[n] = t;
            layout_container_module(&c, t->code);
            if (t->code == 1002) {
                c.x = 5504;
                c.y = 128;
            } else if (t->code == 3001) {
                c.x = 0;
                c.y = 2816;
            } else {
                c.x = cursor;
                c.y = 128;
                cursor += 384;
            }
            prepare_children(&c, true);
            // The program then gives a new module its defaults.
            if (module_state* m = c.panel.module) {
                m->ops.init_banks(m);
                m->ops.init(&c);
            }
        }
        for (int p = 0; p < 4; ++p) {
            vob& c = cabinet.children[++cabinet.count];
            make_container(&c, 22, 21);
            layout_container(&c, PANEL_FILES[p]);
            c.x = PANEL_X[p];
            c.y = PANEL_Y[p];
            c.parent = &cabinet;
            prepare_children(&c, false);
            c.visible = 1;
        }
        make_container(&shadows, 6, 5);
        shadows.x = shadows.y = 128;
        shadows.width = 5760;
        shadows.height = 3360;
        layout_container(&shadows, "shadows.txt");
        prepare_children(&shadows, false);
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }

    vob* panel(int index) { return &cabinet.children[modules_begin + SLOTS + 1 + index]; }
    vob* slot(int j) { return &cabinet.children[modules_begin + 1 + j]; }

    // Two wires: plugged jacks drawn with their plug, tinted, and the band.
    void wires()
    {
        wire_shader_request req{};
        z_get_wire_shader(&req);
        const uint32_t program = link_shaders(make_shader(GL_VERTEX_SHADER, req.vertex_source),
                                              make_shader(GL_FRAGMENT_SHADER, req.fragment_source));
        ASSERT_NE(program, 0u);
        const struct {
            vob* a;
            vob* b;
            float rgb[3];
        } w[] = {
            {&panel(0)->children[2], &panel(2)->children[5], {1.0f, 0.2f, 0.0f}},
            {&panel(1)->children[21], &panel(3)->children[4], {0.2f, 0.6f, 1.0f}},
        };
        for (const auto& k : w) {
            line_object line{};
            line.program = program;
            make_line(&line, 14.0f);
            int32_t ax = 0, ay = 0, bx = 0, by = 0;
            get_pos(k.a, &ax, &ay);
            get_pos(k.b, &bx, &by);
            line.x1 = ax + k.a->width / 2.0f;
            line.y1 = ay + k.a->height / 2.0f;
            line.x2 = bx + k.b->width / 2.0f;
            line.y2 = by + k.b->height / 2.0f;
            line.calc(&line, &d);
            render_jack(k.a, k.rgb[0], k.rgb[1], k.rgb[2], k.a->parent->x, k.a->parent->y);
            render_jack(k.b, k.rgb[0], k.rgb[1], k.rgb[2], k.b->parent->x, k.b->parent->y);
            render_line(&line, k.rgb);
            free_dob(&line);
        }
        delete_shader_program(program);
    }

    shot draw(bool with_wires = true)
    {
        clear(0.0f);
        select_cabinet();
        render_vob(&cabinet, 0, 0);
        render_vob(&shadows, 0, 0);
        if (with_wires)
            wires();
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        return read_back();
    }

    void keep(const shot& s, const std::string& name)
    {
        s.save(screenshot_path(name));
        if (const char* dir = std::getenv("ZELVANE_LOOK_DIR"))
            s.save(std::string(dir) + "/" + name);
    }

    // The colour on screen at a cabinet point.
    rgb8 at(const shot& s, int32_t x, int32_t y)
    {
        cabinet2screen_coords(&d, &x, &y);
        return s.at(x, y);
    }

    static int distinct_colours(const shot& s)
    {
        std::set<uint32_t> seen;
        for (size_t i = 0; i + 3 < s.px.size(); i += 4 * 7)
            seen.insert((uint32_t)s.px[i] << 16 | (uint32_t)s.px[i + 1] << 8 | s.px[i + 2]);
        return (int)seen.size();
    }

    // The oscillator's controls, then the jack panel and the band's rows
    // with the wires, one cabinet unit per pixel.
    void one_unit_per_pixel(const struct skin_case& skin);

    void one_to_one(float eye_x, float eye_y)
    {
        d.zoom_mode = 0;
        d.view_width = d.win_width;
        d.view_height = d.win_height;
        d.eye_x = eye_x;
        d.eye_y = eye_y;
    }
};

double luminance(rgb8 c)
{
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

struct skin_case {
    const char* name;
    rgb8 plate;
    bool dark;
};
const skin_case SKINS[] = {{"Black", {34, 34, 38}, true}, {"Vintage", {226, 214, 188}, false}};

void Cabinet::one_unit_per_pixel(const skin_case& skin)
{
    one_to_one(512 + 384, 128 + 1100);
    shot s = draw(false);
    keep(s, std::string("i18c-zoom-osc-") + skin.name + ".png");
    EXPECT_GT(distinct_colours(s), 100);
    EXPECT_TRUE(near(at(s, 512 + 12, 128 + 1000), skin.plate, 8));
    one_to_one(128 + 600, 128 + 600);
    s = draw(true);
    keep(s, std::string("i18c-zoom-jacks-") + skin.name + ".png");
    EXPECT_TRUE(near(at(s, 128 + 200, 128 + 215), skin.plate, 8));
    // The wire from the first jack is drawn over its plug.
    const vob* jack = &panel(0)->children[2];
    int32_t jx = 0, jy = 0;
    get_pos(jack, &jx, &jy);
    const rgb8 plugged = at(s, jx + jack->width / 2 - 14, jy + jack->height / 2);
    EXPECT_GT(plugged.r, 150) << "the red plug's ring: " << plugged;
    EXPECT_LT(plugged.b, 100) << plugged;
    const vob* empty = &panel(0)->children[10];
    get_pos(empty, &jx, &jy);
    const rgb8 hole = at(s, jx + empty->width / 2, jy + empty->height / 2);
    EXPECT_LT(luminance(hole), 0.02) << "an empty socket is a dark hole: " << hole;
}

TEST_F(Cabinet, AVoiceAndEveryModuleInBothSkins)
{
    for (const skin_case& skin : SKINS) {
        for (int machine = 0; machine < 2; ++machine) {
            SCOPED_TRACE(std::string(skin.name) + (machine ? " every module" : " voice"));
            build(skin.name, machine ? EVERY : VOICE);
            if (HasFatalFailure())
                return;
            refocus(&d);
            const shot s = draw();
            keep(s, std::string("i18c-") + (machine ? "every-" : "voice-") + skin.name + ".png");
            EXPECT_GT(distinct_colours(s), 200) << "a cabinet, not a blank window";
            // Face plates where the faces are: the second slot's face, below
            // its title.
            const rgb8 plate = at(s, 512 + 12, 128 + 1000);
            EXPECT_TRUE(near(plate, skin.plate, 8)) << plate;
            // A jack panel's plate, and the right panel too.
            EXPECT_TRUE(near(at(s, 128 + 200, 128 + 215), skin.plate, 8));
            EXPECT_TRUE(near(at(s, 5504 + 200, 128 + 215), skin.plate, 8));
            // Light or dark as the skin says.
            EXPECT_EQ(luminance(plate) < 0.05, skin.dark) << plate;
            // The keyboard's white keys are light in both skins.
            EXPECT_GT(luminance(at(s, 855 + 833 + 60, 2816 + 40 + 650)), 0.7);
            if (!machine) {
                // An empty slot shows the rack behind it.
                EXPECT_TRUE(near(at(s, 128 + 8 * 384 + 190, 128 + 1400), {23, 23, 26}, 4));
                one_unit_per_pixel(skin);
            }
            tear_down_cabinet(machine == 1);
        }
    }
}

// Every dial of every face, in the fit view of the 1280 x 800 window, turned
// to each end of its travel and to 12 o'clock: a point on its pointer (a
// fifth of the dial's size from the pivot) stands out from the knob on the
// opposite side (three tenths out) by the 3:1 contrast asked of the parts
// of a control that must be seen.
TEST_F(Cabinet, EveryDialShowsItsPointerInTheFitView)
{
    for (const skin_case& skin : SKINS) {
        SCOPED_TRACE(skin.name);
        build(skin.name, EVERY);
        if (HasFatalFailure())
            return;
        refocus(&d);
        for (const float turn : {0.0f, 0.5f, 1.0f}) {
            std::vector<const vob*> dials;
            for (int j = 0; j < SLOTS; ++j) {
                vob* face = slot(j);
                for (uint32_t i = 1; face->kind == VOB_PANEL && i <= face->count; ++i) {
                    vob& c = face->children[i];
                    if (c.kind != VOB_DIAL)
                        continue;
                    c.dial.angle = c.dial.min_angle + turn * (c.dial.max_angle - c.dial.min_angle);
                    dials.push_back(&c);
                }
            }
            ASSERT_GT(dials.size(), 100u);
            const shot s = draw(false);
            if (turn == 0.5f)
                keep(s, std::string("dials-fit-") + skin.name + ".png");
            for (const vob* c : dials) {
                int32_t x = 0, y = 0;
                get_pos(c, &x, &y);
                const float cx = x + c->dial.pivot_x, cy = y + c->dial.pivot_y;
                // The art points up and turns clockwise by the angle (pi
                // points down): direction (sin a, -cos a), y downward.
                const float a = c->dial.angle, dx = std::sin(a), dy = -std::cos(a);
                const float on = 0.2f * c->width, off = -0.3f * c->width;
                double pointer = 0;
                for (int ox = -1; ox <= 1; ++ox)
                    for (int oy = -1; oy <= 1; ++oy) {
                        int32_t px = (int32_t)(cx + dx * on), py = (int32_t)(cy + dy * on);
                        cabinet2screen_coords(&d, &px, &py);
                        pointer = std::max(pointer, luminance(s.at(px + ox, py + oy)));
                    }
                const rgb8 knob = at(s, (int32_t)(cx + dx * off), (int32_t)(cy + dy * off));
                const double ratio = (std::max(pointer, luminance(knob)) + 0.05) /
                                     (std::min(pointer, luminance(knob)) + 0.05);
                EXPECT_GE(ratio, 3.0) << "module " << c->parent->id << ", dial " << c->id << " ("
                                      << c->width << " units) turned " << turn << ": knob " << knob;
            }
        }
        tear_down_cabinet();
    }
}

// Where a matrix knob is set reads at a glance in the fit view of both
// skins: the middle of every upper and lower knob of the voice stands out
// from the band three rows below it by 3:1 or more.
TEST_F(Cabinet, MatrixKnobsStandOutFromTheBand)
{
    for (const skin_case& skin : SKINS) {
        SCOPED_TRACE(skin.name);
        build(skin.name, VOICE);
        if (HasFatalFailure())
            return;
        refocus(&d);
        const shot s = draw(false);
        int knobs = 0;
        for (int j = 0; j < SLOTS; ++j) {
            const vob* face = slot(j);
            for (uint32_t i = 1; face->kind == VOB_PANEL && i <= face->count; ++i) {
                const vob& column = face->children[i];
                if (column.kind != VOB_DRAGGER || !column.children)
                    continue;
                const vob* pin = &column.children[1];
                int32_t x = 0, y = 0;
                get_pos(pin, &x, &y);
                x += pin->width / 2;
                y += pin->height / 2;
                const rgb8 knob = at(s, x, y), band = at(s, x, y + 75);
                const double a = luminance(knob), b = luminance(band);
                EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 3.0)
                    << "module " << face->id << ", column " << column.id << ": knob " << knob << ", band " << band;
                ++knobs;
            }
        }
        EXPECT_GT(knobs, 60);
        tear_down_cabinet();
    }
}

// The load requester over the cabinet, centred in overlay pixels as the
// program opens it.
TEST_F(Cabinet, TheLoadRequesterOverTheCabinet)
{
    build("Black", VOICE);
    if (HasFatalFailure())
        return;
    clear(0.0f);
    select_cabinet();
    render_vob(&cabinet, 0, 0);
    float gui_camera[16], gui_projection[16], gui[16];
    d.setup_gui(&d, gui_camera);
    d.gui_ortho(&d, gui_projection);
    matrix4x4Multiply(gui, gui_projection, gui_camera);
    set_camera_projection(gui);
    vob req{};
    make_container(&req, 13, 12);
    layout_container_module(&req, 1);
    prepare_children(&req, false);
    req.x = (int)d.half_width - req.children[1].width / 2;
    req.y = (int)d.half_height - req.children[1].height / 2;
    render_vob(&req, 0, 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    const shot s = read_back();
    keep(s, "i18c-requester-Black.png");
    // The panel's plate inside its frame, and its title strip.
    EXPECT_TRUE(near(s.at(req.x + 300, req.y + 420), {34, 34, 38}, 6)) << s.at(req.x + 300, req.y + 420);
    EXPECT_TRUE(near(s.at(req.x + 30, req.y + 30), {150, 24, 28}, 6)) << s.at(req.x + 30, req.y + 30);
    free_container(&req);
}

}  // namespace

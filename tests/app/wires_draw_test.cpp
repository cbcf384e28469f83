// The frame's wire pass under a real window (Xvfb, Mesa's OpenGL 3.2 core):
// each wire's jacks tinted with its colour, its band between the jack
// centres, and the free plug at a loose end.
#include "app/cabinet.h"
#include "app/wires.h"
#include "tests/gui/window_fixture.h"

using namespace gui_test;

namespace {

int fixture_wire_shader(wire_shader_request* out)
{
    out->vertex_source = shader_text("wire.vert");
    out->fragment_source = shader_text("wire.frag");
    return 2;
}

rgb8 colour_of(const wire_record& w)
{
    return {(int)std::lround(w.color[0] * 255.0f), (int)std::lround(w.color[1] * 255.0f),
            (int)std::lround(w.color[2] * 255.0f)};
}

class WireDrawing : public MainWindow {
protected:
    vob panel{};
    vob kids[4]{};

    void SetUp() override
    {
        MainWindow::SetUp();
        write_png((work / "Skins" / "white.png").string(), 8, 8, 1, 1, {WHITE});
        texture_files[1] = "white.png";
        script_hooks.get_wire_shader = fixture_wire_shader;
        std::fill(std::begin(jacks), std::end(jacks), nullptr);

        // A panel at (100, 100) with three 32-unit jacks; the view shows
        // cabinet units as window pixels from the top-left.
        panel.kind = VOB_PANEL;
        panel.x = 100;
        panel.y = 100;
        const int places[4][2] = {{0, 0}, {20, 20}, {300, 200}, {20, 300}};
        set_jacks(15);
        for (int i = 1; i <= 3; ++i) {
            vob& j = kids[i];
            j.kind = VOB_JACK;
            j.parent = &panel;
            j.x = places[i][0];
            j.y = places[i][1];
            j.width = j.height = 32;
            j.texture = 1;
            j.shader = SH_TINT;
            j.tex_width = j.tex_height = 1024;
            j.jack.jack_bus = i;
            make_vob(&j);
            set_jack(&j);
        }
        jack = vob{};
        jack.kind = VOB_JACK;
        jack.x = 600;
        jack.y = 400;
        jack.width = jack.height = 32;
        jack.texture = 1;
        jack.shader = SH_TINT;
        jack.tex_width = jack.tex_height = 1024;
        make_vob(&jack);

        make_wires();
        setup_wires();
    }

    void TearDown() override
    {
        cleanup_wires();
        free_wires();
        std::fill(std::begin(jacks), std::end(jacks), nullptr);
        jack = vob{};
        MainWindow::TearDown();
    }
};

}  // namespace

TEST_F(WireDrawing, WiresAreDrawnWithTheirJacksAndTheFreePlug)
{
    ASSERT_NE(wire_shader, 0u);
    plug_wire(&wires[0], 16, 17);  // (136, 136) to (416, 316)
    // Wire 1 is in the hand: end A on jack 18, end B on the free plug.
    wire_record& held = wires[1];
    held.jack_a = 18;
    held.jack_vob_a = jacks[18];
    held.bus_a = 3;
    jack_centre(jacks[18], &held.line.x1, &held.line.y1);  // (136, 416)
    held.line.x2 = 616;
    held.line.y2 = 416;
    set_random_color(&held);

    clear(0.0f);
    select_cabinet();
    calc_wire_lines(&d);
    render_wires();
    ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    const shot s = read_back();
    s.save(screenshot_path("wires.png"));

    const rgb8 c0 = colour_of(wires[0]), c1 = colour_of(held);
    const struct {
        const char* what;
        int x, y;
        rgb8 want;
    } rows[] = {
        {"jack A of the wire, off its band", 123, 149, c0},
        {"jack B of the wire, off its band", 429, 303, c0},
        {"the band's middle", 276, 226, c0},
        {"beside the band", 276 + 11, 226 - 17, BLACK},
        {"jack A of the held wire, off its band", 124, 402, c1},
        {"the held wire's band", 400, 416, c1},
        {"the free plug", 628, 404, c1},
        {"nothing drawn here", 900, 50, BLACK},
    };
    for (const auto& r : rows)
        EXPECT_TRUE(near(s.at(r.x, r.y), r.want, 6))
            << r.what << " at " << r.x << "," << r.y << ": " << s.at(r.x, r.y) << " wanted " << r.want;

    // Unplugged, nothing of the wire is drawn.
    reset_wires();
    clear(0.0f);
    render_wires();
    const shot none = read_back();
    EXPECT_TRUE(near(none.at(276, 226), BLACK));
    EXPECT_TRUE(near(none.at(123, 149), BLACK));
}

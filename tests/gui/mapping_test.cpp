// The matrix and vector helpers, the views and the mapping between window
// pixels and cabinet units, the wire lines' geometry, and hit testing on
// vob trees built in C++. No window is needed here.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gui/display.h"
#include "gui/line.h"
#include "gui/matrix.h"
#include "gui/vobs.h"

namespace {

constexpr float PI = 3.14159265358979f;

// Row r, column c of a column-major matrix.
float at(const float* m, int r, int c) { return m[c * 4 + r]; }

// m times (x, y, z, 1), then divided by w.
void project(const float* m, float x, float y, float z, float* out)
{
    float v[4];
    for (int r = 0; r < 4; ++r)
        v[r] = at(m, r, 0) * x + at(m, r, 1) * y + at(m, r, 2) * z + at(m, r, 3);
    for (int r = 0; r < 3; ++r)
        out[r] = v[r] / v[3];
}

display window_of(int w, int h)
{
    display d{};
    fill_display_slots(&d);
    set_window_size(&d, w, h);
    d.zoom_mode = ZOOM_FIT;
    fit_view(&d);
    return d;
}

// ---- vectors and matrices ----

TEST(Matrix, VectorsAgainstHandComputedValues)
{
    const float v[3] = {2, 3, 6};
    EXPECT_FLOAT_EQ(vector3Length(v), 7.0f);

    float n[3] = {2, 3, 6};
    vector3Normalize(n);
    EXPECT_FLOAT_EQ(n[0], 2.0f / 7);
    EXPECT_FLOAT_EQ(n[1], 3.0f / 7);
    EXPECT_FLOAT_EQ(n[2], 6.0f / 7);
    float zero[3] = {0, 0, 0};
    vector3Normalize(zero);  // no direction: stays 0, no NaN
    EXPECT_EQ(zero[0], 0.0f);
    EXPECT_EQ(zero[2], 0.0f);

    // Right-handed: x cross y = z, and y cross x = -z; into an operand.
    struct {
        float a[3], b[3], want[3];
    } rows[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
    };
    for (auto& r : rows) {
        float out[3];
        vector3Cross(out, r.a, r.b);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(out[i], r.want[i]);
        vector3Cross(r.a, r.a, r.b);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(r.a[i], r.want[i]);
    }
}

TEST(Matrix, MultiplyIsRowByColumnAndMayWriteAnOperand)
{
    // a has element (r, c) = r + 4c + 1 written column-major; b likewise
    // with (r, c) = 2r - c. The product by the textbook sum, independently.
    float a[16], b[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            a[c * 4 + r] = (float)(r + 4 * c + 1);
            b[c * 4 + r] = (float)(2 * r - c);
        }
    float want[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += (float)(r + 4 * k + 1) * (float)(2 * k - c);
            want[c * 4 + r] = s;
        }
    float out[16];
    matrix4x4Multiply(out, a, b);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], want[i]) << i;
    float a2[16], b2[16];
    std::copy(a, a + 16, a2);
    std::copy(b, b + 16, b2);
    matrix4x4Multiply(a2, a2, b);
    matrix4x4Multiply(b2, a, b2);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(a2[i], want[i]) << i;
        EXPECT_EQ(b2[i], want[i]) << i;
    }
    // Not commutative: b x a differs, so the order is really row by column.
    matrix4x4Multiply(out, b, a);
    EXPECT_NE(out[1], want[1]);
}

TEST(Matrix, IdentityTranslateAndVector)
{
    float m[16];
    matrix4x4Identity(m);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f);

    matrix4x4Translate(m, 3, -4, 5);
    EXPECT_EQ(m[12], 3.0f);
    EXPECT_EQ(m[13], -4.0f);
    EXPECT_EQ(m[14], 5.0f);
    // m = m x T: on a scaled matrix the translation is scaled too.
    float s[16];
    matrix4x4Identity(s);
    s[0] = 2;
    s[5] = 3;
    matrix4x4Translate(s, 1, 1, 1);
    float p[3];
    project(s, 0, 0, 0, p);
    EXPECT_EQ(p[0], 2.0f);
    EXPECT_EQ(p[1], 3.0f);
    EXPECT_EQ(p[2], 1.0f);

    // The vector product ignores the translation.
    const float v[3] = {1, 2, 3};
    float out[3];
    matrix4x4MultiplyVector3(out, s, v);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 6.0f);
    EXPECT_EQ(out[2], 3.0f);
}

// ---- views and mapping ----

TEST(Display, FitViewShowsTheWholeCabinetAtOneScale)
{
    struct {
        int w, h;
        float view_w, view_h;
    } rows[] = {
        // Wider than the cabinet: 3616 high. 952 x 3616 / 572 is a little over 6018.
        {952, 572, 952.0f * (3616.0f / 572.0f), 3616.0f},
        {1200, 700, 1200.0f * (3616.0f / 700.0f), 3616.0f},
        // Taller: 6016 wide.
        {1000, 1000, 6016.0f, 6016.0f},
        {1280, 800, 6016.0f, 3760.0f},
        {1920, 1200, 6016.0f, 6016.0f / 1920.0f * 1200.0f},
    };
    for (const auto& r : rows) {
        display d = window_of(r.w, r.h);
        EXPECT_FLOAT_EQ(d.view_width, r.view_w) << r.w << "x" << r.h;
        EXPECT_FLOAT_EQ(d.view_height, r.view_h) << r.w << "x" << r.h;
        EXPECT_NEAR(d.view_width / d.view_height, (float)r.w / r.h, 1e-5);
        EXPECT_EQ(d.eye_x, 3008.0f);
        EXPECT_EQ(d.eye_y, 1808.0f);
    }
    EXPECT_GT(952.0f * (3616.0f / 572.0f), 6018.0f);
}

TEST(Display, MappingRoundTripsAndCentres)
{
    display d = window_of(952, 572);
    struct view {
        float eye_x, eye_y, view_w;
    } views[] = {{3008, 1808, d.view_width}, {476, 525, 952}, {4000, 1792, 2867.2f}};
    for (const view& v : views) {
        d.eye_x = v.eye_x;
        d.eye_y = v.eye_y;
        d.view_width = v.view_w;
        d.view_height = v.view_w / d.win_width * d.win_height;
        int32_t x = 476, y = 286;  // the window's centre is the eye
        screen2cabinet_coords(&d, &x, &y);
        EXPECT_EQ(x, (int32_t)v.eye_x);
        EXPECT_EQ(y, (int32_t)v.eye_y);
        int32_t ex = (int32_t)v.eye_x, ey = (int32_t)v.eye_y;
        cabinet2screen_coords(&d, &ex, &ey);
        EXPECT_NEAR(ex, 476, 1);
        EXPECT_NEAR(ey, 286, 1);
        // Window corners by the scale s = win_width / view_width.
        const float s = 952.0f / v.view_w;
        int32_t cx = 0, cy = 0;
        screen2cabinet_coords(&d, &cx, &cy);
        EXPECT_EQ(cx, (int32_t)(v.eye_x - 476.0f / s));
        EXPECT_EQ(cy, (int32_t)(v.eye_y - 286.0f / s));
    }
    // Truncation toward zero, not down: -0.5 units becomes 0.
    d.eye_x = 0;
    d.eye_y = 0;
    d.view_width = 1904;  // two units a pixel
    d.view_height = 1144;
    int32_t x = 476, y = 285;
    screen2cabinet_coords(&d, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, -2);
}

TEST(Display, ProjectionsPutTheViewOnTheUnitSquare)
{
    display d = window_of(1280, 800);
    d.eye_x = 2000;
    d.eye_y = 1000;
    float cam[16], proj[16], camproj[16];
    d.lookAt(&d, cam);
    d.ortho(&d, proj);
    matrix4x4Multiply(camproj, proj, cam);
    float p[3];
    project(camproj, 2000, 1000, 0, p);  // the eye: the centre, on the near plane
    EXPECT_NEAR(p[0], 0, 1e-6);
    EXPECT_NEAR(p[1], 0, 1e-6);
    EXPECT_NEAR(p[2], -1, 1e-6);
    // The view's top-left corner goes to (-1, +1): y grows downward.
    project(camproj, 2000 - d.view_width / 2, 1000 - d.view_height / 2, 0, p);
    EXPECT_NEAR(p[0], -1, 1e-5);
    EXPECT_NEAR(p[1], 1, 1e-5);
    project(camproj, 2000, 1000, -1, p);  // wire lines: one unit further in
    EXPECT_NEAR(p[2], -97.0 / 99.0, 1e-6);
    EXPECT_NEAR(at(proj, 3, 2) + at(proj, 2, 3), -101.0 / 99.0, 1e-7);

    // Overlays in window pixels from the top-left.
    float gcam[16], gproj[16], g[16];
    d.setup_gui(&d, gcam);
    d.gui_ortho(&d, gproj);
    matrix4x4Multiply(g, gproj, gcam);
    project(g, 0, 0, 0, p);
    EXPECT_NEAR(p[0], -1, 1e-6);
    EXPECT_NEAR(p[1], 1, 1e-6);
    project(g, 1280, 800, 0, p);
    EXPECT_NEAR(p[0], 1, 1e-6);
    EXPECT_NEAR(p[1], -1, 1e-6);
}

TEST(Display, OneToOneViewChoosesTheRowNearThePointer)
{
    // From the fit view; q = trunc(my - half height) * (view / window width)
    // + half height, worked out by hand for each row (o = height - 13).
    struct {
        int w, h, my;
        float eye_y;
    } rows[] = {
        {952, 572, 0, 525.0f},     // q = -1522
        {952, 572, 172, 966.5f},   // q = -434.7: not below -441.5, below 13
        {952, 572, 243, 1849.5f},  // q = 14.2, above o - 662.25 = -103.25
        {952, 572, 376, 2732.5f},  // q = 855, above o + 220.75
        {952, 572, 571, 3174.0f},  // q = 2087.7, above o + 662.25
        {1280, 1000, 430, 1408.0f},  // k = 4.7: q = 171, at most o - 662.25 = 324.75
        {1280, 1000, 470, 1849.5f},  // q = 359
    };
    for (const auto& r : rows) {
        display d = window_of(r.w, r.h);
        one_to_one_view(&d, r.w / 2, r.my);
        EXPECT_EQ(d.eye_y, r.eye_y) << r.w << "x" << r.h << " my " << r.my;
        EXPECT_EQ(d.zoom_mode, ZOOM_ONE_TO_ONE);
        EXPECT_EQ(d.view_width, (float)r.w);
        EXPECT_EQ(d.view_height, (float)r.h);
    }
    // Lower pointers never choose a higher row.
    float last = 0;
    for (int my = 0; my < 1000; ++my) {
        display d = window_of(1280, 1000);
        one_to_one_view(&d, 640, my);
        EXPECT_GE(d.eye_y, last) << my;
        last = d.eye_y;
    }

    // eye_x keeps half a window from each cabinet edge.
    struct {
        int mx;
        float eye_x;
    } cols[] = {{0, 476.0f}, {476, 3008.0f}, {951, 6016.0f - 476.0f}};
    for (const auto& c : cols) {
        display d = window_of(952, 572);
        one_to_one_view(&d, c.mx, 286);
        EXPECT_EQ(d.eye_x, c.eye_x) << c.mx;
    }
}

TEST(Display, TabCyclesThroughTheZoomModes)
{
    // The pointer is at the window's top-left (no window: SDL reports 0, 0).
    display d = window_of(952, 572);
    d.change_zoom(&d, 0);
    EXPECT_EQ(d.zoom_mode, ZOOM_ONE_TO_ONE);
    d.change_zoom(&d, 0);
    EXPECT_EQ(d.zoom_mode, ZOOM_MEDIUM);
    EXPECT_EQ(d.view_height, 1792.0f);
    EXPECT_FLOAT_EQ(d.view_width, 1792.0f / 572.0f * 952.0f);
    EXPECT_EQ(d.eye_y, 1792.0f);
    EXPECT_FLOAT_EQ(d.eye_x, d.view_width / 2);  // raised from 476
    d.change_zoom(&d, 0);
    EXPECT_EQ(d.zoom_mode, ZOOM_ONE_TO_ONE);
    d.change_zoom(&d, 0x1);  // shift: fit
    EXPECT_EQ(d.zoom_mode, ZOOM_FIT);
    EXPECT_EQ(d.view_height, 3616.0f);

    // Control: the panels view from every mode but itself.
    for (int32_t from : {ZOOM_ONE_TO_ONE, ZOOM_MEDIUM, ZOOM_FIT}) {
        d.zoom_mode = from;
        d.eye_x = 2500;
        d.change_zoom(&d, 0x40);
        EXPECT_EQ(d.zoom_mode, ZOOM_PANELS) << from;
        EXPECT_EQ(d.eye_y, 1408.0f);
        EXPECT_EQ(d.eye_x, 2500.0f);
        EXPECT_EQ(d.view_height, 2560.0f);
        EXPECT_FLOAT_EQ(d.view_width, 2560.0f / 572.0f * 952.0f);
    }
    d.change_zoom(&d, 0x40);  // in the panels view control + Tab is a plain Tab
    EXPECT_EQ(d.zoom_mode, ZOOM_ONE_TO_ONE);
    d.change_zoom(&d, 0x40);
    d.change_zoom(&d, 0x1);
    EXPECT_EQ(d.zoom_mode, ZOOM_FIT);
    d.zoom_mode = ZOOM_MEDIUM;
    d.change_zoom(&d, 0x1);
    EXPECT_EQ(d.zoom_mode, ZOOM_FIT);
    d.zoom_mode = ZOOM_MEDIUM;
    d.reset_zoom(&d);
    EXPECT_EQ(d.zoom_mode, ZOOM_FIT);
    EXPECT_EQ(d.eye_x, 3008.0f);
}

TEST(Display, FreeZoomStaysBetweenOneToOneAnd5000)
{
    display d = window_of(952, 572);
    d.zoom(&d, 10, 100);  // shrink the view by 200 units, move left by 20
    EXPECT_EQ(d.zoom_mode, ZOOM_MEDIUM);
    EXPECT_EQ(d.eye_x, 2988.0f);
    EXPECT_EQ(d.view_height, 3416.0f);
    EXPECT_FLOAT_EQ(d.view_width, 3416.0f / 572.0f * 952.0f);
    d.zoom(&d, 0, 5000);
    EXPECT_EQ(d.zoom_mode, ZOOM_ONE_TO_ONE);
    EXPECT_EQ(d.view_height, 572.0f);
    EXPECT_EQ(d.view_width, 952.0f);
    d.zoom(&d, 0, -5000);
    EXPECT_EQ(d.zoom_mode, ZOOM_MEDIUM);
    EXPECT_EQ(d.view_height, 5000.0f);
    EXPECT_FLOAT_EQ(d.view_width / d.view_height, 952.0f / 572.0f);
}

// ---- line geometry ----

TEST(Line, EdgeEquationsOfAHorizontalLine)
{
    // Window coordinates equal cabinet units with y flipped: one unit a
    // pixel, eye at the window centre. h = 7 pixels here.
    display d = window_of(200, 100);
    d.view_width = 200;
    d.view_height = 100;
    d.eye_x = 100;
    d.eye_y = 50;
    line_object line{};
    line.x1 = 20;
    line.y1 = 60;  // window y 40
    line.x2 = 120;
    line.y2 = 60;
    calc_line(&line, &d);
    // L = 100, h = 7: k = 1 / (7 * 100 + 14).
    const float k = 1.0f / 714.0f;
    EXPECT_FLOAT_EQ(line.e0[0], 0.0f);
    EXPECT_FLOAT_EQ(line.e0[1], 100 * k);
    EXPECT_FLOAT_EQ(line.e2[0], 0.0f);
    EXPECT_FLOAT_EQ(line.e2[1], -100 * k);
    auto e = [](const float* eq, float X, float Y) { return eq[0] * X + eq[1] * Y + eq[2]; };
    // Zero on the band's edges, 7 pixels above and below; L / (L + 2) on the centre.
    EXPECT_NEAR(e(line.e0, 50, 40 - 7), 0, 1e-4);
    EXPECT_NEAR(e(line.e2, 50, 40 + 7), 0, 1e-4);
    EXPECT_NEAR(e(line.e0, 50, 40), 100.0 / 102.0, 1e-4);
    EXPECT_NEAR(e(line.e2, 50, 40), 100.0 / 102.0, 1e-4);
    EXPECT_GT(e(line.e0, 50, 40 + 3), 0);
    EXPECT_LT(e(line.e0, 50, 40 - 8), 0);
}

TEST(Line, EdgeEquationsOfTheDocumentedCase)
{
    // (0, 0) to (10, 0) in window coordinates with h = 1: e0 = (0, 10k, 10k),
    // e2 = (0, -10k, 10k), k = 1/12. h = 1 needs 7 units a pixel.
    display d = window_of(100, 100);
    d.view_width = 700;
    d.view_height = 700;
    d.eye_x = 350;
    d.eye_y = 350;
    line_object line{};
    line.x1 = 0;  // window (0, 100) ... (10, 100): y up from the bottom
    line.y1 = 0;
    line.x2 = 70;
    line.y2 = 0;
    calc_line(&line, &d);
    const float k = 1.0f / 12.0f;
    EXPECT_FLOAT_EQ(line.e0[1], 10 * k);
    EXPECT_FLOAT_EQ(line.e2[1], -10 * k);
    // The constant terms at window y = 100 (the top edge) shift by -/+ b * 100.
    EXPECT_NEAR(line.e0[2] + line.e0[1] * 100.0f, 10 * k, 1e-4);
    EXPECT_NEAR(line.e2[2] + line.e2[1] * 100.0f, 10 * k, 1e-4);
}

TEST(Line, ModelMatrixSpansTheSegment)
{
    float m[16];
    ASSERT_TRUE(transform_line(m, 100, 200, 130, 240));  // length 50
    float p[3];
    project(m, 0, 0, 0, p);
    EXPECT_FLOAT_EQ(p[0], 100);
    EXPECT_FLOAT_EQ(p[1], 200);
    EXPECT_FLOAT_EQ(p[2], -1);
    project(m, 1, 0, 0, p);
    EXPECT_FLOAT_EQ(p[0], 130);
    EXPECT_FLOAT_EQ(p[1], 240);
    project(m, 0, 7, 0, p);  // 7 units across, perpendicular
    EXPECT_FLOAT_EQ(p[0], 100 - 7 * 40.0f / 50);
    EXPECT_FLOAT_EQ(p[1], 200 + 7 * 30.0f / 50);

    // Coinciding ends (a press at a jack's centre): no NaN, nothing to draw,
    // and the edge equations keep their last values.
    EXPECT_FALSE(transform_line(m, 5, 5, 5, 5));
    for (float v : m)
        EXPECT_FALSE(std::isnan(v));
    display d = window_of(200, 100);
    line_object line{};
    line.e0[0] = 1;
    line.e0[1] = 2;
    line.e0[2] = 3;
    line.e2[2] = 4;
    line.x1 = line.x2 = 50;
    line.y1 = line.y2 = 60;
    calc_line(&line, &d);
    EXPECT_EQ(line.e0[0], 1);
    EXPECT_EQ(line.e0[1], 2);
    EXPECT_EQ(line.e0[2], 3);
    EXPECT_EQ(line.e2[2], 4);
}

// ---- rotary steps ----

TEST(Rotary, SteppedAngleIsTheNearestStep)
{
    struct {
        int steps;
        float min, max, angle, want;
    } rows[] = {
        {5, 0, 4, 1.4f, 1},  // steps of 1: 1.4 shows 1, 1.5 shows 2
        {5, 0, 4, 1.5f, 2},
        {5, 0, 4, 0, 0},
        {5, 0, 4, 4, 4},
        {5, 0, PI, 0.3f * PI, 0.25f * PI},  // multiples of pi/4
        {3, PI, 3 * PI, 2.2f * PI, 2 * PI},
        {5, 0, 4, 9.0f, 4},       // past the end: the last step
        {5, 0, 4, -3.0f, 0},      // before the start: the first
        {5, 0, 4, NAN, 0},
        {1, 1, 2, 1.7f, 1},       // one step only: it never moves
        {0, 1, 2, 1.7f, 1},
    };
    for (const auto& r : rows) {
        vob v{};
        v.kind = VOB_ROTARY;
        v.rotary.steps = r.steps;
        v.rotary.min_angle = r.min;
        v.rotary.max_angle = r.max;
        v.rotary.angle = r.angle;
        EXPECT_FLOAT_EQ(rotary_stepped_angle(&v), r.want) << r.steps << " " << r.angle;
    }
}

// ---- hit testing ----

// A root panel with overlapping children, a nested panel and a dragger.
struct tree {
    vob root{};
    vob kids[7]{};   // record 0 unused
    vob inner[3]{};  // children of the nested panel
    vob pin[2]{};    // the dragger's pin array (record 0 unused)

    tree()
    {
        root.kind = VOB_PANEL;
        root.x = 100;
        root.y = 50;
        root.width = 1000;
        root.height = 600;
        root.children = kids;
        root.capacity = 7;
        root.count = 6;
        auto put = [&](vob& v, uint32_t kind, int x, int y, int w, int h) {
            v.kind = kind;
            v.x = x;
            v.y = y;
            v.width = w;
            v.height = h;
            v.parent = &root;
        };
        put(kids[1], VOB_BOX, 0, 0, 400, 300);      // under child 2
        put(kids[2], VOB_DIAL, 100, 100, 64, 64);   // on top of 1
        put(kids[3], VOB_PANEL, 500, 0, 200, 200);  // nested
        put(kids[4], VOB_DRAGGER, 800, 100, 40, 560);
        put(kids[5], VOB_NONE, 0, 0, 1000, 600);    // an empty slot: never hit
        put(kids[6], VOB_TOGGLE, 300, 400, 48, 72);
        kids[6].visible = 0;  // hidden, still hit
        kids[3].children = inner;
        kids[3].capacity = 3;
        kids[3].count = 2;
        inner[1].kind = VOB_BUTTON;
        inner[1].x = 10;
        inner[1].y = 10;
        inner[1].width = 50;
        inner[1].height = 50;
        inner[1].parent = &kids[3];
        inner[2].kind = VOB_JACK;
        inner[2].x = 100;
        inner[2].y = 100;
        inner[2].width = 32;
        inner[2].height = 32;
        inner[2].parent = &kids[3];
        kids[4].children = pin;
        pin[1].kind = VOB_PIN;
        pin[1].x = -8;
        pin[1].y = 200;
        pin[1].width = 32;
        pin[1].height = 32;
        pin[1].parent = &kids[4];
    }
};

TEST(HitTest, FindsTheTopmostChildAndLeavesThePointRelative)
{
    tree t;
    struct {
        int x, y;  // in the root's parent's coordinates
        vob* want;
        int rx, ry;
    } rows[] = {
        {100 + 50, 50 + 50, &t.kids[1], 50, 50},
        {100 + 132, 50 + 132, &t.kids[2], 32, 32},  // overlap: the later child
        {100 + 164, 50 + 164, &t.kids[2], 64, 64},  // right and bottom edges inclusive
        {100 + 100, 50 + 100, &t.kids[2], 0, 0},    // left and top edges too
        {100 + 165, 50 + 164, &t.kids[1], 165, 164},
        {100 + 520, 50 + 20, &t.inner[1], 10, 10},  // into the nested panel
        {100 + 616, 50 + 116, &t.inner[2], 16, 16},
        {100 + 650, 50 + 50, &t.kids[3], 150, 50},  // the panel itself
        {100 + 800, 50 + 320, &t.pin[1], 8, 20},    // the dragger's pin
        {100 + 810, 50 + 150, &t.kids[4], 10, 50},  // dragger, off its pin
        {100 + 310, 50 + 410, &t.kids[6], 10, 10},  // hidden child
        {100 + 950, 50 + 550, &t.root, 950, 550},   // on no child: the root
        {100 + 1000, 50 + 600, &t.root, 1000, 600},
        {100 - 1, 50, nullptr, -1, 0},              // outside
        {100 + 1001, 50 + 10, nullptr, 1001, 10},
    };
    for (const auto& r : rows) {
        int32_t x = r.x, y = r.y;
        vob* hit = find_target(&t.root, &x, &y);
        EXPECT_EQ(hit, r.want) << r.x << "," << r.y;
        EXPECT_EQ(x, r.rx) << r.x << "," << r.y;
        EXPECT_EQ(y, r.ry) << r.x << "," << r.y;
    }
}

TEST(HitTest, ACountPastTheCapacityReadsNoFurther)
{
    tree t;
    t.root.count = 1000;  // a layout script wrote a wild count
    int32_t x = 100 + 310, y = 50 + 410;
    EXPECT_EQ(find_target(&t.root, &x, &y), &t.kids[6]);
}

TEST(HitTest, PositionsSumTheAncestors)
{
    tree t;
    int32_t x = -1, y = -1;
    get_pos(&t.inner[2], &x, &y);
    EXPECT_EQ(x, 100 + 500 + 100);
    EXPECT_EQ(y, 50 + 0 + 100);
    x = 1000;
    y = 1000;
    get_offset(&t.inner[2], &x, &y);
    EXPECT_EQ(x, 1000 - 700);
    EXPECT_EQ(y, 1000 - 150);
    get_pos(&t.pin[1], &x, &y);
    EXPECT_EQ(x, 100 + 800 - 8);
    EXPECT_EQ(y, 50 + 100 + 200);
}

}  // namespace

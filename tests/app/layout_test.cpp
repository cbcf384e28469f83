// The boot script's layouts against the module code: every face has the
// children its module handles, of the right kinds, inside the face and
// clear of each other; the jack panels carry the matrix buses; every
// texture and shader a layout names resolves to a file. No window: the
// records are read as the script wrote them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <SDL2/SDL_image.h>

#include "engine/controls.h"
#include "tests/app/layout_fixture.h"

using namespace layout_test;

namespace {

// Every face made by its module and laid out, once per test process
// (laying out is the slow part under the sanitizers).
std::vector<made_face>* made_faces = nullptr;

std::vector<made_face>& all_faces()
{
    if (!made_faces) {
        made_faces = new std::vector<made_face>();
        for (const module_type& t : module_types_table())
            made_faces->emplace_back(t);
    }
    return *made_faces;
}

class Layouts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { boot_resources(); }
    static void TearDownTestSuite()
    {
        delete made_faces;
        made_faces = nullptr;
        close_resources();
    }
};

// A container as the program builds one, laid out from a file.
struct container {
    vob v{};
    container(uint32_t capacity, uint32_t count, const char* file)
    {
        make_container(&v, capacity, count);
        layout_container(&v, file);
    }
    ~container() { free_container(&v); }
};

bool interactive(uint32_t kind)
{
    return kind == VOB_BUTTON || kind == VOB_DIAL || kind == VOB_TOGGLE || kind == VOB_HOTSPOT ||
           kind == VOB_DRAGGER || kind == VOB_ROTARY || kind == VOB_LEVER || kind == VOB_JACK;
}

bool overlap(const vob& a, const vob& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The upper band's columns start at 240 and the lower band's at 1980 on
// every face, so the rows of all modules line up with the jack panels.
constexpr int UPPER_COLUMN_Y = 240, LOWER_COLUMN_Y = 1980;

TEST_F(Layouts, EveryFaceHasTheControlsItsModuleHandles)
{
    for (const made_face& f : all_faces()) {
        const module_type& t = *f.type;
        SCOPED_TRACE(t.code);
        vob& face = *f.face;
        EXPECT_EQ(f.layout_code, 2);
        EXPECT_EQ(face.id, (uint32_t)t.code);
        EXPECT_EQ(face.width, t.width);
        EXPECT_EQ(face.height, t.code == 3001 ? 800 : 2688);
        EXPECT_EQ(face.count, face.capacity - 1) << "the module's count is left as its maker set it";

        std::map<int, uint32_t> expected(t.kinds.begin(), t.kinds.end());
        int columns = 0, artwork = 0;
        for (int id = 1; id < (int)face.capacity; ++id) {
            SCOPED_TRACE(id);
            const vob& c = f.child(id);
            if (c.children) {  // a matrix column with the module's own pin
                ++columns;
                EXPECT_EQ(c.kind, (uint32_t)VOB_DRAGGER);
                const vob& pin = c.children[1];
                const bool upper = pin.engage == matrix_top_dragger;
                EXPECT_EQ(c.y, upper ? UPPER_COLUMN_Y : LOWER_COLUMN_Y);
                EXPECT_EQ(c.tex_u, upper ? 0 : 32) << "upper and lower knobs differ";
                EXPECT_EQ(c.height, 560);
                continue;
            }
            auto want = expected.find(id);
            if (want != expected.end()) {
                EXPECT_EQ(c.kind, want->second);
            } else if (c.kind != VOB_NONE) {
                // Not a control: only the face's artwork may sit here.
                EXPECT_EQ(c.kind, (uint32_t)VOB_BOX);
                EXPECT_EQ(c.engage, nullptr);
                ++artwork;
            }
            if (c.engage) {
                EXPECT_TRUE(interactive(c.kind)) << "a handled child the pointer cannot work";
            }
            if (c.kind == VOB_DIAL) {
                EXPECT_GT(c.dial.max_angle, c.dial.min_angle);
                EXPECT_EQ(c.dial.pivot_x * 2, c.width);
                EXPECT_EQ(c.dial.pivot_y * 2, c.height);
            }
            if (c.kind == VOB_ROTARY) {
                EXPECT_EQ(c.rotary.steps, (int32_t)MAX_COUNTER_STEPS);
                EXPECT_GT(c.rotary.max_angle, c.rotary.min_angle);
            }
        }
        EXPECT_GE(artwork, 1) << "a face shows its artwork";
        for (const auto& [id, kind] : t.kinds)
            EXPECT_NE(f.child(id).kind, (uint32_t)VOB_NONE) << "control " << id << " is missing";
        (void)columns;

        // Controls inside the face and clear of each other, so a press finds
        // the control under it.
        for (int a = 1; a < (int)face.capacity; ++a) {
            const vob& ca = f.child(a);
            if (!interactive(ca.kind) || ca.kind == VOB_HOTSPOT)
                continue;
            EXPECT_GE(ca.x, 0) << a;
            EXPECT_GE(ca.y, 0) << a;
            EXPECT_LE(ca.x + ca.width, face.width) << a;
            EXPECT_LE(ca.y + ca.height, face.height) << a;
            for (int b = a + 1; b < (int)face.capacity; ++b) {
                const vob& cb = f.child(b);
                if (interactive(cb.kind) && cb.kind != VOB_HOTSPOT) {
                    EXPECT_FALSE(overlap(ca, cb)) << "controls " << a << " and " << b << " overlap";
                }
            }
        }
    }
}

// The module code works on the laid-out face: init puts every dial inside
// its angles, and the controls' handlers move the module.
TEST_F(Layouts, TheModulesRunOnTheirLaidOutFaces)
{
    for (made_face& f : all_faces()) {
        SCOPED_TRACE(f.type->code);
        module_state* m = f.face->panel.module;
        ASSERT_NE(m, nullptr);
        m->ops.init(f.face.get());
        for (int id = 1; id < (int)f.face->capacity; ++id) {
            const vob& c = f.child(id);
            if (c.kind == VOB_DIAL) {
                EXPECT_GE(c.dial.angle, c.dial.min_angle) << id;
                EXPECT_LE(c.dial.angle, c.dial.max_angle) << id;
            }
        }
        // A dial turned by the pointer is taken by its handler.
        for (int id = 1; id < (int)f.face->capacity; ++id) {
            vob& c = f.child(id);
            if (c.kind != VOB_DIAL || !c.engage)
                continue;
            m->last_touched = 0;
            c.dial.value = 3000000000u;
            c.engage(&c, ENGAGE_DRAG, nullptr);
            EXPECT_EQ(m->last_touched, id) << "dial " << id;
            break;
        }
    }
    // The 1050's steps switch selects by the layout's detents: at its last
    // angle, eight steps.
    made_face seq(*type_of(1050));
    vob& sw = seq.child(M1050_STEPS);
    sw.rotary.angle = sw.rotary.max_angle;
    sw.engage(&sw, ENGAGE_DRAG, nullptr);
    EXPECT_FLOAT_EQ(sw.rotary.stepped_angle, sw.rotary.max_angle);
}

// The keyboard's sensor and dot sit where the module's note and dot
// positions expect them: the sensor 4284 x 720, the C of octave 0 dot on
// its white key.
TEST_F(Layouts, TheKeyboardPictureMatchesTheSensor)
{
    made_face kb(*type_of(3001));
    const vob& sensor = kb.child(M3001_SENSOR);
    EXPECT_EQ(sensor.width, 4284);
    EXPECT_EQ(sensor.height, 720);
    const vob& dot = kb.child(M3001_DOT);
    // Dot positions are the panel's: C of octave 0 at x 894, y 648.
    const int cx = 894 + dot.width / 2 - sensor.x, cy = 648 + dot.height / 2 - sensor.y;
    EXPECT_GE(cy, 480) << "white keys are the lower row";
    EXPECT_LT(cy, 720);
    EXPECT_EQ(cx / 119, 0) << "on the first white key";
    const int sharp_x = 874 + 69 + dot.width / 2 - sensor.x, sharp_y = 384 + dot.height / 2 - sensor.y;
    EXPECT_LT(sharp_y, 480) << "black keys are the upper row";
    EXPECT_EQ((int)(sharp_x / 69.4167f), 1) << "C sharp";
}

// The names of the matrix columns in the checked-in face art of both skins:
// each under its column, read downward from its band, at least 25 units
// across (the capitals of a 34-unit legend, 7.2 pixels in the fit view of a
// 1280 x 800 window), and apart from the next column's name: along their
// first letters every row has at least 3 bare units between the two.
TEST_F(Layouts, MatrixColumnNamesAreLargeAndApart)
{
    constexpr int FIRST_LETTERS = 50;  // units read down from the band
    struct skin_plate {
        const char* skin;
        int r, g, b;
    } skins[] = {{"Black", 34, 34, 38}, {"Vintage", 226, 214, 188}};
    int names_seen = 0;
    for (const skin_plate& k : skins)
        for (const made_face& f : all_faces()) {
            if (f.type->code == 3001)
                continue;
            SCOPED_TRACE(std::string(k.skin) + " " + std::to_string(f.type->code));
            const std::string file = RESOURCES + "/Skins/" + k.skin + "/face-" + std::to_string(f.type->code) + ".png";
            SDL_Surface* raw = IMG_Load(file.c_str());
            ASSERT_NE(raw, nullptr) << file;
            SDL_Surface* art = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
            SDL_FreeSurface(raw);
            // Off the plate colour by more than `by` in some channel.
            auto ink = [&](int x, int y, int by) {
                const uint8_t* p = static_cast<uint8_t*>(art->pixels) + y * art->pitch + 4 * x;
                return p[3] > 128 &&
                       (std::abs(p[0] - k.r) > by || std::abs(p[1] - k.g) > by || std::abs(p[2] - k.b) > by);
            };
            std::map<int, int> bands[2];  // column centre -> top of its name, upper and lower band
            for (int id = 1; id < (int)f.face->capacity; ++id) {
                const vob& c = f.child(id);
                if (!c.children)
                    continue;
                const int cx = c.x + c.width / 2, top = c.y + c.height;
                int lo = cx + 1, hi = cx;
                for (int y = top; y < top + FIRST_LETTERS; ++y)
                    for (int x = cx - 18; x <= cx + 18; ++x)
                        if (ink(x, y, 12)) {
                            lo = std::min(lo, x);
                            hi = std::max(hi, x);
                        }
                const int across = hi - lo + 1;
                if (across == 0)
                    continue;  // a column without a name
                ++names_seen;
                EXPECT_GE(across, 25) << "the name of column " << id;
                bands[c.y < 1000 ? 0 : 1][cx] = top;
            }
            for (const auto& band : bands)
                for (auto it = band.begin(); it != band.end() && std::next(it) != band.end(); ++it) {
                    const int left = it->first, right = std::next(it)->first;
                    for (int y = it->second; y < it->second + FIRST_LETTERS; ++y) {
                        int run = 0, widest = 0;
                        for (int x = left; x <= right; ++x) {
                            run = ink(x, y, 40) ? 0 : run + 1;
                            widest = std::max(widest, run);
                        }
                        EXPECT_GE(widest, 3) << "names at " << left << " and " << right << " meet in row " << y;
                    }
                }
            SDL_FreeSurface(art);
        }
    EXPECT_GT(names_seen, 2 * 150);
}

TEST_F(Layouts, JackPanelsCarryTheMatrixBuses)
{
    const struct {
        const char* file;
        int first_bus;
        uint32_t id;
    } panels[] = {
        {"jacks-top-left.txt", 1, 2516},
        {"jacks-low-left.txt", 21, 2517},
        {"jacks-top-right.txt", 1, 2518},
        {"jacks-low-right.txt", 21, 2519},
    };
    for (const auto& p : panels) {
        SCOPED_TRACE(p.file);
        container c(22, 21, p.file);
        EXPECT_EQ(c.v.count, 21u);
        EXPECT_EQ(c.v.id, p.id);
        std::vector<int> buses;
        for (uint32_t i = 1; i <= c.v.count; ++i) {
            const vob& k = c.v.children[i];
            if (k.kind == VOB_JACK) {
                buses.push_back(k.jack.jack_bus);
                EXPECT_GE(k.x, 0);
                EXPECT_LE(k.x + k.width, c.v.width);
                EXPECT_LE(k.y + k.height, c.v.height);
            }
        }
        ASSERT_EQ(buses.size(), 20u);
        for (int k = 0; k < 20; ++k)
            EXPECT_EQ(buses[k], p.first_bus + k) << "jack " << k + 1;
        EXPECT_EQ(c.v.children[1].kind, (uint32_t)VOB_BOX) << "the artwork is drawn first";
    }
}

TEST_F(Layouts, OverlaysAndCabinet)
{
    {
        container cab(65, 35, "m2515.txt");
        EXPECT_GE(cab.v.count, 1u);
        EXPECT_LE(cab.v.count, 35u);
        EXPECT_EQ(cab.v.width, 6016);
        EXPECT_EQ(cab.v.height, 3616);
    }
    {
        container sh(6, 5, "shadows.txt");
        EXPECT_EQ(sh.v.count, 5u);
    }
    {
        // The tip's arrangement that the tip code uploads its text into.
        container tip(9, 8, "control-tip.txt");
        EXPECT_EQ(tip.v.width, 195);
        EXPECT_EQ(tip.v.count, 8u);
        const struct {
            uint32_t kind;
            int u, v, w, h;
        } want[] = {
            {VOB_FIELD, 708, 828, 126, 19}, {VOB_FIELD, 708, 855, 126, 19}, {VOB_FIELD, 708, 882, 126, 19},
            {VOB_BOX, 708, 824, 195, 81},   {VOB_BOX, 708, 906, 195, 54},   {VOB_BOX, 712, 828, 122, 54},
            {VOB_BOX, 708, 961, 195, 54},   {VOB_BOX, 712, 828, 122, 54},
        };
        for (int i = 0; i < 8; ++i) {
            const vob& k = tip.v.children[i + 1];
            EXPECT_EQ(k.kind, want[i].kind) << i + 1;
            EXPECT_EQ(k.tex_u, want[i].u) << i + 1;
            EXPECT_EQ(k.tex_v, want[i].v) << i + 1;
            EXPECT_EQ(k.tex_width, want[i].w) << i + 1;
            EXPECT_EQ(k.tex_height, want[i].h) << i + 1;
            EXPECT_EQ(k.texture, tip.v.children[1].texture) << "one texture for all";
        }
    }
    {
        container fps(3, 2, "fps.txt");
        EXPECT_EQ(fps.v.count, 2u);
        EXPECT_EQ(fps.v.children[1].kind, (uint32_t)VOB_FIELD);
        container splash(2, 1, "splash.txt");
        EXPECT_EQ(splash.v.count, 1u);
        const vob& s = splash.v.children[1];
        // Inside the first, smallest window.
        EXPECT_LE(s.x + s.width, 952);
        EXPECT_LE(s.y + s.height, 572);
    }
    {
        // The free plug has no children: it is laid out directly.
        vob plug{};
        EXPECT_EQ(z_layout_vob(&plug, "jack.txt"), 2);
        EXPECT_EQ(plug.width, 32) << "the free plug is centred 16 units from the pointer";
        EXPECT_EQ(plug.height, 32);
    }
}

// The requesters: twelve children on one drawing texture, the lists as
// scroll views over the program's rows, the name over its row, and the
// button of the requester's own action.
TEST_F(Layouts, RequestersShowTheRowsTheProgramDraws)
{
    for (int number : {1, 2}) {
        SCOPED_TRACE(number);
        vob req{};
        make_container(&req, 13, 12);
        EXPECT_EQ(layout_container_module(&req, number), 2);
        EXPECT_EQ(req.count, 12u);
        const vob* c = req.children;
        EXPECT_EQ(c[1].kind, (uint32_t)VOB_BOX);
        ASSERT_NE(c[1].texture, 0u);
        const struct {
            int id;
            uint32_t kind;
            int u, v, w, h;  // texture window, or 0 for a coloured child
        } want[] = {
            {2, VOB_SCROLL_VIEW, 705, 2, 254, 340},   {3, VOB_BOX, 0, 0, 0, 0},
            {4, VOB_SCROLLER, 0, 0, 0, 0},             {5, VOB_SCROLL_VIEW, 705, 402, 254, 340},
            {6, VOB_BOX, 0, 0, 0, 0},                  {7, VOB_SCROLLER, 0, 0, 0, 0},
            {8, VOB_BUTTON, 708, 826, 112, 25},        {9, VOB_BUTTON, 0, 500, 72, 28},
            {12, VOB_BOX, 705, 802, 254, 19},
        };
        for (const auto& w : want) {
            SCOPED_TRACE(w.id);
            EXPECT_EQ(c[w.id].kind, w.kind);
            if (w.w) {
                EXPECT_EQ(c[w.id].texture, c[1].texture) << "the requester's one drawing texture";
                EXPECT_EQ(c[w.id].tex_u, w.u);
                EXPECT_EQ(c[w.id].tex_v, w.v);
                EXPECT_EQ(c[w.id].tex_width, w.w);
                EXPECT_EQ(c[w.id].tex_height, w.h);
            }
        }
        // Browse's pressed image 25 rows below the released one: the sprite
        // shift is the window's height.
        EXPECT_EQ(c[8].tex_v + c[8].tex_height, 851);
        // Seventeen rows of 20 show, the thumb starts at its full height.
        EXPECT_EQ(c[2].height, 340);
        EXPECT_EQ(c[4].height, 339);
        EXPECT_GE(c[3].height, c[4].height + 2);
        // Load in the load requester, Save in the save requester.
        EXPECT_EQ(c[10].kind, number == 1 ? (uint32_t)VOB_BUTTON : (uint32_t)VOB_NONE);
        EXPECT_EQ(c[11].kind, number == 2 ? (uint32_t)VOB_BUTTON : (uint32_t)VOB_NONE);
        texture_request file{};
        z_get_texture((int)c[1].texture, &file);
        ASSERT_NE(file.file, nullptr);
        EXPECT_STREQ(file.file, number == 1 ? "requester.png" : "save-req.png");
        free_container(&req);
    }
}

// The preference tabs: every tab carries the background and the four tab
// buttons (its own showing the orange label); the handled children have the
// kinds the modal pointer works, over the texts the program writes.
TEST_F(Layouts, PreferenceTabsShowTheTextsTheProgramWrites)
{
    const struct {
        int number;
        uint32_t capacity;
        std::vector<std::pair<int, uint32_t>> kinds;
    } tabs[] = {
        {3, 21, {{8, VOB_SCROLL_VIEW}, {9, VOB_BOX}, {10, VOB_SCROLLER}, {12, VOB_SCROLL_VIEW}, {13, VOB_BOX},
                 {14, VOB_SCROLLER}, {16, VOB_SCROLL_VIEW}, {17, VOB_BOX}, {18, VOB_SCROLLER}, {20, VOB_SCROLL_VIEW}}},
        {4, 16, {{8, VOB_SCROLL_VIEW}, {9, VOB_BUTTON}, {11, VOB_SCROLL_VIEW}, {12, VOB_BUTTON}, {13, VOB_BUTTON},
                 {14, VOB_BUTTON}, {15, VOB_BUTTON}}},
        {5, 13, {{8, VOB_SCROLL_VIEW}, {10, VOB_LEVER}, {11, VOB_LEVER}, {12, VOB_LEVER}}},
        {6, 8, {{7, VOB_BOX}}},
    };
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.number);
        vob tab{};
        make_container(&tab, t.capacity, t.capacity - 1);
        EXPECT_EQ(layout_container_module(&tab, t.number), 2);
        EXPECT_EQ(tab.count, t.capacity - 1);
        const vob* c = tab.children;
        EXPECT_EQ(c[1].kind, (uint32_t)VOB_BOX);
        EXPECT_EQ(c[1].texture, 0u) << "the background's colour is the labels' background";
        EXPECT_EQ(c[1].width, 908);
        EXPECT_EQ(c[1].height, 552);
        for (int i = 0; i < 4; ++i) {
            const vob& b = c[2 + i];
            EXPECT_EQ(b.kind, (uint32_t)VOB_BOX);
            EXPECT_EQ(b.tex_u, 125 * i);
            EXPECT_EQ(b.tex_v, i == t.number - 3 ? 1004 : 880) << "tab button " << i;
            EXPECT_EQ(b.tex_width, 124);
            EXPECT_EQ(b.tex_height, 19);
        }
        for (const auto& [id, kind] : t.kinds)
            EXPECT_EQ(c[id].kind, kind) << id;
        if (t.number == 4) {
            // Cancel and Ok: the pressed label 21 rows below the released one.
            EXPECT_EQ(c[14].tex_u, 754);
            EXPECT_EQ(c[15].tex_u, 855);
            for (int id : {14, 15}) {
                EXPECT_EQ(c[id].tex_v, 166);
                EXPECT_EQ(c[id].tex_height, 21);
            }
        }
        if (t.number == 5) {
            const int rows[] = {531, 574, 637};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(c[10 + k].tex_v, rows[k]);
                EXPECT_EQ(c[10 + k].tex_height, 21) << "its second copy 21 rows below";
            }
        }
        free_container(&tab);
    }
}

// A layout that names children past the container's records, or a count
// past its capacity, writes nothing outside the array.
TEST_F(Layouts, ChildrenOutsideTheArrayAreSkipped)
{
    const std::string dir = "/tmp/zelvane-layout-bad";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/bad.txt") << "count 500\n[0 dial 1 1]\n[3 dial 5 5]\n[4 dial 7 7]\n"
                                       "[-2 dial 9 9]\n[1 dial 2 2]\n";
    std::vector<vob> records(6);  // capacity 4 and two guard records
    vob c{};
    c.capacity = 4;
    c.children = &records[1];
    records[5].x = 12345;
    records[0].x = 54321;
    layout_container(&c, (dir + "/bad.txt").c_str());
    EXPECT_EQ(c.count, 3u) << "cut to capacity - 1";
    EXPECT_EQ(records[2].x, 2);
    EXPECT_EQ(records[4].x, 5);
    EXPECT_EQ(records[5].x, 12345) << "child 4 is past the array";
    EXPECT_EQ(records[1].x, 0) << "child 0 is never written";
    EXPECT_EQ(records[0].x, 54321);
    std::filesystem::remove_all(dir);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void collect(const vob& v, std::set<uint32_t>& tex, std::set<uint32_t>& sh)
{
    if (v.kind == VOB_NONE && !v.texture)
        return;
    if (v.texture)
        tex.insert(v.texture);
    if (!v.style)
        sh.insert(v.shader);
}

TEST_F(Layouts, EveryTextureAndShaderResolvesToAFile)
{
    std::set<uint32_t> tex, sh;
    for (const made_face& f : all_faces())
        for (int id = 1; id < (int)f.face->capacity; ++id)
            collect(f.child(id), tex, sh);
    for (int number : {1, 2, 3, 4, 5, 6}) {
        vob req{};
        const uint32_t capacity[] = {0, 13, 13, 21, 16, 13, 8};
        make_container(&req, capacity[number], capacity[number] - 1);
        layout_container_module(&req, number);
        for (uint32_t i = 1; i <= req.count; ++i)
            collect(req.children[i], tex, sh);
        free_container(&req);
    }
    const struct {
        const char* file;
        uint32_t capacity, count;
    } files[] = {{"m2515.txt", 65, 35},         {"shadows.txt", 6, 5},         {"control-tip.txt", 9, 8},
                 {"fps.txt", 3, 2},             {"splash.txt", 2, 1},          {"jacks-top-left.txt", 22, 21},
                 {"jacks-low-left.txt", 22, 21}, {"jacks-top-right.txt", 22, 21}, {"jacks-low-right.txt", 22, 21}};
    for (const auto& f : files) {
        container c(f.capacity, f.count, f.file);
        for (uint32_t i = 1; i <= c.v.count; ++i)
            collect(c.v.children[i], tex, sh);
    }
    std::vector<vob> st(33);
    z_stylize(&st[1], "Kelm-styles.txt");
    int defined = 0;
    for (int s = 1; s <= 32; ++s)
        if (st[s].id) {
            ++defined;
            EXPECT_EQ(st[s].id, (uint32_t)s);
            tex.insert(st[s].texture);
            sh.insert(st[s].shader);
        }
    EXPECT_GE(defined, 15);
    EXPECT_EQ(st[1].kind, (uint32_t)VOB_DIAL);
    EXPECT_FLOAT_EQ(st[1].dial.min_angle, 1.25f * (float)M_PI);
    EXPECT_FLOAT_EQ(st[1].dial.max_angle, 2.75f * (float)M_PI);

    for (uint32_t t : tex) {
        SCOPED_TRACE(t);
        EXPECT_GE(t, 1u);
        EXPECT_LE(t, 63u);
        texture_request out{};
        EXPECT_EQ(z_get_texture((int)t, &out), 2);
        ASSERT_NE(out.file, nullptr);
        for (const char* skin : {"Black", "Vintage"})
            EXPECT_TRUE(std::filesystem::exists(RESOURCES + "/Skins/" + skin + "/" + out.file))
                << skin << "/" << out.file;
    }
    const char* vertex_files[] = {"vob.vert", "sprite.vert", "toggle.vert"};
    const char* fragment_files[] = {"colour.frag", "texture.frag", "tint.frag"};
    for (uint32_t s : sh) {
        SCOPED_TRACE(s);
        shader_request out{};
        EXPECT_EQ(z_get_shader((int)s, &out), 2);
        ASSERT_NE(out.vertex_source, nullptr);
        ASSERT_NE(out.fragment_source, nullptr);
        ASSERT_GE(out.vertex_index, 0);
        ASSERT_LT(out.vertex_index, 3);
        ASSERT_GE(out.fragment_index, 0);
        ASSERT_LT(out.fragment_index, 3);
        // One index, one text: the program caches compiled shaders by index.
        EXPECT_EQ(out.vertex_source, read_file(RESOURCES + "/Shaders/" + vertex_files[out.vertex_index]));
        EXPECT_EQ(out.fragment_source, read_file(RESOURCES + "/Shaders/" + fragment_files[out.fragment_index]));
    }
    wire_shader_request w{};
    EXPECT_EQ(z_get_wire_shader(&w), 2);
    ASSERT_TRUE(w.vertex_source && w.fragment_source);
    EXPECT_EQ(w.vertex_source, read_file(RESOURCES + "/Shaders/wire.vert"));
    EXPECT_EQ(w.fragment_source, read_file(RESOURCES + "/Shaders/wire.frag"));

    // An index with no file gives nothing, and the record stays clear.
    texture_request none{};
    z_get_texture(63, &none);
    EXPECT_EQ(none.file, nullptr);
    shader_request no_shader{};
    z_get_shader(31, &no_shader);
    EXPECT_EQ(no_shader.vertex_source, nullptr);
}

}  // namespace

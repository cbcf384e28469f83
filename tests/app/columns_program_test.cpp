// Every matrix column of every module type, in every slot, takes a click in
// the real program under Xvfb: xdotool clicks each column at a row of its
// own in the whole-cabinet view, the patch is saved with the save
// requester, then the panels view (Ctrl+Tab) clicks every column it shows
// at another row, and the patch "setup" saved at exit holds those. A
// column hidden behind its face's artwork keeps its old row.
#include <cmath>
#include <regex>

#include "tests/app/app_session.h"

using namespace app_test;

namespace {

constexpr const char* TITLE = "Zelvane Virtual Analog";
constexpr auto START_LIMIT = std::chrono::seconds(240);
constexpr auto STEP_LIMIT = std::chrono::seconds(30);

// The cabinet: slot j (0..14) puts its face's top-left corner at
// (128 + 384 j, 128). Slots 1 and 15 stand between the jack panels, which
// cover their bands (the I/O control and the power supply live there), so
// the machines put modules with columns in slots 2..14. A column is 16
// units wide, its band starts at the
// column's y, and its rows stand 25 units apart: codes 1..10 from the top,
// codes 11..20 from 316 down (the gap between them is no bus). The lower
// columns' codes are 20 more.
constexpr int SLOTS = 15;
constexpr double SLOT_X0 = 128, SLOT_W = 384, FACE_Y = 128;
double row_top(int code) { return code <= 10 ? 25.0 * (code - 1) : 316.0 + 25.0 * (code - 11); }

// The module types with matrix columns, and the one that takes two slots.
const int TYPES[] = {1004, 10042, 1005, 1006, 1016, 1033, 1036, 1046, 1047, 1050};
constexpr int SEQUENCER = 1027;

struct column {
    int id, x, y;
    bool lower;
};

// The columns of a type, as its layout file places them. A column without
// a name (the 1047's seventh) is one its module does not use and keeps no
// setting of, so a patch cannot show where its knob went: it is left out.
std::vector<column> columns_of(int type)
{
    std::vector<column> out;
    std::istringstream in(read_file(resources_dir() / ("m" + std::to_string(type) + ".txt")));
    const std::regex entry(R"(^\[(\d+) (up|low) (\d+) (\d+) label "[^"])");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, entry))
            out.push_back({std::stoi(m[1]), std::stoi(m[3]), std::stoi(m[4]), m[2] == "low"});
    return out;
}

// A view of the cabinet in a 952 x 572 window: the eye and the width of
// cabinet it shows.
struct view {
    double eye_x, eye_y, width;
    // The window pixel nearest to a cabinet point (within half a pixel of
    // it, a few units at these scales).
    int wx(double cx) const { return (int)std::lround((cx - eye_x) * FIT_W / width + FIT_W / 2); }
    int wy(double cy) const { return (int)std::lround((cy - eye_y) * FIT_W / width + FIT_H / 2); }
};
const view FIT = {3008, 1808, FIT_VIEW_W};
const view PANELS = {3008, 1408, 2560.0 / FIT_H * FIT_W};

// The codes a column is clicked to: one per column in each view, so a
// click that lands on a neighbour shows; the panels view's row is never
// where the whole view left the knob.
int fit_code(int k) { return 1 + k % 10; }
int panels_code(int k) { return 11 + (k * 3) % 10; }

struct click {
    int slot, id, code, px, py;
};

// The module settings of a saved patch: slot (1..16) -> its values by id.
std::map<int, std::vector<std::string>> patch_settings(const std::string& text)
{
    std::map<int, std::vector<std::string>> out;
    std::istringstream in(text);
    const std::regex entry(R"(^\s*(\d+) \[(.*)\]\s*$)");
    std::string line;
    std::smatch m;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("settings:", 0) == 0) {
            inside = true;
            continue;
        }
        if (inside && line == "]")
            break;
        if (inside && std::regex_match(line, m, entry)) {
            std::istringstream values(m[2].str());
            std::vector<std::string> v(1);  // ids count from 1
            std::string s;
            while (values >> s)
                v.push_back(s);
            out[std::stoi(m[1])] = v;
        }
    }
    return out;
}

class columns_program_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb_.name().empty()) << "Xvfb did not start";
        x_ = std::make_unique<XClient>(xvfb_.name());
        ASSERT_TRUE(x_->open());
    }

    // The clicks that put each column of the machine at its code in a view;
    // columns outside the window are left out.
    static std::vector<click> clicks(const std::array<int, SLOTS>& types, const view& v, bool panels)
    {
        std::vector<click> out;
        for (int j = 0; j < SLOTS; ++j) {
            if (!types[j] || types[j] == 1102 || types[j] == 1002)
                continue;
            int k = j;
            for (const column& c : columns_of(types[j])) {
                const int code = panels ? panels_code(k) : fit_code(k);
                ++k;
                const double cx = SLOT_X0 + SLOT_W * j + c.x + 8;
                const double cy = FACE_Y + c.y + row_top(code) + 12;
                const int px = v.wx(cx), py = v.wy(cy);
                if (px < 2 || px > (int)FIT_W - 3 || py < 2 || py > (int)FIT_H - 3)
                    continue;
                out.push_back({j + 1, c.id, c.lower ? code + 20 : code, px, py});
            }
        }
        return out;
    }

    // Clicks in batches, one xdotool run each; the program takes them in
    // order, each press where its pointer was.
    void click_all(const std::vector<click>& all)
    {
        for (size_t at = 0; at < all.size(); at += 64) {
            std::string args;
            for (size_t i = at; i < all.size() && i < at + 64; ++i)
                args += "mousemove " + std::to_string(wx_ + all[i].px) + " " + std::to_string(wy_ + all[i].py) +
                        " mousedown 1 mouseup 1 ";
            x_->xdotool(args);
        }
    }

    fs::path patches() const { return home_ / "data" / "Orvelle" / "Zelvane" / "Patches"; }

    static std::string patch_text(const std::array<int, SLOTS>& types)
    {
        std::ostringstream slots;
        for (int t : types)
            slots << t << " ";
        return "; Zelvane patch (read as data, never run)\nzelvane-patch: 1\nslots: [" + slots.str() +
               "3001]\nsettings: [\n]\nwires: [\n]\n";
    }

    // Saves the patch under `name` with the save requester and waits for
    // its file.
    bool save_as(Program& p, const std::string& name)
    {
        if (!press_keys(p, *x_, "ctrl+s", STEP_LIMIT, "show_req", 2))
            return false;
        x_->xdotool("type --delay 40 " + name);
        x_->xdotool("key Return");
        const auto end = std::chrono::steady_clock::now() + STEP_LIMIT;
        while (!fs::exists(patches() / name) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        return fs::exists(patches() / name);
    }

    // Machine `row` (1.., its row in the load requester's list) loaded with
    // a double click, then the whole view (Home); the clicks of both views,
    // each view's patch saved and read back.
    void play(Program& p, int row, const std::array<int, SLOTS>& types, const std::string& name)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(press_keys(p, *x_, "ctrl+o", STEP_LIMIT, "show_req", 1)) << p.log();
        // The load requester is centred: 600 x 448; its left list's rows
        // are 20 pixels apart from 60 below its top.
        const int req_x = (int)FIT_W / 2 - 300, req_y = (int)(FIT_H / 2) - 224;
        x_->xdotool("mousemove " + std::to_string(wx_ + req_x + 80) + " " +
                    std::to_string(wy_ + req_y + 60 + 20 * row + 12) + " click --repeat 2 --delay 80 1");
        ASSERT_TRUE(press_keys(p, *x_, "Home", STEP_LIMIT, "show_req", 0)) << "not loaded\n" << p.log();

        const std::vector<click> fit = clicks(types, FIT, false);
        click_all(fit);
        x_->screenshot(fs::path(ZELVANE_SCREENSHOT_DIR) / ("columns-" + name + "-whole.png"));
        ASSERT_TRUE(save_as(p, "z-" + name + "-whole")) << p.log();

        ASSERT_TRUE(press_keys(p, *x_, "ctrl+Tab", STEP_LIMIT)) << p.log();
        const std::vector<click> panels = clicks(types, PANELS, true);
        click_all(panels);
        x_->screenshot(fs::path(ZELVANE_SCREENSHOT_DIR) / ("columns-" + name + "-panels.png"));
        ASSERT_TRUE(save_as(p, "z-" + name + "-panels")) << p.log();

        int misses = 0;
        for (const auto& [what, clicked] : {std::pair{"whole", &fit}, std::pair{"panels", &panels}}) {
            const auto saved = patch_settings(read_file(patches() / ("z-" + name + "-" + what)));
            for (const click& c : *clicked) {
                const auto s = saved.find(c.slot);
                const std::string got = s != saved.end() && (size_t)c.id < s->second.size() ? s->second[c.id] : "none";
                if (got != std::to_string(c.code) && ++misses <= 40)
                    ADD_FAILURE() << what << " view: slot " << c.slot << " type " << types[c.slot - 1]
                                  << " column " << c.id << " clicked at (" << c.px << ", " << c.py << ") holds "
                                  << got << ", not " << c.code;
            }
        }
        EXPECT_EQ(misses, 0);
        EXPECT_GT(panels.size(), fit.size() / 2) << "the panels view shows most of the cabinet";
    }

    // One run of the program over the machines, each a patch "a00", "a01",
    // ... in the patch folder (the load requester lists them after
    // "General/" and before "setup" and the saved "z-..." patches).
    void play_all(const std::vector<std::array<int, SLOTS>>& machines, const std::string& name)
    {
        home_ = fs::temp_directory_path() / ("zelvane-columns-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(home_);
        fs::create_directories(patches());
        std::ofstream(patches() / "setup") << patch_text(machines.front());
        for (size_t k = 0; k < machines.size(); ++k) {
            const std::string file = (k < 10 ? "a0" : "a") + std::to_string(k);
            std::ofstream(patches() / file) << patch_text(machines[k]);
        }
        Program p(home_, xvfb_.name(), resources_dir());
        ASSERT_NE(start_fit_window(p, *x_, TITLE, START_LIMIT, &wx_, &wy_), 0u) << p.log();
        for (size_t k = 0; k < machines.size() && !HasFatalFailure(); ++k)
            play(p, (int)k + 1, machines[k], name + "-" + std::to_string(k));
        x_->xdotool("key ctrl+q");
        EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), 0) << p.log();
        if (!HasFailure())
            fs::remove_all(home_);
        else
            std::printf("kept for inspection: %s\n", home_.c_str());
    }

    Xvfb xvfb_;
    std::unique_ptr<XClient> x_;
    fs::path home_;
    int wx_ = 0, wy_ = 0;
};

}  // namespace

// The I/O control in slot 1 and the power supply in slot 15, as the shipped
// patches have them.
std::array<int, SLOTS> machine()
{
    std::array<int, SLOTS> types{};
    types[0] = 1102;
    types[SLOTS - 1] = 1002;
    return types;
}

// Each type in every slot: slot j + 1 of machine r holds type (j + r) mod 10.
TEST_F(columns_program_test, every_type_in_every_slot)
{
    const int n = (int)std::size(TYPES);
    std::vector<std::array<int, SLOTS>> machines;
    for (int r = 0; r < n; ++r) {
        std::array<int, SLOTS> types = machine();
        for (int j = 1; j < SLOTS - 1; ++j)
            types[j] = TYPES[(j + r) % n];
        machines.push_back(types);
    }
    play_all(machines, "turns");
}

// The sequencer takes two slots (the second one empty): in slots 2, 4, ...
// 12, then 3, 5, ... 13.
TEST_F(columns_program_test, sequencer_in_every_slot)
{
    std::vector<std::array<int, SLOTS>> machines;
    for (int first = 1; first <= 2; ++first) {
        std::array<int, SLOTS> types = machine();
        for (int j = first; j + 1 < SLOTS - 1; j += 2)
            types[j] = SEQUENCER;
        machines.push_back(types);
    }
    play_all(machines, "sequencer");
}

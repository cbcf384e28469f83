// The preferences window in the real program under Xvfb, driven by xdotool:
// opened with its key, the skin switched on the General tab, one slot's
// module replaced on the Modules tab, closed with Ok. The cabinet is
// rebuilt with the new module, the other modules keep their settings (the
// "setup" patch saved at exit, slot by slot, against the one the first run
// wrote) and the skin is saved in "settings.txt".
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include "tests/app/app_session.h"

using namespace app_test;

namespace {

constexpr const char* TITLE = "Zelvane Virtual Analog";
constexpr const char* PREFS_TITLE = "Zelvane Virtual Analog Preferences";
constexpr auto START_LIMIT = std::chrono::seconds(240);
constexpr int WIN_W = 952, WIN_H = 572;

// Preference tab positions (window pixels, from the tab layouts): the tab
// buttons at y 12, 124 x 19, from x 12 in steps of 128; the skin list at
// (20, 76); the module list at (20, 76) and the machine at (500, 76), rows
// 20 apart; the insert button at (414, 170), 48 x 40; Ok at (796, 500),
// 92 x 21.
constexpr int TAB_Y = 12 + 9;
int tab_x(int tab) { return 12 + 128 * tab + 62; }
int row_y(int row) { return 76 + 20 * row + 10; }
constexpr int LIST_X = 20 + 100, MACHINE_X = 500 + 100;
constexpr int INSERT_X = 414 + 24, INSERT_Y = 170 + 20;
constexpr int OK_X = 796 + 46, OK_Y = 500 + 10;

// The patch's slot types and each slot's settings block, as saved.
struct patch {
    std::vector<int> slots;
    std::map<int, std::string> settings;
};

patch read_patch(const fs::path& p)
{
    patch out;
    std::istringstream in(read_file(p));
    std::string line;
    bool in_settings = false;
    while (std::getline(in, line)) {
        if (line.rfind("slots: [", 0) == 0) {
            std::istringstream words(line.substr(8));
            int t;
            while (words >> t)
                out.slots.push_back(t);
        } else if (line.rfind("settings: [", 0) == 0) {
            in_settings = true;
        } else if (in_settings && line == "]") {
            in_settings = false;
        } else if (in_settings) {
            std::istringstream words(line);
            int slot = 0;
            if (words >> slot) {
                std::string rest;
                std::getline(words, rest);
                out.settings[slot] = rest;
            }
        }
    }
    return out;
}

// Mean brightness (0..255) of a window-sized region of a screenshot.
double brightness(const fs::path& png, int x0, int y0, int w, int h)
{
    SDL_Surface* loaded = IMG_Load(png.c_str());
    if (!loaded)
        return -1;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y0 + h && y < s->h; ++y)
        for (int x = x0; x < x0 + w && x < s->w; ++x) {
            const uint32_t p = static_cast<const uint32_t*>(s->pixels)[y * (s->pitch / 4) + x];
            sum += ((p >> 16) & 255) * 0.299 + ((p >> 8) & 255) * 0.587 + (p & 255) * 0.114;
            ++n;
        }
    SDL_FreeSurface(s);
    return n ? sum / n : -1;
}

// One pixel of a screenshot as 0xRRGGBB.
uint32_t pixel(const fs::path& png, int x, int y)
{
    SDL_Surface* loaded = IMG_Load(png.c_str());
    if (!loaded)
        return 0xffffffff;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    const uint32_t p = static_cast<const uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] & 0xffffff;
    SDL_FreeSurface(s);
    return p;
}

// Mean absolute difference (0..255, over R, G and B) of one region in two
// screenshots.
double region_diff(const fs::path& a, const fs::path& b, int x0, int y0, int w, int h)
{
    SDL_Surface* la = IMG_Load(a.c_str());
    SDL_Surface* lb = IMG_Load(b.c_str());
    if (!la || !lb) {
        SDL_FreeSurface(la);
        SDL_FreeSurface(lb);
        return -1;
    }
    SDL_Surface* sa = SDL_ConvertSurfaceFormat(la, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_Surface* sb = SDL_ConvertSurfaceFormat(lb, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(la);
    SDL_FreeSurface(lb);
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y0 + h && y < sa->h && y < sb->h; ++y)
        for (int x = x0; x < x0 + w && x < sa->w && x < sb->w; ++x) {
            const uint32_t pa = static_cast<const uint32_t*>(sa->pixels)[y * (sa->pitch / 4) + x];
            const uint32_t pb = static_cast<const uint32_t*>(sb->pixels)[y * (sb->pitch / 4) + x];
            for (int shift : {0, 8, 16})
                sum += std::abs((int)((pa >> shift) & 255) - (int)((pb >> shift) & 255));
            n += 3;
        }
    SDL_FreeSurface(sa);
    SDL_FreeSurface(sb);
    return n ? sum / n : -1;
}

// The fit view at start: cabinet x to window x (the display's own formula,
// 952 x 572 showing 3616 units of height). Slot j (1..14) holds a 384-unit
// face at x 128 + 384 (j - 1), y 128..2816.
constexpr double SCALE = 572.0 / 3616.0;
int slot_x0(int j) { return (int)((128 + 384 * (j - 1) - 3008) * SCALE + 476) + 3; }
constexpr int SLOT_W = (int)(384 * SCALE) - 6;
constexpr int SLOT_Y0 = (int)((128 - 1808) * SCALE + 286) + 3;
constexpr int SLOT_H = (int)(2688 * SCALE) - 6;

class prefs_program_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb_.name().empty()) << "Xvfb did not start";
        home_ = fs::temp_directory_path() / ("zelvane-prefs-" + std::to_string(getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        x_ = std::make_unique<XClient>(xvfb_.name());
        ASSERT_TRUE(x_->open());
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(home_);
        else
            std::printf("kept for inspection: %s\n", home_.c_str());
    }

    fs::path pref() const { return home_ / "data" / "Orvelle" / "Zelvane"; }
    fs::path shot(const std::string& name) const { return fs::path(ZELVANE_SCREENSHOT_DIR) / name; }

    // Waits for the window and for the loop to take keys (Ctrl+D logs).
    bool start(Program& p)
    {
        w_ = start_fit_window(p, *x_, TITLE, START_LIMIT, &wx_, &wy_);
        return w_ != 0;
    }

    // A click at window pixels of the preferences window.
    void click_prefs(int x, int y)
    {
        x_->xdotool("mousemove " + std::to_string(px_ + x) + " " + std::to_string(py_ + y));
        std::this_thread::sleep_for(80ms);
        x_->xdotool("click 1");
        std::this_thread::sleep_for(400ms);
    }

    // Screenshots until `drawn` holds for the newest one, for at most
    // `limit`: a slow build draws a new window or a click's answer late,
    // and the next click must not land before it.
    template <class Pred>
    bool wait_drawn(const std::string& name, Pred drawn, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (x_->screenshot(shot(name)) && drawn(shot(name)))
                return true;
            std::this_thread::sleep_for(200ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // A click on the preferences window, repeated (at most four times) until
    // the screen shows its answer: a click that arrives while the window is
    // still busy with its first frames is not taken.
    template <class Pred>
    bool click_until(int x, int y, const std::string& name, Pred answered)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            click_prefs(x, y);
            if (wait_drawn(name, answered, std::chrono::seconds(8)))
                return true;
        }
        return false;
    }

    Xvfb xvfb_;
    std::unique_ptr<XClient> x_;
    fs::path home_;
    Window w_ = 0;
    int wx_ = 0, wy_ = 0, px_ = 0, py_ = 0;
};

}  // namespace

TEST_F(prefs_program_test, skin_and_slot_module_changed_other_settings_kept)
{
    // A first run saves its "setup" at exit as it holds it: the settings
    // the second run must keep.
    {
        Program first(home_, xvfb_.name(), resources_dir(), "first.log");
        ASSERT_TRUE(start(first)) << first.log();
        x_->xdotool("key ctrl+q");
        ASSERT_EQ(first.wait_exit(std::chrono::seconds(60)), 0) << first.log();
    }
    const patch before = read_patch(pref() / "Patches" / "setup");
    ASSERT_EQ(before.slots.size(), 16u) << read_file(pref() / "Patches" / "setup");
    ASSERT_EQ(before.slots[2], 1033);  // slot 3: the dual envelope, replaced below
    ASSERT_TRUE(before.settings.count(3));
    ASSERT_NE(read_file(pref() / "settings.txt").find("skin: \"Black\""), std::string::npos);

    Program p(home_, xvfb_.name(), resources_dir());
    ASSERT_TRUE(start(p)) << p.log();
    x_->screenshot(shot("prefs-program-before.png"));

    // Ctrl+comma opens the preferences in their own window.
    x_->xdotool("key ctrl+comma");
    const Window pw = x_->find_window(PREFS_TITLE, std::chrono::seconds(30));
    ASSERT_NE(pw, 0u) << p.log();
    ASSERT_TRUE(x_->settled(pw, 908, 552, std::chrono::seconds(30), &px_, &py_)) << "not shown at 908 x 552";
    // The preferences' light panel is on the screen before the first click.
    ASSERT_TRUE(wait_drawn(
        "prefs-program-open.png",
        [&](const fs::path& png) { return brightness(png, px_ + 200, py_ + 460, 300, 60) > 180; },
        std::chrono::seconds(60)))
        << p.log();

    // General tab: the second skin, "Vintage". The tab is taken once it is
    // lit and its skin list drawn (the skin in use, the first row, wears the
    // selection's orange), the click on "Vintage" once the orange has moved
    // to its row.
    ASSERT_TRUE(click_until(tab_x(2), TAB_Y, "prefs-program-general.png", [&](const fs::path& png) {
        return pixel(png, px_ + tab_x(2) - 50, py_ + TAB_Y) == 0xff9966u &&
               pixel(png, px_ + LIST_X + 100, py_ + row_y(0)) == 0xcc6600u;
    })) << p.log();
    ASSERT_TRUE(click_until(LIST_X, row_y(1), "prefs-program-general.png", [&](const fs::path& png) {
        return pixel(png, px_ + LIST_X + 100, py_ + row_y(1)) == 0xcc6600u;
    })) << p.log();

    // A click in the main window where, in the preferences window's own
    // pixels, Ok lies (outside the preferences window on the screen): the
    // preferences stay open and the machine unchanged.
    ASSERT_TRUE(click_until(tab_x(1), TAB_Y, "prefs-program-modules-tab.png", [&](const fs::path& png) {
        return pixel(png, px_ + tab_x(1) - 50, py_ + TAB_Y) == 0xff9966u;
    })) << p.log();
    constexpr int OK_RIGHT_X = 796 + 86;  // inside Ok, near its right end
    ASSERT_TRUE(wx_ + OK_RIGHT_X >= px_ + 908 || wy_ + OK_Y >= py_ + 552) << "Ok's spot is covered";
    x_->xdotool("mousemove " + std::to_string(wx_ + OK_RIGHT_X) + " " + std::to_string(wy_ + OK_Y));
    std::this_thread::sleep_for(80ms);
    x_->xdotool("click 1");
    std::this_thread::sleep_for(600ms);
    x_->screenshot(shot("prefs-program-main-click.png"));
    EXPECT_GT(brightness(shot("prefs-program-main-click.png"), px_ + 200, py_ + 460, 300, 60), 180)
        << "the preferences' panel still on the screen";

    // Modules tab: "1006 FiltAmp" (row 4 of the module list, which leaves
    // out the fixed 1002 and 1102) put into place 2 of the machine
    // (cabinet slot 3, the 1033) with the insert button; then Ok.
    click_prefs(LIST_X, row_y(4));
    click_prefs(MACHINE_X, row_y(2));
    click_prefs(INSERT_X, INSERT_Y);
    // The lists' rows are drawn: a blank row white, the new machine place
    // on the focused selection's orange (right of its text). A slow build
    // draws the insert's answer late.
    wait_drawn(
        "prefs-program-modules.png",
        [&](const fs::path& png) {
            return pixel(png, px_ + 500 + 360, py_ + row_y(5)) == 0xffffffu &&
                   pixel(png, px_ + 500 + 360, py_ + row_y(2)) == 0xcc6600u;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(pixel(shot("prefs-program-modules.png"), px_ + 500 + 360, py_ + row_y(5)), 0xffffffu);
    EXPECT_EQ(pixel(shot("prefs-program-modules.png"), px_ + 500 + 360, py_ + row_y(2)), 0xcc6600u);
    click_prefs(OK_X, OK_Y);
    x_->xdotool("mousemove " + std::to_string(wx_ + WIN_W / 2) + " " + std::to_string(wy_ + WIN_H / 2));

    // The cabinet: slot 3's face replaced, slots 2 and 4 drawn as before
    // (the skin waits for the next start). A slow build closes the
    // preferences and draws the new face late: wait for the panel to go and
    // slot 3 to change (at most 30 s), then compare all three.
    const fs::path b = shot("prefs-program-before.png"), a = shot("prefs-program-after.png");
    wait_drawn(
        "prefs-program-after.png",
        [&](const fs::path& png) {
            return brightness(png, px_ + 200, py_ + 460, 300, 60) < 180 &&
                   region_diff(b, png, wx_ + slot_x0(3), wy_ + SLOT_Y0, SLOT_W, SLOT_H) > 8.0;
        },
        std::chrono::seconds(30));
    std::this_thread::sleep_for(500ms);
    x_->screenshot(a);
    const double slot2 = region_diff(b, a, wx_ + slot_x0(2), wy_ + SLOT_Y0, SLOT_W, SLOT_H);
    const double slot3 = region_diff(b, a, wx_ + slot_x0(3), wy_ + SLOT_Y0, SLOT_W, SLOT_H);
    const double slot4 = region_diff(b, a, wx_ + slot_x0(4), wy_ + SLOT_Y0, SLOT_W, SLOT_H);
    std::printf("slot regions, mean abs difference: 2 %.2f, 3 %.2f, 4 %.2f\n", slot2, slot3, slot4);
    EXPECT_GT(slot3, 8.0) << "slot 2 " << slot2 << ", slot 4 " << slot4;
    EXPECT_LT(slot2, 2.0);
    EXPECT_LT(slot4, 2.0);

    // Still taking keys in the main window, then an orderly exit that
    // saves the settings and the "setup" patch. There is no window manager
    // to hand the focus back once the preferences window has gone, and the
    // program drops the keys still queued when it takes the focus: F3 (the
    // frame rate display, not saved) is pressed until it is taken, and then
    // one Ctrl+Q must quit.
    x_->focus(w_);
    const flag_map main_keys = press_after_focus_change(p, *x_, "key F3");
    ASSERT_FALSE(main_keys.empty()) << p.log();
    EXPECT_EQ(main_keys.at("show_req"), 0);
    x_->xdotool("key ctrl+q");
    ASSERT_EQ(p.wait_exit(std::chrono::seconds(60)), 0) << p.log();
    EXPECT_FALSE(our_leaks(p.log())) << p.log();

    const patch after = read_patch(pref() / "Patches" / "setup");
    ASSERT_EQ(after.slots.size(), 16u);
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(after.slots[j], j == 2 ? 1006 : before.slots[j]) << "slot " << j + 1;
        if (j == 2)
            continue;
        EXPECT_EQ(after.settings.count(j + 1), before.settings.count(j + 1)) << "slot " << j + 1;
        if (before.settings.count(j + 1)) {
            EXPECT_EQ(after.settings.at(j + 1), before.settings.at(j + 1)) << "slot " << j + 1;
        }
    }
    ASSERT_TRUE(after.settings.count(3));
    EXPECT_NE(after.settings.at(3), before.settings.at(3));
    EXPECT_NE(read_file(pref() / "settings.txt").find("skin: \"Vintage\""), std::string::npos)
        << read_file(pref() / "settings.txt");

    // The next start shows the cabinet in the light skin, with the 1006.
    Program third(home_, xvfb_.name(), resources_dir(), "third.log");
    ASSERT_TRUE(start(third)) << third.log();
    std::this_thread::sleep_for(1s);
    x_->screenshot(shot("prefs-program-restart.png"));
    const double dark = brightness(b, wx_, wy_, WIN_W, WIN_H);
    const double light = brightness(shot("prefs-program-restart.png"), wx_, wy_, WIN_W, WIN_H);
    std::printf("window brightness: Black %.1f, Vintage %.1f\n", dark, light);
    EXPECT_GT(light, dark + 30);
    x_->xdotool("key ctrl+q");
    EXPECT_EQ(third.wait_exit(std::chrono::seconds(60)), 0) << third.log();
    EXPECT_EQ(read_patch(pref() / "Patches" / "setup").slots, after.slots);
}

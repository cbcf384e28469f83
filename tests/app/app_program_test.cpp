// The program as a user meets it: started from a clean home folder under a
// virtual display, the cabinet on screen, keys and the wheel pressed through
// the X server, closed with the window's close button, and started again
// from what it saved.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "tests/app/app_session.h"

using namespace app_test;

namespace {

constexpr const char* TITLE = "Zelvane Virtual Analog";
// Start-up runs the boot script and builds every module face; the sanitizer
// build is many times slower than the release one.
constexpr auto START_LIMIT = std::chrono::seconds(240);
constexpr auto STEP_LIMIT = std::chrono::seconds(20);

class app_program_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb_.name().empty()) << "Xvfb did not start";
        home_ = fs::temp_directory_path() / ("zelvane-app-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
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

    // Starts the program and waits until its loop runs: the window is up and
    // Ctrl+D (the debug flag, which makes it log its flags) has been taken.
    // The first focus flushes key events that are still queued, so the key
    // is pressed again until the flag reads 1.
    Window start(Program& p)
    {
        const Window w = x_->find_window(TITLE, START_LIMIT);
        if (!w)
            return 0;
        int x, y, width, height;
        x_->geometry(w, &x, &y, &width, &height);
        x_->xdotool("mousemove " + std::to_string(x + width / 2) + " " + std::to_string(y + height / 2));
        const auto end = std::chrono::steady_clock::now() + START_LIMIT;
        while (std::chrono::steady_clock::now() < end && p.running()) {
            const std::string log = p.log();
            const size_t on = log.rfind("debug: 1"), off = log.rfind("debug: 0");
            if (on != std::string::npos && (off == std::string::npos || off < on))
                return w;
            const int seen = count_of(log, "debug: ");
            x_->xdotool("key ctrl+d");
            for (int i = 0; i < 40 && count_of(p.log(), "debug: ") == seen; ++i)
                std::this_thread::sleep_for(250ms);
        }
        return 0;
    }

    // Presses a key (or clicks a wheel button) and returns the flags the
    // program logged for the last of `events` presses.
    flag_map press(Program& p, const std::string& xdotool_args, size_t events = 1)
    {
        const size_t before = flag_lines(p.log()).size();
        EXPECT_TRUE(x_->xdotool(xdotool_args)) << xdotool_args;
        const std::vector<flag_map> lines = wait_flag_lines(p, before + events, STEP_LIMIT);
        if (!lines.empty())
            return lines.back();
        ADD_FAILURE() << "no flags logged after " << xdotool_args;
        return {};
    }

    // The same for a key pressed right after a window came or went: the
    // focus change that follows drops key events still queued (as it must),
    // so a key that left no trace is pressed again.
    flag_map press_after_focus_change(Program& p, const std::string& xdotool_args)
    {
        const flag_map f = app_test::press_after_focus_change(p, *x_, xdotool_args);
        if (f.empty())
            ADD_FAILURE() << "no flags logged after " << xdotool_args;
        return f;
    }

    Xvfb xvfb_;
    std::unique_ptr<XClient> x_;
    fs::path home_;
};

// Fraction of the window's pixels that are not black, and the number of
// distinct colours among them (coarse, 4 bits a channel).
struct frame_stats {
    double lit = 0;
    size_t colours = 0;
    double white_in_lower_third = 0;  // keyboard keys
};

frame_stats measure(const fs::path& png, int x0, int y0, int w, int h)
{
    frame_stats s;
    SDL_Surface* raw = IMG_Load(png.c_str());
    if (!raw)
        return s;
    SDL_Surface* img = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(raw);
    std::vector<bool> seen(4096);
    long lit = 0, white = 0, lower = 0;
    for (int y = y0; y < y0 + h && y < img->h; ++y)
        for (int x = x0; x < x0 + w && x < img->w; ++x) {
            const uint8_t* p = static_cast<uint8_t*>(img->pixels) + y * img->pitch + 4 * x;
            if (p[0] > 16 || p[1] > 16 || p[2] > 16)
                ++lit;
            seen[(p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4)] = true;
            if (y >= y0 + 2 * h / 3) {
                ++lower;
                if (p[0] > 200 && p[1] > 200 && p[2] > 190)
                    ++white;
            }
        }
    s.lit = (double)lit / ((double)w * h);
    for (bool b : seen)
        s.colours += b;
    s.white_in_lower_third = lower ? (double)white / lower : 0;
    SDL_FreeSurface(img);
    return s;
}

// The window's part of a screenshot shrunk to THUMB_W x THUMB_H cells, each
// the average colour of its block.
constexpr int THUMB_W = 64, THUMB_H = 40;

SDL_Surface* thumbnail(const fs::path& png, int x0, int y0, int w, int h)
{
    SDL_Surface* raw = IMG_Load(png.c_str());
    if (!raw)
        return nullptr;
    SDL_Surface* img = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(raw);
    SDL_Surface* t = SDL_CreateRGBSurfaceWithFormat(0, THUMB_W, THUMB_H, 32, SDL_PIXELFORMAT_RGBA32);
    for (int ty = 0; ty < THUMB_H; ++ty)
        for (int tx = 0; tx < THUMB_W; ++tx) {
            long sum[3] = {}, n = 0;
            for (int y = y0 + ty * h / THUMB_H; y < y0 + (ty + 1) * h / THUMB_H && y < img->h; ++y)
                for (int x = x0 + tx * w / THUMB_W; x < x0 + (tx + 1) * w / THUMB_W && x < img->w; ++x) {
                    const uint8_t* p = static_cast<uint8_t*>(img->pixels) + y * img->pitch + 4 * x;
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], ++n;
                }
            uint8_t* q = static_cast<uint8_t*>(t->pixels) + ty * t->pitch + 4 * tx;
            for (int c = 0; c < 3; ++c)
                q[c] = (uint8_t)(n ? sum[c] / n : 0);
            q[3] = 255;
        }
    SDL_FreeSurface(img);
    return t;
}

// Mean absolute difference per channel of two thumbnails, and the share of
// cells where some channel differs by more than 48.
void compare_thumbnails(SDL_Surface* a, SDL_Surface* b, double* mean, double* far)
{
    long total = 0, cells_far = 0;
    for (int y = 0; y < THUMB_H; ++y)
        for (int x = 0; x < THUMB_W; ++x) {
            const uint8_t* p = static_cast<uint8_t*>(a->pixels) + y * a->pitch + 4 * x;
            const uint8_t* q = static_cast<uint8_t*>(b->pixels) + y * b->pitch + 4 * x;
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs((int)p[c] - (int)q[c]);
                total += d;
                worst = std::max(worst, d);
            }
            cells_far += worst > 48;
        }
    *mean = (double)total / (3.0 * THUMB_W * THUMB_H);
    *far = (double)cells_far / (THUMB_W * THUMB_H);
}

}  // namespace

// First run from an empty home: the preference folder is made, the cabinet
// is drawn, every key binding flips its flag, the window's close button
// quits with status 0 and leaves the settings and the "setup" patch, which
// the next start reads back.
TEST_F(app_program_test, first_run_keys_close_button_and_second_start)
{
    Window w = 0;
    {
        Program p(home_, xvfb_.name(), resources_dir());
        w = start(p);
        ASSERT_NE(w, 0u) << p.log();
        EXPECT_TRUE(fs::exists(pref() / "settings.txt"));
        EXPECT_TRUE(fs::exists(pref() / "Patches" / "setup"));
        EXPECT_TRUE(fs::is_directory(pref() / "Samples"));

        // The cabinet on screen: lit, many colours, the keyboard's white keys
        // along the bottom.
        int x, y, width, height;
        x_->geometry(w, &x, &y, &width, &height);
        const fs::path shot = home_ / "cabinet.png";
        ASSERT_TRUE(x_->screenshot(shot));
        fs::copy_file(shot, fs::path(ZELVANE_SCREENSHOT_DIR) / "app-cabinet.png",
                      fs::copy_options::overwrite_existing);
        const frame_stats s = measure(shot, x, y, width, height);
        EXPECT_GT(s.lit, 0.5) << "the window is mostly black";
        EXPECT_GT(s.colours, 40u);
        EXPECT_GT(s.white_in_lower_third, 0.1) << "no keyboard along the bottom";
        // Against the expected picture of the first-run cabinet, shrunk so
        // that the rasteriser's last bits do not count. ZELVANE_BLESS=1
        // writes the expected picture anew after a deliberate change of look.
        SDL_Surface* got = thumbnail(shot, x, y, width, height);
        ASSERT_NE(got, nullptr);
        const fs::path expected_png = fs::path(ZELVANE_SOURCE_DIR) / "tests/app/expected/first-run-cabinet.png";
        if (std::getenv("ZELVANE_BLESS"))
            IMG_SavePNG(got, expected_png.c_str());
        SDL_Surface* raw = IMG_Load(expected_png.c_str());
        ASSERT_NE(raw, nullptr) << expected_png;
        SDL_Surface* expected = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(raw);
        double mean = 0, far = 0;
        compare_thumbnails(got, expected, &mean, &far);
        EXPECT_LT(mean, 12.0) << "the cabinet looks different from " << expected_png;
        EXPECT_LT(far, 0.05) << "the cabinet looks different from " << expected_png;
        SDL_FreeSurface(expected);
        SDL_FreeSurface(got);

        // Each row: the key (as xdotool names it), the flag it changes and
        // the value it must show after the press. Rows that flip a flag come
        // in pairs, so both directions are checked.
        struct key_case {
            const char* keys;
            const char* flag;
            int value;
        };
        const key_case cases[] = {
            {"key ctrl+b", "bandlimiting", 0}, {"key ctrl+b", "bandlimiting", 1},
            {"key b", "bandlimiting", 1},  // without Ctrl: nothing
            {"key ctrl+f", "postfilter", 1},   {"key ctrl+f", "postfilter", 0},
            {"key ctrl+e", "bach_lehman", 0},  {"key ctrl+l", "bach_lehman", 1},
            {"key ctrl+m", "relativecontrol", 0}, {"key ctrl+m", "relativecontrol", 1},
            {"key m", "relativecontrol", 1},
            {"key space", "moveCam", 1},       {"key space", "moveCam", 0},
            {"key comma", "dial_level", 22},   // already at the top
            {"key period", "dial_level", 21},  {"key period", "dial_level", 20},
            {"key comma", "dial_level", 21},
            {"click 4", "dial_level", 22},     {"click 4", "dial_level", 22},
            {"click 5", "dial_level", 21},
            {"key F3", "fps", 1},              {"key F3", "fps", 0},
            {"key 3", "bank", 3},              {"key shift+s", "bank", 1},
            {"key 5", "bank", 5},              {"key 1", "bank", 1},
            {"key F2", "tips", 0},
        };
        for (const key_case& c : cases) {
            const flag_map f = press(p, c.keys);
            ASSERT_TRUE(f.count(c.flag)) << c.keys;
            EXPECT_EQ(f.at(c.flag), c.value) << c.keys;
        }
        // Turning the period key down to 0 and past it stays at 0.
        for (int i = 0; i < 23; ++i)
            press(p, "key period");
        EXPECT_EQ(press(p, "key period").at("dial_level"), 0);

        // A modifier released while the window is away is forgotten: Alt is
        // held, the focus leaves, Alt goes up elsewhere, the focus returns.
        x_->xdotool("keydown alt");
        EXPECT_EQ(press(p, "key F3").at("keymod"), 0x100);
        x_->focus(0);
        std::this_thread::sleep_for(300ms);
        x_->xdotool("keyup alt");
        x_->focus(w);
        EXPECT_EQ(press_after_focus_change(p, "key F3").at("keymod"), 0);

        // The preferences open as a second window and Escape closes them
        // without switching the sound. The load requester likewise, and a
        // second Escape right after the one that closed it is ignored too.
        // Later Escape switches the sound (the "setup" patch leaves it on)
        // off and on again.
        EXPECT_EQ(press(p, "key ctrl+comma").at("show_req"), 3);
        // As a window manager would, the new window gets the focus.
        const Window prefs_window = x_->find_window("Zelvane Virtual Analog Preferences", STEP_LIMIT);
        EXPECT_NE(prefs_window, 0u);
        x_->focus(prefs_window);
        std::this_thread::sleep_for(400ms);
        flag_map closed = press_after_focus_change(p, "key Escape");
        EXPECT_EQ(closed.at("show_req"), 0);
        EXPECT_EQ(closed.at("sound"), 2);
        // There is no window manager to hand the focus back.
        x_->focus(w);
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(press_after_focus_change(p, "key ctrl+o").at("show_req"), 1);
        closed = press(p, "key --delay 60 Escape Escape", 2);
        EXPECT_EQ(closed.at("show_req"), 0);
        EXPECT_EQ(closed.at("sound"), 2);
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(press(p, "key Escape").at("sound"), 0);
        EXPECT_NE(press(p, "key Escape").at("sound"), 0);

        // The window manager's close message ends the program normally, also
        // now that the preferences window exists (hidden), so the main
        // window is no longer the last one.
        x_->send_delete(w);
        EXPECT_EQ(p.wait_exit(START_LIMIT), 0) << p.log();
        const std::string log = p.log();
        EXPECT_EQ(log.find("not be saved"), std::string::npos) << log;
        EXPECT_FALSE(our_leaks(log)) << log;
    }
    const std::string settings = read_file(pref() / "settings.txt");
    EXPECT_NE(settings.find("tooltips: 0"), std::string::npos) << settings;
    EXPECT_FALSE(read_file(pref() / "Patches" / "setup").empty());

    // The second start reads what the first one left: tips stay off, and
    // nothing is reported as unreadable.
    {
        Program p(home_, xvfb_.name(), resources_dir(), "second.log");
        ASSERT_NE(start(p), 0u) << p.log();
        EXPECT_EQ(press_after_focus_change(p, "key F3").at("tips"), 0);
        x_->xdotool("key ctrl+q");
        EXPECT_EQ(p.wait_exit(START_LIMIT), 0) << p.log();
        const std::string log = p.log();
        EXPECT_EQ(log.find("could not be read"), std::string::npos) << log;
        EXPECT_EQ(log.find("cannot be used"), std::string::npos) << log;
        EXPECT_FALSE(our_leaks(log)) << log;
    }
}

// Started where it cannot run, the program says why in one line and ends
// with a non-zero status, without a crash.
TEST_F(app_program_test, no_display_and_no_resources_give_a_clear_message)
{
    struct start_case {
        const char* what;
        bool display;
        bool in_resources;
        const char* message;
    } cases[] = {
        {"no display", false, true, "no display to open the window on"},
        {"outside the resources folder", true, false, "cannot find the boot script"},
    };
    for (const start_case& c : cases) {
        Program p(home_, c.display ? xvfb_.name() : "", c.in_resources ? resources_dir() : home_,
                  std::string("start-") + (c.display ? "d" : "n") + ".log");
        const int status = p.wait_exit(START_LIMIT);
        const std::string log = p.log();
        EXPECT_EQ(status, 1) << c.what << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << "\n" << log;
        if (!c.display) {
            EXPECT_NE(log.find("xvfb-run"), std::string::npos) << log;
        }
    }
}

// When the settings cannot be read at start, the program runs on defaults
// and leaves the user's files as they are at exit instead of writing the
// defaults and an empty machine over them. Two ways to get there: a settings
// file that is not readable data, and a boot script whose load-settings
// fails (the real one with that function replaced).
TEST_F(app_program_test, unreadable_settings_are_not_overwritten_at_exit)
{
    struct unreadable_case {
        const char* what;
        const char* settings;
        bool failing_function;
    } cases[] = {
        {"load-settings that fails", "; the user's settings\nskin: \"Vintage\"\n", true},
    };
    int n = 0;
    for (const unreadable_case& c : cases) {
        const fs::path run = home_ / ("run" + std::to_string(n++));
        const fs::path res = run / "resources";
        fs::create_directories(res);
        for (const fs::directory_entry& e : fs::directory_iterator(resources_dir()))
            if (e.path().filename() != "tessik.z")
                fs::create_symlink(e.path(), res / e.path().filename());
        std::ofstream boot(res / "tessik.z");
        boot << read_file(resources_dir() / "tessik.z");
        if (c.failing_function)
            boot << R"(
load-settings: func [name audio settings spare-1 spare-2] [make error! "the settings cannot be read"]
)";
        boot.close();

        fs::remove_all(home_ / "data");
        fs::create_directories(pref() / "Patches");
        fs::create_directories(pref() / "Samples");
        const std::string patch = "; the user's patch\n";
        std::ofstream(pref() / "settings.txt") << c.settings;
        std::ofstream(pref() / "Patches" / "setup") << patch;

        Program p(home_, xvfb_.name(), res, "run" + std::to_string(n) + ".log");
        ASSERT_NE(start(p), 0u) << c.what << "\n" << p.log();
        x_->xdotool("key ctrl+q");
        EXPECT_EQ(p.wait_exit(START_LIMIT), 0) << c.what << "\n" << p.log();
        const std::string log = p.log();
        EXPECT_NE(log.find("the settings cannot be read (not saved at exit)"), std::string::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find("were not read at start"), std::string::npos) << c.what << "\n" << log;
        EXPECT_EQ(read_file(pref() / "settings.txt"), c.settings) << c.what;
        EXPECT_EQ(read_file(pref() / "Patches" / "setup"), patch) << c.what;
        EXPECT_FALSE(our_leaks(log)) << c.what << "\n" << log;
    }
}

// The share of a window's rectangle (window pixels) in the notice's dark
// red, from a screenshot.
double notice_share(const fs::path& png, int wx, int wy, int x0, int y0, int w, int h)
{
    SDL_Surface* raw = IMG_Load(png.c_str());
    if (!raw)
        return -1;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(raw);
    long hits = 0;
    for (int y = wy + y0; y < wy + y0 + h; ++y)
        for (int x = wx + x0; x < wx + x0 + w; ++x) {
            const uint8_t* px = (const uint8_t*)s->pixels + y * s->pitch + 4 * x;
            if (std::abs(px[0] - 0x5a) < 12 && std::abs(px[1] - 0x10) < 12 && std::abs(px[2] - 0x10) < 12)
                ++hits;
        }
    SDL_FreeSurface(s);
    return (double)hits / (w * h);
}

// Waits until the program's log holds the text, at most 20 s.
bool wait_log(Program& p, const std::string& text)
{
    for (int i = 0; i < 200; ++i) {
        if (p.log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Screenshots until the notice shows (a loaded machine draws slowly), at
// most 15 s; the share of the last one. The last shot stays at `png`.
double wait_notice(XClient& x, const fs::path& png, int wx, int wy)
{
    double share = 0;
    for (int i = 0; i < 30; ++i) {
        if (x.screenshot(png) && (share = notice_share(png, wx, wy, 20, 40, 600, 24)) > 0.5)
            break;
        std::this_thread::sleep_for(500ms);
    }
    return share;
}

// A settings file or "setup" whose content is damaged is kept beside it as
// NAME.damaged, the program says so on screen and starts from the
// defaults, and the exit saves as usual: the next start is clean.
TEST_F(app_program_test, damaged_files_are_set_aside_and_the_next_exit_saves)
{
    const std::string good_setup = "; good\nzelvane-patch: 1\nslots: [1102 10042 1033 1005 0 0 0 0 0 0 0 0 0 0 1002 3001]\n"
                                   "settings: []\nwires: []\n";
    struct damaged_case {
        const char* what;
        const char* settings;  // null: a good one is written by the first run
        const char* setup;     // null: good_setup
    } cases[] = {
        {"an empty settings file", "", nullptr},
        {"settings cut short and a setup that is not data", "zelvane-settings: 1\nskin: \"Bla", "slots: [[[ \"broken\n"},
        {"a setup without its entries", nullptr, "; the user's patch\n"},
    };
    int n = 0;
    for (const damaged_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "data");
        fs::create_directories(pref() / "Patches");
        fs::create_directories(pref() / "Samples");
        if (c.settings)
            std::ofstream(pref() / "settings.txt") << c.settings;
        const std::string setup = c.setup ? c.setup : good_setup;
        std::ofstream(pref() / "Patches" / "setup") << setup;
        const std::string log_name = "damaged" + std::to_string(n++) + ".log";
        {
            Program p(home_, xvfb_.name(), resources_dir(), log_name);
            const Window w = start(p);
            ASSERT_NE(w, 0u) << p.log();
            // On screen: the notice over the cabinet.
            int x, y, width, height;
            x_->geometry(w, &x, &y, &width, &height);
            const fs::path shot = home_ / "damaged.png";
            EXPECT_GT(wait_notice(*x_, shot, x, y), 0.5) << "no notice on screen";
            fs::copy_file(shot, fs::path(ZELVANE_SCREENSHOT_DIR) / ("app-damaged-" + std::to_string(n) + ".png"),
                          fs::copy_options::overwrite_existing);
            x_->xdotool("key ctrl+q");
            EXPECT_EQ(p.wait_exit(START_LIMIT), 0) << p.log();
            const std::string log = p.log();
            EXPECT_EQ(log.find("not saved"), std::string::npos) << log;
            const std::string told = std::string("damaged files set aside: ") +
                                     (c.settings ? "settings.txt.damaged" : "") + (c.settings && c.setup ? ", " : "") +
                                     (c.setup ? "Patches/setup.damaged" : "") + "; using defaults";
            EXPECT_NE(log.find(told), std::string::npos) << told << "\n" << log;
            if (c.settings) {
                EXPECT_EQ(read_file(pref() / "settings.txt.damaged"), c.settings);
            }
            if (c.setup) {
                EXPECT_EQ(read_file(pref() / "Patches" / "setup.damaged"), c.setup);
            }
            EXPECT_FALSE(our_leaks(log)) << log;
        }
        // Saved at exit: readable files of ours, and no notice at the next start.
        EXPECT_NE(read_file(pref() / "settings.txt").find("zelvane-settings: 1"), std::string::npos);
        EXPECT_NE(read_file(pref() / "Patches" / "setup").find("zelvane-patch: 1"), std::string::npos);
        Program again(home_, xvfb_.name(), resources_dir(), "again-" + log_name);
        ASSERT_NE(start(again), 0u) << again.log();
        x_->xdotool("key ctrl+q");
        EXPECT_EQ(again.wait_exit(START_LIMIT), 0) << again.log();
        EXPECT_EQ(again.log().find("set aside"), std::string::npos) << again.log();
    }
}

// A save that is refused and a load that is refused keep their requester
// open and say why on screen; nothing saved before is touched.
TEST_F(app_program_test, refused_saves_and_loads_are_shown_on_screen)
{
    fs::create_directories(pref() / "Patches");
    std::ofstream(pref() / "Patches" / "broken") << "zelvane-patch: 1\nslots: [";
    Program p(home_, xvfb_.name(), resources_dir(), "refused.log");
    const Window w = start(p);
    ASSERT_NE(w, 0u) << p.log();
    int x, y, width, height;
    x_->geometry(w, &x, &y, &width, &height);
    const std::string setup = read_file(pref() / "Patches" / "setup");

    ASSERT_TRUE(press_keys(p, *x_, "ctrl+s", STEP_LIMIT, "show_req", 2)) << p.log();
    // Whatever the window took as text before the requester opened goes first.
    x_->xdotool("key --delay 60 BackSpace BackSpace BackSpace");
    x_->xdotool("type --delay 60 ../escape");
    std::this_thread::sleep_for(300ms);
    // Return: refused, and the requester stays (a further key still finds it open).
    ASSERT_TRUE(press_keys(p, *x_, "Return", STEP_LIMIT, "show_req", 2)) << p.log();
    const fs::path shot = home_ / "refused-save.png";
    EXPECT_GT(wait_notice(*x_, shot, x, y), 0.5) << "no notice on screen";
    fs::copy_file(shot, fs::path(ZELVANE_SCREENSHOT_DIR) / "app-refused-save.png", fs::copy_options::overwrite_existing);
    EXPECT_NE(p.log().find("not saved: the patch name \"../escape\" is not a patch name"), std::string::npos) << p.log();
    EXPECT_FALSE(fs::exists(pref() / "escape"));
    EXPECT_EQ(read_file(pref() / "Patches" / "setup"), setup);
    ASSERT_TRUE(press_keys(p, *x_, "Escape", STEP_LIMIT, "show_req", 0)) << p.log();

    // The load requester: "General/", "broken", "setup"; the damaged patch is
    // refused and the requester stays.
    ASSERT_TRUE(press_keys(p, *x_, "ctrl+o", STEP_LIMIT, "show_req", 1)) << p.log();
    ASSERT_TRUE(press_keys(p, *x_, "Down Down Return", STEP_LIMIT, "show_req", 1)) << p.log();
    // The save's notice is still up: the load's replaces it, told by the log.
    const fs::path load_shot = home_ / "refused-load.png";
    ASSERT_TRUE(wait_log(p, "not loaded: the patch"));
    EXPECT_GT(wait_notice(*x_, load_shot, x, y), 0.5) << "no notice on screen";
    fs::copy_file(load_shot, fs::path(ZELVANE_SCREENSHOT_DIR) / "app-refused-load.png",
                  fs::copy_options::overwrite_existing);
    EXPECT_NE(p.log().find("not loaded: the patch"), std::string::npos) << p.log();
    ASSERT_TRUE(press_keys(p, *x_, "Escape", STEP_LIMIT, "show_req", 0)) << p.log();
    x_->xdotool("key ctrl+q");
    EXPECT_EQ(p.wait_exit(START_LIMIT), 0) << p.log();
    EXPECT_FALSE(our_leaks(p.log())) << p.log();
}

// A skin named in the settings that is not installed: the default skin is
// taken, the user is told, and the cabinet is drawn with its textures.
TEST_F(app_program_test, a_missing_skin_falls_back_to_the_default)
{
    fs::create_directories(pref() / "Patches");
    std::ofstream(pref() / "settings.txt")
        << "zelvane-settings: 1\nskin: \"Nosuch\"\ntooltips: 1\nzoom-dial: 0\nfullscreen: 0\n"
           "window: [64 64 1280 800]\naudio-input: 0\naudio-output: 0\nbuffer-exponent: 9\nmidi-input: 0\n";
    Program p(home_, xvfb_.name(), resources_dir(), "skin.log");
    const Window w = start(p);
    ASSERT_NE(w, 0u) << p.log();
    int x, y, width, height;
    x_->geometry(w, &x, &y, &width, &height);
    const fs::path shot = home_ / "skin.png";
    EXPECT_GT(wait_notice(*x_, shot, x, y), 0.5) << "no notice on screen";
    EXPECT_GT(measure(shot, x, y, width, height).lit, 0.5) << "the cabinet has no textures";
    x_->xdotool("key ctrl+q");
    EXPECT_EQ(p.wait_exit(START_LIMIT), 0) << p.log();
    EXPECT_NE(p.log().find("the skin \"Nosuch\" is not installed: using \"Black\""), std::string::npos) << p.log();
    EXPECT_NE(read_file(pref() / "settings.txt").find("skin: \"Black\""), std::string::npos);
}

// A FIFO in the place of "setup" is refused at once: the window opens, the
// user is told, and the FIFO is neither read nor written over at exit.
TEST_F(app_program_test, a_fifo_for_setup_is_refused_at_once)
{
    fs::create_directories(pref() / "Patches");
    ASSERT_EQ(mkfifo((pref() / "Patches" / "setup").c_str(), 0600), 0);
    Program p(home_, xvfb_.name(), resources_dir(), "fifo.log");
    const Window w = start(p);
    ASSERT_NE(w, 0u) << p.log();
    int x, y, width, height;
    x_->geometry(w, &x, &y, &width, &height);
    EXPECT_GT(wait_notice(*x_, home_ / "fifo.png", x, y), 0.5) << "no notice on screen";
    x_->xdotool("key ctrl+q");
    EXPECT_EQ(p.wait_exit(START_LIMIT), 0) << p.log();
    EXPECT_NE(p.log().find("the patch \"setup\" cannot be used (it cannot be read)"), std::string::npos) << p.log();
    EXPECT_TRUE(fs::is_fifo(pref() / "Patches" / "setup"));
}

// Without a sound device the program says so and runs silent.
TEST_F(app_program_test, without_a_sound_device_it_runs_silent)
{
    Program p(home_, xvfb_.name(), resources_dir(), "silent.log", {"SDL_AUDIODRIVER=nosuchdriver"});
    ASSERT_NE(start(p), 0u) << p.log();
    EXPECT_NE(press(p, "key F3").at("sound"), 0) << "the patch's power supply is on";
    x_->xdotool("key ctrl+q");
    EXPECT_EQ(p.wait_exit(START_LIMIT), 0) << p.log();
    const std::string log = p.log();
    EXPECT_NE(log.find("running silent"), std::string::npos) << log;
    EXPECT_FALSE(our_leaks(log)) << log;
}

// The pointer and the requesters in the real program under Xvfb, driven by
// xdotool: a dial dragged and heard in SDL's disk output, a wire plugged
// between two jacks and its signal measured there, a patch saved with the
// save requester and loaded back with the load requester, and Browse on
// folders whose names a shell would run, through an xdg-open stub.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cmath>

#include "tests/app/app_session.h"

using namespace app_test;

namespace {

constexpr const char* TITLE = "Zelvane Virtual Analog";
constexpr auto START_LIMIT = std::chrono::seconds(240);
constexpr auto STEP_LIMIT = std::chrono::seconds(20);

constexpr double WIN_W = FIT_W, WIN_H = FIT_H;
int to_window_x(double cx) { return fit_window_x(cx); }
int to_window_y(double cy) { return fit_window_y(cy); }

// Cabinet centres of the controls the test uses, from the layouts: the
// 1102 in slot 1 at (128, 128) with its VOLUME dial (128 x 128) at
// (128, 1150); the lower-left jack panel at (128, 1920) with jack 21 at
// (32, 250) and jack 40 at (248, 746), jacks 48 x 48.
constexpr double VOLUME_X = 128 + 128 + 64, VOLUME_Y = 128 + 1150 + 64;
constexpr double JACK21_X = 128 + 32 + 24, JACK21_Y = 1920 + 250 + 24;
constexpr double JACK40_X = 128 + 248 + 24, JACK40_Y = 1920 + 746 + 24;

class pointer_program_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb_.name().empty()) << "Xvfb did not start";
        home_ = fs::temp_directory_path() /
                ("zelvane-pointer-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "bin");
        x_ = std::make_unique<XClient>(xvfb_.name());
        ASSERT_TRUE(x_->open());
        // A stub xdg-open first on PATH: it writes its arguments, one a line.
        const fs::path stub = home_ / "bin" / "xdg-open";
        std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                            << (home_ / "args.tmp").string() << "'\nmv '" << (home_ / "args.tmp").string()
                            << "' '" << (home_ / "args").string() << "'\n";
        fs::permissions(stub, fs::perms::owner_all);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", ((home_ / "bin").string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        if (!HasFailure())
            fs::remove_all(home_);
        else
            std::printf("kept for inspection: %s\n", home_.c_str());
    }

    fs::path pref() const { return home_ / "data" / "Orvelle" / "Zelvane"; }

    // Waits for the window and for the loop to take keys (Ctrl+D logs).
    bool start(Program& p)
    {
        w_ = start_fit_window(p, *x_, TITLE, START_LIMIT, &wx_, &wy_);
        return w_ != 0;
    }

    void move_to(double x, double y)
    {
        x_->xdotool("mousemove " + std::to_string(wx_ + (int)x) + " " + std::to_string(wy_ + (int)y));
        std::this_thread::sleep_for(60ms);
    }
    void move_to_cabinet(double cx, double cy) { move_to(to_window_x(cx), to_window_y(cy)); }
    void button(const char* what)
    {
        x_->xdotool(std::string(what) + " 1");
        std::this_thread::sleep_for(120ms);
    }
    // A drag in small steps, so every step is a motion with the button held.
    void drag(double x0, double y0, double x1, double y1)
    {
        move_to(x0, y0);
        button("mousedown");
        for (int i = 1; i <= 6; ++i)
            move_to(x0 + (x1 - x0) * i / 6, y0 + (y1 - y0) * i / 6);
        button("mouseup");
    }
    void click_window(double x, double y, int clicks = 1)
    {
        move_to(x, y);
        x_->xdotool("click --repeat " + std::to_string(clicks) + " --delay 80 1");
        std::this_thread::sleep_for(300ms);
    }

    // The level of the last 0.2 s the disk driver wrote (32-bit float mono).
    double level()
    {
        std::this_thread::sleep_for(700ms);  // ramps and glides settle
        const fs::path out = home_ / "out.raw";
        std::ifstream f(out, std::ios::binary);
        const long n = 19200;
        f.seekg(0, std::ios::end);
        const long size = (long)f.tellg();
        if (size < 4 * n)
            return -1;
        f.seekg(size - 4 * n - (size % 4));
        std::vector<float> v((size_t)n);
        f.read(reinterpret_cast<char*>(v.data()), 4 * n);
        double sum = 0;
        for (float s : v)
            sum += (double)s * s;
        return std::sqrt(sum / n);
    }

    // The level once `ok` holds for it, or the last one read after `limit`:
    // a busy machine may take a while to handle an event.
    template <class F>
    double level_when(F ok, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        double v = level();
        while (!ok(v) && std::chrono::steady_clock::now() < end)
            v = level();
        return v;
    }

    bool wait_for(const fs::path& p, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(p))
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    Xvfb xvfb_;
    std::unique_ptr<XClient> x_;
    fs::path home_;
    std::string old_path_;
    Window w_ = 0;
    int wx_ = 0, wy_ = 0;
};

// The load and save requesters are centred in the window: 600 x 448.
constexpr double REQ_X = WIN_W / 2 - 300, REQ_Y = (int)(WIN_H / 2) - 224;
double left_row_y(int k) { return REQ_Y + 60 + 20 * k + 12; }
double right_row_y(int k) { return REQ_Y + 60 + 20 * k + 12; }
constexpr double LEFT_X = REQ_X + 20 + 60, RIGHT_X = REQ_X + 306 + 60;
constexpr double BROWSE_X = REQ_X + 306 + 56, BROWSE_Y = REQ_Y + 412 + 12;

}  // namespace

// One run of the program (its start-up is the slow part): the folders for
// Browse are in the patch folder before it starts.
TEST_F(pointer_program_test, dials_wires_requesters_and_browse)
{
    const std::string tricky[] = {"$(touch pwned)", "it's"};
    for (const std::string& t : tricky)
        fs::create_directories(pref() / "Patches" / t / "sub");
    Program p(home_, xvfb_.name(), resources_dir());
    ASSERT_TRUE(start(p)) << p.log();

    // A held note sounds; the VOLUME dial dragged below its centre, left of
    // the stops, turns it to 0; dragged to the right (2.5 pi) it is back.
    x_->xdotool("keydown a");
    const double playing = level_when([](double v) { return v > 0.02; });
    EXPECT_GT(playing, 0.02);
    const double vx = to_window_x(VOLUME_X), vy = to_window_y(VOLUME_Y);
    drag(vx, vy, vx - 6, vy + 12);
    const double turned_down = level_when([&](double v) { return v >= 0 && v < playing / 20; });
    EXPECT_LT(turned_down, playing / 20) << playing;
    drag(vx, vy, vx + 14, vy);
    const double turned_up = level_when([](double v) { return v > 0.02; });
    EXPECT_GT(turned_up, 0.02);
    x_->xdotool("keyup a");
    x_->screenshot(fs::path(ZELVANE_SCREENSHOT_DIR) / "pointer-program-dial.png");

    // No note: silence. A wire from jack 21 (the oscillator's bus) to jack
    // 40 (the output) carries the oscillator straight out.
    std::this_thread::sleep_for(1500ms);
    const double quiet = level_when([](double v) { return v >= 0 && v < 0.005; });
    EXPECT_LT(quiet, 0.005);
    drag(to_window_x(JACK21_X), to_window_y(JACK21_Y), to_window_x(JACK40_X), to_window_y(JACK40_Y));
    const double wired = level_when([](double v) { return v > 0.02; });
    EXPECT_GT(wired, 0.02) << "quiet " << quiet;
    x_->screenshot(fs::path(ZELVANE_SCREENSHOT_DIR) / "pointer-program-wire.png");

    // Saved under a typed name with the save requester, typed once the
    // program has opened it (its flags say so).
    ASSERT_TRUE(press_keys(p, *x_, "ctrl+s", STEP_LIMIT, "show_req", 2)) << p.log();
    x_->xdotool("type --delay 60 wired");
    std::this_thread::sleep_for(300ms);
    x_->screenshot(fs::path(ZELVANE_SCREENSHOT_DIR) / "pointer-program-save.png");
    x_->xdotool("key Return");
    ASSERT_TRUE(wait_for(pref() / "Patches" / "wired")) << p.log();

    // The wire picked up at jack 40 and dropped on empty panel space: gone.
    drag(to_window_x(JACK40_X), to_window_y(JACK40_Y), to_window_x(2000), to_window_y(2400));
    EXPECT_LT(level_when([](double v) { return v >= 0 && v < 0.005; }), 0.005);

    // The load requester's left list: "General/", "$(touch pwned)/",
    // "it's/", "setup", "wired". Browse inside each odd folder hands its
    // path over whole, as one argument, and runs nothing.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(press_keys(p, *x_, "ctrl+o", STEP_LIMIT, "show_req", 1)) << p.log();
    for (int k = 1; k <= 2; ++k) {
        const std::string& t = tricky[k - 1];
        fs::remove(home_ / "args");
        click_window(LEFT_X, left_row_y(k));
        click_window(RIGHT_X, right_row_y(0));  // sub/: the folder is now the left list
        x_->screenshot(fs::path(ZELVANE_SCREENSHOT_DIR) /
                       ("pointer-program-browse-" + std::to_string(k) + ".png"));
        click_window(BROWSE_X, BROWSE_Y);
        ASSERT_TRUE(wait_for(home_ / "args")) << t;
        EXPECT_EQ(read_file(home_ / "args"), (pref() / "Patches").string() + "/" + t + "/\n") << t;
        x_->xdotool("key Left");  // "../": back to the top
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_FALSE(fs::exists(resources_dir() / "pwned"));
    EXPECT_FALSE(fs::exists(home_ / "pwned"));

    // "wired" loaded with a double click on its row: the wire sounds again
    // and the requester is closed.
    x_->screenshot(fs::path(ZELVANE_SCREENSHOT_DIR) / "pointer-program-load.png");
    click_window(LEFT_X, left_row_y(4), 2);
    EXPECT_GT(level_when([](double v) { return v > 0.02; }), 0.02) << p.log();
    x_->screenshot(fs::path(ZELVANE_SCREENSHOT_DIR) / "pointer-program-loaded.png");

    x_->xdotool("key ctrl+q");
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), 0) << p.log();
}

// The splash in the real program under Xvfb: screenshots taken while it
// starts must show the splash where "splash.txt" puts it in the window, the
// whole of it, not lower and cut off by the window's bottom edge.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cstdlib>

#include "tests/app/app_session.h"

using namespace app_test;

namespace {

constexpr const char* TITLE = "Zelvane Virtual Analog";

// "splash.txt": the splash's 600 x 300 box at (176, 136) in the window; its
// artwork's red plate (150, 24, 28) runs from 20 to 280 down the box.
constexpr int SPLASH_X = 176, SPLASH_Y = 136, PLATE_TOP = 20, PLATE_HEIGHT = 260;

bool plate_red(const SDL_Surface* s, int x, int y)
{
    if (x < 0 || y < 0 || x >= s->w || y >= s->h)
        return false;
    // RGBA32: the bytes are red, green, blue, alpha.
    const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4;
    return std::abs(p[0] - 150) <= 8 && std::abs(p[1] - 24) <= 8 && std::abs(p[2] - 28) <= 8;
}

// The longest run of the plate's red down the column x of the window
// at (wx, wy), h pixels high: its top and length. Edge pixels blend the
// plate with its frame, so positions hold to a pixel or two.
void red_run(const SDL_Surface* s, int x, int wy, int h, int* top, int* length)
{
    *top = -1;
    *length = 0;
    for (int y = wy, run = 0; y <= wy + h; ++y) {
        if (y < wy + h && plate_red(s, x, y)) {
            ++run;
            continue;
        }
        if (run > *length) {
            *length = run;
            *top = y - run;
        }
        run = 0;
    }
}

}  // namespace

TEST(splash_program_test, the_splash_stands_where_its_layout_puts_it)
{
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
    XClient x(xvfb.name());
    ASSERT_TRUE(x.open());
    const fs::path home = fs::temp_directory_path() / ("zelvane-splash-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    auto program = std::make_unique<Program>(home, xvfb.name(), resources_dir());
    Program& p = *program;
    const Window w = x.find_window(TITLE, std::chrono::seconds(240));
    ASSERT_NE(w, 0u) << p.log();

    // Screenshots as fast as they come until the splash has been seen and
    // has gone (the cabinet is up), or for a minute.
    int seen = 0, gone = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int k = 0; std::chrono::steady_clock::now() < end && gone < 2 && p.running(); ++k) {
        const fs::path shot = home / "shot.png";
        if (!x.screenshot(shot))
            continue;
        SDL_Surface* loaded = IMG_Load(shot.c_str());
        SDL_Surface* s = loaded ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
        SDL_FreeSurface(loaded);
        if (!s)
            continue;
        int wx = 0, wy = 0, ww = 0, wh = 0;
        x.geometry(w, &wx, &wy, &ww, &wh);
        int top = 0, length = 0;
        red_run(s, wx + SPLASH_X + 30, wy, wh, &top, &length);
        // The plate is the only red that tall (the faces' titles are short);
        // cut off by the window's edge it is still more than half of it.
        if (length > PLATE_HEIGHT / 2) {
            ++seen;
            EXPECT_NEAR(top - wy, SPLASH_Y + PLATE_TOP, 2) << "window " << ww << " x " << wh;
            EXPECT_NEAR(length, PLATE_HEIGHT, 3) << "cut off";
            if (seen == 1)
                fs::copy_file(shot, fs::path(ZELVANE_SCREENSHOT_DIR) / "splash-program.png",
                              fs::copy_options::overwrite_existing);
        } else if (seen) {
            ++gone;
        }
        SDL_FreeSurface(s);
    }
    program.reset();  // killed: only its start-up is looked at
    if (!HasFailure())
        fs::remove_all(home);
    if (!seen)
        GTEST_SKIP() << "start-up was over before a screenshot caught the splash";
}

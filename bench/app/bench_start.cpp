// Start-up: how long the program takes from its launch until the splash is
// on screen and until the first cabinet frame is, in wall time and in the
// program's own CPU time, beside its peer in the same run: the script
// interpreter booting the same boot script on its own (the `zarn` command
// with an empty script), the part of start-up that no window or module has a
// share in.
//
//     bench_start [rounds] [shots]   (default 5; the median of the rounds is
//                                    shown; with a folder `shots`, the first
//                                    round's splash and cabinet are saved there)
//
// The program runs under its own Xvfb with SDL's disk audio driver and a
// fresh home folder per round, so every round is a first run. Polling reads
// eight rows of the window through the X server every 5 ms. The splash is
// the first lit pixel on them. The cabinet is the first frame that fills the
// window: lit pixels near its left and its right edge on most rows (the
// splash is a picture in the middle and leaves the sides black) and the
// keyboard's white keys along the bottom.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "tests/app/app_session.h"

#include <X11/Xutil.h>

using namespace app_test;

namespace {

// CPU seconds (user + system) a live process has used so far.
double cpu_seconds_of(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// What the window shows, from eight rows and the keyboard's strip.
struct frame_seen {
    bool anything = false;  // a lit pixel on any row
    bool cabinet = false;   // the window filled edge to edge, keys at the bottom
};

bool lit(unsigned long p) { return ((p >> 16) & 0xff) > 24 || ((p >> 8) & 0xff) > 24 || (p & 0xff) > 24; }

frame_seen look_at(Display* dpy, Window w)
{
    frame_seen f;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.height < 40 || a.width < 40)
        return f;
    const int edge = a.width / 20;
    int rows_filled = 0;
    for (int r = 0; r < 8; ++r) {
        const int y = a.height * (2 * r + 1) / 16;
        XImage* img = XGetImage(dpy, w, 0, y, (unsigned)a.width, 1, AllPlanes, ZPixmap);
        if (!img)
            return f;
        int left = 0, right = 0, any = 0;
        for (int x = 0; x < a.width; ++x) {
            if (!lit(XGetPixel(img, x, 0)))
                continue;
            ++any;
            left += x < edge;
            right += x >= a.width - edge;
        }
        XDestroyImage(img);
        f.anything |= any > 0;
        rows_filled += left > edge / 4 && right > edge / 4;
    }
    if (rows_filled < 6)
        return f;
    const int strip_y = a.height - a.height / 8;
    XImage* img = XGetImage(dpy, w, 0, strip_y, (unsigned)a.width, 4, AllPlanes, ZPixmap);
    if (!img)
        return f;
    int white = 0;
    for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(img, x, 1);
        if (((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 200 && (p & 0xff) > 190)
            ++white;
    }
    XDestroyImage(img);
    f.cabinet = white > a.width / 10;
    return f;
}

struct figures {
    double wall = -1;
    double cpu = -1;
};

struct start_figures {
    figures splash, cabinet;
};

start_figures program_round(const std::string& display, Display* dpy, const fs::path& home, const fs::path& shots)
{
    start_figures f;
    const auto start = std::chrono::steady_clock::now();
    Program p(home, display, resources_dir());
    XClient x(display);
    const auto limit = start + std::chrono::seconds(120);
    Window w = 0;
    auto now_figures = [&] {
        figures g;
        g.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g.cpu = cpu_seconds_of(p.pid());
        return g;
    };
    while (std::chrono::steady_clock::now() < limit && p.running()) {
        if (!w)
            w = x.find_window("Zelvane Virtual Analog", std::chrono::seconds(0));
        const frame_seen seen = w ? look_at(dpy, w) : frame_seen{};
        if (seen.anything && f.splash.wall < 0) {
            f.splash = now_figures();
            if (!shots.empty())
                x.screenshot(shots / "start-splash.png");
        }
        if (seen.cabinet) {
            f.cabinet = now_figures();
            if (!shots.empty())
                x.screenshot(shots / "start-cabinet.png");
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (w)
        x.send_delete(w);
    p.wait_exit(std::chrono::seconds(60));
    return f;
}

// The interpreter's boot alone: `zarn` with an empty script, from the same
// folder; its CPU time from the kernel's account of the ended child.
figures boot_round(const fs::path& home)
{
    const fs::path empty = home / "empty.z";
    std::ofstream(empty) << "zarn []\n";
    figures f;
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "cd " + resources_dir().string() + " && " + ZARN_PROGRAM + " " +
                                empty.string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return f;
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const timeval& t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; };
    f.cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
    return f;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path shots = argc > 2 ? fs::path(argv[2]) : fs::path();
    Xvfb xvfb;
    if (xvfb.name().empty()) {
        std::fprintf(stderr, "bench_start: Xvfb did not start\n");
        return 1;
    }
    Display* dpy = XOpenDisplay(xvfb.name().c_str());
    if (!dpy)
        return 1;
    std::vector<double> splash_wall, splash_cpu, wall, cpu, boot_wall, boot_cpu;
    for (int r = 0; r < rounds; ++r) {
        const fs::path home = fs::temp_directory_path() / ("zelvane-bench-start-" + std::to_string(getpid()) + "-" + std::to_string(r));
        fs::remove_all(home);
        fs::create_directories(home);
        const figures b = boot_round(home);
        const start_figures p = program_round(xvfb.name(), dpy, home, r == 0 ? shots : fs::path());
        fs::remove_all(home);
        if (p.cabinet.wall < 0 || p.splash.wall < 0 || b.wall < 0) {
            std::fprintf(stderr, "bench_start: round %d failed (splash %.3f, cabinet %.3f, boot %.3f)\n", r,
                         p.splash.wall, p.cabinet.wall, b.wall);
            continue;
        }
        std::printf("round %d: splash %.3f s wall, %.3f s CPU; cabinet %.3f s wall, %.3f s CPU; "
                    "boot script alone %.3f s wall, %.3f s CPU\n",
                    r, p.splash.wall, p.splash.cpu, p.cabinet.wall, p.cabinet.cpu, b.wall, b.cpu);
        splash_wall.push_back(p.splash.wall);
        splash_cpu.push_back(p.splash.cpu);
        wall.push_back(p.cabinet.wall);
        cpu.push_back(p.cabinet.cpu);
        boot_wall.push_back(b.wall);
        boot_cpu.push_back(b.cpu);
    }
    XCloseDisplay(dpy);
    if (wall.empty())
        return 1;
    std::printf("median of %zu: launch to splash %.3f s wall, %.3f s CPU; launch to cabinet %.3f s wall, "
                "%.3f s CPU; the interpreter's boot alone %.3f s wall, %.3f s CPU (%.0f%% of the program's "
                "CPU to the cabinet)\n",
                wall.size(), median(splash_wall), median(splash_cpu), median(wall), median(cpu), median(boot_wall),
                median(boot_cpu), 100.0 * median(boot_cpu) / median(cpu));
    return 0;
}

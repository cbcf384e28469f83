// The real program under a virtual display: each test process starts its
// own Xvfb (the server picks a free display number), runs `zelvane` from
// the resources folder with HOME and XDG_DATA_HOME in a temporary folder
// and SDL's disk audio driver writing into it, drives it with xdotool and
// a small X client of its own, reads what it logs and takes screenshots.
#pragma once

#include <fcntl.h>
#ifndef APP_SESSION_WITHOUT_GTEST
#include <gtest/gtest.h>
#endif
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_child.h"

// Last: Xlib's macros (None, Bool, True, ...) would clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace app_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_file(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::string program_path() { return ZELVANE_PROGRAM; }
inline fs::path resources_dir() { return fs::path(ZELVANE_SOURCE_DIR) / "resources"; }

// Sanitizer options for the program: Mesa's and the X libraries' own
// allocations live until exit and are not the program's leaks.
inline fs::path write_leak_suppressions(const fs::path& dir)
{
    const fs::path p = dir / "lsan.supp";
    std::ofstream(p) << "leak:libGLX_mesa\nleak:swrast_dri\nleak:libLLVM\nleak:libX11\n"
                        "leak:libxcb\nleak:libdbus\nleak:libglapi\nleak:libasound\n"
                        "leak:libSDL2\n";
    return p;
}

class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                   "-nolisten", "tcp", "-noreset", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (pid_ > 0 && !number.empty())
            display_ = ":" + number;
    }
    ~Xvfb() { end_child(pid_); }
    const std::string& name() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// One run of the program. The environment it gets is built here, never
// inherited wholesale: a JACK server of the machine must not be joined.
class Program {
public:
    // `extra_env` entries come first, so they win over the ones below.
    Program(const fs::path& home, const std::string& display, const fs::path& cwd,
            const std::string& log_name = "zelvane.log",
            const std::vector<std::string>& extra_env = {})
        : home_(home), display_(display), log_(home / log_name)
    {
        std::vector<std::string> env = extra_env;
        const std::vector<std::string> base = {
            "HOME=" + home.string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_RUNTIME_DIR=" + home.string(),
            "SDL_AUDIODRIVER=disk",
            "SDL_DISKAUDIOFILE=" + (home / "out.raw").string(),
            "SDL_DISKAUDIOFILEIN=" + (home / "in.raw").string(),
            "JACK_NO_START_SERVER=1",
            "JACK_DEFAULT_SERVER=zelvane-app-test-none",
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            // Leaks are reported without changing the exit status: SDL
            // unloads the X and GL libraries before the report, so their own
            // leaks show up without names. our_leaks() reads the report.
            "LSAN_OPTIONS=exitcode=0:suppressions=" + write_leak_suppressions(home).string(),
            // As scripts/test.sh says: the runtime's guess at the size of
            // a loaded library's thread-local block can crash the leak
            // check.
            "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0",
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1",
        };
        env.insert(env.end(), base.begin(), base.end());
        if (!display.empty())
            env.push_back("DISPLAY=" + display);
        std::vector<char*> envp;
        for (std::string& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::string program = program_path();
        char* argv[] = {program.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
    }

    // The exit status after the program ended by itself, or -1 when it did
    // not end within `limit` (it is killed then).
    int wait_exit(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }
    bool running()
    {
        int status = 0;
        if (exited_ || waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return false;
        }
        return true;
    }
    std::string log() const { return read_file(log_); }
    pid_t pid() const { return pid_; }

private:
    fs::path home_;
    std::string display_;
    fs::path log_;
    pid_t pid_ = 0;
    bool exited_ = false;
};

// The X side: finding the program's window, focus, the window manager's
// delete message, screenshots, and xdotool for keys and the pointer.
class XClient {
public:
    explicit XClient(const std::string& display) : name_(display)
    {
        // A window may go between listing it and asking for its name; the
        // default handler would end the test process for that.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dpy_ = XOpenDisplay(display.c_str());
    }
    ~XClient()
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool open() const { return dpy_ != nullptr; }

    // The top-level window titled `title`, waiting up to `limit`.
    Window find_window(const std::string& title, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            Window root_return, parent, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &n)) {
                for (unsigned i = 0; i < n; ++i) {
                    char* name = nullptr;
                    if (XFetchName(dpy_, children[i], &name) && name) {
                        const bool match = title == name;
                        XFree(name);
                        if (match) {
                            const Window w = children[i];
                            XFree(children);
                            return w;
                        }
                    }
                }
                if (children)
                    XFree(children);
            }
            if (limit.count() > 0)
                std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

    // What a window manager sends when the user clicks the close button.
    void send_delete(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long)XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &e);
        XFlush(dpy_);
    }

    void focus(Window w)
    {
        XSetInputFocus(dpy_, w ? w : None, RevertToNone, CurrentTime);
        XFlush(dpy_);
    }

    // Whether the window is shown. The program sizes and places a window
    // before it shows it; a hidden one may still be on its way there (seen:
    // the final size at the old place for a millisecond).
    bool shown(Window w)
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
    }

    // Waits up to `limit` until the window is shown at `width` x `height`,
    // and gives its place on the screen; false when it did not get there.
    bool settled(Window w, int width, int height, std::chrono::seconds limit, int* x, int* y)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int got_w = 0, got_h = 0;
            if (shown(w)) {
                geometry(w, x, y, &got_w, &got_h);
                if (got_w == width && got_h == height)
                    return true;
            }
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(100ms);
        }
    }

    void geometry(Window w, int* x, int* y, int* width, int* height)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy_, w, &a);
        Window child;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, x, y, &child);
        *width = a.width;
        *height = a.height;
    }

    // Runs xdotool against this display; true when it succeeded.
    bool xdotool(const std::string& args) { return run("xdotool " + args); }

    // The whole screen as a PNG.
    bool screenshot(const fs::path& png)
    {
        return run("import -window root " + png.string());
    }

private:
    bool run(const std::string& command)
    {
        const std::string line = "DISPLAY=" + name_ + " " + command + " >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

    std::string name_;
    Display* dpy_ = nullptr;
};

// The flag line the program logs after each key press and wheel turn while
// its debug flag is on: "flags: postfilter 0 bandlimiting 1 ...".
using flag_map = std::map<std::string, int>;

inline std::vector<flag_map> flag_lines(const std::string& log)
{
    std::vector<flag_map> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("flags: ");
        if (at == std::string::npos)
            continue;
        std::istringstream words(line.substr(at + 7));
        flag_map m;
        std::string name;
        int value;
        while (words >> name >> value)
            m[name] = value;
        lines.push_back(m);
    }
    return lines;
}

// Whether a leak report in the log has a frame in this project's sources
// (built from the build folder, so their paths start "../../").
inline bool our_leaks(const std::string& log)
{
    const size_t report = log.find("LeakSanitizer: detected memory leaks");
    if (report == std::string::npos)
        return false;
    for (const char* folder : {"app/", "gui/", "engine/", "modules/", "io/", "script/"})
        if (log.find(std::string(" ../../") + folder, report) != std::string::npos)
            return true;
    return false;
}

// Waits until the program has logged `n` flag lines in all (its debug flag
// on; a slow build handles events late), then, when `flag` is given, until
// the last one reads `value` there (a panel opened or closed, a mode
// switched). The lines then, or none when they did not come within `limit`.
inline std::vector<flag_map> wait_flag_lines(Program& p, size_t n, std::chrono::seconds limit,
                                             const std::string& flag = {}, int value = 0)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<flag_map> lines = flag_lines(p.log());
        if (lines.size() >= n && (flag.empty() || (lines.back().count(flag) && lines.back().at(flag) == value)))
            return lines;
        if (std::chrono::steady_clock::now() >= end)
            return {};
        std::this_thread::sleep_for(20ms);
    }
}

// Presses keys (xdotool names, one press each) and waits until the program
// has handled them all, and then for `flag` to read `value` when it is given.
inline bool press_keys(Program& p, XClient& x, const std::string& keys, std::chrono::seconds limit,
                       const std::string& flag = {}, int value = 0)
{
    const size_t presses = (size_t)std::count(keys.begin(), keys.end(), ' ') + 1;
    const size_t before = flag_lines(p.log()).size();
    x.xdotool("key --delay 100 " + keys);
    return !wait_flag_lines(p, before + presses, limit, flag, value).empty();
}

// Presses keys (xdotool arguments) right after a window came or went or
// the focus moved: the program drops key events still queued when it takes
// the focus, so keys that left no flag line within 4 s are pressed again,
// at most four times. The last flag line then, or none.
inline flag_map press_after_focus_change(Program& p, XClient& x, const std::string& xdotool_args)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const size_t before = flag_lines(p.log()).size();
        x.xdotool(xdotool_args);
        for (int i = 0; i < 40; ++i) {
            const std::vector<flag_map> lines = flag_lines(p.log());
            if (lines.size() > before)
                return lines.back();
            std::this_thread::sleep_for(100ms);
        }
    }
    return {};
}

inline int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The window shows the whole cabinet at start (952 x 572, fit view): a
// cabinet point maps to the window as the display's own formula does.
constexpr double FIT_W = 952, FIT_H = 572;
constexpr double FIT_VIEW_W = FIT_W * (3616.0 / FIT_H);
inline int fit_window_x(double cx) { return (int)((cx - 3008.0) * FIT_W / FIT_VIEW_W + FIT_W / 2); }
inline int fit_window_y(double cy) { return (int)((cy - 1808.0) * FIT_W / FIT_VIEW_W + FIT_H / 2); }

// Waits for the program's window `title` shown at the fit size, puts the
// pointer in its middle and waits until the loop takes keys: Ctrl+D (the
// debug flag, which makes it log) is pressed until the log says "debug: 1".
// The window and its place on the screen, read again once the loop runs (its
// first frame may place it anew from the settings), or 0 when it did not get
// there.
inline Window start_fit_window(Program& p, XClient& x, const std::string& title, std::chrono::seconds limit,
                               int* wx, int* wy)
{
    const Window w = x.find_window(title, limit);
    if (!w || !x.settled(w, (int)FIT_W, (int)FIT_H, limit, wx, wy))
        return 0;
    x.xdotool("mousemove " + std::to_string(*wx + (int)FIT_W / 2) + " " + std::to_string(*wy + (int)FIT_H / 2));
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && p.running()) {
        if (p.log().find("debug: 1") != std::string::npos)
            return x.settled(w, (int)FIT_W, (int)FIT_H, std::chrono::seconds(10), wx, wy) ? w : 0;
        const int seen = count_of(p.log(), "debug: ");
        x.xdotool("key ctrl+d");
        for (int i = 0; i < 40 && count_of(p.log(), "debug: ") == seen; ++i)
            std::this_thread::sleep_for(250ms);
    }
    return 0;
}

}  // namespace app_test

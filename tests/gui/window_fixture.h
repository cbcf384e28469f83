// A real window for the drawing tests: each test process starts its own
// Xvfb on a display number the server picks itself (-displayfd), so
// parallel runs never collide, opens the main window through
// setup_display under Mesa's software OpenGL, and stops the server at the
// end. Layouts, styles, texture names and shader sources come from C++
// through the script hooks; the shader sources are the program's own files.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gui/display.h"
#include "gui/gl.h"
#include "gui/matrix.h"
#include "gui/script_hooks.h"
#include "gui/vobs.h"
#include "tests/end_child.h"

extern char** environ;

// Mesa's and the X libraries' own allocations live until exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libGLX_mesa\nleak:swrast_dri\nleak:libLLVM\nleak:libX11\nleak:libxcb\n"
           "leak:libdbus\nleak:libglapi\n";
}

namespace gui_test {

constexpr float PI = 3.14159265358979f;

// ---- the X server ----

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
            // The server goes when the test process goes, even on a crash,
            // and keeps nothing of the test's output streams.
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
        if (pid_ > 0 && !number.empty()) {
            display_ = ":" + number;
            setenv("DISPLAY", display_.c_str(), 1);
        }
    }
    ~Xvfb() { end_child(pid_); }
    bool running() const { return !display_.empty(); }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// ---- fixture images ----

struct rgb8 {
    int r, g, b;
};
constexpr rgb8 RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255},
    YELLOW{255, 255, 0}, BLACK{0, 0, 0};

// A 32-bit RGBA image of horizontal bands (top to bottom) split into
// `columns` equal columns: colours[row * columns + column].
inline void write_png(const std::string& path, int w, int h, int rows, int columns,
                      const std::vector<rgb8>& colours)
{
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const rgb8 c = colours[(size_t)(y * rows / h) * columns + (x * columns / w)];
            uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + 4 * x;
            p[0] = (uint8_t)c.r;
            p[1] = (uint8_t)c.g;
            p[2] = (uint8_t)c.b;
            p[3] = 255;
        }
    IMG_SavePNG(s, path.c_str());
    SDL_FreeSurface(s);
}

// One solid colour at another depth: 24-bit RGB or 8-bit with a palette.
inline void write_png_depth(const std::string& path, int depth, rgb8 c)
{
    SDL_Surface* s = nullptr;
    if (depth == 24) {
        s = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 24, SDL_PIXELFORMAT_RGB24);
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, (Uint8)c.r, (Uint8)c.g, (Uint8)c.b));
    } else {
        s = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 8, SDL_PIXELFORMAT_INDEX8);
        SDL_Color colours[2] = {{0, 0, 0, 255}, {(Uint8)c.r, (Uint8)c.g, (Uint8)c.b, 255}};
        SDL_SetPaletteColors(s->format->palette, colours, 0, 2);
        SDL_FillRect(s, nullptr, 1);
    }
    IMG_SavePNG(s, path.c_str());
    SDL_FreeSurface(s);
}

// ---- script hooks ----

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline const char* shader_text(const char* name)
{
    static std::map<std::string, std::string> texts;
    auto it = texts.find(name);
    if (it == texts.end())
        it = texts.emplace(name, read_file(std::string(ZELVANE_SOURCE_DIR) + "/resources/Shaders/" +
                                           name)).first;
    return it->second.c_str();
}

// The shader indices the fixtures use.
enum : uint32_t {
    SH_COLOUR = 0,
    SH_TEXTURE = 1,
    SH_SPRITE = 2,  // buttons, levers, scroll views ("vOffset")
    SH_TOGGLE = 3,  // toggles and lamps ("v_offset")
    SH_TINT = 4,    // jacks
    SH_BROKEN = 5,  // does not compile
    SH_SILENT = 6,  // the script writes nothing
    SH_WILD = 7,    // vertex index out of range
};

struct hook_log {
    int texture_calls = 0;
    int shader_calls = 0;
    bool out_records_clear = true;
    std::vector<std::string> lines;
};
inline hook_log hooks_seen;

inline int fixture_get_shader(int index, shader_request* out)
{
    ++hooks_seen.shader_calls;
    if (out->vertex_source || out->fragment_source || out->vertex_index || out->fragment_index)
        hooks_seen.out_records_clear = false;
    struct row {
        const char* vert;
        const char* frag;
        int32_t vi, fi;
    };
    static const row rows[] = {
        {"vob.vert", "colour.frag", 0, 0},   {"vob.vert", "texture.frag", 0, 1},
        {"sprite.vert", "texture.frag", 1, 1}, {"toggle.vert", "texture.frag", 2, 1},
        {"vob.vert", "tint.frag", 0, 2},
    };
    if (index >= 0 && index < 5) {
        out->vertex_source = shader_text(rows[index].vert);
        out->fragment_source = shader_text(rows[index].frag);
        out->vertex_index = rows[index].vi;
        out->fragment_index = rows[index].fi;
    } else if (index == (int)SH_BROKEN) {
        out->vertex_source = shader_text("vob.vert");
        out->fragment_source = "#version 150 core\nthis is not a shader\n";
        out->vertex_index = 0;
        out->fragment_index = 3;
    } else if (index == (int)SH_WILD) {
        out->vertex_source = shader_text("vob.vert");
        out->fragment_source = shader_text("colour.frag");
        out->vertex_index = 99;
        out->fragment_index = -5;
    }
    return 2;
}

inline std::map<int, std::string> texture_files;

inline int fixture_get_texture(int index, texture_request* out)
{
    ++hooks_seen.texture_calls;
    if (out->file)
        hooks_seen.out_records_clear = false;
    auto it = texture_files.find(index);
    if (it != texture_files.end())
        out->file = it->second.c_str();
    return 2;
}

inline void capture_log(void*, int, SDL_LogPriority, const char* message)
{
    hooks_seen.lines.emplace_back(message);
}

inline bool logged(const std::string& part)
{
    for (const auto& l : hooks_seen.lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// ---- the window ----

// The GL driver is unloaded and loaded again with every window; loaded once
// and kept, its own allocations stay attributable to it, so the leak
// suppressions above can name it.
inline void keep_gl_driver_loaded()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libGLX_mesa.so.0"})
        dlopen(lib, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
}

class MainWindow : public ::testing::Test {
protected:
    static constexpr int W = MIN_WINDOW_WIDTH;
    static constexpr int H = MIN_WINDOW_HEIGHT;

    Xvfb* server = nullptr;
    display d{};
    std::filesystem::path work;
    std::filesystem::path old_dir;
    float camera[16], projection[16], camproj[16];

    void SetUp() override
    {
        server = new Xvfb();
        ASSERT_TRUE(server->running()) << "Xvfb did not start";
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        hooks_seen = {};
        SDL_LogSetOutputFunction(capture_log, nullptr);
        keep_gl_driver_loaded();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();

        char tmpl[] = "/tmp/zelvane-gui-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        work = tmpl;
        std::filesystem::create_directories(work / "Skins" / "Black");
        old_dir = std::filesystem::current_path();
        std::filesystem::current_path(work);

        script_hooks = {};
        script_hooks.get_shader = fixture_get_shader;
        script_hooks.get_texture = fixture_get_texture;
        texture_files.clear();

        set_skin("Black");
        setup_display(&d);
        ASSERT_NE(d.context, nullptr);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glActiveTexture(GL_TEXTURE0);
        setup_rendering();
        pump();
        no_focus(&d);
    }

    void TearDown() override
    {
        cleanup_vobs();
        for (vob& s : styles)
            s = vob{};
        for (vob& s : draggers)
            s = vob{};
        cleanup_display(&d);
        SDL_Quit();
        script_hooks = {};
        SDL_LogSetOutputFunction(nullptr, nullptr);
        if (!old_dir.empty())
            std::filesystem::current_path(old_dir);
        if (!work.empty())
            std::filesystem::remove_all(work);
        delete server;
    }

    // Lets the window reach its size before the view is read.
    void pump()
    {
        SDL_Event e;
        for (int i = 0; i < 20; ++i) {
            while (SDL_PollEvent(&e)) {
            }
            SDL_Delay(5);
        }
    }

    // The cabinet camera for the present view, selected.
    void select_cabinet()
    {
        d.lookAt(&d, camera);
        d.ortho(&d, projection);
        matrix4x4Multiply(camproj, projection, camera);
        set_camera_projection(camproj);
    }

    // A screenshot of the back buffer, top row first, RGB.
    struct shot {
        int w = 0, h = 0;
        std::vector<uint8_t> px;
        // Outside the window: (-1, -1, -1), which matches no colour.
        rgb8 at(int x, int y) const
        {
            if (x < 0 || y < 0 || x >= w || y >= h)
                return {-1, -1, -1};
            const uint8_t* p = &px[((size_t)(h - 1 - y) * w + x) * 4];
            return {p[0], p[1], p[2]};
        }
        bool save(const std::string& path) const
        {
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = &px[((size_t)(h - 1 - y) * w + x) * 4];
                    uint8_t* q = static_cast<uint8_t*>(s->pixels) + y * s->pitch + 4 * x;
                    q[0] = p[0];
                    q[1] = p[1];
                    q[2] = p[2];
                    q[3] = 255;
                }
            const bool ok = IMG_SavePNG(s, path.c_str()) == 0;
            SDL_FreeSurface(s);
            return ok;
        }
    };

    shot read_back()
    {
        shot s;
        s.w = (int)d.win_width;
        s.h = (int)d.win_height;
        s.px.resize((size_t)s.w * s.h * 4);
        glFinish();
        glReadPixels(0, 0, s.w, s.h, GL_RGBA, GL_UNSIGNED_BYTE, s.px.data());
        return s;
    }

    void clear(float grey)
    {
        glClearColor(grey, grey, grey, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

inline bool near(rgb8 a, rgb8 b, int tol = 3)
{
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

inline std::ostream& operator<<(std::ostream& o, rgb8 c)
{
    return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline std::string screenshot_path(const std::string& name)
{
    return std::string(ZELVANE_SCREENSHOT_DIR) + "/" + name;
}

}  // namespace gui_test

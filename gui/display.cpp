/*
 * Opens the main window with its GL context and keeps one record of window size, view size and eye
 * point, from which the matrices and the pixel mapping are computed on demand. setup_display has
 * to run first, because it fills the slots and stores the sizes that the view code divides by.
 * Window sizes enter through set_window_size, and the zoom operations then rewrite the view size
 * and the eye. A new view takes effect when lookAt and ortho next build their matrices.
 */
#include "gui/display.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "gui/gl.h"
#include "gui/matrix.h"
#include "gui/vobs.h"

const char* const MAIN_WINDOW_TITLE = "Zelvane Virtual Analog";

namespace {

constexpr uint32_t MOD_SHIFT = 0x1;
constexpr uint32_t MOD_CTRL = 0x40;

// Bounds of display 0, clamped to the largest screen the program plans for.
void clamped_screen(int* w, int* h)
{
    // Preset to the minimum window size, so a failed query still yields usable dimensions.
    SDL_Rect r{0, 0, MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT};
    SDL_GetDisplayBounds(0, &r);
    *w = std::min(r.w, MAX_SCREEN_WIDTH);
    *h = std::min(r.h, MAX_SCREEN_HEIGHT);
}

// Orthographic, near 1, far 100, y flipped so that y grows downward.
void orthographic(float* m, float a, float b)
{
    matrix4x4Identity(m);
    m[0] = 2.0f / a;
    m[5] = -2.0f / b;
    // Maps depth -1 to -1 and depth -100 to 1: 2/99 - 101/99 = -1 and 200/99 - 101/99 = 1. lookAt
    // and setup_gui shift by -1 in z to put the plane at the near distance.
    m[10] = -2.0f / 99.0f;
    m[14] = -101.0f / 99.0f;
    m[15] = 1.0f;
}

void read_window_size(display* d)
{
    int w = 0, h = 0;
    if (d->window)
        SDL_GetWindowSize(d->window, &w, &h);
    set_window_size(d, w, h);
    // Acts on the current GL context, so one must be current before no_focus or refocus is called.
    glViewport(0, 0, w, h);
}

}  // namespace

// Leaves the view untouched, so a caller must set view_width or view_height afterwards to restore
// the common aspect ratio.
void set_window_size(display* d, int width, int height)
{
    d->win_width = (float)width;
    d->win_height = (float)height;
    d->half_width = d->win_width / 2.0f;
    d->half_height = d->win_height / 2.0f;
}

void fill_display_slots(display* d)
{
    d->toggle_fs = SDL_ToggleFS;
    d->lookAt = lookAt;
    d->ortho = ortho;
    d->gui_ortho = gui_ortho;
    d->setup_gui = setup_gui;
    d->reset_zoom = reset_zoom;
    d->change_zoom = change_zoom;
    d->zoom = zoom;
}

void fit_view(display* d)
{
    d->view_width = CABINET_WIDTH;
    d->view_height = CABINET_WIDTH / d->win_width * d->win_height;
    // Fitting the width alone can cut off the height. At 952 x 572 the height comes to about
    // 3614.7, below 3616, so the height is fixed at 3616 and the width grows to about 6018.2. At
    // 1920 x 1200 the height is 3760 and the first result stands.
    if (d->view_height < CABINET_HEIGHT) {
        d->view_width = d->win_width * (CABINET_HEIGHT / d->win_height);
        d->view_height = CABINET_HEIGHT;
    }
    d->eye_x = CABINET_WIDTH / 2.0f;
    d->eye_y = CABINET_HEIGHT / 2.0f;
}

void one_to_one_view(display* d, int mouse_x, int mouse_y)
{
    // The cabinet x under the pointer in the old view, then clamped so that the new view stays
    // within the cabinet's sides: in a 1920 wide window eye_x ends between 960 and 5056.
    const float wx = std::trunc(((float)mouse_x - d->half_width) / d->win_width * d->view_width +
                                d->eye_x);
    if (wx < d->half_width)
        d->eye_x = d->half_width;
    else
        d->eye_x = std::min(wx, CABINET_WIDTH - d->half_width);

    // Picks one of seven eye heights, 441.5 units apart from 525 to 3174. The upper two are chosen
    // by fixed limits, the others by limits measured from o. In the fit view at 1920 x 1200, a
    // pointer at y 600 gives q = 600 and o = 1187; 600 lies above 524.75 but not above 966.25, so
    // eye_y becomes 1849.5.
    const float q = std::trunc((float)mouse_y - d->half_height) * (d->view_width / d->win_width) +
                    d->half_height;
    const double o = (double)d->win_height - 13.0;
    const double qd = q;
    if (q < -441.5f)
        d->eye_y = 525.0f;
    else if (q < 13.0f)
        d->eye_y = 966.5f;
    else if (qd > o + 662.25)
        d->eye_y = 3174.0f;
    else if (qd > o + 220.75)
        d->eye_y = 2732.5f;
    else if (qd > o - 220.75)
        d->eye_y = 2291.0f;
    else if (qd > o - 662.25)
        d->eye_y = 1849.5f;
    else
        d->eye_y = 1408.0f;

    // Must come after both eye calculations, which still need the old view_width.
    d->view_width = d->win_width;
    d->view_height = d->win_height;
    d->zoom_mode = ZOOM_ONE_TO_ONE;
}

void setup_display(display* d)
{
    fill_display_slots(d);
    int sw, sh;
    clamped_screen(&sw, &sh);
    // fit_view below divides by these sizes, so they are stored before the window exists.
    set_window_size(d, sw, sh);

    // SDL applies these attributes when the window and context are created, so they have to be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, 32);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STEREO, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RELEASE_BEHAVIOR, 0);

    d->window = SDL_CreateWindow(MAIN_WINDOW_TITLE, SDL_WINDOWPOS_CENTERED,
                                 SDL_WINDOWPOS_CENTERED, sw, sh,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);

    d->zoom_mode = ZOOM_FIT;
    fit_view(d);

    d->context = d->window ? SDL_GL_CreateContext(d->window) : nullptr;
    SDL_Delay(20);
    if (!d->context)
        SDL_Log("Error: %s\n", SDL_GetError());

    // Only the window shrinks here; the record keeps the screen size until refocus or no_focus
    // reads the real one.
    if (d->window) {
        SDL_SetWindowMinimumSize(d->window, MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
        SDL_SetWindowSize(d->window, MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
        SDL_SetWindowPosition(d->window, (sw - MIN_WINDOW_WIDTH) / 2, (sh - MIN_WINDOW_HEIGHT) / 2);
        SDL_ShowWindow(d->window);
    }

    int major = 0, minor = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    // The minor number matters only for major 3: 3.1 warns, while 3.2 and 4.0 pass.
    if (major < 3 || (major == 3 && minor <= 1)) {
        SDL_Log("Warning: OpenGL v. %d.%d found.", major, minor);
        SDL_Log("Zelvane needs OpenGL v. 3.2 at least, so this may not work.");
    }

    // With the depth test off, later draws cover earlier ones, so drawing order decides what is on
    // top.
    if (d->context)
        glDisable(GL_DEPTH_TEST);
    init_vobs();
}

void cleanup_display(display* d)
{
    // The context goes before the window it was made for. Nulling both pointers makes a second
    // call do nothing.
    if (d->context)
        SDL_GL_DeleteContext(d->context);
    d->context = nullptr;
    if (d->window)
        SDL_DestroyWindow(d->window);
    d->window = nullptr;
}

void display_make_current(display* d)
{
    if (d->window && d->context)
        SDL_GL_MakeCurrent(d->window, d->context);
}

void raise_display_window(display* d)
{
    if (d->window)
        SDL_RaiseWindow(d->window);
}

// zoom_mode is not changed, so a following change_zoom still branches on the earlier mode; refocus
// puts it back to fit.
void no_focus(display* d)
{
    read_window_size(d);
    d->view_width = d->win_width;
    d->view_height = d->win_height;
    d->eye_x = d->half_width;
    d->eye_y = d->half_height;
}

void refocus(display* d)
{
    read_window_size(d);
    d->zoom_mode = ZOOM_FIT;
    fit_view(d);
}

void set_window_pos_size(display* d, int x, int y, int width, int height)
{
    if (!d->window)
        return;
    SDL_Rect r{0, 0, 0, 0};
    SDL_GetDisplayBounds(0, &r);
    // Sums in 64 bits: a saved geometry is outside input.
    if (x < 0 || (int64_t)x + width > r.w || y < 0 || (int64_t)y + height > r.h || width == 0 ||
        height == 0) {
        // A geometry that does not fit on display 0 is dropped whole, not trimmed: x 1000 with
        // width 1000 on a 1920 wide display reaches 2000, so the window is maximised.
        SDL_MaximizeWindow(d->window);
        return;
    }
    SDL_SetWindowSize(d->window, std::max(width, MIN_WINDOW_WIDTH),
                      std::max(height, MIN_WINDOW_HEIGHT));
    SDL_SetWindowPosition(d->window, x, y);
}

void get_window_pos_size(display* d, int* x, int* y, int* width, int* height)
{
    *x = *y = *width = *height = 0;
    if (!d->window)
        return;
    SDL_GetWindowPosition(d->window, x, y);
    int top = 0;
    // SDL reports the position of the client area, so the title bar height is taken off: y 130
    // under a 30 pixel bar gives 100. If the borders can't be read, y stays as reported.
    if (SDL_GetWindowBordersSize(d->window, &top, nullptr, nullptr, nullptr) == 0)
        *y -= top;
    SDL_GetWindowSize(d->window, width, height);
}

// Offsets from the window centre are scaled and added to the eye. With a 1920 wide window in the
// fit view, x 1440 gives 480 * 6016 / 1920 + 3008 = 4512.
void screen2cabinet_coords(const display* d, int32_t* x, int32_t* y)
{
    *x = (int32_t)(((float)*x - d->half_width) * d->view_width / d->win_width + d->eye_x);
    *y = (int32_t)(((float)*y - d->half_height) * d->view_width / d->win_width + d->eye_y);
}

// The inverse mapping, but truncation makes the round trip inexact when zoomed out: in that same
// view, 4512 and 4513 both become 1440.
void cabinet2screen_coords(const display* d, int32_t* x, int32_t* y)
{
    *x = (int32_t)(((float)*x - d->eye_x) * d->win_width / d->view_width + d->half_width);
    *y = (int32_t)(((float)*y - d->eye_y) * d->win_width / d->view_width + d->half_height);
}

void SDL_ToggleFS(display* d)
{
    int sw, sh;
    clamped_screen(&sw, &sh);
    if (d->window) {
        SDL_SetWindowBordered(d->window, SDL_FALSE);
        SDL_SetWindowSize(d->window, sw, sh);
        SDL_SetWindowPosition(d->window, 0, 0);
    }
    set_window_size(d, sw, sh);
    // Keeps the visible width and the eye, and refits the height to the new aspect: 6016 across at
    // 1920 x 1200 gives 3760.
    d->view_height = (float)sh * d->view_width / (float)sw;
}

// Moves the eye point to the origin. Since ortho spans the view size evenly around the origin, the
// eye is the centre of the picture.
void lookAt(display* d, float* m)
{
    matrix4x4Identity(m);
    matrix4x4Translate(m, -d->eye_x, -d->eye_y, -1.0f);
}

void ortho(display* d, float* m) { orthographic(m, d->view_width, d->view_height); }

void gui_ortho(display* d, float* m) { orthographic(m, d->win_width, d->win_height); }

// Used with gui_ortho for drawing in window pixels: pixel (0, 0) moves to minus the half sizes,
// which the projection maps to (-1, 1), the top-left corner.
void setup_gui(display* d, float* m)
{
    matrix4x4Identity(m);
    matrix4x4Translate(m, -d->half_width, -d->half_height, -1.0f);
}

void reset_zoom(display* d)
{
    d->zoom_mode = ZOOM_FIT;
    fit_view(d);
}

// Without modifiers the fit view goes to one-to-one, then to medium, then back to one-to-one. Ctrl
// enters the panels view from the other modes and is tested before shift. Shift returns to fit,
// except that from the fit view itself it goes to one-to-one.
void change_zoom(display* d, uint32_t modifiers)
{
    int mx = 0, my = 0;
    SDL_GetMouseState(&mx, &my);
    if (d->zoom_mode == ZOOM_PANELS) {
        if (modifiers & MOD_SHIFT)
            reset_zoom(d);
        else
            one_to_one_view(d, mx, my);
    } else if (modifiers & MOD_CTRL) {
        d->zoom_mode = ZOOM_PANELS;
        d->eye_y = 1408.0f;
        d->view_height = 2560.0f;
        d->view_width = 2560.0f / d->win_height * d->win_width;
    } else if (d->zoom_mode == ZOOM_FIT) {
        one_to_one_view(d, mx, my);
    } else if (modifiers & MOD_SHIFT) {
        reset_zoom(d);
    } else {
        d->zoom_mode += 1;
        if (d->zoom_mode == ZOOM_MEDIUM) {
            d->view_height = 1792.0f;
            d->view_width = 1792.0f / d->win_height * d->win_width;
            // Keeps the view inside the cabinet's sides: at 1920 x 1200 the view is 2867.2 wide,
            // so eye_x is held between 1433.6 and 4582.4.
            if (d->eye_x < d->view_width / 2.0f)
                d->eye_x = d->view_width / 2.0f;
            else if (d->eye_x > CABINET_WIDTH - d->view_width / 2.0f)
                d->eye_x = CABINET_WIDTH - d->view_width / 2.0f;
            d->eye_y = 1792.0f;
        } else if (d->zoom_mode == ZOOM_PANELS) {
            // Stepping up from medium reaches ZOOM_PANELS just in passing, as this call sets the
            // mode to one-to-one.
            one_to_one_view(d, mx, my);
        }
    }
}

void zoom(display* d, int dx, int dy)
{
    d->zoom_mode = ZOOM_MEDIUM;
    d->eye_x -= 2.0f * (float)dx;
    d->view_height -= 2.0f * (float)dy;
    // A view as high as the window is one unit per pixel, the closest zoom allowed. With a 1200
    // high window, height 1210 and dy 10 give 1190, which is raised to 1200 and switches the mode;
    // landing exactly on 1200 leaves it at medium.
    if (d->view_height < d->win_height) {
        d->view_height = d->win_height;
        d->zoom_mode = ZOOM_ONE_TO_ONE;
    }
    if (d->view_height > 5000.0f)
        d->view_height = 5000.0f;
    // Derived last, from the clamped height, so that the aspect ratio holds.
    d->view_width = d->view_height / d->win_height * d->win_width;
}

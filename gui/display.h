// The display: the one main window and its OpenGL context, the part of the
// cabinet plane it shows, the zoom modes, the mapping between window pixels
// and cabinet units, and the camera and projection matrices.
//
// The cabinet plane is 6016 x 3616 cabinet units, origin top-left, y growing
// downward. Every operation that sets a view keeps
// view_width / view_height == win_width / win_height, so one scale,
// win_width / view_width pixels per cabinet unit, serves both axes.
#pragma once

#include <cstdint>

struct SDL_Window;

constexpr float CABINET_WIDTH = 6016.0f;
constexpr float CABINET_HEIGHT = 3616.0f;
constexpr int MIN_WINDOW_WIDTH = 952;
constexpr int MIN_WINDOW_HEIGHT = 572;
constexpr int MAX_SCREEN_WIDTH = 1920;  // screen sizes are clamped to these
constexpr int MAX_SCREEN_HEIGHT = 1200;
extern const char* const MAIN_WINDOW_TITLE;

enum : int32_t {
    ZOOM_ONE_TO_ONE = 0,  // one cabinet unit per pixel, near the pointer
    ZOOM_MEDIUM = 1,      // 1792 units high, or a free zoom
    ZOOM_PANELS = 2,      // 2560 units high: the row of module faces
    ZOOM_FIT = 3,         // the whole cabinet
};

struct display {
    void (*toggle_fs)(display* d);
    void (*lookAt)(display* d, float* m);
    void (*ortho)(display* d, float* m);
    void (*gui_ortho)(display* d, float* m);
    void (*setup_gui)(display* d, float* m);
    void (*reset_zoom)(display* d);
    void (*change_zoom)(display* d, uint32_t modifiers);
    void (*zoom)(display* d, int dx, int dy);
    SDL_Window* window;
    void* context;  // SDL_GLContext
    float win_width;
    float win_height;
    float half_width;
    float half_height;
    float view_width;
    float view_height;
    float eye_x;
    float eye_y;
    int32_t fullscreen;
    int32_t zoom_mode;
};

// Creates the hidden window, the GL context, the fit view; shows the window
// at 952 x 572 and initialises the vob caches. Logs and goes on when there
// is no context or an old one.
void setup_display(display* d);
void cleanup_display(display* d);
void display_make_current(display* d);
void raise_display_window(display* d);

// Window size into the record, cabinet units = pixels from the top-left,
// viewport to the window.
void no_focus(display* d);
// Window size into the record, fit view, viewport to the window.
void refocus(display* d);

void set_window_pos_size(display* d, int x, int y, int width, int height);
void get_window_pos_size(display* d, int* x, int* y, int* width, int* height);

// In place, truncated toward zero.
void screen2cabinet_coords(const display* d, int32_t* x, int32_t* y);
void cabinet2screen_coords(const display* d, int32_t* x, int32_t* y);

// The operations the slots hold.
void SDL_ToggleFS(display* d);
void lookAt(display* d, float* m);
void ortho(display* d, float* m);
void gui_ortho(display* d, float* m);
void setup_gui(display* d, float* m);
void reset_zoom(display* d);
void change_zoom(display* d, uint32_t modifiers);
void zoom(display* d, int dx, int dy);

// The views the zoom operations choose between. fit_view sets the view and
// the eye only (not zoom_mode); one_to_one_view takes the pointer position
// in window pixels and sets zoom_mode 0. change_zoom reads the pointer
// itself and calls it.
void fit_view(display* d);
void one_to_one_view(display* d, int mouse_x, int mouse_y);
// Fills the eight operation slots (setup_display does it too).
void fill_display_slots(display* d);
// win_width/win_height and the halves from a window size in pixels.
void set_window_size(display* d, int width, int height);

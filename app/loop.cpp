// The main loop: passes of event draining and drawing, the modal panels, the
// keyboard camera moves and the hover update.
#include "app/loop.h"

#include <SDL2/SDL.h>

#include <cmath>

#include "app/cabinet.h"
#include "app/keys.h"
#include "app/notice.h"
#include "app/bridge.h"
#include "app/prefs.h"
#include "app/requester.h"
#include "app/wires.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "engine/wiring.h"
#include "gui/gl.h"
#include "gui/matrix.h"
#include "gui/tip.h"
#include "gui/vobs.h"
#include "io/midi.h"
#include "io/wav.h"

// Runs the program in passes: do_events drains the SDL queue into the handler for the current
// input mode, draws a frame while has_focus is set and then does small chores. Opening a panel
// saves the cabinet camera, switches the view to pixels and sets show_req, which makes the next
// pass modal; close_req takes these steps back and applies the preferences. Camera moves change
// main_display and then call camera_refresh, which rebuilds the matrices and the wire lines. The
// hover functions convert window pixels to cabinet units and search focus_panel for the vob under
// the pointer.
display main_display;
// The Kelm matrices serve the cabinet, the shadows and the wires; the GUI ones serve the tip, the
// requesters and the other overlays. Each camproj is the product of its projection and camera and
// must be rebuilt when either changes.
float Kelm_camera[16];
float Kelm_projection[16];
float Kelm_camproj[16];
float GUI_camera[16];
float GUI_projection[16];
float GUI_camproj[16];

int show_req = SHOW_NONE;
// old_target is the vob last told that the pointer is over it, new_target the one found by the
// latest search. Both are null after a camera move.
vob* old_target = nullptr;
vob* new_target = nullptr;
int has_focus = 0;
// Number of coming frames that draw_frame clears to black before drawing.
int black_out = 0;
int moveCam = 0;
uint32_t escape_delay = 0;
// The camera kept while a panel is open. The view height is not kept, because restore_camera
// derives it from the width.
float save_eyeX = 0.0f;
float save_eyeY = 0.0f;
float save_viewWidth = 0.0f;

int tip_shown = 1;
char* pref_Path = nullptr;

namespace {

bool quitting = false;
bool camera_saved = false;      // a modal panel has saved the camera at least once
bool resize_pending = false;    // the window changed size while a panel was open

enum input_mode { MODE_NORMAL, MODE_MODAL, MODE_TIP };

// Keeps the cabinet camera and switches the view to window pixels, so that
// a modal panel's positions are cabinet units that equal pixels.
void save_camera_to_pixels()
{
    // Only the fields of the display change. Kelm_camproj is not rebuilt, so the cabinet behind
    // the panel is still drawn with the old camera, while pointer positions already convert as
    // pixels.
    save_eyeX = main_display.eye_x;
    save_eyeY = main_display.eye_y;
    save_viewWidth = main_display.view_width;
    camera_saved = true;
    main_display.eye_x = main_display.half_width;
    main_display.eye_y = main_display.half_height;
    main_display.view_width = main_display.win_width;
    main_display.view_height = main_display.win_height;
}

void restore_camera()
{
    // Before the first save the kept values are zero, and restoring them would give a view of no
    // width.
    if (!camera_saved)
        return;
    main_display.eye_x = save_eyeX;
    main_display.eye_y = save_eyeY;
    main_display.view_width = save_viewWidth;
    // The height follows the window's present shape: a view 3840 wide in a 1920 by 1080 window
    // becomes 2160 high.
    main_display.view_height = save_viewWidth * main_display.win_height / main_display.win_width;
}

// Finds the vob under a resting pointer without waiting for a motion. It must run after
// focus_panel and the pixel view are set, since mouse_moved uses both.
void hover_at_pointer()
{
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    mouse_moved(x, y);
}

// The opening steps both requesters share: made and laid out on first use
// with layout-module(number), then centred, shown and focused.
void open_requester(vob* req, int number, int mode)
{
    hide_tip();
    if (req->kind == VOB_NONE) {
        make_req(req);
        layout_container_module(req, number);
        prepare_children(req, false);
        if (req->count >= 1 && req->children)
            req->texture = req->children[1].texture;
        fill_req(req);
    }
    // Children count from 1, so children[1] is the first, and its size is used for centring: 600
    // wide in a 1920 window gives x = 960 - 300 = 660. This is done at every opening, as the
    // window may have changed size.
    if (req->count >= 1 && req->children) {
        req->x = (int32_t)main_display.half_width - req->children[1].width / 2;
        req->y = (int32_t)main_display.half_height - req->children[1].height / 2;
    }
    if (mode == SHOW_LOAD)
        show_load_req();
    else
        show_save_req();
    save_camera_to_pixels();
    show_req = mode;
    focus_panel = req;
}

void draw_wires_and_overlays()
{
    // The wires still use the cabinet's projection. What follows is drawn with the GUI one, and
    // the cabinet's is put back at the end.
    render_wires();
    set_camera_projection(GUI_camproj);
    // The preferences have a window of their own, so a tip can still show in the main window while
    // they are open.
    if ((show_req == SHOW_NONE || show_req == SHOW_PREFS) && tip.visible)
        render_tip();
    else if (show_req == SHOW_LOAD)
        render_vob(&load_req, 0, 0);
    else if (show_req == SHOW_SAVE)
        render_vob(&save_req, 0, 0);
    if (fps.visible)
        render_fps(get_fps());
    // A take the writer could not keep is told here, on the main thread.
    char take_failure[512];
    if (take_message(take_failure, sizeof take_failure))
        show_notice(take_failure);
    render_notice();
    set_camera_projection(Kelm_camproj);
}

}  // namespace

// ---- the pass ----

void quit_loop()
{
    // Recording ends before the audio does. Setting quitting then stops the polling at once and
    // leaves the pass before another frame is drawn.
    if (is_recording())
        stop_record();
    if (audioOn.load() != AUDIO_OFF)
        stop_audio();
    quitting = true;
}

void do_events()
{
    // When the first power supply is already marked as running, the sound starts before the first
    // pass, by the same steps as switch_sound.
    if (module_state* power = first_power_supply(); power && power->running) {
        power->ops.power_on(power);
        reset_adds();
        add_wires();
        start_audio();
    }
    black_out = 2;
    focus_panel = &cabinet;
    has_focus = 1;
    quitting = false;

    while (!quitting) {
        // The mode holds for the whole pass. If an event closes the panel, the rest of the queue
        // still goes to modal_event with show_req at SHOW_NONE, which is why close_req has to cope
        // with that value.
        const input_mode mode = show_req != SHOW_NONE     ? MODE_MODAL
                                : (tip.visible && tip_active) ? MODE_TIP
                                                               : MODE_NORMAL;
        SDL_Event e;
        while (!quitting && SDL_PollEvent(&e)) {
            if (mode == MODE_MODAL)
                modal_event(&e);
            else if (mode == MODE_TIP)
                tip_event(&e);
            else
                normal_event(&e);
        }
        if (quitting)
            break;
        if (has_focus) {
            draw_frame();
            SDL_GL_SwapWindow(main_display.window);
            // Drawn after the main window's swap, as the preferences have a window of their own.
            // Drawing there may leave another context current, so the main display is made current
            // again below, before textures are loaded.
            if (show_req == SHOW_PREFS)
                prefs_render(&prefs_req);
            SDL_Delay(1);
        } else {
            SDL_Delay(20);
        }
        display_make_current(&main_display);
        set_camera_projection(Kelm_camproj);
        // Textures left for later (the hidden overlays'), one a pass, after
        // the first frames are on screen.
        load_next_waiting_texture();
        midi_flush_debug_log();
        reap_helpers();
    }
}

void draw_frame()
{
    // Other frames are not cleared; they are drawn over the last one. Where the cabinet no longer
    // covers the window, old pixels would stay, so view changes set black_out to 2, enough for
    // both buffers of a double-buffered window.
    if (black_out > 0) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        --black_out;
    }
    glActiveTexture(GL_TEXTURE0);
    render_vob(&cabinet, 0, 0);
    render_vob(&shadows, 0, 0);
    draw_wires_and_overlays();
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

// ---- modal panels ----

void open_load_req()
{
    open_requester(&load_req, 1, SHOW_LOAD);
    hover_at_pointer();
}

void open_save_req()
{
    open_requester(&save_req, 2, SHOW_SAVE);
    // SDL sends SDL_TEXTINPUT only while text input is on; close_req switches it off again.
    SDL_StartTextInput();
    hover_at_pointer();
}

void open_prefs()
{
    hide_tip();
    if (prefs_req.kind == VOB_NONE) {
        make_prefs(&prefs_req, audio_settings.audio_input, audio_settings.audio_output,
                   audio_settings.buffer_exponent, audio_settings.midi_input);
    } else if (prefs_window_shown(&prefs_req)) {
        // Leaving here also skips save_camera_to_pixels. A second save would replace the kept
        // cabinet camera with the pixel view.
        return;
    } else {
        show_prefs_req(&prefs_req);
    }
    prefs_set_fullscreen(main_display.fullscreen);
    show_req = SHOW_PREFS;
    focus_panel = prefs_focus_tab();
    save_camera_to_pixels();
    hover_at_pointer();
}

// The preferences' slot changes: power off and stop sound when the machine
// changed with sound on, rebuild, and power the supply on again.
static void apply_prefs()
{
    main_display.fullscreen = prefs_get_fullscreen();
    int32_t types[NSLOTS] = {};
    prefs_new_module_types(&prefs_req, types);
    // Set before the comparison, so whatever the preferences hold in the last entry does not count
    // as a change.
    types[NSLOTS - 1] = KEYBOARD_TYPE;
    bool changed = false;
    for (int j = 0; j < NSLOTS; ++j)
        changed = changed || types[j] != module_types[j];
    const bool sound_was_on = changed && audioOn.load() != AUDIO_OFF;
    if (sound_was_on) {
        for (int j = 0; j < nmodules && j < NSLOTS; ++j)
            if (modules[j] && modules[j]->kind == KIND_1002)
                modules[j]->ops.power_off(modules[j]);
        stop_audio();
    }
    // The rebuild can free the focused module, so the pointer is dropped first.
    module_focus = nullptr;
    rebuild_slots_by_prefs(types);
    // When the machine changed while the sound was off, no supply may stay marked as running, so
    // that the flag agrees with the silent audio.
    if (changed && !sound_was_on) {
        for (int j = 0; j < nmodules && j < NSLOTS; ++j)
            if (modules[j] && modules[j]->kind == KIND_1002)
                modules[j]->running = 0;
    } else if (sound_was_on) {
        // The supply is looked up again because the rebuild may have replaced the modules. If the
        // new machine has none, the sound stays off.
        if (module_state* power = first_power_supply()) {
            power->running = 1;
            power->ops.power_on(power);
            reset_adds();
            add_wires();
            start_audio();
        }
    }
    close_prefs_req(&prefs_req, &audio_settings.audio_input, &audio_settings.audio_output,
                    &audio_settings.buffer_exponent, &audio_settings.midi_input);
    Zelvane_settings.skin_name = get_skin();
}

void close_req()
{
    // Keeps the panel's mode for the tests below, since show_req is reset on the way.
    const int was = show_req;
    if (was == SHOW_SAVE)
        SDL_StopTextInput();
    else if (was == SHOW_PREFS)
        apply_prefs();
    // With no panel open there is no camera of this opening to bring back.
    if (was != SHOW_NONE)
        restore_camera();
    show_req = SHOW_NONE;
    focus_panel = &cabinet;
    has_focus = 1;
    escape_delay = SDL_GetTicks();
    // show_req is already SHOW_NONE here; otherwise window_resized would only set resize_pending
    // again and return.
    if (was != SHOW_NONE && resize_pending) {
        resize_pending = false;
        window_resized();
    }
}

// ---- hover ----

void mouse_moved(int x, int y)
{
    int32_t cx = x, cy = y;
    screen2cabinet_coords(&main_display, &cx, &cy);
    int32_t point[2] = {cx, cy};
    // find_target gets the point by address, and the over handlers are passed whatever it leaves
    // there.
    new_target = focus_panel ? find_target(focus_panel, &point[0], &point[1]) : nullptr;
    if (new_target != old_target) {
        // The old vob is told 0 before the new one is told 1, so two vobs are never marked as
        // hovered together.
        if (old_target && old_target->over)
            old_target->over(old_target, 0, point);
        if (new_target && new_target->over)
            new_target->over(new_target, 1, point);
        old_target = new_target;
    }
}

void mouse_moved_with_tip(int x, int y)
{
    int32_t cx = x, cy = y;
    screen2cabinet_coords(&main_display, &cx, &cy);
    int32_t point[2] = {cx, cy};
    new_target = find_target(focus_panel, &point[0], &point[1]);
    if (new_target == old_target)
        return;
    if (old_target && old_target->over)
        old_target->over(old_target, 0, point);
    // The old tip goes before the next is placed. A vob without an over handler gets none, and
    // tip_shown is handed to place_tip so that the placing also happens with tips switched off.
    if (tip.visible)
        hide_tip();
    if (new_target && new_target->over) {
        new_target->over(new_target, 1, point);
        place_tip(&main_display, new_target, tip_shown != 0);
    }
    old_target = new_target;
}

void update_module_focus(int x, int y)
{
    int32_t cx = x, cy = y;
    screen2cabinet_coords(&main_display, &cx, &cy);
    if (nmodules <= 0)
        return;
    // From y 2816 down the columns no longer count: the last module gets the focus whatever x is.
    if (cy >= 2816) {
        module_focus = modules[nmodules - 1];
        return;
    }
    // Left of the first column is no column (floor, not truncation).
    const int column = (int)std::floor((cx - 128) / 384.0);
    if (column < 0 || column >= nmodules || column >= NSLOTS)
        return;
    module_state* m = modules[column];
    // A sequencer covers two columns and the second has no module of its own, so pointing at
    // column 5 focuses a sequencer that sits in column 4.
    if (!m && column > 0 && module_types[column - 1] == SEQUENCER_TYPE)
        m = modules[column - 1];
    // An empty slot sets the focus to null, while a point outside the columns leaves the old focus
    // in place.
    module_focus = m;
}

// ---- camera ----

void camera_refresh(bool projection)
{
    // Pass true when the size of the view changed. For a plain move the last projection still
    // holds, and only the camera, the wire lines and the product are renewed.
    main_display.lookAt(&main_display, Kelm_camera);
    calc_wire_lines(&main_display);
    if (projection)
        main_display.ortho(&main_display, Kelm_projection);
    matrix4x4Multiply(Kelm_camproj, Kelm_projection, Kelm_camera);
}

void window_resized()
{
    if (show_req != SHOW_NONE) {
        // The panel keeps its pixel view; the cabinet's camera follows the
        // new size once the panel closes.
        resize_pending = true;
        return;
    }
    // Comes first, because the matrices below are computed from the display. Unlike
    // camera_refresh, this also rebuilds the GUI matrices.
    refocus(&main_display);
    main_display.lookAt(&main_display, Kelm_camera);
    main_display.setup_gui(&main_display, GUI_camera);
    calc_wire_lines(&main_display);
    main_display.ortho(&main_display, Kelm_projection);
    main_display.gui_ortho(&main_display, GUI_projection);
    matrix4x4Multiply(Kelm_camproj, Kelm_projection, Kelm_camera);
    matrix4x4Multiply(GUI_camproj, GUI_projection, GUI_camera);
    black_out = 2;
}

static void before_move()
{
    // The cabinet slides under a resting pointer, so the tip and the hover targets no longer fit.
    if (tip.visible)
        hide_tip();
    old_target = nullptr;
    new_target = nullptr;
}

static bool shift_held() { return (keymod & 3) != 0; }

void move_right()
{
    before_move();
    display& d = main_display;
    // 192 is half a column of 384 units; with Shift the step is six columns, 6 * 384 = 2304.
    d.eye_x += shift_held() ? 2304.0f : 192.0f;
    // Up to ZOOM_MEDIUM the edge of the view stops at the edge of the cabinet: a view 1920 wide
    // keeps the eye 960 short of it. In the other modes the eye itself may reach the edge.
    const float limit = d.zoom_mode <= ZOOM_MEDIUM ? CABINET_WIDTH - d.view_width / 2 : CABINET_WIDTH;
    if (d.eye_x > limit)
        d.eye_x = limit;
    if (shift_held() && d.zoom_mode >= ZOOM_PANELS)
        black_out = 2;
    camera_refresh(false);
}

void move_left()
{
    before_move();
    display& d = main_display;
    d.eye_x -= shift_held() ? 2304.0f : 192.0f;
    const float limit = d.zoom_mode <= ZOOM_MEDIUM ? d.view_width / 2 : 0.0f;
    if (d.eye_x < limit)
        d.eye_x = limit;
    if (shift_held() && d.zoom_mode >= ZOOM_PANELS)
        black_out = 2;
    camera_refresh(false);
}

// In the other zoom modes the step is 0, so up and down leave the eye where it is.
static float vertical_step(int zoom_mode)
{
    return zoom_mode == ZOOM_ONE_TO_ONE ? 441.5f : zoom_mode == ZOOM_MEDIUM ? 384.0f : 0.0f;
}

void move_up()
{
    before_move();
    display& d = main_display;
    d.eye_y -= vertical_step(d.zoom_mode);
    if (d.eye_y < 0.0f)
        d.eye_y = 0.0f;
    camera_refresh(false);
}

void move_down()
{
    before_move();
    display& d = main_display;
    d.eye_y += vertical_step(d.zoom_mode);
    if (d.eye_y > CABINET_HEIGHT)
        d.eye_y = CABINET_HEIGHT;
    camera_refresh(false);
}

// ---- pointer motion without a held button, normal mode ----

void pointer_hover(SDL_Event* e)
{
    const int x = e->motion.x, y = e->motion.y;
    // While target is set, the hovered vob and its tip are left as they are.
    if (!target)
        mouse_moved_with_tip(x, y);
    display& d = main_display;
    if (moveCam && d.zoom_mode == ZOOM_ONE_TO_ONE) {
        // Maps the window's width onto the cabinet's: x = 0 puts the view at the left edge, and x
        // = 960 in a 1920 window centres it on the cabinet. The cast keeps the eye on whole units.
        d.eye_x = (float)(int)((CABINET_WIDTH - d.win_width) * (float)x / d.win_width + d.half_width);
        camera_refresh(false);
    } else if (d.zoom_mode != ZOOM_FIT && d.fullscreen) {
        const float old_eye = d.eye_x;
        // The view scrolls only when the pointer moves outward within about 100 pixels of a side;
        // moving back inward does nothing.
        if (x <= 99 && e->motion.xrel < 0) {
            d.eye_x += (float)e->motion.xrel;
            if (d.eye_x < d.view_width / 2)
                d.eye_x = d.view_width / 2;
        } else if ((float)x > d.win_width - 100 && e->motion.xrel > 0) {
            d.eye_x += (float)e->motion.xrel;
            if (d.eye_x > CABINET_WIDTH - d.view_width / 2)
                d.eye_x = CABINET_WIDTH - d.view_width / 2;
        }
        if (d.eye_x != old_eye) {
            // The pointer is put back by the distance the view moved, so it never runs out of
            // room: at x 50 with xrel -5 the eye drops by 5 and the pointer returns to 55. The
            // motion caused by the warp points inward, so it does not scroll again.
            SDL_WarpMouseInWindow(d.window, x - (int)(d.eye_x - old_eye), y);
            camera_refresh(false);
        }
    }
    update_module_focus(x, y);
}

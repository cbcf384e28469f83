// Key, wheel and window bindings of the three input modes.
#include "app/keys.h"

#include <SDL2/SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "app/cabinet.h"
#include "app/loop.h"
#include "app/bridge.h"
#include "app/prefs.h"
#include "app/requester.h"
#include "app/pointer.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "engine/wiring.h"
#include "gui/tip.h"
#include "io/audio.h"
#include "io/midi.h"
#include "io/wav.h"

// Turns SDL events into actions, with one handler for each input mode; the main loop picks the
// handler and calls it for the events it polls. Bound keys change shared globals such as
// dial_level and moveCam, or call the camera, sound and panel functions, while other keys in
// normal mode go through to_keyboard to the keyboard module. Held modifiers are kept in keymod: a
// press sets the bit, a release clears it and a focus change clears them all. The viewer started
// by F1 stays in manual_viewer until reap_helpers, called once a pass, finds that it has ended.
extern char** environ;

const char* const MANUAL_FILE = "docs/Zelvane_Manual.pdf";

namespace {

// Process id of the running viewer, or 0 when there is none; a positive value keeps F1 from
// starting a second one.
pid_t manual_viewer = 0;

// The window pointer is tested first because SDL gives id 0 for a null window, which would match
// an event that belongs to no window.
bool is_main_window(uint32_t window_id)
{
    return main_display.window && window_id == SDL_GetWindowID(main_display.window);
}

// Passes a key to the keyboard module: presses that are not auto-repeats as
// action 7, releases as action 8.
void to_keyboard(SDL_Event* e, int action)
{
    if (!keyboard || !keyboard->face || !keyboard->face->engage)
        return;
    // A held key sends SDL_KEYDOWN again and again with repeat set. Only the first gets through,
    // so one press pairs with one release.
    if (action == ENGAGE_KEY && e->key.repeat)
        return;
    keyboard->face->engage(keyboard, action, e);
}

// Entries of modules can be null, so each is tested before its kind is read.
void for_each_power_supply(void (*op)(module_state*))
{
    for (int j = 0; j < nmodules && j < NSLOTS; ++j)
        if (modules[j] && modules[j]->kind == KIND_1002)
            op(modules[j]);
}

// Switches on the state in audioOn. Switching off powers down every supply before the audio stops;
// switching on powers only the first supply found, and without one the sound stays off.
void switch_sound()
{
    if (audioOn.load() != AUDIO_OFF) {
        for_each_power_supply([](module_state* m) { m->ops.power_off(m); });
        stop_audio();
        if (keyboard && keyboard->face && keyboard->face->engage) {
            // All members of the SDL_Event union begin with the type, so setting user.type also
            // sets message.type; the rest stays zero.
            SDL_Event message{};
            message.user.type = allNotesOff;
            keyboard->face->engage(keyboard, ENGAGE_MESSAGE, &message);
        }
        return;
    }
    for (int j = 0; j < nmodules && j < NSLOTS; ++j) {
        module_state* m = modules[j];
        if (m && m->kind == KIND_1002) {
            m->ops.power_on(m);
            // The wiring is reset and added again before start_audio. do_events and apply_prefs
            // keep the same order.
            reset_adds();
            add_wires();
            start_audio();
            return;
        }
    }
}

// The number keys give n from 1 to 5. Each module recalls its own settings for that bank, and
// current_bank is set afterwards.
void recall_bank(int n)
{
    for (int j = 0; j < nmodules && j < NSLOTS; ++j)
        if (modules[j])
            modules[j]->ops.recall_settings(modules[j], n);
    current_bank = n;
}

// store_settings takes no bank number. Afterwards bank 1 counts as the current one, whichever it
// was before: 3 becomes 1, for example.
void store_bank()
{
    for (int j = 0; j < nmodules && j < NSLOTS; ++j)
        if (modules[j])
            modules[j]->ops.store_settings(modules[j]);
    current_bank = 1;
}

// The view changes under a resting pointer, so the hover targets are forgotten and the next motion
// looks them up again. The projection is rebuilt too, since a zoom changes the size of the view.
void change_zoom_view()
{
    if (tip.visible)
        hide_tip();
    old_target = nullptr;
    new_target = nullptr;
    main_display.change_zoom(&main_display, keymod);
    camera_refresh(true);
    black_out = 2;
}

void flip_debug()
{
    debug = 1 - debug;
    SDL_Log("debug: %d\n", debug);
    if (debug) {
        // Zeroed first, so a failed SDL_GetDisplayBounds logs 0 by 0 and not leftover memory.
        SDL_Rect bounds{};
        SDL_GetDisplayBounds(0, &bounds);
        SDL_Log("Display width: %d height: %d\n", bounds.w, bounds.h);
    }
}

// Only switching on tells the MIDI side, through JACK or the plain MIDI path as using_jack says;
// switching off changes the flag alone.
void flip_relative_control()
{
    relativecontrol = 1 - relativecontrol;
    if (relativecontrol) {
        if (using_jack)
            jack_set_relative();
        else
            midi_set_relative();
    }
}

// Switching tips on shows one at once for the vob already under the pointer, without waiting for a
// motion.
void flip_tips()
{
    tip_shown = 1 - tip_shown;
    if (!tip_shown) {
        if (tip.visible)
            hide_tip();
    } else if (new_target && new_target->over) {
        show_tip(new_target);
    }
}

// The manual opens in the desktop's viewer. The viewer is started directly
// (no shell) and the loop collects it when it ends, so a viewer that stays
// in the foreground never stops the loop.
void open_manual()
{
    if (manual_viewer > 0)
        return;
    // A writable array, because posix_spawnp takes its arguments as char* and not const char*. The
    // program is searched for in PATH.
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(MANUAL_FILE), nullptr};
    pid_t pid = 0;
    // A failed start leaves manual_viewer at 0, so F1 can be pressed again.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0)
        manual_viewer = pid;
}

void flip_recording()
{
    if (is_recording())
        stop_record();
    else
        start_record();
}

// The flags the key bindings switch, one line, for following a session.
void log_flags()
{
    SDL_Log("flags: postfilter %d bandlimiting %d relativecontrol %d bach_lehman %d bank %d "
            "dial_level %d moveCam %d tips %d fps %d keymod %d sound %d show_req %d\n",
            postfilter, bandlimiting, relativecontrol, bach_lehman, current_bank, dial_level,
            moveCam, tip_shown, (int)fps.visible, (int)keymod, audioOn.load(), show_req);
}

// Modifier keys are taken first, then the switch picks the binding. Key combinations are tested on
// the event's own modifier word; keymod is the running state that other code reads, such as the
// zoom and the camera moves.
void normal_key_down(SDL_Event* e)
{
    const int32_t sym = e->key.keysym.sym;
    const uint16_t mod = e->key.keysym.mod;
    const bool ctrl_gui = mod & (MOD_CTRL_KEYS | MOD_GUI_KEYS);
    const bool ctrl = mod & MOD_CTRL_KEYS;
    const bool alt = mod & MOD_ALT_KEYS;
    const bool shift = mod & MOD_SHIFT_KEYS;

    // GUI keys give 0 here, so they go on to the default case of the switch.
    if (uint16_t bit = keymod_bit(sym, false)) {
        keymod |= bit;
        return;
    }
    switch (sym) {
    // close_req puts the closing time in escape_delay. An Escape within 200 ms of it is ignored,
    // so closing a panel does not also switch the sound: after a close at 5000, a press at 5150
    // does nothing and one at 5201 switches.
    case SDLK_ESCAPE:
        // A held Escape's repeats would switch sound on and off at the
        // repeat rate; only the press itself switches.
        if (!e->key.repeat && SDL_GetTicks() - escape_delay > 200)
            switch_sound();
        break;
    // While moveCam is 1, pointer_hover steers the view by the pointer at the one-to-one zoom.
    case SDLK_SPACE: moveCam = 1 - moveCam; break;
    case SDLK_RETURN:
        if (tip.visible && tip.engage)
            tip.engage(&tip, ENGAGE_KEY, e);
        break;
    case SDLK_TAB: change_zoom_view(); break;
    // Comma raises dial_level and period lowers it, within 0..DIAL_LEVEL_MAX, the range the wheel
    // keeps as well.
    case SDLK_COMMA:
        if (ctrl_gui)
            open_prefs();
        else if (dial_level < DIAL_LEVEL_MAX)
            ++dial_level;
        break;
    case SDLK_PERIOD:
        if (dial_level > 0)
            --dial_level;
        break;
    case SDLK_1: case SDLK_2: case SDLK_3: case SDLK_4: case SDLK_5:
        // SDL's digit symbols are consecutive, so SDLK_3 - SDLK_0 gives bank 3.
        recall_bank(sym - SDLK_0);
        break;
    case SDLK_s:
        // The first match wins: Ctrl or GUI saves, then Alt moves, then Shift stores, and only a
        // plain S reaches the keyboard module.
        if (ctrl_gui) open_save_req();
        else if (alt) move_down();
        else if (shift) store_bank();
        else to_keyboard(e, ENGAGE_KEY);
        break;
    case SDLK_o:
        if (ctrl_gui) open_load_req();
        else to_keyboard(e, ENGAGE_KEY);
        break;
    case SDLK_q:
        if (ctrl) quit_loop();
        break;
    case SDLK_d:
        if (ctrl) flip_debug();
        else if (alt) move_right();
        else to_keyboard(e, ENGAGE_KEY);
        break;
    case SDLK_a:
        if (alt) move_left();
        else to_keyboard(e, ENGAGE_KEY);
        break;
    case KEY_W:
        if (alt) move_up();
        else to_keyboard(e, ENGAGE_KEY);
        break;
    // B, M and Q do nothing without Ctrl; unlike the other letters here, their press is not passed
    // to the keyboard module.
    case SDLK_b:
        if (ctrl) bandlimiting = 1 - bandlimiting;
        break;
    case SDLK_f:
        if (ctrl) postfilter = 1 - postfilter;
        else to_keyboard(e, ENGAGE_KEY);
        break;
    // E and L each set a fixed value and do not toggle, so pressing one twice changes nothing
    // more.
    case SDLK_e:
        if (ctrl) bach_lehman = 0;
        else to_keyboard(e, ENGAGE_KEY);
        break;
    case SDLK_l:
        if (ctrl) bach_lehman = 1;
        else to_keyboard(e, ENGAGE_KEY);
        break;
    case SDLK_m:
        if (ctrl) flip_relative_control();
        break;
    case SDLK_RIGHT: move_right(); break;
    case SDLK_LEFT: move_left(); break;
    case SDLK_UP: move_up(); break;
    case SDLK_DOWN: move_down(); break;
    case SDLK_F1: open_manual(); break;
    case SDLK_F2: flip_tips(); break;
    case SDLK_F3: fps.visible = fps.visible ? 0 : 1; break;
    case SDLK_F9: flip_recording(); break;
    case SDLK_HOME:
        main_display.reset_zoom(&main_display);
        camera_refresh(true);
        break;
    default: to_keyboard(e, ENGAGE_KEY); break;
    }
}

// Releases go to the keyboard module even for keys whose press ran a binding. A key pressed plain
// and let go after Ctrl went down is therefore still released there.
void normal_key_up(SDL_Event* e)
{
    if (uint16_t bit = keymod_bit(e->key.keysym.sym, false))
        keymod &= (uint16_t)~bit;
    else
        to_keyboard(e, ENGAGE_KEY_UP);
}

// Focus, visibility and size events. Focus counts from either window (the
// preferences window takes the focus from the main one while it is open);
// visibility and size only from the main window, so the preferences window
// going away does not stop the cabinet being drawn.
void window_event(SDL_Event* e)
{
    const bool main_window = is_main_window(e->window.windowID);
    switch (e->window.event) {
    // has_focus also controls drawing: while it is 0, do_events draws no frames and sleeps longer
    // between passes.
    case SDL_WINDOWEVENT_HIDDEN:
        if (main_window)
            has_focus = 0;
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        if (main_window)
            has_focus = 1;
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (main_window)
            window_resized();
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        // Keys released while the window was away never arrive: drop what
        // is queued and forget the held modifiers.
        SDL_PumpEvents();
        // The flush removes only what is already in SDL's queue, so the pump has to fetch the
        // waiting events first.
        SDL_FlushEvents(SDL_KEYDOWN, SDL_KEYUP);
        keymod = 0;
        has_focus = 1;
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        keymod = 0;
        has_focus = 0;
        break;
    default: break;
    }
}

}  // namespace

// Left and right keys share one bit. Callers take 0 to mean an ordinary key, so `with_gui` decides
// whether a GUI key counts as a modifier or is handled like any other.
uint16_t keymod_bit(int32_t sym, bool with_gui)
{
    switch (sym) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: return KEYMOD_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return KEYMOD_CTRL;
    case SDLK_LALT: case SDLK_RALT: return KEYMOD_ALT;
    case SDLK_LGUI: case SDLK_RGUI: return with_gui ? KEYMOD_GUI : 0;
    default: return 0;
    }
}

void normal_event(SDL_Event* e)
{
    switch (e->type) {
    case SDL_KEYDOWN:
        normal_key_down(e);
        // Modifier presses, GUI keys included, are not logged, so holding Ctrl does not fill the
        // log.
        if (debug && !keymod_bit(e->key.keysym.sym, true))
            log_flags();
        break;
    case SDL_KEYUP: normal_key_up(e); break;
    case SDL_MOUSEBUTTONDOWN:
        if (e->button.button == SDL_BUTTON_MIDDLE)
            change_zoom_view();
        else
            pointer_press(e);
        break;
    case SDL_MOUSEBUTTONUP:
        // The middle press went to the zoom and never to the pointer rules, so its release is kept
        // from them too.
        if (e->button.button != SDL_BUTTON_MIDDLE)
            pointer_release(e);
        break;
    case SDL_MOUSEMOTION:
        if (pointer_button_held(e))
            pointer_drag(e);
        else
            pointer_hover(e);
        break;
    case SDL_MOUSEWHEEL:
        // One wheel event can carry several steps, so the sum is clamped afterwards: level 1 with
        // a y of -3 gives -2, then 0.
        dial_level += e->wheel.y;
        if (dial_level < 0)
            dial_level = 0;
        if (dial_level > DIAL_LEVEL_MAX)
            dial_level = DIAL_LEVEL_MAX;
        if (debug)
            log_flags();
        break;
    case SDL_WINDOWEVENT:
        // The main window's close button quits, also once the preferences
        // window exists (the window system's quit comes only with the last
        // window closed).
        if (e->window.event == SDL_WINDOWEVENT_CLOSE && is_main_window(e->window.windowID))
            quit_loop();
        else
            window_event(e);
        break;
    case SDL_QUIT: quit_loop(); break;
    default: break;
    }
}

// The open panel takes the input. Modifiers, Escape, comma, W and Return in the requesters are
// tested before the general branches, so the panel never sees those presses as plain keys.
void modal_event(SDL_Event* e)
{
    switch (e->type) {
    case SDL_KEYDOWN: {
        const int32_t sym = e->key.keysym.sym;
        const uint16_t mod = e->key.keysym.mod;
        if (uint16_t bit = keymod_bit(sym, false)) {
            keymod |= bit;
        } else if (sym == SDLK_ESCAPE) {
            close_req();
        } else if (sym == SDLK_COMMA) {
            if (show_req == SHOW_PREFS)
                raise_prefs_window(&prefs_req);
        } else if (sym == KEY_W) {
            // A plain W press is dropped here; in the save requester the letter arrives as
            // SDL_TEXTINPUT. Comma works the same way.
            if (mod & (MOD_CTRL_KEYS | MOD_GUI_KEYS))
                close_req();
        } else if (sym == SDLK_RETURN && show_req == SHOW_LOAD) {
            load_req_load();
        } else if (sym == SDLK_RETURN && show_req == SHOW_SAVE) {
            save_req_save();
        } else if (show_req == SHOW_PREFS) {
            prefs_engage(&prefs_req, ENGAGE_KEY, e);
        } else {
            requester_engage(nullptr, ENGAGE_KEY, e);
        }
        if (debug && !keymod_bit(sym, true))
            log_flags();
        break;
    }
    case SDL_KEYUP:
        // Releases only update keymod; none reaches the keyboard module while a panel is open.
        if (uint16_t bit = keymod_bit(e->key.keysym.sym, false))
            keymod &= (uint16_t)~bit;
        break;
    case SDL_TEXTINPUT:
        if (show_req == SHOW_SAVE)
            requester_engage(nullptr, ENGAGE_KEY, e);
        break;
    case SDL_MOUSEWHEEL:
        // The wheel acts on the vob found by the last hover update, and is ignored when nothing is
        // under the pointer.
        if (new_target) {
            if (show_req == SHOW_PREFS)
                prefs_scroll(new_target, e);
            else
                requester_scroll(new_target, e);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (modal_event_window(e, show_req))
            pointer_modal_press(e, show_req);
        break;
    case SDL_MOUSEBUTTONUP:
        if (modal_event_window(e, show_req))
            pointer_modal_release(e, show_req);
        break;
    case SDL_MOUSEMOTION:
        if (!modal_event_window(e, show_req))
            break;
        if (pointer_button_held(e))
            pointer_modal_drag(e, show_req);
        else
            mouse_moved(e->motion.x, e->motion.y);
        break;
    case SDL_WINDOWEVENT:
        // Closing either window here closes the panel and does not quit.
        if (e->window.event == SDL_WINDOWEVENT_CLOSE)
            close_req();
        else
            window_event(e);
        break;
    default: break;
    }
}

void tip_event(SDL_Event* e)
{
    switch (e->type) {
    case SDL_KEYDOWN:
        // GUI keys count as modifiers in this mode, so they set their bit in keymod and are not
        // passed to the tip.
        if (uint16_t bit = keymod_bit(e->key.keysym.sym, true))
            keymod |= bit;
        else if (tip.engage)
            tip.engage(&tip, ENGAGE_KEY, e);
        break;
    case SDL_KEYUP:
        if (uint16_t bit = keymod_bit(e->key.keysym.sym, true))
            keymod &= (uint16_t)~bit;
        break;
    case SDL_TEXTINPUT:
        // tip_active is tested again because the mode is chosen once a pass, and an earlier event
        // of the same pass may have ended the tip's input.
        if (tip_active && tip.engage)
            tip.engage(&tip, ENGAGE_KEY, e);
        break;
    case SDL_WINDOWEVENT:
        if (e->window.event == SDL_WINDOWEVENT_CLOSE) {
            if (is_main_window(e->window.windowID))
                quit_loop();
            else
                close_req();
        } else {
            window_event(e);
        }
        break;
    default: break;
    }
}

void reap_helpers()
{
    if (manual_viewer > 0) {
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the viewer runs. Its process id (ended) and -1
        // (error) both clear manual_viewer, so F1 works again.
        if (waitpid(manual_viewer, &status, WNOHANG) != 0)
            manual_viewer = 0;
    }
}

// The program: opens the whole system in one fixed order, shows the first
// frame, runs the main loop until the user quits, then saves the patch
// "setup" and the settings and releases everything in a second fixed order.
//
// The orders matter: the interpreter exists before any script call, the
// settings are loaded before audio and display are opened, the display
// exists before any vob is prepared, and the GL objects go before SDL does.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/cabinet.h"
#include "app/loop.h"
#include "app/notice.h"
#include "app/bridge.h"
#include "app/prefs.h"
#include "app/requester.h"
#include "app/pointer.h"
#include "app/wires.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "engine/numeric.h"
#include "gui/field.h"
#include "gui/gl.h"
#include "gui/matrix.h"
#include "gui/text.h"
#include "gui/tip.h"
#include "gui/vobs.h"
#include "io/audio.h"
#include "io/midi.h"
#include "io/wav.h"

namespace {

constexpr const char* BOOT_SCRIPT = "tessik.z";
constexpr const char* PREF_ORGANISATION = "Orvelle";
constexpr const char* PREF_APPLICATION = "Zelvane";

// Whether "load-settings" ended normally. When it did not, the records hold
// defaults rather than the user's settings, and saving them at exit would
// overwrite the user's files with them.
bool settings_loaded = false;

bool boot_script_present()
{
    if (FILE* f = std::fopen(BOOT_SCRIPT, "r")) {
        std::fclose(f);
        return true;
    }
    return false;
}

// SDL falls back to a video driver without a screen when no display can be
// reached; the program then draws where nobody sees it. Such a driver is
// taken only when it was asked for by name.
bool has_display()
{
    if (SDL_Init(SDL_INIT_VIDEO) < 0)
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool screenless =
        !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
    if (screenless && !std::getenv("SDL_VIDEODRIVER")) {
        SDL_SetError("no X display could be opened (is DISPLAY set?)");
        return false;
    }
    return true;
}

void no_display_message()
{
    std::fprintf(stderr,
                 "zelvane: no display to open the window on: %s; run it under a virtual "
                 "display, e.g. xvfb-run -s '-screen 0 1280x800x24' bash scripts/run.sh\n",
                 SDL_GetError());
}

void register_messages()
{
    uint32_t* const numbers[] = {&tickIn, &tickOut, &allNotesOff, &noteOn, &noteOff, &control};
    for (uint32_t* n : numbers)
        *n = SDL_RegisterEvents(1);
}

// A skin is a folder of "Skins/" in the working directory. A name the
// settings give that has no folder would leave every texture missing: the
// default skin is taken instead, and the user told.
void choose_skin()
{
    const char* name = Zelvane_settings.skin_name;
    if (!name)
        return;
    const std::string folder = std::string("Skins/") + name;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        show_notice(std::string("the skin \"") + name + "\" is not installed: using \"" + DEFAULT_SKIN + "\"");
        Zelvane_settings.skin_name = DEFAULT_SKIN;
    }
    set_skin(Zelvane_settings.skin_name);
}

void apply_settings()
{
    main_display.fullscreen = Zelvane_settings.fullscreen;
    choose_skin();
    tip_shown = Zelvane_settings.tooltips;
    zoomdial = Zelvane_settings.zoom_dial;
}

void load_controller_maps()
{
    for (int k = 0; k < NKINDS; ++k) {
        int8_t map[CONTROLLER_MAP] = {};
        load_midi_settings(k + 1, map);
        if (using_jack)
            jack_update_midi_controls(k, map);
        else
            update_midi_controls(k, map);
    }
}

void setup_cameras()
{
    display& d = main_display;
    d.lookAt(&d, Kelm_camera);
    d.setup_gui(&d, GUI_camera);
    d.ortho(&d, Kelm_projection);
    d.gui_ortho(&d, GUI_projection);
    matrix4x4Multiply(Kelm_camproj, Kelm_projection, Kelm_camera);
    matrix4x4Multiply(GUI_camproj, GUI_projection, GUI_camera);
}

void clear_to_black()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void show_splash()
{
    set_camera_projection(GUI_camproj);
    make_splash();
    // The window was made at the screen's size and then given its first
    // size; the GL buffers take the new size only at a swap. Drawn before
    // one, the splash lands in the old buffer, whose bottom-left corner is
    // the viewport: the screen's height less the window's too low.
    clear_to_black();
    SDL_GL_SwapWindow(main_display.window);
    clear_to_black();
    glActiveTexture(GL_TEXTURE0);
    render_splash();
    SDL_GL_SwapWindow(main_display.window);
    set_camera_projection(Kelm_camproj);
}

// Moves a damaged file of the preference folder aside, to the same name
// with ".damaged" behind it (an older one of that name is replaced).
bool set_aside(const std::string& name)
{
    const std::string from = std::string(pref_Path) + name;
    const std::string to = from + ".damaged";
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// "load-settings" with "setup". A settings file or "setup" whose content
// is refused (empty, cut short, not data of ours) is set aside and made
// anew from the defaults, as on a first run, and read again: the work of
// this run is then saved at exit as usual. A file that cannot be read at
// all (no right to, not a regular file) is left as it is, and then neither
// file is saved at exit, so nothing of the user's is written over.
bool load_start_settings()
{
    int loaded = load_settings("setup", &audio_settings, &Zelvane_settings);
    if (loaded == BRIDGE_OK)
        return true;
    const std::string why = last_script_error();
    const std::vector<std::string> damaged = take_script_texts("damaged");
    std::string aside, stuck;
    for (const std::string& name : damaged) {
        std::string& list = set_aside(name) ? aside : stuck;
        list += (list.empty() ? "" : ", ") + name + (&list == &aside ? ".damaged" : "");
    }
    if (!aside.empty() && stuck.empty()) {
        check_settings(pref_Path);
        loaded = load_settings("setup", &audio_settings, &Zelvane_settings);
        if (loaded == BRIDGE_OK) {
            show_notice("damaged files set aside: " + aside + "; using defaults");
            return true;
        }
    }
    if (!stuck.empty())
        show_notice("damaged and not set aside: " + stuck + " (not saved at exit)");
    else
        show_notice(why + " (not saved at exit)");
    return false;
}

// Start-up. Returns false, after a message and with what was opened closed
// again, when the program cannot run: no boot script in the working
// directory, no interpreter, no display, no preference folder or no window.
bool open_Zelvane()
{
    if (!boot_script_present()) {
        std::fprintf(stderr,
                     "zelvane: cannot find the boot script \"%s\" in the working directory; "
                     "start the program from the resources folder (bash scripts/run.sh does)\n",
                     BOOT_SCRIPT);
        return false;
    }
    init_zarn();
    if (!Z) {
        std::fprintf(stderr, "zelvane: the script interpreter could not be created\n");
        return false;
    }
    bridge_debug = &debug;
    connect_script_hooks();
    make_wires();
    nmodules = 0;
    module_focus = nullptr;
    setup_rendering();

    SDL_SetMainReady();
    if (!has_display()) {
        no_display_message();
        SDL_Quit();
        free_wires();
        exit_zarn();
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
        SDL_Log("Error: %s\n", SDL_GetError());
        std::fprintf(stderr, "zelvane: no audio: running silent\n");
    }
    register_messages();

    pref_Path = SDL_GetPrefPath(PREF_ORGANISATION, PREF_APPLICATION);
    if (!pref_Path) {
        std::fprintf(stderr, "zelvane: no preference folder for the settings: %s\n",
                     SDL_GetError());
        SDL_Quit();
        free_wires();
        exit_zarn();
        return false;
    }
    set_pref_path(pref_Path);
    set_recording_folder(pref_Path);

    for (int j = 0; j < NSLOTS; ++j) {
        module_types[j] = 0;
        load_flags[j] = 0;
    }
    Zelvane_settings.slot_types = module_types;
    Zelvane_settings.slot_flags = load_flags;
    Zelvane_settings.skin_name = DEFAULT_SKIN;
    io.volume = 0.08f;
    io.lamp = &overload;

    check_settings(pref_Path);
    settings_loaded = load_start_settings();
    apply_settings();

    open_audio(audio_settings.audio_input, audio_settings.audio_output,
               audio_settings.buffer_exponent);
    if (!using_jack && !output_device)
        std::fprintf(stderr, "zelvane: no audio output device could be opened: running silent\n");
    if (!using_jack)
        audio_settings.midi_input = open_midi(audio_settings.midi_input);
    load_controller_maps();

    setup_display(&main_display);
    if (!main_display.window || !main_display.context) {
        std::fprintf(stderr, "zelvane: no window with an OpenGL 3.2 context could be opened: %s\n",
                     SDL_GetError());
        if (!using_jack)
            close_midi();
        close_audio();
        cleanup_display(&main_display);
        SDL_free(pref_Path);
        pref_Path = nullptr;
        SDL_Quit();
        free_wires();
        exit_zarn();
        return false;
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!(IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG))
        SDL_Log("SDL_image could not initialize! SDL_image Error: %s\n", SDL_GetError());
    no_focus(&main_display);
    setup_cameras();
    show_splash();

    open_font();
    init_View();
    load_styles("Kelm-styles.txt");
    set_jacks(0);
    make_control_tip();
    make_fps();

    make_cabinet();
    make_shadows();
    make_free_plug();
    prefs_req.kind = VOB_NONE;
    machine_list_clear = [] { prefs_clear_module_types(&prefs_req); };
    machine_list_add = prefs_add_module_type;
    // A patch load from the requester ends by closing it and redrawing the
    // wires over the cabinet's view.
    cabinet_close_req = close_req;
    cabinet_display = &main_display;
    build_slots();
    make_jack_panels();
    setup_wires();
    set_wires();
    load_req.kind = VOB_NONE;
    save_req.kind = VOB_NONE;
    calc_wire_lines(&main_display);
    pointer_setup(&main_display, camera_refresh);
    return true;
}

void first_frame()
{
    clear_to_black();
    SDL_GL_SwapWindow(main_display.window);
    free_splash();
    const zelvane_settings_record& s = Zelvane_settings;
    if (main_display.fullscreen)
        main_display.toggle_fs(&main_display);
    else
        set_window_pos_size(&main_display, s.window_x, s.window_y, s.window_width,
                            s.window_height);
}

void close_Zelvane()
{
    if (settings_loaded) {
        if (!do_save_patch("setup"))
            std::fprintf(stderr, "zelvane: the patch \"setup\" was not saved: %s\n", last_script_error().c_str());
    } else {
        std::fprintf(stderr, "zelvane: the settings were not read at start, so neither they nor "
                             "the patch \"setup\" are saved\n");
    }
    close_font();
    if (!using_jack)
        close_midi();
    close_audio();

    get_window_pos_size(&main_display, &Zelvane_settings.window_x, &Zelvane_settings.window_y,
                        &Zelvane_settings.window_width, &Zelvane_settings.window_height);
    Zelvane_settings.tooltips = tip_shown;
    Zelvane_settings.zoom_dial = zoomdial;
    Zelvane_settings.fullscreen = main_display.fullscreen;
    if (settings_loaded && save_settings(&audio_settings, Zelvane_settings.skin_name, &Zelvane_settings) != BRIDGE_OK)
        std::fprintf(stderr, "zelvane: the settings were not saved: %s\n", last_script_error().c_str());
    // The scripts were handed the folder text; it goes only after their
    // last call that may use it.
    SDL_free(pref_Path);
    pref_Path = nullptr;

    glUseProgram(0);
    free_notice();
    cleanup_vobs();
    cleanup_wires();
    if (prefs_req.kind != VOB_NONE)
        free_prefs(&prefs_req);
    cleanup_display(&main_display);
    IMG_Quit();
    SDL_Quit();

    if (load_req.kind != VOB_NONE)
        free_req(&load_req);
    if (save_req.kind != VOB_NONE)
        free_req(&save_req);
    free_wires();
    free_cabinet();
    free_control_tip();
    free_fps();
    exit_zarn();
}

}  // namespace

int main(int, char**)
{
    init_genrand64((uint64_t)std::time(nullptr));
    if (!open_Zelvane())
        return 1;
    first_frame();
    do_events();
    close_Zelvane();
    return 0;
}

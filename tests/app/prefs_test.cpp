// The preferences: the machine edits and the machine read from the slots,
// then the window itself under Xvfb: made sharing the main window's GL
// objects, drawn, hit by events from its own window only, closed and
// reopened where it was.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "../gui/window_fixture.h"
#include "app/loop.h"
#include "app/pointer.h"
#include "app/prefs.h"
#include "engine/module.h"

namespace {

// Rows of module_spec by their type codes, for readable tables.
int32_t row_of(int32_t code)
{
    for (int r = 0; r < NMODULE_SPECS; ++r)
        if (module_spec[r].code == code)
            return r;
    return -100;
}
constexpr int32_t PAIR = PLACE_PAIR;
constexpr int32_t EMPTY = PLACE_EMPTY;

// A machine written as type codes (PAIR for a 1027's second place).
std::vector<int32_t> places(std::vector<int32_t> codes)
{
    for (int32_t& c : codes)
        if (c != PAIR && c != EMPTY)
            c = row_of(c);
    codes.resize(MACHINE_PLACES, row_of(1001));
    return codes;
}

struct edit_case {
    const char* what;
    int op;  // 0 insert, 1 down, 2 up
    std::vector<int32_t> before;
    int32_t selection;
    int32_t module;  // code to insert
    std::vector<int32_t> after;
    int32_t new_selection;
};

TEST(Machine, EditsKeepThe1027PairsWhole)
{
    const edit_case cases[] = {
        {"insert a 1027 over two singles", 0,
         {1002, 1004, 1005, 1006, 1016, 1033, 1036, 1046}, 5, 1027,
         {1002, 1004, 1005, 1006, 1016, 1027, PAIR, 1046}, 5},
        {"a single over a 1027 leaves a blank panel", 0,
         {1002, 1027, PAIR, 1005}, 1, 1005, {1002, 1005, 1001, 1005}, 1},
        {"a 1027 before a 1027: the second one's place goes blank", 0,
         {1002, 1005, 1027, PAIR, 1006}, 1, 1027, {1002, 1027, PAIR, 1001, 1006}, 1},
        {"no 1027 at the last changeable place", 0,
         {1002, 1005}, 13, 1027, {1002, 1005}, 13},
        {"nothing selected to insert", 0, {1002, 1005}, 1, -1, {1002, 1005}, 1},
        {"into an empty place", 0, {1002, EMPTY, 1005}, 1, 1033, {1002, 1033, 1005}, 1},
        {"a single down past a single", 1, {1002, 1005, 1006}, 1, 0, {1002, 1006, 1005}, 2},
        {"a single down past a 1027", 1,
         {1002, 1004, 1006, 1016, 1005, 1027, PAIR, 1033}, 4, 0,
         {1002, 1004, 1006, 1016, 1027, PAIR, 1005, 1033}, 6},
        {"a 1027 down past a single", 1, {1002, 1027, PAIR, 1005}, 1, 0,
         {1002, 1005, 1027, PAIR}, 2},
        {"a 1027 down onto a 1027 only moves the selection", 1,
         {1002, 1027, PAIR, 1027, PAIR}, 1, 0, {1002, 1027, PAIR, 1027, PAIR}, 3},
        {"nothing moves down from the last place", 1, {1002}, 13, 0, {1002}, 13},
        {"a 1027 at 12 stays", 1,
         {1002, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1027, PAIR}, 12, 0,
         {1002, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1027, PAIR}, 12},
        {"a single up past a single", 2, {1002, 1005, 1006}, 2, 0, {1002, 1006, 1005}, 1},
        {"a single up past a 1027", 2, {1002, 1027, PAIR, 1005}, 3, 0,
         {1002, 1005, 1027, PAIR}, 1},
        {"a 1027 up past a single", 2, {1002, 1005, 1027, PAIR}, 2, 0,
         {1002, 1027, PAIR, 1005}, 1},
        {"a 1027 under a 1027 only moves the selection", 2,
         {1002, 1027, PAIR, 1027, PAIR}, 3, 0, {1002, 1027, PAIR, 1027, PAIR}, 1},
        {"nothing moves up from place 1", 2, {1002, 1005}, 1, 0, {1002, 1005}, 1},
        {"the second place of a 1027 is not an edit point", 1, {1002, 1027, PAIR, 1005}, 2, 0,
         {1002, 1027, PAIR, 1005}, 2},
    };
    for (const edit_case& c : cases) {
        std::vector<int32_t> p = places(c.before);
        int32_t s = c.selection;
        if (c.op == 0)
            s = machine_insert(p.data(), s, c.module < 0 ? -1 : row_of(c.module));
        else if (c.op == 1)
            s = machine_move_down(p.data(), s);
        else
            s = machine_move_up(p.data(), s);
        EXPECT_EQ(p, places(c.after)) << c.what;
        EXPECT_EQ(s, c.new_selection) << c.what;
    }
}

TEST(Machine, MovesDownAndUpUndoEachOther)
{
    const std::vector<int32_t> start = places({1002, 1004, 1027, PAIR, 1005, 1033, 1027, PAIR, 1036});
    for (int32_t s : {1, 2, 4, 5, 6}) {
        std::vector<int32_t> p = start;
        const int32_t down = machine_move_down(p.data(), s);
        ASSERT_NE(down, s);
        // Up from where the moved module or pair now starts.
        int32_t back = down;
        if (p[(size_t)back] == PAIR)
            --back;
        if (start[(size_t)s] == row_of(1027) && p[(size_t)s] != row_of(1027))
            back = s + 1;
        machine_move_up(p.data(), back);
        EXPECT_EQ(p, start) << "from place " << s;
    }
}

// The machine is read place by place from the slots: an empty slot keeps
// its place, so the places after it keep theirs and closing the window
// without an edit changes nothing.
TEST(Machine, ReadFromTheSlotsPlaceByPlace)
{
    const int32_t slots[NSLOTS] = {1001, 1002, 0, 1004, 1027, 0, 1005, 0, 0, 1047, 1050, 0, 1033, 1036, 1102, 3001};
    for (int j = 0; j < NSLOTS; ++j)
        module_types[j] = slots[j];
    machine_from_slots();
    EXPECT_EQ(module_index[2], EMPTY);
    EXPECT_EQ(module_index[3], row_of(1004));
    EXPECT_EQ(module_index[4], row_of(1027));
    EXPECT_EQ(module_index[5], PAIR);
    EXPECT_EQ(module_index[6], row_of(1005));
    EXPECT_EQ(module_index[14], row_of(1102));
    int32_t types[MACHINE_PLACES];
    prefs_new_module_types(&prefs_req, types);
    for (int j = 0; j < MACHINE_PLACES; ++j)
        EXPECT_EQ(types[j], slots[j]) << "slot " << j + 1;
    // Clearing empties every place.
    prefs_clear_module_types(&prefs_req);
    for (int j = 0; j < MACHINE_PLACES; ++j)
        EXPECT_EQ(module_index[j], EMPTY);
    prefs_new_module_types(&prefs_req, types);
    for (int32_t t : types)
        EXPECT_EQ(t, 0);
    for (int32_t& t : module_types)
        t = 0;
}

// ---- the window ----

// The four tabs as small layouts: a background with the drawing texture,
// the tab buttons across the top, and each tab's lists and buttons.
int layout_tab(int number, vob* panel)
{
    vob* c = panel->children - 1;  // children are one record ahead during the call
    auto put = [&](int i, uint32_t kind, int x, int y, int w, int h) {
        c[i].kind = kind;
        c[i].x = x;
        c[i].y = y;
        c[i].width = w;
        c[i].height = h;
        c[i].shader = kind == VOB_BUTTON || kind == VOB_LEVER || kind == VOB_SCROLL_VIEW ? 2 : 1;
        c[i].texture = 1;
        c[i].tex_width = c[i].tex_height = 16;
    };
    put(1, VOB_BOX, 0, 0, 908, 552);
    c[1].color = 0x336699ff;
    c[1].tex_u = 0;
    c[1].tex_v = 880;
    c[1].tex_width = 124;
    c[1].tex_height = 19;
    for (int b = 0; b < 4; ++b)
        put(2 + b, VOB_BUTTON, 10 + 130 * b, 10, 124, 19);
    if (number == 3) {  // Devices: three lists with tracks and knobs, and the block sizes
        for (int box : {8, 12, 16}) {
            const int x = 10 + 290 * ((box - 8) / 4);
            put(box, VOB_SCROLL_VIEW, x, 60, 254, 100);
            put(box + 1, VOB_BOX, x + 256, 59, 16, 104);
            put(box + 2, VOB_SCROLLER, x + 257, 60, 14, 102);
        }
        put(20, VOB_SCROLL_VIEW, 10, 200, 274, 100);
    }
    if (number == 4) {  // Modules
        put(8, VOB_SCROLL_VIEW, 10, 60, 374, 240);
        put(9, VOB_BUTTON, 390, 60, 40, 40);
        put(11, VOB_SCROLL_VIEW, 440, 60, 374, 300);
        put(12, VOB_BUTTON, 820, 60, 40, 40);
        put(13, VOB_BUTTON, 820, 110, 40, 40);
        put(14, VOB_BUTTON, 700, 480, 60, 60);
        put(15, VOB_BUTTON, 800, 480, 60, 60);
    }
    if (number == 5) {  // General
        put(8, VOB_SCROLL_VIEW, 10, 60, 274, 40);
        for (int i = 10; i <= 12; ++i)
            put(i, VOB_LEVER, 10, 120 + 40 * (i - 10), 200, 21);
    }
    return 2;
}

class PrefsWindow : public gui_test::MainWindow {
protected:
    vob main_vob{};
    uint32_t main_texture = 0;
    void SetUp() override
    {
        MainWindow::SetUp();
        if (HasFatalFailure())
            return;
        script_hooks.layout_module = layout_tab;
        gui_test::write_png("Skins/prefs.png", 64, 64, 1, 1, {gui_test::GREEN});
        gui_test::texture_files[1] = "prefs.png";
        const int32_t slots[NSLOTS] = {1001, 1002, 1004, 1005, 0, 1027, 0, 1033, 1036, 1046, 1047, 1050, 1016, 1006, 1102, 3001};
        for (int j = 0; j < NSLOTS; ++j)
            module_types[j] = slots[j];
        main_display = d;
        pointer_setup(&main_display, nullptr);
        // The texture is first loaded by a vob of the main window.
        main_vob.kind = VOB_BOX;
        main_vob.texture = 1;
        main_vob.shader = 1;
        main_vob.width = main_vob.height = 10;
        make_vob(&main_vob);
        main_texture = main_vob.texture;
        make_prefs(&prefs_req, 0, 0, 9, 0);
    }
    void TearDown() override
    {
        free_prefs(&prefs_req);
        for (int32_t& t : module_types)
            t = 0;
        MainWindow::TearDown();
    }
    SDL_Event press_at(int x, int y, uint32_t window, uint32_t type = SDL_MOUSEBUTTONDOWN)
    {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        e.button.windowID = window;
        return e;
    }
    // A click as the modal loop hands it over: taken only from the window
    // the preferences live in.
    void click(int x, int y, uint32_t window)
    {
        for (uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event e = press_at(x, y, window, type);
            if (!modal_event_window(&e, 3))
                continue;
            if (type == SDL_MOUSEBUTTONDOWN)
                pointer_modal_press(&e, 3);
            else
                pointer_modal_release(&e, 3);
        }
    }
};

TEST_F(PrefsWindow, SharesTheMainWindowsObjectsAndTakesItsOwnEvents)
{
    ASSERT_TRUE(prefs_window_shown(&prefs_req));
    ASSERT_NE(main_texture, 0u);
    EXPECT_EQ(prefs_req.children[1].texture, main_texture);
    SDL_Window* w = SDL_GetWindowFromID(prefs_window_id);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(w), "Zelvane Virtual Analog Preferences");
    int ww, wh;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 908);
    EXPECT_EQ(wh, 552);
    // The main window's context is current again once the panels are made.
    EXPECT_EQ(SDL_GL_GetCurrentWindow(), d.window);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), d.context);

    // Drawn with the texture the main context loaded (a vob prepared there
    // first): green through the background's window of it, as the X server
    // shows the window.
    prefs_render(&prefs_req);
    pump();
    prefs_render(&prefs_req);
    pump();
    int wx, wy;
    SDL_GetWindowPosition(w, &wx, &wy);
    const std::string shot = gui_test::screenshot_path("prefs-window.png");
    ASSERT_EQ(std::system(("import -window root '" + shot + "'").c_str()), 0);
    SDL_Surface* img = IMG_Load(shot.c_str());
    ASSERT_NE(img, nullptr);
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(img, SDL_PIXELFORMAT_RGBA32, 0);
    const uint8_t* p = static_cast<const uint8_t*>(rgba->pixels) + (wy + 300) * rgba->pitch + 4 * (wx + 450);
    EXPECT_EQ((int)p[0], 0);
    EXPECT_EQ((int)p[1], 255);
    EXPECT_EQ((int)p[2], 0);
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(img);
    display_make_current(&d);

    // A click on the Modules tab button from the main window does nothing;
    // from the preferences window it switches the tab.
    focus_panel = prefs_focus_tab();
    const uint32_t main_id = SDL_GetWindowID(d.window);
    click(10 + 130 + 20, 15, main_id);
    EXPECT_EQ(current_tab, 0);
    click(10 + 130 + 20, 15, prefs_window_id);
    EXPECT_EQ(current_tab, 1);
    EXPECT_EQ(focus_panel, &tab_modules_panel);

    // The machine read from the slots: the empty slot 5 stays empty.
    int32_t types[MACHINE_PLACES];
    prefs_new_module_types(&prefs_req, types);
    for (int j = 0; j < MACHINE_PLACES; ++j)
        EXPECT_EQ(types[j], module_types[j]) << j;

    // Pick a module (row 4: 1006) and a machine place (row 3), insert.
    click(20, 60 + 20 * 4 + 10, prefs_window_id);
    click(450, 60 + 20 * 3 + 10, prefs_window_id);
    click(400, 70, prefs_window_id);
    prefs_new_module_types(&prefs_req, types);
    EXPECT_EQ(types[3], 1006);
    EXPECT_EQ(types[4], 0);
    // Cancel puts the machine back as it was when the window opened and
    // asks the loop to close the panel (the loop's own closing steps, which
    // rebuild a cabinet, are not run here: no modal panel is marked open).
    show_req = 0;
    escape_delay = 0;
    int x0, y0;
    SDL_GetWindowPosition(SDL_GetWindowFromID(prefs_window_id), &x0, &y0);
    click(710, 490, prefs_window_id);
    EXPECT_NE(escape_delay, 0u);
    int32_t in = -5, out = -5, code = -5, midi = -5;
    close_prefs_req(&prefs_req, &in, &out, &code, &midi);
    EXPECT_EQ(code, 9);
    EXPECT_FALSE(prefs_window_shown(&prefs_req));
    EXPECT_EQ(prefs_window_id, 0u);
    prefs_new_module_types(&prefs_req, types);
    for (int j = 0; j < MACHINE_PLACES; ++j)
        EXPECT_EQ(types[j], module_types[j]) << j;
    // Opened again: 24 pixels above where it was.
    show_prefs_req(&prefs_req);
    ASSERT_TRUE(prefs_window_shown(&prefs_req));
    pump();
    int x1, y1;
    SDL_GetWindowPosition(SDL_GetWindowFromID(prefs_window_id), &x1, &y1);
    EXPECT_EQ(x1, x0);
    EXPECT_EQ(y1, y0 - 24);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), d.context);
}

TEST_F(PrefsWindow, GeneralSwitchesActOnAPress)
{
    focus_panel = prefs_focus_tab();
    click(10 + 260 + 20, 15, prefs_window_id);
    ASSERT_EQ(current_tab, 2);
    tip_shown = 1;
    zoomdial = 0;
    show_prefs_req(&prefs_req);  // (already shown: the switches follow the flags)
    const int zoom_switch_y = 120 + 80 + 10;
    click(20, zoom_switch_y, prefs_window_id);
    EXPECT_EQ(zoomdial, 1);
    click(20, 130, prefs_window_id);
    EXPECT_EQ(tip_shown, 0);
    EXPECT_EQ(prefs_get_fullscreen(), 0);
    click(20, 170, prefs_window_id);
    EXPECT_EQ(prefs_get_fullscreen(), 1);
    prefs_set_fullscreen(0);
    EXPECT_EQ(prefs_get_fullscreen(), 0);
    // Skins: the pick is stored at once.
    click(20, 60 + 20 + 10, prefs_window_id);
    EXPECT_STREQ(get_skin(), "Vintage");
    SDL_Event up{};
    up.type = SDL_KEYDOWN;
    up.key.keysym.sym = SDLK_UP;
    prefs_engage(&prefs_req, ENGAGE_KEY, &up);
    EXPECT_STREQ(get_skin(), "Black");
    zoomdial = 0;
    tip_shown = 1;
}

}  // namespace

namespace {

// The wheel scrolls the output and MIDI lists by whole rows and puts the
// knob at (track_h - 2) x first / count; the input list and the other tabs
// do not scroll.
TEST_F(PrefsWindow, TheWheelScrollsTheOutputAndMidiLists)
{
    prefs_state* st = static_cast<prefs_state*>(prefs_req.panel.panel_data);
    vob* c = prefs_req.children;
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    for (int box : {12, 16}) {
        prefs_list& l = box == 12 ? st->output : st->midi;
        l.count = 8;  // eight devices
        l.first = 0;
        c[box + 2].height = 510 / 8;
        wheel.wheel.y = 2;
        prefs_scroll(&c[box], &wheel);
        EXPECT_EQ(l.first, 2);
        EXPECT_EQ(c[box + 2].y, (int)(102.0f * 2 / 8) + c[box + 1].y + 1);
        wheel.wheel.y = 10;
        prefs_scroll(&c[box + 2], &wheel);  // over the knob: rows 0..3 only
        EXPECT_EQ(l.first, 3);
        EXPECT_EQ(c[box + 2].y, (int)(102.0f * 3 / 8) + c[box + 1].y + 1);
        wheel.wheel.y = -10;
        prefs_scroll(&c[box + 1], &wheel);
        EXPECT_EQ(l.first, 0);
        EXPECT_FLOAT_EQ(c[box].offset.v_offset, 0.0f);
    }
    st->input.count = 8;
    st->input.first = 0;
    wheel.wheel.y = 2;
    prefs_scroll(&c[8], &wheel);
    EXPECT_EQ(st->input.first, 0);
    // With five entries or fewer nothing scrolls.
    st->output.count = 5;
    prefs_scroll(&c[12], &wheel);
    EXPECT_EQ(st->output.first, 0);
    // Nor on another tab.
    st->output.count = 8;
    focus_panel = prefs_focus_tab();
    click(10 + 130 + 20, 15, prefs_window_id);
    ASSERT_EQ(current_tab, 1);
    prefs_scroll(&c[12], &wheel);
    EXPECT_EQ(st->output.first, 0);
}

}  // namespace

namespace {

SDL_Event key(SDL_Keycode k, uint16_t mod = 0)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.mod = mod;
    return e;
}

// The Modules tab by keys: Up and Down step over a 1027's second place,
// Tab changes list, left Alt with Right inserts and with Up or Down moves.
TEST_F(PrefsWindow, ModulesTabKeys)
{
    focus_panel = prefs_focus_tab();
    click(10 + 130 + 20, 15, prefs_window_id);
    ASSERT_EQ(current_tab, 1);
    prefs_state* st = static_cast<prefs_state*>(prefs_req.panel.panel_data);
    // The machine from the fixture's slots: place 5 holds the 1027, 6 its pair.
    ASSERT_EQ(module_index[5], row_of(1027));
    ASSERT_EQ(module_index[6], PAIR);
    auto press = [&](SDL_Keycode k, uint16_t mod = 0) {
        SDL_Event e = key(k, mod);
        prefs_engage(&prefs_req, ENGAGE_KEY, &e);
    };
    press(SDLK_TAB);  // to the machine list
    EXPECT_EQ(st->focus, 11);
    st->machine.selected = 4;
    press(SDLK_DOWN);
    EXPECT_EQ(st->machine.selected, 5);
    press(SDLK_DOWN);  // past the pair's second place
    EXPECT_EQ(st->machine.selected, 7);
    press(SDLK_UP);  // back onto the 1027 itself
    EXPECT_EQ(st->machine.selected, 5);
    // Alt+Down: the pair moves below the 1033 at 7.
    press(SDLK_DOWN, KMOD_LALT);
    EXPECT_EQ(module_index[5], row_of(1033));
    EXPECT_EQ(module_index[6], row_of(1027));
    EXPECT_EQ(module_index[7], PAIR);
    EXPECT_EQ(st->machine.selected, 6);
    press(SDLK_UP, KMOD_LALT);
    EXPECT_EQ(module_index[5], row_of(1027));
    EXPECT_EQ(st->machine.selected, 5);
    // The module list: row 0 (1001) inserted over the 1027 with Alt+Right.
    press(SDLK_TAB);
    EXPECT_EQ(st->focus, 8);
    st->modules.selected = 1;
    press(SDLK_UP);
    press(SDLK_UP);  // stays at 0
    EXPECT_EQ(st->modules.selected, 0);
    press(SDLK_RIGHT, KMOD_LALT);
    EXPECT_EQ(module_index[5], row_of(1001));
    EXPECT_EQ(module_index[6], row_of(1001));
    // A right Alt is not the binding.
    st->modules.selected = 3;
    press(SDLK_RIGHT, KMOD_RALT);
    EXPECT_EQ(module_index[5], row_of(1001));
}

}  // namespace

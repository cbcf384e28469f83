// The preferences window.
#include "app/prefs.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/loop.h"
#include "app/pointer.h"
#include "engine/module.h"
#include "gui/gl.h"
#include "gui/matrix.h"
#include "gui/text.h"
#include "gui/vobs.h"
#include "io/audio.h"
#include "io/midi.h"

// Builds and runs a separate preferences window with four tab panels: devices, modules, general
// switches and program details. make_prefs creates the shared state ps, opens the window, builds
// the panels and draws their texts; show_prefs_req opens the window again, close_prefs_req reports
// the choices and closes it, and free_prefs gives up the panels and ps. In between, presses and
// keys change a list's selection in ps, and draw_list paints its rows into the tab's texture. The
// machine is edited in module_index as rows of this table, which prefs_new_module_types turns back
// into type codes.
const module_spec_row module_spec[NMODULE_SPECS] = {
    {1001, "1001  Blank Panel"},
    {1002, "1002  Power Supply"},
    {10042, "1004  P Oscillator"},
    {1004, "1004  T Oscillator"},
    {1005, "1005  ModAmp"},
    {1006, "1006  FiltAmp"},
    {1016, "1016  Dual Noise/Random Voltage"},
    {1027, "1027  Clocked Sequential Control"},
    {1033, "1033  Dual Envelope Generator"},
    {1036, "1036  Sample&Hold/Random Voltage"},
    {1046, "1046  Quad Envelope Generator"},
    {1047, "1047  Multimode Filter/Resonator"},
    {1050, "1050  Mix-Sequencer"},
    {1102, "1102  I/O Control"},
};

// This vob is itself the panel of tab 0, the devices; the other three tabs have panels of their
// own.
vob prefs_req{};
vob tab_modules_panel{};
vob tab_general_panel{};
vob tab_about_panel{};
int current_tab = 0;
// What each place holds: a row of module_spec, PLACE_PAIR for the second place of a 1027, or
// PLACE_EMPTY.
int32_t module_index[MACHINE_PLACES];
// The layout as it was when the window opened, for Cancel.
int32_t saved_module_index[MACHINE_PLACES];
// The place prefs_add_module_type fills next.
int n_module_types = 0;

namespace {

// These three are positions in module_spec counted from 0 and must change with it when rows are
// added or moved.
constexpr int ROW_1027 = 7;
constexpr int ROW_1002 = 1;
constexpr int ROW_1102 = 13;
constexpr int FIRST_PLACE = 1;  // places 1..13 can be changed
constexpr int LAST_PLACE = 13;
constexpr int ROW_H = 19;
constexpr int ROW_PITCH = 20;
// One more than the five rows that fit, so that a list scrolled by part of a row is still filled
// at the bottom.
constexpr int DEVICE_ROWS = 6;
constexpr int KNOB_SPAN = 510;  // 5 rows of a 102-pixel knob
constexpr int32_t FULL_KNOB = 102;
// The position here is the row in the skins list, and the text is what set_skin receives.
constexpr const char* SKINS[2] = {"Black", "Vintage"};
constexpr SDL_Color ORANGE = {255, 153, 102, 255};
constexpr SDL_Color SILVER = {192, 192, 192, 255};
constexpr SDL_Color GREY_LABEL = {128, 128, 128, 255};
constexpr uint32_t WHITE = 0xffffffff;
constexpr uint32_t FOCUSED = 0xffcc6600;
constexpr uint32_t UNFOCUSED = 0xff666666;
constexpr uint32_t ORANGE_ARGB = 0xffff9966;
constexpr uint32_t ABOUT_GREY = 0xffe0e0e0;

// Children by tab.
enum : int {
    // A child number means something only together with its tab: 8 is the input list, the module
    // list or the skins list.
    TAB_BUTTON_FIRST = 2,  // 2..5: Devices, Modules, General, About
    DEV_INPUT = 8,
    DEV_OUTPUT = 12,
    DEV_MIDI = 16,
    DEV_BUFFER = 20,
    MOD_LIST = 8,
    MOD_INSERT = 9,
    MOD_MACHINE = 11,
    MOD_UP = 12,
    MOD_DOWN = 13,
    MOD_CANCEL = 14,
    MOD_OK = 15,
    GEN_SKINS = 8,
    GEN_TOOLTIPS = 10,
    GEN_FULLSCREEN = 11,
    GEN_ZOOMDIAL = 12,
    ABOUT_TEXT = 5,
};

// panels, layout_numbers and capacities are parallel, indexed by tab.
vob* panels[4] = {&prefs_req, &tab_modules_panel, &tab_general_panel, &tab_about_panel};
const int layout_numbers[4] = {3, 4, 5, 6};
// Index 0 is not used for a child, so 21 leaves room for children 1 to 20, the last being
// DEV_BUFFER.
const uint32_t capacities[4] = {21, 16, 13, 8};

// Null before make_prefs and after free_prefs. The list functions use it untested, so their
// callers must make sure it exists.
prefs_state* ps = nullptr;
// The three surfaces are scratch space for a single row: each row is painted and uploaded before
// the next one overwrites it.
SDL_Surface* module_name_string = nullptr;  // 374 wide
SDL_Surface* name_string = nullptr;         // 254 wide
SDL_Surface* name_string_274 = nullptr;     // 274 wide
int window_x = 100, window_y = 100;
float camera[16], projection[16], camproj[16];

vob* child(int tab, int i)
{
    vob* p = panels[tab];
    // Null for a panel not built yet and for a number outside 1 to capacity - 1, so a caller can
    // test the result instead of the range.
    return p->children && i >= 1 && i < (int)p->capacity ? &p->children[i] : nullptr;
}
// Where the program writes a tab's texts: the background's texture when it
// has one; else the art of the tab's buttons, which the lists and labels
// are drawn from. ABOUT_ROWS is the About text's own texture.
constexpr int ABOUT_ROWS = 4;
uint32_t tab_texture(int tab)
{
    // The extra number is no tab: it looks from the last child down to the first one after the tab
    // buttons for a texture, and falls back to the About panel's own.
    if (tab == ABOUT_ROWS) {
        for (int i = (int)tab_about_panel.capacity - 1; i > TAB_BUTTON_FIRST + 3; --i)
            if (const vob* v = child(3, i); v && v->kind != VOB_NONE && v->texture)
                return v->texture;
        tab = 3;
    }
    const vob* bg = child(tab, 1);
    if (bg && bg->texture)
        return bg->texture;
    const vob* button = child(tab, TAB_BUTTON_FIRST);
    return button ? button->texture : 0;
}

void upload(int tab, int x, int y, SDL_Surface* s)
{
    const uint32_t t = tab_texture(tab);
    // Without a texture or a surface the upload is dropped silently.
    if (t && s)
        update_texture(t, x, y, s);
}

// The panel colour (RGBA, red on top) as a surface fill (ARGB).
uint32_t panel_argb()
{
    const vob* bg = child(0, 1);
    const uint32_t c = bg ? bg->color : 0xe0e0e0ff;
    // The alpha byte moves from the bottom to the top: 0xe0e0e0ff becomes 0xffe0e0e0.
    return (c & 0xff) << 24 | c >> 8;
}

// A fixed label: a surface of its own, filled, text drawn, uploaded.
void label(int tab, int x, int y, int w, int h, uint32_t fill, const char* text, bool centred,
           SDL_Color colour = BLACK_TEXT)
{
    SDL_Surface* s = make_surface(w, h, 0, 0, 0, 0);
    if (!s)
        return;
    fill_rect(s, 0, 0, w, h, fill);
    if (centred)
        render_color_text_center(s, text, colour);
    else
        render_color_text(s, text, colour);
    upload(tab, x, y, s);
    SDL_FreeSurface(s);
}

// ---- lists ----

struct list_view {
    int tab;
    int box;  // the list's child; track box + 1, knob box + 2 (device lists)
    // Points into ps, so a selection set through a list_view lasts although the list_view itself
    // is a passing copy.
    prefs_list* list;
    SDL_Surface* surface;
    int x, y0;  // first row's texel position
    int rows;   // rows drawn
};

list_view view_of(int box_tab, int box)
{
    // A number that is no list of the tab falls through to a default: the buffer list on tab 0,
    // the module list on tab 1.
    if (box_tab == 0) {
        switch (box) {
        case DEV_INPUT:
            return {0, box, &ps->input, name_string, 1, 305, DEVICE_ROWS};
        case DEV_OUTPUT:
            return {0, box, &ps->output, name_string, 258, 305, DEVICE_ROWS};
        case DEV_MIDI:
            return {0, box, &ps->midi, name_string, 515, 305, DEVICE_ROWS};
        default:
            return {0, DEV_BUFFER, &ps->buffer, name_string_274, 1, 430, 5};
        }
    }
    if (box_tab == 1)
        return box == MOD_MACHINE ? list_view{1, box, &ps->machine, module_name_string, 376, 0, 15}
                                  : list_view{1, MOD_LIST, &ps->modules, module_name_string, 1, 0, 12};
    return {2, GEN_SKINS, &ps->skins, name_string_274, 278, 430, 2};
}

// The text and colour of an entry.
const char* entry_text(const list_view& v, int32_t i, SDL_Color* colour)
{
    *colour = BLACK_TEXT;
    if (v.tab == 1) {
        // The items turn a list row into a row of module_spec; the two differ in the module list,
        // which leaves rows out.
        const int32_t row = v.box == MOD_MACHINE ? ps->machine_items[i] : ps->module_items[i];
        if (row == PLACE_PAIR)
            return "1027 -";
        if (row < 0 || row >= NMODULE_SPECS)
            return "";
        // Silver marks the two modules that cannot be chosen in the module list.
        if (v.box == MOD_MACHINE && (row == ROW_1002 || row == ROW_1102))
            *colour = SILVER;
        return module_spec[row].title;
    }
    const std::vector<std::string>* names = nullptr;
    if (v.tab == 2)
        names = &ps->skin_names;
    else if (v.box == DEV_INPUT)
        names = &ps->input_names;
    else if (v.box == DEV_OUTPUT)
        names = &ps->output_names;
    else if (v.box == DEV_MIDI)
        names = &ps->midi_names;
    else
        names = &ps->buffer_names;
    // The text belongs to the string in ps and is good until that list is filled again. Just the
    // upper bound is tested, as draw_list has already ruled out negative rows.
    return i < (int32_t)names->size() ? (*names)[i].c_str() : "";
}

void draw_list(const list_view& v)
{
    if (!v.surface)
        return;
    const int w = v.surface->w;
    // With JACK the lists of the devices tab show one notice in their first row and are otherwise
    // blank.
    const bool jack_rows = using_jack && v.tab == 0;
    // Rows past the end of the list are painted too, in white, so entries of an earlier, longer
    // list disappear.
    for (int r = 0; r < v.rows; ++r) {
        const int32_t i = v.list->first + r;
        uint32_t background = WHITE;
        const char* text = nullptr;
        SDL_Color colour = BLACK_TEXT;
        if (jack_rows) {
            if (r == 0) {
                text = "Using JACK";
                colour = SILVER;
            }
        } else if (i >= 0 && i < v.list->count) {
            text = entry_text(v, i, &colour);
            if (i == v.list->selected) {
                // The tab is compared as well, because the same child number stands for a
                // different list on another tab.
                background = ps->focus == v.box && current_tab == v.tab ? FOCUSED : UNFOCUSED;
                colour = PLAIN_TEXT;
            }
        }
        fill_rect(v.surface, 0, 0, w, ROW_H, background);
        if (text)
            render_color_text(v.surface, text, colour);
        // Row 2 of the input list goes to y 305 + 2 x 20 = 345. Rows are 19 high, so one line
        // stays free between them.
        upload(v.tab, v.x, v.y0 + ROW_PITCH * r, v.surface);
    }
}

// ---- device list scrolling ----

void keep_knob(vob* track, vob* knob)
{
    if (knob->y < track->y + 1)
        knob->y = track->y + 1;
    // One pixel is kept free at either end of the track: a 102-pixel knob in a track of 104 has
    // just one position, track->y + 1.
    const int32_t hi = track->y + track->height - 1 - knob->height;
    if (knob->y > hi)
        knob->y = hi;
}

void follow_knob(const list_view& v)
{
    vob* view = child(0, v.box);
    vob* track = child(0, v.box + 1);
    vob* knob = child(0, v.box + 2);
    if (!view || !track || !knob)
        return;
    // Limited first, so the scroll position worked out below stays within the list.
    keep_knob(track, knob);
    const int32_t h = std::max(knob->height, 1);
    const int32_t travel = track->height - 2 - knob->height;
    int32_t p = 0;
    // p is the scroll position in pixels. For 10 entries the knob is 51 high; in a track of 104
    // the list is 20 x 10 = 200 long and 102 of it show, so the lowest knob position, 51, gives p
    // = 98. Without travel p stays 0, which also avoids dividing by zero.
    if (travel > 0)
        p = (int32_t)((float)(knob->y - track->y - 1) * (float)(20 * (KNOB_SPAN / h) - track->height + 2) /
                      (float)travel);
    // Whole rows go to first, the rest becomes a shift of the view: p = 98 gives first 4 and 18
    // pixels.
    v.list->first = std::max(p / 20, 0);
    // Stored as a fraction of 1024; picked_row multiplies by 1024 to get the pixels back.
    view->offset.v_offset = (float)(p - 20 * (p / 20)) / 1024.0f;
    draw_list(v);
}

// ---- filling ----

void names_from_devices(int box)
{
    std::vector<std::string>& names =
        box == DEV_INPUT ? ps->input_names : box == DEV_OUTPUT ? ps->output_names : ps->midi_names;
    prefs_list& l = box == DEV_INPUT ? ps->input : box == DEV_OUTPUT ? ps->output : ps->midi;
    names.clear();
    int n = 0;
    // With JACK no devices are listed, and the count below becomes 0.
    if (!using_jack) {
        if (box == DEV_INPUT) {
            if (num_audio_input_devices() > 0) {
                list_audio_input_devices();
                // The first null ends the list. The row number equals the device index, so
                // swap_audio_input can be given the selected row as it is.
                while (audio_device_entry* e = get_input_device_name(n)) {
                    names.emplace_back(e->name);
                    ++n;
                }
            }
        } else if (box == DEV_OUTPUT) {
            if (num_audio_output_devices() > 0) {
                list_audio_output_devices();
                while (audio_device_entry* e = get_output_device_name(n)) {
                    names.emplace_back(e->name);
                    ++n;
                }
            }
        } else {
            const int count = num_MIDI_input_devices();
            // A device without an entry is passed over here instead of ending the list, so the
            // count is taken from the names afterwards.
            for (int i = 0; i < count; ++i)
                if (midi_device_entry* e = get_MIDI_input_device_name(i))
                    names.emplace_back(e->label);
            n = (int)names.size();
        }
    }
    l.count = n;
    l.capacity = std::max(l.capacity, n);
}

void fill_device_list(int box)
{
    names_from_devices(box);
    const list_view v = view_of(0, box);
    vob* track = child(0, box + 1);
    vob* knob = child(0, box + 2);
    vob* view = child(0, box);
    if (knob && track) {
        // The knob shrinks as the list grows: up to 5 entries it keeps its full 102 pixels, 8
        // entries give 510 / 8 = 63. The lower limit of 1 keeps it from vanishing.
        knob->height = v.list->count <= 5 ? FULL_KNOB : std::max(KNOB_SPAN / v.list->count, 1);
        // The new height can push the knob over the end of its track, so it is limited again.
        keep_knob(track, knob);
    }
    if (v.list->count > 5) {
        // The longer list keeps its scroll position: first is worked out from the knob, which also
        // draws the list. A list that fits goes back to the top.
        follow_knob(v);
    } else {
        v.list->first = 0;
        if (view)
            view->offset.v_offset = 0.0f;
        draw_list(v);
    }
}

void fill_buffer_list()
{
    ps->buffer_names.clear();
    // Codes 7 to 11 become rows 0 to 4, which is why 7 is added to the selection wherever a code
    // is needed. A missing label becomes empty text, since a string cannot be made from null.
    for (int code = 7; code <= 11; ++code)
        ps->buffer_names.emplace_back(buffer_size_label(code) ? buffer_size_label(code) : "");
    ps->buffer.count = 5;
    ps->buffer.first = 0;
    draw_list(view_of(0, DEV_BUFFER));
}

void fill_machine_list()
{
    // The list shows a copy, so each change of module_index has to be followed by this call to be
    // seen.
    ps->machine_items.assign(module_index, module_index + MACHINE_PLACES);
    ps->machine.count = MACHINE_PLACES;
    ps->machine.first = 0;
    draw_list(view_of(1, MOD_MACHINE));
}

void fill_module_list()
{
    ps->module_items.clear();
    // Leaving out two modules shifts the rows: list row 1 is row 2 of module_spec.
    for (int row = 0; row < NMODULE_SPECS; ++row)
        if (row != ROW_1002 && row != ROW_1102)
            ps->module_items.push_back(row);
    ps->modules.count = (int32_t)ps->module_items.size();
    ps->modules.first = 0;
    draw_list(view_of(1, MOD_LIST));
}

void fill_skin_list()
{
    ps->skin_names.assign(SKINS, SKINS + 2);
    ps->skins.count = 2;
    ps->skins.first = 0;
    draw_list(view_of(2, GEN_SKINS));
}

void fill_device_lists()
{
    fill_device_list(DEV_INPUT);
    fill_device_list(DEV_OUTPUT);
    fill_device_list(DEV_MIDI);
}

// ---- picking ----

int32_t picked_row(const list_view& v, const SDL_Event* e)
{
    const vob* view = child(v.tab, v.box);
    const float off = view ? view->offset.v_offset : 0.0f;
    // The height inside the list, as pointer_modal_press leaves it in the event. Without a button
    // event 0 is used, which picks the first row shown.
    const int32_t y = e && (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) ? e->button.y : 0;
    // With first 3, no shift and y 47 this is 45 / 20 = 2.25, cut to 2, so row 5. The result can
    // lie outside the list; callers check it.
    return (int32_t)((1024.0f * off + (float)(y - 2)) / 20.0f) + v.list->first;
}

void take_focus(int box)
{
    const int old = ps->focus;
    ps->focus = box;
    // Just the list losing the focus is redrawn, to turn its selection grey; the caller draws the
    // new one.
    if (old != box)
        draw_list(view_of(current_tab, old));
}

void swap_device(int box)
{
    // With JACK the lists hold no devices, so there is nothing to swap.
    if (using_jack)
        return;
    if (box == DEV_INPUT)
        swap_audio_input(ps->input.selected);
    else if (box == DEV_OUTPUT)
        swap_audio_output(ps->output.selected);
    else
        swap_MIDI_input(ps->midi.selected);
}

void pick_device(int box, const SDL_Event* e)
{
    const list_view v = view_of(0, box);
    // The old device list is given up before fill_device_list asks for the devices again, so the
    // press picks from the current ones.
    if (!using_jack && box == DEV_INPUT)
        free_audio_input_devices();
    if (!using_jack && box == DEV_OUTPUT)
        free_audio_output_devices();
    fill_device_list(box);
    // Worked out after filling, since that can change the first row shown.
    const int32_t row = picked_row(v, e);
    take_focus(box);
    // A press below the last entry selects the first one, unlike in the module list, where it
    // selects nothing.
    v.list->selected = row >= 0 && row < v.list->count ? row : 0;
    draw_list(v);
    // Last, because it reads the new selection from ps. The choice takes effect at once and does
    // not wait for Ok.
    swap_device(box);
}

void apply_buffer_size()
{
    // The buffer size goes together with both selected audio devices, so their selections must be
    // up to date.
    set_buffer_size(ps->input.selected, ps->output.selected, ps->buffer.selected + 7);
}

void pick_buffer(const SDL_Event* e)
{
    const list_view v = view_of(0, DEV_BUFFER);
    fill_buffer_list();
    const int32_t row = picked_row(v, e);
    take_focus(DEV_BUFFER);
    v.list->selected = row >= 0 && row < v.list->count ? row : 0;
    draw_list(v);
    apply_buffer_size();
}

// ---- the machine ----

bool is_pair_start(const int32_t* places, int32_t p)
{
    // The range is tested here so that callers can ask about s + 1 or s + 2 without checking the
    // end of the table.
    return p >= 0 && p < MACHINE_PLACES && places[p] == ROW_1027;
}
bool is_single(const int32_t* places, int32_t p)
{
    // True for a place that can be exchanged alone: one that is neither half of a 1027.
    return p >= 0 && p < MACHINE_PLACES && places[p] != ROW_1027 && places[p] != PLACE_PAIR;
}

void machine_changed(int32_t selection)
{
    // Set before the list is filled, because filling also draws it with the selection marked.
    ps->machine.selected = selection;
    fill_machine_list();
}

void machine_edit(int32_t (*edit)(int32_t*, int32_t))
{
    // The edit changes module_index in place and returns the place to select, so the selection
    // travels with the moved module.
    machine_changed(edit(module_index, ps->machine.selected));
}

void insert_module()
{
    // Without a selected module m is -1, which machine_insert refuses, leaving the machine as it
    // was.
    const int32_t m = ps->modules.selected >= 0 && ps->modules.selected < ps->modules.count
                          ? ps->module_items[ps->modules.selected]
                          : -1;
    machine_changed(machine_insert(module_index, ps->machine.selected, m));
}

// Up and Down without Alt in the machine list: to the next place that can
// be selected, a 1027's second place skipped.
void step_machine(int dir)
{
    int32_t s = ps->machine.selected + dir;
    // With a 1027 at 5 and 6, Down from 5 meets 6 and goes on to 7, and Up from 7 comes back to 5.
    if (s >= 0 && s < MACHINE_PLACES && module_index[s] == PLACE_PAIR)
        s += dir;
    // There is no wrapping: past either end the selection stays where it is.
    if (s < FIRST_PLACE || s > LAST_PLACE)
        return;
    ps->machine.selected = s;
    draw_list(view_of(1, MOD_MACHINE));
}

// ---- the tabs ----

void switch_tab(int tab)
{
    current_tab = tab;
    // Hit testing starts at focus_panel, so the next press is looked up in the new tab.
    focus_panel = panels[tab];
    // On the first three tabs child 8 is the first list, so that list gets the focus.
    ps->focus = tab == 3 ? ABOUT_TEXT : 8;
    if (tab == 0) {
        // The devices are listed again each time the tab is chosen, so devices added since then
        // appear.
        fill_device_lists();
    } else if (tab == 1) {
        if (ps->modules.selected >= ps->modules.count)
            ps->modules.selected = -1;
        draw_list(view_of(1, MOD_LIST));
        draw_list(view_of(1, MOD_MACHINE));
    } else if (tab == 2) {
        fill_skin_list();
    }
}

int tab_toggle(void* target, int action, int tab)
{
    // Each panel has its own four tab buttons, with the one for its own tab in state 1, so a press
    // on the tab already shown does nothing.
    if (action == ENGAGE_PRESS && static_cast<vob*>(target)->state == 0 && ps)
        switch_tab(tab);
    return 0;
}
int tab_devices_toggle(void* t, int a, SDL_Event*) { return tab_toggle(t, a, 0); }
int tab_modules_toggle(void* t, int a, SDL_Event*) { return tab_toggle(t, a, 1); }
int tab_general_toggle(void* t, int a, SDL_Event*) { return tab_toggle(t, a, 2); }
int tab_about_toggle(void* t, int a, SDL_Event*) { return tab_toggle(t, a, 3); }

// Buttons: armed by a press or a drag inside, disarmed outside; true on a
// release while armed.
bool button_acts(void* target, int action)
{
    vob* b = static_cast<vob*>(target);
    if (action == ENGAGE_PRESS || action == ENGAGE_DRAG) {
        b->state = 1;
    } else if (action == ENGAGE_DRAG_OUT) {
        b->state = 0;
    } else if (action == ENGAGE_RELEASE && b->state == 1) {
        // Disarmed before the caller acts, since the action may close the window.
        b->state = 0;
        return true;
    }
    return false;
}

int audio_input(void*, int, SDL_Event* e) { return pick_device(DEV_INPUT, e), 0; }
int audio_output(void*, int, SDL_Event* e) { return pick_device(DEV_OUTPUT, e), 0; }
int MIDI_input(void*, int, SDL_Event* e) { return pick_device(DEV_MIDI, e), 0; }
int audio_buffer_size(void*, int, SDL_Event* e) { return pick_buffer(e), 0; }

// A press on a device list's track: the knob moves by its height.
void track_press(int box, const SDL_Event* e)
{
    const list_view v = view_of(0, box);
    vob* track = child(0, box + 1);
    vob* knob = child(0, box + 2);
    // Up to five entries fit without scrolling, so the track does nothing.
    if (v.list->count < 6 || !track || !knob)
        return;
    const int32_t y = e && e->type == SDL_MOUSEBUTTONDOWN ? e->button.y : 0;
    // y counts from the top of the track while the knob's y counts from the panel, hence the
    // subtraction. A press above the knob moves it up, any other down, and follow_knob holds it
    // inside the track.
    knob->y += y < knob->y - track->y ? -knob->height : knob->height;
    follow_knob(v);
}
void knob_drag(int box, const SDL_Event* e)
{
    const list_view v = view_of(0, box);
    vob* knob = child(0, box + 2);
    if (v.list->count < 6 || !knob || !e || e->type != SDL_MOUSEMOTION)
        return;
    // Motion is added step by step, so no press position is needed; follow_knob limits the knob
    // after each step.
    knob->y += e->motion.yrel;
    follow_knob(v);
}
int audio_input_scroll_box(void*, int, SDL_Event* e) { return track_press(DEV_INPUT, e), 0; }
int audio_output_scroll_box(void*, int, SDL_Event* e) { return track_press(DEV_OUTPUT, e), 0; }
int MIDI_input_scroll_box(void*, int, SDL_Event* e) { return track_press(DEV_MIDI, e), 0; }
int audio_input_scroller(void*, int, SDL_Event* e) { return knob_drag(DEV_INPUT, e), 0; }
int audio_output_scroller(void*, int, SDL_Event* e) { return knob_drag(DEV_OUTPUT, e), 0; }
int MIDI_input_scroller(void*, int, SDL_Event* e) { return knob_drag(DEV_MIDI, e), 0; }

int module_list_pick(void*, int, SDL_Event* e)
{
    const list_view v = view_of(1, MOD_LIST);
    fill_module_list();
    const int32_t row = picked_row(v, e);
    take_focus(MOD_LIST);
    // A press below the last entry selects nothing, and inserting then has no effect.
    v.list->selected = row >= 0 && row < v.list->count ? row : -1;
    draw_list(v);
    draw_list(view_of(1, MOD_MACHINE));
    return 0;
}

int machine(void*, int, SDL_Event* e)
{
    const list_view v = view_of(1, MOD_MACHINE);
    fill_machine_list();
    const int32_t row = picked_row(v, e);
    // The fixed places at either end and the second half of a 1027 cannot be selected; such a
    // press leaves selection and focus alone.
    if (row < FIRST_PLACE || row > LAST_PLACE || module_index[row] == PLACE_PAIR)
        return 0;
    v.list->selected = row;
    take_focus(MOD_MACHINE);
    draw_list(v);
    return 0;
}

int right_button(void* t, int a, SDL_Event*)
{
    if (button_acts(t, a))
        insert_module();
    return 0;
}
int up_button(void* t, int a, SDL_Event*)
{
    if (button_acts(t, a))
        machine_edit(machine_move_up);
    return 0;
}
int down_button(void* t, int a, SDL_Event*)
{
    if (button_acts(t, a))
        machine_edit(machine_move_down);
    return 0;
}
int prefs_cancel(void* t, int a, SDL_Event*)
{
    if (button_acts(t, a)) {
        // Put back before close_req, so the old layout is in place when closing starts. Just the
        // machine is restored; devices, buffer size, skin and switches took effect when they were
        // chosen.
        memcpy(module_index, saved_module_index, sizeof module_index);
        fill_machine_list();
        close_req();
    }
    return 0;
}
int prefs_ok(void* t, int a, SDL_Event*)
{
    // module_index already holds the edits, so closing is enough.
    if (button_acts(t, a))
        close_req();
    return 0;
}

void choose_skin(int32_t i)
{
    // i must be 0 or 1, which both callers make sure of before the call, since it indexes SKINS.
    ps->skins.selected = i;
    draw_list(view_of(2, GEN_SKINS));
    set_skin(SKINS[i]);
}
int skins(void*, int, SDL_Event* e)
{
    const list_view v = view_of(2, GEN_SKINS);
    fill_skin_list();
    const int32_t row = picked_row(v, e);
    choose_skin(row >= 0 && row < v.list->count ? row : 0);
    return 0;
}

// The General tab's switches turn on a press only, so a drag never flips them back.
int flip(void* target, int action)
{
    vob* v = static_cast<vob*>(target);
    // -1 tells the caller that nothing changed, so it leaves its setting alone.
    if (action != ENGAGE_PRESS)
        return -1;
    v->state = 1 - v->state;
    return v->state;
}
int tooltips(void* t, int a, SDL_Event*)
{
    const int s = flip(t, a);
    if (s >= 0)
        tip_shown = s;
    return 0;
}
int fullscreen_switch(void* t, int a, SDL_Event*)
{
    // No variable follows this switch: its state is the setting, which prefs_get_fullscreen reads.
    flip(t, a);
    return 0;
}
int zoomdial_engage(void* t, int a, SDL_Event*)
{
    const int s = flip(t, a);
    if (s >= 0)
        zoomdial = s;
    return 0;
}

int tab_about_engage(void*, int, SDL_Event*) { return 0; }

// ---- keys ----

void devices_key(const SDL_Event* e)
{
    static const int order[4] = {DEV_INPUT, DEV_OUTPUT, DEV_MIDI, DEV_BUFFER};
    const SDL_Keycode k = e->key.keysym.sym;
    if (k == SDLK_TAB) {
        int at = 0;
        while (at < 4 && order[at] != ps->focus)
            ++at;
        const bool back = (e->key.keysym.mod & KMOD_SHIFT) != 0;
        // Adding 3 modulo 4 is one step back: from the MIDI list, position 2, Shift gives 5 % 4 =
        // 1, the output list. A focus that is not in the order counts as position 0.
        const int next = order[((at % 4) + (back ? 3 : 1)) % 4];
        const int old = ps->focus;
        // Changed before both lists are drawn, so the old one turns grey and the new one gets the
        // focus colour.
        ps->focus = next;
        draw_list(view_of(0, old));
        draw_list(view_of(0, next));
        return;
    }
    if (k != SDLK_UP && k != SDLK_DOWN)
        return;
    const int dir = k == SDLK_DOWN ? 1 : -1;
    const list_view v = view_of(0, ps->focus);
    if (ps->focus == DEV_BUFFER) {
        const int32_t s = ps->buffer.selected + dir;
        // The selection stops at either end instead of wrapping.
        if (s < 0 || s >= ps->buffer.count)
            return;
        ps->buffer.selected = s;
        draw_list(v);
        apply_buffer_size();
        return;
    }
    const int32_t s = v.list->selected;
    if ((dir > 0 && s >= v.list->count - 1) || (dir < 0 && s <= 0)) {
        if (!using_jack)
            return;
    }
    if (!using_jack && ps->focus == DEV_INPUT)
        free_audio_input_devices();
    if (!using_jack && ps->focus == DEV_OUTPUT)
        free_audio_output_devices();
    // The devices are listed again before the step is taken, so the list may now be shorter than
    // the one s was taken from.
    fill_device_list(ps->focus);
    int32_t next = s + dir;
    // Checked against the new count; a row that no longer exists becomes the first one.
    if (next < 0 || next >= v.list->count)
        next = 0;
    v.list->selected = next;
    draw_list(v);
    swap_device(ps->focus);
}

void modules_key(const SDL_Event* e)
{
    const SDL_Keycode k = e->key.keysym.sym;
    const bool alt = (e->key.keysym.mod & KMOD_LALT) != 0;
    // The Alt combinations are tested first, as the plain Up and Down branch further down would
    // otherwise take them. Just the left Alt key counts.
    if (alt && k == SDLK_RIGHT) {
        insert_module();
    } else if (alt && k == SDLK_DOWN) {
        machine_edit(machine_move_down);
    } else if (alt && k == SDLK_UP) {
        machine_edit(machine_move_up);
    } else if (k == SDLK_TAB) {
        take_focus(ps->focus == MOD_LIST ? MOD_MACHINE : MOD_LIST);
        // take_focus has redrawn the list left behind; this draws the one entered.
        draw_list(view_of(1, ps->focus));
    } else if (k == SDLK_UP || k == SDLK_DOWN) {
        const int dir = k == SDLK_DOWN ? 1 : -1;
        if (ps->focus == MOD_MACHINE) {
            step_machine(dir);
        } else {
            // With nothing selected, -1, either key ends on row 0: Down gives 0, and Up gives -2,
            // which is raised to 0.
            const int32_t s = std::clamp(ps->modules.selected + dir, 0, ps->modules.count - 1);
            ps->modules.selected = s;
            draw_list(view_of(1, MOD_LIST));
        }
    }
}

void general_key(const SDL_Event* e)
{
    const SDL_Keycode k = e->key.keysym.sym;
    if (k != SDLK_UP && k != SDLK_DOWN)
        return;
    int32_t s = ps->skins.selected + (k == SDLK_DOWN ? 1 : -1);
    if (s < 0 || s > 1)
        return;
    choose_skin(s);
}

int tab_modules_engage(void*, int action, SDL_Event* e)
{
    // Just key presses count, so the matching release does not act a second time.
    if (action == ENGAGE_KEY && e && e->type == SDL_KEYDOWN && ps)
        modules_key(e);
    return 0;
}
int tab_general_engage(void*, int action, SDL_Event* e)
{
    if (action == ENGAGE_KEY && e && e->type == SDL_KEYDOWN && ps)
        general_key(e);
    return 0;
}

// ---- the window ----

void open_prefs_req()
{
    // Each opening starts from the modules now in the machine, and the copy taken next is what
    // Cancel goes back to.
    machine_from_slots();
    memcpy(saved_module_index, module_index, sizeof module_index);
    // The new context shares textures and programs with the one current at its creation, so the
    // main context must be current when this function is called.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    // Attributes count for windows and contexts created after them. They are set again at each
    // opening, because the kept context also has to fit the new window.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, 32);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);
    const int w = prefs_req.width > 0 ? prefs_req.width : PREFS_WIDTH;
    const int h = prefs_req.height > 0 ? prefs_req.height : PREFS_HEIGHT;
    ps->window = SDL_CreateWindow("Zelvane Virtual Analog Preferences", window_x, window_y, w, h,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    prefs_window_id = ps->window ? SDL_GetWindowID(ps->window) : 0;
    // The context is made once and kept when the window closes, so the vertex arrays made in it
    // are still there at the next opening.
    if (ps->window && !ps->gl_context) {
        ps->gl_context = SDL_GL_CreateContext(ps->window);
        if (!ps->gl_context)
            SDL_Log("Error: %s\n", SDL_GetError());
        else
            glDisable(GL_DEPTH_TEST);
    }
    // Turned off again so that a context created later does not share by accident.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    // The vobs are prepared with the window's context current (vertex arrays
    // belong to the context that made them); the caller's comes back after.
    if (ps->window && ps->gl_context)
        SDL_GL_MakeCurrent(ps->window, static_cast<SDL_GLContext>(ps->gl_context));
}

void restore_context(SDL_Window* w, SDL_GLContext c)
{
    // If no window or context was current before, there is nothing to go back to.
    if (w && c)
        SDL_GL_MakeCurrent(w, c);
}

void build_tab(int tab)
{
    vob* p = panels[tab];
    static const engage_fn tab_engage[4] = {prefs_engage, tab_modules_engage, tab_general_engage,
                                            tab_about_engage};
    make_container(p, capacities[tab], capacities[tab] - 1);
    p->engage = tab_engage[tab];
    // ps must exist by now, which is why make_prefs creates it before building the tabs.
    p->panel.panel_data = ps;
    struct handler {
        int tab, child;
        engage_fn fn;
    } static const handlers[] = {
        {0, DEV_INPUT, audio_input},          {0, DEV_INPUT + 1, audio_input_scroll_box},
        {0, DEV_INPUT + 2, audio_input_scroller}, {0, DEV_OUTPUT, audio_output},
        {0, DEV_OUTPUT + 1, audio_output_scroll_box}, {0, DEV_OUTPUT + 2, audio_output_scroller},
        {0, DEV_MIDI, MIDI_input},            {0, DEV_MIDI + 1, MIDI_input_scroll_box},
        {0, DEV_MIDI + 2, MIDI_input_scroller}, {0, DEV_BUFFER, audio_buffer_size},
        {1, MOD_LIST, module_list_pick},      {1, MOD_INSERT, right_button},
        {1, MOD_MACHINE, machine},            {1, MOD_UP, up_button},
        {1, MOD_DOWN, down_button},           {1, MOD_CANCEL, prefs_cancel},
        {1, MOD_OK, prefs_ok},                {2, GEN_SKINS, skins},
        {2, GEN_TOOLTIPS, tooltips},          {2, GEN_FULLSCREEN, fullscreen_switch},
        {2, GEN_ZOOMDIAL, zoomdial_engage},
    };
    // The table covers the four tabs together, and just the entries of this tab are used. Child
    // numbers in it must stay below the tab's capacity.
    for (const handler& h : handlers)
        if (h.tab == tab)
            p->children[h.child].engage = h.fn;
    if (tab == 0) {
        p->width = PREFS_WIDTH;
        p->height = PREFS_HEIGHT;
    }
    layout_container_module(p, layout_numbers[tab]);
    prepare_children(p, false);
    p->kind = VOB_PANEL;
    static const engage_fn toggles[4] = {tab_devices_toggle, tab_modules_toggle, tab_general_toggle,
                                         tab_about_toggle};
    // The four tab buttons are repeated in each panel. The one for the panel's own tab starts in
    // state 1, and tab_toggle changes tabs just from state 0.
    for (int b = 0; b < 4; ++b) {
        vob& button = p->children[TAB_BUTTON_FIRST + b];
        button.engage = toggles[b];
        button.state = b == tab ? 1 : 0;
    }
}

void draw_fixed_texts()
{
    const uint32_t panel = panel_argb();
    static const char* tabs[4] = {"Devices", "Modules", "General", "About"};
    // Each panel gets the four captions in both colours, at y 880 on the panel colour and at 1004
    // on orange. They start 125 apart and are 124 wide, so one column stays free between them.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 4; ++i) {
            label(t, 125 * i, 880, 124, 19, panel, tabs[i], true);
            label(t, 125 * i, 1004, 124, 19, ORANGE_ARGB, tabs[i], true);
        }
    static const char* buttons[2] = {"Cancel", "Ok"};
    // The captions are 101 apart, Cancel at x 754 and Ok at 855, again once in each colour.
    for (int i = 0; i < 2; ++i) {
        label(1, 754 + 101 * i, 166, 92, 19, panel, buttons[i], true);
        label(1, 754 + 101 * i, 187, 92, 19, ORANGE_ARGB, buttons[i], true);
    }
    struct title {
        int tab, y;
        const char* text;
    } static const titles[] = {{1, 65, "Modules"},      {1, 85, "Machine"},
                               {0, 105, "Audio Input"}, {0, 125, "Audio Output"},
                               {0, 145, "MIDI Input"},  {0, 208, "Audio Buffer Size"},
                               {2, 228, "Skins"}};
    for (const title& t : titles)
        label(t.tab, 750, t.y, 254, 19, panel, t.text, false);
    label(2, 0, 617, 300, 21, panel, "Require restart of Zelvane", false);
    static const char* switches[3] = {"Display tooltips", "Fullscreen", "Zoom-Dial control"};
    static const int switch_y[3] = {531, 574, 637};
    // The orange copy of a caption sits directly below the plain one, 21 lines further down.
    for (int i = 0; i < 3; ++i) {
        label(2, 24, switch_y[i], 200, 21, panel, switches[i], false);
        label(2, 24, switch_y[i] + 21, 200, 21, ORANGE_ARGB, switches[i], false);
    }
    // The About tab: right-aligned grey labels, black values.
    struct row {
        const char* name;
        const char* value;
    } static const about[] = {{"Name", "Zelvane Virtual Analog, 64-bit"},
                              {"Version", "0.1.0, built " __DATE__}};
    // Both columns go to the About text's own texture, 43 lines per row. The date in the version
    // is the day this source was compiled.
    for (int n = 0; n < 2; ++n) {
        SDL_Surface* s = make_surface(200, 21, 224, 224, 224, 255);
        if (s) {
            render_color_text_right(s, about[n].name, GREY_LABEL);
            upload(ABOUT_ROWS, 0, 43 * n, s);
            SDL_FreeSurface(s);
        }
        label(ABOUT_ROWS, 220, 43 * n, 648, 21, ABOUT_GREY, about[n].value, false);
    }
}

}  // namespace

// ---- the machine edits ----

int32_t machine_insert(int32_t* places, int32_t s, int32_t m)
{
    // A refused insert changes nothing. The selection returned is s in either case, as inserting
    // never moves it.
    if (s < FIRST_PLACE || s > LAST_PLACE || m < 0 || m >= NMODULE_SPECS || places[s] == PLACE_PAIR)
        return s;
    if (m == ROW_1027) {
        // A 1027 needs two places, and the one after 13 is fixed.
        if (s == LAST_PLACE)
            return s;
        // The new second half covers the start of another 1027, whose own second half would be
        // left alone, so that place becomes row 0, the blank panel. Inserting at 4 with a 1027 at
        // 5 and 6 leaves the 1027 at 4 and 5 and a blank at 6.
        if (is_pair_start(places, s + 1))
            places[s + 2] = 0;
        places[s + 1] = PLACE_PAIR;
    } else if (is_pair_start(places, s)) {
        // The 1027 at s is replaced by a single module, so its second place becomes a blank panel.
        places[s + 1] = 0;
    }
    places[s] = m;
    return s;
}

int32_t machine_move_down(int32_t* places, int32_t s)
{
    // Place 13 is the last that can change, so nothing moves down from it, and a second half does
    // not move by itself.
    if (s < FIRST_PLACE || s >= LAST_PLACE || places[s] == PLACE_PAIR)
        return s;
    if (is_pair_start(places, s)) {
        if (s + 2 > LAST_PLACE)
            return s;  // a 1027 at 12 stays
        // Exchanging two 1027s would change nothing in the table, so just the selection moves on.
        if (is_pair_start(places, s + 2))
            return s + 2;
        // With a 1027 at 3 and 4 and another module at 5, that module goes to 3 and the 1027 to 4
        // and 5; the result is 4.
        const int32_t c = places[s + 2];
        places[s] = c;
        places[s + 1] = ROW_1027;
        places[s + 2] = PLACE_PAIR;
        return s + 1;
    }
    // A single module steps over the whole 1027: from 3, with the pair at 4 and 5, it lands at 5
    // and the pair moves up to 3 and 4.
    if (is_pair_start(places, s + 1)) {
        // The pair reaches into the fixed place 14, so it cannot be moved out of the way.
        if (s + 2 > LAST_PLACE)
            return s;
        const int32_t a = places[s];
        places[s] = ROW_1027;
        places[s + 1] = PLACE_PAIR;
        places[s + 2] = a;
        return s + 2;
    }
    if (s + 1 > LAST_PLACE || !is_single(places, s + 1))
        return s;
    std::swap(places[s], places[s + 1]);
    return s + 1;
}

int32_t machine_move_up(int32_t* places, int32_t s)
{
    if (s <= FIRST_PLACE || s > LAST_PLACE || places[s] == PLACE_PAIR)
        return s;
    const bool pair_above = places[s - 1] == PLACE_PAIR;  // a 1027 at s - 2
    if (is_pair_start(places, s)) {
        // Two 1027s in a row: just the selection moves up, unless the upper one starts at the
        // fixed place 0.
        if (pair_above)
            return s - 2 >= FIRST_PLACE ? s - 2 : s;
        if (s + 1 > LAST_PLACE)
            return s;  // a pair reaching the fixed last place stays
        // With a module at 3 and a 1027 at 4 and 5, the 1027 goes to 3 and 4 and the module to 5;
        // the result is 3.
        const int32_t c = places[s - 1];
        places[s - 1] = ROW_1027;
        places[s] = PLACE_PAIR;
        places[s + 1] = c;
        return s - 1;
    }
    if (pair_above) {
        // A 1027 starting at place 0 is fixed, so the module below it stays.
        if (s - 2 < FIRST_PLACE)
            return s;
        const int32_t a = places[s];
        places[s - 2] = a;
        places[s - 1] = ROW_1027;
        places[s] = PLACE_PAIR;
        return s - 2;
    }
    // The place above cannot be the start of a 1027, because s would then hold its second half, so
    // a plain swap is enough.
    std::swap(places[s], places[s - 1]);
    return s - 1;
}

// ---- the shell's operations ----

void machine_from_slots()
{
    // Places that get no module below, for type 0 or a type that is not in module_spec, keep this
    // value.
    for (int p = 0; p < MACHINE_PLACES; ++p)
        module_index[p] = PLACE_EMPTY;
    for (int p = 0; p < MACHINE_PLACES; ++p) {
        const int32_t type = module_types[p];
        if (type == 0) {
            continue;
        }
        int32_t row = -1;
        for (int r = 0; r < NMODULE_SPECS; ++r)
            if (module_spec[r].code == type)
                row = r;
        if (row < 0)
            continue;
        module_index[p] = row;
        // A 1027 also takes the following place; skipping that slot keeps whatever type it holds
        // from overwriting the pair mark.
        if (row == ROW_1027 && p + 1 < MACHINE_PLACES) {
            module_index[p + 1] = PLACE_PAIR;
            ++p;
        }
    }
}

void prefs_clear_module_types(vob*)
{
    // Begins a new layout: call this first, then prefs_add_module_type once per module in order.
    n_module_types = 0;
    for (int32_t& p : module_index)
        p = PLACE_EMPTY;
    // Place 1 is the first one that can be changed.
    if (ps)
        ps->machine.selected = 1;
}

void prefs_add_module_type(int32_t type)
{
    for (int r = 0; r < NMODULE_SPECS; ++r) {
        if (module_spec[r].code != type)
            continue;
        // Types are added per module, not per place: 1002, 1027 and 1005 fill places 0, 1 with 2,
        // and 3. A type not in module_spec takes no place, and modules beyond the last place are
        // dropped.
        if (n_module_types < MACHINE_PLACES)
            module_index[n_module_types++] = r;
        if (r == ROW_1027 && n_module_types < MACHINE_PLACES)
            module_index[n_module_types++] = PLACE_PAIR;
        return;
    }
}

void prefs_new_module_types(vob*, int32_t* types15)
{
    for (int p = 0; p < MACHINE_PLACES; ++p) {
        // A place whose value is not a row of module_spec gives 0, the code machine_from_slots
        // reads as no module.
        const int32_t row = module_index[p];
        types15[p] = row >= 0 && row < NMODULE_SPECS ? module_spec[row].code : 0;
    }
}

void make_prefs(vob* prefs, int audio_input, int audio_output, int buffer_code, int midi_input)
{
    if (!module_name_string)
        module_name_string = make_surface(374, ROW_H, 255, 255, 255, 255);
    if (!name_string)
        name_string = make_surface(254, ROW_H, 255, 255, 255, 255);
    if (!name_string_274)
        name_string_274 = make_surface(274, ROW_H, 255, 255, 255, 255);
    ps = new prefs_state{};
    ps->modules = {12, 12, 0, 0};
    ps->machine = {15, 15, 0, 1};
    ps->input = {5, 0, 0, audio_input};
    ps->output = {5, 0, 0, audio_output};
    ps->midi = {5, 0, 0, midi_input};
    // A buffer code of 9 selects row 2. In these lists the last value is the selected row.
    ps->buffer = {5, 0, 0, buffer_code - 7};
    ps->skins = {2, 0, 0, strcmp(get_skin(), "Vintage") == 0 ? 1 : 0};
    ps->focus = DEV_INPUT;
    prefs->width = PREFS_WIDTH;
    prefs->height = PREFS_HEIGHT;
    // Moves the middle of the window to the origin, which the projection below expects.
    matrix4x4Identity(camera);
    matrix4x4Translate(camera, -(float)PREFS_WIDTH / 2, -(float)PREFS_HEIGHT / 2, -1.0f);
    for (float& x : projection)
        x = 0.0f;
    // Maps window pixels to clip space with y downward: pixel 0, 0 ends at -1, +1, the upper left
    // corner.
    projection[0] = 2.0f / PREFS_WIDTH;
    projection[5] = -2.0f / PREFS_HEIGHT;
    // A depth range of 1 to 100: the camera's z of -1 gives 2/99 - 101/99 = -1, the near plane.
    projection[10] = -2.0f / 99.0f;
    projection[14] = -101.0f / 99.0f;
    projection[15] = 1.0f;
    matrix4x4Multiply(camproj, projection, camera);
    window_x = window_y = 100;
    // Remembered because open_prefs_req makes the preferences' own context current.
    SDL_Window* main_window = SDL_GL_GetCurrentWindow();
    SDL_GLContext main_context = SDL_GL_GetCurrentContext();
    open_prefs_req();
    for (int tab = 0; tab < 4; ++tab)
        build_tab(tab);
    // The settings behind these switches are variables shared with other code, so the switches are
    // set from them and not the other way round.
    child(2, GEN_TOOLTIPS)->state = tip_shown ? 1 : 0;
    child(2, GEN_ZOOMDIAL)->state = zoomdial ? 1 : 0;
    current_tab = 0;
    // Needs the tabs built, since the texts are written into textures found through their
    // children.
    draw_fixed_texts();
    fill_module_list();
    fill_machine_list();
    fill_device_lists();
    fill_buffer_list();
    fill_skin_list();
    restore_context(main_window, main_context);
}

void show_prefs_req(vob*)
{
    if (!ps)
        return;
    SDL_Window* main_window = SDL_GL_GetCurrentWindow();
    SDL_GLContext main_context = SDL_GL_GetCurrentContext();
    // Both settings may have changed while the window was closed.
    child(2, GEN_TOOLTIPS)->state = tip_shown ? 1 : 0;
    child(2, GEN_ZOOMDIAL)->state = zoomdial ? 1 : 0;
    // Call this just while prefs_window_shown answers 0: opening puts a new window in ps->window.
    open_prefs_req();
    fill_machine_list();
    // The devices may have changed since the last opening; the module, buffer and skin lists have
    // not and are left as drawn.
    fill_device_lists();
    restore_context(main_window, main_context);
}

int prefs_window_shown(vob*)
{
    return ps && ps->window ? 1 : 0;
}

void raise_prefs_window(vob*)
{
    if (ps && ps->window)
        SDL_RaiseWindow(ps->window);
}

void prefs_set_fullscreen(int on)
{
    // Before make_prefs there is no switch to hold the setting, so the call has no effect.
    if (vob* s = ps ? child(2, GEN_FULLSCREEN) : nullptr)
        s->state = on ? 1 : 0;
}

int prefs_get_fullscreen()
{
    const vob* s = ps ? child(2, GEN_FULLSCREEN) : nullptr;
    return s ? s->state : 0;
}

vob* prefs_focus_tab()
{
    // Not null even before make_prefs, as the four panels are global objects.
    return panels[current_tab];
}

void prefs_render(vob*)
{
    if (!ps || !ps->window || !ps->gl_context)
        return;
    // This context stays current on return, so the caller must select its own before drawing
    // anywhere else.
    SDL_GL_MakeCurrent(ps->window, static_cast<SDL_GLContext>(ps->gl_context));
    glViewport(0, 0, PREFS_WIDTH, PREFS_HEIGHT);
    set_camera_projection(camproj);
    render_vob(panels[current_tab], 0, 0);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    SDL_GL_SwapWindow(ps->window);
}

void prefs_scroll(vob* v, SDL_Event* e)
{
    // Just direct children of the devices panel scroll; the position in the child array then tells
    // which list the pointer is over.
    if (!ps || current_tab != 0 || !v || v->parent != &prefs_req || !prefs_req.children)
        return;
    const int i = (int)(v - prefs_req.children);
    int box;
    if (i >= DEV_OUTPUT && i <= DEV_OUTPUT + 2)
        box = DEV_OUTPUT;
    else if (i >= DEV_MIDI && i <= DEV_MIDI + 2)
        box = DEV_MIDI;
    else
        return;
    const list_view lv = view_of(0, box);
    vob* view = child(0, box);
    vob* track = child(0, box + 1);
    vob* knob = child(0, box + 2);
    if (lv.list->count < 6 || !view || !track || !knob)
        return;
    // The highest first row is count - 5, so the last five entries still fill the view. The test
    // above makes the count at least 6, which keeps the limits in order.
    lv.list->first = std::clamp(lv.list->first + e->wheel.y, 0, lv.list->count - 5);
    // The wheel moves by whole rows, so a part of a row left by dragging the knob is dropped.
    view->offset.v_offset = 0.0f;
    // Puts the knob where the new first row belongs: with a track of 104, 10 entries and first 5
    // it stands 51 + 1 pixels below the top of the track.
    knob->y = (int32_t)((float)(track->height - 2) * (float)lv.list->first / (float)lv.list->count) +
              track->y + 1;
    draw_list(lv);
}

void close_prefs_req(vob*, int32_t* audio_input, int32_t* audio_output, int32_t* buffer_code,
                     int32_t* midi_input)
{
    // Without a state the four results are left untouched, so the caller's values stand.
    if (!ps)
        return;
    if (ps->window) {
        // Asked before the window is destroyed, so that the next opening can use the position.
        SDL_GetWindowPosition(ps->window, &window_x, &window_y);
        window_y -= 24;
        SDL_Window* w = ps->window;
        // Forgotten before it is destroyed; ps, the context and the panels stay for the next
        // show_prefs_req.
        ps->window = nullptr;
        prefs_window_id = 0;
        SDL_DestroyWindow(w);
    }
    if (!using_jack) {
        free_audio_input_devices();
        free_audio_output_devices();
    }
    *audio_input = ps->input.selected;
    *audio_output = ps->output.selected;
    *buffer_code = ps->buffer.selected + 7;
    *midi_input = ps->midi.selected;
}

void free_prefs(vob*)
{
    if (!ps)
        return;
    if (ps->window)
        SDL_DestroyWindow(ps->window);
    prefs_window_id = 0;
    if (ps->gl_context)
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(ps->gl_context));
    // The panels become blank vobs again, so child finds nothing in them and make_prefs can build
    // them anew.
    for (vob* p : panels) {
        free_container(p);
        *p = vob{};
    }
    delete ps;
    ps = nullptr;
    // Set back to null so that a later make_prefs creates them again instead of using freed
    // surfaces.
    for (SDL_Surface** s : {&module_name_string, &name_string, &name_string_274}) {
        if (*s)
            SDL_FreeSurface(*s);
        *s = nullptr;
    }
}

int prefs_engage(void*, int action, SDL_Event* e)
{
    if (action != ENGAGE_KEY || !e || e->type != SDL_KEYDOWN || !ps)
        return 0;
    // The current tab decides, not the vob that was given the key. The About tab has no keys.
    if (current_tab == 0)
        devices_key(e);
    else if (current_tab == 1)
        modules_key(e);
    else if (current_tab == 2)
        general_key(e);
    return 0;
}

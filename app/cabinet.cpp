/*
 * Builds, rebuilds, saves and frees the machine on screen: one container whose children are, in
 * order, the background, the 16 module slots and the four jack panels. Slot numbers become child
 * numbers through modules_begin, so that order must hold. build_cabinet sets everything up from
 * module_types; later changes go through two rebuilds, which keep most modules whose type has not
 * changed. modules, jacks, keyboard and module_focus point into what the children own, so
 * free_module clears them before the module goes. A patch is read into patch_types before the
 * playing machine is touched.
 */
#include "app/cabinet.h"

#include <SDL2/SDL_log.h>

#include <algorithm>
#include <cstring>

#include "app/bridge.h"
#include "app/wires.h"
#include "engine/engine.h"
#include "engine/wiring.h"
#include "gui/display.h"
#include "gui/script_hooks.h"
#include "gui/vobs.h"
#include "io/midi.h"
#include "modules/m1001.h"
#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "modules/m1004t.h"
#include "modules/m1005.h"
#include "modules/m1006.h"
#include "modules/m1016.h"
#include "modules/m1027.h"
#include "modules/m1033.h"
#include "modules/m1036.h"
#include "modules/m1046.h"
#include "modules/m1047.h"
#include "modules/m1050.h"
#include "modules/m1102.h"
#include "modules/m3001.h"

// The settings arrays below have SLOT_SETTINGS entries, and fill_settings_record clears
// SETTINGS_RECORD of them; a smaller array would be written past its end.
static_assert(SLOT_SETTINGS >= SETTINGS_RECORD);

vob cabinet{};
vob shadows{};
vob jack{};
// The number of background children. Children count from 1, so slot j is child modules_begin + 1 +
// j: with 3 background children slot 0 is child 4 and slot 15 is child 19.
int modules_begin = 0;
int32_t load_flags[NSLOTS];
int32_t patch_types[NSLOTS];
// These three hooks may stay null; each is tested before it is called.
void (*machine_list_clear)() = nullptr;
void (*machine_list_add)(int32_t type) = nullptr;
void (*cabinet_close_req)() = nullptr;
display* cabinet_display = nullptr;

namespace {

constexpr int ROW_Y = 128;
constexpr int POWER_X = 5504;
constexpr int KEYBOARD_Y = 2816;
constexpr float START_VOLUME = 0.08f;

struct module_type_row {
    int32_t type;
    void (*make)(vob*);
    void (*free)(vob*);
};

const module_type_row module_table[] = {
    {1001, make_m1001, free_m1001},   {1002, make_m1002, free_m1002},
    {1004, make_m1004t, free_m1004t}, {10042, make_m1004p, free_m1004p},
    {1005, make_m1005, free_m1005},   {1006, make_m1006, free_m1006},
    {1016, make_m1016, free_m1016},   {1027, make_m1027, free_m1027},
    {1033, make_m1033, free_m1033},   {1036, make_m1036, free_m1036},
    {1046, make_m1046, free_m1046},   {1047, make_m1047, free_m1047},
    {1050, make_m1050, free_m1050},   {1102, make_m1102, free_m1102},
    {3001, make_m3001, free_m3001},
};

const module_type_row* row_of(int32_t type)
{
    for (const module_type_row& r : module_table)
        if (r.type == type)
            return &r;
    return nullptr;
}

struct jack_panel_place {
    const char* file;
    int x, y;
};
const jack_panel_place jack_panel_places[NJACKPANELS] = {
    {"jacks-top-left.txt", 128, 128},
    {"jacks-low-left.txt", 128, 1920},
    {"jacks-top-right.txt", 5504, 128},
    {"jacks-low-right.txt", 5504, 1920},
};

void clear_machine_list()
{
    if (machine_list_clear)
        machine_list_clear();
}

void add_to_machine_list(int32_t type)
{
    if (machine_list_add)
        machine_list_add(type);
}

// The 1002 and the 3001 have places of their own and leave the cursor.
void advance(int32_t type, int* cursor)
{
    if (type != POWER_TYPE && type != KEYBOARD_TYPE)
        *cursor += COLUMN_WIDTH;
}

// The reverse of slot_child: with modules_begin 3, child 4 gives slot 0 and child 19 gives slot
// 15, while background children and the jack panels from child 20 on give -1.
int slot_of_child(int child)
{
    const int j = child - modules_begin - 1;
    return j >= 0 && j < NSLOTS ? j : -1;
}

// Child c as an empty slot: not drawn, not hit, no module.
void make_empty_slot(int c, int* cursor)
{
    // The child is overwritten without being freed, so anything it owned must be gone already;
    // rebuild_slot calls free_module first.
    vob* child = &cabinet.children[c];
    *child = vob{};
    cabinet.index_list[c] = 0;
    const int j = slot_of_child(c);
    if (j >= 0)
        modules[j] = nullptr;
    *cursor += COLUMN_WIDTH;
}

// The types a machine can be built from: an unknown type or a keyboard
// outside the last slot becomes an empty slot (logged), the slot after a
// 1027 is empty, a 1027 without a free slot after it is left out, and the
// last slot holds the keyboard.
void sanitize_types(int32_t* types)
{
    // Goes upwards, so each test sees the slot before it already settled: 1027, 1027, 1005 becomes
    // 1027, 0, 1005, because the second 1027 is gone by the time the 1005 is looked at.
    for (int j = 0; j < NSLOTS - 1; ++j) {
        if (types[j] != 0 && (!known_module_type(types[j]) || types[j] == KEYBOARD_TYPE)) {
            SDL_Log("*** slot %d: no module of type %d, left empty ***", j + 1, types[j]);
            types[j] = 0;
        }
        if (j > 0 && types[j - 1] == SEQUENCER_TYPE && types[j] != 0) {
            SDL_Log("*** slot %d: taken by the 1027 before it, left empty ***", j + 1);
            types[j] = 0;
        }
        // True for j = 14 only: the second column would be slot 15, which belongs to the keyboard.
        if (types[j] == SEQUENCER_TYPE && j + 1 >= NSLOTS - 1) {
            SDL_Log("*** slot %d: a 1027 needs two slots, left empty ***", j + 1);
            types[j] = 0;
        }
    }
    // Set without a look at what was there, so a machine always ends with the keyboard.
    types[NSLOTS - 1] = KEYBOARD_TYPE;
}

// The module of slot j takes its settings from the loaded patch (flag 1) or
// its defaults; blank panels and empty slots have none.
void settle_module(int j, int32_t type)
{
    if (type == 0 || type == BLANK_TYPE || !modules[j])
        return;
    settings_slot slots[SLOT_SETTINGS] = {};
    // Only the value 1 asks for the patch's settings; anything else counts as 0.
    int flag = load_flags[j] == 1 ? 1 : 0;
    if (flag) {
        // What the patch lacks stays as the module has it; a slot the
        // script cannot give gets the module's defaults.
        fill_settings_record(modules[j], slots);
        // The script counts slots from 1, so slot 0 is asked for as 1. On any code but BRIDGE_OK
        // the flag drops to 0, and update_module then runs the module's init and ignores the
        // array.
        if (load_module_settings(type, j + 1, slots) != BRIDGE_OK)
            flag = 0;
    }
    update_module(j, flag, slots);
}

// A module's jacks leave the jack table with their wires.
void unplug_module_jacks(int j, vob* face)
{
    if (j < 0 || !face->children)
        return;
    // Child 0 is not used and the highest valid index is capacity - 1, so a count beyond the array
    // is cut to that; a capacity of 0 gives 0 and the loop does not run.
    const uint32_t last = std::min(face->count, face->capacity > 0 ? face->capacity - 1 : 0);
    for (uint32_t i = 1; i <= last; ++i) {
        vob* g = &face->children[i];
        // Compares the pointer too, so an entry that already belongs to another jack keeps its
        // wire.
        if (g->kind == VOB_JACK && jacks[j] == g) {
            remove_wire(j);
            set_specific_jack(j, nullptr);
        }
    }
}

// With no I/O control left, the output level goes back to its start value,
// as the overload lamp goes back to the placeholder.
void volume_after_freeing_io()
{
    // free_module has taken the freed module out of the table by now, so a 1102 found here is
    // another one and the level stays.
    for (int j = 0; j < NSLOTS; ++j)
        if (modules[j] && modules[j]->kind == KIND_1102)
            return;
    io.volume = START_VOLUME;
}

// Counts of the cabinet: how many children the background may take so that
// the 16 slots and the four jack panels still fit.
constexpr uint32_t MAX_BACKGROUND = CABINET_CAPACITY - 1 - NSLOTS - NJACKPANELS;

}  // namespace

bool known_module_type(int32_t type) { return row_of(type) != nullptr; }

vob* slot_child(int j)
{
    if (!cabinet.children || j < 0 || j >= NSLOTS)
        return nullptr;
    return &cabinet.children[modules_begin + 1 + j];
}

// ---- building ----

void make_cabinet()
{
    cabinet = vob{};
    make_container(&cabinet, CABINET_CAPACITY, CABINET_BACKGROUND);
    cabinet.x = 0;
    cabinet.y = 0;
    cabinet.width = (int32_t)CABINET_WIDTH;
    cabinet.height = (int32_t)CABINET_HEIGHT;
    layout_container(&cabinet, "m2515.txt");
    // Slots and jack panels are appended behind count, so a background layout that is too long
    // would leave no room for them.
    if (cabinet.count > MAX_BACKGROUND) {
        SDL_Log("*** cabinet: %u background children, room for %u ***", cabinet.count, MAX_BACKGROUND);
        cabinet.count = MAX_BACKGROUND;
    }
    prepare_children(&cabinet, false);
    cabinet.visible = 1;
    // Must be read after the cut above and before the first slot is appended, since every slot
    // number is worked out from it.
    modules_begin = (int)cabinet.count;
}

void make_shadows()
{
    shadows = vob{};
    make_container(&shadows, SHADOWS_CAPACITY, SHADOWS_COUNT);
    shadows.x = 128;
    shadows.y = 128;
    shadows.width = 5760;
    shadows.height = 3360;
    layout_container(&shadows, "shadows.txt");
    // Set again after the layout, so the shadows have a fixed count whatever the layout left
    // there.
    shadows.count = SHADOWS_COUNT;
    prepare_children(&shadows, false);
    shadows.visible = 1;
}

void make_free_plug()
{
    jack = vob{};
    if (script_hooks.layout_vob)
        script_hooks.layout_vob(&jack, "jack.txt");
    // Cleared after the layout has run, so nothing it set here stays: the free plug is a single
    // jack without children or parent. make_vob comes last and sees the final kind.
    jack.index_list = nullptr;
    jack.children = nullptr;
    jack.parent = nullptr;
    jack.count = 0;
    jack.capacity = 0;
    jack.kind = VOB_JACK;
    make_vob(&jack);
}

void make_jackpanel(vob* v)
{
    make_container(v, JACKPANEL_CAPACITY, JACKPANEL_COUNT);
}

void free_jackpanel(vob* v)
{
    // Its jacks leave the table with it.
    for (uint32_t i = 1; v->children && i < v->capacity; ++i)
        for (int n = NSLOTS; n < NJACKS; ++n)
            if (jacks[n] == &v->children[i])
                jacks[n] = nullptr;
    // The children go only now, after the table entries that point at them are cleared. Entries
    // below NSLOTS belong to modules and are not searched.
    free_container(v);
}

void make_jack_panels()
{
    set_jacks(15);
    for (int p = 0; p < NJACKPANELS; ++p) {
        // The new child gets index count + 1, which must stay below capacity: with a capacity of
        // 30, child 29 is the last that can be added.
        if (cabinet.count + 1 >= cabinet.capacity)
            return;
        const uint32_t c = ++cabinet.count;
        vob* panel = &cabinet.children[c];
        *panel = vob{};
        cabinet.index_list[c] = (int32_t)c;
        make_jackpanel(panel);
        layout_container(panel, jack_panel_places[p].file);
        panel->id = (uint32_t)(JACKPANEL_FIRST_ID + p);  // free_module finds it by this
        panel->parent = &cabinet;
        panel->x = jack_panel_places[p].x;
        panel->y = jack_panel_places[p].y;
        prepare_children(panel, false);
        panel->visible = 1;
        // set_jack is given no number, so the order of the panels in their table and of the jacks
        // in each layout decides the order in which they are registered.
        for (uint32_t i = 1; i <= panel->count; ++i)
            if (panel->children[i].kind == VOB_JACK)
                set_jack(&panel->children[i]);
    }
}

// Appends a module as child count + 1 and gives it slot number nmodules. The two must stay in
// step, so a caller that remakes a slot in the middle sets both first, as rebuild_slot does.
void make_module(int32_t type, int* cursor)
{
    if (cabinet.count + 1 >= cabinet.capacity)
        return;
    const uint32_t c = ++cabinet.count;
    const int j = nmodules;
    vob* child = &cabinet.children[c];
    *child = vob{};
    cabinet.index_list[c] = (int32_t)c;
    child->parent = &cabinet;
    child->visible = 1;
    child->kind = VOB_PANEL;

    const module_type_row* row = row_of(type);
    if (!row) {
        // Nothing to make: the slot stays empty.
        SDL_Log("*** slot %d: no module of type %d, left empty ***", j + 1, type);
        // The empty slot still takes a column and a number, so the modules after it keep their
        // places.
        make_empty_slot((int)c, cursor);
        if (j >= 0 && j < NSLOTS)
            ++nmodules;
        return;
    }
    // The fields below are set after the maker and the layout have run, so they hold whatever
    // those two wrote. The module pointer can only be read from here on, as the child was cleared
    // above.
    row->make(child);
    layout_container_module(child, type);
    child->id = (uint32_t)type;  // free_module and the rebuilds go by it
    child->parent = &cabinet;
    child->visible = 1;
    module_state* m = child->panel.module;
    if (type == POWER_TYPE) {
        child->x = POWER_X;
        child->y = ROW_Y;
    } else if (type == KEYBOARD_TYPE) {
        child->x = 0;
        child->y = KEYBOARD_Y;
        keyboard = m;
    } else {
        // Uses the cursor before advance moves it, so the first module stands at COLUMN_X.
        child->x = *cursor;
        child->y = ROW_Y;
    }
    advance(type, cursor);
    prepare_children(child, true);
    const uint32_t last = std::min(child->count, child->capacity > 0 ? child->capacity - 1 : 0);
    for (uint32_t i = 1; i <= last; ++i) {
        vob* g = &child->children[i];
        if (g->kind != VOB_JACK)
            continue;
        // Jack numbers below NSLOTS are the module slots' own, so the slot number serves for the
        // table entry and the bus alike; the panels' jacks come after them.
        set_specific_jack(j, g);
        g->jack.jack_bus = request_bus(j);
    }
    if (j >= 0 && j < NSLOTS) {
        modules[j] = m;
        ++nmodules;
    }
}

// Takes a child number, not a slot number. The id tells jack panels from modules, and a module
// child already freed has kind VOB_NONE and is passed over.
void free_module(int child)
{
    if (!cabinet.children || child < 1 || child >= (int)cabinet.capacity)
        return;
    vob* c = &cabinet.children[child];
    const int32_t id = (int32_t)c->id;
    if (id >= JACKPANEL_FIRST_ID && id < JACKPANEL_FIRST_ID + NJACKPANELS) {
        free_jackpanel(c);
        c->kind = VOB_NONE;
        return;
    }
    const module_type_row* row = row_of(id);
    if (!row || c->kind != VOB_PANEL)
        return;
    module_state* m = c->panel.module;
    const int j = slot_of_child(child);
    unplug_module_jacks(j, c);
    // Clears the entry only while it still names this module. This and the two pointers below must
    // go before the module is freed, or they would lead to freed memory.
    if (j >= 0 && modules[j] == m)
        modules[j] = nullptr;
    if (module_focus == m)
        module_focus = nullptr;
    if (keyboard == m)
        keyboard = nullptr;
    // Read now because m is gone after the call to free; the volume is looked at only afterwards.
    const bool io_control = m && m->kind == KIND_1102;
    row->free(c);
    c->kind = VOB_NONE;
    if (io_control)
        volume_after_freeing_io();
}

void update_module(int slot, int flag, settings_slot* slots)
{
    if (slot < 0 || slot >= NSLOTS || !modules[slot])
        return;
    module_state* m = modules[slot];
    // Comes first in both cases, so settings or defaults are applied to fresh banks. It takes the
    // module, while the other operations take its face.
    if (m->ops.init_banks)
        m->ops.init_banks(m);
    if (flag) {
        if (m->ops.load_settings)
            m->ops.load_settings(m->face, slots);
    } else if (m->ops.init) {
        m->ops.init(m->face);
    }
}

void build_cabinet()
{
    // The order is fixed: make_cabinet sets modules_begin, build_slots appends the 16 slots right
    // behind the background, and the jack panels follow. Panels made earlier would sit where
    // slot_child looks for modules.
    set_jacks(0);
    make_cabinet();
    make_shadows();
    make_free_plug();
    build_slots();
    make_jack_panels();
}

void build_slots()
{
    midi_slots_held held;
    // Corrects module_types itself, so the settling pass and a later save see the types that were
    // really built.
    sanitize_types(module_types);
    int cursor = COLUMN_X;
    nmodules = 0;
    clear_machine_list();
    for (int j = 0; j < NSLOTS; ++j) {
        const int32_t type = module_types[j];
        if (type != 0) {
            make_module(type, &cursor);
            add_to_machine_list(type);
        } else if (cabinet.count + 1 < cabinet.capacity) {
            const int c = (int)++cabinet.count;
            make_empty_slot(c, &cursor);
            ++nmodules;
        }
    }
    // A second pass, so a module gets its settings when all the others exist.
    for (int j = 0; j < NSLOTS; ++j)
        settle_module(j, module_types[j]);
}

// ---- rebuilds ----

namespace {

// Slot j becomes `type`: a module of that type already there is kept
// (except a 1047, always made anew by a patch load); anything else is freed
// and the new module made at the cursor. A patch load (`by_patch`) also
// refills the preferences' machine list; the preferences' own rebuild takes
// its types from that list and leaves it. Returns whether the slot holds a
// new module.
bool rebuild_slot(int j, int32_t type, int* cursor, bool by_patch)
{
    const int c = modules_begin + 1 + j;
    vob* child = &cabinet.children[c];
    if (child->kind != VOB_NONE && (int32_t)child->id == type && type != 0 &&
        !(by_patch && type == FILTER_TYPE)) {
        if (by_patch)
            add_to_machine_list(type);
        // A kept module is counted and moves the cursor like a new one; otherwise the next
        // make_module would take the wrong slot number and column.
        modules[j] = child->panel.module;
        if (type == KEYBOARD_TYPE)
            keyboard = modules[j];
        ++nmodules;
        advance(type, cursor);
        return false;
    }
    if (child->kind != VOB_NONE)
        free_module(c);
    child->kind = VOB_NONE;
    if (type != 0) {
        // make_module appends at count + 1, so count is set back to land on this child: with
        // modules_begin 3, slot 2 is child 6 and count becomes 5. The callers put the real count
        // back after their loop.
        cabinet.count = (uint32_t)(c - 1);
        make_module(type, cursor);
        if (by_patch)
            add_to_machine_list(type);
    } else {
        make_empty_slot(c, cursor);
        ++nmodules;
    }
    child->id = (uint32_t)type;
    return type != 0;
}

}  // namespace

void rebuild_slots_by_patch()
{
    midi_slots_held held;
    sanitize_types(patch_types);
    module_focus = nullptr;
    int cursor = COLUMN_X;
    nmodules = 0;
    clear_machine_list();
    // Remaking slots leaves count at the last one made, which would cut off the jack panels behind
    // them: 3 background children, 16 slots and 4 panels make 23, but remaking slot 15 leaves 19.
    const uint32_t count = cabinet.count;
    for (int j = 0; j < NSLOTS; ++j) {
        const int32_t type = patch_types[j];
        rebuild_slot(j, type, &cursor, true);
        module_types[j] = type;
        // Every slot is settled, kept modules too, since the patch brings its own settings for
        // them.
        settle_module(j, type);
    }
    cabinet.count = count;
}

void rebuild_slots_by_prefs(const int32_t* new_types)
{
    midi_slots_held held;
    int32_t types[NSLOTS];
    // Works on a copy: the caller's list is const and sanitize_types changes what it is given.
    std::copy(new_types, new_types + NSLOTS, types);
    sanitize_types(types);
    module_focus = nullptr;
    int cursor = COLUMN_X;
    nmodules = 0;
    const uint32_t count = cabinet.count;
    for (int j = 0; j < NSLOTS; ++j) {
        const int32_t type = types[j];
        // Only new modules get their defaults; a kept one goes on with its present settings, and
        // load_flags plays no part here.
        if (rebuild_slot(j, type, &cursor, false) && type != BLANK_TYPE && modules[j]) {
            module_state* m = modules[j];
            if (m->ops.init_banks)
                m->ops.init_banks(m);
            if (m->ops.init)
                m->ops.init(m->face);
        }
        module_types[j] = type;
    }
    cabinet.count = count;
}

// ---- patches ----

bool do_save_patch(const char* path)
{
    clear_patch();
    // save_module_settings is given no slot number, so the calls must come in slot order. The
    // second column of a 1027 adds no entry, while any other slot without a module is saved as
    // type 0.
    for (int j = 0; j < NSLOTS; ++j) {
        if (j > 0 && module_types[j - 1] == SEQUENCER_TYPE && module_types[j] == 0)
            continue;  // the 1027's second column
        settings_slot slots[SLOT_SETTINGS] = {};
        module_state* m = modules[j];
        if (m)
            fill_settings_record(m, slots);
        save_module_settings(m ? module_types[j] : 0, slots);
    }
    int32_t codes[NWIRE_CODES] = {};
    const int count = collect_wire_codes(codes);
    if (count > 0)
        save_wires(codes, count);
    return save_patch(path) == BRIDGE_OK;
}

module_state* first_power_supply()
{
    // nmodules may be used as a bound, but the table has only NSLOTS entries, so both are tested.
    for (int j = 0; j < nmodules && j < NSLOTS; ++j)
        if (modules[j] && modules[j]->kind == KIND_1002)
            return modules[j];
    return nullptr;
}

bool req_load_patch(const char* path, int flag)
{
    // Read the patch first: a load that fails, or gives no modules, keeps
    // the machine that is playing.
    std::fill(patch_types, patch_types + NSLOTS, 0);
    std::fill(load_flags, load_flags + NSLOTS, 0);
    // Points the record at patch_types for the length of the load, because load_patch clears the
    // arrays before it reads; module_types must go on describing the machine that is playing.
    Zelvane_settings.slot_types = patch_types;
    Zelvane_settings.slot_flags = load_flags;
    clear_patch();
    const int code = load_patch(path, &Zelvane_settings, flag);
    // Put back before the result is looked at, so both ways out leave the record at the running
    // types.
    Zelvane_settings.slot_types = module_types;
    // The last slot is left out because it always holds the keyboard: a patch with nothing else
    // counts as having no modules.
    const bool some_types = std::any_of(patch_types, patch_types + NSLOTS - 1, [](int32_t t) { return t != 0; });
    if (code != BRIDGE_OK || !some_types) {
        // The requester stays open for another choice; the caller tells why.
        SDL_Log("*** patch \"%s\" could not be loaded; the cabinet stays as it is ***", path ? path : "");
        return false;
    }

    if (audioOn.load() != AUDIO_OFF) {
        // The fade carries the sound; then the modules are powered down.
        stop_audio();
        for (int j = 0; j < nmodules && j < NSLOTS; ++j)
            if (modules[j] && modules[j]->kind == KIND_1002 && modules[j]->ops.power_off)
                modules[j]->ops.power_off(modules[j]);
    }
    // The old wires go while their modules still exist; the new ones are set after the rebuild,
    // when their jacks are in the table.
    reset_wires();
    rebuild_slots_by_patch();
    set_wires();
    if (cabinet_close_req)
        cabinet_close_req();
    if (cabinet_display)
        calc_wire_lines(cabinet_display);
    module_state* power = first_power_supply();
    // Sound comes back only if the first 1002 of the new machine is running. start_audio comes
    // last, when power and wires are in place.
    if (power && power->running) {
        power->ops.power_on(power);
        reset_adds();
        add_wires();
        start_audio();
    }
    return true;
}

void free_cabinet()
{
    midi_slots_held held;
    // The modules are freed one by one before the container, because their faces are its children.
    // After a cabinet that was not built or is already freed, null children end the loop at once.
    for (uint32_t c = 1; cabinet.children && c <= cabinet.count && c < cabinet.capacity; ++c)
        if (cabinet.children[c].kind == VOB_PANEL)
            free_module((int)c);
    free_container(&cabinet);
    free_container(&shadows);
    std::fill(modules, modules + NSLOTS, nullptr);
    nmodules = 0;
    keyboard = nullptr;
    module_focus = nullptr;
}

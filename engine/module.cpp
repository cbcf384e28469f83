/*
 * Builds and frees a module's child records and settings banks, moves panel settings in and out of
 * those banks, and turns pointer moves on matrix columns into bus codes. init_module has to run
 * before make_matrix_column, because it creates the child array and links the record to the face.
 * A click or drag finds its column's id from the column's place in that array, then sets the knob
 * offset and writes bus_code. The set_*_connection functions go the other way, from a code to a
 * knob position. Storing and recalling both depend on current_bank, which they read but leave for
 * their callers to change.
 */
#include "engine/module.h"

#include "engine/engine.h"

#include <SDL2/SDL_events.h>

#include <cmath>
#include <cstring>
#include <functional>

// Rows must stay in KIND_ order, since the table is indexed by kind; type codes are found by
// scanning instead, so 10042 leads to row 3.
const module_kind_info module_kinds[NKINDS] = {
    {KIND_1001, 1001, "Blank Panel", 2, false},
    {KIND_1002, 1002, "Power Supply", 6, false},
    {KIND_1004T, 1004, "T Oscillator", 36, true},
    {KIND_1004P, 10042, "P Oscillator", 37, true},
    {KIND_1005, 1005, "ModAmp", 31, true},
    {KIND_1006, 1006, "FiltAmp", 34, true},
    {KIND_1016, 1016, "Dual Noise/Random Voltage", 36, true},
    {KIND_1027, 1027, "Clocked Sequential Control", 72, true},
    {KIND_1033, 1033, "Dual Envelope Generator", 38, true},
    {KIND_1036, 1036, "Sample&Hold/Random Voltage", 39, true},
    {KIND_1046, 1046, "Quad Envelope Generator", 48, true},
    {KIND_1047, 1047, "Multimode Filter/Resonator", 38, true},
    {KIND_1050, 1050, "Mix-Sequencer", 52, true},
    {KIND_1102, 1102, "I/O Control", 4, false},
    {KIND_3001, 3001, "keyboard", 30, true},
};

const module_kind_info* module_kind_of_type(int32_t type_code)
{
    for (const module_kind_info& k : module_kinds)
        if (k.type_code == type_code)
            return &k;
    return nullptr;
}

module_state* modules[NSLOTS];
int nmodules = 0;
int32_t module_types[NSLOTS];
module_state* module_focus = nullptr;
module_state* keyboard = nullptr;
int current_bank = 1;

void no_tick(module_state*) {}

// The overloads share one name so that the pointer type of a module_ops slot picks the matching
// one.
void dummy_func() {}
void dummy_func(vob*) {}
void dummy_func(module_state*) {}
void dummy_func(vob*, settings_slot*) {}
void dummy_func(module_state*, int) {}

void init_module(module_state* m, vob* face)
{
    const uint32_t cap = face->capacity;
    // One zeroed block holds the six banks end to end, so bank k starts at slot k * cap and only
    // banks[0] may be passed to delete[].
    settings_slot* buf = new settings_slot[(size_t)NBANKS * cap]();
    for (int k = 0; k < NBANKS; ++k)
        m->banks[k] = buf + (size_t)k * cap;
    for (int i = 0; i < NCOLUMN_IDS; ++i)
        m->bus_code[i] = 0;
    m->running = 0;
    m->last_touched = 0;
    m->matrix_columns = 0;
    m->face = face;
    face->panel.module = m;
    face->index_list = new int32_t[cap]();
    for (uint32_t i = 1; i < cap; ++i)
        face->index_list[i] = (int32_t)i;
    face->children = new vob[cap]();
    // Record 0 is not counted: a capacity of 36 gives 35 controls, with ids 1..35.
    face->count = cap > 0 ? cap - 1 : 0;
}

void cleanup_module(vob* face)
{
    module_state* m = face->panel.module;
    if (m) {
        // Columns go first because their pin arrays hang from records in face->children, which is
        // deleted below.
        for (int id = 1; id < NCOLUMN_IDS; ++id)
            if (m->matrix_columns & (1u << id))
                free_matrix_column(face, id);
        m->matrix_columns = 0;
        delete[] m->banks[0];
        for (settings_slot*& b : m->banks)
            b = nullptr;
    }
    delete[] face->index_list;
    delete[] face->children;
    face->index_list = nullptr;
    face->children = nullptr;
    face->count = 0;
    face->panel.module = nullptr;
}

// ---- banks ----

static bool has_banks(const module_state* m)
{
    return m && m->face && m->banks[0] && m->ops.save_settings && m->ops.load_settings;
}

// Fills each bank, scratch included, with the present panel, so recalling a bank that was never
// stored loads these settings rather than zeros.
void init_banks(module_state* m)
{
    if (!has_banks(m))
        return;
    for (int k = 0; k < NBANKS; ++k)
        m->ops.save_settings(m->face, m->banks[k]);
}

static void copy_bank(module_state* m, int to, int from)
{
    std::memcpy(m->banks[to], m->banks[from], sizeof(settings_slot) * m->face->capacity);
}

// Pushes banks 1..4 down one place, dropping the old bank 5, and leaves the live panel in bank 1.
// With bank 1 current, the panel is saved before the shift, so banks 1 and 2 end up equal. With
// another bank current, the old bank 1 moves to 2 first, and the current bank does not receive the
// panel's edits before the shift.
void store_settings(module_state* m)
{
    if (!has_banks(m))
        return;
    if (current_bank == 1)
        m->ops.save_settings(m->face, m->banks[1]);
    // Copying runs from the highest bank down; the reverse order would spread bank 1 over the
    // others.
    copy_bank(m, 5, 4);
    copy_bank(m, 4, 3);
    copy_bank(m, 3, 2);
    copy_bank(m, 2, 1);
    if (current_bank != 1)
        m->ops.save_settings(m->face, m->banks[1]);
}

void recall_settings(module_state* m, int n)
{
    if (!has_banks(m) || n < 1 || n >= NBANKS || current_bank < 1 || current_bank >= NBANKS)
        return;
    // Switching banks keeps the panel's edits in the bank being left.
    if (n != current_bank) {
        m->ops.save_settings(m->face, m->banks[current_bank]);
        m->ops.load_settings(m->face, m->banks[n]);
    } else {
        // Recalling the current bank swaps it with the panel by way of scratch bank 0, so a second
        // recall brings the edits back. The copy must precede the save, which overwrites bank n.
        copy_bank(m, 0, n);
        m->ops.save_settings(m->face, m->banks[n]);
        m->ops.load_settings(m->face, m->banks[0]);
    }
}

// ---- matrix switch ----
//
// Knob offsets below the pin's home: codes 1..10 (21..30) at 0, 25, ..., 225;
// the neutral gap (code 0) at 268; codes 11..20 (31..40) at 316, ..., 541.

namespace {

constexpr int KNOB_NEUTRAL = 268;

bool is_upper_code(int64_t code) { return code >= 1 && code <= 20; }
bool is_low_code(int64_t code) { return code >= 21 && code <= 40; }

vob* column_of(vob* face, int id)
{
    if (!face || !face->children || id < 1 || id >= NCOLUMN_IDS || (uint32_t)id >= face->capacity)
        return nullptr;
    return &face->children[id];
}

vob* pin_of(vob* column)
{
    if (!column || !column->children || column->capacity < 2)
        return nullptr;
    return &column->children[1];
}

// Control id of a column: its index among its face's children.
int column_id(vob* column, vob** face_out)
{
    vob* face = column ? column->parent : nullptr;
    *face_out = face;
    // std::less gives a total order even for pointers into different arrays, where the built-in <
    // does not.
    std::less<const vob*> before;
    if (!face || !face->children || before(column, face->children) ||
        !before(column, face->children + face->capacity))
        return 0;
    int id = (int)(column - face->children);
    return id >= 1 && id < NCOLUMN_IDS ? id : 0;
}

void store_code(vob* face, int id, int code)
{
    module_state* m = face ? face->panel.module : nullptr;
    if (m && id >= 1 && id < NCOLUMN_IDS) {
        bus_codes_moving();
        m->bus_code[id] = code;
    }
}

// Position the knob for a code; common to upper and lower columns.
void set_connection(vob* face, int id, int code, int position)
{
    if (id < 1 || id >= NCOLUMN_IDS)
        return;
    // A column without a pin still gets its code stored; only the knob movement is skipped.
    vob* pin = pin_of(column_of(face, id));
    if (pin) {
        pin->pin.travel_pos = (int)(float)position;
        pin->y = pin->pin.travel_pos + pin->pin.home_y;
    }
    store_code(face, id, code);
}

// A click on a column at y (in the column's coordinates).
void column_click(vob* column, int y, bool lower)
{
    vob* face;
    int id = column_id(column, &face);
    vob* pin = pin_of(column);
    if (!id || !pin)
        return;
    if (y > pin->pin.travel_length)
        y = pin->pin.travel_length;
    if (y < 0)
        y = 0;
    // On an upper column, y = 60 gives k = 2, code 3 and offset 50; y = 400 gives k = 3, code 14
    // and offset 391. From 250 to 316 the click lands in the neutral gap.
    const float fy = (float)y;
    int code, pos;
    if (fy < 250.0f) {
        int k = (int)(fy / 25.0f);
        code = k + 1;
        pos = 25 * k;
    } else if (fy > 316.0f) {
        int k = (int)((fy - 314.0f) / 25.0f);
        code = k + 11;
        pos = 25 * k + 316;
    } else {
        code = 0;
        pos = KNOB_NEUTRAL;
    }
    // Lower columns use the same geometry with codes 20 higher, but share 0 as neutral.
    if (lower && code != 0)
        code += 20;
    pin->pin.travel_pos = pos;
    pin->y = pos + pin->pin.home_y;
    store_code(face, id, code);
}

// A relative vertical motion of a held knob.
void knob_drag(vob* pin, int yrel, bool lower)
{
    vob* column = pin->parent;
    vob* face;
    int id = column_id(column, &face);
    if (!id)
        return;
    const int home = pin->pin.home_y;
    const int length = pin->pin.travel_length;
    // While held, the pin follows the pointer freely in y, and travel_pos holds the place it will
    // take on release.
    pin->y += yrel;
    int code;
    if (pin->y < home) {
        pin->y = home;
        pin->pin.travel_pos = 0;
        code = 1;
    } else {
        if (pin->y > home + length)
            pin->y = home + length;
        const int d = pin->y - home;
        pin->pin.travel_pos = d;
        const float fd = (float)d;
        // Adding 12 rounds to about the nearest stop: d = 60 gives k = 2, code 3, and travel_pos
        // 50. The limit of 238 keeps k at 9 or less, as 238 + 12 would already reach 10.
        if (fd < 238.0f) {
            int k = (int)((fd + 12.0f) / 25.0f);
            code = k + 1;
            pin->pin.travel_pos = 25 * k;
        } else if (fd > 302.0f) {
            // The boundary between codes 11 and 12 is at d = 327. A travel_length below 552 keeps
            // k within 9, and so the code within 20.
            int k = (int)((fd - 302.0f) / 25.0f);
            code = k + 11;
            pin->pin.travel_pos = 25 * k + 316;
        } else {
            code = 0;
            // Only the middle of the gap snaps to 268; elsewhere in it the knob stays where it was
            // let go, still with code 0.
            if (d > 256 && d < 283)
                pin->pin.travel_pos = KNOB_NEUTRAL;
        }
    }
    if (lower && code != 0)
        code += 20;
    store_code(face, id, code);
}

int column_engage(void* target, int action, SDL_Event* event, bool lower)
{
    if (action != ENGAGE_PRESS || !event)
        return 0;
    column_click(static_cast<vob*>(target), event->button.y, lower);
    return 0;
}

int pin_engage(void* target, int action, SDL_Event* event, bool lower)
{
    vob* pin = static_cast<vob*>(target);
    if (action == ENGAGE_DRAG && event)
        knob_drag(pin, event->motion.yrel, lower);
    else if (action == ENGAGE_RELEASE)
        pin->y = pin->pin.travel_pos + pin->pin.home_y;
    return 0;
}

}  // namespace

int upper_knob_position(int code)
{
    if (code >= 1 && code <= 10)
        return 25 * code - 25;
    // Code 11 gives 275 + 41 = 316, and code 20 gives 541.
    if (code > 10 && code <= 20)
        return 25 * code + 41;
    return KNOB_NEUTRAL;
}

int low_knob_position(int code)
{
    if (code >= 21 && code <= 30)
        return 25 * code - 525;
    // Code 31 gives 775 - 459 = 316, the same offset as code 11 on an upper column.
    if (code > 30 && code <= 40)
        return 25 * code - 459;
    return KNOB_NEUTRAL;
}

void set_upper_connection(vob* face, int id, int64_t code)
{
    // The range is tested on the 64-bit value, so a huge code cannot narrow into a valid one. An
    // upper column given 25 goes to code 0 and offset 268.
    int c = is_upper_code(code) ? (int)code : 0;
    set_connection(face, id, c, upper_knob_position(c));
}

void set_low_connection(vob* face, int id, int64_t code)
{
    int c = is_low_code(code) ? (int)code : 0;
    set_connection(face, id, c, low_knob_position(c));
}

int matrix_top_io(void* target, int action, SDL_Event* event)
{
    return column_engage(target, action, event, false);
}

int matrix_low_io(void* target, int action, SDL_Event* event)
{
    return column_engage(target, action, event, true);
}

int matrix_top_dragger(void* target, int action, SDL_Event* event)
{
    return pin_engage(target, action, event, false);
}

int matrix_low_dragger(void* target, int action, SDL_Event* event)
{
    return pin_engage(target, action, event, true);
}

// The column's own parent is not set here; until it points to the face, column_id returns 0 and
// clicks and drags store nothing.
void make_matrix_column(vob* face, int id, bool lower)
{
    vob* column = column_of(face, id);
    if (!column)
        return;
    column->capacity = 2;
    column->children = new vob[2]();
    vob* pin = &column->children[1];
    pin->id = (uint32_t)(100 + id);
    pin->parent = column;
    pin->kind = VOB_PIN;
    pin->engage = lower ? matrix_low_dragger : matrix_top_dragger;
    column->engage = lower ? matrix_low_io : matrix_top_io;
    if (face->panel.module)
        face->panel.module->matrix_columns |= 1u << id;
}

void free_matrix_column(vob* face, int id)
{
    vob* column = column_of(face, id);
    if (!column)
        return;
    delete[] column->children;
    // With children null, pin_of returns null, so later clicks on this column are ignored.
    column->children = nullptr;
    column->capacity = 0;
    if (face->panel.module && id > 0 && id < NCOLUMN_IDS)
        face->panel.module->matrix_columns &= ~(1u << id);
}

void install_handlers(vob* face, const control_handlers* table, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        const int id = table[k].id;
        if (!face->children || id < 1 || (uint32_t)id >= face->capacity)
            continue;
        vob* child = &face->children[id];
        // Unlike over, engage is replaced even by null, so a row bearing a matrix column's id
        // displaces the handler make_matrix_column installed.
        child->engage = table[k].engage;
        if (table[k].over)
            child->over = table[k].over;
    }
}

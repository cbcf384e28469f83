// The script bridge: one small function per boot-script function, all made
// through one call pattern.
#include "app/bridge.h"

#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/string.h"
#include "script/core/function.h"
#include "script/core/jump.h"
#include "script/vm/boot.h"
#include "script/vm/capi.h"
#include "script/vm/state.h"

// Null until init_zarn has run and again after exit_zarn. slot_count hands it straight to the
// interpreter, so its callers test it first.
interpreter_state* Z = nullptr;
const int* bridge_debug = nullptr;

// slot_types already leads to module_types here, while slot_flags is null until someone points it
// at an array; clear_slots tests both for that reason. The other values match
// default_zelvane_settings.
zelvane_settings_record Zelvane_settings = {module_types, nullptr, "Black", 1, 0, 0, 64, 64, 1280, 800};
audio_settings_record audio_settings = {0, 0, 9, 0};

const char* const DEFAULT_SKIN = "Black";

// The rows are in the order of the bridge functions below; the index names
// keep each function on its own row.
enum : int {
    CALL_STYLIZE,
    CALL_LAYOUT_VOB,
    CALL_GET_TEXTURE,
    CALL_GET_SHADER,
    CALL_GET_WIRE_SHADER,
    CALL_SET_PREF_PATH,
    CALL_DEFAULT_SETTINGS,
    CALL_DEFAULT_PATCHES,
    CALL_LOAD_SETTINGS,
    CALL_SAVE_SETTINGS,
    CALL_LOAD_PATCH,
    CALL_LOAD_MIDI_SETTINGS,
    CALL_LOAD_MODULE_SETTINGS,
    CALL_LOAD_WIRES,
    CALL_CLEAR_PATCH,
    CALL_SAVE_MODULE_SETTINGS,
    CALL_SAVE_WIRES,
    CALL_SAVE_PATCH,
    CALL_LAYOUT_MODULE,
    CALL_DIR_LENGTH,
    CALL_LIST_DIR,
    CALL_COUNT
};

// A row's two numbers add up to the count given to zarn_do: load-patch pushes 3 arguments and 5
// nones, so it is called with 8 slots.
const bridge_call bridge_calls[] = {
    {"stylize", "stylize", 2, 0},
    {"layout_vob", "layout-vob", 2, 0},
    {"get_texture", "get-texture", 2, 0},
    {"get_shader", "get-shader", 2, 0},
    {"get_wire_shader", "get-wire-shader", 1, 0},
    {"set_pref_path", "set-pref-path", 1, 0},
    {"default_settings", "default-settings", 0, 2},
    {"default_patches", "default-patches", 0, 2},
    {"load_settings", "load-settings", 3, 2},
    {"save_settings", "save-settings", 3, 2},
    {"load_patch", "load-patch", 3, 5},
    {"load_midi_settings", "load-midi-settings", 2, 4},
    {"load_module_settings", "load-module-settings", 3, 7},
    {"load_wires", "load-wires", 1, 0},
    {"clear_patch", "clear-patch", 0, 0},
    {"save_module_settings", "save-module-settings", 2, 5},
    {"save_wires", "save-wires", 2, 0},
    {"save_patch", "save-patch", 1, 0},
    {"layout_module", "layout-module", 2, 2},
    {"dir_length", "dir-length?", 3, 0},
    {"list_dir", "list-dir", 2, 0},
};
const int bridge_call_count = CALL_COUNT;
// Catches a row added to the table without its index name, or the reverse. It compares counts
// only, so two rows in swapped order still pass and would send calls to the wrong script function.
static_assert(sizeof bridge_calls / sizeof bridge_calls[0] == CALL_COUNT);

namespace {

// One argument: a pointer pushed as a handle, or an int pushed as an integer.
struct argument {
    bool is_handle;
    const void* pointer;
    int64_t number;
};
argument handle(const void* p) { return {true, p, 0}; }
argument integer(int n) { return {false, nullptr, n}; }

// The slot count of the function under a global name, or -1 when the name
// holds no function (or nothing).
int slot_count(const char* name)
{
    // Stays -1 unless the lookup finds a function. The lambdas write it by reference, so an early
    // end of the protected run leaves the "not found" answer in place.
    int count = -1;
    run_entry(Z, [&] {
        return protect(Z, JUMP_NORMAL, [&] {
            const minmap_entry* e = get_value(Z, name);
            if (e && e->value.datatype == DT_FUNCTION)
                count = static_cast<int>(function_of(&e->value)->descriptor_count);
        });
    });
    return count;
}

// The one place where script calls are made. The argument list must have as many entries as the
// row says, because zarn_do is told the row's total and not the length of `args`: load_settings
// gives 3 handles, 2 nones follow, and the count is 5.
int call(int row, std::initializer_list<argument> args)
{
    const bridge_call& c = bridge_calls[row];
    const int n = c.arguments + c.nones;
    // Both a null interpreter and a name without a function skip the block below and so return
    // this value.
    int code = BRIDGE_NOT_CALLED;
    // The order of the two tests matters: slot_count uses Z without checking it.
    if (Z && slot_count(c.script_name) >= 0) {
        zarn_begin(Z);
        for (const argument& a : args) {
            // Handles carry no const, so the script side can write through them; the cast lets
            // names and wire codes that are const in C++ go the same way.
            if (a.is_handle)
                zarn_push_handle(Z, const_cast<void*>(a.pointer));
            else
                zarn_push_integer(Z, a.number);
        }
        if (c.nones > 0)
            zarn_load_none(Z, c.nones);
        zarn_get(Z, c.script_name);
        zarn_do(Z, n);
        code = zarn_end(Z);
    }
    if (code != BRIDGE_OK && bridge_debug && *bridge_debug) {
        if (code == BRIDGE_NOT_CALLED) {
            SDL_Log("script call %s: not made (no such function)", c.script_name);
        } else {
            SDL_Log("script call %s: code %d", c.script_name, code);
            if (Z)
                report_error_line(Z, "system/last-error", stderr);
        }
    }
    return code;
}

}  // namespace

void init_zarn() { Z = zarn_newstate(); }

namespace {
// A null context gives null back, so lookups can be nested: if "system" is missing, the search for
// "last-error" in it gives null too and needs no test in between.
context_record* context_cell(interpreter_state* Z, context_record* c, const char* name)
{
    const tvalue* v = c ? own_word_cell(Z, c, name) : nullptr;
    return v && v->datatype == DT_CONTEXT ? context_of(v) : nullptr;
}

// Copies by the stored length and not up to a zero byte, so the result does not depend on a
// terminator or on the cell living on.
std::string cell_text(const tvalue* v)
{
    return std::string(string_at(v), static_cast<size_t>(string_length(v)));
}
}  // namespace

std::string last_script_error()
{
    std::string text;
    if (!Z)
        return text;
    // `text` lives outside the protected run, so each early return in it, and an error during the
    // lookup, leaves the result empty.
    run_entry(Z, [&] {
        return protect(Z, JUMP_NORMAL, [&] {
            context_record* error = context_cell(Z, context_cell(Z, Z->G->root_C, "system"), "last-error");
            if (!error)
                return;
            // A script's own error (make error! "text") holds its text in arg1.
            const tvalue* v = own_word_cell(Z, error, "arg1");
            if (v && v->datatype == DT_STRING)
                text = cell_text(v);
        });
    });
    return text;
}

std::vector<std::string> take_script_texts(const char* name)
{
    std::vector<std::string> out;
    if (!Z)
        return out;
    run_entry(Z, [&] {
        return protect(Z, JUMP_NORMAL, [&] {
            const minmap_entry* e = get_value(Z, "app-data");
            if (!e || e->value.datatype != DT_CONTEXT)
                return;
            context_record* data = context_of(&e->value);
            const tvalue* v = own_word_cell(Z, data, name);
            if (!v)
                return;
            if (v->datatype == DT_STRING) {
                out.push_back(cell_text(v));
            } else if (v->datatype == DT_BLOCK) {
                // The value's own position is added to the block's head, so a block value that
                // stands past its start gives just the rest: head 4, position 2 and tail 9 read
                // cells 6, 7 and 8. Cells that are not strings are skipped.
                const block_instance* b = block_of(v);
                for (int32_t i = b->head + v->w1.half.low; i < b->tail; i++)
                    if (b->cells[i].datatype == DT_STRING)
                        out.push_back(cell_text(&b->cells[i]));
            }
            // Runs after the texts are copied out. A word of another type gives no text but is set
            // to none as well; a missing word has already returned above and is not created.
            const tvalue none = make_none();
            set_own_word(Z, data, name, &none);
        });
    });
    return out;
}

// Goes through the rows in table order, so with no interpreter the answer is the first row,
// "stylize".
const char* bridge_missing_function()
{
    for (const bridge_call& c : bridge_calls)
        if (!Z || slot_count(c.script_name) < 0)
            return c.script_name;
    return nullptr;
}

void exit_zarn()
{
    if (!Z)
        return;
    // Z is set to null right after the close, so a later bridge call returns BRIDGE_NOT_CALLED and
    // a second exit_zarn does nothing.
    const int r = zarn_close(Z);
    Z = nullptr;
    if (r != 0)
        std::printf("zarn_close: %d\n", r);
}

void default_zelvane_settings(zelvane_settings_record* settings)
{
    // Stores the pointer to a string literal, which lasts for the whole program, so there is no
    // copy to free.
    settings->skin_name = DEFAULT_SKIN;
    settings->tooltips = 1;
    settings->zoom_dial = 0;
    settings->fullscreen = 0;
    settings->window_x = 64;
    settings->window_y = 64;
    settings->window_width = 1280;
    settings->window_height = 800;
}

void default_audio_settings(audio_settings_record* audio) { *audio = {0, 0, 9, 0}; }

// ---- layouts, styles, textures and shaders ----

int stylize(vob* first_style, const char* file) { return call(CALL_STYLIZE, {handle(first_style), handle(file)}); }

int layout_vob(vob* v, const char* file) { return call(CALL_LAYOUT_VOB, {handle(v), handle(file)}); }

int layout_module(int number, vob* v) { return call(CALL_LAYOUT_MODULE, {integer(number), handle(v)}); }

int get_texture(int index, texture_request* out)
{
    *out = texture_request{};
    return call(CALL_GET_TEXTURE, {integer(index), handle(out)});
}

int get_shader(int index, shader_request* out)
{
    *out = shader_request{};
    return call(CALL_GET_SHADER, {integer(index), handle(out)});
}

int get_wire_shader(wire_shader_request* out)
{
    *out = wire_shader_request{};
    return call(CALL_GET_WIRE_SHADER, {handle(out)});
}

// Has to run before the cabinet is built: make_free_plug, for one, skips its layout while the hook
// is null.
void connect_script_hooks()
{
    script_hooks.stylize = stylize;
    script_hooks.layout_vob = layout_vob;
    script_hooks.layout_module = layout_module;
    script_hooks.get_texture = get_texture;
    script_hooks.get_shader = get_shader;
    script_hooks.get_wire_shader = get_wire_shader;
}

// ---- the preference folder, settings and patches ----

int set_pref_path(const char* path) { return call(CALL_SET_PREF_PATH, {handle(path)}); }

int default_settings() { return call(CALL_DEFAULT_SETTINGS, {}); }

int default_patches() { return call(CALL_DEFAULT_PATCHES, {}); }

namespace {
void clear_slots(zelvane_settings_record* settings)
{
    if (settings->slot_types)
        std::memset(settings->slot_types, 0, SETTINGS_SLOTS * sizeof(int32_t));
    if (settings->slot_flags)
        std::memset(settings->slot_flags, 0, SETTINGS_SLOTS * sizeof(int32_t));
}
}  // namespace

int load_settings(const char* name, audio_settings_record* audio, zelvane_settings_record* settings)
{
    default_audio_settings(audio);
    default_zelvane_settings(settings);
    // The defaults leave the slot pointers alone, so this clears whichever arrays the caller has
    // set.
    clear_slots(settings);
    return call(CALL_LOAD_SETTINGS, {handle(name), handle(audio), handle(settings)});
}

int save_settings(audio_settings_record* audio, const char* skin, zelvane_settings_record* settings)
{
    return call(CALL_SAVE_SETTINGS, {handle(audio), handle(skin), handle(settings)});
}

int load_patch(const char* path, zelvane_settings_record* settings, int top)
{
    // Only the slot arrays are reset here; skin and window values stay. As a failed load leaves
    // the arrays empty, req_load_patch points them at patch_types first and not at the types of
    // the running machine.
    clear_slots(settings);
    return call(CALL_LOAD_PATCH, {handle(path), handle(settings), integer(top)});
}

int clear_patch() { return call(CALL_CLEAR_PATCH, {}); }

int load_module_settings(int type, int slot, settings_slot* slots)
{
    return call(CALL_LOAD_MODULE_SETTINGS, {integer(type), integer(slot), handle(slots)});
}

void fill_settings_record(const module_state* m, settings_slot* slots)
{
    // Writes SETTINGS_RECORD slots, 72, whatever the module needs, so a caller's buffer must hold
    // at least that many. A null module also gives a cleared record.
    std::memset(slots, 0, SETTINGS_RECORD * sizeof(settings_slot));
    if (m && m->face && m->ops.save_settings)
        m->ops.save_settings(m->face, slots);
}

int load_wires(int32_t* codes)
{
    // Clears 42 codes of 4 bytes, 168 in all; the caller's array must have that room.
    std::memset(codes, 0, WIRE_CODES * sizeof(int32_t));
    return call(CALL_LOAD_WIRES, {handle(codes)});
}

int save_module_settings(int type, settings_slot* slots)
{
    return call(CALL_SAVE_MODULE_SETTINGS, {integer(type), handle(slots)});
}

int save_wires(const int32_t* codes, int count) { return call(CALL_SAVE_WIRES, {handle(codes), integer(count)}); }

int save_patch(const char* path) { return call(CALL_SAVE_PATCH, {handle(path)}); }

int load_midi_settings(int number, int8_t* map)
{
    std::memset(map, 0, CONTROLLER_MAP);
    return call(CALL_LOAD_MIDI_SETTINGS, {integer(number), handle(map)});
}

int dir_length(const char* folder, int32_t* counts, int top)
{
    // Only the first entry is cleared. The second is input for the script, so the caller must set
    // it before the call.
    counts[0] = 0;
    return call(CALL_DIR_LENGTH, {handle(folder), handle(counts), integer(top)});
}

int list_dir(const char** names, int count)
{
    // Each entry gets a valid pointer first, so one that the script does not write can still be
    // read as text.
    for (int i = 0; i < count; i++)
        names[i] = "";
    return call(CALL_LIST_DIR, {handle(names), integer(count)});
}

// ---- the preference folder ----

int make_dir(const char* path) { return mkdir(path, 0777); }

namespace {
// Shared by exists and make_folder, each of which overwrites it, so its content holds only until
// the next call of either.
char check_path[4096];

// True when the folder followed by `name` names something. It is not
// opened: a FIFO there would hold the program until a writer came. What it
// is, the reading scripts find out (they refuse anything but a file).
bool exists(const char* folder, const char* name)
{
    // snprintf returns the length the whole path needs, so 4096 or more means it was cut short; a
    // cut path could name something else and counts as absent. The longest that fits is 4095
    // characters.
    const int n = std::snprintf(check_path, sizeof check_path, "%s%s", folder, name);
    if (n < 0 || n >= static_cast<int>(sizeof check_path))
        return false;
    struct stat st;
    return stat(check_path, &st) == 0;
}

void make_folder(const char* folder, const char* name)
{
    const int n = std::snprintf(check_path, sizeof check_path, "%s%s", folder, name);
    if (n > 0 && n < static_cast<int>(sizeof check_path))
        make_dir(check_path);
}
}  // namespace

void check_settings(const char* folder)
{
    // default_settings takes no path, so `folder` is not passed on: the script writes to the
    // folder it was given through set_pref_path, which must come first.
    if (!exists(folder, "settings.txt"))
        default_settings();
    // Tests the setup file and not the folder, so a "Patches/" without it is filled too; mkdir
    // then fails on the existing folder and changes nothing. The folder must be there before
    // default_patches writes into it.
    if (!exists(folder, "Patches/setup")) {
        make_folder(folder, "Patches/");
        default_patches();
    }
    // With the slash at the end, stat succeeds only for a folder.
    if (!exists(folder, "Samples/"))
        make_folder(folder, "Samples/");
}

// The module framework: the record every module starts with, its table of
// operations, the settings banks and the matrix switch columns.
//
// A module type appends its own state behind the common record:
//     struct m1016_state : module_state { ... };
// Its make function fills kind and ops, sets the face's capacity, calls
// init_module, then make_matrix_column for each matrix column, and hands its
// table of control handlers to install_handlers. Its free function calls
// cleanup_module, which frees the matrix columns too, then deletes the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/vob.h"

// One 8-byte settings slot: an integer for bus codes, switch positions and
// flags, a double for dial and level values. A settings record is an array of
// them indexed by control id, at least the face's capacity long.
union settings_slot {
    int64_t i;
    double d;
};

// The ten operations, in slot order.
struct module_ops {
    void (*empty)();                                   // 0: never called
    void (*init)(vob* face);                           // 1: reset controls and state
    void (*power_on)(module_state* m);                 // 2: running = 1, relight lamps
    void (*power_off)(module_state* m);                // 3: running = 0, lamps out
    void (*init_control)(vob* control);                // 4: reset one control
    void (*load_settings)(vob* face, settings_slot* slots);
    void (*save_settings)(vob* face, settings_slot* slots);
    void (*init_banks)(module_state* m);               // 7
    void (*store_settings)(module_state* m);           // 8
    void (*recall_settings)(module_state* m, int bank);  // 9: bank 1..5
};
static_assert(sizeof(module_ops) == 10 * sizeof(void*));

constexpr int NBANKS = 6;         // bank 0 scratch, 1..5 the user's
constexpr int NCOLUMN_IDS = 21;   // bus_code index 0..20
constexpr int NSLOTS = 16;        // module slots of the cabinet

struct module_state;
// A module's per-sample step, called by the engine loop directly.
using tick_fn = void (*)(module_state* m);
// The step of a module that does nothing at that point of the sample.
void no_tick(module_state* m);

struct module_state {
    int32_t kind;
    module_ops ops;
    vob* face;
    settings_slot* banks[NBANKS];
    int32_t bus_code[NCOLUMN_IDS];  // index = control id of a matrix column
    int32_t running;                // 1 while powered; the engine ticks only these
    int32_t last_touched;           // control id last moved with the pointer, 0 none
    uint32_t matrix_columns;        // bit id set for each column make_matrix_column built
    // The module's tickOut and tickIn steps, which the engine calls directly
    // instead of sending the message to the face's engage; `no_tick` where
    // the module does nothing. Left null (a record made without them), the
    // engine sends the message as before.
    tick_fn tick_out = nullptr;
    tick_fn tick_in = nullptr;
};

// Module kinds.
enum : int32_t {
    KIND_1001 = 0,
    KIND_1002 = 1,
    KIND_1004T = 2,
    KIND_1004P = 3,
    KIND_1005 = 4,
    KIND_1006 = 5,
    KIND_1016 = 6,
    KIND_1027 = 7,
    KIND_1033 = 8,
    KIND_1036 = 9,
    KIND_1046 = 10,
    KIND_1047 = 11,
    KIND_1050 = 12,
    KIND_1102 = 13,
    KIND_3001 = 14,
};
constexpr int NKINDS = 15;

struct module_kind_info {
    int32_t kind;
    int32_t type_code;  // 1004 selects the T oscillator, 10042 the P oscillator
    const char* name;
    int32_t capacity;   // the face's child capacity
    bool banks;
};
extern const module_kind_info module_kinds[NKINDS];  // indexed by kind
// The row of a type code, or null for a code not in the table.
const module_kind_info* module_kind_of_type(int32_t type_code);

// Cabinet slots (written by the shell on the main thread, read by the engine).
extern module_state* modules[NSLOTS];
extern int nmodules;
extern int32_t module_types[NSLOTS];
extern module_state* module_focus;
// The keyboard module 3001 of the cabinet's last slot; null until it is made
// and while the slots are rebuilt.
extern module_state* keyboard;

// Bank last recalled or stored, 1..5.
extern int current_bank;

// Do-nothing operations, one per slot signature.
void dummy_func();
void dummy_func(vob*);
void dummy_func(module_state*);
void dummy_func(vob*, settings_slot*);
void dummy_func(module_state*, int);

// Common set-up of a module with banks; the caller has set the face's
// capacity and the record's kind and ops. Builds the face's child array.
void init_module(module_state* m, vob* face);
// Frees the matrix columns, the banks and the face's index list and
// children, and unlinks the record from the face. The record itself is the module's own type, so its
// free function deletes it afterwards: delete static_cast<m1016_state*>(m).
void cleanup_module(vob* face);

// One control's handlers; a null `over` leaves the child's hover slot as it is.
struct control_handlers {
    int id;
    engage_fn engage;
    over_fn over = nullptr;
};
// Puts each row's handlers on the face's child `id`.
void install_handlers(vob* face, const control_handlers* table, size_t count);
template <size_t N>
void install_handlers(vob* face, const control_handlers (&table)[N])
{
    install_handlers(face, table, N);
}

void init_banks(module_state* m);
void store_settings(module_state* m);
void recall_settings(module_state* m, int n);

// Matrix columns. A column is the face's child `id` (1..20), a dragger whose
// child 1 is its pin; make_matrix_column supplies the two-record child array
// (record 0 unused) and installs the handlers, and marks the column in the
// record's matrix_columns; free_matrix_column frees it (cleanup_module frees
// every marked one).
void make_matrix_column(vob* face, int id, bool lower);
void free_matrix_column(vob* face, int id);

// Put a column on a bus code. Upper columns accept 0..20, lower columns 0 and
// 21..40; any other code (from an edited patch, say) becomes 0.
void set_upper_connection(vob* face, int id, int64_t code);
void set_low_connection(vob* face, int id, int64_t code);

// Engage handlers of a column (click) and of its pin (drag and release).
int matrix_top_io(void* target, int action, SDL_Event* event);
int matrix_low_io(void* target, int action, SDL_Event* event);
int matrix_top_dragger(void* target, int action, SDL_Event* event);
int matrix_low_dragger(void* target, int action, SDL_Event* event);

// Knob offset (from home_y) of a bus code on an upper or lower column.
int upper_knob_position(int code);
int low_knob_position(int code);

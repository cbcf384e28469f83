// The patch requesters: the load and the save requester, two modal overlay
// panels that browse the patch folder in two columns (the left list is the
// current folder, the right list the folder selected on the left), take a
// typed name (save) and open the current folder in the desktop's file
// manager (Browse). The two share their code and their drawing surface;
// `req` is the one shown. Main thread only.
#pragma once

#include <cstdint>

#include "gui/vob.h"

union SDL_Event;
struct SDL_Surface;

constexpr int REQ_CHILDREN = 12;    // laid out by layout-module(1 or 2)
constexpr int REQ_PATH_SIZE = 256;  // folder paths and composed file names: 255 bytes
constexpr int REQ_NAME_MAX = 254;   // bytes of typed name (the cursor follows them)
constexpr int REQ_ROWS = 18;        // rows drawn per list
constexpr int REQ_VISIBLE_ROWS = 17;

// The children of a requester, by index.
enum : int {
    REQ_BACKGROUND = 1,
    REQ_LEFT_BOX = 2,
    REQ_LEFT_TRACK = 3,
    REQ_LEFT_THUMB = 4,
    REQ_RIGHT_BOX = 5,
    REQ_RIGHT_TRACK = 6,
    REQ_RIGHT_THUMB = 7,
    REQ_BROWSE = 8,
    REQ_CANCEL = 9,
    REQ_LOAD = 10,
    REQ_SAVE = 11,
};

// A requester's private record (its panel's panel_data).
struct req_state {
    const char** left_items;
    const char** right_items;
    char path[REQ_PATH_SIZE];        // the left list's folder under "Patches/", "" or ending in "/"
    char right_path[REQ_PATH_SIZE];  // path + the folder selected on the left; "" when the right list is empty
    int32_t left_capacity, left_count;
    int32_t right_capacity, right_count;
    int32_t left_top, right_top;
    int32_t left_selected, right_selected;  // -1: none
    int32_t active_box;                     // REQ_LEFT_BOX or REQ_RIGHT_BOX has the keyboard
};

extern vob load_req;  // kind 0 until made
extern vob save_req;
extern vob* req;      // the requester shown

// The panel, its private record and the handlers of its children; the
// caller then lays it out (layout-module 1 or 2), prepares the children,
// takes child 1's texture and calls fill_req.
void make_req(vob* r);
// Draws the Browse button's two images.
void fill_req(vob* r);
// Frees what make_req made (the shared row surface with the first one).
void free_req(vob* r);

// Make the requester current and redraw it; the save variant empties the
// name and shows the entry with its cursor.
void show_load_req();
void show_save_req();
// Return, the Load button, a double click: loads the chosen patch.
void load_req_load();
// Return, the Save button: saves under the typed name.
void save_req_save();
// Keys and text of the shown requester (action 7); target is not used.
int requester_engage(void* target, int action, SDL_Event* event);
// The wheel over a list, its track or its thumb.
void requester_scroll(vob* v, SDL_Event* event);

// The typed name (without the cursor), for the tests.
const char* requester_name();

// The children's handlers.
int left_box(void* target, int action, SDL_Event* event);
int right_box(void* target, int action, SDL_Event* event);
int left_scroll_box(void* target, int action, SDL_Event* event);
int right_scroll_box(void* target, int action, SDL_Event* event);
int left_scroller(void* target, int action, SDL_Event* event);
int right_scroller(void* target, int action, SDL_Event* event);
int browse(void* target, int action, SDL_Event* event);
int cancel(void* target, int action, SDL_Event* event);
int load(void* target, int action, SDL_Event* event);
int save(void* target, int action, SDL_Event* event);

// Opens `folder` with xdg-open, the folder as its one argument: no shell
// reads it, so no name can run a command. The child is reaped by a
// detached thread. Returns false when it could not be started.
bool open_folder(const char* folder);

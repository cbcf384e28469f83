// The patch requesters.
#include "app/requester.h"

#include <SDL2/SDL.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/bridge.h"
#include "app/cabinet.h"
#include "app/loop.h"
#include "app/notice.h"
#include "gui/text.h"
#include "gui/vobs.h"

// Drives the two patch requesters, load and save, with one body of code: `req` points at the one
// being shown and its lists are reached through st(). The left list shows the folder in `path`,
// the right list the folder selected on the left, `right_path`. The handlers turn clicks, drags
// and keys into a new selection or scroll place, list a folder again where that is needed, and
// redraw the rows through one scratch surface into the requester's texture. The typed name, that
// surface and the last failure text are common to both requesters. make_req has to run before a
// requester is shown, and show_load_req or show_save_req has to set `req` before the handlers act.
extern char** environ;

vob load_req{};
vob save_req{};
vob* req = nullptr;

namespace {

constexpr int INITIAL_ITEMS = 128;
constexpr int ROW_WIDTH = 254;
constexpr int ROW_HEIGHT = 19;
constexpr int ROW_COLUMN = 705;  // texel column of every row image
// Rows sit 20 texels apart, so the 400 texels from here to RIGHT_ROWS_Y hold 20 row images, and so
// do the 400 from there to ENTRY_Y. More rows per list would draw over the next block.
constexpr int LEFT_ROWS_Y = 2;
constexpr int RIGHT_ROWS_Y = 402;
constexpr int ENTRY_Y = 802;
constexpr int ROW_PITCH = 20;
constexpr int BROWSE_WIDTH = 112;
constexpr int BROWSE_HEIGHT = 21;
constexpr int BROWSE_COLUMN = 708;
constexpr int BROWSE_RELEASED_Y = 826;
constexpr int BROWSE_PRESSED_Y = 851;
constexpr int THUMB_SCALE = 5763;  // 17 rows of a 339-pixel view
constexpr int32_t FULL_THUMB = 339;
constexpr int MAX_LISTING = 1 << 20;  // more entries than any folder shows
constexpr uint32_t ROW_ACTIVE = 0xffcc6600;
constexpr uint32_t ROW_SELECTED = 0xff666666;
constexpr uint32_t ROW_PLAIN = 0xff111111;
constexpr SDL_Color FOLDER_TEXT = {102, 204, 255, 255};
constexpr SDL_Color GENERAL_TEXT = {255, 238, 51, 255};
constexpr const char* GENERAL = "General/";

// Scratch surface of one row: draw_row paints it and copies it into the texture, then the next row
// reuses it. While it is null, draw_row does nothing.
SDL_Surface* name_string = nullptr;
char name[REQ_PATH_SIZE] = "";  // the typed name, the cursor drawn behind it

req_state* state_of(vob* r)
{
    return r ? static_cast<req_state*>(r->panel.panel_data) : nullptr;
}
// Null while no requester is shown or the shown one has no state. The helpers below use the result
// untested, so the entry points (handlers, load, save, redraw) must check it first.
req_state* st()
{
    return state_of(req);
}
bool is_load()
{
    return req == &load_req;
}
// Null for an index past the container's capacity, which is why the view, track and thumb of a
// list are tested before use.
vob* child(int i)
{
    return req && req->children && i < (int)req->capacity ? &req->children[i] : nullptr;
}

bool is_folder(const char* e)
{
    const size_t n = e ? strlen(e) : 0;
    return n > 0 && e[n - 1] == '/';
}

// An entry of a list, or null for an index outside it: an index outside
// 0..count-1 is no selection.
const char* entry(const char* const* items, int32_t count, int32_t i)
{
    return i >= 0 && i < count ? items[i] : nullptr;
}
const char* left_entry(int32_t i)
{
    return entry(st()->left_items, st()->left_count, i);
}
const char* right_entry(int32_t i)
{
    return entry(st()->right_items, st()->right_count, i);
}

// a + b into out (REQ_PATH_SIZE bytes); false, and out untouched, when the
// result would not fit.
bool join(char* out, const char* a, const char* b)
{
    const size_t na = strlen(a), nb = strlen(b);
    // Equality is refused too, because the terminator needs the last byte.
    if (na + nb >= (size_t)REQ_PATH_SIZE)
        return false;
    // Built in a local buffer first, so `out` may be the same memory as `a` or `b`.
    char joined[REQ_PATH_SIZE];
    memcpy(joined, a, na);
    memcpy(joined + na, b, nb + 1);
    memcpy(out, joined, na + nb + 1);
    return true;
}

bool set_name(const char* text)
{
    const size_t n = strlen(text);
    // A name that is too long is refused whole and the old one stays; callers redraw the entry row
    // only on true.
    if (n > (size_t)REQ_NAME_MAX)
        return false;
    memcpy(name, text, n + 1);
    return true;
}

// Room for `n` entries.
void grow(const char*** items, int32_t* capacity, int32_t n)
{
    if (n <= *capacity)
        return;
    // The new array starts zeroed and takes over the old pointers only. The strings are not
    // copied, and a list_parts made before this call still holds the deleted array.
    const char** bigger = new const char*[n]();
    memcpy(bigger, *items, sizeof(const char*) * (size_t)*capacity);
    delete[] *items;
    *items = bigger;
    *capacity = n;
}

// n entries of `folder` into items from index `from`: the script's count,
// bounded, and only the names it really gave (a listing that stops early,
// with a null or an empty name, ends the list there).
int32_t list_folder(const char* folder, int top, int up_entry, const char*** items,
                    int32_t* capacity, int32_t from)
{
    // dir_length gets the up-entry flag in the second element and leaves the count in the first.
    int32_t pair[2] = {0, up_entry};
    dir_length(folder, pair, top);
    int32_t n = pair[0];
    // A negative or absurd count is treated as an empty folder, which also keeps the sizes passed
    // to grow small.
    if (n < 0 || n > MAX_LISTING)
        n = 0;
    grow(items, capacity, from + n + 1);
    // Old pointers from the previous listing are wiped first; otherwise a listing that stops early
    // would seem to go on with stale names.
    for (int32_t i = from; i < from + n; ++i)
        (*items)[i] = nullptr;
    if (n > 0)
        list_dir(*items + from, n);
    int32_t got = 0;
    while (got < n && (*items)[from + got] && (*items)[from + got][0] != '\0')
        ++got;
    return got;
}

// ---- drawing ----

void upload_row(int y)
{
    if (req && name_string && req->texture)
        update_texture(req->texture, ROW_COLUMN, y, name_string);
}

void draw_row(int y, uint32_t background, const char* text, SDL_Color colour)
{
    if (!name_string)
        return;
    // The whole row is filled even when there is no text, since the surface still holds the row
    // drawn before it.
    fill_rect(name_string, 0, 0, ROW_WIDTH, ROW_HEIGHT, background);
    if (text)
        render_color_text(name_string, text, colour);
    upload_row(y);
}

void show_entry_field()
{
    // The underscore is the cursor; it is added for display only and is not part of `name`.
    std::string shown = std::string(name) + "_";
    draw_row(ENTRY_Y, ROW_PLAIN, shown.c_str(), PLAIN_TEXT);
}

// A save or load that did not happen: the entry row says so until the
// name changes, and the notice over the cabinet says why until a save or
// load of the requester works (a notice about something else stays).
constexpr SDL_Color FAILURE_TEXT = {255, 153, 102, 255};
// Text of the last failure notice, kept so that failure_mended can tell end_notice which notice to
// end. Empty when no failure is outstanding.
std::string failure_told;
void show_failure(const char* row_text, const std::string& why)
{
    draw_row(ENTRY_Y, ROW_PLAIN, row_text, FAILURE_TEXT);
    show_notice(why);
    failure_told = why;
}
void failure_mended()
{
    if (!failure_told.empty())
        end_notice(failure_told);
    failure_told.clear();
}

// The parts of one list.
struct list_parts {
    int box;  // REQ_LEFT_BOX or REQ_RIGHT_BOX
    vob* view;
    vob* track;
    vob* thumb;
    // Items and count are copies taken when the struct is made. Make a new one after list_folder,
    // which can replace the array and change the count.
    const char** items;
    int32_t count;
    // Top and selected point into the requester's state, so a write through them is seen by every
    // later list_parts.
    int32_t* top;
    int32_t* selected;
    int rows_y;
};

list_parts left_list()
{
    req_state* s = st();
    return {REQ_LEFT_BOX, child(REQ_LEFT_BOX), child(REQ_LEFT_TRACK), child(REQ_LEFT_THUMB),
            s->left_items, s->left_count, &s->left_top, &s->left_selected, LEFT_ROWS_Y};
}
list_parts right_list()
{
    req_state* s = st();
    return {REQ_RIGHT_BOX, child(REQ_RIGHT_BOX), child(REQ_RIGHT_TRACK), child(REQ_RIGHT_THUMB),
            s->right_items, s->right_count, &s->right_top, &s->right_selected, RIGHT_ROWS_Y};
}

void fill_list(const list_parts& l, int32_t t)
{
    req_state* s = st();
    if (t < 0)
        t = 0;
    *l.top = t;
    // REQ_ROWS images are redrawn whatever the length of the list; those past its end become
    // blank, which wipes what an earlier, longer list left there.
    for (int k = 0; k < REQ_ROWS; ++k) {
        const int y = l.rows_y + ROW_PITCH * k;
        const char* e = entry(l.items, l.count, t + k);
        if (!e) {
            draw_row(y, ROW_PLAIN, nullptr, PLAIN_TEXT);
            continue;
        }
        uint32_t background = ROW_PLAIN;
        // Selection is an index into the list, not a screen row, so a selection scrolled out of
        // sight is just not drawn. The colour tells whether its list has the keyboard.
        if (t + k == *l.selected)
            background = s->active_box == l.box ? ROW_ACTIVE : ROW_SELECTED;
        SDL_Color colour = is_folder(e) ? FOLDER_TEXT : PLAIN_TEXT;
        // Only the first row of the load requester's top folder is the General entry that
        // show_left_box puts there.
        if (l.box == REQ_LEFT_BOX && is_load() && s->path[0] == '\0' && t + k == 0)
            colour = GENERAL_TEXT;
        draw_row(y, background, e, colour);
    }
}

void fill_left(int32_t t)
{
    fill_list(left_list(), t);
}
void fill_right(int32_t t)
{
    fill_list(right_list(), t);
}

// ---- the scroll mapping ----

int32_t thumb_height(int32_t n)
{
    // 34 rows give 5763 / 34 = 169 pixels, about half the full 339. The floor of 1 keeps very long
    // lists from getting a thumb of no height, which scroll_span divides by.
    return n > REQ_VISIBLE_ROWS ? std::max(THUMB_SCALE / n, 1) : FULL_THUMB;
}

// The thumb kept inside its track.
void clamp_thumb(const list_parts& l)
{
    if (!l.track || !l.thumb)
        return;
    // One pixel is left free at each end of the track; `travel` in follow_thumb and thumb_for_row
    // allows for the same two pixels.
    const int32_t lo = l.track->y + 1;
    const int32_t hi = l.track->y + l.track->height - 1 - l.thumb->height;
    if (l.thumb->y <= l.track->y)
        l.thumb->y = lo;
    if (l.thumb->y > hi)
        l.thumb->y = hi;
}

// (5763 / h) x 20 - H + 2: the list's scrollable height in pixels.
int32_t scroll_span(const list_parts& l)
{
    const int32_t h = std::max(l.thumb->height, 1);
    // The row count is worked back from the thumb's height: a height of 169 gives 34 rows and 680
    // pixels of content, less the visible part. Both divisions truncate, so it is an estimate: 100
    // rows make a thumb of 57, which gives 101.
    return (THUMB_SCALE / h) * 20 - l.track->height + 2;
}

// The list's first row and offset from its thumb's place, then redrawn.
void follow_thumb(const list_parts& l)
{
    if (!l.track || !l.thumb || !l.view)
        return;
    clamp_thumb(l);
    const int32_t travel = l.track->height - 2 - l.thumb->height;
    int32_t p = 0;
    // Maps the thumb's place in its travel to a pixel place in the list. With no travel the list
    // stays at its first row, and the division is skipped.
    if (travel > 0)
        p = (int32_t)((float)(l.thumb->y - l.track->y - 1) * (float)scroll_span(l) / (float)travel);
    const int32_t row = p / 20;
    // Whole rows go into the first row drawn and the rest into the texture offset, where 1024
    // texels make 1.0. For p = 50 that is row 2 and an offset of 10 / 1024.
    l.view->offset.v_offset = (float)(p - 20 * row) / 1024.0f;
    fill_list(l, row);
}

void thumb_for_row(const list_parts& l, int32_t t)
{
    if (!l.track || !l.thumb)
        return;
    const int32_t span = scroll_span(l);
    const int32_t travel = l.track->height - 2 - l.thumb->height;
    // The reverse of follow_thumb. The product is taken in 64 bits because a list near MAX_LISTING
    // rows, times 20, times the travel, passes the 32-bit range.
    l.thumb->y = (span != 0 ? (int32_t)((int64_t)t * 20 * travel / span) : 0) + l.track->y + 1;
}

void thumb_to_top(const list_parts& l)
{
    if (l.track && l.thumb)
        l.thumb->y = l.track->y + 1;
}

void size_thumb(const list_parts& l)
{
    if (!l.thumb)
        return;
    // The height is set before clamping, since the lowest allowed place depends on it.
    l.thumb->height = thumb_height(l.count);
    clamp_thumb(l);
}

// The selection brought into view after a key.
void adjust(const list_parts& l)
{
    // Reads the selection through the pointer, so the caller must store the new one first. Only
    // the top row, offset and thumb change here; the caller redraws.
    const int32_t s = *l.selected, n = l.count;
    int32_t t = *l.top;
    const float v = l.view ? l.view->offset.v_offset : 0.0f;
    // A top row that is partly scrolled away counts as out of view. The new top puts 8 rows above
    // the selection where there are that many: in 100 rows with top 0, moving to row 17 gives top
    // 9.
    if (t > s || (t == s && v != 0.0f))
        t = std::max(s - 8, 0);
    else if (s - t > 16)
        t = s + 8 < n ? s - 8 : n - REQ_VISIBLE_ROWS;
    if (t < 0)
        t = 0;
    if (t == *l.top)
        return;
    *l.top = t;
    if (l.view)
        l.view->offset.v_offset = 0.0f;
    thumb_for_row(l, t);
}

// ---- listing ----

void show_left_box()
{
    req_state* s = st();
    // Count is zeroed while the list is rebuilt and set again once the entries are in place.
    s->left_count = 0;
    int32_t from = 0;
    // General takes index 0 only at the top level of the load requester, so the entries of the
    // listing start at 1 there and at 0 elsewhere.
    if (is_load() && s->path[0] == '\0') {
        s->left_items[0] = GENERAL;
        from = 1;
    }
    // The up entry is asked for everywhere except at the top level. enter_right_folder relies on
    // it being the first row.
    const int32_t n = list_folder(s->path, 0, s->path[0] != '\0', &s->left_items,
                                  &s->left_capacity, from);
    s->left_count = from + n;
    // Taken after the listing, because list_folder may have replaced the array.
    const list_parts l = left_list();
    size_thumb(l);
    // A long list keeps the scroll place its thumb stands at, so listing the same folder again
    // does not jump to the start. A short one goes back to row 0.
    if (s->left_count > REQ_VISIBLE_ROWS) {
        follow_thumb(l);
    } else {
        if (l.view)
            l.view->offset.v_offset = 0.0f;
        fill_left(0);
    }
}

void show_right_box()
{
    req_state* s = st();
    // The flag for the listing is set only for the General entry itself, not for a folder reached
    // below it. load_req_load uses the same test.
    const int top = is_load() && s->path[0] == '\0' && s->left_selected == 0 ? 1 : 0;
    s->right_count = list_folder(s->right_path, top, 0, &s->right_items, &s->right_capacity, 0);
    // A selection left over from a longer listing is dropped rather than moved to another entry.
    if (s->right_selected >= s->right_count)
        s->right_selected = -1;
    const list_parts l = right_list();
    size_thumb(l);
    fill_right(0);
}

void empty_right()
{
    req_state* s = st();
    s->right_count = 0;
    s->right_selected = -1;
    s->right_path[0] = '\0';
    fill_right(0);
}

// After the left selection changed.
void update_left_box()
{
    req_state* s = st();
    // The right list is about to show something else, from its first row, so its thumb goes up
    // beforehand.
    thumb_to_top(right_list());
    const char* e = left_entry(s->left_selected);
    if (!e) {
        s->left_selected = -1;
        empty_right();
    } else if (!is_folder(e)) {
        empty_right();
        if (set_name(e))
            show_entry_field();
    } else if (strcmp(e, "../") == 0) {
        // Up one folder: the path up to and including the "/" before the last.
        size_t n = strlen(s->path);
        // Steps over the closing slash, then back to the one before it: "General/Bass/" becomes
        // "General/", and "General/" becomes the empty top path.
        if (n > 0)
            --n;
        while (n > 0 && s->path[n - 1] != '/')
            --n;
        s->path[n] = '\0';
        s->left_selected = -1;
        show_left_box();
        empty_right();
    } else if (join(s->right_path, s->path, e)) {
        s->right_selected = -1;
        show_right_box();
    } else {
        // Too deep to descend: the right list stays empty.
        empty_right();
    }
    // Redrawn in every case, because the highlight moved even when the left folder was not listed
    // again.
    fill_left(s->left_top);
}

// The patch rule: a patch chosen on the right names the save.
void patch_rule()
{
    req_state* s = st();
    const char* e = right_entry(s->right_selected);
    if (e && !is_folder(e) && req == &save_req && set_name(e))
        show_entry_field();
}

// Into the folder selected on the right: it becomes the left selection.
// False when the path would not fit; nothing then changes.
bool enter_right_folder(int32_t i)
{
    req_state* s = st();
    const char* on_left = left_entry(s->left_selected);
    const char* on_right = right_entry(i);
    if (!on_left || !is_folder(on_left) || !on_right || !is_folder(on_right))
        return false;
    // Both paths are built in locals and checked before the state is touched, which is what lets a
    // false return leave everything unchanged.
    char path[REQ_PATH_SIZE], right_path[REQ_PATH_SIZE];
    if (!join(path, s->path, on_left) || !join(right_path, path, on_right))
        return false;
    memcpy(s->path, path, sizeof path);
    // The right listing has no up entry but the left one does, so right row 3 becomes left row 4.
    s->left_selected = i + 1;  // behind "../"
    s->right_selected = -1;
    s->active_box = REQ_LEFT_BOX;
    const list_parts l = left_list(), r = right_list();
    // The entered list moves from the right box to the left with its scroll place, so its rows do
    // not jump. This must come before show_left_box, which works out the top row from the thumb.
    if (l.view && r.view)
        l.view->offset.v_offset = r.view->offset.v_offset;
    if (l.thumb && r.thumb)
        l.thumb->y = r.thumb->y;
    show_left_box();
    // Looked up again after the new listing, since the folder may have changed on disk and the row
    // may now be missing or a patch.
    const char* now = left_entry(s->left_selected);
    if (!now || !is_folder(now) || !join(s->right_path, s->path, now)) {
        s->left_selected = -1;
        empty_right();
        return true;
    }
    if (r.view)
        r.view->offset.v_offset = 0.0f;
    thumb_to_top(right_list());
    show_right_box();
    return true;
}

void into_right_box()
{
    req_state* s = st();
    const char* e = left_entry(s->left_selected);
    // With nothing selected on the left, the first press only selects the first left row; a second
    // one is needed to cross over.
    if (!e) {
        if (s->left_count > 0) {
            s->left_selected = 0;
            update_left_box();
        }
        return;
    }
    if (!is_folder(e))
        return;
    // Set before fill_left, so the left selection is repainted in the inactive colour.
    s->active_box = REQ_RIGHT_BOX;
    thumb_to_top(right_list());
    fill_left(s->left_top);
    show_right_box();
    s->right_selected = s->right_count > 0 ? 0 : -1;
    fill_right(s->right_top);
    patch_rule();
}

void back_to_left_box()
{
    req_state* s = st();
    s->right_selected = -1;
    s->active_box = REQ_LEFT_BOX;
    fill_left(s->left_top);
    fill_right(s->right_top);
}

// The entry under a click at y (relative to the list).
int32_t clicked_entry(const list_parts& l, int32_t y)
{
    const float v = l.view ? l.view->offset.v_offset : 0.0f;
    // Undoes the scrolling: a click at y = 35 with 10 pixels scrolled away gives (10 + 35 - 2) /
    // 20 = 2 rows below the top row. Clicks below the last entry give an index that entry() turns
    // into null.
    return (int32_t)((1024.0f * v + (float)y - 2.0f) / 20.0f) + *l.top;
}

// Up, Down, Page Up, Page Down, Home, End: the new selection, or -2 for
// another key.
int32_t moved_selection(SDL_Keycode key, int32_t s, int32_t n)
{
    // -1 for an empty list, so Down and End can return -1 there. That is why -2, not -1, stands
    // for another key.
    const int32_t last = n - 1;
    switch (key) {
    case SDLK_UP:
        return std::max(s - 1, 0);
    case SDLK_DOWN:
        return std::min(s + 1, last);
    case SDLK_PAGEUP:
        return std::max(s - REQ_VISIBLE_ROWS, 0);
    case SDLK_PAGEDOWN:
        return std::min(s + REQ_VISIBLE_ROWS, last);
    case SDLK_HOME:
        return 0;
    case SDLK_END:
        return last;
    default:
        return -2;
    }
}

// Backspace: the last UTF-8 character of the name.
void erase_last_character()
{
    size_t n = strlen(name);
    if (n == 0)
        return;
    --n;
    // Bytes of the form 10xxxxxx continue a character. For "é", stored as C3 A9, the loop steps
    // from A9 back to C3 and the name is cut there.
    while (n > 0 && ((unsigned char)name[n] & 0xc0) == 0x80)
        --n;
    name[n] = '\0';
    show_entry_field();
}

void type_text(const char* text)
{
    // The text is copied without its terminator, so the length is bounded by the event's fixed
    // buffer and the end is written by hand below.
    const size_t have = strlen(name), add = strnlen(text, sizeof(SDL_TextInputEvent::text));
    if (have + add > (size_t)REQ_NAME_MAX) {
        // Refused whole: the name never passes its bound.
        show_notice("a patch name holds at most " + std::to_string(REQ_NAME_MAX) + " bytes: \"" + text +
                    "\" was not added");
        return;
    }
    memcpy(name + have, text, add);
    name[have + add] = '\0';
    show_entry_field();
}

void key_press(SDL_Keycode key)
{
    req_state* s = st();
    const bool left = s->active_box == REQ_LEFT_BOX;
    if (key == SDLK_BACKSPACE) {
        // Only the save requester lets the name be edited; in the load requester the key is
        // swallowed.
        if (req == &save_req)
            erase_last_character();
        return;
    }
    const list_parts l = left ? left_list() : right_list();
    const int32_t moved = moved_selection(key, *l.selected, l.count);
    if (moved != -2) {
        if (l.count == 0)
            return;  // an empty list has nothing to select
        *l.selected = moved;
        adjust(l);
        if (left) {
            update_left_box();
        } else {
            fill_right(s->right_top);
            patch_rule();
        }
        return;
    }
    // On the left, the key jumps to the first row; on the right it returns to the left list.
    if (key == SDLK_LEFT) {
        if (left) {
            if (s->left_count == 0)
                return;
            s->left_top = 0;
            s->left_selected = 0;
            update_left_box();
        } else {
            back_to_left_box();
        }
        return;
    }
    if (key == SDLK_RIGHT || key == SDLK_TAB) {
        // Right goes deeper and Tab switches lists. In the right list, Right on a patch does
        // nothing.
        if (left) {
            into_right_box();
        } else if (key == SDLK_TAB) {
            back_to_left_box();
        } else if (!right_entry(s->right_selected)) {
            show_right_box();
            s->right_selected = s->right_count > 0 ? 0 : -1;
            fill_right(s->right_top);
            patch_rule();
        } else if (is_folder(right_entry(s->right_selected))) {
            if (enter_right_folder(s->right_selected)) {
                // enter_right_folder hands the keyboard to the left list, so it is given back here
                // and repeated Right presses keep descending.
                s->active_box = REQ_RIGHT_BOX;
                s->right_selected = s->right_count > 0 ? 0 : -1;
                fill_left(s->left_top);
                fill_right(s->right_top);
                patch_rule();
            }
        }
    }
}

// One armed-button rule for Browse, Cancel, Load and Save: true when the
// release should act.
bool armed_release(void* target, int action)
{
    // State 1 means armed. Dragging out disarms and dragging back in arms again, so a release acts
    // only when the pointer was last over the button.
    vob* b = static_cast<vob*>(target);
    switch (action) {
    case ENGAGE_PRESS:
    case ENGAGE_DRAG:
        b->state = 1;
        return false;
    case ENGAGE_DRAG_OUT:
        b->state = 0;
        return false;
    case ENGAGE_RELEASE:
        if (b->state != 1)
            return false;
        b->state = 0;
        return true;
    default:
        return false;
    }
}

// Thread body that waits for the opened program to end, so it does not stay behind as a zombie.
// The process id travels in the pointer value itself, so there is nothing to free.
int reap_child(void* data)
{
    int status;
    waitpid((pid_t)(intptr_t)data, &status, 0);
    return 0;
}

void scroll_track(const list_parts& l, int32_t y)
{
    if (l.count <= REQ_VISIBLE_ROWS || !l.track || !l.thumb)
        return;
    // The click is relative to the track, the thumb's place is not, hence the sum. Each click
    // moves by one thumb height, about one view of rows, and follow_thumb keeps it inside the
    // track.
    if (l.track->y + y < l.thumb->y)
        l.thumb->y -= l.thumb->height;
    else
        l.thumb->y += l.thumb->height;
    follow_thumb(l);
}

void drag_thumb(const list_parts& l, SDL_Event* e)
{
    if (l.count <= REQ_VISIBLE_ROWS || !l.thumb)
        return;
    // Only the movement since the last event is added, so the thumb does not jump to the pointer
    // when the drag starts.
    l.thumb->y += e->motion.yrel;
    follow_thumb(l);
}

}  // namespace

// ---- building ----

void make_req(vob* r)
{
    make_container(r, REQ_CHILDREN + 1, REQ_CHILDREN);
    r->engage = requester_engage;
    req_state* s = new req_state{};
    s->left_capacity = s->right_capacity = INITIAL_ITEMS;
    s->left_items = new const char*[INITIAL_ITEMS]();
    s->right_items = new const char*[INITIAL_ITEMS]();
    s->left_selected = s->right_selected = -1;
    s->active_box = REQ_LEFT_BOX;
    r->panel.panel_data = s;
    if (!name_string)
        name_string = make_surface(ROW_WIDTH, ROW_HEIGHT, 0, 0, 0, 255);
    // Indexed by child number, so the order must match the REQ_ constants. The two leading nulls
    // are for children the loop below does not touch.
    static const engage_fn handlers[] = {nullptr,          nullptr,      left_box,
                                         left_scroll_box,  left_scroller, right_box,
                                         right_scroll_box, right_scroller, browse,
                                         cancel,           load,          save};
    for (int i = REQ_LEFT_BOX; i <= REQ_SAVE; ++i)
        r->children[i].engage = handlers[i];
}

void fill_req(vob* r)
{
    if (!r->children || r->capacity <= REQ_BROWSE)
        return;
    const uint32_t texture = r->children[REQ_BROWSE].texture;
    // One surface serves both faces of the button: pressed first, then refilled in grey for the
    // released one. They go to the texture that the button child already uses.
    SDL_Surface* s = make_surface(BROWSE_WIDTH, BROWSE_HEIGHT, 255, 153, 102, 255);
    if (!s)
        return;
    render_black_text_center(s, "Browse...");
    if (texture)
        update_texture(texture, BROWSE_COLUMN, BROWSE_PRESSED_Y, s);
    fill_rect(s, 0, 0, BROWSE_WIDTH, BROWSE_HEIGHT, 0xffe0e0e0);
    render_black_text_center(s, "Browse...");
    if (texture)
        update_texture(texture, BROWSE_COLUMN, BROWSE_RELEASED_Y, s);
    SDL_FreeSurface(s);
}

void free_req(vob* r)
{
    if (r->kind == VOB_NONE)
        return;
    if (name_string) {
        SDL_FreeSurface(name_string);
        name_string = nullptr;
    }
    if (req_state* s = state_of(r)) {
        // Only the arrays are owned here; the names in them are not freed, and one of them may be
        // the GENERAL literal.
        delete[] s->left_items;
        delete[] s->right_items;
        delete s;
    }
    r->panel.panel_data = nullptr;
    free_container(r);
    // Clearing `req` makes st() null, so handlers called afterwards return without acting.
    if (req == r)
        req = nullptr;
    *r = vob{};
}

// ---- showing ----

namespace {

void redraw_requester()
{
    req_state* s = st();
    if (!s)
        return;
    // The left folder is listed again on every showing, so patches added or removed meanwhile
    // appear. The right folder is listed only if its list is empty; otherwise the kept rows are
    // repainted.
    show_left_box();
    const char* e = left_entry(s->left_selected);
    if (s->right_count == 0 && e && is_folder(e) && strcmp(e, "../") != 0 &&
        join(s->right_path, s->path, e))
        show_right_box();
    else
        fill_right(s->right_top);
}

}  // namespace

void show_load_req()
{
    req = &load_req;
    redraw_requester();
    if (st())
        show_entry_field();
}

void show_save_req()
{
    req = &save_req;
    redraw_requester();
    // Each save starts with an empty name, while the load requester shows whatever name was last
    // set.
    name[0] = '\0';
    if (st())
        show_entry_field();
}

const char* requester_name()
{
    return name;
}

// ---- loading and saving ----

namespace {
void load_failed(const char* file)
{
    std::string why = last_script_error();
    // A load can fail without a script error; the notice then gives this reason instead.
    if (why.empty())
        why = std::string("the patch \"") + file + "\" holds no module";
    show_failure("Not loaded (see above)", "not loaded: " + why);
}
}  // namespace

void load_req_load()
{
    req_state* s = st();
    if (!s || req != &load_req)
        return;
    char file[REQ_PATH_SIZE];
    // A selection on the right wins over the left one. With General selected at the top and "Lead"
    // on the right, the file is "General/Lead" and the flag is 1.
    if (const char* e = right_entry(s->right_selected)) {
        if (is_folder(e) || !join(file, s->right_path, e))
            return;
        const int top = s->path[0] == '\0' && s->left_selected == 0 ? 1 : 0;
        if (req_load_patch(file, top))
            failure_mended();
        else
            load_failed(file);
        return;
    }
    const char* e = left_entry(s->left_selected);
    if (!e || is_folder(e) || !join(file, s->path, e))
        return;
    if (req_load_patch(file, 0))
        failure_mended();
    else
        load_failed(file);
}

void save_req_save()
{
    req_state* s = st();
    if (!s || req != &save_req || name[0] == '\0')
        return;
    const char* e = left_entry(s->left_selected);
    const char* folder = e && is_folder(e) && strcmp(e, "../") != 0 ? s->right_path : "";
    char file[REQ_PATH_SIZE];
    if (!join(file, folder, name)) {
        show_failure("Not saved (see above)", "not saved: the folder and the name together are longer than " +
                                                 std::to_string(REQ_PATH_SIZE - 1) + " bytes");
        return;
    }
    if (!do_save_patch(file)) {
        // The requester stays open; whatever was saved before is untouched.
        std::string why = last_script_error();
        show_failure("Not saved (see above)", "not saved: " + (why.empty() ? std::string("the patch could not be written") : why));
        return;
    }
    failure_mended();
    close_req();
}

// ---- handlers ----

int requester_engage(void*, int action, SDL_Event* e)
{
    // Key events for the whole requester arrive here: typed characters as SDL_TEXTINPUT, for
    // saving only, and editing or moving keys as SDL_KEYDOWN.
    if (action != ENGAGE_KEY || !e || !st())
        return 0;
    if (e->type == SDL_TEXTINPUT) {
        if (req == &save_req)
            type_text(e->text.text);
    } else if (e->type == SDL_KEYDOWN) {
        key_press(e->key.keysym.sym);
    }
    return 0;
}

void requester_scroll(vob* v, SDL_Event* e)
{
    if (!st() || !v || v->parent != req || !req->children)
        return;
    // The subtraction is a valid index only because the parent test above proved that `v` is one
    // of this requester's children.
    const int i = (int)(v - req->children);
    list_parts l;
    if (i >= REQ_LEFT_BOX && i <= REQ_LEFT_THUMB)
        l = left_list();
    else if (i >= REQ_RIGHT_BOX && i <= REQ_RIGHT_THUMB)
        l = right_list();
    else
        return;
    const int32_t n = l.count;
    if (n <= REQ_VISIBLE_ROWS)
        return;
    int32_t row = *l.top + e->wheel.y;
    if (row < 0)
        row = 0;
    if (row >= n - 16)
        row = n - REQ_VISIBLE_ROWS;
    // The wheel moves by whole rows, so any part-row offset left by a thumb drag is dropped.
    if (l.view)
        l.view->offset.v_offset = 0.0f;
    if (l.track && l.thumb)
        l.thumb->y = (int32_t)((int64_t)(l.track->height - 2) * row / n) + l.track->y + 1;
    fill_list(l, row);
}

int left_box(void*, int action, SDL_Event* e)
{
    req_state* s = st();
    if (action != ENGAGE_PRESS || !s)
        return 0;
    // Must be cleared before a double click loads, because load_req_load prefers a selection on
    // the right.
    s->right_selected = -1;
    s->active_box = REQ_LEFT_BOX;
    const int32_t i = clicked_entry(left_list(), e->button.y);
    const char* picked = left_entry(i);
    if (!picked) {
        s->left_selected = -1;
        fill_left(s->left_top);
        fill_right(s->right_top);
        return 0;
    }
    s->left_selected = i;
    // The first click of the pair has already selected the patch; the second loads it. In the save
    // requester a double click only selects.
    if (e->button.clicks == 2 && !is_folder(picked) && is_load())
        load_req_load();
    else
        update_left_box();
    return 0;
}

int right_box(void*, int action, SDL_Event* e)
{
    req_state* s = st();
    if (action != ENGAGE_PRESS || !s)
        return 0;
    s->active_box = REQ_RIGHT_BOX;
    const int32_t i = clicked_entry(right_list(), e->button.y);
    const char* picked = right_entry(i);
    s->right_selected = picked ? i : -1;
    if (picked && e->button.clicks == 2 && !is_folder(picked) && is_load()) {
        load_req_load();
        return 0;
    }
    if (picked && is_folder(picked)) {
        enter_right_folder(i);
    } else {
        fill_right(s->right_top);
        patch_rule();
    }
    // Either the keyboard moved to the right list or the left folder changed, so the left
    // highlight is repainted in both cases.
    fill_left(s->left_top);
    return 0;
}

int left_scroll_box(void*, int action, SDL_Event* e)
{
    if (action == ENGAGE_PRESS && st())
        scroll_track(left_list(), e->button.y);
    return 0;
}

int right_scroll_box(void*, int action, SDL_Event* e)
{
    if (action == ENGAGE_PRESS && st())
        scroll_track(right_list(), e->button.y);
    return 0;
}

int left_scroller(void*, int action, SDL_Event* e)
{
    if (action == ENGAGE_DRAG && st() && e->type == SDL_MOUSEMOTION)
        drag_thumb(left_list(), e);
    return 0;
}

int right_scroller(void*, int action, SDL_Event* e)
{
    if (action == ENGAGE_DRAG && st() && e->type == SDL_MOUSEMOTION)
        drag_thumb(right_list(), e);
    return 0;
}

bool open_folder(const char* folder)
{
    // The arguments go straight to the program without a shell, so a folder name with spaces stays
    // one argument.
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(folder), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        SDL_Log("Error: %s\n", "cannot start xdg-open");
        return false;
    }
    // The wait is done on a detached thread so that the interface does not stop until the program
    // ends.
    SDL_Thread* t = SDL_CreateThread(reap_child, "reap xdg-open", (void*)(intptr_t)pid);
    if (t)
        SDL_DetachThread(t);
    else
        waitpid(pid, nullptr, WNOHANG);
    return true;
}

int browse(void* target, int action, SDL_Event*)
{
    req_state* s = st();
    if (!armed_release(target, action) || !s)
        return 0;
    // Opens the folder shown in the left list, not the one selected in it; at the top level that
    // is the Patches folder itself.
    const std::string folder = std::string(pref_Path ? pref_Path : "") + "Patches/" + s->path;
    if (folder.size() < 4096)
        open_folder(folder.c_str());
    return 0;
}

int cancel(void* target, int action, SDL_Event*)
{
    if (armed_release(target, action))
        close_req();
    return 0;
}

int load(void* target, int action, SDL_Event*)
{
    if (armed_release(target, action))
        load_req_load();
    return 0;
}

int save(void* target, int action, SDL_Event*)
{
    if (armed_release(target, action))
        save_req_save();
    return 0;
}

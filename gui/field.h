// One-line text fields (vob kind 5) and the view state that says which field
// has the focus, where its caret is and what is selected.
//
// Positions in a field's text are byte indices. A field's `text` is a
// buffer owned by its maker; `surface` is where it is drawn, uploaded to
// its `texture` at (`tex_u`, `tex_v`). A focused field is always drawn
// right-aligned, with its caret or its selection.
#pragma once

#include <SDL2/SDL_keycode.h>

#include <cstddef>
#include <cstdint>

#include "gui/vob.h"

constexpr uint32_t FIELD_WHITE = 0xffffffff;
constexpr uint32_t CARET_COLOR = 0xff111111;
constexpr uint32_t SELECTION_COLOR = 0xfffbef73;

struct view_state {
    vob* focal_vob;         // the focused field, or null
    int32_t caret;          // byte index in the focused field's text
    int32_t select_length;  // the selection runs from caret to caret + this; 0 = none
    uint32_t bg_color;      // background of unfocused fields, 0xAARRGGBB
};
extern view_state view;

void init_View();
void View_set_transparent_background();
void View_reset_background();

void show(vob* field);
void hide(vob* field);
// Forgets the focus (redrawing the field that had it), then focuses the
// given field, if any, with all of its text selected.
void focus(vob* field);
void unfocus();
// The next (previous) visible field among the field's siblings, wrapping;
// it becomes the focal vob without being redrawn.
vob* next_field(vob* field);
vob* back_field(vob* field);

void Field_update(vob* field);
void Field_hide(vob* field);
void Field_update_right_caret(vob* field);
void Field_update_right_select(vob* field);
void Field_navigate(vob* field, SDL_Keycode key);
void Field_change_selection(vob* field, SDL_Keycode key);
// Replaces the selection (or inserts at the caret) with the text. The
// field's buffer holds `capacity` bytes with the terminator: text that
// would not fit is refused whole and false returned, nothing changed.
bool Field_insert(vob* field, const char* text, size_t capacity);
void Field_backspace(vob* field);
void Field_delete(vob* field);
void Field_select_all(vob* field);
void Field_deselect();

// What each key, wheel, window and quit event does in the three input modes
// of the main loop. Mouse buttons (but the middle one) and drags go to the
// pointer rules; keys that nothing binds play the keyboard module.
#pragma once

#include <SDL2/SDL_events.h>

#include <cstdint>

// The event handlers of one pass, by input mode.
void normal_event(SDL_Event* e);
void modal_event(SDL_Event* e);
void tip_event(SDL_Event* e);

// A pointer motion without a held button in normal mode: hover with the
// tip, pointer steering or edge scrolling, module focus (app/loop.cpp).
void pointer_hover(SDL_Event* e);

// Collects the manual viewer started by F1 once it has ended.
void reap_helpers();

// The manual F1 opens, relative to the working directory.
extern const char* const MANUAL_FILE;

// Key symbols of the bindings that have no SDL name of their own here: the
// letter key between v and x.
constexpr int32_t KEY_W = 0x77;

// SDL modifier masks of the key event's own modifier word.
constexpr uint16_t MOD_SHIFT_KEYS = 0x1 | 0x2;
constexpr uint16_t MOD_CTRL_KEYS = 0x40 | 0x80;
constexpr uint16_t MOD_ALT_KEYS = 0x100 | 0x200;
constexpr uint16_t MOD_GUI_KEYS = 0x400 | 0x800;
// keymod's bits for Alt and GUI (Shift and Ctrl are the engine's).
constexpr uint16_t KEYMOD_ALT = 0x100;
constexpr uint16_t KEYMOD_GUI = 0x400;

// The keymod bit of a modifier key (GUI keys only when `with_gui`), or 0.
uint16_t keymod_bit(int32_t sym, bool with_gui);

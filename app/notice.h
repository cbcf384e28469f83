// The notice: one line over the cabinet that tells the user what went wrong
// where the user looks (a file set aside at start, a save or load that did
// not happen, a take that was not written, a skin that is missing). Every
// notice also goes to standard error. It shows for NOTICE_MS, or until the
// next notice replaces it. Main thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t NOTICE_MS = 20000;
constexpr int NOTICE_WIDTH = 1000;  // pixels; a longer text is cut at the right
constexpr int NOTICE_HEIGHT = 24;
constexpr int NOTICE_X = 20;        // overlay pixels from the window's top left
constexpr int NOTICE_Y = 40;

// Shows the text from now on (and writes "zelvane: TEXT" to standard error).
// Callable before the window exists: the text then shows with the first
// frame.
void show_notice(const std::string& text);
// Ends the notice if it still shows this text; a later notice stays.
void end_notice(const std::string& text);
// The text shown, or "" when none is (tests read it).
const std::string& notice_text();
// Draws the notice when one is due, in the overlay camera; ends it after
// NOTICE_MS. Needs the window's GL context.
void render_notice();
// Frees the notice's texture; before the GL context goes.
void free_notice();

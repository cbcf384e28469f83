// The console's line editor, fed real bytes through a pipe on standard
// input, its screen output caught from standard output: what each key does
// to the line and the cursor, what it writes, what check_input reports, and
// the history ring.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "script/core/print.h"
#include "script/reader/term.h"
#include "script/reader/zreadline.h"

namespace {

// Standard input from a pipe the test writes keys into, standard output
// into a pipe the test reads back, each only for the span of one step, so
// that the test's own messages reach the real standard output.
class LineEditor : public ::testing::Test {
protected:
    int keys_in = -1;
    int saved_stdin = -1;

    void SetUp() override
    {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        saved_stdin = dup(0);
        dup2(p[0], 0);
        close(p[0]);
        keys_in = p[1];
        init_history();
        alloc_line();
        auto_brackets = 1;
        drop_typeahead();
    }

    void TearDown() override
    {
        if (keys_in >= 0)
            close(keys_in);
        dup2(saved_stdin, 0);
        close(saved_stdin);
        free_history();
    }

    void end_input()
    {
        close(keys_in);
        keys_in = -1;
    }

    // Run `work` with standard output caught; returns what it wrote.
    template <class Work>
    static std::string caught(Work&& work)
    {
        std::fflush(stdout);
        int p[2];
        if (pipe(p) != 0)
            return "?";
        const int saved = dup(1);
        dup2(p[1], 1);
        close(p[1]);
        work();
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = read(p[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        close(p[0]);
        return out;
    }

    // Type the bytes, then let the editor handle keys until nothing is
    // waiting. Returns the last report other than KEY_NOTHING.
    int type(const std::string& bytes, std::string* screen = nullptr, int tab_inserts = 0)
    {
        if (!bytes.empty()) {
            EXPECT_EQ(write(keys_in, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        int last = KEY_NOTHING;
        const std::string out = caught([&] {
            for (int r; (r = check_input(&auto_brackets, &changed, tab_inserts)) != KEY_NOTHING;) {
                last = r;
                if (r == KEY_QUIT)
                    break;
            }
        });
        if (screen)
            *screen = out;
        return last;
    }

    static std::string shown()
    {
        // The line with the cursor as "|".
        std::string s = edited_line();
        s.insert(edited_cursor(), "|");
        return s;
    }

    void store(const std::string& text)
    {
        alloc_line();
        type(text + "\n");
        caught([] { z_get_line(); });
    }

    int changed = 0;
};

#define ESC "\x1b"
#define LEFT ESC "[D"
#define RIGHT ESC "[C"
#define UP ESC "[A"
#define DOWN ESC "[B"
#define DEL ESC "[3~"
#define BS "\x7f"

TEST_F(LineEditor, KeysEditTheLineAtTheCursor)
{
    const struct {
        const char* keys;
        const char* line;  // the line after the keys, the cursor as "|"
    } cases[] = {
        {"abc", "abc|"},
        {"abc" LEFT LEFT "X", "aX|bc"},
        {"abc" LEFT LEFT LEFT LEFT LEFT, "|abc"},
        {"abc" RIGHT, "abc|"},
        {"abc" BS, "ab|"},
        {"abc" LEFT BS, "a|c"},
        {BS, "|"},
        {"abc" LEFT LEFT DEL, "a|c"},
        {"abc" DEL, "abc|"},
        // Bracket pairing: an opener brings its partner, the cursor between.
        {"(", "(|)"},
        {"[", "[|]"},
        {"\"", "\"|\""},
        {"(a)", "(a)|"},          // the closer steps over its partner
        {"\"a\"", "\"a\"|"},      // so does the double quote
        {"(" BS, "|"},           // Backspace in an empty pair takes both
        {"[" LEFT DEL, "|"},     // and so does Delete
        {"(a" BS BS, "|"},
        {"{", "{|"},             // a brace pairs only after #
        {"#{", "#{|}"},
        {"a)", "a)|"},           // a closer with no partner goes in alone
        {"\x01(", "(|"},          // Ctrl-A turns pairing off ...
        {"\x01\x01(", "(|)"},     // ... and on again
        // Unfinished escape sequences: the bytes they held go in.
        {ESC "[Z", "[Z|"},
        {ESC "[3A", "[3A|"},
        {ESC "[~", "[~|"},
        {ESC "x", "x|"},          // Esc before a plain byte is dropped
        {ESC "[" ESC, "[|"},
        {ESC "(", "(|"},          // no pairing right after Esc
        {"a\tb", "a\tb|"},
    };
    for (const auto& c : cases) {
        alloc_line();
        auto_brackets = 1;
        type(c.keys, nullptr, 1);
        EXPECT_EQ(shown(), c.line) << ::testing::PrintToString(c.keys);
    }
}

TEST_F(LineEditor, WhatCheckInputReports)
{
    const struct {
        const char* keys;
        int report;
        int changed;  // the changed flag afterwards, from 0
    } cases[] = {
        {"a", KEY_EDITED, 1},
        {LEFT, KEY_EDITED, 1},
        {"\x01", KEY_EDITED, 1},
        {ESC ESC, KEY_ESCAPE, 1},
        {"\t", KEY_TAB, 0},
        {"\n", KEY_ENTER, 0},
        {"\x04", KEY_QUIT, 0},
        {ESC, KEY_NOTHING, 1},  // Esc waits for the rest of its sequence
    };
    for (const auto& c : cases) {
        alloc_line();
        changed = 0;
        EXPECT_EQ(type(c.keys), c.report) << ::testing::PrintToString(c.keys);
        EXPECT_EQ(changed, c.changed) << ::testing::PrintToString(c.keys);
    }
    alloc_line();
    EXPECT_EQ(type(""), KEY_NOTHING);
}

TEST_F(LineEditor, CtrlDAndTheEndOfInputBothEndTheLineWithByte4)
{
    alloc_line();
    EXPECT_EQ(type("abc" LEFT "\x04"), KEY_QUIT);
    EXPECT_EQ(edited_line(), "\x04" "bc");

    // Input that ends never leaves the caller polling for ever.
    alloc_line();
    type("xy");
    end_input();
    std::string screen;
    EXPECT_EQ(type("", &screen), KEY_QUIT);
    EXPECT_EQ(edited_line(), "\x04" "y");
    EXPECT_EQ(screen, "\r\n");
}

TEST_F(LineEditor, RedrawingWritesTheRestOfTheLineAndPutsTheCursorBack)
{
    // Each expected text is what a terminal needs to show the new line with
    // the cursor in its place, worked out by hand.
    const struct {
        const char* setup;  // typed first, its output not checked
        const char* keys;
        const char* screen;
    } cases[] = {
        {"abcd" LEFT LEFT, "X", "Xcd\x1b[2D"},
        {"abcd" LEFT LEFT, BS, "\bcd \x1b[3D"},
        {"abcd" LEFT LEFT, DEL, "d \x1b[2D"},
        {"a", "(", "()\x1b[1D"},
        {"a(", BS, "\b  \x1b[2D"},
        {"ab", LEFT, "\b"},
        {"ab" LEFT, RIGHT, "b"},
        {"abc", LEFT LEFT LEFT LEFT, "\b\b\b"},  // nothing at the start
    };
    for (const auto& c : cases) {
        alloc_line();
        type(c.setup);
        std::string screen;
        type(c.keys, &screen);
        EXPECT_EQ(screen, c.screen) << ::testing::PrintToString(c.setup) << " then " << ::testing::PrintToString(c.keys);
    }
}

TEST_F(LineEditor, HistoryRecallsOlderAndNewerLines)
{
    // Nothing stored: the arrows change nothing.
    alloc_line();
    type("ab" UP);
    EXPECT_EQ(shown(), "ab|");
    type(DOWN);
    EXPECT_EQ(shown(), "ab|");

    store("one");
    store("two");
    store("");  // an empty line is not stored
    alloc_line();
    type("x");
    std::string screen;
    type(UP, &screen);
    EXPECT_EQ(shown(), "two|");
    EXPECT_EQ(screen, "\x1b[1D\x1b[Ktwo");
    type(UP);
    EXPECT_EQ(shown(), "one|");
    type(UP);  // the oldest stays
    EXPECT_EQ(shown(), "one|");
    type(DOWN);
    EXPECT_EQ(shown(), "two|");
    type(DOWN);  // past the newest: an empty line
    EXPECT_EQ(shown(), "|");
    type(DOWN);
    EXPECT_EQ(shown(), "|");
    // A recalled line is edited like any other.
    type(UP "!");
    EXPECT_EQ(shown(), "two!|");
}

TEST_F(LineEditor, TheRingKeeps99Lines)
{
    for (int i = 1; i <= 100; i++)
        store("line " + std::to_string(i));
    alloc_line();
    std::string up;
    for (int i = 0; i < 120; i++)
        up += UP;
    type(up);
    EXPECT_EQ(shown(), "line 2|");  // 99 remain: line 1 is gone
    int filled = 0;
    for (int i = 0; i < 100; i++)
        filled += !history_slot(i).empty();
    EXPECT_EQ(filled, 99);
}

TEST_F(LineEditor, TabCompletionInsertsAtTheCursor)
{
    alloc_line();
    type("pr x" LEFT LEFT);
    caught([] { meet_tab_completion("int", 3); });
    EXPECT_EQ(shown(), "print| x");
    // z_get_line stores the line and leaves it in the editor.
    std::string line;
    caught([&] { line = z_get_line(); });
    EXPECT_EQ(line, "print x");
    EXPECT_EQ(history_slot(0), "print x");
    EXPECT_EQ(shown(), "print| x");
}

TEST_F(LineEditor, BytesReadWhileALineRunsAreKeptForTheEditorButEsc)
{
    ASSERT_EQ(write(keys_in, "ab" ESC "c", 4), 4);
    EXPECT_FALSE(check_esc());
    EXPECT_FALSE(check_esc());
    EXPECT_TRUE(check_esc());
    EXPECT_FALSE(check_esc());
    EXPECT_FALSE(check_esc());  // nothing waiting
    alloc_line();
    type("d");
    EXPECT_EQ(shown(), "abcd|");
    // After an abort they go.
    ASSERT_EQ(write(keys_in, "xy", 2), 2);
    check_esc();
    drop_typeahead();
    alloc_line();
    type("");
    EXPECT_EQ(shown(), "y|");
}

TEST_F(LineEditor, ScriptLinesTellAnEmptyLineFromTheEnd)
{
    ASSERT_EQ(write(keys_in, "one\n\nlast", 9), 9);
    end_input();
    std::string line;
    ASSERT_TRUE(z_readline_script(line));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(z_readline_script(line));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(z_readline_script(line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(z_readline_script(line));
}

TEST(Printf, TwoConversionsAndTheLastCharacter)
{
    const struct {
        const char* format;
        std::initializer_list<int64_t> args;
        const char* out;
        char last;
    } cases[] = {
        {"%c", {65}, "65", '%'},
        {"x=%d;", {-9007199254740993}, "x=-9007199254740993;", ';'},
        {"\x1b[%dD", {3}, "\x1b[3D", 'D'},
        {"50%", {}, "50%", '%'},
        {"a%sb", {}, "a%sb", 'b'},
        {"%%", {}, "%%", '%'},
        {"ab\n", {}, "ab\n", '\n'},
    };
    for (const auto& c : cases) {
        std::fflush(stdout);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const int saved = dup(1);
        dup2(p[1], 1);
        close(p[1]);
        last_char = 0;
        z_printf(c.format, c.args);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        char buffer[256];
        const ssize_t n = read(p[0], buffer, sizeof buffer);
        close(p[0]);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), c.out) << c.format;
        EXPECT_EQ(last_char, static_cast<unsigned char>(c.last)) << c.format;
    }
}

}  // namespace

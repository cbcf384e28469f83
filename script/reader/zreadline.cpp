// The console's line editor and history.
#include "script/reader/zreadline.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "script/core/print.h"
#include "script/reader/term.h"

int auto_brackets = 1;
int attempt = 1;

namespace {

constexpr int HISTORY_SLOTS = 100;

constexpr int CTRL_A = 1;
constexpr int CTRL_D = 4;
constexpr int TAB = 9;
constexpr int ENTER = 10;
constexpr int ESC = 27;
constexpr int BACKSPACE = 127;

// Escape-sequence state: 0 normal, 1 after Esc, 2 after Esc [, 3 after Esc [ 3.
int state = 0;
std::string line;
size_t pos = 0;

std::array<std::string, HISTORY_SLOTS> history;  // an empty slot holds an empty text
int h_tail = 0;  // the slot the next line goes into; always empty
int h_pos = 0;   // the slot shown by the last recall

// --- output ----------------------------------------------------------------

void put(const char* bytes, size_t n) { console_write(bytes, n); }

void put(const std::string& s) { console_write(s); }

void put_byte(char c) { put(&c, 1); }

void cursor_left(size_t n)
{
    if (n > 0)
        z_printf("\033[%dD", {static_cast<int64_t>(n)});
}

// --- editing ---------------------------------------------------------------

// Insert bytes at the cursor, write the line from them to its end and bring
// the cursor back to just after the first `advance` of them.
void insert_bytes(const std::string& bytes, size_t advance)
{
    line.insert(pos, bytes);
    put(line.data() + pos, line.size() - pos);
    pos += advance;
    cursor_left(line.size() - pos);
}

void step_over()
{
    put_byte(line[pos]);
    pos++;
}

bool empty_pair_at(size_t at)
{
    if (at + 1 >= line.size())
        return false;
    const char a = line[at], b = line[at + 1];
    return (a == '"' && b == '"') || (a == '(' && b == ')') || (a == '[' && b == ']') || (a == '{' && b == '}');
}

// Remove the byte under the cursor (both, for an empty pair) and redraw:
// the rest of the line, spaces over the vacated columns, the cursor back.
void remove_at_cursor(bool after_backspace)
{
    const size_t before = line.size();
    const bool pair = empty_pair_at(pos);
    line.erase(pos, pair ? 2 : 1);
    if (after_backspace)
        put_byte('\b');
    put(line.data() + pos, line.size() - pos);
    put(pair ? "  " : " ", pair ? 2 : 1);
    cursor_left(before - pos);
}

void backspace()
{
    if (pos == 0)
        return;
    pos--;
    remove_at_cursor(true);
}

void delete_under_cursor()
{
    if (pos < line.size())
        remove_at_cursor(false);
}

void cursor_right()
{
    if (pos < line.size())
        step_over();
}

void cursor_left_one()
{
    if (pos > 0) {
        put_byte('\b');
        pos--;
    }
}

// --- history ---------------------------------------------------------------

// Wipe the screen line and show `text` as the line, the cursor at its end.
void show_line(const std::string& text)
{
    cursor_left(pos);
    put("\033[K", 3);
    put(text);
    line = text;
    pos = line.size();
}

void history_older()
{
    const int candidate = h_pos == 0 ? HISTORY_SLOTS - 1 : h_pos - 1;
    if (history[candidate].empty() || candidate == h_tail)
        return;
    h_pos = candidate;
    show_line(history[h_pos]);
}

void history_newer()
{
    if (history[h_pos].empty() || h_pos == h_tail)
        return;
    h_pos = (h_pos + 1) % HISTORY_SLOTS;
    show_line(history[h_pos]);
}

// --- bracket pairing -------------------------------------------------------

void opener(char c)
{
    if (c == '"') {
        if (pos < line.size() && line[pos] == '"')
            step_over();
        else
            insert_bytes("\"\"", 1);
    } else if (c == '(') {
        insert_bytes("()", 1);
    } else if (c == '[') {
        insert_bytes("[]", 1);
    } else if (pos > 0 && line[pos - 1] == '#') {  // '{' opening a binary
        insert_bytes("{}", 1);
    } else {
        insert_bytes("{", 1);
    }
}

void closer(char c)
{
    if (pos < line.size() && line[pos] == c)
        step_over();
    else
        insert_bytes(std::string(1, c), 1);
}

bool is_opener(int c) { return c == '"' || c == '(' || c == '{' || c == '['; }
bool is_closer(int c) { return c == ')' || c == ']' || c == '}'; }

// Insert a byte that ends an unfinished escape sequence, after the bytes of
// the sequence that it cut short ("[" after Esc [, "[3" after Esc [ 3). The
// Esc itself is dropped.
void insert_after_prefix(int c)
{
    if (state >= 2)
        insert_char('[');
    if (state == 3)
        insert_char('3');
    if (c >= 0)
        insert_char(static_cast<char>(c));
}

// One byte of a key. Returns a KEY_ code, or -1 to read on.
int handle_byte(int c, int* brackets, int* changed, int tab_inserts)
{
    switch (c) {
    case CTRL_A:
        *brackets = 1 - *brackets;
        *changed = 1;
        return KEY_EDITED;
    case CTRL_D:
        put("\r\n", 2);
        if (line.empty())
            line.push_back(static_cast<char>(CTRL_D));
        else
            line[0] = static_cast<char>(CTRL_D);
        return KEY_QUIT;
    case ENTER:
        std::fflush(stdout);
        put("\r\n", 2);
        return KEY_ENTER;
    case BACKSPACE:
        backspace();
        *changed = 1;
        return KEY_EDITED;
    case TAB:
        if (!tab_inserts)
            return KEY_TAB;
        break;
    case ESC:
        *changed = 1;
        if (state == 0) {
            state = 1;
            return -1;
        }
        if (state == 1) {
            state = 0;
            return KEY_ESCAPE;
        }
        insert_after_prefix(-1);
        state = 0;
        return KEY_EDITED;
    default:
        break;
    }

    *changed = 1;
    if (state == 1 && c == '[') {
        state = 2;
        return -1;
    }
    if (state == 2) {
        switch (c) {
        case '3': state = 3; return -1;
        case 'A': history_older(); state = 0; return KEY_EDITED;
        case 'B': history_newer(); state = 0; return KEY_EDITED;
        case 'C': cursor_right(); state = 0; return KEY_EDITED;
        case 'D': cursor_left_one(); state = 0; return KEY_EDITED;
        default: break;
        }
    }
    if (state == 3 && c == '~') {
        delete_under_cursor();
        state = 0;
        return KEY_EDITED;
    }
    if (state == 0 && *brackets && is_opener(c))
        opener(static_cast<char>(c));
    else if (state == 0 && *brackets && is_closer(c))
        closer(static_cast<char>(c));
    else
        insert_after_prefix(c);
    state = 0;
    return KEY_EDITED;
}

}  // namespace

void init_history()
{
    for (std::string& slot : history)
        std::string().swap(slot);
    h_tail = 0;
    h_pos = 0;
}

void free_history() { init_history(); }

void alloc_line()
{
    state = 0;
    line.clear();
    pos = 0;
}

void insert_char(char c) { insert_bytes(std::string(1, c), 1); }

int check_input(int* brackets, int* changed, int tab_inserts)
{
    std::fflush(stdout);
    for (;;) {
        const int c = read_input_byte();
        if (c == INPUT_NONE)
            return KEY_NOTHING;
        if (c == INPUT_END) {
            // The end of input ends the line as Ctrl-D does.
            const int r = handle_byte(CTRL_D, brackets, changed, tab_inserts);
            std::fflush(stdout);
            return r;
        }
        const int r = handle_byte(c, brackets, changed, tab_inserts);
        if (r >= 0) {
            std::fflush(stdout);
            return r;
        }
    }
}

std::string z_get_line()
{
    if (!line.empty()) {
        history[h_tail] = line;
        h_tail = (h_tail + 1) % HISTORY_SLOTS;
        std::string().swap(history[h_tail]);
        h_pos = h_tail;
    }
    return line;
}

void meet_tab_completion(const char* text, size_t n)
{
    for (size_t i = 0; i < n; i++)
        insert_char(text[i]);
}

bool z_readline_script(std::string& out)
{
    out.clear();
    bool any = false;
    for (;;) {
        int c = read_input_byte();
        if (c == INPUT_NONE) {
            struct pollfd p {STDIN_FILENO, POLLIN, 0};
            poll(&p, 1, -1);
            continue;
        }
        if (c == INPUT_END)
            return any;
        any = true;
        if (c == '\n')
            return true;
        out.push_back(static_cast<char>(c));
    }
}

const std::string& edited_line() { return line; }
size_t edited_cursor() { return pos; }
const std::string& history_slot(int i) { return history[static_cast<size_t>(i) % HISTORY_SLOTS]; }

// The reader's scanner: walks a NUL-terminated script text through the token
// table and hands every token and every structural event to a builder.
//
// The scanner owns everything lexical: where each token starts and ends, the
// nesting of blocks, parens, map literals and paths, comments, the pending
// new-line flag, strict versus lenient handling of unreadable tokens and the
// syntax errors with their near text. The builder owns the values: it converts
// each token, appends it to the block being filled, and opens and closes the
// blocks the scanner announces.
//
// The scanner edits the text it reads: each token is NUL-terminated in place
// while the builder converts it (the builder may edit the token's own bytes,
// for example to squeeze separators out), and an LF that directly ends a token
// is left as a space. A caller that must keep its text passes a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// Nesting codes of the constructs a load can leave open.
enum : uint32_t {
    NEST_BLOCK = 0x8046,
    NEST_PAREN = 0x8047,
    NEST_STRING = 0x8048,  // braced string continued on the next console line
    NEST_PATH = 0x8049,
    NEST_GET_PATH = 0x804A,
    NEST_LIT_PATH = 0x804B,
    NEST_BINARY = 0x804C,  // binary continued on the next console line
    NEST_MAP = 0x804D,
    NEST_TASK_ID = 0x804F,
};

// What a token converts into. The builder picks the conversion by kind; the
// action that ended the token is passed as well.
enum class lex_kind : uint8_t {
    word,
    set_word,
    get_word,
    lit_word,
    refinement,
    issue,
    integer,        // decimal digits and separators, maybe signed
    hex_integer,    // digits and hex letters ending in h
    radix_integer,  // base#digits
    real,
    percent,
    pair,
    range,
    complex,
    tuple,
    time,
    date,
    email,  // the whole token, not decoded
    url,    // the whole token, decoded as a file name
    file,   // the bytes after %, decoded as a file name
    quoted_file,  // the bytes between the quotes of %"..", decoded as a string
    string,       // content of ".." or {..}, decoded as a string
    lit_string,   // content of '".." or '{..}, decoded and interned
    binary,       // content of #{..}
    character,    // content of #".."; must decode to exactly one byte
    tag,          // content of <..>
};

// The datatype name a token of this kind is rejected under.
const char* lex_kind_name(lex_kind kind);

struct lex_token {
    int action;        // the action that ended the token
    lex_kind kind;
    char* start;       // first byte of the token, markers included
    char* end;         // first byte after it; a NUL stands there during the call
    char* text;        // the bytes to convert: spelling without markers, or the
    size_t length;     //   content between the delimiters
    bool new_line;     // a line break came before the value
};

// One open construct.
struct lex_nest {
    uint32_t code;
    const char* start;   // where its text starts (quoted when an integer path is rejected)
    int elements;        // values appended into it so far
    bool integers_only;  // every element was an integer
};

struct lex_syntax_error {
    enum kind_t { invalid, missing } id;
    std::string arg1;  // invalid: datatype name; missing: the awaited character
    std::string arg2;  // invalid: token text; missing: "end-of-..."
    std::string near;  // the line up to the end of the offending token
};

// What one read keeps between tokens, besides the text.
struct lex_reader {
    int lenient = 0;                // 0 strict, 1 KWATZ! values, 2 also comment! values
    const char* line_start = nullptr;  // start of the line the reader is on
    std::vector<lex_nest> nests;    // open constructs
    size_t base = 0;                // nests below this index belong to an enclosing read
    // Console reads: a braced string or binary that the text leaves open is
    // not an error but an open construct (NEST_STRING, NEST_BINARY) that the
    // next console line continues.
    bool console = false;
};

// The value-building layer.
class lex_builder {
public:
    virtual ~lex_builder() = default;

    // Convert the token and append the value (with its new-line flag) to the
    // current block. Return false when the token cannot be converted; the
    // scanner then rejects it as lex_kind_name(kind), quoting its text, so a
    // builder that returns false leaves the token's bytes as they were. A
    // builder that returns true may leave them edited.
    virtual bool value(lex_reader& r, const lex_token& t) = 0;

    // Append a KWATZ! value holding the text (lenient reads only).
    virtual void kwatz(lex_reader& r, const char* text, size_t length, bool new_line) = 0;

    // Append a comment! value (lenient mode 2 only). Style 0: the bytes after
    // ';' as they are; 1: a word's text (empty after a lone backslash);
    // 2 and 3: the content of a quoted or braced string, still to be decoded.
    virtual void comment(lex_reader& r, int style, const char* text, size_t length, bool new_line) = 0;

    // Open a construct: append a block!, paren!, path!, get-path!, lit-path!
    // (NEST_TASK_ID: a path! too) or map literal's collecting block to the
    // current block and make it current. new_line is the flag of its cell.
    virtual void open(lex_reader& r, uint32_t code, bool new_line) = 0;

    // Close the current construct. For a block, paren or map literal, new_line
    // says whether a line break came right before the closing bracket (the
    // block's own flag). NEST_MAP: turn the collected values into the map.
    // NEST_TASK_ID: the integer path holds exactly two integers; replace it by
    // the task-id! of the two.
    virtual void close(lex_reader& r, uint32_t code, bool new_line) = 0;

    // The integer path just closed cannot be a task-id!: replace its cell in
    // the enclosing block by a KWATZ! of the text (lenient reads only).
    virtual void reject_integer_path(lex_reader& r, const char* text, size_t length) = 0;

    // The current path becomes a set-path! (its block and its cell).
    virtual void set_path(lex_reader& r) = 0;

    // Raise the syntax error. The default throws it; a builder may raise it
    // its own way, but must not return.
    virtual void syntax_error(lex_reader& r, const lex_syntax_error& e);
};

// Read the text up to its terminating NUL and return where that NUL is.
// Constructs left open stay on the reader's nest stack. Raises through the
// builder on syntax errors.
char* run_lex(lex_reader& r, char* text, lex_builder& b);

// End of text: close paths left open, then raise syntax/missing for a block,
// map literal or paren still open. `end` is the text's terminating NUL.
void lex_close_open(lex_reader& r, char* end, lex_builder& b);

// End of a console line: close paths left open and return the innermost
// construct still open, or 0 when the text is complete.
uint32_t lex_close_paths(lex_reader& r, char* end, lex_builder& b);

// One whole read: run_lex, then lex_close_open.
void lex_text(char* text, int lenient, lex_builder& b);

}  // namespace zarn

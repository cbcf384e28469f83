// The scanner. Every call through the builder (`run.b.` / `b.`) is a point
// where the value-building layer takes over: converting a token, appending a
// KWATZ! or comment! value, opening and closing blocks, turning a path into a
// set-path, or raising a syntax error its own way.
#include "script/reader/lex.h"

#include <cstdio>

#include "script/reader/lex_table.h"

namespace zarn {

const char* lex_kind_name(lex_kind kind) {
    switch (kind) {
        case lex_kind::word: return "word!";
        case lex_kind::set_word: return "set-word!";
        case lex_kind::get_word: return "get-word!";
        case lex_kind::lit_word: return "lit-word!";
        case lex_kind::refinement: return "refinement!";
        case lex_kind::issue: return "issue!";
        case lex_kind::integer:
        case lex_kind::hex_integer:
        case lex_kind::radix_integer: return "integer!";
        case lex_kind::real: return "real!";
        case lex_kind::percent: return "percent!";
        case lex_kind::pair: return "pair!";
        case lex_kind::range: return "range!";
        case lex_kind::complex: return "complex!";
        case lex_kind::tuple: return "tuple!";
        case lex_kind::time: return "time!";
        case lex_kind::date: return "date!";
        case lex_kind::email: return "email!";
        case lex_kind::url: return "url!";
        case lex_kind::file:
        case lex_kind::quoted_file: return "file!";
        case lex_kind::string: return "string!";
        case lex_kind::lit_string: return "lit-string!";
        case lex_kind::binary: return "binary!";
        case lex_kind::character: return "char!";
        case lex_kind::tag: return "tag!";
    }
    return "";
}

void lex_builder::syntax_error(lex_reader&, const lex_syntax_error& e) { throw e; }

namespace {

// One call of the scanner. The pending new-line flag and the comment flag
// live here, so a read started from inside another read keeps its own.
struct lex_run {
    lex_reader& r;
    lex_builder& b;
    char* pos;               // where reading continues
    bool new_line = false;   // a line break waits for the next value
    bool comment = false;    // a backslash came before this token
};

bool is_path_construct(uint32_t code) {
    return (code >= NEST_PATH && code <= NEST_LIT_PATH) || code == NEST_TASK_ID;
}

uint32_t innermost(const lex_run& run) {
    return run.r.nests.size() > run.r.base ? run.r.nests.back().code : 0;
}

bool is_integer_kind(lex_kind k) {
    return k == lex_kind::integer || k == lex_kind::hex_integer || k == lex_kind::radix_integer;
}

// Count a value appended into the innermost construct of this read.
void note_element(lex_run& run, bool integer) {
    if (run.r.nests.size() <= run.r.base) return;
    lex_nest& n = run.r.nests.back();
    ++n.elements;
    if (!integer) n.integers_only = false;
}

// The near text of an error: the reader's line up to the end of the token.
// NUL bytes left by earlier conversions on the line are skipped.
std::string near_text(const lex_reader& r, const char* token, const char* end) {
    const char* from = r.line_start;
    if (from == nullptr || from > token) from = token;
    std::string s;
    for (const char* p = from; p < end; ++p)
        if (*p != 0) s.push_back(*p);
    return s;
}

[[noreturn]] void raise(lex_run& run, lex_syntax_error::kind_t id, std::string arg1, std::string arg2,
                        const char* token, const char* end) {
    lex_syntax_error e{id, std::move(arg1), std::move(arg2), near_text(run.r, token, end)};
    run.b.syntax_error(run.r, e);
    throw e;  // a builder that returns from syntax_error does not resume the read
}

// Ending a token in place: the byte after it is held and replaced by NUL
// while the token is converted.
char hold(char* end) {
    char c = *end;
    *end = 0;
    return c;
}

// After a value: the new-line flag is used up; an LF that ended the token is
// left as a space, sets the flag and starts the next line.
void release(lex_run& run, char* end, char held) {
    run.new_line = false;
    if (held == '\n') {
        *end = ' ';
        run.new_line = true;
        run.r.line_start = end + 1;
    } else {
        *end = held;
    }
    run.pos = end;
}

// A token that cannot be read, NUL-terminated at `end`: a strict read raises
// syntax/invalid, a lenient read appends a KWATZ! of its text.
void reject(lex_run& run, const char* type_name, char* text, char* text_end, char* end) {
    if (run.r.lenient == 0)
        raise(run, lex_syntax_error::invalid, type_name, std::string(text, text_end), text, end);
    run.b.kwatz(run.r, text, size_t(text_end - text), run.new_line);
    note_element(run, false);
}

void reject_token(lex_run& run, const char* type_name, char* start, char* end) {
    char c = hold(end);
    reject(run, type_name, start, end, end);
    release(run, end, c);
}

// Convert one token and append its value, or reject it. A rejected token is
// quoted from `start` to `reject_end`.
bool emit(lex_run& run, int action, lex_kind kind, char* start, char* end, char* text, size_t length,
          char* reject_end) {
    char c = hold(end);
    lex_token t{action, kind, start, end, text, length, run.new_line};
    // ---- value construction: the builder converts the token and appends it ----
    bool ok = run.b.value(run.r, t);
    if (ok)
        note_element(run, is_integer_kind(kind));
    else
        reject(run, lex_kind_name(kind), start, reject_end, end);
    release(run, end, c);
    return ok;
}

bool emit(lex_run& run, int action, lex_kind kind, char* start, char* end, char* text, char* text_end) {
    return emit(run, action, kind, start, end, text, size_t(text_end - text), end);
}

// Open a construct inside the current one.
void open_construct(lex_run& run, uint32_t code, const char* start, bool new_line) {
    note_element(run, false);
    run.b.open(run.r, code, new_line);
    run.new_line = false;
    run.r.nests.push_back(lex_nest{code, start, 0, true});
}

// Close the innermost construct, a path or integer path, at `at`.
void close_path(lex_run& run, char* at) {
    lex_nest n = run.r.nests.back();
    run.r.nests.pop_back();
    if (n.code != NEST_TASK_ID) {
        run.b.close(run.r, n.code, false);
        return;
    }
    if (n.elements == 2 && n.integers_only) {
        run.b.close(run.r, NEST_TASK_ID, false);
        return;
    }
    // Not two integers: the text of the whole integer path is rejected.
    if (run.r.lenient == 0)
        raise(run, lex_syntax_error::invalid, "task-id!", std::string(n.start, size_t(at - n.start)), n.start, at);
    run.b.reject_integer_path(run.r, n.start, size_t(at - n.start));
}

// After every token: a '/' keeps an open path open, anything else closes it.
void path_rule(lex_run& run) {
    while (is_path_construct(innermost(run))) {
        if (*run.pos == '/') {
            ++run.pos;
            return;
        }
        close_path(run, run.pos);
    }
}

// A stray closing bracket: syntax/missing when strict, else a KWATZ! of it.
void stray(lex_run& run, char* at, const char* awaited, const char* where) {
    if (run.r.lenient == 0) raise(run, lex_syntax_error::missing, awaited, where, at, at + 1);
    run.b.kwatz(run.r, at, 1, run.new_line);
    note_element(run, false);
    run.new_line = false;
}

void close_block(lex_run& run, char* at) {
    if (innermost(run) == NEST_PAREN) raise(run, lex_syntax_error::missing, ")", "end-of-block", at, at + 1);
    if (is_path_construct(innermost(run))) close_path(run, at);
    uint32_t code = innermost(run);
    if (code == NEST_BLOCK || code == NEST_MAP) {
        run.b.close(run.r, code, run.new_line);
        run.r.nests.pop_back();
        run.new_line = false;
    } else {
        stray(run, at, "[", "end-of-block");
    }
    run.pos = at + 1;
}

// ')' at `at`; with `colon`, a ':' follows that makes an enclosing path a set-path.
void close_paren(lex_run& run, char* at, bool colon) {
    if (is_path_construct(innermost(run))) close_path(run, at);
    run.pos = at + 1;
    if (innermost(run) != NEST_PAREN) {
        stray(run, at, "(", "end-of-paren");
        return;
    }
    run.b.close(run.r, NEST_PAREN, run.new_line);
    run.r.nests.pop_back();
    run.new_line = false;
    if (colon && innermost(run) == NEST_PATH) {
        run.b.set_path(run.r);
        ++run.pos;
    }
}

// Scan a quoted text from its opening double quote: '^' passes the next byte
// over unless it is LF or NUL. Returns the closing quote, or the LF or NUL
// that came first (then `closed` is false).
char* scan_quoted(char* quote, bool& closed) {
    char* p = quote + 1;
    for (;;) {
        char c = *p;
        if (c == '"') {
            closed = true;
            return p;
        }
        if (c == '\n' || c == 0) {
            closed = false;
            return p;
        }
        if (c == '^' && p[1] != '\n' && p[1] != 0)
            p += 2;
        else
            ++p;
    }
}

// Scan a braced text: nested braces count, '^' passes the next byte over
// (unless it is the end of the text), line breaks belong to it. Returns the
// closing brace, or the end of the text.
char* scan_braced(char* brace, bool& closed) {
    int depth = 1;
    char* p = brace + 1;
    for (;;) {
        char c = *p;
        if (c == 0) {
            closed = false;
            return p;
        }
        if (c == '^') {
            p += p[1] != 0 ? 2 : 1;
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            closed = true;
            return p;
        }
        ++p;
    }
}

// A braced string or binary whose closing brace never comes. A strict read of
// a text raises, so that a truncated script or data file never loads as if
// it were whole; lenient reads drop it.
// A console read keeps it open for the next line instead.
void unterminated_brace(lex_run& run, uint32_t code, char* start, char* end) {
    run.pos = end;
    if (run.r.console) {
        run.r.nests.push_back(lex_nest{code, start, 0, false});
        return;
    }
    if (run.r.lenient == 0) raise(run, lex_syntax_error::missing, "}", "end-of-script", start, end);
}

// '"..."' (34), '\'"..."' (35), '%"..."' (26), '#"..."' (73); `quote` is the
// opening double quote.
void quoted(lex_run& run, int action, char* start, char* quote) {
    bool closed;
    char* p = scan_quoted(quote, closed);
    if (!closed) {
        const char* where = action == A_QUOTED_FILE ? "end-of-file" : action == A_CHAR ? "end-of-char" : "end-of-string";
        if (run.r.lenient == 0 || action == A_CHAR) {
            hold(p);
            raise(run, lex_syntax_error::missing, "\"", where, start, p);
        }
        // The KWATZ! runs from the token's first byte to the LF or NUL. A
        // comment flag before it stays set for the next token.
        reject_token(run, "", start, p);
        return;
    }
    char* end = p + 1;
    if (run.comment) {  // only a plain string can be a comment
        run.comment = false;
        if (run.r.lenient == 2) {
            run.b.comment(run.r, 2, quote + 1, size_t(p - quote - 1), false);
            note_element(run, false);
        }
        run.pos = end;
        return;
    }
    lex_kind kind = action == A_STRING        ? lex_kind::string
                    : action == A_LIT_STRING  ? lex_kind::lit_string
                    : action == A_QUOTED_FILE ? lex_kind::quoted_file
                                              : lex_kind::character;
    emit(run, action, kind, start, end, quote + 1, size_t(p - quote - 1), end);
}

// '{..}' (78) and '\'{..}' (79); `brace` is the opening brace.
void braced(lex_run& run, int action, char* start, char* brace) {
    bool closed;
    char* p = scan_braced(brace, closed);
    if (!closed) {
        unterminated_brace(run, NEST_STRING, start, p);
        return;
    }
    char* end = p + 1;
    if (run.comment) {
        run.comment = false;
        if (run.r.lenient == 2) {
            run.b.comment(run.r, 3, brace + 1, size_t(p - brace - 1), false);
            note_element(run, false);
        }
        run.pos = end;
        return;
    }
    emit(run, action, action == A_BRACED_STRING ? lex_kind::string : lex_kind::lit_string, start, end, brace + 1,
         size_t(p - brace - 1), end);
}

// '#{..}' (72): everything up to the first '}'. Digits before the '#' make
// it invalid in every case.
void binary(lex_run& run, char* start, char* brace) {
    char* p = brace + 1;
    while (*p != 0 && *p != '}') ++p;
    if (*p == 0) {
        unterminated_brace(run, NEST_BINARY, start, p);
        return;
    }
    char* end = p + 1;
    if (*start != '#') {
        char c = hold(end);
        reject(run, "binary!", start, p, end);
        release(run, end, c);
        return;
    }
    emit(run, A_BINARY, lex_kind::binary, start, end, brace + 1, size_t(p - brace - 1), p);
}

// '<..>' (80): a quoted section inside passes over '>' as a unit; a LF or
// NUL before the closing '>' makes an invalid tag that ends there.
void tag(lex_run& run, char* start) {
    char* p = start + 1;
    for (;;) {
        char c = *p;
        if (c == '>') break;
        if (c == '\n' || c == 0) {
            reject_token(run, "tag!", start, p);
            return;
        }
        if (c == '"') {
            ++p;
            for (;;) {
                c = *p;
                if (c == '"') break;
                if (c == '\n' || c == 0) {
                    reject_token(run, "tag!", start, p);
                    return;
                }
                p += (c == '^' && p[1] != '\n' && p[1] != 0) ? 2 : 1;
            }
        }
        ++p;
    }
    emit(run, A_TAG, lex_kind::tag, start, p + 1, start + 1, size_t(p - start - 1), p + 1);
}

// ';' to the end of the line: a comment! value in mode 2, else skipped.
void line_comment(lex_run& run, char* start) {
    char* p = start + 1;
    while (*p != 0 && *p != '\n') ++p;
    if (run.r.lenient != 2) {
        run.pos = p;
        return;
    }
    char c = hold(p);
    run.b.comment(run.r, 0, start + 1, size_t(p - start - 1), run.new_line);
    note_element(run, false);
    release(run, p, c);
}

// Path openers: inside a path construct the token is one more element;
// otherwise it opens a path of `code` whose first element is `first`.
void path_opener(lex_run& run, int action, char* start, char* stop, char* text, uint32_t code, lex_kind first,
                 lex_kind element) {
    if (is_path_construct(innermost(run))) {
        emit(run, action, element, start, stop, text, stop);
        return;
    }
    open_construct(run, code, start, run.new_line);
    emit(run, action, first, start, stop, text, stop);
}

// Tokens that are set-path elements inside a path! and something else outside.
void set_path_element(lex_run& run, int action, char* start, char* stop, char* text, lex_kind element,
                      const char* invalid_outside, lex_kind outside) {
    if (innermost(run) == NEST_PATH) {
        if (emit(run, action, element, start, stop, text, size_t(stop - 1 - text), stop)) run.b.set_path(run.r);
        return;
    }
    if (invalid_outside != nullptr)
        reject_token(run, invalid_outside, start, stop);
    else
        emit(run, action, outside, start, stop, text, size_t(stop - 1 - text), stop);
}

// Run the action that ended the token [start, stop).
void do_action(lex_run& run, int action, char* start, char* stop) {
    switch (action) {
        case A_BLANKS: run.pos = stop; return;
        case A_LINE:
            run.new_line = true;
            run.pos = stop + 1;
            return;

        case A_WORD: emit(run, action, lex_kind::word, start, stop, start, stop); return;
        case A_LIT_WORD: emit(run, action, lex_kind::lit_word, start, stop, start + 1, stop); return;
        case A_GET_WORD: emit(run, action, lex_kind::get_word, start, stop, start + 1, stop); return;
        case A_SET_WORD:
            set_path_element(run, action, start, stop, start, lex_kind::word, nullptr, lex_kind::set_word);
            return;
        case A_REFINEMENT: emit(run, action, lex_kind::refinement, start, stop, start + 1, stop); return;
        case A_ISSUE: emit(run, action, lex_kind::issue, start, stop, start + 1, stop); return;
        case A_EMAIL: emit(run, action, lex_kind::email, start, stop, start, stop); return;
        case A_URL: emit(run, action, lex_kind::url, start, stop, start, stop); return;
        case A_FILE: emit(run, action, lex_kind::file, start, stop, start + 1, stop); return;

        case A_INTEGER: emit(run, action, lex_kind::integer, start, stop, start, stop); return;
        case A_HEX_INTEGER: emit(run, action, lex_kind::hex_integer, start, stop, start, stop); return;
        case A_RADIX_INTEGER: emit(run, action, lex_kind::radix_integer, start, stop, start, stop); return;
        case A_REAL: emit(run, action, lex_kind::real, start, stop, start, stop); return;
        case A_PERCENT: emit(run, action, lex_kind::percent, start, stop, start, stop); return;
        case A_PAIR: emit(run, action, lex_kind::pair, start, stop, start, stop); return;
        case A_RANGE: emit(run, action, lex_kind::range, start, stop, start, stop); return;
        case A_COMPLEX: emit(run, action, lex_kind::complex, start, stop, start, stop); return;
        case A_TUPLE: emit(run, action, lex_kind::tuple, start, stop, start, stop); return;
        case A_TIME: emit(run, action, lex_kind::time, start, stop, start, stop); return;
        case A_DATE: emit(run, action, lex_kind::date, start, stop, start, stop); return;

        case A_BAD_WORD: reject_token(run, "word!", start, stop); return;
        case A_BAD_LIT_WORD: reject_token(run, "lit-word!", start, stop); return;
        case A_BAD_GET_WORD: reject_token(run, "get-word!", start, stop); return;
        case A_BAD_INTEGER: reject_token(run, "integer!", start, stop); return;
        case A_BAD_REAL: reject_token(run, "real!", start, stop); return;
        case A_BAD_PERCENT: reject_token(run, "percent!", start, stop); return;
        case A_BAD_PAIR: reject_token(run, "pair!", start, stop); return;
        case A_BAD_TIME: reject_token(run, "time!", start, stop); return;
        case A_BAD_DATE: reject_token(run, "date!", start, stop); return;
        case A_MONEY: reject_token(run, "money!", start, stop); return;
        case A_BAD_EMAIL: reject_token(run, "email!", start, stop); return;
        case A_BAD_FILE: reject_token(run, "file!", start, stop); return;
        case A_BAD_REFINEMENT: reject_token(run, "refinement!", start, stop); return;
        case A_BAD_TUPLE: reject_token(run, "tuple!", start, stop); return;
        case A_STRAY_BRACE: reject_token(run, "string!", start, stop); return;
        case A_BAD_COMPLEX: reject_token(run, "complex!", start, stop); return;

        case A_STRING:
        case A_CHAR:
        case A_LIT_STRING:
        case A_QUOTED_FILE: quoted(run, action, start, stop); return;
        case A_BRACED_STRING:
        case A_LIT_BRACED_STRING: braced(run, action, start, stop); return;
        case A_BINARY: binary(run, start, stop); return;
        case A_TAG: tag(run, start); return;

        case A_OPEN_BLOCK:
            open_construct(run, NEST_BLOCK, start, run.new_line);
            run.pos = stop + 1;
            return;
        case A_OPEN_PAREN:
            open_construct(run, NEST_PAREN, start, run.new_line);
            run.pos = stop + 1;
            return;
        case A_OPEN_MAP:  // the map's cell never carries the new-line flag
            open_construct(run, NEST_MAP, start, false);
            run.pos = stop + 1;
            return;
        case A_CLOSE_BLOCK: close_block(run, stop); return;
        case A_CLOSE_PAREN: close_paren(run, start, false); return;
        case A_CLOSE_PAREN_COLON: close_paren(run, start, true); return;

        case A_WORD_PATH:
            path_opener(run, action, start, stop, start, NEST_PATH, lex_kind::word, lex_kind::word);
            return;
        case A_GET_WORD_PATH:
            path_opener(run, action, start, stop, start + 1, NEST_GET_PATH, lex_kind::word, lex_kind::get_word);
            return;
        case A_LIT_WORD_PATH:
            path_opener(run, action, start, stop, start + 1, NEST_LIT_PATH, lex_kind::word, lex_kind::lit_word);
            return;
        case A_INTEGER_PATH:
            path_opener(run, action, start, stop, start, NEST_TASK_ID, lex_kind::integer, lex_kind::integer);
            return;
        case A_INTEGER_COLON:
            set_path_element(run, action, start, stop, start, lex_kind::integer, "time!", lex_kind::integer);
            return;
        case A_GET_WORD_COLON:
            set_path_element(run, action, start, stop, start + 1, lex_kind::get_word, "get-word!",
                             lex_kind::get_word);
            return;

        case A_COMMENT_MARK:
            run.comment = true;
            run.pos = stop + 1;
            return;
        case A_LINE_COMMENT: line_comment(run, start); return;

        default:
            std::printf("No action found! act = %d\n", action);
            run.pos = (stop == start && *stop != 0) ? stop + 1 : stop;
            return;
    }
}

}  // namespace

char* run_lex(lex_reader& r, char* text, lex_builder& b) {
    lex_run run{r, b, text};
    r.line_start = text;
    for (;;) {
        char* start = run.pos;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(start);
        int state = S_START;
        int entry;
        while ((entry = token_tables[state][lex_byte_class[*p]]) >= 0) {
            state = entry;
            ++p;
        }
        char* stop = start + (reinterpret_cast<const char*>(p) - start);
        int action = -entry;

        if (run.comment) {
            if (action == A_WORD) {
                // The word after a backslash is the comment. It uses up the
                // new-line flag and does not close an open path.
                if (r.lenient == 2) {
                    b.comment(r, 1, start, size_t(stop - start), run.new_line);
                    note_element(run, false);
                }
                run.comment = false;
                run.new_line = false;
                run.pos = stop;
                continue;
            }
            if (action != A_STRING && action != A_BRACED_STRING) {
                run.comment = false;
                if (r.lenient == 2) {
                    b.comment(r, 1, start, 0, run.new_line);
                    note_element(run, false);
                    run.new_line = false;
                }
            }
        }
        if (action == A_END) return stop;
        do_action(run, action, start, stop);
        path_rule(run);
    }
}

void lex_close_open(lex_reader& r, char* end, lex_builder& b) {
    lex_run run{r, b, end};
    while (r.nests.size() > r.base) {
        uint32_t code = r.nests.back().code;
        if (is_path_construct(code))
            close_path(run, end);
        else if (code == NEST_BLOCK || code == NEST_MAP)
            raise(run, lex_syntax_error::missing, "]", "end-of-script", end, end);
        else if (code == NEST_PAREN)
            raise(run, lex_syntax_error::missing, ")", "end-of-script", end, end);
        else
            r.nests.pop_back();
    }
}

uint32_t lex_close_paths(lex_reader& r, char* end, lex_builder& b) {
    lex_run run{r, b, end};
    while (r.nests.size() > r.base && is_path_construct(r.nests.back().code)) close_path(run, end);
    return r.nests.size() > r.base ? r.nests.back().code : 0;
}

void lex_text(char* text, int lenient, lex_builder& b) {
    lex_reader r;
    r.lenient = lenient;
    char* end = run_lex(r, text, b);
    lex_close_open(r, end, b);
}

}  // namespace zarn

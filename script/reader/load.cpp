// Loading text: the value-building side of the reader and its entry points.
#include "script/reader/load.h"

#include <cstring>
#include <string>

#include "script/core/block.h"
#include "script/core/error.h"
#include "script/core/format.h"
#include "script/core/map.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/reader/decode.h"
#include "script/reader/lex.h"
#include "script/reader/literal.h"
#include "script/vm/state.h"

namespace {

using zarn::lex_kind;
using zarn::lex_reader;
using zarn::lex_syntax_error;
using zarn::lex_token;

bool is_path_code(uint32_t code)
{
    return (code >= zarn::NEST_PATH && code <= zarn::NEST_LIT_PATH) || code == zarn::NEST_TASK_ID;
}

uint16_t block_datatype(uint32_t code)
{
    switch (code) {
    case zarn::NEST_PAREN: return DT_PAREN;
    case zarn::NEST_PATH:
    case zarn::NEST_TASK_ID: return DT_PATH;
    case zarn::NEST_GET_PATH: return DT_GET_PATH;
    case zarn::NEST_LIT_PATH: return DT_LIT_PATH;
    default: return DT_BLOCK;  // blocks, and the values a map literal collects
    }
}

uint16_t word_datatype(lex_kind kind)
{
    switch (kind) {
    case lex_kind::set_word: return DT_SET_WORD;
    case lex_kind::get_word: return DT_GET_WORD;
    case lex_kind::lit_word: return DT_LIT_WORD;
    case lex_kind::refinement: return DT_REFINEMENT;
    case lex_kind::issue: return DT_ISSUE;
    default: return DT_WORD;
    }
}

// Builds the values of one load into the blocks on the state's block stack,
// keeping the state's series stack in step with the constructs it opens.
class block_builder : public zarn::lex_builder {
public:
    explicit block_builder(interpreter_state* Z) : Z_(Z) {}

    bool value(lex_reader& r, const lex_token& t) override
    {
        tvalue cell{};
        switch (t.kind) {
        case lex_kind::word:
        case lex_kind::set_word:
        case lex_kind::get_word:
        case lex_kind::lit_word:
        case lex_kind::refinement:
        case lex_kind::issue: {
            // Spellings are cut to their first 255 bytes when interned.
            char name[WORD_LENGTH_LIMIT + 1];
            const size_t n = t.length < WORD_LENGTH_LIMIT ? t.length : WORD_LENGTH_LIMIT;
            std::memcpy(name, t.text, n);
            name[n] = 0;
            secure_word_cell(Z_, name, &cell);
            cell.datatype = word_datatype(t.kind);
            break;
        }
        case lex_kind::email:
            cell = fresh_string(DT_EMAIL, t.text, t.length);
            break;
        case lex_kind::url:
            cell = decoded(DT_URL, true, t.text, t.length);
            break;
        case lex_kind::file:
            cell = decoded(DT_FILE, true, t.text, t.length);
            break;
        case lex_kind::quoted_file:
            cell = decoded(DT_FILE, false, t.text, t.length);
            break;
        case lex_kind::string:
            cell = decoded(DT_STRING, false, t.text, t.length);
            break;
        case lex_kind::tag:
            cell = decoded(DT_TAG, false, t.text, t.length);
            break;
        case lex_kind::lit_string: {
            const size_t n = input2str(Z_, t.text, t.length);
            cell.datatype = DT_LIT_STRING;
            cell.w0.half.low = static_cast<int32_t>(secure_string(Z_, Z_->decode_buffer, static_cast<uint32_t>(n)));
            cell.w0.half.high = static_cast<int32_t>(n);
            break;
        }
        case lex_kind::character: {
            // The content must decode to exactly one byte.
            if (input2str(Z_, t.text, t.length) != 1)
                return false;
            cell.datatype = DT_CHAR;
            cell.w0.half.low = static_cast<unsigned char>(Z_->decode_buffer[0]);
            break;
        }
        case lex_kind::binary:
            if (!binary(t, cell))
                return false;
            break;
        default:
            if (!zarn::convert_number(t.kind, t.text, t.length, cell))
                return false;
            break;
        }
        (void)r;
        cell.flags = t.new_line ? 1 : 0;
        append(cell);
        return true;
    }

    void kwatz(lex_reader&, const char* text, size_t length, bool new_line) override
    {
        tvalue cell = fresh_string(DT_KWATZ, text, length);
        cell.flags = new_line ? 1 : 0;
        append(cell);
    }

    void comment(lex_reader&, int style, const char* text, size_t length, bool new_line) override
    {
        // Strings after a backslash are kept decoded; words and line
        // comments as they were written.
        tvalue cell = style >= 2 ? decoded(DT_COMMENT, false, text, length) : fresh_string(DT_COMMENT, text, length);
        string_of(&cell)->comment_style = style;
        cell.flags = new_line ? 1 : 0;
        append(cell);
    }

    void open(lex_reader&, uint32_t code, bool new_line) override
    {
        const uint16_t datatype = block_datatype(code);
        block_instance* b = make_block(Z_, 4);
        b->header.datatype = datatype;
        enter_new(Z_, &b->header);
        tvalue cell = block_value(b, datatype);
        cell.flags = new_line ? 1 : 0;
        append(cell);
        // A path's own flags word is that of its cell; a block's is set when
        // it closes.
        b->header.flags = is_path_code(code) ? cell.flags : 0;
        push(b, code);
    }

    void close(lex_reader& r, uint32_t code, bool new_line) override
    {
        block_instance* b = current();
        switch (code) {
        case zarn::NEST_BLOCK:
        case zarn::NEST_PAREN:
            b->header.flags = new_line ? 1 : 0;
            pop();
            return;
        case zarn::NEST_MAP: {
            pop();
            // A key that cannot be stored raises from here; its near text is
            // the line where the map literal ends.
            const char* line_end = r.line_start;
            while (*line_end != 0 && *line_end != '\n')
                ++line_end;
            near_line_.assign(r.line_start, line_end);
            Z_->G->line_start = near_line_.c_str();
            map_instance* map = make_map(Z_, (b->tail - b->head) / 2);
            enter_new(Z_, &map->header);
            const tvalue collected = block_value(b);
            insert_map(Z_, map, &collected);
            map->header.flags = new_line ? 1 : 0;
            tvalue* cell = enclosing_cell();
            tvalue v = map_value(map);
            v.flags = cell->flags;
            *cell = v;
            retain_on_store(Z_, &current()->header, cell);
            return;
        }
        case zarn::NEST_TASK_ID: {
            // The scanner closes an integer path this way only when it holds
            // exactly two integers.
            pop();
            tvalue* cell = enclosing_cell();
            tvalue v{};
            v.datatype = DT_TASK_ID;
            v.w0.integer = b->cells[b->head].w0.integer;
            v.w1.integer = b->cells[b->head + 1].w0.integer;
            v.flags = cell->flags;
            *cell = v;
            return;
        }
        default:  // paths
            pop();
            return;
        }
    }

    void reject_integer_path(lex_reader&, const char* text, size_t length) override
    {
        pop();
        tvalue* cell = enclosing_cell();
        const uint16_t flags = cell->flags;
        tvalue k = fresh_string(DT_KWATZ, text, length);
        k.flags = flags;
        *cell = k;
    }

    void set_path(lex_reader&) override
    {
        current()->header.datatype = DT_SET_PATH;
        enclosing_cell(1)->datatype = DT_SET_PATH;
    }

    [[noreturn]] void syntax_error(lex_reader&, const lex_syntax_error& e) override
    {
        // The error takes its near text from line_start: point it at the
        // scanner's text, which runs from the line start to the bad token.
        // The load puts line_start back as the error unwinds.
        Z_->G->line_start = e.near.c_str();
        if (e.id == lex_syntax_error::invalid)
            invalid(Z_, e.arg1.c_str(), e.arg2.c_str());
        missing(Z_, e.arg1.c_str(), e.arg2.c_str());
    }

private:
    interpreter_state* Z_;
    std::string near_line_;

    block_instance* current() { return Z_->blocks[Z_->top_of_blocks]; }

    // A fresh block refers to what it reads without holding it: counted, so
    // that a word that takes a literal and lets it go again leaves it to the
    // block.
    void append(const tvalue& cell)
    {
        block_instance* b = current();
        const tvalue* stored = append_block(Z_, b, &cell);
        if (b->header.slot >= 0)
            retain_on_store(Z_, &b->header, stored);
    }

    // The last cell of the block `depth` entries below the top of the block
    // stack: the cell of the construct above it.
    tvalue* enclosing_cell(int depth = 0)
    {
        block_instance* b = Z_->blocks[Z_->top_of_blocks - depth];
        return &b->cells[b->tail - 1];
    }

    tvalue fresh_string(uint16_t datatype, const char* bytes, size_t length)
    {
        string_instance* s = make_string(Z_, bytes, static_cast<int64_t>(length));
        s->header.datatype = datatype;
        enter_new(Z_, &s->header);
        return string_value(s, datatype);
    }

    // A string of the decoded text: caret escapes, and with `file` also
    // percent escapes and backslashes.
    tvalue decoded(uint16_t datatype, bool file, const char* text, size_t length)
    {
        const size_t n = file ? input2file(Z_, text, length) : input2str(Z_, text, length);
        return fresh_string(datatype, Z_->decode_buffer, n);
    }

    bool binary(const lex_token& t, tvalue& cell)
    {
        // Two digits make a byte, so half the content is room enough.
        string_instance* s = make_string(Z_, nullptr, static_cast<int64_t>(t.length / 2));
        const int64_t n = input2binary(reinterpret_cast<unsigned char*>(s->bytes), t.length / 2, t.text, t.length);
        if (n < 0) {
            free_string(Z_, s);
            return false;
        }
        s->tail = n;
        s->bytes[n] = 0;
        s->header.datatype = DT_BINARY;
        enter_new(Z_, &s->header);
        cell = string_value(s, DT_BINARY);
        return true;
    }

    void push(block_instance* b, uint32_t code)
    {
        const int32_t next = Z_->top_of_blocks + 1;
        if (static_cast<uint32_t>(next) >= Z_->blocks_size)
            grow_array(Z_, Z_->blocks, Z_->blocks_size);
        Z_->top_of_blocks = next;
        Z_->blocks[next] = b;
        inc_top_of_series(Z_);
        Z_->series[Z_->top_of_series] = code;
    }

    void pop()
    {
        --Z_->top_of_blocks;
        --Z_->top_of_series;
    }
};

// What a load changes in the state, put back when it returns or raises.
struct load_scope {
    interpreter_state* Z;
    int32_t top_of_blocks;
    int32_t base_of_series;
    int32_t top_of_series;
    char* input;
    char* saved_input;
    int32_t text_input;
    const char* line_start;

    explicit load_scope(interpreter_state* state)
        : Z(state), top_of_blocks(state->top_of_blocks), base_of_series(state->base_of_series),
          top_of_series(state->top_of_series), input(state->input), saved_input(state->saved_input),
          text_input(state->text_input), line_start(state->G->line_start)
    {
    }

    ~load_scope()
    {
        Z->top_of_blocks = top_of_blocks;
        Z->base_of_series = base_of_series;
        Z->top_of_series = top_of_series;
        Z->input = input;
        Z->saved_input = saved_input;
        Z->text_input = text_input;
        Z->G->line_start = line_start;
    }

    load_scope(const load_scope&) = delete;
    load_scope& operator=(const load_scope&) = delete;
};

// A script may begin with the word `zarn` (exactly so spelled) and a header
// block; strict reading drops both.
void remove_header(interpreter_state* Z, block_instance* b)
{
    if (b->tail - b->head < 2)
        return;
    const tvalue* first = &b->cells[b->head];
    if (first->datatype != DT_WORD || b->cells[b->head + 1].datatype != DT_BLOCK)
        return;
    if (word_length(first) != 4 || std::strcmp(symbol_text(Z, word_spelling(first)), "zarn") != 0)
        return;
    const tvalue v = block_value(b);
    remove_block(Z, &v, 2, false);
}

// A writable copy of a text, from the allocator, freed when it goes.
struct text_copy {
    interpreter_state* Z;
    size_t size;
    char* bytes;

    text_copy(interpreter_state* state, const char* text)
        : Z(state), size(std::strlen(text) + 1), bytes(static_cast<char*>(z_calloc_(state, size)))
    {
        std::memcpy(bytes, text, size);
    }
    ~text_copy() { z_free_(Z, bytes, size); }

    text_copy(const text_copy&) = delete;
    text_copy& operator=(const text_copy&) = delete;
};

loaded_block_runner do_string_runner = nullptr;

}  // namespace

namespace {

// Read a text into a new root block, the state's reader stacks set up for
// it and put back afterwards. A whole read raises for a construct left open;
// a console read returns the innermost one (0 when none) and counts the
// blocks, parens and map literals among them.
block_instance* read_root(interpreter_state* Z, char* text, bool console, uint32_t* open, int* open_blocks)
{
    load_scope scope(Z);
    block_instance* root = make_block(Z, 4);
    enter_new(Z, &root->header);
    const int32_t next = Z->top_of_blocks + 1;
    if (static_cast<uint32_t>(next) >= Z->blocks_size)
        grow_array(Z, Z->blocks, Z->blocks_size);
    Z->top_of_blocks = next;
    Z->blocks[next] = root;

    Z->saved_input = Z->input;
    Z->input = text;
    Z->text_input = 1;
    Z->base_of_series = Z->top_of_series;
    Z->G->line_start = text;

    zarn::lex_reader r;
    r.lenient = Z->lenient_load;
    r.console = console;
    block_builder builder(Z);
    char* end = zarn::run_lex(r, text, builder);
    if (!console) {
        zarn::lex_close_open(r, end, builder);
        return root;
    }
    *open = zarn::lex_close_paths(r, end, builder);
    *open_blocks = 0;
    for (const zarn::lex_nest& n : r.nests)
        if (n.code == zarn::NEST_BLOCK || n.code == zarn::NEST_PAREN || n.code == zarn::NEST_MAP)
            ++*open_blocks;
    return root;
}

}  // namespace

block_instance* load_string(interpreter_state* Z, char* text)
{
    block_instance* root = read_root(Z, text, false, nullptr, nullptr);
    if (Z->lenient_load == 0)
        remove_header(Z, root);
    return root;
}

console_text load_console_text(interpreter_state* Z, const char* text)
{
    text_copy copy(Z, text);
    console_text read{};
    block_instance* root = read_root(Z, copy.bytes, true, &read.open, &read.open_blocks);
    if (read.open == 0)
        read.block = root;
    return read;
}

block_instance* load_string_copy(interpreter_state* Z, const char* text)
{
    text_copy copy(Z, text);
    return load_string(Z, copy.bytes);
}

void set_do_string_runner(loaded_block_runner runner) { do_string_runner = runner; }

int32_t merged_budget(int32_t saved, int32_t now)
{
    const int64_t sum = int64_t{saved} + now;
    if (saved > 0 && sum <= 0)
        return 1;
    if (sum < INT32_MIN)
        return INT32_MIN;
    if (sum > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(sum);
}

void do_string(interpreter_state* Z, const char* text)
{
    struct budget_scope {
        global_state* G;
        int32_t saved;
        ~budget_scope() { G->ticks_left = merged_budget(saved, G->ticks_left); }
    } budget{Z->G, Z->G->ticks_left};
    Z->G->ticks_left = 0;
    block_instance* block = load_string_copy(Z, text);
    if (do_string_runner)
        do_string_runner(Z, block);
}

void do_string_limited(interpreter_state* Z, const char* text, int32_t budget)
{
    struct budget_scope {
        interpreter_state* Z;
        int32_t saved;
        ~budget_scope()
        {
            Z->G->ticks_left = saved;
            Z->limited_runs--;
        }
    } scope{Z, Z->G->ticks_left};
    Z->limited_runs++;
    Z->G->ticks_left = budget;
    block_instance* block = load_string_copy(Z, text);
    if (do_string_runner)
        do_string_runner(Z, block);
}

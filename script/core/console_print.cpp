// The console printers: the plain form (prin, print), the result display
// and the result line.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/print.h"
#include "script/core/print_detail.h"
#include "script/core/stack.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"

#include "script/core/image.h"
#include "script/core/list.h"
#include "script/core/map.h"
#include "script/core/vector.h"

using namespace text_detail;

// Writes values to standard output in two forms: the plain text of prin, and a source-like display
// cut to fixed limits for results. console_write is the one place here that sends bytes out, and
// it keeps the last one in last_char, which the container printers check to leave out a space at
// the start of a line. console_printer recurses through nested values, with the containers it is
// inside held in active, and display passes datatypes it has no form for to prin. print_result
// shows the value at the stack top, after a script has printed what comes before it.
unsigned char last_char = '\n';
// May be null, and both users test for that. print_result then shows the value without the text
// that normally comes before it.
script_text_runner console_do_string = nullptr;
// When set, it takes the place of the script in print_error. It is given the interpreter state
// alone, so the error must reach it through system/last-error.
void (*console_print_error)(interpreter_state* Z) = nullptr;

void console_write(const char* bytes, size_t n)
{
    // An empty write has to stop here: bytes[n - 1] would lie before the start, and last_char must
    // keep the last byte really written.
    if (n == 0)
        return;
    std::fwrite(bytes, 1, n, stdout);
    last_char = static_cast<unsigned char>(bytes[n - 1]);
}

void console_write(const std::string& text) { console_write(text.data(), text.size()); }

// Leaves last_char as a line feed, so the next separator in a block or list is dropped.
void console_newline() { console_write("\r\n", 2); }

namespace {

// A printed text: each line feed goes out as a carriage return and a line
// feed.
void console_text(const char* bytes, int64_t n)
{
    // Start of the stretch not yet written. For "a\nb" the loop writes "a" and the line break and
    // sets run to 2; the write after the loop sends "b". With a line feed at the end that last
    // write is empty and last_char stays a line feed.
    int64_t run = 0;
    for (int64_t i = 0; i < n; i++) {
        if (bytes[i] != '\n')
            continue;
        console_write(bytes + run, static_cast<size_t>(i - run));
        console_newline();
        run = i + 1;
    }
    console_write(bytes + run, static_cast<size_t>(n - run));
    std::fflush(stdout);
}

// Copy the printed error's fields into system/last-error, which the boot
// script's printer reports, then run it with the trace off.
void print_error(interpreter_state* Z, const tvalue* error)
{
    context_record* root = Z->G->root_C;
    uint32_t canonical = 0;
    secure_word(Z, "system", &canonical);
    const tvalue* system = find_minmap_tvalue(Z, &root->words, canonical);
    // If either lookup finds nothing, or something other than a context, the copy is skipped and
    // the printer below still runs.
    if (system && system->datatype == DT_CONTEXT) {
        secure_word(Z, "last-error", &canonical);
        const tvalue* last = find_minmap_tvalue(Z, &context_of(system)->words, canonical);
        context_record* fields = context_of(error);
        // When the error is the last-error object itself there is nothing to copy, and the loop
        // would write to the entries it is walking. A null order means the error has no list of
        // fields to walk.
        if (last && last->datatype == DT_CONTEXT && context_of(last) != fields && fields->order) {
            context_record* target = context_of(last);
            for (minlist_node* n = fields->order->head; n != minlist_end(fields->order); n = n->next) {
                const minmap_entry* e = reinterpret_cast<word_node*>(n)->entry;
                // Fields are matched by canonical symbol. A missing one is added to the target,
                // and target fields the error lacks keep their old values.
                minmap_entry* t = find_minmap(Z, &target->words, e->canonical);
                if (!t)
                    t = insert_word(Z, target, e->canonical, e->spelling);
                set_word_value(Z, t, &e->value);
            }
        }
    }
    if (console_print_error) {
        console_print_error(Z);
        return;
    }
    if (!console_do_string)
        return;
    // Put back on both ways out, so an exception from the script does not leave the trace switched
    // off.
    const int32_t trace = Z->trace;
    Z->trace = 0;
    try {
        console_do_string(Z, "sys-utils/print-last-error");
    } catch (...) {
        Z->trace = trace;
        throw;
    }
    Z->trace = trace;
}

// State of one printing call. A method that gets true from enter owes one active.pop_back() on
// each way out; false means the container is already being printed and nothing was pushed, so the
// caller writes a short "..." form instead.
struct console_printer {
    interpreter_state* Z;
    // Innermost container last. Entries are headers without positions, so a block met inside
    // itself at another position also counts as active. The same block twice side by side prints
    // in full both times, as the first was popped.
    std::vector<const instance_header*> active;

    // Containers are printed through here: a deep one ends with
    // internal/stack-overflow before the machine stack runs out.
    bool enter(const tvalue* v)
    {
        check_c_stack(Z);
        for (const instance_header* a : active)
            if (a == cell_header(v))
                return false;
        active.push_back(cell_header(v));
        return true;
    }

    // --- the plain form ---

    void prin(const tvalue* v)
    {
        std::string t;
        switch (v->datatype) {
        case DT_NONE:
            console_write("none", 4);
            return;
        case DT_LOGIC:
        case DT_INTEGER:
        case DT_PAIR:
        case DT_RANGE:
        case DT_DATE:
        case DT_TUPLE:
        case DT_DATATYPE:
        case DT_TASK_ID:
            value_text(Z, v, t, MODE_MOLD, 0);
            console_write(t);
            return;
        case DT_REAL:
        case DT_PERCENT:
        case DT_COMPLEX:
            number_value_text(Z, t, v, true);
            console_write(t);
            return;
        case DT_CHAR: {
            // Goes out as one raw byte, so a line feed character is not turned into a carriage
            // return and line feed as it is inside a string.
            const char c = static_cast<char>(v->w0.half.low);
            console_write(&c, 1);
            return;
        }
        case DT_TIME:
            time_text(t, v, true);
            console_write(t);
            return;
        case DT_STRING:
        case DT_FILE:
        case DT_EMAIL:
        case DT_URL:
            console_text(string_at(v), string_length(v));
            return;
        case DT_LIT_STRING:
            lit_string_bytes(Z, v, t);
            console_text(t.data(), static_cast<int64_t>(t.size()));
            return;
        case DT_TAG:
            console_write("<", 1);
            console_text(string_at(v), string_length(v));
            console_write(">", 1);
            return;
        case DT_BINARY:
        case DT_CODE:
        case DT_KWATZ:
            t = "#{";
            hex_bytes(t, string_at(v), string_length(v), false);
            t += '}';
            console_write(t);
            return;
        case DT_ISSUE:
            console_write("#", 1);
            console_write(spelling(Z, v));
            return;
        case DT_BITSET:
            t = "make bitset! #{\n";
            hex_bytes(t, string_at(v), string_length(v), true);
            console_write(t);
            console_newline();
            console_write("}", 1);
            return;
        case DT_BLOCK:
        case DT_PAREN: {
            if (!enter(v)) {
                console_write(v->datatype == DT_PAREN ? "(...)" : "[...]");
                return;
            }
            // Blocks are printed without brackets at each level, so [1 [2 3]] comes out as 1 2 3.
            const int32_t n = block_length(v);
            for (int32_t i = 1; i <= n; i++) {
                // No space after a line feed: when an element ends with one, the next element
                // starts at the left edge.
                if (i > 1 && last_char != '\n')
                    console_write(" ", 1);
                prin(pick_block(v, i));
                std::fflush(stdout);
            }
            active.pop_back();
            return;
        }
        case DT_PATH:
        case DT_SET_PATH:
        case DT_GET_PATH:
        case DT_LIT_PATH: {
            const int32_t n = block_length(v);
            // An empty path leaves before enter, so there is nothing to pop. Of the four kinds,
            // path! alone prints a placeholder.
            if (n <= 0) {
                if (v->datatype == DT_PATH)
                    console_write("?path!?");
                return;
            }
            if (!enter(v)) {
                console_write("...", 3);
                return;
            }
            if (v->datatype == DT_GET_PATH)
                console_write(":", 1);
            if (v->datatype == DT_LIT_PATH)
                console_write("'", 1);
            for (int32_t i = 1; i <= n; i++) {
                if (i > 1)
                    console_write("/", 1);
                prin(pick_block(v, i));
            }
            // A path with a single element a is written as a/, which sets it apart from the word
            // a.
            if (n == 1 && v->datatype == DT_PATH)
                console_write("/", 1);
            if (v->datatype == DT_SET_PATH)
                console_write(":", 1);
            active.pop_back();
            return;
        }
        case DT_TYPESET:
            typeset_names(t, v->w0.bits);
            console_write(t);
            return;
        case DT_WORD:
        case DT_SET_WORD:
        case DT_GET_WORD:
        case DT_LIT_WORD:
        case DT_REFINEMENT:
            console_write(spelling(Z, v));
            return;
        case DT_ERROR:
            // This also copies the error's fields into system/last-error when that context is
            // found, so printing an error can change what the script sees there.
            print_error(Z, v);
            return;
        case DT_LIST: {
            if (!enter(v)) {
                console_write("[...]");
                return;
            }
            const list_instance* l = list_of(v);
            // Starts at the current link and stops before the one with no successor, which closes
            // the list and holds no value.
            for (list_link* n = l->current; n && n->next; n = n->next) {
                if (n != l->current && last_char != '\n')
                    console_write(" ", 1);
                prin(&node_of(n)->value);
                std::fflush(stdout);
            }
            active.pop_back();
            return;
        }
        case DT_VECTOR:
            // Passing the full length means no cut; display passes VECTOR_LIMIT instead.
            vector_elements(vector_of(v), vector_of(v)->length);
            return;
        case DT_IMAGE: {
            const image_body* body = image_of(v)->body;
            t = "make image! [";
            integer_text(Z, t, static_cast<int64_t>(body->width), true);
            t += 'x';
            integer_text(Z, t, static_cast<int64_t>(body->height), true);
            t += " #{\n";
            // The hex of the whole image is built in memory before it is written, whereas display
            // stops after PIXEL_LIMIT pixels.
            hex_bytes(t, reinterpret_cast<const char*>(body->pixels), static_cast<int64_t>(image_bytes(body)), false);
            console_write(t);
            console_newline();
            console_write("}]");
            return;
        }
        default:
            // Datatypes without a plain form appear as their name between question marks. display
            // ends up here too for those it does not handle itself.
            console_write("?", 1);
            console_write(type_name(v->datatype), std::strlen(type_name(v->datatype)));
            console_write("?", 1);
            return;
        }
    }

    // The first `count` elements, a space between them and a line break
    // before every eighth.
    void vector_elements(const vector_instance* vec, int32_t count)
    {
        const int digits = format_real_digits(real_settings(Z).real_digits);
        const int group = integer_group(Z);
        const char* data = static_cast<const char*>(vec->data);
        // Both bounds are needed: count may be a limit larger than the vector.
        for (int32_t i = 0; i < count && i < vec->length; i++) {
            // The break is written before an element, not after: with ten elements it falls
            // between the eighth and the ninth, at i = 8, and neither line ends in a space.
            if (i > 0 && i % 8 == 0) {
                console_newline();
                std::fflush(stdout);
            } else if (i > 0) {
                console_write(" ", 1);
            }
            number_text t;
            // t_size is the distance between elements in bytes, and the offset is computed in 64
            // bits.
            zn_format_vector(vec->type, data + static_cast<int64_t>(i) * vec->t_size, t, digits, group);
            console_write(t, std::strlen(t));
        }
    }

    // --- the result display ---

    static constexpr int64_t TEXT_LIMIT = 128;
    // Counted separately for each container: a block inside another gets 64 values of its own.
    static constexpr int32_t VALUE_LIMIT = 64;
    static constexpr int32_t VECTOR_LIMIT = 128;
    // At four bytes a pixel this gives 128 bytes, the same amount as TEXT_LIMIT.
    static constexpr uint64_t PIXEL_LIMIT = 32;

    void new_line(int depth)
    {
        console_newline();
        for (int i = 0; i < depth; i++)
            console_write("    ", 4);
    }

    // Text between delimiters, cut at 128 bytes with "..." in place of the close.
    // `escape`: 0 caret escapes, 1 file-name escapes, 2 url escapes.
    void cut_text(const char* bytes, int64_t n, const char* open, const char* close, int escape)
    {
        console_write(open);
        // The limit applies to the bytes before escaping, so the text written can be longer than
        // 128 characters.
        const int64_t shown = n < TEXT_LIMIT ? n : TEXT_LIMIT;
        if (escape == 0) {
            print_string(bytes, shown);
        } else {
            std::string t;
            zn_file2string(t, bytes, static_cast<size_t>(shown), escape == 1);
            console_write(t);
        }
        // Tests the full length: 128 bytes get the closing delimiter, 129 bytes show the first 128
        // and then "...".
        console_write(n > TEXT_LIMIT ? "..." : close);
    }

    void map_key(const tvalue* key, int depth)
    {
        // Keys of these datatypes carry an interned index and a length in w0 and are read through
        // interned_text, not string_at, so they cannot be passed to display. Other keys are
        // ordinary cells and can.
        if (!string_like_key(key->datatype) && key->datatype != DT_LIT_STRING) {
            display(key, depth + 1);
            return;
        }
        const std::string bytes(interned_text(Z, static_cast<uint32_t>(key->w0.half.low)),
                                static_cast<uint32_t>(key->w0.half.high));
        const int64_t n = static_cast<int64_t>(bytes.size());
        switch (key->datatype) {
        case DT_STRING:
            string_display(bytes.data(), n);
            return;
        case DT_LIT_STRING:
            console_write("'", 1);
            string_display(bytes.data(), n);
            return;
        case DT_BINARY:
        case DT_CODE: {
            std::string t = "#{";
            hex_bytes(t, bytes.data(), n < TEXT_LIMIT ? n : TEXT_LIMIT, false);
            t += n > TEXT_LIMIT ? "..." : "}";
            console_write(t);
            return;
        }
        case DT_FILE:
            cut_text(bytes.data(), n, "%", "", 1);
            return;
        case DT_TAG:
            cut_text(bytes.data(), n, "<", ">", 1);
            return;
        default:  // email!, url!
            cut_text(bytes.data(), n, "", "", 1);
            return;
        }
    }

    void string_display(const char* bytes, int64_t n)
    {
        // The search covers all n bytes, so a quote beyond the cut still selects braces, although
        // it is not shown.
        const bool braced = std::memchr(bytes, '"', static_cast<size_t>(n)) != nullptr;
        cut_text(bytes, n, braced ? "{" : "\"", braced ? "}" : "\"", 0);
    }

    void display(const tvalue* v, int depth)
    {
        // A nested value with flags set starts on a new line, indented by four spaces for each
        // level. At depth 0 the flags are ignored, so a result does not begin with an empty line.
        if (depth > 0 && v->flags)
            new_line(depth);
        std::string t;
        switch (v->datatype) {
        case DT_CHAR: {
            char text[2];
            // k is the number of bytes of text in use, so the write is given a length and needs no
            // terminator.
            const int k = caret_escape(static_cast<unsigned char>(v->w0.half.low), true, text);
            console_write("#\"", 2);
            console_write(text, static_cast<size_t>(k));
            console_write("\"", 1);
            return;
        }
        case DT_STRING:
            string_display(string_at(v), string_length(v));
            return;
        case DT_TAG:
            cut_text(string_at(v), string_length(v), "<", ">", 0);
            return;
        case DT_EMAIL:
            cut_text(string_at(v), string_length(v), "", "", 0);
            return;
        case DT_LIT_STRING:
            lit_string_bytes(Z, v, t);
            console_write("'", 1);
            string_display(t.data(), static_cast<int64_t>(t.size()));
            return;
        case DT_BINARY:
        case DT_CODE:
        case DT_KWATZ: {
            const int64_t n = string_length(v);
            t = "#{";
            // The limit counts data bytes: a cut binary shows 128 bytes as 256 hex digits, then
            // "..." without the closing brace.
            hex_bytes(t, string_at(v), n < TEXT_LIMIT ? n : TEXT_LIMIT, false);
            t += n > TEXT_LIMIT ? "..." : "}";
            console_write(t);
            return;
        }
        case DT_FILE:
            cut_text(string_at(v), string_length(v), "%", "", 1);
            return;
        case DT_URL:
            cut_text(string_at(v), string_length(v), "", "", 2);
            return;
        case DT_BITSET: {
            const int64_t n = string_length(v);
            t = "make bitset! #{\n";
            hex_bytes(t, string_at(v), n < TEXT_LIMIT ? n : TEXT_LIMIT, true);
            console_write(t);
            if (n > TEXT_LIMIT) {
                console_write("...", 3);
            } else {
                console_newline();
                console_write("}", 1);
            }
            return;
        }
        case DT_ISSUE:
        case DT_SET_WORD:
        case DT_GET_WORD:
        case DT_LIT_WORD:
        case DT_REFINEMENT:
            value_text(Z, v, t, MODE_MOLD, 0);
            console_write(t);
            return;
        case DT_BLOCK:
        case DT_PAREN: {
            const bool paren = v->datatype == DT_PAREN;
            if (!enter(v)) {
                console_write(paren ? "(...)" : "[...]");
                return;
            }
            console_write(paren ? "(" : "[", 1);
            const int32_t n = block_length(v);
            for (int32_t i = 1; i <= n && i <= VALUE_LIMIT; i++) {
                // In a block that fits, the space goes before each element but the first. In one
                // over the limit it goes after each element, so that the dots are set off from the
                // last value shown.
                if (i > 1 && last_char != '\n' && n <= VALUE_LIMIT)
                    console_write(" ", 1);
                display(pick_block(v, i), depth + 1);
                if (n > VALUE_LIMIT && last_char != '\n')
                    console_write(" ", 1);
            }
            // Popped before the cut is handled, so both ways out below leave active as it was. A
            // cut block ends with "..." and has no closing bracket.
            active.pop_back();
            if (n > VALUE_LIMIT) {
                console_write("...", 3);
                return;
            }
            // The block's own flag puts the closing bracket on a new line. It is indented by
            // depth, while the elements had depth + 1, so it lines up with the start of the block.
            if (block_of(v)->header.flags)
                new_line(depth);
            console_write(paren ? ")" : "]", 1);
            return;
        }
        case DT_PATH: {
            // Applies to path! alone. The set, get and lit kinds fall to the default and are
            // printed by prin, without a limit.
            const int32_t n = block_length(v);
            if (!enter(v)) {
                console_write("...", 3);
                return;
            }
            for (int32_t i = 1; i <= n && i <= VALUE_LIMIT; i++) {
                if (i > 1 && n <= VALUE_LIMIT)
                    console_write("/", 1);
                // Elements get the path's own depth, as a path adds no level of indentation.
                display(pick_block(v, i), depth);
                // Over the limit each element is followed by a slash instead of preceded by one,
                // so the dots come right after the last slash.
                if (n > VALUE_LIMIT)
                    console_write("/", 1);
            }
            if (n == 1)
                console_write("/", 1);
            if (n > VALUE_LIMIT)
                console_write("...", 3);
            active.pop_back();
            return;
        }
        case DT_TYPESET:
            t = "make typeset! [";
            typeset_names(t, v->w0.bits);
            t += ']';
            console_write(t);
            return;
        case DT_VECTOR: {
            const vector_instance* vec = vector_of(v);
            t = "make vector! [";
            // The type is checked against 15 before it is used as an index into ct_names; a larger
            // one gives an empty name.
            t += vec->type < 15 ? ct_names[vec->type] : "";
            append_format(t, " %d", vec->length);
            console_write(t);
            // An empty vector leaves out the inner brackets and shows just the element type and
            // the length 0.
            if (vec->length >= 1) {
                console_write(" [\n", 3);
                vector_elements(vec, VECTOR_LIMIT);
                console_write(vec->length > VECTOR_LIMIT ? "\n...\n]" : "\n]");
            }
            console_write("]", 1);
            return;
        }
        case DT_IMAGE: {
            const image_body* body = image_of(v)->body;
            const uint64_t pixels = body->width * body->height;
            t = "make image! [";
            append_format(t, "%llux%llu #{", static_cast<unsigned long long>(body->width),
                          static_cast<unsigned long long>(body->height));
            // The smaller count is taken while still unsigned, before the conversion to a signed
            // length, so the product is at most 128.
            hex_bytes(t, reinterpret_cast<const char*>(body->pixels),
                      static_cast<int64_t>(pixels < PIXEL_LIMIT ? pixels : PIXEL_LIMIT) * 4, false);
            t += pixels > PIXEL_LIMIT ? "..." : "}]";
            console_write(t);
            return;
        }
        case DT_LIST: {
            if (!enter(v)) {
                console_write("make list! [...]");
                return;
            }
            const list_instance* l = list_of(v);
            console_write("make list! [");
            int32_t shown = 0;
            bool cut = false;
            for (list_link* n = l->current; n && n->next; n = n->next) {
                // Tested when another element is at hand, so a list of exactly 64 runs to its end
                // and is closed normally; the 65th sets cut.
                if (shown == VALUE_LIMIT) {
                    cut = true;
                    break;
                }
                if (shown > 0 && last_char != '\n')
                    console_write(" ", 1);
                display(&node_of(n)->value, depth + 1);
                shown++;
            }
            active.pop_back();
            if (cut) {
                console_write("...", 3);
                return;
            }
            if (l->header.flags)
                new_line(depth);
            console_write("]", 1);
            return;
        }
        case DT_MAP: {
            if (!enter(v)) {
                console_write("make map! [...]\n");
                return;
            }
            const map_instance* m = map_of(v);
            // Also keeps the loop off a null slots array. A map without entries is closed on the
            // same line.
            const bool any = m->slots && m->in_use > 0;
            console_write(any ? "make map! [\n" : "make map! [");
            int32_t shown = 0;
            for (uint32_t i = 0; any && i < m->hash_size; i++) {
                const map_slot& slot = m->slots[i];
                // A none key marks a slot that holds no entry. Entries are shown in slot order,
                // which need not be the order they were added in.
                if (slot.key.datatype == DT_NONE)
                    continue;
                // Reached when a 65th entry turns up, so a map of 64 is still closed. This way out
                // skips the pop after the loop and must do its own.
                if (shown == VALUE_LIMIT) {
                    console_write("...", 3);
                    active.pop_back();
                    return;
                }
                // Writes depth + 1 indents, so entries of a map at depth 0 start four spaces in.
                for (int k = 0; k <= depth; k++)
                    console_write("    ", 4);
                map_key(&slot.key, depth);
                console_write(" ", 1);
                display(&slot.value, depth + 1);
                // A value may have ended its line already; a second break would leave an empty
                // line between entries.
                if (last_char != '\n')
                    console_newline();
                shown++;
            }
            active.pop_back();
            console_write("]", 1);
            return;
        }
        case DT_COMMENT: {
            static const char* const opens[] = {";", "\\", "\\\"", "\\{"};
            static const char* const closes[] = {"", "", "\"", "}"};
            // The two low bits keep the index within both four-entry tables, which must stay in
            // step: style 3 opens with \{ and closes with }.
            const int style = string_of(v)->comment_style & 3;
            cut_text(string_at(v), string_length(v), opens[style], closes[style], 0);
            return;
        }
        default:
            // The same printer carries on, so containers being displayed stay in active and are
            // still recognised from within prin.
            prin(v);
            return;
        }
    }
};

}  // namespace

// Writes the escaped bytes without delimiters or a limit; cut_text adds both and passes a length
// already cut.
void print_string(const char* bytes, int64_t n)
{
    std::string t;
    escaped_text(t, bytes, n, false);
    console_write(t);
}

void print_file(const char* bytes, int64_t n) 
{
    std::string t;
    zn_file2string(t, bytes, static_cast<size_t>(n), true);
    console_write(t);
}

void zn_prin(interpreter_state* Z, const tvalue* value)
{
    console_printer p{Z, {}};
    p.prin(value);
    std::fflush(stdout);
}

// Does not flush, unlike zn_prin; the caller sees to that. A depth above 0 also makes the flags of
// the value itself start a new line.
void print_tvalue(interpreter_state* Z, const tvalue* value, int depth)
{
    console_printer p{Z, {}};
    p.display(value, depth);
}

void print_result(interpreter_state* Z)
{
    // While there are entries on the block stack no result is shown, and pending output is just
    // flushed.
    if (Z->top_of_blocks > 0) {
        std::fflush(stdout);
        return;
    }
    // A negative top is taken as slot 0, so base is never indexed below its start.
    const int32_t top = Z->top < 0 ? 0 : Z->top;
    // Copied out of the stack, so the value printed at the end does not depend on what the script
    // run below does to its slot.
    const tvalue result = Z->base[top];
    switch (result.datatype) {
    case DT_UNSET:
    case DT_OPERATOR:
    case DT_FUNCTION:
    case DT_ROUTINE:
    case DT_CALLBACK:
    case DT_CONTEXT:
    case DT_TASK:
    case DT_PORT:
    case DT_HANDLE:
    case DT_STRUCT:
    case DT_LIBRARY:
    case DT_NODE:
        // These datatypes show nothing, not even the text the script prints before a result.
        break;
    case DT_ERROR:
        // Goes through display and prin to print_error, without the script's text before it or a
        // line break added after it.
        print_tvalue(Z, &result, 0);
        break;
    default:
        if (console_do_string) {
            const int32_t trace = Z->trace;
            // Keeps the value before clamping: if Z->top was -1, top is 0 but -1 is put back.
            const int32_t saved_top = Z->top;
            // One above the result, so the script starts over that slot and not on it: with the
            // result at 3, Z->top becomes 4.
            Z->top = top + 1;
            Z->trace = 0;
            try {
                console_do_string(Z, "prin system/console/result");
            } catch (...) {
                // Both fields are put back before the exception goes on; otherwise the trace would
                // stay off and the stack top would stay moved.
                Z->trace = trace;
                Z->top = saved_top;
                throw;
            }
            Z->trace = trace;
            Z->top = saved_top;
        }
        print_tvalue(Z, &result, 0);
        console_newline();
        break;
    }
    std::fflush(stdout);
}

// The value writer: mold, form, path form and pointer form of every value.
#include "script/core/print.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "script/core/backends.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/foreign.h"
#include "script/core/format.h"
#include "script/core/function.h"
#include "script/core/handle.h"
#include "script/core/print_detail.h"
#include "script/core/stack.h"
#include "script/core/string.h"
#include "script/core/time.h"
#include "script/core/words.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"

#include "script/core/image.h"
#include "script/core/list.h"
#include "script/core/map.h"
#include "script/core/struct.h"
#include "script/core/vector.h"

namespace text_detail {

// --- format settings ---------------------------------------------------------

// Set while a missing setting is being reported: the error's own texts
// (its near text molds values) then use the defaults instead of failing
// again without end.
static bool reporting_missing_setting = false;

// The setting's cell, or null when a step is missing and a missing setting
// is already being reported.
static const tvalue* setting(interpreter_state* Z, const char* group, const char* name)
{
    // The lookup walks five words down from the root context, one context per step. Only a walk
    // that completes with step at 5 has found the setting; a word that is absent, or a value in
    // the middle that is not a context, ends the loop earlier.
    const char* texts[] = {"system", "options", "format", group, name};
    context_record* c = Z->G->root_C;
    const tvalue* v = nullptr;
    int step = 0;
    for (; step < 5 && c; step++) {
        uint32_t canonical = 0;
        secure_word(Z, texts[step], &canonical);
        v = find_minmap_tvalue(Z, &c->words, canonical);
        if (!v)
            break;
        // A value that is not a context clears c and so stops the walk. On the last step this does
        // no harm: step still becomes 5 and v is the answer, whatever its datatype.
        c = v->datatype == DT_CONTEXT ? context_of(v) : nullptr;
    }
    if (step == 5)
        return v;
    if (reporting_missing_setting)
        return nullptr;
    // The flag has to be set before get_path runs and cleared on both ways out. Left set after a
    // throw, it would make each later missing setting fall back silently to its default.
    reporting_missing_setting = true;
    try {
        v = get_path(Z, Z->G->root_C, texts, 5);
    } catch (...) {
        reporting_missing_setting = false;
        throw;
    }
    reporting_missing_setting = false;
    return v;
}

// A setting of another datatype than integer! counts as 0 (grouping off,
// automatic digits).
static int64_t integer_setting(interpreter_state* Z, const char* group, const char* name)
{
    const tvalue* v = setting(Z, group, name);
    // These defaults apply only while a missing setting is being reported: 0 for the digits of
    // reals, 3 for either separation, so 1234567 would be cut into groups of three digits.
    if (!v)
        return std::strcmp(group, "real") == 0 && std::strcmp(name, "digits") == 0 ? 0 : 3;
    return v->datatype == DT_INTEGER ? v->w0.integer : 0;
}

int integer_group(interpreter_state* Z) { return format_group_size(integer_setting(Z, "integer", "separation")); }

// The settings are looked up anew on every call and nothing is cached, so a changed setting takes
// effect with the next number. Code that writes many numbers should read them once before its
// loop, as vector() does.
format_settings real_settings(interpreter_state* Z)
{
    format_settings s;
    s.real_digits = integer_setting(Z, "real", "digits");
    s.real_separation = integer_setting(Z, "real", "separation");
    return s;
}

// Adds the two complex settings to those for reals. The imaginary unit may be a literal string,
// whose cell holds an interned id and a length, or any string series; a missing setting or another
// datatype gives "i". The text is left in the caller's string too, which number_value_text
// declares before the settings are made so that it outlives their use.
format_settings complex_settings(interpreter_state* Z, std::string& unit)
{
    format_settings s = real_settings(Z);
    const tvalue* prefix = setting(Z, "complex", "prefix");
    s.complex_prefix = prefix && prefix->datatype == DT_LOGIC && prefix->w0.half.low != 0;
    const tvalue* imaginary = setting(Z, "complex", "imaginary");
    if (!imaginary)
        unit.assign(1, 'i');
    else if (imaginary->datatype == DT_LIT_STRING)
        unit.assign(interned_text(Z, static_cast<uint32_t>(imaginary->w0.half.low)),
                    static_cast<uint32_t>(imaginary->w0.half.high));
    else if (is_string_series(imaginary->datatype))
        unit.assign(string_at(imaginary), static_cast<size_t>(string_length(imaginary)));
    else
        unit.assign(1, 'i');
    s.complex_imaginary = unit;
    return s;
}

// --- number texts ----------------------------------------------------------------

void integer_text(interpreter_state* Z, std::string& out, int64_t value, bool grouped)
{
    number_text t;
    // A group size of 0 writes the digits without separators, and the setting is not even looked
    // up when the caller asks for ungrouped text.
    zn_format_integer(value, t, grouped ? integer_group(Z) : 0);
    out += t;
}

// Handles only the four numeric datatypes; for any other the output is left as it was, with no
// error. A percent value is stored as a real, and a complex one keeps its second part in the
// cell's second word.
void number_value_text(interpreter_state* Z, std::string& out, const tvalue* v, bool grouped)
{
    switch (v->datatype) {
    case DT_INTEGER:
        integer_text(Z, out, v->w0.integer, grouped);
        return;
    case DT_REAL:
        format_real_text(out, v->w0.real, real_settings(Z), grouped);
        return;
    case DT_PERCENT:
        format_percent_text(out, v->w0.real, real_settings(Z), grouped);
        return;
    case DT_COMPLEX: {
        std::string unit;
        format_complex_text(out, v->w0.real, v->w1.real, complex_settings(Z, unit), grouped);
        return;
    }
    default:
        return;
    }
}

// For short pieces only: the buffer takes 95 characters and a terminator, and longer text is cut
// there. vsnprintf returns the length it wanted, not the length it stored, hence the clamp; a
// negative result, a formatting error, appends nothing.
void append_format(std::string& out, const char* format, ...)
{
    char buffer[96];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0)
        out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

// time!: seconds and microseconds are summed, so the sign is that of the
// whole; `short_form` drops zero seconds ("1:30").
void time_text(std::string& out, const tvalue* v, bool short_form)
{
    const int64_t total = int64_t{time_seconds(v)} * 1000000 + time_microseconds(v);
    // Negating in unsigned arithmetic is defined even for the smallest int64_t, where -total would
    // overflow. For -90.5 seconds the magnitude is 90500000, which splits into 90 seconds and
    // 500000 microseconds and is written "-0:01:30.500000".
    const uint64_t magnitude = total < 0 ? 0 - static_cast<uint64_t>(total) : static_cast<uint64_t>(total);
    const uint64_t seconds = magnitude / 1000000;
    const uint64_t micro = magnitude % 1000000;
    if (total < 0)
        out += '-';
    // Hours are not reduced modulo 24, so a long duration keeps counting: 90000 seconds is
    // "25:00:00". In the short form 5400 seconds is "1:30", but 5401 seconds still needs all three
    // parts, "1:30:01".
    const unsigned long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (short_form && s == 0 && micro == 0)
        append_format(out, "%llu:%02llu", h, m);
    else if (micro == 0)
        append_format(out, "%llu:%02llu:%02llu", h, m, s);
    else
        append_format(out, "%llu:%02llu:%02llu.%06llu", h, m, s, static_cast<unsigned long long>(micro));
}

void date_text(std::string& out, const tvalue* v)
{
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The zone as minutes east of UTC.
    const int64_t zone = 60 * int64_t{date_zone_hours(v)} - date_zone_minutes(v);
    const int32_t micro = date_microseconds(v);
    // The zone offset is added before the split into fields, so the text shows local time,
    // followed by the zone. Zone minutes are subtracted from the hours part: hours 5 with minutes
    // -30 make 330 minutes, written "+5:30".
    const struct tm* t = z_gmtime(date_seconds(v) + 60 * zone);
    const long long year = static_cast<long long>(t->tm_year) + 1900;
    const char* month = months[t->tm_mon >= 0 && t->tm_mon < 12 ? t->tm_mon : 0];
    // The time is left out only when it is exactly midnight and the zone is zero. Midnight in
    // another zone is written in full, since dropping the time would drop the zone with it.
    if (t->tm_hour == 0 && t->tm_min == 0 && t->tm_sec == 0 && micro == 0 && zone == 0) {
        append_format(out, "%d-%s-%lld", t->tm_mday, month, year);
        return;
    }
    append_format(out, "%d-%s-%lld/%02d:%02d:%02d", t->tm_mday, month, year, t->tm_hour, t->tm_min, t->tm_sec);
    if (micro != 0)
        append_format(out, ".%06d", micro);
    if (zone != 0) {
        // The sign is written separately, so the division and remainder work on a positive number:
        // -210 minutes becomes "-3:30" and not "-3:-30".
        const long long magnitude = zone < 0 ? -zone : zone;
        append_format(out, "%c%lld:%02lld", zone < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
}

void tuple_text(std::string& out, const tvalue* v)
{
    const int n = tuple_count(v);
    for (int i = 0; i < n; i++) {
        if (i > 0)
            out += '.';
        append_format(out, "%d", tuple_part(v, i));
    }
}

// Two uppercase digits per byte, high half first. With `reversed` the bits of each byte are
// mirrored before they are written, so the lowest bit is shown leftmost: 0x01 gives "80" and 0x06
// gives "60". The bytes themselves are not changed.
void hex_bytes(std::string& out, const char* bytes, int64_t n, bool reversed)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int64_t i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (reversed) {
            unsigned char r = 0;
            for (int k = 0; k < 8; k++)
                if (b & (1u << k))
                    r |= static_cast<unsigned char>(0x80u >> k);
            b = r;
        }
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

// Caret-escaped text; `braced` also escapes braces (the brace form).
void escaped_text(std::string& out, const char* bytes, int64_t n, bool braced)
{
    // Plain bytes are not copied one at a time: `run` marks the first byte not yet written, and
    // the stretch from there is flushed when an escape is needed and once more at the end. With
    // braces on, "a{b" flushes "a", writes "^{", sets run to 2 and ends with "b".
    int64_t run = 0;
    for (int64_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        char text[2];
        int k;
        if (braced && (c == '{' || c == '}')) {
            text[0] = '^';
            text[1] = static_cast<char>(c);
            k = 2;
        } else {
            k = caret_escape(c, false, text);
        }
        if (k == 1)
            continue;
        out.append(bytes + run, static_cast<size_t>(i - run));
        out.append(text, 2);
        run = i + 1;
    }
    out.append(bytes + run, static_cast<size_t>(n - run));
}

// A string literal: double quotes, or braces when the text holds one.
void quoted_text(std::string& out, const char* bytes, int64_t n)
{
    // Only a double quote switches to braces, so text with braces but no quote stays in quotes
    // with its braces bare. Within the brace form, braces are escaped, so that they cannot be
    // taken for the closing one.
    const bool braced = std::memchr(bytes, '"', static_cast<size_t>(n)) != nullptr;
    out += braced ? '{' : '"';
    escaped_text(out, bytes, n, braced);
    out += braced ? '}' : '"';
}

std::string spelling(interpreter_state* Z, const tvalue* v)
{
    return std::string(symbol_text(Z, word_spelling(v)), word_length(v));
}

// One datatype has its name spelled here; every other takes it from dt_name.
const char* type_name(unsigned datatype) { return datatype == DT_KWATZ ? "KWATZ!" : dt_name(datatype); }

void typeset_names(std::string& out, uint64_t mask)
{
    // Bit n of the mask stands for datatype number n, so names come out in datatype order,
    // separated by single spaces. A mask of 0 writes nothing.
    bool first = true;
    for (unsigned n = 0; n < 64; n++) {
        if (!(mask & (uint64_t{1} << n)))
            continue;
        if (!first)
            out += ' ';
        out += type_name(n);
        first = false;
    }
}

void lit_string_bytes(interpreter_state* Z, const tvalue* v, std::string& bytes)
{
    // The low half of the cell is the interned id and the high half the byte count. The length is
    // taken from the cell rather than from a terminator, so zero bytes in the text survive.
    bytes.assign(interned_text(Z, static_cast<uint32_t>(v->w0.half.low)), static_cast<uint32_t>(v->w0.half.high));
}

void indent(std::string& out, int depth)
{
    for (int i = 0; i < depth; i++)
        out += "    ";
}

}  // namespace text_detail

using namespace text_detail;

namespace {

// The repeat marker of a container that is already being written.
const char* repeat_marker(uint16_t datatype, unsigned mode)
{
    // Outside mold the marker is the same for every container. In mold it imitates the container's
    // own opening and closing; paths have no brackets to imitate and take the default.
    if (mode != MODE_MOLD)
        return "...";
    switch (datatype) {
    case DT_BLOCK:
        return "[...]";
    case DT_PAREN:
        return "(...)";
    case DT_LIST:
        return "make list! [...]";
    case DT_MAP:
        return "make map! [...]";
    case DT_CONTEXT:
        return "context [...]";
    case DT_ERROR:
        return "error [...]";
    case DT_PORT:
        return "make port! [...]";
    default:
        return "...";
    }
}

// The longest text a write may build, shared by every writer. It starts at the largest int64_t,
// which amounts to no bound; write() checks it and swap_text_length_bound changes it.
int64_t text_length_bound = INT64_MAX;

// Holds the state of one write. Everything goes through write(), which picks the text by datatype
// and calls the container methods, and these call write() again for their elements with a greater
// depth. Text is only ever appended to `out`, so what was written before a throw is still there
// afterwards.
struct writer {
    interpreter_state* Z;
    std::string& out;
    unsigned mode;
    std::vector<const instance_header*> active;  // containers being written
    bool grouping;                                // mold groups numbers unless the caller says not

    // Digits are grouped only in mold; form, path form and pointer form never group, whatever the
    // caller passed.
    bool grouped() const { return mode == MODE_MOLD && grouping; }

    // Past this many open containers they are also kept in a set, so that
    // a deep value costs no more per level than a shallow one.
    static constexpr size_t FEW_OPEN = 32;
    // Either empty, in which case `active` alone is searched, or holding the same containers as
    // `active`. enter() and leave() must change both together to keep that true.
    std::unordered_set<const instance_header*> open_set;

    // Every container is written through here: a value that holds itself is
    // written once and then marked, and a deep one ends with
    // internal/stack-overflow before the machine stack runs out.
    bool enter(const tvalue* v)
    {
        check_c_stack(Z);
        const instance_header* h = cell_header(v);
        bool open = false;
        // While the set is empty the list is short enough to scan. An empty set is also the sign
        // that it is not in use, so after the last container has been left the scan takes over
        // again.
        if (!open_set.empty()) {
            open = open_set.count(h) != 0;
        } else {
            for (const instance_header* a : active)
                open = open || a == h;
        }
        // On false the marker has already been written and nothing was pushed, so the caller must
        // return without calling leave(). On true it owes exactly one leave() after its last
        // element.
        if (open) {
            out += repeat_marker(v->datatype, mode);
            return false;
        }
        active.push_back(h);
        // When the list reaches 32 entries the whole of it is copied into the set, including
        // containers the caller had open before this writer started. From then on each new
        // container is added singly.
        if (!open_set.empty())
            open_set.insert(h);
        else if (active.size() >= FEW_OPEN)
            open_set.insert(active.begin(), active.end());
        return true;
    }
    void leave()
    {
        // The set entry must go before the pop, because active.back() names the container to
        // erase. Containers therefore have to be left in the reverse of the order they were
        // entered.
        if (!open_set.empty())
            open_set.erase(active.back());
        active.pop_back();
    }

    // Indentation grows with the depth on every line, so the text of a deep
    // value that starts lines (contexts always, blocks and maps that carry
    // line breaks) grows with the square of its depth: a chain of contexts
    // 20,000 deep would write a gigabyte of spaces before the machine stack
    // ran out. Past this depth a line is not started; the write ends as a
    // value too deep for the machine stack does.
    static constexpr int MAX_INDENT_DEPTH = 1'000;

    void line_start(int depth)
    {
        if (depth > MAX_INDENT_DEPTH)
            stack_overflow(Z);
        indent(out, depth);
    }

    // Mold writes brackets and spaces, path form puts slashes between elements, and form and
    // pointer form join the elements with nothing between them: the form of [1 2] is "12".
    // Positions passed to pick_block count from 1.
    void block(const tvalue* v, int depth)
    {
        if (!enter(v))
            return;
        const bool paren = v->datatype == DT_PAREN;
        if (mode == MODE_MOLD)
            out += paren ? '(' : '[';
        const int32_t n = block_length(v);
        for (int32_t i = 1; i <= n; i++) {
            const tvalue* e = pick_block(v, i);
            if (i > 1) {
                if (mode == MODE_PATH)
                    out += '/';
                else if (mode == MODE_MOLD && !e->flags)
                    out += ' ';
            }
            write(e, depth + 1);
        }
        if (mode == MODE_MOLD) {
            // The block's own flag stands for a line break before the closing bracket, which then
            // sits at the depth of the block and not of its elements. Parens always close on the
            // same line.
            if (!paren && block_of(v)->header.flags) {
                out += '\n';
                line_start(depth);
            }
            out += paren ? ')' : ']';
        }
        leave();
    }

    // An empty path writes nothing at all, not even its mark, and returns before enter() so that
    // no leave() is owed. Form drops the marks and also the slashes, so the elements run together.
    void path(const tvalue* v, int depth)
    {
        const int32_t n = block_length(v);
        if (n <= 0)
            return;
        if (!enter(v))
            return;
        const bool marks = mode != MODE_FORM;
        if (marks && v->datatype == DT_GET_PATH)
            out += ':';
        if (marks && v->datatype == DT_LIT_PATH)
            out += '\'';
        for (int32_t i = 1; i <= n; i++) {
            if (i > 1 && mode != MODE_FORM)
                out += '/';
            // Elements keep the depth of the path itself, since a path opens no indented level of
            // its own.
            write(pick_block(v, i), depth);
        }
        if (marks && v->datatype == DT_SET_PATH)
            out += ':';
        leave();
    }

    // Writes one word to a line as name, colon, tab and value, alike in every mode. The words are
    // taken from the context's order list and not from its hash table, so the text follows that
    // list; a context without one is written with no words.
    void context(const tvalue* v, int depth)
    {
        if (!enter(v))
            return;
        out += v->datatype == DT_ERROR ? "error [\n" : v->datatype == DT_PORT ? "make port! [\n" : "context [\n";
        minlist* order = context_of(v)->order;
        if (order) {
            for (minlist_node* n = order->head; n != minlist_end(order); n = n->next) {
                // The cast requires the list node to lie at the very start of word_node; moving
                // that member would make the entry pointer wrong.
                const minmap_entry* e = reinterpret_cast<word_node*>(n)->entry;
                line_start(depth + 1);
                out += symbol_text(Z, e->spelling);
                out += ":\t";
                write(&e->value, depth + 1);
                out += '\n';
            }
        }
        line_start(depth);
        out += ']';
        leave();
    }

    // A record's block (function spec or body) written as a cell.
    void record_block(block_instance* b, int depth)
    {
        // A null block writes nothing. Otherwise the block is wrapped in a temporary cell and goes
        // through write(), and so through enter(), which is what stops a function whose body holds
        // the function itself: functions are not entered on their own.
        if (!b)
            return;
        tvalue cell = block_value(b);
        write(&cell, depth);
    }

    void function(const tvalue* v, int depth)
    {
        // In mold a native is its spec and number, as in "native [x] 12", and other functions are
        // spec and body side by side, as in "func [x][x + 1]". The brackets of the blocks separate
        // them, so no space is added.
        const function_record* f = function_of(v);
        const bool op = v->datatype == DT_OPERATOR;
        if (f->native != 0) {
            out += op ? "native-op " : "native ";
            record_block(f->spec, depth);
            append_format(out, " %d", f->native);
            return;
        }
        // Needs a spec block, even an empty one, for a function that is not native. An empty spec
        // is written as "does" with the body alone; an operator always shows its spec.
        tvalue spec = block_value(f->spec);
        if (!op && block_length(&spec) == 0) {
            out += "does ";
        } else {
            out += op ? "operator " : "func ";
            record_block(f->spec, depth);
        }
        record_block(f->body, depth);
    }

    // A task by its spec and body, as a function.
    void task(const tvalue* v, int depth)
    {
        const auto* t = reinterpret_cast<const task_record*>(v->w0.header);
        out += "task ";
        record_block(t->spec, depth);
        record_block(t->body, depth);
    }

    // A routine by its spec, a callback by its function's spec and body.
    void foreign(const tvalue* v, int depth)
    {
        if (v->datatype == DT_ROUTINE) {
            out += "routine ";
            record_block(routine_of(v)->spec, depth);
            return;
        }
        out += "callback ";
        const callback_data* d = callback_of(v)->data;
        // The function cell is checked before it is read as a function. A callback without data,
        // or whose cell holds another datatype, is written as the bare word "callback ".
        if (d && d->function.datatype == DT_FUNCTION) {
            const function_record* f = function_of(&d->function);
            record_block(f->spec, depth);
            record_block(f->body, depth);
        }
    }

    // --- containers built with values2 ---

    void elements_separator(const tvalue* e, bool first)
    {
        // Keeps the same rule as block(): nothing before the first element, and in mold no space
        // before an element that will start its own line.
        if (first)
            return;
        if (mode == MODE_PATH)
            out += '/';
        else if (mode == MODE_MOLD && !e->flags)
            out += ' ';
    }

    void list(const tvalue* v, int depth)
    {
        if (!enter(v))
            return;
        list_instance* l = list_of(v);
        if (mode == MODE_MOLD)
            out += "make list! [";
        bool first = true;
        // Starts at the list's current position, so elements before it are not written. The last
        // link is only an end mark: the loop stops at the link whose next is null without reading
        // a value from it.
        for (list_link* n = l->current; n && n->next; n = n->next) {
            const tvalue* e = &node_of(n)->value;
            elements_separator(e, first);
            write(e, depth + 1);
            first = false;
        }
        if (mode == MODE_MOLD) {
            if (l->header.flags) {
                out += '\n';
                line_start(depth);
            }
            out += ']';
        }
        leave();
    }

    // A map key: its interned text written by its datatype.
    void map_key(const tvalue* key, int depth)
    {
        // Keys that are not string-like are complete cells and are written as any value. The
        // others hold an interned id and a length in place of a string series, so write() cannot
        // take them and their texts are produced here.
        if (!string_like_key(key->datatype) && key->datatype != DT_LIT_STRING) {
            write(key, depth + 1);
            return;
        }
        const std::string bytes(interned_text(Z, static_cast<uint32_t>(key->w0.half.low)),
                                static_cast<uint32_t>(key->w0.half.high));
        const int64_t n = static_cast<int64_t>(bytes.size());
        // Binary keys are shown as hex digits in every mode, which is why this test comes before
        // the one for form.
        if (key->datatype == DT_BINARY || key->datatype == DT_CODE) {
            out += "#{";
            hex_bytes(out, bytes.data(), n, false);
            out += '}';
            return;
        }
        if (mode == MODE_FORM) {
            out += bytes;
            return;
        }
        switch (key->datatype) {
        case DT_STRING:
            quoted_text(out, bytes.data(), n);
            return;
        case DT_LIT_STRING:
            out += '\'';
            quoted_text(out, bytes.data(), n);
            return;
        case DT_TAG:
            out += '<';
            escaped_text(out, bytes.data(), n, false);
            out += '>';
            return;
        case DT_EMAIL:
            out += bytes;
            return;
        case DT_FILE:
            out += '%';
            zn_file2string(out, bytes.data(), bytes.size(), true);
            return;
        default:  // url!
            zn_file2string(out, bytes.data(), bytes.size(), false);
            return;
        }
    }

    // Entries come out in hash slot order, which need not be the order they were added. A slot
    // whose key is none! is free and is skipped. In mold each entry is a line of key, space and
    // value; form runs keys and values together.
    void map(const tvalue* v, int depth)
    {
        if (!enter(v))
            return;
        const map_instance* m = map_of(v);
        const bool any = m->slots && m->in_use > 0;
        if (mode == MODE_MOLD)
            out += any ? "make map! [\n" : "make map! [";
        for (uint32_t i = 0; any && i < m->hash_size; i++) {
            const map_slot& slot = m->slots[i];
            if (slot.key.datatype == DT_NONE)
                continue;
            if (mode == MODE_MOLD)
                line_start(depth + 1);
            map_key(&slot.key, depth);
            // In mold a flagged value starts a new line itself, so the separating space is left
            // out.
            if (mode != MODE_FORM && !(mode == MODE_MOLD && slot.value.flags))
                out += ' ';
            write(&slot.value, depth + 1);
            // Looks at the last character written, so a value whose text already ends with a line
            // break is not followed by an empty line.
            if (mode != MODE_FORM && (out.empty() || out.back() != '\n'))
                out += '\n';
        }
        if (mode == MODE_MOLD)
            out += ']';
        leave();
    }

    // Written alike in every mode, and without enter(), since a vector holds plain numbers and
    // cannot contain itself.
    void vector(const tvalue* v)
    {
        const vector_instance* vec = vector_of(v);
        out += "make vector! [";
        out += vec->type < 15 ? ct_names[vec->type] : "";
        out += ' ';
        // The group size and the digits are looked up once, ahead of the loop, because each lookup
        // walks the settings contexts again.
        const int group = integer_group(Z);
        integer_text(Z, out, vec->length, true);
        if (vec->length > 0) {
            const int digits = format_real_digits(real_settings(Z).real_digits);
            out += " [\n";
            const char* data = static_cast<const char*>(vec->data);
            for (int32_t i = 0; i < vec->length; i++) {
                if (i > 0)
                    out += i % 8 == 0 ? '\n' : ' ';
                number_text t;
                // The index is widened before it is multiplied by the element size, so the byte
                // offset of a large vector does not overflow 32 bits.
                zn_format_vector(vec->type, data + static_cast<int64_t>(i) * vec->t_size, t, digits, group);
                out += t;
            }
            out += "\n]";
        }
        out += ']';
    }

    // The size and then every pixel byte as hex. A 2x1 image has 8 bytes and so 16 digits. Nothing
    // is shortened, so the text is more than twice as long as the pixel data.
    void image(const tvalue* v)
    {
        const image_body* body = image_of(v)->body;
        out += "make image! [";
        integer_text(Z, out, static_cast<int64_t>(body->width), true);
        out += 'x';
        integer_text(Z, out, static_cast<int64_t>(body->height), true);
        out += " #{";
        // Each pixel's four bytes in memory order.
        hex_bytes(out, reinterpret_cast<const char*>(body->pixels), static_cast<int64_t>(image_bytes(body)), false);
        out += "}]";
    }

    // Writes the spec and then the current field values, one to a line, read straight from the
    // struct's memory at each field's offset. A struct with no memory is written with "none" in
    // place of the values. Field lines have a fixed indentation of four spaces, whatever the
    // depth.
    void structure(const tvalue* v, int depth)
    {
        struct_instance* s = struct_of(v);
        out += "struct ";
        record_block(s->spec, depth);
        if (!s->memory) {
            out += " none";
            return;
        }
        out += " [\n";
        const char* memory = static_cast<const char*>(s->memory);
        for (const struct_field& f : struct_fields(Z, s)) {
            out += "    ";
            field_value(memory + f.offset, f.type, depth);
            out += '\n';
        }
        out += ']';
    }

    void field_value(const char* p, int type, int depth)
    {
        tvalue cell{};
        // The argument serves only to choose the type, and thereby the number of bytes read.
        // Copying with memcpy works for a field at any alignment, where reading through a cast
        // pointer would not be allowed.
        auto load = [&](auto x) {
            std::memcpy(&x, p, sizeof x);
            return x;
        };
        switch (type) {
        case c_float:
            cell.datatype = DT_REAL;
            cell.w0.real = load(float{});
            break;
        case c_double:
            cell.datatype = DT_REAL;
            cell.w0.real = load(double{});
            break;
        case c_uint8: cell = make_integer(load(uint8_t{})); break;
        case c_sint8: cell = make_integer(load(int8_t{})); break;
        case c_uint16: cell = make_integer(load(uint16_t{})); break;
        case c_sint16: cell = make_integer(load(int16_t{})); break;
        case c_uint32: cell = make_integer(load(uint32_t{})); break;
        case c_sint32: cell = make_integer(load(int32_t{})); break;
        // Integers are held as signed 64-bit values, so an unsigned field above the int64_t
        // maximum shows as negative: all bits set is written as -1.
        case c_uint64: cell = make_integer(static_cast<int64_t>(load(uint64_t{}))); break;
        case c_sint64: cell = make_integer(load(int64_t{})); break;
        // Pointers are read as 8 bytes and written in pointer form whatever the mode, so they
        // bypass the write() call that the numbers share.
        case c_pointer: {
            const uint64_t bits = load(uint64_t{});
            format_pointer_text(out, bits);
            return;
        }
        default:
            return;
        }
        write(&cell, depth);
    }

    // The style kept with the string chooses the delimiters around it. The bytes are copied as
    // they are, with no escaping, in every mode.
    void comment(const tvalue* v)
    {
        const char* bytes = string_at(v);
        const size_t n = static_cast<size_t>(string_length(v));
        switch (string_of(v)->comment_style) {
        case 1:
            out += '\\';
            out.append(bytes, n);
            break;
        case 2:
            out += "\\\"";
            out.append(bytes, n);
            out += '"';
            break;
        case 3:
            out += "\\{";
            out.append(bytes, n);
            out += '}';
            break;
        default:
            out += ';';
            out.append(bytes, n);
            break;
        }
    }

    void write(const tvalue* v, int depth)
    {
        // A string's own bytes are counted before they are written (or
        // escaped, which may double them).
        const int64_t coming = v->datatype == DT_STRING ? string_length(v) : 0;
        // The coming length is subtracted from the bound and not added to the size, so nothing
        // overflows when the bound is the largest int64_t. With a bound of 100 and a string of 30
        // bytes, up to 70 bytes may already be written. Other values are not counted in advance,
        // so the text can pass the bound until the next value is checked.
        if (static_cast<int64_t>(out.size()) > text_length_bound - coming)
            throw_error(Z, JUMP_TOO_BIG);
        // The flag asks for a line break before the value. At depth 0 it is ignored, so the text
        // of a value molded by itself does not begin with an empty line.
        if (mode == MODE_MOLD && depth > 0 && v->flags) {
            out += '\n';
            line_start(depth);
        }
        const bool form = mode == MODE_FORM;
        switch (v->datatype) {
        case DT_NONE:
            out += "none";
            return;
        case DT_LOGIC:
            out += v->w0.half.low ? "true" : "false";
            return;
        case DT_INTEGER:
            // Pointer form changes integers only; every other datatype is written much as in the
            // other modes, and integers inside blocks are reached through the same case.
            if (mode == MODE_POINTER)
                format_pointer_text(out, v->w0.bits);
            else
                integer_text(Z, out, v->w0.integer, grouped());
            return;
        case DT_REAL:
        case DT_PERCENT:
        case DT_COMPLEX:
            number_value_text(Z, out, v, grouped());
            return;
        case DT_CHAR: {
            const unsigned char c = static_cast<unsigned char>(v->w0.half.low);
            if (form) {
                out += static_cast<char>(c);
                return;
            }
            char text[2];
            out += "#\"";
            // caret_escape fills the buffer while the arguments are evaluated, before append
            // starts to read it, and returns how many of the two bytes count.
            out.append(text, static_cast<size_t>(caret_escape(c, true, text)));
            out += '"';
            return;
        }
        case DT_PAIR:
            append_format(out, "%" PRId64 "x%" PRId64, v->w0.integer, v->w1.integer);
            return;
        case DT_RANGE:
            append_format(out, "%" PRId64 "-%" PRId64, v->w0.integer, v->w1.integer);
            return;
        case DT_TIME:
            time_text(out, v, false);
            return;
        case DT_DATE:
            date_text(out, v);
            return;
        case DT_STRING:
            // Form copies the bytes unchanged, also for strings inside containers. Mold, path form
            // and pointer form all quote and escape.
            if (form)
                out.append(string_at(v), static_cast<size_t>(string_length(v)));
            else
                quoted_text(out, string_at(v), string_length(v));
            return;
        case DT_LIT_STRING: {
            std::string bytes;
            lit_string_bytes(Z, v, bytes);
            if (form) {
                out += bytes;
                return;
            }
            out += '\'';
            quoted_text(out, bytes.data(), static_cast<int64_t>(bytes.size()));
            return;
        }
        case DT_TAG:
            if (form) {
                out.append(string_at(v), static_cast<size_t>(string_length(v)));
                return;
            }
            out += '<';
            escaped_text(out, string_at(v), string_length(v), false);
            out += '>';
            return;
        case DT_EMAIL:
            out.append(string_at(v), static_cast<size_t>(string_length(v)));
            return;
        case DT_FILE:
        case DT_URL:
            if (form) {
                out.append(string_at(v), static_cast<size_t>(string_length(v)));
                return;
            }
            if (v->datatype == DT_FILE)
                out += '%';
            zn_file2string(out, string_at(v), static_cast<size_t>(string_length(v)), v->datatype == DT_FILE);
            return;
        case DT_BINARY:
        case DT_CODE:
        case DT_KWATZ:
            out += "#{";
            hex_bytes(out, string_at(v), string_length(v), false);
            out += '}';
            return;
        case DT_BITSET:
            out += "make bitset! #{\n";
            // Bits are mirrored within each byte, so the set's bits read from left to right in
            // rising order: a first byte with only bit 0 set is shown as "80".
            hex_bytes(out, string_at(v), string_length(v), true);
            out += "\n}";
            return;
        case DT_TUPLE:
            tuple_text(out, v);
            return;
        case DT_ISSUE:
            // Here and in the word cases below, form drops the punctuation that tells the kinds
            // apart, so an issue, a word and a set-word with the same spelling have the same form.
            if (!form)
                out += '#';
            out += spelling(Z, v);
            return;
        case DT_WORD:
            out += spelling(Z, v);
            return;
        case DT_SET_WORD:
            out += spelling(Z, v);
            if (!form)
                out += ':';
            return;
        case DT_GET_WORD:
        case DT_LIT_WORD:
        case DT_REFINEMENT:
            if (!form)
                out += v->datatype == DT_GET_WORD ? ':' : v->datatype == DT_LIT_WORD ? '\'' : '/';
            out += spelling(Z, v);
            return;
        case DT_DATATYPE:
            out += type_name(static_cast<unsigned>(v->w0.half.low));
            return;
        case DT_TYPESET:
            if (mode == MODE_MOLD) {
                out += "make typeset! [";
                typeset_names(out, v->w0.bits);
                out += ']';
            } else {
                typeset_names(out, v->w0.bits);
            }
            return;
        case DT_BLOCK:
        case DT_PAREN:
            block(v, depth);
            return;
        case DT_PATH:
        case DT_SET_PATH:
        case DT_GET_PATH:
        case DT_LIT_PATH:
            path(v, depth);
            return;
        case DT_CONTEXT:
        case DT_ERROR:
        case DT_PORT:
            context(v, depth);
            return;
        case DT_FUNCTION:
        case DT_OPERATOR:
            function(v, depth);
            return;
        case DT_TASK:
            task(v, depth);
            return;
        case DT_TASK_ID:
            // Two integers with a slash between them, each grouped on its own in mold.
            integer_text(Z, out, v->w0.integer, grouped());
            out += '/';
            integer_text(Z, out, v->w1.integer, grouped());
            return;
        case DT_LIST:
            list(v, depth);
            return;
        case DT_MAP:
            map(v, depth);
            return;
        case DT_VECTOR:
            vector(v);
            return;
        case DT_IMAGE:
            image(v);
            return;
        case DT_STRUCT:
            structure(v, depth);
            return;
        case DT_LIBRARY:
            out += "library";
            return;
        case DT_HANDLE:
            append_format(out, "#{%016llX}",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle_of(v)->pointer)));
            return;
        case DT_ROUTINE:
        case DT_CALLBACK:
            foreign(v, depth);
            return;
        case DT_NODE:
            out += "node";
            return;
        case DT_COMMENT:
            comment(v);
            return;
        default:
            return;  // no text: unset!, the reserved numbers
        }
    }
};

}  // namespace

namespace text_detail {

// Lets a caller that is itself writing a container continue with its own list of open ones, so a
// value held by that outer container is still recognised as a repeat. Text is appended to `out`,
// and `depth` sets where the indentation starts.
void write_value(interpreter_state* Z, const tvalue* value, std::string& out, unsigned mode, int depth,
                 std::vector<const instance_header*>& active, bool grouping)
{
    // The initialisers follow the order of the writer's fields, so a field added or moved there
    // has to be matched here. The set starts empty even for a long list; the first enter() fills
    // it.
    writer w{Z, out, mode, {}, grouping, {}};
    // The list is swapped in, not copied, and swapped back on both ways out. After a throw it
    // still names the containers that were open at that moment, since their leave() calls were not
    // reached.
    w.active.swap(active);
    try {
        w.write(value, depth);
    } catch (...) {
        w.active.swap(active);
        throw;
    }
    w.active.swap(active);
}

}  // namespace text_detail

// Returns the bound that was in force, so that a caller can restore it afterwards. It must be
// restored on the failure path as well, because the bound stays in effect for every later write.
int64_t swap_text_length_bound(int64_t bytes)
{
    const int64_t before = text_length_bound;
    text_length_bound = bytes;
    return before;
}

// Starts with no open containers and with grouping on, which matters only in mold. Text already in
// `out` is kept, and counts towards the length bound.
void value_text(interpreter_state* Z, const tvalue* value, std::string& out, unsigned mode, int depth)
{
    std::vector<const instance_header*> active;
    write_value(Z, value, out, mode, depth, active, true);
}

void zn_value2string(interpreter_state* Z, const tvalue* value, string_instance* out, unsigned mode, int depth)
{
    // The text is built apart and added to the string at the end. If the value being written
    // contains the output string itself, that string is thus read before it changes.
    std::string text;
    try {
        value_text(Z, value, text, mode, depth);
    } catch (...) {
        // What was written before the failure stays in the string.
        append_string(Z, out, text.data(), static_cast<int64_t>(text.size()));
        throw;
    }
    append_string(Z, out, text.data(), static_cast<int64_t>(text.size()));
}

string_instance* mold(interpreter_state* Z, const tvalue* value)
{
    // The new string belongs to the caller once returned. When the write throws, the caller never
    // receives it, so it is freed here before the error goes on.
    string_instance* out = make_string(Z, nullptr, 20);
    try {
        zn_value2string(Z, value, out, MODE_MOLD, 0);
    } catch (...) {
        free_string(Z, out);
        throw;
    }
    return out;
}

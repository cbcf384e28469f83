// Ports, files, other programs and the clock.
//
// Failures are failures: a file that cannot be opened, read or written in
// full raises access/cannot-open; nothing hands back bytes that were not
// read. Other programs are started without a shell, so no text of a script
// can change what runs beyond the program and its arguments.
#include "script/vm/ports.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/make.h"
#include "script/core/map.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/reader/load.h"
#include "script/reader/term.h"
#include "script/reader/zreadline.h"
#include "script/vm/files.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"
#include "script/vm/valueops.h"
#include "script/vm/vm.h"

extern char** environ;

namespace {

// --- small helpers ----------------------------------------------------------------

bool flag_set(const tvalue* v) { return !is_false(v); }

// The text of a string-like value from its position.
std::string text_of(const tvalue* v) { return std::string(string_at(v), static_cast<size_t>(string_length(v))); }

tvalue new_series(interpreter_state* Z, const char* bytes, int64_t n, uint16_t datatype)
{
    string_instance* s = make_string(Z, bytes, n);
    s->header.datatype = datatype;
    enter_new(Z, &s->header);
    return string_value(s, datatype);
}

tvalue new_journalled_block(interpreter_state* Z, int32_t capacity)
{
    block_instance* b = make_block(Z, capacity);
    enter_new(Z, &b->header);
    return block_value(b);
}

// system/schemes when it is a map!, else null.
map_instance* schemes_map(interpreter_state* Z)
{
    tvalue* system = own_word_cell(Z, Z->G->root_C, "system");
    if (!system || system->datatype != DT_CONTEXT)
        return nullptr;
    tvalue* schemes = own_word_cell(Z, context_of(system), "schemes");
    return schemes && schemes->datatype == DT_MAP ? map_of(schemes) : nullptr;
}

// The template context system/schemes holds under the scheme's word;
// access/no-scheme with the word's text when there is none.
context_record* scheme_template(interpreter_state* Z, const char* scheme)
{
    map_instance* schemes = schemes_map(Z);
    const tvalue key = make_word(Z, scheme);
    tvalue* held = schemes ? map_word_value(Z, schemes, &key) : nullptr;
    if (!held || held->datatype != DT_CONTEXT)
        no_scheme(Z, scheme);
    return context_of(held);
}

uint16_t kind_of_template(interpreter_state* Z, context_record* c)
{
    const tvalue* scheme = own_word_cell(Z, c, "scheme");
    if (!scheme || scheme->datatype != DT_WORD)
        return PORT_NONE;
    const char* text = symbol_text(Z, word_canonical(scheme));
    if (std::strcmp(text, "console") == 0)
        return PORT_CONSOLE;
    if (std::strcmp(text, "dir") == 0)
        return PORT_DIR;
    if (std::strcmp(text, "file") == 0)
        return PORT_FILE;
    return PORT_NONE;
}

port_record* make_port(interpreter_state* Z)
{
    auto* p = static_cast<port_record*>(z_calloc_(Z, sizeof(port_record)));
    try {
        init_context(Z, &p->context, 256, CONTEXT_ORDINARY, Z->C);
    } catch (...) {
        z_free_(Z, p, sizeof(port_record));
        throw;
    }
    p->context.header.datatype = DT_PORT;
    enter_new(Z, &p->context.header);
    return p;
}

tvalue port_value(port_record* p)
{
    tvalue v{};
    v.w0.header = &p->context.header;
    v.datatype = DT_PORT;
    return v;
}

// A file or dir port for the name: the scheme's template words, and `ref`
// set to the name.
port_record* make_named_port(interpreter_state* Z, const tvalue* name, bool dir)
{
    context_record* tmpl = scheme_template(Z, dir ? "dir" : "file");
    port_record* p = make_port(Z);
    copy_context(Z, &p->context, tmpl);
    p->context.header.datatype = DT_PORT;
    p->kind = dir ? PORT_DIR : PORT_FILE;
    const std::string text = text_of(name);
    string_instance* s = make_string(Z, text.data(), static_cast<int64_t>(text.size()));
    s->header.datatype = DT_FILE;
    const tvalue ref = string_value(s, DT_FILE);
    set_own_word(Z, &p->context, "ref", &ref);
    return p;
}

// --- scheme actors ----------------------------------------------------------------

// Run the function system/schemes/default/<action> with the series as its
// one argument; its result lands in `out`. The call runs from a small code
// block of its own with its frame on `out`.
void call_scheme_actor(interpreter_state* Z, const char* action, const tvalue* series, tvalue* out)
{
    context_record* actors = scheme_template(Z, "default");
    const tvalue* actor = own_word_cell(Z, actors, action);
    if (!actor || actor->datatype != DT_FUNCTION)
        no_scheme(Z, "default");
    if (reinterpret_cast<char*>(out) - reinterpret_cast<char*>(Z->stack) > 65536)
        stack_overflow(Z);

    tvalue holder = new_journalled_block(Z, 2);
    block_instance* b = block_of(&holder);
    tvalue argument = *series;
    argument.w1.half.low = 0;
    argument.flags = 0;
    append_block(Z, b, &argument);
    append_block(Z, b, actor);
    const uint64_t bytes = 6 * sizeof(vm_instruction);
    b->code = static_cast<vm_instruction*>(z_calloc_(Z, bytes));
    b->code_size = static_cast<int32_t>(bytes);
    b->code[0] = vm_instruction{GET_TVALUE, 0, 0, 0, reinterpret_cast<int64_t>(&b->cells[0]), 0};
    b->code[1] = vm_instruction{GET_TVALUE, 0, 0, 1, reinterpret_cast<int64_t>(&b->cells[1]), 0};
    b->code[2] = vm_instruction{DO, 0, 0, 1, 1, 0};
    b->code[3] = vm_instruction{END, 0, 0, 0, 0, 0};
    b->last_instruction = 3;
    b->compiled = b->tail - b->head;

    const error_position_save saved_position(Z);
    const int32_t bi = push_bi(Z);
    Z->bi[bi] = block_info{Z->base, Z->collect_base, Z->ip, Z->B, Z->C, Z->P, 0};
    const int32_t kinds = Z->top_of_kinds;
    const int32_t saved_offset = Z->base_offset;
    auto restore = [&] {
        saved_position.restore();
        Z->top_of_kinds = kinds;
        Z->base_offset = saved_offset;
        const block_info& rec = Z->bi[bi];
        Z->base = rec.base;
        Z->collect_base = rec.collect_base;
        Z->ip = rec.ip;
        Z->B = rec.B;
        Z->C = rec.C;
        Z->P = rec.P;
        Z->top_of_bi = bi - 1;
    };
    Z->base = out;
    Z->base_offset = bi + 1;
    Z->collect_base = Z->top_of_collect + 1;
    Z->C = b->context;
    push_kind(Z, 26);
    Z->B = b;
    Z->ip = 0;
    try {
        execute_vm(Z);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// --- files ----------------------------------------------------------------------

struct resolved_file {
    file_info info;
    std::string path;  // the resolved path, or the name as given when it fails
};

// The file's information; access/cannot-open with the resolved path when it
// cannot be read.
resolved_file file_information(interpreter_state* Z, const std::string& name)
{
    resolved_file f{};
    f.info.name = name.c_str();
    const int r = get_file_info(&f.info);
    f.path = f.info.full_path;
    f.info.full_path = nullptr;
    f.info.name = nullptr;
    if (r != 0)
        cannot_open(Z, f.path.c_str());
    return f;
}

tvalue read_directory(interpreter_state* Z, const resolved_file& f, bool part, int64_t length)
{
    tvalue result = new_journalled_block(Z, 4);
    if (part && length <= 0)
        return result;
    file_info listing{};
    std::string path = f.path;
    listing.full_path = path.data();
    if (open_dir(&listing) != 0)
        cannot_open(Z, f.path.c_str());
    int64_t count = 0;
    try {
        while (!(part && count >= length)) {
            listing.name = nullptr;
            read_dir(&listing);
            if (!listing.name)
                break;
            const tvalue entry = new_series(Z, listing.name, static_cast<int64_t>(std::strlen(listing.name)), DT_FILE);
            append_block(Z, block_of(&result), &entry);
            count++;
        }
    } catch (...) {
        // Finish the listing so that its stream is closed.
        while (listing.dir)
            read_dir(&listing);
        throw;
    }
    while (listing.dir)
        read_dir(&listing);
    return result;
}

// read/lines: CR, LF or CR LF end a line; the last line is kept without a
// line end; with /part at most `length` lines.
tvalue read_lines(interpreter_state* Z, const resolved_file& f, bool binary, bool part, int64_t length)
{
    tvalue result = new_journalled_block(Z, part && length > 0 && length < 4096 ? static_cast<int32_t>(length) : 4);
    if (part && length <= 0)
        return result;
    FILE* file = std::fopen(f.path.c_str(), binary ? "rb" : "r");
    if (!file)
        cannot_open(Z, f.path.c_str());
    const uint16_t dt = binary ? DT_BINARY : DT_STRING;
    std::string line;
    bool pending = false;    // a line has begun (bytes, or nothing yet after a line end)
    bool after_cr = false;   // the last byte was a carriage return
    int64_t count = 0;
    auto emit = [&] {
        const tvalue v = new_series(Z, line.data(), static_cast<int64_t>(line.size()), dt);
        append_block(Z, block_of(&result), &v);
        line.clear();
        count++;
    };
    char chunk[4096];
    bool failed = false;
    try {
        while (!(part && count >= length)) {
            const size_t n = std::fread(chunk, 1, sizeof chunk, file);
            if (n == 0) {
                failed = std::ferror(file) != 0;
                break;
            }
            for (size_t i = 0; i < n && !(part && count >= length); i++) {
                const char c = chunk[i];
                if (c == '\n' && after_cr) {
                    after_cr = false;
                    continue;
                }
                after_cr = c == '\r';
                if (c == '\r' || c == '\n') {
                    emit();
                    pending = false;
                } else {
                    line += c;
                    pending = true;
                }
            }
        }
        if (!failed && pending && !(part && count >= length))
            emit();
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    if (failed)
        cannot_open(Z, f.path.c_str());
    return result;
}

// The whole file, or its first `length` bytes with /part, as a string! or
// binary!; a short read keeps the bytes that came.
tvalue read_file_content(interpreter_state* Z, const resolved_file& f, bool binary, bool part, int64_t length)
{
    int64_t n = f.info.size;
    if (part)
        n = length < 0 ? 0 : length < n ? length : n;
    if (n >= STRING_LENGTH_LIMIT)
        cannot_open(Z, f.path.c_str());
    std::string buffer(static_cast<size_t>(n), '\0');
    // Opened even for nothing to read: what is not a regular file (a FIFO
    // that would say size 0) is refused there.
    const int64_t got = read_file_bytes(buffer.data(), f.path.c_str(), binary ? 1 : 0, n);
    if (got < 0)
        cannot_open(Z, f.path.c_str());
    return new_series(Z, buffer.data(), got, binary ? DT_BINARY : DT_STRING);
}

// --- the console port ----------------------------------------------------------------

// A line typed at the console port, without its line end, as a journalled
// binary!; none at the end of input (or Ctrl-D). While a given text is read,
// or when standard input is not a terminal, the line comes from standard
// input as it is; otherwise through the line editor, while the other tasks
// go on between keys. Esc twice abandons the read with an error.
tvalue read_console_line(interpreter_state* Z)
{
    std::string line;
    // Input that is not a terminal (a pipe, a file) has no keys to edit:
    // it is read as it comes, and nothing of it is echoed.
    if (Z->text_input || !isatty(STDIN_FILENO)) {
        if (!z_readline_script(line))
            return make_none();
    } else {
        // The terminal stays in the console's mode from the first read on
        // (put back at exit and on signals): switching it back between
        // reads would drop what the user types ahead.
        set_raw();
        alloc_line();
        int key = KEY_NOTHING;
        for (;;) {
            int changed = 0;
            key = check_input(&auto_brackets, &changed, 1);
            if (key == KEY_ENTER || key == KEY_QUIT)
                break;
            if (key == KEY_ESCAPE) {
                std::fputs("(escape)\r\n", stdout);
                std::fflush(stdout);
                throw_error(Z, JUMP_ERROR);
            }
            if (key == KEY_NOTHING) {
                std::fflush(stdout);
                let_others_run(Z);
                const sleep_interval pause{0, 1000000};
                z_sleep(&pause);
            }
        }
        line = z_get_line();
        if (key == KEY_QUIT) {
            std::fputs("\r\n", stdout);
            std::fflush(stdout);
            return make_none();
        }
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return new_series(Z, line.data(), static_cast<int64_t>(line.size()), DT_BINARY);
}

// --- the natives --------------------------------------------------------------------

void op_read(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* source = &base[in.op2];
    const bool binary = flag_set(&base[in.op2 + 1]);
    const bool part = flag_set(&base[in.op2 + 2]);
    const tvalue* length_value = &base[in.op2 + 3];
    const bool lines = flag_set(&base[in.op2 + 4]);
    switch (source->datatype) {
    case DT_URL: {
        Z->ip++;
        const tvalue url = *source;
        call_scheme_actor(Z, "read", &url, source);
        return;
    }
    case DT_PORT: {
        port_record* p = port_of(source);
        if (p->kind != PORT_CONSOLE)
            return;  // the WAIT_IO that follows refuses it
        Z->ip++;
        *source = read_console_line(Z);
        return;
    }
    case DT_FILE:
        break;
    default:
        invalid_argument(Z, source);
    }
    if (part && length_value->datatype != DT_INTEGER)
        invalid_argument(Z, length_value);
    const int64_t length = part ? length_value->w0.integer : 0;
    const resolved_file f = file_information(Z, text_of(source));
    tvalue result;
    if (f.info.kind == FILE_KIND_DIR)
        result = read_directory(Z, f, part, length);
    else if (lines)
        result = read_lines(Z, f, binary, part, length);
    else
        result = read_file_content(Z, f, binary, part, length);
    result.flags = source->flags;
    *source = result;
    Z->ip++;
}

// The bytes `write` puts into a file for a value.
std::string bytes_to_write(interpreter_state* Z, const tvalue* value)
{
    const uint16_t dt = value->datatype;
    if (dt == DT_STRING || dt == DT_BINARY || dt == DT_CODE || dt == DT_FILE || dt == DT_KWATZ)
        return text_of(value);
    tvalue text{};
    if (is_block_series(dt) || dt == DT_LIST || dt == DT_TYPESET || dt == DT_HANDLE) {
        zn_make(Z, &text, DT_STRING, value);
    } else {
        text = string_value(zn_to_string(Z, value));
    }
    return text_of(&text);
}

void op_write(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    const tvalue* destination = &base[in.op1];
    const tvalue* value = &base[in.op1 + 1];
    const bool binary = flag_set(&base[in.op1 + 2]);
    if (destination->datatype != DT_FILE)
        invalid_argument(Z, destination);
    const std::string name = text_of(destination);
    const std::string bytes = bytes_to_write(Z, value);
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        cannot_open(Z, name.c_str());
    const int r = fwrite_file(name.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()), binary ? 1 : 0);
    // Fewer bytes than asked (a full disk, a size limit) is a failure too.
    if (r < 0 || (r == 0 && !bytes.empty()))
        cannot_open(Z, name.c_str());
    base[in.op1] = make_unset();
}

tvalue date_value(int64_t seconds, int32_t microseconds, int16_t minutes_west, int16_t dst)
{
    tvalue v{};
    v.datatype = DT_DATE;
    v.w0.integer = seconds;
    v.w1.bits = static_cast<uint32_t>(microseconds) | uint64_t{static_cast<uint16_t>(minutes_west)} << 32 |
                uint64_t{static_cast<uint16_t>(dst)} << 48;
    return v;
}

tvalue time_value(int64_t seconds, int32_t microseconds)
{
    tvalue v{};
    v.datatype = DT_TIME;
    v.w0.half.low = static_cast<int32_t>(seconds);
    v.w0.half.high = microseconds;
    return v;
}

void op_query(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* target = &base[in.op1];
    if (target->datatype != DT_FILE)
        invalid_argument(Z, target);
    const std::string name = text_of(target);
    const resolved_file f = file_information(Z, name);
    context_record* c = make_context(Z, 8, CONTEXT_ORDINARY, Z->C);
    enter_new(Z, &c->header);
    const tvalue result = context_value(c);
    string_instance* s = make_string(Z, name.data(), static_cast<int64_t>(name.size()));
    s->header.datatype = DT_FILE;
    const tvalue name_value = string_value(s, DT_FILE);
    set_own_word(Z, c, "name", &name_value);
    const tvalue size = make_integer(f.info.size);
    set_own_word(Z, c, "size", &size);
    int16_t minutes_west = 0;
    int16_t dst = 0;
    local_zone(f.info.modified, &minutes_west, &dst);
    const tvalue date = date_value(f.info.modified, 0, minutes_west, dst);
    set_own_word(Z, c, "date", &date);
    const tvalue type = make_word(Z, f.info.kind == FILE_KIND_DIR ? "dir" : "file");
    set_own_word(Z, c, "type", &type);
    const uint16_t flags = target->flags;
    *target = result;
    target->flags = flags;
}

void op_call(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* command = &base[in.op1];
    if (command->datatype != DT_STRING)
        invalid_argument(Z, command);
    // The command line is the script author's own, run as the shell runs
    // it (pipes, redirections, quoting), as the C library's system() would.
    std::string text = text_of(command);
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {shell, dash_c, text.data(), nullptr};
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = 0;
    if (posix_spawn(&pid, shell, nullptr, nullptr, argv, environ) != 0) {
        // No shell could be started: the runner's own -1.
        const uint16_t flags = command->flags;
        *command = make_integer(-1);
        command->flags = flags;
        return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    const uint16_t flags = command->flags;
    *command = make_integer(status);
    command->flags = flags;
}

void op_now(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    (void)Z;
    enum { DATE, YEAR, MONTH, DAY, TIME, HOUR, MINUTE, SECOND, ZONE, WEEKDAY, YEARDAY, UTC, DAYLIGHT, PRECISE };
    bool r[14];
    for (int i = 0; i < 14; i++)
        r[i] = flag_set(&base[in.op1 + i]);
    time_of_day t{};
    now(&t);
    if (!r[PRECISE])
        t.microseconds = 0;
    const time_t moment = static_cast<time_t>(t.seconds);
    struct tm local{};
    localtime_r(&moment, &local);
    tvalue result;
    if (r[DAYLIGHT])
        result = make_integer(t.dst);
    else if (r[UTC])
        result = date_value(t.seconds, t.microseconds, 0, 0);
    else if (r[YEARDAY])
        result = make_integer(local.tm_yday + 1);
    else if (r[WEEKDAY])
        result = make_integer(local.tm_wday == 0 ? 7 : local.tm_wday);
    else if (r[ZONE])
        result = time_value(3600 * int64_t{t.dst} - 60 * int64_t{t.minutes_west}, 0);
    else if (r[SECOND]) {
        if (r[PRECISE]) {
            result.datatype = DT_REAL;
            result.w0.real = local.tm_sec + t.microseconds / 1000000.0;
        } else {
            result = make_integer(local.tm_sec);
        }
    } else if (r[MINUTE])
        result = make_integer(local.tm_min);
    else if (r[HOUR])
        result = make_integer(local.tm_hour);
    else if (r[TIME])
        result = time_value(int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + local.tm_sec, t.microseconds);
    else if (r[DAY])
        result = make_integer(local.tm_mday);
    else if (r[MONTH])
        result = make_integer(local.tm_mon + 1);
    else if (r[YEAR])
        result = make_integer(int64_t{local.tm_year} + 1900);
    else if (r[DATE])
        result = date_value(local_midnight(t.seconds), 0, 0, 0);
    else
        result = date_value(t.seconds, t.microseconds, t.minutes_west, t.dst);
    result.flags = base[in.op1].flags;
    base[in.op1] = result;
}

// open-port: a file port opens its file for reading and learns its size.
void op_open(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* spec = &base[in.op1];
    if (spec->datatype != DT_PORT)
        invalid_argument(Z, spec);
    port_record* p = port_of(spec);
    if (p->kind != PORT_FILE)
        return;  // the WAIT_IO that follows refuses it
    const tvalue* ref = own_word_cell(Z, &p->context, "ref");
    if (!ref || ref->datatype != DT_FILE)
        invalid_port(Z, spec);
    const std::string name = text_of(ref);
    if (p->flags & PORT_OPEN)
        already_open(Z, name.c_str());
    const resolved_file f = file_information(Z, name);
    if (!own_word_cell(Z, &p->context, "size"))
        invalid_port(Z, spec);
    const int fd = open_file(f.path.c_str());
    if (fd < 0)
        cannot_open(Z, f.path.c_str());
    const tvalue size = make_integer(f.info.size);
    set_own_word(Z, &p->context, "size", &size);
    p->descriptor = fd;
    p->flags |= PORT_OPEN;
    Z->ip++;
}

void op_close(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* port = &base[in.op1];
    if (port->datatype != DT_PORT)
        invalid_argument(Z, port);
    if (port_of(port)->kind == PORT_FILE)
        close_file_port(port_of(port));
}

}  // namespace

// --- entry points ------------------------------------------------------------------------

void make_port_value(interpreter_state* Z, const tvalue* spec, tvalue* out)
{
    const uint16_t flags = out->flags;
    tvalue result;
    switch (spec->datatype) {
    case DT_URL: {
        const tvalue url = *spec;
        call_scheme_actor(Z, "make-port", &url, out);
        return;
    }
    case DT_FILE: {
        const int64_t n = string_length(spec);
        const bool dir = n > 0 && string_at(spec)[n - 1] == '/';
        result = port_value(make_named_port(Z, spec, dir));
        break;
    }
    case DT_BLOCK: {
        const int32_t n = block_length(spec);
        context_record* c = make_context(Z, static_cast<uint32_t>(n < 2 ? 2 : n), CONTEXT_ORDINARY,
                                         block_of(spec)->context);
        enter_new(Z, &c->header);
        const tvalue spec_copy = *spec;
        run_context_body(Z, c, &spec_copy, false, out);
        const tvalue* scheme = own_word_cell(Z, c, "scheme");
        if (!scheme || scheme->datatype != DT_WORD) {
            *out = spec_copy;
            invalid_argument(Z, &spec_copy);
        }
        context_record* tmpl = scheme_template(Z, symbol_text(Z, word_spelling(scheme)));
        port_record* p = make_port(Z);
        merge_context(Z, &p->context, tmpl, c);
        p->context.header.datatype = DT_PORT;
        p->kind = kind_of_template(Z, tmpl);
        result = port_value(p);
        break;
    }
    default:
        invalid_argument(Z, spec);
    }
    result.flags = flags;
    *out = result;
}

int64_t port_length(interpreter_state* Z, const tvalue* port)
{
    port_record* p = port_of(port);
    if (p->kind != PORT_FILE)
        invalid_argument(Z, port);
    if (!(p->flags & PORT_OPEN))
        return 0;
    const tvalue* size = own_word_cell(Z, &p->context, "size");
    const int64_t total = size && size->datatype == DT_INTEGER ? size->w0.integer : 0;
    const int64_t at = file_pos(p->descriptor);
    return at < 0 ? 0 : total - at;
}

std::string read_script_text(interpreter_state* Z, const std::string& name)
{
    const resolved_file f = file_information(Z, name);
    if (f.info.kind == FILE_KIND_DIR)
        cannot_do(Z, "directory");
    if (f.info.kind != FILE_KIND_FILE || f.info.size >= STRING_LENGTH_LIMIT)
        cannot_open(Z, f.path.c_str());
    std::string text(static_cast<size_t>(f.info.size), '\0');
    const int64_t got = f.info.size == 0 ? 0 : read_file_bytes(text.data(), f.path.c_str(), 1, f.info.size);
    if (got < 0)
        cannot_open(Z, f.path.c_str());
    text.resize(static_cast<size_t>(got));
    // The reader stops at a NUL byte: a script that holds one is refused
    // rather than run cut short.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        invalid(Z, "script", ("NUL byte at byte " + std::to_string(nul + 1)).c_str());
    return text;
}

block_instance* load_file_block(interpreter_state* Z, const tvalue* file)
{
    std::string text = read_script_text(Z, text_of(file));
    return load_string(Z, text.data());
}

int64_t local_midnight(int64_t seconds)
{
    int16_t minutes_west = 0;
    int16_t dst = 0;
    local_zone(seconds, &minutes_west, &dst);
    const int64_t local = seconds - 60 * int64_t{minutes_west} + 3600 * int64_t{dst};
    int64_t day = local / 86400;
    if (local % 86400 < 0)
        day--;
    return day * 86400;
}

bool is_port_opcode(uint16_t opcode)
{
    switch (opcode) {
    case READ:
    case WRITE:
    case QUERY:
    case CALL:
    case NOW:
    case OPEN:
    case CLOSE:
    case WAIT_IO:
        return true;
    default:
        return false;
    }
}

void run_port_op(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    switch (in.opcode) {
    case READ:
        op_read(Z, base, in);
        break;
    case WRITE:
        op_write(Z, base, in);
        break;
    case QUERY:
        op_query(Z, base, in);
        break;
    case CALL:
        op_call(Z, base, in);
        break;
    case NOW:
        op_now(Z, base, in);
        break;
    case OPEN:
        op_open(Z, base, in);
        break;
    case CLOSE:
        op_close(Z, base, in);
        break;
    case WAIT_IO:
        invalid_argument(Z, &base[in.op1]);
    default:
        break;
    }
}

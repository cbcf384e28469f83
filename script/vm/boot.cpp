// Filling a state with its stacks, the built-in boot texts and the system
// context; running the boot script; resetting and closing a state.
#include "script/vm/boot.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/function.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/print.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/reader/load.h"
#include "script/vm/capi.h"
#include "script/vm/code.h"
#include "script/vm/compile.h"
#include "script/vm/files.h"
#include "script/vm/ports.h"
#include "script/vm/run.h"
#include "script/vm/state.h"
#include "script/vm/scheduler.h"
#include "script/vm/tasks.h"
#include "script/vm/vm.h"

namespace {

// The system context. Items are separated by tabs; the last expression
// follows the closing bracket of `system` without a blank.
std::string init_text()
{
    std::string t;
    t += "none:\tmake none! 0\tfalse:\tmake logic! 0\ttrue:\tmake logic! 1\t";
    t += "system:\tmake context! [\t";
    t += "product:\t'Tessik\t";
    t += "version:\tmake context! [\tversion:\t0\tplatform:\t'Linux\tvariation:\t0.1.0\t]\t";
    t += "build:\t'\"" __DATE__ "\"\t";
    t += "license:\t'\"Zelvane Zarn 0.1.0. Free to use, copy and change; no warranty.\"\t";
    t += "options:\tmake context! [\thome:\tnone\tpath:\tnone\targs:\tnone\tquiet:\tfalse\t";
    t += "format:\tmake context! [\t";
    t += "complex:\tmake context! [\timaginary:\t'\"i\"\tprefix:\tfalse\t]\t";
    t += "integer:\tmake context! [\tseparation:\t3\t]\t";
    t += "real:\tmake context! [\tdigits:\t0\tseparation:\t3\t]\t]\t]\t";
    t += "console:\tmake context! [\tprompt:\t\"z> \"\tresult:\t\"== \"\tblock:\t\"[\"\tparen:\t\"(\"\tstring:\t\"{\"\t]\t";
    t += "schemes:\tnone\t";
    t += "ports:\tmake context! [\tinput:\tnone\t]\t";
    t += standard_error_text();
    t += "\t";
    t += error_catalogue_text();
    t += "\tlast-error:\tnone\t";
    t += "locale:\tmake context! [\tmonths:\t[\"January\"\t\"February\"\t\"March\"\t\"April\"\t\"May\"\t\"June\"\t"
         "\"July\"\t\"August\"\t\"September\"\t\"October\"\t\"November\"\t\"December\"]\t";
    t += "days:\t[\"Monday\"\t\"Tuesday\"\t\"Wednesday\"\t\"Thursday\"\t\"Friday\"\t\"Saturday\"\t\"Sunday\"]\t]\t";
    t += "]system/last-error:\tmake system/standard/error []";
    return t;
}

// A context held by a word of `c`, or null.
context_record* context_word(interpreter_state* Z, context_record* c, const char* name)
{
    const tvalue* v = c ? own_word_cell(Z, c, name) : nullptr;
    return v && v->datatype == DT_CONTEXT ? context_of(v) : nullptr;
}

// A new file! value of the text, not journalled: the word that takes it
// retains it.
tvalue file_value(interpreter_state* Z, const std::string& text)
{
    string_instance* s = make_string(Z, text.data(), static_cast<int64_t>(text.size()));
    s->header.datatype = DT_FILE;
    return string_value(s, DT_FILE);
}

void set_option(interpreter_state* Z, const char* name, const tvalue* value)
{
    const char* const path[] = {"system", "options", name};
    set_value(Z, Z->G->root_C, path, 3, value);
}

// do_string for the printers ("sys-utils/print-last-error" and the result
// prefix). A failure inside stays inside: the printing goes on.
void guarded_do_string(interpreter_state* Z, const char* text)
{
    // The printer runs in the middle of a PRIN or PRINT: the instruction
    // that follows is where the running code goes on.
    struct resume_point {
        interpreter_state* Z;
        int32_t ip;
        ~resume_point() { Z->ip = ip; }
    } resume{Z, Z->ip};
    do_string_guarded(Z, text);
}

int close_child(interpreter_state* parent, interpreter_state* child);

// Hooks into the layers below, set once when boot code is linked in.
const bool hooks_installed = [] {
    console_do_string = guarded_do_string;
    console_print_error = print_last_error;
    close_node_state = close_child;
    return true;
}();

void cannot_create_state()
{
    std::fprintf(stderr, "%s: ", "libzarn");
    std::fprintf(stderr, "%s\n", "Cannot create state");
    std::fflush(stderr);
}

// What the error reporter and the boot script may spend: a reporter that a
// user's rebound words send into a loop gives way to the one-line report,
// and a boot script that never finishes stops with a line instead of
// hanging before the user's script starts.
constexpr int32_t REPORTER_BUDGET = 1'000'000;
constexpr int32_t BOOT_BUDGET = 20'000'000;


// Run a loaded block as a top-level run: compile and run it expression by
// expression, then let the journal go. The kind pushed for the run is 16
// for a loaded script; a child interpreter's body runs under 32.
void run_loaded(interpreter_state* Z, block_instance* block, int kind = 16)
{
    Z->base_offset = Z->top_of_bi + 1;
    push_kind(Z, kind);
    block_instance* const saved = Z->B;
    Z->B = block;
    make_block_code(Z);
    Z->B = saved;
    Z->top_of_kinds--;
}

void recycle_all(interpreter_state* Z)
{
    if (Z->new_index >= 0) {
        Z->new_base = 0;
        cleanup_new(Z);
    }
}

}  // namespace

void report_end(int code)
{
    const char* what = nullptr;
    switch (code) {
    case JUMP_NO_MEMORY: what = "** Error: out of memory"; break;
    case JUMP_TOO_BIG: what = "** Error: a series would grow past its size limit"; break;
    case JUMP_HALT: what = "** Halted"; break;
    case JUMP_BREAK: what = "** Error: break outside a loop"; break;
    case JUMP_EXIT:
    case JUMP_RETURN:
    case JUMP_FUNCTION: what = "** Error: return or exit outside a function"; break;
    default: break;
    }
    std::fflush(stdout);
    if (what)
        std::fprintf(stderr, "%s\n", what);
    else
        std::fprintf(stderr, "** Error: the run stopped (%s)\n", jump_name(code));
    std::fflush(stderr);
}

void p_open_zarn(interpreter_state* Z, int quiet, interpreter_state* parent)
{
    global_state* G = Z->G;
    if (parent) {
        G->vocabulary = parent->G->vocabulary;
        G->strings = parent->G->strings;
    } else {
        G->vocabulary = make_vocabulary(Z, 0);
        G->strings = make_strings(Z, 0);
    }
    context_record* root = make_context(Z, 0, CONTEXT_GLOBAL, nullptr);
    root->header.holders = 1;  // the state's own hold; system/words adds one
    G->root_C = root;
    Z->C = root;
    make_maintask(Z);

    alloc_state_stacks(Z, NEW_VALUES_SLOTS);
    block_instance* root_block = make_block(Z, 4);
    root_block->header.holders = 1;
    Z->blocks[0] = root_block;
    Z->top_of_blocks = 0;
    Z->code = root_block->code;
    Z->top_of_code = -1;

    // make and datatype! first: every boot text below is made of them.
    block_instance* spec_block = load_string_copy(Z, make_spec);
    const tvalue spec_value = block_value(spec_block);
    function_record* make = make_func(Z, pick_block(&spec_value, 1), nullptr, NATIVE_MAKE);
    const tvalue make_value = function_value(make);
    set_own_word(Z, root, "make", &make_value);
    tvalue datatype{};
    datatype.datatype = DT_DATATYPE;
    datatype.w0.half.low = DT_DATATYPE;
    set_own_word(Z, root, "datatype!", &datatype);

    push_kind(Z, 32);
    do_string(Z, make_datatypes());
    do_string(Z, make_natives);
    do_string(Z, init_text().c_str());
    if (quiet)
        do_string(Z, "system/options/quiet: true");
    recycle_all(Z);

    context_record* system = context_word(Z, root, "system");
    if (!system)
        no_value(Z, "system");
    const tvalue words = context_value(root);
    set_own_word(Z, system, "words", &words);

    const char* pwd = get_pwd();
    if (!pwd)
        cannot_open(Z, "the working directory");
    std::string path(pwd);
    to_zarn_file(path.data());
    if (path.empty() || path.back() != '/')
        path += '/';
    const tvalue path_value = file_value(Z, path);
    set_option(Z, "path", &path_value);
    Z->top_of_kinds--;
}

void p_run_startup(interpreter_state* Z, const char* path)
{
    file_info info{};
    info.name = path;
    if (full_path(&info) != 0)
        cannot_open(Z, info.full_path);
    std::string home(info.full_path);
    to_zarn_file(home.data());
    home.erase(home.rfind('/') + 1);
    const tvalue home_value = file_value(Z, home);
    set_option(Z, "home", &home_value);

    push_kind(Z, 32);
    std::string name(path);
    const size_t slash = name.rfind('/');
    name.erase(slash == std::string::npos ? 0 : slash + 1);
    name += "tessik.z";
    file_info script{};
    script.name = name.c_str();
    if (get_file_info(&script) == 0 && script.kind != FILE_KIND_FILE)
        cannot_open(Z, name.c_str());  // a folder in the boot script's place
    const int64_t length = file_length(name.c_str(), 1);
    if (length >= 0 && length < STRING_LENGTH_LIMIT) {
        std::string text(static_cast<size_t>(length), '\0');
        const int read = length == 0 ? 1 : fread_file(text.data(), name.c_str(), 1);
        if (read == 1) {
            block_instance* block = load_string(Z, text.data());
            struct budget_scope {
                global_state* G;
                int32_t saved;
                ~budget_scope() { G->ticks_left = saved; }
            } budget{Z->G, Z->G->ticks_left};
            Z->G->ticks_left = BOOT_BUDGET;
            run_loaded(Z, block);
            recycle_all(Z);
        }
    }
    Z->top_of_kinds--;
}

void reset_state(interpreter_state* Z)
{
    Z->top_of_tokens = -1;
    Z->frame_of_tokens = -1;
    Z->top_of_series = -1;
    Z->base_of_series = -1;
    Z->top_of_blocks = 0;
    if (Z->base > Z->stack + 2730)
        std::printf("**** Stack Overflow ****\n");
    Z->base = Z->stack;
    Z->stack[0] = make_unset();
    Z->top = -1;
    Z->floor = -1;
    Z->new_base = 0;
    Z->base_offset = 0;
    Z->top_of_bi = -1;
    block_instance* root_block = Z->blocks[0];
    Z->code = root_block ? root_block->code : nullptr;
    Z->top_of_code = -1;
    Z->top_of_ci = -1;
    Z->top_of_wi = -1;
    Z->collect_base = 0;
    Z->top_of_collect = -1;

    if (Z->top_of_kinds >= 0) {
        const int32_t kind = Z->kinds[Z->top_of_kinds];
        const bool compiling = kind == 0 || kind == 16 || kind == 18 || kind == 20 || kind == 22 || kind == 24 ||
                               kind == 27 || kind == 32;
        if (compiling) {
            block_instance* block = nullptr;
            if (kind >= 16 && kind <= 27) {
                block = Z->B;
            } else if (kind == 0 && Z->P) {
                if (Z->B != Z->P->body)
                    std::printf("**** body != Z->B ****\n");
                block = Z->P->body;
            }
            // Kind 32 marks a task body, which comes with the scheduler.
            if (block)
                mark_uncompiled(block, 0);
        }
    }
    Z->top_of_kinds = -1;

    Z->P = nullptr;
    Z->C = Z->G->root_C;
    Z->B = nullptr;
    Z->task = Z->G->maintask;
    Z->G->line_start = nullptr;
    Z->G->error_block = nullptr;
    Z->G->error_index = 0;
    if (Z->text_input) {
        Z->text_input = 0;
        Z->input = Z->saved_input;
    }
    Z->lenient_load = 0;
    Z->immediate_run = 1;
    if (root_block && root_block->tail > root_block->head) {
        const tvalue v = block_value(root_block);
        clear_block(Z, &v);
    }
}

void close_zarn(interpreter_state* Z, interpreter_state* parent)
{
    global_state* G = Z->G;
    forget_host_calls(Z);
    // The tasks go first: they may hold values of the root context.
    if (G->maintask) {
        kill_maintask(Z);
        free_scheduler(Z);
    }
    // Nothing runs any more: no register refers to anything, and every last
    // hold frees at once.
    Z->closing = 1;
    if (Z->stack) {
        reset_state(Z);
        recycle_all(Z);
    }
    if (G->root_C) {
        free_context(Z, G->root_C);
        G->root_C = nullptr;
    }
    if (Z->blocks && Z->blocks[0]) {
        free_block(Z, Z->blocks[0]);
        Z->blocks[0] = nullptr;
    }
    if (Z->stack)
        recycle_all(Z);
    Z->code = nullptr;
    free_maintask(Z);
    free_state_stacks(Z);
    if (!parent) {
        if (G->strings)
            free_strings(Z, G->strings);
        if (G->vocabulary)
            free_vocabulary(Z, G->vocabulary);
    }
    free_open_state(Z, parent);
}

void make_args_block(interpreter_state* Z, int count, char** arguments, int index)
{
    block_instance* b = make_block(Z, count > index ? count - index : 0);
    const tvalue block = block_value(b);
    try {
        for (int i = index + 1; i < count && arguments[i]; i++) {
            string_instance* s = make_string(Z, arguments[i], static_cast<int64_t>(std::strlen(arguments[i])));
            const tvalue v = string_value(s);
            append_block(Z, b, &v);
        }
    } catch (...) {
        free_block(Z, b);
        throw;
    }
    set_option(Z, "args", &block);
}

void report_error_line(interpreter_state* Z, const char* prefix, std::FILE* stream)
{
    std::string line = prefix;
    run_entry(Z, [&] {
        return protect(Z, JUMP_NORMAL, [&] {
            context_record* system = context_word(Z, Z->G->root_C, "system");
            context_record* error = context_word(Z, system, "last-error");
            if (!error)
                return;
            for (const char* field : {"type", "id", "arg1", "arg2", "arg3"}) {
                const tvalue* v = own_word_cell(Z, error, field);
                if (!v || v->datatype == DT_NONE)
                    continue;
                std::string text;
                value_text(Z, v, text, MODE_FORM, 0);
                line += std::strcmp(field, "id") == 0 ? "/" : ": ";
                line += text;
            }
        });
    });
    if (stream == stdout) {
        console_write(line);
        console_newline();
        std::fflush(stdout);
        return;
    }
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

bool run_reporter(interpreter_state* Z)
{
    const tvalue* utils = own_word_cell(Z, Z->G->root_C, "sys-utils");
    if (!utils || utils->datatype != DT_CONTEXT || !own_word_cell(Z, context_of(utils), "print-last-error"))
        return false;
    struct reporter_scope {
        interpreter_state* Z;
        int32_t trace;
        ~reporter_scope() { Z->trace = trace; }
    } scope{Z, Z->trace};
    Z->trace = 0;
    jump_frame frame;
    push_jump_frame(Z, &frame, JUMP_NORMAL);
    bool finished = true;
    try {
        do_string_limited(Z, "sys-utils/print-last-error", REPORTER_BUDGET);
    } catch (const zarn_jump& j) {
        if (j.target != &frame) {
            pop_jump_frame(Z, &frame);
            throw;
        }
        restore_jump_state(Z, &frame);
        finished = false;
    } catch (...) {
        pop_jump_frame(Z, &frame);
        throw;
    }
    pop_jump_frame(Z, &frame);
    return finished;
}

void print_last_error(interpreter_state* Z)
{
    if (!run_reporter(Z))
        report_error_line(Z, "** Error", stdout);
}

int run_text(interpreter_state* Z, const char* text)
{
    const int code = run_entry(Z, [&] {
        return protect(Z, JUMP_NORMAL, [&] {
            push_kind(Z, 32);
            do_string(Z, text);
            Z->top_of_kinds--;
        });
    });
    reset_state(Z);
    return code;
}

namespace {

// The main task's run of a script: `source` gives the text inside the
// protected run (so that a file that cannot be read is an error of the run).
// Without a budget the text runs as the main task, beside the tasks it
// starts, while this gives scheduler passes. With a budget it runs the way a
// host call runs script (no scheduler), and a run that spends the budget
// ends with JUMP_PREEMPT. An error is reported through the boot script's
// reporter (or one line when it cannot finish); any other abnormal end gets
// one line too.
template <class Source>
int run_main(interpreter_state* Z, Source&& source, int32_t budget)
{
    std::string text;
    struct budget_scope {
        global_state* G;
        int32_t saved;
        ~budget_scope() { G->ticks_left = saved; }
    } scope{Z->G, Z->G->ticks_left};
    const int code = run_entry(Z, [&] {
        return protect(Z, JUMP_NORMAL, [&] {
            text = source();
            block_instance* block = load_string(Z, text.data());
            if (budget > 0) {
                struct limited_scope {
                    interpreter_state* Z;
                    ~limited_scope() { Z->limited_runs--; }
                } limited{Z};
                Z->limited_runs++;
                Z->G->ticks_left = budget;
                push_kind(Z, 32);
                run_loaded(Z, block);
                Z->top_of_kinds--;
                return;
            }
            const back_to_back_passes back_to_back(Z, true);
            spawn_maintask(Z, block);
            while (!maintask_dead(Z))
                run_scheduler_once(Z);
        });
    });
    kill_maintask(Z);
    Z->G->ticks_left = scope.saved;
    reset_state(Z);
    if (code == JUMP_ERROR)
        report_last_error(Z);
    else if (code != JUMP_NORMAL && code != JUMP_QUIT)
        report_end(code);
    return code;
}

}  // namespace

int run_script_file(interpreter_state* Z, const char* path)
{
    return run_main(Z, [&] { return read_script_text(Z, path); }, 0);
}

int run_script_text(interpreter_state* Z, const std::string& text, int32_t budget)
{
    return run_main(Z, [&] { return text; }, budget);
}

int do_string_guarded(interpreter_state* Z, const char* text)
{
    jump_frame frame;
    push_jump_frame(Z, &frame, JUMP_NORMAL);
    try {
        do_string(Z, text);
    } catch (const zarn_jump& j) {
        if (j.target != &frame) {
            pop_jump_frame(Z, &frame);
            throw;
        }
        restore_jump_state(Z, &frame);
    } catch (...) {
        pop_jump_frame(Z, &frame);
        throw;
    }
    pop_jump_frame(Z, &frame);
    return frame.code;
}

void report_last_error(interpreter_state* Z)
{
    run_entry(Z, [&] {
        return protect(Z, JUMP_NORMAL, [&] {
            push_kind(Z, 32);
            if (!run_reporter(Z))
                report_error_line(Z, "** Error", stderr);
            Z->top_of_kinds--;
        });
    });
    reset_state(Z);
}

interpreter_state* zarn_newstate_internal(interpreter_state* parent)
{
    interpreter_state* Z = open_zarn(parent);
    if (!Z) {
        cannot_create_state();
        return nullptr;
    }
    const int filled = run_entry(Z, [&] { return protect(Z, JUMP_NORMAL, [&] { p_open_zarn(Z, 1, parent); }); });
    if (filled != JUMP_NORMAL) {
        if (filled == JUMP_ERROR && Z->G->root_C)
            report_error_line(Z, "libzarn: boot", stderr);
        run_entry(Z, [&] {
            close_zarn(Z, parent);
            return 0;
        });
        cannot_create_state();
        return nullptr;
    }
    const int booted = run_entry(Z, [&] { return protect(Z, JUMP_NORMAL, [&] { p_run_startup(Z, BOOT_SCRIPT); }); });
    if (booted == JUMP_ERROR) {
        report_error_line(Z, "libzarn: boot script", stderr);
    } else if (booted == JUMP_PREEMPT) {
        std::fprintf(stderr, "libzarn: boot script: did not finish within %d instructions\n", BOOT_BUDGET);
        std::fflush(stderr);
    } else if (booted != JUMP_NORMAL) {
        std::fprintf(stderr, "libzarn: boot script: stopped by %s\n", jump_name(booted));
        std::fflush(stderr);
    }
    reset_state(Z);
    recycle_all(Z);
    return Z;
}

interpreter_state* zarn_newstate() { return zarn_newstate_internal(nullptr); }

namespace {

int close_child(interpreter_state* parent, interpreter_state* child)
{
    const int code = child->G->exit_code;
    close_zarn(child, parent);
    return code;
}

}  // namespace

int zarn_close(interpreter_state* Z)
{
    if (!Z)
        return 0;
    const int code = Z->G->exit_code;
    run_entry(Z, [&] {
        close_zarn(Z, nullptr);
        return 0;
    });
    return code;
}

namespace {

// The texts of the error a child interpreter holds in system/last-error:
// class, id and up to two arguments, as the one-line report forms them.
struct child_error {
    std::string type;
    std::string id;
    std::string arg1;
    std::string arg2;
    bool has_arg1 = false;
    bool has_arg2 = false;
};

child_error last_error_of(interpreter_state* child)
{
    child_error e;
    run_entry(child, [&] {
        return protect(child, JUMP_NORMAL, [&] {
            context_record* system = context_word(child, child->G->root_C, "system");
            context_record* error = system ? context_word(child, system, "last-error") : nullptr;
            if (!error)
                return;
            const auto text = [&](const char* field, std::string& out) {
                const tvalue* v = own_word_cell(child, error, field);
                if (!v || v->datatype == DT_NONE)
                    return false;
                value_text(child, v, out, MODE_FORM, 0);
                return true;
            };
            text("type", e.type);
            text("id", e.id);
            e.has_arg1 = text("arg1", e.arg1);
            e.has_arg2 = e.has_arg1 && text("arg2", e.arg2);
        });
    });
    return e;
}

}  // namespace

void make_node_value(interpreter_state* Z, const tvalue* spec, tvalue* out)
{
    // The child gets its own copy of the block; a record that cannot be
    // copied into it (a function, a context ...) would be shared between
    // the two interpreters' allocations, so it is refused.
    if (spec->datatype != DT_BLOCK || invalid_block_msg(spec) != 0)
        invalid_argument(Z, spec);
    interpreter_state* child = zarn_newstate_internal(Z);
    if (!child)
        error(Z, "script", "no-memory", false, nullptr, false, nullptr);
    // From here on the parent's journal owns the child: a recycle or a
    // holder letting go closes it.
    enter_new(Z, &child->header);
    tvalue node{};
    node.datatype = DT_NODE;
    node.w0.header = &child->header;
    node.flags = out->flags;
    *out = node;

    // The body runs in the child as a top-level run that nothing preempts.
    const int32_t saved_ticks = child->G->ticks_left;
    const int code = run_entry(child, [&] {
        return protect(child, JUMP_NORMAL, [&] {
            block_instance* body = copy_block(child, spec, INT32_MAX, true);
            set_block_context(child, body, child->G->root_C);
            reset_block(body);
            child->G->ticks_left = 0;
            run_loaded(child, body, 32);
        });
    });
    child->G->ticks_left = saved_ticks;
    child_error e;
    if (code == JUMP_ERROR)
        e = last_error_of(child);
    reset_state(child);
    recycle_all(child);
    switch (code) {
    case JUMP_NORMAL:
    case JUMP_QUIT:  // the exit code stays with the child until it closes
    case JUMP_WAIT:  // a task started or waited for: the body ends there,
    case JUMP_PREEMPT:  // as a host call does
        return;
    case JUMP_ERROR:
        // The child's error becomes the parent's, where the script can
        // catch it; the child goes with the parent's next recycle.
        if (e.type.empty() || e.id.empty())
            error(Z, "script", "no-memory", false, nullptr, false, nullptr);
        error(Z, e.type.c_str(), e.id.c_str(), false, e.has_arg1 ? e.arg1.c_str() : nullptr, false,
              e.has_arg2 ? e.arg2.c_str() : nullptr);
    default:
        throw_error(Z, code);
    }
}

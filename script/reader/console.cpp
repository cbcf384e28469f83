// The interactive console.
#include "script/reader/console.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/print.h"
#include "script/core/string.h"
#include "script/reader/lex.h"
#include "script/reader/load.h"
#include "script/reader/term.h"
#include "script/reader/zreadline.h"
#include "script/vm/boot.h"
#include "script/vm/capi.h"
#include "script/vm/scheduler.h"
#include "script/vm/state.h"

namespace {

// Slots of the completion function after the line and the attempt number.
constexpr int COMPLETION_EXTRA_SLOTS = 9;

// What one reading run of the console keeps between lines.
struct console_entry {
    std::string text;     // the lines of an unfinished entry, joined by line feeds
    uint32_t open = 0;    // the innermost construct they leave open (0: none)
    int open_blocks = 0;  // blocks, parens and map literals among those open
};

// The protect frame of the reading run, at which Esc aims while a line runs.
jump_frame* reading_frame = nullptr;

// The last JUMP_ERROR was an escape, which has nothing to report.
bool escaped = false;

void write_text(const char* text) { console_write(text, std::strlen(text)); }

// Abandon the line: "(escape)", and a jump to the reading run's frame past
// any try of the script that runs.
[[noreturn]] void escape(interpreter_state* Z)
{
    write_text("(escape)\r\n");
    std::fflush(stdout);
    drop_typeahead();
    escaped = true;
    jump_frame* target = reading_frame ? reading_frame : current_jump_frame(Z);
    if (!target)
        throw_error(Z, JUMP_ERROR);
    target->code = JUMP_ERROR;
    throw zarn_jump{JUMP_ERROR, target};
}

// Between scheduler passes while a line runs: whether Esc was pressed. The
// keyboard is asked at most every few milliseconds, which a person cannot
// tell from every pass, so a long run does not spend its time in system
// calls.
constexpr int64_t ESCAPE_POLL_NS = 5000000;
int64_t last_escape_poll = 0;

int64_t monotonic_ns()
{
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

bool escape_pressed()
{
    const int64_t now = monotonic_ns();
    if (now - last_escape_poll < ESCAPE_POLL_NS)
        return false;
    last_escape_poll = now;
    return check_esc();
}

void recycle_if_on(interpreter_state* Z)
{
    if (Z->auto_recycle && Z->new_index >= 0) {
        Z->new_base = 0;
        cleanup_new(Z);
    }
}

// Run a prompt text with the trace off and register 0 left alone; when the
// text fails (a broken system/console), write the built-in prompt instead.
void prompt_text(interpreter_state* Z, const char* script, const char* fallback)
{
    tvalue* const base = Z->base;
    const int32_t trace = Z->trace;
    Z->base = base + 1;
    Z->trace = 0;
    const int code = do_string_guarded(Z, script);
    Z->base = base;
    Z->trace = trace;
    if (code != JUMP_NORMAL)
        write_text(fallback);
    std::fflush(stdout);
}

void prompt(interpreter_state* Z, const console_entry& entry)
{
    if (entry.open == 0) {
        Z->top = -1;
        Z->top_of_code = -1;
        if (Z->P)
            std::printf("**** Z->P != NULL ****\n");
        recycle_if_on(Z);
        prompt_text(Z, "prin system/console/prompt", "z> ");
        return;
    }
    if (entry.open == zarn::NEST_BLOCK || entry.open == zarn::NEST_MAP || entry.open == zarn::NEST_PAREN) {
        if (entry.open == zarn::NEST_PAREN)
            prompt_text(Z, "prin system/console/paren", "(");
        else
            prompt_text(Z, "prin system/console/block", "[");
        for (int i = 0; i < entry.open_blocks; i++)
            write_text("    ");
    } else {
        prompt_text(Z, "prin system/console/string", "{");
        write_text("    ");
    }
    std::fflush(stdout);
}

// Ask sys-utils/tab-completion for the text to insert at the cursor. Only a
// string! result that the call returned normally counts; anything else (no
// such function, an error inside it, another datatype) inserts nothing.
std::string tab_completion(interpreter_state* Z, const std::string& line, int attempt_number)
{
    const int32_t saved_budget = Z->G->ticks_left;
    Z->G->ticks_left = 0;
    std::string completion;
    jump_frame frame;
    push_jump_frame(Z, &frame, JUMP_NORMAL);
    try {
        string_instance* s = make_string(Z, line.data(), static_cast<int64_t>(line.size()));
        enter_new(Z, &s->header);
        const tvalue text = string_value(s);
        zarn_begin(Z);
        zarn_push_value(Z, &text);
        zarn_push_integer(Z, attempt_number);
        for (int i = 0; i < COMPLETION_EXTRA_SLOTS; i++)
            zarn_push_none(Z);
        const char* const path[] = {"sys-utils", "tab-completion"};
        zarn_get_path(Z, path, 2);
        zarn_do(Z, 2 + COMPLETION_EXTRA_SLOTS);
        if (zarn_end(Z) == JUMP_NORMAL && zarn_type(Z) == DT_STRING)
            completion.assign(string_at(&Z->base[0]), static_cast<size_t>(string_length(&Z->base[0])));
    } catch (const zarn_jump& j) {
        if (j.target != &frame) {
            pop_jump_frame(Z, &frame);
            Z->G->ticks_left = merged_budget(saved_budget, Z->G->ticks_left);
            throw;
        }
        restore_jump_state(Z, &frame);
    }
    pop_jump_frame(Z, &frame);
    Z->G->ticks_left = merged_budget(saved_budget, Z->G->ticks_left);
    return completion;
}

// Edit one line until Enter; returns it. Esc Esc abandons it, Ctrl-D and
// the end of input end the console.
std::string read_line(interpreter_state* Z)
{
    alloc_line();
    attempt = 1;
    for (;;) {
        const int key = check_input(&auto_brackets, &attempt, 0);
        if (key == KEY_QUIT || key == KEY_ENTER)
            break;
        // Started tasks go on while the user types. With none ready the
        // pass sleeps 1 ms, which is the pause between polls.
        run_scheduler_once(Z);
        switch (key) {
        case KEY_ESCAPE:
            escape(Z);
        case KEY_TAB: {
            // The line goes into the history as it stands; the completion
            // function sees it up to the cursor, where its text goes in.
            const std::string so_far = z_get_line().substr(0, edited_cursor());
            const int a = attempt;
            attempt = a + 1;
            const std::string completion = tab_completion(Z, so_far, a);
            if (attempt == 3)
                attempt = 1;
            meet_tab_completion(completion.data(), completion.size());
            std::fflush(stdout);
            break;
        }
        default:
            break;
        }
    }
    std::string line = z_get_line();
    Z->base[0] = make_unset();
    if (!line.empty() && line[0] == 4)
        throw_error(Z, JUMP_QUIT);
    return line;
}

// Run a finished entry as the main task, beside the tasks already started,
// and show its result.
void ready_to_run(interpreter_state* Z, block_instance* block)
{
    Z->top_of_bi = Z->base_offset - 1;
    Z->base[0] = make_unset();
    const back_to_back_passes esc_between(Z, false);
    spawn_maintask(Z, block);
    while (!maintask_dead(Z)) {
        run_scheduler_once(Z);
        if (!maintask_dead(Z) && escape_pressed()) {
            kill_maintask(Z);
            escape(Z);
        }
    }
    print_result(Z);
    reset_state(Z);
}

// The reading run: prompt, edit, and run each finished entry, until a jump
// ends it.
void read_and_run(interpreter_state* Z)
{
    console_entry entry;
    for (;;) {
        prompt(Z, entry);
        const std::string line = read_line(Z);
        entry.text += line;
        const console_text read = load_console_text(Z, entry.text.c_str());
        if (read.open != 0) {
            entry.open = read.open;
            entry.open_blocks = read.open_blocks;
            entry.text += '\n';
            continue;
        }
        entry = console_entry{};
        if (read.block->tail > read.block->head)
            ready_to_run(Z, read.block);
    }
}

// What ended a protected run of the console, reported; the state is reset.
void report(interpreter_state* Z, int code)
{
    const bool escape_ended_it = escaped;
    escaped = false;
    if (code == JUMP_ERROR && !escape_ended_it) {
        reset_state(Z);
        report_last_error(Z);
    } else if (code == JUMP_NO_MEMORY) {
        reset_state(Z);
        std::string text;
        run_entry(Z, [&] {
            return protect(Z, JUMP_NORMAL, [&] {
                const char* const path[] = {"system", "errors", "script", "no-memory"};
                const tvalue* v = get_path(Z, Z->G->root_C, path, 4);
                if (v->datatype == DT_STRING)
                    text.assign(string_at(v), static_cast<size_t>(string_length(v)));
                else
                    text.clear();
            });
        });
        if (!text.empty()) {
            std::fprintf(stderr, "** Script error: %s\n", text.c_str());
        } else {
            std::fprintf(stderr, "** Internal error: unknown system/errors/script/no-memory\n");
            Z->base[0] = make_unset();
        }
        std::fflush(stderr);
    } else {
        reset_state(Z);
    }
}

// A protected run of the console: `work` under a frame that Esc aims at.
// Returns the frame's code, or the code of the jump that ended the run.
template <class Work>
int console_run(interpreter_state* Z, int initial_code, Work&& work)
{
    struct frame_scope {
        jump_frame* outer = reading_frame;
        ~frame_scope() { reading_frame = outer; }
    } scope;
    return run_entry(Z, [&] {
        return protect(Z, initial_code, [&] {
            reading_frame = current_jump_frame(Z);
            work();
        });
    });
}

}  // namespace

void z_parser(interpreter_state* Z)
{
    const bool raw = set_raw();
    init_history();
    auto_brackets = 1;

    int code = console_run(Z, 0, [Z] {
        push_kind(Z, 32);
        do_string(Z, "do %user.z");
        Z->top_of_kinds--;
    });
    while (code != JUMP_QUIT) {
        report(Z, code);
        recycle_if_on(Z);
        // A line that ended in an error or an escape goes into the history
        // once more.
        z_get_line();
        code = console_run(Z, JUMP_NORMAL, [Z] { read_and_run(Z); });
    }
    reset_state(Z);
    free_history();
    std::fflush(stdout);
    if (raw)
        reset_raw();
}

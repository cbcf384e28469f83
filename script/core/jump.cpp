// Protect frames and throwing jump codes.
#include "script/core/jump.h"

#include <cstdio>

#include "script/vm/state.h"

// Keeps a state's chain of protect frames, with Z->jump at the innermost, and throws jumps at that
// frame. A full push also snapshots the state's registers and stack tops, and restore_jump_state
// copies them back without touching the chain. A light push only links the frame, so such a frame
// must not be given to restore_jump_state.
const char* jump_name(int code)
{
    // Indexed by the code itself, so the order must follow the jump_code enum from 0 to JUMP_QUIT:
    // entry 17 is JUMP_ERROR. JUMP_TOO_BIG is 42, outside the table, and is handled apart.
    static const char* const names[] = {
        "JUMP_WAIT",         "JUMP_PREEMPT",        "JUMP_NORMAL",      "JUMP_EXIT",
        "JUMP_RETURN",       "JUMP_FUNCTION",       "JUMP_COMPILE_FUNCTION", "JUMP_COMPILE_TASK",
        "JUMP_COMPILE_WHILE", "JUMP_BREAK",         "JUMP_ALL",         "JUMP_COMPILE_ALL",
        "JUMP_ANY",          "JUMP_COMPILE_ANY",    "JUMP_COMPILE_TRY", "JUMP_TRY_COMPILED",
        "JUMP_COMPILE_REDUCE", "JUMP_ERROR",        "JUMP_NO_MEMORY",   "JUMP_HALT",
        "JUMP_QUIT",
    };
    if (code >= 0 && code <= JUMP_QUIT)
        return names[code];
    if (code == JUMP_TOO_BIG)
        return "JUMP_TOO_BIG";
    return "JUMP_?";
}

void throw_error(interpreter_state* Z, int code)
{
    // A null state counts as a state without a frame.
    jump_frame* frame = Z ? Z->jump : nullptr;
    if (!frame) {
        std::fprintf(stderr, "** Internal error: %s (%d) with no protect frame\n", jump_name(code), code);
        std::fflush(stderr);
        throw zarn_jump{code, nullptr};
    }
    // The code goes into the frame as well as the exception, so code that pushed a frame by hand
    // can read it there.
    frame->code = code;
    throw zarn_jump{code, frame};
}

jump_frame* current_jump_frame(const interpreter_state* Z) { return Z->jump; }

void set_jump_frame(interpreter_state* Z, jump_frame* frame) { Z->jump = frame; }

void push_jump_frame(interpreter_state* Z, jump_frame* frame, int initial_code)
{
    frame->enclosing = Z->jump;
    frame->code = initial_code;
    // Each field saved here is put back in restore_jump_state; a new one has to be added in both
    // places.
    jump_saved& s = frame->saved;
    s.C = Z->C;
    s.P = Z->P;
    s.B = Z->B;
    s.base = Z->base;
    s.ip = Z->ip;
    s.top = Z->top;
    s.floor = Z->floor;
    s.top_of_tokens = Z->top_of_tokens;
    s.frame_of_tokens = Z->frame_of_tokens;
    s.top_of_kinds = Z->top_of_kinds;
    s.top_of_bi = Z->top_of_bi;
    s.top_of_ci = Z->top_of_ci;
    s.top_of_wi = Z->top_of_wi;
    s.top_of_collect = Z->top_of_collect;
    s.collect_base = Z->collect_base;
    s.base_offset = Z->base_offset;
    s.new_base = Z->new_base;
    Z->jump = frame;
}

void push_light_jump_frame(interpreter_state* Z, jump_frame* frame, int initial_code)
{
    frame->enclosing = Z->jump;
    frame->code = initial_code;
    Z->jump = frame;
}

// The chain is set to the frame's own enclosing one, which also drops any inner frame still
// linked.
void pop_jump_frame(interpreter_state* Z, jump_frame* frame) { Z->jump = frame->enclosing; }

void restore_jump_state(interpreter_state* Z, const jump_frame* frame)
{
    const jump_saved& s = frame->saved;
    Z->C = s.C;
    Z->P = s.P;
    Z->B = s.B;
    Z->base = s.base;
    Z->ip = s.ip;
    Z->top = s.top;
    Z->floor = s.floor;
    Z->top_of_tokens = s.top_of_tokens;
    Z->frame_of_tokens = s.frame_of_tokens;
    Z->top_of_kinds = s.top_of_kinds;
    Z->top_of_bi = s.top_of_bi;
    Z->top_of_ci = s.top_of_ci;
    Z->top_of_wi = s.top_of_wi;
    Z->top_of_collect = s.top_of_collect;
    Z->collect_base = s.collect_base;
    Z->base_offset = s.base_offset;
    Z->new_base = s.new_base;
}

int run_protected(interpreter_state* Z, void (*function)(interpreter_state*))
{
    return protect(Z, 0, [Z, function] { function(Z); });
}

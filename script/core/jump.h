// Jump codes, protect frames and the unwinding exception.
//
// Errors and control transfers leave the code that raised them by throwing a
// zarn_jump that carries an integer jump code. Each protect frame is a try
// that catches the jump aimed at it, records the code, unlinks itself and
// returns the code. A jump aimed at another frame (for instance the frame of
// a driving state further out) passes through untouched.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>

struct interpreter_state;
struct tvalue;
struct context_record;
struct function_record;
struct block_instance;

enum jump_code : int {
    JUMP_WAIT = 0,
    JUMP_PREEMPT = 1,
    JUMP_NORMAL = 2,
    JUMP_EXIT = 3,
    JUMP_RETURN = 4,
    JUMP_FUNCTION = 5,
    JUMP_COMPILE_FUNCTION = 6,
    JUMP_COMPILE_TASK = 7,
    JUMP_COMPILE_WHILE = 8,
    JUMP_BREAK = 9,
    JUMP_ALL = 10,
    JUMP_COMPILE_ALL = 11,
    JUMP_ANY = 12,
    JUMP_COMPILE_ANY = 13,
    JUMP_COMPILE_TRY = 14,
    JUMP_TRY_COMPILED = 15,
    JUMP_COMPILE_REDUCE = 16,
    JUMP_ERROR = 17,
    JUMP_NO_MEMORY = 18,
    JUMP_HALT = 19,
    JUMP_QUIT = 20,
    JUMP_TOO_BIG = 42,
};

// The name of a jump code ("JUMP_ERROR"), or "JUMP_?" for an unknown one.
const char* jump_name(int code);

// What a protect frame remembers of the state when it is pushed, for the
// catchers that put the state back after a jump (restore_jump_state). The
// frame itself only unlinks itself: a preempted task, for instance, must keep
// its stacks as the jump left them.
struct jump_saved {
    context_record* C;
    function_record* P;
    block_instance* B;
    tvalue* base;
    int32_t ip;
    int32_t top;
    int32_t floor;
    int32_t top_of_tokens;
    int32_t frame_of_tokens;
    int32_t top_of_kinds;
    int32_t top_of_bi;
    int32_t top_of_ci;
    int32_t top_of_wi;
    int32_t top_of_collect;
    int32_t collect_base;
    int32_t base_offset;
    int32_t new_base;
};

// A protect frame. It lives in the C++ stack frame of the routine that
// pushes it; the state points at the innermost one.
struct jump_frame {
    jump_frame* enclosing;  // null for the outermost frame
    int code;               // initial code, then the code of the jump that ended the run
    jump_saved saved;
};

// The exception that carries a jump. `target` is the frame the jump is aimed
// at, or null when the state had no frame (only an entry point's top-level
// catch takes those). It does not derive from std::exception, so a catch of
// standard exceptions never swallows a jump.
struct zarn_jump {
    int code;
    jump_frame* target;
};

// Store `code` in the state's innermost frame and jump to it. With no frame
// at all it writes one "** Internal error: " line to the standard error
// stream and throws anyway; the entry point's top-level catch takes it.
[[noreturn]] void throw_error(interpreter_state* Z, int code);

// The state's innermost frame, and setting it (for run_entry).
jump_frame* current_jump_frame(const interpreter_state* Z);
void set_jump_frame(interpreter_state* Z, jump_frame* frame);

// Pushing and popping a frame by hand, for the constructs that hold one over
// code of their own (compile runs, tasks, the host call). Prefer protect().
void push_jump_frame(interpreter_state* Z, jump_frame* frame, int initial_code);
void pop_jump_frame(interpreter_state* Z, jump_frame* frame);

// A frame whose catcher never calls restore_jump_state: it only links
// itself in, without the snapshot (protect, the VM's runs).
void push_light_jump_frame(interpreter_state* Z, jump_frame* frame, int initial_code);

// Put back what the frame saved: C, P, B, base, ip, top, floor, the token
// frame and top, the tops of the kind, block-info, call-info, loop and
// collect stacks, the collect base, base_offset and new_base.
void restore_jump_state(interpreter_state* Z, const jump_frame* frame);

// Run `work` under a protect frame whose code starts as `initial_code`
// (a light frame: its catcher puts nothing back).
// Returns that code when the work returns normally, otherwise the code of
// the jump that ended it. The frame is unlinked in both cases.
template <class Work>
int protect(interpreter_state* Z, int initial_code, Work&& work)
{
    jump_frame frame;
    push_light_jump_frame(Z, &frame, initial_code);
    try {
        work();
    } catch (const zarn_jump& j) {
        if (j.target != &frame) {
            pop_jump_frame(Z, &frame);
            throw;
        }
        frame.code = j.code;
    } catch (const std::bad_alloc&) {
        // C++ code the work ran (a text being built) found no memory: the
        // work ends as when our own allocator finds none, with
        // JUMP_NO_MEMORY at the innermost frame, this one (inner frames have
        // unlinked themselves on the way out).
        frame.code = JUMP_NO_MEMORY;
    } catch (...) {
        pop_jump_frame(Z, &frame);
        throw;
    }
    pop_jump_frame(Z, &frame);
    return frame.code;
}

// Run function(Z) under a frame with code 0.
int run_protected(interpreter_state* Z, void (*function)(interpreter_state*));

// The top-level catch that every entry point of the interpreter (state
// creation, boot, the host call, close, the console) puts around its work.
// It is not a protect frame: it takes a jump thrown while the state had no
// frame (throw_error has already written its internal-error line) or aimed at
// a frame that is gone, puts the state's frame chain back as it was at entry
// and returns the jump's code. Otherwise it returns what `work` returns.
template <class Work>
int run_entry(interpreter_state* Z, Work&& work)
{
    jump_frame* const entry_frame = current_jump_frame(Z);
    try {
        return work();
    } catch (const zarn_jump& j) {
        set_jump_frame(Z, entry_frame);
        return j.code;
    } catch (const std::bad_alloc&) {
        set_jump_frame(Z, entry_frame);
        return JUMP_NO_MEMORY;
    }
}

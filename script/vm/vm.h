// The virtual machine: the dispatch loop, frames, calls and control flow.
#pragma once

#include <cstdint>

#include "script/core/value.h"
#include "script/vm/run.h"

struct interpreter_state;
struct function_record;
struct block_instance;

// Register 0 of the running call of `f`: the current frame when f runs
// directly in it, else the callee base of the innermost call record of f;
// null when f has no running call.
tvalue* local_frame(interpreter_state* Z, function_record* f);

// Run the VM from Z->ip under a protect frame with `initial_code`; returns
// that code when the run returns normally, else the code that ended it.
int run_vm_frame(interpreter_state* Z, int initial_code);

// Set by the scheduler: keeps the preempted task's resume block and ip.
// Without a scheduler a preemption only throws JUMP_PREEMPT.
extern void (*vm_preempt_hook)(interpreter_state* Z, block_instance* block, int32_t ip);

// The falsy test of conditions: none!, or logic! false.
inline bool is_false(const tvalue* v) { return v->datatype == DT_NONE || (v->datatype == DT_LOGIC && v->w0.half.low == 0); }

inline tvalue make_logic(bool b)
{
    tvalue v{};
    v.datatype = DT_LOGIC;
    v.w0.half.low = b ? 1 : 0;
    return v;
}

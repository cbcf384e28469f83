// The embedding interface: host calls built as a small code block and run
// by the VM.
#include "script/vm/capi.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/handle.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/vm/code.h"
#include "script/vm/compile.h"
#include "script/vm/run.h"
#include "script/vm/state.h"

namespace {

// The call's code block starts with room for eight instructions. Two pushes, one zarn_load_none,
// zarn_get, zarn_do and the closing END take six of them.
inline constexpr uint32_t CALL_CODE_BYTES = 8 * sizeof(vm_instruction);

// What one open call saved of its caller.
struct host_call {
    // Calls of different states share one vector, so an entry names its state and lookups compare
    // this field.
    interpreter_state* Z;
    // The caller's frame, as the call's block_info record also holds it.
    tvalue* base;
    int32_t ip;
    int32_t collect_base;
    block_instance* B;
    context_record* C;
    function_record* P;
    // The caller's code-building state.
    vm_instruction* code;
    uint32_t code_size;
    int32_t top_of_code;
    int32_t* top_of_code_offset;
    // Highest register in use, counted from base; -1 means none.
    int32_t top;
    int32_t base_offset;
    // Stack depths to cut back to.
    int32_t top_of_bi;
    int32_t top_of_ci;
    int32_t top_of_wi;
    int32_t top_of_kinds;
    int32_t top_of_collect;
    int failed;  // jump code of a push that failed; 0 while all went well
};

// Open calls of every state, innermost last. States are used by one thread.
std::vector<host_call> open_calls;

// Searches from the back, since calls of other states may lie above this state's newest one. The
// pointer goes stale when open_calls grows or shrinks, so it has to be looked up again after other
// code has run.
host_call* innermost(interpreter_state* Z)
{
    for (auto it = open_calls.rbegin(); it != open_calls.rend(); ++it)
        if (it->Z == Z)
            return &*it;
    return nullptr;
}

// Run one step of building the call under a protect frame; a jump marks the
// call failed instead of leaving the host's code.
template <class Work>
void build(interpreter_state* Z, Work&& work)
{
    host_call* call = innermost(Z);
    // The first failure stands: later steps are skipped, so they cannot build on a half-made call.
    if (!call || call->failed)
        return;
    const int code = run_entry(Z, [&] { return protect(Z, JUMP_NORMAL, work); });
    if (code != JUMP_NORMAL) {
        // Work that opened a host call of its own could have moved the vector's storage, so the
        // earlier pointer is not reused.
        call = innermost(Z);
        if (call)
            call->failed = code;
    }
}

vm_instruction& emit(interpreter_state* Z, uint16_t opcode, int64_t op1, int64_t op2 = 0, int64_t op3 = 0,
                     uint16_t datatype = 0)
{
    // The slot's own registers value is read and put back, because the assignment replaces the
    // whole instruction.
    vm_instruction& in = *inc_top_of_code(Z);
    in = vm_instruction{opcode, datatype, in.registers, op1, op2, op3};
    return in;
}

void push_constant(interpreter_state* Z, uint16_t datatype, int64_t op2 = 0, int64_t op3 = 0)
{
    build(Z, [&] {
        const int32_t r = Z->top + 1;
        emit(Z, LOADK, r, op2, op3, datatype);
        // Advanced after emit, so a jump out of emit leaves top at the last register that has an
        // instruction. With top at -1 the first push takes register 0.
        Z->top = r;
    });
}

void push_cell(interpreter_state* Z, const tvalue* cell)
{
    const int32_t r = Z->top + 1;
    // The instruction holds the address of the cell, not a copy, so the cell must stay alive and
    // in place until zarn_end has run the code.
    emit(Z, GET_TVALUE, r, static_cast<int64_t>(reinterpret_cast<intptr_t>(cell)));
    Z->top = r;
}

int64_t bits_of(double x)
{
    int64_t b;
    // Copies the bit pattern into an integer operand; a plain conversion would turn 2.5 into 2.
    std::memcpy(&b, &x, sizeof b);
    return b;
}

bool at_rest(const interpreter_state* Z)
{
    return Z->top == -1 && Z->top_of_bi == -1 && Z->top_of_ci == -1 && Z->top_of_kinds == -1 &&
           current_jump_frame(Z) == nullptr && innermost(const_cast<interpreter_state*>(Z)) == nullptr;
}

}  // namespace

void zarn_begin(interpreter_state* Z)
{
    // Limited to a state at rest, because under a running script or an open call the journal may
    // hold values still in use.
    if (at_rest(Z) && Z->new_index >= 0) {
        run_entry(Z, [&] {
            Z->B = nullptr;
            Z->new_base = 0;
            cleanup_new(Z);
            return 0;
        });
    }
    host_call call{};
    call.Z = Z;
    call.base = Z->base;
    call.ip = Z->ip;
    call.collect_base = Z->collect_base;
    call.B = Z->B;
    call.C = Z->C;
    call.P = Z->P;
    call.code = Z->code;
    call.code_size = Z->code_size;
    call.top_of_code = Z->top_of_code;
    call.top_of_code_offset = Z->top_of_code_offset;
    call.top = Z->top;
    call.base_offset = Z->base_offset;
    call.top_of_bi = Z->top_of_bi;
    call.top_of_ci = Z->top_of_ci;
    call.top_of_wi = Z->top_of_wi;
    call.top_of_kinds = Z->top_of_kinds;
    call.top_of_collect = Z->top_of_collect;
    // Saved before the frame is changed: build records a failure in this entry, and zarn_end
    // restores from it even when the setup below stopped halfway.
    open_calls.push_back(call);

    build(Z, [&] {
        const host_call& saved = *innermost(Z);
        const int32_t bi = push_bi(Z);
        Z->bi[bi] = block_info{saved.base, saved.collect_base, saved.ip, saved.B, saved.C, saved.P, 0};
        // Checked before base moves. The new frame begins just past the caller's top register:
        // base at stack index 10 with top 3 gives index 14, while top -1 leaves base where it was.
        if (saved.base - Z->stack + saved.top + 1 > FRAME_DEPTH_LIMIT)
            stack_overflow(Z);
        Z->base = saved.base + (saved.top + 1);
        Z->base_offset = Z->top_of_bi + 1;
        Z->collect_base = Z->top_of_collect + 1;

        block_instance* block = make_block(Z, 0);
        enter_new(Z, &block->header);
        if (block->context != Z->C)
            std::printf("**** Z->C != B->C\n");
        Z->C = block->context;
        Z->B = block;
        push_kind(Z, 33);

        block->code = static_cast<vm_instruction*>(z_calloc_(Z, CALL_CODE_BYTES));
        block->code_size = static_cast<int32_t>(CALL_CODE_BYTES);
        block->last_instruction = -1;
        Z->code = block->code;
        Z->code_size = CALL_CODE_BYTES;
        Z->top_of_code = -1;
        Z->top_of_code_offset = &block->last_instruction;
        Z->top = -1;
    });
}

void zarn_push_value(interpreter_state* Z, const tvalue* cell)
{
    build(Z, [&] { push_cell(Z, cell); });
}

void zarn_push_none(interpreter_state* Z) { push_constant(Z, DT_NONE); }

void zarn_push_logic(interpreter_state* Z, int value) { push_constant(Z, DT_LOGIC, value); }

void zarn_push_integer(interpreter_state* Z, int64_t value) { push_constant(Z, DT_INTEGER, value); }

void zarn_push_real(interpreter_state* Z, double value) { push_constant(Z, DT_REAL, bits_of(value)); }

void zarn_push_complex(interpreter_state* Z, double re, double im)
{
    push_constant(Z, DT_COMPLEX, bits_of(re), bits_of(im));
}

void zarn_push_char(interpreter_state* Z, int c) { push_constant(Z, DT_CHAR, c); }

void zarn_push_handle(interpreter_state* Z, void* pointer)
{
    build(Z, [&] {
        handle_record* h = make_handle(Z);
        enter_new(Z, &h->header);
        h->pointer = pointer;
        push_cell(Z, reinterpret_cast<const tvalue*>(&h->header));
    });
}

void zarn_load_none(interpreter_state* Z, int k)
{
    build(Z, [&] {
        if (k <= 0)
            return;
        // With top at 1 and k of 3 this covers registers 2 to 4, and top becomes 4.
        emit(Z, LOAD_NONE, Z->top + 1, 0, k);
        Z->top += k;
    });
}

void zarn_get(interpreter_state* Z, const char* name)
{
    build(Z, [&] { push_cell(Z, &get_value(Z, name)->value); });
}

void zarn_get_path(interpreter_state* Z, const char* const* names, int count)
{
    build(Z, [&] { push_cell(Z, get_path(Z, Z->G->root_C, names, count)); });
}

void zarn_do(interpreter_state* Z, int n)
{
    // The function sits in the top register with its n arguments below it. Two pushes and a
    // zarn_get leave top at 2, so zarn_do with 2 emits the operands 2 and 2.
    build(Z, [&] { emit(Z, DO, Z->top, n); });
}

int zarn_end(interpreter_state* Z)
{
    host_call* call = innermost(Z);
    if (!call)
        return JUMP_ERROR;
    // A failed build skips both END and the run, but still passes through the restore below.
    int r = call->failed;
    if (!r) {
        r = run_entry(Z, [&] { return protect(Z, JUMP_NORMAL, [&] { emit(Z, END, Z->top); }); });
        if (r == JUMP_NORMAL) {
            Z->ip = 0;
            const error_position_save saved_position(Z);
            r = run_entry(Z, [&] { return run_execute_vm(Z); });
            saved_position.restore();
        }
    }

    call = innermost(Z);
    // Copied before the erase, which invalidates the pointer. The entry is erased by its index,
    // because another state's calls may lie above it.
    const host_call saved = *call;
    open_calls.erase(open_calls.begin() + (call - open_calls.data()));
    Z->base = saved.base;
    Z->ip = saved.ip;
    Z->collect_base = saved.collect_base;
    Z->B = saved.B;
    Z->C = saved.C;
    Z->P = saved.P;
    Z->code = saved.code;
    Z->code_size = saved.code_size;
    Z->top_of_code = saved.top_of_code;
    Z->top_of_code_offset = saved.top_of_code_offset;
    Z->top = saved.top;
    Z->base_offset = saved.base_offset;
    Z->top_of_bi = saved.top_of_bi;
    Z->top_of_ci = saved.top_of_ci;
    Z->top_of_wi = saved.top_of_wi;
    Z->top_of_kinds = saved.top_of_kinds;
    Z->top_of_collect = saved.top_of_collect;

    if (r == JUMP_NORMAL)
        return JUMP_NORMAL;
    // Comes after the whole restore, so that the surrounding jump frame finds the caller's state
    // and not the call's.
    if (current_jump_frame(Z))
        throw_error(Z, r);
    return r;
}

// A top-level call starts with top at -1, so its frame shares the caller's base, and its register
// 0 is still base[0] after the restore.
int zarn_type(interpreter_state* Z) { return Z->base[0].datatype; }

int zarn_to_logic(interpreter_state* Z) { return Z->base[0].w0.half.low; }

int64_t zarn_to_integer(interpreter_state* Z) { return Z->base[0].w0.integer; }

double zarn_to_real(interpreter_state* Z) { return Z->base[0].w0.real; }

void zarn_to_complex(interpreter_state* Z, double* re, double* im)
{
    *re = Z->base[0].w0.real;
    *im = Z->base[0].w1.real;
}

const char* zarn_to_string(interpreter_state* Z) { return string_at(&Z->base[0]); }

void* zarn_to_pointer(interpreter_state* Z) { return Z->base[0].w0.pointer; }

bool host_call_open(const interpreter_state* Z)
{
    for (const host_call& call : open_calls)
        if (call.Z == Z)
            return true;
    return false;
}

void forget_host_calls(interpreter_state* Z)
{
    // Runs downward because an erase shifts the later entries down by one; an upward walk would
    // step over the entry after an erased one.
    for (size_t i = open_calls.size(); i-- > 0;)
        if (open_calls[i].Z == Z)
            open_calls.erase(open_calls.begin() + static_cast<std::ptrdiff_t>(i));
}

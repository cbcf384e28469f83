// Natives that steer the interpreter itself: trace, compile, compiled?,
// free, recycle, retain and stats.
#include "script/vm/system_ops.h"

#include <cinttypes>
#include <cstdio>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/foreign.h"
#include "script/core/free_ops.h"
#include "script/core/function.h"
#include "script/core/handle.h"
#include "script/core/list.h"
#include "script/core/map.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/vector.h"
#include "script/core/words.h"
#include "script/vm/compile.h"
#include "script/vm/state.h"
#include "script/vm/vm.h"

namespace {

bool flag_set(const tvalue* v) { return !is_false(v); }

void set_result(tvalue* out, tvalue value)
{
    value.flags = out->flags;
    *out = value;
}

// Only the task that made a heap value may change it.
void check_owner(interpreter_state* Z, const tvalue* v)
{
    if (is_heap(v->datatype) && cell_header(v)->task_id != running_task_id(Z))
        cannot_change(Z);
}

void op_trace(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    const tvalue* mode = &base[in.op1];
    if (mode->datatype != DT_LOGIC)
        invalid_argument(Z, mode);
    const int32_t on = mode->w0.half.low ? 1 : 0;
    if (flag_set(&base[in.op1 + 1]))
        Z->trace_net = on;
    else if (flag_set(&base[in.op1 + 2]))
        Z->trace_recycle = on;
    else
        Z->trace = on;
    set_result(&base[in.op1], make_unset());
}

// --- compile ---------------------------------------------------------------------

// The context compile/at names.
context_record* target_context(interpreter_state* Z, const tvalue* target)
{
    switch (target->datatype) {
    case DT_WORD: {
        context_record* found = nullptr;
        if (!find_word(Z, Z->C, word_canonical(target), &found) || !found)
            cannot_find_context(Z, symbol_text(Z, word_spelling(target)));
        return found;
    }
    case DT_CONTEXT:
        return context_of(target);
    case DT_BLOCK:
        return block_of(target)->context;
    default:
        invalid_argument(Z, target);
    }
}

// Everything a compile disturbs, put back on every way out.
struct compile_scope {
    interpreter_state* Z;
    tvalue* base;
    int32_t collect_base;
    int32_t top_of_collect;
    int32_t ip;
    block_instance* B;
    context_record* C;
    function_record* P;
    int32_t top_of_ci;
    int32_t top_of_bi;
    int32_t base_offset;
    int32_t top_of_kinds;
    int32_t new_base;
    int32_t frame_of_tokens;
    int32_t top_of_tokens;
    int32_t top;
    int32_t floor;
    vm_instruction* code;
    uint32_t code_size;
    int32_t top_of_code;
    int32_t* top_of_code_offset;

    explicit compile_scope(interpreter_state* z)
        : Z(z), base(z->base), collect_base(z->collect_base), top_of_collect(z->top_of_collect), ip(z->ip), B(z->B),
          C(z->C), P(z->P), top_of_ci(z->top_of_ci), top_of_bi(z->top_of_bi), base_offset(z->base_offset),
          top_of_kinds(z->top_of_kinds), new_base(z->new_base), frame_of_tokens(z->frame_of_tokens),
          top_of_tokens(z->top_of_tokens), top(z->top), floor(z->floor), code(z->code), code_size(z->code_size),
          top_of_code(z->top_of_code), top_of_code_offset(z->top_of_code_offset)
    {
        Z->immediate_run = 0;
    }
    ~compile_scope()
    {
        Z->base = base;
        Z->collect_base = collect_base;
        Z->top_of_collect = top_of_collect;
        Z->ip = ip;
        Z->B = B;
        Z->C = C;
        Z->P = P;
        Z->top_of_ci = top_of_ci;
        Z->top_of_bi = top_of_bi;
        Z->base_offset = base_offset;
        Z->top_of_kinds = top_of_kinds;
        Z->new_base = new_base;
        Z->frame_of_tokens = frame_of_tokens;
        Z->top_of_tokens = top_of_tokens;
        Z->top = top;
        Z->floor = floor;
        Z->code = code;
        Z->code_size = code_size;
        Z->top_of_code = top_of_code;
        Z->top_of_code_offset = top_of_code_offset;
        // Compile-and-go comes back whichever way the compile ended.
        Z->immediate_run = 1;
    }
    compile_scope(const compile_scope&) = delete;
    compile_scope& operator=(const compile_scope&) = delete;
};

void compile_block_now(interpreter_state* Z, tvalue* frame, block_instance* block, context_record* target)
{
    if (reinterpret_cast<char*>(frame) - reinterpret_cast<char*>(Z->stack) > 65536)
        stack_overflow(Z);
    const compile_scope scope(Z);
    Z->base = frame;
    Z->base_offset = Z->top_of_bi + 1;
    Z->collect_base = Z->top_of_collect + 1;
    Z->C = target;
    bind_block(Z, target, block);
    mark_uncompiled(block, 0);
    push_kind(Z, 16);
    Z->B = block;
    make_block_code(Z);
}

void compile_function_now(interpreter_state* Z, tvalue* frame, function_record* f)
{
    if (reinterpret_cast<char*>(frame) - reinterpret_cast<char*>(Z->stack) > 65536)
        stack_overflow(Z);
    const compile_scope scope(Z);
    const int32_t ci = push_ci(Z);
    Z->ci[ci] = call_info{Z->base, Z->collect_base, Z->top_of_collect, Z->B, Z->C, Z->P, f, frame, Z->ip,
                          Z->new_base, Z->base_offset, Z->top_of_bi, Z->top_of_wi};
    Z->new_base = Z->new_index + 1;
    Z->base = frame;
    Z->base_offset = Z->top_of_bi + 1;
    Z->collect_base = Z->top_of_collect + 1;
    Z->C = f->locals;
    // The locals have no values yet: none decides no word as a call.
    for (int64_t i = 0; i < static_cast<int64_t>(f->descriptor_count) && i < REGISTER_LIMIT; i++)
        frame[i] = make_none();
    mark_uncompiled(f->body, 0);
    compile_function(Z, f);
}

// Whether compiling the block now would write over code that a compile or
// run further out is in.
bool held_further_out(const interpreter_state* Z, const block_instance* block)
{
    return block_compiling(block) || block_resumed_further_out(Z, block);
}

void op_compile(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* source = &base[in.op1];
    const bool at = flag_set(&base[in.op1 + 1]);
    const bool reset = flag_set(&base[in.op1 + 3]);
    const uint16_t dt = source->datatype;
    if (dt != DT_BLOCK && dt != DT_FUNCTION && dt != DT_OPERATOR)
        compile_error(Z, source);
    if (dt != DT_BLOCK && !function_of(source)->body)
        compile_error(Z, source);
    check_owner(Z, source);
    context_record* target = at ? target_context(Z, &base[in.op1 + 2]) : nullptr;
    const tvalue kept = *source;
    // A block or body that a compile or run further out is in (compile run
    // from inside it) is not compiled again under that compile or run,
    // which would write over the code it goes on in: its code is forgotten
    // (when a compile further out ends), and a run that finds no run
    // further out in it compiles it again.
    if (dt == DT_BLOCK) {
        block_instance* block = block_of(source);
        if (reset) {
            if (target)
                bind_block(Z, target, block);
            reset_block(block);
        } else if (held_further_out(Z, block)) {
            bind_block(Z, target ? target : block->context, block);
            forget_compiled(block);
        } else {
            compile_block_now(Z, source, block, target ? target : block->context);
        }
    } else {
        function_record* f = function_of(source);
        if (target && !move_function(Z, f, target))
            invalid_argument(Z, &base[in.op1 + 2]);
        if (held_further_out(Z, f->body))
            forget_compiled(f->body);
        else if (reset)
            mark_uncompiled(f->body, 0);
        else
            compile_function_now(Z, source, f);
    }
    *source = kept;
}

void op_compiled(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    const tvalue* code = &base[in.op1];
    bool compiled;
    if (code->datatype == DT_BLOCK) {
        compiled = block_of(code)->last_instruction != -1;
    } else if (code->datatype == DT_FUNCTION || code->datatype == DT_OPERATOR) {
        const block_instance* body = function_of(code)->body;
        compiled = body && body->last_instruction != -1;
    } else {
        invalid_argument(Z, code);
    }
    set_result(&base[in.op1], make_logic(compiled));
}

// --- free, retain, recycle --------------------------------------------------------

// The cell a word given to free stands for, or null when it names nothing.
tvalue* word_cell_for_free(interpreter_state* Z, const tvalue* word)
{
    context_record* found = nullptr;
    minmap_entry* e = find_word(Z, Z->C, word_canonical(word), &found);
    if (!e)
        return nullptr;
    tvalue* cell = &e->value;
    if (cell->datatype >= LOCAL_WORD && cell->datatype <= LOCAL_ROUTINE) {
        tvalue* frame = found && found->kind == CONTEXT_LOCALS ? local_frame(Z, found->owner) : nullptr;
        if (!frame)
            not_bound(Z, symbol_text(Z, word_spelling(word)));
        return &frame[cell->w1.half.low];
    }
    return cell;
}

// Free a value now. A value other places hold is freed only when the word
// given to free was its one holder; otherwise those places keep it and free
// it when they let go. A value still in the journal leaves it first, so that
// recycling cannot free it again. Either is let go of as a holder lets go of
// its last hold: a value something else may still refer to (a literal of
// the code being run, a fresh block it was stored in, a live register, a
// running block) goes back to the journal instead, which frees it once
// nothing refers to it.
void free_now(interpreter_state* Z, tvalue* cell, bool held_by_cell)
{
    const tvalue value = *cell;
    *cell = make_unset();
    if (!is_heap(value.datatype))
        return;
    instance_header* h = cell_header(&value);
    if (h->slot < 0 && (!held_by_cell || h->holders > 1)) {
        if (held_by_cell)
            h->holders--;
        return;
    }
    release_value(Z, &value, HOLDER_WORDS);
}

void op_free(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* argument = &base[in.op1];
    if (argument->datatype == DT_WORD) {
        tvalue* cell = word_cell_for_free(Z, argument);
        if (!cell)
            return;
        check_owner(Z, cell);
        // A word's value cell holds its value; a register does not.
        const bool word_holds = !(cell >= Z->stack && cell < Z->stack + REGISTER_CELLS);
        free_now(Z, cell, word_holds);
        set_result(argument, make_unset());
        return;
    }
    check_owner(Z, argument);
    // The argument's register lets go of the value first: it is not one of
    // the places that may still refer to it.
    tvalue copy = *argument;
    set_result(argument, make_unset());
    free_now(Z, &copy, false);
}

void op_retain(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    const tvalue* value = &base[in.op1];
    if (!is_heap(value->datatype))
        return;
    check_owner(Z, value);
    instance_header* h = cell_header(value);
    if (h->slot >= 0) {
        // Out of the journal, with its content; the places that store it
        // later hold it (and free it when they let go).
        retain_value(Z, value);
        if (h->holders > 0)
            h->holders--;
        return;
    }
    const uint16_t dt = value->datatype;
    if (is_block_series(dt))
        retain_block_content(Z, block_of(value));
    else if (dt == DT_LIST)
        retain_list_content(Z, list_of(value));
    else if (dt == DT_MAP)
        retain_map_content(Z, map_of(value));
}

void op_recycle(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* out = &base[in.op1];
    if (flag_set(&base[in.op1])) {
        Z->auto_recycle = 0;
        set_result(out, make_unset());
        return;
    }
    if (flag_set(&base[in.op1 + 1]))
        Z->auto_recycle = 1;
    if (Z->new_index < Z->new_base) {
        set_result(out, make_none());
        return;
    }
    // Blocks that are running stay in the journal through a recycle: a
    // journal that holds nothing else holds nothing to recycle.
    const auto entries = [Z] {
        int32_t n = 0;
        for (int32_t i = Z->new_base; i <= Z->new_index; i++)
            n += Z->new_values[i] != nullptr;
        return n;
    };
    const int32_t entries_before = entries();
    const uint64_t before = Z->G->bytes;
    cleanup_new(Z);
    const uint64_t after = Z->G->bytes;
    if (entries() == entries_before && before == after) {
        set_result(out, make_none());
        return;
    }
    set_result(out, make_integer(static_cast<int64_t>(before - after)));
}

// --- stats ---------------------------------------------------------------------

unsigned long long address(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

void print_value_stats(interpreter_state* Z, const tvalue* v)
{
    std::printf("type: %s\n", dt_name(v->datatype));
    switch (v->datatype) {
    case DT_STRING: {
        const string_instance* s = string_of(v);
        std::printf("size of s: %lld\n", static_cast<long long>(s->size));
        std::printf("head: %lld\n", static_cast<long long>(s->head));
        std::printf("tail: %lld\n", static_cast<long long>(s->tail));
        std::printf("pos: %lld\n", static_cast<long long>(v->w1.half.low));
        break;
    }
    case DT_VECTOR: {
        const vector_instance* vec = vector_of(v);
        if (vec->owns) {
            std::printf("size of v: %d\n", vec->length);
            std::printf("type: %d\n", vec->type);
            std::printf("t_size: %d\n", vec->t_size);
        } else {
            std::printf("external");
        }
        break;
    }
    case DT_BLOCK:
        std::printf("context: 0%llXh\n", address(block_of(v)->context));
        break;
    case DT_MAP:
        std::printf("hash_size: %d\n", static_cast<int>(map_of(v)->hash_size));
        std::printf("in_use: %d\n", static_cast<int>(map_of(v)->in_use));
        break;
    case DT_CONTEXT:
        std::printf("context: 0%llXh\n", address(context_of(v)));
        std::printf("parent: 0%llXh\n", address(context_of(v)->parent));
        break;
    case DT_HANDLE:
        std::printf("handle: 0%llXh\n", address(reinterpret_cast<const handle_record*>(v->w0.header)->pointer));
        break;
    case DT_CALLBACK: {
        // The state the callback runs in and the function it runs.
        const callback_data* data = callback_of(v)->data;
        const interpreter_state* owner = data ? data->Z : nullptr;
        const bool is_function =
            data && (data->function.datatype == DT_FUNCTION || data->function.datatype == DT_OPERATOR);
        const context_record* locals = is_function ? function_of(&data->function)->locals : nullptr;
        std::printf("user_data->Z: 0%llXh\n", address(owner));
        std::printf("user_data->Z->C: 0%llXh\n", address(owner ? owner->C : nullptr));
        std::printf("P->C: 0%llXh\n", address(locals));
        std::printf("P->C->parent: 0%llXh\n", address(locals ? locals->parent : nullptr));
        break;
    }
    case DT_NODE: {
        const auto* child = reinterpret_cast<const interpreter_state*>(v->w0.header);
        std::printf("C: 0%llXh\n", address(child->C));
        std::printf("G->root_C: 0%llXh\n", address(child->G ? child->G->root_C : nullptr));
        break;
    }
    default:
        break;
    }
    (void)Z;
    std::printf("\n");
    std::fflush(stdout);
}

void op_stats(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* out = &base[in.op1];
    if (flag_set(&base[in.op1])) {
        set_result(out, make_none());
        return;
    }
    if (flag_set(&base[in.op1 + 1])) {
        const tvalue v = base[in.op1 + 2];
        print_value_stats(Z, &v);
        set_result(out, make_none());
        return;
    }
    set_result(out, make_integer(static_cast<int64_t>(Z->G->bytes)));
}

}  // namespace

bool is_system_opcode(uint16_t opcode)
{
    switch (opcode) {
    case TRACE:
    case COMPILE:
    case COMPILED:
    case FREE:
    case RECYCLE:
    case RETAIN:
    case STATS:
        return true;
    default:
        return false;
    }
}

void run_system_op(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    switch (in.opcode) {
    case TRACE:
        op_trace(Z, base, in);
        break;
    case COMPILE:
        op_compile(Z, base, in);
        break;
    case COMPILED:
        op_compiled(Z, base, in);
        break;
    case FREE:
        op_free(Z, base, in);
        break;
    case RECYCLE:
        op_recycle(Z, base, in);
        break;
    case RETAIN:
        op_retain(Z, base, in);
        break;
    case STATS:
        op_stats(Z, base, in);
        break;
    default:
        break;
    }
}

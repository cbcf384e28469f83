// The value operations the compiler's tests and the benchmarks need so far:
// integer and real arithmetic, comparisons, not, negate, make of functions,
// operators and errors; the series operations and PICK/POKE are handed on to
// their bodies (series.cpp, pick.cpp). The full operations (every datatype,
// paths) extend this file.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "script/core/backends.h"
#include "script/core/block.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/function.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/vm/ops.h"
#include "script/vm/pick.h"
#include "script/vm/series.h"
#include "script/vm/state.h"
#include "script/vm/vm.h"

namespace {

bool is_number(uint16_t dt) { return dt == DT_INTEGER || dt == DT_REAL || dt == DT_PERCENT; }

// Call this only on a value that passed is_number: whatever isn't an integer is read through the
// real member, which percent shares with real.
double number_of(const tvalue* v) { return v->datatype == DT_INTEGER ? static_cast<double>(v->w0.integer) : v->w0.real; }

// Operands come from registers op2 and op3 and the result goes to op1. Two integers stay integer
// except under DIVIDE, which always works in doubles, so 7 divided by 2 gives the real 3.5.
void arithmetic(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* a = &base[in.op2];
    const tvalue* b = &base[in.op3];
    tvalue* r = &base[in.op1];
    if (!is_number(a->datatype) || !is_number(b->datatype))
        arith_error(Z, a->datatype, b->datatype);
    if (a->datatype == DT_INTEGER && b->datatype == DT_INTEGER && in.opcode != DIVIDE) {
        // The sum is done unsigned because signed overflow is undefined in C++. The result wraps
        // instead: the largest integer plus 1 becomes the smallest.
        const uint64_t x = static_cast<uint64_t>(a->w0.integer);
        const uint64_t y = static_cast<uint64_t>(b->w0.integer);
        const uint64_t z = in.opcode == ADD ? x + y : in.opcode == SUBTRACT ? x - y : x * y;
        *r = make_integer(static_cast<int64_t>(z));
        return;
    }
    const double x = number_of(a);
    const double y = number_of(b);
    const double z = in.opcode == ADD ? x + y : in.opcode == SUBTRACT ? x - y : in.opcode == MULTIPLY ? x * y : x / y;
    // The left operand alone decides whether the result is a percent: 10% times 2 is a percent,
    // while 2 times 10% is a real.
    const uint16_t dt = a->datatype == DT_PERCENT ? DT_PERCENT : DT_REAL;
    // The result is built in a local and stored last, so op1 may name the same register as an
    // operand.
    tvalue v{};
    v.datatype = dt;
    v.w0.real = z;
    *r = v;
}

void compare(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    const tvalue* a = &base[in.op2];
    const tvalue* b = &base[in.op3];
    bool result;
    if (in.opcode == EQUAL || in.opcode == NOT_EQUAL || in.opcode == STRICT_EQUAL) {
        bool eq;
        // Numbers of different types are equal when their values are, so 1 equals 1.0.
        // STRICT_EQUAL skips this branch and leaves the decision to zn_equal, with its strict flag
        // set.
        if (in.opcode != STRICT_EQUAL && is_number(a->datatype) && is_number(b->datatype))
            eq = number_of(a) == number_of(b);
        else
            eq = zn_equal(Z, a, b, in.opcode == STRICT_EQUAL) != 0;
        result = in.opcode == NOT_EQUAL ? !eq : eq;
    } else {
        // A three-way order: negative, zero or positive as a is below, equal to or above b.
        // Integers are compared rather than subtracted, since a difference could overflow.
        int c;
        if (a->datatype == DT_INTEGER && b->datatype == DT_INTEGER)
            c = a->w0.integer < b->w0.integer ? -1 : a->w0.integer > b->w0.integer ? 1 : 0;
        else
            c = value_compare(Z, a, b);
        // With 3 and 5, c is -1, so LESSER holds and GREATER does not. The last arm serves
        // LESSER_OR_EQUAL.
        result = in.opcode == GREATER ? c > 0 : in.opcode == LESSER ? c < 0 : in.opcode == GREATER_OR_EQUAL ? c >= 0 : c <= 0;
    }
    base[in.op1] = make_logic(result);
}

void make_value(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    const tvalue* type = &base[in.op2];
    const tvalue* spec = &base[in.op3];
    if (type->datatype != DT_DATATYPE)
        invalid_argument(Z, type);
    const unsigned dt = static_cast<unsigned>(type->w0.half.low);
    if (dt == DT_FUNCTION || dt == DT_OPERATOR) {
        // A native number must suit the record: 1..255, and the slots the
        // native's code reads.
        if (spec->datatype == DT_BLOCK) {
            // Only a spec shaped as a block followed by an integer names a native here; other
            // shapes go straight to make_function. The range is checked before a record is made,
            // so 0 or 256 fails early.
            const tvalue* first = pick_block(spec, 1);
            const tvalue* second = pick_block(spec, 2);
            if (first && first->datatype == DT_BLOCK && second && second->datatype == DT_INTEGER) {
                if (second->w0.integer < 1 || second->w0.integer > 255)
                    invalid_function_definition(Z, spec);
            }
        }
        function_record* f = make_function(Z, spec);
        // This check needs the finished record, because descriptor_count is known only after
        // make_function. A native of 0 marks a function without native code, which has nothing to
        // fit.
        if (f->native != 0 && !native_spec_fits(static_cast<uint16_t>(dt), f->native, f->descriptor_count))
            invalid_function_definition(Z, spec);
        // Functions and operators share one record layout, and the header tag tells them apart. It
        // is set before function_value wraps the record.
        f->header.datatype = static_cast<uint16_t>(dt);
        base[in.op1] = function_value(f);
        return;
    }
    if (dt == DT_ERROR) {
        if (spec->datatype != DT_STRING && spec->datatype != DT_BLOCK)
            invalid_argument(Z, spec);
        make_error(Z, spec);
    }
    cannot_make(Z, dt, spec);
}

}  // namespace

bool op_implemented(uint16_t opcode)
{
    // Both range tests depend on the order of the opcode enumerators; moving or inserting one
    // changes the answer.
    return opcode <= LESSER_OR_EQUAL || opcode == NEGATE || opcode == NOT || opcode == MAKE || opcode == PICK ||
           opcode == FIND || (opcode >= SELECT && opcode <= CLEAR);
}

void run_op(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    switch (in.opcode) {
    case ADD:
    case SUBTRACT:
    case MULTIPLY:
    case DIVIDE:
        arithmetic(Z, base, in);
        return;
    case EQUAL:
    case STRICT_EQUAL:
    case NOT_EQUAL:
    case GREATER:
    case LESSER:
    case GREATER_OR_EQUAL:
    case LESSER_OR_EQUAL:
        compare(Z, base, in);
        return;
    case NEGATE: {
        tvalue* v = &base[in.op2];
        // Negation is unsigned for the same reason as in arithmetic: the smallest integer has no
        // positive counterpart and yields itself.
        if (v->datatype == DT_INTEGER)
            base[in.op1] = make_integer(static_cast<int64_t>(0 - static_cast<uint64_t>(v->w0.integer)));
        else if (v->datatype == DT_REAL || v->datatype == DT_PERCENT) {
            // Copying the whole value keeps its datatype, so a negated percent remains a percent.
            tvalue r = *v;
            r.w0.real = -v->w0.real;
            base[in.op1] = r;
        } else
            invalid_argument(Z, v);
        return;
    }
    case NOT:
        base[in.op1] = make_logic(is_false(&base[in.op2]));
        return;
    case MAKE:
        make_value(Z, base, in);
        return;
    case PICK:
        op_pick(Z, &base[in.op1], &base[in.op3], &base[in.op1]);
        return;
    // op_poke takes its inputs as one contiguous array, but the instruction scatters them. The
    // fourth has no operand of its own: it must sit in the register right after op3.
    case POKE: {
        // Aggregate, index and data, then the /free flag (none! after a
        // set-path).
        tvalue regs[4] = {base[in.op1], base[in.op2], base[in.op3], base[in.op3 + 1]};
        op_poke(Z, regs, &base[in.op1]);
        return;
    }
    // From here to CLEAR, op1 is both the first argument register and the destination, so the
    // result overwrites the first argument.
    case FIND:
        op_find(Z, &base[in.op1], &base[in.op1]);
        return;
    case SELECT:
        op_select(Z, &base[in.op1], &base[in.op1]);
        return;
    case COPY:
        op_copy(Z, &base[in.op1], &base[in.op1]);
        return;
    case INSERT:
        op_insert(Z, &base[in.op1], &base[in.op1]);
        return;
    case APPEND:
        op_append(Z, &base[in.op1], &base[in.op1]);
        return;
    case REMOVE:
        op_remove(Z, &base[in.op1], &base[in.op1]);
        return;
    case CLEAR:
        op_clear(Z, &base[in.op1], &base[in.op1]);
        return;
    default:
        std::printf("** Tessik meltdown: unknown OP-code\n");
        return;
    }
}

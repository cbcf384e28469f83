// The opcode bodies the dispatch loop hands on, by family: arithmetic and
// logic (arith.cpp), the value natives (valueops.cpp), the series natives and
// PICK/POKE (series.cpp, pick.cpp), PRIN and PRINT (print_ops.cpp), ports,
// files and the clock (ports.cpp), the interpreter's own operations
// (system_ops.cpp) and tasks (tasks.cpp); and make of functions and
// operators, which checks a native number against the code its calls
// compile to.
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
#include "script/vm/arith.h"
#include "script/vm/disasm.h"
#include "script/vm/ffi.h"
#include "script/vm/ops.h"
#include "script/vm/ports.h"
#include "script/vm/print_ops.h"
#include "script/vm/series.h"
#include "script/vm/state.h"
#include "script/vm/system_ops.h"
#include "script/vm/tasks.h"
#include "script/vm/valueops.h"
#include "script/vm/vm.h"

namespace {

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
            const tvalue* first = pick_block(spec, 1);
            const tvalue* second = pick_block(spec, 2);
            if (first && first->datatype == DT_BLOCK && second && second->datatype == DT_INTEGER) {
                if (second->w0.integer < 1 || second->w0.integer > 255)
                    invalid_function_definition(Z, spec);
            }
        }
        function_record* f = make_function(Z, spec);
        if (f->native != 0 && !native_spec_fits(static_cast<uint16_t>(dt), f->native, f->descriptor_count))
            invalid_function_definition(Z, spec);
        // An operator takes the value before it and the one after it.
        if (dt == DT_OPERATOR && (f->argument_count != 2 || f->descriptor_count != 2))
            cannot_make(Z, dt, spec);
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
    return is_arith_opcode(opcode) || is_value_opcode(opcode) || is_series_opcode(opcode) || opcode == PRIN ||
           opcode == PRINT || opcode == DISASM || opcode == LOAD || is_port_opcode(opcode) ||
           is_system_opcode(opcode) || is_task_opcode(opcode);
}

bool op_runs_no_code(uint16_t opcode)
{
    return is_arith_opcode(opcode) || is_series_opcode(opcode) || (opcode != MAKE && is_value_opcode(opcode));
}

op_body pure_op_bodies[256] = {};

namespace {

// Fills pure_op_bodies while the program starts.
[[maybe_unused]] const bool pure_op_bodies_filled = [] {
    for (uint16_t op = 0; op < OPCODE_COUNT; op++)
        if (op_runs_no_code(op))
            pure_op_bodies[op] = is_arith_opcode(op)    ? run_arith
                                 : is_series_opcode(op) ? series_op_body(op)
                                                        : value_op_body(op);
    return true;
}();

}  // namespace

void run_op(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    if (is_series_opcode(in.opcode)) {
        run_series_op(Z, base, in);
        return;
    }
    if (is_arith_opcode(in.opcode)) {
        run_arith(Z, base, in);
    } else if (in.opcode == MAKE && base[in.op2].datatype == DT_DATATYPE &&
               (base[in.op2].w0.half.low == DT_FUNCTION || base[in.op2].w0.half.low == DT_OPERATOR)) {
        make_value(Z, base, in);
    } else if (is_value_opcode(in.opcode)) {
        run_value_op(Z, base, in);
    } else if (is_series_opcode(in.opcode)) {
        run_series_op(Z, base, in);
    } else if (in.opcode == PRIN) {
        op_prin(Z, base, in);
    } else if (in.opcode == PRINT) {
        op_print(Z, base, in);
    } else if (in.opcode == DISASM) {
        op_disasm(Z, base, in);
    } else if (in.opcode == LOAD) {
        op_load_library(Z, base, in);
    } else if (is_port_opcode(in.opcode)) {
        run_port_op(Z, base, in);
    } else if (is_system_opcode(in.opcode)) {
        run_system_op(Z, base, in);
    } else if (is_task_opcode(in.opcode)) {
        run_task_op(Z, base, in);
    }
}

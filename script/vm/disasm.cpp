/*
 * Turns compiled VM instructions into fixed-column text and prints them as a listing. op_disasm
 * finds the block behind its argument and hands that block's code buffer to disasm, which has
 * instruction_text build one line per instruction until a closing opcode or the count stops it.
 * The flags in z_opcodes decide which operands a line shows and whether a constant takes the place
 * of the later columns. A hidden op1 or op2 still fills its width with blanks, so the columns line
 * up.
 */
#include "script/vm/disasm.h"

#include <cstdio>
#include <cstring>

#include "script/core/block.h"
#include "script/core/error.h"
#include "script/core/function.h"
#include "script/core/print.h"
#include "script/core/print_detail.h"
#include "script/core/words.h"
#include "script/vm/state.h"

using text_detail::append_format;

namespace {

// A real in `format`, with ".0" added when the text has neither a point nor
// an exponent and does not begin with "inf", "-inf" or "nan".
void append_real(std::string& out, const char* format, int64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    char text[64];
    std::snprintf(text, sizeof text, format, d);
    out += text;
    const bool special = std::strncmp(text, "inf", 3) == 0 || std::strncmp(text, "-inf", 4) == 0 ||
                         std::strncmp(text, "nan", 3) == 0;
    // Keeps a real distinguishable from an integer: 3 prints as 3.0, while 2.5 and 1e+20 stay as
    // they are.
    if (!special && !std::strchr(text, '.') && !std::strchr(text, 'e'))
        out += ".0";
}

void append_constant(std::string& out, const vm_instruction& in)
{
    switch (in.datatype) {
    case DT_UNSET:
        out += "unset!";
        break;
    case DT_INTEGER:
        append_format(out, "%lld", static_cast<long long>(in.op2));
        break;
    case DT_REAL:
    case DT_PERCENT:
        append_real(out, "%.15g", in.op2);
        break;
    case DT_COMPLEX:
        append_real(out, "%.15g", in.op2);
        append_real(out, "%+.15g", in.op3);
        out += "i";
        break;
    // The tuple accessors work on a cell, so the two operands are put back into one as its two
    // words.
    case DT_TUPLE: {
        tvalue t{};
        t.w0.integer = in.op2;
        t.w1.integer = in.op3;
        append_format(out, "%d", tuple_part(&t, 0));
        for (int i = 1; i < tuple_count(&t); i++)
            append_format(out, ".%d", tuple_part(&t, i));
        break;
    }
    default:
        append_format(out, "%llX", static_cast<unsigned long long>(in.op2));
        break;
    }
}

// An operand as a signed 32-bit number: one space after a negative one,
// padded to 17 columns otherwise.
void append_signed(std::string& out, int64_t operand)
{
    // The sign test uses all 64 bits, but the number printed is the low 32. Either format fills 17
    // columns, since a 32-bit number takes at most 11 characters.
    const int32_t low = static_cast<int32_t>(operand);
    if (operand < 0)
        append_format(out, "%-16d ", low);
    else
        append_format(out, "%-17d", low);
}

bool ends_listing(uint16_t opcode)
{
    return opcode == END_EXECUTE || opcode == END || opcode == RETURN || opcode == EXIT;
}

}  // namespace

void instruction_text(const interpreter_state* Z, const vm_instruction& in, int32_t n, std::string& out)
{
    const unsigned long long op1 = static_cast<unsigned long long>(in.op1);
    const unsigned long long op2 = static_cast<unsigned long long>(in.op2);
    const unsigned long long op3 = static_cast<unsigned long long>(in.op3);
    // Checked before z_opcodes is indexed; an opcode outside the table shows its number and its
    // raw operands in hex.
    if (in.opcode >= OPCODE_COUNT) {
        append_format(out, "%4d ?? %-13d ", n, in.opcode);
        append_format(out, "%-16llX %-16llX %-16llX", op1, op2, op3);
        return;
    }
    const opcode_info& info = z_opcodes[in.opcode];
    append_format(out, "%4d %-16s ", n, info.name);
    if (!(info.flags & SHOWS_OP1))
        out.append(17, ' ');
    else if (in.opcode == SET_LOCAL || in.opcode == SET_TVALUE)
        append_format(out, "%-16llX ", op1);
    else
        append_format(out, "%-16d ", static_cast<int32_t>(in.op1));
    // A constant ends the line: neither op3 nor the function name follows it.
    if (info.flags & SHOWS_CONSTANT) {
        append_constant(out, in);
        return;
    }
    if (!(info.flags & SHOWS_OP2))
        out.append(17, ' ');
    else if (in.opcode == GET_TVALUE)
        append_format(out, "%-16llX ", op2);
    else
        append_signed(out, in.op2);
    const function_record* f = Z ? Z->P : nullptr;
    const char* name = f && f->name >= 0 ? symbol_text(Z, static_cast<uint32_t>(f->name)) : nullptr;
    if (info.flags & SHOWS_OP3) {
        if (in.opcode == SET_REG || in.opcode == SET_LOCAL)
            append_format(out, "%-16llX ", op3);
        else
            append_signed(out, in.op3);
        if (name)
            out += name;
    } else if (name) {
        out.append(17, ' ');
        out += name;
    }
}

void disasm(const interpreter_state* Z, const vm_instruction* code, int64_t count)
{
    std::string line;
    // The test for index 0 prints the first instruction even for a count of 0, so the caller must
    // have at least one.
    for (int64_t i = 0; i == 0 || i < count; i++) {
        line.clear();
        instruction_text(Z, code[i], static_cast<int32_t>(i), line);
        line += "\r\n";
        console_write(line);
        std::fflush(stdout);
        if (ends_listing(code[i].opcode))
            break;
    }
}

void op_disasm(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* v = &base[in.op1];
    const block_instance* b = nullptr;
    const char* what = "block";
    if (v->datatype == DT_BLOCK) {
        b = block_of(v);
    } else if (v->datatype == DT_FUNCTION || v->datatype == DT_OPERATOR) {
        const function_record* f = function_of(v);
        if (!f->body)
            cannot_disasm(Z);
        b = f->body;
        what = v->datatype == DT_FUNCTION ? "function" : "operator";
    } else {
        invalid_argument(Z, v);
    }
    // A block whose code was forgotten may still own a buffer, so last_instruction is tested as
    // well.
    if (!b->code || b->last_instruction < 0)
        no_compilation(Z, what);
    // The count is what the buffer has room for, not what is in use; the listing normally stops
    // earlier, at the opcode that closes the code.
    disasm(Z, b->code, b->code_size / static_cast<int64_t>(sizeof(vm_instruction)));
    *v = make_unset();
}

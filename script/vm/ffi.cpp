/*
 * Lets scripts call C functions, and C call script functions, through libffi. make_routine parses
 * a spec into a record with a prepared call interface, argument buffers and a result buffer;
 * call_routine fills the buffers from cells, makes the call and turns the result into a cell.
 * make_callback wraps a script function in a libffi closure, whose calls arrive in run_callback. A
 * jump must not unwind through C frames, so run_callback parks it in the thread's pending_failure
 * and call_routine raises it after ffi_call returns. Both makers journal their record before
 * filling it in.
 */
#include "script/vm/ffi.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/format.h"
#include "script/core/function.h"
#include "script/core/handle.h"
#include "script/core/jump.h"
#include "script/core/make.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/struct.h"
#include "script/core/vector.h"
#include "script/core/words.h"
#include "script/vm/arith.h"
#include "script/vm/capi.h"
#include "script/vm/ops.h"
#include "script/vm/state.h"

namespace {

constexpr uint64_t bit(unsigned dt) { return type_bit(dt); }

constexpr uint64_t POINTER_DATATYPES = bit(DT_STRING) | bit(DT_BINARY) | bit(DT_FILE) | bit(DT_VECTOR) |
                                       bit(DT_STRUCT) | bit(DT_HANDLE);

// --- C types ----------------------------------------------------------------

ffi_type* ffi_type_of(int code)
{
    // The addresses returned matter, not only the contents: convert_argument, integer_result and
    // real_result recognise a type by comparing pointers with these same objects. A code of 0
    // would come out as a pointer, so callers reject it first.
    switch (code) {
    case c_float:
        return &ffi_type_float;
    case c_double:
        return &ffi_type_double;
    case c_uint8:
        return &ffi_type_uint8;
    case c_sint8:
        return &ffi_type_sint8;
    case c_uint16:
        return &ffi_type_uint16;
    case c_sint16:
        return &ffi_type_sint16;
    case c_uint32:
        return &ffi_type_uint32;
    case c_sint32:
        return &ffi_type_sint32;
    case c_uint64:
        return &ffi_type_uint64;
    case c_sint64:
        return &ffi_type_sint64;
    default:
        return &ffi_type_pointer;
    }
}

// The datatypes an argument of a C type may be declared with.
uint64_t declarable(int code)
{
    switch (code) {
    case c_uint8:
    case c_sint8:
        return bit(DT_INTEGER) | bit(DT_CHAR);
    case c_float:
    case c_double:
        return bit(DT_INTEGER) | bit(DT_REAL) | bit(DT_COMPLEX);
    case c_pointer:
        return POINTER_DATATYPES;
    default:
        return bit(DT_INTEGER);
    }
}

bool word_is(const interpreter_state* Z, const tvalue* word, const char* text)
{
    const size_t n = std::strlen(text);
    return (word->datatype == DT_WORD) && word_length(word) == n &&
           std::memcmp(symbol_text(Z, word_canonical(word)), text, n) == 0;
}

const tvalue* cells_of(const tvalue* block, int32_t* n)
{
    const block_instance* b = block_of(block);
    *n = block_length(block);
    return b->cells + b->head + cell_position(block);
}

bool is_text(const tvalue* v) { return v->datatype == DT_STRING || v->datatype == DT_LIT_STRING; }

// The value a word has in the context of the block it was found in.
const tvalue* bound_value(interpreter_state* Z, const tvalue* block, const tvalue* word)
{
    context_record* found = nullptr;
    minmap_entry* e = find_word(Z, block_of(block)->context, word_canonical(word), &found);
    if (!e || e->value.datatype == DT_UNSET)
        no_value(Z, symbol_text(Z, word_spelling(word)));
    return &e->value;
}

// A datatype! value, or a word bound to one; 0 when `v` is neither.
unsigned declared_datatype(interpreter_state* Z, const tvalue* block, const tvalue* v)
{
    if (v->datatype == DT_DATATYPE)
        return static_cast<unsigned>(v->w0.half.low);
    if (v->datatype != DT_WORD)
        return 0;
    const tvalue* d = bound_value(Z, block, v);
    if (d->datatype != DT_DATATYPE)
        invalid_argument(Z, v);
    return static_cast<unsigned>(d->w0.half.low);
}

// A result datatype: a datatype! value or a word spelled as a datatype name.
unsigned result_datatype_of(const interpreter_state* Z, const tvalue* v)
{
    // Unlike declared_datatype this looks nothing up: a word counts by its name alone.
    // DATATYPE_COUNT stands for no match.
    if (v->datatype == DT_DATATYPE)
        return static_cast<unsigned>(v->w0.half.low);
    if (v->datatype == DT_WORD)
        for (unsigned dt = 0; dt < DATATYPE_COUNT; dt++)
            if (word_is(Z, v, dt_name(dt)))
                return dt;
    return DATATYPE_COUNT;
}

bool result_datatype_fits(unsigned dt, unsigned result_class)
{
    switch (dt) {
    case DT_NONE:
    case DT_UNSET:
        return true;
    case DT_LOGIC:
    case DT_CHAR:
        return result_class == RESULT_INTEGER || result_class == RESULT_CHAR;
    case DT_INTEGER:
    case DT_REAL:
    case DT_COMPLEX:
        return result_class == RESULT_INTEGER || result_class == RESULT_REAL || result_class == RESULT_CHAR;
    case DT_STRING:
    case DT_BINARY:
    case DT_FILE:
    case DT_HANDLE:
        return result_class == RESULT_POINTER;
    default:
        // struct! among them: no struct can be made from a bare pointer.
        return false;
    }
}

uint16_t default_result_datatype(unsigned result_class)
{
    // A pointer defaults to string!, so unless a typechecked spec says otherwise, result_value
    // reads it as NUL-terminated text; declaring handle! is what keeps the address itself.
    switch (result_class) {
    case RESULT_INTEGER:
        return DT_INTEGER;
    case RESULT_REAL:
        return DT_REAL;
    case RESULT_CHAR:
        return DT_CHAR;
    case RESULT_POINTER:
        return DT_STRING;
    default:
        return DT_UNSET;
    }
}

// --- making a routine ---------------------------------------------------------

struct routine_parser {
    interpreter_state* Z;
    routine_record* r;
    const tvalue* spec;  // the original, for the messages
    tvalue copy;

    [[noreturn]] void bad() { invalid_routine_definition(Z, spec); }

    // Must run before arguments and result, which both branch on r->typecheck. An empty block is
    // accepted and leaves it off.
    void attributes(const tvalue* block)
    {
        int32_t n;
        const tvalue* cells = cells_of(block, &n);
        for (int32_t i = 0; i < n; i++) {
            if (!word_is(Z, &cells[i], "typecheck"))
                bad();
            r->typecheck = 1;
        }
    }

    // The library may be given as a value or as a word bound to one. A library without a handle is
    // reported like a missing function. The name is copied into a std::string because find_routine
    // is given a C string.
    void* library_function(const tvalue* library, const tvalue* name)
    {
        const tvalue* lib = library;
        if (library->datatype == DT_WORD) {
            lib = bound_value(Z, &copy, library);
            if (lib->datatype != DT_LIBRARY)
                invalid_argument(Z, library);
        } else if (library->datatype != DT_LIBRARY) {
            bad();
        }
        if (name->datatype != DT_STRING)
            bad();
        const std::string text(string_at(name), static_cast<size_t>(string_length(name)));
        void* handle = library_of(lib)->handle;
        void* f = handle ? find_routine(handle, text.c_str()) : nullptr;
        if (!f)
            cannot_find(Z, text.c_str());
        return f;
    }

    // Each argument is an optional name, a block for its datatype, a C type word and an optional
    // comment. The blocks are counted first to size the arrays, then a second walk reads the
    // cells. In x [integer!] T "note" [real!] U, with T and U as C type words, the count is 2; the
    // first round takes cells 0 to 3 and the second takes cells 4 and 5.
    void arguments(const tvalue* block)
    {
        int32_t n;
        const tvalue* cells = cells_of(block, &n);
        int64_t count = 0;
        for (int32_t i = 0; i < n; i++)
            if (cells[i].datatype == DT_BLOCK)
                count++;
        if (count > ARGUMENT_LIMIT || (count == 0 && n > 0))
            bad();
        r->buffers = static_cast<uint64_t*>(z_calloc_(Z, static_cast<uint64_t>(count) * 8));
        r->values = static_cast<void**>(z_calloc_(Z, static_cast<uint64_t>(count) * sizeof(void*)));
        r->types = static_cast<ffi_type**>(z_calloc_(Z, static_cast<uint64_t>(count) * sizeof(ffi_type*)));
        if (r->typecheck)
            r->datatypes = static_cast<uint32_t*>(z_calloc_(Z, static_cast<uint64_t>(count) * sizeof(uint32_t)));
        r->count = static_cast<uint8_t>(count);
        int32_t i = 0;
        for (int64_t k = 0; k < count; k++) {
            // libffi takes an array of pointers to the arguments. They are set once here; a call
            // just rewrites the 8-byte buffers they point at.
            r->values[k] = &r->buffers[k];
            if (i < n && cells[i].datatype == DT_WORD)
                i++;  // the argument's name
            if (i >= n || cells[i].datatype != DT_BLOCK)
                invalid_argument(Z, i < n ? &cells[i] : block);
            const tvalue* declared = &cells[i++];
            if (i >= n || cells[i].datatype != DT_WORD)
                invalid_argument(Z, block);
            const tvalue* type_word = &cells[i++];
            // The word pointer-adr is handled here as a pointer type of its own. Under typecheck
            // it must be declared handle! and passes the handle's address field, whereas a plain
            // pointer declared handle! passes the handle's pointer field.
            const bool address = word_is(Z, type_word, "pointer-adr");
            const int code = address ? c_pointer : c_type_of_word(Z, type_word, false);
            if (code == 0)
                invalid_argument(Z, block);
            r->types[k] = ffi_type_of(code);
            int32_t m;
            const tvalue* inside = cells_of(declared, &m);
            if (r->typecheck) {
                if (m != 1)
                    bad();
                const unsigned dt = declared_datatype(Z, declared, &inside[0]);
                const uint64_t allowed = address ? bit(DT_HANDLE) : declarable(code);
                if (dt == 0 || !(allowed & bit(dt)))
                    bad();
                r->datatypes[k] = dt;
                // The integer type steers convert_argument past its pointer branch to the code
                // that reads the handle's pointer field. It also means none! is refused for such
                // an argument, since that exception asks for ffi_type_pointer.
                if (code == c_pointer && !address && dt == DT_HANDLE)
                    r->types[k] = &ffi_type_uint64;  // the handle's pointer itself
            } else if (m > 1) {
                bad();
            }
            if (i < n && is_text(&cells[i]))
                i++;
        }
    }

    void result(const tvalue* cells, int32_t i, int32_t n)
    {
        const tvalue* word = &cells[i];
        if (word_is(Z, word, "void")) {
            r->result_type = &ffi_type_void;
            r->result_class = RESULT_VOID;
        } else {
            const int code = word->datatype == DT_WORD ? c_type_of_word(Z, word, false) : 0;
            if (code == 0)
                invalid_argument(Z, word);
            r->result_type = ffi_type_of(code);
            r->result_class = static_cast<uint16_t>(c_result_class_of_word(Z, word));
        }
        r->result_datatype = default_result_datatype(r->result_class);
        if (r->typecheck && i + 1 < n) {
            const tvalue* v = &cells[i + 1];
            const unsigned dt = result_datatype_of(Z, v);
            if (dt >= DATATYPE_COUNT || !result_datatype_fits(dt, r->result_class))
                invalid_argument(Z, v);
            r->result_datatype = static_cast<uint16_t>(dt);
        }
    }

    // The order is fixed: optional text, optional attributes block, library, function name,
    // optional arguments block, then the result word and its datatype. The attributes come before
    // the parts they affect because they switch typecheck on.
    void parse()
    {
        int32_t n;
        const tvalue* cells = cells_of(&copy, &n);
        int32_t i = 0;
        if (i < n && is_text(&cells[i]))
            i++;
        if (i < n && cells[i].datatype == DT_BLOCK)
            attributes(&cells[i++]);
        if (i + 1 >= n)
            bad();
        r->function = library_function(&cells[i], &cells[i + 1]);
        i += 2;
        // A spec that ends after the name or the arguments describes a void function. With
        // typecheck on, the last check below insists that the result is written out, even when it
        // is void.
        r->result_type = &ffi_type_void;
        r->result_class = RESULT_VOID;
        r->result_datatype = DT_UNSET;
        if (i < n && cells[i].datatype == DT_BLOCK)
            arguments(&cells[i++]);
        if (i < n)
            result(cells, i, n);
        else if (r->typecheck)
            bad();
    }
};

// --- calling ------------------------------------------------------------------

// A jump that ended a callback while the innermost foreign call runs on
// this thread: its code and the value it carries (the error! of an error),
// or an exception of another kind. Until it is raised, after the foreign
// call has returned, the callbacks do nothing.
struct callback_failure {
    int code = 0;
    tvalue value{};
    std::exception_ptr other;
    bool set() const { return code != 0 || other; }
};
thread_local callback_failure pending_failure;
thread_local int foreign_depth = 0;

// For strings, vectors and structs this gives the address of the value's own storage, not of a
// copy: what C writes there changes the script value, and the address is good only as long as the
// value keeps that storage. none! becomes a null pointer.
void* pointer_argument(interpreter_state* Z, const tvalue* a)
{
    switch (a->datatype) {
    case DT_NONE:
        return nullptr;
    case DT_STRING:
    case DT_BINARY:
    case DT_FILE:
        return string_at(a);
    case DT_VECTOR:
        return vector_of(a)->data;
    case DT_STRUCT:
        return struct_of(a)->memory;
    case DT_HANDLE:
        return handle_of(a)->address;
    case DT_CALLBACK:
        // Only a routine without typecheck takes one: its C entry point.
        return callback_of(a)->code;
    default:
        invalid_argument(Z, a);
    }
}

void convert_argument(interpreter_state* Z, const routine_record* r, int k, const tvalue* a)
{
    ffi_type* type = r->types[k];
    void* buffer = r->values[k];
    if (r->typecheck) {
        // A checked pointer also takes none!, the way to pass null; otherwise the datatype must
        // match the declared one exactly.
        const bool none_pointer = a->datatype == DT_NONE && type == &ffi_type_pointer;
        if (a->datatype != r->datatypes[k] && !none_pointer)
            invalid_argument(Z, a);
    }
    // With typecheck an integer 3 arrives as 3.0. Without it the first word of the cell is taken
    // as a real as it stands, whatever the datatype.
    if (type == &ffi_type_float || type == &ffi_type_double) {
        double d = a->w0.real;
        if (r->typecheck && a->datatype == DT_INTEGER)
            d = static_cast<double>(a->w0.integer);
        if (type == &ffi_type_float) {
            // An integer goes to float in one step, since going through double could round twice:
            // 2^60 + 2^36 + 1 gives 2^60 + 2^37 directly, but a double loses the 1 and the tie
            // then rounds to 2^60.
            const float f = r->typecheck && a->datatype == DT_INTEGER ? static_cast<float>(a->w0.integer)
                                                                       : static_cast<float>(d);
            std::memcpy(buffer, &f, sizeof f);
        } else {
            std::memcpy(buffer, &d, sizeof d);
        }
        return;
    }
    if (type == &ffi_type_pointer) {
        void* p = pointer_argument(Z, a);
        std::memcpy(buffer, &p, sizeof p);
        return;
    }
    // Integers, chars and handles declared for a plain pointer end here. The first type->size
    // bytes are copied, which cuts a value to the width of its C type: on a little-endian machine
    // 300 passed as uint8 becomes 44.
    uint64_t bits = a->w0.bits;
    if (r->typecheck && r->datatypes[k] == DT_HANDLE)
        bits = reinterpret_cast<uintptr_t>(handle_of(a)->pointer);
    std::memcpy(buffer, &bits, type->size);
}

// The C integer result, read by the size and signedness of its type.
int64_t integer_result(const routine_record* r)
{
    // Reads just the type's own width from the front of the buffer, then widens it by its
    // signedness: a byte of 0xFF is 255 as uint8 and -1 as sint8.
    const void* p = r->result;
    const ffi_type* t = r->result_type;
    if (t == &ffi_type_uint8)
        return *static_cast<const uint8_t*>(p);
    if (t == &ffi_type_sint8)
        return *static_cast<const int8_t*>(p);
    if (t == &ffi_type_uint16)
        return *static_cast<const uint16_t*>(p);
    if (t == &ffi_type_sint16)
        return *static_cast<const int16_t*>(p);
    if (t == &ffi_type_uint32)
        return *static_cast<const uint32_t*>(p);
    if (t == &ffi_type_sint32)
        return *static_cast<const int32_t*>(p);
    // Both 64-bit types end here, so a uint64 above 2^63 - 1 comes out negative.
    return *static_cast<const int64_t*>(p);
}

double real_result(const routine_record* r)
{
    if (r->result_type == &ffi_type_float) {
        float f;
        std::memcpy(&f, r->result, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, r->result, sizeof d);
    return d;
}

tvalue number_cell(unsigned dt, int64_t i, double d, bool is_real)
{
    // is_real says which of i and d holds the number. A char uses i alone, which is enough because
    // result_datatype_fits refuses char! for a real result.
    tvalue v{};
    v.datatype = static_cast<uint16_t>(dt);
    switch (dt) {
    case DT_LOGIC:
        v.w0.half.low = is_real ? d != 0 : i != 0;
        break;
    case DT_INTEGER:
        v.w0.integer = is_real ? truncate_to_int64(d) : i;
        break;
    case DT_REAL:
    case DT_COMPLEX:
        v.w0.real = is_real ? d : static_cast<double>(i);
        v.w1.real = 0;
        break;
    case DT_CHAR:
        v.w0.half.low = static_cast<int32_t>(static_cast<uint8_t>(i));
        break;
    default:
        break;
    }
    return v;
}

// The C text a pointer result points at, as a new journalled series; a
// null pointer gives an empty one.
tvalue text_result(interpreter_state* Z, const char* text, uint16_t dt)
{
    // The text is copied up to its first NUL, for binary! as well, and the C memory is left to
    // whoever owns it. The series header gets the same datatype as the cell.
    string_instance* s = make_string(Z, text ? text : "", text ? static_cast<int64_t>(std::strlen(text)) : 0);
    s->header.datatype = dt;
    enter_new(Z, &s->header);
    return string_value(s, dt);
}

tvalue result_value(interpreter_state* Z, const routine_record* r)
{
    const unsigned dt = r->result_datatype;
    // A void call gives unset! even where the spec declared none!; otherwise a declared none! or
    // unset! takes the place of the C result.
    if (dt == DT_NONE || dt == DT_UNSET || r->result_class == RESULT_VOID) {
        tvalue v{};
        v.datatype = static_cast<uint16_t>(r->result_class == RESULT_VOID ? unsigned{DT_UNSET} : dt);
        return v;
    }
    switch (r->result_class) {
    case RESULT_INTEGER:
        // Without typecheck all 8 bytes are taken whatever the C type, relying on libffi to widen
        // an integer result narrower than a register.
        if (!r->typecheck) {
            tvalue v{};
            std::memcpy(&v.w0.integer, r->result, 8);
            v.datatype = DT_INTEGER;
            return v;
        }
        return number_cell(dt, integer_result(r), 0, false);
    case RESULT_REAL:
        return number_cell(dt, 0, real_result(r), true);
    case RESULT_CHAR:
        return number_cell(dt, *static_cast<const uint8_t*>(r->result), 0, false);
    default: {
        void* p;
        std::memcpy(&p, r->result, sizeof p);
        // The address goes into the handle's pointer field, the one a plain pointer argument
        // declared handle! passes on, so a handle from one routine can go to another as it is.
        if (dt == DT_HANDLE) {
            handle_record* h = make_handle(Z);
            enter_new(Z, &h->header);
            h->pointer = p;
            return handle_value(h);
        }
        return text_result(Z, static_cast<const char*>(p), static_cast<uint16_t>(dt));
    }
    }
}

// --- callbacks ------------------------------------------------------------------

// libffi calls this when foreign code calls a callback's entry point. It
// never lets a jump leave: an error is kept and raised once the foreign
// call has returned.
void run_callback(ffi_cif*, void*, void** args, void* user)
{
    auto* d = static_cast<callback_data*>(user);
    interpreter_state* Z = d->Z;
    if (pending_failure.set())
        return;
    // The host call's frame starts above the running frame's registers; a
    // jump leaves its value in that frame's first register.
    const tvalue* carried = Z->base + Z->top + 1;
    int code = JUMP_NORMAL;
    try {
        // The struct was made from the same argument block as the C types, so its fields and args
        // run in the same order. The struct belongs to the callback, and each call writes over the
        // values of the one before.
        if (d->arguments.datatype == DT_STRUCT) {
            const struct_instance* s = struct_of(&d->arguments);
            int i = 0;
            for (const struct_field& f : struct_fields(Z, s))
                std::memcpy(static_cast<uint8_t*>(s->memory) + f.offset, args[i++],
                            static_cast<size_t>(c_type_size(f.type)));
        }
        Z->G->tick = 0;
        Z->G->ticks_left = 0;
        // The function gets the struct, or none!, as its first value and none! for the rest, and
        // is itself pushed last: with a count of 3 the pushes are struct, none!, none!, function.
        const int P = static_cast<int>(function_of(&d->function)->descriptor_count);
        zarn_begin(Z);
        zarn_push_value(Z, &d->arguments);
        if (P > 1)
            zarn_load_none(Z, P - 1);
        zarn_push_value(Z, &d->function);
        zarn_do(Z, P);
        code = zarn_end(Z);
    } catch (const zarn_jump& j) {
        code = j.code;
    } catch (...) {
        // Outside any routine call nobody could raise it: it is dropped.
        if (foreign_depth > 0)
            pending_failure.other = std::current_exception();
        return;
    }
    if (code != JUMP_NORMAL && foreign_depth > 0) {
        pending_failure.code = code;
        pending_failure.value = *carried;
    }
}

// Reads a callback's argument block twice: count sizes the array and types fills it. Both step
// through the cells with pair, so they agree on where each argument ends, and types writes exactly
// as many entries as were counted.
struct callback_parser {
    interpreter_state* Z;
    const tvalue* spec;

    // The C type of a pair, or raises; `i` moves past the pair and its
    // comment.
    int pair(const tvalue* cells, int32_t n, int32_t& i)
    {
        if (cells[i].datatype != DT_WORD)
            invalid_struct_definition(Z, spec);
        // The type may come first or second in the pair, with the other word as the name. If both
        // are type words the first wins.
        int type = c_type_of_word(Z, &cells[i], false);
        if (i + 1 >= n || cells[i + 1].datatype != DT_WORD)
            invalid_struct_definition(Z, spec);
        if (type == 0) {
            type = c_type_of_word(Z, &cells[i + 1], false);
            if (type == 0)
                invalid_argument(Z, &cells[i + 1]);
        }
        i += 2;
        if (i < n && is_text(&cells[i]))
            i++;
        return type;
    }

    int count(const tvalue* block)
    {
        int32_t n;
        const tvalue* cells = cells_of(block, &n);
        int32_t i = (n > 0 && is_text(&cells[0])) ? 1 : 0;
        int count = 0;
        while (i < n) {
            pair(cells, n, i);
            count++;
        }
        // An empty block means a callback without arguments; a block holding just a comment is
        // refused.
        if ((n > 0 && count == 0) || count > static_cast<int>(ARGUMENT_LIMIT))
            invalid_routine_definition(Z, spec);
        return count;
    }

    void types(const tvalue* block, ffi_type** out)
    {
        int32_t n;
        const tvalue* cells = cells_of(block, &n);
        int32_t i = (n > 0 && is_text(&cells[0])) ? 1 : 0;
        for (int k = 0; i < n; k++)
            out[k] = ffi_type_of(pair(cells, n, i));
    }
};

tvalue make_foreign(interpreter_state* Z, unsigned target, const tvalue* spec)
{
    if (spec->datatype != DT_BLOCK)
        invalid_argument(Z, spec);
    if (target == DT_ROUTINE) {
        // Seven cells is the fullest spec parse reads: text, attributes, library, name, arguments,
        // result word and result datatype. The least is library and name with one more cell.
        const int32_t n = block_length(spec);
        if (n < 3 || n > 7)
            cannot_make(Z, DT_ROUTINE, spec);
        return record_value(make_routine(Z, spec), DT_ROUTINE);
    }
    return record_value(make_callback(Z, spec), DT_CALLBACK);
}

// The constructor runs during static initialisation and puts make_foreign into make_foreign_hook,
// the pointer through which it is reached from outside.
struct foreign_make_installer {
    foreign_make_installer() { make_foreign_hook = make_foreign; }
} install_foreign_make;

}  // namespace

// Returns null when the library cannot be opened, with the record already closed. A record that is
// returned is not journalled yet: the caller has to pass it to enter_new, as op_load_library does.
library_record* load_library(interpreter_state* Z, const char* path)
{
    auto* l = static_cast<library_record*>(z_calloc_(Z, sizeof(library_record)));
    init_header(&l->header, DT_LIBRARY, running_task_id(Z));
    l->handle = open_library(path);
    if (!l->handle) {
        close_library_record(Z, l);
        return nullptr;
    }
    return l;
}

routine_record* make_routine(interpreter_state* Z, const tvalue* spec)
{
    // The record is journalled first: an error part-way leaves it, with
    // whatever it holds, to the recycle.
    auto* r = static_cast<routine_record*>(z_calloc_(Z, sizeof(routine_record)));
    init_header(&r->header, DT_ROUTINE, running_task_id(Z));
    enter_new(Z, &r->header);
    r->cif = static_cast<ffi_cif*>(z_calloc_(Z, sizeof(ffi_cif)));
    // Eight bytes hold the widest result a spec can name: a double, a 64-bit integer or a pointer.
    r->result = z_calloc_(Z, 8);
    block_instance* copy = copy_block(Z, spec, INT32_MAX, true);
    const tvalue copy_value = block_value(copy, DT_BLOCK);
    retain_value(Z, &copy_value);
    r->spec = copy;

    routine_parser p{Z, r, spec, copy_value};
    p.parse();
    // libffi keeps the pointer to r->types in the cif, so the array must live as long as the
    // routine can be called.
    if (ffi_prep_cif(r->cif, FFI_DEFAULT_ABI, r->count, r->result_type, r->types) != FFI_OK) {
        std::printf("**** ffi_prep_cif != FFI_OK ****\n");
        cannot_make(Z, DT_ROUTINE, spec);
    }
    return r;
}

void call_routine(interpreter_state* Z, const routine_record* routine, const tvalue* arguments, tvalue* result)
{
    // Conversion can raise, so it is finished before any of the state below is touched.
    for (int k = 0; k < routine->count; k++)
        convert_argument(Z, routine, k, &arguments[k]);
    // Calls nest: a callback of routine A may call routine B. A failure in a callback of B is
    // raised when B returns, inside A's callback, where run_callback catches it and parks it again
    // for A.
    const callback_failure outer = pending_failure;
    pending_failure = callback_failure{};
    foreign_depth++;
    ffi_call(routine->cif, FFI_FN(routine->function), routine->result, routine->values);
    foreign_depth--;
    const callback_failure raised = pending_failure;
    // The depth and the outer failure are back in place before anything is raised, since a throw
    // skips the rest of the function.
    pending_failure = outer;
    if (raised.other)
        std::rethrow_exception(raised.other);
    if (raised.code) {
        // Raised here as if by the routine: the value goes into the first
        // register of the running frame, as an error's does.
        Z->base[0] = raised.value;
        throw_error(Z, raised.code);
    }
    const tvalue v = result_value(Z, routine);
    // Copied field by field so that the register keeps its flags. The result cell may be the first
    // argument's, as do_other passes it, because the arguments have been read by now.
    result->w0 = v.w0;
    result->w1 = v.w1;
    result->datatype = v.datatype;
}

callback_record* make_callback(interpreter_state* Z, const tvalue* spec)
{
    int32_t n;
    const tvalue* cells = cells_of(spec, &n);
    if (n < 2 || cells[0].datatype != DT_BLOCK)
        cannot_make(Z, DT_CALLBACK, spec);
    const tvalue function_spec = cells[0];
    const tvalue body = cells[1];

    auto* c = static_cast<callback_record*>(z_calloc_(Z, sizeof(callback_record)));
    init_header(&c->header, DT_CALLBACK, running_task_id(Z));
    enter_new(Z, &c->header);
    block_instance* copy = copy_block(Z, &function_spec, INT32_MAX, true);
    const tvalue copy_value = block_value(copy, DT_BLOCK);
    retain_value(Z, &copy_value);
    c->spec = copy;
    // Fixed as void: whatever the script function returns, C gets nothing back.
    c->return_type = &ffi_type_void;

    // The argument block: the block after the function spec's first word.
    int32_t m;
    const tvalue* f = cells_of(&copy_value, &m);
    int32_t i = (m > 0 && is_text(&f[0])) ? 1 : 0;
    const tvalue* argument_block = nullptr;
    // Anything but a word followed by a block, after an optional text, makes a callback without
    // arguments, whose function is given none! in place of a struct.
    if (i + 1 < m && f[i].datatype == DT_WORD && f[i + 1].datatype == DT_BLOCK)
        argument_block = &f[i + 1];

    callback_parser p{Z, spec};
    if (argument_block) {
        const int count = p.count(argument_block);
        c->types = static_cast<ffi_type**>(z_calloc_(Z, static_cast<uint64_t>(count) * sizeof(ffi_type*)));
        c->count = static_cast<uint8_t>(count);
        p.types(argument_block, c->types);
    }
    // Whatever the record holds is in place as soon as it is made, so that
    // an error part-way leaves nothing behind when the record is recycled.
    c->data = static_cast<callback_data*>(z_calloc_(Z, sizeof(callback_data)));
    c->data->Z = Z;
    // Placeholders, so that both cells are valid values if a raise comes before the real ones are
    // stored.
    c->data->arguments = make_none();
    c->data->function = make_none();
    if (argument_block) {
        // make_struct is given a block whose first cell is the field list, so the argument block
        // is wrapped in one. The struct it makes is where run_callback copies the C arguments.
        block_instance* holder = make_block(Z, 1);
        enter_new(Z, &holder->header);
        append_block(Z, holder, argument_block);
        const tvalue holder_value = block_value(holder);
        const tvalue arguments = struct_value(make_struct(Z, &holder_value));
        retain_value(Z, &arguments);
        c->data->arguments = arguments;
    }
    c->cif = static_cast<ffi_cif*>(z_calloc_(Z, sizeof(ffi_cif)));
    if (ffi_prep_cif(c->cif, FFI_DEFAULT_ABI, c->count, c->return_type, c->types) != FFI_OK) {
        std::printf("**** ffi_prep_cif != FFI_OK ****\n");
        cannot_make(Z, DT_CALLBACK, spec);
    }
    // libffi gives two addresses: the closure to write through and, in c->code, the entry point
    // for C to call. They may differ, so ffi_prep_closure_loc needs both.
    c->closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &c->code));
    if (!c->closure)
        throw_error(Z, JUMP_NO_MEMORY);
    const tvalue fn = function_value(make_func(Z, &function_spec, &body, 0));
    retain_value(Z, &fn);
    c->data->function = fn;
    // Comes last, when the data already holds the function and any struct: from here on the entry
    // point can be called.
    if (ffi_prep_closure_loc(c->closure, c->cif, run_callback, c->data, c->code) != FFI_OK) {
        std::printf("**** ffi_prep_closure_loc != FFI_OK ****\n");
        cannot_make(Z, DT_CALLBACK, spec);
    }
    return c;
}

void op_load_library(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* out = &base[in.op1];
    const tvalue* source = &base[in.op2];
    if (source->datatype != DT_FILE)
        invalid_argument(Z, source);
    const std::string path(string_at(source), static_cast<size_t>(string_length(source)));
    library_record* l = load_library(Z, path.c_str());
    if (!l)
        cannot_open(Z, path.c_str());
    enter_new(Z, &l->header);
    // The assignment replaces the whole cell, so the register's own flags are saved and put back.
    const uint16_t flags = out->flags;
    *out = record_value(l, DT_LIBRARY);
    out->flags = flags;
}

// DO of a value that is not a block, word or function. A routine runs on
// the registers just below it; any other value stays.
void do_other(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* v = &base[in.op1];
    if (v->datatype != DT_ROUTINE)
        return;
    // op2 counts the registers offered below the routine. With op1 = 7 and op2 = 2 the arguments
    // are registers 5 and 6, and the result replaces register 5. Offering more than the routine
    // takes is allowed: the first r.count of them are used.
    const int64_t n = in.op2;
    // A copy of the record: a callback may free the routine while it runs.
    const routine_record r = *routine_of(v);
    if (n < r.count)
        invalid_argument(Z, v);
    call_routine(Z, &r, &base[in.op1 - n], &base[in.op1 - n]);
}

// Structs: layout, building, views, byte swapping and freeing.
#include "script/core/struct.h"

#include <cstring>
#include <string>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/foreign.h"
#include "script/core/format.h"
#include "script/core/free_ops.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/vector.h"
#include "script/core/words.h"
#include "script/vm/state.h"

namespace {

// Turns a spec block into a struct whose fields lie end to end in one zeroed buffer, and also
// handles views, binary copies, byte swapping and freeing. struct_maker walks the fields block and
// adds one descriptor context per field to s->fields, holding its offset and type. Only then is
// the total size known, so the memory is allocated next and the initial values are written last,
// through those descriptors. struct_fields reads the same descriptors back for the size and swap
// code. A size of 0 marks a struct that owns no memory, which free_struct and struct2binary rely
// on.
uint32_t canonical_of(interpreter_state* Z, const char* name)
{
    uint32_t c = 0;
    secure_word(Z, name, &c);
    return c;
}

// Reads a descriptor word as an integer; a missing word or one of another datatype reads as 0.
int64_t descriptor_integer(interpreter_state* Z, context_record* descriptor, const char* name)
{
    const tvalue* v = find_minmap_tvalue(Z, &descriptor->words, canonical_of(Z, name));
    return v && v->datatype == DT_INTEGER ? v->w0.integer : 0;
}

// Set a word of a context that holds only what this code put there.
void set_field_word(interpreter_state* Z, context_record* c, const char* name, const tvalue& value)
{
    uint32_t canonical = 0;
    const uint32_t spelling = secure_word(Z, name, &canonical);
    minmap_entry* e = find_minmap(Z, &c->words, canonical);
    // The first call for a name adds the word; a later one, such as assign storing a pointer's
    // value under "tvalue", replaces its value.
    if (!e)
        e = insert_word(Z, c, canonical, spelling);
    set_word_value(Z, e, &value);
}

struct struct_maker {
    interpreter_state* Z;
    const tvalue* spec;
    struct_instance* s;
    int64_t size = 0;

    [[noreturn]] void bad() { invalid_struct_definition(Z, spec); }

    // Places the field at the running size, then advances it by the type's size. Fields of 1, 4
    // and 8 bytes get offsets 0, 1 and 5 and leave size at 13. Words go in by definition order,
    // which initial_values and struct_fields depend on.
    void add_field(const tvalue* name, int type)
    {
        context_record* fields = s->fields;
        if (find_minmap(Z, &fields->words, word_canonical(name))) {
            const std::string spelling(symbol_text(Z, word_spelling(name)), word_length(name));
            dup_vars(Z, "struct", spelling.c_str());
        }
        context_record* descriptor = make_context(Z, 4, CONTEXT_ORDINARY, nullptr);
        enter_new(Z, &descriptor->header);
        set_field_word(Z, descriptor, "offset", make_integer(size));
        set_field_word(Z, descriptor, "type", make_integer(type));
        set_field_word(Z, descriptor, "tvalue", make_none());
        minmap_entry* e = insert_word(Z, fields, word_canonical(name), word_spelling(name));
        const tvalue d = context_value(descriptor);
        set_word_value(Z, e, &d);
        size += c_type_size(type);
    }

    void layout(const tvalue* block)
    {
        const block_instance* b = block_of(block);
        const int32_t n = block_length(block);
        const tvalue* cells = b->cells + b->head + cell_position(block);
        int32_t i = 0;
        if (i < n && cells[i].datatype == DT_STRING)
            i++;
        while (i < n) {
            if (cells[i].datatype != DT_WORD || i + 1 >= n || cells[i + 1].datatype != DT_WORD)
                bad();
            const tvalue* first = &cells[i];
            const tvalue* second = &cells[i + 1];
            int type = c_type_of_word(Z, first, false);
            const tvalue* name = second;
            // The first word is tried as the type, so when both words name C types the second
            // becomes the field name. When neither does, the error reports the second word.
            if (type == 0) {
                type = c_type_of_word(Z, second, false);
                if (type == 0)
                    invalid_argument(Z, second);
                name = first;
            }
            // Checked before the field is added: with 8 bytes still free below INT32_MAX, a field
            // of up to 8 bytes keeps the total within the int32_t size of the record.
            if (size > INT32_MAX - 8)
                bad();
            add_field(name, type);
            i += 2;
            if (i < n && cells[i].datatype == DT_STRING)
                i++;
        }
    }

    // Write one initial value into a field; false when the field cannot
    // take it.
    bool assign(context_record* descriptor, int64_t offset, int type, const tvalue* v)
    {
        uint8_t* at = static_cast<uint8_t*>(s->memory) + offset;
        const unsigned dt = v->datatype;
        if (type == c_float || type == c_double) {
            double d = 0;
            if (dt == DT_INTEGER)
                d = static_cast<double>(v->w0.integer);
            else if (dt == DT_REAL || dt == DT_COMPLEX)
                d = v->w0.real;
            else
                return false;
            if (type == c_float) {
                // An integer goes straight to float, since passing through double would round
                // twice. 2^60 + 2^36 + 1 becomes 2^60 + 2^37 directly, but the double drops the 1
                // and the resulting tie rounds down to 2^60.
                const float f = dt == DT_INTEGER ? static_cast<float>(v->w0.integer) : static_cast<float>(d);
                std::memcpy(at, &f, 4);
            } else {
                std::memcpy(at, &d, 8);
            }
            return true;
        }
        if (type == c_pointer) {
            void* p = nullptr;
            if (dt == DT_STRING || dt == DT_BINARY)
                p = string_of(v)->bytes;
            else if (dt == DT_CALLBACK)
                p = callback_of(v)->code;
            else if (dt != DT_NONE)
                return false;
            std::memcpy(at, &p, sizeof p);
            if (dt != DT_NONE) {
                // The descriptor holds the value, so the memory the field
                // points at lives as long as the struct does (as a poke into
                // the field keeps it).
                set_field_word(Z, descriptor, "tvalue", *v);
            }
            return true;
        }
        uint64_t bits = 0;
        if (dt == DT_INTEGER)
            bits = v->w0.bits;
        else if (dt == DT_CHAR && (type == c_uint8 || type == c_sint8))
            bits = static_cast<uint32_t>(v->w0.half.low);
        else
            return false;
        // Copies just the field's width from the front of the 64-bit value, with no range check.
        // On a little-endian machine those are the low bytes, so 300 put in a one-byte field is
        // stored as 44.
        std::memcpy(at, &bits, static_cast<size_t>(c_type_size(type)));
        return true;
    }

    // Pairs values with fields by position, walking the word order list beside the block. Fields
    // left without a value keep the zeros from z_calloc_; a value beyond the last field raises the
    // bad definition error.
    void initial_values(const tvalue* block)
    {
        const block_instance* b = block_of(block);
        const int32_t n = block_length(block);
        minlist* order = s->fields->order;
        minlist_node* node = order->head;
        for (int32_t i = 0; i < n; i++, node = node->next) {
            if (node == minlist_end(order))
                bad();
            const tvalue* d = &reinterpret_cast<word_node*>(node)->entry->value;
            context_record* descriptor = context_of(d);
            const int64_t offset = descriptor_integer(Z, descriptor, "offset");
            const int type = static_cast<int>(descriptor_integer(Z, descriptor, "type"));
            const tvalue* v = &b->cells[b->head + cell_position(block) + i];
            if (!assign(descriptor, offset, type, v))
                invalid_argument(Z, v);
        }
    }
};

// The record starts zeroed, so free_struct can take it at any stage of building: null spec and
// fields are skipped, and size 0 means no memory to free.
struct_instance* new_struct(interpreter_state* Z)
{
    auto* s = static_cast<struct_instance*>(z_calloc_(Z, sizeof(struct_instance)));
    init_header(&s->header, DT_STRUCT, running_task_id(Z));
    enter_new(Z, &s->header);
    return s;
}

// Give the struct a deep copy of a fields block, held by the struct.
void keep_spec(interpreter_state* Z, struct_instance* s, const tvalue* fields)
{
    // A deep copy keeps later changes to the caller's block out of the struct. The retain below is
    // paired with the release in free_struct.
    block_instance* copy = copy_block(Z, fields, INT32_MAX, true);
    const tvalue v = block_value(copy, fields->datatype);
    retain_value(Z, &v);
    s->spec = copy;
}

}  // namespace

struct_instance* make_struct(interpreter_state* Z, const tvalue* spec)
{
    const block_instance* b = block_of(spec);
    const int32_t n = block_length(spec);
    const tvalue* cells = b->cells + b->head + cell_position(spec);
    if (n < 1 || cells[0].datatype != DT_BLOCK)
        invalid_struct_definition(Z, spec);
    const tvalue fields = cells[0];
    const tvalue init = n > 1 ? cells[1] : make_none();

    // The record is journalled first, so that an error part-way leaves
    // everything it made to the recycle.
    struct_instance* s = new_struct(Z);
    // Unlike the descriptors, this context is not passed to enter_new here; it hangs off the
    // journalled struct and goes with it in free_struct.
    s->fields = make_context(Z, 64, CONTEXT_ORDINARY, nullptr);
    keep_spec(Z, s, &fields);
    struct_maker m{Z, spec, s};
    m.layout(&fields);
    s->memory = z_calloc_(Z, static_cast<uint64_t>(m.size));
    // Set only once the memory exists, so a struct abandoned earlier still has size 0 and frees no
    // buffer.
    s->size = static_cast<int32_t>(m.size);
    if (init.datatype == DT_BLOCK)
        m.initial_values(&init);
    return s;
}

std::vector<struct_field> struct_fields(interpreter_state* Z, const struct_instance* s)
{
    std::vector<struct_field> out;
    minlist* order = s->fields->order;
    for (minlist_node* node = order->head; node != minlist_end(order); node = node->next) {
        const minmap_entry* e = reinterpret_cast<word_node*>(node)->entry;
        context_record* descriptor = context_of(&e->value);
        out.push_back({symbol_text(Z, e->spelling), descriptor_integer(Z, descriptor, "offset"),
                       static_cast<int>(descriptor_integer(Z, descriptor, "type"))});
    }
    return out;
}

// Works from the descriptors because a view's own size is 0. The result is the furthest field end:
// offsets 0, 1 and 5 with sizes 1, 4 and 8 give 13.
int64_t struct_layout_size(interpreter_state* Z, const struct_instance* s)
{
    int64_t end = 0;
    for (const struct_field& f : struct_fields(Z, s))
        end = f.offset + c_type_size(f.type) > end ? f.offset + c_type_size(f.type) : end;
    return end;
}

struct_instance* as_struct(interpreter_state* Z, const struct_instance* templ, void* memory, int64_t available)
{
    // Checked before anything is created, so a refusal leaves no half-made view behind.
    if (available >= 0 && struct_layout_size(Z, templ) > available) {
        const tvalue t = struct_value(const_cast<struct_instance*>(templ));
        cannot_make(Z, DT_STRUCT, &t);
    }
    struct_instance* s = new_struct(Z);
    s->fields = make_context(Z, templ->fields->words.bucket_count, CONTEXT_ORDINARY, nullptr);
    copy_context(Z, s->fields, templ->fields);
    const tvalue spec = block_value(templ->spec);
    keep_spec(Z, s, &spec);
    s->memory = memory;
    // Size 0 keeps free_struct from freeing memory that belongs to someone else.
    s->size = 0;
    return s;
}

tvalue struct2binary(interpreter_state* Z, const struct_instance* s)
{
    string_instance* b = make_string(Z, static_cast<const char*>(s->memory), s->size > 0 ? s->size : 0);
    b->header.datatype = DT_BINARY;
    enter_new(Z, &b->header);
    return string_value(b, DT_BINARY);
}

void swap_struct(interpreter_state* Z, struct_instance* s)
{
    auto* memory = static_cast<uint8_t*>(s->memory);
    if (!memory)
        return;
    for (const struct_field& f : struct_fields(Z, s)) {
        // Type codes above c_pointer count as size 0 and are left alone, as are one-byte fields.
        const int n = f.type <= c_pointer ? c_type_size(f.type) : 0;
        if (n < 2)
            continue;
        uint8_t* p = memory + f.offset;
        // Swaps from both ends towards the middle, in place: 01 02 03 04 becomes 04 03 02 01. For
        // a view this changes the viewed memory itself, and a second call restores it.
        for (int a = 0, b = n - 1; a < b; a++, b--) {
            const uint8_t t = p[a];
            p[a] = p[b];
            p[b] = t;
        }
    }
}

void free_struct(interpreter_state* Z, struct_instance* s)
{
    // z_free_ is given the same byte count that make_struct allocated, so size must not change
    // during the struct's life.
    if (s->size > 0)
        z_free_(Z, s->memory, static_cast<uint64_t>(s->size));
    if (s->spec) {
        const tvalue spec = block_value(s->spec);
        release_value(Z, &spec, HOLDER_WORDS);
    }
    // Skipped when the context is already on its way out, since freeing it here as well would free
    // it twice.
    if (s->fields && !context_being_freed(s->fields))
        free_context(Z, s->fields);
    z_free_(Z, s, sizeof(struct_instance));
}

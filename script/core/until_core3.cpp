// until the symbol tables, the string and block operations and the error
// constructors land: plain stand-ins with the same contracts, good enough for
// the value containers and their tests. Deleted when those modules land.
#include "script/core/until_core3.h"

#include <cstring>
#include <map>
#include <string>

#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/vm/state.h"

// The text starts with a single NUL, so offset 0 reads as an empty string and intern, which
// appends at the end, never hands 0 out.
struct vocabulary {
    std::string text{std::string(1, '\0')};
    std::map<std::string, uint32_t> offsets;
};

struct strings_table {
    std::string text{std::string(1, '\0')};
    std::map<std::string, uint32_t> offsets;
};

vocabulary* make_vocabulary(interpreter_state*, uint32_t) { return new vocabulary; }
void free_vocabulary(interpreter_state*, vocabulary* v) { delete v; }
strings_table* make_strings(interpreter_state*, uint32_t) { return new strings_table; }
void free_strings(interpreter_state*, strings_table* s) { delete s; }

// Finds the text in the map or appends it with a closing NUL, so equal strings share one offset.
// In a fresh table "abc" gets offset 1 and the text grows to 5 bytes, so the next new string gets
// 5.
template <class Table>
static uint32_t intern(Table* t, const std::string& s)
{
    auto it = t->offsets.find(s);
    if (it != t->offsets.end())
        return it->second;
    const auto offset = static_cast<uint32_t>(t->text.size());
    t->text.append(s);
    t->text.push_back('\0');
    t->offsets.emplace(s, offset);
    return offset;
}

// Interns two forms of the name, cut to 255 bytes: the case-folded one goes to *canonical, the
// spelling as given is returned. In a fresh vocabulary "Foo" yields canonical 1 and spelling 5; a
// later "foo" yields 1 for both.
uint32_t secure_word(interpreter_state* Z, const char* name, uint32_t* canonical)
{
    std::string s(name, std::min<size_t>(std::strlen(name), 255));
    std::string folded = s;
    for (char& c : folded)
        c = static_cast<char>(fold_byte(static_cast<unsigned char>(c)));
    *canonical = intern(Z->G->vocabulary, folded);
    return intern(Z->G->vocabulary, s);
}

// Packs both offsets into w0 and the length into w1. The 255 cap must match the one in
// secure_word, or the length would run past the interned text.
tvalue make_word(interpreter_state* Z, const char* name, uint16_t datatype)
{
    tvalue v{};
    uint32_t canonical = 0;
    const uint32_t spelling = secure_word(Z, name, &canonical);
    v.w0.half.low = static_cast<int32_t>(canonical);
    v.w0.half.high = static_cast<int32_t>(spelling);
    v.w1.half.low = static_cast<int32_t>(std::min<size_t>(std::strlen(name), 255));
    v.datatype = datatype;
    return v;
}

uint32_t secure_string(interpreter_state* Z, const char* bytes, uint32_t length)
{
    return intern(Z->G->strings, std::string(bytes, length));
}

// The pointer goes into a growing buffer: a later intern may move the text, so keep the offset
// across such calls and not the pointer.
const char* symbol_text(const interpreter_state* Z, uint32_t symbol) { return Z->G->vocabulary->text.data() + symbol; }
const char* interned_text(const interpreter_state* Z, uint32_t offset) { return Z->G->strings->text.data() + offset; }

// Compares n bytes with case folded and does not stop at a NUL, so both buffers must hold n bytes.
// "B" against "a" gives 98 - 97 = 1; n = 0 gives 0.
int z_strncmp(const char* a, const char* b, uint64_t n)
{
    for (uint64_t i = 0; i < n; i++) {
        const int d = fold_byte(static_cast<unsigned char>(a[i])) - fold_byte(static_cast<unsigned char>(b[i]));
        if (d)
            return d;
    }
    return 0;
}

int64_t string_length(const tvalue* value)
{
    const string_instance* s = string_of(value);
    const int64_t n = s->tail - s->head - cell_position(value);
    return n > 0 ? n : 0;
}

// A position beyond the tail is pulled back to the tail, which matches the length of 0 that
// string_length reports for it.
char* string_at(const tvalue* value)
{
    string_instance* s = string_of(value);
    int64_t at = s->head + cell_position(value);
    return s->bytes + (at < s->tail ? at : s->tail);
}

// Copies from the value's position to the tail, not the whole record. The comment style is set
// separately because make_string receives just the bytes and their count.
string_instance* copy_string(interpreter_state* Z, const tvalue* value)
{
    string_instance* s = make_string(Z, string_at(value), string_length(value));
    s->comment_style = string_of(value)->comment_style;
    return s;
}

int32_t block_length(const tvalue* value)
{
    const block_instance* b = block_of(value);
    const int32_t n = b->tail - b->head - cell_position(value);
    return n > 0 ? n : 0;
}

// Shallow stand-in: the cells are copied as they are.
block_instance* copy_block(interpreter_state* Z, const tvalue* value, int32_t length, bool)
{
    const block_instance* src = block_of(value);
    // The request is cut to the cells left after the position; a negative length copies nothing.
    const int32_t n = std::min(length, block_length(value));
    block_instance* b = make_block(Z, n < 4 ? 4 : n);
    b->header.datatype = src->header.datatype;
    enter_new(Z, &b->header);
    for (int32_t i = 0; i < n; i++)
        append_block(Z, b, &src->cells[src->head + cell_position(value) + i]);
    return b;
}

// The error constructors below share this one throw and drop their arguments, so a catcher cannot
// tell which of them was called.
[[noreturn]] static void raise(interpreter_state* Z) { throw_error(Z, JUMP_ERROR); }
void cannot_make(interpreter_state* Z, unsigned, const tvalue*) { raise(Z); }
void dup_vars(interpreter_state* Z, const char*, const char*) { raise(Z); }
void invalid_argument(interpreter_state* Z, const tvalue*) { raise(Z); }
void invalid_struct_definition(interpreter_state* Z, const tvalue*) { raise(Z); }
void invalid_type(interpreter_state* Z, unsigned) { raise(Z); }
void invalid_vector_definition(interpreter_state* Z, const tvalue*) { raise(Z); }

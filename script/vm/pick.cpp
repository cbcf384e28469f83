// PICK and POKE: one component, element or entry of a value.
#include "script/vm/pick.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "script/core/block.h"
#include "script/core/compare.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/foreign.h"
#include "script/core/format.h"
#include "script/core/function.h"
#include "script/core/handle.h"
#include "script/core/list.h"
#include "script/core/map.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/struct.h"
#include "script/core/time.h"
#include "script/core/vector.h"
#include "script/core/words.h"
#include "script/vm/series.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"

namespace {

// --- small values ----------------------------------------------------------------

tvalue integer_value(int64_t i) { return make_integer(i); }

tvalue real_value(double d)
{
    tvalue v{};
    v.datatype = DT_REAL;
    v.w0.real = d;
    return v;
}

tvalue logic_value(bool b)
{
    tvalue v{};
    v.datatype = DT_LOGIC;
    v.w0.half.low = b ? 1 : 0;
    return v;
}

tvalue char_value(int32_t code)
{
    tvalue v{};
    v.datatype = DT_CHAR;
    v.w0.half.low = code;
    return v;
}

tvalue time_value(int32_t seconds, int32_t microseconds)
{
    tvalue v{};
    v.datatype = DT_TIME;
    v.w0.half.low = seconds;
    v.w0.half.high = microseconds;
    return v;
}

tvalue date_value(int64_t seconds, int32_t microseconds)
{
    tvalue v{};
    v.datatype = DT_DATE;
    v.w0.integer = seconds;
    v.w1.half.low = microseconds;
    return v;
}

// An integer index: integer! as it is, logic! true as 1 and false as 2.
bool index_number(const tvalue* index, int64_t* n)
{
    if (index->datatype == DT_INTEGER) {
        *n = index->w0.integer;
        return true;
    }
    if (index->datatype == DT_LOGIC) {
        *n = index->w0.half.low ? 1 : 2;
        return true;
    }
    return false;
}

// Whether a word! index names the component `name` (lower case).
bool word_is(interpreter_state* Z, const tvalue* index, const char* name)
{
    if (index->datatype != DT_WORD)
        return false;
    uint32_t canonical = 0;
    secure_word(Z, name, &canonical);
    return word_canonical(index) == canonical;
}

// The position of a word! index among `names`, from 1; 0 when it names none.
int word_number(interpreter_state* Z, const tvalue* index, const char* const* names, int count)
{
    for (int i = 0; i < count; i++)
        if (word_is(Z, index, names[i]))
            return i + 1;
    return 0;
}

// A range index (a, b) as 1-based bounds lo <= hi, each below 1 taken as 1.
void range_bounds(const tvalue* index, int64_t* lo, int64_t* hi)
{
    int64_t a = index->w0.integer, b = index->w1.integer;
    if (a > b)
        std::swap(a, b);
    *lo = a < 1 ? 1 : a;
    *hi = b < 1 ? 1 : b;
}

bool is_char_string(unsigned dt)
{
    return dt == DT_STRING || dt == DT_FILE || dt == DT_EMAIL || dt == DT_URL || dt == DT_TAG;
}

bool is_byte_string(unsigned dt) { return dt == DT_BINARY || dt == DT_CODE || dt == DT_KWATZ; }

// --- components of inline values -----------------------------------------------------

void pick_complex(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    int64_t n = 0;
    if (!index_number(index, &n)) {
        if (word_is(Z, index, "re"))
            n = 1;
        else if (word_is(Z, index, "im"))
            n = 2;
        else
            invalid_argument(Z, index);
    }
    *out = n == 1 ? real_value(agg->w0.real) : n == 2 ? real_value(agg->w1.real) : make_none();
}

// pair!, range! and task-id!: two 64-bit numbers named by 1 and 2 or a word.
void pick_two(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out, const char* first,
              const char* second)
{
    int64_t n = 0;
    if (!index_number(index, &n)) {
        if (word_is(Z, index, first))
            n = 1;
        else if (word_is(Z, index, second))
            n = 2;
        else
            invalid_argument(Z, index);
    }
    if (n == 1)
        *out = integer_value(agg->w0.integer);
    else if (n == 2)
        *out = integer_value(agg->w1.integer);
    else
        out_of_range(Z);
}

void pick_time(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    static const char* const names[] = {"hour", "minute", "second"};
    int64_t n = 0;
    if (!index_number(index, &n)) {
        n = word_number(Z, index, names, 3);
        if (n == 0)
            invalid_argument(Z, index);
    }
    const int32_t seconds = agg->w0.half.low, micro = agg->w0.half.high;
    switch (n) {
    case 1:
        *out = integer_value(seconds / 3600);
        return;
    case 2:
        *out = integer_value((seconds % 3600) / 60);
        return;
    case 3:
        if (micro == 0)
            *out = integer_value(seconds % 60);
        else
            *out = real_value(micro / 1000000.0 + seconds % 60);
        return;
    default:
        *out = make_none();
    }
}

void pick_date(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    static const char* const names[] = {"date",   "year", "month",   "day",     "time", "hour",    "minute",
                                        "second", "zone", "weekday", "yearday", "utc",  "daylight"};
    int64_t n = 0;
    if (!index_number(index, &n)) {
        n = word_number(Z, index, names, 13);
        if (n == 0)
            invalid_argument(Z, index);
    }
    if (n < 1 || n > 13) {
        *out = make_none();
        return;
    }
    const int64_t seconds = agg->w0.integer;
    const int32_t micro = agg->w1.half.low;
    const int16_t minutes_west = static_cast<int16_t>(agg->w1.half.high & 0xFFFF);
    const int16_t daylight = static_cast<int16_t>((static_cast<uint32_t>(agg->w1.half.high) >> 16) & 0xFFFF);
    const int64_t local = seconds - int64_t{minutes_west} * 60 + int64_t{daylight} * 3600;
    const struct tm t = *z_gmtime(local);
    switch (n) {
    case 1:
        *out = date_value(local / 86400 * 86400, 0);
        return;
    case 2:
        *out = integer_value(int64_t{t.tm_year} + 1900);
        return;
    case 3:
        *out = integer_value(t.tm_mon + 1);
        return;
    case 4:
        *out = integer_value(t.tm_mday);
        return;
    case 5:
        *out = time_value(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec, micro);
        return;
    case 6:
        *out = integer_value(t.tm_hour);
        return;
    case 7:
        *out = integer_value(t.tm_min);
        return;
    case 8:
        *out = integer_value(t.tm_sec);
        return;
    case 9:
        *out = time_value(daylight * 3600 - minutes_west * 60, 0);
        return;
    case 10:
        *out = integer_value((t.tm_wday + 6) % 7 + 1);
        return;
    case 11:
        *out = integer_value(t.tm_yday + 1);
        return;
    case 12:
        *out = date_value(seconds, micro);
        return;
    default:
        *out = integer_value(daylight);
        return;
    }
}

// A tuple keeps its part count in its first two bytes and at most 14 parts.
void pick_tuple(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    int64_t n = 0;
    if (!index_number(index, &n))
        invalid_argument(Z, index);
    unsigned char bytes[16];
    std::memcpy(bytes, &agg->w0, 8);
    std::memcpy(bytes + 8, &agg->w1, 8);
    uint16_t count = 0;
    std::memcpy(&count, bytes, 2);
    if (count > 14)
        count = 14;
    *out = n >= 1 && n <= count ? integer_value(bytes[1 + n]) : make_none();
}

// --- series --------------------------------------------------------------------------

void pick_string_series(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    const unsigned dt = agg->datatype;
    int64_t n = 0;
    if (index_number(index, &n)) {
        // No string is longer than 2^31 - 1 bytes: larger indexes name
        // nothing, and keep the index arithmetic in range.
        const int byte = n > INT32_MAX || n < -INT64_C(0xFFFFFFFF) ? -1 : pick_string(agg, n);
        if (byte < 0)
            *out = make_none();
        else
            *out = is_byte_string(dt) ? integer_value(byte) : char_value(byte);
        return;
    }
    if (index->datatype != DT_RANGE || dt == DT_CODE)
        invalid_argument(Z, index);
    int64_t lo = 0, hi = 0;
    range_bounds(index, &lo, &hi);
    string_instance* s = string_of(agg);
    // Counted from the start of the storage; bytes before the head are
    // stale but within the buffer.
    string_instance* copy = copy_string_range(Z, s, lo - 1, hi - lo + 1);
    copy->header.datatype = dt;
    enter_new(Z, &copy->header);
    *out = string_value(copy, dt);
}

void pick_block_series(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    int64_t n = 0;
    if (index_number(index, &n)) {
        const tvalue* cell = n < INT32_MIN || n > INT32_MAX ? nullptr : pick_block(agg, static_cast<int32_t>(n));
        *out = cell ? *cell : make_none();
        return;
    }
    if (index->datatype == DT_RANGE) {
        int64_t lo = 0, hi = 0;
        range_bounds(index, &lo, &hi);
        block_instance* b = block_of(agg);
        // Counted from the start of the storage. Cells before the head were
        // removed and may refer to freed values, so they are never read:
        // the copy starts at the head at the earliest.
        int64_t start = lo - 1, end = hi;  // cells [start, end)
        if (start < b->head)
            start = b->head;
        if (end > b->tail)
            end = b->tail;
        const int32_t count = end > start ? static_cast<int32_t>(end - start) : 0;
        block_instance* copy =
            copy_block_range(Z, b, static_cast<int32_t>(start < b->tail ? start : b->tail), count, true);
        copy->header.datatype = agg->datatype;
        *out = block_value(copy, agg->datatype);
        return;
    }
    tvalue found = *agg;
    select_block(Z, &found, index, false, false);
    *out = found;
}

// The node n - 1 after the current one (n >= 1) or -n before it (n <= -1);
// null for 0, the tail, or a walk that leaves the list.
list_link* list_node_at(list_instance* l, int64_t n)
{
    if (n == 0)
        return nullptr;
    list_link* link = l->current;
    if (n > 0) {
        for (int64_t k = 1; k < n && link->next; k++)
            link = link->next;
        return link->next ? link : nullptr;
    }
    const list_link* head = head_marker(l->body);
    for (int64_t k = n; k < 0; k++) {
        link = link->prev;
        if (!link || link == head)
            return nullptr;
    }
    return link;
}

void pick_list(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    list_instance* l = list_of(agg);
    int64_t n = 0;
    if (index_number(index, &n)) {
        list_link* link = list_node_at(l, n);
        *out = link ? node_of(link)->value : make_none();
        return;
    }
    if (index->datatype != DT_RANGE)
        invalid_argument(Z, index);
    int64_t lo = 0, hi = 0;
    range_bounds(index, &lo, &hi);
    list_link* start = l->current;
    for (int64_t k = 1; k < lo && start->next; k++)
        start = start->next;
    *out = list_value(copy_list_range(Z, l, start, hi - lo + 1, true));
}

// --- vectors -----------------------------------------------------------------------

template <class T>
T load(const uint8_t* at)
{
    T t;
    std::memcpy(&t, at, sizeof t);
    return t;
}

template <class T>
void store(uint8_t* at, T t)
{
    std::memcpy(at, &t, sizeof t);
}

// Element i (0-based, within the length) as a value. Struct and pointer
// elements give a new journalled handle: a struct element's address, a
// pointer element's stored pointer.
tvalue vector_element(interpreter_state* Z, const vector_instance* v, int64_t i)
{
    const uint8_t* at = static_cast<const uint8_t*>(v->data) + i * v->t_size;
    switch (v->type) {
    case c_float:
        return real_value(load<float>(at));
    case c_double:
        return real_value(load<double>(at));
    case c_uint8:
        return integer_value(load<uint8_t>(at));
    case c_sint8:
        return integer_value(load<int8_t>(at));
    case c_uint16:
        return integer_value(load<uint16_t>(at));
    case c_sint16:
        return integer_value(load<int16_t>(at));
    case c_uint32:
        return integer_value(load<uint32_t>(at));
    case c_sint32:
        return integer_value(load<int32_t>(at));
    case c_uint64:
        return integer_value(static_cast<int64_t>(load<uint64_t>(at)));
    case c_sint64:
        return integer_value(load<int64_t>(at));
    case c_struct:
    case c_pointer: {
        handle_record* h = make_handle(Z);
        enter_new(Z, &h->header);
        h->pointer = v->type == c_pointer ? load<void*>(at) : const_cast<uint8_t*>(at);
        return handle_value(h);
    }
    default:
        return make_none();
    }
}

void pick_vector(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    const vector_instance* v = vector_of(agg);
    int64_t n = 0;
    if (index_number(index, &n)) {
        *out = n >= 1 && n <= v->length && v->data ? vector_element(Z, v, n - 1) : make_none();
        return;
    }
    if (word_is(Z, index, "type")) {
        pick_vector_type(Z, v, out);
        return;
    }
    if (word_is(Z, index, "size")) {
        *out = integer_value(v->length);
        return;
    }
    if (index->datatype != DT_RANGE)
        invalid_argument(Z, index);
    const int64_t a = index->w0.integer, b = index->w1.integer;
    int64_t lo = a < b ? a : b, hi = a < b ? b : a;
    if ((a == 0 && b == 0) || lo > v->length) {
        *out = make_none();
        return;
    }
    if (lo < 1)
        lo = 1;
    if (hi > v->length)
        hi = v->length;
    *out = vector_value(copy_part_vector(Z, v, lo - 1, hi < lo ? 0 : hi - lo + 1));
}

// Round a double toward zero into the 64-bit range (NaN gives 0).
int64_t truncated(double d)
{
    if (!(d == d))
        return 0;
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

void poke_vector(interpreter_state* Z, const tvalue* agg, const tvalue* index, const tvalue* data)
{
    vector_instance* v = vector_of(agg);
    if (index->datatype != DT_INTEGER)
        invalid_argument(Z, index);
    const int64_t n = index->w0.integer;
    const bool foreign_view = v->length == 0 && !v->owns && v->data;
    if (n <= 0 || (!foreign_view && n > v->length) || !v->data)
        out_of_range(Z);
    if (foreign_view && n > INT64_MAX / (v->t_size ? v->t_size : 1))
        out_of_range(Z);
    uint8_t* at = static_cast<uint8_t*>(v->data) + (n - 1) * v->t_size;
    const unsigned dt = data->datatype;
    switch (v->type) {
    case c_float:
    case c_double: {
        // An integer is converted by value; any other datatype's first
        // payload word is taken as a double.
        const double d = dt == DT_INTEGER ? static_cast<double>(data->w0.integer) : data->w0.real;
        if (v->type == c_float)
            store<float>(at, static_cast<float>(d));
        else
            store<double>(at, d);
        return;
    }
    case c_uint8:
    case c_sint8:
    case c_uint16:
    case c_sint16:
    case c_uint32:
    case c_sint32:
    case c_uint64:
    case c_sint64: {
        // A real is converted by value (toward zero); any other datatype
        // gives the low bytes of its first payload word.
        const uint64_t bits = dt == DT_REAL || dt == DT_PERCENT ? static_cast<uint64_t>(truncated(data->w0.real))
                                                                : data->w0.bits;
        std::memcpy(at, &bits, static_cast<size_t>(c_type_size(v->type)));
        return;
    }
    case c_pointer: {
        void* p = nullptr;
        if (dt == DT_STRUCT)
            p = struct_of(data)->memory;
        else if (dt == DT_LIT_STRING)
            p = const_cast<char*>(interned_text(Z, static_cast<uint32_t>(data->w0.half.low)));
        else if (dt == DT_HANDLE)
            p = handle_of(data)->pointer;
        else
            invalid_argument(Z, data);
        store<void*>(at, p);
        return;
    }
    default:
        return;
    }
}

// --- structs -----------------------------------------------------------------------

// The field a word names, or false.
bool struct_field_of(interpreter_state* Z, const struct_instance* s, const tvalue* word, struct_field* field)
{
    for (const struct_field& f : struct_fields(Z, s)) {
        uint32_t canonical = 0;
        secure_word(Z, f.name, &canonical);
        if (canonical == word_canonical(word)) {
            *field = f;
            return true;
        }
    }
    return false;
}

void pick_struct(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    struct_instance* s = struct_of(agg);
    int64_t n = 0;
    if (index_number(index, &n)) {
        *out = n == 1 && s->spec ? block_value(s->spec) : make_none();
        return;
    }
    if (index->datatype != DT_WORD)
        invalid_argument(Z, index);
    struct_field f{};
    if (!struct_field_of(Z, s, index, &f) || !s->memory) {
        *out = make_none();
        return;
    }
    const uint8_t* at = static_cast<const uint8_t*>(s->memory) + f.offset;
    switch (f.type) {
    case c_float:
        *out = real_value(load<float>(at));
        return;
    case c_double:
        *out = real_value(load<double>(at));
        return;
    case c_uint8:
        *out = integer_value(load<uint8_t>(at));
        return;
    case c_sint8:
        *out = integer_value(load<int8_t>(at));
        return;
    case c_uint16:
        *out = integer_value(load<uint16_t>(at));
        return;
    case c_sint16:
        *out = integer_value(load<int16_t>(at));
        return;
    case c_uint32:
        *out = integer_value(load<uint32_t>(at));
        return;
    case c_sint32:
        *out = integer_value(load<int32_t>(at));
        return;
    case c_uint64:
        *out = integer_value(static_cast<int64_t>(load<uint64_t>(at)));
        return;
    case c_sint64:
        *out = integer_value(load<int64_t>(at));
        return;
    case c_pointer:
        *out = make_none();
        return;
    default:
        *out = *agg;
        return;
    }
}

void poke_struct(interpreter_state* Z, const tvalue* agg, const tvalue* index, const tvalue* data)
{
    struct_instance* s = struct_of(agg);
    if (index->datatype != DT_WORD)
        invalid_argument(Z, index);
    struct_field f{};
    if (!struct_field_of(Z, s, index, &f) || !s->memory)
        return;
    uint8_t* at = static_cast<uint8_t*>(s->memory) + f.offset;
    const unsigned dt = data->datatype;
    switch (f.type) {
    case c_float:
    case c_double: {
        double d = 0;
        if (dt == DT_INTEGER)
            d = static_cast<double>(data->w0.integer);
        else if (dt == DT_REAL || dt == DT_COMPLEX)
            d = data->w0.real;
        else
            invalid_argument(Z, data);
        if (f.type == c_float)
            store<float>(at, static_cast<float>(d));
        else
            store<double>(at, d);
        return;
    }
    case c_uint8:
    case c_sint8:
        if (dt == DT_INTEGER)
            store<uint8_t>(at, static_cast<uint8_t>(data->w0.bits));
        else if (dt == DT_CHAR)
            store<uint8_t>(at, static_cast<uint8_t>(data->w0.half.low));
        else
            invalid_argument(Z, data);
        return;
    case c_uint16:
    case c_sint16:
    case c_uint32:
    case c_sint32:
    case c_uint64:
    case c_sint64:
        if (dt != DT_INTEGER)
            invalid_argument(Z, data);
        std::memcpy(at, &data->w0.bits, static_cast<size_t>(c_type_size(f.type)));
        return;
    case c_pointer: {
        void* p = nullptr;
        if (is_text_series(dt) && dt != DT_CODE)
            p = string_of(data)->bytes;
        else if (dt == DT_LIT_STRING)
            p = const_cast<char*>(interned_text(Z, static_cast<uint32_t>(data->w0.half.low)));
        else if (dt == DT_VECTOR)
            p = vector_of(data)->data;
        else
            invalid_argument(Z, data);
        store<void*>(at, p);
        // The field's descriptor keeps the value, so the memory C points at
        // stays alive as long as the struct does.
        const tvalue* descriptor = find_minmap_tvalue(Z, &s->fields->words, word_canonical(index));
        if (descriptor && descriptor->datatype == DT_CONTEXT) {
            context_record* c = context_of(descriptor);
            uint32_t canonical = 0;
            secure_word(Z, "tvalue", &canonical);
            if (minmap_entry* e = find_minmap(Z, &c->words, canonical))
                set_word_value(Z, e, data);
        }
        return;
    }
    default:
        return;
    }
}

// --- functions ----------------------------------------------------------------------

void pick_function(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    const function_record* f = function_of(agg);
    int64_t n = 0;
    if (!index_number(index, &n))
        invalid_argument(Z, index);
    if (n == 1 && f->spec)
        *out = block_value(f->spec);
    else if (n == 2 && f->native)
        *out = integer_value(f->native);
    else if (n == 2 && f->body)
        *out = block_value(f->body);
    else if (n == 3)
        *out = integer_value(f->argument_count);
    else
        *out = make_none();
}

// A routine's spec at 1 (or true); any other number none.
void pick_routine(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    int64_t n = 0;
    if (!index_number(index, &n))
        invalid_argument(Z, index);
    const routine_record* r = routine_of(agg);
    *out = n == 1 && r->spec ? block_value(r->spec) : make_none();
}

// A task's spec at 1 (or true), its body at 2 (or false); any other number
// none.
void pick_task(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    int64_t n = 0;
    if (!index_number(index, &n))
        invalid_argument(Z, index);
    const task_record* t = task_of(agg);
    if (n == 1 && t->spec)
        *out = block_value(t->spec);
    else if (n == 2 && t->body)
        *out = block_value(t->body);
    else
        *out = make_none();
}

// A callback answers as the script function it runs.
void pick_callback(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    const callback_record* c = callback_of(agg);
    if (!c->data || (c->data->function.datatype != DT_FUNCTION && c->data->function.datatype != DT_OPERATOR)) {
        int64_t n = 0;
        if (!index_number(index, &n))
            invalid_argument(Z, index);
        *out = make_none();
        return;
    }
    pick_function(Z, &c->data->function, index, out);
}

// A word of a child interpreter's root context; none when it has no such
// word. The child's records are its own and go when it closes, while what
// this state holds may live on: a text, or a block of what may pass between
// tasks, comes over as a fresh copy of this state's; any other record of the
// child (a function, a context ...) is refused with the word.
void pick_node(interpreter_state* Z, const tvalue* agg, const tvalue* index, tvalue* out)
{
    if (index->datatype != DT_WORD)
        invalid_argument(Z, index);
    const auto* child = reinterpret_cast<const interpreter_state*>(agg->w0.header);
    const context_record* root = child->G ? child->G->root_C : nullptr;
    const tvalue* v = root ? find_minmap_tvalue(Z, &root->words, word_canonical(index)) : nullptr;
    if (!v) {
        *out = make_none();
        return;
    }
    const uint16_t dt = v->datatype;
    if (!is_heap(dt)) {
        *out = *v;
    } else if (is_char_string(dt) || is_byte_string(dt) || dt == DT_BITSET) {
        string_instance* s = copy_string(Z, v);
        s->header.datatype = dt;
        enter_new(Z, &s->header);
        *out = string_value(s, dt);
    } else if (is_block_series(dt) && invalid_block_msg(v) == 0) {
        block_instance* b = copy_block(Z, v, INT32_MAX, true);
        b->header.datatype = dt;
        set_block_context(Z, b, Z->C);
        *out = block_value(b, dt);
    } else {
        invalid_argument(Z, index);
    }
}

// --- bitsets -----------------------------------------------------------------------

// A bit number from an integer! or char! index; a negative number or one
// above 255 raises script/invalid-arg with the index.
int64_t bit_number(interpreter_state* Z, const tvalue* index)
{
    int64_t n = 0;
    if (index->datatype == DT_INTEGER)
        n = index->w0.integer;
    else if (index->datatype == DT_CHAR)
        n = static_cast<uint32_t>(index->w0.half.low);
    else
        invalid_argument(Z, index);
    if (n < 0 || (index->datatype == DT_INTEGER && n > 255))
        invalid_argument(Z, index);
    return n;
}

// Whether a container of another task may not be changed.
void check_changeable(interpreter_state* Z, const tvalue* agg) { check_owner(Z, agg); }

// The holder whose status decides how a store into a list's body is treated:
// an instance out of the journal when there is one, else the oldest.
const instance_header* list_holder(const list_instance* list)
{
    const instance_header* oldest = &list->header;
    for (const list_instance* l = list->body->instances; l; l = l->next_instance) {
        if (l->header.slot < 0)
            return &l->header;
        if (l->header.slot < oldest->slot)
            oldest = &l->header;
    }
    return oldest;
}

// Store into a container's cell: the old value is released first with
// /free; without it, a container that held the old value lets go of it as
// remove does (the last hold sends it back to the journal, and the next
// recycle frees it unless something reaches it then). The new value is
// retained when the container is.
void store_cell(interpreter_state* Z, const instance_header* holder, tvalue* cell, const tvalue* data,
                bool free_old, free_holder column)
{
    // Storing the record the cell already holds changes no holds.
    const bool same = is_heap(cell->datatype) && is_heap(data->datatype) && cell_header(cell) == cell_header(data);
    if (is_heap(cell->datatype) && !same && (free_old || holder->slot < 0)) {
        const uint16_t dt = cell->datatype;
        const bool being_freed =
            (dt == DT_CONTEXT || dt == DT_ERROR || dt == DT_PORT) && context_being_freed(context_of(cell));
        if (!being_freed) {
            const tvalue old = *cell;
            cell->datatype = DT_NONE;
            if (free_old)
                release_stored(Z, holder, &old, column);
            else
                release_to_journal(Z, &old);
        }
    }
    const uint16_t flags = cell->flags;
    cell->w0 = data->w0;
    cell->w1 = data->w1;
    cell->datatype = data->datatype;
    cell->flags = flags;
    if (!same)
        retain_on_store(Z, holder, cell);
}

void poke_string_series(interpreter_state* Z, const tvalue* agg, const tvalue* index, const tvalue* data)
{
    int64_t n = 0;
    if (!index_number(index, &n))
        invalid_argument(Z, index);
    int64_t byte = 0;
    if (data->datatype == DT_INTEGER)
        byte = data->w0.integer;
    else if (data->datatype == DT_CHAR)
        byte = static_cast<uint32_t>(data->w0.half.low);
    else
        invalid_argument(Z, data);
    if (byte < 0 || byte > 255)
        out_of_range(Z);
    string_instance* s = string_of(agg);
    const int64_t p = cell_position(agg);
    if (n > INT32_MAX || n < -INT64_C(0xFFFFFFFF))
        out_of_range(Z);
    int64_t at;
    if (n > 0)
        at = s->head + p + n - 1;
    else if (n < 0 && n >= -p)
        at = s->head + p + n;
    else
        out_of_range(Z);
    if (at < s->head || at >= s->tail)
        out_of_range(Z);
    s->bytes[at] = static_cast<char>(byte);
}

void poke_bitset(interpreter_state* Z, const tvalue* agg, const tvalue* index, const tvalue* data)
{
    int64_t n = 0;
    if (index->datatype == DT_INTEGER)
        n = index->w0.integer;
    else if (index->datatype == DT_CHAR)
        n = static_cast<uint32_t>(index->w0.half.low);
    else
        invalid_argument(Z, index);
    if (n < 0 || n >= bitset_bit_count(agg))
        invalid_argument(Z, index);
    bool set = false;
    if (data->datatype == DT_LOGIC)
        set = data->w0.half.low != 0;
    else if (data->datatype == DT_INTEGER)
        set = data->w0.integer != 0;
    else
        invalid_argument(Z, data);
    char* byte = &string_of(agg)->bytes[n / 8];
    const char mask = static_cast<char>(1 << (n % 8));
    *byte = static_cast<char>(set ? (*byte | mask) : (*byte & ~mask));
}

void poke_block_series(interpreter_state* Z, const tvalue* agg, const tvalue* index, const tvalue* data,
                       bool free_old)
{
    block_instance* b = block_of(agg);
    tvalue* cell = nullptr;
    int64_t n = 0;
    if (index_number(index, &n)) {
        cell = n < INT32_MIN || n > INT32_MAX ? nullptr : pick_block(agg, static_cast<int32_t>(n));
    } else {
        // The cell after the first value equal to the index.
        const int32_t length = block_length(agg);
        tvalue* first = b->cells + b->head + cell_position(agg);
        for (int32_t i = 0; i + 1 < length; i++)
            if (zn_equal(Z, &first[i], index, 0)) {
                cell = &first[i + 1];
                break;
            }
    }
    if (!cell)
        out_of_range(Z);
    store_cell(Z, &b->header, cell, data, free_old, HOLDER_BLOCK);
}

void poke_list(interpreter_state* Z, const tvalue* agg, const tvalue* index, const tvalue* data, bool free_old)
{
    list_instance* l = list_of(agg);
    int64_t n = 0;
    if (!index_number(index, &n))
        invalid_argument(Z, index);
    if (index->datatype == DT_INTEGER)
        n = static_cast<int32_t>(static_cast<uint32_t>(n & 0xFFFFFFFF));
    list_link* link = list_node_at(l, n);
    if (!link)
        out_of_range(Z);
    store_cell(Z, list_holder(l), &node_of(link)->value, data, free_old, HOLDER_LIST);
}

void poke_context(interpreter_state* Z, const tvalue* agg, const tvalue* index, const tvalue* data)
{
    if (index->datatype != DT_WORD)
        invalid_argument(Z, index);
    context_record* c = context_of(agg);
    minmap_entry* e = find_minmap(Z, &c->words, word_canonical(index));
    if (!e) {
        const std::string name(symbol_text(Z, word_spelling(index)), word_length(index));
        cannot_find(Z, name.c_str());
    }
    // The word's cell owns its value: the new one is retained and the old
    // one released (freed when nothing else holds it), so /free needs no
    // step of its own here.
    set_word_value(Z, e, data);
}

// A word picks the port's own value of it; index 1 of an open file port
// reads the next byte of its file (a signed char), every other index none.
tvalue pick_port(interpreter_state* Z, const tvalue* agg, const tvalue* index)
{
    const port_record* p = port_of(agg);
    if (index->datatype == DT_WORD) {
        const tvalue* v = find_minmap_tvalue(Z, &p->context.words, word_canonical(index));
        return v ? *v : make_none();
    }
    if (index->datatype != DT_INTEGER || index->w0.integer != 1)
        return make_none();
    if (p->kind != PORT_FILE)
        invalid_argument(Z, agg);
    signed char byte = 0;
    if (!(p->flags & PORT_OPEN) || read(p->descriptor, &byte, 1) != 1)
        return make_none();
    tvalue c{};
    c.datatype = DT_CHAR;
    c.w0.half.low = byte;
    return c;
}

}  // namespace

// --- shared with SELECT ---------------------------------------------------------------

tvalue map_key(interpreter_state* Z, const tvalue* key)
{
    switch (key->datatype) {
    case DT_LOGIC:
        return make_word(Z, key->w0.half.low ? "true" : "false");
    case DT_DATATYPE:
        return make_word(Z, dt_name(static_cast<unsigned>(key->w0.half.low)));
    case DT_WORD:
    case DT_SET_WORD:
    case DT_GET_WORD:
    case DT_LIT_WORD: {
        tvalue w = *key;
        w.datatype = DT_WORD;
        w.flags = 0;
        return w;
    }
    case DT_INTEGER:
    case DT_REAL:
    case DT_PERCENT:
    case DT_COMPLEX:
    case DT_CHAR:
    case DT_PAIR:
    case DT_RANGE:
    case DT_TIME:
    case DT_DATE:
    case DT_LIT_STRING:
    case DT_ISSUE:
    case DT_TUPLE:
    case DT_REFINEMENT:
    case DT_TASK_ID:
        return *key;
    default:
        if (is_text_series(key->datatype))
            return *key;
        invalid_argument(Z, key);
    }
}

int64_t bitset_bit_count(const tvalue* bitset)
{
    const string_instance* s = string_of(bitset);
    const int64_t bytes = s->tail - s->head - cell_position(bitset);
    return bytes > 0 ? bytes * 8 : 0;
}

bool bitset_bit(const tvalue* bitset, int64_t n)
{
    if (n < 0 || n >= bitset_bit_count(bitset))
        return false;
    const unsigned char byte = static_cast<unsigned char>(string_of(bitset)->bytes[n / 8]);
    return (byte >> (n % 8)) & 1;
}

// --- PICK ------------------------------------------------------------------------------

// Every pick but a block series' by an integer. Out of line, so that the
// common case saves no registers.
[[gnu::noinline]] static void pick_any(interpreter_state* Z, const tvalue* aggregate, const tvalue* index_register,
                                       tvalue* out)
{
    const tvalue agg = *aggregate;
    const tvalue index = *index_register;
    const unsigned dt = agg.datatype;
    tvalue result = make_none();
    if (is_char_string(dt) || is_byte_string(dt)) {
        pick_string_series(Z, &agg, &index, &result);
    } else if (is_block_series(dt)) {
        pick_block_series(Z, &agg, &index, &result);
    } else {
        switch (dt) {
        case DT_COMPLEX:
            pick_complex(Z, &agg, &index, &result);
            break;
        case DT_PAIR:
        case DT_RANGE:
            pick_two(Z, &agg, &index, &result, "x", "y");
            break;
        case DT_TASK_ID:
            pick_two(Z, &agg, &index, &result, "node", "task");
            break;
        case DT_TIME:
            pick_time(Z, &agg, &index, &result);
            break;
        case DT_DATE:
            pick_date(Z, &agg, &index, &result);
            break;
        case DT_BITSET:
            result = logic_value(bitset_bit(&agg, bit_number(Z, &index)));
            break;
        case DT_TUPLE:
            pick_tuple(Z, &agg, &index, &result);
            break;
        case DT_VECTOR:
            pick_vector(Z, &agg, &index, &result);
            break;
        case DT_LIST:
            pick_list(Z, &agg, &index, &result);
            break;
        case DT_MAP: {
            const tvalue key = map_key(Z, &index);
            const map_slot* slot = find_map(Z, map_of(&agg), &key);
            result = slot->key.datatype == DT_NONE ? make_none() : slot->value;
            break;
        }
        case DT_FUNCTION:
        case DT_OPERATOR:
            pick_function(Z, &agg, &index, &result);
            break;
        case DT_CONTEXT:
        case DT_ERROR: {
            if (index.datatype != DT_WORD)
                invalid_argument(Z, &index);
            const tvalue* v = find_minmap_tvalue(Z, &context_of(&agg)->words, word_canonical(&index));
            result = v ? *v : make_none();
            break;
        }
        case DT_PORT:
            result = pick_port(Z, &agg, &index);
            break;
        case DT_STRUCT:
            pick_struct(Z, &agg, &index, &result);
            break;
        case DT_ROUTINE:
            pick_routine(Z, &agg, &index, &result);
            break;
        case DT_TASK:
            pick_task(Z, &agg, &index, &result);
            break;
        case DT_CALLBACK:
            pick_callback(Z, &agg, &index, &result);
            break;
        case DT_NODE:
            pick_node(Z, &agg, &index, &result);
            break;
        default:
            invalid_argument(Z, &agg);
        }
    }
    *out = result;
}

void op_pick(interpreter_state* Z, const tvalue* aggregate, const tvalue* index_register, tvalue* out)
{
    // A block series by an integer, the commonest pick, reads the cell
    // straight from the registers (pick_any gives the same).
    if (pick_common(aggregate, index_register, out)) [[likely]]
        return;
    // A map by an integer key, its own map key (pick_any gives the same).
    if (aggregate->datatype == DT_MAP && index_register->datatype == DT_INTEGER) {
        *out = find_map_integer(map_of(aggregate), index_register->w0.integer)->value;
        return;
    }
    pick_any(Z, aggregate, index_register, out);
}

// --- POKE ------------------------------------------------------------------------------

static void poke_any(interpreter_state* Z, const tvalue* aggregate, const tvalue* index_register,
                     const tvalue* data_register, bool free_old, tvalue* out);
static void poke_other(interpreter_state* Z, const tvalue* aggregate, const tvalue* index_register,
                       const tvalue* data_register, bool free_old, tvalue* out);

void op_poke(interpreter_state* Z, tvalue* regs, tvalue* out) { op_poke_at(Z, &regs[0], &regs[1], &regs[2], &regs[3], out); }

static void poke_block_cell(interpreter_state* Z, const tvalue* aggregate, const tvalue* index_register,
                            const tvalue* data_register, bool free_old, tvalue* out);

void op_poke_at(interpreter_state* Z, const tvalue* aggregate, const tvalue* index_register,
                const tvalue* data_register, const tvalue* free_flag, tvalue* out)
{
    // The commonest poke (poke_common: a number or the like over one in a
    // block series of this task) as store_cell would make it, with the
    // /free flag unread. Anything else takes the path below, which checks
    // in its order.
    if (poke_common(aggregate, index_register, data_register, Z->task ? Z->task->id : 0, out)) [[likely]]
        return;
    poke_uncommon(Z, aggregate, index_register, data_register, free_flag, out);
}

void poke_uncommon(interpreter_state* Z, const tvalue* aggregate, const tvalue* index_register,
                   const tvalue* data_register, const tvalue* free_flag, tvalue* out)
{
    const bool free_old =
        free_flag->datatype != DT_NONE && !(free_flag->datatype == DT_LOGIC && !free_flag->w0.half.low);
    if (is_block_series(aggregate->datatype) && index_register->datatype == DT_INTEGER) {
        poke_block_cell(Z, aggregate, index_register, data_register, free_old, out);
        return;
    }
    poke_other(Z, aggregate, index_register, data_register, free_old, out);
}

// A block series at an integer index: the same checks in the same order as
// poke_any, without its copies.
[[gnu::noinline]] static void poke_block_cell(interpreter_state* Z, const tvalue* aggregate,
                                              const tvalue* index_register, const tvalue* data_register,
                                              bool free_old, tvalue* out)
{
    check_changeable(Z, aggregate);
    const int64_t n = index_register->w0.integer;
    tvalue* cell = n < INT32_MIN || n > INT32_MAX ? nullptr : pick_block(aggregate, static_cast<int32_t>(n));
    if (!cell)
        out_of_range(Z);
    block_instance* b = block_of(aggregate);
    store_cell(Z, &b->header, cell, data_register, free_old, HOLDER_BLOCK);
    tvalue result = *data_register;
    result.flags = 0;
    *out = result;
}

// Every poke but a block series' at an integer index: a map's by an integer
// key, which is its own map key, with poke_any's check and store but
// without its frame; the rest in poke_any.
[[gnu::noinline]] static void poke_other(interpreter_state* Z, const tvalue* aggregate, const tvalue* index_register,
                                         const tvalue* data_register, bool free_old, tvalue* out)
{
    if (aggregate->datatype == DT_MAP && index_register->datatype == DT_INTEGER) {
        check_changeable(Z, aggregate);
        poke_map(Z, map_of(aggregate), index_register, data_register);
        tvalue result = *data_register;
        result.flags = 0;
        *out = result;
        return;
    }
    poke_any(Z, aggregate, index_register, data_register, free_old, out);
}

// Every poke but a block series' or a map's at an integer index.
[[gnu::noinline]] static void poke_any(interpreter_state* Z, const tvalue* aggregate, const tvalue* index_register,
                                       const tvalue* data_register, bool free_old, tvalue* out)
{
    const tvalue agg = *aggregate;
    const tvalue index = *index_register;
    const tvalue data = *data_register;
    const unsigned dt = agg.datatype;
    const bool pokeable = is_text_series(dt) || is_block_series(dt) || dt == DT_BITSET || dt == DT_VECTOR ||
                          dt == DT_LIST || dt == DT_MAP || dt == DT_CONTEXT || dt == DT_ERROR ||
                          dt == DT_PORT || dt == DT_STRUCT;
    if (!pokeable)
        invalid_argument(Z, &agg);
    check_changeable(Z, &agg);
    if (is_text_series(dt)) {
        poke_string_series(Z, &agg, &index, &data);
    } else if (is_block_series(dt)) {
        poke_block_series(Z, &agg, &index, &data, free_old);
    } else {
        switch (dt) {
        case DT_BITSET:
            poke_bitset(Z, &agg, &index, &data);
            break;
        case DT_VECTOR:
            poke_vector(Z, &agg, &index, &data);
            break;
        case DT_LIST:
            poke_list(Z, &agg, &index, &data, free_old);
            break;
        case DT_MAP: {
            const tvalue key = map_key(Z, &index);
            poke_map(Z, map_of(&agg), &key, &data);
            break;
        }
        case DT_CONTEXT:
        case DT_ERROR:
        case DT_PORT:
            poke_context(Z, &agg, &index, &data);
            break;
        default:
            poke_struct(Z, &agg, &index, &data);
            break;
        }
    }
    tvalue result = data;
    result.flags = 0;
    *out = result;
}

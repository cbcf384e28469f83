// make and to conversions.
#include "script/core/make.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/function.h"
#include "script/core/handle.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/print.h"
#include "script/core/print_detail.h"
#include "script/core/string.h"
#include "script/core/time.h"
#include "script/core/words.h"
#include "script/vm/state.h"

#include "script/core/compare.h"
#include "script/core/list.h"
#include "script/core/map.h"
#include "script/core/struct.h"
#include "script/core/vector.h"

using namespace text_detail;

namespace {

// The earliest count a date! may hold (1 January of the year 1).
constexpr int64_t EARLIEST_DATE = -62135769600;

// Converts a double to int64 by dropping the fraction and clamping at both ends, with NaN giving
// 0. The plain cast is undefined for values outside the range, so the tests must come before it.
int64_t saturate_int64(double x)
{
    if (std::isnan(x))
        return 0;
    // As a double this literal rounds up to 2^63, one more than INT64_MAX, so >= catches 2^63
    // itself. The next lower double is 2^63 - 1024, which casts exactly.
    if (x >= 9223372036854775807.0)
        return INT64_MAX;
    if (x <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(x);
}

int32_t saturate_int32(int64_t x) { return x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : static_cast<int32_t>(x); }

// These three share a layout in which w0.real holds the number. For a complex! that is the real
// part, so converting one through this test drops the imaginary part.
bool is_real_like(uint16_t dt) { return dt == DT_REAL || dt == DT_PERCENT || dt == DT_COMPLEX; }

bool is_number(uint16_t dt) { return dt == DT_INTEGER || is_real_like(dt); }

bool is_block_or_paren(uint16_t dt) { return dt == DT_BLOCK || dt == DT_PAREN; }

bool is_path(uint16_t dt) { return dt == DT_PATH || dt == DT_SET_PATH || dt == DT_GET_PATH || dt == DT_LIT_PATH; }

// Texts copied by the string targets: string!, binary!, code!, file!,
// email!, url!, tag!, KWATZ!.
bool is_copied_text(uint16_t dt)
{
    return dt == DT_STRING || dt == DT_BINARY || dt == DT_CODE || dt == DT_FILE || dt == DT_EMAIL || dt == DT_URL ||
           dt == DT_TAG || dt == DT_KWATZ;
}

// The first bytes from the position, at most 8, as an unsigned big-endian
// number.
uint64_t leading_bytes(const tvalue* v)
{
    const int64_t n = string_length(v);
    // Read as unsigned, so that a byte of 128 or more is not sign-extended into the higher bits
    // when it is or-ed in.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(string_at(v));
    // A short text is not padded on the right: the two bytes 01 02 give 258, not 0x0102 followed
    // by zeros. An empty one gives 0.
    uint64_t x = 0;
    for (int64_t i = 0; i < n && i < 8; i++)
        x = (x << 8) | p[i];
    return x;
}

// The number at the start of a text; the byte at the tail is always 0.
int64_t text_integer(const tvalue* v) { return std::strtoll(string_at(v), nullptr, 10); }
// Like text_integer, this reads the longest numeric prefix and ignores what follows: "2.5kg" gives
// 2.5, and a text with no number at its start gives 0 rather than an error.
double text_real(const tvalue* v) { return std::strtod(string_at(v), nullptr); }

// Starts from a zeroed cell, so a caller that fills only one half or one word leaves the rest,
// flags included, at zero.
tvalue cell_of(uint16_t datatype)
{
    tvalue v{};
    v.datatype = datatype;
    return v;
}

tvalue logic_cell(bool b)
{
    tvalue v = cell_of(DT_LOGIC);
    v.w0.half.low = b ? 1 : 0;
    return v;
}

// A new journalled string series of `datatype`.
tvalue fresh_string(interpreter_state* Z, string_instance* s, uint16_t datatype)
{
    // The header and the returned cell are given the same datatype, so the series and the value
    // that refers to it agree.
    s->header.datatype = datatype;
    enter_new(Z, &s->header);
    return string_value(s, datatype);
}

tvalue text_value(interpreter_state* Z, const std::string& text, uint16_t datatype)
{
    return fresh_string(Z, make_string(Z, text.data(), static_cast<int64_t>(text.size())), datatype);
}

// Returns false and leaves *x alone when the source has no reading as a real, and the caller then
// raises the error. Times and dates are not handled here; zn_make converts them before it calls
// this for real! and percent!.
bool real_source(const tvalue* spec, double* x)
{
    switch (spec->datatype) {
    case DT_INTEGER:
        *x = static_cast<double>(spec->w0.integer);
        return true;
    case DT_REAL:
    case DT_PERCENT:
    case DT_COMPLEX:
        *x = spec->w0.real;
        return true;
    case DT_STRING:
    case DT_FILE:
        *x = text_real(spec);
        return true;
    case DT_BINARY:
    case DT_CODE: {
        // The bytes are taken as the bit pattern of a double, not as a number to convert: 3F F0
        // and six zero bytes give 1.0. With fewer than eight bytes the pattern sits in the low
        // bits, so the single byte 01 gives the smallest subnormal.
        const uint64_t bits = leading_bytes(spec);
        std::memcpy(x, &bits, sizeof bits);
        return true;
    }
    default:
        return false;
    }
}

// The integer values of a block or paren from its position when it holds
// exactly `count` of them.
bool integers(const tvalue* spec, int32_t count, int64_t* out)
{
    // The length counts from the block's position, so a longer block that stands on its last two
    // values passes for a count of 2.
    if (!is_block_or_paren(spec->datatype) || block_length(spec) != count)
        return false;
    for (int32_t i = 0; i < count; i++) {
        const tvalue* e = pick_block(spec, i + 1);
        // A mismatch can come after earlier elements were stored, so out may be partly written
        // when this returns false. Callers use it only after true.
        if (e->datatype != DT_INTEGER)
            return false;
        out[i] = e->w0.integer;
    }
    return true;
}

// A time! is two int32 halves: whole seconds in the low one and microseconds in the high one. Each
// numeric branch fills seconds and micro, and the common end packs them. For [1 30 2.5] the total
// is 3600 + 1800 + 2 = 5402 seconds, with 500000 microseconds.
tvalue make_time(interpreter_state* Z, const tvalue* spec)
{
    int64_t seconds = 0;
    int64_t micro = 0;
    if (spec->datatype == DT_INTEGER) {
        seconds = spec->w0.integer;
    } else if (is_real_like(spec->datatype)) {
        const double x = spec->w0.real;
        seconds = saturate_int64(x);
        // Both parts are cut toward zero, so they have the same sign: -1.5 becomes -1 second and
        // -500000 microseconds. An infinite x has no fraction, so only its seconds saturate.
        micro = std::isfinite(x) ? saturate_int64((x - std::trunc(x)) * 1000000.0) : 0;
    } else if (spec->datatype == DT_TIME) {
        tvalue v = *spec;
        v.flags = 0;
        return v;
    } else if (is_block_or_paren(spec->datatype)) {
        const int32_t n = block_length(spec);
        if (n < 1 || n > 3)
            invalid_argument(Z, spec);
        const int64_t scale[3] = {3600, 60, 1};
        // Summed as a double so that a huge hour count cannot overflow an integer product. The sum
        // is exact far beyond the int32 range that the result is clamped to.
        double total = 0;
        for (int32_t i = 0; i < n; i++) {
            const tvalue* e = pick_block(spec, i + 1);
            if (e->datatype == DT_INTEGER)
                total += static_cast<double>(e->w0.integer) * static_cast<double>(scale[i]);
            else if (i == 2 && e->datatype == DT_REAL && std::isfinite(e->w0.real)) {
                // Only the third element, the seconds, may be a real!. Its whole part joins the
                // total and its fraction goes to micro, so hours and minutes must be integers.
                total += std::trunc(e->w0.real);
                micro = saturate_int64((e->w0.real - std::trunc(e->w0.real)) * 1000000.0);
            } else
                invalid_argument(Z, spec);
        }
        seconds = saturate_int64(total);
    } else {
        // Control must not come back from here, since the lines below would build a zero time. The
        // checks throughout these conversions rely on the error calls in the same way.
        invalid_argument(Z, spec);
    }
    tvalue v = cell_of(DT_TIME);
    // Clamped, not wrapped: [1000000] is 3600000000 seconds, which is stored as 2147483647.
    v.w0.half.low = saturate_int32(seconds);
    v.w0.half.high = static_cast<int32_t>(micro);
    return v;
}

tvalue make_date(interpreter_state* Z, const tvalue* spec)
{
    tvalue v = cell_of(DT_DATE);
    if (spec->datatype == DT_INTEGER) {
        // An integer is taken directly as the stored count of seconds, so the range has to be
        // checked here; no calendar conversion follows that could refuse it.
        if (spec->w0.integer < EARLIEST_DATE || spec->w0.integer > z_time_max)
            cannot_make(Z, DT_DATE, spec);
        v.w0.integer = spec->w0.integer;
        return v;
    }
    if (spec->datatype == DT_DATE) {
        // The whole cell is copied rather than just its seconds, so the second word survives too;
        // only the flags are cleared.
        v = *spec;
        v.flags = 0;
        return v;
    }
    int64_t dmy[3];
    if (!integers(spec, 3, dmy))
        invalid_argument(Z, spec);
    // Each field is checked alone, which also makes the casts to int below fit. Day 31 of month 2
    // passes this test and goes on to tm2sec, whose nonzero return is treated as a failure.
    if (dmy[0] < 1 || dmy[0] > 31 || dmy[1] < 1 || dmy[1] > 12 || dmy[2] < 1 || dmy[2] > INT32_MAX - 1900)
        cannot_make(Z, DT_DATE, spec);
    struct tm record{};
    record.tm_mday = static_cast<int>(dmy[0]);
    // tm_mon counts from 0, so January, given as 1, is stored as 0.
    record.tm_mon = static_cast<int>(dmy[1] - 1);
    record.tm_year = static_cast<int>(dmy[2]);
    int64_t seconds = 0;
    if (tm2sec(&record, &seconds, 0, 0) != 0)
        cannot_make(Z, DT_DATE, spec);
    v.w0.integer = seconds;
    return v;
}

// The text targets: string!, email!, url!, tag!, binary! and file!.
tvalue make_text(interpreter_state* Z, unsigned target, const tvalue* spec)
{
    const uint16_t dt = static_cast<uint16_t>(target);
    const uint16_t s = spec->datatype;
    if (s == DT_LOGIC)
        return text_value(Z, spec->w0.half.low ? "true" : "false", dt);
    // A number asks for room and is not turned into digits: 10 gives a string with space for 10
    // bytes, not the text "10". The conversion that writes digits is text_of.
    if (is_number(s)) {
        const int64_t room = s == DT_INTEGER ? spec->w0.integer : saturate_int64(spec->w0.real);
        return fresh_string(Z, make_string(Z, nullptr, room), dt);
    }
    // These sources are copied as bytes and only the datatype changes. A bitset! is accepted for
    // binary! alone; for the other targets it falls through to the error at the end.
    if (is_copied_text(s) || (s == DT_BITSET && target == DT_BINARY))
        return fresh_string(Z, copy_string(Z, spec), dt);
    if (s == DT_LIT_STRING && target != DT_BINARY && target != DT_FILE) {
        std::string bytes;
        lit_string_bytes(Z, spec, bytes);
        return text_value(Z, bytes, dt);
    }
    // Values written out as text rather than copied. A list! is refused for binary! and file!,
    // while blocks, parens, paths and typesets are accepted for every target here.
    const bool listed = is_block_or_paren(s) || is_path(s) || s == DT_TYPESET ||
                        (s == DT_LIST && target != DT_BINARY && target != DT_FILE);
    if (listed) {
        std::string text;
        // A file! target uses the path mode to write the value, so the same block can give a
        // different text for file! than for string!.
        value_text(Z, spec, text, target == DT_FILE ? MODE_PATH : MODE_FORM, 0);
        return text_value(Z, text, dt);
    }
    invalid_argument(Z, spec);
}

tvalue make_lit_string(interpreter_state* Z, const tvalue* spec)
{
    std::string bytes;
    if (spec->datatype == DT_LOGIC)
        bytes = spec->w0.half.low ? "true" : "false";
    else if (is_copied_text(spec->datatype))
        bytes.assign(string_at(spec), static_cast<size_t>(string_length(spec)));
    else if (spec->datatype == DT_LIT_STRING) {
        // An existing lit string is reused as it stands, so its bytes are not passed to
        // secure_string again.
        tvalue v = *spec;
        v.flags = 0;
        return v;
    } else if (spec->datatype == DT_DATATYPE)
        bytes = type_name(static_cast<unsigned>(spec->w0.half.low));
    else
        invalid_argument(Z, spec);
    // The length is kept in a signed 32-bit half, so the largest allowed size is 2147483647.
    // Checking before the cast keeps a longer text from being stored with a truncated length.
    if (bytes.size() > UINT32_MAX / 2)
        throw_error(Z, JUMP_TOO_BIG);
    tvalue v = cell_of(DT_LIT_STRING);
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    // The cell holds no pointer: the low half is the number secure_string returned for the bytes
    // and the high half is their count, 3 for "abc".
    v.w0.half.low = static_cast<int32_t>(secure_string(Z, bytes.data(), n));
    v.w0.half.high = static_cast<int32_t>(n);
    return v;
}

// Accepts bytes 33 to 127 except the listed delimiters, so "a-b" passes while "a/b" and "a b" do
// not. The lower bound also keeps a zero byte away from strchr, which would match it against the
// terminator.
bool issue_byte(unsigned char c) { return c >= 33 && c < 128 && !std::strchr("'()/;<[]{}", c); }

tvalue make_issue(interpreter_state* Z, const tvalue* spec)
{
    std::string name;
    const uint16_t s = spec->datatype;
    if (s == DT_NONE)
        name = "none";
    else if (s == DT_LOGIC)
        name = spec->w0.half.low ? "true" : "false";
    else if (s == DT_INTEGER)
        name = std::to_string(spec->w0.integer);
    else if (s == DT_STRING || s == DT_BINARY || s == DT_FILE || s == DT_EMAIL || s == DT_URL || s == DT_TAG ||
             s == DT_KWATZ) {
        // The length is limited before the copy, then each byte is checked. One bad byte rejects
        // the whole text; nothing is trimmed or replaced.
        const int64_t n = string_length(spec);
        if (n > 255)
            invalid_argument(Z, spec);
        name.assign(string_at(spec), static_cast<size_t>(n));
        for (unsigned char c : name)
            if (!issue_byte(c))
                invalid_argument(Z, spec);
    } else if (is_word_like(s)) {
        // A word already has its symbol, so changing the tag of a copy is enough and no name has
        // to be looked up again.
        tvalue v = *spec;
        v.datatype = DT_ISSUE;
        v.flags = 0;
        return v;
    } else if (s == DT_DATATYPE)
        name = type_name(static_cast<unsigned>(spec->w0.half.low));
    else
        invalid_argument(Z, spec);
    // Passing a C string loses nothing, because the text branch has refused zero bytes and the
    // other branches produce none.
    return make_word(Z, name.c_str(), DT_ISSUE);
}

tvalue make_bitset(interpreter_state* Z, const tvalue* spec)
{
    if (is_number(spec->datatype)) {
        const int64_t n = spec->datatype == DT_INTEGER ? spec->w0.integer : saturate_int64(spec->w0.real);
        // The number counts bits and must fill whole bytes: 16 gives two zero bytes, while 0, 12
        // and -8 are errors.
        if (n <= 0 || n % 8 != 0)
            invalid_argument(Z, spec);
        string_instance* s = make_string(Z, nullptr, n / 8);
        // make_string with no source text leaves the contents and the tail to the caller. Both are
        // set before fresh_string journals the series.
        std::memset(s->bytes, 0, static_cast<size_t>(n / 8));
        s->tail = n / 8;
        return fresh_string(Z, s, DT_BITSET);
    }
    if (spec->datatype != DT_STRING)
        invalid_argument(Z, spec);
    // One bit for each possible byte value, so the size is 256 bits whatever the length of the
    // string. An empty string gives a bitset with no bit set.
    unsigned char bits[32] = {};
    const unsigned char* p = reinterpret_cast<const unsigned char*>(string_at(spec));
    // Bits are numbered from the low end of each byte: "A" is 65, so it sets bit 1 of byte 8, mask
    // 0x02. Repeated characters set the same bit again without effect.
    for (int64_t i = 0, n = string_length(spec); i < n; i++)
        bits[p[i] / 8] |= static_cast<unsigned char>(1u << (p[i] % 8));
    return fresh_string(Z, make_string(Z, reinterpret_cast<const char*>(bits), 32), DT_BITSET);
}

tvalue make_tuple(interpreter_state* Z, const tvalue* spec)
{
    if (spec->datatype != DT_BLOCK)
        invalid_argument(Z, spec);
    const int32_t n = block_length(spec);
    if (n < 3 || n > TUPLE_PARTS_LIMIT)
        cannot_make(Z, DT_TUPLE, spec);
    tvalue v = cell_of(DT_TUPLE);
    // A tuple lives inside the cell itself: a 16-bit count first, then one byte for each part from
    // offset 2. TUPLE_PARTS_LIMIT must keep the parts clear of the datatype field, which cell_of
    // has already set.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&v);
    const uint16_t count = static_cast<uint16_t>(n);
    std::memcpy(bytes, &count, 2);
    for (int32_t i = 0; i < n; i++) {
        const tvalue* e = pick_block(spec, i + 1);
        if (e->datatype != DT_INTEGER || e->w0.integer < 0 || e->w0.integer > 255)
            cannot_make(Z, DT_TUPLE, spec);
        bytes[2 + i] = static_cast<unsigned char>(e->w0.integer);
    }
    return v;
}

// A typeset is a 64-bit mask with a bit for each member datatype. A block gives the union of its
// elements, so duplicates do no harm and an empty block gives an empty set.
tvalue make_typeset(interpreter_state* Z, const tvalue* spec)
{
    tvalue v = cell_of(DT_TYPESET);
    if (spec->datatype == DT_DATATYPE) {
        v.w0.bits = type_bit(static_cast<unsigned>(spec->w0.half.low));
        return v;
    }
    if (spec->datatype == DT_TYPESET) {
        v.w0.bits = spec->w0.bits;
        return v;
    }
    if (spec->datatype != DT_BLOCK)
        invalid_argument(Z, spec);
    uint64_t mask = 0;
    for (int32_t i = 1, n = block_length(spec); i <= n; i++) {
        const tvalue* e = pick_block(spec, i);
        // Blocks arrive unevaluated, so a type name in one is still a word and is looked up here
        // through Z->C. Only one step is taken: a word whose value is another word is an error.
        if (e->datatype == DT_WORD) {
            context_record* found = nullptr;
            const minmap_entry* entry = find_word(Z, Z->C, word_canonical(e), &found);
            // A word that is not found and one that is found but unset get the same error, which
            // names the word rather than the block.
            if (!entry || entry->value.datatype == DT_UNSET)
                no_value(Z, spelling(Z, e).c_str());
            e = &entry->value;
            if (e->datatype != DT_DATATYPE && e->datatype != DT_TYPESET)
                invalid_argument(Z, e);
        }
        if (e->datatype == DT_DATATYPE)
            mask |= type_bit(static_cast<unsigned>(e->w0.half.low));
        else if (e->datatype == DT_TYPESET)
            mask |= e->w0.bits;
        else
            invalid_argument(Z, e);
    }
    v.w0.bits = mask;
    return v;
}

tvalue make_word_kind(interpreter_state* Z, unsigned target, const tvalue* spec)
{
    const uint16_t dt = static_cast<uint16_t>(target);
    if (spec->datatype == DT_NONE)
        return make_word(Z, "none", dt);
    if (spec->datatype == DT_LOGIC)
        return make_word(Z, spec->w0.half.low ? "true" : "false", dt);
    if (spec->datatype == DT_DATATYPE)
        return make_word(Z, type_name(static_cast<unsigned>(spec->w0.half.low)), dt);
    // Words convert among themselves by changing the tag of a copied cell. An issue! is refused
    // because it need not spell a word: make_issue turns the integer 123 into one.
    if (is_word_like(spec->datatype) && spec->datatype != DT_ISSUE) {
        tvalue v = *spec;
        v.datatype = dt;
        v.flags = 0;
        return v;
    }
    invalid_argument(Z, spec);
}

tvalue make_function_kind(interpreter_state* Z, unsigned target, const tvalue* spec)
{
    if (spec->datatype != DT_BLOCK)
        invalid_argument(Z, spec);
    if (block_length(spec) != 2)
        cannot_make(Z, target, spec);
    function_record* f = make_function(Z, spec);
    if (target == DT_OPERATOR) {
        // Both counts must be 2, so a function that takes two arguments but has further
        // descriptors cannot become an operator.
        if (f->argument_count != 2 || f->descriptor_count != 2)
            cannot_make(Z, target, spec);
        // The record is retagged before function_value is called, since that call is given nothing
        // but the record.
        f->header.datatype = DT_OPERATOR;
    }
    tvalue v = function_value(f);
    v.flags = 0;
    return v;
}

tvalue make_integer_value(interpreter_state* Z, const tvalue* spec)
{
    switch (spec->datatype) {
    // These three keep their number in the low 32-bit half, so reading w0.integer instead would
    // also take in whatever the high half holds.
    case DT_LOGIC:
    case DT_CHAR:
    case DT_DATATYPE:
        return make_integer(spec->w0.half.low);
    case DT_TIME:
        return make_integer(time_seconds(spec));
    case DT_INTEGER:
        return make_integer(spec->w0.integer);
    case DT_DATE:
        return make_integer(date_seconds(spec));
    case DT_REAL:
    case DT_PERCENT:
    case DT_COMPLEX:
        return make_integer(saturate_int64(spec->w0.real));
    case DT_STRING:
    case DT_FILE:
        return make_integer(text_integer(spec));
    case DT_BINARY:
    case DT_CODE:
        // All eight bytes set to FF give -1 after the cast to signed, while a single FF gives 255.
        return make_integer(static_cast<int64_t>(leading_bytes(spec)));
    default:
        invalid_argument(Z, spec);
    }
}

tvalue make_char(interpreter_state* Z, const tvalue* spec)
{
    tvalue v = cell_of(DT_CHAR);
    switch (spec->datatype) {
    case DT_INTEGER:
        // Keeps the low eight bits instead of reporting a range error: 321 gives 65 and -1 gives
        // 255. Reals saturate to int64 first, so 1e30 also ends as 255.
        v.w0.half.low = static_cast<int32_t>(spec->w0.integer & 0xFF);
        return v;
    case DT_REAL:
    case DT_PERCENT:
    case DT_COMPLEX:
        v.w0.half.low = static_cast<int32_t>(saturate_int64(spec->w0.real) & 0xFF);
        return v;
    case DT_CHAR:
        v.w0.half.low = spec->w0.half.low;
        return v;
    case DT_STRING:
    case DT_BINARY:
    case DT_CODE:
        if (string_length(spec) <= 0)
            cannot_make(Z, DT_CHAR, spec);
        // The cast to unsigned char keeps a byte such as 0xE9 at 233; a signed char would store a
        // negative code.
        v.w0.half.low = static_cast<unsigned char>(*string_at(spec));
        return v;
    default:
        invalid_argument(Z, spec);
    }
}

// vector! and struct!: their constructors report errors near the spec.
tvalue make_record(interpreter_state* Z, unsigned target, const tvalue* spec)
{
    if (spec->datatype != DT_BLOCK)
        invalid_argument(Z, spec);
    Z->G->error_block = block_of(spec);
    Z->G->error_index = cell_position(spec);
    if (target == DT_VECTOR) {
        const int32_t n = block_length(spec);
        const tvalue* type = pick_block(spec, 1);
        const tvalue* length = pick_block(spec, 2);
        const tvalue* values = pick_block(spec, 3);
        // The count is tested first, so the element pointers are read only when those elements
        // exist. The values pointer, for the same reason, is looked at only when n is 3.
        if ((n != 2 && n != 3) || type->datatype != DT_WORD || length->datatype != DT_INTEGER ||
            (n == 3 && values->datatype != DT_BLOCK))
            cannot_make(Z, target, spec);
        return vector_value(make_vector(Z, spec));
    }
    const int32_t n = block_length(spec);
    const tvalue* fields = pick_block(spec, 1);
    const tvalue* init = pick_block(spec, 2);
    // The block is not evaluated, so none may appear here as a plain word; it is recognised by its
    // spelling. The null test covers a spec with no second element, and the length test keeps
    // memcmp within the symbol's bytes.
    const bool none_word = init && init->datatype == DT_WORD && word_length(init) == 4 &&
                           std::memcmp(symbol_text(Z, word_canonical(init)), "none", 4) == 0;
    if (n != 2 || fields->datatype != DT_BLOCK ||
        !(init->datatype == DT_NONE || init->datatype == DT_BLOCK || none_word))
        cannot_make(Z, target, spec);
    return struct_value(make_struct(Z, spec));
}

// A null handle from none!, or one holding a vector's data address.
tvalue make_handle_value(interpreter_state* Z, const tvalue* spec)
{
    if (spec->datatype != DT_NONE && spec->datatype != DT_VECTOR)
        invalid_argument(Z, spec);
    handle_record* h = make_handle(Z);
    enter_new(Z, &h->header);
    if (spec->datatype == DT_VECTOR)
        h->pointer = vector_of(spec)->data;
    return handle_value(h);
}

}  // namespace

// Null until other code assigns it. While it is null, zn_make answers routine! and callback! with
// an invalid argument error.
tvalue (*make_foreign_hook)(interpreter_state* Z, unsigned target, const tvalue* spec) = nullptr;

// Builds the value in a local cell and stores it in *result only at the end. A conversion that
// raises an error therefore leaves *result untouched, and result may point to the same cell as
// spec.
void zn_make(interpreter_state* Z, tvalue* result, unsigned target, const tvalue* spec)
{
    tvalue v{};
    double x = 0;
    switch (target) {
    // The spec is not looked at for these two targets or for unset!, so no argument is an error.
    case DT_NONE:
    case DT_CODE:
        v = make_none();
        break;
    case DT_UNSET:
        v = make_unset();
        break;
    // Only false, integer 0 and none give false. Everything else is true, including 0.0 and an
    // empty string.
    case DT_LOGIC:
        if (spec->datatype == DT_LOGIC)
            v = logic_cell(spec->w0.half.low != 0);
        else if (spec->datatype == DT_INTEGER)
            v = logic_cell(spec->w0.integer != 0);
        else
            v = logic_cell(spec->datatype != DT_NONE);
        break;
    case DT_INTEGER:
        v = make_integer_value(Z, spec);
        break;
    case DT_REAL:
    case DT_PERCENT:
        // Times and dates join their two parts: 5402 seconds and 500000 microseconds give 5402.5.
        if (spec->datatype == DT_TIME)
            x = time_seconds(spec) + time_microseconds(spec) / 1e6;
        else if (spec->datatype == DT_DATE)
            x = static_cast<double>(date_seconds(spec)) + date_microseconds(spec) / 1e6;
        else if (!real_source(spec, &x))
            invalid_argument(Z, spec);
        v = cell_of(static_cast<uint16_t>(target));
        v.w0.real = x;
        break;
    case DT_COMPLEX:
        // Copied whole to keep the imaginary part, which real_source would drop. Any other source
        // gets an imaginary part of 0.
        if (spec->datatype == DT_COMPLEX) {
            v = *spec;
            break;
        }
        if (!real_source(spec, &x))
            invalid_argument(Z, spec);
        v = cell_of(DT_COMPLEX);
        v.w0.real = x;
        v.w1.real = 0;
        break;
    case DT_CHAR:
        v = make_char(Z, spec);
        break;
    case DT_PAIR:
    case DT_RANGE: {
        int64_t two[2];
        // Both types hold two int64 values in w0 and w1, so each converts to the other without a
        // check on their order.
        if (spec->datatype == DT_PAIR || spec->datatype == DT_RANGE) {
            two[0] = spec->w0.integer;
            two[1] = spec->w1.integer;
        } else if (!integers(spec, 2, two)) {
            invalid_argument(Z, spec);
        }
        v = cell_of(static_cast<uint16_t>(target));
        v.w0.integer = two[0];
        v.w1.integer = two[1];
        break;
    }
    case DT_TIME:
        v = make_time(Z, spec);
        break;
    case DT_DATE:
        v = make_date(Z, spec);
        break;
    case DT_STRING:
    case DT_EMAIL:
    case DT_URL:
    case DT_TAG:
    case DT_BINARY:
    case DT_FILE:
        v = make_text(Z, target, spec);
        break;
    case DT_LIT_STRING:
        v = make_lit_string(Z, spec);
        break;
    case DT_ISSUE:
        v = make_issue(Z, spec);
        break;
    case DT_BITSET:
        v = make_bitset(Z, spec);
        break;
    case DT_TUPLE:
        v = make_tuple(Z, spec);
        break;
    case DT_TYPESET:
        v = make_typeset(Z, spec);
        break;
    case DT_WORD:
    case DT_SET_WORD:
    case DT_GET_WORD:
    case DT_LIT_WORD:
    case DT_REFINEMENT:
        v = make_word_kind(Z, target, spec);
        break;
    case DT_FUNCTION:
    case DT_OPERATOR:
        v = make_function_kind(Z, target, spec);
        break;
    case DT_TASK_ID: {
        int64_t two[2];
        if (!integers(spec, 2, two))
            invalid_argument(Z, spec);
        v = cell_of(DT_TASK_ID);
        v.w0.integer = two[0];
        v.w1.integer = two[1];
        break;
    }
    case DT_VECTOR:
    case DT_STRUCT:
        v = make_record(Z, target, spec);
        break;
    case DT_HANDLE:
        v = make_handle_value(Z, spec);
        break;
    case DT_ROUTINE:
    case DT_CALLBACK:
        if (!make_foreign_hook)
            invalid_argument(Z, spec);
        v = make_foreign_hook(Z, target, spec);
        break;
    default:
        invalid_argument(Z, spec);
    }
    // Done once for every target, so a cell copied whole from the spec, as for complex!, does not
    // carry the source's flags over.
    v.flags = 0;
    *result = v;
}

namespace {

// The text used by zn_to_string and by ordering. Unlike make_text it writes a number as digits,
// gives an empty text for none, and does not refuse a datatype: those without a case of their own
// are molded.
std::string text_of(interpreter_state* Z, const tvalue* value)
{
    std::string text;
    std::vector<const instance_header*> active;
    switch (value->datatype) {
    case DT_NONE:
        break;
    case DT_INTEGER:
        integer_text(Z, text, value->w0.integer, false);
        break;
    case DT_REAL:
    case DT_PERCENT:
    case DT_COMPLEX:
        number_value_text(Z, text, value, false);
        break;
    case DT_CHAR:
        text += static_cast<char>(value->w0.half.low);
        break;
    case DT_TIME:
        time_text(text, value, true);
        break;
    case DT_STRING:
    case DT_BINARY:
    case DT_CODE:
    case DT_FILE:
    case DT_EMAIL:
    case DT_URL:
    case DT_TAG:
    case DT_BITSET:
    case DT_KWATZ:
        // A binary! gives its raw bytes here, not hex, and the explicit length keeps zero bytes
        // inside it.
        text.assign(string_at(value), static_cast<size_t>(string_length(value)));
        break;
    case DT_LIT_STRING:
        lit_string_bytes(Z, value, text);
        break;
    case DT_PATH:
    case DT_SET_PATH:
    case DT_GET_PATH:
    case DT_LIT_PATH:
    case DT_SET_WORD:
    case DT_GET_WORD:
    case DT_LIT_WORD:
    case DT_REFINEMENT:
        write_value(Z, value, text, MODE_FORM, 0, active, false);
        break;
    case DT_DATATYPE:
        text = type_name(static_cast<unsigned>(value->w0.half.low));
        break;
    case DT_LIST: {
        const list_instance* l = list_of(value);
        // Starts at the instance's own position and stops at the tail marker, whose next is null
        // and which has no value to read. A list 1 2 3 standing on its second value gives "2 3";
        // one at the tail gives an empty text.
        for (list_link* n = l->current; n && n->next; n = n->next) {
            // Compares nodes instead of testing whether text is empty, so a first value that forms
            // to nothing is still followed by a separator.
            if (n != l->current)
                text += ' ';
            write_value(Z, &node_of(n)->value, text, MODE_FORM, 0, active, false);
        }
        break;
    }
    case DT_MAP: {
        const map_instance* m = map_of(value);
        // Entries come out in slot order, and a none! key marks a slot that holds no entry. Each
        // entry starts with a newline, so a map of "a" to 1 gives a newline and then "a 1".
        for (uint32_t i = 0; m->slots && i < m->hash_size; i++) {
            const map_slot& slot = m->slots[i];
            if (slot.key.datatype == DT_NONE)
                continue;
            text += '\n';
            if (string_like_key(slot.key.datatype)) {
                // Keys of this kind hold an interned number in the low half and the length in the
                // high half, so the bytes must be fetched and are appended by length.
                const char* bytes = interned_text(Z, static_cast<uint32_t>(slot.key.w0.half.low));
                const int64_t n = slot.key.w0.half.high;
                if (slot.key.datatype == DT_BINARY || slot.key.datatype == DT_CODE) {
                    text += "#{";
                    hex_bytes(text, bytes, n, false);
                    text += '}';
                } else {
                    text.append(bytes, static_cast<size_t>(n));
                }
            } else {
                write_value(Z, &slot.key, text, MODE_FORM, 0, active, false);
            }
            text += ' ';
            write_value(Z, &slot.value, text, MODE_FORM, 0, active, false);
        }
        break;
    }
    default:
        write_value(Z, value, text, MODE_MOLD, 0, active, false);
        break;
    }
    return text;
}

// The text as a new string! that the caller journals.
string_instance* unjournalled_text(interpreter_state* Z, const tvalue* value)
{
    const std::string text = text_of(Z, value);
    return make_string(Z, text.data(), static_cast<int64_t>(text.size()));
}

// Ordering by text uses this conversion.
struct ordering_text_installer {
    // Runs during static initialisation. The object below has no other use, but without it
    // zn_to_string_hook would not be set here.
    ordering_text_installer() { zn_to_string_hook = unjournalled_text; }
} install_ordering_text;

}  // namespace

// Same text as the ordering hook, but the new string is journalled here, so a caller must not
// enter it a second time.
string_instance* zn_to_string(interpreter_state* Z, const tvalue* value)
{
    string_instance* s = unjournalled_text(Z, value);
    enter_new(Z, &s->header);
    return s;
}

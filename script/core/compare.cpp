// Equality and ordering of values.
#include "script/core/compare.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/core/block.h"
#include "script/core/list.h"
#include "script/core/memory.h"
#include "script/core/stack.h"
#include "script/core/string.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/string.h"
#include "script/core/words.h"

// Decides whether two value cells are equal and which of two sorts first. zn_equal sets up an
// equality object for one call; its equal member picks a rule by the left datatype and recurses
// through blocks and lists, with a shared stack of open pairs that stops cycles. value_compare
// orders numbers, times, dates and datatypes directly, and turns any other pair of one datatype
// into texts that are compared with case folded. The hook below supplies the texts order_text
// cannot take from the cell itself; while it is null, plain_mold stands in for a few datatypes.
value_text_fn zn_to_string_hook = nullptr;

namespace {

// issue! is left out although its cell is read with the same word functions, so an issue never
// equals none, a logic or a word of the same spelling.
constexpr bool is_word_kind(unsigned dt)
{
    return dt == DT_WORD || dt == DT_SET_WORD || dt == DT_GET_WORD || dt == DT_LIT_WORD || dt == DT_REFINEMENT;
}

// complex! is left out because its second part needs a test of its own. Callers use this to make
// sure that as_double can read the cell.
bool is_number(unsigned dt) { return dt == DT_INTEGER || dt == DT_REAL || dt == DT_PERCENT || dt == DT_CHAR; }

// Whether a word's canonical spelling is `text`.
bool canonical_is(const interpreter_state* Z, const tvalue* word, const char* text)
{
    // Comparing lengths first keeps "no" from matching "none" and bounds the bytes memcmp reads.
    const size_t n = std::strlen(text);
    return word_length(word) == n && std::memcmp(symbol_text(Z, word_canonical(word)), text, n) == 0;
}

int32_t char_code(const tvalue* v) { return v->w0.half.low; }

// A double as the integer its truncation gives; false for NaN and values
// whose truncation does not fit 64 bits.
bool truncated(double d, int64_t* out)
{
    // The range test is written positively and then negated so that NaN, which fails both
    // comparisons, is refused as well. The lower bound is included because -2^63 fits; 2^63 does
    // not, so the upper one is excluded. Outside this range the cast below would be undefined.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return false;
    *out = static_cast<int64_t>(d);
    return true;
}

// The value of a number cell as a double (integer!, real!, percent!, char!).
double as_double(const tvalue* v)
{
    switch (v->datatype) {
    case DT_INTEGER:
        return static_cast<double>(v->w0.integer);
    case DT_CHAR:
        return static_cast<double>(char_code(v));
    default:
        // Meant for real! and percent!. The caller must have ruled out other datatypes, since
        // whatever w0 holds would be read as a double.
        return v->w0.real;
    }
}

// Nested blocks and lists are compared recursively. A pair of containers
// met again inside its own comparison (values that hold themselves) is
// taken as equal there: whatever differs shows elsewhere on the way. A deep
// comparison ends with internal/stack-overflow before the machine stack
// runs out.
struct equality {
    interpreter_state* Z;
    bool strict;
    struct pair {
        const void* a;
        const void* b;
        int32_t pa;
        int32_t pb;
    };
    // Used as a stack: a finished pair is gone from it, so the same two blocks met again side by
    // side are compared again and not taken as a cycle.
    std::vector<pair> open;  // the pairs being compared, with their positions

    bool equal(const tvalue* x, const tvalue* y);
    // Applies the strict datatype test to elements alone. A strict comparison of 1 with 1.0 at the
    // top still gives equal, while the blocks [1] and [1.0] then differ.
    bool element_equal(const tvalue* x, const tvalue* y)
    {
        if (strict && x->datatype != y->datatype)
            return false;
        return equal(x, y);
    }
    // Whether the pair is being compared further out; otherwise it is
    // entered (the caller leaves it with `open.pop_back()`).
    bool reentered(const void* a, const void* b, int32_t pa = 0, int32_t pb = 0)
    {
        check_c_stack(Z);
        // Both positions count, so the same blocks at other positions are a new pair and are
        // entered. Lists leave the positions at 0 because their link pointers already fix the
        // place.
        for (const pair& o : open)
            if (o.a == a && o.b == b && o.pa == pa && o.pb == pb)
                return true;
        open.push_back(pair{a, b, pa, pb});
        return false;
    }
    bool text_equal(const tvalue* x, const tvalue* y, bool fold);
    bool blocks_equal(const tvalue* x, const tvalue* y);
    bool lists_equal(const tvalue* x, const tvalue* y);
    bool word_equal(const tvalue* x, const tvalue* y)
    {
        return strict ? word_spelling(x) == word_spelling(y) : word_canonical(x) == word_canonical(y);
    }
};

// The datatype must match even in a loose comparison, so a string! never equals a file! with the
// same bytes. The lengths must agree before either byte comparison runs, as both are given the one
// count n.
bool equality::text_equal(const tvalue* x, const tvalue* y, bool fold)
{
    if (x->datatype != y->datatype)
        return false;
    const int64_t n = string_length(x);
    if (string_length(y) != n)
        return false;
    const char* a = string_at(x);
    const char* b = string_at(y);
    return fold ? z_strncmp(a, b, static_cast<uint64_t>(n)) == 0 : std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

bool equality::blocks_equal(const tvalue* x, const tvalue* y)
{
    if (x->datatype != y->datatype)
        return false;
    const block_instance* a = block_of(x);
    const block_instance* b = block_of(y);
    // The same block at the same position needs no walk. This exit and the length test below come
    // before reentered, so neither has an entry to pop.
    if (a == b && cell_position(x) == cell_position(y))
        return true;
    const int32_t n = block_length(x);
    if (block_length(y) != n)
        return false;
    // When reentered gives true nothing was pushed, so this return does not pop. From here on each
    // return must.
    if (reentered(a, b, cell_position(x), cell_position(y)))
        return true;
    // The cells are read afresh at each step: nothing here moves them.
    const int32_t i0 = a->head + cell_position(x);
    // Element i lies at head + position + i: with head 1 and position 2, the first one read is
    // cells[3].
    const int32_t j0 = b->head + cell_position(y);
    for (int32_t i = 0; i < n; i++)
        if (!element_equal(&a->cells[i0 + i], &b->cells[j0 + i])) {
            open.pop_back();
            return false;
        }
    open.pop_back();
    return true;
}

bool equality::lists_equal(const tvalue* x, const tvalue* y)
{
    if (y->datatype != DT_LIST)
        return false;
    // Comparison starts at each list's current link, so elements before it make no difference.
    const list_link* p = list_of(x)->current;
    const list_link* q = list_of(y)->current;
    if (p == q)
        return true;
    if (reentered(p, q))
        return true;
    // The link whose next is null closes a list and carries no value, so the loop stops as soon as
    // either side reaches it.
    for (; p->next && q->next; p = p->next, q = q->next)
        if (!element_equal(&node_of(const_cast<list_link*>(p))->value, &node_of(const_cast<list_link*>(q))->value)) {
            open.pop_back();
            return false;
        }
    open.pop_back();
    // Both sides must have reached their closing link together. If one has links left, the lists
    // differ in length although each compared pair matched.
    return !p->next && !q->next;
}

// Chooses by the left datatype, then by the right one within the case. A rule that mixes datatypes
// therefore stands in two places: none against the word none is under DT_NONE and again under the
// word cases. A change to one needs the same change to the other.
bool equality::equal(const tvalue* x, const tvalue* y)
{
    const unsigned yt = y->datatype;
    switch (x->datatype) {
    case DT_NONE:
        return yt == DT_NONE || (is_word_kind(yt) && canonical_is(Z, y, "none"));
    case DT_LOGIC:
        if (yt == DT_LOGIC)
            return (x->w0.half.low != 0) == (y->w0.half.low != 0);
        // Each kind of word will do, so true, 'true and /true all match a true logic. The
        // canonical spelling decides, in strict mode too.
        return is_word_kind(yt) && canonical_is(Z, y, x->w0.half.low ? "true" : "false");
    case DT_INTEGER: {
        const int64_t i = x->w0.integer;
        switch (yt) {
        case DT_INTEGER:
            return y->w0.integer == i;
        case DT_REAL:
        case DT_PERCENT:
            // The integer is rounded to a double here, so above 2^53 neighbouring integers can
            // equal the same real: 2^53 + 1 equals 2^53 as a real.
            return y->w0.real == static_cast<double>(i);
        case DT_COMPLEX:
            return y->w0.real == static_cast<double>(i) && y->w1.real == 0.0;
        case DT_CHAR:
            return char_code(y) == i;
        default:
            return false;
        }
    }
    case DT_REAL:
    case DT_PERCENT: {
        const double d = x->w0.real;
        switch (yt) {
        case DT_INTEGER:
        case DT_REAL:
        case DT_PERCENT:
        case DT_CHAR:
            return as_double(y) == d;
        case DT_COMPLEX:
            return y->w0.real == d && y->w1.real == 0.0;
        default:
            return false;
        }
    }
    case DT_COMPLEX:
        if (yt == DT_COMPLEX)
            return x->w0.real == y->w0.real && x->w1.real == y->w1.real;
        // is_number has to come before as_double, which would read the w0 of a datatype it does
        // not know as a double.
        return is_number(yt) && x->w1.real == 0.0 && as_double(y) == x->w0.real;
    case DT_CHAR: {
        const int64_t code = char_code(x);
        int64_t t = 0;
        switch (yt) {
        case DT_INTEGER:
            return y->w0.integer == code;
        case DT_REAL:
        case DT_PERCENT:
            // The real is truncated before the test, so the character with code 65 equals 65.9.
            // NaN and values too large for 64 bits fail in truncated, and t is then not looked at.
            return truncated(y->w0.real, &t) && t == code;
        case DT_COMPLEX:
            return truncated(y->w0.real, &t) && t == code && y->w1.real == 0.0;
        case DT_CHAR:
            return char_code(y) == code;
        default:
            return false;
        }
    }
    case DT_PAIR:
    case DT_RANGE:
    case DT_TASK_ID:
        return yt == x->datatype && x->w0.integer == y->w0.integer && x->w1.integer == y->w1.integer;
    case DT_TIME:
        return yt == DT_TIME && x->w0.bits == y->w0.bits;
    case DT_DATE:
        // The high half of w1 takes no part, here or in value_compare.
        return yt == DT_DATE && x->w0.integer == y->w0.integer && x->w1.half.low == y->w1.half.low;
    case DT_STRING:
    case DT_FILE:
    case DT_EMAIL:
    case DT_URL:
    case DT_TAG:
        return text_equal(x, y, !strict);
    case DT_LIT_STRING:
        // The low half is the index interned_text takes, so equal indexes mean the same interned
        // text and no bytes need reading.
        return yt == DT_LIT_STRING && x->w0.half.low == y->w0.half.low;
    case DT_BINARY:
    case DT_CODE:
    case DT_BITSET:
    case DT_KWATZ:
        // Raw bytes are never folded, even in a loose comparison: 0x41 and 0x61 must stay
        // different.
        return text_equal(x, y, false);
    case DT_ISSUE:
        return yt == DT_ISSUE && word_equal(x, y);
    case DT_TUPLE: {
        if (yt != DT_TUPLE)
            return false;
        // The two halves of the cell form 16 bytes: a two-byte count, then room for 14 parts.
        uint8_t a[16];
        uint8_t b[16];
        std::memcpy(a, &x->w0, 8);
        std::memcpy(a + 8, &x->w1, 8);
        std::memcpy(b, &y->w0, 8);
        std::memcpy(b + 8, &y->w1, 8);
        uint16_t n = 0;
        uint16_t m = 0;
        std::memcpy(&n, a, 2);
        std::memcpy(&m, b, 2);
        if (n != m)
            return false;
        // Compares the counted parts alone, so 1.2.3 and 1.2.4 are settled on three bytes and
        // whatever lies behind them is ignored. The cap at 14 keeps a larger count inside the
        // arrays.
        return std::memcmp(a + 2, b + 2, n < 14 ? n : 14) == 0;
    }
    case DT_BLOCK:
    case DT_PAREN:
    case DT_PATH:
    case DT_SET_PATH:
    case DT_GET_PATH:
    case DT_LIT_PATH:
        return blocks_equal(x, y);
    case DT_LIST:
        return lists_equal(x, y);
    case DT_DATATYPE:
        if (yt == DT_DATATYPE)
            return x->w0.half.low == y->w0.half.low;
        // Here the word must be a plain word!; a set-word or refinement does not name a datatype.
        // The mirrored rule under the word cases tests the same.
        return yt == DT_WORD && canonical_is(Z, y, dt_name(static_cast<unsigned>(x->w0.half.low)));
    case DT_TYPESET:
        return yt == DT_TYPESET && x->w0.bits == y->w0.bits;
    case DT_WORD:
    case DT_SET_WORD:
    case DT_GET_WORD:
    case DT_LIT_WORD:
    case DT_REFINEMENT:
        if (is_word_kind(yt))
            return word_equal(x, y);
        if (yt == DT_NONE)
            return canonical_is(Z, x, "none");
        if (yt == DT_LOGIC)
            return canonical_is(Z, x, y->w0.half.low ? "true" : "false");
        if (yt == DT_DATATYPE && x->datatype == DT_WORD)
            return canonical_is(Z, x, dt_name(static_cast<unsigned>(y->w0.half.low)));
        return false;
    case DT_OPERATOR:
    case DT_FUNCTION:
    case DT_ROUTINE:
    case DT_CONTEXT:
    case DT_ERROR:
    case DT_TASK:
    case DT_PORT:
    case DT_HANDLE:
    case DT_STRUCT:
    case DT_LIBRARY:
    case DT_NODE:
        // Equality by identity: two contexts with the same fields are unequal unless both cells
        // refer to one object.
        return yt == x->datatype && cell_header(x) == cell_header(y);
    default:
        return false;
    }
}

// --- ordering ---------------------------------------------------------------------

int sign_of(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// Compares instead of subtracting, since a difference could overflow for 64-bit values and would
// wrap for the unsigned sizes compare_texts passes.
template <class T>
int sign_of_int(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// The mold of the values whose mold is plain enough to write here (until
// the text conversion is installed): logic, word!, issue!, tuple!, pair!.
bool plain_mold(interpreter_state* Z, const tvalue* v, std::string& out)
{
    // Large enough for the pair form: two 64-bit numbers of up to 20 characters each, the x and
    // the terminator make 42.
    char buffer[64];
    switch (v->datatype) {
    case DT_LOGIC:
        out = v->w0.half.low ? "true" : "false";
        return true;
    case DT_WORD:
    case DT_ISSUE:
        // A count of 0 for word! empties out, while a count of 1 for issue! leaves just the "#",
        // so the append below works for both.
        out.assign(v->datatype == DT_ISSUE ? 1 : 0, '#');
        out.append(symbol_text(Z, word_spelling(v)), word_length(v));
        return true;
    case DT_PAIR:
        std::snprintf(buffer, sizeof buffer, "%lldx%lld", static_cast<long long>(v->w0.integer),
                      static_cast<long long>(v->w1.integer));
        out = buffer;
        return true;
    case DT_TUPLE: {
        uint8_t b[16];
        std::memcpy(b, &v->w0, 8);
        std::memcpy(b + 8, &v->w1, 8);
        uint16_t n = 0;
        std::memcpy(&n, b, 2);
        out.clear();
        for (int i = 0; i < n && i < 14; i++) {
            if (i)
                out.push_back('.');
            out += std::to_string(b[2 + i]);
        }
        return true;
    }
    default:
        return false;
    }
}

// The text a value orders by: its conversion to string!. The texts that
// conversion takes straight from the value are made here without
// allocating; the rest go through the conversion hook (the string it makes
// stays in the journal), or, while there is none, through plain_mold.
// False when there is no text to be had.
bool order_text(interpreter_state* Z, const tvalue* v, std::string& out)
{
    const unsigned dt = v->datatype;
    // comment! is held back from the direct path and goes to the conversion below.
    if (is_string_series(dt) && dt != DT_COMMENT) {
        out.assign(string_at(v), static_cast<size_t>(string_length(v)));
        return true;
    }
    switch (dt) {
    case DT_NONE:
        out.clear();
        return true;
    case DT_LIT_STRING:
        out.assign(interned_text(Z, static_cast<uint32_t>(v->w0.half.low)), static_cast<uint32_t>(v->w0.half.high));
        return true;
    case DT_SET_WORD:
    case DT_GET_WORD:
    case DT_LIT_WORD:
    case DT_REFINEMENT:
        // The bare spelling is used, without colon, quote or slash, so those marks do not affect
        // the order.
        out.assign(symbol_text(Z, word_spelling(v)), word_length(v));
        return true;
    default:
        break;
    }
    if (!zn_to_string_hook)
        return plain_mold(Z, v, out);
    string_instance* s = zn_to_string_hook(Z, v);
    // Comes straight after the hook, because the string arrives unjournaled and the copy below
    // could throw first.
    enter_new(Z, &s->header);
    const tvalue sv = string_value(s);
    out.assign(string_at(&sv), static_cast<size_t>(string_length(&sv)));
    return true;
}

int compare_texts(const std::string& a, const std::string& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        // Bytes count as signed, so those from 128 up sort before ASCII: 0xE9 becomes -23 and
        // comes before each letter.
        const int p = static_cast<signed char>(fold_byte(static_cast<unsigned char>(a[i])));
        const int q = static_cast<signed char>(fold_byte(static_cast<unsigned char>(b[i])));
        if (p != q)
            return p - q;
    }
    // Reached when one text begins with the other, apart from case; the shorter then sorts first,
    // as "ab" before "abc".
    return sign_of_int(a.size(), b.size());
}

}  // namespace

int zn_equal(interpreter_state* Z, const tvalue* x, const tvalue* y, int strict)
{
    // Each call starts with its own empty stack of open pairs, so one comparison cannot affect
    // another.
    equality e{Z, strict != 0, {}};
    return e.equal(x, y) ? 1 : 0;
}

int value_compare(interpreter_state* Z, const tvalue* x, const tvalue* y)
{
    const unsigned yt = y->datatype;
    switch (x->datatype) {
    case DT_INTEGER:
        if (yt == DT_INTEGER)
            return sign_of_int(x->w0.integer, y->w0.integer);
        // Integers and characters are compared as 64-bit integers, which is exact. Doubles come in
        // when one side is a real! or percent!.
        if (yt == DT_CHAR)
            return sign_of_int<int64_t>(x->w0.integer, char_code(y));
        if (yt == DT_REAL || yt == DT_PERCENT)
            return sign_of(as_double(x), y->w0.real);
        // This call must not return: there is no break after it, and control would run on into the
        // next case.
        invalid_argument(Z, y);
    case DT_REAL:
    case DT_PERCENT:
    case DT_CHAR:
        if (x->datatype == DT_CHAR && yt == DT_CHAR)
            return sign_of_int(char_code(x), char_code(y));
        if (x->datatype == DT_CHAR && yt == DT_INTEGER)
            return sign_of_int<int64_t>(char_code(x), y->w0.integer);
        if (is_number(yt))
            return sign_of(as_double(x), as_double(y));
        invalid_argument(Z, y);
    case DT_TIME:
        if (yt != DT_TIME)
            invalid_argument(Z, y);
        if (x->w0.half.low != y->w0.half.low)
            return sign_of_int(x->w0.half.low, y->w0.half.low);
        return sign_of_int(x->w0.half.high, y->w0.half.high);
    case DT_DATE:
        if (yt != DT_DATE)
            invalid_argument(Z, y);
        // w0 decides and the low half of w1 settles ties, so w0 has to hold the more significant
        // part.
        if (x->w0.integer != y->w0.integer)
            return sign_of_int(x->w0.integer, y->w0.integer);
        return sign_of_int(x->w1.half.low, y->w1.half.low);
    case DT_DATATYPE:
        if (yt != DT_DATATYPE)
            invalid_argument(Z, y);
        return sign_of_int(x->w0.half.low, y->w0.half.low);
    default:
        break;
    }
    // From here on the datatypes must agree: a string! cannot be ordered against a file!, though
    // both have a text. The error names x here, while the mismatches above name y.
    if (yt != x->datatype)
        invalid_argument(Z, x);
    std::string a;
    std::string b;
    // When x has no text, y is not converted at all.
    if (!order_text(Z, x, a) || !order_text(Z, y, b))
        invalid_argument(Z, x);
    return compare_texts(a, b);
}

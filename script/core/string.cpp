// String records: making and freeing.
#include "script/core/string.h"

#include <malloc.h>
#include <cstring>

#include "script/core/words.h"

#include "script/core/free_ops.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/vm/state.h"

// A short text lives in the record's own chunk, just past the record: one
// allocation and one free where a separate buffer took two of each. The
// byte count is kept as if the two were apart (the record's size plus the
// text's), so the figures a script reads do not change with it. A text that
// outgrows its room moves to a buffer of its own; the room it leaves goes
// with the record.
namespace {
// The limit counts the terminating zero, so a text of up to 63 bytes stays in the record and one
// of 64 gets its own buffer.
constexpr int64_t INLINE_TEXT_BYTES = 64;

// No flag records where the text lives: the address alone decides. Code that sets bytes must keep
// this true, since freeing and resizing choose their path by it.
bool text_inline(const string_instance* s) { return s->bytes == reinterpret_cast<const char*>(s + 1); }
}  // namespace

// With null bytes, n only reserves room: the string starts empty (tail 0) with size n + 1, as when
// mold asks for 20. A negative n counts as 0, and the result starts with one reference.
string_instance* make_string(interpreter_state* Z, const char* bytes, int64_t n)
{
    if (n < 0)
        n = 0;
    if (n > STRING_LENGTH_LIMIT)
        throw_error(Z, JUMP_TOO_BIG);
    const uint64_t size = static_cast<uint64_t>(n) + 1;
    // The bound on value bytes is checked before anything is allocated, so a refusal here leaves
    // nothing to release.
    check_value_bytes(Z, size);
    string_instance* s;
    if (size <= INLINE_TEXT_BYTES) {
        s = static_cast<string_instance*>(z_calloc_(Z, sizeof(string_instance) + size));
        s->bytes = reinterpret_cast<char*>(s + 1);
    } else {
        s = static_cast<string_instance*>(z_calloc_(Z, sizeof(string_instance)));
        // The record already exists when the text's buffer is asked for, so a failure there has to
        // give the record back before it passes on.
        try {
            s->bytes = static_cast<char*>(z_realloc_(Z, nullptr, 0, size));
        } catch (...) {
            z_free_(Z, s, sizeof(string_instance));
            throw;
        }
    }
    init_header(&s->header, DT_STRING, running_task_id(Z));
    s->size = static_cast<int64_t>(size);
    s->head = 0;
    s->tail = bytes ? n : 0;
    if (bytes && n > 0)
        std::memcpy(s->bytes, bytes, static_cast<size_t>(n));
    // The zero stands at the tail, not at the end of the room, so a string with spare room still
    // reads as a C string from its head.
    s->bytes[s->tail] = 0;
    s->references = 1;
    s->comment_style = 0;
    return s;
}

void free_string(interpreter_state* Z, string_instance* string)
{
    if (--string->references <= 0) {
        // An inline text has no allocation of its own to free. Its bytes were charged together
        // with the record, while the free below names the record's size alone, so the text's share
        // is taken off the count here.
        if (text_inline(string))
            Z->G->bytes -= static_cast<uint64_t>(string->size);
        else
            z_free_(Z, string->bytes, static_cast<uint64_t>(string->size));
    }
    z_free_(Z, string, sizeof(string_instance));
}

void free_code(interpreter_state*, string_instance*) {}

// --- positions -------------------------------------------------------------------

static void set_position(tvalue* v, int64_t position) { v->w1.half.low = static_cast<int32_t>(position); }

// Ends a search that found nothing: the value loses its string pointer, so a caller that still
// needs the string must hold its own reference to it beforehand.
static bool fail(tvalue* v)
{
    v->w0.pointer = nullptr;
    return false;
}

// Refuse a string that would pass the 32-bit position limit.
static void check_length(interpreter_state* Z, int64_t current, int64_t more)
{
    // Compared by subtraction, so the sum of the two lengths is never formed and cannot overflow.
    if (more < 0 || more > STRING_LENGTH_LIMIT - current)
        throw_error(Z, JUMP_TOO_BIG);
}

// Size is the whole room, terminator included. Head and tail keep their meaning as offsets, but
// bytes may change, so a pointer into the text taken before this call has to be worked out again
// afterwards.
static void resize(interpreter_state* Z, string_instance* s, int64_t size)
{
    check_value_bytes(Z, static_cast<uint64_t>(size));
    if (text_inline(s)) {
        // Out of the record's chunk into a buffer of its own.
        auto* bytes = static_cast<char*>(z_realloc_(Z, nullptr, 0, static_cast<uint64_t>(size)));
        std::memcpy(bytes, s->bytes, static_cast<size_t>(size < s->size ? size : s->size));
        // The new buffer has been charged by its own allocation. The old room stays physically
        // inside the record's chunk but leaves the count, so the text is not counted twice.
        Z->G->bytes -= static_cast<uint64_t>(s->size);
        s->bytes = bytes;
    } else if (size > s->size && malloc_usable_size(s->bytes) >= static_cast<size_t>(size)) {
        // The C library's chunk already holds the new size (its rounding,
        // a mapping's last page): the text grows into it without a call.
        // A text built by appends of a few bytes asked again at each.
        Z->G->bytes += static_cast<uint64_t>(size - s->size);
    } else {
        s->bytes =
            static_cast<char*>(z_realloc_(Z, s->bytes, static_cast<uint64_t>(s->size), static_cast<uint64_t>(size)));
    }
    // Set only once the room exists: if an allocation above throws, the string still has its old
    // buffer and matching size.
    s->size = size;
}

// --- copies and appends -------------------------------------------------------------

string_instance* copy_string_range(interpreter_state* Z, string_instance* string, int64_t start, int64_t n)
{
    // The start is an index into the buffer, not a distance from the head. With head 4 and tail
    // 10, a start of 2 and n of 20 become start 4 and n 6; a start past the tail gives an empty
    // string.
    if (start < string->head)
        start = string->head;
    int64_t available = string->tail - start;
    if (available < 0)
        available = 0;
    if (n < 0)
        n = 0;
    if (n > available)
        n = available;
    return make_string(Z, string->bytes + start, n);
}

string_instance* copy_string(interpreter_state* Z, const tvalue* value)
{
    string_instance* source = string_of(value);
    string_instance* copy = make_string(Z, string_at(value), string_length(value));
    // make_string resets the comment style to 0, so it has to be carried over by hand.
    copy->comment_style = source->comment_style;
    return copy;
}

void append_string(interpreter_state* Z, string_instance* string, const char* bytes, int64_t n)
{
    append_string_dup(Z, string, bytes, n, 1);
}

void append_string_dup(interpreter_state* Z, string_instance* string, const char* bytes, int64_t n, int64_t count)
{
    if (n <= 0 || count <= 0)
        return;
    // Dividing the limit by the count tests the product without computing it, so the
    // multiplication below cannot overflow.
    if (n > STRING_LENGTH_LIMIT / count)
        throw_error(Z, JUMP_TOO_BIG);
    const int64_t total = n * count;
    // The limit applies to the text's length alone; the gap before the head does not count towards
    // it.
    check_length(Z, string->tail - string->head, total);
    // The bytes may lie in this string's own buffer, which may move.
    const bool own = bytes >= string->bytes && bytes < string->bytes + string->size;
    const int64_t own_offset = own ? bytes - string->bytes : 0;
    // Appending does not reclaim the gap before the head. With head 10, tail 20 and size 21, five
    // more bytes grow the room to 26 although ten bytes lie free in front.
    if (string->size < string->tail + total + 1)
        resize(Z, string, string->tail + total + 1);
    if (own)
        bytes = string->bytes + own_offset;
    // Every copy lands at or after the old tail, so a source taken from the text before it stays
    // intact through all repeats: "ab" appended to itself twice gives "ababab".
    for (int64_t i = 0; i < count; i++)
        std::memmove(string->bytes + string->tail + i * n, bytes, static_cast<size_t>(n));
    string->tail += total;
    string->bytes[string->tail] = 0;
}

// --- insertion and removal --------------------------------------------------------------

void insert_string(interpreter_state* Z, const tvalue* target, const tvalue* source, int64_t count)
{
    // Opens a gap of n bytes at the target's position by moving the shorter side where the free
    // room allows it, then fills the gap with the copies. The target value itself is not advanced.
    string_instance* t = string_of(target);
    const int64_t source_length = string_length(source);
    if (count <= 0 || source_length <= 0)
        return;
    if (source_length > STRING_LENGTH_LIMIT / count)
        throw_error(Z, JUMP_TOO_BIG);
    const int64_t n = source_length * count;
    const int64_t L = t->tail - t->head;
    check_length(Z, L, n);
    const int64_t p = clamped_string_position(t, target);

    // A source in the target's own buffer is copied aside first, so that the
    // moves below cannot disturb it.
    string_instance* src = string_of(source);
    const char* from = string_at(source);
    char* aside = nullptr;
    // Sharing is judged by the buffer, not by the value, so two values at different positions of
    // one string also count as overlapping.
    if (src->bytes == t->bytes) {
        aside = static_cast<char*>(z_realloc_(Z, nullptr, 0, static_cast<uint64_t>(source_length)));
        std::memcpy(aside, from, static_cast<size_t>(source_length));
        from = aside;
    }
    try {
        // The test leaves out the gap before the head, because sliding the text to index 0 can use
        // it. Growth is enough in both cases: the text and its zero fit in the old size, so
        // doubling covers any n below that size, and adding n covers the rest. With size 21,
        // length 20 and n 5, the room becomes 42.
        if (t->size < n + 1 + L)
            resize(Z, t, n < t->size ? 2 * t->size : t->size + n);
    } catch (...) {
        z_free_(Z, aside, static_cast<uint64_t>(source_length));
        throw;
    }

    // Read only after the resize, which may have moved the buffer.
    char* b = t->bytes;
    const int64_t H = t->head, T = t->tail;
    auto slide = [&] {
        // The first p bytes to index 0, the rest to index p + n.
        std::memmove(b, b + H, static_cast<size_t>(p));
        std::memmove(b + p + n, b + H + p, static_cast<size_t>(L - p));
        t->head = 0;
        t->tail = T + n - H;
    };
    // The position is in the first half, so the bytes before it are the cheaper ones to move.
    if (p < L - p) {
        // With no gap in front, the size test above guarantees that the rest can move right by n
        // and still leave room for the zero.
        if (H == 0) {
            std::memmove(b + p + n, b + p, static_cast<size_t>(L - p));
            t->tail += n;
        } else if (n <= H) {
            std::memmove(b + H - n, b + H, static_cast<size_t>(p));
            t->head -= n;
        } else {
            slide();
        }
    } else {
        // The text reaches the end of its room, so the free bytes all lie in front. The size test
        // makes that gap at least n: with size 21, tail 20 and length 15, the head is 5, and n can
        // be 5 at most.
        if (T == t->size - 1) {
            std::memmove(b + H - n, b + H, static_cast<size_t>(p));
            t->head -= n;
        } else if (T + n >= t->size) {
            slide();
        } else {
            std::memmove(b + H + p + n, b + H + p, static_cast<size_t>(L - p));
            t->tail += n;
        }
    }
    // Whichever side moved, the gap now begins p bytes after the new head.
    char* gap = b + t->head + p;
    for (int64_t i = 0; i < count; i++)
        std::memcpy(gap + i * source_length, from, static_cast<size_t>(source_length));
    b[t->tail] = 0;
    z_free_(Z, aside, static_cast<uint64_t>(source_length));
}

// A positive count removes bytes from the value's position on, a negative one the bytes just
// before it. Both are cut to what the string holds, and the room is kept rather than shrunk.
void remove_string(interpreter_state*, const tvalue* value, int64_t count)
{
    string_instance* s = string_of(value);
    const int64_t H = s->head, T = s->tail;
    const int64_t p = clamped_string_position(s, value);
    int64_t start = H + p;
    int64_t k = count;
    if (count < 0) {
        k = -count;
        start = H + p - k;
        // Fewer bytes stand before the position than were asked for: at position 3 a count of -5
        // removes just the first 3.
        if (start < H) {
            start = H;
            k = p;
        }
    }
    int64_t end = start + k;
    if (end > T)
        end = T;
    k = end - start;
    if (k <= 0)
        return;
    char* b = s->bytes;
    // Tested first, so removing everything also ends here, with the tail brought back to the
    // start.
    if (end == T) {
        s->tail = start;
        b[start] = 0;
    } else if (start == H) {
        // Dropping bytes at the front moves no text. The gap this leaves before the head can be
        // used by a later insert_string.
        s->head = end;
    } else if (start - H < T - end) {
        std::memmove(b + H + k, b + H, static_cast<size_t>(start - H));
        s->head += k;
    } else {
        std::memmove(b + start, b + end, static_cast<size_t>(T - end));
        s->tail -= k;
        b[s->tail] = 0;
    }
}

// Index 1 is the byte at the position and -1 the one before it; index 0 names nothing. In "hello"
// at position 2, index 1 gives "l" and -1 gives "e". The result is the byte's value, or -1 when
// there is none.
int pick_string(const tvalue* value, int64_t index)
{
    const string_instance* s = string_of(value);
    const int64_t p = cell_position(value);
    int64_t at;
    if (index > 0)
        at = s->head + p + index - 1;
    else if (index < 0 && p + index >= 0)
        at = s->head + p + index;
    else
        return -1;
    if (at < s->head || at >= s->tail)
        return -1;
    // Without the unsigned cast a byte of 0xFF could come out as -1, the answer for no byte.
    return static_cast<unsigned char>(s->bytes[at]);
}

// --- exact search ------------------------------------------------------------------

static bool same_bytes(const char* a, const char* b, int64_t m, bool exact)
{
    // A length of 0 counts as equal, which first_match relies on when the needle is a single byte.
    if (exact)
        return std::memcmp(a, b, static_cast<size_t>(m)) == 0;
    for (int64_t i = 0; i < m; i++)
        if (fold_byte(static_cast<unsigned char>(a[i])) != fold_byte(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The first place from `from` to `last` (both included) where the m > 0
// bytes of `needle` stand, or null. Candidates are the places that hold the
// needle's first byte: a byte without case (or any byte, exactly) is found
// by memchr; a letter, ignoring case, as either of its two forms.
static const char* first_match(const char* from, const char* last, const char* needle, int64_t m, bool exact)
{
    const unsigned char first = exact ? static_cast<unsigned char>(needle[0])
                                      : fold_byte(static_cast<unsigned char>(needle[0]));
    const bool letter = !exact && first >= 'a' && first <= 'z';
    for (const char* at = from; at <= last; at++) {
        if (letter) {
            // Eight bytes at a time while none of them is the letter (its
            // two forms differ only in bit 5), then byte by byte.
            constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
            const uint64_t pattern = ones * first;
            // The last place is itself readable, so a distance of 7 is what a full load of eight
            // bytes needs.
            while (last - at >= 7) {
                uint64_t word;
                std::memcpy(&word, at, 8);
                // Setting bit 5 in each byte folds both forms of the letter together, and the
                // exclusive or then turns them into 0: "A" is 0x41, becomes 0x61 and cancels
                // against "a". The test below is nonzero exactly when some byte of x is 0.
                const uint64_t x = (word | ones * 0x20) ^ pattern;
                if ((x - ones) & ~x & highs)
                    break;
                at += 8;
            }
            while (at <= last && (static_cast<unsigned char>(*at) | 0x20) != first)
                at++;
            if (at > last)
                return nullptr;
        } else {
            at = static_cast<const char*>(std::memchr(at, first, static_cast<size_t>(last - at + 1)));
            if (!at)
                return nullptr;
        }
        // The first byte is known to match already, so only the remaining m - 1 are compared.
        if (same_bytes(at + 1, needle + 1, m - 1, exact))
            return at;
    }
    return nullptr;
}

// A plain find leaves the value at the start of the match, while match mode tests only the current
// position and leaves it just past the match. In "hello", finding "lo" gives position 3 and
// matching "he" gives 2. An empty needle fails.
bool find_string(tvalue* value, const tvalue* searched, bool exact, bool match)
{
    const string_instance* s = string_of(value);
    const int64_t m = string_length(searched);
    const char* needle = string_at(searched);
    if (m <= 0)
        return fail(value);
    const int64_t p = cell_position(value);
    if (p < 0 || p > s->tail - s->head)
        return fail(value);
    if (match) {
        if (s->head + p + m <= s->tail && same_bytes(s->bytes + s->head + p, needle, m, exact)) {
            set_position(value, p + m);
            return true;
        }
        return fail(value);
    }
    // What is left is shorter than the needle, so there is no place to try.
    if (s->head + p > s->tail - m)
        return fail(value);
    const char* at = first_match(s->bytes + s->head + p, s->bytes + s->tail - m, needle, m, exact);
    if (!at)
        return fail(value);
    set_position(value, at - (s->bytes + s->head));
    return true;
}

// The match has to end at or before the position, and the nearest one wins. In "abcabc" at
// position 5 the second "abc" reaches past the position, so searching for "abc" gives 0.
bool find_back_string(tvalue* value, const tvalue* searched, bool exact)
{
    const string_instance* s = string_of(value);
    const int64_t m = string_length(searched);
    const char* needle = string_at(searched);
    if (m <= 0)
        return fail(value);
    for (int64_t start = s->head + clamped_string_position(s, value) - m; start >= s->head; start--)
        if (same_bytes(s->bytes + start, needle, m, exact)) {
            set_position(value, start - s->head);
            return true;
        }
    return fail(value);
}

// Walks back from the last place the needle fits, so the first hit is the last occurrence; it must
// start at or after the value's position.
bool find_last_string(tvalue* value, const tvalue* searched, bool exact)
{
    const string_instance* s = string_of(value);
    const int64_t m = string_length(searched);
    const char* needle = string_at(searched);
    if (m <= 0)
        return fail(value);
    const int64_t from = s->head + clamped_string_position(s, value);
    for (int64_t start = s->tail - m; start >= from; start--)
        if (same_bytes(s->bytes + start, needle, m, exact)) {
            set_position(value, start - s->head);
            return true;
        }
    return fail(value);
}

// Gives the byte that follows the first match, or -1. In "a=1" the needle "=" gives the byte "1".
// An empty needle gives the byte at the position itself.
int select_string(const tvalue* value, const tvalue* searched, bool exact)
{
    const string_instance* s = string_of(value);
    const int64_t p = cell_position(value);
    if (p < 0 || s->head + p >= s->tail)
        return -1;
    const int64_t m = string_length(searched);
    const char* needle = string_at(searched);
    if (m <= 0)
        return static_cast<unsigned char>(s->bytes[s->head + p]);
    // A match that ends at the tail has nothing after it, so the loop stops before such places.
    for (int64_t start = s->head + p; start + m < s->tail; start++)
        if (same_bytes(s->bytes + start, needle, m, exact))
            return static_cast<unsigned char>(s->bytes[start + m]);
    return -1;
}

// Only the last occurrence decides, even when nothing follows it: in "a1a" the needle "a" gives -1
// here, where select_string gives "1". An empty needle gives -1.
int select_last_string(const tvalue* value, const tvalue* searched, bool exact)
{
    const string_instance* s = string_of(value);
    const int64_t m = string_length(searched);
    const char* needle = string_at(searched);
    if (m <= 0)
        return -1;
    const int64_t from = s->head + clamped_string_position(s, value);
    for (int64_t start = s->tail - m; start >= from; start--)
        if (same_bytes(s->bytes + start, needle, m, exact))
            return start + m == s->tail ? -1 : static_cast<unsigned char>(s->bytes[start + m]);
    return -1;
}

// --- wildcards ---------------------------------------------------------------------

template <bool Exact>
static const char* wild_match(const char* text, int64_t tlen, const char* pattern, int64_t plen)
{
    // Returns the end of the matched text, or null. The pattern must be used up but the text need
    // not be, so this is a match at the start of the text, not of all of it.
    auto same = [](char a, char b) {
        if (Exact)
            return a == b;
        return fold_byte(static_cast<unsigned char>(a)) == fold_byte(static_cast<unsigned char>(b));
    };
    int64_t t = 0, p = 0;
    // Remembers the latest star: the pattern place after it and the text place for the next retry.
    // For "*bc" on "abbc" the tries start at 0, 1 and 2, and the last one succeeds with the end at
    // 4.
    int64_t star_p = -1, star_t = 0;
    for (;;) {
        if (p < plen && pattern[p] == '*') {
            // A star at the end of the pattern takes all the remaining text, so the returned end
            // is the text's end.
            if (p == plen - 1)
                return text + tlen;
            p++;
            star_p = p;
            // The star first stands for no bytes at all; each retry lets it take one more.
            star_t = t + 1;
            continue;
        }
        if (p == plen)
            return text + t;
        // The text ran out with pattern left over. Going back to the star would not help, since a
        // later start has even less text.
        if (t == tlen)
            break;
        if (pattern[p] == '?' || same(text[t], pattern[p])) {
            t++;
            p++;
            continue;
        }
        if (star_p < 0 || star_t > tlen)
            return nullptr;
        p = star_p;
        t = star_t;
        star_t++;
    }
    while (p < plen && pattern[p] == '*')
        p++;
    return p == plen ? text + t : nullptr;
}

const char* memwcmp(const char* text, int64_t text_length, const char* pattern, int64_t pattern_length)
{
    return wild_match<false>(text, text_length, pattern, pattern_length);
}

const char* memwcmp_case(const char* text, int64_t text_length, const char* pattern, int64_t pattern_length)
{
    return wild_match<true>(text, text_length, pattern, pattern_length);
}

static const char* wild(bool exact, const char* text, int64_t tlen, const char* pattern, int64_t plen)
{
    return exact ? memwcmp_case(text, tlen, pattern, plen) : memwcmp(text, tlen, pattern, plen);
}

// Match mode tests the pattern at the current position and leaves the value at the end of the
// matched text; otherwise the value goes to the start of the match.
bool find_string_wild(tvalue* value, const tvalue* searched, bool exact, bool match)
{
    const string_instance* s = string_of(value);
    const char* pattern = string_at(searched);
    int64_t plen = string_length(searched);
    if (plen <= 0)
        return fail(value);
    const int64_t p = cell_position(value);
    if (p < 0 || p > s->tail - s->head)
        return fail(value);
    const char* at = s->bytes + s->head + p;
    const int64_t rest = s->tail - s->head - p;
    if (match) {
        const char* end = wild(exact, at, rest, pattern, plen);
        if (!end)
            return fail(value);
        set_position(value, end - (s->bytes + s->head));
        return true;
    }
    // A leading star lets the match begin at the current position, so a hit leaves the value where
    // it is: in "hello" from the start, "lo" moves it to 3 but "*lo" keeps it at 0. The stars are
    // dropped because the loop below already tries each later start.
    const bool leading_star = pattern[0] == '*';
    while (plen > 0 && pattern[0] == '*') {
        pattern++;
        plen--;
    }
    // A pattern of stars alone matches right here, even at the end of the string.
    if (plen == 0)
        return true;
    if (rest == 0)
        return fail(value);
    for (int64_t start = s->head + p; start < s->tail; start++)
        if (wild(exact, s->bytes + start, s->tail - start, pattern, plen)) {
            if (!leading_star)
                set_position(value, start - s->head);
            return true;
        }
    return fail(value);
}

// The text shown to the pattern stops at the value's position, so neither a star nor a fixed byte
// can reach past it. The start nearest to the position wins.
bool find_back_string_wild(tvalue* value, const tvalue* searched, bool exact)
{
    const string_instance* s = string_of(value);
    const char* pattern = string_at(searched);
    const int64_t plen = string_length(searched);
    if (plen <= 0)
        return fail(value);
    const int64_t window_end = s->head + clamped_string_position(s, value);
    for (int64_t start = window_end - 1; start >= s->head; start--)
        if (wild(exact, s->bytes + start, window_end - start, pattern, plen)) {
            set_position(value, start - s->head);
            return true;
        }
    return fail(value);
}

// Tries starts from the last byte back to the position, each with the text up to the tail. Leading
// stars are not dropped here, so "*o" in "hello" moves the value to 4, unlike find_string_wild.
bool find_last_string_wild(tvalue* value, const tvalue* searched, bool exact)
{
    const string_instance* s = string_of(value);
    const char* pattern = string_at(searched);
    const int64_t plen = string_length(searched);
    if (plen <= 0)
        return fail(value);
    const int64_t from = s->head + clamped_string_position(s, value);
    for (int64_t start = s->tail - 1; start >= from; start--)
        if (wild(exact, s->bytes + start, s->tail - start, pattern, plen)) {
            set_position(value, start - s->head);
            return true;
        }
    return fail(value);
}

// Number, time and date literals.
#include "script/reader/literal.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <string>

#include "script/core/format.h"
#include "script/core/time.h"

namespace zarn {

namespace {

// The token without its digit-group separators; with `comma_is_dot` a ','
// becomes '.'; `drop` names further bytes to leave out.
std::string squeeze(const char* text, size_t length, bool comma_is_dot, const char* drop = "") {
    // The copy keeps the token's own bytes unchanged and gives the converters a terminated string
    // they can edit and search.
    std::string s;
    s.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        // strchr also matches the terminator of `drop`, so without the test for 0 a NUL byte in
        // the token would be left out even when `drop` is empty.
        if (c == '\'' || (c != 0 && std::strchr(drop, c) != nullptr)) continue;
        s.push_back(comma_is_dot && c == ',' ? '.' : c);
    }
    return s;
}

// Decimal conversions "as far as the text is a number": a number beyond the
// 64-bit range gives the nearest limit.
int64_t decimal(const std::string& s, size_t from = 0, size_t to = std::string::npos) {
    // Copying the field out makes strtoll stop at `to` rather than run on into the next field.
    // `from` may equal the string's length, which gives an empty field and the value 0, but substr
    // throws if it lies beyond that.
    std::string field = s.substr(from, to == std::string::npos ? std::string::npos : to - from);
    return std::strtoll(field.c_str(), nullptr, 10);
}

// Reals are read in the C locale whatever the process locale is.
double c_strtod(const char* text, char** end = nullptr) {
    // Created on the first call and kept for the life of the process. If newlocale fails, the
    // plain strtod is used and the process locale then decides the decimal point.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c_locale ? strtod_l(text, end, c_locale) : std::strtod(text, end);
}

// Keeps the low 32 bits, so 4294967297 becomes 1. Time fields wrap this way, whereas date fields
// go through clamp_int.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Stops at the nearest int limit: 4294967297 becomes INT_MAX, not 1.
int clamp_int(int64_t v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Takes negative char values and ignores the locale, neither of which holds for std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1'000 gives 1000. There is no refusal here, because decimal turns an oversized number into the
// nearest 64-bit limit.
bool integer_value(const char* text, size_t length, tvalue& out) {
    out.datatype = DT_INTEGER;
    out.w0.integer = decimal(squeeze(text, length, false));
    return true;
}

// 0FFh: the hex digits taken as a big-endian number of at most 8 bytes.
bool hex_value(const char* text, size_t length, tvalue& out) {
    std::string d = squeeze(text, length, false);
    if (!d.empty() && d.back() == 'h') d.pop_back();
    // Sixteen digits fill 64 bits. A seventeenth is accepted if it is a leading 0, as in
    // 0FFFFFFFFFFFFFFFFh, and is then removed.
    if (d.size() > 17 || (d.size() == 17 && d[0] != '0')) return false;
    if (d.size() == 17) d.erase(0, 1);
    // Two digits make a byte, so an odd count is padded in front, where it leaves the value alone:
    // 0FFh becomes 00FF, bytes 00 and FF, and so 255.
    if (d.size() % 2 != 0) d.insert(0, 1, '0');
    unsigned char bytes[8];
    int64_t n = input2binary(bytes, sizeof bytes, d.data(), d.size());
    if (n < 0) return false;
    uint64_t v = 0;
    for (int64_t i = 0; i < n; ++i) v = v << 8 | bytes[i];
    out.datatype = DT_INTEGER;
    // The bits are kept as they are, so sixteen F digits give -1.
    out.w0.integer = static_cast<int64_t>(v);
    return true;
}

// base#digits: the digits as far as they are valid in the base.
bool radix_value(const char* text, size_t length, tvalue& out) {
    std::string s = squeeze(text, length, false);
    size_t hash = s.find('#');
    if (hash == std::string::npos) return false;
    int64_t base = decimal(s, 0, hash);
    // This must come before strtoll, to which a base of 0 would mean guessing the base from the
    // prefix.
    if (base < 2 || base > 36) return false;
    out.datatype = DT_INTEGER;
    // 2#1010 gives 10, and 2#102 gives 2 because reading stops at the digit 2. A value beyond 64
    // bits becomes the nearest limit.
    out.w0.integer = std::strtoll(s.c_str() + hash + 1, nullptr, static_cast<int>(base));
    return true;
}

// Conversion stops at the first byte that cannot belong to a number, so a trailing % needs no
// removal: 50% reads as 50 and is stored as 0.5.
bool real_value(const char* text, size_t length, tvalue& out, bool percent) {
    std::string s = squeeze(text, length, true);
    double x = c_strtod(s.c_str());
    out.datatype = percent ? DT_PERCENT : DT_REAL;
    out.w0.real = percent ? x / 100 : x;
    return true;
}

// 1x2: split at the first x; a '-' inside the second part ends its number.
bool pair_value(const char* text, size_t length, tvalue& out) {
    std::string s = squeeze(text, length, false);
    size_t x = s.find_first_of("xX");
    if (x == std::string::npos) return false;
    out.datatype = DT_PAIR;
    out.w0.integer = decimal(s, 0, x);
    // The second part may carry its own sign: 100x-50 gives 100 and -50.
    out.w1.integer = decimal(s, x + 1);
    return true;
}

bool range_value(const char* text, size_t length, tvalue& out) {
    std::string s = squeeze(text, length, false);
    // Searching from the second byte leaves a leading minus to the first number: -5-10 splits into
    // -5 and 10, and 1--5 into 1 and -5.
    size_t dash = s.find('-', 1);
    if (dash == std::string::npos) return false;
    out.datatype = DT_RANGE;
    out.w0.integer = decimal(s, 0, dash);
    out.w1.integer = decimal(s, dash + 1);
    return true;
}

// The last sign that is not the first byte splits real and imaginary parts;
// an imaginary part without digits is 1 or -1.
bool complex_value(const char* text, size_t length, tvalue& out) {
    std::string s = squeeze(text, length, true, "ij");
    size_t split = s.find_last_of("+-");
    // A sign in first place belongs to the imaginary part, so -4i has real part 0 and imaginary
    // part -4.
    if (split == 0) split = std::string::npos;
    std::string im = split == std::string::npos ? s : s.substr(split);
    double re = split == std::string::npos ? 0.0 : c_strtod(s.substr(0, split).c_str());
    bool digits = im.find_first_of("0123456789") != std::string::npos;
    out.datatype = DT_COMPLEX;
    out.w0.real = re;
    // strtod would give 0 for a bare sign. 2-i leaves "-" here and yields -1, while 3+4i leaves
    // "+4" and yields 4.
    out.w1.real = digits ? c_strtod(im.c_str()) : (!im.empty() && im[0] == '-' ? -1.0 : 1.0);
    return true;
}

// Splits the text at its dots, one byte per part: 1.2.3 gives count 3 and parts 1, 2, 3. An empty
// part, as in 1..2, counts as 0.
bool tuple_value(const char* text, size_t length, tvalue& out) {
    std::string s = squeeze(text, length, true);
    unsigned char parts[TUPLE_MAX_PARTS];
    int count = 0;
    size_t from = 0;
    for (;;) {
        size_t dot = s.find('.', from);
        size_t to = dot == std::string::npos ? s.size() : dot;
        // The count is tested before the store below, which keeps `parts` within its bounds.
        if (count == TUPLE_MAX_PARTS || to - from > 3) return false;
        int64_t v = decimal(s, from, to);
        if (v > 255) return false;
        parts[count++] = static_cast<unsigned char>(v);
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    out = tvalue{};
    out.datatype = DT_TUPLE;
    unsigned char payload[16] = {};
    // These two bytes are what tuple_count reads back as the low 16 bits of w0, which relies on
    // little-endian byte order. With 14 parts after them the payload fills both words exactly.
    payload[0] = static_cast<unsigned char>(count);
    payload[1] = 0;
    std::memcpy(payload + 2, parts, static_cast<size_t>(count));
    std::memcpy(&out.w0, payload, 8);
    std::memcpy(&out.w1, payload + 8, 8);
    return true;
}

// h:m, m:s.f or h:m:s.f; the microseconds are the fraction's first six
// bytes, left-aligned in "000000".
bool time_value(const char* text, size_t length, tvalue& out) {
    std::string s = squeeze(text, length, true);
    // The sign is noted and removed before the fields are read, since -0:30 has an hour field of 0
    // that could not carry it.
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.erase(0, 1);
    size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    int64_t a = decimal(s, 0, colon);
    size_t r = colon + 1;
    size_t second_colon = s.find(':', r);
    int64_t hours = 0, minutes = 0, seconds = 0;
    std::string fraction;
    if (second_colon != std::string::npos) {
        hours = a;
        minutes = decimal(s, r, second_colon);
        std::string sec = s.substr(second_colon + 1);
        seconds = decimal(sec);
        size_t dot = sec.find('.');
        if (dot != std::string::npos) fraction = sec.substr(dot + 1);
    } else if (size_t dot = s.find('.', r); dot != std::string::npos) {
        minutes = a;
        seconds = decimal(s, r, dot);
        fraction = s.substr(dot + 1);
    } else {
        hours = a;
        minutes = decimal(s, r);
    }
    // Unsigned arithmetic makes a huge time wrap instead of overflowing a signed type. 1:02:03.5
    // gives 3600 + 120 + 3 = 3723.
    uint32_t total = static_cast<uint32_t>(wrap32(hours)) * 3600u + static_cast<uint32_t>(wrap32(minutes)) * 60u +
                     static_cast<uint32_t>(wrap32(seconds));
    char digits[7] = "000000";
    // At most six bytes are overwritten, so the terminator survives. A fraction of "5" gives
    // 500000, and digits past the sixth are cut off, not rounded.
    std::memcpy(digits, fraction.data(), fraction.size() < 6 ? fraction.size() : 6);
    int32_t micro = static_cast<int32_t>(std::strtol(digits, nullptr, 10));
    if (negative) {
        total = 0u - total;
        // Both parts take the sign: -0:00:01.5 is stored as -1 second and -500000 microseconds.
        micro = -micro;
    }
    out.datatype = DT_TIME;
    out.w0.half.low = static_cast<int32_t>(total);
    out.w0.half.high = micro;
    return true;
}

// Lower case, because month_by_name folds its input before comparing; the index plus 1 is the
// month number.
const char* const month_names[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

// Returns 1 to 12, or 0 when the field is not exactly one of the three-letter names in either
// case.
int month_by_name(const std::string& field) {
    if (field.size() != 3) return 0;
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (int i = 0; i < 3; ++i) {
            char c = field[static_cast<size_t>(i)];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != month_names[m][i]) same = false;
        }
        if (same) return m + 1;
    }
    return 0;
}

// Date seconds: whole seconds and the microseconds of the first six digits
// of the fraction, so that every ".%06d" fraction reads back exactly. A form
// that is not plain digits (an exponent, say) is taken as a real, truncated.
void date_seconds_field(const std::string& sec, int& whole, int32_t& micro) {
    size_t i = 0;
    while (i < sec.size() && is_digit(sec[i])) ++i;
    // `plain` marks where the digits-and-dot form ends. If strtod reads past it, as in 1.5e1 where
    // it stops at 5 and `plain` is 3, the real branch is taken and gives 15.
    size_t plain = i;
    size_t fraction = std::string::npos;
    if (i < sec.size() && sec[i] == '.') {
        fraction = ++i;
        while (i < sec.size() && is_digit(sec[i])) ++i;
        plain = i;
    }
    char* end = nullptr;
    double x = c_strtod(sec.c_str(), &end);
    if (static_cast<size_t>(end - sec.c_str()) > plain) {
        // Written as a negated test so that NaN, which fails both comparisons, also becomes 0;
        // converting such values to int would be undefined.
        if (!(x > -2147483648.0 && x < 2147483648.0)) x = 0;  // NaN and out of range
        double w = std::trunc(x);
        whole = static_cast<int>(w);
        micro = static_cast<int32_t>((x - w) * 1000000);
        return;
    }
    whole = clamp_int(decimal(sec));
    micro = 0;
    if (fraction != std::string::npos) {
        for (size_t k = 0; k < 6; ++k) {
            size_t at = fraction + k;
            // Missing positions count as 0, so .25 gives 250000. Working on digits avoids the
            // rounding that multiplying a double would bring.
            micro = micro * 10 + (at < sec.size() && is_digit(sec[at]) ? sec[at] - '0' : 0);
        }
    }
}

bool date_value(const char* text, size_t length, tvalue& out) {
    std::string s = squeeze(text, length, true);
    size_t first_dash = s.find('-');
    if (first_dash == std::string::npos) return false;
    // The month field ends at the next '-', '/' or 'T', which must be a '-'.
    size_t second_dash = s.find_first_of("-/T", first_dash + 1);
    if (second_dash == std::string::npos || s[second_dash] != '-') return false;
    std::string month_field = s.substr(first_dash + 1, second_dash - first_dash - 1);
    int month;
    if (!month_field.empty() && is_digit(month_field[0])) {
        int64_t m = decimal(month_field);
        if (m < 1 || m > 12) return false;
        month = static_cast<int>(m);
    } else if ((month = month_by_name(month_field)) == 0) {
        return false;
    }
    // After the third field the text must end or go on with '/' or 'T' and a time.
    size_t third_end = second_dash + 1;
    while (third_end < s.size() && is_digit(s[third_end])) ++third_end;
    if (third_end < s.size() && s[third_end] != '/' && s[third_end] != 'T') return false;

    int64_t first = decimal(s, 0, first_dash);
    int64_t third = decimal(s, second_dash + 1, third_end);
    int64_t year, day;
    // Four or more characters before the first dash mean year first, as in 2021-03-04; otherwise
    // the day leads, as in 4-Mar-2021. A first field of 0 is taken as the year and so refused
    // below.
    if (first_dash >= 4 || first == 0) {
        year = first;
        day = third;
    } else {
        day = first;
        year = third;
    }
    if (year < 1 || year > INT_MAX) return false;
    // These eleven days were left out when Britain changed to the Gregorian calendar: 2 September
    // 1752 was followed by the 14th.
    if (year == 1752 && month == 9 && day >= 3 && day <= 13) return false;

    int hours = 0, minutes = 0, whole = 0;
    int32_t micro = 0;
    int64_t zone_minutes = 0;
    int zone_hours = 0;
    if (third_end < s.size()) {
        size_t t = third_end + 1;
        size_t c1 = s.find(':', t);
        if (c1 == std::string::npos) return false;
        hours = clamp_int(decimal(s, t, c1));
        size_t c2 = s.find(':', c1 + 1);
        minutes = clamp_int(decimal(s, c1 + 1, c2));
        if (c2 != std::string::npos) {
            size_t c3 = s.find_first_of("+-", c2 + 1);
            // The seconds text is cut at the zone's sign, so the zone's digits are not read as
            // part of it.
            date_seconds_field(s.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1), whole,
                               micro);
            if (c3 != std::string::npos) {
                size_t c4 = s.find(':', c3 + 1);
                // Clamped first, so a zone of absurd size cannot overflow.
                int64_t zone = int64_t{clamp_int(decimal(s, c3 + 1, c4))} * 60;
                if (c4 != std::string::npos) {
                    size_t c5 = s.find('d', c4 + 1);
                    zone += clamp_int(decimal(s, c4 + 1, c5));
                    if (c5 != std::string::npos && s.compare(c5, 3, "dst") == 0) zone_hours = 1;
                }
                // The stored sign is the opposite of the written one: +2:30 becomes -150 and -5:00
                // becomes 300.
                zone_minutes = s[c3] == '+' ? -zone : zone;
            }
        }
    }
    struct tm record {};
    record.tm_sec = whole;
    record.tm_min = minutes;
    record.tm_hour = hours;
    record.tm_mday = clamp_int(day);
    record.tm_mon = month - 1;
    // tm_year receives the full year, not the years since 1900 that the C library expects, so this
    // record suits tm2sec but not mktime.
    record.tm_year = static_cast<int>(year);
    int64_t seconds = 0;
    // Narrowed before the call, so that tm2sec and the stored cell use the same 16-bit zone.
    int16_t zm = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(zone_minutes)));
    int16_t zh = static_cast<int16_t>(zone_hours);
    if (tm2sec(&record, &seconds, zm, zh) != 0) return false;
    out.datatype = DT_DATE;
    out.w0.integer = seconds;
    // Each field becomes unsigned at its own width before it is widened. A zone of -120 is then
    // just FF88 in bits 32 to 47; sign extension would overwrite the zone hours above it.
    out.w1.bits = static_cast<uint32_t>(micro) | uint64_t{static_cast<uint16_t>(zm)} << 32 |
                  uint64_t{static_cast<uint16_t>(zh)} << 48;
    return true;
}

}  // namespace

int tuple_count(const tvalue& v) { return static_cast<int>(v.w0.bits & 0xFFFF); }

// An index outside the payload gives 0, and so does one past the tuple's last part, because the
// unused bytes are zero. Use tuple_count to tell such a result from a real part of 0.
int tuple_part(const tvalue& v, int index) {
    unsigned char payload[16];
    std::memcpy(payload, &v.w0, 8);
    std::memcpy(payload + 8, &v.w1, 8);
    return index >= 0 && index < TUPLE_MAX_PARTS ? payload[2 + index] : 0;
}

bool convert_number(lex_kind kind, const char* text, size_t length, tvalue& out) {
    // Clears the flags and any payload word the converter leaves unset. The converters write to
    // `out` after their last check, so a refused token leaves this empty cell.
    out = tvalue{};
    switch (kind) {
        case lex_kind::integer: return integer_value(text, length, out);
        case lex_kind::hex_integer: return hex_value(text, length, out);
        case lex_kind::radix_integer: return radix_value(text, length, out);
        case lex_kind::real: return real_value(text, length, out, false);
        case lex_kind::percent: return real_value(text, length, out, true);
        case lex_kind::pair: return pair_value(text, length, out);
        case lex_kind::range: return range_value(text, length, out);
        case lex_kind::complex: return complex_value(text, length, out);
        case lex_kind::tuple: return tuple_value(text, length, out);
        case lex_kind::time: return time_value(text, length, out);
        case lex_kind::date: return date_value(text, length, out);
        // block_builder::value passes on each kind it has no case for, so a kind that is not a
        // number is refused here.
        default: return false;
    }
}

}  // namespace zarn

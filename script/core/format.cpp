// Number texts, caret and percent escapes, and the literal decoders.
#include "script/core/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The range is tested on the 64-bit value before the cast, so a setting of 4294967299 gives 0
// instead of wrapping to 3.
int format_group_size(int64_t separation) {
  return separation >= 1 && separation <= 18 ? static_cast<int>(separation) : 0;
}

int format_real_digits(int64_t digits) {
  if (digits <= 0) return 0;
  return digits > 20 ? 20 : static_cast<int>(digits);
}

// Works in place from the right. With group 3, "1234567.5" has 7 integer digits and takes (7 - 1)
// / 3 = 2 separators, giving "1'234'567.5"; the minus 1 keeps six digits from getting a leading
// separator. A text that would outgrow the buffer is left ungrouped.
void group_digits(number_text& text, int group) {
  if (group < 1 || group > 18) return;
  size_t len = strnlen(text, number_text_size);
  if (len >= number_text_size) return;
  size_t start = text[0] == '-' ? 1 : 0;
  const char* mark = static_cast<const char*>(memchr(text, '.', len));
  if (!mark) mark = static_cast<const char*>(memchr(text, 'e', len));
  size_t end = mark ? static_cast<size_t>(mark - text) : len;
  if (end <= start) return;
  size_t separators = (end - start - 1) / static_cast<size_t>(group);
  if (separators == 0 || len + separators >= number_text_size) return;

  // Shift the tail (fraction, exponent, terminator) right, then move each run
  // of digits right by the separators still to insert, leftmost run in place.
  memmove(text + end + separators, text + end, len - end + 1);
  // The gap between dst and src equals the separators still to insert. It shrinks by one per pass,
  // and when it reaches zero the leftmost run is already in place.
  size_t src = end;
  size_t dst = end + separators;
  while (dst > src) {
    for (int k = 0; k < group; ++k) text[--dst] = text[--src];
    text[--dst] = '\'';
  }
}

// The longest case fits: the smallest int64 has 20 characters, and group 1 adds 18 separators.
void zn_format_integer(int64_t value, number_text& text, int group) {
  snprintf(text, number_text_size, "%lld", static_cast<long long>(value));
  group_digits(text, group);
}

namespace {

// The decimal exponent of a "%e" text.
int exponent_of(const char* text) {
  const char* e = strchr(text, 'e');
  return e ? static_cast<int>(strtol(e + 1, nullptr, 10)) : 0;
}

// The number of significant digits that shows x without noise: the decimal
// places between its leading digit and the place of its last binary digit.
int automatic_precision(double x, int exponent) {
  double magnitude = std::fabs(x);
  // A subnormal stores a zero exponent field, so the calculation below does not hold for it.
  // 5e-324 gives 0 here, which "%g" takes as 1 digit.
  if (exponent < -308) return exponent + 324;  // subnormal: the digits it has
  // At 2^-1020 the last binary digit's worth grows from about 9.9e-324 to 2.0e-323, so one decimal
  // digit less is meaningful above it.
  if (exponent == -308) return magnitude > std::ldexp(1.0, -1020) ? 15 : 16;
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  // 1075 is the exponent bias 1023 plus the 52 fraction bits, so 2^(biased - 1075) is the worth of
  // the last binary digit. For 0.1 + 0.2 that is 2^-54, about 5.6e-17; the leading digit is at -1,
  // so the precision is -1 + 17 = 16 and the text becomes 0.3.
  int biased = static_cast<int>((bits >> 52) & 0x7ff);
  char unit_text[number_text_size];
  snprintf(unit_text, sizeof unit_text, "%.16e", std::ldexp(1.0, biased - 1075));
  return exponent - exponent_of(unit_text);
}

bool has_point_or_exponent(const char* text) {
  return strchr(text, '.') != nullptr || strchr(text, 'e') != nullptr;
}

}  // namespace

void zn_format_real(number_text& buffer, int digits, int group, double x) {
  if (x == 0) {
    snprintf(buffer, number_text_size, "0");
    return;
  }
  // Leaves before group_digits, which takes whatever precedes a point or "e" for digits: group 1
  // would turn "inf" into "i'n'f".
  if (!std::isfinite(x)) {
    snprintf(buffer, number_text_size, "%g", x);
    return;
  }
  char exp_text[number_text_size];
  snprintf(exp_text, sizeof exp_text, "%.16e", x);
  int exponent = exponent_of(exp_text);

  // From 2^52 on, the last binary digit is worth 1, so automatic_precision would give 15 and lose
  // a digit of 9007199254740991. This branch writes exponent form, 9.007199254740991e+15, where a
  // single digit before the point leaves nothing to group.
  if (exponent == 15 && std::fabs(x) <= 9007199254740992.0) {
    // Integers just below 2^53 keep all sixteen digits, whatever the setting.
    snprintf(buffer, number_text_size, "%.15e", x);
  } else {
    int precision = automatic_precision(x, exponent);
    int fixed = format_real_digits(digits);
    if (fixed > 0) precision = fixed;
    snprintf(buffer, number_text_size, "%.*g", precision, x);
  }
  group_digits(buffer, group);
}

void zn_format_vector(int type, const void* element, number_text& buffer, int digits, int group) {
  buffer[0] = '\0';
  // The argument only supplies the type to read. Copying the bytes with memcpy lets the element
  // sit at any alignment.
  auto load = [element](auto value) {
    memcpy(&value, element, sizeof value);
    return value;
  };
  double real;
  switch (type) {
    case c_float:
      // The float is widened to double and gets a double's precision, so 0.1f shows as
      // 0.1000000014901161 with automatic digits.
      real = load(float{});
      break;
    case c_double:
      real = load(double{});
      break;
    case c_uint8:
      snprintf(buffer, number_text_size, "%u", unsigned{load(uint8_t{})});
      group_digits(buffer, group);
      return;
    case c_sint8:
      snprintf(buffer, number_text_size, "%d", int{load(int8_t{})});
      group_digits(buffer, group);
      return;
    case c_uint16:
      snprintf(buffer, number_text_size, "%u", unsigned{load(uint16_t{})});
      group_digits(buffer, group);
      return;
    case c_sint16:
      snprintf(buffer, number_text_size, "%d", int{load(int16_t{})});
      group_digits(buffer, group);
      return;
    case c_uint32:
      snprintf(buffer, number_text_size, "%u", static_cast<unsigned>(load(uint32_t{})));
      group_digits(buffer, group);
      return;
    case c_sint32:
      snprintf(buffer, number_text_size, "%d", static_cast<int>(load(int32_t{})));
      group_digits(buffer, group);
      return;
    case c_uint64:
      snprintf(buffer, number_text_size, "%llu",
               static_cast<unsigned long long>(load(uint64_t{})));
      group_digits(buffer, group);
      return;
    case c_sint64:
      snprintf(buffer, number_text_size, "%lld", static_cast<long long>(load(int64_t{})));
      group_digits(buffer, group);
      return;
    case c_pointer:
      snprintf(buffer, number_text_size, "0%llXh",
               static_cast<unsigned long long>(load(uint64_t{})));
      return;
    default:
      return;
  }
  if (std::isnan(real) || std::isinf(real)) {
    snprintf(buffer, number_text_size, "%g", real);
  } else if (real == 0) {
    snprintf(buffer, number_text_size, "0.0");
  } else {
    zn_format_real(buffer, digits, 0, real);
    // "%g" drops trailing zeros and the point, so 3.0 arrives as "3"; the suffix keeps it distinct
    // from an integer element.
    if (!has_point_or_exponent(buffer)) strcat(buffer, ".0");
  }
}

void format_integer_text(std::string& out, int64_t value, const format_settings& settings,
                         bool grouped) {
  number_text text;
  zn_format_integer(value, text, grouped ? format_group_size(settings.integer_separation) : 0);
  out += text;
}

void format_pointer_text(std::string& out, uint64_t value) {
  number_text text;
  snprintf(text, sizeof text, "0%llXh", static_cast<unsigned long long>(value));
  out += text;
}

// Zero is caught here because zn_format_real would write "0"; negative zero compares equal and
// also gives "0.0".
void format_real_text(std::string& out, double x, const format_settings& settings, bool grouped) {
  number_text text;
  if (std::isnan(x) || std::isinf(x)) {
    snprintf(text, sizeof text, "%g", x);
  } else if (x == 0) {
    snprintf(text, sizeof text, "0.0");
  } else {
    zn_format_real(text, format_real_digits(settings.real_digits),
                   grouped ? format_group_size(settings.real_separation) : 0, x);
    // Added after grouping, so 1000.0 goes from "1'000" to "1'000.0". Even 20 digits with group 1,
    // a sign and this suffix stay within the buffer.
    if (!has_point_or_exponent(text)) strcat(text, ".0");
  }
  out += text;
}

// Whole percentages get no ".0": 0.5 is scaled to 50 and gives "50%".
void format_percent_text(std::string& out, double fraction, const format_settings& settings,
                         bool grouped) {
  number_text text;
  if (std::isnan(fraction) || std::isinf(fraction)) {
    snprintf(text, sizeof text, "%g", fraction);
  } else if (fraction == 0) {
    snprintf(text, sizeof text, "0");
  } else {
    // A fraction above about 1.8e306 overflows when scaled and gives "inf%".
    zn_format_real(text, format_real_digits(settings.real_digits),
                   grouped ? format_group_size(settings.real_separation) : 0, fraction * 100);
  }
  out += text;
  out += '%';
}

// Writes the imaginary unit after its number or, with complex_prefix, before it. In the first form
// a zero real part is left out, so 0 and 2 give "2i" and two zeros give "0i"; the prefix form
// writes it, as in "0+i2".
void format_complex_text(std::string& out, double re, double im, const format_settings& settings,
                         bool grouped) {
  int digits = format_real_digits(settings.real_digits);
  int group = grouped ? format_group_size(settings.real_separation) : 0;
  std::string_view unit = settings.complex_imaginary;
  number_text text;
  // Both helpers return the one shared buffer, so a result must be appended before the next call
  // overwrites it.
  auto real_text = [&](double x) {
    zn_format_real(text, digits, group, x);
    return text;
  };
  auto printf_text = [&](const char* format, double x) {
    snprintf(text, sizeof text, format, x);
    return text;
  };
  bool special_re = std::isnan(re) || std::isinf(re);

  // The unit is appended on its own: it is script-settable text of any length.
  if (!settings.complex_prefix) {
    bool re_written = re != 0;
    if (re_written) out += special_re ? printf_text("%+g", re) : real_text(re);
    if (re_written) {
      // After a real part, an imaginary part of exactly 1 or -1 shrinks to its sign, as in "3+i".
      // Without a real part the number is kept, giving "1i".
      if (im == 1) {
        out += '+';
      } else if (im == -1) {
        out += '-';
      } else if (im == 0) {
        out += "+0";
      } else if (std::isnan(im)) {
        out += '+';
        out += printf_text("%g", im);
      } else if (std::isinf(im)) {
        out += printf_text("%+g", im);
      } else {
        // A negative number brings its own minus sign, so only the plus has to be added.
        if (im > 0) out += '+';
        out += real_text(im);
      }
    } else if (im == 0) {
      out += '0';
    } else if (std::isnan(im) || std::isinf(im)) {
      out += printf_text("%g", im);
    } else {
      out += real_text(im);
    }
    out += unit;
    return;
  }

  if (re == 0) {
    out += '0';
  } else {
    out += special_re ? printf_text("%+g", re) : real_text(re);
  }
  if (im == 0) {
    out += '+';
    out += unit;
    out += '0';
  } else if (im == 1) {
    out += '+';
    out += unit;
  } else if (im == -1) {
    out += '-';
    out += unit;
  } else if (std::isnan(im)) {
    out += '+';
    out += unit;
    out += printf_text("%g", im);
  } else if (std::isinf(im)) {
    // "%+g" guarantees a sign in text[0], which has to go before the unit: minus infinity gives
    // "-i" followed by "inf".
    printf_text("%+g", im);
    out += text[0];
    out += unit;
    out += text + 1;
  } else {
    real_text(im);
    // The sign is split from the digits so that the unit can go between them: 3 and -2 give
    // "3-i2".
    bool negative = text[0] == '-';
    out += negative ? '-' : '+';
    out += unit;
    out += negative ? text + 1 : text;
  }
}

// The result is not zero-terminated; the caller uses the returned count. Named escapes come first,
// and other bytes below 30 become a letter or sign 64 higher, so 1 gives "^A" and 0 gives "^@".
// Bytes from 128 up pass through unchanged.
int caret_escape(unsigned char byte, bool escape_quote, char text[2]) {
  char escape;
  switch (byte) {
    case 9: escape = '-'; break;
    case 10: escape = '/'; break;
    case 30: escape = '!'; break;
    case 31: escape = '_'; break;
    case '^': escape = '^'; break;
    case 127: escape = '~'; break;
    case '"':
      if (!escape_quote) {
        text[0] = '"';
        return 1;
      }
      escape = '"';
      break;
    default:
      if (byte >= 30) {
        text[0] = static_cast<char>(byte);
        return 1;
      }
      escape = static_cast<char>(byte + 64);
  }
  text[0] = '^';
  text[1] = escape;
  return 2;
}

// Copies plain bytes in whole runs: an escaped byte flushes the run before it and starts a new one
// after it. The last append writes the rest, or nothing when the run is empty.
void zn_string2string(std::string& out, const char* bytes, size_t length) {
  size_t run = 0;  // start of the current run of plain bytes
  for (size_t i = 0; i < length; ++i) {
    char text[2];
    if (caret_escape(static_cast<unsigned char>(bytes[i]), false, text) == 1) continue;
    out.append(bytes + run, i - run);
    out.append(text, 2);
    run = i + 1;
  }
  out.append(bytes + run, length - run);
}

namespace {

// "%", "^" and the backslash are not in the list, since input2file gives them a meaning; written
// as escapes they read back as themselves.
bool plain_in_file_name(unsigned char c, bool file_name) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c == '@') return !file_name;
  // strchr also finds the terminator of its string, so without the first test a zero byte would
  // count as plain.
  return c != '\0' && strchr("!#$&'*+,-./:=?_~", c) != nullptr;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_hex_pair(const unsigned char* p) { return hex_value(p[0]) >= 0 && hex_value(p[1]) >= 0; }

unsigned char hex_pair(const unsigned char* p) {
  return static_cast<unsigned char>(hex_value(p[0]) * 16 + hex_value(p[1]));
}

// The byte a caret escape "^c" stands for, the "^(" form excepted.
unsigned char caret_byte(unsigned char c) {
  // Undoes caret_escape and also accepts lower case, so "^A" and "^a" both give 1. The range stops
  // at "]" because "^" stands for itself and "_" for 31.
  if (c >= '@' && c <= ']') return static_cast<unsigned char>(c - 64);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 96);
  switch (c) {
    case '-': return 9;
    case '/': return 10;
    case '!': return 30;
    case '_': return 31;
    case '~': return 127;
    default: return c;
  }
}

// Every escape is longer than the byte it gives, so length + 1 bytes of
// output suffice.
size_t decode_escapes(char* output, const char* text, size_t length, bool file) {
  // One pass with separate read and write positions. The file flag adds percent escapes and turns
  // backslashes into slashes.
  unsigned char* out = reinterpret_cast<unsigned char*>(output);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    unsigned char c = in[i];
    // A caret as the last byte has nothing to escape and is copied as it is.
    if (c == '^' && i + 1 < length) {
      unsigned char e = in[i + 1];
      if (e != '(') {
        out[n++] = caret_byte(e);
        i += 2;
      } else if (i + 4 < length && is_hex_pair(in + i + 2) && in[i + 4] == ')') {
        // "^(41)" takes five bytes and gives "A"; the length test before it keeps the closing
        // parenthesis within the input.
        out[n++] = hex_pair(in + i + 2);
        i += 5;
      } else {
        out[n++] = '(';
        i += 2;
      }
    } else if (file && c == '%' && i + 2 < length && is_hex_pair(in + i + 1)) {
      out[n++] = hex_pair(in + i + 1);
      i += 3;
    } else {
      // Only a backslash written directly becomes a slash; one that comes from "%5C" stays a
      // backslash.
      out[n++] = file && c == '\\' ? '/' : c;
      ++i;
    }
  }
  // The decoded bytes may contain zeros, from "^@" for example, so callers need the returned
  // length and not the terminator.
  out[n] = '\0';
  return n;
}

}  // namespace

// Uses the same run copying as zn_string2string, but replaces a byte with three characters: a
// space becomes "%20".
void zn_file2string(std::string& out, const char* bytes, size_t length, bool file_name) {
  static const char digits[] = "0123456789ABCDEF";
  size_t run = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (plain_in_file_name(c, file_name)) continue;
    out.append(bytes + run, i - run);
    char text[3] = {'%', digits[c >> 4], digits[c & 15]};
    out.append(text, 3);
    run = i + 1;
  }
  out.append(bytes + run, length - run);
}

int64_t input2binary(unsigned char* out, size_t out_capacity, const char* text, size_t length) {
  int64_t count = 0;
  // Holds the first digit of a pair, or -1 between pairs. Blanks leave it alone, so "4 1" still
  // decodes to the one byte 0x41.
  int high = -1;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    int v = hex_value(c);
    if (v < 0) return -1;
    if (high < 0) {
      high = v;
      continue;
    }
    // Checked only when a pair is complete, so trailing blanks after a full buffer are accepted.
    // On failure, bytes already decoded remain in out.
    if (static_cast<size_t>(count) >= out_capacity) return -1;
    out[count++] = static_cast<unsigned char>(high * 16 + v);
    high = -1;
  }
  return high < 0 ? count : -1;
}

// With the file flag false, "%" and the backslash are ordinary characters.
size_t input2str(char* out, const char* text, size_t length) {
  return decode_escapes(out, text, length, false);
}

size_t input2file(char* out, const char* text, size_t length) {
  return decode_escapes(out, text, length, true);
}

// The buffer's size is not the text's length: bytes of an earlier, longer text can remain after
// the terminator. The input must not point into the buffer, because resize may move its storage.
size_t input2str(std::string& buffer, const char* text, size_t length) {
  if (buffer.size() < length + 1) buffer.resize(length + 1);
  return decode_escapes(buffer.data(), text, length, false);
}

size_t input2file(std::string& buffer, const char* text, size_t length) {
  if (buffer.size() < length + 1) buffer.resize(length + 1);
  return decode_escapes(buffer.data(), text, length, true);
}

// Number texts, caret and percent escapes, and the literal decoders.
//
// Everything works on bytes: strings are byte strings with no encoding.
// Texts are appended to a std::string; the decoders write into a reusable
// byte buffer that grows to fit and never shrinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The format settings, as the system object holds them. Each formatter reads
// only the settings it needs:
//   integer text           integer_separation
//   real and percent text  real_digits, real_separation
//   complex text           real_digits, real_separation, complex_prefix, complex_imaginary
//   vector element text    real_digits, integer_separation
struct format_settings {
  int64_t integer_separation = 3;  // group size; grouping only for 1..18
  int64_t real_digits = 0;         // 0 automatic, 1..20 as given, above 20 counts as 20
  int64_t real_separation = 3;     // group size; grouping only for 1..18
  bool complex_prefix = false;     // true: "3+i2", false: "3+2i"
  std::string_view complex_imaginary = "i";  // text of the imaginary unit, any bytes
};

// A separation setting as a group size: the setting when 1..18, else 0 (off).
int format_group_size(int64_t separation);
// A digits setting as a precision: 0 (automatic) for 0 and negative values,
// at most 20.
int format_real_digits(int64_t digits);

// Stack buffer for one number text; every number text fits, separators included.
constexpr size_t number_text_size = 46;
using number_text = char[number_text_size];

// Inserts "'" in place after every group of digits of the integer part of a
// number text, counted from the right (the part before the first ".", else
// before the first "e", else the whole text; a leading "-" is not a digit).
// Does nothing for a group size outside 1..18.
void group_digits(number_text& text, int group);

// "%lld" of the value, grouped when the group size is 1..18.
void zn_format_integer(int64_t value, number_text& text, int group);

// Text of a finite, non-zero double with automatic precision (digits 0) or the
// given significant digits (capped at 20), grouped when the group size is
// 1..18. Zero gives "0", NaN and the infinities their "%g" text; callers that
// write other texts for these treat them first. The automatic precision is
// meant for reading, not for exact round trips: 2/3 gives 0.666666666666667,
// which reads back one unit in the last place off.
void zn_format_real(number_text& buffer, int digits, int group, double x);

// C type codes of vector elements.
enum c_type_code : int {
  c_float = 2,
  c_double = 3,
  c_uint8 = 5,
  c_sint8 = 6,
  c_uint16 = 7,
  c_sint16 = 8,
  c_uint32 = 9,
  c_sint32 = 10,
  c_uint64 = 11,
  c_sint64 = 12,
  c_struct = 13,
  c_pointer = 14,
};

// Text of one vector element of the given C type, read from its bytes (any
// alignment). Reals use the digits setting and are never grouped; integer
// types are grouped with the group size. Other codes give an empty text.
void zn_format_vector(int type, const void* element, number_text& buffer, int digits, int group);

// Texts of whole number values, appended to out. grouped false is the form of
// string conversion, which never groups.
void format_integer_text(std::string& out, int64_t value, const format_settings& settings,
                         bool grouped);
void format_pointer_text(std::string& out, uint64_t value);  // "0%llXh"
void format_real_text(std::string& out, double x, const format_settings& settings, bool grouped);
void format_percent_text(std::string& out, double fraction, const format_settings& settings,
                         bool grouped);
void format_complex_text(std::string& out, double re, double im, const format_settings& settings,
                         bool grouped);

// Caret escape of one byte: writes 1 or 2 bytes into text and returns the
// count. escape_quote also escapes the double quote (the char! form).
int caret_escape(unsigned char byte, bool escape_quote, char text[2]);

// Appends the caret-escaped form of the bytes (string-like text).
void zn_string2string(std::string& out, const char* bytes, size_t length);

// Appends the percent-escaped form of the bytes (file names and urls).
// For a file name "@" is escaped too, so the text reads back as a file and
// not as an email; a url keeps it.
void zn_file2string(std::string& out, const char* bytes, size_t length, bool file_name);

// Decodes pairs of hexadecimal digits, blanks (space, tab, LF, CR) skipped,
// into out. Returns the number of bytes stored, or -1 for any other byte, an
// unpaired digit, or more bytes than out_capacity.
int64_t input2binary(unsigned char* out, size_t out_capacity, const char* text, size_t length);

// Decode the caret escapes of a string literal (input2str), or the percent
// escapes, caret escapes and backslashes of a file or url literal (input2file)
// into buffer, zero-terminated. The buffer grows to length + 1 bytes when it
// is smaller and is never shrunk. Returns the decoded length. Never fails:
// an escape that does not match stays as written.
size_t input2str(std::string& buffer, const char* text, size_t length);
size_t input2file(std::string& buffer, const char* text, size_t length);
// The same into a caller's buffer of at least length + 1 bytes (the reader
// passes the state's decode buffer).
size_t input2str(char* out, const char* text, size_t length);
size_t input2file(char* out, const char* text, size_t length);

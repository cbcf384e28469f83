// Texts of integers, reals, percents, complexes and vector elements under the
// format settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "script/core/format.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
// NaN is checked outside the tables because its text may carry a sign or not, so one fixed
// expected string would not do.
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// The arguments are integer separation, digits, real separation. All three are int64_t, so
// swapping two of them still compiles. Settings not named here, such as the complex ones, keep
// their defaults.
format_settings with(int64_t int_sep, int64_t digits, int64_t real_sep) {
  format_settings s;
  s.integer_separation = int_sep;
  s.real_digits = digits;
  s.real_separation = real_sep;
  return s;
}

// Groups are counted from the right and the sign is no digit, so -123 by threes stays whole while
// -1234 becomes -1'234. A separation of 0, -3 or 19 turns grouping off, but 18 still splits a
// 19-digit number after its first digit. INT64_MIN has no positive counterpart in int64_t, so its
// row fails if the digits come from a plain signed negation.
TEST(NumberText, IntegersAreGroupedByTheSeparationSetting) {
  struct row {
    int64_t value;
    int64_t separation;
    const char* text;
  };
  const row rows[] = {
      {1000, 3, "1'000"},
      {-1000000, 3, "-1'000'000"},
      {999, 3, "999"},
      {-123, 3, "-123"},
      {1234567, 3, "1'234'567"},
      {-1234, 3, "-1'234"},
      {0, 3, "0"},
      {1000, 0, "1000"},
      {1000, 19, "1000"},
      {1000, -3, "1000"},
      {123, 1, "1'2'3"},
      {-12, 1, "-1'2"},
      {1234, 2, "12'34"},
      {1234567890123456789, 18, "1'234567890123456789"},
      {INT64_MAX, 3, "9'223'372'036'854'775'807"},
      {INT64_MIN, 1, "-9'2'2'3'3'7'2'0'3'6'8'5'4'7'7'5'8'0'8"},
  };
  for (const row& r : rows) {
    // A fresh string for each row keeps the comparison to this row's text, whether the formatter
    // appends or overwrites.
    std::string out;
    format_integer_text(out, r.value, with(r.separation, 0, 3), true);
    EXPECT_EQ(out, r.text) << r.value << " separation " << r.separation;
  }
  // String conversion never groups.
  std::string plain;
  format_integer_text(plain, -1000000, format_settings{}, false);
  EXPECT_EQ(plain, "-1000000");
}

// With digits 0 the precision is automatic: 0.1 + 0.2 gives 0.3, and 2.0 / 3 is cut to fifteen
// digits while 1.0 / 3 keeps sixteen. A text that would show neither point nor exponent gets ".0",
// so a real never reads as an integer.
TEST(NumberText, RealsWithAutomaticAndFixedPrecision) {
  struct row {
    double x;
    int64_t digits;
    int64_t separation;
    const char* text;
  };
  // A positive digits setting counts significant digits, not decimals: at 5, 12345.678 rounds to
  // 12346 and prints as 12'346.0, while 1234567.0 has too many whole digits and turns to
  // 1.2346e+06. Settings 20 and 25 give the same text, so the count is capped at twenty. Only
  // digits before the point are grouped.
  const row rows[] = {
      {1.0, 0, 3, "1.0"},
      {0.1, 0, 3, "0.1"},
      {1.0 / 3, 0, 3, "0.3333333333333333"},
      {2.0 / 3, 0, 3, "0.666666666666667"},
      {0.1 + 0.2, 0, 3, "0.3"},
      {100.0, 0, 3, "100.0"},
      {1e16, 0, 3, "1e+16"},
      {1e22, 0, 3, "1e+22"},
      {1e-5, 0, 3, "1e-05"},
      {1e15, 0, 3, "1.000000000000000e+15"},
      {-1e15, 0, 3, "-1.000000000000000e+15"},
      {1e15, 5, 3, "1.000000000000000e+15"},  // the digits setting does not apply
      {9007199254740994.0, 0, 3, "9.00719925474099e+15"},
      {-1234.5, 0, 3, "-1'234.5"},
      {1234567.0, 0, 3, "1'234'567.0"},
      {123456789012.0, 0, 3, "123'456'789'012.0"},
      {-0.0, 0, 3, "0.0"},
      {0.0, 5, 3, "0.0"},
      {1e-310, 0, 3, "1e-310"},
      {5e-324, 0, 3, "5e-324"},
      {1e-308, 0, 3, "1e-308"},
      {9e-308, 0, 3, "9e-308"},
      {1.7976931348623157e308, 0, 3, "1.797693134862316e+308"},
      {3.14159, 5, 3, "3.1416"},
      {1234567.0, 5, 3, "1.2346e+06"},
      {12345.678, 5, 3, "12'346.0"},
      {0.1, 25, 3, "0.10000000000000000555"},
      {0.1, 20, 3, "0.10000000000000000555"},
      {0.1, -4, 3, "0.1"},  // a negative digits setting counts as automatic
      {1234567.25, 0, 0, "1234567.25"},
      {1234567.25, 0, 3, "1'234'567.25"},
      {1234567.25, 0, 19, "1234567.25"},
      {1234567.25, 0, 2, "1'23'45'67.25"},
      {inf, 0, 3, "inf"},
      {-inf, 0, 3, "-inf"},
  };
  for (const row& r : rows) {
    std::string out;
    // The integer separation stays 3 in every row while the real one varies, so the row with real
    // separation 0 would show separators if the wrong setting were read.
    format_real_text(out, r.x, with(3, r.digits, r.separation), true);
    EXPECT_EQ(out, r.text) << r.x << " digits " << r.digits << " separation " << r.separation;
  }
  std::string out;
  format_real_text(out, nan_value, format_settings{}, true);
  EXPECT_TRUE(out == "nan" || out == "-nan") << out;

  // String conversion never groups.
  out.clear();
  // The default settings do group, as the complex rows with 1'234 show, so the last argument alone
  // keeps this text plain.
  format_real_text(out, 1234567.0, format_settings{}, false);
  EXPECT_EQ(out, "1234567.0");
}

TEST(NumberText, LongestRealTextsFitTheBuffer) {
  // Twenty digits, a sign and a separator after every digit.
  std::string out;
  format_real_text(out, -12345678901234567890.0, with(3, 20, 1), true);
  // The nearest double to the literal is 12345678901234567168, which is why the text ends in
  // 7'1'6'8 and not in 7'8'9'0.
  EXPECT_EQ(out, "-1'2'3'4'5'6'7'8'9'0'1'2'3'4'5'6'7'1'6'8.0");
  out.clear();
  format_real_text(out, -1.2345678901234567e-300, with(3, 20, 1), true);
  // Only the sign, the point and the first fifteen digits are compared, because the later ones
  // show the double's own rounding. No separator appears although the separation is 1: a single
  // digit stands before the point.
  EXPECT_EQ(out.substr(0, 17), "-1.23456789012345");
  EXPECT_EQ(out.size(), 27u);  // sign, twenty digits, point, "e-300"
  number_text text;
  zn_format_real(text, 20, 1, -0.00012345678901234567);
  // The zeros between the point and the first significant digit add to the length. The length must
  // stay strictly below the buffer size so that the terminating zero fits too.
  EXPECT_LT(strlen(text), number_text_size);
}

// The fraction is multiplied by 100 before it is formatted, and whole results get no ".0". The
// digits setting applies after scaling: 0.333333 becomes 33.3333, which at two digits is 33%.
// Scaling 1e307 gives 1e309, past the largest double, hence inf%.
TEST(NumberText, Percents) {
  struct row {
    double fraction;
    int64_t digits;
    const char* text;
  };
  const row rows[] = {
      {0.5, 0, "50%"},       {0.125, 0, "12.5%"},  {0.0, 0, "0%"},         {-0.0, 0, "0%"},
      {1.0, 0, "100%"},      {-0.25, 0, "-25%"},   {12.345678, 0, "1'234.5678%"},
      {0.333333, 2, "33%"},  {inf, 0, "inf%"},     {1e-9, 0, "1e-07%"},
      {1e307, 0, "inf%"},  // scaling overflows
  };
  for (const row& r : rows) {
    std::string out;
    format_percent_text(out, r.fraction, with(3, r.digits, 3), true);
    EXPECT_EQ(out, r.text) << r.fraction;
  }
}

// With the unit last, a zero real part is dropped, and an imaginary 1 is left out only when a real
// part stands before it: 3+i, but 1i. With the unit first, the real part always stays, so 0 and 1
// give 0+i. Whole parts carry no ".0", and negative zeros print as plain zero.
TEST(NumberText, Complexes) {
  struct row {
    double re, im;
    bool prefix;
    const char* text;
  };
  const row rows[] = {
      {3, 2, false, "3+2i"},
      {3, -1, false, "3-i"},
      {3, 1, false, "3+i"},
      {3, 0, false, "3+0i"},
      {3, -2.5, false, "3-2.5i"},
      {-3, 2, false, "-3+2i"},
      {0, 2, false, "2i"},
      {0, 1, false, "1i"},
      {0, -1, false, "-1i"},
      {0, 0, false, "0i"},
      {-0.0, -0.0, false, "0i"},
      {1234, 0.5, false, "1'234+0.5i"},
      {0.5, 1234, false, "0.5+1'234i"},
      {inf, 1, false, "+inf+i"},
      {1, inf, false, "1+infi"},
      {1, -inf, false, "1-infi"},
      {0, -inf, false, "-infi"},
      {3, 2, true, "3+i2"},
      {0, 1, true, "0+i"},
      {3, -1, true, "3-i"},
      {3, 0, true, "3+i0"},
      {3, -2.5, true, "3-i2.5"},
      {0, 0, true, "0+i0"},
      {-inf, 2, true, "-inf+i2"},
      {1, -inf, true, "1-iinf"},
      {1, inf, true, "1+iinf"},
      {1234, -5678, true, "1'234-i5'678"},
  };
  for (const row& r : rows) {
    format_settings s;
    s.complex_prefix = r.prefix;
    std::string out;
    format_complex_text(out, r.re, r.im, s, true);
    EXPECT_EQ(out, r.text) << r.re << " " << r.im << " prefix " << r.prefix;
  }
}

TEST(NumberText, ComplexUnitIsAppendedAsPlainText) {
  format_settings s;
  s.complex_imaginary = "j";
  std::string out;
  format_complex_text(out, 3, 2, s, true);
  EXPECT_EQ(out, "3+2j");

  // A long unit holding printf directives and a zero byte is copied as it is.
  std::string unit(200, 'x');
  // Passed to printf as a format, these directives would read arguments that do not exist, and %n
  // would write through one.
  unit += "%s%n";
  // The zero byte is added as a character, since appending it as a C string would add nothing. A
  // copy that stops at the zero would lose "end", and the comparison covers the full length.
  unit += '\0';
  unit += "end";
  s.complex_imaginary = unit;
  out.clear();
  format_complex_text(out, 3, 2, s, true);
  EXPECT_EQ(out, "3+2" + unit);
  s.complex_prefix = true;
  out.clear();
  format_complex_text(out, 3, -inf, s, true);
  // In prefix form the unit stands between the sign and the magnitude, so the minus must be split
  // off the infinity first.
  EXPECT_EQ(out, "3-" + unit + "inf");

  // Separation and digits come from the real settings.
  out.clear();
  // Integer separation 1 would turn this into 1'2'3'5, so the plain 1235 shows that it is not
  // used. The four digits round 1234.5678 up.
  format_complex_text(out, 1234.5678, 0.5, with(1, 4, 0), true);
  EXPECT_EQ(out, "1235+0.5i");
  out.clear();
  format_complex_text(out, 1234, 5678, format_settings{}, false);
  EXPECT_EQ(out, "1234+5678i");
}

// The formatter gets only an address and a type code, so T must be as wide as the code says or it
// would read past the array. The result is copied into a string before the local buffer goes.
template <typename T>
std::string element_text(int type, T value, int digits, int group) {
  // Stored one byte in, so the element is not aligned.
  unsigned char bytes[1 + sizeof(T)];
  memcpy(bytes + 1, &value, sizeof(T));
  number_text text;
  zn_format_vector(type, bytes + 1, text, digits, group);
  return text;
}

TEST(NumberText, VectorElements) {
  EXPECT_EQ(element_text<int16_t>(c_sint16, -1234, 0, 3), "-1'234");
  EXPECT_EQ(element_text<uint16_t>(c_uint16, 65535, 0, 3), "65'535");
  EXPECT_EQ(element_text<uint8_t>(c_uint8, 200, 0, 3), "200");
  EXPECT_EQ(element_text<int8_t>(c_sint8, -128, 0, 3), "-128");
  EXPECT_EQ(element_text<uint32_t>(c_uint32, 4294967295u, 0, 3), "4'294'967'295");
  EXPECT_EQ(element_text<int32_t>(c_sint32, INT32_MIN, 0, 3), "-2'147'483'648");
  // Read as signed, these bits would print as -1, so the top unsigned values check that signedness
  // follows the type code.
  EXPECT_EQ(element_text<uint64_t>(c_uint64, UINT64_MAX, 0, 3), "18'446'744'073'709'551'615");
  EXPECT_EQ(element_text<uint64_t>(c_uint64, UINT64_MAX, 0, 1),
            "1'8'4'4'6'7'4'4'0'7'3'7'0'9'5'5'1'6'1'5");
  EXPECT_EQ(element_text<int64_t>(c_sint64, INT64_MIN, 0, 3), "-9'223'372'036'854'775'808");
  EXPECT_EQ(element_text<int32_t>(c_sint32, 1234567, 0, 0), "1234567");
  EXPECT_EQ(element_text<float>(c_float, 0.5f, 0, 3), "0.5");
  EXPECT_EQ(element_text<float>(c_float, 2.0f, 0, 3), "2.0");
  // A float is widened to double before printing, so the error of 0.1f shows at sixteen digits,
  // whereas 0.5f and 2.0f are exact.
  EXPECT_EQ(element_text<float>(c_float, 0.1f, 0, 3), "0.1000000014901161");
  EXPECT_EQ(element_text<double>(c_double, 1234567.0, 0, 3), "1234567.0");  // never grouped
  EXPECT_EQ(element_text<double>(c_double, 3.14159, 5, 3), "3.1416");
  EXPECT_EQ(element_text<double>(c_double, 1e22, 0, 3), "1e+22");
  EXPECT_EQ(element_text<double>(c_double, -0.0, 0, 3), "0.0");
  EXPECT_EQ(element_text<double>(c_double, -inf, 0, 3), "-inf");
  // Pointers print as uppercase hex with a leading 0 and a trailing h. Grouping does not touch
  // them, as the row with group 1 shows.
  EXPECT_EQ(element_text<uint64_t>(c_pointer, 255, 0, 3), "0FFh");
  EXPECT_EQ(element_text<uint64_t>(c_pointer, 0, 0, 3), "00h");
  EXPECT_EQ(element_text<uint64_t>(c_pointer, 0xDEADBEEFCAFEull, 0, 1), "0DEADBEEFCAFEh");
  // Types without a text must still leave an empty string, because the buffer is handed over with
  // nothing written to it.
  EXPECT_EQ(element_text<uint64_t>(c_struct, 7, 0, 3), "");
  EXPECT_EQ(element_text<uint64_t>(99, 7, 0, 3), "");

  std::string pointer;
  format_pointer_text(pointer, 255);
  EXPECT_EQ(pointer, "0FFh");
}

}  // namespace

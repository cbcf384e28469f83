// Caret and percent escapes and the three literal decoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/core/format.h"

namespace {

using namespace std::string_literals;

// The text in a heap block of exactly its length, with no terminator after
// it, so that a read past the end is caught by the address sanitizer.
struct exact_text {
  // std::string::copy adds no terminator, so size is the only thing that tells a decoder where to
  // stop.
  explicit exact_text(const std::string& s) : size(s.size()), bytes(new char[s.size() ? s.size() : 1]) {
    s.copy(bytes.get(), s.size());
  }
  size_t size;
  std::unique_ptr<char[]> bytes;
};

std::string decode_str(const std::string& text) {
  exact_text in(text);
  std::string buffer;
  size_t n = input2str(buffer, in.bytes.get(), in.size);
  // The decoder puts a terminator after the result, outside the returned count. The buffer may be
  // longer than the result, so it is cut to n and not used whole.
  EXPECT_EQ(buffer[n], '\0');
  return buffer.substr(0, n);
}

std::string decode_file(const std::string& text) {
  exact_text in(text);
  std::string buffer;
  size_t n = input2file(buffer, in.bytes.get(), in.size);
  EXPECT_EQ(buffer[n], '\0');
  return buffer.substr(0, n);
}

std::string caret(const std::string& bytes) {
  std::string out;
  zn_string2string(out, bytes.data(), bytes.size());
  return out;
}

std::string percent(const std::string& bytes, bool file_name) {
  std::string out;
  zn_file2string(out, bytes.data(), bytes.size(), file_name);
  return out;
}

TEST(Escapes, CaretEscapeTable) {
  struct row {
    std::string bytes;
    std::string text;
  };
  // Control bytes 1 to 26 become a caret and a letter, except for tab and newline, which have the
  // signs "^-" and "^/". The caret itself is doubled so that it can be read back, and bytes from
  // 0x80 up pass unchanged.
  const row rows[] = {
      {"\ta\x01^\x7f", "^-a^A^^^~"},
      {"\n", "^/"},
      {"\x1e\x1f", "^!^_"},
      {"\0"s, "^@"},
      {"\x1b\x1c\x1d", "^[^\\^]"},
      {"say \"hi\"", "say \"hi\""},
      {"\x80\xc3\xff", "\x80\xc3\xff"},
      {"", ""},
      {"plain text", "plain text"},
  };
  for (const row& r : rows) EXPECT_EQ(caret(r.bytes), r.text) << r.text;

  char text[2];
  // The second argument decides whether a double quote is escaped; a tab is escaped either way.
  // The return value is the number of bytes written, and no terminator follows them, so the string
  // is built from a length.
  EXPECT_EQ(caret_escape('"', true, text), 2);
  EXPECT_EQ(std::string(text, 2), "^\"");
  EXPECT_EQ(caret_escape('"', false, text), 1);
  EXPECT_EQ(caret_escape('\t', true, text), 2);
  EXPECT_EQ(std::string(text, 2), "^-");
}

TEST(Escapes, EveryByteRoundTripsThroughTheCaretForms) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Decodes all 256 bytes as one text, so an escape that swallowed part of its neighbour would
  // show. The loop below repeats this byte by byte with the quote escaped as well.
  EXPECT_EQ(decode_str(caret(all)), all);
  for (int b = 0; b < 256; ++b) {
    char text[2];
    int n = caret_escape(static_cast<unsigned char>(b), true, text);
    EXPECT_EQ(decode_str(std::string(text, n)), std::string(1, static_cast<char>(b))) << b;
  }
}

TEST(Escapes, PercentEscapesOfFileNamesAndUrls) {
  struct row {
    std::string bytes;
    bool file_name;
    std::string text;
  };
  // A percent sign is itself escaped, so "100%" becomes "100%25" and cannot be taken for the start
  // of an escape. Hexadecimal digits come out in upper case.
  const row rows[] = {
      {"my file.txt", true, "my%20file.txt"},
      {"\xc3", true, "%C3"},
      {"user@host.wav", true, "user%40host.wav"},  // "@" would make it an email
      {"user@host.wav", false, "user@host.wav"},
      {"a\\b", true, "a%5Cb"},
      {"100%", true, "100%25"},
      {"!#$&'*+,-./:=?_~AZaz09", true, "!#$&'*+,-./:=?_~AZaz09"},
      {"\"()<>[]^`{|};", true, "%22%28%29%3C%3E%5B%5D%5E%60%7B%7C%7D%3B"},
      {"\0\x1f\x7f"s, false, "%00%1F%7F"},
      {"", true, ""},
  };
  for (const row& r : rows) EXPECT_EQ(percent(r.bytes, r.file_name), r.text) << r.text;
}

TEST(Escapes, EveryByteRoundTripsThroughThePercentForm) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Decoding takes no file name flag: "@" reads the same whether written plainly or as %40.
  EXPECT_EQ(decode_file(percent(all, true)), all);
  EXPECT_EQ(decode_file(percent(all, false)), all);
}

TEST(Decoders, CaretEscapes) {
  struct row {
    std::string text;
    std::string bytes;
  };
  // "^(41)" needs exactly two hexadecimal digits and the closing parenthesis. When the form does
  // not fit, only the caret is dropped and the rest is read as plain text: "^(4G)" gives "(4G)". A
  // caret with nothing after it is kept. Letters work in either case, and q, the seventeenth,
  // gives 0x11.
  const row rows[] = {
      {"^-a^A^^^~", "\ta\x01^\x7f"},
      {"^(41)", "A"},
      {"^(1F)", "\x1f"},
      {"^(1f)x", "\x1fx"},
      {"^(4)", "(4)"},
      {"^(  )", "(  )"},
      {"^(4G)", "(4G)"},
      {"^(41]", "(41]"},
      {"^q", "\x11"},
      {"^Q", "\x11"},
      {"^a^z", "\x01\x1a"},
      {"^@", "\0"s},
      {"^[^\\^]", "\x1b\x1c\x1d"},
      {"^/^!^_", "\n\x1e\x1f"},
      {"^\"", "\""},
      {"^}", "}"},
      {"^1", "1"},
      {"%20\\", "%20\\"},  // no percent or backslash rules in strings
      {"", ""},
      // Escapes cut off by the end of the text stay as written.
      {"^", "^"},
      {"ab^", "ab^"},
      {"^(", "("},
      {"^(4", "(4"},
      {"^(41", "(41"},
  };
  for (const row& r : rows) EXPECT_EQ(decode_str(r.text), r.bytes) << r.text;
}

TEST(Decoders, FileAndUrlEscapes) {
  struct row {
    std::string text;
    std::string bytes;
  };
  // Caret escapes work here too, next to percent escapes and the change of a written backslash to
  // a slash. In "%%41" the first percent sign is not followed by two digits, so it stays and "%41"
  // still decodes to "A".
  const row rows[] = {
      {"a%20b\\c", "a b/c"},
      {"%zz", "%zz"},
      {"%5C", "\\"},  // an escaped backslash stays a backslash
      {"%41%62", "Ab"},
      {"^(41)%41^-", "AA\t"},
      {"%", "%"},
      {"%4", "%4"},
      {"a%2", "a%2"},
      {"%%41", "%A"},
      {"^", "^"},
      {"dir\\sub\\", "dir/sub/"},
  };
  for (const row& r : rows) EXPECT_EQ(decode_file(r.text), r.bytes) << r.text;
}

// Every prefix of texts full of escapes decodes without reading past its end.
TEST(Decoders, TruncatedTextsStayInBounds) {
  const std::string texts[] = {"^(41)^(4)^q%41%zz\\", "a^(1F)b%2", "%^(^%"};
  for (const std::string& t : texts) {
    // The range includes the empty prefix and the whole text, so each escape is cut at every
    // possible place.
    for (size_t n = 0; n <= t.size(); ++n) {
      std::string s = decode_str(t.substr(0, n));
      std::string f = decode_file(t.substr(0, n));
      // An escape never decodes to more bytes than it was written with, so the input size bounds
      // the result.
      EXPECT_LE(s.size(), n);
      EXPECT_LE(f.size(), n);
    }
  }
}

TEST(Decoders, BufferGrowsToFitAndNeverShrinks) {
  std::string buffer;
  exact_text long_text(std::string(300, 'x'));
  EXPECT_EQ(input2str(buffer, long_text.bytes.get(), long_text.size), 300u);
  // 300 bytes of text and one for the terminator.
  EXPECT_EQ(buffer.size(), 301u);
  exact_text short_text("^(41)"s);
  EXPECT_EQ(input2file(buffer, short_text.bytes.get(), short_text.size), 1u);
  // A shorter result leaves the size at 301, so the length has to come from the return value and
  // not from buffer.size().
  EXPECT_EQ(buffer.size(), 301u);
  EXPECT_EQ(buffer[0], 'A');
  EXPECT_EQ(buffer[1], '\0');
}

TEST(Decoders, HexadecimalDigits) {
  struct row {
    std::string text;
    int64_t result;
    std::vector<unsigned char> bytes;
  };
  // White space may stand between pairs of digits. An odd digit, any other character or a zero
  // byte gives -1, while a text without digits gives 0 and is no error.
  const row rows[] = {
      {"0a 1B", 2, {10, 27}},
      {"\t0A\r\n ff", 2, {10, 255}},
      {"DeadBEEF", 4, {0xde, 0xad, 0xbe, 0xef}},
      {"  ", 0, {}},
      {"", 0, {}},
      {"0a1", -1, {}},
      {"0g", -1, {}},
      {"0a,1b", -1, {}},
      {"0\0"s, -1, {}},
  };
  for (const row& r : rows) {
    exact_text in(r.text);
    unsigned char out[8] = {};
    int64_t n = input2binary(out, sizeof out, in.bytes.get(), in.size);
    EXPECT_EQ(n, r.result) << r.text;
    if (n > 0) {
      EXPECT_EQ(std::vector<unsigned char>(out, out + n), r.bytes) << r.text;
    }
  }

  // The output is never written past its capacity.
  exact_text in("010203"s);
  unsigned char out[3] = {0, 0, 0xee};
  // Three bytes do not fit in two, so the call fails, but the first two have already been written.
  // After -1 the output may hold part of the data; the third byte still has its marker value.
  EXPECT_EQ(input2binary(out, 2, in.bytes.get(), in.size), -1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 0xee);
}

}  // namespace

// The token recogniser seen from the value-building side: each text is read
// by a builder that records every token and structural event, so a case
// states exactly which tokens the reader finds, where they end, how they nest
// and what it does with the ones it cannot read.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "script/reader/lex.h"
#include "script/reader/lex_table.h"

namespace zarn {
namespace {

// Runs the token reader over short texts and compares what it reports with an exact list of
// expected events. The read helper copies a text into a writable buffer ending in NUL and passes
// it to lex_text with a recorder. Through its lex_builder callbacks the recorder turns each token,
// bracket, comment and rejected piece into one string, in call order, and a thrown
// lex_syntax_error becomes the last event. Most tests are tables of text and events, read strictly
// (0) or with leniency 1 or 2. Tests that need the buffer after a read, or the error's near text,
// call lex_text themselves.
const char* kind_tag(lex_kind k) {
    switch (k) {
        case lex_kind::word: return "word";
        case lex_kind::set_word: return "set-word";
        case lex_kind::get_word: return "get-word";
        case lex_kind::lit_word: return "lit-word";
        case lex_kind::refinement: return "refinement";
        case lex_kind::issue: return "issue";
        case lex_kind::integer: return "integer";
        case lex_kind::hex_integer: return "hex";
        case lex_kind::radix_integer: return "radix";
        case lex_kind::real: return "real";
        case lex_kind::percent: return "percent";
        case lex_kind::pair: return "pair";
        case lex_kind::range: return "range";
        case lex_kind::complex: return "complex";
        case lex_kind::tuple: return "tuple";
        case lex_kind::time: return "time";
        case lex_kind::date: return "date";
        case lex_kind::email: return "email";
        case lex_kind::url: return "url";
        case lex_kind::file: return "file";
        case lex_kind::quoted_file: return "qfile";
        case lex_kind::string: return "string";
        case lex_kind::lit_string: return "lit-string";
        case lex_kind::binary: return "binary";
        case lex_kind::character: return "char";
        case lex_kind::tag: return "tag";
    }
    return "?";
}

// Open and close events share these names, so a pair that does not match shows in the event list,
// such as open:get-path followed by close:path. An unknown code becomes "?", which fails the
// comparison with a readable difference.
const char* nest_tag(uint32_t code) {
    switch (code) {
        case NEST_BLOCK: return "block";
        case NEST_PAREN: return "paren";
        case NEST_PATH: return "path";
        case NEST_GET_PATH: return "get-path";
        case NEST_LIT_PATH: return "lit-path";
        case NEST_MAP: return "map";
        case NEST_TASK_ID: return "task-id";
    }
    return "?";
}

// Records events as short texts; a leading '+' marks the new-line flag.
// "kind:text" for a value, "open:x"/"close:x" for constructs, "!invalid ..."
// or "!missing ..." for the error that ended the read.
struct recorder : lex_builder {
    // Filled in call order and not cleared between reads, so a recorder handed to a second read
    // would still hold the events of the first. Tests that compare two modes use one recorder for
    // each.
    std::vector<std::string> events;
    std::set<lex_kind> refuse;  // kinds whose conversion fails

    // The flag goes in front of the event name, so a missing or an extra new-line flag makes the
    // whole string differ: "+word:b" is not "word:b".
    static std::string nl(bool f) { return f ? "+" : ""; }

    bool value(lex_reader&, const lex_token& t) override {
        // The token is NUL-terminated in place while it is converted.
        EXPECT_EQ(*t.end, 0);
        // The content may begin after the token's start and stop before its end: for the text #"a"
        // the recorded content is just a, without the # and the quotes. That is why the NUL is
        // checked at end and not right after the content.
        EXPECT_LE(t.start, t.text);
        EXPECT_LE(t.text + t.length, t.end);
        // Leaves before anything is recorded, so a refused token has no value event. What the list
        // then shows is the reader's own answer, a kwatz event in a lenient read or the error in a
        // strict one.
        if (refuse.count(t.kind)) return false;
        // Built from pointer and length because the content need not be followed directly by the
        // NUL; a closing quote can stand between them.
        events.push_back(nl(t.new_line) + kind_tag(t.kind) + ":" + std::string(t.text, t.length));
        return true;
    }
    void kwatz(lex_reader&, const char* text, size_t length, bool new_line) override {
        events.push_back(nl(new_line) + "kwatz:" + std::string(text, length));
    }
    // The style number is how the comment was written: 0 for one begun by a semicolon, 1 for a
    // word after a backslash, 2 for a quoted string after it and 3 for a braced one. The cases in
    // CommentsByMode expect these calls at leniency 2, while at 0 and 1 the comments leave no
    // event.
    void comment(lex_reader&, int style, const char* text, size_t length, bool new_line) override {
        events.push_back(nl(new_line) + "comment" + std::to_string(style) + ":" + std::string(text, length));
    }
    void open(lex_reader&, uint32_t code, bool new_line) override {
        events.push_back(nl(new_line) + "open:" + nest_tag(code));
    }
    // A closing bracket has a new-line flag of its own: when the bracket stands on a new line the
    // event is "+close:block", separate from the flag of the opening one.
    void close(lex_reader&, uint32_t code, bool new_line) override {
        events.push_back(nl(new_line) + "close:" + nest_tag(code));
    }
    // Comes in place of the close event of an integer path that is no task-id!. By then the open
    // event and the elements have already been delivered, so a builder that collects values has to
    // replace the unfinished construct here. The text is that of the whole path, for example
    // 1/2/3.
    void reject_integer_path(lex_reader&, const char* text, size_t length) override {
        events.push_back("kwatz-path:" + std::string(text, length));
    }
    // Comes after the last element of a path and before its close, when a ':' ends the path. For
    // a/b: the order is word a, word b, set-path, close:path.
    void set_path(lex_reader&) override { events.push_back("set-path"); }
};

// The buffer is a private copy because lex_text writes into the text while it reads. Pass rec to
// set refused kinds beforehand or to use a recorder subclass; without it a fresh recorder is used.
// The events are returned by value, so the result outlives the local recorder.
std::vector<std::string> read(const std::string& text, int lenient = 0, recorder* rec = nullptr) {
    recorder local;
    recorder& r = rec ? *rec : local;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    try {
        lex_text(buf.data(), lenient, r);
    } catch (const lex_syntax_error& e) {
        // Events recorded before the error stay in the list, so a case also states how far the
        // read came: "[a" gives open:block, word:a and then "!missing ] end-of-script". For an
        // invalid token the two arguments are the kind and the quoted text; for a missing bracket
        // they are the bracket and the place where its absence was noticed.
        r.events.push_back(std::string(e.id == lex_syntax_error::invalid ? "!invalid " : "!missing ") + e.arg1 +
                           " " + e.arg2);
    }
    return r.events;
}

// The text is a C string, so a case ends at its first NUL and cannot hold one inside.
struct lex_case {
    const char* text;
    std::vector<std::string> events;
};

// Uses EXPECT and not ASSERT, so one wrong case does not hide those after it, and prints the text
// because the line number is the same for every case.
void check_cases(const std::vector<lex_case>& cases, int lenient = 0) {
    for (const auto& c : cases) EXPECT_EQ(read(c.text, lenient), c.events) << "text: " << c.text;
}

using V = std::vector<std::string>;

// ---------------------------------------------------------------- byte classes

TEST(LexTable, ByteClassesFollowTheLiteralRules) {
    struct {
        unsigned char byte;
        lex_class cls;
    } cases[] = {
        {0, CL_END},       {0x0B, CL_OTHER},  {0x0C, CL_OTHER},  {0x7F, CL_OTHER},   {0x80, CL_OTHER},
        {0xFF, CL_OTHER},  {'\t', CL_BLANK},  {'\r', CL_BLANK},  {'\n', CL_LINE},    {'`', CL_SYMBOL},
        {'|', CL_SYMBOL},  {'~', CL_SYMBOL},  {'E', CL_E},       {'e', CL_E},        {'F', CL_HEX},
        {'d', CL_HEX},     {'x', CL_X},       {'X', CL_X},       {'h', CL_H},        {'H', CL_LETTER},
        {'i', CL_I},       {'j', CL_I},       {'I', CL_LETTER},  {'J', CL_LETTER},   {'g', CL_LETTER},
        {'G', CL_LETTER},  {'@', CL_AT},      {'\\', CL_BACKSLASH},
    };
    // The byte is unsigned, so 0x80 and 0xFF index the table at 128 and 255; a signed char could
    // turn them into negative indexes. The cast to int makes the message print a number and not a
    // raw character.
    for (auto c : cases) EXPECT_EQ(lex_byte_class[c.byte], c.cls) << "byte " << int(c.byte);
}

// An entry of zero or more is the next state, and a negative one is an action stored with its sign
// turned. The test walks the whole table, so adding a state or a class without filling its entries
// properly shows up here and not as a stray jump during a read.
TEST(LexTable, EveryEntryNamesAStateOrAHandledAction) {
    for (int s = 0; s < STATE_COUNT; ++s) {
        // The end-of-text class must lead to an action in every state. If a state moved on to
        // another state at the NUL, the scan would run past the end of the buffer.
        EXPECT_LT(token_tables[s][CL_END], 0) << "state " << s << " must stop at the end of the text";
        for (int c = 0; c < CLASS_COUNT; ++c) {
            int e = token_tables[s][c];
            if (e >= 0)
                EXPECT_LT(e, STATE_COUNT);
            else
                EXPECT_TRUE(lex_action_known(-e)) << "state " << s << " class " << c;
        }
    }
}

// ---------------------------------------------------------------- words

TEST(LexWords, WordKindsAndOperatorWords) {
    // A sign followed by a letter is a word, so -a belongs here while -42 is a number. /a/b gives
    // two refinements and no path, as a refinement does not open one. In "#/ #)" the empty issue
    // before ')' is accepted and the error comes from the stray ')' itself; before '(' or '[' the
    // lone # is rejected, as RejectedWordKinds shows.
    check_cases({
        {"print a-b a.b a'b", {"word:print", "word:a-b", "word:a.b", "word:a'b"}},
        {"+ - * = == . .. / //", {"word:+", "word:-", "word:*", "word:=", "word:==", "word:.", "word:..",
                                  "word:/", "word://"}},
        {"< <= <> << >> > >= <<=", {"word:<", "word:<=", "word:<>", "word:<<", "word:>>", "word:>", "word:>=",
                                    "word:<<="}},
        {"+= -a --", {"word:+=", "word:-a", "word:--"}},
        {"a[b]", {"word:a", "open:block", "word:b", "close:block"}},
        {"a\"s\"", {"word:a", "string:s"}},
        {"a<b>", {"word:a", "tag:b"}},  // '<' ends a word; '<b>' is then a tag
        {"a: /: +: <=:", {"set-word:a", "set-word:/", "set-word:+", "set-word:<="}},
        {"'a 'a'b '/ '// '< '<< '<> '> '>> 'a>", {"lit-word:a", "lit-word:a'b", "lit-word:/", "lit-word://",
                                                  "lit-word:<", "lit-word:<<", "lit-word:<>", "lit-word:>",
                                                  "lit-word:>>", "lit-word:a>"}},
        {":a :a-b :+ :- :+a :. :=", {"get-word:a", "get-word:a-b", "get-word:+", "get-word:-", "get-word:+a",
                                     "get-word:.", "get-word:="}},
        // The angle endings of a get-word.
        {":< :<< :<> :> :>> :<= :a< :a<< :a> :a<>", {"get-word:<", "get-word:<<", "get-word:<>", "get-word:>",
                                                     "get-word:>>", "get-word:<=", "get-word:a<", "get-word:a<<",
                                                     "get-word:a>", "get-word:a<>"}},
        {"/a /a-b /. /- /a/b", {"refinement:a", "refinement:a-b", "refinement:.", "refinement:-",
                                "refinement:a", "refinement:b"}},
        {"#abc # #a-1 #1", {"issue:abc", "issue:", "issue:a-1", "issue:1"}},
        {"#/ #)", {"issue:", "word:/", "issue:", "!missing ( end-of-paren"}},
    });
}

TEST(LexWords, UrlsAndEmails) {
    // An '@' changes what the token is, and its text then keeps the leading sign: 'a@b is recorded
    // as email:'a@b, while the plain lit-word 'a is recorded as a. So the mark in front can only
    // be removed once the kind is settled.
    check_cases({
        {"a:b abc:/x/y http://a.b/c?d=e", {"url:a:b", "url:abc:/x/y", "url:http://a.b/c?d=e"}},
        {"a@b a@b.c 'a@b :a@b #a@b %a@b", {"email:a@b", "email:a@b.c", "email:'a@b", "email::a@b", "email:#a@b",
                                           "email:%a@b"}},
        // An email ends at a token delimiter, so '/' stops it.
        {"a@b/c", {"email:a@b", "refinement:c"}},
        // A ':' after an email makes a url, which runs over '@' and '/'.
        {"a@b:c a@b: 1@a:b", {"url:a@b:c", "url:a@b:", "url:1@a:b"}},
        // Numbers, times and dates become emails at an '@'.
        {"1@x 1.5@x 1:30@x 1-Jan-2000@x 2fast@x.com", {"email:1@x", "email:1.5@x", "email:1:30@x",
                                                       "email:1-Jan-2000@x", "email:2fast@x.com"}},
    });
}

TEST(LexWords, RejectedWordKinds) {
    // The kind in the message is the one the reader had settled on when it met the bad byte, so
    // similar texts can differ: $x is an invalid word!, but '$5 an invalid money!. The quoted text
    // stops before a delimiter, which is why "#(" quotes just "#". A get-word may end in <=, yet
    // '<= is rejected.
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"a>b", "!invalid word! a>b"},         {"=>", "!invalid word! =>"},
        {"->", "!invalid word! ->"},           {"$x", "!invalid word! $x"},
        {"a,b", "!invalid word! a,b"},         {",", "!invalid word! ,"},
        {"a#b", "!invalid word! a#b"},         {"a%b", "!invalid word! a%b"},
        {"a\\b", "!invalid word! a\\b"},       {"#(", "!invalid word! #"},
        {"#[", "!invalid word! #"},           {"\x80", "!invalid word! \x80"},
        {"\x0b", "!invalid word! \x0b"},       {"\x0c", "!invalid word! \x0c"},
        {"a\xc3\xa9", "!invalid word! a\xc3\xa9"},
        {"<<a", "!invalid word! <<a"},         {">a", "!invalid word! >a"},
        {"<=a", "!invalid word! <=a"},         {"<>a", "!invalid word! <>a"},
        {"'1", "!invalid lit-word! '1"},       {"'", "!invalid lit-word! '"},
        {"''a", "!invalid lit-word! ''a"},     {"'a:b", "!invalid lit-word! 'a:b"},
        {"'a#", "!invalid lit-word! 'a#"},     {"'a,b", "!invalid lit-word! 'a,b"},
        {"'<=", "!invalid lit-word! '<="},     {"'/a", "!invalid lit-word! '/a"},
        {":1", "!invalid get-word! :1"},       {":", "!invalid get-word! :"},
        {":'a", "!invalid get-word! :'a"},     {"::a", "!invalid get-word! ::a"},
        {":@a", "!invalid get-word! :@a"},     {":$a", "!invalid get-word! :$a"},
        {":+1", "!invalid get-word! :+1"},     {":->", "!invalid get-word! :->"},
        {":a#", "!invalid get-word! :a#"},     {":a<b", "!invalid get-word! :a<b"},
        {":a:", "!invalid get-word! :a:"},     {":a:@b", "!invalid get-word! :a:@b"},
        {"/1", "!invalid refinement! /1"},     {"/a:b", "!invalid refinement! /a:b"},
        {"/'a", "!invalid refinement! /'a"},   {"/+a", "!invalid refinement! /+a"},
        {"/.1", "!invalid refinement! /.1"},   {"/-1", "!invalid refinement! /-1"},
        {"/a@b", "!invalid refinement! /a@b"}, {"//a", "!invalid refinement! //a"},
        {"a@b@c", "!invalid email! a@b@c"},    {"@a", "!invalid email! @a"},
        {"@", "!invalid email! @"},            {"%ab\"c", "!invalid file! %ab\"c"},
        {"'$5", "!invalid money! '$5"},        {".$5", "!invalid money! .$5"},
        {",$5", "!invalid money! ,$5"},        {"-.$5", "!invalid money! -.$5"},
        {"'a$", "!invalid money! 'a$"},        {":a$", "!invalid money! :a$"},
        {"}abc", "!invalid string! }abc"},     {"}", "!invalid string! }"},
    };
    // The expected list holds the error alone, so the case also fails if a value is delivered
    // before the rejection.
    for (auto& c : cases) EXPECT_EQ(read(c.text), V{c.error}) << "text: " << c.text;
}

// The text %ab"c d" e shows the restart. The bad file name ends at the blank, d is then read as a
// word, and the quote after it begins a new string that never closes, so the rest becomes the
// piece " e. The quote inside the rejected file name has no effect on what follows.
TEST(LexWords, RejectedTokensEndAtTheRightDelimiter) {
    // Leniently each rejected token becomes one KWATZ! of its text, and
    // reading goes on at the byte that ended it.
    check_cases(
        {
            {"a>b/c d", {"kwatz:a>b", "refinement:c", "word:d"}},
            {"$x(y)", {"kwatz:$x", "open:paren", "word:y", "close:paren"}},
            {"#(y) #[z]", {"kwatz:#", "open:paren", "word:y", "close:paren", "kwatz:#", "open:block", "word:z",
                           "close:block"}},
            {":a>< :a<>< c", {"get-word:a>", "word:<", "get-word:a<>", "word:<", "word:c"}},
            {"%ab\"c d\" e", {"kwatz:%ab\"c", "word:d", "kwatz:\" e"}},
            {"}abc}", {"kwatz:}abc", "kwatz:}"}},
            {"'1/a", {"kwatz:'1", "refinement:a"}},
            {"1-Jan-2000/1$:x y", {"kwatz:1-Jan-2000/1$:x", "word:y"}},
        },
        1);
}

// ---------------------------------------------------------------- text literals

TEST(LexText, QuotedAndBracedStrings) {
    // A caret takes the next character with it. In {a ^} b} the first closing brace is escaped and
    // the string goes on to the last one; in {a^^} the second caret belongs to the first, so the
    // brace after it closes the string. Plain braces nest and are counted. Inside a tag, quotes
    // hide a '>', so <a href="x>y"> is one tag.
    check_cases({
        {"\"abc\" \"\"", {"string:abc", "string:"}},
        {"\"a^\"b\"", {"string:a^\"b"}},  // the content is handed over undecoded
        {"\"a^^\"", {"string:a^^"}},
        {"{a {b} c}", {"string:a {b} c"}},
        {"{a ^} b}", {"string:a ^} b"}},
        {"{a^^}", {"string:a^^"}},
        {"{a\nb}", {"string:a\nb"}},
        {"'\"a b\" '{c}", {"lit-string:a b", "lit-string:c"}},
        {"%\"a b\" %\"a^\"\"", {"qfile:a b", "qfile:a^\""}},
        {"%a/b.txt %a%20b % %a:b", {"file:a/b.txt", "file:a%20b", "file:", "file:a:b"}},
        {"%a)", {"file:a", "!missing ( end-of-paren"}},
        {"#\"a\" #\"^/\" #\"\"", {"char:a", "char:^/", "char:"}},
        {"#{0A 0b} #{}", {"binary:0A 0b", "binary:"}},
        {"#{0A\n}", {"binary:0A\n"}},
        {"<a href=\"x>y\"> </a> <\"x\">", {"tag:a href=\"x>y\"", "tag:/a", "tag:\"x\""}},
        {"<a b=\"^\">\">", {"tag:a b=\"^\">\""}},
    });
}

// A quoted literal or a tag cannot cross a line break, so a lenient read gives up at the LF and
// goes on with the next line, whose first value carries the new-line flag. In the second case the
// piece "ab is rejected, cd is read as a word and the quote after it begins another unclosed
// string. The unclosed char literal raises in both modes.
TEST(LexText, UnterminatedLiterals) {
    struct {
        const char* text;
        V strict;
        V lenient;
    } cases[] = {
        {"\"abc", {"!missing \" end-of-string"}, {"kwatz:\"abc"}},
        {"\"ab\ncd\" x", {"!missing \" end-of-string"}, {"kwatz:\"ab", "+word:cd", "kwatz:\" x"}},
        {"\"ab^\nc\"", {"!missing \" end-of-string"}, {"kwatz:\"ab^", "+word:c", "kwatz:\""}},
        {"'\"abc", {"!missing \" end-of-string"}, {"kwatz:'\"abc"}},
        {"%\"abc\nx", {"!missing \" end-of-file"}, {"kwatz:%\"abc", "+word:x"}},
        {"#\"a", {"!missing \" end-of-char"}, {"!missing \" end-of-char"}},
        {"<a\nb", {"!invalid tag! <a"}, {"kwatz:<a", "+word:b"}},
        {"<a \"b>\nc", {"!invalid tag! <a \"b>"}, {"kwatz:<a \"b>", "+word:c"}},
        // A braced string or binary never closed: a strict read raises, so a
        // truncated text never loads as if it were whole; lenient reads drop it.
        {"x {abc", {"word:x", "!missing } end-of-script"}, {"word:x"}},
        {"x {a {b}", {"word:x", "!missing } end-of-script"}, {"word:x"}},
        {"x '{abc", {"word:x", "!missing } end-of-script"}, {"word:x"}},
        {"x #{00", {"word:x", "!missing } end-of-script"}, {"word:x"}},
        {"{a^", {"!missing } end-of-script"}, {}},
    };
    // Both modes read the same text, so each row shows side by side what leniency changes and what
    // it leaves alone.
    for (auto& c : cases) {
        EXPECT_EQ(read(c.text, 0), c.strict) << "strict: " << c.text;
        EXPECT_EQ(read(c.text, 1), c.lenient) << "lenient: " << c.text;
    }
}

// The quoted text stops before the closing brace, but the brace is used up: the lenient read goes
// straight on to x and does not report a stray "}".
TEST(LexText, DigitsBeforeABinaryAreAlwaysInvalid) {
    EXPECT_EQ(read("16#{FF}"), V{"!invalid binary! 16#{FF"});
    EXPECT_EQ(read("16#{FF} x", 1), (V{"kwatz:16#{FF", "word:x"}));
}

// ---------------------------------------------------------------- numbers

TEST(LexNumbers, EveryNumberKind) {
    // The reader sorts numbers by shape and hands the text over as written; range checks belong to
    // the builder. So 9223372036854775808, one above the largest signed 64-bit value, arrives as
    // an integer, and 37#1, 1:2:3:4 and 29-Feb-2001 arrive as their kinds. Later bytes can change
    // the kind: 1e5 is a real but 1e5h a hex integer, and 1-10 is a range, 1-2i a complex number
    // and 1-2-2000 a date.
    check_cases({
        {"0 42 1'000'000 1''0 12' -42 +7 9223372036854775808",
         {"integer:0", "integer:42", "integer:1'000'000", "integer:1''0", "integer:12'", "integer:-42",
          "integer:+7", "integer:9223372036854775808"}},
        {"0FFh 0ffh 1'A2Bh 1h 1e5h 1eFh 1Eh", {"hex:0FFh", "hex:0ffh", "hex:1'A2Bh", "hex:1h", "hex:1e5h",
                                              "hex:1eFh", "hex:1Eh"}},
        {"2#1010 16#ff 36#zz 2#1021 1#1 37#1 16#0xFF", {"radix:2#1010", "radix:16#ff", "radix:36#zz",
                                                        "radix:2#1021", "radix:1#1", "radix:37#1",
                                                        "radix:16#0xFF"}},
        {"1.5 1,5 .5 ,5 -,5 -.5 +1,5 1'000.25 1.", {"real:1.5", "real:1,5", "real:.5", "real:,5", "real:-,5",
                                                   "real:-.5", "real:+1,5", "real:1'000.25", "real:1."}},
        {"-1.2.3 1e3 1e5 1.5E-3 -2e+10 1e'5 -1e5", {"real:-1.2.3", "real:1e3", "real:1e5", "real:1.5E-3",
                                                   "real:-2e+10", "real:1e'5", "real:-1e5"}},
        {"5% 12.5% -1,5% 50% .5%", {"percent:5%", "percent:12.5%", "percent:-1,5%", "percent:50%",
                                    "percent:.5%"}},
        {"1x2 -1x-2 640x480 640X480 1x 1x2-3", {"pair:1x2", "pair:-1x-2", "pair:640x480", "pair:640X480",
                                                "pair:1x", "pair:1x2-3"}},
        {"1-10 1'000-2'000", {"range:1-10", "range:1'000-2'000"}},
        {"1-2i 2i -1.5j 1+i 1-i 1+i2 1+2i 1.5-0.5j 1-2i3 1-.5i -1-2i",
         {"complex:1-2i", "complex:2i", "complex:-1.5j", "complex:1+i", "complex:1-i", "complex:1+i2",
          "complex:1+2i", "complex:1.5-0.5j", "complex:1-2i3", "complex:1-.5i", "complex:-1-2i"}},
        {"1.2.3 255.255.255.0 1..3 1.2. .5.6 1,2.3", {"tuple:1.2.3", "tuple:255.255.255.0", "tuple:1..3",
                                                      "tuple:1.2.", "tuple:.5.6", "tuple:1,2.3"}},
        {"1:30 10:20:30 -0:00:01 1:30.5 1:02:03,25 1:2:3:4 +1:00", {"time:1:30", "time:10:20:30",
                                                                    "time:-0:00:01", "time:1:30.5",
                                                                    "time:1:02:03,25", "time:1:2:3:4",
                                                                    "time:+1:00"}},
        {"1-2-2000 2000-01-02 1-Feb-2000 1-feb-2000 2000-1-2/10:30 1-Jan-2000T10:30:00+2:00dst",
         {"date:1-2-2000", "date:2000-01-02", "date:1-Feb-2000", "date:1-feb-2000", "date:2000-1-2/10:30",
          "date:1-Jan-2000T10:30:00+2:00dst"}},
        {"29-Feb-2001 4-Sep-1752 1-OCT-2000", {"date:29-Feb-2001", "date:4-Sep-1752", "date:1-OCT-2000"}},
    });
}

// The number is delivered before the next token is looked at, so -1/2 first gives integer:-1 and
// then fails on /2 as a refinement. Without a sign, 1/2 would open a task-id; see IntegerPaths.
TEST(LexNumbers, NumbersEndAtTheirDelimiters) {
    check_cases({
        // A signed number ends at any token delimiter; an unsigned integer
        // followed by '/' opens an integer path instead.
        {"-1/2", {"integer:-1", "!invalid refinement! /2"}},
        {"1.5/2", {"real:1.5", "!invalid refinement! /2"}},
        {"1(2)", {"integer:1", "open:paren", "integer:2", "close:paren"}},
        {"1.5[a]", {"real:1.5", "open:block", "word:a", "close:block"}},
        {"1\"a\" 1{b} 1;c", {"integer:1", "string:a", "integer:1", "string:b", "integer:1"}},
        // A date keeps its '/'; it ends at a word delimiter only.
        {"1-2-2000/10:00(x)", {"date:1-2-2000/10:00", "open:paren", "word:x", "close:paren"}},
        // A range ends at a token delimiter.
        {"1-2/a", {"range:1-2", "refinement:a"}},
    });
}

// The kind named is the last one the scan believed in, not the one a user may have meant. In
// 1-jan-2000 the lower-case j has the same class as i, so the text is taken for a complex number
// and rejected as one, while 1-Jan-2000 is a date and 1-feb-2000 is too. A sign rules out hex and
// radix forms, hence -1h and -1#2 are invalid integers.
TEST(LexNumbers, RejectedNumberTokens) {
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"12g", "!invalid integer! 12g"},       {"1_000", "!invalid integer! 1_000"},
        {"12$", "!invalid integer! 12$"},       {"12=", "!invalid integer! 12="},
        {"12>", "!invalid integer! 12>"},       {"12ab", "!invalid integer! 12ab"},
        {"0FFH", "!invalid integer! 0FFH"},     {"0FFhx", "!invalid integer! 0FFhx"},
        {"2I", "!invalid integer! 2I"},         {"-1#2", "!invalid integer! -1#2"},
        {"-1a", "!invalid integer! -1a"},       {"-1h", "!invalid integer! -1h"},
        {"2#", "!invalid integer! 2#"},         {"2#-1", "!invalid integer! 2#-1"},
        {"2#.1", "!invalid integer! 2#.1"},     {"2#1.", "!invalid integer! 2#1."},
        {"1e", "!invalid real! 1e"},            {"1.5e+", "!invalid real! 1.5e+"},
        {"1.5x", "!invalid real! 1.5x"},        {"1.5e5a", "!invalid real! 1.5e5a"},
        {"1.5,2", "!invalid real! 1.5,2"},      {"1.5e5%", "!invalid real! 1.5e5%"},
        {"1ex", "!invalid real! 1ex"},          {"-1e", "!invalid real! -1e"},
        {"5%x", "!invalid percent! 5%x"},       {"5%%", "!invalid percent! 5%%"},
        {"1x2.5", "!invalid pair! 1x2.5"},      {"1xa", "!invalid pair! 1xa"},
        {"1+2", "!invalid complex! 1+2"},       {"1+", "!invalid complex! 1+"},
        {"2i3", "!invalid complex! 2i3"},       {"1+2i3", "!invalid complex! 1+2i3"},
        {"1-jan-2000", "!invalid complex! 1-jan-2000"}, {"1-jun-2000", "!invalid complex! 1-jun-2000"},
        {"-1-2", "!invalid complex! -1-2"},     {"1-2x", "!invalid complex! 1-2x"},
        {"1-", "!invalid date! 1-"},            {"1--2", "!invalid date! 1--2"},
        {"1-Jan-2000$", "!invalid date! 1-Jan-2000$"},
        {"1-Jan-20'00", "!invalid date! 1-Jan-20'00"},
        {"1-Jan-2000/10:00,5", "!invalid date! 1-Jan-2000/10:00,5"},
        {"1.2.x", "!invalid tuple! 1.2.x"},     {"1.2.3'4", "!invalid tuple! 1.2.3'4"},
        {"1.5:30", "!invalid time! 1.5:30"},    {"1:a", "!invalid time! 1:a"},
        {"-1:", "!invalid time! -1:"},          {"1:", "!invalid time! 1:"},
    };
    // One error and nothing before it: no part of a bad number may reach the builder as a value of
    // its own, such as 12 from 12g.
    for (auto& c : cases) EXPECT_EQ(read(c.text), V{c.error}) << "text: " << c.text;
}

TEST(LexNumbers, InvalidComplexLeavesTheDelimiter) {
    // '1+2' then a blank is one invalid token; the blank still separates it.
    EXPECT_EQ(read("1+2 x", 1), (V{"kwatz:1+2", "word:x"}));
    // The blank directly after the sign ends the token, so the 2 is not drawn into the rejected
    // piece and is still read as an integer.
    EXPECT_EQ(read("1+ 2", 1), (V{"kwatz:1+", "integer:2"}));
}

// ---------------------------------------------------------------- structure

TEST(LexStructure, BlocksParensAndMaps) {
    // A mismatch is reported differently by direction. A ']' while a paren is innermost names the
    // ')' that is missing, as in (a]; a ')' inside a block names a missing '(' instead, as in [a).
    // A path still open is closed before the bracket is judged, so (a/b] records close:path ahead
    // of its error. A map closes with the same ']' as a block.
    check_cases({
        {"", {}},
        {" \t\r\n \n", {}},
        {"[a [b] (c)]", {"open:block", "word:a", "open:block", "word:b", "close:block", "open:paren", "word:c",
                         "close:paren", "close:block"}},
        {"[\na\n]", {"open:block", "+word:a", "+close:block"}},
        {"x\n[a]", {"word:x", "+open:block", "word:a", "close:block"}},
        {"(a\n)", {"open:paren", "word:a", "+close:paren"}},
        {"@[a 1 b 2]", {"open:map", "word:a", "integer:1", "word:b", "integer:2", "close:map"}},
        // The map literal's cell never carries the new-line flag.
        {"x\n@[a 1]", {"word:x", "open:map", "word:a", "integer:1", "close:map"}},
        {"[a", {"open:block", "word:a", "!missing ] end-of-script"}},
        {"@[a", {"open:map", "word:a", "!missing ] end-of-script"}},
        {"(a", {"open:paren", "word:a", "!missing ) end-of-script"}},
        {"[(a]", {"open:block", "open:paren", "word:a", "!missing ) end-of-block"}},
        {"(a/b]", {"open:paren", "open:path", "word:a", "word:b", "close:path", "!missing ) end-of-block"}},
        {"a]", {"word:a", "!missing [ end-of-block"}},
        {"a)", {"word:a", "!missing ( end-of-paren"}},
        {"[a)", {"open:block", "word:a", "!missing ( end-of-paren"}},
    });
}

// A stray bracket becomes a KWATZ! and leaves the open constructs as they were: in [a)] the ')' is
// recorded inside the block, and the ']' after it still closes that block.
TEST(LexStructure, StrayBracketsWhenLenient) {
    check_cases(
        {
            {"a] b", {"word:a", "kwatz:]", "word:b"}},
            {"a) b", {"word:a", "kwatz:)", "word:b"}},
            {"[a)]", {"open:block", "word:a", "kwatz:)", "close:block"}},
            // The path closes at ']', which is then stray because the paren
            // stays open; so the read still fails at the end of the text.
            {"(a/]", {"open:paren", "open:path", "word:a", "close:path", "kwatz:]", "!missing ) end-of-script"}},
            {"(a/])", {"open:paren", "open:path", "word:a", "close:path", "kwatz:]", "close:paren"}},
            // A paren still open or a ']' inside one fails in every mode.
            {"(a]", {"open:paren", "word:a", "!missing ) end-of-block"}},
            {"[a", {"open:block", "word:a", "!missing ] end-of-script"}},
        },
        2);
}

// The open event comes before the first element, although the '/' that makes it a path comes after
// that element, and the open event takes the new-line flag. A trailing ':' depends on the path's
// kind: a/b: gives a set-path event, but :a/b: and 'a/b: end in a set-word element. After a paren
// the ':' counts only within a path, so (b): is rejected.
TEST(LexStructure, Paths) {
    check_cases({
        {"a/b/c", {"open:path", "word:a", "word:b", "word:c", "close:path"}},
        {"a/b c", {"open:path", "word:a", "word:b", "close:path", "word:c"}},
        {"a/", {"open:path", "word:a", "close:path"}},
        {"a/(b)/c", {"open:path", "word:a", "open:paren", "word:b", "close:paren", "word:c", "close:path"}},
        {"a/[b]", {"open:path", "word:a", "open:block", "word:b", "close:block", "close:path"}},
        {"a/1/2.5/\"s\"", {"open:path", "word:a", "integer:1", "real:2.5", "string:s", "close:path"}},
        {"a/:b/'c", {"open:path", "word:a", "get-word:b", "lit-word:c", "close:path"}},
        {"a/b:", {"open:path", "word:a", "word:b", "set-path", "close:path"}},
        {"a/1:", {"open:path", "word:a", "integer:1", "set-path", "close:path"}},
        {"a/:b:", {"open:path", "word:a", "get-word:b", "set-path", "close:path"}},
        {"a/(b): 1", {"open:path", "word:a", "open:paren", "word:b", "close:paren", "set-path", "close:path",
                      "integer:1"}},
        {"(b): 1", {"open:paren", "word:b", "close:paren", "!invalid get-word! :"}},
        {":a/b", {"open:get-path", "word:a", "word:b", "close:get-path"}},
        {"'a/b", {"open:lit-path", "word:a", "word:b", "close:lit-path"}},
        {":a/b:", {"open:get-path", "word:a", "set-word:b", "close:get-path"}},
        {"'a/b:", {"open:lit-path", "word:a", "set-word:b", "close:lit-path"}},
        {"x\na/b", {"word:x", "+open:path", "word:a", "word:b", "close:path"}},
        {"a/b\nc", {"open:path", "word:a", "word:b", "close:path", "+word:c"}},
        {"<</a", {"open:path", "word:<<", "word:a", "close:path"}},
        {"///", {"open:path", "word://", "close:path"}},
        {"[a/b]", {"open:block", "open:path", "word:a", "word:b", "close:path", "close:block"}},
        {"[a/]", {"open:block", "open:path", "word:a", "close:path", "close:block"}},
        {"a/[b", {"open:path", "word:a", "open:block", "word:b", "!missing ] end-of-script"}},
    });
}

// A path that begins with an unsigned integer must have exactly two elements, both integers, with
// hex ones counted. This is judged when the path ends, so the elements of 1/2/3 are recorded
// before the error that quotes the whole text. Inside a path that begins with a word, 1/2 are
// ordinary elements.
TEST(LexStructure, IntegerPaths) {
    check_cases({
        {"1/2", {"open:task-id", "integer:1", "integer:2", "close:task-id"}},
        {"1/0FFh x", {"open:task-id", "integer:1", "hex:0FFh", "close:task-id", "word:x"}},
        {"a/1/2", {"open:path", "word:a", "integer:1", "integer:2", "close:path"}},
        {"1/2/3", {"open:task-id", "integer:1", "integer:2", "integer:3", "!invalid task-id! 1/2/3"}},
        {"1/a", {"open:task-id", "integer:1", "word:a", "!invalid task-id! 1/a"}},
        {"1/", {"open:task-id", "integer:1", "!invalid task-id! 1/"}},
        {"[1/2]", {"open:block", "open:task-id", "integer:1", "integer:2", "close:task-id", "close:block"}},
    });
    // Leniently the rejection stands where the close event would be, and reading goes on after the
    // path. In the last case the line break that ends the path still gives its flag to x.
    check_cases(
        {
            {"1/2/3 x", {"open:task-id", "integer:1", "integer:2", "integer:3", "kwatz-path:1/2/3", "word:x"}},
            {"[1/a]", {"open:block", "open:task-id", "integer:1", "word:a", "kwatz-path:1/a", "close:block"}},
            {"1/2.5\nx", {"open:task-id", "integer:1", "real:2.5", "kwatz-path:1/2.5", "+word:x"}},
        },
        1);
}

// ---------------------------------------------------------------- comments

TEST(LexComments, CommentsByMode) {
    // The C++ escapes hide the real texts: "\\\"x\" c" is a backslash, the string "x" and then c.
    // After a backslash just one word or string is the comment; before a digit the comment is
    // empty, so in \1 c the 1 is read as an integer.
    struct {
        const char* text;
        V mode0;
        V mode2;
    } cases[] = {
        {"a ; note\nb", {"word:a", "+word:b"}, {"word:a", "comment0: note", "+word:b"}},
        {"a ;", {"word:a"}, {"word:a", "comment0:"}},
        {"\\b c", {"word:c"}, {"comment1:b", "word:c"}},
        {"\\\"x\" c", {"word:c"}, {"comment2:x", "word:c"}},
        {"\\{x {y}} c", {"word:c"}, {"comment3:x {y}", "word:c"}},
        {"\\ c", {"word:c"}, {"comment1:", "word:c"}},
        {"\\1 c", {"integer:1", "word:c"}, {"comment1:", "integer:1", "word:c"}},
        // The comment word uses up a pending new-line flag; a comment string keeps it.
        {"a\n\\b c", {"word:a", "word:c"}, {"word:a", "+comment1:b", "word:c"}},
        {"a\n\\\"x\" c", {"word:a", "+word:c"}, {"word:a", "comment2:x", "+word:c"}},
        // A line break right after the backslash: the empty comment comes
        // first, and the flag lands on the value after the line break.
        {"a \\\nb", {"word:a", "+word:b"}, {"word:a", "comment1:", "+word:b"}},
        // The backslash is a token of its own, so a path before it closes.
        {"a/\\b c", {"open:path", "word:a", "close:path", "word:c"},
         {"open:path", "word:a", "close:path", "comment1:b", "word:c"}},
    };
    // Mode 1 is held to the same events as mode 0, since comments are reported from mode 2 on.
    // Leniency about bad tokens and the reporting of comments are thus separate steps of the same
    // number.
    for (auto& c : cases) {
        EXPECT_EQ(read(c.text, 0), c.mode0) << "mode 0: " << c.text;
        EXPECT_EQ(read(c.text, 1), c.mode0) << "mode 1: " << c.text;
        EXPECT_EQ(read(c.text, 2), c.mode2) << "mode 2: " << c.text;
    }
}

TEST(LexComments, UnterminatedStringAfterBackslash) {
    // The unterminated string is handled as any other; the comment flag it
    // leaves set is then cleared by the blank that replaced its LF.
    EXPECT_EQ(read("\\\"x\ny z", 0), V{"!missing \" end-of-string"});
    EXPECT_EQ(read("\\\"x\ny z", 1), (V{"kwatz:\"x", "+word:y", "word:z"}));
    // In mode 2 the empty comment is reported and takes the new-line flag, so y comes without one.
    // In mode 1, above, no comment is reported and y keeps the flag.
    EXPECT_EQ(read("\\\"x\ny z", 2), (V{"kwatz:\"x", "+comment1:", "word:y", "word:z"}));
}

// ---------------------------------------------------------------- reading in place

TEST(LexInPlace, LineBreaksAndTheNewLineFlag) {
    // The first LF ends a and the second ends b, so both turn into spaces; the third follows no
    // token and stays. The empty line and the indentation leave c with a single new-line flag.
    std::string text = "a\nb\n\n  c";
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    recorder r;
    // Called directly because read keeps its buffer to itself, and this test has to look at the
    // bytes afterwards.
    lex_text(buf.data(), 0, r);
    EXPECT_EQ(r.events, (V{"word:a", "+word:b", "+word:c"}));
    // An LF that directly ends a token is left as a space; the NUL written
    // after each token is put back.
    EXPECT_EQ(std::string(buf.data()), "a b \n  c");
}

TEST(LexInPlace, NearTextRunsFromTheLineStartToTheBadToken) {
    // The near text starts at the reader's current line start and stops with the bad token, so the
    // c after $x is left out. In "a\nb $x c" the LF ends the token a and moves the line start to
    // b. For an integer path it runs to the end of the whole path, 1/2/3.
    struct {
        const char* text;
        const char* near;
    } cases[] = {
        {"a b $x c", "a b $x"},
        {"a\nb $x c", "b $x"},
        // A line break read at the start of a token does not move the line start.
        {"a \nb $x c", "a \nb $x"},
        {"a\n\"bc\nd", "\"bc"},
        {"[a\nb", "b"},
        {"a\n1/2/3 x", "1/2/3"},
    };
    for (auto& c : cases) {
        std::string text = c.text;
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        recorder r;
        try {
            lex_text(buf.data(), 0, r);
            // Without this a text that is read with no error would pass the case unchecked.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const lex_syntax_error& e) {
            EXPECT_EQ(e.near, c.near) << "text: " << c.text;
        }
    }
}

// The recorder refuses by kind and does not look at the number or the day, so each text is merely
// an example of what a real builder would turn down. The quoted text varies by kind: a char keeps
// its closing quote, while a binary is quoted without its closing brace. In a path that starts
// with a word, the KWATZ! takes the element's place and the path closes normally.
TEST(LexInPlace, ConversionFailuresAreRejectedWithTheTokenText) {
    // The builder refuses a conversion (a tuple part above 255, a char of two
    // bytes, a bad hex digit in a binary, a day beyond the month): the reader
    // rejects the token, quoting the text the kind is quoted by.
    struct {
        lex_kind refused;
        const char* text;
        V strict;
        V lenient;
    } cases[] = {
        {lex_kind::tuple, "1.2.256 x", {"!invalid tuple! 1.2.256"}, {"kwatz:1.2.256", "word:x"}},
        {lex_kind::character, "#\"ab\" x", {"!invalid char! #\"ab\""}, {"kwatz:#\"ab\"", "word:x"}},
        {lex_kind::binary, "#{GG} x", {"!invalid binary! #{GG"}, {"kwatz:#{GG", "word:x"}},
        {lex_kind::date, "29-Feb-2001\nx", {"!invalid date! 29-Feb-2001"}, {"kwatz:29-Feb-2001", "+word:x"}},
        {lex_kind::radix_integer, "a/37#1 b", {"open:path", "word:a", "!invalid integer! 37#1"},
         {"open:path", "word:a", "kwatz:37#1", "close:path", "word:b"}},
    };
    for (auto& c : cases) {
        // Two recorders, because the events of the strict read would otherwise stand in front of
        // those of the lenient one.
        recorder strict, lenient;
        strict.refuse.insert(c.refused);
        lenient.refuse.insert(c.refused);
        EXPECT_EQ(read(c.text, 0, &strict), c.strict) << "strict: " << c.text;
        EXPECT_EQ(read(c.text, 1, &lenient), c.lenient) << "lenient: " << c.text;
    }
}

TEST(LexInPlace, ARefusedIntegerSpoilsAnIntegerPath) {
    // A KWATZ! in place of an element is not an integer, so the path is no
    // task-id! and is rejected as a whole.
    recorder r;
    // Refusing just the hex kind lets the 1 through as an integer and spoils the second element
    // alone, so the path fails on that element's kind and not on its length.
    r.refuse.insert(lex_kind::hex_integer);
    EXPECT_EQ(read("1/0FFh x", 1, &r), (V{"open:task-id", "integer:1", "kwatz:0FFh", "kwatz-path:1/0FFh", "word:x"}));
}

// The outer text has both flags in play. The first inner follows a backslash, so it is a comment
// and does not reach value. The second stands after a line break, and converting it starts the
// nested read, which meets a line break of its own. Afterwards the outer read must still record
// "+word:inner" and then c without a flag.
TEST(LexInPlace, AReadInsideABuilderKeepsItsOwnFlags) {
    // A builder that reads another text while converting a token (as a
    // script run from the reader might) must not disturb the outer read's
    // pending new-line and comment flags.
    struct nesting : recorder {
        bool value(lex_reader& r, const lex_token& t) override {
            if (t.kind == lex_kind::word && std::string(t.text, t.length) == "inner") {
                // An array and not a pointer to a literal, since lex_text writes into the text it
                // reads. The literal's own NUL ends it.
                char inner[] = "x\ny";
                recorder other;
                lex_text(inner, 0, other);
                EXPECT_EQ(other.events, (V{"word:x", "+word:y"}));
            }
            // Runs after the nested read, so it also checks that the outer token's text and its
            // NUL are still in place.
            return recorder::value(r, t);
        }
    } rec;
    EXPECT_EQ(read("\\inner b\ninner c", 0, &rec), (V{"word:b", "+word:inner", "word:c"}));
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

TEST(LexRobustness, ArbitraryBytesEndInTokensOrASyntaxError) {
    // Random texts over the bytes that steer the table: every read ends at
    // the terminating NUL (never past it), and a read that succeeds leaves
    // the text as it was except for LFs that ended a token.
    const char alphabet[] = "ab1209eExXhHiIjJ'\".,:;/\\#$%@<>=+-()[]{}^ \t\r\n\x01\x80";
    // A fixed seed gives the same 3000 texts on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    // A linear congruential generator; unsigned arithmetic wraps at 32 bits, which it relies on.
    // The low bits of such a generator repeat after short periods, so bits 16 to 30 are used,
    // giving 0 to 32767.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 23, so empty texts are among them.
        size_t length = next() % 24;
        std::string text;
        // The size less one leaves out the array's closing NUL, so the NUL appended to the buffer
        // is the one that ends the text. It also means that a NUL found in the buffer later must
        // have been written by the reader.
        for (size_t i = 0; i < length; ++i) text.push_back(alphabet[next() % (sizeof alphabet - 1)]);
        for (int lenient = 0; lenient <= 2; ++lenient) {
            // A new copy for each mode, because the read before it may have turned LFs into
            // spaces.
            std::vector<char> buf(text.begin(), text.end());
            buf.push_back(0);
            recorder r;
            try {
                lex_text(buf.data(), lenient, r);
            } catch (const lex_syntax_error&) {
                // A syntax error is an accepted outcome here. The check on the bytes below covers
                // completed reads, so a text whose read was cut short by the error is not
                // compared.
                continue;
            }
            for (size_t i = 0; i < text.size(); ++i)
                EXPECT_TRUE(buf[i] == text[i] || (text[i] == '\n' && buf[i] == ' '))
                    << "text " << testing::PrintToString(text) << " byte " << i;
        }
    }
}

}  // namespace
}  // namespace zarn

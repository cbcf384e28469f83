// Mold, form, string conversion and console display of lists, maps,
// vectors, images and structs.
#include <gtest/gtest.h>


#include <cstdio>
#include <string>

#include "script/core/backends.h"
#include "script/core/compare.h"
#include "script/core/image.h"
#include "script/core/list.h"
#include "script/core/map.h"
#include "script/core/struct.h"
#include "script/core/vector.h"
#include "tests/core/text_fixture.h"

namespace {

// Builds a list holding the values in the order given, entered in the journal, with its current
// node left on the first one so that a conversion of the returned value starts there.
tvalue list_of_values(text_state& s, std::initializer_list<tvalue> values)
{
    list_instance* l = make_list(s.Z);
    enter_new(s.Z, &l->header);
    for (const tvalue& v : values) {
        insert_list(s.Z, l, &v, true, 1);
        // An insertion goes in front of the current node, which then becomes the new node. Moving
        // to the tail marker before the next round makes each value an append; without it {1, 2}
        // would come out as 2 1.
        l->current = tail_marker(l->body);
    }
    l->current = l->body->head;
    return list_value(l);
}

// The pairs come flat, key then value in turn, and go through insert_map, so keys are converted as
// they are for a script's block.
tvalue map_of_pairs(text_state& s, std::initializer_list<tvalue> pairs)
{
    map_instance* m = make_map(s.Z, 0);
    enter_new(s.Z, &m->header);
    const tvalue b = s.block(pairs);
    insert_map(s.Z, m, &b);
    return map_value(m);
}

// A raised error is caught by run and fails the expectation with the error's id, but the test
// carries on with whatever r holds.
tvalue made(text_state& s, unsigned datatype, const tvalue& spec)
{
    tvalue r{};
    EXPECT_EQ(s.run([&] { zn_make(s.Z, &r, datatype, &spec); }), 0) << s.error_id();
    return r;
}

std::string display(text_state& s, const tvalue& v)
{
    // Output still waiting in the stdio buffer has to leave before stdout is redirected, or it
    // would be captured as part of this value's text.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    print_tvalue(s.Z, &v, 0);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string prin(text_state& s, const tvalue& v)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    zn_prin(s.Z, &v);
    return testing::internal::GetCapturedStdout();
}

std::string to_text(text_state& s, const tvalue& v)
{
    string_instance* t = zn_to_string(s.Z, &v);
    // The length comes from the tail, not from a terminating zero, so a zero byte inside the text
    // would be kept.
    return std::string(t->bytes, static_cast<size_t>(t->tail));
}

}  // namespace

TEST(MoldContainers, Lists)
{
    text_state s;
    const tvalue l = list_of_values(s, {make_integer(1000), s.str("a")});
    EXPECT_EQ(s.mold(l), "make list! [1'000 \"a\"]");
    // Form writes integers without grouping and puts nothing between the elements; the string
    // conversion below separates them by a space, and only mold and display put quotes around the
    // string.
    EXPECT_EQ(s.form(l), "1000a");
    EXPECT_EQ(to_text(s, l), "1000 a");
    EXPECT_EQ(prin(s, l), "1'000 a");
    EXPECT_EQ(display(s, l), "make list! [1'000 \"a\"]");
    EXPECT_EQ(s.mold(list_of_values(s, {})), "make list! []");
    // From the current node.
    tvalue later = l;
    // The copied value refers to the same list, so this moves the current node seen through l as
    // well.
    list_of(&later)->current = list_of(&later)->current->next;
    EXPECT_EQ(s.mold(later), "make list! [\"a\"]");
    // A list holding itself.
    tvalue self = list_of_values(s, {make_integer(1)});
    // The current node is the 1, so the list itself lands in front of it. The inner occurrence
    // must be cut to [...], or molding would never end.
    insert_list(s.Z, list_of(&self), &self, true, 1);
    EXPECT_EQ(s.mold(self), "make list! [make list! [...] 1]");
    EXPECT_EQ(display(s, self), "make list! [make list! [...] 1]");
}

TEST(MoldContainers, Maps)
{
    text_state s;
    EXPECT_EQ(s.mold(map_of_pairs(s, {})), "make map! []");
    const tvalue one = map_of_pairs(s, {s.str("a"), make_integer(1)});
    EXPECT_EQ(s.mold(one), "make map! [\n    \"a\" 1\n]");
    EXPECT_EQ(s.form(one), "a1");
    // Path mode leaves out the make map! wrapper and the indentation but keeps the line end after
    // the pair.
    EXPECT_EQ(s.mold(one, MODE_PATH), "\"a\" 1\n");
    EXPECT_EQ(to_text(s, one), "\na 1");
    // Display ends a pair with a carriage return and line feed, while the line after the opening
    // bracket ends in a plain line feed.
    EXPECT_EQ(display(s, one), "make map! [\n    \"a\" 1\r\n]");
    EXPECT_EQ(prin(s, one), "?map!?");

    // Mold and display agree on these keys except the email, which mold writes bare while display
    // escapes ^ as %5E and @ as %40.
    const struct {
        const char* name;
        tvalue key;
        const char* mold;
        const char* display;
    } keys[] = {
        {"string with a quote", s.str("q\""), "{q\"}", "{q\"}"},
        {"tag", s.str("b", DT_TAG), "<b>", "<b>"},
        {"binary", s.bytes("\x01"), "#{01}", "#{01}"},
        {"file", s.str("a b", DT_FILE), "%a%20b", "%a%20b"},
        {"url", s.str("http://a/b c", DT_URL), "http://a/b%20c", "http://a/b%20c"},
        {"email written bare", s.str("x^y@z", DT_EMAIL), "x^y@z", "x%5Ey%40z"},
        {"word", s.word("k"), "k", "k"},
        {"integer", make_integer(1000), "1'000", "1'000"},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        const tvalue m = map_of_pairs(s, {k.key, make_integer(2)});
        EXPECT_EQ(s.mold(m), std::string("make map! [\n    ") + k.mold + " 2\n]");
        EXPECT_EQ(display(s, m), std::string("make map! [\n    ") + k.display + " 2\r\n]");
    }

    // A nested map indents one level more.
    const tvalue inner = map_of_pairs(s, {s.word("x"), make_integer(1)});
    const tvalue outer = map_of_pairs(s, {s.word("m"), inner});
    // Only the inner pair gets the deeper indent, eight spaces; both closing brackets stand in the
    // first column.
    EXPECT_EQ(s.mold(outer), "make map! [\n    m make map! [\n        x 1\n]\n]");
}

TEST(MoldContainers, Vectors)
{
    text_state s;
    const tvalue three = made(s, DT_VECTOR,
                              s.block({s.word("sint32"), make_integer(3),
                                       s.block({make_integer(1), make_integer(-2000), make_integer(3)})}));
    EXPECT_EQ(s.mold(three), "make vector! [sint32 3 [\n1 -2'000 3\n]]");
    EXPECT_EQ(prin(s, three), "1 -2'000 3");
    EXPECT_EQ(display(s, three), "make vector! [sint32 3 [\n1 -2'000 3\n]]");
    const tvalue empty = made(s, DT_VECTOR, s.block({s.word("uint8"), make_integer(0)}));
    // With no elements the inner data block is left out altogether.
    EXPECT_EQ(s.mold(empty), "make vector! [uint8 0]");
    EXPECT_EQ(prin(s, empty), "");
    // Every eighth element starts a line; the length is grouped in mold only.
    const tvalue many = made(s, DT_VECTOR, s.block({s.word("uint8"), make_integer(1000)}));
    const std::string text = s.mold(many);
    EXPECT_EQ(text.find("make vector! [uint8 1'000 [\n0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0\n0 "), 0u);
    const std::string shown = display(s, many);
    EXPECT_EQ(shown.substr(0, 25), "make vector! [uint8 1000 ");
    // Display cuts a long vector short with a line of dots, yet still closes both brackets.
    EXPECT_EQ(shown.substr(shown.size() - 7), "\n...\n]]");
    const tvalue reals = made(s, DT_VECTOR, s.block({s.word("double"), make_integer(2),
                                                     s.block({text_state::real(0.5), text_state::real(2)})}));
    EXPECT_EQ(s.mold(reals), "make vector! [double 2 [\n0.5 2.0\n]]");
    // Wrong shapes.
    tvalue r{};
    const tvalue bad = s.block({make_integer(3), s.word("uint8")});
    // The length stands before the element type here, and make refuses that order.
    EXPECT_EQ(s.run([&] { zn_make(s.Z, &r, DT_VECTOR, &bad); }), JUMP_ERROR);
    EXPECT_EQ(s.error_id(), "bad-make-arg");
}

TEST(MoldContainers, Images)
{
    text_state s;
    const uint8_t pixels[8] = {1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD};
    image_instance* image = make_image(s.Z, pixels, 2, 1);
    enter_new(s.Z, &image->header);
    const tvalue v = image_value(image);
    EXPECT_EQ(s.mold(v), "make image! [2x1 #{01020304AABBCCDD}]");
    EXPECT_EQ(display(s, v), "make image! [2x1 #{01020304AABBCCDD}]");
    EXPECT_EQ(prin(s, v), "make image! [2x1 #{\n01020304AABBCCDD\r\n}]");
    image_instance* big = make_image(s.Z, nullptr, 1000, 1);
    enter_new(s.Z, &big->header);
    EXPECT_EQ(s.mold(image_value(big)).substr(0, 22), "make image! [1'000x1 #");
    const std::string shown = display(s, image_value(big));
    // Display shows the first 32 pixels at 8 hex digits each, then three dots and no closing
    // brackets: 22 + 256 + 3 = 281 characters.
    EXPECT_EQ(shown.size(), std::string("make image! [1000x1 #{").size() + 32 * 8 + 3);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
}

TEST(MoldContainers, Structs)
{
    text_state s;
    // Four fields but only three initial values: the pointer p gets none and molds as 00h.
    const tvalue spec = s.block({s.block({s.word("uint8"), s.word("a"), s.word("sint16"), s.word("b"),
                                          s.word("double"), s.word("c"), s.word("pointer"), s.word("p")}),
                                 s.block({make_integer(200), make_integer(-2000), text_state::real(1.5)})});
    const tvalue v = made(s, DT_STRUCT, spec);
    EXPECT_EQ(s.mold(v), "struct [uint8 a sint16 b double c pointer p] [\n    200\n    -2'000\n    1.5\n    00h\n]");
    tvalue r{};
    const tvalue three = s.block({s.block({}), s.block({}), s.block({})});
    EXPECT_EQ(s.run([&] { zn_make(s.Z, &r, DT_STRUCT, &three); }), JUMP_ERROR);
    EXPECT_EQ(s.error_id(), "bad-make-arg");
}

TEST(MoldContainers, OrderingByText)
{
    text_state s;
    // Blocks order by their text, which is the string conversion's.
    const tvalue a = s.block({make_integer(1000)});
    const tvalue b = s.block({make_integer(2)});
    // By number 1000 would come after 2; by text the character 1 sorts before 2, so the result is
    // negative.
    EXPECT_LT(value_compare(s.Z, &a, &b), 0);  // "[1000]" before "[2]"
}


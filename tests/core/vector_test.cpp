// Vectors, structs and images: element types and values, views over
// binaries, struct layout, byte swapping, and the sizes that must be refused.
#include "script/core/vector.h"

#include <gtest/gtest.h>

#include <cstring>

#include "script/core/format.h"
#include "script/core/image.h"
#include "script/core/memory.h"
#include "script/core/struct.h"
#include "tests/core/containers_fixture.h"

namespace {

// The braces pick the iterator-range constructor, since pointers do not convert to uint8_t
// elements. The caller must make sure that n bytes are readable; with n 0, as for an empty vector,
// nothing is read.
std::vector<uint8_t> bytes_of(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

// Gives "none" whenever the picked type is not a word, which is what vectors of structs yield. The
// string is built from pointer and length, so the spelling needs no terminating zero.
std::string type_word(symbols_state& s, const vector_instance* v)
{
    tvalue out{};
    pick_vector_type(s.Z, v, &out);
    return out.datatype == DT_WORD ? std::string(symbol_text(s.Z, word_spelling(&out)), word_length(&out)) : "none";
}

// The count fixes the size and the values only fill it: missing ones leave zeros, surplus ones are
// dropped. Aliases come back under one name, so uchar reads as uint8 and integer! as sint64.
TEST(Vector, MakeSetsTheFirstElementsFromTheValues)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    struct row {
        const char* what;
        tvalue spec;
        std::vector<uint8_t> data;
        const char* type;
    };
    // The expected bytes are in little-endian order: 0x12345 keeps its low sixteen bits, 0x2345,
    // stored as 45 23. The double 0.5 is 0x3fe0000000000000, so its two nonzero bytes come last.
    const row rows[] = {
        {"uint8 count 4 values 1 2", s.block({s.word("uint8"), integer(4), s.block({integer(1), integer(2)})}),
         {1, 2, 0, 0}, "uint8"},
        {"uint8 count 2 values 1 2 3",
         s.block({s.word("uchar"), integer(2), s.block({integer(1), integer(2), integer(3)})}), {1, 2}, "uint8"},
        {"low bits and characters", s.block({s.word("ushort"), integer(2), s.block({integer(0x12345), character('A')})}),
         {0x45, 0x23, 'A', 0}, "uint16"},
        {"integer! is sint64", s.block({s.word("integer!"), integer(1), s.block({integer(-2)})}),
         {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "sint64"},
        {"real! datatype is double", s.block({datatype_value(DT_REAL), integer(1), s.block({real(0.5)})}),
         {0, 0, 0, 0, 0, 0, 0xe0, 0x3f}, "double"},
        {"float from a percent", s.block({s.word("float"), integer(1), s.block({real(0.5, DT_PERCENT)})}),
         {0, 0, 0, 0x3f}, "float"},
        {"count 0", s.block({s.word("sint32"), integer(0)}), {}, "sint32"},
        {"pointer values are ignored", s.block({s.word("pointer"), integer(1), s.block({integer(5)})}),
         {0, 0, 0, 0, 0, 0, 0, 0}, "pointer"},
    };
    for (const row& r : rows) {
        vector_instance* v = make_vector(Z, &r.spec);
        // The expected length comes from the byte count: eight bytes of sint64 make one element.
        // The fallback to 1 keeps a zero element size from dividing by zero.
        EXPECT_EQ(v->length, static_cast<int32_t>(r.data.size() / (v->t_size ? v->t_size : 1))) << r.what;
        EXPECT_EQ(bytes_of(v->data, r.data.size()), r.data) << r.what;
        EXPECT_EQ(type_word(s, v), r.type) << r.what;
        EXPECT_EQ(v->owns, 1) << r.what;
    }
}

// Bad specs raise a script error and read or write nothing out of bounds.
TEST(Vector, BadSpecsRaise)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    // Five bytes, so that three uint16 elements, which need six, and a view of six uint8 elements
    // both just miss.
    const tvalue bin = s.str("\x01\x02\x03\x04\x05", DT_BINARY);
    struct row {
        const char* what;
        tvalue spec;
        const char* id;
        int way;  // 0 make, 1 to (from the binary), 2 as (a view of the binary)
    };
    // A count of 2^31 is the first that a 32-bit length cannot hold. INT32_MAX elements of eight
    // bytes are 2^34 - 8 bytes, which wraps to -8 in 32 bits, so the size has to be computed wider
    // before it is compared with the binary.
    const row rows[] = {
        {"unknown type word", s.block({s.word("int"), integer(1)}), "bad-vector-def", 0},
        {"type neither word nor struct", s.block({integer(1), integer(1)}), "bad-vector-def", 0},
        {"negative count", s.block({s.word("uint8"), integer(-1)}), "bad-make-arg", 0},
        {"count past 2^31 - 1", s.block({s.word("uint8"), integer(int64_t{1} << 31)}), "bad-make-arg", 0},
        {"a value the type cannot take", s.block({s.word("uint8"), integer(1), s.block({s.str("x")})}),
         "bad-vector-def", 0},
        {"a character in a 32-bit vector", s.block({s.word("uint32"), integer(1), s.block({character('a')})}),
         "bad-vector-def", 0},
        {"to: count larger than the binary", s.block({s.word("vector!"), s.word("uint16"), integer(3)}),
         "bad-make-arg", 1},
        {"to: negative count", s.block({s.word("vector!"), s.word("uint8"), integer(-1)}), "bad-make-arg", 1},
        {"as: view past the binary", s.block({s.word("vector!"), s.word("uint8"), integer(6)}), "bad-make-arg",
         2},
        {"as: view with a huge count", s.block({s.word("vector!"), s.word("uint64"), integer(INT32_MAX)}),
         "bad-make-arg", 2},
        {"as: no type", s.block({s.word("vector!")}), "bad-vector-def", 2},
    };
    for (const row& r : rows) {
        // run gives back the jump code, so a raised error ends only the lambda and the loop goes
        // on to the next row.
        const int code = s.run([&] {
            if (r.way == 0)
                make_vector(Z, &r.spec);
            else if (r.way == 1)
                to_vector(Z, &r.spec, &bin);
            else
                as_vector(Z, &r.spec, string_at(&bin), string_length(&bin));
        });
        EXPECT_EQ(code, JUMP_ERROR) << r.what;
        // The id is compared as well, since a wrong count and a wrong type both raise and the code
        // alone would not tell them apart.
        EXPECT_EQ(s.error_id(), r.id) << r.what;
    }
}

TEST(Vector, ToAndAsReadTheBinaryFromItsPosition)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    tvalue bin = s.str("\x01\x02\x03\x04\x05", DT_BINARY);
    // This field is the binary's position. string_at and string_length both count from it, so four
    // of the five bytes remain.
    bin.w1.half.low = 1;  // 02 03 04 05
    const tvalue whole = s.block({s.word("vector!"), s.word("uint16")});
    // Without a count the length follows from the bytes left: four bytes make two uint16 elements.
    vector_instance* v = to_vector(Z, &whole, &bin);
    EXPECT_EQ(v->length, 2);
    EXPECT_EQ(bytes_of(v->data, 4), (std::vector<uint8_t>{2, 3, 4, 5}));
    EXPECT_NE(v->data, string_at(&bin)) << "to copies";

    const tvalue counted = s.block({s.word("vector!"), s.word("uint8"), integer(4)});
    // The view keeps the binary's own address and does not own it, so the binary's storage must
    // outlive the view.
    vector_instance* view = as_vector(Z, &counted, string_at(&bin), string_length(&bin));
    EXPECT_EQ(view->data, string_at(&bin));
    EXPECT_EQ(view->owns, 0);
    EXPECT_EQ(view->length, 4);
}

// The same four bytes are read at three widths: two uint16 elements swap in pairs, one float
// reverses as a whole, and single bytes have nothing to swap. The swap works in place on the
// vector's data.
TEST(Vector, SwapReversesElementsOfTwoFourAndEightBytes)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    const tvalue bin = s.str("\x01\x02\x03\x04", DT_BINARY);
    for (const auto& [type, expected] : {std::pair{"uint16", std::vector<uint8_t>{2, 1, 4, 3}},
                                         std::pair{"uint8", std::vector<uint8_t>{1, 2, 3, 4}},
                                         std::pair{"float", std::vector<uint8_t>{4, 3, 2, 1}}}) {
        const tvalue spec = s.block({s.word("vector!"), s.word(type)});
        vector_instance* v = to_vector(Z, &spec, &bin);
        swap_vector(Z, v);
        EXPECT_EQ(bytes_of(v->data, 4), expected) << type;
    }
}

TEST(Vector, CopiesOwnTheirData)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    const tvalue spec = s.block({s.word("uint8"), integer(4), s.block({integer(1), integer(2), integer(3), integer(4)})});
    vector_instance* v = make_vector(Z, &spec);
    vector_instance* c = copy_vector(Z, v);
    EXPECT_NE(c->data, v->data);
    EXPECT_EQ(bytes_of(c->data, 4), bytes_of(v->data, 4));
    // The arguments are a start index and a count: from 1, two elements give 2 and 3.
    vector_instance* part = copy_part_vector(Z, v, 1, 2);
    EXPECT_EQ(bytes_of(part->data, 2), (std::vector<uint8_t>{2, 3}));
    // A count past the end is cut, not refused: from index 3 only one of the four elements is
    // left.
    vector_instance* cut = copy_part_vector(Z, v, 3, 10);
    EXPECT_EQ(cut->length, 1);
}

// --- structs ---------------------------------------------------------------------

struct layout_row {
    const char* what;
    std::vector<const char*> fields;  // words; "\"" marks a comment string
    int32_t size;
    // Name and byte offset for each field in order of declaration. Comment strings get no entry,
    // since they are not fields.
    std::vector<std::pair<std::string, int64_t>> offsets;
};

// Each string becomes a word, or a script string without its quote mark if it starts with one. The
// items are appended to the block that b refers to, so returning b hands over the filled block.
tvalue fields_block(symbols_state& s, const std::vector<const char*>& fields)
{
    tvalue b = s.block({});
    for (const char* f : fields) {
        const tvalue v = f[0] == '"' ? s.str(f + 1) : s.word(f);
        append_block(s.Z, block_of(&b), &v);
    }
    return b;
}

// Each offset is the sum of the widths before it, so b sits at 1 after a uint8 where a compiler
// would align it to 4. The widest row adds up to 4 + 8 + 8 + 8 + 2 = 30. Type and name may come in
// either order.
TEST(Struct, FieldsArePackedWithoutPadding)
{
    const layout_row rows[] = {
        {"type first", {"uint8", "a", "sint32", "b"}, 5, {{"a", 0}, {"b", 1}}},
        {"name first", {"a", "uint8", "b", "sint32"}, 5, {{"a", 0}, {"b", 1}}},
        {"mixed, with comments", {"\"header", "uint8", "a", "\"one byte", "b", "uint16"}, 3, {{"a", 0}, {"b", 1}}},
        {"every width", {"float", "f", "double", "d", "ulong", "u", "pointer", "p", "sshort", "h"}, 30,
         {{"f", 0}, {"d", 4}, {"u", 12}, {"p", 20}, {"h", 28}}},
        {"no fields", {}, 0, {}},
    };
    for (const layout_row& r : rows) {
        symbols_state s;
        // None stands where the block of initial values would go, so the struct is made without
        // any.
        const tvalue spec = s.block({fields_block(s, r.fields), make_none()});
        struct_instance* st = make_struct(s.Z, &spec);
        EXPECT_EQ(st->size, r.size) << r.what;
        const std::vector<struct_field> got = struct_fields(s.Z, st);
        // This must stop the test: the loop runs over got and indexes offsets, so a surplus field
        // would read past the expected list.
        ASSERT_EQ(got.size(), r.offsets.size()) << r.what;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].name, r.offsets[i].first) << r.what;
            EXPECT_EQ(got[i].offset, r.offsets[i].second) << r.what;
        }
    }
}

TEST(Struct, InitialValuesConvertPerField)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    const tvalue fields = fields_block(s, {"float", "f", "float", "g", "float", "h", "uint8", "c", "uint16", "w"});
    // A float field takes only the first part of a complex, 1.5. The 9.0 is there to show up if
    // the wrong half is read.
    tvalue complex{};
    complex.datatype = DT_COMPLEX;
    complex.w0.real = 1.5;
    complex.w1.real = 9.0;
    // Four values for five fields. The floats fill bytes 0 to 11, c is byte 12, and w, which gets
    // no value, is bytes 13 and 14.
    const tvalue spec = s.block({fields, s.block({integer(2), real(0.25), complex, character('A')})});
    struct_instance* st = make_struct(Z, &spec);
    float f[3];
    // Fields are packed and may be unaligned, so they are copied out and not read through a cast
    // pointer.
    std::memcpy(f, st->memory, sizeof f);
    EXPECT_EQ(f[0], 2.0f);
    EXPECT_EQ(f[1], 0.25f);
    EXPECT_EQ(f[2], 1.5f);
    const auto* m = static_cast<const uint8_t*>(st->memory);
    EXPECT_EQ(m[12], 'A');
    EXPECT_EQ(m[13], 0) << "a field without a value stays 0";
    EXPECT_EQ(m[14], 0);

    const tvalue text = s.str("abc");
    const tvalue pspec = s.block({fields_block(s, {"pointer", "p"}), s.block({text})});
    struct_instance* ps = make_struct(Z, &pspec);
    void* p = nullptr;
    std::memcpy(&p, ps->memory, sizeof p);
    // A pointer field stores the address of the string's own bytes and no copy, so it is good only
    // while that string's storage is.
    EXPECT_EQ(p, string_of(&text)->bytes);
}

TEST(Struct, BadSpecsRaise)
{
    struct row {
        const char* what;
        std::vector<const char*> fields;
        int values;  // number of integer initial values
        const char* id;
    };
    // Too few values are allowed, but a surplus is an error: four for three fields. This differs
    // from make_vector, which drops the extra ones. A field needs both a type and a name, so one
    // word alone is refused.
    const row rows[] = {
        {"same name twice", {"uint8", "a", "uint16", "a"}, 0, "dup-vars"},
        {"a type that is not a C type", {"a", "int"}, 0, "invalid-arg"},
        {"a lone word", {"uint8"}, 0, "bad-struct-def"},
        {"more values than fields", {"uint8", "a", "uint8", "b", "uint8", "c"}, 4, "bad-struct-def"},
    };
    for (const row& r : rows) {
        symbols_state s;
        tvalue values = s.block({});
        for (int i = 0; i < r.values; i++) {
            const tvalue v = integer(i);
            append_block(s.Z, block_of(&values), &v);
        }
        const tvalue spec = s.block({fields_block(s, r.fields), values});
        EXPECT_EQ(s.run([&] { make_struct(s.Z, &spec); }), JUMP_ERROR) << r.what;
        EXPECT_EQ(s.error_id(), r.id) << r.what;
    }
    symbols_state s;
    // A float vector accepts a percent but a float field does not, so the two conversions cannot
    // simply be merged.
    const tvalue spec = s.block({fields_block(s, {"float", "f"}), s.block({real(0.5, DT_PERCENT)})});
    EXPECT_EQ(s.run([&] { make_struct(s.Z, &spec); }), JUMP_ERROR);
    EXPECT_EQ(s.error_id(), "invalid-arg") << "a float field refuses a percent";
}

TEST(Struct, ViewsSwapsBinariesAndVectorsOfStructs)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    // The widths 2, 1 and 4 give seven bytes. Stored little-endian they are 02 01, 03, 07 06 05
    // 04, so swapping each field in place yields 1 to 7 in order.
    const tvalue spec = s.block({fields_block(s, {"uint16", "a", "uint8", "b", "uint32", "c"}),
                                 s.block({integer(0x0102), integer(3), integer(0x04050607)})});
    struct_instance* st = make_struct(Z, &spec);
    const tvalue bin = struct2binary(Z, st);
    EXPECT_EQ(string_length(&bin), 7);
    swap_struct(Z, st);
    EXPECT_EQ(bytes_of(st->memory, 7), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));

    uint8_t memory[7] = {};
    // With -1 as the length the view is made without complaint, while a real length of 6 below is
    // refused against the seven-byte layout.
    struct_instance* view = as_struct(Z, st, memory, -1);
    // A view reports size 0 although its layout still measures 7. Code that needs the layout's
    // extent must ask struct_layout_size, because st->size would make a view look empty.
    EXPECT_EQ(view->size, 0);
    const tvalue view_bin = struct2binary(Z, view);
    EXPECT_EQ(string_length(&view_bin), 0) << "a view's binary is empty";
    EXPECT_EQ(struct_layout_size(Z, view), 7);
    EXPECT_EQ(s.run([&] { as_struct(Z, st, memory, 6); }), JUMP_ERROR) << "a layout past the binary";
    EXPECT_EQ(s.error_id(), "bad-make-arg");

    const tvalue sv = struct_value(st);
    // A struct value in place of a type word makes its layout the element type, with its size of 7
    // as the element size. A view has size 0, so it cannot serve as an element.
    const tvalue vspec = s.block({sv, integer(3)});
    vector_instance* v = make_vector(Z, &vspec);
    EXPECT_EQ(v->t_size, 7);
    EXPECT_EQ(v->type, c_struct);
    EXPECT_EQ(type_word(s, v), "none");
    const tvalue view_spec = s.block({struct_value(view), integer(1)});
    EXPECT_EQ(s.run([&] { make_vector(Z, &view_spec); }), JUMP_ERROR) << "a struct of no size";
}

// Everything a struct holds goes when it is freed: its memory, its spec copy
// and its field context with the descriptors.
TEST(Struct, RecycleFreesEverything)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    // Each run makes one struct that succeeds and one that fails on the repeated name, so memory
    // taken before the error is counted too. The call scope bounds both, and all they made must be
    // gone once it ends.
    auto make_two = [&] {
        call_scope call(Z);
        const tvalue spec = s.block({fields_block(s, {"uint8", "a", "pointer", "p"}), s.block({integer(1), s.str("x")})});
        make_struct(Z, &spec);
        const tvalue bad = s.block({fields_block(s, {"uint8", "a", "uint8", "a"}), make_none()});
        EXPECT_EQ(s.run([&] { make_struct(Z, &bad); }), JUMP_ERROR);
        call.end(nullptr);
    };
    make_two();  // the words and the error's texts are interned once
    // The baseline is taken after a first full run, so that only what a run leaves behind can
    // change the count.
    const uint64_t before = Z->G->bytes;
    make_two();
    EXPECT_EQ(Z->G->bytes, before);
}

// --- images -------------------------------------------------------------------------

TEST(Image, PixelsAreCopiedOrZeroed)
{
    symbols_state s;
    // A null pixel pointer asks for zeroed pixels. Four bytes per pixel make 3 x 2 x 4 = 24 bytes.
    image_instance* zero = make_image(s.Z, nullptr, 3, 2);
    // The test passes what make_image returns to enter_new itself, for the empty image as well. It
    // does not do so for the result of copy_image.
    enter_new(s.Z, &zero->header);
    EXPECT_EQ(bytes_of(zero->body->pixels, 24), std::vector<uint8_t>(24, 0));
    const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    image_instance* two = make_image(s.Z, px, 2, 1);
    enter_new(s.Z, &two->header);
    image_instance* copy = copy_image(s.Z, two);
    // The copy has a body of its own, so writing to its pixels cannot change the source.
    EXPECT_NE(copy->body, two->body);
    EXPECT_EQ(bytes_of(copy->body->pixels, 8), bytes_of(px, 8));
    EXPECT_EQ(copy->body->width, 2u);
    EXPECT_EQ(copy->body->height, 1u);
}

TEST(Image, SizesThatCannotBeMadeRaise)
{
    // The last two pairs multiply to 2^62 pixels, which still fits int64_t, but at four bytes each
    // that is 2^64 and wraps to 0. A check on the pixel count alone would let them through.
    const std::pair<int64_t, int64_t> rows[] = {
        {-1, 2}, {2, -1}, {INT64_MAX, 2}, {int64_t{1} << 32, int64_t{1} << 30}, {int64_t{1} << 31, int64_t{1} << 31}};
    symbols_state s;
    for (const auto& [w, h] : rows) {
        EXPECT_EQ(s.run([&] { make_image(s.Z, nullptr, w, h); }), JUMP_ERROR) << w << "x" << h;
        EXPECT_EQ(s.error_id(), "bad-make-arg");
    }
    // A zero side is allowed whatever the other side is: there are no pixels, and the pointer
    // stays null.
    image_instance* empty = make_image(s.Z, nullptr, 0, INT64_MAX);
    EXPECT_EQ(empty->body->pixels, nullptr);
    enter_new(s.Z, &empty->header);
}

}  // namespace

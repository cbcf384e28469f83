// Function records: specs parsed into local words and argument descriptors.
#include <gtest/gtest.h>

#include <string>

#include "script/core/function.h"
#include "tests/core/script_fixture.h"

namespace {

// Reads the id out of the error object that the latest failed run left in last_error, so call it
// only after a run that returned JUMP_ERROR.
std::string id_of(script_state& s) { return symbol_text(s.Z, word_canonical(s.get(s.last_error, "id"))); }

tvalue refinement(script_state& s, const char* name) { return s.word(name, DT_REFINEMENT); }

}  // namespace

TEST(FunctionSpec, DescriptorsSlotsAndCounts)
{
    script_state s(true);
    // The spec is [a [integer!] "doc" /opt b 'c]. The type block and the doc string belong to a
    // and get no descriptor of their own, which leaves four.
    const tvalue spec = s.block({s.word("a"), s.block({s.word("integer!")}), s.str("doc"), refinement(s, "opt"),
                                 s.word("b"), s.word("c", DT_LIT_WORD)});
    const tvalue body = s.block({s.word("a")});
    function_record* f = make_func(s.Z, &spec, &body, 0);
    EXPECT_EQ(f->header.datatype, DT_FUNCTION);
    EXPECT_EQ(f->name, -1);
    EXPECT_EQ(f->descriptor_count, 4u);
    // Counting stops at the first refinement, so only a counts here. The words b and c are counted
    // in the descriptor of /opt instead, as its refinement_count of 2.
    EXPECT_EQ(f->argument_count, 1);
    const struct {
        const char* name;
        uint16_t kind;
        uint8_t refinement_count;
    } expected[] = {{"a", DT_WORD, 0}, {"opt", DT_REFINEMENT, 2}, {"b", DT_WORD, 0}, {"c", DT_LIT_WORD, 0}};
    for (uint32_t i = 0; i < 4; i++) {
        const argument_descriptor& d = f->descriptors[i];
        EXPECT_STREQ(symbol_text(s.Z, d.canonical), expected[i].name);
        EXPECT_EQ(d.kind, expected[i].kind);
        // The length covers the bare spelling without the / or ' mark: 3 for /opt and 1 for 'c.
        EXPECT_EQ(d.length, std::strlen(expected[i].name));
        EXPECT_EQ(d.refinement_count, expected[i].refinement_count);
        const tvalue* cell = s.get(f->locals, expected[i].name);
        EXPECT_EQ(cell->datatype, LOCAL_WORD);
        EXPECT_EQ(cell->w1.half.low, static_cast<int32_t>(i));  // the slot is the index
    }
    EXPECT_EQ(f->locals->kind, CONTEXT_LOCALS);
    EXPECT_EQ(f->locals->owner, f);
    // Four words take 8 buckets; the table of accepted shapes has 2 for none or one and 4 for two.
    EXPECT_EQ(f->locals->words.bucket_count, 8u);
    EXPECT_EQ(f->locals->parent, block_of(&body)->context);
    // The copies are the record's own, and the spec copy is the error position.
    EXPECT_NE(f->spec, block_of(&spec));
    // Slot -1 means that neither copy is in the journal, so a recycle that frees the caller's spec
    // and body blocks leaves these to the record.
    EXPECT_EQ(f->spec->header.slot, -1);
    EXPECT_EQ(f->body->header.slot, -1);
    EXPECT_EQ(s.Z->G->error_block, f->spec);
    EXPECT_EQ(f->body->context, block_of(&body)->context);
}

TEST(FunctionSpec, AcceptedShapes)
{
    script_state s(true);
    // The numbers in a row follow the field order: 1, 1, 1, 0, 2 is one descriptor, one argument,
    // throw set, retain clear and 2 buckets. A block ahead of the first word holds attributes,
    // while one after a word holds its types.
    const struct {
        const char* name;
        tvalue spec;
        uint32_t descriptors;
        uint8_t arguments, throw_flag, retain_flag;
        uint32_t buckets;
    } cases[] = {
        {"doc string alone", s.block({s.str("just a doc")}), 0, 0, 0, 0, 2},
        {"doc then type block", s.block({s.word("a"), s.str("doc"), s.block({s.word("block!")})}), 1, 1, 0, 0, 2},
        {"type block then doc", s.block({s.word("a"), s.block({s.word("block!")}), s.str("doc")}), 1, 1, 0, 0, 2},
        {"both attributes", s.block({s.block({s.word("retain"), s.word("throw")}), s.word("a")}), 1, 1, 1, 1, 2},
        {"an unknown attribute", s.block({s.block({s.word("retain-all")}), s.word("a")}), 1, 1, 0, 0, 2},
        {"attributes fold case", s.block({s.block({s.word("THROW")}), s.word("a")}), 1, 1, 1, 0, 2},
        {"doc, attributes, refinement doc",
         s.block({s.str("d"), s.block({}), refinement(s, "r"), s.str("rd"), s.word("x")}), 2, 0, 0, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no body the last argument is kept as the native number.
        function_record* f = make_func(s.Z, &c.spec, nullptr, 7);
        EXPECT_EQ(f->descriptor_count, c.descriptors);
        EXPECT_EQ(f->argument_count, c.arguments);
        EXPECT_EQ(f->throw_attribute, c.throw_flag);
        EXPECT_EQ(f->retain_attribute, c.retain_flag);
        EXPECT_EQ(f->locals->words.bucket_count, c.buckets);
        EXPECT_EQ(f->native, 7);
        EXPECT_EQ(f->body, nullptr);
        EXPECT_EQ(f->locals->parent, s.Z->C);  // a native's locals hang from the current context
    }
}

TEST(FunctionSpec, RejectedShapes)
{
    script_state s(true);
    std::vector<tvalue> many;
    // The names a0 to a255 must all differ, or the spec would fail as dup-vars before its length
    // mattered. 256 is one more than the limit.
    for (int i = 0; i < 256; i++) {
        std::string name = "a";
        name += std::to_string(i);
        many.push_back(s.word(name.c_str()));
    }
    tvalue too_many = s.block({});
    for (const tvalue& w : many)
        append_block(s.Z, block_of(&too_many), &w);
    // A null arg1 or arg2 is not compared. For dup-vars, arg2 is the repeated word as spelled the
    // second time: A clashes with a because case is folded.
    const struct {
        const char* name;
        tvalue spec;
        const char* id;
        const char* arg1;
        const char* arg2;
    } cases[] = {
        {"a number among the words", s.block({s.word("a"), make_integer(1)}), "bad-func-def", "[a 1]", nullptr},
        {"a non-word attribute", s.block({s.block({make_integer(1)}), s.word("a")}), "bad-func-def", "[[1] a]", nullptr},
        {"a word twice", s.block({s.word("a"), refinement(s, "b"), s.word("A")}), "dup-vars", "function", "A"},
        {"a refinement twice", s.block({refinement(s, "b"), refinement(s, "b")}), "dup-vars", "function", "b"},
        {"more than 255 arguments", too_many, "bad-func-def", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error leaves make_func by a jump that run catches and returns as its code, so there
        // is no record to look at afterwards.
        EXPECT_EQ(s.run([&] { make_func(s.Z, &c.spec, nullptr, 1); }), JUMP_ERROR);
        EXPECT_EQ(id_of(s), c.id);
        if (c.arg1) {
            EXPECT_EQ(s.text(s.get(s.last_error, "arg1")), c.arg1);
        }
        if (c.arg2) {
            EXPECT_EQ(s.text(s.get(s.last_error, "arg2")), c.arg2);
        }
    }
    // 255 arguments are fine.
    remove_block(s.Z, &too_many, 1, false);
    // The same block, one word shorter, is now accepted, so its length alone caused the failure
    // above.
    EXPECT_EQ(make_func(s.Z, &too_many, nullptr, 1)->argument_count, 255);
}

TEST(FunctionMake, BodyOrNativeNumber)
{
    script_state s(true);
    const tvalue user = s.block({s.block({s.word("x")}), s.block({s.word("x")})});
    function_record* f = make_function(s.Z, &user);
    // Native number 0 marks a function that runs its body; an integer in second place gives the
    // number instead.
    EXPECT_EQ(f->native, 0);
    EXPECT_NE(f->body, nullptr);
    const tvalue native = s.block({s.block({s.word("x")}), make_integer(75)});
    EXPECT_EQ(make_function(s.Z, &native)->native, 75);

    // In turn: a second value that is neither block nor integer, a missing second value, and a
    // lone integer where the spec belongs.
    for (const tvalue& bad : {s.block({s.block({}), s.str("x")}), s.block({s.block({})}), s.block({make_integer(1)})}) {
        EXPECT_EQ(s.run([&] { make_function(s.Z, &bad); }), JUMP_ERROR);
        EXPECT_EQ(id_of(s), "bad-make-arg");
        // The argument names the datatype being made, not the value that was refused.
        EXPECT_EQ(s.text(s.get(s.last_error, "arg1")), "function!");
    }
}

// A function made inside a call and recycled with it must not leave the
// error position on its freed spec.
TEST(FunctionFree, TheErrorPositionDoesNotOutliveTheSpec)
{
    script_state s(true);
    const int32_t base = s.Z->new_base;
    // Starts a journal range as a call does, so the recycle below frees only what is made from
    // here on: the spec block and the function.
    s.Z->new_base = s.Z->new_index + 1;
    const tvalue spec = s.block({s.word("a")});
    make_func(s.Z, &spec, nullptr, 3);
    // Without this check the null test after the recycle could pass on a position that was never
    // set.
    EXPECT_NE(s.Z->G->error_block, nullptr);
    cleanup_new(s.Z);
    // The base goes back only after the recycle, which uses it as the lower end of the range to
    // free.
    s.Z->new_base = base;
    EXPECT_EQ(s.Z->G->error_block, nullptr);
    // The next error has no near instead of molding freed memory.
    EXPECT_EQ(s.run([&] { out_of_range(s.Z); }), JUMP_ERROR);
    EXPECT_EQ(s.get(s.last_error, "near")->datatype, DT_NONE);
}

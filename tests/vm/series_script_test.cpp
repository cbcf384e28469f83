// The series natives and pick/poke as scripts meet them: script text read by
// the reader, compiled and run by the VM, results read from the words the
// script sets.
#include <gtest/gtest.h>

#include <string>

#include "tests/vm/series_fixture.h"
#include "tests/vm/zarn_fixture.h"

namespace {

// A script, the word it leaves its result in, and that result shown (or
// "error:class/id" when the script stops on an error).
struct script_case {
    const char* script;
    const char* word;
    const char* result;
};

std::string run_script(zarn_state& s, const script_case& c)
{
    const int code = s.run(c.script);
    if (code == JUMP_ERROR)
        return "error:" + s.last_error_id();
    if (code != JUMP_NORMAL)
        return "jump:" + std::to_string(code);
    const tvalue* v = s.var(c.word);
    return v ? shown(s.Z, *v) : "unset";
}

// Every datatype word, and a word schemes in system, as a boot gives them.
void define_words(zarn_state& s)
{
    for (unsigned n = 0; n < DATATYPE_COUNT; n++)
        if (datatype_has_word(n) && n != DT_DATATYPE) {
            tvalue t{};
            t.datatype = DT_DATATYPE;
            t.w0.half.low = static_cast<int32_t>(n);
            s.set(s.root, n == DT_KWATZ ? "KWATZ!" : dt_names[n], t);
        }
    s.set(s.system, "schemes", make_none());
}

void run_scripts(const std::vector<script_case>& cases)
{
    for (const script_case& c : cases) {
        SCOPED_TRACE(c.script);
        zarn_state s;
        define_words(s);
        EXPECT_EQ(run_script(s, c), c.result);
    }
}

TEST(SeriesScripts, Searches)
{
    run_scripts({
        {"r: find [1 2 3 2] 2", "r", "[2 3 2]"},
        {"r: find/last [1 2 3 2] 2", "r", "[2]"},
        {"r: find/reverse find/last [1 2 3 2] 2 2", "r", "[2 3 2]"},
        {"r: find/only [1 [2 3]] [2 3]", "r", "[[2 3]]"},
        {"r: find [a b] 'c", "r", "none"},
        {"r: find/match \"abcd\" \"ab\"", "r", "\"cd\""},
        {"r: find/any/case \"aBcdef\" \"B?d\"", "r", "\"Bcdef\""},
        {"r: find \"ab3x\" [3 \"x\"]", "r", "\"3x\""},
        {"r: select [a 1 b 2] 'b", "r", "2"},
        {"r: select/last [a 1 a 2] 'a", "r", "2"},
        {"r: select [a b] 'b", "r", "none"},
        {"r: select \"abc\" \"b\"", "r", "#\"c\""},
        {"r: find 5 1", "r", "error:script/invalid-arg"},
    });
}

TEST(SeriesScripts, CopyInsertAppendRemoveClear)
{
    run_scripts({
        {"r: copy/part find \"abcdef\" \"d\" -5", "r", "\"abc\""},
        {"r: copy/part \"abcdef\" 99999999999", "r", "\"abcdef\""},
        {"r: copy/part [1 2 3] find [1 2 3] 3", "r", "error:script/invalid-arg"},
        {"b: [1 2 3] r: copy/part b find b 3", "r", "[1 2]"},
        {"b: [1 2 3] insert find b 2 0 r: b", "r", "[1 0 2 3]"},
        {"b: [1 2] insert/dup b 0 0 r: b", "r", "[1 2]"},
        {"b: [1 2] r: insert/dup b 0 \"x\"", "r", "error:script/invalid-arg"},
        {"s: \"ab\" append/dup s \"xy\" 2 r: s", "r", "\"abxyxy\""},
        {"b: [1] append/only b [2 3] r: b", "r", "[1 [2 3]]"},
        {"s: \"abcdef\" remove/part find s \"d\" -2 r: s", "r", "\"adef\""},
        {"s: \"abcdef\" remove/last/part s 2 r: s", "r", "\"abcd\""},
        {"b: [1 2 3 4] remove/part find b 2 99999999999 r: b", "r", "[1]"},
        {"b: [1 2 3] clear find b 2 r: b", "r", "[1]"},
        {"r: clear none", "r", "error:script/invalid-arg"},
    });
}

TEST(SeriesScripts, PickAndPoke)
{
    run_scripts({
        {"r: pick [a b c] 2", "r", "b"},
        {"r: pick find [a b c] 'c -1", "r", "b"},
        {"r: pick [a b c] 0", "r", "none"},
        {"r: pick [a b c] 9223372036854775807", "r", "none"},
        {"r: pick \"abc\" -1", "r", "none"},
        {"r: pick 3x4 2", "r", "4"},
        {"r: pick 3x4 3", "r", "error:script/out-of-range"},
        {"r: pick 1:02:03.5 3", "r", "3.5"},
        {"r: pick \"abcdef\" 2-4", "r", "\"bcd\""},
        {"b: [a b c] poke find b 'c -1 9 r: b", "r", "[a 9 c]"},
        {"b: [a b c] r: poke b 0 9", "r", "error:script/out-of-range"},
        {"s: \"abc\" poke s 2 #\"X\" r: s", "r", "\"aXc\""},
        {"s: #{0102} r: poke s 1 256", "r", "error:script/out-of-range"},
        {"r: poke 5 1 1", "r", "error:script/invalid-arg"},
    });
}

TEST(SeriesScripts, BitsetsListsVectorsAndPaths)
{
    run_scripts({
        {"b: make bitset! 16 r: pick b -1", "r", "error:script/invalid-arg"},
        {"b: make bitset! 16 r: find b -1", "r", "error:script/invalid-arg"},
        {"b: make bitset! 16 insert b 9 r: find b 9", "r", "true"},
        {"b: make bitset! 16 r: find b 9", "r", "none"},
        {"b: make bitset! 16 r: pick b 200", "r", "false"},
        {"b: make bitset! 16 r: select b 16", "r", "false"},
        {"b: make bitset! 16 r: pick b 256", "r", "error:script/invalid-arg"},
        {"b: make bitset! 16 r: insert b 16", "r", "error:script/invalid-arg"},
        {"b: make bitset! 16 poke b 3 true r: pick b 3", "r", "true"},
        {"b: make bitset! 16 r: poke b -1 true", "r", "error:script/invalid-arg"},
        {"l: make list! [1 2 3] r: find l 2", "r", "list[2 3]"},
        {"l: make list! [1 2 3] r: select l 3", "r", "none"},
        {"l: make list! [1 2 3] remove/part find l 3 -1 r: l", "r", "list[1 3]"},
        {"l: make list! [1 2 3] r: pick find l 3 -3", "r", "none"},
        {"v: make vector! [uint8 3 [1 2 3]] r: pick v 3", "r", "3"},
        {"v: make vector! [uint8 3 [1 2 3]] r: pick v 4", "r", "none"},
        {"v: make vector! [uint8 3 [1 2 3]] r: poke v 4 1", "r", "error:script/out-of-range"},
        {"r: append #{FF} make vector! [uint16 1 [258]]", "r", "#{FF0201}"},
        {"b: [1 2 3] b/2: 9 r: b", "r", "[1 9 3]"},
        {"b: [x 1 y 2] b/y: 5 r: b", "r", "[x 1 y 5]"},
        {"b: [1 2 3] r: b/4", "r", "none"},
        {"m: make map! [a 1] m/b: 2 r: m/b", "r", "2"},
        // A set-path into the system context from a call, as the boot
        // script stores its schemes: the map stays after the call.
        {"f: make function! [[] [system/schemes: make map! [http 80]]] f\n"
         "g: make function! [[] [copy \"x\" make map! [z 1]]] g g\n"
         "r: select system/schemes 'http",
         "r", "80"},
    });
}

TEST(SeriesScripts, Maps)
{
    run_scripts({
        {"r: select @[a 1 b 2] 'b", "r", "2"},
        {"r: select @[a 1] 'zz", "r", "none"},
        {"r: pick @[a 1 \"k\" 2] \"k\"", "r", "2"},
        {"m: @[a 1] poke m 'a 5 r: pick m 'a", "r", "5"},
        {"m: @[a 1] poke m 'a none r: pick m 'a", "r", "none"},
        {"m: @[a 1] insert m [b 2] append m [c 3] r: pick m 'c", "r", "3"},
        {"m: @[a 1] clear m r: pick m 'a", "r", "none"},
        {"m: @[a 1] r: insert m 5", "r", "error:script/invalid-arg"},
        {"r: pick @[a 1] [1]", "r", "error:script/invalid-arg"},
    });
}

// A context word set through poke by a call keeps a map the call made:
// the shape of a boot script storing its schemes under system.
TEST(SeriesScripts, AMapPokedIntoAContextOutlivesTheCall)
{
    zarn_state s;
    s.set(s.system, "schemes", make_none());
    ASSERT_EQ(s.run("f: make function! [[] [poke system 'schemes copy @[http 80 files [\"a\" \"b\"]]]]\n"
                    "f\n"
                    "g: make function! [[] [copy \"x\" copy @[z 1]]] g g\n"
                    "r: select pick system 'schemes 'http\n"
                    "q: select pick system 'schemes 'files"),
              JUMP_NORMAL);
    EXPECT_EQ(shown(s.Z, *s.var("r")), "80");
    EXPECT_EQ(shown(s.Z, *s.var("q")), "[\"a\" \"b\"]");
}

// A block built inside a function and returned outlives the call with all
// it holds; run under the sanitizers, reading a freed value fails here.
TEST(SeriesScripts, ABlockBuiltInAFunctionOutlivesTheCall)
{
    zarn_state s;
    ASSERT_EQ(s.run("f: make function! [[n] [\n"
                    "  append append/only append copy [] copy \"one\" reduce [copy \"two\" n] copy \"three\"\n"
                    "]]\n"
                    "r: f 2\n"
                    "g: make function! [[/local b] [b: copy [] insert b copy \"zero\" append b copy [1 \"x\"] b]]\n"
                    "q: g"),
              JUMP_NORMAL);
    EXPECT_EQ(shown(s.Z, *s.var("r")), "[\"one\" [\"two\" 2] \"three\"]");
    EXPECT_EQ(shown(s.Z, *s.var("q")), "[\"zero\" 1 \"x\"]");
    // And after more calls have made and recycled values of their own.
    ASSERT_EQ(s.run("loop-test: make function! [[] [copy \"scratch\" copy [1 2 3]]] loop-test loop-test"),
              JUMP_NORMAL);
    EXPECT_EQ(shown(s.Z, *s.var("r")), "[\"one\" [\"two\" 2] \"three\"]");
    EXPECT_EQ(shown(s.Z, *s.var("q")), "[\"zero\" 1 \"x\"]");
}

// Values a call stores into a container that a word holds stay alive after
// the call's recycle: append, insert and poke into a block.
TEST(SeriesScripts, StoresIntoAHeldContainerOutliveTheCall)
{
    zarn_state s;
    ASSERT_EQ(s.run("keep: copy [0]\n"
                    "g: make function! [[] [\n"
                    "  append keep copy \"appended\"\n"
                    "  insert keep reduce [copy \"inserted\"]\n"
                    "  append/only keep reduce [copy \"deep\"]\n"
                    "  poke keep 2 copy \"poked\"\n"
                    "]]\n"
                    "g\n"
                    "h: make function! [[] [copy \"garbage\" copy [\"more\"]]] h h"),
              JUMP_NORMAL);
    EXPECT_EQ(shown(s.Z, *s.var("keep")), "[\"inserted\" \"poked\" \"appended\" [\"deep\"]]");
}

}  // namespace

// The error catalogue, raising errors and every constructor.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/core/script_fixture.h"

namespace {

// Raises errors through the individual constructors and through make_error, then compares the
// fields left behind with expected text. s.run catches the jump and returns its code; the error is
// read from last_error, and the constructor test also reads the copy in register 0. The field
// helper turns words, strings, integers and none into text, so the case tables can hold plain
// strings. A state made with true has the system object with the catalogue and last-error, which
// building a full error needs. Each raise overwrites last_error, so its fields are read before the
// next one.
std::string word_text(script_state& s, const tvalue* v) { return symbol_text(s.Z, word_spelling(v)); }

// The text of a field that holds a string, or "none".
std::string field(script_state& s, context_record* c, const char* name)
{
    // A word that is absent gives "(missing)", not "none", so a field dropped from the error
    // cannot pass for an empty one.
    const tvalue* v = s.get(c, name);
    if (!v)
        return "(missing)";
    if (v->datatype == DT_NONE)
        return "none";
    if (v->datatype == DT_STRING)
        return s.text(v);
    if (v->datatype == DT_INTEGER)
        return std::to_string(v->w0.integer);
    // Covers the other word datatypes too, such as the issue in task-name.
    if (is_word_like(v->datatype))
        return word_text(s, v);
    // Other values show as their datatype's name, so a field of an unexpected type is readable in
    // a failed comparison.
    return dt_name(v->datatype);
}

}  // namespace

TEST(ErrorCatalogue, TheBootTextDefinesEveryClassAndId)
{
    const std::string text = error_catalogue_text();
    // Searching backwards from position 0 can match just at the start, so a result of 0 means the
    // text begins with this.
    EXPECT_EQ(text.rfind("errors:\tmake context! [\tthrow:\tmake context! [\tcode:\t0\ttype:\t\"Throw error\""
                         "\tno-loop:\t\"Nothing to break\"\tno-function:\t\"return or exit not in function\"\t]"
                         "\tsyntax:\tmake context! [\tcode:\t200\ttype:\t\"Syntax error\""
                         "\tinvalid:\t[\"invalid\" :arg1 \"--\" :arg2]",
                         0),
              0u);
    EXPECT_NE(text.find("\tuser:\tmake context! [\tcode:\t800\ttype:\t\"User error\"\tmessage:\t[:arg1]\t]"),
              std::string::npos);
    const std::string end = "\tstack-overflow:\t\"stack overflow\"\tunknown-type:\t[\"unknown type of\" :arg1]\t]\t]";
    // Compares the tail, including the brackets that close the last class and the whole catalogue.
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    EXPECT_EQ(error_catalogue_size, 49);

    script_state s(true);
    context_record* errors = context_of(s.get(s.system, "errors"));
    EXPECT_EQ(s.order(errors), "throw syntax script math access user internal");
    // Walks the table entry by entry and looks up the same class and id in the context made from
    // the boot text, so the two cannot drift apart.
    std::string last_class;
    for (int i = 0; i < error_catalogue_size; i++) {
        const error_catalogue_entry& e = error_catalogue[i];
        SCOPED_TRACE(e.id);
        context_record* cls = context_of(s.get(errors, e.class_word));
        EXPECT_EQ(field(s, cls, "code"), std::to_string(e.code));
        EXPECT_EQ(field(s, cls, "type"), e.type);
        const tvalue* t = s.get(cls, e.id);
        ASSERT_NE(t, nullptr);
        // A template that starts with a bracket is loaded as a block, as for [:arg1], and a plain
        // sentence as a string, as for "Nothing to break".
        EXPECT_EQ(t->datatype, e.template_text[0] == '[' ? DT_BLOCK : DT_STRING);
    }
    context_record* script = context_of(s.get(errors, "script"));
    // Builds the expected word order of one class: code and type first, then its ids in the order
    // of the table.
    std::string script_ids = "code type";
    for (int i = 0; i < error_catalogue_size; i++)
        if (std::string(error_catalogue[i].class_word) == "script")
            script_ids.append(" ").append(error_catalogue[i].id);
    EXPECT_EQ(s.order(script), script_ids);
    // The first 45 characters are 10 for "code type ", 13 each for the next two ids with their
    // space and 9 for "bad-port ". This pins the start of the table's order itself, which the
    // check above takes as given.
    EXPECT_EQ(script_ids.substr(0, 45), "code type bad-func-def bad-make-arg bad-port ");
    const tvalue* dup = s.get(script, "dup-refine");
    // The template opens with the get-word :arg1, which stands for the error's own field, followed
    // by fixed text.
    EXPECT_EQ(pick_block(dup, 1)->datatype, DT_GET_WORD);
    EXPECT_EQ(word_text(s, pick_block(dup, 1)), "arg1");
    EXPECT_EQ(s.text(pick_block(dup, 2)), "was given duplicate refinement called");
}

TEST(ErrorCatalogue, TheStandardErrorTemplate)
{
    script_state s(true);
    context_record* standard = context_of(s.get(context_of(s.get(s.system, "standard")), "error"));
    EXPECT_EQ(s.order(standard), "code type id arg1 arg2 arg3 near task-id task-name");
    // These fields start as none, while code and task-id are integers and start as 0.
    for (const char* name : {"type", "id", "arg1", "arg2", "arg3", "near", "task-name"})
        EXPECT_EQ(field(s, standard, name), "none") << name;
    EXPECT_EQ(field(s, standard, "code"), "0");
    EXPECT_EQ(field(s, standard, "task-id"), "0");
    // The last error has the words of the template in the same order.
    EXPECT_EQ(s.order(s.last_error), s.order(standard));
}

TEST(ErrorConstructors, ClassIdAndArguments)
{
    script_state s(true);
    // A string under the KWATZ! datatype, for compile_error to report by type.
    tvalue kw = s.str("bad token", DT_KWATZ);
    const tvalue oops = s.word("oops");
    // A function value with just its datatype set and no record behind it, which is enough for
    // compile_error to choose compile-error-1.
    const tvalue native = [&] {
        tvalue f{};
        f.datatype = DT_FUNCTION;
        return f;
    }();
    const tvalue paren = s.block({make_integer(1)}, DT_PAREN);
    interpreter_state* Z = s.Z;
    // Each row holds a call to run later and the class, id and two arguments it must leave. For
    // example, dup_refinement with "f" and "r" gives script, dup-refine, f and r. The rows also
    // pin the spelling of one type name: arith_error, cannot_make and compile_error write KWATZ!
    // in capitals, cannot_use_path and invalid_type write it in small letters.
    const struct {
        std::function<void()> raise;
        const char* cls;
        const char* id;
        const char* arg1;
        const char* arg2;
    } cases[] = {
        {[&] { already_open(Z, "p"); }, "access", "already-open", "p", "none"},
        {[&] { arith_error(Z, DT_INTEGER, DT_KWATZ); }, "math", "arith-error", "integer!", "KWATZ!"},
        {[&] { arith_error(Z, DT_KWATZ, DT_INTEGER); }, "math", "arith-error", "KWATZ!", "integer!"},
        {[&] { bad_path(Z, "x/y"); }, "internal", "bad-path", "x/y", "none"},
        {[&] { block_error(Z); }, "syntax", "missing", "[", "end-of-block"},
        {[&] { cannot_compute(Z); }, "math", "cannot-compute", "none", "none"},
        {[&] { cannot_connect(Z, "host"); }, "access", "no-connect", "host", "none"},
        {[&] { cannot_disasm(Z); }, "script", "cannot-disasm", "none", "none"},
        {[&] { cannot_do(Z, "x"); }, "script", "cannot-do", "x", "none"},
        {[&] { cannot_find(Z, "x"); }, "script", "cannot-find", "x", "none"},
        {[&] { cannot_find_context(Z, "x"); }, "script", "no-context", "x", "none"},
        {[&] { cannot_make(Z, DT_KWATZ, &oops); }, "script", "bad-make-arg", "KWATZ!", "oops"},
        {[&] { cannot_make(Z, DT_BLOCK, &oops); }, "script", "bad-make-arg", "block!", "oops"},
        {[&] { cannot_open(Z, "%f"); }, "access", "cannot-open", "%f", "none"},
        {[&] { cannot_change(Z); }, "script", "cannot-change", "none", "none"},
        {[&] { cannot_use_path(Z, DT_KWATZ); }, "script", "cannot-use-path", "kwatz!", "none"},
        {[&] { compile_error(Z, &native); }, "script", "compile-error-1", "none", "none"},
        {[&] { compile_error(Z, &kw); }, "script", "compile-error-2", "KWATZ!", "none"},
        {[&] { compile_error(Z, &paren); }, "script", "compile-error-2", "paren!", "none"},
        {[&] { dup_refinement(Z, "f", "r"); }, "script", "dup-refine", "f", "r"},
        {[&] { dup_vars(Z, "function", "a"); }, "script", "dup-vars", "function", "a"},
        {[&] { error_opening_socket(Z, "s"); }, "access", "socket-open", "s", "none"},
        {[&] { handle_not_set(Z); }, "script", "no-handle", "none", "none"},
        {[&] { in_protected_context(Z, "w"); }, "script", "in-protected-context", "w", "none"},
        {[&] { incompatible_refinement(Z, &oops); }, "script", "bad-refine", "oops", "none"},
        {[&] { invalid(Z, "date!", "32-1-2000"); }, "syntax", "invalid", "date!", "32-1-2000"},
        {[&] { invalid_argument(Z, &oops); }, "script", "invalid-arg", "oops", "none"},
        {[&] { invalid_function_definition(Z, &oops); }, "script", "bad-func-def", "oops", "none"},
        {[&] { invalid_path_value(Z, &oops); }, "script", "invalid-path", "oops", "none"},
        {[&] { invalid_path_value_s(Z, "p"); }, "script", "invalid-path", "p", "none"},
        {[&] { invalid_port(Z, &oops); }, "script", "bad-port", "oops", "none"},
        {[&] { invalid_routine_definition(Z, &oops); }, "script", "bad-routine-def", "oops", "none"},
        {[&] { invalid_struct_definition(Z, &oops); }, "script", "bad-struct-def", "oops", "none"},
        {[&] { invalid_task_definition(Z, &oops); }, "script", "bad-task-def", "oops", "none"},
        {[&] { invalid_type(Z, DT_KWATZ); }, "script", "invalid-type", "kwatz!", "none"},
        {[&] { invalid_vector_definition(Z, &oops); }, "script", "bad-vector-def", "oops", "none"},
        {[&] { missing_argument(Z, "f"); }, "script", "missing-arg", "f", "none"},
        {[&] { missing(Z, "]", "end"); }, "syntax", "missing", "]", "end"},
        {[&] { needs_value(Z, "w"); }, "script", "need-value", "w", "none"},
        {[&] { network_error(Z, "down"); }, "access", "network-error", "down", "none"},
        {[&] { no_compilation(Z, "f"); }, "script", "no-compilation", "f", "none"},
        {[&] { no_refinement(Z, "f", "r"); }, "script", "no-refine", "f", "r"},
        {[&] { no_scheme(Z, "ftp"); }, "access", "no-scheme", "ftp", "none"},
        {[&] { no_value(Z, "w"); }, "script", "no-value", "w", "none"},
        {[&] { not_bound(Z, "w"); }, "script", "not-bound", "w", "none"},
        {[&] { not_in_function(Z); }, "throw", "no-function", "none", "none"},
        {[&] { nothing_to_break(Z); }, "throw", "no-loop", "none", "none"},
        {[&] { out_of_range(Z); }, "script", "out-of-range", "none", "none"},
        {[&] { outside_function(Z); }, "script", "outside-func", "none", "none"},
        {[&] { paren_error(Z); }, "syntax", "missing", "(", "end-of-paren"},
        {[&] { path_too_deep(Z); }, "script", "path-too-deep", "none", "none"},
        {[&] { stack_overflow(Z); }, "internal", "stack-overflow", "none", "none"},
        {[&] { unknown_type(Z, "x"); }, "internal", "unknown-type", "x", "none"},
    };
    context_record* errors = context_of(s.get(s.system, "errors"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + "/" + c.id);
        // Wipes the register so that the error left by the previous case cannot pass for this
        // one's.
        s.Z->base[0] = make_none();
        EXPECT_EQ(s.run(c.raise), JUMP_ERROR);
        // The code must be the one of the error's class in the catalogue. The type field holds the
        // class word, such as throw, not the class's descriptive text "Throw error".
        EXPECT_EQ(field(s, s.last_error, "code"), field(s, context_of(s.get(errors, c.cls)), "code"));
        EXPECT_EQ(field(s, s.last_error, "type"), c.cls);
        EXPECT_EQ(field(s, s.last_error, "id"), c.id);
        EXPECT_EQ(field(s, s.last_error, "arg1"), c.arg1);
        EXPECT_EQ(field(s, s.last_error, "arg2"), c.arg2);
        // No constructor in the table fills a third argument.
        EXPECT_EQ(field(s, s.last_error, "arg3"), "none");
        // Register 0 holds an independent error! copy with the same fields.
        const tvalue result = s.Z->base[0];
        // Stops the test here on another datatype, since the lines below read the value as a
        // context.
        ASSERT_EQ(result.datatype, DT_ERROR);
        context_record* copy = context_of(&result);
        EXPECT_EQ(copy->header.datatype, DT_ERROR);
        EXPECT_EQ(copy->parent, s.root);
        EXPECT_EQ(copy->words.bucket_count, 32u);
        EXPECT_GE(copy->header.slot, 0);  // fresh, in the journal
        EXPECT_EQ(s.order(copy), s.order(s.last_error));
        // The field near is not among those compared here.
        for (const char* name : {"code", "type", "id", "arg1", "arg2", "arg3", "task-id", "task-name"})
            EXPECT_EQ(field(s, copy, name), field(s, s.last_error, name)) << name;
        // The copy must have its own string, or a change to one error would show in the other.
        // Arguments that are none have no string to compare.
        if (s.get(copy, "arg1")->datatype == DT_STRING) {
            EXPECT_NE(s.get(copy, "arg1")->w0.header, s.get(s.last_error, "arg1")->w0.header);
        }
    }
    // A row added to or taken from the table has to be matched here.
    EXPECT_EQ(std::size(cases), 53u);  // the 49 constructors, some in two forms
}

TEST(MakeError, StringAndBlockSpecs)
{
    script_state s(true);
    // The string case uses this with its position moved to 2, so the message is expected to be
    // "cdef".
    const tvalue str = s.str("abcdef");
    const tvalue x = s.str("x"), y = s.str("y"), z = s.str("z"), w = s.str("w");
    // The class script has no id made-up. make_error does not reject it: the error still gets the
    // class's code 300 and keeps the unknown id.
    const tvalue script = s.word("script"), id = s.word("no-value"), bogus_id = s.word("made-up");
    // A block gives the class word, the id and then up to three strings for arg1 to arg3, and a
    // fourth string is dropped. Strings that are not given leave none. A plain string becomes the
    // message of a user error, with code 800.
    const struct {
        const char* name;
        tvalue spec;
        const char* expected;  // code type id arg1 arg2 arg3
    } cases[] = {
        {"block with four strings keeps three", s.block({script, id, x, y, z, w}), "300 script no-value x y z"},
        {"string: a user error", [&] { tvalue t = str; t.w1.half.low = 2; return t; }(), "800 user message cdef none none"},
        {"block with one string", s.block({script, id, x}), "300 script no-value x none none"},
        {"an id the class lacks", s.block({script, bogus_id}), "300 script made-up none none none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.run([&] { make_error(s.Z, &c.spec); }), JUMP_ERROR);
        // Joins the six fields with single spaces, putting none before the first, to match the
        // expected text.
        std::string got;
        for (const char* f : {"code", "type", "id", "arg1", "arg2", "arg3"})
            got.append(got.empty() ? "" : " ").append(field(s, s.last_error, f));
        EXPECT_EQ(got, c.expected);
    }
    // These read what the last case left: without a task the id is 0, and the name is an issue
    // spelled 0.
    EXPECT_EQ(field(s, s.last_error, "task-id"), "0");
    const tvalue* name = s.get(s.last_error, "task-name");
    EXPECT_EQ(name->datatype, DT_ISSUE);
    EXPECT_EQ(word_text(s, name), "0");
    // The strings last-error holds are its own: a recycle leaves them.
    cleanup_new(s.Z);
    EXPECT_EQ(field(s, s.last_error, "arg1"), "none");
    // The last case left arg1 as none, which says nothing about ownership, so an error with a
    // string argument is raised and must outlive the recycle as well.
    EXPECT_EQ(s.run([&] { no_value(s.Z, "kept"); }), JUMP_ERROR);
    cleanup_new(s.Z);
    EXPECT_EQ(field(s, s.last_error, "arg1"), "kept");
}

// When the error object cannot be built, make_error writes one line to stderr and must still jump
// with JUMP_ERROR, since its callers do not expect it to return.
TEST(MakeError, ABrokenSpecOrCatalogueStillUnwinds)
{
    // The spec is a function because its values belong to a state, and each case makes a state of
    // its own.
    const struct {
        const char* name;
        bool with_system;
        std::function<tvalue(script_state&)> spec;
        const char* line;
    } cases[] = {
        {"no system/last-error", false, [](script_state& s) { return s.str("x"); },
         "** Internal error: unknown system/last-error\n"},
        {"a class that does not exist", true,
         [](script_state& s) { return s.block({s.word("Bogus"), s.word("x")}); },
         "** Internal error: invalid argument: Bogus\n"},
        {"an integer argument", true,
         [](script_state& s) { return s.block({s.word("script"), s.word("no-value"), make_integer(3)}); },
         "** Internal error: error object or fields were not valid\n"},
        {"no id word", true, [](script_state& s) { return s.block({s.word("script")}); },
         "** Internal error: error object or fields were not valid\n"},
        {"no class word", true, [](script_state& s) { return s.block({s.str("script")}); },
         "** Internal error: error object or fields were not valid\n"},
        {"no user class", true,
         [](script_state& s) {
             // Overwrites the class in this state's catalogue; the string returned next needs
             // exactly that class.
             s.set(context_of(s.get(s.system, "errors")), "user", make_none());
             return s.str("x");
         },
         "** Internal error: unknown system/errors/user\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_state s(c.with_system);
        const tvalue spec = c.spec(s);
        // Starts the register with an integer, so the unset found afterwards must have been put
        // there by make_error.
        s.Z->base[0] = make_integer(1);
        // Capturing starts after the spec is built and ends before the other checks, so the text
        // compared is what the raise itself wrote.
        testing::internal::CaptureStderr();
        const int code = s.run([&] { make_error(s.Z, &spec); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(code, JUMP_ERROR);
        EXPECT_EQ(s.Z->base[0].datatype, DT_UNSET);
    }
}

TEST(MakeError, NearShowsWhereTheErrorHappened)
{
    script_state s(true);
    // Compiled code: the next values of the block, at most ten, on one line.
    tvalue code = s.block({});
    // Appends 0 to 13, which is more than fits after index 2. Every third value, starting with 0,
    // has a flag set, and the expected text still has single spaces throughout.
    for (int i = 0; i < 14; i++) {
        tvalue n = make_integer(i);
        n.flags = i % 3 == 0;
        append_block(s.Z, block_of(&code), &n);
    }
    // The word holds the block while error_block points at it.
    s.set(s.root, "code", code);
    s.Z->G->error_block = block_of(&code);
    // Starting at index 2, ten values are 2 to 11, so 12 and 13 must be left out.
    s.Z->G->error_index = 2;
    EXPECT_EQ(s.run([&] { out_of_range(s.Z); }), JUMP_ERROR);
    EXPECT_EQ(field(s, s.last_error, "near"), "2 3 4 5 6 7 8 9 10 11");

    // While reading: the text from the line's start to the token's end.
    const char line[] = "print 1 2 3";
    // error_block still names the code block here, so this also shows that the line being read
    // goes before it.
    s.Z->G->line_start = line;
    EXPECT_EQ(s.run([&] { out_of_range(s.Z); }), JUMP_ERROR);
    EXPECT_EQ(field(s, s.last_error, "near"), line);
    // line is a local array, so the pointer must not stay behind in the state. It would also
    // decide the next check, where near has to come out as none with neither source set.
    s.Z->G->line_start = nullptr;

    s.Z->G->error_block = nullptr;
    EXPECT_EQ(s.run([&] { out_of_range(s.Z); }), JUMP_ERROR);
    EXPECT_EQ(field(s, s.last_error, "near"), "none");
}

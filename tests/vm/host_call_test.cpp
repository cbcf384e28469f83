// Host calls through the embedding interface, the boot script runner, and
// the reset of a state, on a state whose boot script is a small test script.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "script/core/handle.h"
#include "script/vm/boot.h"
#include "script/vm/capi.h"
#include "script/vm/vm.h"
#include "tests/vm/zarn_fixture.h"

namespace {

const char* const test_boot_script = R"zarn(
add2: make function! [[a b] [a + b]]
scale: make function! [[x k] [x * k]]
same: make function! [[h] [h]]
opt: make function! [[a /twice b] [either twice [a + b + b] [a]]]
fail: make function! [[] [make error! "boom"]]
nine: make function! [[a b c d e f g h i] [a + b + c + d + e + f + g + h + i]]
spin: make function! [[n] [while [n > 0] [n: n - 1] n]]
half: make function! [[] [x: 1 x +]]
later: make function! [[] [y: 5 helper y]]
double-it: make function! [[x] [x + x]]
)zarn";

// A fresh folder under the system's temporary folder, removed afterwards.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        char pattern[] = "/tmp/zarn-boot-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string write(const char* name, const std::string& text) const
    {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
};

// The test state with a root block, as a booted state has one, and the
// options context that the boot script runner writes into.
struct booted : zarn_state {
    temp_dir dir;
    booted(const std::string& script = test_boot_script)
    {
        block_instance* root_block = make_block(Z, 4);
        root_block->header.holders = 1;
        Z->blocks[0] = root_block;
        context_record* options = context_of(get(system, "options"));
        for (const char* name : {"home", "path", "args"})
            set(options, name, make_none());
        const std::string file = dir.write("tessik.z", script);
        boot_code = protect(Z, JUMP_NORMAL, [&] { p_run_startup(Z, file.c_str()); });
        boot_error = last_error_id();
        reset_state(Z);
        // A context holding a function, for calls by path.
        if (const tvalue* f = var("double-it")) {
            context_record* tools = make_context(Z, 0, CONTEXT_ORDINARY, root);
            set(root, "tools", context_value(tools));
            set(tools, "double", *f);
        }
    }
    ~booted()
    {
        forget_host_calls(Z);
        reset_state(Z);
        free_block(Z, Z->blocks[0]);
        Z->blocks[0] = nullptr;
    }
    int boot_code = 0;
    std::string boot_error;

    // The state at rest, as every call must leave it.
    void expect_at_rest()
    {
        EXPECT_EQ(Z->base, Z->stack);
        EXPECT_EQ(Z->top, -1);
        EXPECT_EQ(Z->top_of_bi, -1);
        EXPECT_EQ(Z->top_of_ci, -1);
        EXPECT_EQ(Z->top_of_wi, -1);
        EXPECT_EQ(Z->top_of_kinds, -1);
        EXPECT_EQ(Z->base_offset, 0);
        EXPECT_EQ(current_jump_frame(Z), nullptr);
    }

    int call_add2(int64_t a, int64_t b)
    {
        zarn_begin(Z);
        zarn_push_integer(Z, a);
        zarn_push_integer(Z, b);
        zarn_get(Z, "add2");
        zarn_do(Z, 2);
        return zarn_end(Z);
    }
};

TEST(BootScript, DefinesItsWordsAndSetsHome)
{
    booted s;
    ASSERT_EQ(s.boot_code, JUMP_NORMAL) << s.boot_error;
    for (const char* name : {"add2", "scale", "opt", "nine", "tools"})
        EXPECT_NE(s.var(name), nullptr) << name;
    const char* const home_path[] = {"system", "options", "home"};
    const tvalue* home = get_path(s.Z, s.root, home_path, 3);
    ASSERT_EQ(home->datatype, DT_FILE);
    char resolved[4096];
    ASSERT_NE(realpath(s.dir.path.c_str(), resolved), nullptr);
    EXPECT_EQ(s.text(home), std::string(resolved) + "/");
    s.expect_at_rest();

    // The arguments after the script's name become system/options/args.
    char program[] = "zarn";
    char script[] = "main.z";
    char first[] = "first";
    char second[] = "two words";
    char* argv[] = {program, script, first, second, nullptr};
    ASSERT_EQ(protect(s.Z, JUMP_NORMAL, [&] { make_args_block(s.Z, 4, argv, 1); }), JUMP_NORMAL);
    const char* const args_path[] = {"system", "options", "args"};
    const tvalue* args = get_path(s.Z, s.root, args_path, 3);
    ASSERT_EQ(args->datatype, DT_BLOCK);
    ASSERT_EQ(block_length(args), 2);
    EXPECT_EQ(s.text(pick_block(args, 1)), "first");
    EXPECT_EQ(s.text(pick_block(args, 2)), "two words");
}

TEST(BootScript, MissingUnreadableEmptyAndBrokenScripts)
{
    booted s("");
    ASSERT_EQ(s.boot_code, JUMP_NORMAL);  // an empty script runs nothing

    // A path that cannot be resolved raises access/cannot-open with the path as given.
    const std::string missing = s.dir.path + "/nothing/tessik.z";
    EXPECT_EQ(protect(s.Z, JUMP_NORMAL, [&] { p_run_startup(s.Z, missing.c_str()); }), JUMP_ERROR);
    EXPECT_EQ(s.last_error_id(), "access/cannot-open");
    reset_state(s.Z);

    // A script that exists but cannot be read is skipped without a word.
    const std::string locked = s.dir.write("tessik.z", "locked: 1");
    chmod(locked.c_str(), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(protect(s.Z, JUMP_NORMAL, [&] { p_run_startup(s.Z, locked.c_str()); }), JUMP_NORMAL);
        EXPECT_EQ(s.var("locked"), nullptr);
    }
    reset_state(s.Z);

    // A broken script stops at its error; what it defined before stays.
    chmod(locked.c_str(), 0644);
    s.dir.write("tessik.z", "before: 1\nbroken: [\n");
    EXPECT_EQ(protect(s.Z, JUMP_NORMAL, [&] { p_run_startup(s.Z, locked.c_str()); }), JUMP_ERROR);
    EXPECT_EQ(s.last_error_id(), "syntax/missing");
    reset_state(s.Z);
    s.expect_at_rest();
}

TEST(HostCall, IntegerRealAndHandleArguments)
{
    booted s;
    ASSERT_EQ(s.call_add2(2, 40), JUMP_NORMAL);
    EXPECT_EQ(zarn_type(s.Z), DT_INTEGER);
    EXPECT_EQ(zarn_to_integer(s.Z), 42);
    s.expect_at_rest();

    zarn_begin(s.Z);
    zarn_push_real(s.Z, 1.25);
    zarn_push_integer(s.Z, 4);
    zarn_get(s.Z, "scale");
    zarn_do(s.Z, 2);
    ASSERT_EQ(zarn_end(s.Z), JUMP_NORMAL);
    EXPECT_EQ(zarn_type(s.Z), DT_REAL);
    EXPECT_EQ(zarn_to_real(s.Z), 5.0);

    int marker = 7;
    zarn_begin(s.Z);
    zarn_push_handle(s.Z, &marker);
    zarn_get(s.Z, "same");
    zarn_do(s.Z, 1);
    ASSERT_EQ(zarn_end(s.Z), JUMP_NORMAL);
    ASSERT_EQ(zarn_type(s.Z), DT_HANDLE);
    EXPECT_EQ(static_cast<handle_record*>(zarn_to_pointer(s.Z))->pointer, &marker);
    s.expect_at_rest();
}

TEST(HostCall, ConstantsReachTheFunctionUnchanged)
{
    booted s;
    struct {
        void (*push)(interpreter_state*);
        uint16_t datatype;
        int64_t w0;
        int64_t w1;
    } const cases[] = {
        {[](interpreter_state* Z) { zarn_push_none(Z); }, DT_NONE, 0, 0},
        {[](interpreter_state* Z) { zarn_push_logic(Z, 1); }, DT_LOGIC, 1, 0},
        {[](interpreter_state* Z) { zarn_push_integer(Z, INT64_MIN); }, DT_INTEGER, INT64_MIN, 0},
        {[](interpreter_state* Z) { zarn_push_char(Z, 'z'); }, DT_CHAR, 'z', 0},
        {[](interpreter_state* Z) { zarn_push_complex(Z, 1.0, -2.0); }, DT_COMPLEX, 0x3FF0000000000000,
         static_cast<int64_t>(0xC000000000000000)},
    };
    for (const auto& c : cases) {
        zarn_begin(s.Z);
        c.push(s.Z);
        zarn_get(s.Z, "same");
        zarn_do(s.Z, 1);
        ASSERT_EQ(zarn_end(s.Z), JUMP_NORMAL);
        EXPECT_EQ(zarn_type(s.Z), c.datatype);
        EXPECT_EQ(s.Z->base[0].w0.integer, c.w0);
        if (c.datatype == DT_COMPLEX) {
            double re = 0;
            double im = 0;
            zarn_to_complex(s.Z, &re, &im);
            EXPECT_EQ(re, 1.0);
            EXPECT_EQ(im, -2.0);
        }
    }
}

TEST(HostCall, NoneSlotsFillRefinements)
{
    booted s;
    // One argument, the refinement's flag and argument padded with none.
    zarn_begin(s.Z);
    zarn_push_integer(s.Z, 5);
    zarn_load_none(s.Z, 2);
    zarn_get(s.Z, "opt");
    zarn_do(s.Z, 3);
    ASSERT_EQ(zarn_end(s.Z), JUMP_NORMAL);
    EXPECT_EQ(zarn_to_integer(s.Z), 5);

    // The same function with its refinement used.
    zarn_begin(s.Z);
    zarn_push_integer(s.Z, 5);
    zarn_push_logic(s.Z, 1);
    zarn_push_integer(s.Z, 2);
    zarn_get(s.Z, "opt");
    zarn_do(s.Z, 3);
    ASSERT_EQ(zarn_end(s.Z), JUMP_NORMAL);
    EXPECT_EQ(zarn_to_integer(s.Z), 9);
}

TEST(HostCall, NinePushesGrowTheCallBlock)
{
    booted s;
    zarn_begin(s.Z);
    const uint32_t first = s.Z->code_size;
    EXPECT_EQ(first, 8 * sizeof(vm_instruction));
    for (int i = 1; i <= 9; i++)
        zarn_push_integer(s.Z, i);
    EXPECT_GT(s.Z->code_size, first);
    zarn_get(s.Z, "nine");
    zarn_do(s.Z, 9);
    ASSERT_EQ(zarn_end(s.Z), JUMP_NORMAL);
    EXPECT_EQ(zarn_to_integer(s.Z), 45);
    s.expect_at_rest();
}

TEST(HostCall, ErrorsReturnTheirCodeAndLeaveTheStateUsable)
{
    booted s;
    // An error inside the called function.
    zarn_begin(s.Z);
    zarn_get(s.Z, "fail");
    zarn_do(s.Z, 0);
    EXPECT_EQ(zarn_end(s.Z), JUMP_ERROR);
    EXPECT_EQ(s.last_error_id(), "user/message");
    s.expect_at_rest();
    ASSERT_EQ(s.call_add2(1, 2), JUMP_NORMAL);
    EXPECT_EQ(zarn_to_integer(s.Z), 3);

    // A body that stops compiling part way is compiled afresh at the next call.
    for (int i = 0; i < 2; i++) {
        zarn_begin(s.Z);
        zarn_get(s.Z, "half");
        zarn_do(s.Z, 0);
        EXPECT_EQ(zarn_end(s.Z), JUMP_ERROR);
        EXPECT_EQ(s.last_error_id(), "script/missing-arg");
        s.expect_at_rest();
    }

    // A body whose compile stopped at a word without a value compiles again,
    // whole, once the word has one.
    zarn_begin(s.Z);
    zarn_get(s.Z, "later");
    zarn_do(s.Z, 0);
    EXPECT_EQ(zarn_end(s.Z), JUMP_ERROR);
    s.expect_at_rest();
    ASSERT_EQ(run_text(s.Z, "helper: make function! [[v] [v + 1]]"), JUMP_NORMAL);
    zarn_begin(s.Z);
    zarn_get(s.Z, "later");
    zarn_do(s.Z, 0);
    ASSERT_EQ(zarn_end(s.Z), JUMP_NORMAL);
    EXPECT_EQ(zarn_to_integer(s.Z), 6);

    // A name the root context lacks: the call fails at zarn_end, nothing runs.
    zarn_begin(s.Z);
    zarn_push_integer(s.Z, 1);
    zarn_get(s.Z, "no-such-function");
    zarn_do(s.Z, 1);
    EXPECT_EQ(zarn_end(s.Z), JUMP_ERROR);
    EXPECT_EQ(s.last_error_id(), "script/no-value");
    s.expect_at_rest();

    // A path element that is missing.
    const char* const bad[] = {"tools", "triple"};
    zarn_begin(s.Z);
    zarn_push_integer(s.Z, 1);
    zarn_get_path(s.Z, bad, 2);
    zarn_do(s.Z, 1);
    EXPECT_EQ(zarn_end(s.Z), JUMP_ERROR);
    EXPECT_EQ(s.last_error_id(), "script/invalid-path");
    s.expect_at_rest();

    const char* const good[] = {"tools", "double"};
    zarn_begin(s.Z);
    zarn_push_integer(s.Z, 21);
    zarn_get_path(s.Z, good, 2);
    zarn_do(s.Z, 1);
    ASSERT_EQ(zarn_end(s.Z), JUMP_NORMAL);
    EXPECT_EQ(zarn_to_integer(s.Z), 42);
}

TEST(Reset, CompilingBlocksAreLeftUncompiledAndAResetIsIdempotent)
{
    booted s;
    const tvalue b = s.load("a: 1 b: 2");
    block_instance* block = block_of(&b);
    block->compiled = 2;
    block->last_instruction = 3;
    block->saved_top = 1;
    s.Z->B = block;
    push_kind(s.Z, 16);
    push_kind(s.Z, 27);  // stopped inside a reduce block being compiled
    s.Z->top = 4;
    s.Z->top_of_tokens = 2;
    s.Z->base = s.Z->stack + 10;
    reset_state(s.Z);
    EXPECT_EQ(block->compiled, 0);
    EXPECT_EQ(block->last_instruction, -1);
    EXPECT_EQ(block->saved_top, -1);
    s.expect_at_rest();
    EXPECT_EQ(s.Z->top_of_tokens, -1);
    EXPECT_EQ(s.Z->B, nullptr);
    EXPECT_EQ(s.Z->C, s.root);
    reset_state(s.Z);
    s.expect_at_rest();
}

TEST(HostCall, CallOpenedWhileAnotherIsBuiltNests)
{
    booted s;
    zarn_begin(s.Z);
    zarn_push_integer(s.Z, 100);
    const vm_instruction* outer_code = s.Z->code;

    ASSERT_EQ(s.call_add2(10, 20), JUMP_NORMAL);
    // The inner frame began above the outer call's pushed register.
    EXPECT_EQ(s.Z->base[1].datatype, DT_INTEGER);
    EXPECT_EQ(s.Z->base[1].w0.integer, 30);
    EXPECT_EQ(s.Z->code, outer_code);
    EXPECT_EQ(s.Z->top, 0);

    zarn_push_integer(s.Z, 5);
    zarn_get(s.Z, "add2");
    zarn_do(s.Z, 2);
    ASSERT_EQ(zarn_end(s.Z), JUMP_NORMAL);
    EXPECT_EQ(zarn_to_integer(s.Z), 105);
    s.expect_at_rest();
}

// A call made from C code that the running script reaches (a callback):
// the VM's preemption hook stands in for such C code here.
struct callback_probe {
    static int code;
    static int64_t result;
    static bool fail;
    static void run(interpreter_state* Z, block_instance*, int32_t)
    {
        vm_preempt_hook = nullptr;
        Z->G->ticks_left = 0;
        zarn_begin(Z);
        if (fail) {
            zarn_get(Z, "fail");
            zarn_do(Z, 0);
        } else {
            zarn_push_integer(Z, 20);
            zarn_push_integer(Z, 22);
            zarn_get(Z, "add2");
            zarn_do(Z, 2);
        }
        code = zarn_end(Z);
        result = Z->base[Z->top + 1].w0.integer;
    }
};
int callback_probe::code = -1;
int64_t callback_probe::result = 0;
bool callback_probe::fail = false;

TEST(HostCall, CallInsideARunningScript)
{
    for (const bool fail : {false, true}) {
        booted s;
        callback_probe::fail = fail;
        callback_probe::code = -1;
        vm_preempt_hook = callback_probe::run;
        s.Z->G->ticks_left = 40;
        zarn_begin(s.Z);
        zarn_push_integer(s.Z, 1000);
        zarn_get(s.Z, "spin");
        zarn_do(s.Z, 1);
        const int outer = zarn_end(s.Z);
        vm_preempt_hook = nullptr;
        s.Z->G->ticks_left = 0;
        if (fail) {
            // The inner error goes on into the script that made the call.
            EXPECT_EQ(callback_probe::code, -1);
            EXPECT_EQ(outer, JUMP_ERROR);
        } else {
            EXPECT_EQ(callback_probe::code, JUMP_NORMAL);
            EXPECT_EQ(callback_probe::result, 42);
            EXPECT_EQ(outer, JUMP_PREEMPT);  // the hook's own jump ends the outer run
        }
        reset_state(s.Z);
        ASSERT_EQ(s.call_add2(3, 4), JUMP_NORMAL);
        EXPECT_EQ(zarn_to_integer(s.Z), 7);
        s.expect_at_rest();
    }
}

TEST(HostCall, TopLevelCallsDoNotPileUpInTheJournal)
{
    booted s;
    ASSERT_EQ(s.call_add2(1, 1), JUMP_NORMAL);
    const int32_t after_one = s.Z->new_index;
    int marker = 0;
    for (int i = 0; i < 200; i++) {
        zarn_begin(s.Z);
        zarn_push_handle(s.Z, &marker);
        zarn_get(s.Z, "same");
        zarn_do(s.Z, 1);
        ASSERT_EQ(zarn_end(s.Z), JUMP_NORMAL);
    }
    EXPECT_LE(s.Z->new_index, after_one + 2);
}

TEST(BootScript, TheShippedScriptReads)
{
    std::ifstream in(std::string(ZELVANE_SOURCE_DIR) + "/resources/tessik.z", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    zarn_state s;
    block_instance* loaded = nullptr;
    EXPECT_EQ(protect(s.Z, JUMP_NORMAL, [&] { loaded = load_string_copy(s.Z, text.c_str()); }), JUMP_NORMAL)
        << s.last_error_id();
    ASSERT_NE(loaded, nullptr);
    const tvalue block = block_value(loaded);
    EXPECT_GT(block_length(&block), 4);
}

// --- the whole creation --------------------------------------------------------------

// Run `work` with the working directory set to `dir`.
template <class Work>
void in_directory(const std::string& dir, Work&& work)
{
    char start[4096];
    ASSERT_NE(getcwd(start, sizeof start), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    work();
    ASSERT_EQ(chdir(start), 0);
}

TEST(Creation, WhateverCreationReturnsClosesCleanly)
{
    // Sanitizer builds check that no cycle leaks or frees twice, whether the
    // boot succeeds or stops part way.
    temp_dir dir;
    dir.write("tessik.z", test_boot_script);
    in_directory(dir.path, [] {
        for (int i = 0; i < 25; i++) {
            interpreter_state* Z = zarn_newstate();
            if (Z) {
                zarn_begin(Z);
                zarn_push_integer(Z, i);
                zarn_push_integer(Z, 1);
                zarn_get(Z, "add2");
                zarn_do(Z, 2);
                EXPECT_EQ(zarn_end(Z), JUMP_NORMAL);
                EXPECT_EQ(zarn_to_integer(Z), i + 1);
            }
            EXPECT_EQ(zarn_close(Z), 0);
        }
    });
}

TEST(Creation, BootsFromTheWorkingDirectory)
{
    temp_dir dir;
    dir.write("tessik.z", test_boot_script);
    in_directory(dir.path, [&] {
        interpreter_state* Z = zarn_newstate();
        ASSERT_NE(Z, nullptr);
        char resolved[4096];
        ASSERT_NE(realpath(dir.path.c_str(), resolved), nullptr);
        const char* const path[] = {"system", "options", "path"};
        const char* const home[] = {"system", "options", "home"};
        const char* const quiet[] = {"system", "options", "quiet"};
        run_entry(Z, [&] {
            return protect(Z, JUMP_NORMAL, [&] {
                const tvalue* p = get_path(Z, Z->G->root_C, path, 3);
                EXPECT_EQ(std::string(string_at(p), string_length(p)), std::string(resolved) + "/");
                const tvalue* h = get_path(Z, Z->G->root_C, home, 3);
                EXPECT_EQ(std::string(string_at(h), string_length(h)), std::string(resolved) + "/");
                EXPECT_EQ(get_path(Z, Z->G->root_C, quiet, 3)->w0.half.low, 1);
            });
        });
        zarn_begin(Z);
        zarn_push_integer(Z, 2);
        zarn_push_integer(Z, 3);
        zarn_get(Z, "add2");
        zarn_do(Z, 2);
        EXPECT_EQ(zarn_end(Z), JUMP_NORMAL);
        EXPECT_EQ(zarn_to_integer(Z), 5);
        // quit's exit code comes back from the close, cut to 8 bits.
        EXPECT_EQ(run_text(Z, "quit/return 300"), JUMP_QUIT);
        EXPECT_EQ(zarn_close(Z), 44);
    });
}

TEST(Creation, TheShippedBootScriptServesTheConsoleAndThePorts)
{
    in_directory(std::string(ZELVANE_SOURCE_DIR) + "/resources", [] {
        interpreter_state* Z = zarn_newstate();
        ASSERT_NE(Z, nullptr);
        const char* const schemes[] = {"system", "schemes"};
        const char* const file_scheme[] = {"system", "schemes", "file", "scheme"};
        const char* const read_actor[] = {"system", "schemes", "default", "read"};
        EXPECT_EQ(run_entry(Z, [&] {
                      return protect(Z, JUMP_NORMAL, [&] {
                          EXPECT_EQ(get_path(Z, Z->G->root_C, schemes, 2)->datatype, DT_MAP);
                          const tvalue* scheme = get_path(Z, Z->G->root_C, file_scheme, 4);
                          ASSERT_EQ(scheme->datatype, DT_WORD);
                          EXPECT_STREQ(symbol_text(Z, word_spelling(scheme)), "file");
                          EXPECT_EQ(get_path(Z, Z->G->root_C, read_actor, 4)->datatype, DT_FUNCTION);
                      });
                  }),
                  JUMP_NORMAL);

        // Tab completion (the line up to the cursor, the attempt, 9 nones)
        // always gives a string: what the global words beginning with the
        // word being typed share after it.
        const char* const completion[] = {"sys-utils", "tab-completion"};
        const struct {
            const char* line;  // null: none in place of the line
            const char* completed;
        } lines[] = {
            {"pri", "n"},            // prin and print
            {"x: [leng", "th?"},     // the word after the last delimiter
            {"x: recy", "cle"},
            {"zzz", ""},             // no word begins so
            {"x: ", ""},             // no word being typed
            {"", ""},
            {nullptr, ""},
        };
        for (const auto& l : lines) {
            ASSERT_EQ(run_text(Z, l.line ? ("typed: {" + std::string(l.line) + "}").c_str() : "typed: none"),
                      JUMP_NORMAL);
            zarn_begin(Z);
            zarn_get(Z, "typed");
            zarn_push_integer(Z, 1);
            zarn_load_none(Z, 9);
            zarn_get_path(Z, completion, 2);
            zarn_do(Z, 11);
            ASSERT_EQ(zarn_end(Z), JUMP_NORMAL);
            ASSERT_EQ(zarn_type(Z), DT_STRING);
            EXPECT_EQ(std::string(zarn_to_string(Z), string_length(&Z->base[0])), l.completed)
                << (l.line ? l.line : "none");
        }

        // The reporter never raises and leaves the error it reports alone.
        zarn_begin(Z);
        zarn_get(Z, "no-such-word");
        EXPECT_EQ(zarn_end(Z), JUMP_ERROR);
        const char* const reporter[] = {"sys-utils", "print-last-error"};
        testing::internal::CaptureStdout();
        zarn_begin(Z);
        zarn_get_path(Z, reporter, 2);
        zarn_do(Z, 0);
        const int reported = zarn_end(Z);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(reported, JUMP_NORMAL);
        const char* const error_id[] = {"system", "last-error", "id"};
        run_entry(Z, [&] {
            return protect(Z, JUMP_NORMAL, [&] {
                const tvalue* id = get_path(Z, Z->G->root_C, error_id, 3);
                ASSERT_EQ(id->datatype, DT_WORD);
                EXPECT_STREQ(symbol_text(Z, word_spelling(id)), "no-value");
            });
        });
        EXPECT_EQ(zarn_close(Z), 0);
    });
}

}  // namespace

TEST(Creation, ChildInterpretersMadeOverAndOverGiveBackWhatTheyTook)
{
    // Each child boots the small boot script of the folder; the parent's
    // byte count is taken by code compiled before the count starts.
    temp_dir dir;
    dir.write("tessik.z", test_boot_script);
    in_directory(dir.path, [] {
        interpreter_state* Z = zarn_newstate();
        ASSERT_NE(Z, nullptr);
        // Each child takes a few milliseconds (more under the sanitizer) to
        // make: enough of them to show a leak of a single byte each.
#if defined(__SANITIZE_ADDRESS__)
        const char* const count = "200";
#else
        const char* const count = "1000";
#endif
        ASSERT_EQ(run_text(Z, (R"zarn(
churn: make function! [[n /local i c] [
    i: 0
    while [i < n] [
        c: make node! [v: add2 20 22]
        if 42 <> pick c 'v [make error! "the child answered wrong"]
        either 0 = (i // 2) [free 'c] [c: none]
        i: i + 1
    ]
]]
measure: make function! [[n /local before] [recycle before: stats churn n recycle stats - before]]
measure 2
grew: measure )zarn" + std::string(count)).c_str()),
                  JUMP_NORMAL);
        const char* const grew[] = {"grew"};
        run_entry(Z, [&] {
            return protect(Z, JUMP_NORMAL, [&] {
                const tvalue* v = get_path(Z, Z->G->root_C, grew, 1);
                ASSERT_EQ(v->datatype, DT_INTEGER);
                EXPECT_EQ(v->w0.integer, 0);
            });
        });
        EXPECT_EQ(zarn_close(Z), 0);
    });
}

TEST(Creation, AHostCallWhoseFunctionStartsATaskEndsWithOne)
{
    // The application never runs the scheduler: the call ends where the task
    // starts, with 1, and the next call runs normally.
    temp_dir dir;
    dir.write("tessik.z", std::string(test_boot_script) +
                              "worker: make task! [[] [x: 1]]\n"
                              "starter: make function! [[] [worker 7 \"went on\"]]\n");
    in_directory(dir.path, [] {
        interpreter_state* Z = zarn_newstate();
        ASSERT_NE(Z, nullptr);
        for (int i = 0; i < 2; i++) {
            zarn_begin(Z);
            zarn_get(Z, "starter");
            zarn_do(Z, 0);
            EXPECT_EQ(zarn_end(Z), JUMP_PREEMPT);
            zarn_begin(Z);
            zarn_push_integer(Z, 2);
            zarn_push_integer(Z, 3);
            zarn_get(Z, "add2");
            zarn_do(Z, 2);
            ASSERT_EQ(zarn_end(Z), JUMP_NORMAL);
            EXPECT_EQ(zarn_to_integer(Z), 5);
        }
        EXPECT_EQ(zarn_close(Z), 0);
    });
}

// The zarn command started the way a user starts it: from a working
// directory, with or without a usable boot script there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct outcome {
    bool exited;  // false when a signal ended it
    int code;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Run zarn with the arguments from the folder `dir`. Standard input is the
// test's own, or the file `input`, or closed when `input` is null. A
// nonzero `address_space` caps the bytes of memory the command may map.
outcome run_zarn(const std::string& dir, const std::vector<std::string>& args, const std::string& capture,
                 const char* input = "", rlim_t address_space = 0)
{
    const std::string out_file = capture + "/out";
    const std::string err_file = capture + "/err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        if (!input) {
            close(0);
        } else if (*input) {
            const int in = open(input, O_RDONLY);
            dup2(in, 0);
            close(in);
        }
        const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (address_space) {
            const rlimit cap{address_space, address_space};
            if (setrlimit(RLIMIT_AS, &cap) != 0)
                _exit(122);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ZARN_COMMAND));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ZARN_COMMAND, argv.data());
        _exit(121);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return outcome{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_file), slurp(err_file)};
}

struct temp_dir {
    std::string path;
    temp_dir()
    {
        char pattern[] = "/tmp/zarn-cmd-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
};

TEST(ZarnCommand, WithoutAScriptTheConsoleReadsStandardInputToItsEnd)
{
    // Typed text that is not a terminal is read as keys all the same; the end
    // of the input, or no input at all, ends the console instead of leaving
    // it polling for ever.
    temp_dir d;
    std::ofstream(d.path + "/tessik.z") << std::ifstream(ZELVANE_SOURCE_DIR "/resources/tessik.z").rdbuf();
    const std::string typed = d.write("typed", "x: 6 * 7\nprint x + 1\nx\n1 + none\nprint \"still here\"");
    const struct {
        const char* name;
        const char* input;
        const char* out;  // what standard output must hold
    } cases[] = {
        {"typed text", typed.c_str(), "43\r\n"},
        {"empty", "/dev/null", "z> \r\n"},
        {"closed", nullptr, "z> \r\n"},
    };
    for (const auto& c : cases) {
        const outcome o = run_zarn(d.path, {}, d.path, c.input);
        ASSERT_TRUE(o.exited) << c.name;
        EXPECT_EQ(o.code, 0) << c.name;
        EXPECT_NE(o.out.find(c.out), std::string::npos) << c.name << ": " << o.out;
    }
    const outcome o = run_zarn(d.path, {}, d.path, typed.c_str());
    EXPECT_NE(o.out.find("== 42\r\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Math error"), std::string::npos) << o.out;
    // The last line has no line feed: the end of input ends it, unrun.
    EXPECT_EQ(o.out.find("still here\r\n"), std::string::npos) << o.out;
}

TEST(ZarnCommand, AConsolePortReadsLinesThatAreNotTyped)
{
    // Piped or redirected input is read line by line as it comes, nothing of
    // it echoed; its end, or no input at all, gives none.
    temp_dir d;
    std::ofstream(d.path + "/tessik.z") << std::ifstream(ZELVANE_SOURCE_DIR "/resources/tessik.z").rdbuf();
    const std::string script = d.write("lines.z", "con: make port! [scheme: 'console]\n"
                                                  "print mold read con\n"
                                                  "print mold read con\n"
                                                  "print mold read con\n");
    const std::string piped = d.write("piped", "one\r\ntwo");
    const struct {
        const char* name;
        const char* input;
        const char* out;
    } cases[] = {
        {"lines", piped.c_str(), "#{6F6E65}\r\n#{74776F}\r\nnone\r\n"},
        {"empty", "/dev/null", "none\r\nnone\r\nnone\r\n"},
        {"closed", nullptr, "none\r\nnone\r\nnone\r\n"},
    };
    for (const auto& c : cases) {
        const outcome o = run_zarn(d.path, {script}, d.path, c.input);
        ASSERT_TRUE(o.exited) << c.name;
        EXPECT_EQ(o.code, 0) << c.name << ": " << o.err;
        EXPECT_EQ(o.out, c.out) << c.name;
    }
}

TEST(ZarnCommand, MissingOrBrokenBootScriptNeverCrashes)
{
    struct {
        const char* name;
        const char* boot;  // null: no tessik.z at all
        const char* report;
    } const cases[] = {
        {"missing", nullptr, "libzarn: boot script: access/cannot-open: ./tessik.z\n"},
        {"broken", "helper: [ unclosed", "libzarn: boot script: syntax/missing"},
        {"failing", "1 + none", "libzarn: boot script: math/arith-error"},
    };
    for (const auto& c : cases) {
        temp_dir d;
        if (c.boot)
            d.write("tessik.z", c.boot);
        const std::string script = d.write("main.z", "x: 1");
        const outcome o = run_zarn(d.path, {script}, d.path);
        ASSERT_TRUE(o.exited) << c.name;
        EXPECT_NE(o.err.find(c.report), std::string::npos) << c.name << ": " << o.err;
        // The state is kept: the script itself runs.
        EXPECT_EQ(o.code, 0) << c.name;
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// Memory that runs out while C++ code builds a text for a script (mold here)
// ends the script with the out-of-memory line, as when the interpreter's own
// allocator runs out, and a try around it catches it; the command never dies
// of an uncaught exception. The command runs with its memory capped, which
// the address sanitizer's own mappings do not allow.
TEST(ZarnCommand, MemoryRunningOutInATextBeingBuiltEndsTheScriptCleanly)
{
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "a memory cap leaves the address sanitizer no room";
#else
    temp_dir d;
    std::ofstream(d.path + "/tessik.z") << std::ifstream(ZELVANE_SOURCE_DIR "/resources/tessik.z").rdbuf();
    const struct {
        const char* name;
        const char* script;
        int code;
        const char* out;  // what standard output and error together must hold
    } cases[] = {
        {"top level", "s: \"x\" while [true] [s: mold reduce [s s]]\nprint \"not reached\"", 1,
         "** Error: out of memory"},
        {"a function's loop", "f: func [s] [while [true] [s: mold reduce [s s]]]\nf \"x\"\nprint \"not reached\"", 1,
         "** Error: out of memory"},
        {"under try", "e: try [s: \"x\" while [true] [s: mold reduce [s s]]]\ns: none\nprint \"after\"", 0,
         "after"},
        // Each level's error molds the text of the one below: the text
        // doubles with every level of the recursion.
        {"errors molded into errors",
         "f: func [n] [e: try [read f: f %no-such-file-here] reduce [e/arg1 e/id]]\nr: f 1\nprint \"after\"", 0,
         "after"},
    };
    for (const auto& c : cases) {
        const std::string script = d.write("main.z", c.script);
        const outcome o = run_zarn(d.path, {script}, d.path, "", rlim_t{100} << 20);
        ASSERT_TRUE(o.exited) << c.name << ": " << o.err;
        EXPECT_EQ(o.code, c.code) << c.name << ": " << o.out << o.err;
        const std::string all = o.out + o.err;
        EXPECT_NE(all.find(c.out), std::string::npos) << c.name << ": " << all;
        EXPECT_EQ(all.find("not reached"), std::string::npos) << c.name;
        EXPECT_EQ(all.find("terminate"), std::string::npos) << c.name << ": " << all;
    }
#endif
}

TEST(ZarnCommand, TooLongAWorkingDirectoryIsRefusedCleanly)
{
    temp_dir d;
    std::string deep = d.path;
    while (deep.size() < 300) {
        deep += "/" + std::string(50, 'w');
        mkdir(deep.c_str(), 0755);
    }
    const std::string script = d.write("main.z", "x: 1");
    const outcome o = run_zarn(deep, {script}, d.path);
    ASSERT_TRUE(o.exited);
    EXPECT_NE(o.code, 0);
    EXPECT_NE(o.err.find("libzarn: Cannot create state"), std::string::npos) << o.err;
}

}  // namespace

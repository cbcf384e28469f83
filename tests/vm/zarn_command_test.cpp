// The zarn command started the way a user starts it: from a working
// directory, with or without a usable boot script there.
#include <gtest/gtest.h>

#include <fcntl.h>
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
// test's own, or the file `input`, or closed when `input` is null.
outcome run_zarn(const std::string& dir, const std::vector<std::string>& args, const std::string& capture,
                 const char* input = "")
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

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

// Run zarn with the arguments from the folder `dir`.
outcome run_zarn(const std::string& dir, const std::vector<std::string>& args, const std::string& capture)
{
    const std::string out_file = capture + "/out";
    const std::string err_file = capture + "/err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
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

TEST(ZarnCommand, WithoutAScriptItSaysTheConsoleIsNotBuilt)
{
    temp_dir d;
    const outcome o = run_zarn(d.path, {}, d.path);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("console is not built yet"), std::string::npos) << o.out;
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

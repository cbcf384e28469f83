// The console as a user meets it: the real zarn command on a pseudo-terminal,
// typed at byte by byte as a terminal sends keys, its screen read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

#define ESC "\x1b"
#define UP ESC "[A"

std::string slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A working directory with the shipped boot script.
struct console_dir {
    std::string path;
    console_dir()
    {
        char pattern[] = "/tmp/zarn-console-XXXXXX";
        path = mkdtemp(pattern);
        std::ofstream(path + "/tessik.z", std::ios::binary) << slurp(ZELVANE_SOURCE_DIR "/resources/tessik.z");
    }
    ~console_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// zarn with no file, its standard streams on the terminal side of a
// pseudo-terminal. The test keeps that side open too, to look at the
// terminal's mode before, during and after.
class console {
public:
    int master = -1;
    int terminal = -1;
    pid_t pid = -1;
    std::string screen;  // everything written so far, carriage returns taken out
    size_t seen = 0;     // what expect has passed over
    tcflag_t initial_modes = 0;  // the terminal's modes before the console ran

    // zarn alone, or zarn running `script` (a file in `dir`).
    explicit console(const std::string& dir, const char* script = nullptr)
    {
        if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
            return;
        initial_modes = local_modes();
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(terminal, TIOCSCTTY, 0);
            dup2(terminal, 0);
            dup2(terminal, 1);
            dup2(terminal, 2);
            close(master);
            close(terminal);
            if (chdir(dir.c_str()) != 0)
                _exit(120);
            execl(ZARN_COMMAND, "zarn", script, static_cast<char*>(nullptr));
            _exit(121);
        }
    }

    ~console()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
        close(terminal);
    }

    // Read what is there, waiting at most `ms` for the first bytes.
    bool pump(int ms)
    {
        struct pollfd p {master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; i++)
            if (buffer[i] != '\r')
                screen.push_back(buffer[i]);
        drop_sanitizer_warning();
        return true;
    }

    // The address sanitizer writes one warning when the first task's stack
    // is switched to; it is the sanitizer's, not the console's.
    void drop_sanitizer_warning()
    {
        const size_t at = screen.find("WARNING: ASan doesn't fully support makecontext");
        if (at == std::string::npos)
            return;
        // "==PID==WARNING: ..." up to its line end.
        size_t start = at;
        if (start >= 2 && screen.compare(start - 2, 2, "==") == 0) {
            start -= 2;
            while (start > 0 && std::isdigit(static_cast<unsigned char>(screen[start - 1])))
                start--;
            if (start >= 2 && screen.compare(start - 2, 2, "==") == 0)
                start -= 2;
        }
        const size_t end = screen.find('\n', at);
        if (end == std::string::npos)
            return;
        screen.erase(start, end + 1 - start);
    }

    // Wait until `text` shows after what was seen before; pass over it.
    bool expect(const std::string& text, int seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const size_t at = screen.find(text, seen);
            if (at != std::string::npos) {
                seen = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            pump(50);
        }
    }

    // What came after the last expect, once the console has been quiet for
    // a while.
    std::string rest(int quiet_ms = 300)
    {
        while (pump(quiet_ms)) {
        }
        return screen.substr(seen);
    }

    void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }

    // Wait for the command to end; its wait status, or -1 on a timeout.
    int finish(int seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                while (pump(50)) {
                }
                return status;
            }
            pump(20);
        }
        return -1;
    }

    tcflag_t local_modes() const
    {
        struct termios t {};
        tcgetattr(terminal, &t);
        return t.c_lflag;
    }
};

std::string context(const console& c) { return "screen:\n" + c.screen; }

// A console started in a fresh working directory, at its first prompt.
class Console : public ::testing::Test {
protected:
    console_dir d;
    console c{d.path};

    void SetUp() override { ASSERT_TRUE(c.expect("z> ")) << context(c); }

    // Ctrl-D, and the console ends normally.
    void leave()
    {
        c.type("\x04");
        EXPECT_EQ(c.finish(), 0) << context(c);
    }
};

TEST_F(Console, ABlockTypedOverSeveralLinesRunsWhenItCloses)
{
    c.type("\x01");  // bracket pairing off, so ']' is typed by hand
    c.type("x: [\r");
    ASSERT_TRUE(c.expect("\n[    ")) << context(c);
    c.type("1 (2\r");
    ASSERT_TRUE(c.expect("\n(        ")) << context(c);
    c.type("+ 3) [\r");
    ASSERT_TRUE(c.expect("\n[        ")) << context(c);
    c.type("]]\r");
    ASSERT_TRUE(c.expect("== [")) << context(c);
    c.type("length? x\r");
    ASSERT_TRUE(c.expect("== 3\n")) << context(c);
    c.type("length? pick x 2\r");
    ASSERT_TRUE(c.expect("== 3\n")) << context(c);
    // A braced string goes on over the line break, which it keeps.
    c.type("s: {one\r");
    ASSERT_TRUE(c.expect("\n{    ")) << context(c);
    c.type("two}\r");
    ASSERT_TRUE(c.expect("== \"one^/two\"\n")) << context(c);
    // An empty line runs nothing.
    c.type("\r");
    ASSERT_TRUE(c.expect("z> ")) << context(c);
    EXPECT_EQ(c.rest().find("=="), std::string::npos) << context(c);
    leave();
}

TEST_F(Console, HistoryRecallsEarlierLinesAndKeepsAFailedOneTwice)
{
    c.type("1 + 41\r");
    ASSERT_TRUE(c.expect("== 42\n")) << context(c);
    c.type(UP "\r");
    ASSERT_TRUE(c.expect("1 + 41\n== 42\n")) << context(c);
    // A line that fails is stored again when the error is reported: two
    // Up presses both bring it back, not the line before it.
    c.type("10 + 1\r");
    ASSERT_TRUE(c.expect("== 11\n")) << context(c);
    c.type("1 + none\r");
    ASSERT_TRUE(c.expect("Math error")) << context(c);
    ASSERT_TRUE(c.expect("z> ")) << context(c);
    c.type(UP UP "\r");
    ASSERT_TRUE(c.expect("Math error")) << context(c);
    EXPECT_EQ(c.screen.find("== 11", c.seen - 60), std::string::npos) << context(c);
    leave();
}

TEST_F(Console, TabAsksTheBootScriptForTheRestOfTheWord)
{
    c.type("pri");
    ASSERT_TRUE(c.expect("pri")) << context(c);
    c.type("\t");
    ASSERT_TRUE(c.expect("n")) << context(c);  // prin and print share "prin"
    c.type("t 6 * 7\r");
    ASSERT_TRUE(c.expect("t 6 * 7\n42\n")) << context(c);
    // Completion in the middle of a line, and a word nothing completes.
    c.type("leng \"abc\"" ESC "[D" ESC "[D" ESC "[D" ESC "[D" ESC "[D" ESC "[D\t\r");
    ASSERT_TRUE(c.expect("== 3\n")) << context(c);
    c.type("qqq\t\r");
    ASSERT_TRUE(c.expect("qqq has no value")) << context(c);
    // Tabs with no edit between them ask for attempts 1, 2, 1, ...; an edit
    // starts again at 1.
    c.type("sys-utils/tab-completion: func [line attempt /local a b c d e f g h i] [mold attempt]\r");
    ASSERT_TRUE(c.expect("z> ")) << context(c);
    c.type("x: {\t\t\t-\t\t}\r");
    ASSERT_TRUE(c.expect("== \"121-12\"\n")) << context(c);
    // A completion function that is gone, or returns no string, inserts
    // nothing and breaks nothing.
    for (const char* broken : {"sys-utils/tab-completion: none\r", "sys-utils/tab-completion: func [a b] [42]\r",
                               "sys-utils/tab-completion: func [a b] [1 + none]\r"}) {
        c.type(broken);
        ASSERT_TRUE(c.expect("z> ")) << context(c);
        c.type("pri\t\t 1 + 1\r");
        ASSERT_TRUE(c.expect("pri has no value")) << broken << context(c);
    }
    leave();
}

TEST_F(Console, EscAbandonsARunningLineOrTheLineBeingEdited)
{
    const struct {
        const char* line;
        const char* check;     // a line run afterwards
        const char* expected;  // and its result
    } cases[] = {
        {"n: 0 while [true] [n: n + 1]\r", "n > 1000\r", "== true\n"},
        // A try in the script does not catch the escape.
        {"caught: false try [while [true] []] caught: true\r", "caught\r", "== false\n"},
        // Esc twice while editing drops the line.
        {"print \"never\"", "1 + 1\r", "== 2\n"},
    };
    for (const auto& k : cases) {
        c.type(k.line);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.type(ESC ESC);
        ASSERT_TRUE(c.expect("(escape)\n")) << k.line << context(c);
        ASSERT_TRUE(c.expect("z> ")) << context(c);
        c.type(k.check);
        ASSERT_TRUE(c.expect(k.expected)) << k.line << context(c);
    }
    EXPECT_EQ(c.screen.find("never\n"), std::string::npos) << context(c);
    leave();
}

TEST(ConsoleTerminal, ItsModeIsPutBackOnEveryWayOut)
{
    const tcflag_t line_modes = ICANON | ECHO;
    struct {
        const char* name;
        const char* keys;  // typed at the prompt; null: the signal while a line runs
        int exit_code;     // or minus the signal that ends it
    } const ways[] = {
        {"ctrl-d", "\x04", 0},
        {"ctrl-d mid-line", "abc" ESC "[D\x04", 0},
        {"quit", "quit/return 3\r", 3},
        {"sigterm", nullptr, -SIGTERM},
        {"sighup", nullptr, -SIGHUP},
        {"sigint (ctrl-c)", "\x03", -SIGINT},
    };
    for (const auto& w : ways) {
        console_dir d;
        console c(d.path);
        // Read before the child started: it may already have changed them.
        const tcflag_t before = c.initial_modes;
        ASSERT_EQ(before & line_modes, line_modes) << w.name;
        ASSERT_TRUE(c.expect("z> ")) << w.name << context(c);
        EXPECT_EQ(c.local_modes() & line_modes, 0u) << w.name;
        // Standard input shares its open file with standard output: it stays
        // blocking, so no output is ever refused.
        EXPECT_EQ(fcntl(c.terminal, F_GETFL) & O_NONBLOCK, 0) << w.name;
        if (w.keys) {
            c.type(w.keys);
        } else {
            c.type("while [true] []\r");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(c.pid, -w.exit_code);
        }
        const int status = c.finish();
        if (w.exit_code >= 0) {
            ASSERT_TRUE(WIFEXITED(status)) << w.name << " " << status << context(c);
            EXPECT_EQ(WEXITSTATUS(status), w.exit_code) << w.name;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << w.name << " " << status << context(c);
            EXPECT_EQ(WTERMSIG(status), -w.exit_code) << w.name;
        }
        EXPECT_EQ(c.local_modes(), before) << w.name;
        EXPECT_EQ(fcntl(c.terminal, F_GETFL) & O_NONBLOCK, 0) << w.name;
    }
}

TEST_F(Console, TasksStartedFromALineRunWhileTheUserTypes)
{
    // The task starts, the line ends, and the task goes on between keys.
    c.type("ticker: make task! [[n] [i: 0 while [i < n] [i: i + 1 wait 0.05 print \"tick\"] send 0 'done]] ticker 3\r");
    ASSERT_TRUE(c.expect("tick\ntick\ntick\n")) << context(c);
    c.type("receive\r");
    ASSERT_TRUE(c.expect("== done\n")) << context(c);
    // A task started inside a line runs beside it, before the line ends.
    c.type("got: none t: make task! [[] [send 0 42]] t wait 'message got: receive\r");
    ASSERT_TRUE(c.expect("== 42\n")) << context(c);
    // Esc ends the running line, not the task it started.
    c.type("slow: make task! [[] [wait 0.4 print \"late\"]] slow while [true] []\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c.type(ESC ESC);
    ASSERT_TRUE(c.expect("(escape)\n")) << context(c);
    ASSERT_TRUE(c.expect("late\n")) << context(c);
    leave();
}

// A script reads typed lines from a console port through the line editor;
// its other tasks go on while it waits for the keys.
TEST(ConsolePort, AScriptReadsTypedLinesWhileItsTasksRun)
{
    console_dir d;
    std::ofstream(d.path + "/reader.z") << "con: make port! [scheme: 'console]\n"
                                           "t: make task! [[] [wait 0.2 print \"tick\"]]\n"
                                           "t\n"
                                           "print \"first?\"\n"
                                           "print [\"got\" to string! read con]\n"
                                           "wait 0.3\n"
                                           "r: try [read con]\n"
                                           "print \"after the escape\"\n"
                                           "print mold read con\n"
                                           "print \"end\"\n";
    console c{d.path, "reader.z"};
    ASSERT_TRUE(c.expect("first?\n")) << context(c);
    ASSERT_TRUE(c.expect("tick\n")) << context(c);
    // The editor's keys work: a word typed, one byte taken back.
    c.type("hello worlds\x7f\r");
    ASSERT_TRUE(c.expect("got hello world\n")) << context(c);
    // Typed ahead while the script does something else: kept for the read.
    c.type(ESC ESC);
    ASSERT_TRUE(c.expect("(escape)\n")) << context(c);
    ASSERT_TRUE(c.expect("after the escape\n")) << context(c);
    // Ctrl-D: the end of input, none.
    c.type("\x04");
    ASSERT_TRUE(c.expect("none\nend\n")) << context(c);
    EXPECT_EQ(c.finish(), 0) << context(c);
    EXPECT_EQ(c.local_modes(), c.initial_modes);
}

TEST_F(Console, LongOutputReachesASlowTerminalWhole)
{
    c.type("i: 0 while [i < 20000] [i: i + 1 print i]\r");
    // Far more than a terminal buffers, and nobody reads for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The console groups numbers by thousands.
    ASSERT_TRUE(c.expect("\n20'000\n")) << c.screen.size();
    std::string expected;
    for (int i = 1; i <= 20000; i++)
        expected += (i < 1000 ? "" : std::to_string(i / 1000) + "'") +
                    (i < 1000 ? std::to_string(i) : std::to_string(1000 + i % 1000).substr(1)) + "\n";
    EXPECT_NE(c.screen.find(expected), std::string::npos);
    leave();
}

TEST_F(Console, ABrokenPromptOrReporterFallsBackToTheBuiltInOnes)
{
    c.type("system/console: none\r");
    ASSERT_TRUE(c.expect("z> ")) << context(c);
    c.type("1 + 2\r");
    ASSERT_TRUE(c.expect("3\nz> ")) << context(c);
    c.type("\x01x: [\r");
    ASSERT_TRUE(c.expect("\n[    ")) << context(c);
    c.type("]\r");
    ASSERT_TRUE(c.expect("z> ")) << context(c);
    c.type("sys-utils/print-last-error: func [] [1 + none]\r");
    ASSERT_TRUE(c.expect("z> ")) << context(c);
    c.type("2 + none\r");
    ASSERT_TRUE(c.expect("** Error: math/arith-error")) << context(c);
    c.type("sys-utils: none\r");
    ASSERT_TRUE(c.expect("z> ")) << context(c);
    c.type("3 + none\r");
    ASSERT_TRUE(c.expect("** Error: math/arith-error")) << context(c);
    c.type("4 + 5\r");
    ASSERT_TRUE(c.expect("9\n")) << context(c);
    leave();
}

}  // namespace

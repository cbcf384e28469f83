// Times the VM on calls and loops against Lua 5.4, its peer in the same run,
// and prints each Zarn/Lua ratio (the goal is 1.0 or less).
//
// Each case is a script pair in this folder, NAME.z and NAME.lua, that does
// the same work and prints the same number. Both run as a user runs them:
// the zarn command from the resources folder (so it boots from the boot
// script) and lua5.4. The time is the CPU time (user + system) of the child
// process, from the kernel's accounting of it, best of several runs; the
// runs of the two sides of a case are taken in turns. Start-up is measured
// apart, on the empty scripts empty.z and empty.lua, and taken off each
// case, so a ratio compares the work alone.
//
//     bench_vm [runs] [case]
// runs: how many runs of each script (best counts; default 5); case: only
// the cases whose name contains it. ZARN=path picks another zarn command
// (another build), LUA=path another Lua.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const RESOURCES = ZELVANE_SOURCE_DIR "/resources";
const char* const HERE = ZELVANE_SOURCE_DIR "/bench/vm";

struct child_run {
    double cpu = -1;  // seconds, user + system; -1 when it failed
    double sys = 0;   // of which system
    std::string out;  // what it printed, digits only
};

// Run `program script` from the resources folder; its CPU time and output.
child_run run_child(const std::string& program, const std::string& script)
{
    child_run r;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return r;
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (chdir(RESOURCES) != 0)
            _exit(126);
        execl(program.c_str(), program.c_str(), script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; i++)
            if (buf[i] >= '0' && buf[i] <= '9')
                r.out += buf[i];
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return r;
    r.sys = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    r.cpu = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6 + r.sys;
    return r;
}

// Keeps the time of `r` in `best` when it is the best yet, and its output
// (so `best` ends with the output of the last run).
void keep_best(child_run& best, const child_run& r)
{
    if (best.cpu < 0 || r.cpu < best.cpu) {
        best.cpu = r.cpu;
        best.sys = r.sys;
    }
    best.out = r.out;
}

// Best of `runs` runs of each of the two, taken in turns (first, second,
// then second, first, ...): a busy spell of the machine then falls on both
// sides instead of on the one whose runs it met. A side that fails is
// returned at once with cpu -1.
std::pair<child_run, child_run> best_of_pair(int runs, const std::string& program_a, const std::string& script_a,
                                             const std::string& program_b, const std::string& script_b)
{
    child_run a, b;
    for (int i = 0; i < runs; i++) {
        for (int k = 0; k < 2; k++) {
            const bool first = (k == 0) == (i % 2 == 0);
            const child_run r = first ? run_child(program_a, script_a) : run_child(program_b, script_b);
            if (r.cpu < 0) {
                (first ? a : b) = r;
                return {a, b};
            }
            keep_best(first ? a : b, r);
        }
    }
    return {a, b};
}

std::string env_or(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string zarn = env_or("ZARN", ZARN_COMMAND);
    const std::string lua = env_or("LUA", "/usr/bin/lua5.4");
    const std::string here = HERE;

    // fib: recursive calls (fib-warm calls it once before, so the timed
    // calls run compiled code); loop: a global counter; local-loop: a
    // function's local counter; strings: appending to a string; deep-first:
    // fresh functions whose first call recurses deep through an inline
    // block while their body compiles.
    const char* const cases[] = {"fib", "fib-warm", "loop", "local-loop", "strings", "deep-first"};

    const auto [zarn_boot, lua_boot] = best_of_pair(runs, zarn, here + "/empty.z", lua, here + "/empty.lua");
    if (zarn_boot.cpu < 0 || lua_boot.cpu < 0) {
        std::fprintf(stderr, "bench_vm: cannot run %s or %s\n", zarn.c_str(), lua.c_str());
        return 1;
    }
    std::printf("zarn: %s\nbest of %d runs, CPU seconds; start-up (empty script) taken off each case\n", zarn.c_str(),
                runs);
    std::printf("%-12s %10.3f %10.3f\n", "start-up", zarn_boot.cpu, lua_boot.cpu);
    // The system time of Zarn's runs is shown apart: switching tasks at the
    // end of each time slice costs system calls.
    std::printf("%-12s %10s %10s %10s %10s\n", "case", "zarn", "lua", "zarn/lua", "zarn sys");
    int status = 0;
    for (const char* name : cases) {
        if (!only.empty() && std::string(name).find(only) == std::string::npos)
            continue;
        const auto [z, l] = best_of_pair(runs, zarn, here + "/" + name + ".z", lua, here + "/" + name + ".lua");
        if (z.cpu < 0 || l.cpu < 0) {
            std::printf("%-12s failed to run\n", name);
            status = 1;
            continue;
        }
        // Both must have done the same work.
        if (z.out != l.out) {
            std::printf("%-12s different results: zarn %s, lua %s\n", name, z.out.c_str(), l.out.c_str());
            status = 1;
            continue;
        }
        const double zt = z.cpu - zarn_boot.cpu;
        const double lt = l.cpu - lua_boot.cpu;
        std::printf("%-12s %10.3f %10.3f %10.2f %10.3f\n", name, zt, lt, lt > 0 ? zt / lt : 0.0, z.sys - zarn_boot.sys);
        std::fflush(stdout);
    }
    return status;
}

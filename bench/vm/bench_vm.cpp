// Times the VM on calls and loops against Lua 5.4, its peer in the same run,
// and prints each Zarn/Lua ratio (the goal is 1.0 or less).
//
// Each case is a script pair in this folder, NAME.z and NAME.lua, that does
// the same work and prints the same number. Both run as a user runs them:
// the zarn command from the resources folder (so it boots from the boot
// script) and lua5.4. The time is the CPU time (user + system) of the child
// process, from the kernel's accounting of it. Each Zarn run runs side by
// side with a Lua run, each pinned to a CPU of its own, the two CPUs taken
// the other way round by the next pair (where the process has only one
// CPU, the runs are taken in turns): a busy spell of the machine falls on
// both runs of a pair, and a CPU slower than the other on both sides of
// two pairs (see pairs_ratio). Start-up is measured apart, on the empty
// scripts empty.z and empty.lua, its best taken off each run, so a ratio
// compares the work alone. The times printed are each side's best.
//
//     bench_vm [runs] [case]
// runs: how many runs of each script (rounded up to an even number;
// default 6); case: only the cases whose name contains it. ZARN=path picks
// another zarn command (another build), LUA=path another Lua.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// A started child: its pid and the pipe it prints into.
struct started_child {
    pid_t pid = -1;
    int out = -1;
};

// Start `program script` from the resources folder, on CPU `cpu` when it
// is not -1.
started_child start_child(const std::string& program, const std::string& script, int cpu)
{
    started_child c;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return c;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return c;
    }
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        if (chdir(RESOURCES) != 0)
            _exit(126);
        execl(program.c_str(), program.c_str(), script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    c.pid = pid;
    c.out = pipe_fds[0];
    return c;
}

// What a started child printed (digits only) and its CPU time, once it ends.
child_run finish_child(const started_child& c)
{
    child_run r;
    if (c.pid < 0)
        return r;
    char buf[256];
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; i++)
            if (buf[i] >= '0' && buf[i] <= '9')
                r.out += buf[i];
    close(c.out);
    int status = 0;
    rusage usage{};
    if (wait4(c.pid, &status, 0, &usage) != c.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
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

// Two CPUs this process may run on, or -1 and -1 when it has only one.
std::pair<int, int> two_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return {-1, -1};
    int found[2] = {-1, -1};
    int k = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && k < 2; cpu++)
        if (CPU_ISSET(cpu, &set))
            found[k++] = cpu;
    return k == 2 ? std::pair{found[0], found[1]} : std::pair{-1, -1};
}

// The runs of two sides of a case: the best of each, and the time of each
// side's runs in the order they were made, paired.
struct pair_runs {
    child_run a, b;
    std::vector<std::pair<double, double>> times;
};

// `runs` runs of each of the two. With two CPUs, each run of one side runs
// at the same time as one of the other, each on a CPU of its own (taking
// the two CPUs in turns): this machine's busy spells, which last seconds
// and make every run up to a third longer, then fall on both sides of a
// pair alike. With one CPU the runs are taken in turns (first, second,
// then second, first, ...). A side that fails is returned at once with cpu
// -1.
pair_runs run_pairs(int runs, const std::string& program_a, const std::string& script_a,
                    const std::string& program_b, const std::string& script_b)
{
    pair_runs p;
    const auto [cpu0, cpu1] = two_cpus();
    for (int i = 0; i < runs; i++) {
        child_run ra, rb;
        if (cpu0 >= 0) {
            const bool swap = i % 2 == 1;
            const started_child ca = start_child(program_a, script_a, swap ? cpu1 : cpu0);
            const started_child cb = start_child(program_b, script_b, swap ? cpu0 : cpu1);
            ra = finish_child(ca);
            rb = finish_child(cb);
        } else if (i % 2 == 0) {
            ra = finish_child(start_child(program_a, script_a, -1));
            rb = finish_child(start_child(program_b, script_b, -1));
        } else {
            rb = finish_child(start_child(program_b, script_b, -1));
            ra = finish_child(start_child(program_a, script_a, -1));
        }
        if (ra.cpu < 0 || rb.cpu < 0) {
            p.a = ra;
            p.b = rb;
            return p;
        }
        keep_best(p.a, ra);
        keep_best(p.b, rb);
        p.times.emplace_back(ra.cpu, rb.cpu);
    }
    return p;
}

// The ratio of the work of the two sides, each side's start-up taken off:
// the median, over each two pairs in a row, of the geometric mean of their
// two ratios. The two pairs ran on the two CPUs the other way round, so
// where one CPU runs slower than the other (on this machine one often does,
// for minutes) the product of the two ratios holds its speed once above
// and once below the line, and it cancels.
double pairs_ratio(const pair_runs& p, double boot_a, double boot_b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i + 1 < p.times.size(); i += 2) {
        const auto [a0, b0] = p.times[i];
        const auto [a1, b1] = p.times[i + 1];
        const double work_b = (b0 - boot_b) * (b1 - boot_b);
        const double work_a = (a0 - boot_a) * (a1 - boot_a);
        if (work_b > 0 && work_a > 0)
            ratios.push_back(std::sqrt(work_a / work_b));
    }
    if (ratios.empty())
        return 0.0;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

std::string env_or(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    // Runs come in twos (see pairs_ratio).
    const int runs = argc > 1 ? std::max(2, (std::atoi(argv[1]) + 1) / 2 * 2) : 6;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string zarn = env_or("ZARN", ZARN_COMMAND);
    const std::string lua = env_or("LUA", "/usr/bin/lua5.4");
    const std::string here = HERE;

    // fib: recursive calls (fib-warm calls it once before, so the timed
    // calls run compiled code); loop: a global counter; local-loop: a
    // function's local counter; strings: appending to a string; deep-first:
    // fresh functions whose first call recurses deep through an inline
    // block while their body compiles. Then ordinary programs, one kind of
    // code each (each script says what it does): reals, int-math, blocks,
    // maps, objects, text, calls, nested, branches, tak and fresh.
    const char* const cases[] = {"fib",     "fib-warm", "loop",    "local-loop", "strings", "deep-first",
                                 "reals",   "int-math", "blocks",  "maps",       "objects", "text",
                                 "calls",   "nested",   "branches", "tak",       "fresh"};

    const pair_runs boot = run_pairs(runs, zarn, here + "/empty.z", lua, here + "/empty.lua");
    const child_run& zarn_boot = boot.a;
    const child_run& lua_boot = boot.b;
    if (zarn_boot.cpu < 0 || lua_boot.cpu < 0) {
        std::fprintf(stderr, "bench_vm: cannot run %s or %s\n", zarn.c_str(), lua.c_str());
        return 1;
    }
    const bool side_by_side = two_cpus().first >= 0;
    std::printf("zarn: %s\nbest of %d runs, CPU seconds; start-up (empty script) taken off each case\n", zarn.c_str(),
                runs);
    std::printf(side_by_side ? "each Zarn run side by side with a Lua run on another CPU, the two CPUs taken in turns\n"
                             : "Zarn and Lua runs in turns on one CPU\n");
    std::printf("%-12s %10.3f %10.3f\n", "start-up", zarn_boot.cpu, lua_boot.cpu);
    // The system time of Zarn's runs is shown apart: switching tasks at the
    // end of each time slice costs system calls.
    std::printf("%-12s %10s %10s %10s %10s\n", "case", "zarn", "lua", "zarn/lua", "zarn sys");
    int status = 0;
    for (const char* name : cases) {
        if (!only.empty() && std::string(name).find(only) == std::string::npos)
            continue;
        const pair_runs p = run_pairs(runs, zarn, here + "/" + name + ".z", lua, here + "/" + name + ".lua");
        const child_run& z = p.a;
        const child_run& l = p.b;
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
        std::printf("%-12s %10.3f %10.3f %10.2f %10.3f\n", name, zt, lt, pairs_ratio(p, zarn_boot.cpu, lua_boot.cpu),
                    z.sys - zarn_boot.sys);
        std::fflush(stdout);
    }
    return status;
}

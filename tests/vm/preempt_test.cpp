// Preemption by the instruction budget, through the scheduler a console
// drives: a script runs as the main task with time slices of 1, 2, 3, ...
// instructions up to more than a whole loop pass, so that the task is
// stopped before every instruction of a loop pass (and of a call made in
// one) in turn and resumed there. Each sliced run must list exactly the
// instructions of the unsliced run (trace on) and end with the same values:
// the same work, the same budget spent. And the budget a script spends, one
// unit per listed instruction, is pinned for a set of scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "script/core/jump.h"
#include "script/reader/load.h"
#include "script/vm/boot.h"
#include "script/vm/scheduler.h"
#include "script/vm/state.h"
#include "script/vm/vm.h"
#include "tests/vm/booted_state.h"
#include "tests/vm/captured_output.h"

namespace {

// What a trace lists of the instructions run: addresses of cells, which
// change from run to run, read as "@"; and the names of the values a
// recycle frees (listed while trace is on) are left out, since the journal
// is recycled when it fills, not at a fixed instruction.
std::string mask_addresses(const std::string &s) {
  static const std::regex address("\\b[0-9A-F]{9,16}\\b");
  static const std::regex freed("([a-z][a-z-]*! )+");
  return std::regex_replace(std::regex_replace(s, address, "@"), freed, "");
}

// The instructions a trace lists: its lines that start with an index, once
// the names of freed values are left out (a context freed with trace on
// lists them, each followed by a blank, at the start of the next line).
size_t listed_instructions(const std::string &s) {
  static const std::regex line("(^|\n) +[0-9]+ [A-Z_]+");
  const std::string listing = mask_addresses(s);
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(listing.begin(), listing.end(), line),
                    std::sregex_iterator()));
}

// A booted state with the runs these tests make.
struct booted : booted_state {

  struct main_run {
    int code;
    int passes;
    std::string output;
  };

  // Run `text` as the main task, in slices of `slice` instructions (0: no
  // slices), giving scheduler passes until it is done.
  main_run as_main_task(const std::string &text, int slice) {
    const std::string line =
        "tasks/tick " + std::to_string(slice) + "\n" + text;
    main_run r{JUMP_NORMAL, 0, ""};
    captured_output out;
    r.code = run_entry(Z, [&] {
      return protect(Z, JUMP_NORMAL, [&] {
        spawn_maintask(Z, load_string_copy(Z, line.c_str()));
        while (!maintask_dead(Z) && r.passes < 1000000) {
          run_scheduler_once(Z);
          r.passes++;
        }
      });
    });
    r.output = out.text();
    settle();
    return r;
  }

  // Whether `text` runs to its end within a budget of `budget`
  // instructions, run as a budgeted run (no scheduler: a spent budget ends
  // the run).
  bool finishes_within(const std::string &text, int32_t budget) {
    captured_output out, report(2);
    const int code = run_script_text(Z, text, budget);
    last_output = out.text();
    settle();
    return code == JUMP_NORMAL;
  }

  // The budget units `text` spends: the last budget that does not let it
  // finish. A budget of b lets b - 1 instructions run and stops the run
  // before the next one.
  int32_t budget_spent(const std::string &text) {
    int32_t low = 1, high = 1; // finishes_within(high) once found
    while (!finishes_within(text, high)) {
      low = high;
      high *= 2;
      if (high > (1 << 24))
        return -1;
    }
    while (high - low > 1) {
      const int32_t mid = low + (high - low) / 2;
      (finishes_within(text, mid) ? high : low) = mid;
    }
    return high - 1;
  }

  // A run stopped part-way may leave the trace on and a slice set.
  void settle() {
    Z->trace = 0;
    Z->G->tick = TICK_START;
    reset_state(Z);
  }

  std::string last_output; // of the last budgeted run
};

// Loops, calls made in loop passes, loops in calls, recursion, nested and
// inline blocks, break, return and errors. Each defines its functions and
// calls them once (`setup`: a function's first call is compiled as it runs,
// and no task may stop while it builds shared code), then runs `text`, which
// ends with a print of what it computed.
const struct script_case {
  const char *name;
  const char *setup;
  const char *text;
  const char *printed; // the last line the script prints
  int budget;          // the budget units setup and text spend together
} scripts[] = {
    {"a top-level loop", "",
     "n: 0 s: 0 while [n < 6] [n: n + 1 s: s + n] print s", "21", 117},
    {"a call in each pass", "dbl: func [x] [x * 2] dbl 1",
     "n: 0 s: 0 while [n < 5] [n: n + 1 s: s + dbl n] print s", "30", 154},
    {"a loop in a call in a loop",
     "sum-to: func [k /local j s] [s: 0 j: 0 while [j < k] [j: j + 1 s: s + j] "
     "s] sum-to 2",
     "n: 0 t: 0 while [n < 4] [n: n + 1 t: t + sum-to n] print t", "20", 388},
    {"recursion",
     "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] fib 3",
     "print fib 9", "34", 1618},
    {"nested loops cut by break on their first pass", "",
     "log: copy [] i: 0 while [i < 3] [i: i + 1 j: 0\n"
     "  while [j < 3] [j: j + 1 if all [i = 1 j = 1] [break] append log j]]\n"
     "print mold log",
     "[1 2 3 1 2 3]", 260},
    {"return, exit and a throw function in loops",
     "find-it: func [m /local k] [k: 0 while [true] [k: k + 1 if k = m [return "
     "k * 10]]]\n"
     "stop: func [/local k] [k: 0 while [true] [k: k + 1 if k = 2 [exit]]]\n"
     "leave: func [[throw] v] [while [true] [return v]]\n"
     "via: func [v /local k] [k: 0 while [true] [k: k + 1 if k = 2 [leave v + "
     "k]]]\n"
     "find-it 1 stop via 1",
     "stop print reduce [find-it 3 find-it 2 via 5]", "30 20 7", 384},
    {"errors under try in a loop and a loop under try", "",
     "n: 0 c: 0 while [n < 4] [n: n + 1 e: try [if n // 2 = 0 [n + \"a\"]] if "
     "error! = type? :e [c: c + 1]]\n"
     "m: 0 e: try [while [true] [m: m + 1 if m = 3 [m + none]]]\n"
     "print [c m e/id]",
     "2 3 arith-error", 222},
    {"operations on values that keep the loop's count", "",
     "b: copy [] m: make map! [] n: 0 s: 0.0 while [n < 5] [n: n + 1 append "
     "b n * 3 poke m n n // 2 h: n / 2 s: s + h + pick b n]\n"
     "print [s select m 3 length? b find \"abc\" \"c\"]",
     "52.5 1 5 c", 235},
};

std::string whole_text(const script_case &s) {
  return std::string(s.setup) + "\n" + s.text;
}

// The script with its text between trace on and off.
std::string traced_text(const script_case &s) {
  return std::string(s.setup) + "\ntrace true\n" + s.text + "\ntrace false";
}

TEST(Budget, EachScriptSpendsTheUnitsPinnedForIt) {
  booted b;
  ASSERT_NE(b.Z, nullptr);
  for (const auto &s : scripts) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(b.budget_spent(whole_text(s)), s.budget);
  }
}

TEST(Budget, OneUnitPerListedInstruction) {
  // The units the traced script spends beyond those of its setup with an
  // empty stretch traced are the instructions the trace lists beyond
  // those the empty stretch lists (trace on and off list some of their
  // own).
  booted b;
  ASSERT_NE(b.Z, nullptr);
  const auto listed_in_budgeted_run = [&b](const std::string &text) {
    const int32_t units = b.budget_spent(text);
    EXPECT_TRUE(b.finishes_within(text, units + 1));
    return std::pair<int32_t, size_t>(units,
                                      listed_instructions(b.last_output));
  };
  for (const auto &s : scripts) {
    SCOPED_TRACE(s.name);
    const script_case empty{s.name, s.setup, "", "", 0};
    const auto [units, listed] = listed_in_budgeted_run(traced_text(s));
    const auto [empty_units, empty_listed] =
        listed_in_budgeted_run(traced_text(empty));
    EXPECT_GT(units, empty_units);
    // Errors raised in blocks being compiled as they run (the try blocks'
    // inner blocks) included: what is charged is what is listed.
    EXPECT_EQ(static_cast<size_t>(units - empty_units),
              listed - empty_listed);
  }
}

TEST(Preemption, EverySliceLengthListsTheSameInstructionsAndEndsTheSame) {
  booted b;
  ASSERT_NE(b.Z, nullptr);
  for (const auto &s : scripts) {
    SCOPED_TRACE(s.name);
    const auto whole = b.as_main_task(traced_text(s), 0);
    ASSERT_EQ(whole.code, JUMP_NORMAL);
    const std::string expected = mask_addresses(whole.output);
    ASSERT_NE(expected.find(std::string(s.printed) + "\r\n"), std::string::npos)
        << whole.output;
    const size_t listed = listed_instructions(expected);
    // From one instruction per slice to more than a whole loop pass;
    // slices of 1 also after a first statement of an odd number of units,
    // so that the stops of the first slice fall on other instructions.
    for (int slice = 1; slice <= 40; slice++)
      for (const std::string pad : {"", "pad: 1\n"}) {
        if (slice > 1 && !pad.empty())
          continue;
        SCOPED_TRACE("slice " + std::to_string(slice) +
                     (pad.empty() ? "" : " after a pad"));
        const auto sliced = b.as_main_task(pad + traced_text(s), slice);
        EXPECT_EQ(sliced.code, JUMP_NORMAL);
        EXPECT_EQ(mask_addresses(sliced.output), expected);
        // It really was stopped that often: a resumed slice runs the
        // instruction it stopped before and `slice` - 1 more.
        EXPECT_GE(static_cast<size_t>(sliced.passes),
                  listed / static_cast<size_t>(slice));
      }
  }
  // The pad's units are odd indeed.
  EXPECT_EQ((b.budget_spent("pad: 1") - b.budget_spent("")) % 2, 1);
}

TEST(Preemption, ASliceOfOneStopsBeforeEveryInstruction) {
  // No function is being compiled here, so nothing defers a stop: each
  // instruction after tasks/tick gets a slice of its own, so each unit the
  // script spends costs one scheduler pass more than tasks/tick alone.
  booted b;
  ASSERT_NE(b.Z, nullptr);
  const auto alone = b.as_main_task("", 1);
  ASSERT_EQ(alone.code, JUMP_NORMAL);
  for (const auto &s : scripts) {
    SCOPED_TRACE(s.name);
    if (*s.setup)
      continue;
    const int32_t units = b.budget_spent("tasks/tick 1\n" + whole_text(s)) -
                          b.budget_spent("tasks/tick 1");
    const auto run = b.as_main_task(whole_text(s), 1);
    EXPECT_EQ(run.code, JUMP_NORMAL);
    EXPECT_EQ(run.passes - alone.passes, units);
  }
}

} // namespace

namespace {

TEST(Preemption, EverySliceRunsAsManyInstructionsAsTheTickSays) {
  // After tasks/tick n the task runs n instructions a slice, the first
  // slice after it and every resumed one alike (a resumed slice counts the
  // instruction it stopped before). `after` is what tasks/tick alone runs
  // after itself: with a tick of 1 each of those instructions is a pass.
  booted b;
  ASSERT_NE(b.Z, nullptr);
  const int after = b.as_main_task("", 1).passes;
  for (const auto &s : scripts) {
    SCOPED_TRACE(s.name);
    if (*s.setup)
      continue;
    for (const int n : {2, 3, 7, 40}) {
      SCOPED_TRACE("tick " + std::to_string(n));
      const int32_t units = b.budget_spent("tasks/tick " + std::to_string(n) +
                                           "\n" + whole_text(s)) -
                            b.budget_spent("tasks/tick " + std::to_string(n));
      const auto run = b.as_main_task(whole_text(s), n);
      EXPECT_EQ(run.code, JUMP_NORMAL);
      EXPECT_EQ(run.passes, (units + after + n - 1) / n);
    }
  }
}

} // namespace

namespace {

TEST(Preemption, ATaskStoppedPartWayThroughACompileKeepsItsErrorPosition) {
  // Task bodies run at the top level, where a task may stop while a block
  // compiles as it runs; tasks that compile their own blocks meanwhile must
  // not move the place its error is reported at. Two workers fail in the
  // block of `if` on its first run, wherever their slices end.
  booted b;
  ASSERT_NE(b.Z, nullptr);
  const std::string text =
      "worker: make task! [[k] [i: 0 while [i < 9] [i: i + 1\n"
      "  if all [k > 1 i = 7] [1 + none]]]]\n"
      "worker 1 worker 2 worker 3 wait 0.05 print \"done\"";
  for (int slice = 1; slice <= 12; slice++) {
    SCOPED_TRACE("slice " + std::to_string(slice));
    const auto run = b.as_main_task(text, slice);
    EXPECT_EQ(run.code, JUMP_NORMAL);
    EXPECT_NE(run.output.find("done"), std::string::npos) << run.output;
    // The failures' reports come out with the rest.
    const std::string &out = run.output;
    const std::string near = "** Near: 1 + none";
    size_t count = 0;
    for (size_t at = out.find("** Near:"); at != std::string::npos;
         at = out.find("** Near:", at + 1), count++)
      EXPECT_EQ(out.compare(at, near.size(), near), 0) << out;
    EXPECT_EQ(count, 2u) << out;
  }
}

} // namespace

namespace {

// Counts the ends of slice the dispatch loop takes one at a time: while a
// hook listens, a task that runs alone stops at each of them.
int alone_stops = 0;
void count_stop(interpreter_state *, block_instance *, int32_t) {
  alone_stops++;
}

TEST(Preemption, ATaskAloneGoesOnThroughItsSliceEndsAsIfStoppedAtEach) {
  // Alone on the lists, with a driver that gives its passes back to back,
  // the main task only renews its slice at each end of one, so the dispatch
  // loop runs on through the ends of slice that follow without stopping.
  // Where its slices end shows once another task runs beside it without
  // the main task starting a new slice: here a watcher started by a first
  // call (which holds the processor while it compiles, so the main task
  // goes on in its slice), seeing `n`, which the main task then sets to 1,
  // 2, 3, ..., two units a step. All of it runs inline in one dispatch
  // loop, in the second call of `part`, with a longer slice set half-way.
  // The watcher must see what it sees when the loop stops at every end of
  // slice (a hook listening) and when every end of slice is a scheduler
  // pass (passes not back to back).
  const auto steps = [](int from, int to) {
    std::string text;
    for (int k = from; k <= to; k++)
      text += "n: " + std::to_string(k) + (k % 20 == 0 ? "\n" : " ");
    return text;
  };
  const struct {
    const char *name;
    const char *alone; // what the main task runs alone first
  } cases[] = {
      {"calls", "fib 11"},
      {"whole loop passes", "i: 0 while [i < 3000] [i: i + 1]"},
      {"nested runs", "try [fib 9] i: 0 all [fib 8 i: 1 fib 7]"},
      {"operations on values",
       "b: copy [] m: make map! [] i: 0 s: 0.0 while [i < 300] [i: i + 1 "
       "append b i * 3 poke m i i // 7 h: i / 2 s: s + h + pick b i]"},
  };
  const std::string fib =
      "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] fib 2\n";
  booted b;
  ASSERT_NE(b.Z, nullptr);
  for (const auto &c : cases)
    for (const int tick : {2, 3, 8, 41, 200}) {
      SCOPED_TRACE(std::string(c.name) + ", tick " + std::to_string(tick));
      const std::string text =
          fib +
          "watcher: make task! [[name: watcher] [k: 0 while [k < 8] [\n"
          "  k: k + 1 print [\"seen\" n] j: 0 while [j < 10] [j: j + 1]]]]\n"
          "n: 0 dry: func [] [1] start: func [] [watcher 1]\n"
          "part: func [begin] [tasks/tick " +
          std::to_string(tick) + "\n" + c.alone + "\nbegin\n" + steps(1, 300) +
          "tasks/tick " + std::to_string(2 * tick + 5) +
          " print \"slice set\"\n" + steps(301, 600) +
          "]\npart :dry part :start print [\"main\" n]";
      const auto passes = b.as_main_task(text, tick);
      ASSERT_EQ(passes.code, JUMP_NORMAL);
      ASSERT_NE(passes.output.find("seen"), std::string::npos) << passes.output;
      const back_to_back_passes on(b.Z, true);
      vm_preempt_hook = count_stop;
      // The main task alone has ends of slice to go through.
      alone_stops = 0;
      EXPECT_EQ(b.as_main_task(fib + c.alone, tick).code, JUMP_NORMAL);
      EXPECT_GE(alone_stops, 2000 / tick);
      const auto stopped = b.as_main_task(text, tick);
      vm_preempt_hook = nullptr;
      const auto through = b.as_main_task(text, tick);
      EXPECT_EQ(stopped.code, JUMP_NORMAL);
      EXPECT_EQ(through.code, JUMP_NORMAL);
      EXPECT_EQ(stopped.output, passes.output);
      EXPECT_EQ(through.output, passes.output);
    }
}

} // namespace

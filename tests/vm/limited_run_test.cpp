// A run with a budget of its own (a host call's budgeted script, the error
// reporter) ends when the budget is spent, wherever the budget runs out:
// also while code is compiled as it runs (a function's first call, a paren,
// an object's body), where a task's slice is only held. What the cut run
// left half-compiled is put back, so the next run of the same code works.
// The runs are measured in the calls and loop passes the script counts,
// never in time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/core/jump.h"
#include "script/vm/boot.h"
#include "script/vm/state.h"
#include "tests/vm/booted_state.h"
#include "tests/vm/captured_output.h"

namespace {

// A booted state with the runs these tests make.
struct booted : booted_state {

  // What `text` prints, run with no budget; the line ends dropped.
  std::string printed(const std::string &text) {
    captured_output out;
    EXPECT_EQ(run_script_text(Z, text, 0), JUMP_NORMAL) << text;
    std::string s = out.text();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
      s.pop_back();
    return s;
  }

  // The count a script kept in `counter` (printed with ' between groups
  // of digits).
  long count(const char *counter) {
    std::string digits;
    for (char ch : printed(std::string("print ") + counter))
      if (ch != '\'')
        digits += ch;
    return std::atol(digits.c_str());
  }
};

const int32_t BUDGET = 50'000;

// Each case counts its work in `work` (a call or a loop pass spends more
// than one instruction), would do far more than the budget allows, and
// runs code that is still being compiled when the budget runs out. `again`
// runs the same code afresh with no budget; it must print `expected`.
const struct limited_case {
  const char *name;
  const char *text;
  const char *again;
  const char *expected;
} cases[] = {
    {"recursion through parens in a function's first call",
     "work: 0 fib: func [n] [work: work + 1 either n < 2 [n] "
     "[(fib n - 1) + (fib n - 2)]] mine: fib 24",
     "print fib 10", "55"},
    {"recursion without parens in a function's first call",
     "work: 0 fib: func [n] [work: work + 1 either n < 2 [n] "
     "[add fib n - 1 fib n - 2]] mine: fib 24",
     "print fib 10", "55"},
    {"a loop in a function's first call",
     "work: 0 count-to: func [k] [while [work < k] [work: work + 1] work] "
     "count-to 1000000",
     "work: 0 print count-to 7", "7"},
    {"a loop in a paren",
     "work: 0 x: 1 + (while [work < 1000000] [work: work + 1] work)",
     "work: 0 print 1 + (while [work < 3] [work: work + 1] work)", "4"},
    {"a loop in an object's body",
     "work: 0 o: make context! [a: 1 while [work < 1000000] [work: work + 1]]",
     "work: 0 o: make context! [a: 2 while [work < 5] [work: work + 1]] "
     "print [o/a work]",
     "2 5"},
};

TEST(LimitedRun, ASpentBudgetEndsTheRunWhereverItRunsOut) {
  booted b;
  ASSERT_NE(b.Z, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    {
      captured_output quiet;  // the run's own end line, if any
      EXPECT_EQ(run_script_text(b.Z, c.text, BUDGET), JUMP_PREEMPT);
    }
    // It stopped within the budget: fewer units of work than instructions.
    const long work = b.count("work");
    EXPECT_GT(work, 100);
    EXPECT_LT(work, BUDGET);
    // Nothing is left half-compiled or held: the same code runs afresh.
    EXPECT_EQ(b.printed(c.again), c.expected);
  }
}

TEST(LimitedRun, ABudgetLargeEnoughLetsTheRunFinish) {
  // The same recursion, small enough to finish within the budget, gives
  // its value: the budget stops runs, it does not change them.
  booted b;
  ASSERT_NE(b.Z, nullptr);
  {
    captured_output quiet;
    EXPECT_EQ(run_script_text(b.Z,
                              "fib: func [n] [either n < 2 [n] "
                              "[(fib n - 1) + (fib n - 2)]] mine: fib 12",
                              BUDGET),
              JUMP_NORMAL);
  }
  EXPECT_EQ(b.printed("print mine"), "144");
}

} // namespace

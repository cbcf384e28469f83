// Protect frames: the codes they return, what they restore, nesting, jumps
// aimed past a frame, and a jump with no frame at all.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/vm/state.h"

namespace {

struct open_state {
    interpreter_state* Z = open_zarn(nullptr);
    open_state() { alloc_state_stacks(Z, 8); }
    ~open_state()
    {
        free_state_stacks(Z);
        free_open_state(Z, nullptr);
    }
};

void raise_error(interpreter_state* Z) { throw_error(Z, JUMP_ERROR); }
void do_nothing(interpreter_state*) {}

}  // namespace

TEST(Protect, ReturnsTheInitialCodeOrTheJumpsCode)
{
    open_state s;
    interpreter_state* Z = s.Z;
    EXPECT_EQ(run_protected(Z, do_nothing), 0);
    EXPECT_EQ(run_protected(Z, raise_error), JUMP_ERROR);
    EXPECT_EQ(protect(Z, JUMP_NORMAL, [] {}), JUMP_NORMAL);
    const int codes[] = {JUMP_WAIT, JUMP_PREEMPT, JUMP_BREAK, JUMP_ERROR, JUMP_NO_MEMORY, JUMP_QUIT, JUMP_TOO_BIG};
    for (int code : codes)
        EXPECT_EQ(protect(Z, JUMP_NORMAL, [Z, code] { throw_error(Z, code); }), code);
    EXPECT_EQ(Z->jump, nullptr);
}

TEST(Protect, NestedFramesCatchOnlyTheirOwnJumps)
{
    open_state s;
    interpreter_state* Z = s.Z;
    std::string trail;
    const int outer = protect(Z, JUMP_NORMAL, [&] {
        jump_frame* const outer_frame = Z->jump;
        const int inner = protect(Z, JUMP_NORMAL, [&] {
            EXPECT_EQ(Z->jump->enclosing, outer_frame);
            trail += "inner ";
            throw_error(Z, JUMP_BREAK);
            trail += "not resumed ";
        });
        EXPECT_EQ(inner, JUMP_BREAK);
        EXPECT_EQ(Z->jump, outer_frame);
        trail += "outer goes on ";
        throw_error(Z, JUMP_QUIT);
    });
    EXPECT_EQ(outer, JUMP_QUIT);
    EXPECT_EQ(trail, "inner outer goes on ");
    EXPECT_EQ(Z->jump, nullptr);
}

// A jump aimed at another state's frame (a task's run inside the driving
// state's) passes through the inner frame, which unlinks itself.
TEST(Protect, AJumpAimedFurtherOutPassesThroughInnerFrames)
{
    open_state driver, task;
    bool after_inner = false;
    const int code = protect(driver.Z, 0, [&] {
        const int inner = protect(task.Z, 0, [&] { throw_error(driver.Z, JUMP_HALT); });
        (void)inner;
        after_inner = true;
    });
    EXPECT_EQ(code, JUMP_HALT);
    EXPECT_FALSE(after_inner);
    EXPECT_EQ(task.Z->jump, nullptr);
    EXPECT_EQ(driver.Z->jump, nullptr);
}

// Unwinding runs destructors of everything between the throw and the frame.
TEST(Protect, UnwindingRunsDestructors)
{
    open_state s;
    interpreter_state* Z = s.Z;
    int destroyed = 0;
    struct guard {
        int& n;
        ~guard() { n++; }
    };
    protect(Z, 0, [&] {
        guard a{destroyed};
        [&] {
            guard b{destroyed};
            throw_error(Z, JUMP_ERROR);
        }();
    });
    EXPECT_EQ(destroyed, 2);
}

// Any other exception leaving the guarded work unlinks the frame too.
TEST(Protect, OtherExceptionsUnlinkTheFrame)
{
    open_state s;
    interpreter_state* Z = s.Z;
    EXPECT_THROW(protect(Z, 0, [] { throw std::runtime_error("not a jump"); }), std::runtime_error);
    EXPECT_EQ(Z->jump, nullptr);
}

// The frame saves the state's position; a catcher that wants it back after
// a jump (a try, the host call) restores it from the frame.
TEST(Protect, FrameRemembersTheStateForTheCatcher)
{
    open_state s;
    interpreter_state* Z = s.Z;
    auto* C = reinterpret_cast<context_record*>(0x100);
    Z->C = C;
    Z->top = 3;
    Z->ip = 7;
    push_kind(Z, 33);
    jump_frame frame;
    push_jump_frame(Z, &frame, JUMP_NORMAL);
    try {
        Z->C = nullptr;
        Z->top = 40;
        Z->ip = 0;
        push_kind(Z, 17);
        push_bi(Z);
        Z->new_base = 5;
        throw_error(Z, JUMP_ERROR);
    } catch (const zarn_jump& j) {
        EXPECT_EQ(j.target, &frame);
        EXPECT_EQ(frame.code, JUMP_ERROR);
    }
    restore_jump_state(Z, &frame);
    pop_jump_frame(Z, &frame);
    EXPECT_EQ(Z->C, C);
    EXPECT_EQ(Z->top, 3);
    EXPECT_EQ(Z->ip, 7);
    EXPECT_EQ(Z->top_of_kinds, 0);
    EXPECT_EQ(Z->top_of_bi, -1);
    EXPECT_EQ(Z->new_base, 0);
    EXPECT_EQ(Z->jump, nullptr);
    Z->C = nullptr;
}

// A jump with no frame writes one internal-error line and is taken by the
// entry point's top-level catch instead of ending the process.
TEST(Protect, AJumpWithNoFrameIsReportedAndCaughtAtTheEntry)
{
    open_state s;
    interpreter_state* Z = s.Z;
    testing::internal::CaptureStderr();
    const int code = run_entry(Z, [Z]() -> int { throw_error(Z, JUMP_ERROR); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, JUMP_ERROR);
    EXPECT_EQ(err.rfind("** Internal error: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(Z->jump, nullptr);

    EXPECT_EQ(run_entry(Z, [] { return JUMP_NORMAL; }), JUMP_NORMAL);
}

// Running out of memory inside a protected run ends it with JUMP_NO_MEMORY
// and leaves the byte count as it was.
TEST(Protect, AllocationFailureJumpsToTheInnermostFrame)
{
    open_state s;
    interpreter_state* Z = s.Z;
    const uint64_t before = Z->G->bytes;
    const int code = protect(Z, JUMP_NORMAL, [Z] { (void)z_calloc_(Z, uint64_t{1} << 63); });
    EXPECT_EQ(code, JUMP_NO_MEMORY);
    EXPECT_EQ(Z->G->bytes, before);
}

// C++ code that finds no memory (std::bad_alloc) ends the work the same
// way, at a protect frame and at an entry point, with the frame chain as it
// was before.
TEST(Protect, CxxAllocationFailureEndsTheWorkLikeOurOwn)
{
    open_state s;
    interpreter_state* Z = s.Z;
    jump_frame* const before = Z->jump;
    EXPECT_EQ(protect(Z, JUMP_NORMAL, [] { throw std::bad_alloc(); }), JUMP_NO_MEMORY);
    EXPECT_EQ(Z->jump, before);
    // An inner protect frame unlinks itself on the way out; the outer one
    // takes the failure.
    EXPECT_EQ(protect(Z, JUMP_NORMAL,
                      [Z] {
                          jump_frame inner;
                          push_light_jump_frame(Z, &inner, JUMP_NORMAL);
                          try {
                              throw std::bad_alloc();
                          } catch (...) {
                              pop_jump_frame(Z, &inner);
                              throw;
                          }
                      }),
              JUMP_NO_MEMORY);
    EXPECT_EQ(Z->jump, before);
    EXPECT_EQ(run_entry(Z, []() -> int { throw std::bad_alloc(); }), JUMP_NO_MEMORY);
    EXPECT_EQ(Z->jump, before);
}

TEST(Protect, JumpCodesHaveTheirNames)
{
    const struct {
        int code;
        const char* name;
    } cases[] = {{0, "JUMP_WAIT"}, {2, "JUMP_NORMAL"}, {17, "JUMP_ERROR"}, {18, "JUMP_NO_MEMORY"},
                 {20, "JUMP_QUIT"}, {42, "JUMP_TOO_BIG"}, {21, "JUMP_?"}, {-1, "JUMP_?"}};
    for (const auto& c : cases)
        EXPECT_STREQ(jump_name(c.code), c.name) << c.code;
}

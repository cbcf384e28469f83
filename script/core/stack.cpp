#include "script/core/stack.h"

#include <cstddef>

#include <pthread.h>

#include "script/core/error.h"

// The lowest address the interpreter's C++ stack may reach: the bottom of
// the running thread's stack plus a margin for the work between two checks
// and for raising the error. Set at the outermost entry.
static const char* stack_floor = nullptr;
static int stack_entries = 0;
// Within a slack the floor lies this much lower: a quarter of the smallest
// margin (a task's), so raising the error still has room below.
static constexpr size_t SLACK_BYTES = size_t{64} << 10;
static int slack_entries = 0;

namespace {
// The floor of the running thread's own stack, found once per thread (for
// the main thread the C library reads it from the process's memory map).
const char* thread_stack_floor()
{
    thread_local const char* floor = nullptr;
    thread_local bool known = false;
    if (known)
        return floor;
    known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return floor;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size > 0) {
        const size_t margin = size / 8 > (size_t{256} << 10) ? size / 8 : (size_t{256} << 10);
        if (margin < size)
            floor = static_cast<const char*>(low) + margin;
    }
    pthread_attr_destroy(&attr);
    return floor;
}
}  // namespace

c_stack_guard::c_stack_guard()
{
    if (stack_entries++ != 0)
        return;
    stack_floor = thread_stack_floor();
}

c_stack_guard::~c_stack_guard()
{
    if (--stack_entries == 0)
        stack_floor = nullptr;
}

c_stack_bounds swap_c_stack_bounds(c_stack_bounds next)
{
    const c_stack_bounds previous{stack_floor, stack_entries};
    stack_floor = next.floor;
    stack_entries = next.entries;
    return previous;
}

void check_c_stack(interpreter_state* Z)
{
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    // A task's stack always runs inside its bounds (entries 1); a walk the
    // host starts outside every run is on the thread's own stack.
    const char* floor = stack_floor || stack_entries > 0 ? stack_floor : thread_stack_floor();
    if (floor && slack_entries > 0)
        floor -= SLACK_BYTES;
    if (floor && here < floor)
        stack_overflow(Z);
}

c_stack_slack::c_stack_slack() { slack_entries++; }
c_stack_slack::~c_stack_slack() { slack_entries--; }

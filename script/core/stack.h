// The machine's own call stack. Nested runs and compiles recurse in C++, and
// so do the walks over values (mold and form, copy, equality, ordering): a
// run or walk whose C++ stack has grown past a safe share of the stack it
// runs on raises internal/stack-overflow instead of crashing.
#pragma once

struct interpreter_state;

// The guard marks the outermost entry of a run; check_c_stack compares the
// current depth against the floor it set. Outside every guard the check
// takes the floor of the running thread's own stack.
struct c_stack_guard {
    c_stack_guard();
    ~c_stack_guard();
    c_stack_guard(const c_stack_guard&) = delete;
    c_stack_guard& operator=(const c_stack_guard&) = delete;
};
void check_c_stack(interpreter_state* Z);

// The guard's bounds: a task that runs on a stack of its own swaps them in
// while it runs and back when it gives up the processor.
struct c_stack_bounds {
    const char* floor;
    int entries;
};
c_stack_bounds swap_c_stack_bounds(c_stack_bounds next);

// While an error is being made it may write a little more (the text of the
// code near the error): the floor is lowered by part of the margin below it.
struct c_stack_slack {
    c_stack_slack();
    ~c_stack_slack();
    c_stack_slack(const c_stack_slack&) = delete;
    c_stack_slack& operator=(const c_stack_slack&) = delete;
};

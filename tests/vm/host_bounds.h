// Helpers for tests of a host's bounds: a script run in a booted state with
// its printed text, and a scope that sets a bound and puts the one before
// back when it ends.
#pragma once

#include <string>

#include "script/vm/boot.h"
#include "tests/vm/booted_state.h"
#include "tests/vm/captured_output.h"

struct run_result {
    int code;
    std::string printed;  // without the trailing line ends
};

inline run_result run(booted_state& s, const std::string& text)
{
    captured_output out;
    const int code = run_script_text(s.Z, text, 0);
    std::string printed = out.text();
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r'))
        printed.pop_back();
    return {code, printed};
}

// `swap` sets a bound and returns the one it replaces.
template <class T, T (*swap)(T)>
struct bound_scope {
    T before;
    explicit bound_scope(T bound) : before(swap(bound)) {}
    ~bound_scope() { swap(before); }
    bound_scope(const bound_scope&) = delete;
    bound_scope& operator=(const bound_scope&) = delete;
};

// libFuzzer target: load_string over arbitrary bytes, in each of the three
// reading modes, in a state filled by the real boot texts. A load either
// returns a block or raises a syntax error to the protect frame; anything
// else (a crash, a sanitizer report, a leak, an unexpected jump) is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/reader/load.h"
#include "script/vm/boot.h"
#include "script/vm/state.h"

namespace {

// One state for the whole run, filled by the real boot texts (the natives,
// the system context and the whole error catalogue), without the boot
// script: every error a load raises finds its class.
interpreter_state* reader_state()
{
    static interpreter_state* Z = [] {
        interpreter_state* s = open_zarn(nullptr);
        if (!s)
            std::abort();
        const int filled = run_entry(s, [&] { return protect(s, JUMP_NORMAL, [&] { p_open_zarn(s, 1, nullptr); }); });
        if (filled != JUMP_NORMAL)
            std::abort();
        reset_state(s);
        return s;
    }();
    return Z;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    reader_state();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    interpreter_state* Z = reader_state();
    for (int mode = 0; mode <= 2; mode++) {
        std::vector<char> text(data, data + size);
        text.push_back(0);
        Z->lenient_load = mode;
        const int code = run_entry(Z, [&] { return protect(Z, 0, [&] { load_string(Z, text.data()); }); });
        if (code != 0 && code != JUMP_ERROR)
            std::abort();
        if (Z->top_of_blocks != 0 || Z->top_of_series != -1 || Z->G->line_start != nullptr)
            std::abort();  // a load must give back what it borrowed
        Z->new_base = 0;
        if (Z->new_index >= 0)
            cleanup_new(Z);
    }
    return 0;
}

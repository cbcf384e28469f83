// A main interpreter state with its stacks, for tests of the value model.
#pragma once

#include <cstring>

#include "script/core/block.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/value.h"
#include "script/vm/state.h"

struct test_state {
    interpreter_state* Z;

    explicit test_state(uint32_t journal_slots = NEW_VALUES_SLOTS)
    {
        Z = open_zarn(nullptr);
        alloc_state_stacks(Z, journal_slots);
    }

    // Recycles whatever the test left in the journal; values the test
    // retained it must release itself.
    ~test_state()
    {
        Z->closing = 1;  // as closing a state does: nothing refers to anything any more
        Z->B = nullptr;
        Z->top_of_bi = Z->top_of_ci = Z->top_of_wi = Z->top_of_collect = -1;
        Z->top_of_blocks = 0;
        Z->blocks[0] = nullptr;
        Z->new_base = 0;
        if (Z->new_index >= 0)
            cleanup_new(Z);
        free_state_stacks(Z);
        free_open_state(Z, nullptr);
    }

    test_state(const test_state&) = delete;
    test_state& operator=(const test_state&) = delete;
};

// A fresh string! value, entered in the journal.
inline tvalue fresh_string(interpreter_state* Z, const char* text)
{
    string_instance* s = make_string(Z, text, static_cast<int64_t>(std::strlen(text)));
    enter_new(Z, &s->header);
    return string_value(s);
}

// A fresh block! value, entered in the journal.
inline tvalue fresh_block(interpreter_state* Z, int32_t count = 4)
{
    block_instance* b = make_block(Z, count);
    enter_new(Z, &b->header);
    return block_value(b);
}

inline block_instance* as_block(const tvalue& v) { return reinterpret_cast<block_instance*>(v.w0.header); }
inline string_instance* as_string(const tvalue& v) { return reinterpret_cast<string_instance*>(v.w0.header); }
inline const char* text_of(const tvalue& v) { return as_string(v)->bytes + as_string(v)->head; }

// What the VM does around a function call: the call's journal range starts
// after the caller's newest entry, and the end of the call recycles it.
struct call_scope {
    interpreter_state* Z;
    int32_t caller_base;
    explicit call_scope(interpreter_state* z) : Z(z), caller_base(z->new_base) { Z->new_base = Z->new_index + 1; }
    void end(const tvalue* result)
    {
        end_call_recycle(Z, result);
        Z->new_base = caller_base;
    }
};

// Putting a booted state back after a fuzz input, so that one boot serves
// many inputs and an input meets the state the boot left, not what an
// earlier input made of it.
//
// take() records every word of the contexts reachable from the root context
// through context values (the root, system, its options, the boot script's
// contexts...) with its value, and holds each value once more so that an
// input that sets the word again cannot free it. put_back() ends the tasks
// an input started, gives each recorded word its recorded value again and
// unsets the words an input added to those contexts, and resets the
// switches a script can turn (trace, recycle, the task slice, the exit
// code). let_go() drops the extra holds before the state is closed.
//
// Not put back: a change inside a recorded value (a block a boot word holds,
// appended to), a recorded word an input removed, and the vocabulary, which
// keeps every word ever read. Callers boot afresh from time to time.
#pragma once

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "script/core/context.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"

namespace fuzz_state {

struct snapshot {
    std::vector<context_record*> contexts;
    std::unordered_map<const minmap_entry*, tvalue> values;
    uint32_t tick = 0;
    int32_t auto_recycle = 1;
};

template <class Visit>
void for_each_entry(context_record* c, Visit&& visit)
{
    minlist* list = c->order;
    for (minlist_node* n = list->head; n != minlist_end(list);) {
        minlist_node* const next = n->next;
        visit(reinterpret_cast<word_node*>(n)->entry);
        n = next;
    }
}

inline snapshot take(interpreter_state* Z)
{
    snapshot s;
    s.tick = Z->G->tick;
    s.auto_recycle = Z->auto_recycle;
    std::unordered_set<const context_record*> seen;
    std::vector<context_record*> pending{Z->G->root_C};
    seen.insert(Z->G->root_C);
    while (!pending.empty()) {
        context_record* c = pending.back();
        pending.pop_back();
        if (!c->order)
            continue;
        s.contexts.push_back(c);
        const tvalue held = context_value(c);
        retain_value(Z, &held);
        for_each_entry(c, [&](minmap_entry* e) {
            s.values.emplace(e, e->value);
            retain_value(Z, &e->value);
            if (e->value.datatype == DT_CONTEXT) {
                context_record* inner = context_of(&e->value);
                if (seen.insert(inner).second)
                    pending.push_back(inner);
            }
        });
    }
    return s;
}

inline void put_back(interpreter_state* Z, const snapshot& s)
{
    const int code = run_entry(Z, [&] {
        return protect(Z, JUMP_NORMAL, [&] {
            free_scheduler(Z);
            const tvalue unset = make_unset();
            for (context_record* c : s.contexts)
                for_each_entry(c, [&](minmap_entry* e) {
                    const auto found = s.values.find(e);
                    const tvalue& value = found == s.values.end() ? unset : found->second;
                    if (std::memcmp(&e->value, &value, sizeof(tvalue)) != 0)
                        set_word_value(Z, e, &value);
                });
            if (Z->new_index >= 0) {
                Z->new_base = 0;
                cleanup_new(Z);
            }
        });
    });
    if (code != JUMP_NORMAL)
        std::abort();
    Z->trace = 0;
    Z->trace_net = 0;
    Z->trace_recycle = 0;
    Z->auto_recycle = s.auto_recycle;
    Z->G->tick = s.tick;
    Z->G->exit_code = 0;
}

inline void let_go(interpreter_state* Z, snapshot& s)
{
    run_entry(Z, [&] {
        for (const auto& [entry, value] : s.values)
            release_value(Z, &value, HOLDER_WORDS);
        for (context_record* c : s.contexts) {
            const tvalue v = context_value(c);
            release_value(Z, &v, HOLDER_WORDS);
        }
        return 0;
    });
    s = snapshot{};
}

}  // namespace fuzz_state

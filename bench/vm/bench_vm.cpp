// Runs a Zarn script file through the reader, the compiler and the VM in a
// state with the natives defined, and prints the run time in seconds.
// bench/vm/compare.sh times it against Lua 5.4 and Python 3.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/function.h"
#include "script/core/memory.h"
#include "script/core/words.h"
#include "script/reader/load.h"
#include "script/vm/compile.h"
#include "script/vm/state.h"
#include "script/vm/vm.h"

static void set_word(interpreter_state* Z, const char* name, const tvalue& value)
{
    uint32_t canonical = 0;
    const uint32_t spelling = secure_word(Z, name, &canonical);
    minmap_entry* e = find_minmap(Z, &Z->G->root_C->words, canonical);
    if (!e)
        e = insert_word(Z, Z->G->root_C, canonical, spelling);
    set_word_value(Z, e, &value);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_vm script.z\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();

    interpreter_state* Z = open_zarn(nullptr);
    int code = run_entry(Z, [&]() -> int {
        alloc_state_stacks(Z, NEW_VALUES_SLOTS);
        Z->G->vocabulary = make_vocabulary(Z, 0);
        Z->G->strings = make_strings(Z, 0);
        Z->G->root_C = make_context(Z, 256, CONTEXT_GLOBAL, nullptr);
        Z->C = Z->G->root_C;
        Z->base = Z->stack;
        tvalue t{};
        t.datatype = DT_DATATYPE;
        t.w0.half.low = DT_FUNCTION;
        set_word(Z, "function!", t);
        tvalue yes{};
        yes.datatype = DT_LOGIC;
        yes.w0.half.low = 1;
        set_word(Z, "true", yes);
        tvalue natives = block_value(load_string_copy(Z, make_natives));
        for (int32_t i = 1; i + 3 <= block_length(&natives); i += 4) {
            const tvalue* name = pick_block(&natives, i);
            const tvalue* kind = pick_block(&natives, i + 2);
            const tvalue* entry = pick_block(&natives, i + 3);
            function_record* f = make_func(Z, pick_block(entry, 1), nullptr,
                                           static_cast<int>(pick_block(entry, 2)->w0.integer));
            if (std::string(symbol_text(Z, word_canonical(kind))) == "operator!")
                f->header.datatype = DT_OPERATOR;
            set_word(Z, symbol_text(Z, word_spelling(name)), function_value(f));
        }
        Z->B = load_string_copy(Z, text.str().c_str());
        push_kind(Z, 32);
        const auto start = std::chrono::steady_clock::now();
        const int r = run_make_block_code(Z);
        const auto end = std::chrono::steady_clock::now();
        std::printf("%.3f\n", std::chrono::duration<double>(end - start).count());
        return r;
    });
    return code == JUMP_NORMAL ? 0 : 1;
}

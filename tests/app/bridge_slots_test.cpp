// Every script function the bridge calls takes exactly the slots the call
// pattern fills: its arguments and then its none slots. The counts are read
// from the functions the real boot script defines.
#include <string>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/function.h"
#include "script/core/jump.h"
#include "tests/app/bridge_fixture.h"

namespace {

using bridge_slots_test = booted_bridge;

// The function under a global name, or null.
const function_record* global_function(const char* name)
{
    const function_record* f = nullptr;
    run_entry(Z, [&] {
        return protect(Z, JUMP_NORMAL, [&] {
            const minmap_entry* e = get_value(Z, name);
            if (e && e->value.datatype == DT_FUNCTION)
                f = function_of(&e->value);
        });
    });
    return f;
}

// The slots a spec block declares: each argument word and each refinement
// with its words (/local and its words included); doc strings and type
// blocks take none.
int declared_slots(const block_instance* spec)
{
    int n = 0;
    for (int32_t i = spec->head; i < spec->tail; i++) {
        const uint16_t dt = spec->cells[i].datatype;
        if (dt == DT_WORD || dt == DT_LIT_WORD || dt == DT_GET_WORD || dt == DT_REFINEMENT)
            n++;
    }
    return n;
}

// The layout half of the table (styles, layouts, textures, shaders) is
// checked once the boot script carries those functions.
bool layout_function(const std::string& name)
{
    return name == "stylize" || name == "layout-vob" || name == "layout-module" || name == "get-texture" ||
           name == "get-shader" || name == "get-wire-shader";
}

TEST_F(bridge_slots_test, every_function_takes_the_arguments_and_none_slots_the_bridge_passes)
{
    ASSERT_EQ(bridge_call_count, 21);
    const bool layouts_present = global_function("layout-vob") != nullptr;
    int checked = 0;
    for (int i = 0; i < bridge_call_count; i++) {
        const bridge_call& c = bridge_calls[i];
        const function_record* f = global_function(c.script_name);
        if (!f) {
            EXPECT_TRUE(layout_function(c.script_name) && !layouts_present)
                << c.script_name << " is not defined by the boot script";
            continue;
        }
        const int n = c.arguments + c.nones;
        EXPECT_EQ(declared_slots(f->spec), n) << c.script_name;
        EXPECT_EQ((int)f->descriptor_count, n) << c.script_name;
        // At least the pushed arguments are plain arguments (the none slots
        // may be refinements, /local words or spare arguments).
        EXPECT_GE((int)f->argument_count, c.arguments) << c.script_name;
        checked++;
    }
    EXPECT_GE(checked, layouts_present ? 21 : 15);
}

TEST_F(bridge_slots_test, the_table_gives_the_counts_of_the_call_pattern)
{
    // name, arguments, none slots, as the program's call pattern fixes them
    const struct {
        const char* name;
        int arguments, nones;
    } pattern[] = {
        {"stylize", 2, 0},          {"layout-vob", 2, 0},         {"get-texture", 2, 0},
        {"get-shader", 2, 0},       {"get-wire-shader", 1, 0},    {"set-pref-path", 1, 0},
        {"default-settings", 0, 2}, {"default-patches", 0, 2},    {"load-settings", 3, 2},
        {"save-settings", 3, 2},    {"load-patch", 3, 5},         {"load-midi-settings", 2, 4},
        {"load-module-settings", 3, 7}, {"load-wires", 1, 0},     {"clear-patch", 0, 0},
        {"save-module-settings", 2, 5}, {"save-wires", 2, 0},     {"save-patch", 1, 0},
        {"layout-module", 2, 2},    {"dir-length?", 3, 0},        {"list-dir", 2, 0},
    };
    ASSERT_EQ(std::size(pattern), (size_t)bridge_call_count);
    for (const auto& p : pattern) {
        bool found = false;
        for (int i = 0; i < bridge_call_count; i++)
            if (std::string(bridge_calls[i].script_name) == p.name) {
                found = true;
                EXPECT_EQ(bridge_calls[i].arguments, p.arguments) << p.name;
                EXPECT_EQ(bridge_calls[i].nones, p.nones) << p.name;
            }
        EXPECT_TRUE(found) << p.name;
    }
}

}  // namespace

// The cabinet's side of a patch load under fuzzing, past what the boot
// script checks: slot types (known, unknown, a keyboard anywhere, a 1027 with
// a module after it), per-slot settings records of any bytes and wire lists
// of any codes, as a patch from another version or a hand-edited one could
// hand them over. Each input rebuilds the slots, loads the settings, plugs
// the wires, powers the machine on, plays a block and powers it off; the
// cabinet must stay consistent (fuzz_patch_cabinet.h).
#include <cstring>

#include "engine/wiring.h"
#include "fuzz/fuzz_patch_cabinet.h"

using namespace fuzz_cabinet;

namespace {

struct reader {
    const uint8_t* p;
    size_t left;
    uint8_t byte()
    {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    int32_t i32()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= (uint32_t)byte() << (8 * k);
        return (int32_t)v;
    }
    uint64_t u64()
    {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k)
            v |= (uint64_t)byte() << (8 * k);
        return v;
    }
};

const int32_t type_choices[] = {0,    1001, 1002, 1004, 10042, 1005, 1006, 1016, 1027,
                                1033, 1036, 1046, 1047, 1050,  1102, 3001, 9999};
constexpr int NCHOICES = sizeof type_choices / sizeof type_choices[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    open_fuzz_cabinet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reader in{data, size};
    for (int j = 0; j < NSLOTS; ++j) {
        const uint8_t b = in.byte();
        patch_types[j] = b >= 250 ? in.i32() : type_choices[b % NCHOICES];
        load_flags[j] = 0;
    }
    reset_wires();
    rebuild_slots_by_patch();
    check_cabinet();

    // Settings: a slot, then changes to its module's present record.
    for (int n = in.byte() % 8; n > 0; --n) {
        const int j = in.byte() % NSLOTS;
        settings_slot slots[SLOT_SETTINGS] = {};
        if (modules[j] && modules[j]->ops.save_settings)
            modules[j]->ops.save_settings(modules[j]->face, slots);
        for (int k = in.byte() % 16; k > 0; --k) {
            const int id = in.byte() % SETTINGS_RECORD;
            const uint8_t how = in.byte();
            if (how < 64)
                slots[id].i = (int8_t)in.byte();
            else if (how < 128)
                slots[id].d = (double)(int8_t)in.byte() / 16.0;
            else
                slots[id].i = (int64_t)in.u64();
        }
        update_module(j, 1, slots);
    }

    // Wires: codes of real jacks or any 32 bits.
    int32_t codes[NWIRE_CODES] = {};
    const int ncodes = in.byte() % (NWIRE_CODES - 1);
    for (int c = 0; c < ncodes; ++c) {
        const uint8_t how = in.byte();
        codes[c] = how < 160 ? wire_code(in.byte() % NJACKS) : in.i32();
    }
    plug_wire_list(codes);
    check_cabinet();

    if (module_state* power = first_power_supply()) {
        power->ops.power_on(power);
        reset_adds();
        add_wires();
        start_audio();
        play_block();
        power->ops.power_off(power);
    }
    check_cabinet();
    return 0;
}

// The patch loader under fuzzing: each input is the text of a patch file,
// loaded into a running cabinet through the real boot script (load-patch,
// load-module-settings, load-wires) and the cabinet's rebuild, then played
// for a block through the engine and (one input in eight) saved again.
// After every input the cabinet must be consistent (fuzz_patch_cabinet.h).
#include "fuzz/fuzz_patch_cabinet.h"

using namespace fuzz_cabinet;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    open_fuzz_cabinet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen((pref + "Patches/fuzz").c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    req_load_patch("fuzz", 0);
    check_cabinet();
    play_block();
    // Saving through the script costs most of a run: one input in eight
    // (chosen by its last byte) is saved again.
    if (size > 0 && (data[size - 1] & 7) == 0) {
        do_save_patch("fuzz-saved");
        check_cabinet();
    }
    return 0;
}

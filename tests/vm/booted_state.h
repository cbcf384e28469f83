// A state booted from the resources folder, as the zarn command boots it;
// the working folder is put back when it goes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "script/vm/boot.h"

class booted_state {
public:
    booted_state()
    {
        char* here = getcwd(nullptr, 0);
        cwd_ = here ? here : ".";
        std::free(here);
        if (chdir(ZELVANE_SOURCE_DIR "/resources") != 0)
            ADD_FAILURE() << "no resources folder";
        Z = zarn_newstate();
    }
    ~booted_state()
    {
        if (Z)
            zarn_close(Z);
        if (chdir(cwd_.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << cwd_;
    }
    booted_state(const booted_state&) = delete;
    booted_state& operator=(const booted_state&) = delete;

    interpreter_state* Z = nullptr;

private:
    std::string cwd_;
};

// The real interpreter booted from the real boot script, as the program
// makes it, and a preference folder of its own in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/bridge.h"
#include "script/vm/boot.h"

struct bridge_session {
    std::string old_dir;
    std::string pref;  // the preference folder, ending in "/"

    // Boots from the resources folder (the program's working directory).
    void open()
    {
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        old_dir = here;
        ASSERT_EQ(chdir(ZELVANE_SOURCE_DIR "/resources"), 0);
        char pattern[] = "/tmp/zelvane-bridge-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        pref = std::string(pattern) + "/";
        // ZELVANE_BRIDGE_DEBUG=1 logs every failed call with its error.
        static int debug_flag = std::getenv("ZELVANE_BRIDGE_DEBUG") != nullptr;
        bridge_debug = &debug_flag;
        init_zarn();
        ASSERT_NE(Z, nullptr);
        ASSERT_EQ(set_pref_path(pref.c_str()), BRIDGE_OK);
    }
    void close()
    {
        exit_zarn();
        if (!pref.empty())
            std::system(("rm -rf '" + pref + "'").c_str());
        if (!old_dir.empty()) {
            EXPECT_EQ(chdir(old_dir.c_str()), 0);
        }
    }

    // Runs script text in the booted state (2 when it ran to its end).
    int run(const std::string& text) const { return run_text(Z, text.c_str()); }

    std::string read_file(const std::string& name) const
    {
        std::ifstream in(pref + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write_file(const std::string& name, const std::string& text) const
    {
        std::ofstream(pref + name, std::ios::binary) << text;
    }
    bool exists(const std::string& name) const
    {
        struct stat st;
        return stat((pref + name).c_str(), &st) == 0;
    }
};

struct booted_bridge : ::testing::Test, bridge_session {
    void SetUp() override { open(); }
    void TearDown() override { close(); }
};

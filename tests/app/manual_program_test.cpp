// F1 in the real program: the desktop's viewer is asked to open the manual,
// and the file it is given is the manual the build typeset, a valid PDF that
// covers every module type. The viewer is a stub first on the program's
// PATH that writes down its working folder and its arguments.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/module.h"
#include "tests/app/app_session.h"

using namespace app_test;

namespace {

constexpr const char* TITLE = "Zelvane Virtual Analog";
constexpr auto START_LIMIT = std::chrono::seconds(240);

// Standard output of a command, or "" when it fails.
std::string output_of(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // A non-zero exit status throws away whatever was read, so callers need only test for an empty
    // string to catch both a failed command and one that printed nothing.
    return pclose(p) == 0 ? out : std::string();
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TEST(manual_program_test, f1_opens_the_manual_a_valid_pdf_of_every_module)
{
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
    // The process id keeps runs at the same time in separate folders; a leftover folder under a
    // reused id is cleared first.
    const fs::path home = fs::temp_directory_path() / ("zelvane-manual-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "bin");
    const fs::path record = home / "viewer";
    const fs::path stub = home / "bin" / "xdg-open";
    // The stub writes to a .tmp file and then renames it within the same folder, so the wait
    // below, which tests only that the record exists, cannot meet a half-written one.
    std::ofstream(stub) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                        << record.string() << ".tmp'\nmv '" << record.string() << ".tmp' '" << record.string()
                        << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

    {
        Program p(home, xvfb.name(), resources_dir(), "zelvane.log", {"PATH=" + (home / "bin").string() + ":" + path});
        XClient x(xvfb.name());
        ASSERT_TRUE(x.open());
        int wx = 0, wy = 0;
        const Window w = start_fit_window(p, x, TITLE, START_LIMIT, &wx, &wy);
        ASSERT_NE(w, 0u) << p.log();
        // Waits at most 80 x 250 ms = 20 s. F1 is sent at i = 0, 20, 40 and 60, that is about
        // every 5 s, so one lost key press does not fail the test.
        for (int i = 0; i < 80 && !fs::exists(record); ++i) {
            if (i % 20 == 0)
                x.xdotool("key F1");
            std::this_thread::sleep_for(250ms);
        }
        ASSERT_TRUE(fs::exists(record)) << "F1 started no viewer\n" << p.log();
        EXPECT_TRUE(p.running());
        x.send_delete(w);
        EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
    }

    std::istringstream lines(read_file(record));
    std::string folder, argument, extra;
    // Line one is the stub's pwd and line two its first argument; a third line could only come
    // from a further argument.
    std::getline(lines, folder);
    std::getline(lines, argument);
    EXPECT_FALSE(std::getline(lines, extra)) << "one argument only";
    EXPECT_EQ(fs::canonical(folder), fs::canonical(resources_dir()));
    EXPECT_EQ(argument, "docs/Zelvane_Manual.pdf");

    // The argument is relative, so it is resolved against the folder the viewer was started in, as
    // a real viewer would do.
    const fs::path manual = fs::path(folder) / argument;
    ASSERT_TRUE(fs::is_regular_file(manual)) << manual;
    const std::string info = output_of("pdfinfo " + quoted(manual) + " 2>&1");
    ASSERT_FALSE(info.empty()) << "pdfinfo refuses " << manual;
    int pages = 0;
    const size_t at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info;
    // Skips the 6 characters of "Pages:"; atoi then passes over the padding, so "Pages:   12"
    // gives 12.
    pages = std::atoi(info.c_str() + at + 6);
    EXPECT_GE(pages, 4) << info;
    EXPECT_LE(pages, 30) << "a concise manual\n" << info;

    const std::string text = output_of("pdftotext -layout " + quoted(manual) + " -");
    ASSERT_FALSE(text.empty());
    for (const module_kind_info& k : module_kinds) {
        // A plain "1004" would be found in either variant's name, so the two types are told apart
        // by suffix.
        const std::string code = k.type_code == 10042 ? "1004-P" : k.type_code == 1004 ? "1004-T"
                                                                                         : std::to_string(k.type_code);
        EXPECT_NE(text.find(code), std::string::npos) << "the manual does not describe " << code;
    }
    for (const char* part : {"Escape", "F1", "F9", "MIDI-maps.txt", "Samples/Zelvane.wav", "Patches/", "settings.txt"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // Matches any word containing these lower-case letters, "specific" included.
    EXPECT_EQ(text.find("spec"), std::string::npos);

    // A failed ASSERT returns before this point, so the folder is kept then too.
    if (!::testing::Test::HasFailure())
        fs::remove_all(home);
}

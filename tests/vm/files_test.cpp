// File, directory, working-directory and clock services.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "script/vm/files.h"
#include "script/vm/ports.h"

namespace {

struct temp_dir {
    std::string path;
    temp_dir()
    {
        char pattern[] = "/tmp/zarn-files-XXXXXX";
        path = mkdtemp(pattern);
        char resolved[4096];
        path = realpath(path.c_str(), resolved);
    }
    ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
};

// HOME set for the length of a test.
struct home_as {
    std::string saved;
    bool had;
    explicit home_as(const std::string& home)
    {
        const char* h = std::getenv("HOME");
        had = h != nullptr;
        if (h)
            saved = h;
        setenv("HOME", home.c_str(), 1);
    }
    ~home_as()
    {
        if (had)
            setenv("HOME", saved.c_str(), 1);
        else
            unsetenv("HOME");
    }
};

TEST(Files, FileInfoKindsSizesAndTildes)
{
    temp_dir d;
    d.write("x", "12345");
    mkdir((d.path + "/sub").c_str(), 0755);
    home_as home(d.path);
    struct {
        std::string name;
        int result;
        std::string resolved;
        int64_t kind;
        int64_t size;
    } const cases[] = {
        {d.path + "/x", 0, d.path + "/x", FILE_KIND_FILE, 5},
        {d.path + "/sub/../x", 0, d.path + "/x", FILE_KIND_FILE, 5},
        {d.path + "/sub", 0, d.path + "/sub", FILE_KIND_DIR, 0},
        {"~", 0, d.path, FILE_KIND_DIR, 0},
        {"~/x", 0, d.path + "/x", FILE_KIND_FILE, 5},
        // No such user: read literally, relative to the working directory.
        {"~nosuchuser-zarn/x", -1, "~nosuchuser-zarn/x", 0, 0},
        // A missing file leaves the name exactly as written.
        {"~/missing", -1, "~/missing", 0, 0},
    };
    for (const auto& c : cases) {
        file_info info{};
        info.name = c.name.c_str();
        EXPECT_EQ(get_file_info(&info), c.result) << c.name;
        EXPECT_EQ(std::string(info.full_path), c.resolved) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(info.kind, c.kind) << c.name;
            EXPECT_EQ(info.size, c.size) << c.name;
            EXPECT_GT(info.modified, 0) << c.name;
        }
    }
}

TEST(Files, LongNamesAreCutNeverOverrun)
{
    // A HOME so long that HOME + the rest does not fit the path buffer.
    const std::string long_home(PATH_BUFFER_BYTES - 2, 'h');
    home_as home("/" + long_home);
    file_info info{};
    info.name = "~/abc";
    EXPECT_EQ(get_file_info(&info), -1);
    EXPECT_STREQ(info.full_path, "~/abc");

    // A failing name longer than the buffer comes back cut to it.
    const std::string huge(3 * PATH_BUFFER_BYTES, 'n');
    info.name = huge.c_str();
    EXPECT_EQ(full_path(&info), -1);
    EXPECT_EQ(std::strlen(info.full_path), static_cast<size_t>(PATH_BUFFER_BYTES - 1));
    EXPECT_EQ(get_file_info(&info), -1);
    EXPECT_EQ(std::strlen(info.full_path), static_cast<size_t>(PATH_BUFFER_BYTES - 1));
}

TEST(Files, DirectoryListingSkipsOnlyDotAndDotDotAndMarksFolders)
{
    temp_dir d;
    d.write("a.z", "");
    d.write(".hidden", "");
    d.write("...three", "");
    d.write("..x", "");
    mkdir((d.path + "/folder").c_str(), 0755);
    file_info info{};
    info.name = d.path.c_str();
    ASSERT_EQ(get_file_info(&info), 0);
    ASSERT_EQ(open_dir(&info), 0);
    std::vector<std::string> names;
    EXPECT_EQ(read_dir(&info), 0);
    while (info.dir) {
        names.emplace_back(info.name);
        EXPECT_EQ(read_dir(&info), 0);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"...three", "..x", ".hidden", "a.z", "folder/"}));

    file_info missing{};
    missing.full_path = const_cast<char*>("/nonexistent-zarn-folder");
    EXPECT_EQ(open_dir(&missing), -1);
}

TEST(Files, WholeFileReadsAndWrites)
{
    temp_dir d;
    const std::string file = d.path + "/w.bin";
    const char data[] = "hello\0world";
    EXPECT_EQ(fwrite_file(file.c_str(), data, 11, 1), 1);
    EXPECT_EQ(file_length(file.c_str(), 1), 11);
    char buffer[16] = {};
    EXPECT_EQ(fread_file(buffer, file.c_str(), 1), 1);
    EXPECT_EQ(std::memcmp(buffer, data, 11), 0);
    char first[4] = {};
    EXPECT_EQ(fread_file_length(first, file.c_str(), 0, 3), 1);
    EXPECT_EQ(std::string(first, 3), "hel");
    EXPECT_EQ(fread_file_length(buffer, file.c_str(), 1, 12), 0);  // short read

    const std::string empty = d.write("empty", "");
    EXPECT_EQ(file_length(empty.c_str(), 1), 0);
    EXPECT_EQ(fread_file(buffer, empty.c_str(), 1), 0);
    EXPECT_EQ(fwrite_file(empty.c_str(), data, 0, 1), 0);

    const std::string nowhere = d.path + "/no/such/file";
    EXPECT_EQ(file_length(nowhere.c_str(), 1), -1);
    EXPECT_EQ(fread_file(buffer, nowhere.c_str(), 1), -1);
    EXPECT_EQ(fwrite_file(nowhere.c_str(), data, 5, 1), -1);

    // A device that refuses the bytes: the short write is a failure.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(fwrite_file("/dev/full", data, 11, 1), 0);
    }
}

TEST(Files, DescriptorsAndFileForm)
{
    temp_dir d;
    const std::string file = d.write("f", "abc");
    const int fd = open_file(file.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_pos(fd), 0);
    EXPECT_EQ(close_file(fd), 0);
    EXPECT_EQ(open_file((d.path + "/none").c_str()), -1);

    struct {
        const char* in;
        const char* out;
    } const forms[] = {
        {"D:\\data\\a.z", "/D/data/a.z"},
        {"/usr/x", "/usr/x"},
        {"a\\b", "a/b"},
        {"", ""},
        {"x", "x"},
    };
    for (const auto& f : forms) {
        std::string text = f.in;
        EXPECT_STREQ(to_zarn_file(text.data()), f.out) << f.in;
    }
}

TEST(Files, WorkingDirectoryMustFitItsBuffer)
{
    char start[4096];
    ASSERT_NE(getcwd(start, sizeof start), nullptr);
    temp_dir d;
    ASSERT_EQ(change_dir(d.path.c_str()), 0);
    ASSERT_NE(get_pwd(), nullptr);
    EXPECT_EQ(std::string(get_pwd()), d.path);

    std::string deep = d.path;
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
        mkdir(deep.c_str(), 0755);
    }
    ASSERT_EQ(change_dir(deep.c_str()), 0);
    EXPECT_EQ(get_pwd(), nullptr);
    ASSERT_EQ(change_dir(start), 0);
}

TEST(Files, ClockAndSleep)
{
    time_of_day t{};
    now(&t);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    EXPECT_LE(t.seconds, tv.tv_sec);
    EXPECT_GE(t.seconds, tv.tv_sec - 1);
    EXPECT_GE(t.microseconds, 0);
    EXPECT_LT(t.microseconds, 1000000);
    const sleep_interval ms{0, 1000000};
    EXPECT_EQ(z_sleep(&ms), 0);
}

// The zone and the local day of a moment in a zone with daylight-saving
// rules (Central European: UTC+1, UTC+2 from the last Sunday of March to the
// last Sunday of October). Expected counts from an independent calendar.
struct zone_as {
    std::string saved;
    bool had;
    explicit zone_as(const char* tz)
    {
        const char* old = std::getenv("TZ");
        had = old != nullptr;
        if (had)
            saved = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~zone_as()
    {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

TEST(Files, LocalZoneAndMidnightFollowTheRulesInEffect)
{
    const zone_as zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct row {
        int64_t moment;
        int16_t minutes_west;
        int16_t dst;
        int64_t midnight;
    };
    const row rows[] = {
        // 2026-01-15 22:30 UTC is 23:30 in winter: still the 15th.
        {1768516200, -60, 0, 1768435200},
        // 2026-07-15 22:30 UTC is 00:30 on the 16th in summer.
        {1784154600, -60, 1, 1784160000},
        // 1969-12-31 23:00 UTC is midnight of 1 January 1970 locally.
        {-3600, -60, 0, 0},
        // One second earlier is still 31 December 1969.
        {-3601, -60, 0, -86400},
    };
    for (const row& r : rows) {
        int16_t west = 99;
        int16_t dst = 99;
        local_zone(r.moment, &west, &dst);
        EXPECT_EQ(west, r.minutes_west) << r.moment;
        EXPECT_EQ(dst, r.dst) << r.moment;
        EXPECT_EQ(local_midnight(r.moment), r.midnight) << r.moment;
    }
}

TEST(Files, ReadFileBytesCountsWhatCame)
{
    const temp_dir d;
    const std::string file = d.write("ten", "0123456789");
    char buffer[32] = {};
    EXPECT_EQ(read_file_bytes(buffer, file.c_str(), 1, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Asking for more than the file holds gives what it holds.
    EXPECT_EQ(read_file_bytes(buffer, file.c_str(), 1, 20), 10);
    EXPECT_EQ(read_file_bytes(buffer, (d.path + "/missing").c_str(), 1, 4), -1);
    // A directory opens but cannot be read.
    EXPECT_EQ(read_file_bytes(buffer, d.path.c_str(), 1, 4), -1);
}

// A file-size limit cuts a write short: that is a failure, not a success.
TEST(Files, WriteCutShortBySizeLimitFails)
{
    const temp_dir d;
    const std::string file = d.path + "/limited";
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string data(4000, 'x');
    const int cut = fwrite_file(file.c_str(), data.data(), static_cast<int32_t>(data.size()), 1);
    const int fits = fwrite_file(file.c_str(), data.data(), 500, 1);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(fits, 1);
}

}  // namespace

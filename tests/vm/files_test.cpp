// File, directory, working-directory and clock services.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cerrno>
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

// ---- replacing a file ----

std::string file_text(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in the folder other than the one given (a temporary left behind).
std::vector<std::string> others_in(const std::string& folder, const std::string& name)
{
    file_info info{};
    std::vector<std::string> out;
    info.full_path = const_cast<char*>(folder.c_str());
    if (open_dir(&info) != 0)
        return out;
    for (;;) {
        info.name = nullptr;
        read_dir(&info);
        if (!info.name)
            break;
        if (name != info.name)
            out.push_back(info.name);
    }
    return out;
}

int kill_at_step = 0;
int kill_here(int step)
{
    if (step == kill_at_step)
        _exit(0);  // as a kill would: no clean-up, no close
    return 0;
}

int fail_at_step = 0;
int fail_errno = ENOSPC;
int fail_here(int step) { return step == fail_at_step ? fail_errno : 0; }

struct hook_scope {
    explicit hook_scope(int (*h)(int)) { write_step_hook = h; }
    ~hook_scope() { write_step_hook = nullptr; }
};

// A write stopped for good before each step (the process ends there) leaves
// the old file whole until the rename and the new one whole from it on.
TEST(FilesReplace, StoppedAtEveryStepLeavesOneWholeFile)
{
    const temp_dir d;
    const std::string old_text(100000, 'o');
    std::string new_text(150000, 'n');
    new_text[0] = 'N';
    struct row {
        int step;
        bool new_whole;
    };
    const row rows[] = {
        {WRITE_STEP_CREATE, false}, {WRITE_STEP_WRITE, false},  {WRITE_STEP_WRITE_REST, false},
        {WRITE_STEP_SYNC, false},   {WRITE_STEP_CLOSE, false},  {WRITE_STEP_RENAME, false},
        {WRITE_STEP_SYNC_FOLDER, true}, {0, true},  // 0: never stopped
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.step);
        const std::string file = d.write("setup", old_text);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            kill_at_step = r.step;
            write_step_hook = kill_here;
            fwrite_file(file.c_str(), new_text.data(), static_cast<int32_t>(new_text.size()), 1);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(file_text(file), r.new_whole ? new_text : old_text);
    }
}

// A step that fails (a full disk, an error of the system) leaves the old
// file byte for byte and no temporary behind, and the result says so.
TEST(FilesReplace, FailedStepKeepsTheOldFile)
{
    const temp_dir d;
    const std::string old_text = "old: 1\n";
    const std::string new_text(5000, 'n');
    struct row {
        int step;
        int result;
    };
    const row rows[] = {
        {WRITE_STEP_CREATE, -1}, {WRITE_STEP_WRITE, 0}, {WRITE_STEP_WRITE_REST, 0},
        {WRITE_STEP_SYNC, 0},    {WRITE_STEP_CLOSE, 0}, {WRITE_STEP_RENAME, 0},
    };
    const hook_scope hook(fail_here);
    for (const row& r : rows) {
        SCOPED_TRACE(r.step);
        const std::string file = d.write("settings.txt", old_text);
        fail_at_step = r.step;
        errno = 0;
        EXPECT_EQ(fwrite_file(file.c_str(), new_text.data(), static_cast<int32_t>(new_text.size()), 1), r.result);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(file_text(file), old_text);
        EXPECT_EQ(others_in(d.path, "settings.txt"), std::vector<std::string>{});
    }
    // The folder's flush failing comes after the replacement.
    fail_at_step = WRITE_STEP_SYNC_FOLDER;
    const std::string file = d.path + "/settings.txt";
    EXPECT_EQ(fwrite_file(file.c_str(), new_text.data(), static_cast<int32_t>(new_text.size()), 1), 1);
    EXPECT_EQ(file_text(file), new_text);
}

// A real full disk: a small memory file system that the new text does not
// fit beside the old one.
TEST(FilesReplace, FullDiskKeepsTheOldFile)
{
    const temp_dir d;
    if (mount("tmpfs", d.path.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    struct unmount_at_end {
        std::string path;
        ~unmount_at_end() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{d.path};
    const std::string old_text(40000, 'o');
    const std::string file = d.write("setup", old_text);
    ASSERT_EQ(file_text(file), old_text);
    const std::string new_text(50000, 'n');
    EXPECT_EQ(fwrite_file(file.c_str(), new_text.data(), static_cast<int32_t>(new_text.size()), 1), 0);
    EXPECT_EQ(file_text(file), old_text);
    EXPECT_EQ(others_in(d.path, "setup"), std::vector<std::string>{});
    // A text that fits replaces it.
    const std::string small(10000, 's');
    EXPECT_EQ(fwrite_file(file.c_str(), small.data(), static_cast<int32_t>(small.size()), 1), 1);
    EXPECT_EQ(file_text(file), small);
}

// A link stays a link to the replaced file; permission bits are kept; a
// new file gets the usual ones.
TEST(FilesReplace, LinksAndPermissionsKept)
{
    const temp_dir d;
    const std::string real = d.write("real", "old");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    const std::string link = d.path + "/link";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(fwrite_file(link.c_str(), "new", 3, 1), 1);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(file_text(real), "new");
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const mode_t mask = umask(022);
    const std::string fresh = d.path + "/fresh";
    EXPECT_EQ(fwrite_file(fresh.c_str(), "x", 1, 1), 1);
    umask(mask);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A FIFO in a file's place is refused at once, read or written, instead of
// waiting for a peer that never comes.
TEST(FilesReplace, FifoRefusedAtOnce)
{
    const temp_dir d;
    const std::string fifo = d.path + "/setup";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    alarm(20);  // a hang fails the test instead of holding the run
    char buffer[8];
    EXPECT_EQ(file_length(fifo.c_str(), 1), -1);
    EXPECT_EQ(fread_file(buffer, fifo.c_str(), 1), -1);
    EXPECT_EQ(fread_file_length(buffer, fifo.c_str(), 1, 4), -1);
    EXPECT_EQ(read_file_bytes(buffer, fifo.c_str(), 1, 4), -1);
    EXPECT_EQ(fwrite_file(fifo.c_str(), "abc", 3, 1), -1);
    alarm(0);
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace

// File, directory, working-directory, clock and sleep services over POSIX.
#include "script/vm/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

char resolved_name[PATH_BUFFER_BYTES];
char path_buf[PATH_BUFFER_BYTES];
char dir[PWD_BUFFER_BYTES];

// Copy text into a buffer of `size` bytes, cut to fit; true when it fitted.
bool bounded_copy(char* out, size_t size, const char* text)
{
    const size_t n = std::strlen(text);
    const size_t kept = n < size ? n : size - 1;
    std::memcpy(out, text, kept);
    out[kept] = 0;
    return n < size;
}

// head followed by tail into path_buf; false when it does not fit.
bool join_into_path_buf(const char* head, const char* tail)
{
    const size_t a = std::strlen(head);
    const size_t b = std::strlen(tail);
    if (a + b >= sizeof path_buf)
        return false;
    std::memcpy(path_buf, head, a);
    std::memcpy(path_buf + a, tail, b + 1);
    return true;
}

// The path with a leading "~" expanded into path_buf, or the name itself.
// Null when the expansion does not fit.
const char* expand_home(const char* name)
{
    if (name[0] != '~')
        return name;
    if (name[1] == 0 || name[1] == '/') {
        const char* home = std::getenv("HOME");
        if (!home)
            return name;
        return join_into_path_buf(home, name + 1) ? path_buf : nullptr;
    }
    const char* slash = std::strchr(name, '/');
    const size_t user_length = slash ? static_cast<size_t>(slash - name - 1) : std::strlen(name + 1);
    const std::string user(name + 1, user_length);
    const passwd* entry = getpwnam(user.c_str());
    if (!entry || !entry->pw_dir)
        return name;
    return join_into_path_buf(entry->pw_dir, slash ? slash : "") ? path_buf : nullptr;
}

// Resolve `path` into resolved_name; on failure put `given` there instead.
int resolve(const char* path, const char* given)
{
    static_assert(PATH_MAX <= PATH_BUFFER_BYTES, "realpath writes up to PATH_MAX bytes");
    if (path && realpath(path, resolved_name))
        return 0;
    bounded_copy(resolved_name, sizeof resolved_name, given);
    return -1;
}

FILE* open_for_reading(const char* path, int binary) { return std::fopen(path, binary ? "rb" : "r"); }

// Read n bytes from the start of an open file: 1 when all came, else 0.
int read_block(FILE* f, char* buffer, int64_t n)
{
    if (n <= 0 || n > INT32_MAX)
        return 0;
    return std::fread(buffer, static_cast<size_t>(n), 1, f) == 1 ? 1 : 0;
}

}  // namespace

int get_file_info(file_info* info)
{
    info->full_path = resolved_name;
    const char* path = expand_home(info->name);
    if (resolve(path, info->name) != 0)
        return -1;
    struct stat st;
    if (stat(resolved_name, &st) != 0)
        return -1;
    if (S_ISDIR(st.st_mode)) {
        info->kind = FILE_KIND_DIR;
        info->size = 0;
    } else {
        info->kind = FILE_KIND_FILE;
        info->size = static_cast<int64_t>(st.st_size);
    }
    info->modified = static_cast<int64_t>(st.st_mtime);
    return 0;
}

int full_path(file_info* info)
{
    info->full_path = resolved_name;
    return resolve(info->name, info->name);
}

int open_dir(file_info* info)
{
    DIR* d = opendir(info->full_path);
    if (!d)
        return -1;
    info->dir = d;
    return 0;
}

int read_dir(file_info* info)
{
    DIR* d = static_cast<DIR*>(info->dir);
    if (!d)
        return 0;
    for (;;) {
        const dirent* e = readdir(d);
        if (!e) {
            closedir(d);
            info->dir = nullptr;
            return 0;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            // Some file systems do not report the type in the entry.
            struct stat st;
            is_dir = fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        bounded_copy(path_buf, PATH_BUFFER_BYTES - 1, e->d_name);  // at most 4094 bytes, room for "/"
        if (is_dir)
            std::strcat(path_buf, "/");
        info->name = path_buf;
        return 0;
    }
}

int open_file(const char* path) { return open(path, O_RDONLY); }

int close_file(int descriptor) { return close(descriptor); }

int64_t file_pos(int descriptor) { return static_cast<int64_t>(lseek(descriptor, 0, SEEK_CUR)); }

int64_t file_length(const char* path, int binary)
{
    FILE* f = open_for_reading(path, binary);
    if (!f)
        return -1;
    int64_t n = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        n = static_cast<int64_t>(std::ftell(f));
    std::fclose(f);
    return n;
}

int fread_file(char* buffer, const char* path, int binary)
{
    FILE* f = open_for_reading(path, binary);
    if (!f)
        return -1;
    int result = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const int64_t n = static_cast<int64_t>(std::ftell(f));
        std::rewind(f);
        result = read_block(f, buffer, n);
    }
    std::fclose(f);
    return result;
}

int fread_file_length(char* buffer, const char* path, int binary, int64_t n)
{
    FILE* f = open_for_reading(path, binary);
    if (!f)
        return -1;
    const int result = read_block(f, buffer, n);
    std::fclose(f);
    return result;
}

int fwrite_file(const char* path, const char* data, int32_t length, int binary)
{
    FILE* f = std::fopen(path, binary ? "wb" : "w");
    if (!f)
        return -1;
    const bool written = length > 0 && std::fwrite(data, static_cast<size_t>(length), 1, f) == 1;
    // Buffered bytes reach the disk at the close: a failure there is a short write too.
    const bool closed = std::fclose(f) == 0;
    return written && closed ? 1 : 0;
}

char* to_zarn_file(char* text)
{
    if (text[0] != 0 && text[1] == ':') {
        text[1] = text[0];
        text[0] = '/';
    }
    for (char* p = text; *p; p++)
        if (*p == '\\')
            *p = '/';
    return text;
}

const char* get_pwd() { return getcwd(dir, sizeof dir) ? dir : nullptr; }

int change_dir(const char* path) { return chdir(path); }

int z_sleep(const sleep_interval* interval)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(interval->seconds);
    t.tv_nsec = static_cast<long>(interval->nanoseconds);
    return nanosleep(&t, nullptr);
}

// The zone of a moment as local-time conversion sees it: minutes west of
// Greenwich without daylight saving, and whether daylight saving is in effect.
void local_zone(int64_t seconds, int16_t* minutes_west, int16_t* dst)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local{};
    if (!localtime_r(&t, &local)) {
        *minutes_west = 0;
        *dst = 0;
        return;
    }
    const int64_t in_effect = local.tm_isdst > 0 ? 1 : 0;
    *dst = static_cast<int16_t>(in_effect);
    *minutes_west = static_cast<int16_t>(-(static_cast<int64_t>(local.tm_gmtoff) - 3600 * in_effect) / 60);
}

void now(time_of_day* out)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    out->seconds = static_cast<int64_t>(tv.tv_sec);
    out->microseconds = static_cast<int32_t>(tv.tv_usec);
    local_zone(out->seconds, &out->minutes_west, &out->dst);
}

void monotonic_now(int64_t* seconds, int32_t* microseconds)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    *seconds = static_cast<int64_t>(t.tv_sec);
    *microseconds = static_cast<int32_t>(t.tv_nsec / 1000);
}

int64_t read_file_bytes(char* buffer, const char* path, int binary, int64_t n)
{
    FILE* f = open_for_reading(path, binary);
    if (!f)
        return -1;
    int64_t got = 0;
    while (got < n) {
        const size_t want = static_cast<size_t>(n - got > (1 << 20) ? (1 << 20) : n - got);
        const size_t r = std::fread(buffer + got, 1, want, f);
        got += static_cast<int64_t>(r);
        if (r < want)
            break;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? -1 : got;
}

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

int (*write_step_hook)(int step) = nullptr;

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

// A regular file opened for reading, or null. Anything else (a FIFO, a
// socket, a device) is refused at once: the descriptor is opened without
// waiting for a writer and checked before a byte is read, so a FIFO in a
// file's place can never hold the caller.
FILE* open_for_reading(const char* path, int)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

// Whether the step may run: the hook's errno value stops it as a failure of
// the system would.
bool step_allowed(int step)
{
    if (!write_step_hook)
        return true;
    const int e = write_step_hook(step);
    if (e == 0)
        return true;
    errno = e;
    return false;
}

bool write_all(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Writes into something that is not a regular file (a device such as
// /dev/null): there is nothing to replace. A FIFO without a reader is
// refused at once rather than waited on.
int write_in_place(const char* path, const char* data, int32_t length)
{
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool written = length > 0 && write_all(fd, data, static_cast<size_t>(length));
    const bool closed = close(fd) == 0;
    return written && closed ? 1 : 0;
}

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

int replace_file(const char* path, const char* data, size_t length)
{
    // The file that is replaced: a link's target, so the link stays a link.
    std::string target = path;
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        return write_in_place(path, data, length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length));
    }
    struct stat link_st;
    if (exists && lstat(path, &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved))
            target = resolved;
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    // A hidden name beside the file, unique to this process and call.
    static unsigned counter = 0;
    std::string temp;
    int fd = -1;
    if (!step_allowed(WRITE_STEP_CREATE))
        return -1;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        temp = folder + "/." + base + "." + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    int error = 0;
    auto fail = [&](bool open_fd) {
        error = errno;
        if (open_fd)
            close(fd);
        unlink(temp.c_str());
        errno = error;
        return 0;
    };
    if (exists && fchmod(fd, st.st_mode & 07777) != 0)
        return fail(true);
    const size_t half = length / 2;
    if (!step_allowed(WRITE_STEP_WRITE) || !write_all(fd, data, half))
        return fail(true);
    if (!step_allowed(WRITE_STEP_WRITE_REST) || !write_all(fd, data + half, length - half))
        return fail(true);
    if (!step_allowed(WRITE_STEP_SYNC) || fsync(fd) != 0)
        return fail(true);
    if (!step_allowed(WRITE_STEP_CLOSE)) {
        return fail(true);
    }
    if (close(fd) != 0)
        return fail(false);
    if (!step_allowed(WRITE_STEP_RENAME) || rename(temp.c_str(), target.c_str()) != 0)
        return fail(false);
    // The rename itself reaches the disk with the folder. A file system that
    // cannot sync a folder has replaced the file all the same.
    if (step_allowed(WRITE_STEP_SYNC_FOLDER)) {
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    return 1;
}

int fwrite_file(const char* path, const char* data, int32_t length, int)
{
    const int r = replace_file(path, data, length > 0 ? static_cast<size_t>(length) : 0);
    return r == 1 && length <= 0 ? 0 : r;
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

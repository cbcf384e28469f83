// The interpreter's operating-system services: file status and paths,
// directory listing, whole-file reads and writes, the working directory, the
// clock and sleep.
//
// They take and return plain values, never the interpreter state, and
// report failure by their result (-1, 0 for a short transfer, null); nothing
// is printed and no error is raised here. Paths, directory entry names and
// the working directory come back in buffers owned by this file that the
// next call overwrites: a caller copies what it keeps. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int PATH_BUFFER_BYTES = 4096;  // resolved paths and entry names
inline constexpr int PWD_BUFFER_BYTES = 255;    // the working directory, NUL included

// The record shared by get_file_info, full_path, open_dir and read_dir.
struct file_info {
    const char* name;   // input path; read_dir's next entry name
    char* full_path;    // the resolved path (points into this file's buffer)
    void* dir;          // directory stream while a listing runs, else null
    int64_t size;       // bytes; 0 for a directory
    int64_t modified;   // seconds since 1970-01-01 UTC
    int64_t kind;       // FILE_KIND_FILE or FILE_KIND_DIR
};

inline constexpr int64_t FILE_KIND_FILE = 1;  // anything that is not a directory
inline constexpr int64_t FILE_KIND_DIR = 2;

// The time of day as the clock reports it, 16 bytes: fits a cell's payload.
struct time_of_day {
    int64_t seconds;       // since 1970-01-01 UTC
    int32_t microseconds;
    int16_t minutes_west;  // of Greenwich
    int16_t dst;           // daylight-saving type
};
static_assert(sizeof(time_of_day) == 16);

struct sleep_interval {
    int64_t seconds;
    int64_t nanoseconds;
};

// Expand a leading "~" ("~" or "~/..." from HOME, "~user..." from the
// password database), resolve to an absolute path without links and read the
// status. 0, or -1 when the path cannot be resolved (the path buffer then
// holds the name as given) or its status cannot be read. A name whose
// expansion does not fit the path buffer fails the same way.
int get_file_info(file_info* info);

// Resolve the name (no "~" expansion) into the path buffer: 0, or -1 with a
// copy of the name there (cut to the buffer when longer).
int full_path(file_info* info);

// Open the directory named by full_path for listing: 0, or -1.
int open_dir(file_info* info);

// The next entry into name, skipping "." and ".." (a name such as "..x" is listed),
// with "/" appended for a directory; at the end the stream is closed and dir
// cleared. Always 0.
int read_dir(file_info* info);

int open_file(const char* path);   // read-only descriptor, or -1
int close_file(int descriptor);    // 0, or -1
int64_t file_pos(int descriptor);  // current offset, or -1

// The file's length in bytes, or -1 when it cannot be opened.
int64_t file_length(const char* path, int binary);

// Read the whole file into the buffer, which must hold its size: 1, 0 on a
// short read (an empty file included), -1 when it cannot be opened.
int fread_file(char* buffer, const char* path, int binary);

// Read the first n bytes: 1, 0 on a short read, -1 when it cannot be opened.
int fread_file_length(char* buffer, const char* path, int binary, int64_t n);

// Replace the file's content with length bytes, so that whatever stops the
// program or the system on the way, the file is either the old one whole or
// the new one whole: the bytes go into a new hidden file beside it
// (".NAME.PID-N.tmp"), which is flushed to the disk, closed and renamed over
// the file, and the folder is flushed. A link is followed and its target
// replaced; an existing file keeps its permission bits. On any failure the
// hidden file is removed and the old file is untouched. Something that is
// not a regular file (a device) is written in place, and a FIFO without a
// reader is refused at once. 1 when all was written, 0 when a step failed
// (errno tells why), -1 when nothing could be created (no such folder, no
// right to write there).
int replace_file(const char* path, const char* data, size_t length);

// replace_file, with the language's results: 1 when all were written, 0
// otherwise (length 0 included, though the file is then emptied), -1 when
// it cannot be opened. The path is used as given.
int fwrite_file(const char* path, const char* data, int32_t length, int binary);

// The steps of replace_file, in order, for write_step_hook.
enum : int {
    WRITE_STEP_CREATE = 1,       // create the hidden file
    WRITE_STEP_WRITE = 2,        // the first half of the bytes
    WRITE_STEP_WRITE_REST = 3,   // the rest
    WRITE_STEP_SYNC = 4,         // flush it to the disk
    WRITE_STEP_CLOSE = 5,
    WRITE_STEP_RENAME = 6,       // over the old file
    WRITE_STEP_SYNC_FOLDER = 7,  // flush the folder
};
// Tests only: called before each step; a non-zero result is taken as the
// errno of that step failing (ENOSPC for a full disk). Null in the program.
extern int (*write_step_hook)(int step);

// Turn an operating-system path into the language's file form in place: a
// drive form "C:..." starts "/C...", and every "\" becomes "/".
char* to_zarn_file(char* text);

// The working directory in this file's 255-byte buffer, or null when it
// does not fit.
const char* get_pwd();

int change_dir(const char* path);  // 0, or -1

// Sleep for the interval: 0, or -1 when interrupted.
int z_sleep(const sleep_interval* interval);

// The current time of day and the local zone at that moment (as
// local_zone gives it).
void now(time_of_day* out);

// A clock that only moves forward, at one second a second, whatever is done
// to the time of day or the zone (seconds and microseconds since some fixed
// moment): for measuring how long something takes, never for showing.
void monotonic_now(int64_t* seconds, int32_t* microseconds);

// The zone that local-time conversion applies at the moment: minutes west of
// Greenwich of standard time, and 1 when daylight saving is in effect, so
// that local seconds = seconds - 60 x minutes west + 3600 x dst.
void local_zone(int64_t seconds, int16_t* minutes_west, int16_t* dst);

// Read up to n bytes from the start of the file: the count read (short at
// the end of the file), or -1 when it cannot be opened or a read fails.
int64_t read_file_bytes(char* buffer, const char* path, int binary, int64_t n);

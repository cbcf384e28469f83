// What the code run while a captured_output exists writes to a file
// descriptor (standard output by default, where trace and print write),
// kept in a file and read back as a string.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class captured_output {
public:
    explicit captured_output(int fd = 1) : fd_(fd)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_ = dup(fd_);
        std::snprintf(path_, sizeof path_, "/tmp/zelvane-output-XXXXXX");
        file_ = mkstemp(path_);
        dup2(file_, fd_);
    }
    ~captured_output()
    {
        restore();
        close(file_);
        unlink(path_);
    }
    captured_output(const captured_output&) = delete;
    captured_output& operator=(const captured_output&) = delete;

    std::string text()
    {
        restore();
        std::string out;
        if (FILE* f = std::fopen(path_, "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    int fd_;
    int saved_ = -1;
    int file_ = -1;
    char path_[64];
};


// JACK keeps its sockets, shared memory and a metadata database in /dev/shm,
// shared by every server and client of the same user: parallel test programs
// (and anyone else's JACK on the machine) would meet there. A JACK test
// program includes this once: before any thread starts it moves into a mount
// namespace of its own with a fresh /dev/shm, which the server it starts
// inherits. Where that is not permitted the shared /dev/shm is used.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cstdio>

namespace iotest {

inline bool use_private_shm()
{
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("zelvane-shm", "/dev/shm", "tmpfs", 0, "size=256m,mode=1777") == 0;
}

// Runs before main, while the program has one thread.
inline const bool private_shm = [] {
    const bool ok = use_private_shm();
    if (!ok)
        std::fprintf(stderr, "(JACK tests share the system's /dev/shm)\n");
    return ok;
}();

}  // namespace iotest

// Ends a server process a test started and reaps it, without hanging the
// test when the server does not go: SIGTERM, and again if it has not
// ended within `grace_ms` (Xvfb has been seen to miss the first one, sent
// as the program it served closed, and wait on), then SIGKILL.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

inline void end_child(pid_t pid, int grace_ms = 5000)
{
    if (pid <= 0)
        return;
    int status = 0;
    const int signals[] = {SIGTERM, SIGTERM, SIGKILL};
    for (const int sig : signals) {
        kill(pid, sig);
        for (int waited = 0; waited < grace_ms; waited += 10) {
            if (waitpid(pid, &status, WNOHANG) != 0)
                return;
            usleep(10000);
        }
    }
    waitpid(pid, &status, 0);
}

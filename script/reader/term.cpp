// The console's terminal mode, key input and formatter.
#include "script/reader/term.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/core/print.h"

namespace {

// What set_raw found. Read by the signal handlers, so plain data only.
struct termios saved_attributes;
int saved_flags = 0;
// Set just before the terminal goes raw and cleared just after it is put back, so a handler that
// sees 0 can leave the terminal alone. The type makes reads and writes whole even when a signal
// interrupts them.
volatile sig_atomic_t raw_active = 0;
struct termios raw_attributes;

// Bytes check_esc read that were not Esc, oldest first.
std::string typeahead;

constexpr int restoring_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// One slot for each entry of restoring_signals, at the same index; set_raw fills them and
// reset_raw reinstalls from them.
struct sigaction previous_actions[sizeof restoring_signals / sizeof restoring_signals[0]];
struct sigaction previous_stop, previous_continue;

// Only async-signal-safe calls from here on down to the handlers.
void restore_terminal()
{
    // TCSANOW applies the attributes at once, without waiting for pending output, so a handler
    // cannot hang on a stalled terminal.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_attributes);
    fcntl(STDIN_FILENO, F_SETFL, saved_flags);
}

void on_termination(int signal_number)
{
    if (raw_active)
        restore_terminal();
    raw_active = 0;
    // End the way the signal would have ended us.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(signal_number, &plain, nullptr);
    // The signal is blocked while its own handler runs, so this one stays pending and takes its
    // default action when the handler returns.
    raise(signal_number);
}

void on_stop(int)
{
    // The interrupted code may be about to inspect errno, as read_input_byte does after poll, so
    // the handler must leave it unchanged.
    const int errno_saved = errno;
    const bool was_raw = raw_active;
    if (was_raw)
        restore_terminal();
    struct sigaction plain {}, ours {};
    plain.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &plain, &ours);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    // SIGTSTP is blocked inside its own handler. Without unblocking it, raise would only leave the
    // signal pending, and the raw mode below would be set before the stop instead of after the
    // continue.
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // Continued: back to the console's mode.
    sigaction(SIGTSTP, &ours, nullptr);
    if (was_raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &raw_attributes);
    errno = errno_saved;
}

void on_continue(int)
{
    // Continued after a stop that did not pass through on_stop (SIGSTOP).
    const int errno_saved = errno;
    if (raw_active)
        tcsetattr(STDIN_FILENO, TCSANOW, &raw_attributes);
    errno = errno_saved;
}

void install(int signal_number, void (*handler)(int), struct sigaction* previous)
{
    struct sigaction a {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    // Interrupted reads and writes resume by themselves. Poll can still fail with EINTR, which
    // read_input_byte reports as nothing waiting.
    a.sa_flags = SA_RESTART;
    sigaction(signal_number, &a, previous);
}

bool exit_hook_installed = false;

}  // namespace

bool set_raw()
{
    if (raw_active || !isatty(STDIN_FILENO))
        return false;
    if (tcgetattr(STDIN_FILENO, &saved_attributes) != 0)
        return false;
    saved_flags = fcntl(STDIN_FILENO, F_GETFL);
    raw_attributes = saved_attributes;
    raw_attributes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw_attributes.c_lflag |= ECHONL;
    // A read returns as soon as one byte is there, with no timer between bytes.
    raw_attributes.c_cc[VMIN] = 1;
    raw_attributes.c_cc[VTIME] = 0;
    for (size_t i = 0; i < sizeof restoring_signals / sizeof restoring_signals[0]; i++)
        install(restoring_signals[i], on_termination, &previous_actions[i]);
    install(SIGTSTP, on_stop, &previous_stop);
    install(SIGCONT, on_continue, &previous_continue);
    // set_raw can run again after reset_raw, but the exit hook needs registering only once.
    if (!exit_hook_installed) {
        std::atexit(reset_raw);
        exit_hook_installed = true;
    }
    // Set before the mode changes: a signal arriving between the two lines then restores
    // attributes that are still in force, which does no harm. The other order could end the
    // process with the terminal left raw.
    raw_active = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw_attributes);
    return true;
}

void reset_raw()
{
    if (!raw_active)
        return;
    std::fflush(stdout);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_attributes);
    fcntl(STDIN_FILENO, F_SETFL, saved_flags);
    // Cleared only after the restore, so a termination signal in between still puts the terminal
    // back.
    raw_active = 0;
    for (size_t i = 0; i < sizeof restoring_signals / sizeof restoring_signals[0]; i++)
        sigaction(restoring_signals[i], &previous_actions[i], nullptr);
    sigaction(SIGTSTP, &previous_stop, nullptr);
    sigaction(SIGCONT, &previous_continue, nullptr);
}

int read_input_byte()
{
    if (!typeahead.empty()) {
        const unsigned char c = static_cast<unsigned char>(typeahead.front());
        typeahead.erase(0, 1);
        return c;
    }
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready == 0)
        return INPUT_NONE;
    if (ready < 0)
        return errno == EINTR || errno == EAGAIN ? INPUT_NONE : INPUT_END;
    if (p.revents & POLLNVAL)
        return INPUT_END;  // standard input is closed
    unsigned char c;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1)
        return c;
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return INPUT_NONE;
    return INPUT_END;  // end of file, or a terminal that hung up (EIO)
}

// Reads at most one byte per call. Other bytes join the back of typeahead while read_input_byte
// takes from the front, which keeps the typing order.
bool check_esc()
{
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLNVAL))
        return false;
    unsigned char c;
    if (read(STDIN_FILENO, &c, 1) != 1)
        return false;
    if (c == 27)
        return true;
    typeahead.push_back(static_cast<char>(c));
    return false;
}

void drop_typeahead() { typeahead.clear(); }

void z_printf(const char* format, std::initializer_list<int64_t> args)
{
    const int64_t* next = args.begin();
    for (const char* f = format; *f; f++) {
        last_char = static_cast<unsigned char>(*f);
        if (*f != '%') {
            std::fputc(*f, stdout);
            continue;
        }
        if (f[1] == 0) {
            std::fputc('%', stdout);
            return;
        }
        if (f[1] == 'd' || f[1] == 'c') {
            // A conversion with no argument left prints 0. "%c" with 65 prints 65, not A.
            const long long v = next != args.end() ? *next++ : 0;
            std::fprintf(stdout, "%lld", v);
        } else {
            std::fputc('%', stdout);
            std::fputc(f[1], stdout);
        }
        // Steps over the conversion letter; the loop's own increment has yet to step over the
        // percent sign's successor position.
        f++;
    }
}

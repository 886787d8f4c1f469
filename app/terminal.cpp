// SPDX-License-Identifier: MIT
#include "app/terminal.hpp"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "app/fd_io.hpp"

// The signal handlers share this state with the program: changed is set
// before the settings are changed and cleared once they are back, so that
// a handler that comes in between does too much (puts back settings that
// are as they were), never too little.

namespace {

int terminal_fd = -1;
int prompt_fd = -1;  // the terminal, or standard error once the terminal refused a write
termios found{};
termios hidden{};
volatile sig_atomic_t hiding = 0;   // the echo is to be off
volatile sig_atomic_t changed = 0;  // the settings may differ from found
const char* volatile awaited = nullptr;

// A prompt that cannot be written leaves errno as it was, which may be a
// failed read's, for its message.
void write_prompt(const char* text) {
    const int saved_errno = errno;
    const size_t length = strlen(text);
    if (!write_all(prompt_fd, text, length) && errno == EBADF && prompt_fd != STDERR_FILENO) {
        prompt_fd = STDERR_FILENO;
        write_all(prompt_fd, text, length);
    }
    errno = saved_errno;
}

// Whether the run may set the terminal: it is in the terminal's foreground
// process group, or the terminal is not its controlling one (ENOTTY), which
// no job control then shares.
bool in_foreground() {
    const pid_t group = tcgetpgrp(terminal_fd);
    return group < 0 || group == getpgrp();
}

void put_back() {
    tcsetattr(terminal_fd, TCSANOW, &found);
    changed = 0;
}

void take_over() {
    changed = 1;
    tcsetattr(terminal_fd, TCSANOW, &hidden);
}

// A stop with the settings put back, as the shell expects to find them;
// from the background (after bg), whose terminal is another's, the run
// leaves them alone until its read stops it again (SIGTTIN).
void stop_restored(int signal_number) {
    const int saved_errno = errno;
    if (changed != 0 && in_foreground()) put_back();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    struct sigaction ours {};
    sigaction(signal_number, &action, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    // Held until the unblock, which stops the run there; the continue
    // returns from it.
    kill(getpid(), signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(signal_number, &ours, nullptr);
    if (hiding != 0 && in_foreground()) {
        take_over();
        // Ctrl-Z made the terminal discard what was typed of the line: the
        // prompt asks again.
        const char* const prompt = awaited;
        if (prompt != nullptr) write_prompt(prompt);
    }
    errno = saved_errno;
}

void end_restored(int signal_number) {
    restore_terminal();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    kill(getpid(), signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Should the signal not end the run, the status says which one came.
    _exit(128 + signal_number);
}

}  // namespace

bool find_terminal(int fd) {
    if (tcgetattr(fd, &found) != 0) return false;
    terminal_fd = fd;
    prompt_fd = fd;
    return true;
}

bool hide_typing(EndSignals end_signals) {
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = stop_restored;
    sigaction(SIGTSTP, &action, nullptr);
    sigaction(SIGTTIN, &action, nullptr);
    if (end_signals == EndSignals::default_action) {
        action.sa_handler = end_restored;
        sigaction(SIGHUP, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    hidden = found;
    hidden.c_lflag = (found.c_lflag & ~static_cast<tcflag_t>(ECHO)) | ECHONL;
    hiding = 1;
    changed = 1;
    if (tcsetattr(terminal_fd, TCSANOW, &hidden) == 0) return true;
    const int error = errno;
    hiding = 0;
    changed = 0;
    errno = error;
    return false;
}

void ask(const char* prompt) {
    awaited = prompt;
    write_prompt(prompt);
}

void answered(bool line_fed) {
    awaited = nullptr;
    if (!line_fed) write_prompt("\n");
}

void restore_terminal() {
    const int saved_errno = errno;
    hiding = 0;
    if (awaited != nullptr) answered(false);
    if (changed != 0) put_back();
    errno = saved_errno;
}

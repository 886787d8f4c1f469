// SPDX-License-Identifier: MIT
#include "pwrecord-write/stop_signals.hpp"

#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "app/terminal.hpp"

namespace {

const char* stopped_dir = "";

// Only calls that are safe in a signal handler: nothing is left to remove
// before the signals are held.
void stop_now(int) {
    static constexpr char prefix[] = "pwrecord-write ";
    static constexpr char suffix[] = ": stopped by a signal; no password file written\n";
    restore_terminal();
    iovec parts[3] = {
        {const_cast<char*>(prefix), sizeof prefix - 1},
        {const_cast<char*>(stopped_dir), strlen(stopped_dir)},
        {const_cast<char*>(suffix), sizeof suffix - 1},
    };
    // Nothing more can be done should the message not go out.
    if (writev(STDERR_FILENO, parts, 3) < 0) _exit(1);
    _exit(1);
}

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void stop_on_signals(const char* dir_name) {
    stopped_dir = dir_name;
    struct sigaction action {};
    action.sa_handler = stop_now;
    sigfillset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void hold_stop_signals() {
    const sigset_t signals = stop_signals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

bool stop_signal_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) return false;
    return sigismember(&pending, SIGHUP) == 1 || sigismember(&pending, SIGINT) == 1 ||
           sigismember(&pending, SIGTERM) == 1;
}

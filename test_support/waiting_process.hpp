// SPDX-License-Identifier: MIT
// A program started on a pipe that it waits on: its first line read, the
// pipe kept open, so that the test can look at the running process.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

// A program started on a pipe whose first line it has read; the pipe stays
// open, so it waits for the second.
class WaitingProcess {
public:
    // as_user: the user to run as (or -1 for the test's own); directory:
    // its working directory; core_files: RLIMIT_CORE unlimited in it.
    // Throws when the program cannot be started or never waits.
    WaitingProcess(const std::vector<std::string>& command, const std::string& first_line, uid_t as_user,
                   const std::string& directory, bool core_files);
    ~WaitingProcess();
    WaitingProcess(const WaitingProcess&) = delete;
    WaitingProcess& operator=(const WaitingProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits for it to end; returns its wait status.
    int wait_status();

private:
    // The state letter of /proc/PID/stat: S while it sleeps in a read.
    char state() const;

    pid_t pid_ = -1;
    int writer_ = -1;
};

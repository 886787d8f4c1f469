// SPDX-License-Identifier: MIT
#include "test_support/waiting_process.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "test_support/child_process.hpp"
#include "test_support/files.hpp"

// Starts a program on a pipe and returns only when it has consumed its first line and is blocked
// waiting for more. The constructor writes that line, then polls the pipe's fill level and the
// state letter in /proc until both agree. It keeps the writing end, so the program sees no end of
// input while the object lives. Destruction kills and reaps a child that wait_status() has not
// already collected.
WaitingProcess::WaitingProcess(const std::vector<std::string>& command, const std::string& first_line, uid_t as_user,
                               const std::string& directory, bool core_files) {
    int input[2];
    if (pipe(input) != 0) throw std::runtime_error("pipe failed");
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) throw std::runtime_error("cannot open /dev/null");
    ChildSetup setup;
    setup.standard_input = input[0];
    setup.standard_output = null;
    setup.close_in_child = {input[1]};
    const char* const working_directory = directory.c_str();
    setup.before_exec = [as_user, core_files, working_directory] {
        // The group goes first: once setuid has given up root, setgid would be refused. The one
        // number serves as both ids.
        if (as_user != static_cast<uid_t>(-1) && (setgid(as_user) != 0 || setuid(as_user) != 0)) return false;
        if (core_files) {
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            setrlimit(RLIMIT_CORE, &unlimited);
        }
        return chdir(working_directory) == 0;
    };
    pid_ = start_child(command, setup);
    close(null);
    write_whole(input[1], first_line);
    // Waits until the line has been read and the process sleeps in the
    // next read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // Starts at -1 so that a failed ioctl cannot pass for an empty pipe.
        int pending = -1;
        ioctl(input[0], FIONREAD, &pending);
        // Neither test is enough alone: a process may sleep before it reads, or have emptied the
        // pipe and still be running.
        if (pending == 0 && state() == 'S') break;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the program never waited");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(input[0]);
    writer_ = input[1];
}

WaitingProcess::~WaitingProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait_status();
    }
    close(writer_);
}

int WaitingProcess::wait_status() {
    const int status = wait_for_child(pid_);
    // Marks the child as reaped, so the destructor does not signal a pid the system may have
    // reused.
    pid_ = -1;
    return status;
}

char WaitingProcess::state() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    // The name in parentheses may itself hold spaces or parentheses, so the last one counts: in
    // "42 (a) b) S 1" the state is two characters after it.
    const std::size_t after_name = stat.rfind(')');
    return after_name == std::string::npos || after_name + 2 >= stat.size() ? '?' : stat[after_name + 2];
}

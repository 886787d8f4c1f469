// SPDX-License-Identifier: MIT
#include "test_support/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

// Forks and execs a command with rearranged standard descriptors, then reaps it in one of two
// ways. start_child builds the argument vector before fork, because allocating memory is not
// async-signal-safe. The pid it returns goes to wait_for_child, which blocks, or to wait_until,
// which polls against a deadline. Either yields a wait status that exit_code turns into one
// number.
std::vector<char*> exec_arguments(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

pid_t start_child(const std::vector<std::string>& command, const ChildSetup& setup) {
    std::vector<std::string> words = command;
    const std::vector<char*> argv = exec_arguments(words);
    const int sources[] = {setup.standard_input, setup.standard_output, setup.standard_error};
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child > 0) return child;

    // Only async-signal-safe calls from here to exec.
    for (int standard_fd = STDIN_FILENO; standard_fd <= STDERR_FILENO; ++standard_fd) {
        const int source = sources[standard_fd];
        if (source == closed_descriptor)
            close(standard_fd);
        else if (source != inherited_descriptor && source != standard_fd)
            dup2(source, standard_fd);
    }
    // A second pass, because one source may serve two standard descriptors, as when output and
    // error share a pipe.
    for (int source : sources)
        if (source > STDERR_FILENO) close(source);
    for (int fd : setup.close_in_child)
        if (fd > STDERR_FILENO) close(fd);
    if (setup.before_exec && !setup.before_exec()) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
}

int wait_for_child(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

ChildEnd wait_until(pid_t child, std::chrono::steady_clock::time_point deadline) {
    ChildEnd end;
    for (;;) {
        const pid_t ended = wait4(child, &end.wait_status, WNOHANG, &end.usage);
        if (ended < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (ended == child) return end;
        // The loop goes on after the kill, so that the child is still reaped and its usage filled
        // in.
        if (std::chrono::steady_clock::now() > deadline) kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int exit_code(int wait_status) {
    // Exit 3 gives 3; an end by SIGKILL (9) gives 137.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

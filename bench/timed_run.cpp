// SPDX-License-Identifier: MIT
#include "bench/timed_run.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "test_support/child_process.hpp"

extern char** environ;

double timed_run(std::vector<std::string> words, int in, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char*> argv = exec_arguments(words);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child;
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    if (error != 0) throw std::runtime_error("spawn " + words[0] + ": " + std::strerror(error));
    int status;
    if (waitpid(child, &status, 0) != child) throw std::runtime_error(std::string("wait: ") + std::strerror(errno));
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(words[0] + " failed");
    return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
}

std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0;;) {
        const std::size_t end = dirs.find(':', start);
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

TracedCalls count_traced_calls(const std::string& log) {
    std::set<long> pids;
    TracedCalls counted;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        char* rest = nullptr;
        const long pid = std::strtol(line.c_str(), &rest, 10);
        while (*rest == ' ') ++rest;
        if (*rest == '\0' || std::strncmp(rest, "<...", 4) == 0 || std::strncmp(rest, "+++", 3) == 0 ||
            std::strncmp(rest, "---", 3) == 0)
            continue;
        pids.insert(pid);
        ++counted.calls;
    }
    counted.processes = static_cast<int>(pids.size());
    return counted;
}

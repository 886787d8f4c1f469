// SPDX-License-Identifier: MIT
// Starting a program as a child process and waiting for it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The argument vector that exec takes: a pointer to each word, then null.
// It points into words, which must outlive it.
std::vector<char*> exec_arguments(std::vector<std::string>& words);

// What a child's standard descriptor becomes.
inline constexpr int inherited_descriptor = -2;  // the parent's own, as it is
inline constexpr int closed_descriptor = -1;     // none at all

// How a child starts: each standard descriptor one of the parent's (which
// the child then closes under its own number), inherited or closed.
struct ChildSetup {
    int standard_input = inherited_descriptor;
    int standard_output = inherited_descriptor;
    int standard_error = inherited_descriptor;
    // The parent's descriptors that the child must not keep: the other
    // ends of its pipes, say.
    std::vector<int> close_in_child = {};
    // Called in the child once its descriptors are in place, just before
    // exec: async-signal-safe calls only. When it returns false, the child
    // exits with 126.
    std::function<bool()> before_exec = {};
};

// Starts command (a path, not a name to look up, then the arguments); a
// child whose exec fails exits with 127. Throws when it cannot fork.
pid_t start_child(const std::vector<std::string>& command, const ChildSetup& setup = {});

// Waits for the child to end; returns its wait status (0 when there is no
// such child). Throws nothing, so that a destructor may call it.
int wait_for_child(pid_t child);

struct ChildEnd {
    int wait_status = 0;
    rusage usage{};  // the processor time and memory it used
};

// Waits for the child to end, and kills it (SIGKILL) once the deadline
// has passed.
ChildEnd wait_until(pid_t child, std::chrono::steady_clock::time_point deadline);

// The exit status of a child that exited, or 128 + the signal that ended it.
int exit_code(int wait_status);

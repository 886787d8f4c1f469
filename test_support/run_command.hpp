// SPDX-License-Identifier: MIT
// Runs a program of the build other than pwrecord (pwrecord-write, say),
// behind a tracer if need be, on an input through a pipe, as a shell
// pipeline would feed it.
#pragma once

#include <sys/types.h>
#include <functional>
#include <string>
#include <vector>

#include "test_support/run_program.hpp"

// Runs command (a path, then the arguments) with standard input a pipe
// that holds input and is closed behind it, standard output and standard
// error pipes that the test reads. Outcome::unread is what is left in the
// input pipe; a run that lasts longer than RUN_TIMEOUT_SECONDS is killed.
// before_exec runs in the child just before exec, as ChildSetup's does
// (another user taken on, say); started, in the test once the child runs,
// with its process id (for a test that kills it at a point of its own).
struct CommandHooks {
    std::function<bool()> before_exec = {};
    std::function<void(pid_t)> started = {};
};
Outcome run_command(const std::vector<std::string>& command, const std::string& input, const CommandHooks& hooks = {});

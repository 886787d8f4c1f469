// SPDX-License-Identifier: MIT
// Runs a program of the build under gdb in batch mode, for tests that watch
// or steer the running program the way a debugger can.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

#include "test_support/files.hpp"
#include "test_support/run_program.hpp"

// The registers of a system call at a catchpoint, as gdb names them on
// x86-64. The arguments stay in place through the call, so they can be
// read and put back at its return.
// The first argument: the descriptor of read, write, writev, lseek, close.
inline const std::string syscall_descriptor_register = "$rdi";
// The third: the count of bytes of read, the count of parts of writev.
inline const std::string syscall_count_register = "$rdx";
// At the return, the result: a count, or -errno for an error.
inline const std::string syscall_result_register = "$rax";

// The commands that set a catchpoint on these system calls (gdb's names,
// separated by blanks) that stops only where they work on descriptor fd.
// It stops at the entry and at the return of each call.
std::vector<std::string> catch_syscall_on(const std::string& calls, int fd);

// The program makes itself non-dumpable before it reads a byte. gdb starts
// it and so stays its tracer, but reading or writing the memory of a
// non-dumpable process takes CAP_SYS_PTRACE (root has it): whether this
// process has it.
bool may_trace_protected_processes();

// A named pipe with the input, written by a child process: the program
// sees input it cannot seek in, which it reads a byte per call. Its path
// goes into a command's redirection ("run < path").
struct InputPipe {
    TemporaryFile name;
    pid_t writer = -1;
    explicit InputPipe(const std::string& input);
    ~InputPipe();
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;
};

// The input as gdb's run command redirects it to the program: from a
// regular file (Input::file), or from a named pipe (Input::pipe).
class GdbInput {
public:
    GdbInput(const std::string& input, Input kind);
    GdbInput(const GdbInput&) = delete;
    GdbInput& operator=(const GdbInput&) = delete;
    // "< path"
    std::string redirection() const;

private:
    std::optional<TemporaryFile> file_;
    std::optional<InputPipe> pipe_;
};

struct GdbRun {
    std::string output;      // what the program wrote to standard output
    std::string errors;      // what it wrote to standard error
    std::string gdb_output;  // what gdb printed, "exit status N" last
};

// gdb on a program of the build.
class GdbSession {
public:
    GdbSession(std::string gdb_path, std::string program);

    // Runs gdb on the program with these commands, in order, and returns
    // what gdb printed. The commands start the program themselves ("run <
    // input").
    std::string run(const std::vector<std::string>& commands) const;

    // Runs the program under gdb: the commands before_run (catchpoints,
    // say), then the start, with standard input as input_redirection says
    // ("< path") and standard output and error into files; then
    // after_run from the first stop on, and then on to the end, where gdb
    // prints "exit status N" with the program's exit status.
    GdbRun run_injected(const std::string& input_redirection, const std::vector<std::string>& before_run,
                        const std::vector<std::string>& after_run) const;

private:
    std::string gdb_path_;
    std::string program_;
};

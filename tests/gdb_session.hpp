// SPDX-License-Identifier: MIT
// Runs pwrecord under gdb in batch mode, for tests that watch or steer the
// running program the way a debugger can.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.hpp"

// The registers that hold a system call's first argument and its result
// (x86-64: the first argument stays in place through the call).
inline const std::string syscall_argument_register = "$rdi";
inline const std::string syscall_result_register = "$rax";

// The program makes itself non-dumpable before it reads a byte. gdb starts
// it and so stays its tracer, but reading or writing the memory of a
// non-dumpable process takes CAP_SYS_PTRACE (root has it): the debugger
// tests need it and are skipped openly without it.
class DebuggerTest : public ::testing::Test {
protected:
    void SetUp() override;
};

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

// Runs gdb on pwrecord with these commands, in order, and returns what gdb
// printed. The commands start the program themselves ("run < input").
std::string run_gdb(const std::vector<std::string>& commands);

// SPDX-License-Identifier: MIT
// Runs pwrecord under gdb in batch mode, for tests that watch or steer the
// running program the way a debugger can.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Runs gdb on pwrecord with these commands, in order, and returns what gdb
// printed. The commands start the program themselves ("run < input").
std::string run_gdb(const std::vector<std::string>& commands);

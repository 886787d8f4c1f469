// Runs pwrecord under gdb in batch mode, for tests that watch or steer the
// running program the way a debugger can.
#pragma once

#include <string>
#include <vector>

// The registers that hold a system call's first argument and its result
// (x86-64: the first argument stays in place through the call).
inline const std::string syscall_argument_register = "$rdi";
inline const std::string syscall_result_register = "$rax";

// Runs gdb on pwrecord with these commands, in order, and returns what gdb
// printed. The commands start the program themselves ("run < input").
std::string run_gdb(const std::vector<std::string>& commands);

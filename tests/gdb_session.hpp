// Runs pwrecord under gdb in batch mode, for tests that watch or steer the
// running program the way a debugger can.
#pragma once

#include <string>
#include <vector>

// The registers that hold a system call's first argument and its result.
#if defined(__x86_64__)
inline const std::string syscall_argument_register = "$rdi";
inline const std::string syscall_result_register = "$rax";
#elif defined(__aarch64__)
inline const std::string syscall_argument_register = "$x0";
inline const std::string syscall_result_register = "$x0";
#endif

// Runs gdb on pwrecord with these commands, in order, and returns what gdb
// printed. The commands start the program themselves ("run < input").
std::string run_gdb(const std::vector<std::string>& commands);

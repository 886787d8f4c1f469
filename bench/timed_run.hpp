// SPDX-License-Identifier: MIT
// What the whole-run and the write benchmarks share: a program started and
// timed, a program found on the PATH, a value at a fraction of the sorted
// runs, and the calls counted in a log of strace -f.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

// Starts words with the given standard descriptors and waits for it;
// returns its wall time, from the spawn to the end of the wait. Throws
// std::runtime_error when it cannot start or does not exit with status 0.
double timed_run(std::vector<std::string> words, int in, int out, int err);

// The program's path in a directory of the PATH, or "" where there is none.
std::string find_program(const char* name);

// The value at the given fraction of the sorted values: 0.5 the median.
template <typename T> T at_fraction(std::vector<T> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5)];
}

// A log of strace -f: its processes, and its calls, which are its lines
// but those that resume a call (the first part of one that another process
// interrupted counts) or report a signal or an exit; execve and exit_group
// are among them.
struct TracedCalls {
    int processes = 0;
    int calls = 0;
};
TracedCalls count_traced_calls(const std::string& log);

// Runs pwrecord as a child process, the way its users do.
#pragma once

#include <string>
#include <vector>

#include "test_files.hpp"

enum class Input {
    pipe,       // the input through a pipe
    file,       // the input in a regular file
    closed,     // no standard input at all
    directory,  // standard input opened on a directory
};

enum class Output {
    pipe,         // a pipe read by the test
    broken_pipe,  // a pipe whose reader has gone
    full_device,  // /dev/full: every write fails with ENOSPC
    closed,       // no standard output at all
};

struct Run {
    std::string input;
    std::vector<std::string> arguments = {};
    Input input_kind = Input::pipe;
    Output output_kind = Output::pipe;
};

struct Outcome {
    std::string output;  // what reached standard output
    std::string errors;  // what reached standard error
    int status = -1;     // the exit status, or 128 + the signal that ended it
    std::string unread;  // what the program left of its input
};

Outcome run_pwrecord(const Run& run);

// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Sends standard error to a pipe from construction until text(), which
// puts standard error back and returns what came.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text();

private:
    void restore();
    int saved_fd_;
    int read_fd_;
};

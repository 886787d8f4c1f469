// SPDX-License-Identifier: MIT
// Standard descriptors of the test's own process, replaced for a while.
#pragma once

#include <optional>
#include <string>

// Puts fd in place of a standard descriptor (or any other) until
// destruction, which puts the old one back.
class ReplacedDescriptor {
public:
    ReplacedDescriptor(int standard_fd, int fd);
    ~ReplacedDescriptor();
    ReplacedDescriptor(const ReplacedDescriptor&) = delete;
    ReplacedDescriptor& operator=(const ReplacedDescriptor&) = delete;

private:
    int standard_fd_;
    int saved_;
};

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
    int read_fd_;
    std::optional<ReplacedDescriptor> replaced_;
};

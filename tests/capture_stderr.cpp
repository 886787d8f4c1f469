// SPDX-License-Identifier: MIT
#include "capture_stderr.hpp"

#include "test_files.hpp"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

// A pipe, not a file: a file size limit that a test sets must not cut
// what the test captures. The messages fit the pipe's buffer.
StderrCapture::StderrCapture() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    read_fd_ = fds[0];
    std::fflush(stderr);
    saved_fd_ = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
}

StderrCapture::~StderrCapture() {
    restore();
    close(read_fd_);
}

void StderrCapture::restore() {
    if (saved_fd_ < 0) return;
    dup2(saved_fd_, STDERR_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;
}

std::string StderrCapture::text() {
    restore();
    return read_all(read_fd_);
}

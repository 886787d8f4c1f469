// SPDX-License-Identifier: MIT
#include "test_support/descriptors.hpp"

#include <unistd.h>
#include <cstdio>
#include <stdexcept>

#include "test_support/files.hpp"

ReplacedDescriptor::ReplacedDescriptor(int standard_fd, int fd) : standard_fd_(standard_fd), saved_(dup(standard_fd)) {
    if (saved_ < 0 || dup2(fd, standard_fd) != standard_fd) throw std::runtime_error("dup2 failed");
}

ReplacedDescriptor::~ReplacedDescriptor() {
    dup2(saved_, standard_fd_);
    close(saved_);
}

// A pipe, not a file: a file size limit that a test sets must not cut
// what the test captures. The messages fit the pipe's buffer.
StderrCapture::StderrCapture() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    read_fd_ = fds[0];
    std::fflush(stderr);
    replaced_.emplace(STDERR_FILENO, fds[1]);
    close(fds[1]);
}

StderrCapture::~StderrCapture() {
    replaced_.reset();
    close(read_fd_);
}

std::string StderrCapture::text() {
    replaced_.reset();
    return read_all(read_fd_);
}

// SPDX-License-Identifier: MIT
// Files and descriptors for the tests.
#pragma once

#include <string>

// Everything up to the end of input.
std::string read_all(int fd);

// The whole content of the file at path.
std::string read_file(const std::string& path);

// Writes all the bytes or throws.
void write_whole(int fd, const std::string& bytes);

// A file of the test's own, removed with it.
struct TemporaryFile {
    std::string path;
    explicit TemporaryFile(const std::string& content = "");
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
};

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

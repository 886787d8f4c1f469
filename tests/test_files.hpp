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

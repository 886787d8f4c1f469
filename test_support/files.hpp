// SPDX-License-Identifier: MIT
// Files and directories of a test's own, and whole reads and writes.
#pragma once

#include <string>
#include <vector>

// Everything up to the end of input (or, on a non-blocking descriptor, up
// to what would block).
std::string read_all(int fd);

// The whole content of the file at path.
std::string read_file(const std::string& path);

// Writes all the bytes or throws.
void write_whole(int fd, const std::string& bytes);

// A file of the test's own, removed with it (a moved-from one has no
// path and removes nothing).
struct TemporaryFile {
    std::string path;
    explicit TemporaryFile(const std::string& content = "");
    ~TemporaryFile();
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
};

// A fresh directory of the test's own (mode 700, named after prefix), removed
// with the files left in it.
struct TemporaryDirectory {
    std::string path;
    explicit TemporaryDirectory(const std::string& prefix = "pwrecord-test");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    // The names in it, without "." and "..".
    std::vector<std::string> entries() const;
};

// Copies the program at from to a new file at to, executable by everyone
// (mode 755); returns to. Throws when to exists already.
std::string copy_executable(const std::string& from, const std::string& to);

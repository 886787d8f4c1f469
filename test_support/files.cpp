// SPDX-License-Identifier: MIT
#include "test_support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

// Reads and writes whole files through raw descriptors, and gives tests files and folders that
// remove themselves. read_all and write_whole hide short transfers and interrupted calls;
// read_file, copy_executable and the TemporaryFile constructor are built on them. TemporaryFile
// holds only a path, and a path that is not empty means it owns what stands there, even when
// something else has replaced the file.
std::string read_all(int fd) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // An error ends the read just as end of input does, and the bytes so far are returned.
        if (n <= 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string read_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    std::string content = read_all(fd);
    close(fd);
    return content;
}

void write_whole(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write failed");
        done += static_cast<std::size_t>(n);
    }
}

TemporaryFile::TemporaryFile(const std::string& content) {
    char name[] = "/tmp/pwrecord-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path = name;
    write_whole(fd, content);
    close(fd);
}

TemporaryFile::~TemporaryFile() {
    if (!path.empty()) unlink(path.c_str());
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : path(std::exchange(other.path, {})) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        // The file held so far would lose its only owner, so it goes first.
        if (!path.empty()) unlink(path.c_str());
        path = std::exchange(other.path, {});
    }
    return *this;
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the writable buffer.
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = name;
}

TemporaryDirectory::~TemporaryDirectory() {
    try {
        for (const auto& name : entries()) unlink((path + "/" + name).c_str());
    } catch (const std::runtime_error&) {
        // Gone already, or unreadable: what is left stays.
    }
    rmdir(path.c_str());
}

std::vector<std::string> TemporaryDirectory::entries() const {
    std::vector<std::string> names;
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    // A read that fails must not pass for an empty directory.
    errno = 0;
    while (const dirent* entry = readdir(directory))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    const int error = errno;
    closedir(directory);
    if (error != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    return names;
}

std::string copy_executable(const std::string& from, const std::string& to) {
    const std::string bytes = read_file(from);
    // A program still open for writing cannot be executed (ETXTBSY), so a child started meanwhile
    // by another thread must drop this descriptor at exec.
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) throw std::runtime_error("cannot create " + to);
    write_whole(fd, bytes);
    close(fd);
    return to;
}

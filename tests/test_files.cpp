// SPDX-License-Identifier: MIT
#include "test_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

std::string read_all(int fd) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // A signal that interrupts the read loses nothing, so the loop reads again.
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of input; an error other than EINTR also stops here, with the bytes read
        // so far.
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
    // Empty bytes make no write at all, which is how a default TemporaryFile stays empty.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write failed");
        // A write may take only part: if 4 of 10 bytes go, the next starts at offset 4 with 6
        // left.
        done += static_cast<std::size_t>(n);
    }
}

TemporaryFile::TemporaryFile(const std::string& content) {
    // A writable array, because mkstemp puts the real name over the X's; path is copied only after
    // that.
    char name[] = "/tmp/pwrecord-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path = name;
    write_whole(fd, content);
    close(fd);
}

TemporaryFile::~TemporaryFile() { unlink(path.c_str()); }

ReplacedDescriptor::ReplacedDescriptor(int standard_fd, int fd) : standard_fd_(standard_fd), saved_(dup(standard_fd)) {
    // The old descriptor is duplicated first, since dup2 closes standard_fd; fd itself stays open
    // and remains the caller's.
    if (saved_ < 0 || dup2(fd, standard_fd) != standard_fd) throw std::runtime_error("dup2 failed");
}

ReplacedDescriptor::~ReplacedDescriptor() {
    // Restore before closing saved_, the only copy kept here of the old descriptor.
    dup2(saved_, standard_fd_);
    close(saved_);
}

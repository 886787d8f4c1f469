// SPDX-License-Identifier: MIT
// What the line input leaves in memory: every byte that a read brought in,
// the password's and the rest alike, is wiped before read_password_line
// returns, on every kind of input and on every way out, and before the
// warning goes to standard error (which may block); and so is what
// the look for more input reads after the line. This test program has its own
// read, lseek, writev and explicit_bzero in front of the C library's
// (linked with -Wl,--wrap=...), and __read_chk too, which a fortified build
// calls instead of read where it knows the buffer's size: they note which
// bytes each read delivered and which of them a wipe covered, and they
// inject the faults of a row.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/password_input.hpp"
#include "test_support/descriptors.hpp"
#include "test_support/files.hpp"

namespace {

struct Watch {
    int fd = -1;                        // the descriptor watched, or -1
    std::size_t read_limit = SIZE_MAX;  // a read delivers at most this many bytes
    int failing_read = 0;               // this read (from 1, of a pipe's copy too) reads nothing and fails:
                                        // with EAGAIN on a non-blocking descriptor, with EIO on any other
    bool failing_seek_back = false;     // a seek back, towards the start, fails with EIO

    int reads = 0;
    const char* line_start = nullptr;  // where the call's first read went
    std::set<const char*> unwiped;     // bytes delivered and not wiped since
    std::vector<std::string> faults;   // what the watch saw go wrong
};

Watch watch;

void start_watching(int fd, std::size_t read_limit = SIZE_MAX, int failing_read = 0, bool failing_seek_back = false) {
    watch = Watch{};
    watch.fd = fd;
    watch.read_limit = read_limit;
    watch.failing_read = failing_read;
    watch.failing_seek_back = failing_seek_back;
}

void note_wipe(const void* at, std::size_t size) {
    const char* const first = static_cast<const char*>(at);
    watch.unwiped.erase(watch.unwiped.lower_bound(first), watch.unwiped.lower_bound(first + size));
}

}  // namespace

extern "C" {

ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    // Whatever the line input reads while it is watched is a part of the
    // input (a pipe's copy too), and must be wiped.
    if (watch.fd < 0) return __real_read(fd, buffer, count);
    char* const at = static_cast<char*>(buffer);
    if (++watch.reads == watch.failing_read) {
        errno = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 ? EAGAIN : EIO;
        return -1;
    }
    if (fd == watch.fd) {
        if (watch.line_start == nullptr) watch.line_start = at;
        if (at < watch.line_start || at + count > watch.line_start + LINE_LENGTH_MAX)
            watch.faults.push_back("a read of " + std::to_string(count) + " bytes at offset " +
                                   std::to_string(at - watch.line_start) + " passes the 255 bytes of the line");
        count = std::min(count, watch.read_limit);
    }
    const ssize_t got = __real_read(fd, buffer, count);
    for (ssize_t i = 0; i < got; ++i) watch.unwiped.insert(at + i);
    return got;
}

ssize_t __real___read_chk(int fd, void* buffer, size_t count, size_t buffer_size);
ssize_t __wrap___read_chk(int fd, void* buffer, size_t count, size_t buffer_size) {
    if (count > buffer_size) return __real___read_chk(fd, buffer, count, buffer_size);  // which stops the program
    return __wrap_read(fd, buffer, count);
}

off_t __real_lseek(int fd, off_t offset, int whence);
off_t __wrap_lseek(int fd, off_t offset, int whence) {
    if (fd == watch.fd && watch.failing_seek_back && offset < 0) {
        errno = EIO;
        return -1;
    }
    return __real_lseek(fd, offset, whence);
}

ssize_t __real_writev(int fd, const iovec* parts, int count);
ssize_t __wrap_writev(int fd, const iovec* parts, int count) {
    if (fd == STDERR_FILENO && watch.fd >= 0 && !watch.unwiped.empty())
        watch.faults.push_back(std::to_string(watch.unwiped.size()) + " bytes read are not wiped yet at a message");
    return __real_writev(fd, parts, count);
}

// Fortified builds call the checking variant.
void __real_explicit_bzero(void* at, size_t size);
void __wrap_explicit_bzero(void* at, size_t size) {
    note_wipe(at, size);
    __real_explicit_bzero(at, size);
}
void __real___explicit_bzero_chk(void* at, size_t size, size_t buffer_size);
void __wrap___explicit_bzero_chk(void* at, size_t size, size_t buffer_size) {
    note_wipe(at, size);
    __real___explicit_bzero_chk(at, size, buffer_size);
}

}  // extern "C"

namespace {

enum class Kind { pipe, packet_pipe, file, stream, seqpacket };

struct WipeCase {
    const char* name;
    Kind kind;
    std::vector<std::string> input;  // the writes; to a packet pipe or a seqpacket socket, a message each
    int result;
    std::string password;  // when the result is PASSWORD_READ
    std::size_t read_limit = SIZE_MAX;
    int failing_read = 0;
    bool failing_seek_back = false;
    bool nonblocking = false;
};

// The writes of a row's input, in order.
template <typename... Parts> std::vector<std::string> writes(const Parts&... parts) { return {std::string(parts)...}; }

const std::string long_line = std::string("kept_cut") + "part of the line" + '\0' + "after the zero\n";

// Opens the input on a descriptor of its own kind.
int open_input(const WipeCase& c, std::optional<TemporaryFile>& file) {
    if (c.kind == Kind::file) {
        std::string bytes;
        for (const auto& part : c.input) bytes += part;
        file.emplace(bytes);
        return open(file->path.c_str(), O_RDONLY);
    }
    int ends[2];
    int made;
    if (c.kind == Kind::pipe)
        made = pipe(ends);
    else if (c.kind == Kind::packet_pipe)
        made = pipe2(ends, O_DIRECT);
    else
        made = socketpair(AF_UNIX, c.kind == Kind::stream ? SOCK_STREAM : SOCK_SEQPACKET, 0, ends);
    if (made != 0) return -1;
    for (const auto& part : c.input)
        if (write(ends[1], part.data(), part.size()) != static_cast<ssize_t>(part.size())) return -1;
    close(ends[1]);
    if (c.nonblocking && fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) return -1;
    return ends[0];
}

// What the watch saw of the last read: something read, and all of it wiped.
void expect_all_read_wiped() {
    EXPECT_GT(watch.reads, 0);
    EXPECT_EQ(watch.unwiped.size(), 0u) << "bytes read and left unwiped";
    for (const auto& fault : watch.faults) ADD_FAILURE() << fault;
    watch = Watch{};
}

TEST(LineInputWipe, LeavesNothingThatWasReadInMemory) {
    const WipeCase cases[] = {
        {"a file: the cut part, what follows the zero byte, the next line", Kind::file,
         writes(long_line + "the next line\n"), PASSWORD_READ, "kept_cut"},
        {"a pipe: the cut part and what follows the zero byte", Kind::pipe, writes(long_line + "next\n"), PASSWORD_READ,
         "kept_cut"},
        {"a message: the cut part and the rest of the message", Kind::seqpacket,
         writes(long_line + "rest of it\n", "next\n"), PASSWORD_READ, "kept_cut"},
        {"a pipe in packet mode: the first packet whole", Kind::packet_pipe,
         writes(long_line + "rest of it\n", "next\n"), PASSWORD_READ, "kept_cut"},
        {"a stream socket, read a byte at a time", Kind::stream, writes(long_line + "next\n"), PASSWORD_READ,
         "kept_cut"},
        {"a file read four bytes at a time", Kind::file, writes("abcdefgh\nsecond\n"), PASSWORD_READ, "abcdefgh", 4},
        {"a file of 300 bytes whose first read stops at 100", Kind::file, writes(std::string(300, 'z')), PASSWORD_READ,
         "zzzzzzzz", 100},
        {"a pipe that fails as the line is taken, once seen in its copy", Kind::pipe, writes("abcdefgh\n"),
         PASSWORD_READ_ERROR, "", SIZE_MAX, 2},
        {"a pipe whose copy cannot be read, then read a byte at a time", Kind::pipe, writes(long_line + "next\n"),
         PASSWORD_READ, "kept_cut", SIZE_MAX, 1},
        {"a pipe in packet mode whose copy cannot be read: a byte read cuts a packet", Kind::packet_pipe,
         writes("abcdefgh\n", "next\n"), PASSWORD_READ_ERROR, "", SIZE_MAX, 1},
        {"a non-blocking pipe that has nothing at the first read", Kind::pipe, writes(long_line + "next\n"),
         PASSWORD_READ, "kept_cut", SIZE_MAX, 2, false, true},
        {"a pipe whose line comes four bytes a read", Kind::pipe, writes(long_line + "next\n"), PASSWORD_READ,
         "kept_cut", 4},
        {"a file that fails after part of the line", Kind::file, writes("abcdefghij"), PASSWORD_READ_ERROR, "",
         SIZE_MAX, 2},
        {"a file that cannot seek back to the line's end", Kind::file, writes("abcdefgh\nsecond\n"),
         PASSWORD_READ_ERROR, "", SIZE_MAX, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TemporaryFile> file;
        const int fd = open_input(c, file);
        ASSERT_GE(fd, 0);
        PasswordInput input{fd};
        char password[PASSWORD_BUFFER_SIZE] = {};
        start_watching(fd, c.read_limit, c.failing_read, c.failing_seek_back);
        int result;
        {
            StderrCapture errors;
            result = read_password_line(password, input);
        }
        EXPECT_EQ(result, c.result);
        if (c.result == PASSWORD_READ) {
            EXPECT_STREQ(password, c.password.c_str());
        }
        expect_all_read_wiped();
        if (result == PASSWORD_READ) {
            // Every row leaves input after its line: what the look for the
            // end of input takes of it is wiped too.
            start_watching(fd);
            EXPECT_EQ(read_following_input(input), FollowingInput::more);
            expect_all_read_wiped();
        }
        close(fd);
    }
}

TEST(LineInputWipe, ReadsAFileNoFurtherThanTheLineFeed) {
    // Read four bytes at a time, "abcdefgh\n" takes three reads; one more
    // would only bring what the seek gives back.
    TemporaryFile file("abcdefgh\nsecond line\nthird line\n");
    const int fd = open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    PasswordInput input{fd};
    char password[PASSWORD_BUFFER_SIZE] = {};
    start_watching(fd, 4);
    EXPECT_EQ(read_password_line(password, input), PASSWORD_READ);
    const int reads = watch.reads;
    watch = Watch{};
    EXPECT_STREQ(password, "abcdefgh");
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 9);
    close(fd);
}

}  // namespace

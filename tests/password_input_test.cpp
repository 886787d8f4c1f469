// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/password_input.hpp"
#include "test_support/files.hpp"

namespace {

// Eight visible characters and the terminator, compared byte for byte after a call that must store
// nothing, since the result code alone would not reveal a buffer that was cleared or partly
// filled.
constexpr char untouched[PASSWORD_BUFFER_SIZE] = "XXXXXXXX";

// The processor time this thread has used, user and system.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Owns both ends, so it must not be copied: each copy would close the same descriptors again. A
// write_end of -1 means already closed, which keeps the destructor from closing a number that may
// have been reused since.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close(read_end);
        if (write_end >= 0) close(write_end);
    }
    // Everything is written before the test starts to read, so the bytes must fit in the pipe's
    // own buffer or the write would block. Closing the end is what gives the reader an end of
    // input after the last byte.
    void send_and_close(const std::string& bytes) {
        write_whole(write_end, bytes);
        close(write_end);
        write_end = -1;
    }
};

TEST(PasswordInput, EndOfInputAndReadErrorsLeaveTheBufferAsItWas) {
    Pipe empty;
    empty.send_and_close("");
    // Opening a directory read-only succeeds, but read on it fails with EISDIR, so the error comes
    // from the read itself.
    const int directory = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);

    const struct {
        const char* name;
        int fd;
        int result;
    } cases[] = {
        {"end of input", empty.read_end, PASSWORD_END_OF_INPUT},
        {"a directory", directory, PASSWORD_READ_ERROR},
        {"a closed descriptor", 1000, PASSWORD_READ_ERROR},
    };
    for (const auto& c : cases) {
        char password[PASSWORD_BUFFER_SIZE];
        std::memcpy(password, untouched, sizeof password);
        PasswordInput input{c.fd};
        EXPECT_EQ(read_password_line(password, input), c.result) << c.name;
        EXPECT_EQ(std::memcmp(password, untouched, sizeof password), 0) << c.name;
    }
    close(directory);
}

TEST(PasswordInput, FillsTheWholeBufferAndReadsLineByLine) {
    Pipe input;
    // The second line loses "kl", which must not turn up as the next password. The empty line is a
    // password of length zero, not the end, and "last" is ended by the end of input alone.
    input.send_and_close("ab\ncdefghijkl\n\nlast");
    PasswordInput source{input.read_end};
    const char* expected[] = {"ab", "cdefghij", "", "last"};
    for (const char* password_expected : expected) {
        // No zero byte anywhere, so that the terminator must be written too.
        char password[PASSWORD_BUFFER_SIZE];
        std::memset(password, 'X', sizeof password);
        ASSERT_EQ(read_password_line(password, source), PASSWORD_READ);
        // Zeros follow the text up to the end of the buffer, so for "ab" every byte from index 2
        // on must have been cleared.
        char padded[PASSWORD_BUFFER_SIZE] = {};
        std::strcpy(padded, password_expected);
        EXPECT_EQ(std::memcmp(password, padded, sizeof password), 0) << password_expected;
    }
    char password[PASSWORD_BUFFER_SIZE] = {};
    EXPECT_EQ(read_password_line(password, source), PASSWORD_END_OF_INPUT);
}

TEST(PasswordInput, GivesBackWhatItOpenedForAPipe) {
    // The private pipe that a pipe is looked into through goes with its
    // input: a caller that reads many inputs keeps no descriptor of them.
    const auto open_descriptors = [] {
        int count = 0;
        for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) >= 0;
        return count;
    };
    const int before = open_descriptors();
    for (int i = 0; i < 3; ++i) {
        Pipe input;
        input.send_and_close("secret\n");
        PasswordInput source{input.read_end};
        char password[PASSWORD_BUFFER_SIZE] = {};
        ASSERT_EQ(read_password_line(password, source), PASSWORD_READ);
        EXPECT_GT(open_descriptors(), before) << "the pipe is not open, or was not looked into";
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(PasswordInput, WaitsForInputOnANonBlockingInput) {
    // The line comes after a while and the input stays open: only a wait
    // for input (POLLIN) sleeps until it comes. A wait for the end of the
    // input would go on (the writer gives up after 3 s, so that it fails,
    // not hangs); a wait for anything else returns at once from a socket,
    // which is writable, and the read turns into a busy loop. A pipe is
    // looked into before it is read, a stream socket read a byte at a time.
    const int types[] = {0, SOCK_STREAM};  // 0: a pipe
    for (const int type : types) {
        SCOPED_TRACE(type == 0 ? "a pipe" : "a stream socket");
        int ends[2];
        ASSERT_EQ(type == 0 ? pipe(ends) : socketpair(AF_UNIX, type, 0, ends), 0);
        ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
        std::atomic<bool> read_done = false;
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            write_whole(ends[1], "late\n");
            for (int waited = 0; !read_done && waited < 300; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            close(ends[1]);
        });
        char password[PASSWORD_BUFFER_SIZE] = {};
        PasswordInput source{ends[0]};
        const auto started = std::chrono::steady_clock::now();
        const double cpu_before = thread_cpu_seconds();
        const int result = read_password_line(password, source);
        const double cpu_used = thread_cpu_seconds() - cpu_before;
        const auto waited = std::chrono::steady_clock::now() - started;
        read_done = true;
        writer.join();
        close(ends[0]);
        EXPECT_EQ(result, PASSWORD_READ);
        EXPECT_STREQ(password, "late");
        EXPECT_LT(waited, std::chrono::seconds(2)) << "the line came, the wait went on";
        // Asleep, the wait of 200 ms costs next to no processor time.
        EXPECT_LT(cpu_used, 0.1) << "the wait for the line kept the processor busy";
    }
}

TEST(PasswordInput, AnEmptyMessageIsAFinalEndOfInput) {
    int ends[2];
    // An empty datagram makes read return 0, just as a real end does, while the socket stays open
    // with another message queued.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
    ASSERT_EQ(send(ends[1], "", 0, 0), 0);
    ASSERT_EQ(send(ends[1], "late\n", 5, 0), 5);
    PasswordInput input{ends[0]};
    char password[PASSWORD_BUFFER_SIZE] = {};
    EXPECT_EQ(read_password_line(password, input), PASSWORD_END_OF_INPUT);
    EXPECT_EQ(read_password_line(password, input), PASSWORD_END_OF_INPUT) << "a call after the end read again";
    char left[16];
    // MSG_DONTWAIT makes a missing message fail at once rather than hang the test.
    EXPECT_EQ(recv(ends[0], left, sizeof left, MSG_DONTWAIT), 5) << "the message after the end was taken";
    close(ends[0]);
    close(ends[1]);
}

TEST(PasswordInput, TheEndOfInputIsFinalThoughTheFileGrows) {
    TemporaryFile file("abc");
    const int fd = open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    PasswordInput input{fd};
    char password[PASSWORD_BUFFER_SIZE] = {};
    // With no line feed in "abc", this call has to meet the end of the file to finish the line,
    // and input must remember that.
    ASSERT_EQ(read_password_line(password, input), PASSWORD_READ);
    EXPECT_STREQ(password, "abc");

    const int writer = open(file.path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    write_whole(writer, "late\n");
    close(writer);
    std::memcpy(password, untouched, sizeof password);
    EXPECT_EQ(read_password_line(password, input), PASSWORD_END_OF_INPUT);
    EXPECT_EQ(std::memcmp(password, untouched, sizeof password), 0);
    // Offset 3 is the length of "abc"; taking the five appended bytes would have moved it to 8.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3) << "a read was made after the end of input";
    close(fd);
}

}  // namespace

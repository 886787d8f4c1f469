// SPDX-License-Identifier: MIT
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/password_input.hpp"
#include "test_files.hpp"

namespace {

constexpr char untouched[PASSWORD_BUFFER_SIZE] = "XXXXXXXX";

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
    void send_and_close(const std::string& bytes) {
        write_whole(write_end, bytes);
        close(write_end);
        write_end = -1;
    }
};

TEST(PasswordInput, EndOfInputAndReadErrorsLeaveTheBufferAsItWas) {
    Pipe empty;
    empty.send_and_close("");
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
    input.send_and_close("ab\ncdefghijkl\n\nlast");
    PasswordInput source{input.read_end};
    const char* expected[] = {"ab", "cdefghij", "", "last"};
    for (const char* password_expected : expected) {
        char password[PASSWORD_BUFFER_SIZE];
        std::memcpy(password, untouched, sizeof password);
        ASSERT_EQ(read_password_line(password, source), PASSWORD_READ);
        char padded[PASSWORD_BUFFER_SIZE] = {};
        std::strcpy(padded, password_expected);
        EXPECT_EQ(std::memcmp(password, padded, sizeof password), 0) << password_expected;
    }
    char password[PASSWORD_BUFFER_SIZE] = {};
    EXPECT_EQ(read_password_line(password, source), PASSWORD_END_OF_INPUT);
}

TEST(PasswordInput, WaitsForInputOnANonBlockingPipe) {
    Pipe input;
    ASSERT_EQ(fcntl(input.read_end, F_SETFL, O_NONBLOCK), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        input.send_and_close("late\n");
    });
    char password[PASSWORD_BUFFER_SIZE] = {};
    PasswordInput source{input.read_end};
    const int result = read_password_line(password, source);
    writer.join();
    EXPECT_EQ(result, PASSWORD_READ);
    EXPECT_STREQ(password, "late");
}

TEST(PasswordInput, TheEndOfInputIsFinalThoughTheFileGrows) {
    TemporaryFile file("abc");
    const int fd = open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    PasswordInput input{fd};
    char password[PASSWORD_BUFFER_SIZE] = {};
    ASSERT_EQ(read_password_line(password, input), PASSWORD_READ);
    EXPECT_STREQ(password, "abc");

    const int writer = open(file.path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    write_whole(writer, "late\n");
    close(writer);
    std::memcpy(password, untouched, sizeof password);
    EXPECT_EQ(read_password_line(password, input), PASSWORD_END_OF_INPUT);
    EXPECT_EQ(std::memcmp(password, untouched, sizeof password), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3) << "a read was made after the end of input";
    close(fd);
}

}  // namespace

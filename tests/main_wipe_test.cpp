// SPDX-License-Identifier: MIT
// main's own password buffers: by the time anything goes out, the record
// or a message, no byte of either password may be left in them. This test
// program holds main under another name, with its own read_password_line
// and writev in front of the real ones (linked with -Wl,--wrap=...): the
// first notes where main keeps each password, the second looks there at
// every write to standard output or standard error outside the line input
// (whose warning goes out while its password is still being read).

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/password_input.hpp"
#include "test_support/descriptors.hpp"
#include "test_support/files.hpp"

// The program's main, built into this test under another name.
int pwrecord_main();

namespace {

struct Watch {
    std::vector<const char*> passwords;  // main's buffers, in the order read
    int failing_call = 0;                // this call (from 1) fails as a read error would
    bool reading = false;                // inside the line input, whose warning may go out
    int writes = 0;
    std::vector<std::string> faults;
};

Watch watch;

}  // namespace

extern "C" {

// read_password_line(char*, PasswordInput&), by its C++ name.
int __real__Z18read_password_linePcR13PasswordInput(char* password, PasswordInput& input);
int __wrap__Z18read_password_linePcR13PasswordInput(char* password, PasswordInput& input) {
    watch.passwords.push_back(password);
    if (static_cast<int>(watch.passwords.size()) == watch.failing_call) return PASSWORD_READ_ERROR;
    watch.reading = true;
    const int result = __real__Z18read_password_linePcR13PasswordInput(password, input);
    watch.reading = false;
    return result;
}

ssize_t __real_writev(int fd, const iovec* parts, int count);
ssize_t __wrap_writev(int fd, const iovec* parts, int count) {
    if ((fd == STDOUT_FILENO || fd == STDERR_FILENO) && !watch.reading) {
        ++watch.writes;
        for (std::size_t p = 0; p < watch.passwords.size(); ++p)
            for (std::size_t i = 0; i < PASSWORD_BUFFER_SIZE; ++i)
                if (watch.passwords[p][i] != '\0') {
                    watch.faults.push_back("password " + std::to_string(p + 1) + " still has byte " +
                                           std::to_string(i) + " at a write to descriptor " + std::to_string(fd));
                    break;
                }
    }
    return __real_writev(fd, parts, count);
}

}  // extern "C"

namespace {

TEST(MainWipe, NoPasswordIsLeftInMainWhenAnythingGoesOut) {
    const struct {
        const char* name;
        std::string input;
        int failing_call;
        int status;
    } cases[] = {
        {"two passwords, the record written", "password\nsecond!!\n", 0, 0},
        {"one password, cut, with the warning", "password-and-more\n", 0, 0},
        {"the second line fails after the first was read", "password\nsecond!!\n", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int input[2];
        ASSERT_EQ(pipe(input), 0);
        write_whole(input[1], c.input);
        close(input[1]);
        const int output = memfd_create("main_wipe_output", MFD_CLOEXEC);
        ASSERT_GE(output, 0);
        watch = Watch{};
        watch.failing_call = c.failing_call;
        int status;
        {
            ReplacedDescriptor standard_input(STDIN_FILENO, input[0]);
            ReplacedDescriptor standard_output(STDOUT_FILENO, output);
            StderrCapture errors;
            status = pwrecord_main();
        }
        close(input[0]);
        close(output);
        EXPECT_EQ(status, c.status);
        EXPECT_GE(watch.passwords.size(), 2u);
        EXPECT_GE(watch.writes, 1);
        for (const auto& fault : watch.faults) ADD_FAILURE() << fault;
        watch = Watch{};
    }
}

}  // namespace

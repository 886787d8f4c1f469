// SPDX-License-Identifier: MIT
// main's own password buffers: by the time anything goes out, the record
// or a message, no byte of either password may be left in them. This test
// program holds main under another name, with a line input of its own in
// place of the program's (linked before the core library, whose line input
// it then leaves out) and its own writev in front of the real one (linked
// with -Wl,--wrap=writev): the first gives main the test's lines and notes
// where main keeps each password, the second looks there at every write to
// standard output or standard error outside the line input (whose warning
// goes out while its password is still being read).

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fd_io.hpp"
#include "app/password_input.hpp"
#include "test_support/descriptors.hpp"
#include "test_support/files.hpp"

// The program's main, built into this test under another name.
int pwrecord_main();

namespace {

struct Watch {
    std::vector<std::string> lines;      // what the line input gives main
    std::vector<const char*> passwords;  // main's buffers, in the order read
    int failing_call = 0;                // this call (from 1) fails as a read error would
    bool reading = false;                // inside the line input, whose warning may go out
    int writes = 0;
    std::vector<std::string> faults;
};

Watch watch;

}  // namespace

// The test's line input: the lines of watch.lines, one a call, cut to
// PASSWORD_MAX characters with the warning, as the program's would.
int read_password_line(char password[PASSWORD_BUFFER_SIZE], PasswordInput&) {
    watch.passwords.push_back(password);
    const int call = static_cast<int>(watch.passwords.size());
    if (call == watch.failing_call) return PASSWORD_READ_ERROR;
    if (call > static_cast<int>(watch.lines.size())) return PASSWORD_END_OF_INPUT;
    const std::string& line = watch.lines[call - 1];
    watch.reading = true;
    for (std::size_t i = 0; i < PASSWORD_BUFFER_SIZE; ++i)
        password[i] = i < line.size() && i < PASSWORD_MAX ? line[i] : '\0';
    if (line.size() > PASSWORD_MAX) write_message(PASSWORD_TRUNCATED_WARNING);
    watch.reading = false;
    return PASSWORD_READ;
}

// Its input is no terminal.
int input_is_terminal(PasswordInput&) { return 0; }

extern "C" {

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
        std::vector<std::string> lines;
        int failing_call;
        int status;
    } cases[] = {
        {"two passwords, the record written", {"password", "second!!"}, 0, 0},
        {"one password, cut, with the warning", {"password-and-more"}, 0, 0},
        {"the second line fails after the first was read", {"password", "second!!"}, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int output = memfd_create("main_wipe_output", MFD_CLOEXEC);
        ASSERT_GE(output, 0);
        watch = Watch{};
        watch.lines = c.lines;
        watch.failing_call = c.failing_call;
        int status;
        {
            ReplacedDescriptor standard_output(STDOUT_FILENO, output);
            StderrCapture errors;
            status = pwrecord_main();
        }
        close(output);
        EXPECT_EQ(status, c.status);
        EXPECT_GE(watch.passwords.size(), 2u);
        EXPECT_GE(watch.writes, 1);
        for (const auto& fault : watch.faults) ADD_FAILURE() << fault;
        watch = Watch{};
    }
}

}  // namespace

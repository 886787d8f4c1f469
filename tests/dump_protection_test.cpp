// SPDX-License-Identifier: MIT
// The first password, looked for while the program waits for the rest of
// its input (pwrecord for the second line, pwrecord-write for the end of
// the one line), as another process of the same user would: through
// /proc/PID/mem and in a core file. Each test has a positive control, a
// process without the protection (cat) treated the same way, so that it
// cannot pass on a machine where the door is shut for everyone.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "password_programs.hpp"
#include "test_support/files.hpp"
#include "test_support/run_program.hpp"
#include "test_support/waiting_process.hpp"

namespace {

constexpr uid_t unprivileged_id = 65534;  // nobody

// Whether a process of the given user (or of the test's own) can open the
// memory of pid; errno_seen gets its errno when it cannot.
bool memory_opens(pid_t pid, uid_t as_user, int& errno_seen) {
    int report[2];
    if (pipe(report) != 0) throw std::runtime_error("pipe failed");
    const pid_t opener = fork();
    if (opener == 0) {
        close(report[0]);
        int result = 0;
        if (as_user != static_cast<uid_t>(-1) && (setgid(as_user) != 0 || setuid(as_user) != 0))
            result = -1;
        else if (open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY) < 0)
            result = errno;
        if (write(report[1], &result, sizeof result) != sizeof result) _exit(1);
        _exit(0);
    }
    close(report[1]);
    int result = -1;
    if (read(report[0], &result, sizeof result) != sizeof result) result = -1;
    close(report[0]);
    waitpid(opener, nullptr, 0);
    if (result == -1) throw std::runtime_error("the opener could not become the user");
    errno_seen = result;
    return result == 0;
}

// Each program, in a working directory of the test's own that is its DIR.
class DumpProtection : public testing::TestWithParam<PasswordProgram> {};

TEST_P(DumpProtection, SameUserCannotReadMemory) {
    const PasswordProgram& program = GetParam();
    // As an unprivileged user: root may read any process's memory anyway.
    uid_t user = static_cast<uid_t>(-1);
    TemporaryDirectory directory("pwrecord-protection");
    std::vector<std::string> command = program.command(directory.path);
    if (geteuid() == 0) {
        user = unprivileged_id;
        // The program is copied where that user may run it.
        chmod(directory.path.c_str(), 0755);
        command = program.command(directory.path, copy_executable(program.path, directory.path + "/" + program.name));
        // Can this test become that user at all?
        const pid_t probe = fork();
        if (probe == 0) _exit(setgid(user) == 0 && setuid(user) == 0 ? 0 : 1);
        int status = 0;
        waitpid(probe, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            GTEST_SKIP() << "running as root, and cannot become the unprivileged user " << user;
    }

    int error = 0;
    {
        WaitingProcess control({"/bin/cat"}, "secret1\n", user, directory.path, false);
        ASSERT_TRUE(memory_opens(control.pid(), user, error))
            << "a process of the same user cannot open an unprotected process's memory either (errno " << error
            << "), so this test would show nothing";
    }
    WaitingProcess waiting(command, "secret1\n", user, directory.path, false);
    EXPECT_FALSE(memory_opens(waiting.pid(), user, error)) << "the waiting program's memory opened";
    EXPECT_TRUE(error == EACCES || error == EPERM) << "errno " << error;
}

TEST_P(DumpProtection, SigquitWritesNoCoreFile) {
    TemporaryDirectory directory("pwrecord-protection");
    {
        TemporaryDirectory control_directory("pwrecord-protection");
        WaitingProcess control({"/bin/cat"}, "secret1\n", static_cast<uid_t>(-1), control_directory.path, true);
        kill(control.pid(), SIGQUIT);
        const int status = control.wait_status();
        if (!WIFSIGNALED(status) || !WCOREDUMP(status) || control_directory.entries().empty())
            GTEST_SKIP() << "this machine writes no core file of an unprotected process into its working directory "
                            "(see /proc/sys/kernel/core_pattern): the test would show nothing";
    }
    WaitingProcess waiting(GetParam().command(directory.path), "secret1\n", static_cast<uid_t>(-1), directory.path,
                           true);
    kill(waiting.pid(), SIGQUIT);
    const int status = waiting.wait_status();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_FALSE(WCOREDUMP(status)) << "a core was dumped";
    EXPECT_EQ(directory.entries(), std::vector<std::string>{}) << "a file appeared in the working directory";
}

TEST_P(DumpProtection, CoreLimitZeroWhileWaiting) {
    // Started with no limit; a core handler that ignores the dumpable flag
    // (qemu's user-mode emulator writes its guest's cores itself) still
    // honours the limit, whose soft and hard values /proc/PID/limits shows.
    TemporaryDirectory directory("pwrecord-protection");
    WaitingProcess waiting(GetParam().command(directory.path), "secret1\n", static_cast<uid_t>(-1), directory.path,
                           true);
    const std::string limits = read_file("/proc/" + std::to_string(waiting.pid()) + "/limits");
    const std::size_t at = limits.find("Max core file size");
    ASSERT_NE(at, std::string::npos) << limits;
    std::istringstream line(limits.substr(at + std::strlen("Max core file size")));
    std::string soft, hard;
    line >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");
}

INSTANTIATE_TEST_SUITE_P(Programs, DumpProtection, testing::ValuesIn(password_programs()), program_test_name);

}  // namespace

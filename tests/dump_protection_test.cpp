// SPDX-License-Identifier: MIT
// The first password, looked for while the program waits for the second
// line, as another process of the same user would: through /proc/PID/mem
// and in a core file. Each test has a positive control, a process without
// the protection (cat) treated the same way, so that it cannot pass on a
// machine where the door is shut for everyone.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/child_process.hpp"
#include "test_support/files.hpp"
#include "test_support/run_program.hpp"

namespace {

constexpr uid_t unprivileged_id = 65534;  // nobody

// A program started on a pipe whose first line it has read; the pipe stays
// open, so it waits for the second.
class WaitingProcess {
public:
    // as_user: the user to run as (or -1 for the test's own); directory:
    // its working directory; core_files: RLIMIT_CORE unlimited in it.
    WaitingProcess(const std::vector<std::string>& command, const std::string& first_line, uid_t as_user,
                   const std::string& directory, bool core_files) {
        int input[2];
        if (pipe(input) != 0) throw std::runtime_error("pipe failed");
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) throw std::runtime_error("cannot open /dev/null");
        ChildSetup setup;
        setup.standard_input = input[0];
        setup.standard_output = null;
        setup.close_in_child = {input[1]};
        const char* const working_directory = directory.c_str();
        setup.before_exec = [as_user, core_files, working_directory] {
            if (as_user != static_cast<uid_t>(-1) && (setgid(as_user) != 0 || setuid(as_user) != 0)) return false;
            if (core_files) {
                const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
                setrlimit(RLIMIT_CORE, &unlimited);
            }
            return chdir(working_directory) == 0;
        };
        pid_ = start_child(command, setup);
        close(null);
        write_whole(input[1], first_line);
        // Waits until the line has been read and the process sleeps in the
        // next read.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            int pending = -1;
            ioctl(input[0], FIONREAD, &pending);
            if (pending == 0 && state() == 'S') break;
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the program never waited");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(input[0]);
        writer_ = input[1];
    }
    ~WaitingProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait_status();
        }
        close(writer_);
    }
    WaitingProcess(const WaitingProcess&) = delete;
    WaitingProcess& operator=(const WaitingProcess&) = delete;

    pid_t pid() const { return pid_; }

    int wait_status() {
        const int status = wait_for_child(pid_);
        pid_ = -1;
        return status;
    }

private:
    // The state letter of /proc/PID/stat: S while it sleeps in a read.
    char state() const {
        const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
        const std::size_t after_name = stat.rfind(')');
        return after_name == std::string::npos || after_name + 2 >= stat.size() ? '?' : stat[after_name + 2];
    }

    pid_t pid_ = -1;
    int writer_ = -1;
};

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

TEST(DumpProtection, AnotherProcessOfTheSameUserCannotReadTheMemory) {
    // As an unprivileged user: root may read any process's memory anyway.
    uid_t user = static_cast<uid_t>(-1);
    TemporaryDirectory directory("pwrecord-protection");
    std::vector<std::string> command = pwrecord_command();
    if (geteuid() == 0) {
        user = unprivileged_id;
        // The program is copied where that user may run it.
        chmod(directory.path.c_str(), 0755);
        command.back() = copy_executable(command.back(), directory.path + "/pwrecord");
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

TEST(DumpProtection, SigquitWritesNoCoreFile) {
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
    WaitingProcess waiting(pwrecord_command(), "secret1\n", static_cast<uid_t>(-1), directory.path, true);
    kill(waiting.pid(), SIGQUIT);
    const int status = waiting.wait_status();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_FALSE(WCOREDUMP(status)) << "a core was dumped";
    EXPECT_EQ(directory.entries(), std::vector<std::string>{}) << "a file appeared in the working directory";
}

TEST(DumpProtection, TheCoreFileLimitIsZeroWhileItWaits) {
    // Started with no limit; a core handler that ignores the dumpable flag
    // (qemu's user-mode emulator writes its guest's cores itself) still
    // honours the limit, whose soft and hard values /proc/PID/limits shows.
    TemporaryDirectory directory("pwrecord-protection");
    WaitingProcess waiting(pwrecord_command(), "secret1\n", static_cast<uid_t>(-1), directory.path, true);
    const std::string limits = read_file("/proc/" + std::to_string(waiting.pid()) + "/limits");
    const std::size_t at = limits.find("Max core file size");
    ASSERT_NE(at, std::string::npos) << limits;
    std::istringstream line(limits.substr(at + std::strlen("Max core file size")));
    std::string soft, hard;
    line >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");
}

}  // namespace

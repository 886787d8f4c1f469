// SPDX-License-Identifier: MIT
#include "gdb_session.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_files.hpp"

namespace {

// Whether this process has CAP_SYS_PTRACE (bit 19 of CapEff).
bool may_trace_protected_processes() {
    const std::string status = read_file("/proc/self/status");
    const std::size_t at = status.find("CapEff:");
    if (at == std::string::npos) return false;
    // stoull skips the blank after the 7 characters of the label and stops at the line's end. For
    // a mask of 80000 (hex), the shift by 19 leaves 1.
    const unsigned long long effective = std::stoull(status.substr(at + 7), nullptr, 16);
    return (effective >> 19) & 1;
}

}  // namespace

void DebuggerTest::SetUp() {
    if (!may_trace_protected_processes())
        GTEST_SKIP() << "needs CAP_SYS_PTRACE: the program is not dumpable, so only a privileged tracer may read it";
}

InputPipe::InputPipe(const std::string& input) {
    // mkfifo fails on a path that exists, so the temporary file gives up its name to the pipe.
    unlink(name.path.c_str());
    if (mkfifo(name.path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Opening a named pipe for writing blocks until a reader opens it, so a process of its own
    // does it while the test goes on to start gdb.
    writer = fork();
    if (writer < 0) throw std::runtime_error("fork failed");
    if (writer == 0) {
        alarm(60);  // no reader ever came
        const int fd = open(name.path.c_str(), O_WRONLY);
        if (fd >= 0) write_whole(fd, input);
        _exit(0);
    }
}

InputPipe::~InputPipe() {
    // The writer may still be blocked in its open or its write. If it has already exited, its pid
    // stays reserved until the waitpid below.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

std::string run_gdb(const std::vector<std::string>& commands) {
    std::vector<std::string> arguments = {GDB_PATH, "-nx", "-batch", "-q", "-ex", "set startup-with-shell on"};
    for (const auto& command : commands) {
        arguments.push_back("-ex");
        arguments.push_back(command);
    }
    arguments.push_back(PWRECORD_PATH);
    // Taken only once the arguments are complete: another push_back could move the strings and
    // leave these pointers dangling.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    if (pipe(output) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[0]);
        close(output[1]);
        execv(GDB_PATH, argv.data());
        _exit(127);
    }
    // While this copy of the write end is open, the read below would never see the end of the
    // output.
    close(output[1]);
    // Read to the end before waiting: gdb would block on a full pipe and never exit.
    std::string printed = read_all(output[0]);
    close(output[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return printed;
}

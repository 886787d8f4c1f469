#include "run_program.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

void write_whole(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        check(n > 0, "write");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string read_all(int fd) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

TemporaryFile::TemporaryFile(const std::string& content) {
    char name[] = "/tmp/pwrecord-test-XXXXXX";
    const int fd = mkstemp(name);
    check(fd >= 0, "mkstemp");
    path = name;
    write_whole(fd, content);
    close(fd);
}

TemporaryFile::~TemporaryFile() { unlink(path.c_str()); }

std::string TemporaryFile::read(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    check(fd >= 0, "opening a file");
    std::string content = read_all(fd);
    close(fd);
    return content;
}

Outcome run_pwrecord(const Run& run) {
    // The input goes in whole before the program starts; the tests' inputs
    // fit a pipe's buffer. The test keeps the reading end to see what the
    // program left unread.
    int input_fd = -1;
    TemporaryFile input_file(run.input_kind == Input::file ? run.input : "");
    if (run.input_kind == Input::pipe) {
        int input_pipe[2];
        check(pipe(input_pipe) == 0, "pipe");
        write_whole(input_pipe[1], run.input);
        close(input_pipe[1]);
        input_fd = input_pipe[0];
    } else if (run.input_kind == Input::file) {
        input_fd = open(input_file.path.c_str(), O_RDONLY);
    } else if (run.input_kind == Input::directory) {
        input_fd = open("/", O_RDONLY | O_DIRECTORY);
    }
    check(run.input_kind == Input::closed || input_fd >= 0, "opening the input");

    int output_pipe[2] = {-1, -1};
    int error_pipe[2];
    check(pipe(error_pipe) == 0, "pipe");
    int output_fd = -1;
    if (run.output_kind == Output::pipe || run.output_kind == Output::broken_pipe) {
        check(pipe(output_pipe) == 0, "pipe");
        output_fd = output_pipe[1];
        if (run.output_kind == Output::broken_pipe) {
            close(output_pipe[0]);
            output_pipe[0] = -1;
        }
    } else if (run.output_kind == Output::full_device) {
        output_fd = open("/dev/full", O_WRONLY);
        check(output_fd >= 0, "opening /dev/full");
    }

    std::vector<char*> argv;
    std::string name = "pwrecord";
    argv.push_back(name.data());
    std::vector<std::string> arguments = run.arguments;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        if (input_fd >= 0) dup2(input_fd, STDIN_FILENO); else close(STDIN_FILENO);
        if (output_fd >= 0) dup2(output_fd, STDOUT_FILENO); else close(STDOUT_FILENO);
        dup2(error_pipe[1], STDERR_FILENO);
        for (int fd : {input_fd, output_fd, output_pipe[0], error_pipe[0], error_pipe[1]})
            if (fd > STDERR_FILENO) close(fd);
        execv(PWRECORD_PATH, argv.data());
        _exit(127);
    }
    if (output_fd >= 0) close(output_fd);
    close(error_pipe[1]);

    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0) check(errno == EINTR, "waitpid");

    Outcome outcome;
    if (output_pipe[0] >= 0) {
        outcome.output = read_all(output_pipe[0]);
        close(output_pipe[0]);
    }
    outcome.errors = read_all(error_pipe[0]);
    close(error_pipe[0]);
    outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (input_fd >= 0) {
        outcome.unread = read_all(input_fd);
        close(input_fd);
    }
    return outcome;
}

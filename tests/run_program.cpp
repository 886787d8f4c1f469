#include "run_program.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "generated/pwrecord_command.hpp"

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

Outcome run_pwrecord(const Run& run) {
    // The input goes in whole before the program starts; the tests' inputs
    // fit a pipe's buffer. The test keeps the reading end to see what the
    // program left unread.
    int input_fd = -1;
    std::optional<TemporaryFile> input_file;
    if (run.input_kind == Input::pipe) {
        int input_pipe[2];
        check(pipe(input_pipe) == 0, "pipe");
        write_whole(input_pipe[1], run.input);
        close(input_pipe[1]);
        input_fd = input_pipe[0];
    } else if (run.input_kind == Input::file) {
        input_file.emplace(run.input);
        input_fd = open(input_file->path.c_str(), O_RDONLY);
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
    for (const char* const* word = pwrecord_command; *word != nullptr; ++word)
        argv.push_back(const_cast<char*>(*word));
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
        execv(argv[0], argv.data());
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

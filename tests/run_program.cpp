// SPDX-License-Identifier: MIT
#include "run_program.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "generated/pwrecord_command.hpp"

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

constexpr timeval socket_timeout{0, 200 * 1000};
constexpr rlim_t output_size_limit = 10;

// The input's lines, each with its line feed, and what follows the last.
std::vector<std::string> lines_of(const std::string& input) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < input.size()) {
        const std::size_t line_feed = input.find('\n', start);
        const std::size_t end = line_feed == std::string::npos ? input.size() : line_feed + 1;
        lines.push_back(input.substr(start, end - start));
        start = end;
    }
    return lines;
}

void set_nonblocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    check(flags >= 0 && fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0, "fcntl");
}

// Writes into fd until it would block; returns how many bytes went in.
std::size_t fill(int fd) {
    set_nonblocking(fd, true);
    const std::string chunk(4096, 'f');
    std::size_t filled = 0;
    for (std::size_t size = chunk.size(); size > 0;) {
        const ssize_t n = write(fd, chunk.data(), size);
        if (n > 0) filled += static_cast<std::size_t>(n);
        else if (errno == EAGAIN) size /= 2;  // top up what room is left
        else check(false, "filling the output");
    }
    return filled;
}

// What is left to read without waiting: the bytes of a stream or a
// terminal, or every message of a message socket one after another (up to
// an empty one).
std::string read_available(int fd) {
    set_nonblocking(fd, true);
    return read_all(fd);  // it stops at EAGAIN as at the end
}

}  // namespace

void PrintTo(Input kind, std::ostream* out) {
    static const char* const names[] = {"pipe", "file", "stream socket", "seqpacket socket", "datagram socket",
                                        "terminal", "timed-out socket", "closed", "directory"};
    *out << names[static_cast<int>(kind)];
}

void PrintTo(Output kind, std::ostream* out) {
    static const char* const names[] = {"pipe", "broken pipe", "full device", "closed", "full non-blocking pipe",
                                        "timed-out socket", "size-limited file", "named file"};
    *out << names[static_cast<int>(kind)];
}

bool started_directly() { return pwrecord_command[1] == nullptr; }

Outcome run_pwrecord(const Run& run) {
    // The input goes in whole before the program starts; the tests' inputs
    // fit a pipe's or a socket's buffer. The test keeps the reading end to
    // see what the program left unread, and a writing end where the input
    // must not end.
    int input_fd = -1;
    int input_writer = -1;
    std::optional<TemporaryFile> input_file;
    switch (run.input_kind) {
    case Input::pipe: {
        int ends[2];
        check(pipe(ends) == 0, "pipe");
        write_whole(ends[1], run.input);
        close(ends[1]);
        input_fd = ends[0];
        break;
    }
    case Input::file:
        input_file.emplace(run.input);
        input_fd = open(input_file->path.c_str(), O_RDONLY);
        break;
    case Input::stream_socket:
    case Input::seqpacket_socket:
    case Input::datagram_socket:
    case Input::timed_out_socket: {
        const int type = run.input_kind == Input::seqpacket_socket  ? SOCK_SEQPACKET
                         : run.input_kind == Input::datagram_socket ? SOCK_DGRAM
                                                                    : SOCK_STREAM;
        int ends[2];
        check(socketpair(AF_UNIX, type, 0, ends) == 0, "socketpair");
        input_fd = ends[0];
        if (run.input_kind == Input::stream_socket) {
            write_whole(ends[1], run.input);
        } else if (run.input_kind != Input::timed_out_socket) {
            for (const auto& message : run.messages.empty() ? lines_of(run.input) : run.messages)
                check(send(ends[1], message.data(), message.size(), 0) == static_cast<ssize_t>(message.size()),
                      "sending a message");
        }
        if (run.input_kind == Input::timed_out_socket) {
            check(setsockopt(input_fd, SOL_SOCKET, SO_RCVTIMEO, &socket_timeout, sizeof socket_timeout) == 0,
                  "SO_RCVTIMEO");
            write_whole(ends[1], run.input);  // without a line feed, the line never ends
        }
        // A datagram socket has no end of input; the others end where the
        // input does, except the one that is to time out.
        if (run.input_kind == Input::datagram_socket || run.input_kind == Input::timed_out_socket)
            input_writer = ends[1];
        else
            close(ends[1]);
        break;
    }
    case Input::terminal: {
        int slave = -1;
        check(openpty(&input_writer, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
        // Typed at the terminal, end-of-file characters (^D) included; the
        // master stays open, so the terminal never hangs up.
        write_whole(input_writer, run.input);
        input_fd = slave;
        break;
    }
    case Input::directory:
        input_fd = open("/", O_RDONLY | O_DIRECTORY);
        break;
    case Input::closed:
        break;
    }
    check(run.input_kind == Input::closed || input_fd >= 0, "opening the input");

    int output_reader = -1;
    int error_pipe[2];
    check(pipe(error_pipe) == 0, "pipe");
    int output_fd = -1;
    std::size_t prefilled = 0;
    std::optional<TemporaryFile> output_file;
    switch (run.output_kind) {
    case Output::pipe:
    case Output::broken_pipe:
    case Output::full_nonblocking_pipe: {
        int ends[2];
        check(pipe(ends) == 0, "pipe");
        output_reader = ends[0];
        output_fd = ends[1];
        if (run.output_kind == Output::broken_pipe) {
            close(output_reader);
            output_reader = -1;
        } else if (run.output_kind == Output::full_nonblocking_pipe) {
            prefilled = fill(output_fd);  // and left non-blocking
        }
        break;
    }
    case Output::timed_out_socket: {
        int ends[2];
        check(socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "socketpair");
        output_reader = ends[0];
        output_fd = ends[1];
        fill(output_fd);
        set_nonblocking(output_fd, false);
        check(setsockopt(output_fd, SOL_SOCKET, SO_SNDTIMEO, &socket_timeout, sizeof socket_timeout) == 0,
              "SO_SNDTIMEO");
        break;
    }
    case Output::full_device:
        output_fd = open("/dev/full", O_WRONLY);
        check(output_fd >= 0, "opening /dev/full");
        break;
    case Output::size_limited_file:
        output_file.emplace();
        output_fd = open(output_file->path.c_str(), O_WRONLY | O_TRUNC);
        check(output_fd >= 0, "opening the output file");
        break;
    case Output::named_file:
        output_fd = open(run.output_path.c_str(), O_WRONLY | O_TRUNC);
        check(output_fd >= 0, "opening the named output file");
        break;
    case Output::closed:
        break;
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
        for (int fd : {input_fd, input_writer, output_fd, output_reader, error_pipe[0], error_pipe[1]})
            if (fd > STDERR_FILENO) close(fd);
        if (run.output_kind == Output::size_limited_file) {
            const rlimit limit{output_size_limit, output_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (output_fd >= 0) close(output_fd);
    close(error_pipe[1]);

    // The full pipe is drained a while after the start, so that the
    // program finds it full and has to wait.
    std::string drained;
    std::thread drainer;
    if (run.output_kind == Output::full_nonblocking_pipe) {
        drainer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            drained = read_all(output_reader);
        });
    }

    int wait_status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RUN_TIMEOUT_SECONDS);
    for (;;) {
        const pid_t ended = wait4(child, &wait_status, WNOHANG, &usage);
        check(ended >= 0 || errno == EINTR, "waitpid");
        if (ended == child) break;
        if (std::chrono::steady_clock::now() > deadline) kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    Outcome outcome;
    if (drainer.joinable()) {
        drainer.join();
        outcome.output = drained.substr(std::min(prefilled, drained.size()));
    } else if (run.output_kind == Output::size_limited_file) {
        outcome.output = read_file(output_file->path);
    } else if (run.output_kind == Output::named_file) {
        outcome.output = read_file(run.output_path);
    } else if (run.output_kind == Output::pipe) {
        outcome.output = read_all(output_reader);
    }
    if (output_reader >= 0) close(output_reader);
    outcome.errors = read_all(error_pipe[0]);
    close(error_pipe[0]);
    outcome.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (input_fd >= 0) {
        outcome.unread = run.input_kind == Input::pipe || run.input_kind == Input::file ? read_all(input_fd)
                                                                                        : read_available(input_fd);
        close(input_fd);
    }
    if (input_writer >= 0) close(input_writer);
    return outcome;
}

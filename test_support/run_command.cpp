// SPDX-License-Identifier: MIT
#include "test_support/run_command.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <stdexcept>

#include "test_support/child_process.hpp"
#include "test_support/files.hpp"

namespace {

struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() {
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    }
    ~Pipe() {
        close_reader();
        close_writer();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int reader() const { return ends[0]; }
    int writer() const { return ends[1]; }
    void close_reader() { close_end(0); }
    void close_writer() { close_end(1); }

private:
    void close_end(int end) {
        if (ends[end] >= 0) close(ends[end]);
        ends[end] = -1;
    }
};

}  // namespace

Outcome run_command(const std::vector<std::string>& command, const std::string& input, const CommandHooks& hooks) {
    Pipe in, out, errors;
    // The input fits the pipe's buffer: it goes in whole before the start.
    write_whole(in.writer(), input);
    in.close_writer();
    ChildSetup setup;
    setup.standard_input = in.reader();
    setup.standard_output = out.writer();
    setup.standard_error = errors.writer();
    setup.before_exec = hooks.before_exec;
    const pid_t child = start_child(command, setup);
    if (hooks.started) hooks.started(child);
    out.close_writer();
    errors.close_writer();
    const ChildEnd end =
        wait_until(child, std::chrono::steady_clock::now() + std::chrono::seconds(RUN_TIMEOUT_SECONDS));
    Outcome outcome;
    outcome.output = read_all(out.reader());
    outcome.errors = read_all(errors.reader());
    outcome.status = exit_code(end.wait_status);
    outcome.unread = read_all(in.reader());
    outcome.cpu_seconds = static_cast<double>(end.usage.ru_utime.tv_sec + end.usage.ru_stime.tv_sec) +
                          static_cast<double>(end.usage.ru_utime.tv_usec + end.usage.ru_stime.tv_usec) / 1e6;
    return outcome;
}

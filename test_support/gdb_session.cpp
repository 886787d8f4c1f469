// SPDX-License-Identifier: MIT
#include "test_support/gdb_session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <stdexcept>
#include <utility>

#include "test_support/child_process.hpp"

// Builds gdb command lists, runs gdb in batch mode on a program and collects what both print. A
// test can take a redirection from GdbInput, put catch_syscall_on's commands before the start and
// pass them to run_injected, which wraps them around a run command and hands the list to run. The
// GdbInput must outlive that call, since its file or named pipe disappears with it.
std::vector<std::string> catch_syscall_on(const std::string& calls, int fd) {
    // gdb's $bpnum is the catchpoint just set, so the condition must follow directly; for
    // descriptor 0 it reads "condition $bpnum $rdi == 0".
    return {"catch syscall " + calls, "condition $bpnum " + syscall_descriptor_register + " == " + std::to_string(fd)};
}

// CAP_SYS_PTRACE is bit 19 of CapEff.
bool may_trace_protected_processes() {
    const std::string status = read_file("/proc/self/status");
    const std::size_t at = status.find("CapEff:");
    if (at == std::string::npos) return false;
    const unsigned long long effective = std::stoull(status.substr(at + 7), nullptr, 16);
    return (effective >> 19) & 1;
}

InputPipe::InputPipe(const std::string& input) {
    // mkfifo refuses an existing path; the temporary file only supplied the name, and its
    // destructor later removes the pipe.
    unlink(name.path.c_str());
    if (mkfifo(name.path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer = fork();
    if (writer < 0) throw std::runtime_error("fork failed");
    if (writer == 0) {
        alarm(60);  // no reader ever came
        const int fd = open(name.path.c_str(), O_WRONLY);
        if (fd >= 0) write_whole(fd, input);
        // _exit runs no destructors, so the child does not unlink the path under the parent.
        _exit(0);
    }
}

InputPipe::~InputPipe() {
    // The writer may still be blocked in open, waiting for a reader.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

GdbInput::GdbInput(const std::string& input, Input kind) {
    if (kind == Input::file)
        file_.emplace(input);
    else if (kind == Input::pipe)
        pipe_.emplace(input);
    else
        throw std::invalid_argument("gdb takes its input from a file or a pipe");
}

std::string GdbInput::redirection() const { return "< " + (file_ ? file_->path : pipe_->name.path); }

GdbSession::GdbSession(std::string gdb_path, std::string program)
    : gdb_path_(std::move(gdb_path)), program_(std::move(program)) {}

std::string GdbSession::run(const std::vector<std::string>& commands) const {
    // gdb leaves the redirections in the run command to the shell.
    std::vector<std::string> arguments = {gdb_path_, "-nx", "-batch", "-q", "-ex", "set startup-with-shell on"};
    for (const auto& command : commands) {
        arguments.push_back("-ex");
        arguments.push_back(command);
    }
    arguments.push_back(program_);

    int output[2];
    if (pipe(output) != 0) throw std::runtime_error("pipe failed");
    ChildSetup setup;
    setup.standard_output = output[1];
    setup.standard_error = output[1];
    setup.close_in_child = {output[0]};
    const pid_t child = start_child(arguments, setup);
    close(output[1]);
    // Read to the end before waiting: gdb would block on a full pipe and never exit.
    std::string printed = read_all(output[0]);
    close(output[0]);
    wait_for_child(child);
    return printed;
}

GdbRun GdbSession::run_injected(const std::string& input_redirection, const std::vector<std::string>& before_run,
                                const std::vector<std::string>& after_run) const {
    TemporaryFile output_file;
    TemporaryFile error_file;
    std::vector<std::string> all = before_run;
    all.push_back("run " + input_redirection + " > " + output_file.path + " 2> " + error_file.path);
    all.insert(all.end(), after_run.begin(), after_run.end());
    all.push_back("continue");
    all.push_back("printf \"exit status %d\\n\", $_exitcode");
    const std::string gdb_output = run(all);
    return {read_file(output_file.path), read_file(error_file.path), gdb_output};
}

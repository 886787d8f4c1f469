// SPDX-License-Identifier: MIT
// The whole-run benchmark: programs given by name, the first of them the
// reference (the floor), and the pipeline a user would write with openssl,
// started in random order on the same input. Prints each one's median
// wall time with its 10th and 90th percentiles, peak resident memory,
// instruction count under callgrind and system calls under strace, with
// the ratios to the reference. Every program whose name starts with
// "pwrecord" must write the same record as the others and the openssl
// pipeline, from a file and from a pipe.
//
//   whole_run [--two-lines] RUNS NAME[@pipe]=PROGRAM...
//
// The input is "secret\n", or "secret\nsecond\n" with --two-lines (the
// openssl pipeline, which encrypts one line, is left out then), from a
// regular file; NAME@pipe reads it from a pipe instead, filled before the
// program starts and its writing end closed. NAME and NAME@pipe may name
// the same PROGRAM, which then runs from one copy, and the pipe's row says
// its ratio to the file's.
#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/password_file_key.hpp"
#include "bench/timed_run.hpp"
#include "test_support/bit_order.hpp"
#include "test_support/child_process.hpp"
#include "test_support/files.hpp"

namespace {

struct Command {
    std::string name;
    std::vector<std::string> argv;
    bool from_pipe = false;
    std::vector<double> seconds;
    std::vector<long> peak_kib;
    long long instructions = -1;
    int system_calls = -1;
};

// The input of every run: its text, and a regular file that holds it.
struct Input {
    std::string text;
    std::string path;
};

[[noreturn]] void fail(const std::string& what) {
    if (errno != 0)
        std::fprintf(stderr, "whole_run: %s: %s\n", what.c_str(), std::strerror(errno));
    else
        std::fprintf(stderr, "whole_run: %s\n", what.c_str());
    std::exit(1);
}

int open_input(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open " + path);
    return fd;
}

// The command's standard input for one run: the file opened, or a pipe
// that already holds the text and whose writing end is closed, so that
// the program reads it all and then the end of input.
int input_of(const Command& command, const Input& input) {
    if (!command.from_pipe) return open_input(input.path);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
    write_whole(ends[1], input.text);
    close(ends[1]);
    return ends[0];
}

// A file of our own that vanishes when closed.
int scratch_file() {
    char name[] = "/tmp/whole_run_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) fail("mkstemp");
    unlink(name);
    return fd;
}

std::string read_fd(int fd) {
    lseek(fd, 0, SEEK_SET);
    return read_all(fd);
}

// The peak resident memory of the process that the command starts, in KiB:
// read from /proc as it exits, stopped there by ptrace. (ru_maxrss would also
// count the memory of the process before exec, here the harness's own.)
long peak_kib_of(const Command& command, const Input& input) {
    const int in = input_of(command, input);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ChildSetup setup;
    setup.standard_input = in;
    setup.standard_output = null;
    setup.standard_error = null;
    setup.before_exec = [] {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        return true;
    };
    const pid_t child = start_child(command.argv, setup);
    close(in);
    close(null);
    int status;
    waitpid(child, &status, 0);  // stopped at the exec
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    long peak = -1;
    while (waitpid(child, &status, 0) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            const int fd = open_input("/proc/" + std::to_string(child) + "/status");
            const std::string text = read_fd(fd);
            close(fd);
            const std::size_t at = text.find("VmHWM:");
            if (at != std::string::npos) peak = std::atol(text.c_str() + at + 6);
        }
        const int signal = WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    return peak;
}

// What the command writes to standard output for the input.
std::string output_of(Command& command, const Input& input) {
    const int out = scratch_file();
    const int in = input_of(command, input);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    timed_run(command.argv, in, out, null);
    std::string output = read_fd(out);
    close(in);
    close(out);
    close(null);
    return output;
}

// The instructions callgrind counts for the command and, for a pipeline,
// every process it starts.
long long instructions_of(const Command& command, const std::string& valgrind, const Input& input) {
    std::vector<std::string> words = {valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                      "--trace-children=yes"};
    words.insert(words.end(), command.argv.begin(), command.argv.end());
    const int err = scratch_file();
    const int in = input_of(command, input);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    timed_run(words, in, null, err);
    const std::string log = read_fd(err);
    close(in);
    close(err);
    close(null);
    long long total = 0;
    for (std::size_t at = 0; (at = log.find("Collected :", at)) != std::string::npos; ++at)
        total += std::atoll(log.c_str() + at + 11);
    return total;
}

// The system calls of one run under strace -f, counted as bench/write_run
// counts them (count_traced_calls).
int system_calls_of(const Command& command, const std::string& strace, const Input& input) {
    char log[] = "/tmp/whole_run_strace_XXXXXX";
    const int log_fd = mkstemp(log);
    if (log_fd < 0) fail("mkstemp");
    close(log_fd);
    std::vector<std::string> words = {strace, "-f", "-o", log, "--"};
    words.insert(words.end(), command.argv.begin(), command.argv.end());
    const int in = input_of(command, input);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    timed_run(words, in, null, null);
    close(in);
    close(null);
    const std::string text = read_file(log);
    unlink(log);
    return count_traced_calls(text).calls;
}

template <typename T> T median(const std::vector<T>& values) { return at_fraction(values, 0.5); }

int measure(int argc, char** argv) {
    const bool two_lines = argc > 1 && std::strcmp(argv[1], "--two-lines") == 0;
    if (two_lines) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: whole_run [--two-lines] RUNS NAME[@pipe]=PROGRAM... (the first is the reference)\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);

    // One processor for the harness and every child, so that no run pays
    // for a move to another one.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    const std::string text = two_lines ? "secret\nsecond\n" : "secret\n";
    const TemporaryFile input_file(text);
    const Input input{text, input_file.path};

    // The standard key equivalent to ours, for openssl.
    std::uint8_t standard_key_bytes[8];
    reverse_key_bits(password_file_key, standard_key_bytes);
    char standard_key[17];
    for (int i = 0; i < 8; ++i) std::snprintf(standard_key + 2 * i, 3, "%02x", unsigned{standard_key_bytes[i]});

    // All programs run from copies side by side in one fresh directory:
    // where a binary lies changes how fast it starts (docs/performance.md).
    // A program given under NAME and NAME@pipe runs from the same copy.
    const TemporaryDirectory scratch_dir("whole_run");
    std::vector<Command> commands;
    std::vector<std::pair<std::string, std::string>> copied;  // NAME and the PROGRAM copied under it
    const std::string pipe_suffix = "@pipe";
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        std::string name = argument.substr(0, equals);
        const bool from_pipe = name.size() >= pipe_suffix.size() &&
                               name.compare(name.size() - pipe_suffix.size(), std::string::npos, pipe_suffix) == 0;
        if (from_pipe) name.resize(name.size() - pipe_suffix.size());
        if (equals == std::string::npos || name.empty() || name.find('/') != std::string::npos) {
            errno = 0;
            fail("not NAME=PROGRAM or NAME@pipe=PROGRAM: " + argument);
        }
        const std::string program = argument.substr(equals + 1);
        const std::string copy = scratch_dir.path + "/" + name;
        const auto same =
            std::find_if(copied.begin(), copied.end(), [&](const auto& entry) { return entry.first == name; });
        if (same == copied.end()) {
            copy_executable(program, copy);
            copied.emplace_back(name, program);
        } else if (same->second != program) {
            errno = 0;
            fail("two programs named " + name);
        }
        Command command;
        command.name = name;
        command.argv = {copy};
        command.from_pipe = from_pipe;
        commands.push_back(command);
    }
    const std::string openssl = two_lines ? "" : find_program("openssl");
    if (!openssl.empty()) {
        // Read the line, cut it to 8 bytes, pad it with zero bytes, encrypt.
        const std::string script = "IFS= read -r p; { printf '%.8s' \"$p\"; head -c 8 /dev/zero; } | head -c 8 | " +
                                   openssl + " enc -des-ecb -nopad -K " + standard_key +
                                   " -provider legacy -provider default";
        Command command;
        command.name = "openssl pipeline";
        command.argv = {"/bin/sh", "-c", script};
        commands.push_back(command);
    }

    // The pwrecord builds and the pipeline must write the same record, on
    // each input, or the comparison means nothing; the floor and the limits
    // only copy the input.
    std::string record;
    const std::size_t record_size = two_lines ? 16 : 8;
    for (auto& command : commands) {
        if (command.name.rfind("pwrecord", 0) != 0 && command.name != "openssl pipeline") continue;
        const std::string output = output_of(command, input);
        if (record.empty()) record = output;
        if (output.size() != record_size || output != record) {
            errno = 0;
            fail(command.name + (command.from_pipe ? " from a pipe" : "") + " wrote another record than the others");
        }
    }

    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Each run starts the commands in a new random order (with a fixed
    // seed), so each follows each of the others as often: the pipeline
    // leaves the caches cold for whatever comes next. A pipe is made and
    // filled before its run's clock starts, and closed after it stops, as
    // a file is opened and closed.
    std::vector<std::size_t> order(commands.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::minstd_rand random(20261218);
    for (int run = 0; run < runs; ++run) {
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t k : order) {
            Command& command = commands[k];
            const int in = input_of(command, input);
            command.seconds.push_back(timed_run(command.argv, in, null, null));
            close(in);
        }
    }
    // The peak memory of a pipeline is that of its largest process; the
    // programs' own is what counts here.
    for (auto& command : commands)
        if (command.argv.size() == 1)
            for (int run = 0; run < 20; ++run) command.peak_kib.push_back(peak_kib_of(command, input));
    const std::string valgrind = find_program("valgrind");
    if (!valgrind.empty())
        for (auto& command : commands) command.instructions = instructions_of(command, valgrind, input);
    const std::string strace = find_program("strace");
    if (!strace.empty())
        for (auto& command : commands) command.system_calls = system_calls_of(command, strace, input);

    const Command& reference = commands[0];
    const double reference_time = median(reference.seconds);
    const double reference_peak = double(median(reference.peak_kib));
    const char* const ref = reference.name.c_str();
    std::printf(
        "%d runs each in random order, input \"%s\" from a file or, for a pipe, a pipe filled before the "
        "start; output to /dev/null\n\n",
        runs, two_lines ? "secret\\nsecond\\n" : "secret\\n");
    std::printf(
        "| command | input | median wall time | p10 | p90 | x %s | x file | peak RSS | x %s | instructions | x %s "
        "| system calls |\n",
        ref, ref, ref);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& command : commands) {
        const double time = median(command.seconds);
        std::printf("| %s | %s | %.1f us | %.1f us | %.1f us | %.3f |", command.name.c_str(),
                    command.from_pipe ? "pipe" : "file", time * 1e6, at_fraction(command.seconds, 0.1) * 1e6,
                    at_fraction(command.seconds, 0.9) * 1e6, time / reference_time);
        // A pipe's row: its time against the same program's from the file.
        const auto file = std::find_if(commands.begin(), commands.end(), [&](const Command& other) {
            return command.from_pipe && !other.from_pipe && other.name == command.name;
        });
        if (file == commands.end())
            std::printf(" - |");
        else
            std::printf(" %.3f |", time / median(file->seconds));
        if (command.peak_kib.empty()) {
            std::printf(" - | - |");
        } else {
            const long peak = median(command.peak_kib);
            std::printf(" %ld KiB | %.2f |", peak, double(peak) / reference_peak);
        }
        if (command.instructions >= 0 && reference.instructions > 0)
            std::printf(" %lld | %.2f |", command.instructions,
                        double(command.instructions) / double(reference.instructions));
        else
            std::printf(" - | - |");
        if (command.system_calls >= 0)
            std::printf(" %d |\n", command.system_calls);
        else
            std::printf(" - |\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return measure(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "whole_run: %s\n", error.what());
        return 1;
    }
}

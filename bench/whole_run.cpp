// SPDX-License-Identifier: MIT
// The whole-run benchmark: programs given by name, the first of them the
// reference (the floor), and the pipeline a user would write with openssl,
// started alternately on the same input. Prints each one's median wall
// time, peak resident memory and instruction count under callgrind, each
// with its ratio to the reference. Every program whose name starts with
// "pwrecord" must write the same record as the openssl pipeline.
//
//   whole_run RUNS NAME=PROGRAM...
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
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
#include <vector>

#include "app/password_file_key.hpp"
#include "test_support/bit_order.hpp"
#include "test_support/child_process.hpp"
#include "test_support/files.hpp"

extern char** environ;

namespace {

constexpr const char* input_text = "secret\n";

struct Command {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> seconds;
    std::vector<long> peak_kib;
    long long instructions = -1;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "whole_run: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Starts argv with the given standard descriptors and waits for it; returns
// its wall time.
double run_once(std::vector<std::string> words, int in, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char*> argv = exec_arguments(words);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) fail("spawn " + words[0]);
    int status;
    if (waitpid(child, &status, 0) != child) fail("wait");
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = 0;
        fail(words[0] + " failed");
    }
    return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
}

int open_input(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open " + path);
    return fd;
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

// The peak resident memory of the process that argv starts, in KiB: read
// from /proc as it exits, stopped there by ptrace. (ru_maxrss would also
// count the memory of the process before exec, here the harness's own.)
long peak_kib_of(const std::vector<std::string>& words, const std::string& input_path) {
    const int in = open_input(input_path);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ChildSetup setup;
    setup.standard_input = in;
    setup.standard_output = null;
    setup.standard_error = null;
    setup.before_exec = [] {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        return true;
    };
    const pid_t child = start_child(words, setup);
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
std::string output_of(Command& command, const std::string& input_path) {
    const int out = scratch_file();
    const int in = open_input(input_path);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    run_once(command.argv, in, out, null);
    std::string output = read_fd(out);
    close(in);
    close(out);
    close(null);
    return output;
}

// The instructions callgrind counts for the command and, for a pipeline,
// every process it starts.
long long instructions_of(const Command& command, const std::string& valgrind, const std::string& input_path) {
    std::vector<std::string> words = {valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                      "--trace-children=yes"};
    words.insert(words.end(), command.argv.begin(), command.argv.end());
    const int err = scratch_file();
    const int in = open_input(input_path);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    run_once(words, in, null, err);
    const std::string log = read_fd(err);
    close(in);
    close(err);
    close(null);
    long long total = 0;
    for (std::size_t at = 0; (at = log.find("Collected :", at)) != std::string::npos; ++at)
        total += std::atoll(log.c_str() + at + 11);
    return total;
}

template <typename T> T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0;;) {
        const std::size_t end = dirs.find(':', start);
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

int measure(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: whole_run RUNS NAME=PROGRAM... (the first is the reference)\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);

    // One processor for the harness and every child, so that no run pays
    // for a move to another one.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    const TemporaryFile input(input_text);
    const std::string& input_path = input.path;

    // The standard key equivalent to ours, for openssl.
    std::uint8_t standard_key_bytes[8];
    reverse_key_bits(password_file_key, standard_key_bytes);
    char standard_key[17];
    for (int i = 0; i < 8; ++i) std::snprintf(standard_key + 2 * i, 3, "%02x", unsigned{standard_key_bytes[i]});

    // All programs run from copies side by side in one fresh directory:
    // where a binary lies changes how fast it starts (docs/performance.md).
    const TemporaryDirectory scratch_dir("whole_run");
    std::vector<Command> commands;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos || equals == 0) {
            errno = 0;
            fail("not NAME=PROGRAM: " + argument);
        }
        const std::string name = argument.substr(0, equals);
        commands.push_back(
            {name, {copy_executable(argument.substr(equals + 1), scratch_dir.path + "/" + name)}, {}, {}});
    }
    const std::string openssl = find_program("openssl");
    if (!openssl.empty()) {
        // Read the line, cut it to 8 bytes, pad it with zero bytes, encrypt.
        const std::string script = "IFS= read -r p; { printf '%.8s' \"$p\"; head -c 8 /dev/zero; } | head -c 8 | " +
                                   openssl + " enc -des-ecb -nopad -K " + standard_key +
                                   " -provider legacy -provider default";
        commands.push_back({"openssl pipeline", {"/bin/sh", "-c", script}, {}, {}});
    }

    // The pwrecord builds and the pipeline must write the same record, or
    // the comparison means nothing; the floor and the limits only copy the
    // input.
    std::string record;
    for (auto& command : commands) {
        if (command.name.rfind("pwrecord", 0) != 0 && command.name != "openssl pipeline") continue;
        const std::string output = output_of(command, input_path);
        if (record.empty()) record = output;
        if (output.size() != 8 || output != record) {
            errno = 0;
            fail(command.name + " wrote another record than the others");
        }
    }

    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Each run starts the commands in a new random order (with a fixed
    // seed), so each follows each of the others as often: the pipeline
    // leaves the caches cold for whatever comes next.
    std::vector<std::size_t> order(commands.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::minstd_rand random(20261218);
    for (int run = 0; run < runs; ++run) {
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t k : order) {
            Command& command = commands[k];
            const int in = open_input(input_path);
            command.seconds.push_back(run_once(command.argv, in, null, null));
            close(in);
        }
    }
    // The peak memory of a pipeline is that of its largest process; the
    // programs' own is what counts here.
    for (auto& command : commands)
        if (command.argv.size() == 1)
            for (int run = 0; run < 20; ++run) command.peak_kib.push_back(peak_kib_of(command.argv, input_path));
    const std::string valgrind = find_program("valgrind");
    if (!valgrind.empty())
        for (auto& command : commands) command.instructions = instructions_of(command, valgrind, input_path);

    const Command& reference = commands[0];
    const double reference_time = median(reference.seconds);
    const double reference_peak = double(median(reference.peak_kib));
    std::printf("%d alternating runs each, input \"secret\\n\" from a file, output to /dev/null\n\n", runs);
    std::printf("| command | median wall time | x %s | peak RSS | x %s | instructions | x %s |\n",
                reference.name.c_str(), reference.name.c_str(), reference.name.c_str());
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& command : commands) {
        const double time = median(command.seconds);
        std::printf("| %s | %.1f us | %.3f |", command.name.c_str(), time * 1e6, time / reference_time);
        if (command.peak_kib.empty()) {
            std::printf(" - | - |");
        } else {
            const long peak = median(command.peak_kib);
            std::printf(" %ld KiB | %.2f |", peak, double(peak) / reference_peak);
        }
        if (command.instructions >= 0 && reference.instructions > 0)
            std::printf(" %lld | %.2f |\n", command.instructions,
                        double(command.instructions) / double(reference.instructions));
        else
            std::printf(" - | - |\n");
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

// SPDX-License-Identifier: MIT
// Every system call that pwrecord makes, made to fail once with each errno
// the kernel can give it (strace's fault injection), on each kind of input.
// The calls are taken from a trace of the run itself, so a call that the
// program or its C library comes to make is swept too; one that the rules
// below do not know fails the test until they are told how it may fail.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/run_program.hpp"

namespace {

const std::string input = "secret\nsecond\nthird\n";
const std::string unread_after_two_lines = "third\n";
const std::string no_password = "Could not read password\n";
const std::string cannot_write = "Cannot write password file -\n";

// One line of the trace.
struct Call {
    std::string name;
    long first_argument = -1;  // the descriptor, for the calls that take one first
    int occurrence = 0;        // among the calls of its name, from 1, as strace counts them for "when"
    bool start_up = false;     // before main's first call: the C library's or the loader's
};

std::vector<Call> calls_of(const std::string& trace) {
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    bool in_main = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t parenthesis = line.find('(');
        // Signals (---), the end (+++) and notes ([) are not calls.
        if (parenthesis == std::string::npos || line[0] == '-' || line[0] == '+' || line[0] == '[') continue;
        Call call;
        call.name = line.substr(0, parenthesis);
        call.first_argument = std::strtol(line.c_str() + parenthesis + 1, nullptr, 10);
        call.occurrence = ++seen[call.name];
        // main begins with the RELRO mprotect on musl, whose start-up makes
        // none; glibc's makes that mprotect itself, and main begins with prctl.
        if (call.name == (PROGRAM_ON_MUSL ? "mprotect" : "prctl")) in_main = true;
        call.start_up = !in_main;
        // The exec that starts the program is strace's, not the program's.
        if (call.name != "execve") calls.push_back(call);
    }
    return calls;
}

// The errnos that the kernel can give each call as the program and its C
// library make it (their manual pages), and ENOSYS, which a seccomp filter
// gives, for those that cannot fail.
const std::map<std::string, std::vector<std::string>> kernel_errors = {
    // The program's own calls.
    {"prctl", {"EINVAL", "EPERM"}},
    {"prlimit64", {"EFAULT", "EINVAL", "EPERM", "ESRCH"}},
    {"rt_sigaction", {"EFAULT", "EINVAL"}},
    {"lseek", {"EBADF", "EINVAL", "ENXIO", "EOVERFLOW", "ESPIPE"}},
    {"fstat", {"EACCES", "EBADF", "EFAULT", "ENOMEM", "EOVERFLOW"}},
    {"newfstatat", {"EACCES", "EBADF", "EFAULT", "ENOMEM", "EOVERFLOW"}},
    {"getsockopt", {"EBADF", "EFAULT", "EINVAL", "ENOPROTOOPT", "ENOTSOCK"}},
    {"pipe2", {"EFAULT", "EINVAL", "EMFILE", "ENFILE"}},
    {"tee", {"EAGAIN", "EINTR", "EINVAL", "ENOMEM"}},
    {"ioctl", {"EBADF", "EFAULT", "EINVAL", "ENOTTY"}},
    {"read",
     {"EAGAIN", "EBADF", "ECONNRESET", "EFAULT", "EINTR", "EINVAL", "EIO", "EISDIR", "ENOMEM", "ENOTCONN",
      "ETIMEDOUT"}},
    {"fcntl", {"EBADF", "EINVAL"}},
    {"poll", {"EFAULT", "EINTR", "EINVAL", "ENOMEM"}},
    {"ppoll", {"EFAULT", "EINTR", "EINVAL", "ENOMEM"}},
    {"writev",
     {"EAGAIN", "EBADF", "EDESTADDRREQ", "EDQUOT", "EFAULT", "EFBIG", "EINTR", "EINVAL", "EIO", "ENOSPC", "EPERM",
      "EPIPE"}},
    {"close", {"EBADF", "EDQUOT", "EINTR", "EIO", "ENOSPC"}},
    {"exit_group", {"ENOSYS"}},
    // Made only when exit_group failed: with both failed, there is no way out.
    {"exit", {}},
    // The start-up of musl, of static glibc and of the dynamic loader.
    {"arch_prctl", {"EFAULT", "EINVAL", "EPERM"}},
    {"set_tid_address", {"ENOSYS"}},
    {"set_robust_list", {"EINVAL"}},
    {"rseq", {"EBUSY", "EINVAL", "EPERM"}},
    {"brk", {"ENOMEM"}},
    {"mmap", {"EACCES", "EAGAIN", "EINVAL", "ENOMEM", "EPERM"}},
    {"mprotect", {"EACCES", "EINVAL", "ENOMEM"}},
    {"munmap", {"EINVAL"}},
    {"readlink", {"EACCES", "EIO", "ENOENT", "ENOMEM"}},
    {"readlinkat", {"EACCES", "EIO", "ENOENT", "ENOMEM"}},
    {"getrandom", {"EAGAIN", "EFAULT", "EINTR", "ENOSYS"}},
    {"access", {"EACCES", "ENOENT", "ENOMEM"}},
    {"openat", {"EACCES", "EMFILE", "ENFILE", "ENOENT", "ENOMEM"}},
    {"pread64", {"EINTR", "EIO"}},
};

// How a run must end.
enum class Ending {
    record,          // as without the fault: the record, status 0, the third line left
    read_error,      // "Could not read password", status 1, nothing on standard output
    write_error,     // "Cannot write password file -", status 1, at most the record on standard output
    start_up_error,  // before main: nothing written, nothing read, a status other than 0
};

const char* name_of(Ending ending) {
    static const char* const names[] = {"the record", "a read error", "a write error", "a failed start-up"};
    return names[static_cast<int>(ending)];
}

bool is_one_of(const std::string& name, std::initializer_list<const char*> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// How the run must end when this call fails with this errno, as the
// program's code says; none for a call that the rules do not know.
std::optional<Ending> ending_of(const Call& call, const std::string& error, Input kind, bool seek_probe) {
    // A start-up that fails ends the run before main (musl's crashes
    // without its thread pointer, the loader exits with 127), or changes
    // nothing.
    if (call.start_up) return Ending::start_up_error;
    // Failures that the program ignores: its RELRO protection and its dump
    // protection, its signal settings, the close of the probe's copy of a
    // pipe, the exit (which the C library makes again).
    if (is_one_of(call.name, {"mprotect", "prctl", "prlimit64", "rt_sigaction", "exit_group", "exit"}))
        return Ending::record;
    if (call.name == "close" && call.first_argument != 1) return Ending::record;
    // The seek probe that fails is an input that cannot seek.
    if (call.name == "lseek" && seek_probe) return Ending::record;
    // musl's fstat answers EBADF by asking fstatat, for a descriptor that
    // fcntl finds open.
    if (call.name == "fstat" && error == "EBADF") return Ending::record;
    // A write that a signal interrupted is made again. A close that it
    // interrupted has closed all the same on Linux: musl says so, glibc
    // reports the error.
    if (call.name == "writev") return error == "EINTR" ? Ending::record : Ending::write_error;
    if (call.name == "close") return error == "EINTR" && PROGRAM_ON_MUSL ? Ending::record : Ending::write_error;
    if (is_one_of(call.name, {"lseek", "fstat", "newfstatat", "getsockopt", "pipe2", "tee", "ioctl", "read", "fcntl",
                              "poll", "ppoll"})) {
        // A signal's interruption is tried again, and so is a non-blocking
        // input that has nothing yet, once it has.
        if (error == "EINTR" && is_one_of(call.name, {"read", "tee", "poll", "ppoll"})) return Ending::record;
        if (error == "EAGAIN" && is_one_of(call.name, {"read", "tee"}) && call.first_argument == 0 &&
            kind == Input::nonblocking_pipe)
            return Ending::record;
        return Ending::read_error;
    }
    return std::nullopt;
}

struct Injection {
    std::string name;
    int occurrence;
    std::string error;
};

std::string describe(const std::vector<Injection>& injections) {
    std::string text;
    for (const auto& i : injections)
        text +=
            (text.empty() ? "" : ", then ") + i.name + " #" + std::to_string(i.occurrence) + " fails with " + i.error;
    return text;
}

struct TracedRun {
    Outcome outcome;
    std::vector<Call> calls;
};

TracedRun run_traced(Input kind, const std::vector<Injection>& injections = {}) {
    TemporaryFile trace;
    Run run{input, {}, kind};
    run.wrapper = {STRACE_PATH, "-qq", "-o", trace.path};
    for (const auto& i : injections) {
        run.wrapper.push_back("-e");
        run.wrapper.push_back("inject=" + i.name + ":error=" + i.error + ":when=" + std::to_string(i.occurrence));
    }
    TracedRun traced{run_pwrecord(run), {}};
    traced.calls = calls_of(read_file(trace.path));
    return traced;
}

// The record of the two lines, from the program as it is, without strace.
const std::string& the_record() {
    static const std::string record = run_pwrecord({"secret\nsecond\n"}).output;
    return record;
}

void expect_ending(const Outcome& outcome, Ending ending) {
    SCOPED_TRACE(std::string("expected ") + name_of(ending));
    const bool as_without_fault = outcome.status == 0 && outcome.output == the_record() && outcome.errors.empty() &&
                                  outcome.unread == unread_after_two_lines;
    switch (ending) {
    case Ending::record:
        EXPECT_TRUE(as_without_fault) << "status " << outcome.status << ", errors: " << outcome.errors;
        break;
    case Ending::read_error:
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.errors, no_password);
        EXPECT_EQ(outcome.output, "");
        break;
    case Ending::write_error:
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.errors, cannot_write);
        EXPECT_EQ(the_record().substr(0, outcome.output.size()), outcome.output) << "a record that is not the one";
        break;
    case Ending::start_up_error:
        if (!as_without_fault) {
            EXPECT_NE(outcome.status, 0);
            EXPECT_EQ(outcome.output, "");
            EXPECT_EQ(outcome.unread, input) << "input was taken";
        }
        break;
    }
}

// The first seek of main's calls is the probe of whether the input seeks.
bool is_seek_probe(const std::vector<Call>& calls, const Call& call) {
    for (const Call& c : calls)
        if (!c.start_up && c.name == "lseek") return c.occurrence == call.occurrence;
    return false;
}

std::map<std::string, int> counts_of(const std::vector<Call>& calls) {
    std::map<std::string, int> counts;
    for (const Call& c : calls) ++counts[c.name];
    return counts;
}

// Whether strace could trace the run, as it cannot where ptrace is refused.
bool traced(const TracedRun& run) { return !run.calls.empty() && run.outcome.status == 0; }
const char* const untraced = "strace cannot trace the program here (is ptrace refused?): ";

TEST(TypeProbe, ThatFailsIsAReadError) {
    // Read a byte per read instead, a message input would lose the rest of
    // each message: a guess gave the record of "sst" with status 0.
    const struct {
        Input kind;
        std::vector<std::string> calls;  // the probe's: the first of these that main makes
        const char* error;
    } probes[] = {
        {Input::seqpacket_socket, {"fstat", "newfstatat"}, "EACCES"},
        {Input::seqpacket_socket, {"getsockopt"}, "ENOPROTOOPT"},
        {Input::packet_pipe, {"fstat", "newfstatat"}, "EOVERFLOW"},
        {Input::packet_pipe, {"pipe2"}, "EMFILE"},
        {Input::packet_pipe, {"tee"}, "ENOMEM"},
        {Input::packet_pipe, {"ioctl"}, "EINVAL"},
    };
    for (const auto& probe : probes) {
        const TracedRun baseline = run_traced(probe.kind);
        if (!traced(baseline)) GTEST_SKIP() << untraced << baseline.outcome.errors;
        const auto call = std::find_if(baseline.calls.begin(), baseline.calls.end(), [&](const Call& c) {
            return !c.start_up && std::find(probe.calls.begin(), probe.calls.end(), c.name) != probe.calls.end();
        });
        ASSERT_NE(call, baseline.calls.end()) << probe.calls.front() << " is not among the calls";
        const std::vector<Injection> injections = {{call->name, call->occurrence, probe.error}};
        SCOPED_TRACE(describe(injections));
        expect_ending(run_traced(probe.kind, injections).outcome, Ending::read_error);
    }
}

class SystemCallFaults : public ::testing::TestWithParam<Input> {
protected:
    void SetUp() override {
        baseline_ = run_traced(GetParam());
        if (!traced(baseline_)) GTEST_SKIP() << untraced << baseline_.outcome.errors;
        expect_ending(baseline_.outcome, Ending::record);
    }

    // Makes each call of to_fail, of the run's trace, fail with each of its
    // errnos, after the injections before (of other calls); then, once for
    // each call and errno that the run survives with another trace than
    // the baseline's (a retry's wait, a probe's fallback), the calls whose
    // count that changed.
    void sweep(const std::vector<Call>& trace, const std::vector<Call>& to_fail, const std::vector<Injection>& before,
               int& cases) {
        std::set<std::string> expanded;
        std::map<std::string, int> baseline_counts = counts_of(baseline_.calls);
        for (const Call& call : to_fail) {
            const auto errors = kernel_errors.find(call.name);
            ASSERT_NE(errors, kernel_errors.end()) << call.name << ": no errnos known for it; add them";
            for (const std::string& error : errors->second) {
                const std::optional<Ending> ending = ending_of(call, error, GetParam(), is_seek_probe(trace, call));
                ASSERT_TRUE(ending) << call.name << ": no rule for how its failure ends the run; add one";
                std::vector<Injection> injections = before;
                injections.push_back({call.name, call.occurrence, error});
                SCOPED_TRACE(describe(injections));
                const TracedRun run = run_traced(GetParam(), injections);
                ++cases;
                expect_ending(run.outcome, *ending);
                if (*ending != Ending::record || call.start_up || !before.empty()) continue;
                std::map<std::string, int> counts = counts_of(run.calls);
                // Once for each trace that differs: the errnos of a call mostly lead to the same.
                std::string signature = call.name;
                for (const auto& [name, count] : counts) signature += " " + name + "=" + std::to_string(count);
                if (!expanded.insert(signature).second) continue;
                std::vector<Call> changed;
                for (const Call& c : run.calls)
                    if (c.name != call.name && counts[c.name] != baseline_counts[c.name]) changed.push_back(c);
                if (!changed.empty()) sweep(run.calls, changed, injections, cases);
            }
        }
    }

    TracedRun baseline_;
};

TEST_P(SystemCallFaults, EachCallThatFailsOnceEndsTheRunAsItShould) {
    int cases = 0;
    sweep(baseline_.calls, baseline_.calls, {}, cases);
    std::cout << cases << " faults injected into " << baseline_.calls.size() << " calls\n";
}

INSTANTIATE_TEST_SUITE_P(Inputs, SystemCallFaults,
                         ::testing::Values(Input::file, Input::pipe, Input::nonblocking_pipe, Input::packet_pipe,
                                           Input::seqpacket_socket, Input::stream_socket),
                         [](const auto& param_info) {
                             std::ostringstream name;
                             PrintTo(param_info.param, &name);
                             std::string text = name.str();
                             std::replace_if(
                                 text.begin(), text.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return text;
                         });

}  // namespace

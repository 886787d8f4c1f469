// SPDX-License-Identifier: MIT
// Every system call that the programs make, made to fail once (strace's
// fault injection): pwrecord's with each errno the kernel can give it, on
// each kind of input; pwrecord-write's from main's start, with the errnos
// that it takes another way on and some of those that end its run, on each
// layout of DIR that it is made for. The calls are taken from a trace of
// the run itself, so a call that the program or its C library comes to
// make is swept too. What each call is, its role in the run ("read standard
// input", "sync DIR"), comes from what strace shows of it: its arguments and
// the paths of its descriptors (-yy); how a failure of each role must end
// the run is a table for each program. A call whose role the table does not
// know fails the test until it is given a row.
// Beside the sweep, pwrecord's write of the record cut short, and the order
// of pwrecord-write's calls that put the new file on the disk, read by
// descriptor from the trace of runs that succeed.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/run_command.hpp"
#include "test_support/run_program.hpp"

namespace {

// ---- Traces

// One line of the trace.
struct Call {
    std::string name;
    std::string text;          // the call as strace shows it, without its result
    long first_argument = -1;  // the descriptor, for the calls that take one first; else -1
    long result = -1;          // what it returned: -1 for a failure, and where it does not return
    std::string result_text;   // the same as strace shows it: "5</srv/d>" for a descriptor
    int occurrence = 0;        // among the calls of its name, from 1, as strace counts them for "when"
    std::size_t index = 0;     // its place among the calls of the trace
    bool start_up = false;     // the C library's or the loader's, before main
};

long number_at(const std::string& text, std::size_t at) {
    char* end = nullptr;
    const long number = std::strtol(text.c_str() + at, &end, 10);
    return end == text.c_str() + at ? -1 : number;
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Where the name of the call on a line of the trace ends (at its
// parenthesis); npos for a line that is no call: signals (---), the end
// (+++) and notes ([).
std::size_t call_name_end(const std::string& line) {
    const std::size_t parenthesis = line.find('(');
    if (parenthesis == std::string::npos || line[0] == '-' || line[0] == '+' || line[0] == '[')
        return std::string::npos;
    return parenthesis;
}

// The C library's start-up ends with the count-th call of a name.
struct StartUpEnd {
    std::string name;
    int count = 0;
};
StartUpEnd traced_start_up_end();

std::vector<Call> calls_of(const std::string& trace) {
    static const StartUpEnd start_up_end = traced_start_up_end();
    int start_up_end_seen = 0;
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t parenthesis = call_name_end(line);
        if (parenthesis == std::string::npos) continue;
        Call call;
        call.name = line.substr(0, parenthesis);
        const std::size_t equals = line.rfind(" = ");
        call.text = line.substr(0, equals);
        call.text.erase(call.text.find_last_not_of(' ') + 1);
        if (equals != std::string::npos) {
            call.result = number_at(line, equals + 3);
            call.result_text = line.substr(equals + 3);
        }
        call.first_argument = number_at(line, parenthesis + 1);
        call.occurrence = ++seen[call.name];
        // The C library's start-up comes first, up to its last call.
        call.start_up = start_up_end_seen < start_up_end.count;
        if (call.name == start_up_end.name) ++start_up_end_seen;
        // The exec that starts the program is strace's, not the program's.
        if (call.name == "execve") continue;
        call.index = calls.size();
        calls.push_back(call);
    }
    return calls;
}

// The last call that the C library's start-up (and the loader's) makes
// before main, and how many calls of its name the start-up makes, from a
// trace of the marker program, linked as the programs are, up to its first
// call in main.
StartUpEnd traced_start_up_end() {
    TemporaryFile trace;
    const std::vector<std::string> command = {STRACE_PATH, "-qq", "-o", trace.path, START_UP_MARKER_PATH};
    const Outcome outcome = run_command(command, "");
    std::vector<std::string> names;
    std::istringstream lines(read_file(trace.path));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t parenthesis = call_name_end(line);
        if (parenthesis == std::string::npos) continue;
        const std::string name = line.substr(0, parenthesis);
        if (name == "getppid" && !names.empty())
            return {names.back(), static_cast<int>(std::count(names.begin(), names.end(), names.back()))};
        if (name != "execve") names.push_back(name);
    }
    throw std::runtime_error("the marker program's trace has no getppid after its start-up (status " +
                             std::to_string(outcome.status) + "): strace cannot trace it here");
}

// The arguments of a call as strace shows them, split at the commas
// between them (not at those in strings, arrays or structures).
std::vector<std::string> arguments_of(const Call& call) {
    std::vector<std::string> arguments(1);
    int depth = 0;
    bool quoted = false;
    const std::string inside = call.text.substr(call.name.size() + 1, call.text.size() - call.name.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
        const char c = inside[i];
        if (quoted && c == '\\') {
            arguments.back() += inside.substr(i++, 2);
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == '[' || c == '{')) ++depth;
        if (!quoted && (c == ']' || c == '}')) --depth;
        if (!quoted && depth == 0 && c == ',') {
            arguments.emplace_back();
            if (i + 1 < inside.size() && inside[i + 1] == ' ') ++i;
            continue;
        }
        arguments.back() += c;
    }
    return arguments;
}

std::map<std::string, int> counts_of(const std::vector<Call>& calls) {
    std::map<std::string, int> counts;
    for (const Call& c : calls) ++counts[c.name];
    return counts;
}

bool is_one_of(const std::string& name, std::initializer_list<const char*> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- What a call is, from what strace -yy shows of it

// A descriptor as strace -yy shows it, as "5</srv/d>", "8</srv/d/#12>(deleted)",
// "0</dev/pts/0<char 136:0>>" or "AT_FDCWD</srv>": its number (AT_FDCWD
// for that one; -1 where the text is no descriptor) and the path of what
// it is open on, without what strace adds after the path.
struct Shown {
    long fd = -1;
    std::string path;
};

Shown shown_descriptor(const std::string& text) {
    Shown shown;
    const std::size_t open = text.find('<');
    if (open == std::string::npos) return shown;
    shown.fd = text.compare(0, open, "AT_FDCWD") == 0 ? AT_FDCWD : number_at(text, 0);
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '<') {
            ++depth;
        } else if (text[i] == '>') {
            if (--depth == 0) break;
        } else if (depth == 1) {
            shown.path += text[i];
        }
    }
    return shown;
}

// A string argument without its quotes; an address (strace could not read
// the string) as it is.
std::string unquoted(const std::string& text) {
    return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr(1, text.size() - 2) : text;
}

// The path that a name in a directory's descriptor leads to.
std::string path_in(const std::string& directory, const std::string& name_argument) {
    const std::string name = unquoted(name_argument);
    if (!name.empty() && name[0] == '/') return name;
    const std::string base = shown_descriptor(directory).path;
    if (name.empty() || name == ".") return base;
    return base + (base == "/" ? "" : "/") + name;
}

// What a program's calls are on, by descriptor and path: "standard
// input", "DIR" and the like; the path itself for a place it does not know.
using ObjectNames = std::function<std::string(long fd, const std::string& path)>;

bool makes_descriptor(const Call& c) { return is_one_of(c.name, {"open", "openat", "openat2"}) && c.result >= 0; }

// Whether the descriptor argument (its text, as "5</srv/d>") was looked at
// before the call, since it was last made: a look that failed, and was made
// again another way, is not one.
bool looked_at_before(const Call& call, const std::vector<Call>& trace, const std::string& descriptor) {
    const long fd = shown_descriptor(descriptor).fd;
    for (std::size_t i = std::min(call.index, trace.size()); i-- > 0;) {
        const Call& c = trace[i];
        if ((makes_descriptor(c) && c.result == fd) || (c.name == "close" && c.first_argument == fd)) return false;
        const std::vector<std::string> arguments = arguments_of(c);
        const bool look =
            c.name == "fstat" || (c.name == "newfstatat" && arguments.size() > 1 && arguments[1] == "\"\"");
        if (look && c.result == 0 && arguments[0] == descriptor) return true;
    }
    return false;
}

// Whether a descriptor of the run is open on the path when the call is made.
bool open_at(const Call& call, const std::vector<Call>& trace, const std::string& path) {
    long fd = -1;
    for (std::size_t i = 0; i < std::min(call.index, trace.size()); ++i) {
        const Call& c = trace[i];
        if (makes_descriptor(c) && shown_descriptor(c.result_text).path == path) fd = c.result;
        if (c.name == "close" && c.first_argument == fd) fd = -1;
    }
    return fd >= 0;
}

// Whether the last copy or read before the call was of the look into a
// pipe before a read: the copy (tee), or the read of the private pipe.
bool after_the_look(const Call& call, const std::vector<Call>& trace, const ObjectNames& names) {
    for (std::size_t i = std::min(call.index, trace.size()); i-- > 0;) {
        const Call& c = trace[i];
        if (c.name == "tee") return true;
        if (c.name == "read")
            return names(c.first_argument, shown_descriptor(arguments_of(c)[0]).path) == "the private pipe";
    }
    return false;
}

// The role of a call in its run: what it does ("open", "look at", "sync"...)
// and what it does it to, as the call's arguments and the paths of its
// descriptors say; a call of the process as a whole by its name. A second
// look through one descriptor is "look at X again"; a look at a name of
// something open in the run "look up X while it is open"; a flag query or
// a wait that comes after the look into a pipe is "... for the look".
std::string role_of(const Call& call, const std::vector<Call>& trace, const ObjectNames& names) {
    const std::vector<std::string> arguments = arguments_of(call);
    const auto argument = [&](std::size_t i) { return i < arguments.size() ? arguments[i] : std::string(); };
    const auto on = [&](std::size_t i) {
        const Shown shown = shown_descriptor(argument(i));
        return names(shown.fd, shown.path);
    };
    const auto at = [&](std::size_t directory, std::size_t name) {
        return names(-1, path_in(argument(directory), argument(name)));
    };
    const std::string& name = call.name;
    if (is_one_of(name, {"open", "openat", "openat2"})) {
        const bool plain = name == "open";
        const std::string flags = argument(plain ? 1 : 2);
        const std::string object = plain ? names(-1, unquoted(argument(0))) : at(0, 1);
        if (has(flags, "O_TMPFILE")) return "make an unnamed file in " + object;
        if (has(flags, "O_CREAT")) return "make " + object;
        return (unquoted(argument(plain ? 0 : 1)) == "." ? "reopen " : "open ") + object;
    }
    if (name == "fstat" || (is_one_of(name, {"newfstatat", "statx"}) && unquoted(argument(1)).empty()))
        return "look at " + on(0) + (looked_at_before(call, trace, argument(0)) ? " again" : "");
    if (is_one_of(name, {"newfstatat", "statx"})) {
        const std::string path = path_in(argument(0), argument(1));
        return "look up " + names(-1, path) + (open_at(call, trace, path) ? " while it is open" : "");
    }
    if (name == "fcntl" || name == "poll" || name == "ppoll") {
        const bool fcntl = name == "fcntl";
        const std::string command = argument(1);
        const std::string& text = call.text;
        const std::size_t fd_at = text.find("fd=");
        const std::string descriptor = fcntl ? argument(0) : fd_at == std::string::npos ? "" : text.substr(fd_at + 3);
        const Shown shown = shown_descriptor(descriptor);
        const std::string object = names(shown.fd, shown.path);
        if (fcntl && command == "F_GETFD") return "check " + object;
        if (fcntl && command == "F_SETFD") return "set close-on-exec of " + object;
        const std::string look = after_the_look(call, trace, names) ? " for the look" : "";
        if (fcntl && command == "F_GETFL") return "get the flags of " + object + look;
        if (!fcntl) return "wait for " + object + look;
        return "fcntl " + command + " of " + object;
    }
    if (name == "lseek")
        return (argument(1) == "0" && argument(2) == "SEEK_CUR" ? "ask the offset of " : "seek ") + on(0);
    if (name == "linkat") return "link " + (unquoted(argument(1)).empty() ? on(0) : at(0, 1));
    if (name == "pipe2") return "make a pipe";
    if (is_one_of(name, {"mkdirat", "renameat", "renameat2", "unlinkat"})) {
        const char* const verb = name == "mkdirat" ? "make " : name == "unlinkat" ? "remove " : "rename ";
        return verb + at(0, 1);
    }
    static const std::map<std::string, std::string> verbs = {
        {"close", "close"},
        {"read", "read"},
        {"readv", "read"},
        {"pread64", "read"},
        {"getdents64", "list"},
        {"write", "write"},
        {"writev", "write"},
        {"fstatfs", "look at the file system of"},
        {"ioctl", "control"},
        {"tee", "copy"},
        {"getsockopt", "get the type of"},
        {"fgetxattr", "read an attribute of"},
        {"fremovexattr", "remove an attribute of"},
        {"fchown", "give away"},
        {"fchmod", "set the mode of"},
        {"fsync", "sync"},
        {"fdatasync", "sync"},
        {"flock", "lock"},
    };
    const auto verb = verbs.find(name);
    if (verb != verbs.end()) return verb->second + " " + on(0);
    return name;
}

// Calls that the programs make another way where they fail with these, on
// whatever they are: a kernel without openat2 or statx (ENOSYS), or the
// seccomp filter of an older container runtime, which refuses what it does
// not know (EPERM): a look and openat, fstatat. musl's fstat answers EBADF
// by asking fstatat, for a descriptor that fcntl finds open.
const std::map<std::string, std::vector<std::string>> made_another_way = {
    {"openat2", {"ENOSYS", "EPERM"}},
    {"statx", {"ENOSYS", "EPERM"}},
    {"fstat", PROGRAM_ON_MUSL ? std::vector<std::string>{"EBADF"} : std::vector<std::string>{}},
};

bool made_another_way_on(const Call& call, const std::string& error) {
    const auto errors = made_another_way.find(call.name);
    return errors != made_another_way.end() &&
           std::find(errors->second.begin(), errors->second.end(), error) != errors->second.end();
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A close that a signal interrupted has closed all the same on Linux: musl
// says so, glibc reports the error.
const std::vector<std::string> interrupted_close =
    PROGRAM_ON_MUSL ? std::vector<std::string>{"EINTR"} : std::vector<std::string>{};
const std::vector<std::string> failed_close =
    PROGRAM_ON_MUSL ? std::vector<std::string>{"EIO", "ENOSPC"} : std::vector<std::string>{"EIO", "ENOSPC", "EINTR"};

// ---- Faults and traced runs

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

// The words of strace before the program's: its trace into trace_path,
// the faults, and options of the caller's. Each fault is of a call of its
// own name: strace keeps one fault per system call.
std::vector<std::string> strace_words(const std::string& trace_path, const std::vector<Injection>& injections,
                                      const std::vector<std::string>& options = {}) {
    std::vector<std::string> words = {STRACE_PATH, "-qq", "-o", trace_path};
    words.insert(words.end(), options.begin(), options.end());
    for (const auto& i : injections) {
        words.push_back("-e");
        words.push_back("inject=" + i.name + ":error=" + i.error + ":when=" + std::to_string(i.occurrence));
    }
    return words;
}

struct TracedRun {
    Outcome outcome;
    std::vector<Call> calls;
};

// Whether strace could trace the run, as it cannot where ptrace is refused.
bool traced(const TracedRun& run) { return !run.calls.empty() && run.outcome.status == 0; }
const char* const untraced = "strace cannot trace the program here (is ptrace refused?): ";

// ---- The sweep, for either program

// The failed checks of the test so far.
int failure_parts() {
    const ::testing::TestResult* const result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

// Makes each call of to_fail, of the run's trace, fail with each of its
// errnos, after the injections before (of other calls); then, once for
// each run that ends as without a fault but took another way (a retry's
// wait, a probe's or a fallback's calls), the calls of that way that the
// rules pick. Rules, the program's:
//   Ending, and Rules::unchanged among them: how a run ends, as without a fault
//   baseline(): the run without a fault
//   run(injections): a run with the faults
//   errors_of(call, trace): the errnos to make the call fail with, or none when unknown
//   ending_of(call, error, trace): how the run must then end, or none when unknown
//   expect(outcome, ending, call, error, trace): checks that it did
//   again(run, failed, error, baseline counts): the calls of the other way to sweep
//   role(call, trace): the call's role, for the messages
template <class Rules> void sweep(Rules& rules, const std::vector<Call>& trace, const std::vector<Call>& to_fail,
                                  const std::vector<Injection>& before, int& cases) {
    std::set<std::string> expanded;
    const std::map<std::string, int> baseline_counts = counts_of(rules.baseline().calls);
    for (const Call& call : to_fail) {
        const std::optional<std::vector<std::string>> errors = rules.errors_of(call, trace);
        ASSERT_TRUE(errors) << call.text << ": its role, \"" << rules.role(call, trace)
                            << "\", is in no row of the table (or its errnos are not known); add one";
        for (const std::string& error : *errors) {
            const std::optional<typename Rules::Ending> ending = rules.ending_of(call, error, trace);
            ASSERT_TRUE(ending) << call.text << " failing with " << error << ": no row says how the failure of \""
                                << rules.role(call, trace) << "\" ends the run; add one";
            std::vector<Injection> injections = before;
            injections.push_back({call.name, call.occurrence, error});
            SCOPED_TRACE(describe(injections) + ": " + call.text);
            const TracedRun run = rules.run(injections);
            ++cases;
            const int parts_before = failure_parts();
            rules.expect(run.outcome, *ending, call, error, trace);
            // A run that ended wrong is not swept further: its faults would
            // only say the same again.
            if (failure_parts() != parts_before) continue;
            if (*ending != Rules::unchanged || call.start_up || !before.empty()) continue;
            const std::map<std::string, int> counts = counts_of(run.calls);
            // Once for each trace that differs: the errnos of a call mostly lead to the same.
            std::string signature = call.name;
            for (const auto& [name, count] : counts) signature += " " + name + "=" + std::to_string(count);
            if (!expanded.insert(signature).second) continue;
            const std::vector<Call> again = rules.again(run.calls, call, error, baseline_counts);
            if (!again.empty()) sweep(rules, run.calls, again, injections, cases);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// ---- pwrecord

const std::string input = "secret\nsecond\nthird\n";
const std::string unread_after_two_lines = "third\n";
const std::string no_password = "Could not read password\n";
const std::string cannot_write = "Cannot write password file -\n";

// The errnos that the kernel can give each call as the program and its C
// library make it (their manual pages), and ENOSYS, which a seccomp filter
// gives, for those that cannot fail.
const std::map<std::string, std::vector<std::string>> kernel_errors = {
    // The program's own calls.
    {"prctl", {"EINVAL", "EPERM"}},
    {"prlimit64", {"EFAULT", "EINVAL", "EPERM", "ESRCH"}},
    {"rt_sigaction", {"EFAULT", "EINVAL"}},
    {"rt_sigprocmask", {"EFAULT", "EINVAL"}},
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

// What pwrecord's calls are on: its standard descriptors, and the private
// pipe that it copies what waits in a pipe into.
std::string pwrecord_object(long fd, const std::string& path) {
    static const char* const standard[] = {"standard input", "standard output", "standard error"};
    if (fd >= 0 && fd <= 2) return standard[fd];
    if (fd > 2 && path.compare(0, 5, "pipe:") == 0) return "the private pipe";
    return path;
}

// How a failure of a call of these roles ends pwrecord's run, with any
// errno but those it tries again on; `look`: the call is of the look into
// a pipe before each read (the private pipe made, what waits copied into
// it, the copy read), which a read of the pipe a byte at a time replaces
// where it cannot be made: the same record, but from a pipe in packet mode,
// which cannot be told from a plain one but by the look, and where a byte
// per read would drop the rest of each packet: a read error there.
struct PwrecordRow {
    std::vector<std::string> roles;
    Ending ending;
    std::vector<std::string> tried_again = {};
    bool look = false;
    bool waits = false;  // EAGAIN of a non-blocking input is waited for
};

const std::vector<PwrecordRow> pwrecord_table = {
    // Failures that the program ignores: its RELRO protection and its dump
    // protection, its signal settings (musl's unblock of its own signals
    // among them), the exit (which the C library makes again), the closes
    // of the private pipe.
    {{"mprotect", "prctl", "prlimit64", "rt_sigaction", "rt_sigprocmask", "exit_group", "exit"}, Ending::record},
    {{"close the private pipe"}, Ending::record},
    // The seek probe that fails is an input that cannot seek; a seek back
    // to the end of the line that fails is a failed read.
    {{"ask the offset of standard input"}, Ending::record},
    {{"seek standard input", "look at standard input", "get the type of standard input"}, Ending::read_error},
    // musl's fstat, given EBADF, asks whether the descriptor is open: a
    // failure there is the look's.
    {{"check standard input"}, Ending::read_error},
    {{"read standard input"}, Ending::read_error, {"EINTR"}, false, true},
    {{"get the flags of standard input"}, Ending::read_error},
    {{"wait for standard input"}, Ending::read_error, {"EINTR"}},
    // A pipe read a byte at a time is checked against what waited
    // (FIONREAD) after each read: a check that cannot be made leaves a plain
    // pipe read on, and the next check still finds a packet's lost rest. A
    // terminal whose settings cannot be read is read as another device, with
    // the echo as it is, and settings that cannot be set change nothing but
    // the echo: the same record.
    {{"make a pipe", "control standard input", "get the flags of standard input for the look",
      "get the flags of the private pipe for the look"},
     Ending::record,
     {},
     true},
    {{"copy standard input"}, Ending::record, {"EINTR"}, true, true},
    {{"read the private pipe", "wait for standard input for the look", "wait for the private pipe for the look"},
     Ending::record,
     {"EINTR"},
     true},
    // A write that a signal interrupted is made again.
    {{"write standard output"}, Ending::write_error, {"EINTR"}},
    {{"close standard output"}, Ending::write_error, interrupted_close},
};

const PwrecordRow* pwrecord_row(const std::string& role) {
    for (const PwrecordRow& row : pwrecord_table)
        if (contains(row.roles, role)) return &row;
    return nullptr;
}

// How the run must end when this call fails with this errno, as its role
// says; none for a role that the table does not know. nonblocking: whether
// the input is open with O_NONBLOCK.
std::optional<Ending> ending_of(const Call& call, const std::string& error, const std::vector<Call>& trace, Input kind,
                                bool nonblocking) {
    // A start-up that fails ends the run before main (musl's crashes
    // without its thread pointer, the loader exits with 127), or changes
    // nothing.
    if (call.start_up) return Ending::start_up_error;
    const PwrecordRow* const row = pwrecord_row(role_of(call, trace, pwrecord_object));
    if (row == nullptr) return std::nullopt;
    if (made_another_way_on(call, error) || contains(row->tried_again, error)) return Ending::record;
    if (row->waits && nonblocking && error == "EAGAIN") return Ending::record;
    if (row->look) return kind == Input::packet_pipe ? Ending::read_error : Ending::record;
    return row->ending;
}

// A regular file open with O_NONBLOCK, as a FUSE file may be, whose reads
// may then answer EAGAIN. The runs open their input files themselves, so a
// shell before strace makes this descriptor of the test's own the
// program's standard input.
class NonBlockingFile {
public:
    NonBlockingFile() : fd_(open(file_.path.c_str(), O_RDONLY | O_NONBLOCK)) {
        if (fd_ < 0) throw std::runtime_error("cannot open the input file");
    }
    ~NonBlockingFile() { close(fd_); }
    NonBlockingFile(const NonBlockingFile&) = delete;
    NonBlockingFile& operator=(const NonBlockingFile&) = delete;

    // The words of the shell, from its start, for a run of the whole input.
    std::vector<std::string> shell() const {
        if (lseek(fd_, 0, SEEK_SET) != 0) throw std::runtime_error("cannot rewind the input file");
        const std::string fd = std::to_string(fd_);
        return {"/bin/sh", "-c", "exec \"$@\" <&" + fd + " " + fd + "<&-", "sh"};
    }
    // What the run left of it.
    std::string unread() const { return read_all(fd_); }

private:
    TemporaryFile file_{input};
    int fd_;
};

// A run of the input of this kind, or from the file where there is one.
TracedRun run_traced(Input kind, const std::vector<Injection>& injections = {}, const NonBlockingFile* file = nullptr) {
    TemporaryFile trace;
    Run run{input, {}, file != nullptr ? Input::closed : kind};
    run.wrapper = strace_words(trace.path, injections, {"-yy"});
    if (file != nullptr) {
        const std::vector<std::string> shell = file->shell();
        run.wrapper.insert(run.wrapper.begin(), shell.begin(), shell.end());
    }
    TracedRun traced{run_pwrecord(run), {}};
    if (file != nullptr) traced.outcome.unread = file->unread();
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

// pwrecord's rules for the sweep: every errno of each call, and in a run
// that took another way, the calls after the failed one of the names whose
// count changed.
struct PwrecordRules {
    using Ending = ::Ending;
    static constexpr Ending unchanged = Ending::record;
    Input kind;
    TracedRun baseline_run;
    const NonBlockingFile* file = nullptr;  // the input, where it is that file

    const TracedRun& baseline() const { return baseline_run; }
    TracedRun run(const std::vector<Injection>& injections) const { return run_traced(kind, injections, file); }
    std::string role(const Call& call, const std::vector<Call>& trace) const {
        return role_of(call, trace, pwrecord_object);
    }
    std::optional<std::vector<std::string>> errors_of(const Call& call, const std::vector<Call>& trace) const {
        const auto errors = kernel_errors.find(call.name);
        if (errors == kernel_errors.end() || (!call.start_up && pwrecord_row(role(call, trace)) == nullptr))
            return std::nullopt;
        return errors->second;
    }
    std::optional<Ending> ending_of(const Call& call, const std::string& error, const std::vector<Call>& trace) const {
        const bool nonblocking = kind == Input::nonblocking_pipe || file != nullptr;
        return ::ending_of(call, error, trace, kind, nonblocking);
    }
    void expect(const Outcome& outcome, Ending ending, const Call&, const std::string&,
                const std::vector<Call>&) const {
        expect_ending(outcome, ending);
    }
    std::vector<Call> again(const std::vector<Call>& run, const Call& failed, const std::string&,
                            const std::map<std::string, int>& baseline_counts) const {
        std::map<std::string, int> counts = counts_of(run);
        std::vector<Call> changed;
        bool past = false;
        for (const Call& c : run) {
            const auto before = baseline_counts.find(c.name);
            if (past && c.name != failed.name && (before == baseline_counts.end() || counts[c.name] != before->second))
                changed.push_back(c);
            if (c.name == failed.name && c.occurrence == failed.occurrence) past = true;
        }
        return changed;
    }
};

TEST(TypeProbe, ThatFailsIsAReadError) {
    // Read a byte per read instead, a message input would lose the rest of
    // each message: a guess gave the record of "sst" with status 0. A pipe's
    // look into what waits (its private pipe, the copy and the copy's read)
    // is what tells a pipe in packet mode.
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
        {Input::packet_pipe, {"read"}, "EIO"},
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

TEST(RefusedProtection, OfBothKindsLeavesTheRunAsItWas) {
    // A seccomp filter that refuses prctl and setrlimit refuses the dump
    // protection and the core file limit together, where the sweep fails
    // one call at a time: the run must still go on and say nothing of it.
    const TracedRun baseline = run_traced(Input::file);
    if (!traced(baseline)) GTEST_SKIP() << untraced << baseline.outcome.errors;
    std::vector<Injection> refusals;
    for (const Call& c : baseline.calls)
        if (!c.start_up && (has(c.text, "PR_SET_DUMPABLE") || has(c.text, "RLIMIT_CORE")))
            refusals.push_back({c.name, c.occurrence, "EPERM"});
    ASSERT_EQ(refusals.size(), 2u) << "the dump protection's prctl and the core limit's call are not in the trace";
    SCOPED_TRACE(describe(refusals));
    expect_ending(run_traced(Input::file, refusals).outcome, Ending::record);
}

TEST(RecordWrite, ThatIsCutShortGoesOnFromWhereItStopped) {
    // The record's write is answered with a count of bytes rather than an
    // errno (strace's retval: the call is not made), as a pipe, a socket or
    // a signal can cut a write short. The program must write on from the
    // byte after the count: with nothing written by the cut call, what
    // arrives is the record less the bytes it was told had gone. A count of
    // 0 is no progress and no error, which trying again could repeat for
    // ever: a write error, nothing more written.
    const struct {
        std::size_t count;
        bool written;  // the rest written and status 0; else a write error
    } cuts[] = {{3, true}, {0, false}};
    const TracedRun baseline = run_traced(Input::file);
    if (!traced(baseline)) GTEST_SKIP() << untraced << baseline.outcome.errors;
    const auto write = std::find_if(baseline.calls.begin(), baseline.calls.end(),
                                    [](const Call& c) { return c.name == "writev" && c.first_argument == 1; });
    ASSERT_NE(write, baseline.calls.end()) << "the record's writev is not among the calls";
    for (const auto& cut : cuts) {
        const std::string injection =
            "inject=writev:retval=" + std::to_string(cut.count) + ":when=" + std::to_string(write->occurrence);
        SCOPED_TRACE(injection);
        TemporaryFile trace;
        ::Run run{input, {}, Input::file};
        run.wrapper = strace_words(trace.path, {}, {"-e", injection});
        const Outcome outcome = run_pwrecord(run);
        if (cut.written) {
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.errors, "");
            EXPECT_EQ(outcome.output, the_record().substr(cut.count));
            EXPECT_EQ(outcome.unread, unread_after_two_lines);
        } else {
            expect_ending(outcome, Ending::write_error);
            EXPECT_EQ(outcome.output, "");
        }
    }
}

// The sweep of pwrecord's calls on an input that the fixture sets up.
class PwrecordSweep : public ::testing::Test {
protected:
    void start(Input kind, const NonBlockingFile* file = nullptr) {
        // strace of another user than root reads no argument of a program
        // that made itself not dumpable, so it would not see which
        // descriptor a call is of.
        if (geteuid() != 0)
            GTEST_SKIP() << "the sweep runs as root, which can read the arguments of the program's calls";
        rules_.kind = kind;
        rules_.file = file;
        rules_.baseline_run = rules_.run({});
        if (!traced(rules_.baseline_run)) GTEST_SKIP() << untraced << rules_.baseline_run.outcome.errors;
        expect_ending(rules_.baseline_run.outcome, Ending::record);
    }

    void sweep_every_call() {
        int cases = 0;
        const std::vector<Call>& calls = rules_.baseline_run.calls;
        sweep(rules_, calls, calls, {}, cases);
        std::cout << cases << " faults injected into " << calls.size() << " calls\n";
    }

    PwrecordRules rules_;
};

class SystemCallFaults : public PwrecordSweep, public ::testing::WithParamInterface<Input> {
protected:
    void SetUp() override { start(GetParam()); }
};

TEST_P(SystemCallFaults, EachCallFailedOnce) { sweep_every_call(); }

// A file read as a regular file, but open with O_NONBLOCK: a read that
// answers EAGAIN is waited for as on a non-blocking pipe.
class NonBlockingFileFaults : public PwrecordSweep {
protected:
    void SetUp() override { start(Input::file, &file_); }

    const NonBlockingFile file_;
};

TEST_F(NonBlockingFileFaults, EachCallFailedOnce) { sweep_every_call(); }

std::string test_name(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return text;
}

INSTANTIATE_TEST_SUITE_P(Inputs, SystemCallFaults,
                         ::testing::Values(Input::file, Input::pipe, Input::nonblocking_pipe, Input::packet_pipe,
                                           Input::seqpacket_socket, Input::stream_socket, Input::terminal),
                         [](const auto& param_info) {
                             std::ostringstream name;
                             PrintTo(param_info.param, &name);
                             return test_name(name.str());
                         });

// ---- pwrecord-write

const std::string password = "secret\n";
const std::string other_password = "other\n";  // on standard input beside -i FILE, whose record it is not
const std::string old_password = "old one\n";
const std::string changed = "changed\n";

// The record of a password, from pwrecord of the same build.
std::string record_of(const std::string& line) { return run_pwrecord({line}).output; }

// A layout of DIR that pwrecord-write is run on, with the password on
// standard input (a pipe) or in FILE of -i.
struct WriteLayout {
    const char* name;
    bool input_file;         // -i FILE
    bool owner;              // DIR nobody's, setgid with group nogroup, and OWNER nobody; else root's DIR and no OWNER
    bool leftovers = false;  // DIR holds what a killed run left, and entries of others named like it
};

// The directory that a run killed by SIGKILL left in DIR, holding its new file.
const std::string leftover_name = "passwd.Killed";

void PrintTo(const WriteLayout& layout, std::ostream* out) { *out << layout.name; }

// How a run of pwrecord-write must end.
enum class WriteEnding {
    written,             // status 0, "changed", the new file in place and nothing else in DIR
    refused,             // status 1, "...; no password file written", the old file as it was and nothing else
    written_untold,      // status 2, "...; the password file was written", the new file in place
    written_or_refused,  // either of the first two, for calls whose failure the program may take either way
    // As written, nothing said, but the run's own directory left beside the new
    // file, empty, the invoking user's and mode 700: its removal failed, or
    // the run gave it up for another.
    written_directory_kept,
    // As written, but the leftover of a killed run that the layout has is
    // still there, whole or emptied: its removal failed.
    written_leftover_kept,
};

const char* name_of(WriteEnding ending) {
    static const char* const names[] = {"the file written",
                                        "a refusal",
                                        "the file written, status 2",
                                        "the file written or a refusal",
                                        "the file written, its empty directory left",
                                        "the file written, the leftover left"};
    return names[static_cast<int>(ending)];
}

// The errnos of the rules, and their texts as the program's C library
// gives them: glibc's, as this test's, or musl's where those differ.
const std::map<std::string, std::pair<int, const char*>> errnos = {
    {"EACCES", {EACCES, nullptr}},
    {"EAGAIN", {EAGAIN, nullptr}},
    {"EBADF", {EBADF, nullptr}},
    {"EBUSY", {EBUSY, "Resource busy"}},
    {"ECONNREFUSED", {ECONNREFUSED, nullptr}},
    {"EDQUOT", {EDQUOT, "Quota exceeded"}},
    {"EEXIST", {EEXIST, nullptr}},
    {"EFAULT", {EFAULT, nullptr}},
    {"EINTR", {EINTR, nullptr}},
    {"EINVAL", {EINVAL, nullptr}},
    {"EIO", {EIO, "I/O error"}},
    {"EISDIR", {EISDIR, nullptr}},
    {"ELOOP", {ELOOP, "Symbolic link loop"}},
    {"EMFILE", {EMFILE, "No file descriptors available"}},
    {"EMLINK", {EMLINK, nullptr}},
    {"ENOTDIR", {ENOTDIR, nullptr}},
    {"ENOTEMPTY", {ENOTEMPTY, nullptr}},
    {"ENOTTY", {ENOTTY, "Not a tty"}},
    {"ENFILE", {ENFILE, nullptr}},
    {"ENODATA", {ENODATA, nullptr}},
    {"ENOENT", {ENOENT, nullptr}},
    {"ENOLCK", {ENOLCK, nullptr}},
    {"ENOMEM", {ENOMEM, "Out of memory"}},
    {"ENOSPC", {ENOSPC, nullptr}},
    {"ENOSYS", {ENOSYS, nullptr}},
    {"EOPNOTSUPP", {EOPNOTSUPP, "Not supported"}},
    {"EOVERFLOW", {EOVERFLOW, "Value too large for data type"}},
    {"EPERM", {EPERM, nullptr}},
    {"EPIPE", {EPIPE, nullptr}},
    {"ESPIPE", {ESPIPE, nullptr}},
    {"EXDEV", {EXDEV, "Cross-device link"}},
};

std::string text_of(const std::string& error) {
    const auto found = errnos.find(error);
    if (found == errnos.end()) throw std::runtime_error(error + ": no text known for it; add it");
    const auto& [number, musl_text] = found->second;
    return PROGRAM_ON_MUSL && musl_text != nullptr ? musl_text : std::strerror(number);
}

std::size_t index_of_first(const std::vector<Call>& trace, const char* name, const std::string& piece = "") {
    for (const Call& c : trace)
        if (c.name == name && has(c.text, piece)) return c.index;
    return trace.size();
}

// Where the clean-up removes the leftover of a killed run: its directory's
// removal (the end of the trace where there is none).
std::size_t leftover_removal(const std::vector<Call>& trace) {
    return index_of_first(trace, "unlinkat", "\"" + leftover_name + "\", AT_REMOVEDIR");
}

// The directories that others left in DIR under names of the runs' kind,
// which the clean-up opens and leaves: another user's, one that others can
// read, and one that holds more than a run leaves.
const std::vector<std::string> others_directories = {"passwd.OfNbdy", "passwd.Open00", "passwd.Extra0"};
// And their other entries there: a file, and a symlink to a directory that would pass for a leftover.
const std::vector<std::string> others_entries = {"passwd.File00", "passwd.Link00"};

// An errno of a call that ends the run otherwise than its row says, and
// the whole reason that the message then gives ("" where it says nothing
// or its words are not known), in place of the row's reason and the
// errno's text.
struct Otherwise {
    std::string error;
    WriteEnding ending;
    std::string reason = "";
};

// How a failure of a call of these roles ends pwrecord-write's run: the
// errnos that it takes another way on and writes the file all the same (a
// retry, a fallback, a failure that changes nothing), those that end it as
// `ending` says with a message of `reason` (before ": " and the errno's
// text; "" for any that ends in the errno's text), and those that end it
// otherwise. In reasons, {DIR}, {FILE}, {INPUT} and {OWNER} stand for DIR
// and FILE as given, the password's source ("standard input" or FILE) and
// OWNER. of_the_input: the call is of the password's reading, whose failure
// may refuse with some of standard input unread (any other ending comes
// once the program has taken the whole of it, the one line; with -i, none).
// A failure that would refuse once the new file is renamed over passwd,
// which leaves no old file to keep, must say that the file was written.
struct WriteRow {
    std::vector<std::string> roles;
    std::vector<std::string> another_way = {};
    std::vector<std::string> fatal = {};
    WriteEnding ending = WriteEnding::refused;
    std::string reason = "";
    std::vector<Otherwise> otherwise = {};
    bool of_the_input = false;
};

// The errnos of the calls while the C library looks up OWNER by name: a
// failure there either still finds the user or refuses, saying that the
// lookup failed or, for an errno that a lookup which finds nothing may
// leave, that there is no such user.
WriteRow lookup(std::vector<std::string> roles, const std::vector<std::string>& errors) {
    WriteRow row{std::move(roles), {}, {}, WriteEnding::written_or_refused, "cannot look up user {OWNER}"};
    for (const std::string& error : errors) {
        if (contains({"ENOENT", "ESRCH", "EBADF", "EPERM"}, error))
            row.otherwise.push_back({error, WriteEnding::written_or_refused, "no user {OWNER}"});
        else
            row.fatal.push_back(error);
    }
    return row;
}

const std::vector<std::string> failed_stat = {"ENOMEM", "EOVERFLOW"};
// The clean-up's: whatever fails, the directory is left and the run goes on.
const std::vector<std::string> failed_read = {"EIO", "ENOMEM", "EINVAL"};
const std::vector<std::string> failed_open = {"ENOENT", "ELOOP", "ENOTDIR", "EXDEV", "EMFILE", "EACCES", "ENOMEM"};
const std::vector<std::string> failed_look = {"ENOENT", "EACCES", "ENOMEM"};
const std::vector<std::string> failed_lock = {"EAGAIN", "ENOLCK", "EINTR"};
const std::vector<std::string> failed_removal = {"EACCES", "EBUSY", "EIO", "ENOTEMPTY", "EPERM"};

std::vector<Otherwise> each_then(WriteEnding ending, const std::vector<std::string>& errors) {
    std::vector<Otherwise> otherwise;
    for (const std::string& error : errors) otherwise.push_back({error, ending});
    return otherwise;
}

const std::vector<WriteRow> write_table = {
    // The ids come from the kernel, which cannot fail to give them, and so
    // does the umask.
    {{"geteuid", "getegid", "getuid", "getgid", "getpid", "umask", "exit"}},
    {{"exit_group"}, {"ENOSYS"}},
    // Failures that the program ignores: its RELRO protection and its dump
    // protection, its signal settings, the check that nothing is pending,
    // the random name (a name from the clock then), the standard
    // descriptors' check (where a filter refuses fcntl), musl's close-on-exec
    // after open, the closes of what it only looked at or is done with, the
    // seek probe of the input (an input that cannot seek is read a byte at a
    // time).
    {{"mprotect"}, {"EACCES", "ENOMEM"}},
    {{"prctl"}, {"EINVAL", "EPERM"}},
    {{"prlimit64"}, {"EPERM"}},
    {{"rt_sigaction", "rt_sigprocmask"}, {"EINVAL"}},
    {{"rt_sigpending"}, {"EFAULT"}},
    {{"getrandom"}, {"EAGAIN", "ENOSYS"}},
    {{"check standard input", "check standard output", "check standard error"}, {"ENOSYS"}},
    {{"set close-on-exec of FILE"}, {"EBADF"}},
    {{"ask the offset of standard input", "ask the offset of FILE"}, {"ESPIPE", "EINVAL"}},
    {{"close /", "close a directory above DIR", "close DIR", "close DIR/passwd", "close FILE", "close the private pipe",
      "close the run's directory", "close the leftover", "close a directory of others"},
     {"EIO", "EINTR"}},

    // The password, read before anything else can refuse: FILE of -i
    // opened, the input's kind probed, its line read; from a pipe (as
    // standard input is here), once the copy of what waits in it is read,
    // or a byte at a time where no copy can be made or read, each read
    // checked against what waited, which the read goes on without.
    {{"open FILE"}, {}, {"ENOENT", "EACCES", "EMFILE"}, WriteEnding::refused, "cannot open {FILE}", {}, true},
    {{"look at standard input", "look at FILE", "look at standard input again", "look at FILE again"},
     {},
     failed_stat,
     WriteEnding::refused,
     "cannot read the password from {INPUT}",
     {},
     true},
    {{"read standard input", "read FILE"},
     {"EINTR"},
     {"EIO"},
     WriteEnding::refused,
     "cannot read the password from {INPUT}",
     {},
     true},
    {{"read the private pipe"}, {"EINTR", "EIO"}, {}, WriteEnding::refused, "", {}, true},
    {{"make a pipe"}, {"EMFILE", "ENFILE"}, {}, WriteEnding::refused, "", {}, true},
    {{"copy standard input"}, {"EINTR", "ENOMEM", "EINVAL"}, {}, WriteEnding::refused, "", {}, true},
    {{"control standard input"}, {"EINVAL", "ENOTTY"}, {}, WriteEnding::refused, "", {}, true},

    // Once the program has the password, the C library looks up OWNER's
    // name in the account database, with memory of its own. brk fails by
    // giving the break as it was, never an errno: glibc's malloc, given one,
    // crashes.
    lookup({"open the account database"}, {"EACCES", "EMFILE"}),
    lookup({"set close-on-exec of the account database"}, {"EBADF"}),
    lookup({"read the account database"}, {"EINTR", "EIO"}),
    lookup({"ask the offset of the account database", "seek the account database"}, {"EINVAL"}),
    lookup({"look at the account database"}, {"ENOMEM", "ENOENT"}),
    lookup({"close the account database"}, {"EIO"}),
    lookup({"brk"}, {}),
    lookup({"mmap"}, {"ENOMEM"}),
    lookup({"munmap"}, {"EINVAL"}),
    // musl asks nscd for a name that the files lack.
    lookup({"socket"}, {"EMFILE", "EACCES"}),
    lookup({"connect"}, {"ECONNREFUSED", "EACCES"}),

    // The walk to DIR from /, each directory on the way looked at (the
    // file system of each device too), and DIR opened for reading, whose
    // status (its group, where it is setgid) the walk gave. A name on the
    // way that is not there is no such directory; / is not.
    {{"open /"}, {}, {"EACCES", "ENOENT", "EMFILE", "ENOMEM"}, WriteEnding::refused, "cannot open /"},
    {{"open a directory above DIR", "open DIR"},
     {},
     {"EACCES", "EMFILE", "ENOMEM"},
     WriteEnding::refused,
     "",
     {{"ENOENT", WriteEnding::refused, "no such directory"}}},
    {{"look at /", "look at a directory above DIR", "look at DIR"}, {}, failed_stat},
    {{"look at the file system of /", "look at the file system of a directory above DIR",
      "look at the file system of DIR"},
     {},
     {"EIO", "ENOSYS"}},
    {{"reopen DIR"}, {}, {"EACCES", "EMFILE", "ENFILE"}, WriteEnding::refused, "cannot open {DIR}"},

    // The old file: when there is none, the new one is written; its first
    // status says whether it is a regular file; a failure to compare it
    // with the new record (its status again, its ACL, its bytes) writes the
    // record. Where the open cannot refuse a mount point itself, the name
    // is first looked at from what the kernel holds, where a failure but
    // ENOENT refuses.
    {{"open DIR/passwd"},
     {"ENOENT"},
     {"EACCES", "EMFILE"},
     WriteEnding::refused,
     "cannot open {DIR}/passwd",
     {{"ELOOP", WriteEnding::refused, "{DIR}/passwd is not a regular file"},  // a symlink
      {"EXDEV", WriteEnding::refused, "{DIR}/passwd is a mount point"}}},
    {{"look up DIR/passwd"}, {"ENOENT"}, {"EACCES", "ENOMEM"}, WriteEnding::refused, "cannot open {DIR}/passwd"},
    {{"look at DIR/passwd"}, {}, failed_stat, WriteEnding::refused, "cannot look at {DIR}/passwd"},
    {{"look at DIR/passwd again"}, failed_stat},
    {{"read an attribute of DIR/passwd"}, {"EIO", "ENOMEM", "EOPNOTSUPP"}},
    {{"read DIR/passwd"}, {"EINTR", "EIO"}},

    // Before the write, the clean-up: DIR's entries read (where DIR holds a
    // directory), and each directory under a name of the runs' kind opened,
    // looked at to be this user's and closed to others, locked, its name
    // looked at again, its entries read, its file and itself removed.
    // Whatever fails, it is left and the run goes on: the leftover of a
    // killed run stays (but where its removal came before the failure: the
    // end of DIR's entries, say), the others' directories stay all the same.
    {{"list DIR"}, {}, failed_read, WriteEnding::written_leftover_kept},
    {{"open the leftover"}, {}, failed_open, WriteEnding::written_leftover_kept},
    // The look before the open of a kernel without openat2 lets the open say ENOENT.
    {{"look up the leftover"}, {"ENOENT"}, failed_look, WriteEnding::written_leftover_kept},
    {{"look up the leftover while it is open"},
     {},
     {"ENOENT", "EACCES", "ENOMEM", "EOVERFLOW"},
     WriteEnding::written_leftover_kept},
    {{"look at the leftover"}, {}, failed_stat, WriteEnding::written_leftover_kept},
    {{"lock the leftover"}, {}, failed_lock, WriteEnding::written_leftover_kept},
    {{"list the leftover"}, {}, failed_read, WriteEnding::written_leftover_kept},
    {{"remove the leftover's file", "remove the leftover"}, {}, failed_removal, WriteEnding::written_leftover_kept},
    {{"open a directory of others"}, failed_open},
    {{"look up a directory of others", "look up a directory of others while it is open"}, failed_look},
    {{"look at a directory of others"}, failed_stat},
    {{"lock a directory of others"}, failed_lock},
    {{"list a directory of others"}, failed_read},

    // The run's own directory in DIR: made under a random name, another when
    // that one is taken; opened by the name (or a look and an open),
    // another tried when the name holds no directory any more (as when
    // DIR's owner took it away); locked at once, another tried when a
    // clean-up of another run holds it (which removes it: here it is left);
    // looked at, to be this user's and closed to others, and its name looked
    // at again, another tried when it no longer leads there. Whichever way
    // the run goes on, nothing of a directory it gave up may be left in DIR
    // but the directory, empty.
    {{"make the run's directory"},
     {"EEXIST"},
     {"EACCES", "ENOSPC", "EDQUOT", "EMLINK", "EIO"},
     WriteEnding::refused,
     "cannot make a directory for the new file"},
    {{"open the run's directory"},
     {},
     {"EACCES", "EMFILE", "ENFILE", "ENOMEM", "EXDEV"},
     WriteEnding::refused,
     "cannot open the directory of the new file",
     each_then(WriteEnding::written_directory_kept, {"ENOENT", "ELOOP", "ENOTDIR"})},
    {{"look up the run's directory"},
     {"ENOENT"},
     {"EACCES", "ENOMEM"},
     WriteEnding::refused,
     "cannot open the directory of the new file"},
    {{"lock the run's directory"},
     {},
     {"ENOLCK", "EINTR", "EINVAL"},
     WriteEnding::refused,
     "cannot lock the directory of the new file",
     {{"EAGAIN", WriteEnding::written_directory_kept}}},
    {{"look at the run's directory"},
     {},
     failed_stat,
     WriteEnding::refused,
     "cannot look at the directory of the new file"},
    {{"look up the run's directory while it is open"},
     {},
     {"EACCES", "ENOMEM"},
     WriteEnding::refused,
     "cannot look at the directory of the new file",
     {{"ENOENT", WriteEnding::written_directory_kept}}},

    // The new file, in that directory: made without a name where the file
    // system allows it, else as passwd; its ACL (none is normal), owner,
    // mode, record and sync; named passwd through its descriptor, else its
    // path in /proc; closed, then renamed over the old one in DIR.
    {{"make an unnamed file in the run's directory"},
     {"EOPNOTSUPP", "EISDIR", "EINVAL"},
     {"ENOSPC", "EDQUOT", "EMFILE", "EACCES"},
     WriteEnding::refused,
     "cannot make the new file"},
    {{"make the new file"},
     {},
     {"EEXIST", "ENOSPC", "EMFILE", "EACCES"},
     WriteEnding::refused,
     "cannot make the new file"},
    {{"remove an attribute of the new file"},
     {"ENODATA", "EOPNOTSUPP"},
     {"EIO", "EPERM"},
     WriteEnding::refused,
     "cannot remove the access control list that DIR gives it"},
    {{"give away the new file"}, {}, {"EPERM", "EIO"}, WriteEnding::refused, "cannot give it to its owner and group"},
    {{"set the mode of the new file"}, {}, {"EPERM", "EIO"}, WriteEnding::refused, "cannot set its mode"},
    {{"write the new file"}, {"EINTR"}, {"ENOSPC", "EDQUOT", "EIO"}, WriteEnding::refused, "cannot write it"},
    {{"sync the new file"}, {}, {"EIO", "ENOSPC"}, WriteEnding::refused, "cannot sync it"},
    {{"link the new file"},
     {"ENOENT", "EPERM"},
     {"EEXIST", "ENOSPC", "EMLINK", "EIO"},
     WriteEnding::refused,
     "cannot name the new file"},
    {{"link a path in /proc/self/fd"},
     {},
     {"EEXIST", "ENOSPC", "EACCES"},
     WriteEnding::refused,
     "cannot name the new file"},
    {{"close the new file"}, interrupted_close, failed_close, WriteEnding::refused, "cannot write it"},
    {{"rename the new file"},
     {},
     {"EACCES", "EBUSY", "ENOSPC", "EIO", "ENOENT", "EXDEV"},
     WriteEnding::refused,
     "cannot put it in place"},
    // The directory removed once empty: a removal that fails leaves it
    // behind, empty and closed to others, and is not reported.
    {{"remove the run's directory"},
     {},
     {},
     WriteEnding::refused,
     "",
     each_then(WriteEnding::written_directory_kept, {"EACCES", "EBUSY", "EIO", "ENOMEM", "ENOTEMPTY", "EPERM"})},
    // DIR synced (after the rename), "changed" said.
    {{"sync DIR"}, {}, {"EIO", "ENOSPC"}, WriteEnding::refused, "cannot sync DIR"},
    {{"write standard output"},
     {"EINTR"},
     {"EPIPE", "ENOSPC", "EIO"},
     WriteEnding::refused,
     "cannot write \"changed\""},
    {{"close standard output"}, interrupted_close, failed_close, WriteEnding::refused, "cannot write \"changed\""},
};

const WriteRow* write_row(const std::string& role) {
    for (const WriteRow& row : write_table)
        if (contains(row.roles, role)) return &row;
    return nullptr;
}

// Where a run's directory, the leftover and others' directories are: the
// names in DIR that the sweep's layouts put there, and the run's own under
// "passwd." and six characters.
bool is_runs_name(const std::string& name) { return name.size() == 13 && name.compare(0, 7, "passwd.") == 0; }

struct FileState {
    bool exists = false;
    std::string bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    ino_t inode = 0;
};

FileState state_of(const std::string& path) {
    FileState state;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return state;
    state.exists = true;
    state.mode = status.st_mode;
    state.uid = status.st_uid;
    state.gid = status.st_gid;
    state.inode = status.st_ino;
    if (S_ISREG(status.st_mode)) state.bytes = read_file(path);
    return state;
}

std::string describe(const FileState& state) {
    if (!state.exists) return "no file";
    std::ostringstream text;
    text << "mode " << std::oct << state.mode << std::dec << ", " << state.uid << ":" << state.gid << ", inode "
         << state.inode << ", " << state.bytes.size() << " bytes";
    return text.str();
}

// The names in the directory at path, without "." and "..".
std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    DIR* const directory = opendir(path.c_str());
    while (const dirent* entry = directory != nullptr ? readdir(directory) : nullptr)
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    if (directory != nullptr) closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

// A new file at path holding the bytes, mode 600.
void write_file(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot make " + path);
    write_whole(fd, bytes);
    close(fd);
}

// Empties the directory at path: its files, and its directories with their files.
void empty_directory(const std::string& path) {
    for (const std::string& name : names_in(path)) {
        const std::string entry = path + "/" + name;
        struct stat status;
        if (lstat(entry.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            for (const std::string& inner : names_in(entry)) unlink((entry + "/" + inner).c_str());
            rmdir(entry.c_str());
        } else {
            unlink(entry.c_str());
        }
    }
}

// A directory at path, of owner with mode, holding files of these names.
void make_directory(const std::string& path, uid_t owner, mode_t mode, const std::vector<std::string>& files) {
    if (mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path);
    for (const std::string& name : files) write_file(path + "/" + name, "12345678");
    for (const std::string& name : files)
        if (chown((path + "/" + name).c_str(), owner, static_cast<gid_t>(-1)) != 0)
            throw std::runtime_error("cannot give away " + path + "/" + name);
    if (chown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0 || chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot set the form of " + path);
}

// An entry of DIR as a test can tell it apart: its type, mode, owner
// and inode, a directory's names, a symlink's target and what is there.
std::string entry_state(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return "nothing";
    std::ostringstream state;
    state << "mode " << std::oct << status.st_mode << std::dec << ", " << status.st_uid << ", inode " << status.st_ino;
    if (S_ISDIR(status.st_mode)) state << ", holding " << ::testing::PrintToString(names_in(path));
    if (S_ISLNK(status.st_mode)) {
        char target[4096];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        const std::string to(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        state << ", to " << to << " holding " << ::testing::PrintToString(names_in(to));
    }
    return state.str();
}

// pwrecord-write on one layout of DIR: the directory, the old file that each
// run starts from, and how the runs must end.
class WriteRules {
public:
    using Ending = WriteEnding;
    static constexpr Ending unchanged = WriteEnding::written;

    explicit WriteRules(const WriteLayout& layout)
        : layout_(layout),
          input_file_(layout.input_file ? password : ""),
          record_(record_of(password)),
          old_record_(record_of(old_password)) {
        if (layout.owner) {
            const passwd* const nobody = getpwnam("nobody");
            if (nobody == nullptr) throw std::runtime_error("no user nobody");
            owner_uid_ = nobody->pw_uid;
            owner_gid_ = nobody->pw_gid;
            if (chown(dir_.path.c_str(), owner_uid_, owner_gid_) != 0 || chmod(dir_.path.c_str(), 02755) != 0)
                throw std::runtime_error("cannot give DIR to nobody");
            new_uid_ = owner_uid_;
            new_gid_ = owner_gid_;  // DIR's group, as DIR is setgid
        } else {
            if (chmod(dir_.path.c_str(), 0755) != 0) throw std::runtime_error("cannot set DIR's mode");
            new_uid_ = geteuid();
            new_gid_ = getegid();
        }
        // As strace shows them: without a symlink on the way.
        char real[PATH_MAX];
        dir_path_ = realpath(dir_.path.c_str(), real) != nullptr ? real : dir_.path;
        input_file_path_ = realpath(input_file_.path.c_str(), real) != nullptr ? real : input_file_.path;
    }

    ~WriteRules() { empty_directory(dir_.path); }
    WriteRules(const WriteRules&) = delete;
    WriteRules& operator=(const WriteRules&) = delete;

    const TracedRun& baseline() const { return baseline_; }
    void take_baseline() { baseline_ = run({}); }

    // A run on a fresh copy of the old file, with the faults.
    TracedRun run(const std::vector<Injection>& injections) {
        start_from_the_old_file();
        TemporaryFile trace;
        std::vector<std::string> command = strace_words(trace.path, injections, {"-yy"});
        command.push_back(PWRECORD_WRITE_PATH);
        if (layout_.input_file) command.insert(command.end(), {"-i", input_file_.path});
        command.push_back(dir_.path);
        if (layout_.owner) command.push_back("nobody");
        TracedRun traced{run_command(command, layout_.input_file ? other_password : password), {}};
        traced.calls = calls_of(read_file(trace.path));
        return traced;
    }

    std::string role(const Call& call, const std::vector<Call>& trace) const {
        return role_of(call, trace, [this](long fd, const std::string& path) { return object(fd, path); });
    }

    std::optional<std::vector<std::string>> errors_of(const Call& call, const std::vector<Call>& trace) const {
        const WriteRow* const row = write_row(role(call, trace));
        if (row == nullptr) return std::nullopt;
        std::vector<std::string> errors = row->another_way;
        errors.insert(errors.end(), row->fatal.begin(), row->fatal.end());
        for (const Otherwise& other : row->otherwise) errors.push_back(other.error);
        const auto fallbacks = made_another_way.find(call.name);
        if (fallbacks != made_another_way.end())
            for (const std::string& error : fallbacks->second)
                if (!contains(errors, error)) errors.push_back(error);
        return errors;
    }

    std::optional<Ending> ending_of(const Call& call, const std::string& error, const std::vector<Call>& trace) const {
        const WriteRow* const row = write_row(role(call, trace));
        if (row == nullptr) return std::nullopt;
        WriteEnding ending = row->ending;
        const Otherwise* const other = otherwise_of(*row, error);
        if (made_another_way_on(call, error) || contains(row->another_way, error))
            ending = WriteEnding::written;
        else if (other != nullptr)
            ending = other->ending;
        // A failure after the leftover's removal changes nothing.
        if (ending == WriteEnding::written_leftover_kept && call.index > leftover_removal(trace))
            ending = WriteEnding::written;
        const auto renamed = std::find_if(trace.begin(), trace.end(), [](const Call& r) {
            return is_one_of(r.name, {"rename", "renameat", "renameat2"}) && r.result == 0;
        });
        if (ending == WriteEnding::refused && renamed != trace.end() && call.index > renamed->index)
            ending = WriteEnding::written_untold;
        return ending;
    }

    // A run with the call failed with error: a reason that ends in the
    // errno's text, unless its row says it otherwise; the whole reason where
    // the row knows it.
    void expect(const Outcome& outcome, Ending ending, const Call& call, const std::string& error,
                const std::vector<Call>& trace) const {
        const WriteRow* const row = write_row(role(call, trace));
        const Otherwise* const other = otherwise_of(*row, error);
        const std::string reason_end = other == nullptr ? ": " + text_of(error) : "";
        std::string reason = other != nullptr ? in_words(other->reason) : "";
        if (other == nullptr && !row->reason.empty()) reason = in_words(row->reason) + reason_end;
        check(outcome, ending, reason_end, reason, row->of_the_input, call.index < leftover_removal(trace));
    }

    // A run without a fault.
    void expect(const Outcome& outcome, Ending ending) const { check(outcome, ending, "", "", false, false); }

    // In a run that took another way: the calls after the failed one, when
    // the way differs in more than the count of the failed call's name (a
    // retry), but for those of its name (strace keeps one fault per call).
    // musl's fstat that asks fstatat instead changes nothing after it.
    std::vector<Call> again(const std::vector<Call>& run, const Call& failed, const std::string& error,
                            const std::map<std::string, int>& baseline_counts) const {
        if (failed.name == "fstat" && error == "EBADF") return {};
        std::map<std::string, int> counts = counts_of(run);
        counts.erase(failed.name);
        std::map<std::string, int> expected = baseline_counts;
        expected.erase(failed.name);
        if (counts == expected) return {};
        std::vector<Call> after;
        bool past = false;
        for (const Call& c : run) {
            if (past && !c.start_up && c.name != failed.name) after.push_back(c);
            if (c.name == failed.name && c.occurrence == failed.occurrence) past = true;
        }
        return after;
    }

private:
    static const Otherwise* otherwise_of(const WriteRow& row, const std::string& error) {
        for (const Otherwise& other : row.otherwise)
            if (other.error == error) return &other;
        return nullptr;
    }

    // A row's reason with the run's DIR, FILE, source of the password and OWNER.
    std::string in_words(std::string reason) const {
        const std::string input_file = layout_.input_file ? input_file_.path : "";
        const std::pair<const char*, std::string> words[] = {
            {"{DIR}", dir_.path},
            {"{FILE}", input_file},
            {"{INPUT}", layout_.input_file ? input_file : "standard input"},
            {"{OWNER}", layout_.owner ? "nobody" : ""},
        };
        for (const auto& [mark, word] : words)
            for (std::size_t at; (at = reason.find(mark)) != std::string::npos;)
                reason.replace(at, std::string(mark).size(), word);
        return reason;
    }

    // What the run's calls are on, by path: the objects of the roles of the
    // table's rows. Anything else is named by its path.
    std::string object(long fd, const std::string& path) const {
        static const char* const standard[] = {"standard input", "standard output", "standard error"};
        if (fd >= 0 && fd <= 2) return standard[fd];
        if (path.compare(0, 5, "pipe:") == 0) return "the private pipe";
        if (path == "/") return "/";
        if (path == dir_path_) return "DIR";
        if (dir_path_.compare(0, path.size() + 1, path + "/") == 0) return "a directory above DIR";
        if (layout_.input_file && path == input_file_path_) return "FILE";
        if (path == "/etc/passwd" || path == "/etc/group") return "the account database";
        if (path.compare(0, 14, "/proc/self/fd/") == 0) return "a path in /proc/self/fd";
        const std::string in_dir = dir_path_ + "/";
        if (path.compare(0, in_dir.size(), in_dir) != 0) return path;
        const std::size_t slash = path.find('/', in_dir.size());
        const std::string entry = path.substr(in_dir.size(), slash - in_dir.size());
        const bool inside = slash != std::string::npos;
        if (entry == "passwd" && !inside) return "DIR/passwd";
        if (entry == leftover_name) return inside ? "the leftover's file" : "the leftover";
        if (contains(others_directories, entry)) return inside ? "a file of others" : "a directory of others";
        if (contains(others_entries, entry)) return "an entry of others";
        if (is_runs_name(entry)) return inside ? "the new file" : "the run's directory";
        return path;
    }

    // DIR and the run's ending; reason_end: what the reason ends in;
    // reason, where known, the whole reason; of_the_input: whether the
    // failed call was one of the password's reading; before_clean_up:
    // whether it came before the leftover's removal, which a refusal there
    // leaves whole.
    void check(const Outcome& outcome, Ending ending, const std::string& reason_end, const std::string& reason,
               bool of_the_input, bool before_clean_up) const {
        SCOPED_TRACE(std::string("expected ") + name_of(ending) + "; status " + std::to_string(outcome.status) +
                     ", errors: " + outcome.errors);
        if (ending == WriteEnding::written_or_refused)
            ending = outcome.status == 0 ? WriteEnding::written : WriteEnding::refused;
        if (layout_.input_file) {
            EXPECT_EQ(outcome.unread, other_password) << "standard input was read beside -i FILE";
        } else if (!of_the_input || ending != WriteEnding::refused) {
            EXPECT_EQ(outcome.unread, "") << "the run ended before it had read the password";
        }
        const FileState file = state_of(dir_.path + "/passwd");
        std::vector<std::string> entries = names_in(dir_.path);
        // What others put in DIR stays as it was; the leftover goes, but
        // where its removal failed or a refusal came first.
        for (const auto& [name, state] : others_) {
            EXPECT_EQ(entry_state(dir_.path + "/" + name), state) << name << ", another's, changed";
            entries.erase(std::remove(entries.begin(), entries.end(), name), entries.end());
        }
        const bool leftover_kept = ending == WriteEnding::written_leftover_kept;
        const bool leftover_whole = ending == WriteEnding::refused && before_clean_up;
        if (layout_.leftovers && (leftover_kept || leftover_whole)) {
            const std::string path = dir_.path + "/" + leftover_name;
            if (leftover_whole) {
                EXPECT_EQ(entry_state(path), leftover_) << "the leftover changed";
            } else {
                expect_leftover_kept(path);
            }
            entries.erase(std::remove(entries.begin(), entries.end(), leftover_name), entries.end());
        }
        if (ending != WriteEnding::written_directory_kept) {
            EXPECT_EQ(entries, std::vector<std::string>{"passwd"}) << "what is left in DIR but others' entries";
        }
        const std::string prefix = "pwrecord-write " + dir_.path + ": ";
        const auto expect_reason = [&](const std::string& suffix) {
            if (reason.empty())
                expect_message(outcome.errors, prefix, reason_end + suffix);
            else
                EXPECT_EQ(outcome.errors, prefix + reason + suffix);
        };
        switch (ending) {
        case WriteEnding::written:
        case WriteEnding::written_directory_kept:
        case WriteEnding::written_leftover_kept:
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.output, changed);
            EXPECT_EQ(outcome.errors, "");
            expect_new_file(file);
            if (ending == WriteEnding::written_directory_kept) expect_directory_left(entries);
            break;
        case WriteEnding::refused:
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.output, "");
            expect_reason("; no password file written\n");
            EXPECT_TRUE(file.exists && file.bytes == old_.bytes && file.mode == old_.mode && file.uid == old_.uid &&
                        file.gid == old_.gid && file.inode == old_.inode)
                << "the old file is now " << describe(file) << ", was " << describe(old_);
            break;
        case WriteEnding::written_untold:
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(changed.substr(0, outcome.output.size()), outcome.output);
            expect_reason("; the password file was written\n");
            expect_new_file(file);
            break;
        case WriteEnding::written_or_refused:
            break;
        }
    }

    // Beside passwd, the run's own directory alone: "passwd." and six
    // characters, empty, the invoking user's, mode 700 (and setgid, as
    // directories made in a setgid DIR are).
    void expect_directory_left(const std::vector<std::string>& entries) const {
        std::vector<std::string> others;
        for (const std::string& name : entries)
            if (name != "passwd") others.push_back(name);
        struct stat status;
        if (others.size() != 1 || lstat((dir_.path + "/" + others[0]).c_str(), &status) != 0) {
            ADD_FAILURE() << "what is left in DIR beside passwd: " << ::testing::PrintToString(others);
            return;
        }
        const std::string path = dir_.path + "/" + others[0];
        const mode_t mode = S_IFDIR | S_IRWXU | (layout_.owner ? S_ISGID : 0);
        EXPECT_TRUE(others[0].size() == 13 && others[0].compare(0, 7, "passwd.") == 0 && status.st_mode == mode &&
                    status.st_uid == geteuid() && names_in(path).empty())
            << others[0] << " is left in DIR, mode " << std::oct << status.st_mode << std::dec << ", of user "
            << status.st_uid << ", " << names_in(path).size() << " names in it";
    }

    // The leftover, emptied or not by a removal that failed: a directory of
    // the run's user, mode 700, holding its file or nothing.
    void expect_leftover_kept(const std::string& path) const {
        struct stat status;
        ASSERT_EQ(lstat(path.c_str(), &status), 0) << "the leftover is gone";
        const std::vector<std::string> inside = names_in(path);
        EXPECT_TRUE(status.st_mode == (S_IFDIR | S_IRWXU) && status.st_uid == geteuid() &&
                    (inside.empty() || inside == std::vector<std::string>{"passwd"}))
            << "the leftover is now mode " << std::oct << status.st_mode << std::dec << ", of user " << status.st_uid
            << ", holding " << ::testing::PrintToString(inside);
    }

    // DIR with the old file alone: the record of "old one", mode 600, of
    // root, or of OWNER in OWNER's DIR. With leftovers, beside it what a
    // killed run left, and others' entries named as it is.
    void start_from_the_old_file() {
        empty_directory(dir_.path);
        const std::string path = dir_.path + "/passwd";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot make the old file");
        write_whole(fd, old_record_);
        const bool given = !layout_.owner || fchown(fd, owner_uid_, owner_gid_) == 0;
        close(fd);
        if (!given || chmod(path.c_str(), 0600) != 0) throw std::runtime_error("cannot set the old file's form");
        old_ = state_of(path);
        if (layout_.leftovers) put_leftovers();
    }

    void put_leftovers() {
        const std::string in_dir = dir_.path + "/";
        make_directory(in_dir + leftover_name, geteuid(), 0700, {"passwd"});
        leftover_ = entry_state(in_dir + leftover_name);
        const passwd* const nobody = getpwnam("nobody");
        if (nobody == nullptr) throw std::runtime_error("no user nobody");
        make_directory(in_dir + others_directories[0], nobody->pw_uid, 0700, {"passwd"});
        make_directory(in_dir + others_directories[1], geteuid(), 0755, {"passwd"});
        make_directory(in_dir + others_directories[2], geteuid(), 0700, {"passwd", "other"});
        write_file(in_dir + others_entries[0], "12345678");
        if (names_in(outside_.path).empty()) write_file(outside_.path + "/passwd", "12345678");
        if (symlink(outside_.path.c_str(), (in_dir + others_entries[1]).c_str()) != 0)
            throw std::runtime_error("cannot make the symlink");
        others_.clear();
        for (const std::string& name : names_in(dir_.path))
            if (name != "passwd" && name != leftover_name) others_.emplace_back(name, entry_state(in_dir + name));
    }

    void expect_new_file(const FileState& file) const {
        EXPECT_TRUE(file.exists && file.bytes == record_ && file.mode == (S_IFREG | 0600) && file.uid == new_uid_ &&
                    file.gid == new_gid_)
            << "DIR/passwd is " << describe(file) << ", not the new record, mode 600, " << new_uid_ << ":" << new_gid_;
    }

    static void expect_message(const std::string& errors, const std::string& prefix, const std::string& suffix) {
        const bool one_line = errors.find('\n') == errors.size() - 1;
        EXPECT_TRUE(errors.size() > prefix.size() + suffix.size() && errors.compare(0, prefix.size(), prefix) == 0 &&
                    errors.compare(errors.size() - suffix.size(), suffix.size(), suffix) == 0 && one_line)
            << "the message is not " << prefix << "REASON" << suffix;
    }

    WriteLayout layout_;
    TemporaryDirectory dir_{"pwrecord-sweep"};
    TemporaryDirectory outside_{"pwrecord-sweep-outside"};     // where the symlink of others leads
    std::string leftover_;                                     // the leftover's state as made
    std::vector<std::pair<std::string, std::string>> others_;  // others' entries, and their states
    TemporaryFile input_file_;
    std::string record_, old_record_;
    uid_t owner_uid_ = 0, new_uid_ = 0;
    gid_t owner_gid_ = 0, new_gid_ = 0;
    FileState old_;
    TracedRun baseline_;
    std::string dir_path_, input_file_path_;  // DIR and FILE as strace shows them
};

class PasswordFileFaults : public ::testing::TestWithParam<WriteLayout> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the sweep of pwrecord-write runs as root, with DIR and OWNER of others";
        rules_.emplace(GetParam());
        rules_->take_baseline();
        if (!traced(rules_->baseline())) GTEST_SKIP() << untraced << rules_->baseline().outcome.errors;
        rules_->expect(rules_->baseline().outcome, WriteEnding::written);
    }

    std::optional<WriteRules> rules_;
};

TEST_P(PasswordFileFaults, EachCallFailedOnce) {
    std::vector<Call> from_main;
    for (const Call& c : rules_->baseline().calls)
        if (!c.start_up) from_main.push_back(c);
    ASSERT_FALSE(from_main.empty()) << "main's first call is not in the trace";
    int cases = 0;
    sweep(*rules_, rules_->baseline().calls, from_main, {}, cases);
    std::cout << cases << " faults injected into " << from_main.size() << " calls\n";
}

INSTANTIATE_TEST_SUITE_P(Layouts, PasswordFileFaults,
                         ::testing::Values(WriteLayout{"standard_input", false, false},
                                           WriteLayout{"input_file", true, false},
                                           WriteLayout{"owners_setgid_dir", false, true},
                                           WriteLayout{"leftovers", false, false, true}),
                         [](const auto& param_info) { return test_name(param_info.param.name); });

// ---- pwrecord-write killed, or signalled, at each of its calls

// DIR of the runs below, of the user who runs the program, with the old
// file; beside it entries of others under names of the runs' directories, which
// every run must leave as they were: a file, a symlink to a directory that
// would pass for a leftover, and a directory of another user.
class SweptDir {
public:
    explicit SweptDir(bool as_nobody) {
        const passwd* const nobody = getpwnam("nobody");
        if (nobody == nullptr) throw std::runtime_error("no user nobody");
        user_ = as_nobody ? nobody->pw_uid : 0;
        group_ = as_nobody ? nobody->pw_gid : 0;
        other_ = as_nobody ? 0 : nobody->pw_uid;
        if (chown(dir_.path.c_str(), user_, group_) != 0 || chmod(dir_.path.c_str(), 0755) != 0 ||
            chown(outside_.path.c_str(), user_, group_) != 0 || chmod(programs_.path.c_str(), 0755) != 0)
            throw std::runtime_error("cannot give DIR to its user");
        write_file(outside_.path + "/passwd", "12345678");
        program_ = copy_executable(PWRECORD_WRITE_PATH, programs_.path + "/pwrecord-write");
    }
    ~SweptDir() { empty_directory(dir_.path); }
    SweptDir(const SweptDir&) = delete;
    SweptDir& operator=(const SweptDir&) = delete;

    const std::string& path() const { return dir_.path; }
    uid_t user() const { return user_; }
    // The program, where DIR's user may run it.
    const std::string& program() const { return program_; }

    void reset(const std::string& old_record) {
        empty_directory(dir_.path);
        write_file(dir_.path + "/passwd", old_record);
        write_file(dir_.path + "/passwd.File00", "12345678");
        if (chown((dir_.path + "/passwd").c_str(), user_, group_) != 0 ||
            symlink(outside_.path.c_str(), (dir_.path + "/passwd.Link00").c_str()) != 0)
            throw std::runtime_error("cannot set DIR up");
        make_directory(dir_.path + "/passwd.Other0", other_, 0700, {"passwd"});
        others_.clear();
        for (const std::string& name : names_in(dir_.path))
            if (name != "passwd") others_.emplace_back(name, entry_state(dir_.path + "/" + name));
        old_ = state_of(dir_.path + "/passwd");
    }

    // What is in DIR but passwd and others' entries, which are as they were.
    std::vector<std::string> runs_entries() const {
        std::vector<std::string> entries = names_in(dir_.path);
        for (const auto& [name, state] : others_) {
            EXPECT_EQ(entry_state(dir_.path + "/" + name), state) << name << ", another's, changed";
            entries.erase(std::remove(entries.begin(), entries.end(), name), entries.end());
        }
        entries.erase(std::remove(entries.begin(), entries.end(), "passwd"), entries.end());
        return entries;
    }

    // DIR/passwd: the old file as it was, or a new one with the record.
    void expect_old_file() const {
        const FileState file = state_of(dir_.path + "/passwd");
        EXPECT_TRUE(file.exists && file.bytes == old_.bytes && file.inode == old_.inode)
            << "the old file is now " << describe(file);
    }
    void expect_new_file(const std::string& record) const {
        const FileState file = state_of(dir_.path + "/passwd");
        EXPECT_TRUE(file.exists && file.bytes == record && file.mode == (S_IFREG | 0600) && file.uid == user_)
            << "DIR/passwd is " << describe(file) << ", not the new record, mode 600, of user " << user_;
    }

private:
    TemporaryDirectory dir_{"pwrecord-swept"};
    TemporaryDirectory outside_{"pwrecord-swept-outside"};  // where the symlink leads
    TemporaryDirectory programs_{"pwrecord-swept-program"};
    std::string program_;
    uid_t user_ = 0, other_ = 0;
    gid_t group_ = 0;
    std::vector<std::pair<std::string, std::string>> others_;
    FileState old_;
};

// pwrecord-write DIR through strace with the options, under the umask, as
// DIR's user (strace -u for nobody); the trace's calls into calls.
Outcome run_in_swept_dir(const SweptDir& dir, const std::string& umask, const std::vector<std::string>& options,
                         const std::string& stdin_text, std::vector<Call>* calls = nullptr) {
    TemporaryFile trace;
    std::vector<std::string> command = {"/bin/sh", "-c", "umask \"$0\" && exec \"$@\"", umask};
    const std::vector<std::string> strace = strace_words(trace.path, {}, options);
    command.insert(command.end(), strace.begin(), strace.end());
    if (dir.user() != 0) command.insert(command.end(), {"-u", "nobody"});
    command.insert(command.end(), {dir.program(), dir.path()});
    const Outcome outcome = run_command(command, stdin_text);
    if (calls != nullptr) *calls = calls_of(read_file(trace.path));
    return outcome;
}

// SIGKILL (the OOM killer's, or systemd's at the end of a stop timeout) at
// the entry of each call from main's start, which it does not make: the run
// dies with every call before it made. What it leaves of its own is its
// directory at most, mode 700 and its user's whatever the umask, holding its
// new file at most; one more run that writes the file leaves DIR with
// passwd and others' entries alone. As root; as nobody under umask 0777;
// and with no O_TMPFILE (openat2's EOPNOTSUPP), where the new file has its
// name in the directory at once (a kill at an openat2 is left out there, as
// strace keeps one fault per call: it would take that one's place).
TEST(PasswordFileKills, AtEachCallLeaveNothingThatTheNextRunLeaves) {
    if (geteuid() != 0) GTEST_SKIP() << "the runs killed at each call run as root, and as nobody through strace -u";
    const struct {
        const char* name;
        bool as_nobody;
        const char* umask;
        bool named_file;
    } layouts[] = {
        {"as root", false, "022", false},
        {"as nobody under umask 0777", true, "0777", false},
        {"as root without O_TMPFILE", false, "022", true},
    };
    const std::string record = record_of(password), next_password = "next\n", next_record = record_of(next_password);
    const std::string old_record = record_of(old_password);
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        SweptDir dir(layout.as_nobody);
        dir.reset(old_record);
        std::vector<Call> calls;
        std::vector<std::string> options;
        Outcome outcome = run_in_swept_dir(dir, layout.umask, options, password, &calls);
        // strace that cannot trace root's run cannot trace any.
        if (calls.empty() && !layout.as_nobody && !layout.named_file) GTEST_SKIP() << untraced << outcome.errors;
        ASSERT_FALSE(calls.empty()) << "the run was not traced: " << outcome.errors;
        if (layout.named_file) {
            const auto unnamed = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
                return c.name == "openat2" && has(c.text, "O_TMPFILE");
            });
            ASSERT_NE(unnamed, calls.end()) << "no O_TMPFILE among the calls";
            options = {"-e", "inject=openat2:error=EOPNOTSUPP:when=" + std::to_string(unnamed->occurrence)};
            dir.reset(old_record);
            outcome = run_in_swept_dir(dir, layout.umask, options, password, &calls);
            ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Call& c) { return has(c.text, "O_EXCL"); }))
                << "the new file is not made under its name";
        }
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        int left_directory = 0, left_file = 0;
        for (const Call& call : calls) {
            if (call.start_up || (layout.named_file && call.name == "openat2")) continue;
            SCOPED_TRACE("killed at " + call.text);
            dir.reset(old_record);
            std::vector<std::string> killed = options;
            killed.insert(killed.end(),
                          {"-e", "inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.occurrence)});
            const Outcome killed_run = run_in_swept_dir(dir, layout.umask, killed, password);
            EXPECT_EQ(killed_run.status, 128 + SIGKILL) << killed_run.errors;
            const std::vector<std::string> left = dir.runs_entries();
            EXPECT_LE(left.size(), 1U) << "the killed run left " << ::testing::PrintToString(left);
            for (const std::string& name : left) {
                struct stat status;
                const std::string path = dir.path() + "/" + name;
                const std::vector<std::string> inside = names_in(path);
                EXPECT_TRUE(lstat(path.c_str(), &status) == 0 && status.st_mode == (S_IFDIR | S_IRWXU) &&
                            status.st_uid == dir.user() &&
                            (inside.empty() || inside == std::vector<std::string>{"passwd"}))
                    << "the killed run left " << name << ": " << entry_state(path);
                ++left_directory;
                left_file += inside.empty() ? 0 : 1;
            }
            const FileState file = state_of(dir.path() + "/passwd");
            if (file.bytes != record) dir.expect_old_file();
            const Outcome next = run_in_swept_dir(dir, layout.umask, {}, next_password);
            EXPECT_EQ(next.status, 0) << next.errors;
            EXPECT_EQ(next.output, changed);
            dir.expect_new_file(next_record);
            EXPECT_EQ(dir.runs_entries(), std::vector<std::string>{}) << "what the next run left in DIR";
        }
        // Else the next runs had nothing to remove, and showed nothing.
        EXPECT_GT(left_directory, 0) << "no kill left the run's directory";
        EXPECT_GT(left_file, 0) << "no kill left the run's directory holding its file";
    }
}

// SIGHUP, SIGINT and SIGTERM during the write, from its umask on (the
// signals are held just before): one that comes at the entry of any call
// from there on (strace's signal injection) leaves the old file as it was
// and nothing of the run in DIR when it comes before the rename, which it
// stops the run before; from the rename on, the new file in place and
// "changed", status 0.
TEST(PasswordFileSignals, LeaveTheOldFileOrTheNewOne) {
    if (geteuid() != 0) GTEST_SKIP() << "the runs signalled at each call run as root, which strace reads the calls of";
    const std::string record = record_of(password), old_record = record_of(old_password);
    SweptDir dir(false);
    dir.reset(old_record);
    std::vector<Call> calls;
    const Outcome outcome = run_in_swept_dir(dir, "022", {}, password, &calls);
    if (calls.empty()) GTEST_SKIP() << untraced << outcome.errors;
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    const std::size_t written = index_of_first(calls, "umask");
    const std::size_t renamed = index_of_first(calls, "renameat");
    ASSERT_LT(written, renamed) << "no umask, or no rename, among the calls";
    const std::string stopped = "pwrecord-write " + dir.path() + ": stopped by a signal; no password file written\n";
    for (const Call& call : calls) {
        if (call.index < written) continue;
        for (const char* signal : {"HUP", "INT", "TERM"}) {
            SCOPED_TRACE(std::string("SIG") + signal + " at " + call.text);
            dir.reset(old_record);
            const Outcome run = run_in_swept_dir(
                dir, "022",
                {"-e", "inject=" + call.name + ":signal=" + signal + ":when=" + std::to_string(call.occurrence)},
                password);
            if (call.index < renamed) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.errors, stopped);
                EXPECT_EQ(run.output, "");
                dir.expect_old_file();
            } else {
                EXPECT_EQ(run.status, 0) << run.errors;
                EXPECT_EQ(run.output, changed);
                dir.expect_new_file(record);
            }
            EXPECT_EQ(dir.runs_entries(), std::vector<std::string>{}) << "what the run left in DIR";
        }
    }
}

// ---- pwrecord-write's order of durability

// The new file reaches the disk before its rename makes it the password
// file, and the rename does once DIR is synced. By descriptor: the new file
// is made in a directory that the run made in DIR, mode 700, and opened there
// by its name; it is synced while it is still open, named in that directory,
// renamed from there to passwd in DIR, and DIR's descriptor is synced after
// the rename; on each way of making the new file.
TEST(PasswordFileDurability, SyncedRenamedThenDirSynced) {
    const struct {
        const char* way;
        const char* call;  // made to fail, for the other ways: its first whose text has piece
        const char* piece;
        const char* error;
    } ways[] = {
        {"an unnamed file linked by its descriptor", nullptr, nullptr, nullptr},
        {"a named file, where the file system has no unnamed ones", "openat2", "O_TMPFILE", "EOPNOTSUPP"},
        {"an unnamed file linked through /proc", "linkat", "AT_EMPTY_PATH", "ENOENT"},
    };
    const std::string record = record_of(password);
    const std::string old_record = record_of(old_password);
    // The dump protection's prctl is not made (strace's retval, on a call
    // that it traces): the program stays dumpable, so that the strace of an
    // ordinary user reads its memory as root's does, the flags that openat2
    // takes from there.
    const std::vector<std::string> traced_calls = {
        "-e", "trace=prctl,openat,openat2,mkdirat,linkat,rename,renameat,renameat2,unlinkat,fsync,close", "-e",
        "inject=prctl:retval=0:when=1"};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        TemporaryDirectory dir("pwrecord-sync");
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        const auto run = [&](const std::vector<Injection>& injections) {
            empty_directory(dir.path);
            const int old_file = open((dir.path + "/passwd").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (old_file < 0) throw std::runtime_error("cannot make the old file");
            write_whole(old_file, old_record);
            close(old_file);
            TemporaryFile trace;
            std::vector<std::string> command = strace_words(trace.path, injections, traced_calls);
            command.insert(command.end(), {PWRECORD_WRITE_PATH, dir.path});
            return TracedRun{run_command(command, password), calls_of(read_file(trace.path))};
        };
        std::vector<Injection> injections;
        if (way.call != nullptr) {
            const TracedRun first = run({});
            const auto call = std::find_if(first.calls.begin(), first.calls.end(),
                                           [&](const Call& c) { return c.name == way.call && has(c.text, way.piece); });
            ASSERT_NE(call, first.calls.end()) << way.call << " with " << way.piece << " is not among the calls";
            injections.push_back({call->name, call->occurrence, way.error});
        }
        const TracedRun traced_run = run(injections);
        const std::vector<std::string> left = names_in(dir.path);
        const std::string written = state_of(dir.path + "/passwd").bytes;
        empty_directory(dir.path);
        if (traced_run.calls.empty()) GTEST_SKIP() << untraced << traced_run.outcome.errors;
        ASSERT_EQ(traced_run.outcome.status, 0) << traced_run.outcome.errors;
        ASSERT_EQ(written, record);
        EXPECT_EQ(left, std::vector<std::string>{"passwd"});

        std::ostringstream calls_text;
        for (const Call& c : traced_run.calls) calls_text << c.text << " = " << c.result << "\n";
        SCOPED_TRACE("the calls:\n" + calls_text.str());
        const std::vector<Call>& calls = traced_run.calls;
        const auto opened = [](const Call& c) { return is_one_of(c.name, {"openat", "openat2"}) && c.result >= 0; };
        // The new file: made in a directory's descriptor, without a name or under one of its own.
        const auto made = std::find_if(calls.begin(), calls.end(), [&](const Call& c) {
            return opened(c) && (has(c.text, "O_TMPFILE") || has(c.text, "O_EXCL"));
        });
        ASSERT_NE(made, calls.end()) << "no new file is made with O_TMPFILE or O_EXCL";
        const std::vector<std::string> made_arguments = arguments_of(*made);
        const std::string directory = made_arguments[0];
        const std::string file = std::to_string(made->result);
        // The open that gave the descriptor fd last before the call at before.
        const auto opening_of = [&](const std::string& fd, std::vector<Call>::const_iterator before) {
            return std::find_if(std::make_reverse_iterator(before), calls.rend(),
                                [&](const Call& c) { return opened(c) && std::to_string(c.result) == fd; });
        };
        // The directory: opened as a directory, not through a symlink, in a
        // descriptor of DIR, by the name of a directory that the run made there
        // closed to others.
        const auto directory_open = opening_of(directory, made);
        ASSERT_NE(directory_open, calls.rend())
            << "the new file is made in " << directory << ", which the run did not open";
        const std::vector<std::string> directory_arguments = arguments_of(*directory_open);
        EXPECT_TRUE(has(directory_open->text, "O_DIRECTORY") && has(directory_open->text, "O_NOFOLLOW") &&
                    !has(directory_open->text, "O_PATH"))
            << "the new file's directory is not opened as a directory for reading, without following a symlink: "
            << directory_open->text;
        const std::string dir_fd = directory_arguments[0];
        // DIR: open for reading (a walk's O_PATH descriptor cannot be synced).
        const auto dir_open = opening_of(dir_fd, directory_open.base() - 1);
        ASSERT_NE(dir_open, calls.rend())
            << "the new file's directory is opened in " << dir_fd << ", which the run did not open";
        EXPECT_TRUE(has(dir_open->text, "O_DIRECTORY") && !has(dir_open->text, "O_PATH"))
            << "DIR is not open for reading: " << dir_open->text;
        const bool directory_made = std::any_of(dir_open.base(), directory_open.base() - 1, [&](const Call& c) {
            const std::vector<std::string> arguments = arguments_of(c);
            return c.name == "mkdirat" && c.result == 0 && arguments.size() == 3 && arguments[0] == dir_fd &&
                   arguments[1] == directory_arguments[1] && arguments[2] == "0700";
        });
        EXPECT_TRUE(directory_made) << "the new file's directory " << directory_arguments[1]
                                    << " is not one that the run made in DIR (" << dir_fd << ") with mode 700";
        std::string name = has(made->text, "O_EXCL") ? made_arguments[1] : "";
        // Where strace cannot read the program's memory, its strings are
        // addresses, which are the same for the same buffer all the same.
        const bool strings = has(made->text, "\"");
        // Until its rename: synced by its descriptor while that is open, given its name.
        std::size_t synced = 0, renamed = 0;
        bool file_open = true;
        for (std::size_t i = made->index + 1; i < calls.size() && renamed == 0; ++i) {
            const Call& c = calls[i];
            const std::vector<std::string> arguments = arguments_of(c);
            if (c.name == "close" && arguments[0] == file) file_open = false;
            ASSERT_FALSE(c.name == "close" && arguments[0] == directory) << "the directory is closed before the rename";
            if (c.name == "fsync" && arguments[0] == file && file_open && c.result == 0) synced = i;
            if (c.name == "linkat" && c.result == 0 && arguments.size() == 5 && arguments[2] == directory) {
                const bool by_descriptor = arguments[0] == file && (!strings || arguments[1] == "\"\"");
                const bool by_path =
                    arguments[0] == "AT_FDCWD" && (!strings || arguments[1] == "\"/proc/self/fd/" + file + "\"");
                if (by_descriptor || by_path) name = arguments[3];
            }
            if (is_one_of(c.name, {"rename", "renameat", "renameat2"}) && c.result == 0) {
                EXPECT_TRUE(!name.empty() && arguments.size() >= 4 && arguments[0] == directory &&
                            arguments[1] == name && arguments[2] == dir_fd &&
                            (!strings || arguments[3] == "\"passwd\""))
                    << "the rename is not of the new file's name " << name << " in its directory " << directory
                    << " to passwd in DIR (" << dir_fd << "): " << c.text;
                renamed = i;
            }
        }
        ASSERT_NE(renamed, 0U) << "the new file is not renamed";
        EXPECT_NE(synced, 0U) << "the new file is not synced before its rename";
        // DIR's descriptor open from its opening to its sync after the rename.
        bool dir_synced = false, dir_closed = false;
        for (std::size_t i = dir_open->index + 1; i < calls.size() && !dir_synced && !dir_closed; ++i) {
            const std::vector<std::string> arguments = arguments_of(calls[i]);
            dir_closed = calls[i].name == "close" && arguments[0] == dir_fd;
            dir_synced = i > renamed && calls[i].name == "fsync" && arguments[0] == dir_fd && calls[i].result == 0;
        }
        EXPECT_TRUE(dir_synced) << "DIR (" << dir_fd << ") is not synced after the rename"
                                << (dir_closed ? ", but closed before" : "");
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// Faults injected with gdb where no real descriptor shows them on demand:
// a read of standard input that fails with EIO, as a failing disk or
// terminal would, or answers EAGAIN; a regular file that cannot seek; a
// write cut short.

#include <fcntl.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "debugger_test.hpp"
#include "test_support/files.hpp"
#include "test_support/gdb_session.hpp"
#include "test_support/run_program.hpp"

namespace {

class Interruption : public DebuggerTest {};
class NonBlockingFile : public DebuggerTest {};
class NonSeekableFile : public DebuggerTest {};
class PartialWrite : public DebuggerTest {};
class RefusedProtection : public DebuggerTest {};
class ReadError : public DebuggerTest {};
class ShortRead : public DebuggerTest {};
class StandardOutputClose : public DebuggerTest {};

// Runs pwrecord on the input, from a regular file or a pipe, with its
// failing_read-th read of standard input (counting from 1) failing with
// EIO. From a file or a pipe the program reads a line per read (from a
// pipe once it has read the copy of what waits, from another descriptor).
GdbRun run_with_failing_read(const std::string& input, Input kind, int failing_read) {
    const GdbInput source(input, kind);
    // The catchpoint stops at the entry and at the return of every read of
    // standard input (the dynamic loader reads other files first): skip the
    // stops before the return of the failing one.
    std::vector<std::string> before_run = catch_syscall_on("read", 0);
    before_run.push_back("ignore 1 " + std::to_string(2 * failing_read - 1));
    return debugger.run_injected(source.redirection(), before_run,
                                 {"set " + syscall_result_register + " = -5", "delete 1"});
}

TEST_F(ReadError, FailsTheRunWhereverItStrikes) {
    const struct {
        const char* where;
        Input kind;
        int failing_read;
    } cases[] = {
        {"a file, the first line", Input::file, 1},
        {"a file, the second line", Input::file, 2},
        {"a pipe, the first line", Input::pipe, 1},
        {"a pipe, the second line", Input::pipe, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const GdbRun run = run_with_failing_read("secret\nsecond\n", c.kind, c.failing_read);
        EXPECT_NE(run.gdb_output.find("exit status 1\n"), std::string::npos) << run.gdb_output;
        EXPECT_EQ(run.errors, "Could not read password\n");
        EXPECT_EQ(run.output, "");
    }
}

TEST_F(ReadError, StrikesNothingBeyondTheSecondLine) {
    // The program never reads the third line, so a read of it cannot fail
    // the run.
    for (const auto& [kind, read_of_third_line] : {std::pair{Input::file, 3}, std::pair{Input::pipe, 15}}) {
        SCOPED_TRACE(kind == Input::file ? "a file" : "a pipe");
        const GdbRun run = run_with_failing_read("secret\nsecond\nthird\n", kind, read_of_third_line);
        EXPECT_NE(run.gdb_output.find("exit status 0\n"), std::string::npos) << run.gdb_output;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.output.size(), 16u);
    }
}

void expect_the_usual_record(const GdbRun& run) {
    EXPECT_NE(run.gdb_output.find("exit status 0\n"), std::string::npos) << run.gdb_output;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output, run_pwrecord({"secret\nsecond\n"}).output);
}

TEST_F(ShortRead, FromAFileIsContinuedUntilTheLineEnds) {
    // The first read of standard input is cut to 3 bytes at its entry (its
    // count), a true short read: the file's offset moves by 3. The line
    // input must read on to the line feed.
    TemporaryFile input("secret\nsecond\nrest\n");
    expect_the_usual_record(debugger.run_injected("< " + input.path, catch_syscall_on("read", 0),
                                                  {"set " + syscall_count_register + " = 3", "delete 1"}));
}

TEST_F(NonSeekableFile, IsReadAByteAtATime) {
    // A regular file opened as non-seekable (FUSE's nonseekable_open): the
    // first lseek of the run, at its return, gives ESPIPE (-29). The line
    // input must then read as from a pipe, not read ahead and fail to seek
    // back.
    TemporaryFile input("secret\nsecond\nrest\n");
    expect_the_usual_record(
        debugger.run_injected("< " + input.path, {"catch syscall lseek"},
                              {"continue", "set " + syscall_result_register + " = -29", "delete 1"}));
}

TEST_F(NonBlockingFile, IsWaitedForWhenItAnswersEagain) {
    // A regular file open with O_NONBLOCK, inherited by gdb and the program
    // as standard input; its first read is made to read nothing (count 0
    // at the entry) and answer EAGAIN (-11) at the return, as a FUSE file
    // can.
    TemporaryFile input("secret\nsecond\nrest\n");
    const int fd = open(input.path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const GdbRun run = debugger.run_injected("<&" + std::to_string(fd), catch_syscall_on("read", 0),
                                             {"set " + syscall_count_register + " = 0", "continue",
                                              "set " + syscall_result_register + " = -11", "delete 1"});
    close(fd);
    expect_the_usual_record(run);
}

TEST_F(PartialWrite, IsResumedWhereItStopped) {
    // The record's write is cut to 3 bytes: at its entry the length of its
    // first part (the second argument is the iovec array) is set to 3, so
    // the kernel writes 3 bytes and says so; at its return the length is
    // put back, so that the program sees only a short count. The rest must
    // follow, in order.
    TemporaryFile input("secret\nsecond\n");
    const std::string length = "*(unsigned long *)(" + syscall_buffer_register + " + 8)";
    expect_the_usual_record(debugger.run_injected(
        "< " + input.path, catch_syscall_on("writev", 1),
        {"set $length = " + length, "set " + length + " = 3", "continue", "set " + length + " = $length", "delete 1"}));
}

TEST_F(Interruption, IsFollowedByTheSameCallAgain) {
    // EINTR reaches a program that has no signal handler of its own: a
    // socket read with a receive timeout, stopped and continued, answers it
    // (signal(7)). Each call below is made to do nothing at its entry (its
    // count set to 0) and to answer EINTR (-4) at its return; the program
    // must make it again.
    const std::vector<std::string> interrupted = {
        "set $count = " + syscall_count_register,      "set " + syscall_count_register + " = 0",   "continue",
        "set " + syscall_count_register + " = $count", "set " + syscall_result_register + " = -4", "delete 1"};
    const std::vector<std::string> stdin_read = catch_syscall_on("read", 0);
    std::vector<std::string> third_byte_read = stdin_read;
    third_byte_read.push_back("ignore 1 4");  // the entries and returns of two reads
    std::vector<std::string> waiting_for_input = {"set " + syscall_count_register + " = 0",
                                                  "continue",
                                                  "set " + syscall_result_register + " = -11",
                                                  "delete 1",
                                                  "catch syscall poll ppoll",
                                                  "continue",
                                                  "continue",
                                                  "set " + syscall_result_register + " = -4",
                                                  "delete 2"};
    TemporaryFile input("secret\nsecond\nrest\n");
    const struct {
        const char* call;
        bool from_a_pipe;
        bool non_blocking;
        std::vector<std::string> before_run;
        std::vector<std::string> after_run;
    } cases[] = {
        {"the read of a file", false, false, stdin_read, interrupted},
        {"a read of a pipe inside the first line", true, false, third_byte_read, interrupted},
        {"the wait of a non-blocking file for input", false, true, stdin_read, waiting_for_input},
        {"the write of the record", false, false, catch_syscall_on("writev", 1), interrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        std::optional<GdbInput> pipe;
        int fd = -1;
        std::string redirection = "< " + input.path;
        if (c.from_a_pipe) redirection = pipe.emplace("secret\nsecond\nrest\n", Input::pipe).redirection();
        if (c.non_blocking) {
            fd = open(input.path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            redirection = "<&" + std::to_string(fd);
        }
        expect_the_usual_record(debugger.run_injected(redirection, c.before_run, c.after_run));
        if (fd >= 0) close(fd);
    }
}

TEST_F(StandardOutputClose, ThatFailsFailsTheRun) {
    // The close of standard output answers EIO (-5) at its return, as a
    // file system that reports a write error only at close does.
    TemporaryFile input("secret\nsecond\n");
    const GdbRun run = debugger.run_injected("< " + input.path, catch_syscall_on("close", 1),
                                             {"continue", "set " + syscall_result_register + " = -5", "delete 1"});
    EXPECT_NE(run.gdb_output.find("exit status 1\n"), std::string::npos) << run.gdb_output;
    EXPECT_EQ(run.errors, "Cannot write password file -\n");
    EXPECT_EQ(run.output, run_pwrecord({"secret\nsecond\n"}).output) << "the record itself went out";
}

TEST_F(PartialWrite, ThatWritesNothingAndReportsNoErrorFailsTheRun) {
    // The record's write writes nothing and returns 0 (its count of parts
    // set to 0 at the entry and put back at the return): no progress and
    // no error, which trying again could repeat for ever.
    TemporaryFile input("secret\nsecond\n");
    const GdbRun run =
        debugger.run_injected("< " + input.path, catch_syscall_on("writev", 1),
                              {"set $count = " + syscall_count_register, "set " + syscall_count_register + " = 0",
                               "continue", "set " + syscall_count_register + " = $count", "delete 1"});
    EXPECT_NE(run.gdb_output.find("exit status 1\n"), std::string::npos) << run.gdb_output;
    EXPECT_EQ(run.errors, "Cannot write password file -\n");
    EXPECT_EQ(run.output, "");
}

TEST_F(RefusedProtection, LeavesTheRunAsItWas) {
    // A seccomp filter that refuses prctl and the core file limit with
    // EPERM: each call is made harmless at its entry (prctl an unknown
    // option, prlimit64 of RLIMIT_CORE, resource 4, a query with no new
    // limit) and answers EPERM (-1) at its return. The run goes on and
    // says nothing of it.
    TemporaryFile input("secret\nsecond\n");
    const std::string result = "set " + syscall_result_register + " = -1";
    expect_the_usual_record(debugger.run_injected(
        "< " + input.path,
        {"catch syscall prctl", "catch syscall prlimit64", "condition 2 " + syscall_buffer_register + " == 4"},
        {"set " + syscall_descriptor_register + " = -1", "continue", result, "continue",
         "set " + syscall_count_register + " = 0", "continue", result, "delete"}));
}

}  // namespace

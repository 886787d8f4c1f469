// SPDX-License-Identifier: MIT
// Faults injected with gdb where no real descriptor shows them on demand:
// a read of standard input that fails with EIO, as a failing disk or
// terminal would, or answers EAGAIN; a regular file that cannot seek; a
// write cut short.

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gdb_session.hpp"
#include "run_program.hpp"

namespace {

class NonBlockingFile : public DebuggerTest {};
class NonSeekableFile : public DebuggerTest {};
class PartialWrite : public DebuggerTest {};
class ReadError : public DebuggerTest {};
class ShortRead : public DebuggerTest {};

struct Result {
    std::string output;
    std::string errors;
    std::string gdb_output;
};

// A named pipe with the input, written by a child process: the program
// sees input it cannot seek in, which it reads a byte per call.
struct InputPipe {
    TemporaryFile name;
    pid_t writer = -1;
    explicit InputPipe(const std::string& input) {
        unlink(name.path.c_str());
        if (mkfifo(name.path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        writer = fork();
        if (writer == 0) {
            alarm(60);  // no reader ever came
            const int fd = open(name.path.c_str(), O_WRONLY);
            if (fd >= 0) write_whole(fd, input);
            _exit(0);
        }
    }
    ~InputPipe() {
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
};

// Runs pwrecord on the input, from a regular file or a pipe, with its
// failing_read-th read of standard input (counting from 1) failing with
// EIO. From a file the program reads a line per call, from a pipe a byte.
Result run_with_failing_read(const std::string& input, Input kind, int failing_read) {
    std::optional<TemporaryFile> input_file;
    std::optional<InputPipe> input_pipe;
    const std::string input_path =
        kind == Input::file ? input_file.emplace(input).path : input_pipe.emplace(input).name.path;
    TemporaryFile output_file;
    TemporaryFile error_file;
    // The catchpoint stops at the entry and at the return of every read of
    // standard input (the dynamic loader reads other files first): skip the
    // stops before the return of the failing one.
    const std::string stops_to_skip = std::to_string(2 * failing_read - 1);
    const std::string gdb_output = run_gdb({
        "catch syscall read",
        "condition 1 " + syscall_argument_register + " == 0",
        "ignore 1 " + stops_to_skip,
        "run < " + input_path + " > " + output_file.path + " 2> " + error_file.path,
        "set " + syscall_result_register + " = -5",
        "delete 1",
        "continue",
        "printf \"exit status %d\\n\", $_exitcode",
    });
    return {read_file(output_file.path), read_file(error_file.path), gdb_output};
}

TEST_F(ReadError, FailsTheRunWhereverItStrikes) {
    const struct {
        const char* where;
        Input kind;
        int failing_read;
    } cases[] = {
        {"a file, the first line", Input::file, 1},
        {"a file, the second line", Input::file, 2},
        {"a pipe, at the first byte", Input::pipe, 1},
        {"a pipe, inside the first line", Input::pipe, 3},
        {"a pipe, at the first byte of the second line", Input::pipe, 8},
        {"a pipe, inside the second line", Input::pipe, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const Result result = run_with_failing_read("secret\nsecond\n", c.kind, c.failing_read);
        EXPECT_NE(result.gdb_output.find("exit status 1\n"), std::string::npos) << result.gdb_output;
        EXPECT_EQ(result.errors, "Could not read password\n");
        EXPECT_EQ(result.output, "");
    }
}

TEST_F(ReadError, StrikesNothingBeyondTheSecondLine) {
    // The program never reads the third line, so a read of it cannot fail
    // the run.
    for (const auto& [kind, read_of_third_line] : {std::pair{Input::file, 3}, std::pair{Input::pipe, 15}}) {
        SCOPED_TRACE(kind == Input::file ? "a file" : "a pipe");
        const Result result = run_with_failing_read("secret\nsecond\nthird\n", kind, read_of_third_line);
        EXPECT_NE(result.gdb_output.find("exit status 0\n"), std::string::npos) << result.gdb_output;
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.output.size(), 16u);
    }
}

TEST_F(ShortRead, FromAFileIsContinuedUntilTheLineEnds) {
    // The first read of standard input is cut to 3 bytes at its entry (its
    // third argument, the count, is in rdx), a true short read: the file's
    // offset moves by 3. The line input must read on to the line feed.
    TemporaryFile input_file("secret\nsecond\nrest\n");
    TemporaryFile output_file;
    TemporaryFile error_file;
    const std::string gdb_output = run_gdb({
        "catch syscall read",
        "condition 1 " + syscall_argument_register + " == 0",
        "run < " + input_file.path + " > " + output_file.path + " 2> " + error_file.path,
        "set $rdx = 3",
        "delete 1",
        "continue",
        "printf \"exit status %d\\n\", $_exitcode",
    });
    EXPECT_NE(gdb_output.find("exit status 0\n"), std::string::npos) << gdb_output;
    EXPECT_EQ(read_file(error_file.path), "");
    EXPECT_EQ(read_file(output_file.path), run_pwrecord({"secret\nsecond\n"}).output);
}

// Runs pwrecord under gdb with this redirection of standard input and
// these commands before and after the start, then to the end; returns the output, the messages and what gdb printed.
Result run_injected(const std::string& input_redirection, std::initializer_list<std::string> before_run,
                    std::initializer_list<std::string> after_run) {
    TemporaryFile output_file;
    TemporaryFile error_file;
    std::vector<std::string> all = before_run;
    all.push_back("run " + input_redirection + " > " + output_file.path + " 2> " + error_file.path);
    all.insert(all.end(), after_run);
    all.push_back("continue");
    all.push_back("printf \"exit status %d\\n\", $_exitcode");
    const std::string gdb_output = run_gdb(all);
    return {read_file(output_file.path), read_file(error_file.path), gdb_output};
}

void expect_the_usual_record(const Result& result) {
    EXPECT_NE(result.gdb_output.find("exit status 0\n"), std::string::npos) << result.gdb_output;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output, run_pwrecord({"secret\nsecond\n"}).output);
}

TEST_F(NonSeekableFile, IsReadAByteAtATime) {
    // A regular file opened as non-seekable (FUSE's nonseekable_open): the
    // first lseek of the run, at its return, gives ESPIPE (-29). The line
    // input must then read as from a pipe, not read ahead and fail to seek
    // back.
    TemporaryFile input("secret\nsecond\nrest\n");
    expect_the_usual_record(run_injected("< " + input.path, {"catch syscall lseek"},
                                         {"continue", "set $rax = -29", "delete 1"}));
}

TEST_F(NonBlockingFile, IsWaitedForWhenItAnswersEagain) {
    // A regular file open with O_NONBLOCK, inherited by gdb and the program
    // as standard input; its first read is made to read nothing (count 0
    // at the entry) and answer EAGAIN (-11) at the return, as a FUSE file
    // can.
    TemporaryFile input("secret\nsecond\nrest\n");
    const int fd = open(input.path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const Result result = run_injected("<&" + std::to_string(fd), 
                                       {"catch syscall read", "condition 1 " + syscall_argument_register + " == 0"},
                                       {"set $rdx = 0", "continue", "set $rax = -11", "delete 1"});
    close(fd);
    expect_the_usual_record(result);
}

TEST_F(PartialWrite, IsResumedWhereItStopped) {
    // The record's write is cut to 3 bytes: at its entry the length of its
    // first part (rsi holds the iovec array) is set to 3, so the kernel
    // writes 3 bytes and says so; at its return the length is put back, so
    // that the program sees only a short count. The rest must follow, in
    // order.
    TemporaryFile input("secret\nsecond\n");
    const std::string length = "*(unsigned long *)($rsi + 8)";
    expect_the_usual_record(run_injected("< " + input.path,
                                         {"catch syscall writev", "condition 1 " + syscall_argument_register + " == 1"},
                                         {"set $length = " + length, "set " + length + " = 3", "continue",
                                          "set " + length + " = $length", "delete 1"}));
}

}  // namespace

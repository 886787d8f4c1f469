// Read errors injected with gdb: a chosen read system call of standard
// input is made to fail with EIO, as a failing disk or terminal would.

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>

#include "gdb_session.hpp"
#include "run_program.hpp"

namespace {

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

TEST(ReadError, FailsTheRunWhereverItStrikes) {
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

TEST(ReadError, StrikesNothingBeyondTheSecondLine) {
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

TEST(ShortRead, FromAFileIsContinuedUntilTheLineEnds) {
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

}  // namespace

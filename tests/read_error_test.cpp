// Read errors injected with gdb: the read system call that fetches a chosen
// byte of the input is made to fail with EIO, as a failing disk or terminal
// would.

#include <string>

#include <gtest/gtest.h>

#include "gdb_session.hpp"
#include "run_program.hpp"

namespace {

struct Result {
    std::string output;
    std::string errors;
    std::string gdb_output;
};

// Runs pwrecord on the input with the read of byte number failing_read
// (counting from 1; the program reads one byte per call) failing.
Result run_with_failing_read(const std::string& input, int failing_read) {
    TemporaryFile input_file(input);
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
        "run < " + input_file.path + " > " + output_file.path + " 2> " + error_file.path,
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
        int failing_read;
    } cases[] = {
        {"at the first byte", 1},
        {"inside the first line", 3},
        {"at the first byte of the second line", 8},
        {"inside the second line", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const Result result = run_with_failing_read("secret\nsecond\n", c.failing_read);
        EXPECT_NE(result.gdb_output.find("exit status 1\n"), std::string::npos) << result.gdb_output;
        EXPECT_EQ(result.errors, "Could not read password\n");
        EXPECT_EQ(result.output, "");
    }
}

TEST(ReadError, StrikesNothingBeyondTheSecondLine) {
    // The program never reads the third line, so a read of its first byte
    // cannot fail the run.
    const Result result = run_with_failing_read("secret\nsecond\nthird\n", 15);
    EXPECT_NE(result.gdb_output.find("exit status 0\n"), std::string::npos) << result.gdb_output;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output.size(), 16u);
}

}  // namespace

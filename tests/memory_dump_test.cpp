// SPDX-License-Identifier: MIT
// Looks for the passwords where an attacker with a debugger would: in
// core dumps of the running program (pwrecord, pwrecord-write), taken by
// gdb when the record is written and when the process exits. A dump holds
// all of the process's writable memory and its registers, vector registers
// included.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger_test.hpp"
#include "password_programs.hpp"
#include "test_support/files.hpp"
#include "test_support/gdb_session.hpp"
#include "test_support/run_program.hpp"

namespace {

// Each program: pwrecord writes its record to standard output, pwrecord-
// write into DIR/passwd, DIR a directory of the test's own.
class MemoryDump : public DebuggerTest, public testing::WithParamInterface<PasswordProgram> {};

// A password nobody could find by chance in a dump.
std::string random_password(std::size_t length) {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string password;
    for (std::size_t i = 0; i < length; ++i) password += alphabet[pick(generator)];
    return password;
}

struct Dumps {
    std::string between_lines;  // empty unless asked for
    std::string at_write;
    std::string at_exit;
    std::string record;  // what it wrote
};

// The commands that stop the program where it enters the write of its
// record: pwrecord's on standard output, pwrecord-write's on its new file,
// the one descriptor it writes that is not a standard one.
std::vector<std::string> catch_the_record_write(const PasswordProgram& program) {
    if (!program.takes_dir) return catch_syscall_on("write writev", 1);
    return {"catch syscall write writev", "condition $bpnum " + syscall_descriptor_register + " > 2"};
}

// The program's arguments, which gdb's run line takes before the input's
// redirection: pwrecord-write's DIR.
std::string arguments_before(const PasswordProgram& program, const TemporaryDirectory& dir) {
    return program.takes_dir ? dir.path + " " : "";
}

// Runs the program under gdb on the input and dumps its memory when it
// enters the write of the record and when it enters exit_group; with
// between_lines_read, also at the entry of that call of between_lines_calls
// on standard input (counting from 1), the first after the first line: the
// first call of the line input has returned and the next has read nothing
// yet.
Dumps dump_program(const PasswordProgram& program, const std::string& input, Input kind = Input::file,
                   int between_lines_read = 0, const std::string& between_lines_calls = "read") {
    const GdbInput source(input, kind);
    const TemporaryDirectory dir("pwrecord-memory-dump");
    TemporaryFile between_dump;
    TemporaryFile write_dump;
    TemporaryFile exit_dump;
    const std::vector<std::string> catch_the_write = catch_the_record_write(program);
    std::vector<std::string> before_run;
    std::vector<std::string> after_run;
    if (between_lines_read > 0) {
        // A catchpoint stops at the entry and at the return of each call.
        before_run = catch_syscall_on(between_lines_calls, 0);
        before_run.push_back("ignore $bpnum " + std::to_string(2 * between_lines_read - 2));
        after_run = {"gcore " + between_dump.path, "delete $bpnum"};
        after_run.insert(after_run.end(), catch_the_write.begin(), catch_the_write.end());
        after_run.push_back("continue");
    } else {
        before_run = catch_the_write;
    }
    after_run.insert(after_run.end(), {
                                          "gcore " + write_dump.path,
                                          "delete $bpnum",
                                          "catch syscall exit_group",
                                          "continue",
                                          "gcore " + exit_dump.path,
                                      });
    const GdbRun run = GdbSession(GDB_PATH, program.path)
                           .run_injected(arguments_before(program, dir) + source.redirection(), before_run, after_run);
    EXPECT_NE(run.gdb_output.find("exit status 0\n"), std::string::npos) << run.gdb_output << run.errors;
    return {between_lines_read > 0 ? read_file(between_dump.path) : "", read_file(write_dump.path),
            read_file(exit_dump.path), program.takes_dir ? read_file(dir.path + "/passwd") : run.output};
}

std::size_t occurrences(const std::string& dump, const std::string& secret) {
    std::size_t count = 0;
    for (auto at = dump.find(secret); at != std::string::npos; at = dump.find(secret, at + 1)) ++count;
    return count;
}

// Every run of 6 characters of a secret, or the whole of a shorter one: a
// later call may have overwritten part of what was left of it.
std::vector<std::string> pieces_of(const std::string& secret) {
    constexpr std::size_t piece = 6;
    if (secret.size() <= piece) return {secret};
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at + piece <= secret.size(); ++at) pieces.push_back(secret.substr(at, piece));
    return pieces;
}

// Expects no piece of any secret in the dump; names the first one found.
void expect_no_piece_in(const std::string& dump, const std::vector<std::string>& secrets, const char* when) {
    ASSERT_GT(dump.size(), 64u * 1024) << "a dump this small would have missed the stack (" << when << ")";
    for (const auto& secret : secrets) {
        for (const auto& piece : pieces_of(secret)) {
            if (occurrences(dump, piece) != 0) {
                ADD_FAILURE() << "\"" << piece << "\" of " << secret << " found " << when;
                break;
            }
        }
    }
}

void expect_no_password_in_dumps(const PasswordProgram& program, const std::vector<std::string>& secrets,
                                 const std::string& input) {
    const Dumps dumps = dump_program(program, input);

    // The record itself stays on the stack unwiped: finding it shows the
    // dump holds the memory the passwords went through. pwrecord-write's
    // is pwrecord's of its line.
    const Outcome outcome = run_pwrecord({input});
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(dumps.record, outcome.output);
    EXPECT_GE(occurrences(dumps.at_write, outcome.output), 1u);

    expect_no_piece_in(dumps.at_write, secrets, "at the write");
    expect_no_piece_in(dumps.at_exit, secrets, "at exit");
}

// pwrecord reads two lines (and leaves the rest), pwrecord-write one,
// after which nothing may follow: each test gives a program the lines it
// reads.
bool reads_two_lines(const PasswordProgram& program) { return program.lines == 2; }

TEST_P(MemoryDump, HoldsNoPasswordAtWriteOrExit) {
    const std::string first = random_password(8);
    const std::string second = random_password(8);
    if (reads_two_lines(GetParam()))
        expect_no_password_in_dumps(GetParam(), {first, second}, first + "\n" + second + "\nrest\n");
    else
        expect_no_password_in_dumps(GetParam(), {first}, first + "\n");
}

TEST_P(MemoryDump, HoldsNoShortPassword) {
    const std::string first = random_password(6);
    expect_no_password_in_dumps(GetParam(), {first}, first);
}

TEST_P(MemoryDump, HoldsNoPartOfACutLine) {
    const std::string kept = random_password(8);
    const std::string cut = random_password(40);
    const std::string after_zero = random_password(12);
    const std::string second = random_password(5);
    if (reads_two_lines(GetParam()))
        expect_no_password_in_dumps(GetParam(), {kept, cut, after_zero, second},
                                    kept + cut + "\n" + second + std::string(1, '\0') + after_zero + "\n");
    else
        expect_no_password_in_dumps(GetParam(), {kept, cut, after_zero},
                                    kept + cut + std::string(1, '\0') + after_zero + "\n");
}

TEST_P(MemoryDump, HoldsOnlyThePasswordOnceRead) {
    // Once the first line is read, main holds the first password, and
    // nothing else of what the line input read may be left: not the cut
    // part of a long line, not what followed a zero byte, not the next
    // line that a read of a file brought along.
    for (const Input kind : {Input::file, Input::pipe}) {
        SCOPED_TRACE(kind == Input::file ? "from a file" : "from a pipe");
        const std::string kept = random_password(8);
        const std::string cut = random_password(20);
        const std::string after_zero = random_password(12);
        const std::string second = random_password(8);
        const std::string first_line = kept + cut + std::string(1, '\0') + after_zero + "\n";
        // The line input reads a line per read of a file; a pipe it first
        // looks into (tee), then takes the line in one read: the dump is
        // taken as the look, or the read, after the first line begins.
        const int second_line_call = kind == Input::file ? 2 : 3;
        const Dumps dumps =
            dump_program(GetParam(), reads_two_lines(GetParam()) ? first_line + second + "\n" : first_line, kind,
                         second_line_call, kind == Input::file ? "read" : "read tee");
        EXPECT_GE(occurrences(dumps.between_lines, kept), 1u) << "the dump misses main's password buffer";
        expect_no_piece_in(dumps.between_lines, {cut, after_zero, second}, "between the lines");
    }
}

TEST_P(MemoryDump, HoldsNoLineCutByAReadError) {
    // A line read in part, then a read that fails with EIO: at exit none of
    // the part may be left. The failing read reads nothing (count 0 at its
    // entry) and answers -5 at its return.
    const PasswordProgram& program = GetParam();
    for (const Input kind : {Input::file, Input::pipe}) {
        SCOPED_TRACE(kind == Input::file ? "from a file" : "from a pipe");
        const std::string part = random_password(12);
        // From a file the first read brings the part, which has no line
        // feed, and the second fails; from a pipe the read of its copy
        // brings the line, and the first read of the pipe, which would take
        // it, fails.
        const int failing_read = kind == Input::file ? 2 : 1;
        const TemporaryDirectory dir("pwrecord-memory-dump");
        std::vector<std::string> before_failing_read = catch_syscall_on("read", 0);
        before_failing_read.push_back("ignore $bpnum " + std::to_string(2 * failing_read - 2));
        const GdbInput source(kind == Input::file ? part : part + "\n", kind);
        TemporaryFile exit_dump;
        const GdbRun run = GdbSession(GDB_PATH, program.path)
                               .run_injected(arguments_before(program, dir) + source.redirection(), before_failing_read,
                                             {
                                                 "set " + syscall_count_register + " = 0",
                                                 "continue",
                                                 "set " + syscall_result_register + " = -5",
                                                 "delete $bpnum",
                                                 "catch syscall exit_group",
                                                 "continue",
                                                 "gcore " + exit_dump.path,
                                             });
        EXPECT_NE(run.gdb_output.find("exit status 1\n"), std::string::npos) << run.gdb_output;
        if (program.takes_dir) {
            // The error's text is the C library's of the program.
            const std::string prefix =
                "pwrecord-write " + dir.path + ": cannot read the password from standard input: ";
            ASSERT_EQ(run.errors.rfind(prefix, 0), 0u) << run.errors << run.gdb_output;
            ASSERT_EQ(run.errors.find("\n"), run.errors.size() - 1) << run.errors;
            EXPECT_EQ(dir.entries(), std::vector<std::string>{});
        } else {
            ASSERT_EQ(run.errors, "Could not read password\n") << run.gdb_output;
        }
        expect_no_piece_in(read_file(exit_dump.path), {part}, "at exit");
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, MemoryDump, testing::ValuesIn(password_programs()), program_test_name);

// pwrecord-write refuses an input with more than its one line, and one of
// 255 bytes or more, once it has read the password: at exit nothing of
// the input may be left either.
class RefusedInputDump : public DebuggerTest {};

TEST_F(RefusedInputDump, HoldsNoPasswordOfARefusedInput) {
    const std::vector<PasswordProgram> programs = password_programs();
    const PasswordProgram& program = *std::find_if(programs.begin(), programs.end(),
                                                   [](const PasswordProgram& p) { return p.name == "pwrecord-write"; });
    for (const Input kind : {Input::file, Input::pipe}) {
        SCOPED_TRACE(kind == Input::file ? "from a file" : "from a pipe");
        const std::string first = random_password(8);
        const std::string second = random_password(8);
        const std::string long_line = random_password(300);
        const struct {
            const char* name;
            std::string input;
            std::vector<std::string> secrets;
            const char* warning;
            const char* reason;
        } cases[] = {
            {"a second line", first + "\n" + second + "\n", {first, second}, "", "more than one line"},
            {"a line too long",
             long_line + "\n",
             {long_line},
             "Warning: password truncated to the length of 8.\n",
             "a line of 255 bytes or more"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const TemporaryDirectory dir("pwrecord-memory-dump");
            const GdbInput source(c.input, kind);
            TemporaryFile exit_dump;
            const GdbRun run = GdbSession(GDB_PATH, program.path)
                                   .run_injected(arguments_before(program, dir) + source.redirection(),
                                                 {"catch syscall exit_group"}, {"gcore " + exit_dump.path});
            EXPECT_NE(run.gdb_output.find("exit status 1\n"), std::string::npos) << run.gdb_output;
            EXPECT_EQ(run.errors, c.warning + ("pwrecord-write " + dir.path + ": " + c.reason +
                                               " on standard input; no password file written\n"));
            EXPECT_EQ(dir.entries(), std::vector<std::string>{});
            expect_no_piece_in(read_file(exit_dump.path), c.secrets, "at exit");
        }
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// Looks for the passwords where an attacker with a debugger would: in
// core dumps of the running program, taken by gdb when the record is
// written and when the process exits. A dump holds all of the process's
// writable memory and its registers, vector registers included.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gdb_session.hpp"
#include "run_program.hpp"

namespace {

class MemoryDump : public DebuggerTest {};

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
    std::string at_write;
    std::string at_exit;
};

// Runs pwrecord under gdb on the input and dumps its memory when it enters
// the write of the record (write or writev on descriptor 1) and when it enters exit_group.
Dumps dump_pwrecord(const std::string& input) {
    TemporaryFile input_file(input);
    TemporaryFile write_dump;
    TemporaryFile exit_dump;
    run_gdb({
        "catch syscall write writev",
        "condition 1 " + syscall_argument_register + " == 1",
        "run < " + input_file.path + " > /dev/null",
        "gcore " + write_dump.path,
        "delete 1",
        "catch syscall exit_group",
        "continue",
        "gcore " + exit_dump.path,
        "kill",
    });
    return {read_file(write_dump.path), read_file(exit_dump.path)};
}

std::size_t occurrences(const std::string& dump, const std::string& secret) {
    std::size_t count = 0;
    for (auto at = dump.find(secret); at != std::string::npos; at = dump.find(secret, at + 1)) ++count;
    return count;
}

void expect_no_password_in_dumps(const std::vector<std::string>& secrets, const std::string& input) {
    const Dumps dumps = dump_pwrecord(input);
    // A dump this small would have missed the stack.
    ASSERT_GT(dumps.at_write.size(), 64u * 1024);
    ASSERT_GT(dumps.at_exit.size(), 64u * 1024);

    // The record itself stays on the stack unwiped: finding it shows the
    // dump holds the memory the passwords went through.
    const Outcome outcome = run_pwrecord({input});
    ASSERT_EQ(outcome.status, 0);
    EXPECT_GE(occurrences(dumps.at_write, outcome.output), 1u);

    for (const auto& secret : secrets) {
        EXPECT_EQ(occurrences(dumps.at_write, secret), 0u) << secret << " found at the write";
        EXPECT_EQ(occurrences(dumps.at_exit, secret), 0u) << secret << " found at exit";
    }
}

TEST_F(MemoryDump, HoldsNoPasswordAtTheWriteOrAtExit) {
    const std::string first = random_password(8);
    const std::string second = random_password(8);
    expect_no_password_in_dumps({first, second}, first + "\n" + second + "\nrest\n");
}

TEST_F(MemoryDump, HoldsNoShortPassword) {
    const std::string first = random_password(6);
    expect_no_password_in_dumps({first}, first);
}

TEST_F(MemoryDump, HoldsNoPartOfACutLine) {
    const std::string kept = random_password(8);
    const std::string cut = random_password(40);
    const std::string after_zero = random_password(12);
    const std::string second = random_password(5);
    expect_no_password_in_dumps({kept, cut, after_zero, second},
                                kept + cut + "\n" + second + std::string(1, '\0') + after_zero + "\n");
}

}  // namespace

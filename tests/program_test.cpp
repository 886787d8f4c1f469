// SPDX-License-Identifier: MIT
#include <sys/stat.h>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "hex.hpp"
#include "test_support/files.hpp"
#include "test_support/run_program.hpp"

#if !BUILT_WITH_DEFAULT_KEY
#include "app/password_file_key.hpp"
#include "test_support/bit_order.hpp"
#include "test_support/standard_des.hpp"
#endif

namespace {

using namespace std::string_literals;

// The block of a password (8 bytes at most, zero-padded) encrypted under
// this build's key. Under the default key (PASSWORD_FILE_KEY_DEFAULT, in
// cmake/Options.cmake) it is the known answer given, generated with
// `openssl enc -des-ecb -nopad` (legacy provider) under that key with the
// bits of each byte reversed; under any other key OpenSSL's DES computes
// it the same way, so that every table checks whole records.
std::string block_of(std::string_view password, const char* default_key_answer) {
#if BUILT_WITH_DEFAULT_KEY
    static_cast<void>(password);
    return default_key_answer;
#else
    static_cast<void>(default_key_answer);
    std::uint8_t key[8];
    reverse_key_bits(password_file_key, key);
    std::uint8_t block[8] = {};
    password.copy(reinterpret_cast<char*>(block), sizeof block);
    std::uint8_t encrypted[8];
    standard_des(key, block, encrypted, true);
    return to_hex(encrypted, sizeof encrypted);
#endif
}

const std::string secret = block_of("secret", "148bd28eeee4441d");
const std::string second = block_of("second", "f01244df01da3fec");
const std::string empty = block_of("", "33bb8418b464c311");  // eight zero bytes
const std::string digits8 = block_of("12345678", "55e7add5bbcc3de9");
const std::string letters8 = block_of("abcdefgh", "facea9d11bf7f77f");
const std::string pass_cr = block_of("pass\r", "7a13e8cb86c6a116");
const std::string ab = block_of("ab", "74460894f0fdfee3");
const std::string xy = block_of("xy", "783cac84598f171f");
const std::string a8 = block_of("aaaaaaaa", "93f26a83b036d1c9");
const std::string b8 = block_of("bbbbbbbb", "49d01844944130f0");
const std::string blanks = block_of(" a\tb ", "cb6fd32ea482d250");
const std::string high_bytes = block_of("\xff\xfe\x80", "f9aefc00fd65d22b");

const std::string warning = "Warning: password truncated to the length of 8.\n";
const std::string no_password = "Could not read password\n";
const std::string cannot_write = "Cannot write password file -\n";

// A readable test name made of the case's description.
std::string test_name(const char* description) {
    std::string name;
    for (const char* p = description; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

struct Case {
    const char* name;
    std::string input;
    std::string record;  // hex
    std::string errors;
    int status;
    std::string unread;
};

// clang-format off
const Case cases[] = {
    {"empty input", "", "", no_password, 1, ""},
    {"one line", "secret\n", secret, "", 0, ""},
    {"one line without a line feed", "secret", secret, "", 0, ""},
    {"two lines", "secret\nsecond\n", secret + second, "", 0, ""},
    {"a third line stays unread", "secret\nsecond\nthird\nfourth", secret + second, "", 0, "third\nfourth"},
    {"an empty second line", "secret\n\n", secret + empty, "", 0, ""},
    {"an empty first line", "\n", empty, "", 0, ""},
    {"two empty lines", "\n\n", empty + empty, "", 0, ""},
    {"equal passwords, equal blocks", "abcdefgh\nabcdefgh\n", letters8 + letters8, "", 0, ""},
    {"eight characters fill the block", "12345678\n", digits8, "", 0, ""},
    {"nine characters are cut", "123456789\n", digits8, warning, 0, ""},
    {"both lines cut, two warnings", "123456789\nabcdefghijk\n", digits8 + letters8, warning + warning, 0, ""},
    {"a carriage return counts", "pass\r\n", pass_cr, "", 0, ""},
    {"blanks and tabs are kept", " a\tb \n", blanks, "", 0, ""},
    {"bytes taken as they come", "\xff\xfe\x80\n", high_bytes, "", 0, ""},
    {"a zero byte ends the password", "ab\0cd\nxy\nrest"s, ab + xy, "", 0, "rest"},
    {"a zero before the ninth byte: no cut", "ab\0cdefghijk\nxy\nrest"s, ab + xy, "", 0, "rest"},
    {"300 bytes give two passwords", std::string(300, 'a') + "\nrest", a8 + a8, warning + warning, 0, "rest"},
    {"255 bytes leave their line feed", std::string(255, 'b') + "\nrest\n", b8 + empty, warning, 0, "rest\n"},
    {"254 bytes take their line feed", std::string(254, 'b') + "\nxy\nrest", b8 + xy, warning, 0, "rest"},
};
// clang-format on

// Test names show the description, not the bytes of the row.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Every row through a pipe and a stream socket, which the program reads a
// byte at a time, and from a regular file, which it reads a line at a time
// and seeks back in.
class RecordTable : public ::testing::TestWithParam<std::tuple<Case, Input>> {};

TEST_P(RecordTable, Writes) {
    const auto& [c, input_kind] = GetParam();
    const Outcome outcome = run_pwrecord({c.input, {}, input_kind});
    EXPECT_EQ(to_hex(outcome.output), c.record);
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.unread, c.unread);
}

// Each kind of input its own instantiation, which names it; each test its
// row.
std::string row_name(const ::testing::TestParamInfo<std::tuple<Case, Input>>& info) {
    return test_name(std::get<0>(info.param).name);
}

INSTANTIATE_TEST_SUITE_P(Pipe, RecordTable,
                         ::testing::Combine(::testing::ValuesIn(cases), ::testing::Values(Input::pipe)), row_name);
INSTANTIATE_TEST_SUITE_P(File, RecordTable,
                         ::testing::Combine(::testing::ValuesIn(cases), ::testing::Values(Input::file)), row_name);
INSTANTIATE_TEST_SUITE_P(Socket, RecordTable,
                         ::testing::Combine(::testing::ValuesIn(cases), ::testing::Values(Input::stream_socket)),
                         row_name);

// A datagram or seqpacket socket and a packet-mode pipe keep message
// boundaries: each message is read whole and gives one line; what follows
// that line in the message is consumed with it.
struct MessageCase {
    const char* name;
    Input kind;
    std::vector<std::string> messages;
    std::string record;  // hex
    std::string errors;
    std::string unread;
};

// clang-format off
const MessageCase message_cases[] = {
    {"a line per message", Input::seqpacket_socket, {"secret\n", "second\n", "third\n"}, secret + second, "",
     "third\n"},
    {"a line per datagram", Input::datagram_socket, {"secret\n", "second\n", "third\n"}, secret + second, "",
     "third\n"},
    {"a line per packet of a packet pipe", Input::packet_pipe, {"secret\n", "second\n", "third\n"},
     secret + second, "", "third\n"},
    {"a line takes the rest of its packet", Input::packet_pipe, {"secret\nextra\n", "second\n", "rest"},
     secret + second, "", "rest"},
    {"packets without line feeds", Input::packet_pipe, {"secret", "second", "rest"}, secret + second, "", "rest"},
    {"a packet longer than a line", Input::packet_pipe, {std::string(300, 'a') + "\n", "xy\n", "rest"}, a8 + xy,
     warning, "rest"},
    {"one message, then the end", Input::seqpacket_socket, {"secret\n"}, secret, "", ""},
    {"messages without line feeds", Input::datagram_socket, {"secret", "second", "rest"}, secret + second, "",
     "rest"},
    {"a line takes the rest of its message", Input::seqpacket_socket, {"secret\nextra\n", "second\nmore", "rest"},
     secret + second, "", "rest"},
    {"a message longer than a line", Input::datagram_socket, {std::string(300, 'a') + "\n", "xy\n", "rest"},
     a8 + xy, warning, "rest"},
    {"an empty message ends the input", Input::datagram_socket, {"secret\n", "", "second\n"}, secret, "",
     "second\n"},
};
// clang-format on

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class MessageTable : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTable, Reads) {
    const MessageCase& c = GetParam();
    const Outcome outcome = run_pwrecord({"", {}, c.kind, Output::pipe, c.messages});
    EXPECT_EQ(to_hex(outcome.output), c.record);
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.unread, c.unread);
}

INSTANTIATE_TEST_SUITE_P(Sockets, MessageTable, ::testing::ValuesIn(message_cases),
                         [](const auto& param_info) { return test_name(param_info.param.name); });

// A pipe whose line comes in parts, 30 ms apart (the cases' messages): each
// line is what it would be all at once, and nothing after the second is
// taken.
// clang-format off
const MessageCase piece_cases[] = {
    {"a byte at a time", Input::pipe_in_pieces,
     {"s", "e", "c", "r", "e", "t", "\n", "s", "e", "c", "o", "n", "d", "\n", "t", "h", "i", "r", "d", "\n"},
     secret + second, "", "third\n"},
    {"a long line across two writes", Input::pipe_in_pieces, {std::string(200, 'a'), std::string(100, 'a') + "\nxy\n"},
     a8 + a8, warning + warning, "xy\n"},
    {"the second line after a pause", Input::pipe_in_pieces, {"secret\n", "second\nthird\n"}, secret + second, "",
     "third\n"},
    {"the two lines and more in one write", Input::pipe_in_pieces, {"secret\nsecond\nthird\n"}, secret + second, "",
     "third\n"},
    {"a writer that ends inside the line", Input::pipe_in_pieces, {"sec", "ret"}, secret, "", ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Pipes, MessageTable, ::testing::ValuesIn(piece_cases),
                         [](const auto& param_info) { return test_name(param_info.param.name); });

TEST(Program, APipeThatCannotBeLookedIntoIsStillRead) {
    // With one descriptor left (3, closed should the test's caller have
    // left one open there, as a build tool's job server does), which a
    // dynamic loader may need for a library but a private pipe's two ends
    // cannot have, a look cannot be made: the pipe is read a byte at a
    // time, the same record, and the rest of the input left. An emulator or
    // a launcher wants descriptors of its own.
    if (!started_directly()) GTEST_SKIP() << "the program is started through an emulator or a launcher";
    const Outcome outcome =
        run_pwrecord({.input = "secret\nsecond\nthird\n",
                      .wrapper = {"/bin/sh", "-c", "exec 3>&- && ulimit -n 4 && exec \"$0\" \"$@\""}});
    EXPECT_EQ(to_hex(outcome.output), secret + second);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.unread, "third\n");
}

TEST(Program, TheFirstBlockDoesNotDependOnTheSecondPassword) {
    const Outcome one = run_pwrecord({"first\n"});
    const Outcome two = run_pwrecord({"first\nsecond\n"});
    ASSERT_EQ(one.output.size(), 8u);
    ASSERT_EQ(two.output.size(), 16u);
    EXPECT_EQ(two.output.substr(0, 8), one.output);
}

TEST(Program, EndOfInputAtATerminalIsFinal) {
    // Typed: abc, ^D (the line ends without a line feed), ^D (end of
    // input), then a line that must stay for whoever reads the terminal
    // next. Reading on would make it a second password.
    const Outcome outcome = run_pwrecord({"abc\x04\x04late\n", {}, Input::terminal});
    EXPECT_EQ(outcome.output, run_pwrecord({"abc"}).output);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.unread, "late\n");
}

TEST(Program, WaitsForAFullNonBlockingOutput) {
    const Outcome outcome = run_pwrecord({"secret\nsecond\n", {}, Input::pipe, Output::full_nonblocking_pipe});
    EXPECT_EQ(outcome.output, run_pwrecord({"secret\nsecond\n"}).output);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.status, 0);
    // The pipe is drained after 200 ms: a wait that polls sleeps through
    // them, one that tries the write again and again spends them.
    if (started_directly()) {
        EXPECT_LT(outcome.cpu_seconds, 0.05) << "the program waited for the pipe without sleeping";
    }
}

TEST(Program, ArgumentsChangeNothing) {
    const Outcome plain = run_pwrecord({"secret\nsecond\nrest\n"});
    TemporaryFile existing("untouched");
    const std::string missing = existing.path + ".new";
    const std::vector<std::vector<std::string>> argument_lists = {
        {"--help"},
        {"--version"},
        {"-h"},
        {"-"},
        {""},
        {"-o", missing},
        {missing},
        {existing.path},
        {"--output=" + missing},
        {"-n", "1", "extra", "arguments"},
    };
    for (const auto& arguments : argument_lists) {
        SCOPED_TRACE(arguments.front());
        const Outcome outcome = run_pwrecord({"secret\nsecond\nrest\n", arguments});
        EXPECT_EQ(outcome.output, plain.output);
        EXPECT_EQ(outcome.errors, "");
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.unread, "rest\n");
    }
    struct stat status;
    EXPECT_NE(stat(missing.c_str(), &status), 0) << "an argument created a file";
    EXPECT_EQ(read_file(existing.path), "untouched");
}

struct FailureCase {
    const char* name;
    Input input_kind;
    Output output_kind;
    std::string errors;
    std::size_t delivered;  // how much of the record reached the output
};

// clang-format off
const FailureCase failures[] = {
    {"stdout is /dev/full", Input::pipe, Output::full_device, cannot_write, 0},
    {"stdout is closed", Input::pipe, Output::closed, cannot_write, 0},
    {"stdout reader has gone", Input::pipe, Output::broken_pipe, cannot_write, 0},
    {"stdout send times out", Input::pipe, Output::timed_out_socket, cannot_write, 0},
    {"stdout passes the file size limit", Input::pipe, Output::size_limited_file, cannot_write, 10},
    {"stdin is closed", Input::closed, Output::pipe, no_password, 0},
    {"stdin is a directory", Input::directory, Output::pipe, no_password, 0},
    {"stdin receive times out", Input::timed_out_socket, Output::pipe, no_password, 0},
};
// clang-format on

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ExitWithOne) {
    const FailureCase& c = GetParam();
    if (STARTED_THROUGH_LAUNCHER && c.output_kind == Output::size_limited_file)
        GTEST_SKIP() << "the launcher (valgrind) writes files of its own, which the size limit would cut";
    // The timed-out input has its first line begun, never ended.
    const std::string input = c.input_kind == Input::timed_out_socket ? "sec" : "secret\nsecond\n";
    const Outcome outcome = run_pwrecord({input, {}, c.input_kind, c.output_kind});
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, run_pwrecord({"secret\nsecond\n"}).output.substr(0, c.delivered));
}

INSTANTIATE_TEST_SUITE_P(Streams, Failures, ::testing::ValuesIn(failures),
                         [](const auto& param_info) { return test_name(param_info.param.name); });

}  // namespace

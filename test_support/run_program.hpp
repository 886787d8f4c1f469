// SPDX-License-Identifier: MIT
// Runs pwrecord as a child process, the way its users do.
#pragma once

#include <ostream>
#include <string>
#include <vector>

enum class Input {
    pipe,              // the input through a pipe
    nonblocking_pipe,  // the same, its reading end non-blocking
    packet_pipe,       // a pipe in packet mode (pipe2 with O_DIRECT): one write per line
    file,              // the input in a regular file
    stream_socket,     // a stream socketpair, written and shut down
    seqpacket_socket,  // a seqpacket socketpair: one message per line, then shut down
    datagram_socket,   // a datagram socketpair: one message per line, kept open
    terminal,          // the slave of a pseudo-terminal, the input typed at its master
    timed_out_socket,  // a blocking stream socket with a receive timeout: the input, no line feed, no end
    closed,            // no standard input at all
    directory,         // standard input opened on a directory
    pipe_in_pieces,    // a pipe that the test writes a piece at a time, a pause before each, then closes
};

enum class Output {
    pipe,                   // a pipe read by the test
    broken_pipe,            // a pipe whose reader has gone
    full_device,            // /dev/full: every write fails with ENOSPC
    closed,                 // no standard output at all
    full_nonblocking_pipe,  // a non-blocking pipe, full at the start, that the test drains after a while
    timed_out_socket,       // a full blocking stream socket with a send timeout
    size_limited_file,      // a regular file, with RLIMIT_FSIZE at 10 bytes in the child
};

void PrintTo(Input kind, std::ostream* out);
void PrintTo(Output kind, std::ostream* out);

struct Run {
    std::string input;
    std::vector<std::string> arguments = {};
    Input input_kind = Input::pipe;
    Output output_kind = Output::pipe;
    // For the message sockets and the packet pipe: the messages, when the
    // input's lines are not to be sent one per message; for the pipe in
    // pieces, its pieces.
    std::vector<std::string> messages = {};
    // Words before the program's command: a tracer and its options.
    std::vector<std::string> wrapper = {};
};

struct Outcome {
    std::string output;      // what reached standard output
    std::string errors;      // what reached standard error
    int status = -1;         // the exit status, or 128 + the signal that ended it
    std::string unread;      // what the program left of its input
    double cpu_seconds = 0;  // the processor time it used, user and system
};

// The command that starts pwrecord: the emulator of a cross build and the
// test launcher (PWRECORD_TEST_LAUNCHER) with their options, if any, then
// the program.
std::vector<std::string> pwrecord_command();

// The program itself, as the build made it.
std::string pwrecord_program();

// Whether the program is started as it is, with no emulator or launcher
// whose own work would count in its processor time.
bool started_directly();

// A program that has not ended after this long is killed (status 128 + 9).
inline constexpr int RUN_TIMEOUT_SECONDS = 30;

Outcome run_pwrecord(const Run& run);

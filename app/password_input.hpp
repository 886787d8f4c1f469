// SPDX-License-Identifier: MIT
// Reading a password, one line of input, into a fixed buffer.
#pragma once

#include <stddef.h>
#include <unistd.h>

// Longer lines are cut to this many characters, with the warning below,
// which says the number.
inline constexpr size_t PASSWORD_MAX = 8;
inline constexpr char PASSWORD_TRUNCATED_WARNING[] = "Warning: password truncated to the length of 8.\n";
static_assert(PASSWORD_MAX < 10 &&
                  PASSWORD_TRUNCATED_WARNING[sizeof PASSWORD_TRUNCATED_WARNING - 4] == '0' + PASSWORD_MAX,
              "the warning says another length than PASSWORD_MAX");

// A password buffer: up to PASSWORD_MAX characters and a zero terminator.
inline constexpr size_t PASSWORD_BUFFER_SIZE = PASSWORD_MAX + 1;

// A line ends after this many bytes when no line feed came before: the rest
// of a longer line is left for the next call. The line buffer holds them and
// has room for a terminator, as a C stream's line read needs; none is written.
inline constexpr size_t LINE_LENGTH_MAX = 255;
inline constexpr size_t LINE_BUFFER_SIZE = LINE_LENGTH_MAX + 1;

// Results of read_password_line.
inline constexpr int PASSWORD_READ = 1;          // a line, possibly empty
inline constexpr int PASSWORD_END_OF_INPUT = 0;  // end of input before any byte
inline constexpr int PASSWORD_READ_ERROR = -1;   // the input failed

// How lines are taken from a descriptor, found out at its first line.
enum class LineReading : unsigned char {
    not_yet_known,         // probed at the next call; a probe that fails leaves it so, and the call fails
    seekable,              // a line per read, then a seek back to the line's end
    messages,              // a datagram or seqpacket socket, a pipe in packet mode: a line per message
    pipe_looked_into,      // a pipe: what waits is looked at (copied), then the line taken in one read
    pipe_of_unknown_mode,  // a pipe that cannot be looked into, which may be in packet mode: a byte per read,
                           // each checked to have left the rest of what waited, until a read shows it is not
    byte_stream,           // a stream socket, a device, a pipe shown not to be in packet mode: a byte per read
    terminal,              // a terminal (find_terminal has its settings): a byte per read
};

// The input that passwords are read from. As with a C stream, the end of
// input, once seen, is final: no later call reads again, so a terminal's
// second end-of-file or a file that grows in the meantime adds no password.
struct PasswordInput {
    int fd = STDIN_FILENO;
    bool ended = false;
    LineReading reading = LineReading::not_yet_known;
    // Set by a caller that takes one line, after which nothing may follow:
    // from a pipe, all that waits is then taken with the line, so that a
    // pipe in packet mode cannot lose the rest of the line's packet unseen.
    bool takes_one_line = false;
    // Of the last line read: it ended at LINE_LENGTH_MAX bytes with no line
    // feed (line_cut); the read that took it took more after it, which is
    // gone: the rest of its message, or what waited in a pipe for a caller
    // that takes one line (more_after_line).
    bool line_cut = false;
    bool more_after_line = false;
    // A pipe's private pipe, which what waits in it is copied into, made at
    // the first look and given back with the input.
    int copy[2] = {-1, -1};

    ~PasswordInput() {
        if (copy[0] < 0) return;
        close(copy[0]);
        close(copy[1]);
    }
};

// Reads one line from input into password: its bytes up to the first line
// feed or zero byte, cut to PASSWORD_MAX characters (which writes
// PASSWORD_TRUNCATED_WARNING to standard error), the rest of the buffer
// zero. A line ends after a line feed, after LINE_LENGTH_MAX bytes or at
// the end of input; nothing beyond it is taken from the input, except from
// a message input, where the rest of the line's message goes with it. An
// input whose kind cannot be found out is a read error. On
// PASSWORD_END_OF_INPUT and PASSWORD_READ_ERROR the password buffer is left
// as it was and nothing is printed.
int read_password_line(char password[PASSWORD_BUFFER_SIZE], PasswordInput& input);

// What follows the lines read so far.
enum class FollowingInput : signed char {
    none,        // the input has ended
    more,        // something follows, even an empty line
    read_error,  // the input failed
};

// For a caller that takes exactly one line, whether anything follows it:
// reads one byte (from a message input, the next message) and wipes it.
FollowingInput read_following_input(PasswordInput& input);

// Finds out the input's kind before its first line, with the calls that
// the line's read would make: returns 1 for a terminal, 0 for any other
// input, or -1 when the kind cannot be found out (errno says why), where
// the line's read would have failed; the caller reads no line then.
int input_is_terminal(PasswordInput& input);

// Reading a password, one line of input, into a fixed buffer.
#pragma once

#include <cstddef>
#include <unistd.h>

// Longer lines are cut to this many characters, with a warning.
inline constexpr std::size_t PASSWORD_MAX = 8;

// A password buffer: up to PASSWORD_MAX characters and a zero terminator.
inline constexpr std::size_t PASSWORD_BUFFER_SIZE = PASSWORD_MAX + 1;

// At most this many bytes minus one are taken from the input per call; the
// rest of a longer line is left for the next call.
inline constexpr std::size_t LINE_BUFFER_SIZE = 256;

// Results of read_password_line.
inline constexpr int PASSWORD_READ = 1;          // a line, possibly empty
inline constexpr int PASSWORD_END_OF_INPUT = 0;  // end of input before any byte
inline constexpr int PASSWORD_READ_ERROR = -1;   // the input failed

// Reads one line from input_fd into password: its bytes up to the first
// line feed or zero byte, cut to PASSWORD_MAX characters (which writes
// "Warning: password truncated to the length of 8." to standard error), the
// rest of the buffer zero. A line ends after a line feed, after
// LINE_BUFFER_SIZE - 1 bytes or at the end of input; nothing beyond it is
// taken from the input. On PASSWORD_END_OF_INPUT and PASSWORD_READ_ERROR the
// password buffer is left as it was and nothing is printed.
int read_password_line(char password[PASSWORD_BUFFER_SIZE], int input_fd = STDIN_FILENO);

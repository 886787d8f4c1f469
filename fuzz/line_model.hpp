// SPDX-License-Identifier: MIT
// What one call of the line input must do with the input that is left,
// worked out from the input's bytes alone, as the tool's users are told:
// a line ends after a line feed, after LINE_LENGTH_MAX (255) bytes or at
// the end of input; the password ends at the line feed or the first zero
// byte and keeps at most PASSWORD_MAX (8) characters, with a warning when
// it was longer. The two limits are the program's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/password_input.hpp"

struct ExpectedLine {
    bool read = false;         // false: end of input before any byte
    std::size_t consumed = 0;  // bytes taken from the input
    std::string password;      // at most PASSWORD_MAX bytes
    bool warned = false;       // the truncation warning was printed
};

inline ExpectedLine expected_line(std::string_view rest) {
    ExpectedLine line;
    const std::size_t line_feed = rest.substr(0, LINE_LENGTH_MAX).find('\n');
    line.consumed =
        line_feed == std::string_view::npos ? std::min<std::size_t>(rest.size(), LINE_LENGTH_MAX) : line_feed + 1;
    line.read = line.consumed > 0;
    std::string_view text = rest.substr(0, line.consumed);
    text = text.substr(0, text.find_first_of(std::string_view("\n\0", 2)));
    line.warned = text.size() > PASSWORD_MAX;
    line.password = std::string(text.substr(0, PASSWORD_MAX));
    return line;
}

inline constexpr std::string_view truncation_warning = "Warning: password truncated to the length of 8.\n";

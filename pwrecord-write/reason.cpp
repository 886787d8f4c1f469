// SPDX-License-Identifier: MIT
#include "pwrecord-write/reason.hpp"

#include <errno.h>
#include <string.h>

namespace {

// Keeps one byte back for the terminator: length stops at 1023 of the 1024 bytes, and later text
// is dropped silently.
void append(Reason& reason, const char* text) {
    while (*text != '\0' && reason.length + 1 < sizeof reason.text) reason.text[reason.length++] = *text++;
    reason.text[reason.length] = '\0';
}

}  // namespace

void add_to_reason(Reason& reason, const char* first, const char* second, const char* third, const char* fourth) {
    append(reason, first);
    append(reason, second);
    append(reason, third);
    append(reason, fourth);
}

void add_shown_to_reason(Reason& reason, const char* text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (; *text != '\0'; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        // Room for the longest form, \xHH and its terminator; an ordinary byte, 0x80 and above
        // included, stays as this one-character string.
        char shown[5] = {static_cast<char>(byte), '\0'};
        if (byte == '\\' || byte == '\n' || byte == '\t' || byte == '\r') {
            shown[0] = '\\';
            shown[1] = byte == '\n' ? 'n' : byte == '\t' ? 't' : byte == '\r' ? 'r' : '\\';
            shown[2] = '\0';
        } else if (byte < 0x20 || byte == 0x7f) {
            shown[0] = '\\';
            shown[1] = 'x';
            // The high half comes first: 0x1b gives '1', then 'b'.
            shown[2] = hex[byte >> 4];
            shown[3] = hex[byte & 0xf];
            shown[4] = '\0';
        }
        // A shown character is never cut in two.
        if (reason.length + strlen(shown) + 1 > sizeof reason.text) break;
        append(reason, shown);
    }
}

void set_reason_with_errno(Reason& reason, const char* first, const char* second, const char* third) {
    // strerror first: the calls below change no errno, but it is read once.
    const char* const error = strerror(errno);
    // Earlier text is replaced, not extended, so no argument may point into reason.text.
    reason.length = 0;
    add_to_reason(reason, first, second, third, ": ");
    append(reason, error);
}

// Fills the buffer from its end, so the result points inside it, seldom at its start, and lives
// only as long: 42 puts '2' at index 22 and '4' at 21.
const char* decimal_text(unsigned long number, char (&buffer)[24]) {
    char* digit = buffer + sizeof buffer - 1;
    *digit = '\0';
    // The digit is written before the test, so that 0 gives "0".
    do *--digit = static_cast<char>('0' + number % 10);
    while ((number /= 10) != 0);
    return digit;
}

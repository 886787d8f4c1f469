// SPDX-License-Identifier: MIT
#include "app/reason.hpp"

#include <errno.h>
#include <string.h>

namespace {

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

void set_reason_with_errno(Reason& reason, const char* first, const char* second, const char* third) {
    // strerror first: the calls below change no errno, but it is read once.
    const char* const error = strerror(errno);
    reason.length = 0;
    add_to_reason(reason, first, second, third, ": ");
    append(reason, error);
}

const char* decimal_text(unsigned long number, char (&buffer)[24]) {
    char* digit = buffer + sizeof buffer - 1;
    *digit = '\0';
    do *--digit = static_cast<char>('0' + number % 10);
    while ((number /= 10) != 0);
    return digit;
}

// SPDX-License-Identifier: MIT
// The reason of a refusal or failure, built in a fixed buffer from a few
// texts, for pwrecord-write's one message.
#pragma once

#include <stddef.h>

struct Reason {
    char text[1024] = {};
    size_t length = 0;
};

// Appends the texts to the reason; what does not fit is cut.
void add_to_reason(Reason& reason, const char* first, const char* second = "", const char* third = "",
                   const char* fourth = "");

// Sets the reason to the texts, then ": " and the text of the current errno.
void set_reason_with_errno(Reason& reason, const char* first, const char* second = "", const char* third = "");

// Appends text as a message shows it: a control character (a line feed,
// say, in a name that the caller gave) as \n, \t, \r or \xHH, and a
// backslash doubled, so that a message stays one line that no name can
// forge another line in.
void add_shown_to_reason(Reason& reason, const char* text);

// A number as decimal text, in a buffer of the caller's.
const char* decimal_text(unsigned long number, char (&buffer)[24]);

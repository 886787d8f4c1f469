// SPDX-License-Identifier: MIT
// Reading and writing file descriptors without a stdio buffer in between.
#pragma once

#include <stddef.h>

// After a read or write failed: waits, where a non-blocking descriptor had
// nothing ready (EAGAIN), until it has (events: POLLIN or POLLOUT), and
// returns whether to try the call again: after that wait, or at once
// after a signal's interruption. On a blocking descriptor EAGAIN means
// that a timeout its owner set (SO_RCVTIMEO, SO_SNDTIMEO) has passed: an
// error like any other, and no wait.
bool wait_to_retry(int fd, short events);

// Writes all the bytes, resuming after interruptions and partial writes.
// Returns false when the descriptor reports an error.
bool write_all(int fd, const void* data, size_t size);

// Writes a message, the three texts one after another, to standard error
// in one write where the descriptor allows it. A message that cannot be
// written has nowhere else to go, so failures are ignored.
void write_message(const char* first, const char* second = "", const char* third = "");

// SPDX-License-Identifier: MIT
// Reading and writing file descriptors without a stdio buffer in between.
#pragma once

#include <stddef.h>

// After a read or write failed: whether to try it again, because a signal
// interrupted it or a non-blocking descriptor had nothing ready and now
// has (events: POLLIN or POLLOUT). On a blocking descriptor EAGAIN means
// that a timeout its owner set (SO_RCVTIMEO, SO_SNDTIMEO) has passed: an
// error like any other.
bool may_retry(int fd, short events);

// Writes all the bytes, resuming after interruptions and partial writes.
// Returns false when the descriptor reports an error.
bool write_all(int fd, const void* data, size_t size);

// Writes a message, the three texts one after another, to standard error
// in one write where the descriptor allows it. A message that cannot be
// written has nowhere else to go, so failures are ignored.
void write_message(const char* first, const char* second = "", const char* third = "");

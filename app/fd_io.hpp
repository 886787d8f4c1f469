// Writing to file descriptors without a stdio buffer in between.
#pragma once

#include <cstddef>
#include <string_view>

// Waits until a non-blocking descriptor is ready for events (POLLIN or
// POLLOUT). Returns false when it cannot wait.
bool wait_until_ready(int fd, short events);

// Writes all the bytes, resuming after interruptions and partial writes.
// Returns false when the descriptor reports an error.
bool write_all(int fd, const void* data, std::size_t size);

// Writes a message to standard error in one write where the descriptor
// allows it. A message that cannot be written has nowhere else to go, so
// failures are ignored.
void write_message(std::string_view first, std::string_view second = {}, std::string_view third = {});

// SPDX-License-Identifier: MIT
#include "app/fd_io.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

bool wait_to_retry(int fd, short events) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0) return false;
    pollfd ready{fd, events, 0};
    return poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

namespace {

// Writes all the parts, in one writev when the descriptor takes them whole.
bool write_all_parts(int fd, iovec* parts, int count) {
    while (count > 0) {
        const ssize_t written = writev(fd, parts, count);
        if (written < 0) {
            if (wait_to_retry(fd, POLLOUT)) continue;
            return false;
        }
        // Skip what went out: whole parts first, then the front of the next.
        auto left = static_cast<size_t>(written);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0 && written == 0) return false;  // no progress and no error: give up
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

bool write_all(int fd, const void* data, size_t size) {
    iovec part{const_cast<void*>(data), size};
    return write_all_parts(fd, &part, 1);
}

void write_message(const char* first, const char* second, const char* third) {
    iovec parts[3] = {
        {const_cast<char*>(first), strlen(first)},
        {const_cast<char*>(second), strlen(second)},
        {const_cast<char*>(third), strlen(third)},
    };
    write_all_parts(STDERR_FILENO, parts, 3);
}

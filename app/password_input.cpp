#include "app/password_input.hpp"

#include <cerrno>
#include <poll.h>

#include "app/fd_io.hpp"
#include "app/wipe.hpp"

namespace {

constexpr std::string_view truncation_warning = "Warning: password truncated to the length of 8.\n";

// Reads one byte: 1 when it came, 0 at end of input, -1 on an error.
int read_byte(int fd, char* byte) {
    for (;;) {
        const ssize_t got = read(fd, byte, 1);
        if (got >= 0) return static_cast<int>(got);
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, POLLIN)) continue;
        return -1;
    }
}

}  // namespace

int read_password_line(char password[PASSWORD_BUFFER_SIZE], int input_fd) {
    // The line is read a byte at a time straight into this buffer: a stdio
    // buffer would take input beyond the line, which belongs to whoever reads
    // after us, and would keep a copy of the password that we cannot wipe.
    char line[LINE_BUFFER_SIZE];
    std::size_t taken = 0;
    while (taken < LINE_BUFFER_SIZE - 1) {
        const int got = read_byte(input_fd, &line[taken]);
        if (got < 0) {
            wipe_secret(line, taken);
            return PASSWORD_READ_ERROR;
        }
        if (got == 0) break;
        if (line[taken++] == '\n') break;
    }
    if (taken == 0) return PASSWORD_END_OF_INPUT;

    // The password ends at the line feed or at a zero byte, whichever comes
    // first; the line feed is not part of it, a carriage return is.
    std::size_t length = 0;
    while (length < taken && line[length] != '\n' && line[length] != '\0') ++length;
    const bool truncated = length > PASSWORD_MAX;
    if (truncated) length = PASSWORD_MAX;

    for (std::size_t i = 0; i < PASSWORD_BUFFER_SIZE; ++i) password[i] = i < length ? line[i] : '\0';
    // All of the line, also what followed a zero byte, is wiped, and before
    // anything else runs.
    wipe_secret(line, taken);
    if (truncated) write_message(truncation_warning);
    return PASSWORD_READ;
}

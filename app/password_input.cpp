#include "app/password_input.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>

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

// Takes one line from a regular file in as few reads as it can, then seeks
// back to the byte after the line, so the rest stays for the next reader as
// a byte by byte read would leave it. A read that stops short before a line
// feed is followed by another. Returns the line's length, with read_bytes
// set to how many bytes the reads brought (all of them are to be wiped), or
// -1.
ssize_t read_line_from_file(int fd, char* line, std::size_t& read_bytes) {
    read_bytes = 0;
    while (read_bytes < LINE_BUFFER_SIZE - 1) {
        const ssize_t got = read(fd, line + read_bytes, LINE_BUFFER_SIZE - 1 - read_bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        const bool line_feed_came = std::memchr(line + read_bytes, '\n', static_cast<std::size_t>(got)) != nullptr;
        read_bytes += static_cast<std::size_t>(got);
        if (line_feed_came) break;
    }
    const void* line_feed = std::memchr(line, '\n', read_bytes);
    const std::size_t length =
        line_feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - line) + 1 : read_bytes;
    if (length < read_bytes && lseek(fd, -static_cast<off_t>(read_bytes - length), SEEK_CUR) < 0) return -1;
    return static_cast<ssize_t>(length);
}

// Takes one line from any other input a byte per read: a pipe or a terminal
// cannot give back what was read beyond the line.
ssize_t read_line_bytewise(int fd, char* line, std::size_t& read_bytes) {
    read_bytes = 0;
    while (read_bytes < LINE_BUFFER_SIZE - 1) {
        const int got = read_byte(fd, &line[read_bytes]);
        if (got < 0) return -1;
        if (got == 0) break;
        if (line[read_bytes++] == '\n') break;
    }
    return static_cast<ssize_t>(read_bytes);
}

}  // namespace

int read_password_line(char password[PASSWORD_BUFFER_SIZE], int input_fd) {
    // The line is read straight into this buffer: a stdio buffer would take
    // input beyond the line, which belongs to whoever reads after us, and
    // would keep a copy of the password that we cannot wipe.
    char line[LINE_BUFFER_SIZE];
    std::size_t read_bytes = 0;
    struct stat status;
    const bool regular_file = fstat(input_fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t line_length = regular_file ? read_line_from_file(input_fd, line, read_bytes)
                                             : read_line_bytewise(input_fd, line, read_bytes);
    if (line_length < 0) {
        wipe_secret(line, read_bytes);
        return PASSWORD_READ_ERROR;
    }
    const std::size_t taken = static_cast<std::size_t>(line_length);
    if (taken == 0) return PASSWORD_END_OF_INPUT;

    // The password ends at the line feed or at a zero byte, whichever comes
    // first; the line feed is not part of it, a carriage return is.
    std::size_t length = 0;
    while (length < taken && line[length] != '\n' && line[length] != '\0') ++length;
    const bool truncated = length > PASSWORD_MAX;
    if (truncated) length = PASSWORD_MAX;

    for (std::size_t i = 0; i < PASSWORD_BUFFER_SIZE; ++i) password[i] = i < length ? line[i] : '\0';
    // All that was read is wiped, also what followed a zero byte or the
    // line itself, and before
    // anything else runs.
    wipe_secret(line, read_bytes);
    if (truncated) write_message(truncation_warning);
    return PASSWORD_READ;
}

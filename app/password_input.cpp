// SPDX-License-Identifier: MIT
#include "app/password_input.hpp"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "app/fd_io.hpp"
#include "app/wipe.hpp"

namespace {

constexpr char truncation_warning[] = "Warning: password truncated to the length of 8.\n";

// One read, tried again after a signal and, on a non-blocking descriptor,
// once input has come. Returns what read returned.
ssize_t read_some(int fd, char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || !may_retry(fd, POLLIN)) return got;
    }
}

// A line ends after its line feed, or with the bytes read when none came.
size_t line_length(const char* line, size_t read_bytes) {
    const void* line_feed = memchr(line, '\n', read_bytes);
    return line_feed != nullptr ? static_cast<size_t>(static_cast<const char*>(line_feed) - line) + 1 : read_bytes;
}

// Takes one line from a seekable input in as few reads as it can, then
// seeks back to the byte after the line, so the rest stays for the next
// reader as a byte by byte read would leave it. A read that stops short
// before a line feed is followed by another. Returns the line's length,
// with read_bytes set to how many bytes the reads brought (all of them are
// to be wiped), or -1.
ssize_t read_line_seekable(PasswordInput& input, char* line, size_t& read_bytes) {
    while (read_bytes < LINE_READ_MAX) {
        const ssize_t got = read_some(input.fd, line + read_bytes, LINE_READ_MAX - read_bytes);
        if (got < 0) return -1;
        if (got == 0) {
            input.ended = true;
            break;
        }
        const bool line_feed_came = memchr(line + read_bytes, '\n', static_cast<size_t>(got)) != nullptr;
        read_bytes += static_cast<size_t>(got);
        if (line_feed_came) break;
    }
    const size_t length = line_length(line, read_bytes);
    if (length < read_bytes && lseek(input.fd, -static_cast<off_t>(read_bytes - length), SEEK_CUR) < 0) return -1;
    return static_cast<ssize_t>(length);
}

// Takes one message whole: a read of less would make the kernel drop the
// rest of it, the next line with it. The line is the message's first; what
// follows it in the message is gone from the socket all the same. An empty
// message reads as the end of input, as it would to a C stream.
ssize_t read_line_from_message(PasswordInput& input, char* line, size_t& read_bytes) {
    const ssize_t got = read_some(input.fd, line, LINE_READ_MAX);
    if (got < 0) return -1;
    if (got == 0) input.ended = true;
    read_bytes = static_cast<size_t>(got);
    return static_cast<ssize_t>(line_length(line, read_bytes));
}

// Takes one line from any other input a byte per read: a pipe or a terminal
// cannot give back what was read beyond the line.
ssize_t read_line_bytewise(PasswordInput& input, char* line, size_t& read_bytes) {
    while (read_bytes < LINE_READ_MAX) {
        const ssize_t got = read_some(input.fd, &line[read_bytes], 1);
        if (got < 0) return -1;
        if (got == 0) {
            input.ended = true;
            break;
        }
        if (line[read_bytes++] == '\n') break;
    }
    return static_cast<ssize_t>(read_bytes);
}

// Whether a descriptor can seek decides, not its file type: a regular file
// opened as non-seekable (FUSE, some device files) must be read a byte at a
// time like a pipe.
LineReading line_reading_of(int fd) {
    if (lseek(fd, 0, SEEK_CUR) >= 0) return LineReading::seekable;
    struct stat status;
    int type = 0;
    socklen_t type_size = sizeof type;
    if (fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) &&
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 && (type == SOCK_DGRAM || type == SOCK_SEQPACKET))
        return LineReading::messages;
    return LineReading::bytes;
}

}  // namespace

int read_password_line(char password[PASSWORD_BUFFER_SIZE], PasswordInput& input) {
    if (input.ended) return PASSWORD_END_OF_INPUT;
    if (input.reading == LineReading::not_yet_known) input.reading = line_reading_of(input.fd);

    // The line is read straight into this buffer: a stdio buffer would take
    // input beyond the line, which belongs to whoever reads after us, and
    // would keep a copy of the password that we cannot wipe.
    char line[LINE_BUFFER_SIZE];
    size_t read_bytes = 0;
    const ssize_t line_taken = input.reading == LineReading::seekable ? read_line_seekable(input, line, read_bytes)
                               : input.reading == LineReading::messages
                                   ? read_line_from_message(input, line, read_bytes)
                                   : read_line_bytewise(input, line, read_bytes);
    if (line_taken < 0) {
        wipe_secret(line, read_bytes);
        return PASSWORD_READ_ERROR;
    }
    const size_t taken = static_cast<size_t>(line_taken);
    if (taken == 0) return PASSWORD_END_OF_INPUT;

    // The password ends at the line feed or at a zero byte, whichever comes
    // first; the line feed is not part of it, a carriage return is.
    size_t length = 0;
    while (length < taken && line[length] != '\n' && line[length] != '\0') ++length;
    const bool truncated = length > PASSWORD_MAX;
    if (truncated) length = PASSWORD_MAX;

    for (size_t i = 0; i < PASSWORD_BUFFER_SIZE; ++i) password[i] = i < length ? line[i] : '\0';
    // All that was read is wiped before anything else runs: what followed a
    // zero byte, the cut part of a long line and the rest of a message too.
    wipe_secret(line, read_bytes);
    if (truncated) write_message(truncation_warning);
    return PASSWORD_READ;
}

// SPDX-License-Identifier: MIT
#include "app/password_input.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "app/fd_io.hpp"
#include "app/wipe.hpp"

namespace {

// One read, tried again after a signal and, on a non-blocking descriptor,
// once input has come. Returns what read returned.
ssize_t read_some(int fd, char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || !may_retry(fd, POLLIN)) return got;
    }
}

// Takes one line in reads of up to read_size bytes each: LINE_LENGTH_MAX
// from a seekable input, which then seeks back to the byte after the line,
// so that the rest stays for the next reader; 1 from any other stream,
// which cannot give back what was read beyond the line. A read that stops
// short before a line feed is followed by another. Returns the line's
// length, with read_bytes set to how many bytes the reads brought (all of
// them are to be wiped), or -1. Inlined at both calls, where the read size
// is a constant, so that the byte loop sheds what only the other needs.
[[gnu::always_inline]] inline ssize_t read_line(PasswordInput& input, size_t read_size, char* line,
                                                size_t& read_bytes) {
    const int fd = input.fd;
    size_t filled = 0;  // what the reads brought (locals, which no read can change behind the compiler's back)
    size_t length = 0;  // of it, the bytes looked at for the line feed
    bool failed = false;
    while (filled < LINE_LENGTH_MAX) {
        const size_t room = LINE_LENGTH_MAX - filled;
        const ssize_t got = read_some(fd, line + filled, read_size < room ? read_size : room);
        if (got <= 0) {
            failed = got < 0;
            input.ended = got == 0;
            break;
        }
        filled += static_cast<size_t>(got);
        while (length < filled && line[length] != '\n') ++length;
        if (length < filled) {
            ++length;  // the line feed ends the line
            break;
        }
    }
    read_bytes = filled;
    if (failed || (length < filled && lseek(fd, -static_cast<off_t>(filled - length), SEEK_CUR) < 0)) return -1;
    return static_cast<ssize_t>(length);
}

// Takes one message whole: a read of less would make the kernel drop the
// rest of it, the next line with it. The line is the message's first; what
// follows it in the message is gone from the input all the same. An empty
// message reads as the end of input, as it would to a C stream.
ssize_t read_line_from_message(PasswordInput& input, char* line, size_t& read_bytes) {
    const ssize_t got = read_some(input.fd, line, LINE_LENGTH_MAX);
    if (got < 0) return -1;
    if (got == 0) input.ended = true;
    read_bytes = static_cast<size_t>(got);
    const char* line_feed = static_cast<const char*>(memchr(line, '\n', read_bytes));
    return line_feed != nullptr ? line_feed + 1 - line : got;
}

// A pipe's writer may have put it in packet mode (pipe2 with O_DIRECT): each
// write is a packet then, and a read of less than a packet drops the rest of
// it. Only the writing end has the flag, so the probe reads a copy of the
// first two bytes waiting (tee): one byte read from it takes a whole packet
// with it. A first packet of one byte cannot tell: the pipe is then read a
// byte per read, which drops the rest of any longer packet after it.
LineReading pipe_line_reading(int fd) {
    int copy[2];
    if (pipe2(copy, O_CLOEXEC) != 0) return LineReading::not_yet_known;
    ssize_t copied;
    do copied = tee(fd, copy[1], 2, 0);
    while (copied < 0 && may_retry(fd, POLLIN));
    LineReading reading = copied == 0 ? LineReading::bytes : LineReading::not_yet_known;  // 0: the end of input
    char first = 0;
    int left = 0;
    if (copied > 0 && read_some(copy[0], &first, 1) == 1 && ioctl(copy[0], FIONREAD, &left) == 0)
        reading = left < copied - 1 ? LineReading::messages : LineReading::bytes;
    wipe_secret(&first, sizeof first);
    close(copy[0]);
    close(copy[1]);
    return reading;
}

// Whether a descriptor can seek decides, not its file type: a regular file
// opened as non-seekable (FUSE, some device files) must be read a byte at a
// time like a pipe. A probe that fails leaves the kind unknown: a guess of
// bytes would lose the rest of each message of a message input.
LineReading line_reading_of(int fd) {
    if (lseek(fd, 0, SEEK_CUR) >= 0) return LineReading::seekable;
    struct stat status;
    if (fstat(fd, &status) != 0) return LineReading::not_yet_known;
    if (S_ISFIFO(status.st_mode)) return pipe_line_reading(fd);
    if (S_ISSOCK(status.st_mode)) {
        int type = 0;
        socklen_t type_size = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0) return LineReading::not_yet_known;
        return type == SOCK_DGRAM || type == SOCK_SEQPACKET ? LineReading::messages : LineReading::bytes;
    }
    return LineReading::bytes;
}

// Takes one line the way the input's kind asks for. Returns its length, or
// -1 (with read_bytes set as read_line says).
ssize_t take_line(PasswordInput& input, char* line, size_t& read_bytes) {
    switch (input.reading) {
    case LineReading::not_yet_known:
        return -1;
    case LineReading::seekable:
        return read_line(input, LINE_LENGTH_MAX, line, read_bytes);
    case LineReading::messages:
        return read_line_from_message(input, line, read_bytes);
    case LineReading::bytes:
        return read_line(input, 1, line, read_bytes);
    }
    return -1;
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
    const ssize_t line_taken = take_line(input, line, read_bytes);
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
    if (truncated) write_message(PASSWORD_TRUNCATED_WARNING);
    return PASSWORD_READ;
}

int read_end_of_input(PasswordInput& input) {
    if (input.ended) return PASSWORD_END_OF_INPUT;
    if (input.reading == LineReading::not_yet_known) input.reading = line_reading_of(input.fd);
    if (input.reading == LineReading::not_yet_known) return PASSWORD_READ_ERROR;
    // A message is taken whole, so that no part of it is left behind
    // unwiped in the kernel's buffer for a reader that is not there.
    char more[LINE_BUFFER_SIZE];
    const size_t size = input.reading == LineReading::messages ? LINE_LENGTH_MAX : 1;
    const ssize_t got = read_some(input.fd, more, size);
    if (got > 0) wipe_secret(more, static_cast<size_t>(got));
    if (got < 0) return PASSWORD_READ_ERROR;
    if (got == 0) {
        input.ended = true;
        return PASSWORD_END_OF_INPUT;
    }
    return PASSWORD_READ;
}

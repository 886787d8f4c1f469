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
#include "app/terminal.hpp"

// A line is taken so that nothing after it leaves the input: whoever reads
// the input next, a second call or another program, gets the rest. How
// that is done depends on the kind of input, found out once at the first
// line: a seekable file reads ahead and seeks back, a message input takes
// a message, a pipe is looked into before it is read, and anything else
// is read a byte at a time.

namespace {

// One read, tried again after a signal and, on a non-blocking descriptor,
// once input has come. Returns what read returned.
ssize_t read_some(int fd, char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || !wait_to_retry(fd, POLLIN)) return got;
    }
}

// Takes one line in reads of up to read_size bytes each: LINE_LENGTH_MAX
// from a seekable input, which then seeks back to the byte after the line,
// so that the rest stays for the next reader; 1 from any other stream,
// which cannot give back what was read beyond the line. The first start
// bytes of line are the line's already, with no line feed among them. A
// read that stops short before a line feed is followed by another. Returns
// the line's length, with read_bytes set to how far the reads filled line
// (all of it is to be wiped), or -1. Inlined at each call, where the read
// size is a constant, so that the byte loop sheds what only the other
// needs.
[[gnu::always_inline]] inline ssize_t read_line(PasswordInput& input, size_t read_size, char* line, size_t& read_bytes,
                                                size_t start) {
    const int fd = input.fd;
    size_t filled = start;  // what the reads brought (locals, which no read can change behind the compiler's back)
    size_t length = start;  // of it, the bytes looked at for the line feed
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
    const ssize_t length = line_feed != nullptr ? line_feed + 1 - line : got;
    input.more_after_line = length < got;
    return length;
}

// The private pipe that a pipe's waiting bytes are copied into (tee), made
// at the first look. Returns false when it cannot be made.
bool make_copy_pipe(PasswordInput& input) {
    if (input.copy[0] >= 0) return true;
    return pipe2(input.copy, O_CLOEXEC) == 0;
}

// Copies what waits in the pipe, up to size bytes, without taking it, and
// reads the copy into line: these are the next bytes that a read of the
// pipe would take. Returns how many bytes were copied (0 at the end of
// input), -1 when the look failed, with got set to what the read of the
// copy brought.
ssize_t look_into_pipe(PasswordInput& input, char* line, size_t size, ssize_t& got) {
    ssize_t copied;
    do copied = tee(input.fd, input.copy[1], size, 0);
    while (copied < 0 && wait_to_retry(input.fd, POLLIN));
    got = 0;
    if (copied <= 0) return copied;
    got = read_some(input.copy[0], line, static_cast<size_t>(copied));
    return got < 0 ? -1 : copied;
}

// A pipe that cannot be looked into, read a byte at a time from start on:
// right for a plain pipe, but in packet mode a byte read drops the rest of
// its packet. That shows only after the read, in how much it took of what
// waited (FIONREAD): the line is then a read error, not the password of
// other bytes. Once a read took one byte of two or more that waited, the
// pipe is a plain one, read on unchecked.
ssize_t read_line_from_pipe_of_unknown_mode(PasswordInput& input, char* line, size_t& read_bytes, size_t start) {
    size_t filled = start;
    read_bytes = start;
    while (filled < LINE_LENGTH_MAX) {
        if (input.reading == LineReading::byte_stream) {
            size_t more = 0;
            const ssize_t length = read_line(input, 1, line, more, filled);
            if (more > read_bytes) read_bytes = more;
            return length;
        }
        int before = 0;
        const bool judged = ioctl(input.fd, FIONREAD, &before) == 0 && before >= 2;
        const ssize_t got = read_some(input.fd, line + filled, 1);
        if (got < 0) return -1;
        if (got == 0) {
            input.ended = true;
            break;
        }
        read_bytes = ++filled;
        int after = 0;
        if (judged && ioctl(input.fd, FIONREAD, &after) == 0) {
            if (after < before - 1) {
                errno = EMSGSIZE;  // the rest of a packet is gone
                return -1;
            }
            input.reading = LineReading::byte_stream;
        }
        if (line[filled - 1] == '\n') break;
    }
    return static_cast<ssize_t>(filled);
}

// A pipe, looked into before each read, so that a read takes the line and
// nothing after it, in one read where the line is all there.
// A pipe's writer may have put it in packet mode (pipe2 with O_DIRECT):
// each write is a packet then, and a read of less than a packet drops the
// rest of it. Only the writing end has the flag; but a read of the copy
// stops at the end of a packet, short of what was copied when more than
// one packet waits. The pipe is read as messages from then on, and the
// line is the first message: what was taken before it (a packet that
// waited alone) is a message of its own. A look that fails leaves the
// pipe to be read as one that cannot be looked into.
ssize_t read_line_from_pipe(PasswordInput& input, char* line, size_t& read_bytes) {
    size_t filled = 0;
    read_bytes = 0;
    if (!make_copy_pipe(input)) {
        input.reading = LineReading::pipe_of_unknown_mode;
        return read_line_from_pipe_of_unknown_mode(input, line, read_bytes, 0);
    }
    while (filled < LINE_LENGTH_MAX) {
        ssize_t got = 0;
        const ssize_t copied = look_into_pipe(input, line + filled, LINE_LENGTH_MAX - filled, got);
        if (got > 0 && filled + static_cast<size_t>(got) > read_bytes) read_bytes = filled + static_cast<size_t>(got);
        if (copied == 0) {
            input.ended = true;
            break;
        }
        if (copied < 0 || got == 0) {
            // The copy may hold bytes that no read took: closed, they go.
            close(input.copy[0]);
            close(input.copy[1]);
            input.copy[0] = input.copy[1] = -1;
            input.reading = LineReading::pipe_of_unknown_mode;
            size_t more = 0;
            const ssize_t length = read_line_from_pipe_of_unknown_mode(input, line, more, filled);
            if (more > read_bytes) read_bytes = more;
            return length;
        }
        const auto seen = static_cast<size_t>(got);
        if (got < copied) {
            // A packet ends where the copy's read stopped: the rest of the
            // copy belongs to later packets, and is not wanted.
            close(input.copy[0]);
            close(input.copy[1]);
            input.copy[0] = input.copy[1] = -1;
            input.reading = LineReading::messages;
            if (filled > 0) return static_cast<ssize_t>(filled);
            size_t message_bytes = 0;
            const ssize_t length = read_line_from_message(input, line, message_bytes);
            if (message_bytes > read_bytes) read_bytes = message_bytes;
            return length;
        }
        const char* const line_feed = static_cast<const char*>(memchr(line + filled, '\n', seen));
        // Up to the line feed, or all that was seen, which is all line; for
        // a caller that takes one line, all that was seen.
        const size_t line_part = line_feed != nullptr ? static_cast<size_t>(line_feed + 1 - (line + filled)) : seen;
        const size_t wanted = input.takes_one_line ? seen : line_part;
        size_t taken = 0;
        while (taken < wanted) {
            const ssize_t now = read_some(input.fd, line + filled + taken, wanted - taken);
            if (now < 0) return -1;
            if (now == 0) {
                input.ended = true;
                break;
            }
            taken += static_cast<size_t>(now);
        }
        if (taken > line_part) {
            input.more_after_line = true;
            taken = line_part;
        }
        filled += taken;
        if (input.ended || line_feed != nullptr) break;
    }
    return static_cast<ssize_t>(filled);
}

// Whether a descriptor can seek decides, not its file type: a regular file
// opened as non-seekable (FUSE, some device files) must be read a byte at a
// time like a pipe. A probe that fails leaves the kind unknown: a guess of
// bytes would lose the rest of each message of a message input.
LineReading line_reading_of(int fd) {
    if (lseek(fd, 0, SEEK_CUR) >= 0) return LineReading::seekable;
    struct stat status;
    if (fstat(fd, &status) != 0) return LineReading::not_yet_known;
    if (S_ISFIFO(status.st_mode)) return LineReading::pipe_looked_into;
    if (S_ISSOCK(status.st_mode)) {
        int type = 0;
        socklen_t type_size = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0) return LineReading::not_yet_known;
        return type == SOCK_DGRAM || type == SOCK_SEQPACKET ? LineReading::messages : LineReading::byte_stream;
    }
    if (S_ISCHR(status.st_mode) && find_terminal(fd)) return LineReading::terminal;
    return LineReading::byte_stream;
}

// Takes one line the way the input's kind asks for. Returns its length, or
// -1 (with read_bytes set as read_line says).
ssize_t take_line(PasswordInput& input, char* line, size_t& read_bytes) {
    switch (input.reading) {
    case LineReading::not_yet_known:
        return -1;
    case LineReading::seekable:
        return read_line(input, LINE_LENGTH_MAX, line, read_bytes, 0);
    case LineReading::messages:
        return read_line_from_message(input, line, read_bytes);
    case LineReading::pipe_looked_into:
        return read_line_from_pipe(input, line, read_bytes);
    case LineReading::pipe_of_unknown_mode:
        return read_line_from_pipe_of_unknown_mode(input, line, read_bytes, 0);
    case LineReading::byte_stream:
    case LineReading::terminal:
        return read_line(input, 1, line, read_bytes, 0);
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
    input.more_after_line = false;
    const ssize_t line_taken = take_line(input, line, read_bytes);
    if (line_taken < 0) {
        explicit_bzero(line, read_bytes);
        return PASSWORD_READ_ERROR;
    }
    const size_t taken = static_cast<size_t>(line_taken);
    if (taken == 0) return PASSWORD_END_OF_INPUT;
    input.line_cut = taken == LINE_LENGTH_MAX && line[taken - 1] != '\n';

    // The password ends at the line feed or at a zero byte, whichever comes
    // first; the line feed is not part of it, a carriage return is.
    size_t length = 0;
    while (length < taken && line[length] != '\n' && line[length] != '\0') ++length;
    const bool truncated = length > PASSWORD_MAX;
    if (truncated) length = PASSWORD_MAX;

    for (size_t i = 0; i < PASSWORD_BUFFER_SIZE; ++i) password[i] = i < length ? line[i] : '\0';
    // All that was read is wiped before anything else runs: what followed a
    // zero byte, the cut part of a long line and the rest of a message too.
    explicit_bzero(line, read_bytes);
    if (truncated) write_message(PASSWORD_TRUNCATED_WARNING);
    return PASSWORD_READ;
}

FollowingInput read_following_input(PasswordInput& input) {
    if (input.ended) return FollowingInput::none;
    if (input.reading == LineReading::not_yet_known) input.reading = line_reading_of(input.fd);
    if (input.reading == LineReading::not_yet_known) return FollowingInput::read_error;
    // A message is taken whole, so that no part of it is left behind
    // unwiped in the kernel's buffer for a reader that is not there.
    char more[LINE_BUFFER_SIZE];
    const size_t size = input.reading == LineReading::messages ? LINE_LENGTH_MAX : 1;
    const ssize_t got = read_some(input.fd, more, size);
    if (got > 0) explicit_bzero(more, static_cast<size_t>(got));
    if (got < 0) return FollowingInput::read_error;
    if (got == 0) {
        input.ended = true;
        return FollowingInput::none;
    }
    return FollowingInput::more;
}

int input_is_terminal(PasswordInput& input) {
    if (input.reading == LineReading::not_yet_known) input.reading = line_reading_of(input.fd);
    if (input.reading == LineReading::not_yet_known) return -1;
    return input.reading == LineReading::terminal ? 1 : 0;
}

// SPDX-License-Identifier: MIT
#include "test_support/run_program.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "pwrecord_command.hpp"
#include "test_support/child_process.hpp"
#include "test_support/files.hpp"

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

constexpr timeval socket_timeout{0, 200 * 1000};
constexpr rlim_t output_size_limit = 10;

// A descriptor of the harness's own, closed with it (or before, by reset).
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Ends {
    Descriptor reader;
    Descriptor writer;
};

Ends make_pipe() {
    int ends[2];
    check(pipe(ends) == 0, "pipe");
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

Ends make_socketpair(int type) {
    int ends[2];
    check(socketpair(AF_UNIX, type, 0, ends) == 0, "socketpair");
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

// The input's lines, each with its line feed, and what follows the last.
std::vector<std::string> lines_of(const std::string& input) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < input.size()) {
        const std::size_t line_feed = input.find('\n', start);
        const std::size_t end = line_feed == std::string::npos ? input.size() : line_feed + 1;
        lines.push_back(input.substr(start, end - start));
        start = end;
    }
    return lines;
}

// What goes into a message input one message at a time.
std::vector<std::string> messages_of(const Run& run) {
    return run.messages.empty() ? lines_of(run.input) : run.messages;
}

void set_nonblocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    check(flags >= 0 && fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0, "fcntl");
}

// Writes into fd until it would block; returns how many bytes went in.
std::size_t fill(int fd) {
    set_nonblocking(fd, true);
    const std::string chunk(4096, 'f');
    std::size_t filled = 0;
    for (std::size_t size = chunk.size(); size > 0;) {
        const ssize_t n = write(fd, chunk.data(), size);
        if (n > 0)
            filled += static_cast<std::size_t>(n);
        else if (errno == EAGAIN)
            size /= 2;  // top up what room is left
        else
            check(false, "filling the output");
    }
    return filled;
}

// What is left to read without waiting: the bytes of a stream or a
// terminal, or every message of a message socket one after another (up to
// an empty one).
std::string read_available(int fd) {
    set_nonblocking(fd, true);
    return read_all(fd);  // it stops at EAGAIN as at the end
}

// The program's standard input, and what the test keeps of it: the
// reading end, to see what the program left unread, and a writing end
// where the input must not end. The input goes in whole before the
// program starts; the tests' inputs fit a pipe's or a socket's buffer.
struct ProgramInput {
    Descriptor fd;      // none for Input::closed
    Descriptor writer;  // kept open for as long as the program runs
    std::optional<TemporaryFile> file;
};

ProgramInput input_through_pipe(const Run& run) {
    Ends ends = make_pipe();
    // The pieces come while the program runs (PieceWriter).
    if (run.input_kind == Input::pipe_in_pieces) return {std::move(ends.reader), std::move(ends.writer), {}};
    write_whole(ends.writer.get(), run.input);
    if (run.input_kind == Input::nonblocking_pipe) set_nonblocking(ends.reader.get(), true);
    return {std::move(ends.reader), {}, {}};
}

// Each write into a packet-mode pipe is a packet; a read takes at most one,
// and what it leaves of that packet is gone.
ProgramInput input_through_packet_pipe(const Run& run) {
    int ends[2];
    check(pipe2(ends, O_DIRECT) == 0, "pipe2 with O_DIRECT");
    Descriptor reader(ends[0]);
    Descriptor writer(ends[1]);
    for (const auto& packet : messages_of(run))
        check(write(writer.get(), packet.data(), packet.size()) == static_cast<ssize_t>(packet.size()),
              "writing a packet");
    return {std::move(reader), {}, {}};
}

ProgramInput input_in_file(const Run& run) {
    ProgramInput input;
    input.file.emplace(run.input);
    input.fd.reset(open(input.file->path.c_str(), O_RDONLY));
    return input;
}

ProgramInput input_through_socket(const Run& run) {
    const int type = run.input_kind == Input::seqpacket_socket  ? SOCK_SEQPACKET
                     : run.input_kind == Input::datagram_socket ? SOCK_DGRAM
                                                                : SOCK_STREAM;
    Ends ends = make_socketpair(type);
    const int sender = ends.writer.get();
    switch (run.input_kind) {
    case Input::stream_socket:
        write_whole(sender, run.input);
        break;
    case Input::timed_out_socket:
        check(setsockopt(ends.reader.get(), SOL_SOCKET, SO_RCVTIMEO, &socket_timeout, sizeof socket_timeout) == 0,
              "SO_RCVTIMEO");
        write_whole(sender, run.input);  // without a line feed, the line never ends
        break;
    default:
        for (const auto& message : messages_of(run))
            check(send(sender, message.data(), message.size(), 0) == static_cast<ssize_t>(message.size()),
                  "sending a message");
        break;
    }
    // A datagram socket has no end of input; the others end where the
    // input does, except the one that is to time out.
    const bool endless = run.input_kind == Input::datagram_socket || run.input_kind == Input::timed_out_socket;
    return {std::move(ends.reader), endless ? std::move(ends.writer) : Descriptor(), {}};
}

ProgramInput input_at_terminal(const Run& run) {
    int master = -1;
    int slave = -1;
    check(openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
    // Typed at the terminal, end-of-file characters (^D) included; the
    // master stays open, so the terminal never hangs up.
    ProgramInput input{Descriptor(slave), Descriptor(master), {}};
    write_whole(master, run.input);
    return input;
}

// Opens the input of the run's kind.
ProgramInput open_input(const Run& run) {
    ProgramInput input;
    switch (run.input_kind) {
    case Input::pipe:
    case Input::nonblocking_pipe:
    case Input::pipe_in_pieces:
        input = input_through_pipe(run);
        break;
    case Input::packet_pipe:
        input = input_through_packet_pipe(run);
        break;
    case Input::file:
        input = input_in_file(run);
        break;
    case Input::stream_socket:
    case Input::seqpacket_socket:
    case Input::datagram_socket:
    case Input::timed_out_socket:
        input = input_through_socket(run);
        break;
    case Input::terminal:
        input = input_at_terminal(run);
        break;
    case Input::directory:
        input.fd.reset(open("/", O_RDONLY | O_DIRECTORY));
        break;
    case Input::closed:
        break;
    }
    check(run.input_kind == Input::closed || input.fd.open(), "opening the input");
    return input;
}

// The program's standard output, and the end that the test reads.
struct ProgramOutput {
    Descriptor fd;              // none for Output::closed
    Descriptor reader;          // for a pipe or a socket
    std::size_t prefilled = 0;  // what the test put in before the start
    std::optional<TemporaryFile> file;
};

ProgramOutput output_through_pipe(const Run& run) {
    Ends ends = make_pipe();
    ProgramOutput output{std::move(ends.writer), std::move(ends.reader), 0, {}};
    if (run.output_kind == Output::broken_pipe)
        output.reader.reset();
    else if (run.output_kind == Output::full_nonblocking_pipe)
        output.prefilled = fill(output.fd.get());  // and left non-blocking
    return output;
}

ProgramOutput output_through_timed_out_socket() {
    Ends ends = make_socketpair(SOCK_STREAM);
    const int fd = ends.writer.get();
    fill(fd);
    set_nonblocking(fd, false);
    check(setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &socket_timeout, sizeof socket_timeout) == 0, "SO_SNDTIMEO");
    return {std::move(ends.writer), std::move(ends.reader), 0, {}};
}

// Opens the output of the run's kind.
ProgramOutput open_output(const Run& run) {
    ProgramOutput output;
    switch (run.output_kind) {
    case Output::pipe:
    case Output::broken_pipe:
    case Output::full_nonblocking_pipe:
        output = output_through_pipe(run);
        break;
    case Output::timed_out_socket:
        output = output_through_timed_out_socket();
        break;
    case Output::full_device:
        output.fd.reset(open("/dev/full", O_WRONLY));
        check(output.fd.open(), "opening /dev/full");
        break;
    case Output::size_limited_file:
        output.file.emplace();
        output.fd.reset(open(output.file->path.c_str(), O_WRONLY | O_TRUNC));
        check(output.fd.open(), "opening the output file");
        break;
    case Output::closed:
        break;
    }
    return output;
}

int descriptor_for_child(const Descriptor& fd) { return fd.open() ? fd.get() : closed_descriptor; }

// Starts the program with the run's arguments on its input and output,
// its standard error the writing end of errors. The test's own ends stay
// with the test.
pid_t start_program(const Run& run, const ProgramInput& input, const ProgramOutput& output, const Ends& errors) {
    std::vector<std::string> command = run.wrapper;
    const std::vector<std::string> program = pwrecord_command();
    command.insert(command.end(), program.begin(), program.end());
    command.insert(command.end(), run.arguments.begin(), run.arguments.end());
    ChildSetup setup;
    setup.standard_input = descriptor_for_child(input.fd);
    setup.standard_output = descriptor_for_child(output.fd);
    setup.standard_error = errors.writer.get();
    setup.close_in_child = {input.writer.get(), output.reader.get(), errors.reader.get()};
    if (run.output_kind == Output::size_limited_file) {
        setup.before_exec = [] {
            const rlimit limit{output_size_limit, output_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            return true;
        };
    }
    return start_child(command, setup);
}

// Drains the full pipe a while after the start, so that the program finds
// it full and has to wait.
class LateDrain {
public:
    explicit LateDrain(int reader)
        : thread_([this, reader] {
              std::this_thread::sleep_for(std::chrono::milliseconds(200));
              drained_ = read_all(reader);
          }) {}
    ~LateDrain() {
        if (thread_.joinable()) thread_.join();
    }
    LateDrain(const LateDrain&) = delete;
    LateDrain& operator=(const LateDrain&) = delete;

    // Everything it drained, once the program has ended.
    std::string drained() {
        thread_.join();
        return drained_;
    }

private:
    std::string drained_;
    std::thread thread_;
};

// Writes the pieces into the pipe one at a time, 30 ms after the start and
// after each other, then closes it: a line that comes in parts, or a
// writer that ends before the line does.
class PieceWriter {
public:
    PieceWriter(Descriptor writer, std::vector<std::string> pieces)
        : thread_([writer = std::move(writer), pieces = std::move(pieces)]() mutable {
              for (const auto& piece : pieces) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(30));
                  write_whole(writer.get(), piece);
              }
              writer.reset();
          }) {}
    ~PieceWriter() {
        if (thread_.joinable()) thread_.join();
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

private:
    std::thread thread_;
};

// What reached the output, once the program has ended: none of what the
// test put in first, and nothing of an output that keeps nothing.
std::string output_of(const Run& run, const ProgramOutput& output, std::optional<LateDrain>& drain) {
    if (drain) {
        const std::string drained = drain->drained();
        return drained.substr(std::min(output.prefilled, drained.size()));
    }
    switch (run.output_kind) {
    case Output::size_limited_file:
        return read_file(output.file->path);
    case Output::pipe:
        return read_all(output.reader.get());
    default:
        return "";
    }
}

// What the program left of its input: to the end of a pipe or a file, what
// is there without waiting on the other kinds.
std::string unread_input(const Run& run, const ProgramInput& input) {
    if (!input.fd.open()) return "";
    switch (run.input_kind) {
    case Input::pipe:
    case Input::nonblocking_pipe:
    case Input::packet_pipe:
    case Input::pipe_in_pieces:
    case Input::file:
        return read_all(input.fd.get());
    default:
        return read_available(input.fd.get());
    }
}

double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Outcome collect_outcome(const Run& run, const ProgramInput& input, const ProgramOutput& output,
                        std::optional<LateDrain>& drain, const Ends& errors, const ChildEnd& end) {
    Outcome outcome;
    outcome.output = output_of(run, output, drain);
    outcome.errors = read_all(errors.reader.get());
    outcome.cpu_seconds = cpu_seconds(end.usage);
    outcome.status = exit_code(end.wait_status);
    outcome.unread = unread_input(run, input);
    return outcome;
}

}  // namespace

void PrintTo(Input kind, std::ostream* out) {
    static const char* const names[] = {"pipe",
                                        "non-blocking pipe",
                                        "packet pipe",
                                        "file",
                                        "stream socket",
                                        "seqpacket socket",
                                        "datagram socket",
                                        "terminal",
                                        "timed-out socket",
                                        "closed",
                                        "directory",
                                        "pipe in pieces"};
    *out << names[static_cast<int>(kind)];
}

void PrintTo(Output kind, std::ostream* out) {
    static const char* const names[] = {"pipe",
                                        "broken pipe",
                                        "full device",
                                        "closed",
                                        "full non-blocking pipe",
                                        "timed-out socket",
                                        "size-limited file"};
    *out << names[static_cast<int>(kind)];
}

std::vector<std::string> pwrecord_command() {
    std::vector<std::string> words;
    for (const char* const* word = pwrecord_command_words; *word != nullptr; ++word) words.push_back(*word);
    return words;
}

std::string pwrecord_program() { return pwrecord_command().back(); }

bool started_directly() { return pwrecord_command_words[1] == nullptr; }

Outcome run_pwrecord(const Run& run) {
    ProgramInput input = open_input(run);
    ProgramOutput output = open_output(run);
    Ends errors = make_pipe();
    const pid_t child = start_program(run, input, output, errors);
    // The program's ends are its own now: its output and errors end when
    // it does.
    output.fd.reset();
    errors.writer.reset();
    // Joined before what is left of the input is read, to its end.
    std::optional<PieceWriter> pieces;
    if (run.input_kind == Input::pipe_in_pieces) pieces.emplace(std::move(input.writer), messages_of(run));
    std::optional<LateDrain> drain;
    if (run.output_kind == Output::full_nonblocking_pipe) drain.emplace(output.reader.get());
    const ChildEnd end =
        wait_until(child, std::chrono::steady_clock::now() + std::chrono::seconds(RUN_TIMEOUT_SECONDS));
    return collect_outcome(run, input, output, drain, errors, end);
}

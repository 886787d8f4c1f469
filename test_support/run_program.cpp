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
#include <future>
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
// program starts, but for the pieces; the tests' inputs fit a pipe's or a
// socket's buffer.
struct ProgramInput {
    Descriptor fd;      // none for Input::closed
    Descriptor writer;  // kept open for as long as the program runs
    std::optional<TemporaryFile> file;
    std::future<void> writing;  // the pieces, written while the program runs
};

// The program's standard output, and the end that the test reads.
struct ProgramOutput {
    Descriptor fd;              // none for Output::closed
    Descriptor reader;          // for a pipe or a socket
    std::size_t prefilled = 0;  // what the test put in before the start
    std::optional<TemporaryFile> file;
    std::future<std::string> drained;  // the full pipe, drained while the program runs
};

void send_messages(int fd, const Run& run) {
    for (const auto& message : messages_of(run))
        check(send(fd, message.data(), message.size(), 0) == static_cast<ssize_t>(message.size()), "sending a message");
}

// The inputs, each made before the program starts.

void pipe_input(const Run& run, ProgramInput& input) {
    Ends ends = make_pipe();
    write_whole(ends.writer.get(), run.input);
    input.fd = std::move(ends.reader);
}

void nonblocking_pipe_input(const Run& run, ProgramInput& input) {
    pipe_input(run, input);
    set_nonblocking(input.fd.get(), true);
}

// Each write into a packet-mode pipe is a packet; a read takes at most one,
// and what it leaves of that packet is gone.
void packet_pipe_input(const Run& run, ProgramInput& input) {
    int ends[2];
    check(pipe2(ends, O_DIRECT) == 0, "pipe2 with O_DIRECT");
    input.fd.reset(ends[0]);
    const Descriptor writer(ends[1]);
    for (const auto& packet : messages_of(run))
        check(write(writer.get(), packet.data(), packet.size()) == static_cast<ssize_t>(packet.size()),
              "writing a packet");
}

// The pieces come while the program runs (write_pieces).
void pipe_for_pieces(const Run&, ProgramInput& input) {
    Ends ends = make_pipe();
    input.fd = std::move(ends.reader);
    input.writer = std::move(ends.writer);
}

void file_input(const Run& run, ProgramInput& input) {
    input.file.emplace(run.input);
    input.fd.reset(open(input.file->path.c_str(), O_RDONLY));
    check(input.fd.open(), "opening the input file");
}

// The stream and the seqpacket socket end where the input does.
void stream_socket_input(const Run& run, ProgramInput& input) {
    Ends ends = make_socketpair(SOCK_STREAM);
    write_whole(ends.writer.get(), run.input);
    input.fd = std::move(ends.reader);
}

void seqpacket_socket_input(const Run& run, ProgramInput& input) {
    Ends ends = make_socketpair(SOCK_SEQPACKET);
    send_messages(ends.writer.get(), run);
    input.fd = std::move(ends.reader);
}

// A datagram socket has no end of input.
void datagram_socket_input(const Run& run, ProgramInput& input) {
    Ends ends = make_socketpair(SOCK_DGRAM);
    send_messages(ends.writer.get(), run);
    input.fd = std::move(ends.reader);
    input.writer = std::move(ends.writer);
}

// Without a line feed, the line never ends: the read times out.
void timed_out_socket_input(const Run& run, ProgramInput& input) {
    Ends ends = make_socketpair(SOCK_STREAM);
    check(setsockopt(ends.reader.get(), SOL_SOCKET, SO_RCVTIMEO, &socket_timeout, sizeof socket_timeout) == 0,
          "SO_RCVTIMEO");
    write_whole(ends.writer.get(), run.input);
    input.fd = std::move(ends.reader);
    input.writer = std::move(ends.writer);
}

// Typed at the terminal, end-of-file characters (^D) included; the master
// stays open, so the terminal never hangs up.
void terminal_input(const Run& run, ProgramInput& input) {
    int master = -1;
    int slave = -1;
    check(openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
    input.fd.reset(slave);
    input.writer.reset(master);
    write_whole(master, run.input);
}

void no_input(const Run&, ProgramInput&) {}

void directory_input(const Run&, ProgramInput& input) {
    input.fd.reset(open("/", O_RDONLY | O_DIRECTORY));
    check(input.fd.open(), "opening / as the input");
}

// Writes the pieces into the pipe one at a time, 30 ms after the start and
// after each other, then closes it: a line that comes in parts, or a
// writer that ends before the line does.
void write_pieces(const Run& run, ProgramInput& input) {
    input.writing =
        std::async(std::launch::async, [writer = std::move(input.writer), pieces = messages_of(run)]() mutable {
            for (const auto& piece : pieces) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                write_whole(writer.get(), piece);
            }
            writer.reset();
        });
}

// What the program left of its input, once it has ended: to the end of a
// pipe or a file, what is there without waiting on the other kinds.
std::string to_the_end(int fd) { return read_all(fd); }

// How each kind of input is made, what the test does with it while the
// program runs (if anything), and how what is left of it is read.
struct InputKind {
    Input kind;
    const char* name;
    void (*make)(const Run& run, ProgramInput& input);
    void (*while_running)(const Run& run, ProgramInput& input);
    std::string (*left_over)(int fd);
};

constexpr InputKind input_kinds[] = {
    {Input::pipe, "pipe", pipe_input, nullptr, to_the_end},
    {Input::nonblocking_pipe, "non-blocking pipe", nonblocking_pipe_input, nullptr, to_the_end},
    {Input::packet_pipe, "packet pipe", packet_pipe_input, nullptr, to_the_end},
    {Input::file, "file", file_input, nullptr, to_the_end},
    {Input::stream_socket, "stream socket", stream_socket_input, nullptr, read_available},
    {Input::seqpacket_socket, "seqpacket socket", seqpacket_socket_input, nullptr, read_available},
    {Input::datagram_socket, "datagram socket", datagram_socket_input, nullptr, read_available},
    {Input::terminal, "terminal", terminal_input, nullptr, read_available},
    {Input::timed_out_socket, "timed-out socket", timed_out_socket_input, nullptr, read_available},
    {Input::closed, "closed", no_input, nullptr, read_available},
    {Input::directory, "directory", directory_input, nullptr, read_available},
    {Input::pipe_in_pieces, "pipe in pieces", pipe_for_pieces, write_pieces, to_the_end},
};

// The outputs, each made before the program starts.

void pipe_output(ProgramOutput& output) {
    Ends ends = make_pipe();
    output.fd = std::move(ends.writer);
    output.reader = std::move(ends.reader);
}

// Its reader closed with ends.
void broken_pipe_output(ProgramOutput& output) {
    Ends ends = make_pipe();
    output.fd = std::move(ends.writer);
}

void full_device_output(ProgramOutput& output) {
    output.fd.reset(open("/dev/full", O_WRONLY));
    check(output.fd.open(), "opening /dev/full");
}

void no_output(ProgramOutput&) {}

// Left non-blocking.
void full_nonblocking_pipe_output(ProgramOutput& output) {
    pipe_output(output);
    output.prefilled = fill(output.fd.get());
}

void timed_out_socket_output(ProgramOutput& output) {
    Ends ends = make_socketpair(SOCK_STREAM);
    const int fd = ends.writer.get();
    fill(fd);
    set_nonblocking(fd, false);
    check(setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &socket_timeout, sizeof socket_timeout) == 0, "SO_SNDTIMEO");
    output.fd = std::move(ends.writer);
    output.reader = std::move(ends.reader);
}

void size_limited_file_output(ProgramOutput& output) {
    output.file.emplace();
    output.fd.reset(open(output.file->path.c_str(), O_WRONLY | O_TRUNC));
    check(output.fd.open(), "opening the output file");
}

// In the child, before exec.
bool limit_file_size() {
    const rlimit limit{output_size_limit, output_size_limit};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Drains the full pipe a while after the start, so that the program finds
// it full and has to wait.
void drain_late(ProgramOutput& output) {
    output.drained = std::async(std::launch::async, [reader = output.reader.get()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return read_all(reader);
    });
}

// What reached the output, once the program has ended.
std::string read_pipe(ProgramOutput& output) { return read_all(output.reader.get()); }

// None of what the test put in first.
std::string read_drained(ProgramOutput& output) {
    const std::string drained = output.drained.get();
    return drained.substr(std::min(output.prefilled, drained.size()));
}

std::string read_output_file(ProgramOutput& output) { return read_file(output.file->path); }

std::string nothing_kept(ProgramOutput&) { return ""; }

// How each kind of output is made, what the child sets up before exec and
// the test does while the program runs (if anything), and how what reached
// it is read back.
struct OutputKind {
    Output kind;
    const char* name;
    void (*make)(ProgramOutput& output);
    bool (*in_child)();
    void (*while_running)(ProgramOutput& output);
    std::string (*read_back)(ProgramOutput& output);
};

constexpr OutputKind output_kinds[] = {
    {Output::pipe, "pipe", pipe_output, nullptr, nullptr, read_pipe},
    {Output::broken_pipe, "broken pipe", broken_pipe_output, nullptr, nullptr, nothing_kept},
    {Output::full_device, "full device", full_device_output, nullptr, nullptr, nothing_kept},
    {Output::closed, "closed", no_output, nullptr, nullptr, nothing_kept},
    {Output::full_nonblocking_pipe, "full non-blocking pipe", full_nonblocking_pipe_output, nullptr, drain_late,
     read_drained},
    {Output::timed_out_socket, "timed-out socket", timed_out_socket_output, nullptr, nullptr, nothing_kept},
    {Output::size_limited_file, "size-limited file", size_limited_file_output, limit_file_size, nullptr,
     read_output_file},
};

template <typename Row, std::size_t count, typename Kind> const Row& row_of(const Row (&rows)[count], Kind kind) {
    for (const Row& row : rows)
        if (row.kind == kind) return row;
    throw std::logic_error("a kind of input or output with no row");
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
    if (const auto in_child = row_of(output_kinds, run.output_kind).in_child) setup.before_exec = in_child;
    return start_child(command, setup);
}

double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Outcome collect_outcome(const InputKind& input_kind, ProgramInput& input, const OutputKind& output_kind,
                        ProgramOutput& output, const Ends& errors, const ChildEnd& end) {
    Outcome outcome;
    outcome.output = output_kind.read_back(output);
    outcome.errors = read_all(errors.reader.get());
    outcome.cpu_seconds = cpu_seconds(end.usage);
    outcome.status = exit_code(end.wait_status);
    outcome.unread = input.fd.open() ? input_kind.left_over(input.fd.get()) : "";
    if (input.writing.valid()) input.writing.get();  // what went wrong in the writing, if anything
    return outcome;
}

}  // namespace

void PrintTo(Input kind, std::ostream* out) { *out << row_of(input_kinds, kind).name; }

void PrintTo(Output kind, std::ostream* out) { *out << row_of(output_kinds, kind).name; }

std::vector<std::string> pwrecord_command() {
    std::vector<std::string> words;
    for (const char* const* word = pwrecord_command_words; *word != nullptr; ++word) words.push_back(*word);
    return words;
}

std::string pwrecord_program() { return pwrecord_command().back(); }

bool started_directly() { return pwrecord_command_words[1] == nullptr; }

Outcome run_pwrecord(const Run& run) {
    const InputKind& input_kind = row_of(input_kinds, run.input_kind);
    const OutputKind& output_kind = row_of(output_kinds, run.output_kind);
    ProgramInput input;
    input_kind.make(run, input);
    ProgramOutput output;
    output_kind.make(output);
    Ends errors = make_pipe();
    const pid_t child = start_program(run, input, output, errors);
    // The program's ends are its own now: its output and errors end when
    // it does.
    output.fd.reset();
    errors.writer.reset();
    if (input_kind.while_running) input_kind.while_running(run, input);
    if (output_kind.while_running) output_kind.while_running(output);
    const ChildEnd end =
        wait_until(child, std::chrono::steady_clock::now() + std::chrono::seconds(RUN_TIMEOUT_SECONDS));
    return collect_outcome(input_kind, input, output_kind, output, errors, end);
}

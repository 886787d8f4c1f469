// SPDX-License-Identifier: MIT
// The programs at a terminal: a pseudo-terminal that the test types at and
// reads, the programs' controlling terminal. Each program runs in a
// foreground process group of its own under a shell of the test's, so that
// Ctrl-C and Ctrl-Z reach it and a stop stops it as at a user's terminal.
// Nothing typed is shown, pwrecord-write asks twice, and the terminal's
// settings are as they were after every way out and during a stop.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "password_programs.hpp"
#include "test_support/child_process.hpp"
#include "test_support/files.hpp"
#include "test_support/run_program.hpp"

namespace {

constexpr auto patience = std::chrono::seconds(20);

std::string describe(const termios& settings) {
    std::ostringstream text;
    text << std::hex << "iflag " << settings.c_iflag << ", oflag " << settings.c_oflag << ", cflag " << settings.c_cflag
         << ", lflag " << settings.c_lflag << ", cc";
    for (const cc_t c : settings.c_cc) text << ' ' << static_cast<unsigned>(c);
    return text.str();
}

// Control characters as C escapes, so that a screen reads in a message.
std::string escaped(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20)
            text += "\\x" + std::to_string(static_cast<unsigned char>(c));
        else
            text += c;
    }
    return text;
}

// A pseudo-terminal, its master the test's keyboard and screen. Its
// settings are not a new terminal's, so that only the settings found can
// be the ones put back: no echo of control characters as ^X, IXANY, no
// bell on a full line, erase ^H.
class Terminal {
public:
    Terminal() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        termios own{};
        if (tcgetattr(slave_, &own) != 0) throw std::runtime_error("tcgetattr failed");
        own.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        own.c_iflag = (own.c_iflag | IXANY) & ~static_cast<tcflag_t>(IMAXBEL);
        own.c_cc[VERASE] = '\b';
        if (tcsetattr(slave_, TCSANOW, &own) != 0) throw std::runtime_error("tcsetattr failed");
        before_ = settings();
    }
    ~Terminal() {
        close(master_);
        close(slave_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int master() const { return master_; }
    int slave() const { return slave_; }
    std::string slave_path() const { return ptsname(master_); }

    // The settings now (the master's are the terminal's), and at the start.
    std::string settings() const {
        termios now{};
        if (tcgetattr(master_, &now) != 0) return std::string("tcgetattr failed: ") + std::strerror(errno);
        return describe(now);
    }
    const std::string& before() const { return before_; }

    bool echo_on() const {
        termios now{};
        return tcgetattr(master_, &now) != 0 || (now.c_lflag & ECHO) != 0;
    }

    // Waits for the echo to go off, as it does once a program reads.
    bool echo_goes_off() const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (echo_on()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void type(const std::string& keys) const { write_whole(master_, keys); }

    // Waits until the program has read all the lines typed (which the
    // terminal holds once it has echoed their line feeds).
    bool taken() const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (int waiting = 1; ioctl(slave_, TIOCINQ, &waiting) == 0 && waiting > 0;) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Waits until the screen shows text count times.
    bool shows(const std::string& text, int count) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (occurrences(text) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            read_for(10);
        }
        return true;
    }

    // All that the screen showed, once what is on its way has come.
    const std::string& screen() {
        read_for(50);
        return screen_;
    }

private:
    int occurrences(const std::string& text) const {
        int count = 0;
        for (std::size_t at = screen_.find(text); at != std::string::npos; at = screen_.find(text, at + 1)) ++count;
        return count;
    }

    void read_for(int milliseconds) {
        pollfd ready{master_, POLLIN, 0};
        while (poll(&ready, 1, milliseconds) > 0 && (ready.revents & POLLIN) != 0) {
            char bytes[256];
            const ssize_t got = read(master_, bytes, sizeof bytes);
            if (got <= 0) return;
            screen_.append(bytes, static_cast<std::size_t>(got));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string before_;
    std::string screen_;
};

void make_pipe(int (&ends)[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

// A session of the terminal with the program in it, as a shell runs a
// command: the shell (a child of the test's) leads the session, and the
// program, its child, runs in a process group of its own, in the
// foreground. The shell reports the program's pid, then every change of
// its state (its wait status), and brings it to the foreground or sends it
// to the background (fg, bg) when the test says.
class Session {
public:
    Session(Terminal& terminal, std::vector<std::string> command, bool read_only_input) {
        int output[2], errors[2], orders[2], reports[2];
        make_pipe(output);
        make_pipe(errors);
        make_pipe(orders);
        make_pipe(reports);
        const std::vector<char*> argv = exec_arguments(command);
        const std::string slave_path = terminal.slave_path();
        const int tty = terminal.slave();
        shell_ = fork();
        if (shell_ < 0) throw std::runtime_error("fork failed");
        if (shell_ == 0) {
            close(terminal.master());
            run_shell(tty, read_only_input ? slave_path.c_str() : nullptr, argv.data(), output[1], errors[1], orders[0],
                      reports[1]);
        }
        close(output[1]);
        close(errors[1]);
        close(orders[0]);
        close(reports[1]);
        output_ = output[0];
        errors_ = errors[0];
        orders_ = orders[1];
        reports_ = reports[0];
        if (!report(&program_, sizeof program_)) throw std::runtime_error("the shell did not start the program");
    }

    ~Session() {
        if (!ended_) kill(program_, SIGKILL);
        close(orders_);
        wait_for_child(shell_);
        close(output_);
        close(errors_);
        close(reports_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void signal(int number) const { kill(program_, number); }
    void foreground() const { write_whole(orders_, "f"); }
    void background() const { write_whole(orders_, "b"); }

    // The program's next wait status but a continue's, or none within patience.
    std::optional<int> next_change() {
        int status = 0;
        do
            if (!report(&status, sizeof status)) return std::nullopt;
        while (WIFCONTINUED(status));
        ended_ = WIFEXITED(status) || WIFSIGNALED(status);
        return status;
    }

    // What it wrote, once it has ended.
    std::string output() const { return read_all(output_); }
    std::string errors() const { return read_all(errors_); }

private:
    [[noreturn]] static void run_shell(int tty, const char* read_only_input, char* const* argv, int output, int errors,
                                       int orders, int reports) {
        setsid();
        ioctl(tty, TIOCSCTTY, 0);
        // It hands the terminal over and takes it back from the background.
        std::signal(SIGTTOU, SIG_IGN);
        const pid_t program = fork();
        if (program == 0) {
            setpgid(0, 0);
            tcsetpgrp(tty, getpgrp());
            std::signal(SIGTTOU, SIG_DFL);
            const int input = read_only_input != nullptr ? open(read_only_input, O_RDONLY | O_NOCTTY) : tty;
            dup2(input, STDIN_FILENO);
            dup2(output, STDOUT_FILENO);
            dup2(errors, STDERR_FILENO);
            if (input != tty) close(input);
            close(tty);
            execv(argv[0], argv);
            _exit(127);
        }
        setpgid(program, program);
        tcsetpgrp(tty, program);
        close(output);
        close(errors);
        // A report that cannot go out has no test left to read it.
        const auto tell = [&](const void* what, std::size_t size) {
            if (write(reports, what, size) != static_cast<ssize_t>(size)) kill(program, SIGKILL);
        };
        tell(&program, sizeof program);
        for (;;) {
            pollfd order{orders, POLLIN, 0};
            if (poll(&order, 1, 2) > 0) {
                char what = 0;
                if (read(orders, &what, 1) == 1) {
                    tcsetpgrp(tty, what == 'f' ? program : getpgrp());
                    kill(program, SIGCONT);
                } else {
                    kill(program, SIGKILL);  // the test is done with it
                    orders = -1;
                }
            }
            int status = 0;
            if (waitpid(program, &status, WNOHANG | WUNTRACED | WCONTINUED) == program) {
                tell(&status, sizeof status);
                if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
            }
        }
    }

    bool report(void* into, std::size_t size) const {
        pollfd ready{reports_, POLLIN, 0};
        const int waited = poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(patience).count()));
        return waited > 0 && read(reports_, into, size) == static_cast<ssize_t>(size);
    }

    pid_t shell_ = -1;
    pid_t program_ = -1;
    bool ended_ = false;
    int output_ = -1, errors_ = -1, orders_ = -1, reports_ = -1;
};

// What the test does at the terminal, one step after another.
enum class Do {
    see,      // wait until the screen shows text, count times
    hidden,   // wait until the echo is off
    type,     // type text
    taken,    // wait until the lines typed are read
    send,     // send the program the signal
    stopped,  // wait until it has stopped: the settings must be as before then
    fg,       // bring it back to the foreground, and continue it
    bg,       // continue it in the background, the terminal the shell's
};

struct Step {
    Do what;
    std::string text = {};
    int number = 1;  // the count of see, the signal of send
};

Step see(std::string text, int count = 1) { return {Do::see, std::move(text), count}; }
Step type(std::string text) { return {Do::type, std::move(text)}; }
Step send(int signal) { return {Do::send, {}, signal}; }
const Step hidden{Do::hidden};
const Step taken{Do::taken};
const Step stopped{Do::stopped};
const Step fg{Do::fg};
const Step bg{Do::bg};

std::string describe(const Step& step) {
    switch (step.what) {
    case Do::see:
        return "see \"" + escaped(step.text) + "\" " + std::to_string(step.number) + " times";
    case Do::hidden:
        return "the echo goes off";
    case Do::type:
        return "type \"" + escaped(step.text) + "\"";
    case Do::taken:
        return "what was typed is read";
    case Do::send:
        return std::string("send ") + sigabbrev_np(step.number);
    case Do::stopped:
        return "it stops";
    case Do::fg:
        return "fg";
    case Do::bg:
        return "bg";
    }
    return "";
}

struct TerminalCase {
    const char* name;
    const char* program;  // pwrecord or pwrecord-write DIR
    std::vector<Step> steps;
    int status;          // or 128 + the signal that ended it
    std::string screen;  // all that the terminal showed
    // What standard error got, DIR for the directory; pwrecord-write's
    // message is added to it where the case has one.
    std::string errors;
    std::string message;  // pwrecord-write's reason, or none
    // pwrecord: its input through a pipe, whose record standard output
    // must hold; pwrecord-write: the password whose record DIR/passwd must
    // hold, mode 600 (none: no file written).
    std::string record_of;
    bool read_only_input = false;  // standard input the terminal opened for reading only
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.program << ": " << c.name; }

const std::string warning = "Warning: password truncated to the length of 8.\n";
const std::string asked_twice = "Password: \r\nRetype password: \r\n";

// clang-format off
const TerminalCase cases[] = {
    // pwrecord-write asks twice, and Enter ends each answer.
    {"asks twice and writes the file", "pwrecord-write",
     {see("Password: "), type("secret\n"), see("Retype password: "), type("secret\n")},
     0, asked_twice, "", "", "secret"},
    {"answers that differ write nothing", "pwrecord-write",
     {see("Password: "), type("secret\n"), see("Retype password: "), type("secreT\n")},
     1, asked_twice, "", "the passwords typed differ", ""},
    {"answers that differ after the 8th character are the same password", "pwrecord-write",
     {see("Password: "), type("abcdefgh-one\n"), see("Retype password: "), type("abcdefgh-two\n")},
     0, asked_twice, warning + warning, "", "abcdefgh"},
    {"a line of 255 bytes or more is refused", "pwrecord-write",
     {see("Password: "), type(std::string(300, 'a') + "\n")},
     1, "Password: \r\n", warning, "a line of 255 bytes or more on standard input", ""},
    {"an empty answer is refused without a second", "pwrecord-write",
     {see("Password: "), type("\n")},
     1, "Password: \r\n", "", "the password is empty", ""},
    {"Ctrl-D at the prompt is no password", "pwrecord-write",
     {see("Password: "), type("\x04")},
     1, "Password: \r\n", "", "no password on standard input", ""},
    {"Ctrl-D in place of the second answer", "pwrecord-write",
     {see("Password: "), type("secret\n"), see("Retype password: "), type("\x04")},
     1, asked_twice, "", "the password was not typed again", ""},
    {"SIGINT at the prompt", "pwrecord-write",
     {see("Password: "), send(SIGINT)},
     1, "Password: \r\n", "", "stopped by a signal", ""},
    {"Ctrl-C typed", "pwrecord-write",
     {see("Password: "), type("sec\x03")},
     1, "Password: \r\n", "", "stopped by a signal", ""},
    {"SIGTERM at the second prompt", "pwrecord-write",
     {see("Password: "), type("secret\n"), see("Retype password: "), send(SIGTERM)},
     1, asked_twice, "", "stopped by a signal", ""},
    {"SIGHUP at the prompt", "pwrecord-write",
     {see("Password: "), send(SIGHUP)},
     1, "Password: \r\n", "", "stopped by a signal", ""},
    {"SIGTSTP, then SIGCONT asks again", "pwrecord-write",
     {see("Password: "), send(SIGTSTP), stopped, send(SIGCONT), see("Password: ", 2), type("secret\n"),
      see("Retype password: "), type("secret\n")},
     0, "Password: " + asked_twice, "", "", "secret"},
    {"Ctrl-Z typed at the second prompt, then fg", "pwrecord-write",
     {see("Password: "), type("secret\n"), see("Retype password: "), type("sec\x1a"), stopped, fg,
      see("Retype password: ", 2), type("secret\n")},
     0, "Password: \r\nRetype password: Retype password: \r\n", "", "", "secret"},
    {"Ctrl-Z, bg (stopped again by its read), then fg", "pwrecord-write",
     {see("Password: "), type("\x1a"), stopped, bg, stopped, fg, see("Password: ", 2), type("secret\n"),
      see("Retype password: "), type("secret\n")},
     0, "Password: " + asked_twice, "", "", "secret"},
    {"the prompts on standard error where the terminal is open for reading only", "pwrecord-write",
     {hidden, type("secret\n"), type("secret\n")},
     0, "\r\n\r\n", "Password: Retype password: ", "", "secret", true},

    // pwrecord reads with the echo off, and no prompt.
    {"two lines read with the echo off", "pwrecord",
     {hidden, type("secret\nsecond\n")},
     0, "\r\n\r\n", "", "", "secret\nsecond\n"},
    {"one line, then Ctrl-D", "pwrecord",
     {hidden, type("secret\n\x04")},
     0, "\r\n", "", "", "secret\n"},
    {"SIGINT while it reads", "pwrecord", {hidden, send(SIGINT)}, 128 + SIGINT, "", "", "", ""},
    {"Ctrl-C typed", "pwrecord", {hidden, type("sec\x03")}, 128 + SIGINT, "", "", "", ""},
    {"SIGTERM after the first line", "pwrecord",
     {hidden, type("secret\n"), see("\r\n"), taken, send(SIGTERM)}, 128 + SIGTERM, "\r\n", "", "", ""},
    {"SIGHUP while it reads", "pwrecord", {hidden, send(SIGHUP)}, 128 + SIGHUP, "", "", "", ""},
    {"SIGTSTP, then SIGCONT turns the echo off again", "pwrecord",
     {hidden, send(SIGTSTP), stopped, send(SIGCONT), hidden, type("secret\nsecond\n")},
     0, "\r\n\r\n", "", "", "secret\nsecond\n"},
    {"Ctrl-Z, bg (stopped again by its read), then fg", "pwrecord",
     {hidden, type("secret\n"), see("\r\n"), taken, type("\x1a"), stopped, bg, stopped, fg, hidden,
      type("second\n")},
     0, "\r\n\r\n", "", "", "secret\nsecond\n"},
};
// clang-format on

// What valgrind, as the launcher, says of itself on standard error (its
// lines "--PID-- ...", such as of a system call it does not know, which
// the program then finds missing; one may follow a prompt), taken out: it
// is not the program's.
std::string without_launcher_notes(const std::string& errors) {
    if (!STARTED_THROUGH_LAUNCHER) return errors;
    static const std::regex note("--[0-9]+-- [^\n]*\n");
    return std::regex_replace(errors, note, "");
}

class AtATerminal : public ::testing::TestWithParam<TerminalCase> {};

// Each case shows nothing typed and leaves the settings as they were.
TEST_P(AtATerminal, Runs) {
    const TerminalCase& c = GetParam();
    const bool stops = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.what == Do::stopped; });
    if (STARTED_THROUGH_LAUNCHER && stops)
        GTEST_SKIP() << "the launcher (valgrind) does not stop the program on a stop signal: it exits";
    const bool writer = std::string(c.program) == "pwrecord-write";
    PasswordProgram program{};
    for (const PasswordProgram& p : password_programs())
        if (p.name == c.program) program = p;
    TemporaryDirectory dir("pwrecord-terminal");
    Terminal terminal;
    std::optional<Session> session;
    session.emplace(terminal, program.command(dir.path), c.read_only_input);

    for (const Step& step : c.steps) {
        SCOPED_TRACE(describe(step));
        switch (step.what) {
        case Do::see:
            ASSERT_TRUE(terminal.shows(step.text, step.number)) << "the screen: " << escaped(terminal.screen());
            break;
        case Do::hidden:
            ASSERT_TRUE(terminal.echo_goes_off()) << "the echo stays on";
            break;
        case Do::type:
            terminal.type(step.text);
            break;
        case Do::taken:
            ASSERT_TRUE(terminal.taken()) << "the lines typed are not read";
            break;
        case Do::send:
            session->signal(step.number);
            break;
        case Do::stopped: {
            const std::optional<int> change = session->next_change();
            ASSERT_TRUE(change && WIFSTOPPED(*change)) << "it did not stop";
            EXPECT_EQ(terminal.settings(), terminal.before()) << "the settings while it is stopped";
            break;
        }
        case Do::fg:
            session->foreground();
            break;
        case Do::bg:
            session->background();
            break;
        }
    }
    const std::optional<int> end = session->next_change();
    ASSERT_TRUE(end && !WIFSTOPPED(*end)) << "it did not end";
    EXPECT_EQ(exit_code(*end), c.status);
    EXPECT_EQ(terminal.settings(), terminal.before()) << "the settings after the run";
    EXPECT_EQ(escaped(terminal.screen()), escaped(c.screen)) << "what the terminal showed";

    std::string errors = c.errors;
    for (std::size_t at = errors.find("DIR"); at != std::string::npos; at = errors.find("DIR", at))
        errors.replace(at, 3, dir.path);
    if (!c.message.empty()) errors += "pwrecord-write " + dir.path + ": " + c.message + "; no password file written\n";
    EXPECT_EQ(escaped(without_launcher_notes(session->errors())), escaped(errors));
    const std::string output = session->output();
    session.reset();

    if (!writer) {
        EXPECT_EQ(output, c.record_of.empty() ? "" : run_pwrecord({c.record_of}).output) << "the record";
        return;
    }
    EXPECT_EQ(output, c.record_of.empty() ? "" : "changed\n");
    const std::string path = dir.path + "/passwd";
    struct stat status {};
    if (c.record_of.empty()) {
        EXPECT_NE(lstat(path.c_str(), &status), 0) << "DIR/passwd was written";
        return;
    }
    ASSERT_EQ(lstat(path.c_str(), &status), 0) << "no DIR/passwd";
    EXPECT_EQ(status.st_mode, S_IFREG | 0600);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(read_file(path), run_pwrecord({c.record_of + "\n"}).output) << "the record in DIR/passwd";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"passwd"});
}

// A short word, so that ctest's lines show it whole: the program, the
// case's number and the first words of its name.
std::string case_name(const testing::TestParamInfo<TerminalCase>& info) {
    constexpr std::size_t length_max = 40;
    const std::string number = std::to_string(info.index + 1);
    std::string name = std::string(std::strcmp(info.param.program, "pwrecord") == 0 ? "record_" : "write_") +
                       (number.size() < 2 ? "0" : "") + number;
    std::string word;
    for (const char* ch = info.param.name;; ++ch) {
        if (std::isalnum(static_cast<unsigned char>(*ch))) {
            word += *ch;
            continue;
        }
        if (!word.empty()) {
            if (name.size() + 1 + word.size() > length_max) break;
            name += "_" + word;
            word.clear();
        }
        if (*ch == '\0') break;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, AtATerminal, ::testing::ValuesIn(cases), case_name);

TEST(UnsettableTerminal, PwrecordWriteRefusesToAsk) {
    // Every ioctl after the probe's TCGETS fails, through strace: the
    // settings cannot be set, the password would be shown, so none is asked
    // for.
#ifndef STRACE_PATH
    GTEST_SKIP() << "it needs strace (Debian: strace) and the programs without a sanitizer";
#else
    if (!started_directly()) GTEST_SKIP() << "the program is started through an emulator or a launcher";
    if (geteuid() != 0)
        GTEST_SKIP() << "it runs as root: strace of another user does not fail the calls of a program that made "
                        "itself not dumpable";
    TemporaryDirectory dir("pwrecord-terminal");
    Terminal terminal;
    std::optional<Session> session;
    session.emplace(terminal,
                    std::vector<std::string>{STRACE_PATH, "-qq", "-o", "/dev/null", "-e",
                                             "inject=ioctl:error=EIO:when=2+", PWRECORD_WRITE_PATH, dir.path},
                    false);
    const std::optional<int> end = session->next_change();
    ASSERT_TRUE(end && !WIFSTOPPED(*end)) << "it did not end";
    const std::string errors = session->errors();
    if (errors.compare(0, 7, "strace:") == 0) GTEST_SKIP() << "strace cannot trace the program here: " << errors;
    EXPECT_EQ(exit_code(*end), 1);
    const std::string message = "pwrecord-write " + dir.path + ": cannot turn off the echo of standard input: ";
    EXPECT_EQ(errors.compare(0, message.size(), message), 0) << errors;
    EXPECT_EQ(terminal.screen(), "") << "it asked";
    EXPECT_EQ(terminal.settings(), terminal.before());
    session.reset();
    EXPECT_TRUE(dir.entries().empty());
#endif
}

}  // namespace

// SPDX-License-Identifier: MIT
// pwrecord-write [-g GROUP] [-i FILE] [-n] DIR [OWNER]: writes the password
// record of the one line of standard input (or of FILE) into DIR/passwd,
// mode 600 and OWNER's, or mode 640 and of group GROUP, so that nobody
// else can read it or make the run write or give away another file.

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "app/fd_io.hpp"
#include "app/password_input.hpp"
#include "app/password_record.hpp"
#include "app/process_protection.hpp"
#include "app/terminal.hpp"
#include "pwrecord-write/accounts.hpp"
#include "pwrecord-write/old_file.hpp"
#include "pwrecord-write/password_file.hpp"
#include "pwrecord-write/reason.hpp"
#include "pwrecord-write/safe_directory.hpp"
#include "pwrecord-write/stop_signals.hpp"

namespace {

constexpr char USAGE[] = "usage: pwrecord-write [-g GROUP] [-i FILE] [-n] DIR [OWNER]\n";
constexpr char CHANGED[] = "changed\n";
// -n's status when the run would write the file: a script tells it from
// 0 (the file is as the run would leave it) and 1 (refused or failed).
constexpr int WOULD_CHANGE = 3;

constexpr char HELP[] =
    "Writes the password record of one password, the one line of standard\n"
    "input or of FILE, into DIR/passwd: mode 600 and OWNER's, or mode 640\n"
    "and of group GROUP. Prints \"changed\" when it wrote the file.\n"
    "  -g GROUP       the file readable by GROUP too, mode 640\n"
    "  -i FILE        the password from FILE, not standard input\n"
    "  -n             write nothing; exit 3 where the run would write\n"
    "  -h, --help     this help\n"
    "  -V, --version  the version\n"
    "OWNER: user, user:group, uid or uid:gid. Exit status: 0 written or kept,\n"
    "1 nothing written, 2 written but not told or synced, 3 (-n) would write.\n"
    "See pwrecord-write(8).\n";
constexpr char VERSION[] = "pwrecord-write " PWRECORD_VERSION "\n";

// A message line: its names as a message shows them (add_shown_to_reason),
// so that whatever the caller gave stays on the one line.
void say(const char* dir, const char* reason, const char* end) {
    Reason line;
    add_to_reason(line, dir != nullptr ? "pwrecord-write " : "pwrecord-write");
    if (dir != nullptr) add_shown_to_reason(line, dir);
    add_to_reason(line, ": ");
    add_shown_to_reason(line, reason);
    write_message(line.text, end);
}

int usage_error(const char* what, const char* detail = "") {
    Reason reason;
    add_to_reason(reason, what, detail);
    say(nullptr, reason.text, "; no password file written\n");
    write_message(USAGE);
    return 1;
}

// Every refusal and failure before the file is in place: status 1.
int refuse(const char* dir, const Reason& reason) {
    say(dir, reason.text, "; no password file written\n");
    return 1;
}

// A failure once the file is in place: status 2, which says that it is.
int fail_after_writing(const char* dir, const Reason& reason) {
    say(dir, reason.text, "; the password file was written\n");
    return 2;
}

// --help and --version: standard output, closed and checked as "changed" is.
int print(const char* first, const char* second = "") {
    if (write_all(STDOUT_FILENO, first, strlen(first)) && write_all(STDOUT_FILENO, second, strlen(second)) &&
        close(STDOUT_FILENO) == 0)
        return 0;
    Reason reason;
    set_reason_with_errno(reason, "cannot write to standard output");
    say(nullptr, reason.text, "\n");
    return 1;
}

// Standard output is closed and the close checked, as pwrecord does: a
// file system may report a failed write only then.
bool say_changed() { return write_all(STDOUT_FILENO, CHANGED, sizeof CHANGED - 1) && close(STDOUT_FILENO) == 0; }

// The password, the one line of input: nothing may follow it, not even an
// empty line, and it may not be empty.
bool read_the_password(PasswordInput& input, const char* source, char (&password)[PASSWORD_BUFFER_SIZE],
                       Reason& reason) {
    const int line = read_password_line(password, input);
    if (line == PASSWORD_READ_ERROR) {
        set_reason_with_errno(reason, "cannot read the password from ", source);
        return false;
    }
    if (line == PASSWORD_END_OF_INPUT) {
        add_to_reason(reason, "no password on ", source);
        return false;
    }
    if (input.line_cut) {
        add_to_reason(reason, "a line of 255 bytes or more on ", source);
        return false;
    }
    // In a message, or after the line: a second line, even an empty one.
    const FollowingInput after = input.more_after_line ? FollowingInput::more : read_following_input(input);
    if (after == FollowingInput::read_error) {
        set_reason_with_errno(reason, "cannot read the password from ", source);
        return false;
    }
    if (after == FollowingInput::more) {
        add_to_reason(reason, "more than one line on ", source);
        return false;
    }
    const size_t length = strlen(password);
    if (length == 0) {
        add_to_reason(reason, "the password is empty");
        return false;
    }
    // The carriage return of a CR LF line end would be the password's last
    // character, and the record another password's.
    if (password[length - 1] == '\r') {
        add_to_reason(reason, "the password ends in a carriage return: ", source, " has CR LF line ends");
        return false;
    }
    return true;
}

// One answer at the terminal: the prompt, then the line.
int answer(PasswordInput& input, const char* prompt, char (&password)[PASSWORD_BUFFER_SIZE]) {
    ask(prompt);
    const int line = read_password_line(password, input);
    answered(line == PASSWORD_READ && !input.ended);
    return line;
}

// At a terminal the password is asked for twice, with the echo off. An
// answer is its line, which Enter ends: nothing after it is waited for.
// The two answers must agree in what the record keeps of them, their
// first 8 characters (a longer one has its warning).
bool ask_for_the_password(PasswordInput& input, char (&password)[PASSWORD_BUFFER_SIZE], Reason& reason) {
    if (!hide_typing(EndSignals::caller)) {
        set_reason_with_errno(reason, "cannot turn off the echo of standard input");
        return false;
    }
    char again[PASSWORD_BUFFER_SIZE] = {};
    const int first = answer(input, "Password: ", password);
    // The rest of a line of 255 bytes or more is dropped, or the shell
    // would read it as a command.
    const bool cut = first == PASSWORD_READ && input.line_cut;
    if (cut) tcflush(input.fd, TCIFLUSH);
    const bool retyped = first == PASSWORD_READ && password[0] != '\0' && !cut;
    const int second = retyped ? answer(input, "Retype password: ", again) : PASSWORD_END_OF_INPUT;
    const bool second_cut = second == PASSWORD_READ && input.line_cut;
    if (second_cut) tcflush(input.fd, TCIFLUSH);
    restore_terminal();
    const bool same = memcmp(password, again, sizeof again) == 0;
    explicit_bzero(again, sizeof again);
    if (first == PASSWORD_READ_ERROR || second == PASSWORD_READ_ERROR)
        set_reason_with_errno(reason, "cannot read the password from standard input");
    else if (first == PASSWORD_END_OF_INPUT)
        add_to_reason(reason, "no password on standard input");
    else if (cut || second_cut)
        add_to_reason(reason, "a line of 255 bytes or more on standard input");
    else if (!retyped)
        add_to_reason(reason, "the password is empty");
    else if (second == PASSWORD_END_OF_INPUT)
        add_to_reason(reason, "the password was not typed again");
    else if (!same)
        add_to_reason(reason, "the passwords typed differ");
    return retyped && second == PASSWORD_READ && !second_cut && same;
}

// FILE of -i: a regular file (a credential, a Secret), symlinks followed.
// It is opened without waiting, should it be a named pipe or a device,
// and refused then: one that nothing writes would give no password, or
// hang the run.
int open_input_file(const char* path, Reason& reason) {
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_reason_with_errno(reason, "cannot open ", path);
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        set_reason_with_errno(reason, "cannot read the password from ", path);
        close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        add_to_reason(reason, path, " is not a regular file");
        close(fd);
        return -1;
    }
    return fd;
}

// A standard descriptor that the caller left closed would be the number
// of the next file opened: the message meant for standard error, or
// "changed", would go into that file. /dev/null takes its place.
void open_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDWR);
        if (null != fd) _exit(1);  // with no descriptor there is nothing sound left to do
    }
}

}  // namespace

int main(int argc, char** argv) {
    protect_process();
    open_standard_descriptors();
    // A reader of standard output that went away, or a file size limit, is
    // a failure with its message, not a silent death by a signal.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    const char* group = nullptr;
    const char* input_file = nullptr;
    bool dry_run = false;
    opterr = 0;
    static constexpr option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // "+": options end at DIR, so that an OWNER such as --reference=FILE
    // is a user name (and an unknown one), never an option.
    for (int option; (option = getopt_long(argc, argv, "+g:i:nhV", long_options, nullptr)) != -1;) {
        const char letter[2] = {static_cast<char>(optopt), '\0'};
        switch (option) {
        case 'h':
            return print(USAGE, HELP);
        case 'V':
            return print(VERSION);
        case 'g':
            group = optarg;
            break;
        case 'i':
            input_file = optarg;
            break;
        case 'n':
            dry_run = true;
            break;
        default:
            if (optopt == 'g' || optopt == 'i') return usage_error("no argument to option -", letter);
            // A long option is named as it was typed, a letter of a group of
            // them (-nx) alone.
            if (optopt == 0) return usage_error("unknown option ", argv[optind - 1]);
            return usage_error("unknown option -", letter);
        }
    }
    const int operands = argc - optind;
    if (operands < 1 || argv[optind][0] == '\0') return usage_error("no DIR");
    if (operands > 2) return usage_error("more than DIR and OWNER");
    const char* const dir = argv[optind];
    const char* const owner = operands == 2 ? argv[optind + 1] : nullptr;
    if (group != nullptr && owner != nullptr) return usage_error("both -g GROUP and OWNER");

    // The password first, before anything can be refused: a writer of
    // standard input that is not done when the run ends would meet a
    // broken pipe and lose the reason (Ansible's command module does).
    Reason shown_dir;
    add_shown_to_reason(shown_dir, dir);
    stop_on_signals(shown_dir.text);
    Reason reason;
    PasswordInput input;
    input.takes_one_line = true;
    const char* source = "standard input";
    if (input_file != nullptr) {
        input.fd = open_input_file(input_file, reason);
        if (input.fd < 0) return refuse(dir, reason);
        source = input_file;
    }
    char password[PASSWORD_BUFFER_SIZE] = {};
    // Typed at a terminal, the password is asked for; else it is read.
    const int at_terminal = input_is_terminal(input);
    if (at_terminal < 0) set_reason_with_errno(reason, "cannot read the password from ", source);
    const bool have_password = at_terminal == 1   ? ask_for_the_password(input, password, reason)
                               : at_terminal == 0 ? read_the_password(input, source, password, reason)
                                                  : false;
    uint8_t record[PASSWORD_RECORD_MAX] = {};
    const size_t length = have_password ? build_password_record(password, nullptr, record) : 0;
    explicit_bzero(password, sizeof password);
    if (!have_password) return refuse(dir, reason);

    const uid_t me = geteuid();
    PasswordFileForm form{me, 0, S_IRUSR | S_IWUSR};
    bool has_group = false;
    if (owner != nullptr && !parse_owner(owner, form.uid, form.gid, has_group, reason)) return refuse(dir, reason);
    if (group != nullptr) {
        if (!parse_group(group, form.gid, reason)) return refuse(dir, reason);
        has_group = true;
        form.mode = S_IRUSR | S_IWUSR | S_IRGRP;
    }

    struct stat dir_status;
    const int dir_fd = open_safe_directory(dir, me, form.uid, dir_status, reason);
    if (dir_fd < 0) return refuse(dir, reason);
    if (!has_group) form.gid = group_of_new_file(dir_status);
    const int old_file = open_old_password_file(dir_fd, dir_status, dir, reason);
    if (old_file == -1) return refuse(dir, reason);

    if (old_file >= 0 && old_file_is(old_file, record, length, form)) return 0;
    if (dry_run) {
        if (say_changed()) return WOULD_CHANGE;
        set_reason_with_errno(reason, "cannot write \"changed\"");
        return refuse(dir, reason);
    }
    switch (write_password_file(dir_fd, dir_status, me, record, length, form, reason)) {
    case WriteResult::not_written:
        return refuse(dir, reason);
    case WriteResult::not_synced:
        return fail_after_writing(dir, reason);
    case WriteResult::written:
        break;
    }
    if (say_changed()) return 0;
    set_reason_with_errno(reason, "cannot write \"changed\"");
    return fail_after_writing(dir, reason);
}

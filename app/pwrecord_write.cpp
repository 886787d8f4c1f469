// SPDX-License-Identifier: MIT
// pwrecord-write [-g GROUP] [-i FILE] [-n] DIR [OWNER]: writes the password
// record of the one line of standard input (or of FILE) into DIR/passwd,
// mode 600 and OWNER's, or mode 640 and of group GROUP, so that nobody
// else can read it or make the run write or give away another file.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/accounts.hpp"
#include "app/fd_io.hpp"
#include "app/password_file.hpp"
#include "app/password_input.hpp"
#include "app/password_record.hpp"
#include "app/process_protection.hpp"
#include "app/reason.hpp"
#include "app/safe_directory.hpp"

namespace {

constexpr char USAGE[] = "usage: pwrecord-write [-g GROUP] [-i FILE] [-n] DIR [OWNER]\n";
constexpr char CHANGED[] = "changed\n";
// -n's status when the run would write the file: a script tells it from
// 0 (the file is as the run would leave it) and 1 (refused or failed).
constexpr int WOULD_CHANGE = 3;

int usage_error(const char* what, const char* detail = "") {
    write_message("pwrecord-write: ", what, detail);
    write_message("; no password file written\n", USAGE);
    return 1;
}

// Every refusal and failure before the file is in place: status 1.
int refuse(const char* dir, const Reason& reason) {
    Reason rest;
    add_to_reason(rest, ": ", reason.text, "; no password file written\n");
    write_message("pwrecord-write ", dir, rest.text);
    return 1;
}

// A failure once the file is in place: status 2, which says that it is.
int fail_after_writing(const char* dir, const Reason& reason) {
    Reason rest;
    add_to_reason(rest, ": ", reason.text, "; the password file was written\n");
    write_message("pwrecord-write ", dir, rest.text);
    return 2;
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
    const int after = read_end_of_input(input);
    if (after == PASSWORD_READ_ERROR) {
        set_reason_with_errno(reason, "cannot read the password from ", source);
        return false;
    }
    if (after == PASSWORD_READ) {
        add_to_reason(reason, "more than one line on ", source, ", or a line of 255 bytes or more");
        return false;
    }
    if (password[0] == '\0') {
        add_to_reason(reason, "the password is empty");
        return false;
    }
    return true;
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
    // "+": options end at DIR, so that an OWNER such as --reference=FILE
    // is a user name (and an unknown one), never an option.
    for (int option; (option = getopt(argc, argv, "+g:i:n")) != -1;) {
        const char letter[2] = {static_cast<char>(optopt), '\0'};
        switch (option) {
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
            return usage_error(optopt == 'g' || optopt == 'i' ? "no argument to option -" : "unknown option -", letter);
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
    stop_on_signals(dir);
    Reason reason;
    PasswordInput input;
    const char* source = "standard input";
    if (input_file != nullptr) {
        input.fd = open_input_file(input_file, reason);
        if (input.fd < 0) return refuse(dir, reason);
        source = input_file;
    }
    char password[PASSWORD_BUFFER_SIZE] = {};
    const bool have_password = read_the_password(input, source, password, reason);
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

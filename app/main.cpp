// SPDX-License-Identifier: MIT
// pwrecord: reads one or two passwords as lines on standard input and writes
// their encrypted password record to standard output.

#include <signal.h>
#include <stdint.h>
#include <string.h>

#include "app/fd_io.hpp"
#include "app/password_input.hpp"
#include "app/password_record.hpp"
#include "app/process_protection.hpp"
#include "app/record_output.hpp"
#include "app/terminal.hpp"

// Arguments are never looked at: callers may pass any, and they change nothing.
int main() {
    const char output_path[256] = "-";
    char first[PASSWORD_BUFFER_SIZE] = {};
    char second[PASSWORD_BUFFER_SIZE] = {};
    PasswordInput input;

    protect_process();

    // A reader that went away, or a file size limit that the record would
    // pass, is a failed write with a message and status 1 (EPIPE, EFBIG),
    // not a silent death by a signal.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    // At a terminal nothing typed is shown: the echo is off while the lines
    // are read, and the settings are back once they are.
    const int terminal = input_is_terminal(input);
    const bool hidden = terminal == 1 && hide_typing(EndSignals::default_action);
    const int first_result = terminal < 0 ? PASSWORD_READ_ERROR : read_password_line(first, input);
    // A read error on the second line is a failure too: the record would
    // silently lack the second password.
    const int second_result = first_result == PASSWORD_READ ? read_password_line(second, input) : PASSWORD_READ_ERROR;
    if (hidden) restore_terminal();
    if (first_result != PASSWORD_READ || second_result == PASSWORD_READ_ERROR) {
        explicit_bzero(first, sizeof first);
        explicit_bzero(second, sizeof second);
        write_message("Could not read password\n");
        return 1;
    }

    uint8_t record[PASSWORD_RECORD_MAX] = {};
    const size_t length = build_password_record(first, second_result == PASSWORD_READ ? second : nullptr, record);
    // The passwords are not needed once encrypted; wiping them before the
    // write leaves none in memory while the record goes out.
    explicit_bzero(first, sizeof first);
    explicit_bzero(second, sizeof second);

    return write_password_record(output_path, record, length) ? 0 : 1;
}

// SPDX-License-Identifier: MIT
// The line input on arbitrary bytes: two calls, as the program makes them,
// on a pipe and on a seekable file, each checked against what the input's
// bytes say the call must do.
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "app/password_input.hpp"
#include "fuzz_check.hpp"
#include "input_sources.hpp"
#include "line_model.hpp"
#include "test_support/descriptors.hpp"
#include "test_support/files.hpp"

namespace {

// Filled into the destination before a call, to see what the call wrote.
constexpr char untouched = 'U';

void check_two_calls(Source kind, std::string_view input) {
    const int fd = open_input_source(kind, input);
    PasswordInput source{fd};
    std::size_t offset = 0;
    for (int call = 0; call < 2; ++call) {
        char password[PASSWORD_BUFFER_SIZE];
        std::memset(password, untouched, sizeof password);
        StderrCapture capture;
        const int result = read_password_line(password, source);
        const std::string errors = capture.text();

        const ExpectedLine expected = expected_line(input.substr(offset));
        if (!expected.read) {
            FUZZ_CHECK(result == PASSWORD_END_OF_INPUT);
            FUZZ_CHECK(std::string_view(password, sizeof password).find_first_not_of(untouched) ==
                       std::string_view::npos);
            FUZZ_CHECK(errors.empty());
        } else {
            FUZZ_CHECK(result == PASSWORD_READ);
            // The password's characters, then zero bytes to the end: at
            // most 8 characters and always a terminator.
            const std::string_view written(password, sizeof password);
            FUZZ_CHECK(written.substr(0, expected.password.size()) == expected.password);
            FUZZ_CHECK(written.find_first_not_of('\0', expected.password.size()) == std::string_view::npos);
            FUZZ_CHECK(errors == (expected.warned ? truncation_warning : std::string_view()));
        }
        offset += expected.consumed;
        if (kind == Source::memory_file) FUZZ_CHECK(lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(offset));
    }
    // Nothing beyond the two lines was taken from the pipe either.
    if (kind == Source::pipe) FUZZ_CHECK(read_all(fd) == input.substr(offset));
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > INPUT_SOURCE_MAX) return -1;  // not added to the corpus
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_two_calls(Source::pipe, input);
    check_two_calls(Source::memory_file, input);
    return 0;
}

// SPDX-License-Identifier: MIT
// The whole run of the program on arbitrary input: main itself, with its
// standard input, output and error on descriptors of the fuzzer's own. The
// record is checked against OpenSSL's DES under the bit-reversed key, the
// messages, the status and what is left of the input against what the
// input's bytes say.
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/password_file_key.hpp"
#include "fuzz_check.hpp"
#include "input_sources.hpp"
#include "line_model.hpp"
#include "test_support/bit_order.hpp"
#include "test_support/descriptors.hpp"
#include "test_support/files.hpp"
#include "test_support/standard_des.hpp"

// The program's main, built into this fuzzer under another name.
int pwrecord_main();

namespace {

std::string expected_block(const std::string& password) {
    std::uint8_t key[8];
    reverse_key_bits(password_file_key, key);
    std::uint8_t block[8] = {};
    for (std::size_t i = 0; i < password.size(); ++i) block[i] = static_cast<std::uint8_t>(password[i]);
    std::uint8_t encrypted[8];
    standard_des(key, block, encrypted, true);
    return std::string(reinterpret_cast<const char*>(encrypted), 8);
}

void check_run(Source kind, std::string_view input) {
    const int input_fd = open_input_source(kind, input);
    const int output_fd = memfd_create("fuzz_output", MFD_CLOEXEC);
    FUZZ_CHECK(output_fd >= 0);
    int status;
    std::string errors;
    {
        ReplacedDescriptor standard_input(STDIN_FILENO, input_fd);
        ReplacedDescriptor standard_output(STDOUT_FILENO, output_fd);
        StderrCapture capture;
        status = pwrecord_main();
        errors = capture.text();
    }
    FUZZ_CHECK(lseek(output_fd, 0, SEEK_SET) == 0);
    const std::string output = read_all(output_fd);
    close(output_fd);

    const ExpectedLine first = expected_line(input);
    if (!first.read) {
        FUZZ_CHECK(status == 1);
        FUZZ_CHECK(errors == "Could not read password\n");
        FUZZ_CHECK(output.empty());
    } else {
        const ExpectedLine second = expected_line(input.substr(first.consumed));
        std::string record = expected_block(first.password);
        if (second.read) record += expected_block(second.password);
        std::string warnings;
        for (const ExpectedLine* line : {&first, &second})
            if (line->warned) warnings += truncation_warning;
        FUZZ_CHECK(status == 0);
        FUZZ_CHECK(output == record);
        FUZZ_CHECK(errors == warnings);
        const std::size_t unread_offset = first.consumed + second.consumed;
        if (kind == Source::memory_file)
            FUZZ_CHECK(lseek(input_fd, 0, SEEK_CUR) == static_cast<off_t>(unread_offset));
        else
            FUZZ_CHECK(read_all(input_fd) == input.substr(unread_offset));
    }
    close(input_fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > INPUT_SOURCE_MAX) return -1;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_run(Source::pipe, input);
    check_run(Source::memory_file, input);
    return 0;
}

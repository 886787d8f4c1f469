// SPDX-License-Identifier: MIT
#include "input_sources.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <string>

#include "fuzz_check.hpp"
#include "test_support/files.hpp"

// Puts the whole input into a fresh descriptor and hands it over ready to read; the caller closes
// it.
int open_input_source(Source kind, std::string_view input) {
    FUZZ_CHECK(input.size() <= INPUT_SOURCE_MAX);
    const std::string bytes(input);
    if (kind == Source::pipe) {
        int ends[2];
        FUZZ_CHECK(pipe(ends) == 0);
        write_whole(ends[1], bytes);
        // With no writer left, a reader gets end of input after the last byte.
        close(ends[1]);
        return ends[0];
    }
    const int fd = memfd_create("fuzz_input", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    write_whole(fd, bytes);
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

// SPDX-License-Identifier: MIT
#include "app/record_output.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/fd_io.hpp"

namespace {

constexpr mode_t owner_only = S_IRUSR | S_IWUSR;

bool write_to_file(const char* path, const uint8_t* record, size_t length) {
    // Created owner-only, so no other user can open it in the meantime; an
    // existing file is not truncated by the open, so a failure before the
    // write leaves its content as it was.
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, owner_only);
    if (fd < 0) return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0;
    // A device or a pipe keeps its mode and cannot be emptied; a regular
    // file is made owner-only before it is emptied and written.
    if (ok && S_ISREG(status.st_mode)) ok = fchmod(fd, owner_only) == 0 && ftruncate(fd, 0) == 0;
    ok = ok && write_all(fd, record, length);
    // A write error can show only at close (on NFS, for one).
    return close(fd) == 0 && ok;
}

// Standard output is written without a stdio buffer, so no error is left
// for a flush at exit; it is closed here and the close checked, because a
// file system may report a failed write only then (NFS, a FUSE flush: a
// full disk, an exceeded quota). Standard error stays open for the message.
bool write_to_standard_output(const uint8_t* record, size_t length) {
    const bool written = write_all(STDOUT_FILENO, record, length);
    return close(STDOUT_FILENO) == 0 && written;
}

}  // namespace

bool write_password_record(const char* output_path, const uint8_t* record, size_t length) {
    const bool written = strcmp(output_path, "-") == 0 ? write_to_standard_output(record, length)
                                                       : write_to_file(output_path, record, length);
    if (!written) write_message("Cannot write password file ", output_path, "\n");
    return written;
}

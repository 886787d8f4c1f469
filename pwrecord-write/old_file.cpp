// SPDX-License-Identifier: MIT
#include "pwrecord-write/old_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "pwrecord-write/safe_directory.hpp"

int open_old_password_file(int dir, const struct stat& dir_status, const char* dir_name, Reason& reason) {
    const int fd = open_in_directory(dir, PASSWORD_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                     0, dir_status.st_dev);
    if (fd < 0) {
        if (errno == ENOENT) return NO_OLD_FILE;
        if (errno == EXDEV) add_to_reason(reason, dir_name, "/passwd is a mount point");
        // ELOOP: a symlink; ENXIO: a socket.
        else if (errno == ELOOP || errno == ENXIO)
            add_to_reason(reason, dir_name, "/passwd is not a regular file");
        else
            set_reason_with_errno(reason, "cannot open ", dir_name, "/passwd");
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        set_reason_with_errno(reason, "cannot look at ", dir_name, "/passwd");
        close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        add_to_reason(reason, dir_name, "/passwd is not a regular file");
        close(fd);
        return -1;
    }
    return fd;
}

bool old_file_is(int old_file, const uint8_t* record, size_t length, const PasswordFileForm& form) {
    struct stat status;
    if (fstat(old_file, &status) != 0) return false;
    if (status.st_uid != form.uid || status.st_gid != form.gid || (status.st_mode & 07777) != form.mode) return false;
    if (status.st_size != static_cast<off_t>(length)) return false;
    if (fgetxattr(old_file, ACCESS_ACL, nullptr, 0) >= 0 || (errno != ENODATA && errno != EOPNOTSUPP)) return false;
    uint8_t old_record[32];
    if (length >= sizeof old_record) return false;
    // One more byte than the record, should the file have grown.
    ssize_t got;
    do got = pread(old_file, old_record, length + 1, 0);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(length) && memcmp(old_record, record, length) == 0;
}

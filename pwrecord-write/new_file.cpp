// SPDX-License-Identifier: MIT
#include "pwrecord-write/new_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "app/fd_io.hpp"
#include "pwrecord-write/safe_directory.hpp"

namespace {

// A file system without O_TMPFILE says so with one of these.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

int create_new_file(int directory, dev_t device, bool& named, Reason& reason) {
    int fd = open_in_directory(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR, device);
    named = false;
    if (fd < 0 && no_unnamed_files(errno)) {
        fd = open_in_directory(directory, PASSWORD_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               S_IRUSR | S_IWUSR, device);
        named = fd >= 0;
    }
    if (fd < 0) set_reason_with_errno(reason, "cannot make the new file");
    return fd;
}

bool link_new_file(int fd, int directory, Reason& reason) {
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH, which root has; the path
    // in /proc does the same for anyone else.
    if (linkat(fd, "", directory, PASSWORD_FILE_NAME, AT_EMPTY_PATH) == 0) return true;
    if (errno == ENOENT || errno == EPERM) {
        char fd_text[24];
        Reason by_path;
        add_to_reason(by_path, "/proc/self/fd/", decimal_text(static_cast<unsigned long>(fd), fd_text));
        if (linkat(AT_FDCWD, by_path.text, directory, PASSWORD_FILE_NAME, AT_SYMLINK_FOLLOW) == 0) return true;
    }
    set_reason_with_errno(reason, "cannot name the new file");
    return false;
}

bool fill_new_file(int fd, const uint8_t* record, size_t length, const PasswordFileForm& form, Reason& reason) {
    // A default access control list of DIR gives a new file entries of its
    // own, which its mode would not show; none may read the password.
    if (fremovexattr(fd, ACCESS_ACL) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
        set_reason_with_errno(reason, "cannot remove the access control list that DIR gives it");
        return false;
    }
    if (fchown(fd, form.uid, form.gid) != 0) {
        set_reason_with_errno(reason, "cannot give it to its owner and group");
        return false;
    }
    // After the chown, which may clear mode bits.
    if (fchmod(fd, form.mode) != 0) {
        set_reason_with_errno(reason, "cannot set its mode");
        return false;
    }
    if (!write_all(fd, record, length)) {
        set_reason_with_errno(reason, "cannot write it");
        return false;
    }
    if (fsync(fd) != 0) {
        set_reason_with_errno(reason, "cannot sync it");
        return false;
    }
    return true;
}

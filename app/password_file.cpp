// SPDX-License-Identifier: MIT
#include "app/password_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>  // renameat
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "app/fd_io.hpp"

namespace {

constexpr char PASSWORD_FILE_NAME[] = "passwd";
// The access control list of a file, as its extended attribute.
constexpr char ACCESS_ACL[] = "system.posix_acl_access";
constexpr int NAME_TRIES = 100;
constexpr int PLACE_TRIES = 10;

const char* stopped_dir = "";

// Only calls that are safe in a signal handler: nothing is left to remove
// before the signals are held.
void stop_now(int) {
    static constexpr char prefix[] = "pwrecord-write ";
    static constexpr char suffix[] = ": stopped by a signal; no password file written\n";
    iovec parts[3] = {
        {const_cast<char*>(prefix), sizeof prefix - 1},
        {const_cast<char*>(stopped_dir), strlen(stopped_dir)},
        {const_cast<char*>(suffix), sizeof suffix - 1},
    };
    // Nothing more can be done should the message not go out.
    if (writev(STDERR_FILENO, parts, 3) < 0) _exit(1);
    _exit(1);
}

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// "passwd.XXXXXX" with six random characters: the name the new file has
// for the moment between its link and its rename.
void temporary_name(char (&name)[16]) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Early in a boot: any name that differs from run to run will do,
        // as a taken name is only tried again.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const unsigned long mixed =
            static_cast<unsigned long>(now.tv_nsec) * 2654435761UL ^ static_cast<unsigned long>(getpid());
        for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mixed >> (8 * i));
    }
    memcpy(name, "passwd.", 7);
    for (size_t i = 0; i < sizeof random; ++i) name[7 + i] = letters[random[i] % 64];
    name[13] = '\0';
}

// A file system without O_TMPFILE says so with one of these.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The new file, made with no name where the file system allows, so that
// nothing is left of it should the run be killed before its rename; else
// under a temporary name, then in name.
int create_new_file(int dir, char (&name)[16], bool& named, Reason& reason) {
    const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    named = false;
    if (fd >= 0 || !no_unnamed_files(errno)) {
        if (fd < 0) set_reason_with_errno(reason, "cannot make the new file");
        return fd;
    }
    for (int i = 0; i < NAME_TRIES; ++i) {
        temporary_name(name);
        const int named_fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (named_fd >= 0) {
            named = true;
            return named_fd;
        }
        if (errno != EEXIST) break;
    }
    set_reason_with_errno(reason, "cannot make the new file");
    return -1;
}

// Gives the unnamed file a temporary name in dir.
bool link_new_file(int fd, int dir, char (&name)[16], Reason& reason) {
    char fd_text[24];
    Reason by_path;
    add_to_reason(by_path, "/proc/self/fd/", decimal_text(static_cast<unsigned long>(fd), fd_text));
    for (int i = 0; i < NAME_TRIES; ++i) {
        temporary_name(name);
        // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH, which root has; the
        // path in /proc does the same for anyone else.
        if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
        if (errno == ENOENT || errno == EPERM) {
            if (linkat(AT_FDCWD, by_path.text, dir, name, AT_SYMLINK_FOLLOW) == 0) return true;
        }
        if (errno != EEXIST) break;
    }
    set_reason_with_errno(reason, "cannot name the new file");
    return false;
}

// The form and content of the new file, then the disk.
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

// Whether name in dir is the file open as fd.
bool is_the_file_at(int dir, const char* name, int fd) {
    struct stat at_name, open_file;
    return fstatat(dir, name, &at_name, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open_file) == 0 &&
           at_name.st_dev == open_file.st_dev && at_name.st_ino == open_file.st_ino;
}

bool stop_signal_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) return false;
    return sigismember(&pending, SIGHUP) == 1 || sigismember(&pending, SIGINT) == 1 ||
           sigismember(&pending, SIGTERM) == 1;
}

}  // namespace

gid_t group_of_new_file(int dir) {
    struct stat status;
    if (fstat(dir, &status) == 0 && (status.st_mode & S_ISGID) != 0) return status.st_gid;
    return getegid();
}

int open_old_password_file(int dir, const char* dir_name, Reason& reason) {
    const int fd = openat(dir, PASSWORD_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return NO_OLD_FILE;
        // ELOOP: a symlink; ENXIO: a socket.
        if (errno == ELOOP || errno == ENXIO)
            add_to_reason(reason, dir_name, "/passwd is not a regular file");
        else
            set_reason_with_errno(reason, "cannot open ", dir_name, "/passwd");
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (S_ISREG(status.st_mode))
            set_reason_with_errno(reason, "cannot look at ", dir_name, "/passwd");
        else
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
    if (length > sizeof old_record) return false;
    // One more byte than the record, should the file have grown.
    ssize_t got;
    do got = pread(old_file, old_record, length + 1, 0);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(length) && memcmp(old_record, record, length) == 0;
}

void stop_on_signals(const char* dir_name) {
    stopped_dir = dir_name;
    struct sigaction action {};
    action.sa_handler = stop_now;
    sigfillset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

WriteResult write_password_file(int dir, const uint8_t* record, size_t length, const PasswordFileForm& form,
                                Reason& reason) {
    // The signals wait from here on: before the rename they stop the run
    // with nothing left behind, after it they change nothing.
    const sigset_t signals = stop_signals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    // Whoever owns DIR can rename a file of theirs over the new file's
    // temporary name before the rename moves it over passwd: the file at
    // passwd is then checked to be this one, and made again if not.
    for (int attempt = 0; attempt < PLACE_TRIES; ++attempt) {
        char name[16] = {};
        bool named = false;
        const int fd = create_new_file(dir, name, named, reason);
        if (fd < 0) return WriteResult::not_written;
        bool ok = fill_new_file(fd, record, length, form, reason);
        if (ok && !named) ok = named = link_new_file(fd, dir, name, reason);
        if (ok && stop_signal_pending()) {
            add_to_reason(reason, "stopped by a signal");
            ok = false;
        }
        bool renamed = false;
        if (ok) {
            renamed = renameat(dir, name, dir, PASSWORD_FILE_NAME) == 0;
            // ENOENT: the temporary name was taken away; another try.
            if (!renamed && errno != ENOENT) {
                set_reason_with_errno(reason, "cannot put it in place");
                ok = false;
            }
        }
        // The descriptor stays open until the check, so that its inode
        // number cannot be another file's.
        const bool placed = renamed && is_the_file_at(dir, PASSWORD_FILE_NAME, fd);
        const bool closed = close(fd) == 0;
        if (!ok) {
            if (named) unlinkat(dir, name, 0);
            return WriteResult::not_written;
        }
        if (!placed) continue;
        // After a sync, a close has nothing left to fail on but NFS's own
        // reports; the file is in place all the same.
        if (!closed) {
            set_reason_with_errno(reason, "cannot close it");
            return WriteResult::not_synced;
        }
        // The rename is on the disk once DIR is.
        if (fsync(dir) != 0) {
            set_reason_with_errno(reason, "cannot sync DIR");
            return WriteResult::not_synced;
        }
        return WriteResult::written;
    }
    add_to_reason(reason, "another file took the new one's place each time it was renamed");
    return WriteResult::not_written;
}

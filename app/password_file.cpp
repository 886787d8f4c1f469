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
#include "app/safe_directory.hpp"

namespace {

constexpr char PASSWORD_FILE_NAME[] = "passwd";
// The access control list of a file, as its extended attribute.
constexpr char ACCESS_ACL[] = "system.posix_acl_access";
constexpr int NAME_TRIES = 100;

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

// "passwd.XXXXXX" with six random characters: the name of the run's own
// folder in DIR.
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

// A folder of the run's own in DIR, mode 700, that nobody but root and this
// user can enter: the new file is made and named in it, where no one else
// can rename a file of theirs over it, and renamed from it over passwd.
// Its name in DIR is another matter, as DIR's owner may rename it: the
// folder is opened by name once made, and checked to be this user's.
int make_private_folder(int dir, dev_t dir_device, char (&name)[16], Reason& reason) {
    for (int i = 0; i < NAME_TRIES; ++i) {
        temporary_name(name);
        if (mkdirat(dir, name, S_IRWXU) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        const int fd = open_in_directory(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, dir_device);
        struct stat status;
        const bool looked = fd >= 0 && fstat(fd, &status) == 0;
        if (looked && status.st_uid == geteuid() && (status.st_mode & 077) == 0) return fd;
        const int error = errno;
        if (fd >= 0) close(fd);
        // What is under the name now goes if it is an empty folder: the one
        // made, or one that DIR's owner put in its place.
        unlinkat(dir, name, AT_REMOVEDIR);
        errno = error;
        if (fd >= 0 && !looked) {
            set_reason_with_errno(reason, "cannot look at the folder of the new file");
            return -1;
        }
        if (fd < 0 && error != ENOENT && error != ELOOP && error != ENOTDIR) {
            set_reason_with_errno(reason, "cannot open the folder of the new file");
            return -1;
        }
    }
    set_reason_with_errno(reason, "cannot make a folder for the new file");
    return -1;
}

// The new file in folder, made with no name where the file system allows,
// so that nothing is left of it should the run be killed before its link;
// else as passwd.
int create_new_file(int folder, dev_t device, bool& named, Reason& reason) {
    int fd = open_in_directory(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR, device);
    named = false;
    if (fd < 0 && no_unnamed_files(errno)) {
        fd = open_in_directory(folder, PASSWORD_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               S_IRUSR | S_IWUSR, device);
        named = fd >= 0;
    }
    if (fd < 0) set_reason_with_errno(reason, "cannot make the new file");
    return fd;
}

// Names the unnamed file passwd in folder.
bool link_new_file(int fd, int folder, Reason& reason) {
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH, which root has; the path
    // in /proc does the same for anyone else.
    if (linkat(fd, "", folder, PASSWORD_FILE_NAME, AT_EMPTY_PATH) == 0) return true;
    if (errno == ENOENT || errno == EPERM) {
        char fd_text[24];
        Reason by_path;
        add_to_reason(by_path, "/proc/self/fd/", decimal_text(static_cast<unsigned long>(fd), fd_text));
        if (linkat(AT_FDCWD, by_path.text, folder, PASSWORD_FILE_NAME, AT_SYMLINK_FOLLOW) == 0) return true;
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

bool stop_signal_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) return false;
    return sigismember(&pending, SIGHUP) == 1 || sigismember(&pending, SIGINT) == 1 ||
           sigismember(&pending, SIGTERM) == 1;
}

}  // namespace

gid_t group_of_new_file(const struct stat& dir_status) {
    return (dir_status.st_mode & S_ISGID) != 0 ? dir_status.st_gid : getegid();
}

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
    // Mounted after the look of a kernel without openat2.
    if (status.st_dev != dir_status.st_dev) {
        add_to_reason(reason, dir_name, "/passwd is a mount point");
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

WriteResult write_password_file(int dir, const struct stat& dir_status, const uint8_t* record, size_t length,
                                const PasswordFileForm& form, Reason& reason) {
    // The signals wait from here on: before the rename they stop the run
    // with nothing left behind, after it they change nothing.
    const sigset_t signals = stop_signals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // The modes are the program's, whatever umask the caller left: under
    // 0700 the folder could not even be entered.
    umask(S_IRWXG | S_IRWXO);

    char folder_name[16] = {};
    const int folder = make_private_folder(dir, dir_status.st_dev, folder_name, reason);
    if (folder < 0) return WriteResult::not_written;
    bool named = false;
    const int fd = create_new_file(folder, dir_status.st_dev, named, reason);
    bool ok = fd >= 0 && fill_new_file(fd, record, length, form, reason);
    if (ok && !named) ok = named = link_new_file(fd, folder, reason);
    if (fd >= 0 && close(fd) != 0 && ok) {
        set_reason_with_errno(reason, "cannot write it");
        ok = false;
    }
    if (ok && stop_signal_pending()) {
        add_to_reason(reason, "stopped by a signal");
        ok = false;
    }
    if (ok && renameat(folder, PASSWORD_FILE_NAME, dir, PASSWORD_FILE_NAME) != 0) {
        set_reason_with_errno(reason, "cannot put it in place");
        ok = false;
    }
    if (!ok && named) unlinkat(folder, PASSWORD_FILE_NAME, 0);
    close(folder);
    // Empty now, whatever happened; should DIR's owner have put another
    // folder under its name, that one goes only if it is empty too.
    unlinkat(dir, folder_name, AT_REMOVEDIR);
    if (!ok) return WriteResult::not_written;
    // The rename is on the disk once DIR is.
    if (fsync(dir) != 0) {
        set_reason_with_errno(reason, "cannot sync DIR");
        return WriteResult::not_synced;
    }
    return WriteResult::written;
}

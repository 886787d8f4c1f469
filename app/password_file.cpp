// SPDX-License-Identifier: MIT
#include "app/password_file.hpp"

#include <dirent.h>  // DT_DIR, DT_REG
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>  // renameat
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "app/fd_io.hpp"
#include "app/safe_directory.hpp"
#include "app/terminal.hpp"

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
    restore_terminal();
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

// The letters of the run's directory's name: "passwd." and six of them.
constexpr char NAME_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char DIRECTORY_PREFIX[] = "passwd.";
constexpr size_t DIRECTORY_PREFIX_LENGTH = sizeof DIRECTORY_PREFIX - 1;
constexpr size_t DIRECTORY_LETTERS = 6;

// "passwd.XXXXXX" with six random characters: the name of the run's own
// directory in DIR.
void temporary_name(char (&name)[16]) {
    unsigned char random[DIRECTORY_LETTERS] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Early in a boot: any name that differs from run to run will do,
        // as a taken name is only tried again.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const unsigned long mixed =
            static_cast<unsigned long>(now.tv_nsec) * 2654435761UL ^ static_cast<unsigned long>(getpid());
        for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mixed >> (8 * i));
    }
    memcpy(name, DIRECTORY_PREFIX, DIRECTORY_PREFIX_LENGTH);
    for (size_t i = 0; i < sizeof random; ++i) name[DIRECTORY_PREFIX_LENGTH + i] = NAME_LETTERS[random[i] % 64];
    name[DIRECTORY_PREFIX_LENGTH + DIRECTORY_LETTERS] = '\0';
}

// Whether name is one that temporary_name gives.
bool is_directory_name(const char* name) {
    if (strncmp(name, DIRECTORY_PREFIX, DIRECTORY_PREFIX_LENGTH) != 0) return false;
    for (size_t i = 0; i < DIRECTORY_LETTERS; ++i) {
        const char letter = name[DIRECTORY_PREFIX_LENGTH + i];
        if (letter == '\0' || strchr(NAME_LETTERS, letter) == nullptr) return false;
    }
    return name[DIRECTORY_PREFIX_LENGTH + DIRECTORY_LETTERS] == '\0';
}

// The entries of a directory, a buffer of the kernel's records at a time:
// struct linux_dirent64, its length at byte 16, its type at 18, its name
// from 19.
struct Entries {
    int fd = -1;
    alignas(8) char buffer[4096];
    long filled = 0;
    long at = 0;
    bool failed = false;
};

// The next entry's name, with its type; nullptr at the end, or when the
// directory cannot be read (failed).
const char* next_entry(Entries& entries, unsigned char& type) {
    while (entries.at >= entries.filled) {
        entries.filled = syscall(SYS_getdents64, entries.fd, entries.buffer, sizeof entries.buffer);
        entries.at = 0;
        if (entries.filled <= 0) {
            entries.failed = entries.filled < 0;
            return nullptr;
        }
    }
    const char* const entry = entries.buffer + entries.at;
    unsigned short length = 0;
    memcpy(&length, entry + 16, sizeof length);
    type = static_cast<unsigned char>(entry[18]);
    entries.at += length;
    return entry + 19;
}

// Whether directory holds what a run leaves there and nothing else: nothing,
// or its new file passwd (has_file).
bool holds_a_runs_file_alone(int directory, bool& has_file) {
    Entries entries;
    entries.fd = directory;
    unsigned char type = DT_UNKNOWN;
    has_file = false;
    while (const char* name = next_entry(entries, type)) {
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (strcmp(name, PASSWORD_FILE_NAME) != 0 || (type != DT_REG && type != DT_UNKNOWN)) return false;
        has_file = true;
    }
    return !entries.failed;
}

// The directory of a run that was killed (SIGKILL leaves it; nothing else
// does), removed: a directory under such a name, opened without following a
// symlink or crossing a mount, of this user and closed to others, that no
// run holds locked (a run holds its own until it has removed it), whose
// name still leads to it, and that holds what a run leaves alone.
void remove_leftover(int dir, const char* name, dev_t dir_device, uid_t me) {
    const int directory = open_in_directory(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, dir_device);
    if (directory < 0) return;
    struct stat status;
    bool has_file = false;
    if (fstat(directory, &status) == 0 && status.st_uid == me && (status.st_mode & 077) == 0 &&
        flock(directory, LOCK_EX | LOCK_NB) == 0 && name_leads_to(dir, name, status) &&
        holds_a_runs_file_alone(directory, has_file)) {
        if (has_file) unlinkat(directory, PASSWORD_FILE_NAME, 0);
        unlinkat(dir, name, AT_REMOVEDIR);
    }
    close(directory);
}

// The leftovers of killed runs in DIR; nothing else of DIR is touched.
void remove_leftovers(int dir, const struct stat& dir_status, uid_t me) {
    // A directory has two links and one for each directory in it: with none in
    // DIR there is no leftover, and no entry to read. (A file system that
    // does not count them, as btrfs, says 1.)
    if (dir_status.st_nlink == 2) return;
    Entries entries;
    entries.fd = dir;
    unsigned char type = DT_UNKNOWN;
    while (const char* name = next_entry(entries, type))
        if ((type == DT_DIR || type == DT_UNKNOWN) && is_directory_name(name))
            remove_leftover(dir, name, dir_status.st_dev, me);
}

// Gives up the directory just made under name (open as fd, or -1) with the
// reason of what failed: it goes if it is still an empty directory.
int give_up_directory(int dir, const char* name, int fd, const char* what, Reason& reason) {
    set_reason_with_errno(reason, what);
    unlinkat(dir, name, AT_REMOVEDIR);
    if (fd >= 0) close(fd);
    return -1;
}

// A directory of the run's own in DIR, mode 700, that nobody but root and this
// user can enter: the new file is made and named in it, where no one else
// can rename a file of theirs over it, and renamed from it over passwd.
// It is locked at once, as a run that cleans DIR takes only the directories it
// can lock; then checked to be this user's, closed to others, and still
// under its name, which DIR's owner may rename or another run may have
// cleaned away before the lock. A name that fails goes for another.
int make_private_directory(int dir, dev_t dir_device, uid_t me, char (&name)[16], Reason& reason) {
    for (int i = 0; i < NAME_TRIES; ++i) {
        temporary_name(name);
        if (mkdirat(dir, name, S_IRWXU) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        const int fd = open_in_directory(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, dir_device);
        if (fd < 0 && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)) continue;
        if (fd < 0) return give_up_directory(dir, name, fd, "cannot open the directory of the new file", reason);
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // A run that cleans DIR has it, and removes it.
            if (errno == EWOULDBLOCK) {
                close(fd);
                continue;
            }
            return give_up_directory(dir, name, fd, "cannot lock the directory of the new file", reason);
        }
        struct stat status;
        if (fstat(fd, &status) != 0)
            return give_up_directory(dir, name, fd, "cannot look at the directory of the new file", reason);
        const bool own = status.st_uid == me && (status.st_mode & 077) == 0;
        if (own && name_leads_to(dir, name, status)) return fd;
        if (own && errno != 0)
            return give_up_directory(dir, name, fd, "cannot look at the directory of the new file", reason);
        // Under the name now: another's directory, or nothing of this run's.
        close(fd);
    }
    set_reason_with_errno(reason, "cannot make a directory for the new file");
    return -1;
}

// A file system without O_TMPFILE says so with one of these.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The new file in directory, made with no name where the file system allows,
// so that nothing is left of it should the run be killed before its link;
// else as passwd.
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

// Names the unnamed file passwd in directory.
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

WriteResult write_password_file(int dir, const struct stat& dir_status, uid_t me, const uint8_t* record, size_t length,
                                const PasswordFileForm& form, Reason& reason) {
    // The signals wait from here on: before the rename they stop the run
    // with nothing left behind, after it they change nothing.
    const sigset_t signals = stop_signals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // The modes are the program's, whatever umask the caller left: under
    // 0700 the directory could not even be entered.
    umask(S_IRWXG | S_IRWXO);

    remove_leftovers(dir, dir_status, me);
    char directory_name[16] = {};
    const int directory = make_private_directory(dir, dir_status.st_dev, me, directory_name, reason);
    if (directory < 0) return WriteResult::not_written;
    bool named = false;
    const int fd = create_new_file(directory, dir_status.st_dev, named, reason);
    bool ok = fd >= 0 && fill_new_file(fd, record, length, form, reason);
    if (ok && !named) ok = named = link_new_file(fd, directory, reason);
    if (fd >= 0 && close(fd) != 0 && ok) {
        set_reason_with_errno(reason, "cannot write it");
        ok = false;
    }
    if (ok && stop_signal_pending()) {
        add_to_reason(reason, "stopped by a signal");
        ok = false;
    }
    if (ok && renameat(directory, PASSWORD_FILE_NAME, dir, PASSWORD_FILE_NAME) != 0) {
        set_reason_with_errno(reason, "cannot put it in place");
        ok = false;
    }
    if (!ok && named) unlinkat(directory, PASSWORD_FILE_NAME, 0);
    // Empty now, whatever happened; should DIR's owner have put another
    // directory under its name, that one goes only if it is empty too. Its
    // lock goes after it: until then no other run takes it for a leftover.
    unlinkat(dir, directory_name, AT_REMOVEDIR);
    close(directory);
    if (!ok) return WriteResult::not_written;
    // The rename is on the disk once DIR is.
    if (fsync(dir) != 0) {
        set_reason_with_errno(reason, "cannot sync DIR");
        return WriteResult::not_synced;
    }
    return WriteResult::written;
}

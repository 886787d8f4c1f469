// SPDX-License-Identifier: MIT
#include "pwrecord-write/run_directory.hpp"

#include <dirent.h>  // DT_DIR, DT_REG
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "pwrecord-write/password_file.hpp"
#include "pwrecord-write/safe_directory.hpp"

namespace {

constexpr int NAME_TRIES = 100;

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

// Gives up the directory just made under name (open as fd, or -1) with the
// reason of what failed: it goes if it is still an empty directory.
int give_up_directory(int dir, const char* name, int fd, const char* what, Reason& reason) {
    set_reason_with_errno(reason, what);
    unlinkat(dir, name, AT_REMOVEDIR);
    if (fd >= 0) close(fd);
    return -1;
}

}  // namespace

void remove_leftovers(int dir, const struct stat& dir_status, uid_t me) {
    // A directory has two links and one for each directory in it: with none in
    // DIR there is no leftover, and no entry to read. (A file system that
    // does not count them, as btrfs, says 1.)
    if (dir_status.st_nlink == 2) return;
    Entries entries;
    entries.fd = dir;
    unsigned char type = DT_UNKNOWN;
    while (const char* name = next_entry(entries, type))
        if ((type == DT_DIR || type == DT_UNKNOWN) && is_run_directory_name(name))
            remove_leftover(dir, name, dir_status.st_dev, me);
}

// A directory of the run's own in DIR, mode 700, that nobody but root and this
// user can enter: the new file is made and named in it, where no one else
// can rename a file of theirs over it, and renamed from it over passwd.
// It is locked at once, as a run that cleans DIR takes only the directories it
// can lock; then checked to be this user's, closed to others, and still
// under its name, which DIR's owner may rename or another run may have
// cleaned away before the lock. A name that fails goes for another.
int make_private_directory(int dir, dev_t dir_device, uid_t me, char (&name)[RUN_DIRECTORY_NAME_SIZE], Reason& reason) {
    for (int i = 0; i < NAME_TRIES; ++i) {
        make_run_directory_name(name);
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

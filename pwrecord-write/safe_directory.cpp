// SPDX-License-Identifier: MIT
#include "pwrecord-write/safe_directory.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr long FUSE_SUPER_MAGIC = 0x65735546;
constexpr int SYMLINKS_MAX = 40;  // as the kernel's own walk allows

// The kernel's struct open_how and the resolve flags of openat2
// (<linux/openat2.h>), which the C libraries' headers do not have.
struct OpenHow {
    uint64_t flags;
    uint64_t mode;
    uint64_t resolve;
};
constexpr uint64_t RESOLVE_NO_XDEV_BIT = 0x01;
constexpr uint64_t RESOLVE_NO_MAGICLINKS_BIT = 0x02;
constexpr uint64_t RESOLVE_NO_SYMLINKS_BIT = 0x04;
constexpr uint64_t RESOLVE_BENEATH_BIT = 0x08;
constexpr uint64_t RESOLVE_IN_DIRECTORY =
    RESOLVE_NO_XDEV_BIT | RESOLVE_NO_MAGICLINKS_BIT | RESOLVE_NO_SYMLINKS_BIT | RESOLVE_BENEATH_BIT;

// The kernel's struct statx (<linux/stat.h>), its layout whole, of which
// a few fields are read.
struct KernelStatx {
    uint32_t mask, block_size;
    uint64_t attributes;
    uint32_t links, uid, gid;
    uint16_t mode, spare0;
    uint64_t inode, size, blocks, attributes_mask;
    uint8_t times[64];
    uint32_t rdev_major, rdev_minor, dev_major, dev_minor;
    uint64_t spare[14];
};
static_assert(sizeof(KernelStatx) == 256, "the kernel's struct statx");
constexpr uint64_t STATX_MOUNT_ROOT_BIT = 0x2000;

bool kernel_lacks_openat2 = false;

// A call that the kernel does not have (ENOSYS), or that the seccomp filter
// of an older container runtime refuses, as it refuses the calls it does not
// know (EPERM).
bool call_not_there(int error) { return error == ENOSYS || error == EPERM; }

// What the kernel holds of name in dir. mount_root: whether it is a mount
// point, where the kernel tells (mount_root_known, since Linux 5.8).
struct NameLook {
    dev_t device;
    ino_t inode;
    mode_t type;
    bool mount_root;
    bool mount_root_known;
};

// Looks at name in dir, not following a symlink, from what the kernel
// holds: statx without a sync and with no field asked for, so that no
// file system is asked, a FUSE daemon included (nor can its mount refuse
// root). A kernel before statx (4.11) can only ask the file system.
bool look_at_name(int dir, const char* name, NameLook& look) {
    KernelStatx status{};
    if (syscall(SYS_statx, dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, 0U, &status) == 0) {
        look = {makedev(status.dev_major, status.dev_minor), static_cast<ino_t>(status.inode),
                static_cast<mode_t>(status.mode & S_IFMT), (status.attributes & STATX_MOUNT_ROOT_BIT) != 0,
                (status.attributes_mask & STATX_MOUNT_ROOT_BIT) != 0};
        return true;
    }
    struct stat old;
    if (!call_not_there(errno) || fstatat(dir, name, &old, AT_SYMLINK_NOFOLLOW) != 0) return false;
    look = {old.st_dev, old.st_ino, static_cast<mode_t>(old.st_mode & S_IFMT), false, false};
    return true;
}

constexpr int directory_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The walk's state: the directory reached, its path with no symlink in it
// (for the messages), and the names still to walk.
struct Walk {
    int fd = -1;
    struct stat status {};  // of fd, once known
    bool status_known = false;
    bool checked = false;  // fd has passed as a directory on the way
    // The last device found on a file system that tells the truth of its
    // owners: below a directory, the same device is the same file system.
    dev_t trusted_device = 0;
    bool has_trusted_device = false;
    char path[PATH_MAX] = "/";
    size_t path_length = 1;
    char names[2 * PATH_MAX] = {};
    size_t next = 0;
    int symlinks = 0;
};

bool is_root_or(uid_t uid, uid_t me) { return uid == 0 || uid == me; }

// Adds "/name" to the path of the messages (cut where it does not fit).
void enter_path(Walk& walk, const char* name, size_t length) {
    if (walk.path_length > 1 && walk.path_length + 1 < sizeof walk.path) walk.path[walk.path_length++] = '/';
    for (size_t i = 0; i < length && walk.path_length + 1 < sizeof walk.path; ++i)
        walk.path[walk.path_length++] = name[i];
    walk.path[walk.path_length] = '\0';
}

void leave_path(Walk& walk) {
    while (walk.path_length > 1 && walk.path[walk.path_length - 1] != '/') --walk.path_length;
    if (walk.path_length > 1) --walk.path_length;
    walk.path[walk.path_length] = '\0';
}

// Whether user me or root runs the FUSE file system of device: its mount's
// user_id in /proc/self/mountinfo, the user whose daemon answers for it.
// Lines: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS] - TYPE SOURCE SUPER".
bool fuse_run_by_root_or(dev_t device, uid_t me, Reason& reason, const char* path) {
    char wanted[64];
    char major_text[24], minor_text[24];
    const char* const major_digits = decimal_text(major(device), major_text);
    const char* const minor_digits = decimal_text(minor(device), minor_text);
    Reason device_name;
    add_to_reason(device_name, " ", major_digits, ":", minor_digits);
    add_to_reason(device_name, " ");
    memcpy(wanted, device_name.text, device_name.length + 1);

    const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_reason_with_errno(reason, "cannot tell who runs the FUSE file system of ", path,
                              ", as /proc/self/mountinfo cannot be read");
        return false;
    }
    char buffer[8192];
    size_t filled = 0;
    bool found = false, skipping = false;
    unsigned long runner = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer + filled, sizeof buffer - 1 - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
        buffer[filled] = '\0';
        char* line = buffer;
        for (char* end; (end = strchr(line, '\n')) != nullptr; line = end + 1) {
            *end = '\0';
            if (skipping) {
                skipping = false;
                continue;
            }
            // The device is the third field; the user in the super options.
            const char* first_space = strchr(line, ' ');
            const char* second_space = first_space != nullptr ? strchr(first_space + 1, ' ') : nullptr;
            if (second_space == nullptr || strncmp(second_space, wanted, strlen(wanted)) != 0) continue;
            // Only the super options say who runs it: the source before
            // them is whatever its mounter chose (fusermount's fsname=).
            const char* const separator = strstr(line, " - ");
            const char* const type_end = separator != nullptr ? strchr(separator + 3, ' ') : nullptr;
            const char* const source_end = type_end != nullptr ? strchr(type_end + 1, ' ') : nullptr;
            if (source_end == nullptr) continue;
            const char* const super_options = source_end + 1;
            const char* option = super_options;
            while ((option = strstr(option, "user_id=")) != nullptr && option != super_options && option[-1] != ',')
                ++option;
            if (option == nullptr) continue;
            unsigned long value = 0;
            const char* digit = option + strlen("user_id=");
            for (; *digit >= '0' && *digit <= '9'; ++digit)
                value = value * 10 + static_cast<unsigned long>(*digit - '0');
            runner = value;
            found = true;
        }
        // A line longer than the buffer cannot be ours to read: skip it.
        const size_t rest = filled - static_cast<size_t>(line - buffer);
        if (rest == sizeof buffer - 1) {
            skipping = true;
            filled = 0;
        } else {
            memmove(buffer, line, rest);
            filled = rest;
        }
    }
    close(fd);
    if (!found) {
        add_to_reason(reason, "cannot tell who runs the FUSE file system of ", path);
        return false;
    }
    if (!is_root_or(static_cast<uid_t>(runner), me)) {
        char runner_text[24];
        add_to_reason(reason, path, " is on a FUSE file system of user ", decimal_text(runner, runner_text),
                      ", which can say anything of who owns its files");
        return false;
    }
    return true;
}

bool on_trusted_file_system(Walk& walk, uid_t me, Reason& reason) {
    if (walk.has_trusted_device && walk.status.st_dev == walk.trusted_device) return true;
    struct statfs file_system;
    if (fstatfs(walk.fd, &file_system) != 0) {
        set_reason_with_errno(reason, "cannot tell the file system of ", walk.path);
        return false;
    }
    if (file_system.f_type == FUSE_SUPER_MAGIC && !fuse_run_by_root_or(walk.status.st_dev, me, reason, walk.path))
        return false;
    walk.trusted_device = walk.status.st_dev;
    walk.has_trusted_device = true;
    return true;
}

// The status of the directory reached, looked at once.
const struct stat* directory_status(Walk& walk, Reason& reason) {
    if (!walk.status_known && fstat(walk.fd, &walk.status) != 0) {
        set_reason_with_errno(reason, "cannot look at ", walk.path);
        return nullptr;
    }
    walk.status_known = true;
    return &walk.status;
}

// A directory that a name is looked up in: root's or me's, and written by
// its owner alone unless sticky.
bool check_directory_on_the_way(Walk& walk, uid_t me, Reason& reason) {
    if (walk.checked) return true;
    const struct stat* const found = directory_status(walk, reason);
    if (found == nullptr) return false;
    const struct stat& status = *found;
    char uid_text[24], me_text[24];
    if (!is_root_or(status.st_uid, me)) {
        add_to_reason(reason, walk.path, " belongs to user ", decimal_text(status.st_uid, uid_text),
                      ": the directories above DIR and the symlinks on the way must belong to root or to user ");
        add_to_reason(reason, decimal_text(me, me_text));
        return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
        add_to_reason(reason, walk.path,
                      " is writable by others than its owner: the directories above DIR must not be");
        return false;
    }
    walk.checked = on_trusted_file_system(walk, me, reason);
    return walk.checked;
}

bool check_dir_itself(Walk& walk, uid_t me, uid_t owner, Reason& reason) {
    const struct stat* const found = directory_status(walk, reason);
    if (found == nullptr) return false;
    const struct stat& status = *found;
    char uid_text[24], me_text[24], owner_text[24];
    if (!is_root_or(status.st_uid, me) && status.st_uid != owner) {
        add_to_reason(reason, walk.path, " belongs to user ", decimal_text(status.st_uid, uid_text),
                      ": DIR must belong to root");
        // OWNER is named only where one was given that is another user.
        if (owner != me && owner != 0) {
            add_to_reason(reason, ", to user ", decimal_text(me, me_text), " or to OWNER (user ");
            add_to_reason(reason, decimal_text(owner, owner_text), ")");
        } else if (me != 0) {
            add_to_reason(reason, " or to user ", decimal_text(me, me_text));
        }
        return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        add_to_reason(reason, walk.path, " is writable by others than its owner: DIR must not be");
        return false;
    }
    return on_trusted_file_system(walk, me, reason);
}

// Makes fd the directory reached; status is its status where the caller has
// it already.
bool move_to(Walk& walk, int fd, const struct stat* status = nullptr) {
    if (fd < 0) return false;
    if (walk.fd >= 0) close(walk.fd);
    walk.fd = fd;
    walk.status_known = status != nullptr;
    if (status != nullptr) walk.status = *status;
    walk.checked = false;
    return true;
}

bool start_at_root(Walk& walk, Reason& reason) {
    if (!move_to(walk, openat(AT_FDCWD, "/", directory_flags))) {
        set_reason_with_errno(reason, "cannot open /");
        return false;
    }
    walk.path[0] = '/';
    walk.path[1] = '\0';
    walk.path_length = 1;
    return true;
}

// Puts text before the names still to walk, with a slash between.
bool prepend_names(Walk& walk, const char* text, size_t length) {
    const size_t rest = strlen(walk.names + walk.next);
    if (length + 1 + rest + 1 > sizeof walk.names) return false;
    memmove(walk.names + length + 1, walk.names + walk.next, rest + 1);
    memcpy(walk.names, text, length);
    walk.names[length] = '/';
    walk.next = 0;
    return true;
}

// Follows the symlink open as link (an O_PATH descriptor of the link
// itself), owned by root or me, from the directory it is in.
bool follow_symlink(Walk& walk, int link, const struct stat& status, const char* name, uid_t me, Reason& reason) {
    Reason link_path;
    add_to_reason(link_path, walk.path, walk.path_length > 1 ? "/" : "", name);
    char uid_text[24], me_text[24];
    if (!is_root_or(status.st_uid, me)) {
        add_to_reason(reason, link_path.text, " belongs to user ", decimal_text(status.st_uid, uid_text),
                      ": the directories above DIR and the symlinks on the way must belong to root or to user ");
        add_to_reason(reason, decimal_text(me, me_text));
        return false;
    }
    if (++walk.symlinks > SYMLINKS_MAX) {
        add_to_reason(reason, "too many symlinks");
        return false;
    }
    char target[PATH_MAX];
    const ssize_t length = readlinkat(link, "", target, sizeof target);
    if (length < 0 || static_cast<size_t>(length) >= sizeof target) {
        if (length >= 0) errno = ENAMETOOLONG;
        set_reason_with_errno(reason, "cannot read the symlink ", link_path.text);
        return false;
    }
    if (!prepend_names(walk, target, static_cast<size_t>(length))) {
        add_to_reason(reason, "the path is too long");
        return false;
    }
    return target[0] != '/' || start_at_root(walk, reason);
}

// Takes the next name off the names still to walk; false when none is left.
bool next_name(Walk& walk, const char*& name, size_t& length) {
    while (walk.names[walk.next] == '/') ++walk.next;
    if (walk.names[walk.next] == '\0') return false;
    name = walk.names + walk.next;
    length = strcspn(name, "/");
    walk.next += length;
    if (walk.names[walk.next] == '/') walk.names[walk.next++] = '\0';
    return true;
}

bool walk_names(Walk& walk, uid_t me, Reason& reason) {
    const char* name = nullptr;
    size_t length = 0;
    while (next_name(walk, name, length)) {
        if (strcmp(name, ".") == 0) continue;
        // Every lookup is in a directory that nobody else can change.
        if (!check_directory_on_the_way(walk, me, reason)) return false;
        if (strcmp(name, "..") == 0) {
            if (!move_to(walk, openat(walk.fd, "..", directory_flags))) {
                set_reason_with_errno(reason, "cannot open the directory above ", walk.path);
                return false;
            }
            leave_path(walk);
            continue;
        }
        const int fd = openat(walk.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0) {
            const int error = errno;
            if (fd >= 0) close(fd);
            if (error == ENOENT) {
                add_to_reason(reason, "no such directory");
            } else {
                Reason entry;
                add_to_reason(entry, walk.path, walk.path_length > 1 ? "/" : "", name);
                errno = error;
                set_reason_with_errno(reason, "cannot open ", entry.text);
            }
            return false;
        }
        if (S_ISLNK(status.st_mode)) {
            // The link's text goes into walk.names, over the name: copy it.
            char link_name[NAME_MAX + 1];
            const size_t copied = length < NAME_MAX ? length : NAME_MAX;
            memcpy(link_name, name, copied);
            link_name[copied] = '\0';
            const bool followed = follow_symlink(walk, fd, status, link_name, me, reason);
            close(fd);
            if (!followed) return false;
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            close(fd);
            add_to_reason(reason, "not a directory");
            return false;
        }
        move_to(walk, fd, &status);
        enter_path(walk, name, length);
    }
    return true;
}

}  // namespace

int open_safe_directory(const char* dir, uid_t me, uid_t owner, struct stat& dir_status, Reason& reason) {
    Walk walk;
    // A relative DIR is walked from / too, through the working directory's
    // path, so that the directories above it are checked as well.
    size_t start = 0;
    if (dir[0] != '/') {
        if (getcwd(walk.names, PATH_MAX) == nullptr || walk.names[0] != '/') {
            set_reason_with_errno(reason, "cannot find the working directory");
            return -1;
        }
        start = strlen(walk.names);
        walk.names[start++] = '/';
    }
    const size_t length = strlen(dir);
    if (start + length + 1 > sizeof walk.names) {
        add_to_reason(reason, "the path is too long");
        return -1;
    }
    memcpy(walk.names + start, dir, length + 1);

    if (!start_at_root(walk, reason)) return -1;
    int readable = -1;
    if (walk_names(walk, me, reason) && check_dir_itself(walk, me, owner, reason)) {
        // Open for reading, DIR itself: for the sync of its entries.
        readable = openat(walk.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (readable < 0) set_reason_with_errno(reason, "cannot open ", walk.path);
        dir_status = walk.status;
    }
    close(walk.fd);
    return readable;
}

int open_in_directory(int dir, const char* name, int flags, mode_t mode, dev_t dir_device) {
    if (!kernel_lacks_openat2) {
        // O_LARGEFILE, which open adds itself on a 32-bit processor.
        OpenHow how{static_cast<uint64_t>(flags | O_LARGEFILE), mode, RESOLVE_IN_DIRECTORY};
        const long fd = syscall(SYS_openat2, dir, name, &how, sizeof how);
        if (fd >= 0 || !call_not_there(errno)) return static_cast<int>(fd);
        kernel_lacks_openat2 = true;
    }
    // A name that the open makes, or none (O_TMPFILE), has nothing mounted on it.
    if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) {
        NameLook look;
        if (look_at_name(dir, name, look)) {
            // A mount point, a bind mount of this file system's too; where
            // the kernel cannot tell, another device. (An overlay of layers
            // on other file systems gives a file the device of its layer.)
            if (look.mount_root_known ? look.mount_root : look.device != dir_device) {
                errno = EXDEV;
                return -1;
            }
        } else if (errno != ENOENT) {
            return -1;
        }
    }
    return openat(dir, name, flags, mode);
}

bool name_leads_to(int dir, const char* name, const struct stat& directory) {
    NameLook look;
    if (!look_at_name(dir, name, look)) {
        if (errno == ENOENT) errno = 0;  // gone: it no longer leads there
        return false;
    }
    errno = 0;
    return look.type == S_IFDIR && !look.mount_root && look.device == directory.st_dev &&
           look.inode == directory.st_ino;
}

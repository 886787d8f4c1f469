// SPDX-License-Identifier: MIT
// fuse_mirror DIRECTORY MOUNT USER [SOURCE]: a FUSE file system over MOUNT that
// mirrors DIRECTORY, mounted as run by USER (a uid: the mount's user_id in
// /proc/self/mountinfo, whose daemon the kernel takes it to be), with the
// mount's source SOURCE (which fusermount lets any user choose). It says
// what DIRECTORY's files say of their owners, root's among them, and serves
// until SIGTERM or the unmount: the rows of tests/pwrecord_write_test.sh
// try pwrecord-write's FUSE check with it. It prints "mounted" once it
// serves. It needs root, for mount(2) with another user's user_id.

#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "test_support/fuse_mount.hpp"

namespace {

int directory = -1;  // DIRECTORY, which every path is relative to

// A path of the file system ("/", "/a/b") as a path relative to DIRECTORY.
const char* inside(const char* path) { return path[1] == '\0' ? "." : path + 1; }

int done(int result) { return result < 0 ? -errno : 0; }

int get_attributes(const char* path, struct stat* status, fuse_file_info* file) {
    if (file != nullptr) return done(fstat(static_cast<int>(file->fh), status));
    return done(fstatat(directory, inside(path), status, AT_SYMLINK_NOFOLLOW));
}

int read_link(const char* path, char* target, size_t size) {
    const ssize_t length = readlinkat(directory, inside(path), target, size - 1);
    if (length < 0) return -errno;
    target[length] = '\0';
    return 0;
}

int read_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    const int fd = openat(directory, inside(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* const entries = fdopendir(fd);
    if (entries == nullptr) {
        const int error = errno;
        close(fd);
        return -error;
    }
    for (const dirent* entry; (entry = readdir(entries)) != nullptr;)
        fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    closedir(entries);
    return 0;
}

int make_directory(const char* path, mode_t mode) { return done(mkdirat(directory, inside(path), mode)); }
int remove_directory(const char* path) { return done(unlinkat(directory, inside(path), AT_REMOVEDIR)); }
int remove_file(const char* path) { return done(unlinkat(directory, inside(path), 0)); }

int rename_entry(const char* from, const char* to, unsigned int flags) {
    if (flags != 0) return -EINVAL;
    return done(renameat(directory, inside(from), directory, inside(to)));
}

int link_entry(const char* from, const char* to) {
    return done(linkat(directory, inside(from), directory, inside(to), 0));
}

int change_mode(const char* path, mode_t mode, fuse_file_info* file) {
    if (file != nullptr) return done(fchmod(static_cast<int>(file->fh), mode));
    return done(fchmodat(directory, inside(path), mode, 0));
}

int change_owner(const char* path, uid_t owner, gid_t group, fuse_file_info* file) {
    if (file != nullptr) return done(fchown(static_cast<int>(file->fh), owner, group));
    return done(fchownat(directory, inside(path), owner, group, AT_SYMLINK_NOFOLLOW));
}

int truncate_file(const char* path, off_t size, fuse_file_info* file) {
    if (file != nullptr) return done(ftruncate(static_cast<int>(file->fh), size));
    const int fd = openat(directory, inside(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int result = done(ftruncate(fd, size));
    close(fd);
    return result;
}

int set_times(const char* path, const timespec times[2], fuse_file_info*) {
    return done(utimensat(directory, inside(path), times, AT_SYMLINK_NOFOLLOW));
}

int create_file(const char* path, mode_t mode, fuse_file_info* file) {
    const int fd = openat(directory, inside(path), file->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    const int fd = openat(directory, inside(path), file->flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int read_bytes(const char*, char* bytes, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t got = pread(static_cast<int>(file->fh), bytes, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int write_bytes(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t put = pwrite(static_cast<int>(file->fh), bytes, size, offset);
    return put < 0 ? -errno : static_cast<int>(put);
}

int release_file(const char*, fuse_file_info* file) { return done(close(static_cast<int>(file->fh))); }

int sync_file(const char*, int, fuse_file_info* file) {
    return file != nullptr ? done(fsync(static_cast<int>(file->fh))) : 0;
}

int sync_directory(const char*, int, fuse_file_info*) { return done(fsync(directory)); }

int file_system_status(const char*, struct statvfs* status) { return done(fstatvfs(directory, status)); }

// No caching, so that every look at a file is the daemon's answer;
// hard_remove, so that a file replaced while open is gone, not hidden.
void* start(fuse_conn_info*, fuse_config* config) {
    config->hard_remove = 1;
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.init = start;
    ops.getattr = get_attributes;
    ops.readlink = read_link;
    ops.readdir = read_directory;
    ops.mkdir = make_directory;
    ops.rmdir = remove_directory;
    ops.unlink = remove_file;
    ops.rename = rename_entry;
    ops.link = link_entry;
    ops.chmod = change_mode;
    ops.chown = change_owner;
    ops.truncate = truncate_file;
    ops.utimens = set_times;
    ops.create = create_file;
    ops.open = open_file;
    ops.read = read_bytes;
    ops.write = write_bytes;
    ops.release = release_file;
    ops.fsync = sync_file;
    ops.fsyncdir = sync_directory;
    ops.statfs = file_system_status;
    return ops;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: fuse_mirror DIRECTORY MOUNT USER [SOURCE]\n");
        return 2;
    }
    const char* const mount_point = argv[2];
    char* end = nullptr;
    errno = 0;
    const unsigned long number = strtoul(argv[3], &end, 10);
    const auto user = static_cast<uid_t>(number);
    if (end == argv[3] || *end != '\0' || errno != 0 || user != number) {
        fprintf(stderr, "fuse_mirror: the user is no uid: %s\n", argv[3]);
        return 2;
    }
    directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        fprintf(stderr, "fuse_mirror: cannot open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    std::string why;
    fuse* const fs =
        mount_fuse_for(mount_point, user, argc == 5 ? argv[4] : "pwrecord-test", operations(), "fuse_mirror", why);
    if (fs == nullptr) {
        fprintf(stderr, "fuse_mirror: %s\n", why.c_str());
        return 1;
    }
    if (fuse_set_signal_handlers(fuse_get_session(fs)) != 0) {
        fprintf(stderr, "fuse_mirror: cannot handle the signals\n");
        umount2(mount_point, MNT_DETACH);
        return 1;
    }
    printf("mounted\n");
    fflush(stdout);
    fuse_loop(fs);
    fuse_remove_signal_handlers(fuse_get_session(fs));
    umount2(mount_point, MNT_DETACH);
    fuse_destroy(fs);
    return 0;
}

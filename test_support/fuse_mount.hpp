// SPDX-License-Identifier: MIT
// A FUSE file system of the test's own (libfuse's high-level API), mounted
// by the test itself: /dev/fuse opened and mount(2) called here, so that the
// mount can carry any user's user_id, whose daemon the kernel then takes it
// to be (only root may give another's); libfuse is handed the descriptor as
// /dev/fd/N (libfuse 3.3 and later). For the programs linked with libfuse3,
// which include <fuse.h> first, under their FUSE_USE_VERSION.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

// Mounts the file system of ops at mount_point for user, the mount's source
// named source (which fusermount lets any user choose), libfuse told that
// program_name serves it. Returns it, for fuse_loop to serve, or null with
// why set and nothing left mounted.
inline fuse* mount_fuse_for(const std::string& mount_point, uid_t user, const char* source, const fuse_operations& ops,
                            const char* program_name, std::string& why) {
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
        return nullptr;
    }
    const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=" + std::to_string(user) +
                                ",group_id=" + std::to_string(user) + ",allow_other";
    if (mount(source, mount_point.c_str(), "fuse.pwrecord-test", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = "cannot mount a FUSE file system at " + mount_point + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    std::string name = program_name;
    char* argv[] = {name.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fuse* const fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    fuse_opt_free_args(&args);
    const std::string descriptor_path = "/dev/fd/" + std::to_string(fd);
    if (fs == nullptr || fuse_mount(fs, descriptor_path.c_str()) != 0) {
        why = "libfuse does not serve the mount's descriptor";
        if (fs != nullptr) fuse_destroy(fs);
        umount2(mount_point.c_str(), MNT_DETACH);
        close(fd);
        return nullptr;
    }
    return fs;  // which closes the descriptor now
}

// SPDX-License-Identifier: MIT
// Opening the directory that the password file goes into so that nobody but
// root, the user running pwrecord-write and the file's owner can change
// what it leads to, while it is in use or after.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "pwrecord-write/reason.hpp"

// Opens DIR by walking it a name at a time from / on descriptors,
// following symlinks here rather than in the kernel. Every directory that a
// name is looked up in must belong to root or to user me, and no one else
// may write it (group or other bits; with an access control list the group
// bits are its mask, which bounds every named entry), unless it is sticky.
// Every symlink on the way must belong to root or me. DIR itself must
// belong to root, me or owner, and only its owner may write it, sticky or
// not. A FUSE file system says itself who owns its files, so one is
// accepted only when root or me runs it. Returns a descriptor of DIR open
// for reading, or -1 with the reason.
// dir_status is DIR's status.
int open_safe_directory(const char* dir, uid_t me, uid_t owner, struct stat& dir_status, Reason& reason);

// Opens name, an entry of DIR or of the run's own directory there, without
// crossing a mount point or following a symlink: openat2 with
// RESOLVE_NO_XDEV where the kernel has it. Without openat2 (ENOSYS, or a
// seccomp filter's EPERM; it is then not asked again) an existing name is
// first looked at as the kernel holds it, never asking the file system
// mounted there, which might not answer. A mount point fails at once with
// EXDEV. mode: for O_CREAT and O_TMPFILE, else 0. dir_device: the device of
// dir, which a kernel before Linux 5.8 tells a mount by.
int open_in_directory(int dir, const char* name, int flags, mode_t mode, dev_t dir_device);

// Whether name in dir still leads to the directory whose status is given:
// the same device and inode, not through a symlink or a mount. false with
// errno 0 when it does not, or with the errno of a look that failed.
bool name_leads_to(int dir, const char* name, const struct stat& directory);

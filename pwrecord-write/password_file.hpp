// SPDX-License-Identifier: MIT
// The password file DIR/passwd, replaced whole or kept, only ever through
// a descriptor of DIR.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "pwrecord-write/reason.hpp"

inline constexpr char PASSWORD_FILE_NAME[] = "passwd";
// The access control list of a file, as its extended attribute.
inline constexpr char ACCESS_ACL[] = "system.posix_acl_access";

// What the file must be: its owner, group and mode. It carries no access
// control list beyond its mode.
struct PasswordFileForm {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// The group a new file in DIR gets: the directory's own if it is setgid,
// else the process's.
gid_t group_of_new_file(const struct stat& dir_status);

enum class WriteResult {
    not_written,  // the old file is as it was, and no temporary file is left
    written,      // the new file is in place and on the disk
    not_synced,   // the new file is in place, but DIR could not be synced
};

// Writes the record into a new file, made in a directory of the run's own in
// dir, in the form given, syncs it, renames it from there over passwd and
// syncs dir; first it removes what killed runs of user me left in dir
// (dir_status: dir's). Modes are the program's, whatever the umask. A
// signal of stop_on_signals that comes meanwhile is held and stops the run
// before the rename, with not_written and the reason. Otherwise the reason
// says what failed.
WriteResult write_password_file(int dir, const struct stat& dir_status, uid_t me, const uint8_t* record, size_t length,
                                const PasswordFileForm& form, Reason& reason);

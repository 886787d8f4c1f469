// SPDX-License-Identifier: MIT
#include "pwrecord-write/password_file.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat
#include <sys/stat.h>
#include <unistd.h>

#include "pwrecord-write/new_file.hpp"
#include "pwrecord-write/run_directory.hpp"
#include "pwrecord-write/stop_signals.hpp"

gid_t group_of_new_file(const struct stat& dir_status) {
    return (dir_status.st_mode & S_ISGID) != 0 ? dir_status.st_gid : getegid();
}

WriteResult write_password_file(int dir, const struct stat& dir_status, uid_t me, const uint8_t* record, size_t length,
                                const PasswordFileForm& form, Reason& reason) {
    // The signals wait from here on: before the rename they stop the run
    // with nothing left behind, after it they change nothing.
    hold_stop_signals();
    // The modes are the program's, whatever umask the caller left: under
    // 0700 the directory could not even be entered.
    umask(S_IRWXG | S_IRWXO);

    remove_leftovers(dir, dir_status, me);
    char directory_name[RUN_DIRECTORY_NAME_SIZE] = {};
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

// SPDX-License-Identifier: MIT
// The password file in place before the run, DIR/passwd: opened without
// being redirected or waited on, and compared with the record, so that a
// run that would change nothing keeps it as it is.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "pwrecord-write/password_file.hpp"
#include "pwrecord-write/reason.hpp"

inline constexpr int NO_OLD_FILE = -2;

// Opens the present DIR/passwd for reading without following a symlink,
// crossing a mount point or waiting on a named pipe or device. Returns its
// descriptor, NO_OLD_FILE when there is none, or -1 with the reason when
// it is anything but a regular file, a mount point or cannot be opened.
// dir_status: DIR's; dir_name is DIR as given, for the reason.
int open_old_password_file(int dir, const struct stat& dir_status, const char* dir_name, Reason& reason);

// Whether the old file holds exactly the record, in the form given.
bool old_file_is(int old_file, const uint8_t* record, size_t length, const PasswordFileForm& form);

// SPDX-License-Identifier: MIT
// The new password file, made in the run's own directory: unnamed where
// the file system allows (O_TMPFILE), so that a killed run leaves nothing
// of it, then given its form, its record and the disk, and named passwd.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "pwrecord-write/password_file.hpp"
#include "pwrecord-write/reason.hpp"

// Makes the new file in directory (device: its), unnamed where it can be
// (named false), else as passwd (named true). Returns its descriptor, or
// -1 with the reason.
int create_new_file(int directory, dev_t device, bool& named, Reason& reason);

// Gives the new file its owner, group and mode and no access control list
// beyond it, writes the record and syncs it.
bool fill_new_file(int fd, const uint8_t* record, size_t length, const PasswordFileForm& form, Reason& reason);

// Names the unnamed file fd passwd in directory.
bool link_new_file(int fd, int directory, Reason& reason);

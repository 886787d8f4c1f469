// SPDX-License-Identifier: MIT
// The run's own directory in DIR, where the new file is made and named
// before it is renamed over passwd, and what killed runs left of theirs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "pwrecord-write/reason.hpp"
#include "pwrecord-write/run_directory_name.hpp"

// Removes what runs of user me that were killed left in dir (dir_status:
// its), and nothing else of it.
void remove_leftovers(int dir, const struct stat& dir_status, uid_t me);

// Makes the run's own directory in dir, locked, under name. Returns its
// descriptor, or -1 with the reason.
int make_private_directory(int dir, dev_t dir_device, uid_t me, char (&name)[RUN_DIRECTORY_NAME_SIZE], Reason& reason);

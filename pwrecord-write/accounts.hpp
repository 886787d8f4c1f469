// SPDX-License-Identifier: MIT
// The owner and group that pwrecord-write gives the password file, from
// the names or numbers on its command line.
#pragma once

#include <sys/types.h>

#include "pwrecord-write/reason.hpp"

// An OWNER: "user", "user:group", "uid" or "uid:gid". A name is looked up
// in the accounts the C library reads; a number is an id as it is, with no
// lookup, so it works where no account names it (a container, say).
// has_group is false for a user alone, whose file keeps the group it is
// made with. Returns false, with the reason, for an unknown name or an
// OWNER of another form.
bool parse_owner(const char* owner, uid_t& uid, gid_t& gid, bool& has_group, Reason& reason);

// A GROUP, as a name or a number, the same way.
bool parse_group(const char* group, gid_t& gid, Reason& reason);

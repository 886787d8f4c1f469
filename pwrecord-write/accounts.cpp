// SPDX-License-Identifier: MIT
#include "pwrecord-write/accounts.hpp"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

namespace {

#ifdef __GLIBC__
// glibc looks names up through NSS, which loads modules that a static
// program cannot load (it crashes on a name the files lack): on glibc the
// account files are read as they are, with no NSS.
const passwd* find_user(const char* name) {
    FILE* const file = fopen("/etc/passwd", "re");
    if (file == nullptr) return nullptr;
    const passwd* found;
    while ((found = fgetpwent(file)) != nullptr && strcmp(found->pw_name, name) != 0) {}
    const int error = errno;
    fclose(file);
    errno = error;
    return found;
}

const struct group* find_group(const char* name) {
    FILE* const file = fopen("/etc/group", "re");
    if (file == nullptr) return nullptr;
    const struct group* found;
    while ((found = fgetgrent(file)) != nullptr && strcmp(found->gr_name, name) != 0) {}
    const int error = errno;
    fclose(file);
    errno = error;
    return found;
}
#else
// musl reads the files, then asks nscd for a name they lack.
const passwd* find_user(const char* name) { return getpwnam(name); }
const struct group* find_group(const char* name) { return getgrnam(name); }
#endif

// An id of 0 to 2^32 - 2 in decimal digits alone; -1 is "no change" to
// chown, so not an id.
bool parse_id(const char* text, unsigned long& id) {
    if (*text == '\0') return false;
    unsigned long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*c - '0');
        if (value >= 0xffffffffUL) return false;
    }
    id = value;
    return true;
}

// After a lookup found nothing: whether it failed (a file that could not
// be read, no memory) rather than found no such name, which leaves errno
// 0 or, in some C libraries, sets one of these.
bool lookup_failed() { return errno != 0 && errno != ENOENT && errno != ESRCH && errno != EBADF && errno != EPERM; }

bool parse_user(const char* user, uid_t& uid, Reason& reason) {
    unsigned long id = 0;
    if (parse_id(user, id)) {
        uid = static_cast<uid_t>(id);
        return true;
    }
    errno = 0;
    const passwd* const account = *user != '\0' ? find_user(user) : nullptr;
    if (account == nullptr) {
        if (lookup_failed())
            set_reason_with_errno(reason, "cannot look up user ", user);
        else
            add_to_reason(reason, "no user ", *user != '\0' ? user : "(empty)");
        return false;
    }
    uid = account->pw_uid;
    return true;
}

}  // namespace

bool parse_group(const char* group, gid_t& gid, Reason& reason) {
    unsigned long id = 0;
    if (parse_id(group, id)) {
        gid = static_cast<gid_t>(id);
        return true;
    }
    errno = 0;
    const struct group* const entry = *group != '\0' ? find_group(group) : nullptr;
    if (entry == nullptr) {
        if (lookup_failed())
            set_reason_with_errno(reason, "cannot look up group ", group);
        else
            add_to_reason(reason, "no group ", *group != '\0' ? group : "(empty)");
        return false;
    }
    gid = entry->gr_gid;
    return true;
}

bool parse_owner(const char* owner, uid_t& uid, gid_t& gid, bool& has_group, Reason& reason) {
    const char* const colon = strchr(owner, ':');
    has_group = colon != nullptr;
    if (colon == nullptr) return parse_user(owner, uid, reason);
    char user[256];
    const size_t user_length = static_cast<size_t>(colon - owner);
    if (user_length >= sizeof user) {
        add_to_reason(reason, "the user name of OWNER is too long");
        return false;
    }
    memcpy(user, owner, user_length);
    user[user_length] = '\0';
    return parse_user(user, uid, reason) && parse_group(colon + 1, gid, reason);
}

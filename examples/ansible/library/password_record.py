# SPDX-License-Identifier: MIT
# The module of password-file-from-record.yml, found by Ansible in the
# directory library/ beside the playbook. It writes DIR/passwd from a record
# of 8 bytes given in base64 by the rules of pwrecord-write, which
# pwrecord-write(8) gives under SECURITY, and its tests are
# pwrecord-write's own (tests/pwrecord_write_test.sh runs its rows against
# both). Options: dir (DIR), owner (OWNER), or group (-g GROUP: mode 640);
# in check mode it writes nothing and reports a change where it would
# write, as -n does.
#
# It walks DIR a name at a time from / on descriptors, follows symlinks
# itself, and refuses a directory above DIR or a symlink on the way that is
# not root's or the running user's, a directory above DIR that group or
# others may write (the group bits are an access control list's mask)
# unless sticky, a DIR that is not root's, the user's or OWNER's or that
# anyone but its owner may write, a FUSE file system that neither root nor
# the user runs, and a DIR/passwd that is no regular file or a mount
# point. No name in DIR is looked up across a mount point (openat2 with
# RESOLVE_NO_XDEV, called through ctypes). The new file is made in a
# directory of the run's own, DIR/passwd.XXXXXX, mode 700 and locked (flock)
# while in use; it loses any access control list that DIR's default one
# gives it, gets its owner, group and mode through its descriptor, is
# written, synced, renamed over DIR/passwd, and DIR synced. Before that,
# the directories that killed runs left, unlocked, are removed. A file that
# already holds the record with that owner, group and mode and no access
# control list is kept. Where Python cannot do what pwrecord-write does,
# it refuses.
import base64
import binascii
import ctypes
import errno
import fcntl
import grp
import os
import pwd
import re
import secrets
import stat
import sys
import sysconfig

from ansible.module_utils.basic import AnsibleModule

ACL_XATTR = "system.posix_acl_access"
FUSE_SUPER_MAGIC = 0x65735546
SYMLINKS_MAX = 40  # as the kernel's own walk allows
NAME_TRIES = 100
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
# The run's own directory, and those that killed runs left.
RUN_DIRECTORY = re.compile(r"passwd\.[A-Za-z0-9_-]{6}")
RESOLVE_NO_XDEV = 0x01
AT_EMPTY_PATH = 0x1000

KEPT, WOULD_CHANGE, WRITTEN = "kept", "would change", "written"


class Refused(Exception):
    """Nothing written, for the reason given."""


class NotSynced(Exception):
    """The new file is in place, but DIR could not be synced."""


def with_errno(text, error):
    return "%s: %s" % (text, os.strerror(error.errno))


libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long


def libc_error(what):
    code = ctypes.get_errno()
    return OSError(code, os.strerror(code), what)


class OpenHow(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint64), ("mode", ctypes.c_uint64), ("resolve", ctypes.c_uint64)]


def openat2_number():
    """openat2's system call number here, or None where it is not known."""
    machine = os.uname().machine
    abi = getattr(sys.implementation, "_multiarch", None) or sysconfig.get_config_var("MULTIARCH") or ""
    wide = ctypes.sizeof(ctypes.c_void_p) == 8
    # 437 in the table that the processors share since Linux 5.1; MIPS
    # offsets it by ABI, x32 marks it.
    if machine.startswith("mips"):
        return 5437 if wide else 6437 if "abin32" in abi else 4437
    if machine == "x86_64" and not wide:
        return 0x40000000 + 437 if "x32" in abi else 437
    if machine.startswith(("alpha", "ia64")):
        return None
    return 437


OPENAT2 = openat2_number()


def open_inside(dir_fd, name, flags, mode=0):
    """openat2 of a name in DIR that crosses no mount point (EXDEV)."""
    if OPENAT2 is None:
        raise Refused("cannot look up a name in DIR without crossing a mount point: no openat2 known on %s"
                      % os.uname().machine)
    how = OpenHow(flags | os.O_CLOEXEC, mode, RESOLVE_NO_XDEV)
    fd = libc.syscall(ctypes.c_long(OPENAT2), ctypes.c_long(dir_fd), ctypes.c_char_p(os.fsencode(name)),
                      ctypes.byref(how), ctypes.c_size_t(ctypes.sizeof(how)))
    if fd < 0:
        error = libc_error(name)
        if error.errno == errno.ENOSYS:
            raise Refused(with_errno("cannot look up a name in DIR without crossing a mount point: openat2", error))
        raise error
    return fd


def entry_status(dir_fd, name):
    """The status of the entry name in DIR itself, not followed."""
    fd = open_inside(dir_fd, name, os.O_PATH | os.O_NOFOLLOW)
    try:
        return os.fstat(fd)
    finally:
        os.close(fd)


def file_system_type(fd):
    buffer = ctypes.create_string_buffer(256)
    if libc.fstatfs(fd, buffer) != 0:
        raise libc_error("fstatfs")
    # f_type, the first field: a long but on s390, where it is an int.
    if os.uname().machine.startswith("s390"):
        return ctypes.c_uint.from_buffer(buffer).value
    return ctypes.c_ulong.from_buffer(buffer).value


def read_symlink(fd):
    """The text of the symlink open as fd (O_PATH)."""
    buffer = ctypes.create_string_buffer(4096)
    length = libc.readlinkat(fd, b"", buffer, len(buffer))
    if length < 0:
        raise libc_error("readlinkat")
    if length >= len(buffer):
        raise OSError(errno.ENAMETOOLONG, os.strerror(errno.ENAMETOOLONG))
    return os.fsdecode(buffer.raw[:length])


def fuse_runner(device, path):
    """The user whose daemon answers for the FUSE file system of device:
    the user_id among its mount's super options in /proc/self/mountinfo
    ("ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS] - TYPE SOURCE SUPER")."""
    wanted = "%d:%d" % (os.major(device), os.minor(device))
    try:
        with open("/proc/self/mountinfo", "rb") as f:
            lines = f.read().decode(errors="replace").split("\n")
    except OSError as e:
        raise Refused(with_errno("cannot tell who runs the FUSE file system of %s, as /proc/self/mountinfo "
                                 "cannot be read" % path, e))
    runner = None
    for line in lines:
        fields = line.split(" ")
        if len(fields) < 3 or fields[2] != wanted:
            continue
        # Spaces in SOURCE are escaped: the super options are the third
        # field after the separator, whatever SOURCE holds.
        _, separator, rest = line.partition(" - ")
        rest = rest.split(" ")
        if not separator or len(rest) < 3:
            continue
        for option in rest[2].split(","):
            if re.fullmatch(r"user_id=[0-9]+", option):
                runner = int(option[len("user_id="):])
    if runner is None:
        raise Refused("cannot tell who runs the FUSE file system of %s" % path)
    return runner


class Walk:
    """The directory reached, its path with no symlink in it (for the
    messages), and the names still to walk."""

    def __init__(self, names):
        self.fd = -1
        self.status = None
        self.checked = False  # passed as a directory on the way
        # The last device found on a file system that tells the truth of
        # its owners: below a directory, the same device is the same one.
        self.trusted_device = None
        self.path = "/"
        self.names = names
        self.symlinks = 0

    def move_to(self, fd, status=None):
        if self.fd >= 0:
            os.close(self.fd)
        self.fd = fd
        self.status = status
        self.checked = False

    def start_at_root(self):
        try:
            fd = os.open("/", os.O_PATH | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError as e:
            raise Refused(with_errno("cannot open /", e))
        self.move_to(fd)
        self.path = "/"

    def entry(self, name):
        return self.path + ("/" if self.path != "/" else "") + name

    def directory_status(self):
        if self.status is None:
            try:
                self.status = os.fstat(self.fd)
            except OSError as e:
                raise Refused(with_errno("cannot look at %s" % self.path, e))
        return self.status


def check_trusted_file_system(walk, me):
    status = walk.directory_status()
    if walk.trusted_device == status.st_dev:
        return
    try:
        kind = file_system_type(walk.fd)
    except OSError as e:
        raise Refused(with_errno("cannot tell the file system of %s" % walk.path, e))
    if kind == FUSE_SUPER_MAGIC:
        runner = fuse_runner(status.st_dev, walk.path)
        if runner not in (0, me):
            raise Refused("%s is on a FUSE file system of user %d, which can say anything of who owns its files"
                          % (walk.path, runner))
    walk.trusted_device = status.st_dev


def check_directory_on_the_way(walk, me):
    """A directory that a name is looked up in: root's or me's, and written
    by its owner alone unless sticky."""
    if walk.checked:
        return
    status = walk.directory_status()
    if status.st_uid not in (0, me):
        raise Refused("%s belongs to user %d: the directories above DIR and the symlinks on the way must belong to "
                      "root or to user %d" % (walk.path, status.st_uid, me))
    if status.st_mode & (stat.S_IWGRP | stat.S_IWOTH) and not status.st_mode & stat.S_ISVTX:
        raise Refused("%s is writable by others than its owner: the directories above DIR must not be" % walk.path)
    check_trusted_file_system(walk, me)
    walk.checked = True


def check_dir_itself(walk, me, owner):
    status = walk.directory_status()
    if status.st_uid not in (0, me, owner):
        # OWNER is named only where one was given that is another user.
        if owner not in (0, me):
            allowed = ", to user %d or to OWNER (user %d)" % (me, owner)
        else:
            allowed = " or to user %d" % me if me != 0 else ""
        raise Refused("%s belongs to user %d: DIR must belong to root%s" % (walk.path, status.st_uid, allowed))
    if status.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        raise Refused("%s is writable by others than its owner: DIR must not be" % walk.path)
    check_trusted_file_system(walk, me)


def follow_symlink(walk, link, status, name, me):
    link_path = walk.entry(name)
    if status.st_uid not in (0, me):
        raise Refused("%s belongs to user %d: the directories above DIR and the symlinks on the way must belong to "
                      "root or to user %d" % (link_path, status.st_uid, me))
    walk.symlinks += 1
    if walk.symlinks > SYMLINKS_MAX:
        raise Refused("too many symlinks")
    try:
        target = read_symlink(link)
    except OSError as e:
        raise Refused(with_errno("cannot read the symlink %s" % link_path, e))
    walk.names[:0] = target.split("/")
    if target.startswith("/"):
        walk.start_at_root()


def walk_names(walk, me):
    while walk.names:
        name = walk.names.pop(0)
        if name in ("", "."):
            continue
        # Every lookup is in a directory that nobody else can change.
        check_directory_on_the_way(walk, me)
        if name == "..":
            try:
                fd = os.open("..", os.O_PATH | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=walk.fd)
            except OSError as e:
                raise Refused(with_errno("cannot open the directory above %s" % walk.path, e))
            walk.move_to(fd)
            walk.path = os.path.dirname(walk.path)
            continue
        try:
            fd = os.open(name, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=walk.fd)
        except FileNotFoundError:
            raise Refused("no such directory")
        except OSError as e:
            raise Refused(with_errno("cannot open %s" % walk.entry(name), e))
        try:
            status = os.fstat(fd)
        except OSError as e:
            os.close(fd)
            raise Refused(with_errno("cannot open %s" % walk.entry(name), e))
        if stat.S_ISLNK(status.st_mode):
            try:
                follow_symlink(walk, fd, status, name, me)
            finally:
                os.close(fd)
            continue
        if not stat.S_ISDIR(status.st_mode):
            os.close(fd)
            raise Refused("not a directory")
        walk.move_to(fd, status)
        walk.path = walk.entry(name)


def open_safe_directory(path, me, owner):
    """DIR's descriptor, open for reading, and its status."""
    # A relative DIR is walked from / too, through the working directory.
    names = path
    if not path.startswith("/"):
        try:
            names = os.getcwd() + "/" + path
        except OSError as e:
            raise Refused(with_errno("cannot find the working directory", e))
    walk = Walk(names.split("/"))
    try:
        walk.start_at_root()
        walk_names(walk, me)
        check_dir_itself(walk, me, owner)
        try:
            readable = os.open(".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC, dir_fd=walk.fd)
        except OSError as e:
            raise Refused(with_errno("cannot open %s" % walk.path, e))
        return readable, walk.status
    finally:
        if walk.fd >= 0:
            os.close(walk.fd)


def parse_id(text):
    """An id in decimal digits alone, below 2^32 - 1 (-1 is chown's "no
    change"), or None."""
    if re.fullmatch(r"[0-9]+", text) and int(text) < 0xFFFFFFFF:
        return int(text)
    return None


def user_id(user):
    uid = parse_id(user)
    if uid is not None:
        return uid
    try:
        if user:
            return pwd.getpwnam(user).pw_uid
    except KeyError:
        pass
    raise Refused("no user %s" % (user or "(empty)"))


def group_id(group):
    gid = parse_id(group)
    if gid is not None:
        return gid
    try:
        if group:
            return grp.getgrnam(group).gr_gid
    except KeyError:
        pass
    raise Refused("no group %s" % (group or "(empty)"))


def open_old_password_file(dir_fd, dir_name):
    """DIR/passwd open for reading, never followed nor waited on, or None."""
    try:
        fd = open_inside(dir_fd, "passwd", os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
    except FileNotFoundError:
        return None
    except OSError as e:
        # ELOOP: a symlink; ENXIO: a socket.
        if e.errno in (errno.ELOOP, errno.ENXIO):
            raise Refused("%s/passwd is not a regular file" % dir_name)
        if e.errno == errno.EXDEV:
            raise Refused("%s/passwd is a mount point" % dir_name)
        raise Refused(with_errno("cannot open %s/passwd" % dir_name, e))
    try:
        status = os.fstat(fd)
    except OSError as e:
        os.close(fd)
        raise Refused(with_errno("cannot look at %s/passwd" % dir_name, e))
    if not stat.S_ISREG(status.st_mode):
        os.close(fd)
        raise Refused("%s/passwd is not a regular file" % dir_name)
    return fd


def has_acl(fd):
    try:
        os.getxattr(fd, ACL_XATTR)
    except OSError as e:
        return e.errno not in (errno.ENODATA, errno.EOPNOTSUPP)
    return True


def old_file_is(fd, record, uid, gid, mode):
    try:
        status = os.fstat(fd)
        if (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) != (uid, gid, mode):
            return False
        if status.st_size != len(record) or has_acl(fd):
            return False
        # One more byte than the record, should the file have grown.
        return os.pread(fd, len(record) + 1, 0) == record
    except OSError:
        return False


def remove_leftovers(dir_fd, me):
    """Removes the directories of runs that were killed: each of the running
    user's passwd.XXXXXX, closed to others and holding nothing but a run's
    new file, that can be locked (a run still going holds its own lock)."""
    try:
        listing = os.open(".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC, dir_fd=dir_fd)
        try:
            names = os.listdir(listing)
        finally:
            os.close(listing)
    except OSError as e:
        raise Refused(with_errno("cannot look for the directories of killed runs in DIR", e))
    for name in names:
        if not RUN_DIRECTORY.fullmatch(name):
            continue
        try:
            fd = open_inside(dir_fd, name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        except OSError:
            continue  # not a directory, gone, or a mount point
        try:
            status = os.fstat(fd)
            if status.st_uid != me or status.st_mode & 0o077:
                continue
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            found = entry_status(dir_fd, name)
            if (found.st_dev, found.st_ino) != (status.st_dev, status.st_ino):
                continue
            # What a run leaves there and nothing else: nothing, or its
            # new file.
            entries = os.listdir(fd)
            if any(entry != "passwd" for entry in entries):
                continue
            if entries:
                if not stat.S_ISREG(os.stat("passwd", dir_fd=fd, follow_symlinks=False).st_mode):
                    continue
                os.unlink("passwd", dir_fd=fd)
            os.rmdir(name, dir_fd=dir_fd)
        except OSError:
            pass  # left for a later run
        finally:
            os.close(fd)


def make_run_directory(dir_fd, me):
    """The run's own directory in DIR, passwd.XXXXXX, mode 700, locked: its
    name and descriptor. Nobody but root and this user can enter it, so
    that no one can rename a file of theirs over the new file there."""
    error = OSError(errno.EEXIST, os.strerror(errno.EEXIST))
    for _ in range(NAME_TRIES):
        name = "passwd." + "".join(secrets.choice(LETTERS) for _ in range(6))
        umask = os.umask(0o077)
        try:
            os.mkdir(name, 0o700, dir_fd=dir_fd)
        except FileExistsError as e:
            error = e
            continue
        except OSError as e:
            raise Refused(with_errno("cannot make a directory for the new file", e))
        finally:
            os.umask(umask)
        # DIR's owner may rename or replace what the name leads to: the
        # directory is locked at once, then checked to be this run's own.
        try:
            fd = open_inside(dir_fd, name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        except OSError as e:
            if e.errno in (errno.ENOENT, errno.ELOOP, errno.ENOTDIR, errno.EXDEV):
                continue
            raise Refused(with_errno("cannot open the directory of the new file", e))
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            continue
        except OSError as e:
            os.close(fd)
            raise Refused(with_errno("cannot lock the directory of the new file", e))
        try:
            status = os.fstat(fd)
            found = entry_status(dir_fd, name)
        except OSError as e:
            os.close(fd)
            if e.errno in (errno.ENOENT, errno.EXDEV):
                continue
            raise Refused(with_errno("cannot look at the directory of the new file", e))
        if (status.st_uid == me and not status.st_mode & 0o077
                and (found.st_dev, found.st_ino) == (status.st_dev, status.st_ino)):
            return name, fd
        os.close(fd)
    raise Refused(with_errno("cannot make a directory for the new file", error))


def link_new_file(fd, directory):
    """Names the unnamed file passwd in directory."""
    # AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH, which root has; the path in
    # /proc does the same for anyone else.
    if libc.linkat(fd, b"", directory, b"passwd", AT_EMPTY_PATH) == 0:
        return
    error = libc_error("linkat")
    if error.errno in (errno.ENOENT, errno.EPERM):
        try:
            os.link("/proc/self/fd/%d" % fd, "passwd", dst_dir_fd=directory, follow_symlinks=True)
            return
        except OSError as e:
            error = e
    raise Refused(with_errno("cannot name the new file", error))


def fill_new_file(fd, record, uid, gid, mode):
    # A default access control list of DIR gives a new file entries of its
    # own, which its mode would not show; none may read the record.
    try:
        os.removexattr(fd, ACL_XATTR)
    except OSError as e:
        if e.errno not in (errno.ENODATA, errno.EOPNOTSUPP):
            raise Refused(with_errno("cannot remove the access control list that DIR gives it", e))
    try:
        os.fchown(fd, uid, gid)
    except OSError as e:
        raise Refused(with_errno("cannot give it to its owner and group", e))
    # After the chown, which may clear mode bits.
    try:
        os.fchmod(fd, mode)
    except OSError as e:
        raise Refused(with_errno("cannot set its mode", e))
    try:
        written = 0
        while written < len(record):
            written += os.write(fd, record[written:])
    except OSError as e:
        raise Refused(with_errno("cannot write it", e))
    try:
        os.fsync(fd)
    except OSError as e:
        raise Refused(with_errno("cannot sync it", e))


def write_password_file(dir_fd, record, uid, gid, mode, me):
    remove_leftovers(dir_fd, me)
    name, directory = make_run_directory(dir_fd, me)
    named = False
    try:
        # With no name where the file system allows, so that nothing is
        # left of it should the run be killed before its link.
        try:
            try:
                fd = open_inside(directory, ".", os.O_TMPFILE | os.O_WRONLY, 0o600)
            except OSError as e:
                if e.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
                    raise
                fd = open_inside(directory, "passwd", os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
                named = True
        except OSError as e:
            raise Refused(with_errno("cannot make the new file", e))
        try:
            fill_new_file(fd, record, uid, gid, mode)
            if not named:
                link_new_file(fd, directory)
                named = True
        finally:
            try:
                os.close(fd)
            except OSError as e:
                raise Refused(with_errno("cannot write it", e))
        try:
            os.rename("passwd", "passwd", src_dir_fd=directory, dst_dir_fd=dir_fd)
        except OSError as e:
            raise Refused(with_errno("cannot put it in place", e))
        named = False
    finally:
        if named:
            try:
                os.unlink("passwd", dir_fd=directory)
            except OSError:
                pass
        # Empty now, whatever happened; should DIR's owner have put another
        # directory under its name, that one goes only if it is empty too. The
        # lock is held until then.
        try:
            os.rmdir(name, dir_fd=dir_fd)
        except OSError:
            pass
        try:
            os.close(directory)
        except OSError:
            pass
    # The rename is on the disk once DIR is.
    try:
        os.fsync(dir_fd)
    except OSError as e:
        raise NotSynced(with_errno("cannot sync DIR", e))


def password_file(path, record, owner=None, group=None, check=False):
    """What pwrecord-write [-g GROUP] [-n] DIR [OWNER] does with the
    record: KEPT, WOULD_CHANGE (check) or WRITTEN; raises Refused, or
    NotSynced once the file is in place."""
    if owner is not None and group is not None:
        raise ValueError("both a group and an owner")
    me = os.geteuid()
    uid, gid, mode = me, None, 0o600
    if owner is not None:
        user, colon, owner_group = owner.partition(":")
        uid = user_id(user)
        if colon:
            gid = group_id(owner_group)
    if group is not None:
        gid, mode = group_id(group), 0o640
    dir_fd, dir_status = open_safe_directory(path, me, uid)
    try:
        if gid is None:
            gid = dir_status.st_gid if dir_status.st_mode & stat.S_ISGID else os.getegid()
        old = open_old_password_file(dir_fd, path)
        if old is not None:
            try:
                same = old_file_is(old, record, uid, gid, mode)
            finally:
                os.close(old)
            if same:
                return KEPT
        if check:
            return WOULD_CHANGE
        write_password_file(dir_fd, record, uid, gid, mode, me)
        return WRITTEN
    finally:
        os.close(dir_fd)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            dir=dict(type="str", required=True),
            owner=dict(type="str"),
            group=dict(type="str"),
            record_b64=dict(type="str", required=True, no_log=True),
        ),
        mutually_exclusive=[("owner", "group")],
        supports_check_mode=True,
    )
    path = module.params["dir"]
    try:
        try:
            record = base64.b64decode(module.params["record_b64"], validate=True)
        except (binascii.Error, ValueError):
            raise Refused("record_b64 is not base64")
        if len(record) != 8:
            raise Refused("record_b64 is not the base64 of an 8-byte record")
        done = password_file(path, record, module.params["owner"], module.params["group"], module.check_mode)
    except Refused as e:
        module.fail_json(msg="%s: %s; no password file written" % (path, e))
    except NotSynced as e:
        module.fail_json(msg="%s: %s; the password file was written" % (path, e), changed=True)
    except OSError as e:
        module.fail_json(msg="%s: %s; no password file written" % (path, e.strerror or e))
    module.exit_json(changed=done != KEPT)


if __name__ == "__main__":
    main()

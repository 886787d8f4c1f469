# SPDX-License-Identifier: MIT
# The module of password-file-from-record.yml, found by Ansible in the
# folder library/ beside the playbook. It writes DIR/passwd from a record
# of 8 bytes given in base64, as pwrecord-write writes it from a password:
# it walks DIR a name at a time from /, and refuses a folder above DIR or
# a symlink on the way that belongs to another user than root or the one
# running the module, a folder above DIR that others may write (unless it
# is sticky), a DIR that belongs to another user than those or OWNER or
# that others may write, and a DIR/passwd that is no regular file. The
# file is made in DIR, mode 600, owner and group set, written, synced and
# renamed over DIR/passwd. A file that already holds the record with that
# owner, group and mode, and no access control list, is kept; in check
# mode nothing is written and a change reported where it would write.
import base64
import binascii
import grp
import os
import pwd
import secrets
import stat

from ansible.module_utils.basic import AnsibleModule

ACL_XATTR = "system.posix_acl_access"


class Refused(Exception):
    pass


def has_acl(fd):
    try:
        os.getxattr(fd, ACL_XATTR)
    except OSError:
        return False
    return True


def open_dir(path, owner_uid):
    """DIR's descriptor, walked a name at a time from /."""
    if not path.startswith("/"):
        raise Refused("not an absolute path")
    me = os.getuid()
    names = [n for n in path.split("/") if n not in ("", ".")]
    fds = [os.open("/", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)]
    links = 0
    try:
        while True:
            st = os.fstat(fds[-1])
            last = not names
            if last:
                if st.st_uid not in (0, me, owner_uid):
                    raise Refused("it belongs to another user")
                if st.st_mode & 0o022:
                    raise Refused("others than its owner may write it")
                return fds.pop()
            if st.st_uid not in (0, me):
                raise Refused("a folder above it belongs to another user")
            if st.st_mode & 0o022 and not st.st_mode & stat.S_ISVTX:
                raise Refused("others may write a folder above it")
            name = names.pop(0)
            if name == "..":
                if len(fds) > 1:
                    os.close(fds.pop())
                continue
            lst = os.stat(name, dir_fd=fds[-1], follow_symlinks=False)
            if stat.S_ISLNK(lst.st_mode):
                links += 1
                if links > 40:
                    raise Refused("too many symlinks on the way to it")
                if lst.st_uid not in (0, me):
                    raise Refused("a symlink on the way to it belongs to another user")
                target = os.readlink(name, dir_fd=fds[-1])
                if target.startswith("/"):
                    while len(fds) > 1:
                        os.close(fds.pop())
                names[:0] = [n for n in target.split("/") if n not in ("", ".")]
                continue
            fds.append(os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fds[-1]))
    finally:
        for fd in fds:
            os.close(fd)


def user_id(user):
    if user.isdigit():
        return int(user)
    try:
        return pwd.getpwnam(user).pw_uid
    except KeyError:
        raise Refused("no user %s" % user)


def group_id(group, dir_fd):
    if not group:
        st = os.fstat(dir_fd)
        return st.st_gid if st.st_mode & stat.S_ISGID else os.getgid()
    if group.isdigit():
        return int(group)
    try:
        return grp.getgrnam(group).gr_gid
    except KeyError:
        raise Refused("no group %s" % group)


def kept(dir_fd, record, uid, gid):
    """Whether DIR/passwd already is what would be written."""
    try:
        st = os.stat("passwd", dir_fd=dir_fd, follow_symlinks=False)
    except FileNotFoundError:
        return False
    if not stat.S_ISREG(st.st_mode):
        raise Refused("passwd in it is not a regular file")
    fd = os.open("passwd", os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=dir_fd)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise Refused("passwd in it is not a regular file")
        return (os.read(fd, len(record) + 1) == record and (st.st_uid, st.st_gid) == (uid, gid)
                and stat.S_IMODE(st.st_mode) == 0o600 and not has_acl(fd))
    finally:
        os.close(fd)


def write(dir_fd, record, uid, gid):
    name = ".passwd." + secrets.token_hex(8)
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600, dir_fd=dir_fd)
    try:
        try:
            os.fchown(fd, uid, gid)
            os.fchmod(fd, 0o600)
            if os.write(fd, record) != len(record):
                raise OSError("short write")
            os.fsync(fd)
        finally:
            os.close(fd)
        os.rename(name, "passwd", src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        os.unlink(name, dir_fd=dir_fd)
        raise


def main():
    module = AnsibleModule(
        argument_spec=dict(
            dir=dict(type="path", required=True),
            owner=dict(type="str", required=True),
            record_b64=dict(type="str", required=True, no_log=True),
        ),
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
        user, _, group = module.params["owner"].partition(":")
        uid = user_id(user)
        dir_fd = open_dir(path, uid)
        try:
            gid = group_id(group, dir_fd)
            if kept(dir_fd, record, uid, gid):
                module.exit_json(changed=False)
            if module.check_mode:
                module.exit_json(changed=True)
            write(dir_fd, record, uid, gid)
            try:
                os.fsync(dir_fd)
            except OSError as e:
                module.fail_json(msg="%s: %s; the password file was written" % (path, e.strerror), changed=True)
        finally:
            os.close(dir_fd)
    except Refused as e:
        module.fail_json(msg="%s: %s; no password file written" % (path, e))
    except OSError as e:
        module.fail_json(msg="%s: %s; no password file written" % (path, e.strerror or e))
    module.exit_json(changed=True)


if __name__ == "__main__":
    main()

# SPDX-License-Identifier: MIT
# The pod of examples/kubernetes, mimicked: its own checks, then its init
# containers and the service's container run as kubernetes_test.sh says.
#   kubernetes_pod.py POD_FILE SCRATCH ROOT_MODE SECRET PWRECORD PWRECORD_WRITE BUSYBOX
# SECRET is the Secret's file with the escapes of a Python string.
import os, shlex, shutil, stat, subprocess, sys, yaml
pod_file, scratch, root_mode, secret, pwrecord, pwrecord_write, busybox = sys.argv[1:8]
pod = yaml.safe_load(open(pod_file))["spec"]
volumes = {v["name"]: v for v in pod["volumes"]}
containers = pod["initContainers"] + pod["containers"]
(app,) = pod["containers"]
app_mounts = {m["name"]: m for m in app["volumeMounts"]}
(records,) = [n for n, v in volumes.items() if "emptyDir" in v]
assert volumes[records]["emptyDir"]["medium"] == "Memory", "the records' volume is not in memory"
assert app_mounts[records]["readOnly"], "the service can write the records' volume"
user, group = pod["securityContext"]["runAsUser"], pod["securityContext"]["runAsGroup"]
assert not any("runAsUser" in c.get("securityContext", {}) for c in containers), \
    "a container runs as another user than the pod's, and cannot read a file of mode 0600"
os.umask(0o022)
# The volumes, as kubelet makes them.
directory = {name: os.path.join(scratch, "volumes", name) for name in volumes}
for name, volume in volumes.items():
    os.makedirs(directory[name])
    if "emptyDir" in volume:
        os.chmod(directory[name], int(root_mode, 8))
    else:
        data = os.path.join(directory[name], "..2025_01_01_00_00_00.000000000")
        os.mkdir(data)
        with open(os.path.join(data, "password"), "wb") as f:
            f.write(secret.encode().decode("unicode_escape").encode())
        os.chmod(os.path.join(data, "password"), 0o644)
        os.symlink(os.path.basename(data), os.path.join(directory[name], "..data"))
        os.symlink("..data/password", os.path.join(directory[name], "password"))
        os.chmod(directory[name], 0o1777)
def image_files(container):
    name = container["image"].rsplit("/", 1)[-1].split(":")[0]
    if name == "pwrecord":
        return {"/usr/bin/pwrecord": pwrecord, "/usr/sbin/pwrecord-write": pwrecord_write}
    if name == "busybox" or container is app:
        return {"/bin/busybox": busybox} | {"/bin/" + a: busybox for a in ("mkdir", "od", "stat")}
    raise AssertionError(f"no image {container['image']} here")
def copy_into(root, path, source):
    os.makedirs(os.path.dirname(root + path), exist_ok=True)
    shutil.copy(source, root + path)
    # A program linked dynamically brings its libraries.
    ldd = subprocess.run(["ldd", source], capture_output=True, text=True).stdout
    for lib in (w for w in ldd.split() if w.startswith("/")):
        if not os.path.exists(root + lib):
            copy_into(root, lib, lib)
def run(container, argv):
    """Runs argv in the container, with its mounts, as the pod's user."""
    root = os.path.join(scratch, "roots", container["name"])
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root + "/proc")
    os.makedirs(root + "/dev")
    open(root + "/dev/null", "w").close()
    for path, source in image_files(container).items():
        copy_into(root, path, source)
    script = ["set -e", "mount --make-rprivate /"]
    for m in container["volumeMounts"]:
        source = directory[m["name"]]
        if "subPath" in m:
            source = os.path.join(source, m["subPath"])
            if not os.path.isdir(source):
                os.mkdir(source)
                os.chmod(source, stat.S_IMODE(os.stat(directory[m["name"]]).st_mode) & 0o777)
        target = root + m["mountPath"]
        os.makedirs(target)
        script.append(f"mount --bind {shlex.quote(source)} {shlex.quote(target)}")
        if m.get("readOnly"):
            script.append(f"mount -o remount,bind,ro {shlex.quote(target)}")
    script += [f"mount -t proc proc {shlex.quote(root)}/proc", f"mount --bind /dev/null {shlex.quote(root)}/dev/null",
               f'exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot --userspec={user}:{group} --groups={group} '
               f'{shlex.quote(root)} "$@"']
    for d, _, _ in os.walk(root):
        os.chmod(d, 0o755)
    return subprocess.run(["unshare", "-m", "sh", "-c", "\n".join(script), "sh"] + argv,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
def run_init_containers():
    for c in pod["initContainers"]:
        assert "args" not in c and os.path.basename(c["command"][0]) not in ("sh", "ash", "bash"), f"{c['name']} runs a shell"
        done = run(c, c["command"])
        print(f"{c['name']}: status {done.returncode}, output {done.stdout.strip()!r}, error {done.stderr.strip()!r}")
        if done.returncode:
            return False
    return True
if not run_init_containers():
    print("not started; left in the records' volume:", sorted(os.path.relpath(os.path.join(d, f), directory[records])
          for d, _, files in os.walk(directory[records]) for f in files))
    sys.exit()
passwd = os.path.join(app_mounts[records]["mountPath"], "passwd")
def service_reads():
    return run(app, ["od", "-An", "-tx1", passwd]).stdout.strip(), run(app, ["stat", "-c", "%u:%g %a %i %Y", passwd]).stdout.split()
record, (owner, mode, inode, mtime) = service_reads()
owner = "the pod's user" if owner == f"{user}:{group}" else owner
print(f"the service reads {record!r}, of {owner}, mode {mode}")
print("restarted:", run_init_containers())
print("the same file:", service_reads()[1][2:] == [inode, mtime])

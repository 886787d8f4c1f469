# SPDX-License-Identifier: MIT
# examples/cloud-init.yaml through cloud-init's own bootcmd and
# write_files modules, as a boot runs them, under ROOT in place of /:
#   cloud_init_stages.py EXAMPLE ROOT defer|no-defer
#   cloud_init_stages.py EXAMPLE ROOT race BOOTS
# Prints the file after each stage. race runs ./racer.py as nobody: a
# copy of cloud_init_racer.py, where nobody can read it.
import logging, os, stat, subprocess, sys, time, yaml
from cloudinit import temp_utils
from cloudinit.config import cc_bootcmd, cc_write_files, cc_write_files_deferred
example, root, mode = sys.argv[1:4]
with open(example) as f:
    cfg = yaml.safe_load(f)
(entry,) = cfg["write_files"]
user, group = entry["owner"].split(":")
directory = os.path.dirname(entry["path"])
path = root + entry["path"]
entry["path"] = path
def moved(item):
    return [moved(i) for i in item] if isinstance(item, list) else item.replace(directory, root + directory)
cfg["bootcmd"] = moved(cfg.get("bootcmd", []))
if mode == "no-defer":
    del entry["defer"]
# cloud-init's umask, as the service manager starts it.
os.umask(0o022)
os.makedirs(root + "/tmp")
temp_utils._TMPDIR = root + "/tmp"
class Distro: default_owner = "root:root"
class Cloud:
    distro = Distro()
    def get_instance_id(self): return "i-test"
log = logging.getLogger()
def describe():
    if not os.path.exists(path):
        return "no file"
    s = os.stat(path)
    with open(path, "rb") as f:
        return f"{f.read().hex() or 'empty'} {s.st_uid}:{s.st_gid} {oct(stat.S_IMODE(s.st_mode))}"
def first_stage():
    cc_bootcmd.handle("bootcmd", cfg, Cloud(), log, [])
    cc_write_files.handle("write_files", cfg, Cloud(), log, [])
# The account, as users: or a package makes it, between the stages.
def make_account():
    with open("/etc/group", "a") as f:
        f.write(f"{group}:x:64999:\n")
    with open("/etc/passwd", "a") as f:
        f.write(f"{user}:x:64999:64999::/nonexistent:/usr/sbin/nologin\n")
def final_stage():
    cc_write_files_deferred.handle("write_files_deferred", cfg, Cloud(), log, [])
if mode == "race":
    make_account()
    racer = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                              sys.executable, "racer.py", path], stdout=subprocess.PIPE, text=True)
    time.sleep(0.5)
    boots = int(sys.argv[4])
    for i in range(boots):
        # A new instance each time, from an image without the directory.
        subprocess.run(["rm", "-rf", root + directory, "/var/lib/cloud/instance/sem"], check=True)
        first_stage()
        final_stage()
    racer.terminate()
    print(f"{boots} boots, then {describe()};", racer.communicate()[0].strip())
    sys.exit()
# A file that the image has, readable by all.
os.makedirs(os.path.dirname(path))
with open(path, "w") as f:
    f.write("the image's\n")
try:
    first_stage()
except OSError as e:
    print("first stage:", e)
    sys.exit(3)
print("first stage:", describe())
make_account()
final_stage()
print("final stage:", describe())
cc_bootcmd.handle("bootcmd", cfg, Cloud(), log, [])
print("reboot:", describe())

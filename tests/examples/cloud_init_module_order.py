# SPDX-License-Identifier: MIT
# Whether this machine's cloud-init runs the modules of the example in
# the order it needs: bootcmd, then write_files before the accounts and
# packages, its deferred files after them and before runcmd's commands
# (scripts-user). Prints that order.
#   cloud_init_module_order.py CLOUD_CFG
import sys, yaml
with open(sys.argv[1]) as f:
    cfg = yaml.safe_load(f)
order = [m if isinstance(m, str) else m[0] for stage in ("cloud_init_modules", "cloud_config_modules", "cloud_final_modules")
         for m in cfg[stage]]
at = {m.replace("_", "-"): i for i, m in enumerate(order)}
names = ("bootcmd", "write-files", "users-groups", "package-update-upgrade-install", "write-files-deferred", "scripts-user")
print(" < ".join(m for m in order if m.replace("_", "-") in names))
sys.exit([at[m] for m in names] != sorted(at[m] for m in names))

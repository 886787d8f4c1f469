#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# examples/kubernetes: the pod's own checks (the records' volume in memory
# and read-only for the service, every container of the pod's one user),
# then its init containers run in order, each command as it is, with no
# shell, as the pod's user, in a root of its own (chroot, in a mount
# namespace of its own) that holds its image's programs where the image
# has them (the built pwrecord and pwrecord-write where the release's
# image has them, busybox's applets in /bin), /proc, /dev/null, and its
# volumes bind-mounted at its mountPaths, read-only where it says so. The
# volumes are scratch directories made as kubelet makes them: the emptyDir's
# root of root's, mode 1777 as a tmpfs is (and 0777 as on disk, a second
# time); a subPath directory that is missing made with the mode of its
# volume's root, less the sticky bit; the Secret's file a symlink through
# ..data to a file of mode 0644. The service's container (busybox's od in
# its place) then reads through its mount the record, mode 0600, of the
# pod's user; the init containers run again, as in a restarted pod, and
# change nothing; and a Secret of two lines ("secret\n\n") stops the pod
# from starting, with nothing written. No cluster runs the pod here: what
# kubelet and the container runtime do is mimicked, not run.
# The file in the records' volume is the record of the Secret's password.
# (kubernetes_pod.py runs the pod.)
#   kubernetes_test.sh PWRECORD
. "$(dirname "$0")/common.sh"
need_busybox
python3 -c 'import yaml' 2> /dev/null || skip "python3 has no yaml module (Debian: python3-yaml)"
need_root "the containers' roots are made with chroot and mounts"
need_mount_namespace
record=$(expected_record secret secret)
pod() {  # root-mode secret
  rm -rf volumes roots
  out=$(python3 "$tests/kubernetes_pod.py" "$examples/kubernetes/password-record-pod.yaml" "$PWD" $1 "$2" \
    "$pwrecord" "$(command -v pwrecord-write)" "$(command -v busybox)" 2>&1)
  local status=$?
  echo "$out"
  return $status
}
for root_mode in 1777 0777; do
  echo "== the emptyDir's root of mode $root_mode"
  pod $root_mode 'secret\n' || { bad "the pod"; finish; }
  grep -qxF "the service reads '$(hex "$record")', of the pod's user, mode 600" <<<"$out" ||
    bad "mode $root_mode: the service does not read the record"
  same_bytes volumes/records/app/passwd "$record" "mode $root_mode: the records' volume"
  grep -qx "restarted: True" <<<"$out" && grep -qx "the same file: True" <<<"$out" &&
    grep -qx "password-record: status 0, output '', error ''" <<<"$out" || bad "mode $root_mode: the restarted pod did not keep the file"
  echo "== a Secret of two lines"
  pod $root_mode 'secret\n\n' || { bad "the pod"; finish; }
  grep -q "^password-record: status 1, .*no password file written" <<<"$out" &&
    grep -qx "not started; left in the records' volume: \[\]" <<<"$out" || bad "mode $root_mode: a Secret of two lines was taken"
done
finish

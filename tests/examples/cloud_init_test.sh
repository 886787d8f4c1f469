#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# examples/cloud-init.yaml: valid by cloud-init's schema, and through its
# bootcmd and write_files modules as a boot runs them: the first stage
# leaves an empty file of root's, mode 0600, in place of the image's of
# mode 0644, the account is made, then the final stage writes the record
# (golden/records/secret, which the example holds) with its owner, and a
# reboot leaves it so.
# Without defer, the first stage fails on the missing account. Over many
# boots, a process of another user that opens the file in a loop never
# gets a descriptor of it. The accounts live in copies of /etc/passwd and
# /etc/group, and cloud-init-per's marks in a tmpfs over /var/lib, mounted
# for the test alone; the example's directory is moved into the scratch
# directory, in bootcmd's commands too.
#   cloud_init_test.sh PWRECORD
. "$(dirname "$0")/common.sh"
command -v cloud-init > /dev/null || skip "cloud-init is not installed (Debian: cloud-init)"
out=$(cloud-init schema -c "$examples/cloud-init.yaml" 2>&1) || bad "cloud-init schema: $out"
echo "$out"
python=/usr/bin/python3
$python "$tests/cloud_init_module_order.py" /etc/cloud/cloud.cfg || bad "cloud-init runs its modules in another order"
need_root "the accounts of the test are mounted over /etc/passwd"
need_mount_namespace
command -v setpriv > /dev/null || skip "the racer needs setpriv (Debian: util-linux)"
cp /etc/passwd passwd && cp /etc/group group
cp "$tests/cloud_init_racer.py" racer.py
run_stages() {  # defer|no-defer|race [boots]
  unshare -m sh -c 'mount --bind passwd /etc/passwd && mount --bind group /etc/group && mount -t tmpfs tmpfs /var/lib &&
    exec "$@"' sh $python "$tests/cloud_init_stages.py" "$examples/cloud-init.yaml" "$scratch/root-$1" "$@" 2>&1
}
passwd=etc/myservice/passwd
record=$golden/records/secret
written="$(hex "$record" | tr -d ' \n') 64999:64999 0o600"
grep -q '^myservice:' /etc/passwd && skip "this machine has an account myservice"
out=$(run_stages defer)
echo "$out"
[ "$out" = "first stage: empty 0:0 0o600
final stage: $written
reboot: $written" ] || bad "with defer: $out"
same_bytes root-defer/$passwd "$record" "with defer"
cp /etc/passwd passwd && cp /etc/group group
out=$(run_stages no-defer)
status=$?
echo "$out"
[ $status = 3 ] && grep -q "Unknown user or group" <<<"$out" || bad "without defer the first stage did not fail on the account"
cp /etc/passwd passwd && cp /etc/group group
out=$(run_stages race 200)
echo "$out"
[ "$out" = "200 boots, then $written; the racer opened it 0 times, read 0 bytes at once and 0 through its descriptors at the end" ] ||
  bad "the racer: $out"
same_bytes root-race/$passwd "$record" "after the boots"
grep -q '^myservice:' /etc/passwd && bad "the test's account is in the machine's /etc/passwd"
finish

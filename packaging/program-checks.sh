# SPDX-License-Identifier: MIT
# What a built program and its release must do and be, for the scripts
# that check a build or a release (.ci/run, packaging/check-dist), which
# source this file.

# The records of "secret", and of "secret" and "second", under the default key.
secret_record=148bd28eeee4441d
two_records=148bd28eeee4441df01244df01da3fec
# What COMMAND (a run of pwrecord) writes for "secret", or for both, in hex.
record_of() { printf 'secret\n' | "$@" | od -An -tx1 | tr -d ' \n'; }
records_of() { printf 'secret\nsecond\n' | "$@" | od -An -tx1 | tr -d ' \n'; }
# The record of "secret" that COMMAND, a run of pwrecord-write, writes into
# the new directory DIR (COMMAND's DIR, which a chroot sees elsewhere), where
# it must print "changed" and leave passwd alone, mode 600.
written_record() {  # DIR COMMAND...
  local dir=$1
  shift
  mkdir -m 755 "$dir"
  [ "$(printf 'secret\n' | "$@")" = changed ] && [ "$(ls -A "$dir")" = passwd ] &&
    [ "$(stat -c %a "$dir/passwd")" = 600 ] && od -An -tx1 "$dir/passwd" | tr -d ' \n'
}
# How check-hardening and file(1) see each kind of static program of
# packaging/processors (KIND, QEMU): a program run under qemu has its
# headers checked, not its running process.
hardening_options() { [ "$1" = static-pie ] || echo --plain-static; [ "$2" = - ] || echo --headers-only; }
file_kind() { if [ "$1" = static-pie ]; then echo 'static-pie linked'; else echo 'statically linked'; fi; }
# The digest of the image of PLATFORM (ARCHITECTURE[/VARIANT]) in the OCI
# image index that skopeo finds at REFERENCE (oci-archive:FILE:TAG, say).
platform_image() {  # REFERENCE PLATFORM
  skopeo inspect --raw "$1" | jq -r --arg platform "$2" \
    '.manifests[] | select(.platform | "\(.architecture)\(if .variant then "/" + .variant else "" end)" == $platform) | .digest'
}

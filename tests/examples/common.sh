# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the tests of the shipped examples share; each sources it:
#   . "$(dirname "$0")/common.sh"
# and is run as
#   NAME_test.sh PWRECORD PWRECORD_WRITE
# the programs built in the tree, which the test puts first on PATH under
# their names. Status 77:
# skipped, with the reason; 1: a check failed; 2: the test could not run.
set -uo pipefail
tests=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$tests/../../examples" && pwd)
golden=$tests/golden

skip() { echo "skipped: $*"; exit 77; }
failed=0
bad() { echo "FAIL: $*"; failed=1; }
# The end of every test.
finish() {
  [ $failed = 0 ] || exit 1
  echo passed
}
need_root() {  # why
  [ "$(id -u)" = 0 ] || skip "$1: it needs root"
}
need_mount_namespace() {
  unshare -m true 2> /dev/null || skip "no mount namespace can be made here"
}

[ $# = 2 ] || { echo "usage: $(basename "$0") PWRECORD PWRECORD_WRITE"; exit 2; }
pwrecord=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
pwrecord_write=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
[ -x "$pwrecord" ] || { echo "no pwrecord at $1"; exit 2; }
[ -x "$pwrecord_write" ] || { echo "no pwrecord-write at $2"; exit 2; }
# Every directory of the test is open to the user nobody, whom some examples need.
scratch_root=$(mktemp -d "${TMPDIR:-/tmp}/pwrecord-examples.XXXXXX") || exit 2
chmod 755 "$scratch_root"
trap 'rm -rf "$scratch_root"' EXIT
bin=$scratch_root/bin
mkdir "$bin" && ln -s "$pwrecord" "$bin/pwrecord" && ln -s "$pwrecord_write" "$bin/pwrecord-write"
export PATH=$bin:$PATH
# The test's own directory, where it runs.
scratch=$scratch_root/$(basename "$0" _test.sh)
mkdir "$scratch" && chmod 755 "$scratch" && cd "$scratch" || exit 2

need_ansible() {
  command -v ansible-playbook > /dev/null || skip "ansible-playbook is not installed (Debian: ansible-core)"
}
# Ansible's own files of the run, kept in DIR, away from the user's.
ansible_in() {  # dir
  export ANSIBLE_NOCOLOR=1 ANSIBLE_HOME=$1/ansible-home ANSIBLE_LOCAL_TEMP=$1/ansible-local \
    ANSIBLE_REMOTE_TEMP=$1/ansible-remote
}
need_busybox() {
  command -v busybox > /dev/null || skip "busybox is not installed (Debian: busybox)"
}

# The rows of a table: neither its comments nor its empty lines.
rows() { grep -v '^ *#' <<<"$1" | grep -v '^$'; }
# A cell of a row, without the blanks around it.
field() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }
# The bytes of a file in hex, on one line.
hex() { echo $(od -An -tx1 "$@"); }
# Whether FILE holds the bytes of EXPECTED, a file too; where not, says
# what it holds: in hex, as a record, or how its lines differ.
same_bytes() {  # file expected what
  cmp -s "$1" "$2" && return
  if [ "$(stat -c %s "$2")" -le 16 ]; then
    bad "$3: $1 holds $(hex "$1" 2>&1), expected $(hex "$2")"
  else
    bad "$3: $1 is not ${2#"$tests/"}:"
    diff "$2" "$1"
  fi
}
# The file of the record of PASSWORD that pwrecord writes: the golden file
# records/NAME where the build has the default key, under which those were
# made; pwrecord's own under a key of one's own.
expected_record() {  # name password
  if [ "${PWRECORD_BUILT_WITH_DEFAULT_KEY:-1}" = 1 ]; then
    printf '%s\n' "$golden/records/$1"
  else
    mkdir -p "$scratch_root/records"
    printf '%s\n' "$2" | pwrecord > "$scratch_root/records/$1" 2> /dev/null
    printf '%s\n' "$scratch_root/records/$1"
  fi
}

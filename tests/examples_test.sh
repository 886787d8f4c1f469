#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped examples, run.
#   examples_test.sh --list                           write-passwd's rows
#   examples_test.sh PWRECORD write-passwd SHELL ROW  one row, under dash,
#                                                     bash or busybox
#   examples_test.sh PWRECORD ansible|cloud-init|systemd
# PWRECORD is the program built in the tree: the tests put it first on
# PATH. WRITE_PASSWD names another script to run the rows against (the
# examples' by default). Status 77: skipped, with the reason.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../examples

# write-passwd's rows. Each runs in a scratch folder of its own, with DIR
# its folder dir, and checks the exit status, what DIR/passwd is after the
# run (input: the record that pwrecord alone writes of the input; old: the
# file the setup left, unchanged; none: no such file; folder: still an
# empty folder; link: still the symlink), its mode and owner (user:group,
# "me" for the user running the test), standard output and what else is
# left in DIR. Every row also checks that no file outside DIR changed: a
# root-only file and an empty folder that the setups link to, and /passwd.
# The setups (functions below) run in order before the script; ARGUMENTS
# has DIR for the folder as the row's setup names it, EMPTY for an empty
# argument.
rows='
# row                        | needs | setup                        | arguments            | input            | status | passwd | mode | owner         | stdout  | left in DIR
new_file                     |       |                              | DIR                  | secret\n         | 0      | input  | 600  | me:me         | changed | passwd
same_record_kept             |       | old_same                     | DIR                  | secret\n         | 0      | old    | 600  | me:me         |         | passwd
existing_0644                |       | old_same mode_644            | DIR                  | secret\n         | 0      | input  | 600  | me:me         | changed | passwd
other_record_replaced        |       | old_other                    | DIR                  | secret\n         | 0      | input  | 600  | me:me         | changed | passwd
last_line_without_line_feed  |       | old_other                    | DIR                  | secret           | 0      | input  | 600  | me:me         | changed | passwd
given_to_owner               | root  | old_other                    | DIR nobody           | secret\n         | 0      | input  | 600  | nobody:me     | changed | passwd
owner_same_record_kept       | root  | old_same owned_by_nobody     | DIR nobody           | secret\n         | 0      | old    | 600  | nobody:me     |         | passwd
group_readable               | root  | old_same                     | -g nogroup DIR       | secret\n         | 0      | input  | 640  | me:nogroup    | changed | passwd
dir_through_symlink          |       | dir_through_symlink          | DIR                  | secret\n         | 0      | input  | 600  | me:me         | changed | passwd
zero_byte                    |       | old_other                    | DIR                  | ab\0cd\n         | 0      | input  | 600  | me:me         | changed | passwd
unknown_owner                | root  | old_other                    | DIR no-such-user     | secret\n         | 1      | old    | 600  | me:me         |         | passwd
unknown_group                | root  | old_other                    | -g no-such-group DIR | secret\n         | 1      | old    | 600  | me:me         |         | passwd
failing_pwrecord             |       | old_other failing_pwrecord   | DIR                  | secret\n         | 1      | old    | 600  | me:me         |         | passwd
value_ending_in_line_feed    |       | old_other                    | DIR                  | secret\n\n       | 1      | old    | 600  | me:me         |         | passwd
two_lines                    |       | old_other                    | DIR                  | secret\nsecond\n | 1      | old    | 600  | me:me         |         | passwd
line_of_255_bytes            |       | old_other                    | DIR                  | %0255d\n         | 1      | old    | 600  | me:me         |         | passwd
no_input                     |       | old_other                    | DIR                  |                  | 1      | old    | 600  | me:me         |         | passwd
dir_empty                    |       |                              | EMPTY                | secret\n         | 1      | none   |      |               |         |
dir_missing                  |       |                              |                      | secret\n         | 1      | none   |      |               |         |
dir_does_not_exist           |       | dir_does_not_exist           | DIR                  | secret\n         | 1      | none   |      |               |         |
dir_not_a_directory          |       | dir_not_a_directory          | DIR                  | secret\n         | 1      | none   |      |               |         | file
passwd_a_directory           |       | passwd_a_directory           | DIR                  | secret\n         | 1      | folder |      |               |         | passwd
passwd_symlink_to_directory  |       | passwd_symlink_to_directory  | DIR                  | secret\n         | 1      | link   |      |               |         | passwd
passwd_symlink_to_file       |       | passwd_symlink_to_file       | DIR                  | secret\n         | 1      | link   |      |               |         | passwd
dir_writable_by_group        |       | old_other dir_mode_770       | DIR                  | secret\n         | 1      | old    | 600  | me:me         |         | passwd
dir_sticky_and_world_writable|       | dir_mode_1777                | DIR                  | secret\n         | 1      | none   |      |               |         |
dir_owned_by_owner           | root  | dir_owned_by_nobody          | DIR nobody           | secret\n         | 1      | none   |      |               |         |
parent_writable_by_owner     | root  | parent_owned_by_nobody       | DIR nobody           | secret\n         | 1      | none   |      |               |         |
term_during_run              |       | old_other term_during_run    | DIR                  | secret\n         | 1      | old    | 600  | me:me         |         | passwd
race_with_owner              | root  | race_with_owner              | DIR nobody           | secret\n         | 1      | none   |      |               |         |
'

skip() { echo "skipped: $*"; exit 77; }
failed=0
bad() { echo "FAIL: $*"; failed=1; }
table() { grep -v '^#' <<<"$rows" | grep -v '^$'; }
trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }

if [ "${1-}" = --list ]; then
  table | while IFS='|' read -r row rest; do trim "$row"; echo; done
  exit 0
fi
[ $# -ge 2 ] || { sed -n '3,10p' "$0"; exit 2; }
pwrecord=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
example=$2
[ -x "$pwrecord" ] || { echo "no pwrecord at $1"; exit 2; }
bin=$(mktemp -d "${TMPDIR:-/tmp}/pwrecord-examples.XXXXXX") || exit 2
chmod 755 "$bin"
scratch_root=$bin
trap 'rm -rf "$scratch_root"' EXIT
mkdir "$bin/bin" && ln -s "$pwrecord" "$bin/bin/pwrecord"
export PATH=$bin/bin:$PATH

# What the user running the test is called in the owner column.
owner_ids() {  # user:group
  local user=${1%:*} group=${1#*:}
  [ "$user" = me ] && user=$(id -u) || user=$(id -u "$user")
  [ "$group" = me ] && group=$(id -g) || group=$(getent group "$group" | cut -d: -f3)
  echo "$user:$group"
}

# The setups. They run in the scratch folder, where dir is the folder DIR;
# dir_arg is what ARGUMENTS' DIR becomes.
old_same() { printf 'secret\n' | pwrecord > "$dir/passwd"; chmod 600 "$dir/passwd"; }
old_other() { printf 'old one\n' | pwrecord > "$dir/passwd"; chmod 600 "$dir/passwd"; }
mode_644() { chmod 644 "$dir/passwd"; }
owned_by_nobody() { chown nobody "$dir/passwd"; }
failing_pwrecord() {
  # Writes a whole record, then fails.
  mkdir fake && printf '#!/bin/sh\nprintf 12345678\nexit 1\n' > fake/pwrecord && chmod 755 fake fake/pwrecord
  path=$PWD/fake:$path
}
dir_through_symlink() { ln -s dir via; dir_arg=$PWD/via; }
dir_does_not_exist() { dir_arg=$dir/nothing; }
dir_not_a_directory() { : > "$dir/file"; dir_arg=$dir/file; }
passwd_a_directory() { mkdir "$dir/passwd"; }
passwd_symlink_to_directory() { ln -s ../elsewhere "$dir/passwd"; }
passwd_symlink_to_file() { ln -s ../root-only "$dir/passwd"; }
dir_mode_770() { chmod 770 "$dir"; }
dir_mode_1777() { chmod 1777 "$dir"; }
dir_owned_by_nobody() { chown nobody "$dir"; }
parent_owned_by_nobody() {
  mkdir parent && mkdir parent/dir && chown nobody parent && dir=$PWD/parent/dir dir_arg=$dir
}
term_during_run() { run=run_with_term; }
race_with_owner() {
  command -v setpriv > /dev/null || skip "the race needs setpriv (util-linux)"
  [ -x /usr/bin/python3 ] || skip "the race needs /usr/bin/python3"
  chown nobody "$dir"
  run=run_with_race
}

# Runs the script once: status, out and err in the scratch folder.
run_once() {
  (printf -- "$input" | PATH=$path "${shell_command[@]}" "$script" "${arguments[@]}" > out 2> err)
  status=$?
}
# TERM while the script waits for the rest of its input: sent once its
# temporary file is there (or after 3 s, for a script that makes it later).
run_with_term() {
  mkfifo input
  PATH=$path "${shell_command[@]}" "$script" "${arguments[@]}" < input > out 2> err &
  local pid=$! writer i
  sleep 60 > input &
  writer=$!
  for i in $(seq 300); do
    ls "$dir" | grep -q '^passwd\.' && break
    sleep 0.01
  done
  kill -TERM $pid
  for i in $(seq 500); do
    kill -0 $pid 2> /dev/null || break
    sleep 0.01
  done
  kill -0 $pid 2> /dev/null && { bad "still running 5 s after TERM"; kill -KILL $pid; }
  wait $pid
  status=$?
  kill $writer
}
# The race: a process of the owner, which can write DIR, swaps every new
# entry of DIR for a symlink to the root-only file, while the script runs,
# many times. Each run must leave that file and DIR/passwd as they were.
run_with_race() {
  cat > attacker.py << 'PY'
import os, sys
folder, target = sys.argv[1], sys.argv[2]
seen = {(e.name, e.inode()) for e in os.scandir(folder)}
while True:
    for e in os.scandir(folder):
        if (e.name, e.inode()) in seen or e.is_symlink() or e.name.startswith("link."):
            continue
        link = os.path.join(folder, "link." + e.name)
        try:
            os.symlink(target, link)
            os.rename(link, e.path)
        except OSError:
            pass
PY
  setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 attacker.py "$dir" "$PWD/root-only" &
  local attacker=$! i runs=50 statuses=""
  sleep 0.3
  for i in $(seq $runs); do
    run_once
    statuses="$statuses $status"
    [ "$(stat -c '%u:%g %a' root-only)" = "0:0 600" ] && [ "$(cat root-only)" = "root only" ] ||
      { bad "run $i: the root-only file became $(stat -c '%u:%g %a' root-only), holding $(od -An -c root-only | head -1)"; break; }
    [ ! -L "$dir/passwd" ] || { bad "run $i: $dir/passwd is a symlink"; break; }
  done
  kill $attacker
  wait $attacker 2> /dev/null
  # Every run must end the same way.
  status=$(tr ' ' '\n' <<<"$statuses" | sort -u | tr -d '\n')
  echo "$i runs, exit statuses:$statuses"
}

write_passwd_row() {
  local shell=$1 row=$2 line
  line=$(table | while IFS='|' read -r name rest; do [ "$(trim "$name")" = "$row" ] && echo "$rest"; done)
  [ -n "$line" ] || { echo "no row $row"; exit 2; }
  IFS='|' read -r needs setups argument_words input expected_status expected_passwd expected_mode expected_owner \
    expected_stdout expected_left <<<"$line"
  for v in needs setups argument_words input expected_status expected_passwd expected_mode expected_owner \
    expected_stdout expected_left; do
    printf -v $v '%s' "$(trim "${!v}")"
  done
  script=${WRITE_PASSWD:-$examples/write-passwd}
  path=$PATH
  case $shell in
    dash | bash)
      command -v $shell > /dev/null || skip "$shell is not installed"
      shell_command=($shell)
      ;;
    busybox)
      # A device with busybox alone: its applets are every command there is.
      command -v busybox > /dev/null || skip "busybox is not installed"
      mkdir "$bin/busybox"
      for applet in $(busybox --list); do ln -s "$(command -v busybox)" "$bin/busybox/$applet"; done
      shell_command=("$(command -v busybox)" ash)
      path=$bin/bin:$bin/busybox
      ;;
    *) echo "no shell $shell"; exit 2 ;;
  esac
  [ "$needs" != root ] || [ "$(id -u)" = 0 ] || skip "the row needs root"

  local scratch=$scratch_root/$row
  mkdir "$scratch" && cd "$scratch" || exit 2
  chmod 755 "$scratch"
  mkdir dir elsewhere && chmod 755 dir
  printf 'root only\n' > root-only && chmod 600 root-only
  local root_only_before passwd_at_root=absent
  root_only_before=$(stat -c '%u:%g %a' root-only)
  [ -e /passwd ] && passwd_at_root=present
  dir=$PWD/dir dir_arg=$PWD/dir run=run_once
  local setup
  for setup in $setups; do $setup || { echo "setup $setup failed"; exit 2; }; done
  local old_bytes=""
  [ -f "$dir/passwd" ] && [ ! -L "$dir/passwd" ] && old_bytes=$(od -An -tx1 "$dir/passwd")
  arguments=()
  local word
  for word in $argument_words; do
    case $word in
      DIR) arguments+=("$dir_arg") ;;
      EMPTY) arguments+=("") ;;
      *) arguments+=("$word") ;;
    esac
  done

  $run
  echo "status $status; standard output: $(cat out); standard error:"
  cat err

  [ "$status" = "$expected_status" ] || bad "exit status $status, expected $expected_status"
  [ "$(cat out)" = "$expected_stdout" ] || bad "standard output '$(cat out)', expected '$expected_stdout'"
  if [ "$expected_status" != 0 ]; then
    grep -q "no password file written" err || bad "no reason on standard error"
  fi
  local file=$dir/passwd
  case $expected_passwd in
    input)
      [ -f "$file" ] && [ ! -L "$file" ] || bad "no password file"
      [ "$(od -An -tx1 "$file")" = "$(printf -- "$input" | "$pwrecord" | od -An -tx1)" ] ||
        bad "the file holds $(od -An -tx1 "$file"), not what pwrecord alone writes for the input"
      ;;
    old) [ "$(od -An -tx1 "$file")" = "$old_bytes" ] || bad "the old file changed: $(od -An -tx1 "$file")" ;;
    none) [ ! -e "$file" ] && [ ! -L "$file" ] || bad "there is a $file" ;;
    folder) [ -d "$file" ] && [ ! -L "$file" ] && [ -z "$(ls -A "$file")" ] || bad "$file is no longer an empty folder" ;;
    link) [ -L "$file" ] || bad "$file is no longer a symlink" ;;
  esac
  if [ -n "$expected_mode" ]; then
    [ "$(stat -c %a "$file")" = "$expected_mode" ] || bad "mode $(stat -c %a "$file"), expected $expected_mode"
    [ "$(stat -c %u:%g "$file")" = "$(owner_ids "$expected_owner")" ] ||
      bad "owner $(stat -c %u:%g "$file"), expected $(owner_ids "$expected_owner") ($expected_owner)"
  fi
  local left
  left=$(ls -A "$dir" 2> /dev/null | tr '\n' ' ')
  [ "$(trim "$left")" = "$expected_left" ] || bad "left in DIR: '$left', expected '$expected_left'"
  [ -z "$(ls -A elsewhere)" ] || bad "files appeared in the folder a symlink points to: $(ls -A elsewhere)"
  [ "$(stat -c '%u:%g %a' root-only)" = "$root_only_before" ] && [ "$(cat root-only)" = "root only" ] ||
    bad "the root-only file changed: $(stat -c '%u:%g %a' root-only), $(od -An -c root-only | head -1)"
  if [ $passwd_at_root = absent ] && [ -e /passwd ]; then
    bad "the run wrote /passwd"
    rm -f /passwd
  fi
  [ $failed = 0 ] || exit 1
  echo "passed"
}

case $example in
  write-passwd) write_passwd_row "${3-}" "${4-}" ;;
  *) echo "no example $example"; exit 2 ;;
esac

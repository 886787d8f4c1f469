#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# examples/install-on-device from an unpacked release directory, by busybox
# alone, into a PREFIX as each row's setups leave it: the programs and
# pages land with their modes (under umask 077), or with status 1 the
# files installed before stay as they were and nothing is installed; the
# files then in PREFIX, with their modes, are those of
# golden/install-on-device/FILES.tree. No row leaves a temporary file,
# and none writes through a symlink planted in PREFIX/bin at the name that
# an earlier version used for its copy.
# With -h or --help it prints its usage, the script's header, and with an
# option it does not know or a second PREFIX the usage on standard error
# and exits with 2; none of these makes a directory.
#   device_test.sh PWRECORD
. "$(dirname "$0")/common.sh"
need_busybox
mkdir busybox
for applet in $(busybox --list); do ln -s "$(command -v busybox)" "busybox/$applet"; done
# (the setups' files of a mode that the golden trees can hold)
umask 022
cases='
# case                      | needs | setups                   | status | files
new_prefix                  |       |                          | 0      | new
over_an_installed_one       |       | installed                | 0      | new
pwrecord_not_for_here       |       | installed foreign_reader | 1      | old
pwrecord_write_not_for_here |       | installed foreign_writer | 1      | old
no_page_in_the_release      |       | no_page                  | 1      | none
term_while_pwrecord_runs    |       | installed term_reader    | 1      | old
bin_writable_by_its_group   |       | planted group_writable   | 1      | none
bin_sticky                  |       | planted sticky           | 0      | new
prefix_writable_by_others   |       | prefix_writable          | 1      | none
bin_of_another_user         | root  | bin_of_nobody            | 1      | none
'
# An unpacked release, in the current directory.
release() {
  mkdir -p release/examples
  cp "$pwrecord" release/pwrecord && cp "$(command -v pwrecord-write)" release/pwrecord-write
  printf '.TH PWRECORD 1\n' > release/pwrecord.1 && printf '.TH PWRECORD-WRITE 8\n' > release/pwrecord-write.8
  cp "$examples/install-on-device" release/examples/
}
# A script run by busybox alone.
busybox_sh() {  # script argument...
  PATH=$scratch/busybox "$scratch/busybox/ash" "$@"
}
# The setups, in the case's directory.
installed() {
  mkdir -p prefix/bin prefix/sbin prefix/share/man/man1 prefix/share/man/man8
  local file
  for file in bin/pwrecord sbin/pwrecord-write share/man/man1/pwrecord.1 share/man/man8/pwrecord-write.8; do
    echo "old $file" > prefix/$file
  done
}
foreign_reader() { printf '\177ELF, but not for here' > release/pwrecord; }
foreign_writer() { printf '\177ELF, but not for here' > release/pwrecord-write; }
no_page() { rm release/pwrecord-write.8; }
# A pwrecord that sends TERM to the script (the parent of the shell of
# its pipeline), then writes a record.
term_reader() {
  printf '#!/bin/sh\nread -r _ _ _ script _ < /proc/$PPID/stat\nkill -TERM $script\nsleep 1\nprintf 12345678\n' > release/pwrecord
}
# A symlink to the victim, where the copy of pwrecord was made before.
planted() { mkdir -p prefix/bin && ln -s "$PWD/victim" prefix/bin/.pwrecord.new; }
# (its own group's: any group but the owner may be another user's)
group_writable() { chmod 775 prefix/bin; }
sticky() { chmod 1777 prefix/bin; }
prefix_writable() { mkdir -p prefix/bin && chmod 777 prefix; }
bin_of_nobody() { mkdir -p prefix/bin && chown nobody prefix/bin; }
places='bin/pwrecord:pwrecord sbin/pwrecord-write:pwrecord-write share/man/man1/pwrecord.1:pwrecord.1
  share/man/man8/pwrecord-write.8:pwrecord-write.8'
while IFS='|' read -r case needs setups expected_status expected_files; do
  case=$(field "$case") needs=$(field "$needs") expected_status=$(field "$expected_status")
  expected_files=$(field "$expected_files")
  echo "== $case"
  [ "$needs" != root ] || [ "$(id -u)" = 0 ] || { echo "skipped: the case needs root"; continue; }
  mkdir "$scratch/$case" && cd "$scratch/$case" && release
  printf 'precious\n' > victim && chmod 600 victim
  for setup in $setups; do $setup || { echo "setup $setup failed"; exit 2; }; done
  (umask 077 && busybox_sh release/examples/install-on-device "$PWD/prefix" > out 2>&1)
  status=$?
  cat out
  [ $status = "$expected_status" ] || bad "$case: status $status, expected $expected_status"
  [ "$(cat victim)" = precious ] && [ "$(stat -c %a victim)" = 600 ] || bad "$case: the victim became $(stat -c %a victim): $(head -c 20 victim | od -An -c)"
  for place in $places; do
    file=prefix/${place%%:*}
    case $expected_files in
      new) cmp -s "$file" "release/${place#*:}" && [ ! -L "$file" ] || bad "$case: $file is not the release's" ;;
      old) [ "$(cat "$file")" = "old ${place%%:*}" ] || bad "$case: $file changed" ;;
      none) [ ! -e "$file" ] || bad "$case: $file was installed" ;;
    esac
  done
  # Nothing else in the directories, with its mode: but the planted link,
  # as it was.
  planted='' left_out=()
  grep -qw planted <<<"$setups" && planted=bin/.pwrecord.new left_out=(! -path ./bin/.pwrecord.new)
  (mkdir -p prefix && cd prefix && find . -mindepth 1 ! -type d "${left_out[@]}" -printf '%P %y %m\n' | LC_ALL=C sort) > tree
  same_bytes tree "$golden/install-on-device/$expected_files.tree" "$case: PREFIX"
  [ "$(find prefix -type d -name '.*')" = "" ] || bad "$case: a temporary directory is left: $(find prefix -type d -name '.*')"
  if [ -n "$planted" ] && { [ ! -L prefix/$planted ] || [ "$(readlink prefix/$planted)" != "$PWD/victim" ]; }; then
    bad "$case: the planted link changed"
  fi
done < <(rows "$cases")
options='
# arguments | status | the usage on
--help      | 0      | out
-h          | 0      | out
--prefix=p  | 2      | err
prefix p    | 2      | err
'
usage=$(sed -n '3s/^# //p' "$examples/install-on-device")
while IFS='|' read -r arguments expected_status where; do
  arguments=$(field "$arguments") expected_status=$(field "$expected_status") where=$(field "$where")
  echo "== install-on-device $arguments"
  rm -rf "$scratch/options" && mkdir "$scratch/options" && cd "$scratch/options" && release
  # (the arguments split at blanks, as a shell splits them)
  (cd release && busybox_sh examples/install-on-device $arguments > ../out 2> ../err)
  status=$?
  cat out err
  [ $status = "$expected_status" ] || bad "$arguments: status $status, expected $expected_status"
  if [ "$where" = out ]; then
    [ "$(head -1 out)" = "$usage" ] && [ ! -s err ] || bad "$arguments: the usage is not on standard output alone"
  else
    [ ! -s out ] && sed -n 1p err | grep -q '^install-on-device: .*; nothing installed$' &&
      [ "$(sed -n 2p err)" = "$usage" ] || bad "$arguments: no reason and usage on standard error alone"
  fi
  [ "$(find . -mindepth 1 -type d | sort | tr '\n' ' ')" = "./release ./release/examples " ] ||
    bad "$arguments: a directory was made: $(find . -mindepth 1 -type d | tr '\n' ' ')"
done < <(rows "$options")
finish

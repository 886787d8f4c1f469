#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# examples/pwrecord-password-file.service: its command is pwrecord-write
# by a bare name, with no shell. Its lines with LoadCredentialEncrypted=
# put in place of LoadCredential= are golden/systemd/encrypted.directives,
# but for comments. systemd-analyze verify finds nothing to say of it, nor
# of it with LoadCredentialEncrypted=, in a root of the test's own (--root)
# that has systemd's units and pwrecord-write where a tarball or source
# install puts it, or a package; and in a root without it, verify finds
# that the command is missing. Run as the service manager would, from /,
# its standard input /dev/null, with ${CREDENTIALS_DIRECTORY} put in its
# words as systemd does, it writes the record of the credential; a second
# run keeps the file, and a credential of two lines is refused. (No
# service manager runs here: that systemd replaces
# ${CREDENTIALS_DIRECTORY} in ExecStart= is what systemd.exec(5) says.)
#   systemd_test.sh PWRECORD
. "$(dirname "$0")/common.sh"
command -v systemd-analyze > /dev/null || skip "systemd-analyze is not installed (Debian: systemd)"
unit=pwrecord-password-file.service
mkdir dir credentials encrypted && chmod 755 dir
program=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$examples/$unit")
[ "$program" = pwrecord-write ] || bad "ExecStart= runs $program, not pwrecord-write from systemd's search path"
cp "$examples/$unit" $unit
sed 's|^LoadCredential=|#&|; s|^#LoadCredentialEncrypted=|LoadCredentialEncrypted=|' $unit > encrypted/$unit
grep -v '^#' encrypted/$unit > encrypted.directives
same_bytes encrypted.directives "$golden/systemd/encrypted.directives" "the unit with LoadCredentialEncrypted="
# Where pwrecord-write is in the root, and what verify says there.
installs='
usr/local/sbin |
usr/sbin       |
none           | Command pwrecord-write is not executable
'
while IFS='|' read -r directory says; do
  directory=$(field "$directory") says=$(field "$says")
  for variant in $unit encrypted/$unit; do
    root=$scratch/root
    rm -rf "$root" && mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd" && ln -s usr/lib "$root/lib"
    cp -R /lib/systemd/system "$root/usr/lib/systemd/" && cp $variant "$root/etc/systemd/system/$unit"
    if [ "$directory" != none ]; then
      mkdir -p "$root/$directory" && cp "$(readlink -f "$(command -v pwrecord-write)")" "$root/$directory/pwrecord-write"
    fi
    out=$(systemd-analyze verify --root="$root" $unit 2>&1)
    status=$?
    echo "verify, $variant, pwrecord-write in $directory: status $status${out:+, $out}"
    if [ -z "$says" ]; then
      [ $status = 0 ] && [ -z "$out" ] || bad "systemd-analyze verify of $variant with pwrecord-write in /$directory: $out"
    else
      [ $status != 0 ] && grep -qF "$says" <<<"$out" || bad "systemd-analyze verify of $variant with no pwrecord-write: $out"
    fi
  done
done < <(rows "$installs")
# The command's words, split at spaces as systemd splits a line with no
# quotes, with the service's directory and account of this test.
read -r -a words <<<"$(sed -n 's/^ExecStart=//p' $unit | sed "s| /etc/myservice myservice$| $PWD/dir $(id -un)|")"
words=("${words[@]//'${CREDENTIALS_DIRECTORY}'/$scratch/credentials}")
echo "the command: ${words[*]}"
# A credential as systemd leaves it, readable by its owner alone, under
# the name that LoadCredential= and LoadCredentialEncrypted= give it.
name=$(sed -n 's/^#*LoadCredential\(Encrypted\)*=\([^:]*\):.*/\2/p' $unit | sort -u)
[ "$name" = "$(tr -d '\n' <<<"$name")" ] || bad "the credential has two names:" $name
credential() { rm -f "credentials/$name" && printf "$1" > "credentials/$name" && chmod 400 "credentials/$name"; }
credential 'secret\n'
service() { (cd / && exec env CREDENTIALS_DIRECTORY="$scratch/credentials" "${words[@]}" < /dev/null > "$scratch/out" 2>&1); }
service || bad "the command failed: $(cat out)"
[ "$(cat out)" = changed ] || bad "the command printed: $(cat out)"
record=$(expected_record secret secret)
same_bytes dir/passwd "$record" "the service's password file"
[ "$(stat -c '%u %a' dir/passwd)" = "$(id -u) 600" ] || bad "the file is $(stat -c '%u %a' dir/passwd)"
service || bad "the second run failed: $(cat out)"
[ -z "$(cat out)" ] || bad "the second run printed: $(cat out)"
credential 'other\n\n'
! service || bad "a credential of two lines was taken"
cat out
cmp -s dir/passwd "$record" && [ "$(ls -A dir)" = passwd ] || bad "the refused run changed DIR: $(ls -A dir)"
finish

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# examples/ansible: both playbooks through ansible-playbook against this
# machine, as root, over the local connection, which pipelines modules as
# ssh does. Each password of the table below gives the file that pwrecord
# gives of it, whatever it looks like to Ansible, and a value that is no
# string is refused; each record of the next table is written byte for
# byte. A first run changes the file and a second changes nothing; check
# mode reports a file changed behind its back (its record, owner, group,
# mode, an access control list) and leaves it so, and the real run then
# agrees. Traced, a run writes the secret, plain or in base64, to no file
# but the password file; with pipelining off the play stops before the
# secret leaves Ansible. A failure says why, in check mode too, and the
# secret is nowhere in the output, even at -vvv. A password that
# pwrecord-write cuts to 8 characters gives its warning in the play's
# output. (The rules of the module's writing are pwrecord-write's rows,
# run against it as record_module.ROW.)
#   ansible_test.sh PWRECORD
. "$(dirname "$0")/common.sh"
need_ansible
command -v strace > /dev/null || skip "strace, which traces the playbooks' writes of the secret, is not installed (Debian: strace)"
command -v setfacl > /dev/null || skip "setfacl is not installed (Debian: acl)"
need_root "the playbooks write a file for another account"
passwords=$(cat << 'ROWS'
  # service_password in the vars file | the password pwrecord gets (- : refused) | its record in golden/records
  !unsafe 'Ab{{7*7}}'                  | Ab{{7*7}}                               | template
  !unsafe '["pw"]'                     | ["pw"]                                  | list
  !unsafe '[0x10]'                     | [0x10]                                  | list-of-a-number
  !unsafe '{"a":1}'                    | {"a":1}                                 | dictionary
  !unsafe '[ ]'                        | [ ]                                     | empty-list
  !unsafe 'Ab{#x#}cd'                  | Ab{#x#}cd                               | template-comment
  '01234567'                           | 01234567                                | digits
  01234567                             | -                                       |
ROWS
)
# Records of 8 bytes, as printf writes them, that look like a list, a
# dictionary, a number or a template, and one that is no UTF-8 text.
records='
[1, 2,3]
[#abcd\n]
[1,2,3]\n
{"a":1}\n
01234567
{{7*7}}\n
\234\001\002\003\004\005\006\007
'
mkdir dir && chmod 755 dir
ansible_in "$scratch"
secrets=() tracer=() dir=$PWD/dir owner=nobody:nogroup
vars_file() {  # service_password's YAML, service_record_b64 (none where empty)
  printf 'password_dir: %s\npassword_owner: %s\n' "$dir" "$owner" > vars.yml
  [ -z "$1" ] || printf 'service_password: %s\n' "$1" >> vars.yml
  [ -z "$2" ] || printf 'service_record_b64: %s\n' "$2" >> vars.yml
}
playbook() {  # name expected-changed [options]
  local name=$1 changed=$2 secret
  shift 2
  "${tracer[@]}" ansible-playbook -i localhost, -c local -e @vars.yml "$@" "$examples/ansible/$name" > out 2>&1
  local status=$?
  if [ "$changed" = failed ]; then
    [ $status != 0 ] || bad "$name $*: status 0 where it must fail"
  else
    [ $status = 0 ] || { cat out; bad "$name $*: status $status"; }
    grep -Eq "^localhost +: ok=[0-9]+ +changed=$changed " out || { tail -3 out; bad "$name $*: not changed=$changed"; }
  fi
  for secret in "${secrets[@]}"; do
    ! grep -qF -- "$secret" out || bad "$name $*: the secret $secret is in the output"
  done
}
says() {  # what
  grep -q "msg.*$1" out || { cat out; bad "the failure does not say: $1"; }
}
# The trace of a run's writes.
# (A sanitizer build's leak check cannot run under a tracer: it is off there.)
traced() {
  tracer=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    strace -f -qq -y -xx -s 1048576 -e trace=write,pwrite64,writev,pwritev,pwritev2 -o trace)
  playbook "$@"
  tracer=()
}
# Where the trace shows a write of the secret; fails where it shows none.
secret_files() {  # hex
  /usr/bin/python3 "$tests/trace_secret_files.py" trace "$dir" "$1"
}
file_is() {  # expected-file
  same_bytes dir/passwd "$1" "the password file"
  [ "$(stat -c '%U:%G %a' dir/passwd)" = "nobody:nogroup 600" ] || bad "the file is $(stat -c '%U:%G %a' dir/passwd)"
  [ -z "$(getfacl -cps dir/passwd 2> /dev/null)" ] || bad "the file has an access control list"
}
# Check mode after each change behind the playbook's back, the real run
# after it, and check mode once more. The file of "wrong" is the first.
drifts() {  # name
  local change before
  for change in "cp wrong dir/passwd" "chmod 644 dir/passwd" "chown root dir/passwd" "chgrp root dir/passwd" \
    "setfacl -m u:daemon:r,m::- dir/passwd"; do
    $change
    before=$(hex dir/passwd; stat -c '%u:%g %a' dir/passwd; getfacl -cp dir/passwd 2> /dev/null)
    playbook $1 1 --check
    [ "$(hex dir/passwd; stat -c '%u:%g %a' dir/passwd; getfacl -cp dir/passwd 2> /dev/null)" = "$before" ] ||
      bad "$1 --check after $change changed the file"
    playbook $1 1
    file_is "$record"
    playbook $1 0 --check
  done
}
# Pipelining off, in each way: the play stops before the task of the
# secret, whose module and arguments would then be in a file of the
# remote temp directory.
pipelining_off() {  # name secret
  local way before
  for way in "-e ansible_pipelining=false" "-b --become-method su" ANSIBLE_KEEP_REMOTE_FILES=1; do
    before=$(hex dir/passwd)
    if [ "$way" = ANSIBLE_KEEP_REMOTE_FILES=1 ]; then
      ANSIBLE_KEEP_REMOTE_FILES=1 playbook $1 failed
    else
      playbook $1 failed $way
    fi
    says "with pipelining off"
    [ "$(hex dir/passwd)" = "$before" ] || bad "$1 with $way changed the file"
    ! grep -rqF -- "$2" "$ANSIBLE_REMOTE_TEMP" "$ANSIBLE_LOCAL_TEMP" 2> /dev/null || bad "$1 with $way left the secret in a file"
  done
}
echo "== password-file.yml: each password as it is"
while IFS='|' read -r yaml password name; do
  yaml=$(field "$yaml") password=$(field "$password") name=$(field "$name")
  echo "-- $yaml"
  rm -f dir/passwd
  vars_file "$yaml" ""
  secrets=("$password" "${password//\"/\\\"}")
  if [ "$password" = - ]; then
    playbook password-file.yml failed
    says "service_password is not a string"
    [ ! -e dir/passwd ] || bad "$yaml: a file was written"
    continue
  fi
  playbook password-file.yml 1
  file_is "$(expected_record "$name" "$password")"
  playbook password-file.yml 0
done < <(rows "$passwords")
echo "== password-file.yml: an inline vault value"
printf 'vault password\n' > vault-password
rm -f dir/passwd
vars_file "" ""
ansible-vault encrypt_string --vault-password-file vault-password --name service_password '["pw"]' >> vars.yml 2> /dev/null
secrets=('["pw"]' '[\"pw\"]')
playbook password-file.yml 1 --vault-password-file vault-password
file_is "$(expected_record list '["pw"]')"

echo "== secrets.yml, with each playbook"
example=$examples/ansible/secrets.yml
password=$(sed -n "s/^service_password: !unsafe '\(.*\)'\$/\1/p" "$example")
[ -n "$password" ] || bad "secrets.yml has no service_password tagged !unsafe"
record=$(expected_record secrets-yml "$password")
if [ "${PWRECORD_BUILT_WITH_DEFAULT_KEY:-1}" = 1 ]; then
  [ "$(sed -n 's/^service_record_b64: //p' "$example")" = "$(printf '%s\n' "$password" | pwrecord | base64)" ] ||
    bad "the record of secrets.yml is not that of its password"
else
  # Under a key of one's own, the record in the file is made with it.
  sed "s|^service_record_b64: .*|service_record_b64: $(base64 < "$record")|" "$example" > own-key-secrets.yml
  example=$PWD/own-key-secrets.yml
fi
rm -f dir/passwd
vars_file "" ""
secrets=("$password" "$(sed -n 's/^service_record_b64: //p' "$example")")
playbook password-file.yml 1 -e @"$example"
file_is "$record"
playbook password-file-from-record.yml 0 -e @"$example"

echo "== password-file.yml: a trace, check mode, failures"
password=Tr0ub4dr record=$(expected_record Tr0ub4dr Tr0ub4dr)
vars_file "!unsafe '$password'" ""
secrets=("$password")
rm -f dir/passwd
traced password-file.yml 1
files=$(secret_files "$(printf '%s' "$password" | hex | tr -d ' \n')") ||
  bad "the trace shows no write of the password at all"
[ -z "$files" ] || bad "the password was written to: $files"
file_is "$record"
# The first change behind its back: the record of what a template makes
# of the password.
password='Ab{{7*7}}' record=$(expected_record template 'Ab{{7*7}}')
vars_file "!unsafe '$password'" ""
secrets=("$password")
printf 'Ab49\n' | pwrecord > wrong
playbook password-file.yml 1
file_is "$record"
drifts password-file.yml
pipelining_off password-file.yml "$password"
# pwrecord-write's reasons: a line feed at the end, to which the command
# module adds one; an unknown owner; and the program not on PATH.
vars_file '!unsafe "Ab{{7*7}}\n"' ""
playbook password-file.yml failed -vvv
says "more than one line on standard input"
owner=no-such-user
vars_file "!unsafe '$password'" ""
playbook password-file.yml failed -vvv
says "pwrecord-write $dir: no user no-such-user; no password file written"
owner=nobody:nogroup
chmod 777 dir
vars_file "!unsafe '$password'" ""
playbook password-file.yml failed --check -vvv
says "pwrecord-write $dir: $dir is writable by others than its owner: DIR must not be; no password file written"
chmod 755 dir
if ! PATH=/usr/bin:/bin command -v pwrecord-write > /dev/null; then
  vars_file "!unsafe '$password'" ""
  PATH=/usr/bin:/bin playbook password-file.yml failed -vvv
  says "No such file or directory"
fi
file_is "$record"

echo "== password-file.yml: a password cut to 8 characters"
# The play shows pwrecord-write's warning, and neither the password nor
# the 8 characters that count.
password=Tw3lve-chars record=$(expected_record twelve-characters Tw3lve-chars)
vars_file "!unsafe '$password'" ""
secrets=("$password" "${password:0:8}")
warning="[WARNING]: Warning: password truncated to the length of 8."
rm -f dir/passwd
playbook password-file.yml 1 --check
grep -qxF "$warning" out || { cat out; bad "check mode does not show the warning"; }
[ ! -e dir/passwd ] || bad "check mode wrote the file"
playbook password-file.yml 1
grep -qxF "$warning" out || { cat out; bad "the run does not show the warning"; }
file_is "$record"
playbook password-file.yml 0
grep -qxF "$warning" out || { cat out; bad "the run that keeps the file does not show the warning"; }
password=Tr0ub4dr
vars_file "!unsafe '$password'" ""
secrets=("$password")
playbook password-file.yml 1
! grep -q WARNING out || { cat out; bad "a password of 8 characters gives a warning"; }

echo "== password-file-from-record.yml: each record byte for byte"
while IFS= read -r row; do
  echo "-- $row"
  rm -f dir/passwd
  printf "$row" > given
  b64=$(base64 < given)
  vars_file "" "$b64"
  secrets=("$b64")
  playbook password-file-from-record.yml 1
  file_is given
  playbook password-file-from-record.yml 0
done < <(rows "$records")

echo "== password-file-from-record.yml: check mode, a trace, failures"
record=$(expected_record Tr0ub4dr "$password")
b64=$(base64 < "$record")
vars_file "" "$b64"
secrets=("$b64")
printf 'other\n' | pwrecord > wrong
rm -f dir/passwd
traced password-file-from-record.yml 1
# The record itself goes to the password file alone, which is made in DIR.
files=$(secret_files "$(hex "$record" | tr -d ' \n')") ||
  bad "the trace shows no write of the record at all"
[ -z "$files" ] || bad "the record was written to: $files"
file_is "$record"
drifts password-file-from-record.yml
pipelining_off password-file-from-record.yml "$b64"
# Where the kernel has no openat2 (an ENOSYS injected by strace), the
# module refuses: it cannot keep its lookups in DIR from crossing a
# mount point.
cp wrong dir/passwd
tracer=(strace -f -qq -o /dev/null -e trace=openat2 -e inject=openat2:error=ENOSYS)
playbook password-file-from-record.yml failed -vvv
tracer=()
says "$dir: cannot look up a name in DIR without crossing a mount point: openat2: Function not implemented; no password file written"
cmp -s dir/passwd wrong || bad "without openat2 the file changed"
[ -z "$(ls -A dir | grep -vx passwd)" ] || bad "without openat2: left in DIR: $(ls -A dir | tr '\n' ' ')"
playbook password-file-from-record.yml 1
file_is "$record"
# Refusals, each of a DIR that this run makes, in check mode too: what
# the file or DIR is after it, and the reason, that of the module's
# options or of its rules.
refusals='
# setup                | DIR after | reason
no_such_owner          | kept      | no user no-such-user
record_of_7_bytes      | kept      | record_b64 is not the base64 of an 8-byte record
not_base64             | kept      | record_b64 is not base64
passwd_a_symlink       | link      | passwd is not a regular file
dir_mode_777           | kept      | is writable by others than its owner: DIR must not be
'
saved=$dir
while IFS='|' read -r setup after reason; do
  setup=$(field "$setup") after=$(field "$after") reason=$(field "$reason")
  for check in "" --check; do
    echo "-- $setup $check"
    rm -rf case && mkdir -p case/dir && chmod 755 case case/dir
    cp wrong case/dir/passwd
    dir=$PWD/case/dir case_b64=$b64
    case $setup in
      no_such_owner) owner=no-such-user ;;
      record_of_7_bytes) case_b64=$(printf 1234567 | base64) ;;
      not_base64) case_b64="not base64!" ;;
      passwd_a_symlink) rm case/dir/passwd && ln -s ../elsewhere case/dir/passwd ;;
      dir_mode_777) chmod 777 case/dir ;;
    esac
    vars_file "" "$case_b64"
    playbook password-file-from-record.yml failed -vvv $check
    says "$dir: .*$reason; no password file written"
    case $after in
      kept) cmp -s "$dir/passwd" wrong || bad "$setup: the file changed" ;;
      link) [ -L "$dir/passwd" ] || bad "$setup: the symlink was replaced" ;;
    esac
    [ -z "$(ls -A "$dir" | grep -vx passwd)" ] || bad "$setup: left in DIR: $(ls -A "$dir" | tr '\n' ' ')"
    dir=$saved owner=nobody:nogroup
  done
done < <(rows "$refusals")
# DIR may belong to OWNER, as /var/lib/myservice to the service. With
# OWNER a user alone, the group is root's, or DIR's where DIR is setgid.
rm -f dir/passwd && chown nobody dir
owner=nobody
vars_file "" "$b64"
playbook password-file-from-record.yml 1
same_bytes dir/passwd "$record" "in a directory of OWNER's"
[ "$(stat -c '%U:%G %a' dir/passwd)" = "nobody:root 600" ] || bad "in a directory of OWNER's: $(stat -c '%U:%G %a' dir/passwd)"
chgrp daemon dir && chmod g+s dir
playbook password-file-from-record.yml 1
[ "$(stat -c '%U:%G %a' dir/passwd)" = "nobody:daemon 600" ] || bad "in a setgid directory: $(stat -c '%U:%G %a' dir/passwd)"
chown root:root dir && chmod 755 dir
finish

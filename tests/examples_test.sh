#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped examples, run.
#   examples_test.sh PWRECORD ansible|ansible-secret-file|cloud-init|systemd|device|kubernetes
# PWRECORD is the program built in the tree: the tests put it first on
# PATH, and pwrecord-write, the file of that name beside it.
# Status 77: skipped, with the reason.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../examples

skip() { echo "skipped: $*"; exit 77; }
failed=0
bad() { echo "FAIL: $*"; failed=1; }

[ $# -ge 2 ] || { sed -n '3,7p' "$0"; exit 2; }
pwrecord=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
example=$2
[ -x "$pwrecord" ] || { echo "no pwrecord at $1"; exit 2; }
# Every directory of the test is open to the user nobody, whom some examples need.
scratch_root=$(mktemp -d "${TMPDIR:-/tmp}/pwrecord-examples.XXXXXX") || exit 2
chmod 755 "$scratch_root"
trap 'rm -rf "$scratch_root"' EXIT
bin=$scratch_root/bin
mkdir "$bin" && ln -s "$pwrecord" "$bin/pwrecord" && ln -s "$(dirname "$pwrecord")/pwrecord-write" "$bin/pwrecord-write"
export PATH=$bin:$PATH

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
ansible_example() {
  command -v ansible-playbook > /dev/null || skip "ansible-playbook is not installed (Debian: ansible-core)"
  command -v strace > /dev/null || skip "strace, which traces the playbooks' writes of the secret, is not installed (Debian: strace)"
  command -v setfacl > /dev/null || skip "setfacl is not installed (Debian: acl)"
  [ "$(id -u)" = 0 ] || skip "the playbooks write a file for another account: they need root"
  local passwords
  passwords=$(cat << 'ROWS'
    # service_password in the vars file | the password pwrecord gets (- : refused)
    !unsafe 'Ab{{7*7}}'                  | Ab{{7*7}}
    !unsafe '["pw"]'                     | ["pw"]
    !unsafe '[0x10]'                     | [0x10]
    !unsafe '{"a":1}'                    | {"a":1}
    !unsafe '[ ]'                        | [ ]
    !unsafe 'Ab{#x#}cd'                  | Ab{#x#}cd
    '01234567'                           | 01234567
    01234567                             | -
ROWS
  )
  # Records of 8 bytes, as printf writes them, that look like a list, a
  # dictionary, a number or a template, and one that is no UTF-8 text.
  local records='
[1, 2,3]
[#abcd\n]
[1,2,3]\n
{"a":1}\n
01234567
{{7*7}}\n
\234\001\002\003\004\005\006\007
'
  # The files of a trace (strace -f -y -xx) that a write of a secret went to:
  # one given in hex, its JSON string, or its base64 at any offset. Writes
  # to pipes, sockets and devices are fine, and so are those to the files
  # of the directory given. Fails where no write carries the secret: the trace
  # then saw nothing.
  secret_files() {  # trace directory hex...
    /usr/bin/python3 - "$@" << 'PY'
import base64, json, re, sys
trace, directory = sys.argv[1], sys.argv[2]
secrets = [bytes.fromhex(h) for h in sys.argv[3:]]
for s in list(secrets):
    try:
        secrets.append(json.dumps(s.decode()).encode()[1:-1])
    except UnicodeDecodeError:
        pass
# -xx writes the name of a descriptor's file in hex too.
hex_string = r"((?:\\x[0-9a-f]{2})*)"
# A file made with O_TMPFILE and not yet named is "<PATH>(deleted)".
call = re.compile(r"^\d+ +(?:write|pwrite64|writev|pwritev2?)\(\d+<" + hex_string + r">(?:\(deleted\))?, ")
def unhex(s):
    return bytes.fromhex(s.replace("\\x", ""))
def carries(data):
    if any(s in data for s in secrets):
        return True
    for run in re.findall(rb"[A-Za-z0-9+/]{8,}", data):
        for shift in range(4):
            part = run[shift:][:(len(run) - shift) // 4 * 4]
            if any(s in base64.b64decode(part) for s in secrets):
                return True
    return False
seen, files = False, set()
with open(trace) as f:
    for line in f:
        m = call.match(line)
        if not m:
            continue
        data = b"".join(unhex(s) for s in re.findall('"' + hex_string + '"', line))
        if carries(data):
            seen = True
            path = unhex(m.group(1)).decode(errors="replace")
            if path.startswith("/") and not path.startswith(("/dev/", directory + "/")):
                files.add(path)
for path in sorted(files):
    print(path)
sys.exit(0 if seen else 1)
PY
  }
  field() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }
  local scratch=$scratch_root/ansible
  mkdir -p "$scratch/dir" && cd "$scratch" && chmod 755 . dir
  export ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP=$scratch/ansible-local ANSIBLE_REMOTE_TEMP=$scratch/ansible-remote
  local secrets=() tracer=() dir=$PWD/dir owner=nobody:nogroup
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
  record_of() { printf '%s\n' "$1" | pwrecord 2> /dev/null | od -An -tx1; }
  file_is() {  # bytes in od -An -tx1
    [ "$(od -An -tx1 dir/passwd)" = "$1" ] || bad "the file holds $(od -An -tx1 dir/passwd), expected $1"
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
      before=$(od -An -tx1 dir/passwd; stat -c '%u:%g %a' dir/passwd; getfacl -cp dir/passwd 2> /dev/null)
      playbook $1 1 --check
      [ "$(od -An -tx1 dir/passwd; stat -c '%u:%g %a' dir/passwd; getfacl -cp dir/passwd 2> /dev/null)" = "$before" ] ||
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
      before=$(od -An -tx1 dir/passwd)
      if [ "$way" = ANSIBLE_KEEP_REMOTE_FILES=1 ]; then
        ANSIBLE_KEEP_REMOTE_FILES=1 playbook $1 failed
      else
        playbook $1 failed $way
      fi
      says "with pipelining off"
      [ "$(od -An -tx1 dir/passwd)" = "$before" ] || bad "$1 with $way changed the file"
      ! grep -rqF -- "$2" "$ANSIBLE_REMOTE_TEMP" "$ANSIBLE_LOCAL_TEMP" 2> /dev/null || bad "$1 with $way left the secret in a file"
    done
  }
  local yaml password record row
  echo "== password-file.yml: each password as it is"
  while IFS='|' read -r yaml password; do
    yaml=$(field "$yaml") password=$(field "$password")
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
    record=$(record_of "$password")
    playbook password-file.yml 1
    file_is "$record"
    playbook password-file.yml 0
  done < <(grep -v '^ *#' <<<"$passwords" | grep -v '^$')
  echo "== password-file.yml: an inline vault value"
  printf 'vault password\n' > vault-password
  rm -f dir/passwd
  vars_file "" ""
  ansible-vault encrypt_string --vault-password-file vault-password --name service_password '["pw"]' >> vars.yml 2> /dev/null
  secrets=('["pw"]' '[\"pw\"]')
  playbook password-file.yml 1 --vault-password-file vault-password
  file_is "$(record_of '["pw"]')"

  echo "== secrets.yml, with each playbook"
  local example=$examples/ansible/secrets.yml
  password=$(sed -n "s/^service_password: !unsafe '\(.*\)'\$/\1/p" "$example")
  [ -n "$password" ] || bad "secrets.yml has no service_password tagged !unsafe"
  local record_b64
  record_b64=$(printf '%s\n' "$password" | pwrecord | base64)
  if [ "${PWRECORD_BUILT_WITH_DEFAULT_KEY:-1}" = 1 ]; then
    [ "$(sed -n 's/^service_record_b64: //p' "$example")" = "$record_b64" ] ||
      bad "the record of secrets.yml is not that of its password"
  else
    # Under a key of one's own, the record in the file is made with it.
    sed "s|^service_record_b64: .*|service_record_b64: $record_b64|" "$example" > own-key-secrets.yml
    example=$PWD/own-key-secrets.yml
  fi
  rm -f dir/passwd
  vars_file "" ""
  secrets=("$password" "$(sed -n 's/^service_record_b64: //p' "$example")")
  playbook password-file.yml 1 -e @"$example"
  file_is "$(record_of "$password")"
  playbook password-file-from-record.yml 0 -e @"$example"

  echo "== password-file.yml: a trace, check mode, failures"
  password=Tr0ub4dr record=$(record_of Tr0ub4dr)
  vars_file "!unsafe '$password'" ""
  secrets=("$password")
  rm -f dir/passwd
  # (A sanitizer build's leak check cannot run under a tracer: it is off there.)
  tracer=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    strace -f -qq -y -xx -s 1048576 -e trace=write,pwrite64,writev,pwritev,pwritev2 -o trace)
  playbook password-file.yml 1
  tracer=()
  local files
  files=$(secret_files trace "$dir" "$(printf '%s' "$password" | od -An -tx1 | tr -d ' \n')") ||
    bad "the trace shows no write of the password at all"
  [ -z "$files" ] || bad "the password was written to: $files"
  file_is "$record"
  # The first change behind its back: the record of what a template makes
  # of the password.
  password='Ab{{7*7}}' record=$(record_of 'Ab{{7*7}}')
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
  password=Tw3lve-chars record=$(record_of Tw3lve-chars)
  vars_file "!unsafe '$password'" ""
  secrets=("$password" "${password:0:8}")
  local warning="[WARNING]: Warning: password truncated to the length of 8."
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
  local b64
  while IFS= read -r row; do
    echo "-- $row"
    rm -f dir/passwd
    b64=$(printf "$row" | base64)
    vars_file "" "$b64"
    secrets=("$b64")
    playbook password-file-from-record.yml 1
    file_is "$(printf "$row" | od -An -tx1)"
    playbook password-file-from-record.yml 0
  done < <(grep -v '^$' <<<"$records")

  echo "== password-file-from-record.yml: check mode, a trace, failures"
  record=$(record_of "$password")
  b64=$(printf '%s\n' "$password" | pwrecord | base64)
  vars_file "" "$b64"
  secrets=("$b64")
  printf 'other\n' | pwrecord > wrong
  rm -f dir/passwd
  # (A sanitizer build's leak check cannot run under a tracer: it is off there.)
  tracer=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    strace -f -qq -y -xx -s 1048576 -e trace=write,pwrite64,writev,pwritev,pwritev2 -o trace)
  playbook password-file-from-record.yml 1
  tracer=()
  # The record itself goes to the password file alone, which is made in DIR.
  files=$(secret_files trace "$dir" "$(printf '%s\n' "$password" | pwrecord | od -An -tx1 | tr -d ' \n')") ||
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
  [ "$(od -An -tx1 dir/passwd)" = "$(od -An -tx1 wrong)" ] || bad "without openat2 the file changed"
  [ -z "$(ls -A dir | grep -vx passwd)" ] || bad "without openat2: left in DIR: $(ls -A dir | tr '\n' ' ')"
  playbook password-file-from-record.yml 1
  file_is "$record"
  # Refusals, each of a DIR that this run makes, in check mode too: what
  # the file or DIR is after it, and the reason, that of the module's
  # options or of its rules.
  local refusals='
# setup                | DIR after | reason
no_such_owner          | kept      | no user no-such-user
record_of_7_bytes      | kept      | record_b64 is not the base64 of an 8-byte record
not_base64             | kept      | record_b64 is not base64
passwd_a_symlink       | link      | passwd is not a regular file
dir_mode_777           | kept      | is writable by others than its owner: DIR must not be
'
  local setup after reason saved=$dir case_b64 check
  while IFS='|' read -r setup after reason; do
    setup=$(field "$setup") after=$(field "$after") reason=$(field "$reason")
    for check in "" --check; do
      echo "-- $setup $check"
      rm -rf case && mkdir -p case/dir && chmod 755 case case/dir
      printf 'other\n' | pwrecord > case/dir/passwd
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
        kept) [ "$(od -An -tx1 "$dir/passwd")" = "$(printf 'other\n' | pwrecord | od -An -tx1)" ] || bad "$setup: the file changed" ;;
        link) [ -L "$dir/passwd" ] || bad "$setup: the symlink was replaced" ;;
      esac
      [ -z "$(ls -A "$dir" | grep -vx passwd)" ] || bad "$setup: left in DIR: $(ls -A "$dir" | tr '\n' ' ')"
      dir=$saved owner=nobody:nogroup
    done
  done < <(grep -v "^#" <<<"$refusals" | grep -v "^$")
  # DIR may belong to OWNER, as /var/lib/myservice to the service. With
  # OWNER a user alone, the group is root's, or DIR's where DIR is setgid.
  rm -f dir/passwd && chown nobody dir
  owner=nobody
  vars_file "" "$b64"
  playbook password-file-from-record.yml 1
  [ "$(od -An -tx1 dir/passwd; stat -c '%U:%G %a' dir/passwd)" = "$record"$'\n'"nobody:root 600" ] ||
    bad "in a directory of OWNER's: $(od -An -tx1 dir/passwd; stat -c '%U:%G %a' dir/passwd)"
  chgrp daemon dir && chmod g+s dir
  playbook password-file-from-record.yml 1
  [ "$(stat -c '%U:%G %a' dir/passwd)" = "nobody:daemon 600" ] || bad "in a setgid directory: $(stat -c '%U:%G %a' dir/passwd)"
  chown root:root dir && chmod 755 dir
  owner=nobody:nogroup
}

# examples/README.md's vars file that reads the password from a file on
# the controller, as written but for that file's path: with
# password-file.yml, each secret file of the table gives the file that
# pwrecord gives of the password the guide says the lookup takes, the
# encrypted one with the vault's password. As the user who runs it, for
# that user, so that it needs no root.
ansible_secret_file_example() {
  command -v ansible-playbook > /dev/null || skip "ansible-playbook is not installed (Debian: ansible-core)"
  local scratch=$scratch_root/ansible-secret-file vars
  mkdir -p "$scratch/dir" && cd "$scratch" && chmod 755 . dir
  export ANSIBLE_NOCOLOR=1 ANSIBLE_HOME=$scratch/ansible-home ANSIBLE_LOCAL_TEMP=$scratch/ansible-local \
    ANSIBLE_REMOTE_TEMP=$scratch/ansible-remote
  vars=$(awk '/^```yaml$/ { inside = 1; block = ""; next } inside && /^```$/ { inside = 0; if (block ~ /lookup\(.file/) print block; next }
              inside { block = block $0 "\n" }' "$examples/README.md")
  [ -n "$vars" ] || { bad "examples/README.md shows no vars file with lookup('file', ...)"; return; }
  local path
  path=$(sed -n "s/.*lookup('file', '\([^']*\)'.*/\1/p" <<<"$vars")
  [ -n "$path" ] || { bad "the vars file names no file: $vars"; return; }
  printf '%s' "${vars//"$path"/$scratch/secret}" > password-from-file.yml
  cat password-from-file.yml && echo
  printf 'vault password\n' > vault-password
  local files='
# the secret file, as printf writes it | encrypted | the password, as printf writes it
A{{7*7}}\n                             | no        | A{{7*7}}
blanks  \n                             | no        | blanks
\040\040lead\n                         | no        | \040\040lead
no-lf                                  | no        | no-lf
A{{7*7}}\n                             | yes       | A{{7*7}}
'
  local content encrypted password options
  while IFS='|' read -r content encrypted password; do
    read -r content <<<"$content" && read -r encrypted <<<"$encrypted" && read -r password <<<"$password"
    password=$(printf "$password")
    echo "-- $content, encrypted: $encrypted"
    rm -f dir/passwd secret
    printf "$content" > secret && chmod 600 secret
    options=()
    if [ "$encrypted" = yes ]; then
      ansible-vault encrypt --vault-password-file vault-password secret > /dev/null 2>&1 || { bad "ansible-vault encrypt failed"; continue; }
      options=(--vault-password-file vault-password)
    fi
    ansible-playbook -i localhost, -c local -e @password-from-file.yml -e "password_dir=$PWD/dir" \
      -e "password_owner=$(id -un)" "${options[@]}" "$examples/ansible/password-file.yml" > out 2>&1 ||
      { cat out; bad "$content: the playbook failed"; continue; }
    [ "$(od -An -tx1 dir/passwd)" = "$(printf '%s\n' "$password" | pwrecord | od -An -tx1)" ] ||
      bad "$content: the file holds $(od -An -tx1 dir/passwd), not the record of '$password'"
    ! grep -qF -- "$password" out || bad "$content: the password is in the output"
  done < <(grep -v '^#' <<<"$files" | grep -v '^$')
}

# examples/cloud-init.yaml: valid by cloud-init's schema, and through its
# bootcmd and write_files modules as a boot runs them: the first stage
# leaves an empty file of root's, mode 0600, in place of the image's of
# mode 0644, the account is made, then the final stage writes the record
# with its owner, and a reboot leaves it so.
# Without defer, the first stage fails on the missing account. Over many
# boots, a process of another user that opens the file in a loop never
# gets a descriptor of it. The accounts live in copies of /etc/passwd and
# /etc/group, and cloud-init-per's marks in a tmpfs over /var/lib, mounted
# for the test alone; the example's directory is moved into the scratch
# directory, in bootcmd's commands too.
cloud_init_example() {
  command -v cloud-init > /dev/null || skip "cloud-init is not installed (Debian: cloud-init)"
  local out
  out=$(cloud-init schema -c "$examples/cloud-init.yaml" 2>&1) || bad "cloud-init schema: $out"
  echo "$out"
  # The stages, in the order of this machine's cloud-init: bootcmd, then
  # write_files before the accounts and packages, its deferred files after
  # them and before runcmd's commands (scripts-user).
  /usr/bin/python3 - /etc/cloud/cloud.cfg << 'PY' || bad "cloud-init runs its modules in another order"
import sys, yaml
with open(sys.argv[1]) as f:
    cfg = yaml.safe_load(f)
order = [m if isinstance(m, str) else m[0] for stage in ("cloud_init_modules", "cloud_config_modules", "cloud_final_modules")
         for m in cfg[stage]]
at = {m.replace("_", "-"): i for i, m in enumerate(order)}
names = ("bootcmd", "write-files", "users-groups", "package-update-upgrade-install", "write-files-deferred", "scripts-user")
print(" < ".join(m for m in order if m.replace("_", "-") in names))
sys.exit([at[m] for m in names] != sorted(at[m] for m in names))
PY
  [ "$(id -u)" = 0 ] || skip "the accounts of the test are mounted over /etc/passwd: it needs root"
  unshare -m true 2> /dev/null || skip "no mount namespace can be made here"
  command -v setpriv > /dev/null || skip "the racer needs setpriv (Debian: util-linux)"
  local scratch=$scratch_root/cloud-init
  mkdir -p "$scratch" && cd "$scratch" && chmod 755 .
  cp /etc/passwd passwd && cp /etc/group group
  cat > stages.py << 'PY'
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
PY
  # Opens the file in a loop, keeps every descriptor it gets, and reads
  # through each at once and again when told to stop (TERM).
  cat > racer.py << 'PY'
import os, signal, sys
path = sys.argv[1]
fds, read_at_once, stop = [], 0, False
def on_term(*_):
    global stop
    stop = True
signal.signal(signal.SIGTERM, on_term)
while not stop and len(fds) < 500:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        continue
    fds.append(fd)
    read_at_once += len(os.read(fd, 64))
while not stop:
    signal.pause()
print(f"the racer opened it {len(fds)} times, read {read_at_once} bytes at once and "
      f"{sum(len(os.pread(fd, 64, 0)) for fd in fds)} through its descriptors at the end")
PY
  local python=/usr/bin/python3
  run_stages() {
    unshare -m sh -c 'mount --bind passwd /etc/passwd && mount --bind group /etc/group && mount -t tmpfs tmpfs /var/lib &&
      exec "$@"' sh $python stages.py "$examples/cloud-init.yaml" "$scratch/root-$1" "$@" 2>&1
  }
  grep -q '^myservice:' /etc/passwd && skip "this machine has an account myservice"
  out=$(run_stages defer)
  echo "$out"
  [ "$out" = "first stage: empty 0:0 0o600
final stage: 148bd28eeee4441d 64999:64999 0o600
reboot: 148bd28eeee4441d 64999:64999 0o600" ] || bad "with defer: $out"
  cp /etc/passwd passwd && cp /etc/group group
  out=$(run_stages no-defer)
  local status=$?
  echo "$out"
  [ $status = 3 ] && grep -q "Unknown user or group" <<<"$out" || bad "without defer the first stage did not fail on the account"
  cp /etc/passwd passwd && cp /etc/group group
  out=$(run_stages race 200)
  echo "$out"
  [ "$out" = "200 boots, then 148bd28eeee4441d 64999:64999 0o600; the racer opened it 0 times, read 0 bytes at once and 0 through its descriptors at the end" ] ||
    bad "the racer: $out"
  grep -q '^myservice:' /etc/passwd && bad "the test's account is in the machine's /etc/passwd"
}

# examples/pwrecord-password-file.service: its command is pwrecord-write
# by a bare name, with no shell. systemd-analyze verify finds nothing to
# say of it, nor of it with LoadCredentialEncrypted=, in a root of the
# test's own (--root) that has systemd's units and pwrecord-write where
# a tarball or source install puts it, or a package; and in a root
# without it, verify finds that the command is missing. Run as the service
# manager would, from /, its standard input /dev/null, with
# ${CREDENTIALS_DIRECTORY} put in its words as systemd does, a second run
# keeps the file, and a credential of two lines is refused. (No service
# manager runs here: that systemd replaces ${CREDENTIALS_DIRECTORY} in
# ExecStart= is what systemd.exec(5) says.)
systemd_example() {
  command -v systemd-analyze > /dev/null || skip "systemd-analyze is not installed (Debian: systemd)"
  local scratch=$scratch_root/systemd unit=pwrecord-password-file.service out
  mkdir -p "$scratch/dir" "$scratch/credentials" "$scratch/encrypted" && cd "$scratch" && chmod 755 . dir
  local program
  program=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$examples/$unit")
  [ "$program" = pwrecord-write ] || bad "ExecStart= runs $program, not pwrecord-write from systemd's search path"
  cp "$examples/$unit" $unit
  sed 's|^LoadCredential=|#&|; s|^#LoadCredentialEncrypted=|LoadCredentialEncrypted=|' $unit > encrypted/$unit
  grep -q '^LoadCredentialEncrypted=' encrypted/$unit || bad "no LoadCredentialEncrypted= to put in place"
  # Where pwrecord-write is in the root, and what verify says there.
  local installs='
usr/local/sbin |
usr/sbin       |
none           | Command pwrecord-write is not executable
'
  local directory says variant root
  while IFS='|' read -r directory says; do
    read -r directory <<<"$directory" && read -r says <<<"$says"
    for variant in $unit encrypted/$unit; do
      root=$scratch/root
      rm -rf "$root" && mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd" && ln -s usr/lib "$root/lib"
      cp -R /lib/systemd/system "$root/usr/lib/systemd/" && cp $variant "$root/etc/systemd/system/$unit"
      if [ "$directory" != none ]; then
        mkdir -p "$root/$directory" && cp "$(readlink -f "$(command -v pwrecord-write)")" "$root/$directory/pwrecord-write"
      fi
      out=$(systemd-analyze verify --root="$root" $unit 2>&1)
      local status=$?
      echo "verify, $variant, pwrecord-write in $directory: status $status${out:+, $out}"
      if [ -z "$says" ]; then
        [ $status = 0 ] && [ -z "$out" ] || bad "systemd-analyze verify of $variant with pwrecord-write in /$directory: $out"
      else
        [ $status != 0 ] && grep -qF "$says" <<<"$out" || bad "systemd-analyze verify of $variant with no pwrecord-write: $out"
      fi
    done
  done < <(grep -v '^$' <<<"$installs")
  # The command's words, split at spaces as systemd splits a line with no
  # quotes, with the service's directory and account of this test.
  local words
  read -r -a words <<<"$(sed -n 's/^ExecStart=//p' $unit | sed "s| /etc/myservice myservice$| $PWD/dir $(id -un)|")"
  words=("${words[@]//'${CREDENTIALS_DIRECTORY}'/$scratch/credentials}")
  echo "the command: ${words[*]}"
  # A credential as systemd leaves it, readable by its owner alone, under
  # the name that LoadCredential= and LoadCredentialEncrypted= give it.
  local name
  name=$(sed -n 's/^#*LoadCredential\(Encrypted\)*=\([^:]*\):.*/\2/p' $unit | sort -u)
  [ "$name" = "$(tr -d '\n' <<<"$name")" ] || bad "the credential has two names:" $name
  credential() { rm -f "credentials/$name" && printf "$1" > "credentials/$name" && chmod 400 "credentials/$name"; }
  credential 'secret\n'
  service() { (cd / && exec env CREDENTIALS_DIRECTORY="$scratch/credentials" "${words[@]}" < /dev/null > "$scratch/out" 2>&1); }
  service || bad "the command failed: $(cat out)"
  [ "$(cat out)" = changed ] || bad "the command printed: $(cat out)"
  local record
  record=$(printf 'secret\n' | pwrecord | od -An -tx1)
  [ "$(od -An -tx1 dir/passwd)" = "$record" ] || bad "the file holds $(od -An -tx1 dir/passwd)"
  [ "$(stat -c '%u %a' dir/passwd)" = "$(id -u) 600" ] || bad "the file is $(stat -c '%u %a' dir/passwd)"
  service || bad "the second run failed: $(cat out)"
  [ -z "$(cat out)" ] || bad "the second run printed: $(cat out)"
  credential 'other\n\n'
  ! service || bad "a credential of two lines was taken"
  cat out
  [ "$(od -An -tx1 dir/passwd)" = "$record" ] && [ "$(ls -A dir)" = passwd ] || bad "the refused run changed DIR: $(ls -A dir)"
}

# examples/install-on-device from an unpacked release directory, by busybox
# alone, into a PREFIX as each row's setups leave it: the programs and
# pages land with their modes (under umask 077), or with status 1 the
# files installed before stay as they were and nothing is installed. No
# row leaves a temporary file, and none writes through a symlink planted
# in PREFIX/bin at the name that an earlier version used for its copy.
# With -h or --help it prints its usage, the script's header, and with an
# option it does not know or a second PREFIX the usage on standard error
# and exits with 2; none of these makes a directory.
device_example() {
  command -v busybox > /dev/null || skip "busybox is not installed (Debian: busybox)"
  local scratch=$scratch_root/device
  mkdir -p "$scratch/busybox" && cd "$scratch"
  local applet
  for applet in $(busybox --list); do ln -s "$(command -v busybox)" "busybox/$applet"; done
  local cases='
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
  local place file case needs setups expected_status expected_files setup status
  local places='bin/pwrecord:pwrecord:755 sbin/pwrecord-write:pwrecord-write:755 share/man/man1/pwrecord.1:pwrecord.1:644
    share/man/man8/pwrecord-write.8:pwrecord-write.8:644'
  while IFS='|' read -r case needs setups expected_status expected_files; do
    read -r case <<<"$case" && read -r needs <<<"$needs" && read -r expected_status <<<"$expected_status"
    read -r expected_files <<<"$expected_files"
    echo "== $case"
    [ "$needs" != root ] || [ "$(id -u)" = 0 ] || { echo "skipped: the case needs root"; continue; }
    mkdir "$scratch/$case" && cd "$scratch/$case" && mkdir -p release/examples
    cp "$pwrecord" release/pwrecord && cp "$(command -v pwrecord-write)" release/pwrecord-write
    printf '.TH PWRECORD 1\n' > release/pwrecord.1 && printf '.TH PWRECORD-WRITE 8\n' > release/pwrecord-write.8
    cp "$examples/install-on-device" release/examples/
    printf 'precious\n' > victim && chmod 600 victim
    for setup in $setups; do $setup || { echo "setup $setup failed"; exit 2; }; done
    (umask 077 && PATH=$scratch/busybox "$scratch/busybox/ash" release/examples/install-on-device "$PWD/prefix" > out 2>&1)
    status=$?
    cat out
    [ $status = "$expected_status" ] || bad "$case: status $status, expected $expected_status"
    [ "$(cat victim)" = precious ] && [ "$(stat -c %a victim)" = 600 ] || bad "$case: the victim became $(stat -c %a victim): $(head -c 20 victim | od -An -c)"
    for place in $places; do
      file=prefix/${place%%:*}
      case $expected_files in
        new)
          cmp -s "$file" "release/$(cut -d: -f2 <<<"$place")" && [ ! -L "$file" ] || bad "$case: $file is not the release's"
          [ "$(stat -c %a "$file")" = "${place##*:}" ] || bad "$case: $file has mode $(stat -c %a "$file")"
          ;;
        old) [ "$(cat "$file")" = "old ${place%%:*}" ] || bad "$case: $file changed" ;;
        none) [ ! -e "$file" ] || bad "$case: $file was installed" ;;
      esac
    done
    # Nothing else in the directories: the planted link alone, as it was.
    local left
    left=$(mkdir -p prefix && cd prefix && find . -mindepth 1 ! -type d | sort | tr '\n' ' ')
    case $expected_files in none) expected_left="" ;; *) expected_left="./bin/pwrecord ./sbin/pwrecord-write ./share/man/man1/pwrecord.1 ./share/man/man8/pwrecord-write.8 " ;; esac
    [ -L prefix/bin/.pwrecord.new ] && expected_left="./bin/.pwrecord.new $expected_left"
    [ "$left" = "$expected_left" ] || bad "$case: PREFIX holds $left"
    [ "$(find prefix -type d -name '.*')" = "" ] || bad "$case: a temporary directory is left: $(find prefix -type d -name '.*')"
    if [ -n "$(grep -l planted <<<"$setups")" ] && [ "$(readlink prefix/bin/.pwrecord.new)" != "$PWD/victim" ]; then
      bad "$case: the planted link changed"
    fi
  done < <(grep -v '^#' <<<"$cases" | grep -v '^$')
  local options='
# arguments | status | the usage on
--help      | 0      | out
-h          | 0      | out
--prefix=p  | 2      | err
prefix p    | 2      | err
'
  local arguments where usage
  usage=$(sed -n '3s/^# //p' "$examples/install-on-device")
  while IFS='|' read -r arguments expected_status where; do
    read -r arguments <<<"$arguments" && read -r expected_status <<<"$expected_status" && read -r where <<<"$where"
    echo "== install-on-device $arguments"
    rm -rf "$scratch/options" && mkdir -p "$scratch/options/release/examples" && cd "$scratch/options"
    cp "$pwrecord" release/pwrecord && cp "$(command -v pwrecord-write)" release/pwrecord-write
    printf '.TH PWRECORD 1\n' > release/pwrecord.1 && printf '.TH PWRECORD-WRITE 8\n' > release/pwrecord-write.8
    cp "$examples/install-on-device" release/examples/
    # (the arguments split at blanks, as a shell splits them)
    (cd release && PATH=$scratch/busybox "$scratch/busybox/ash" examples/install-on-device $arguments > ../out 2> ../err)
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
  done < <(grep -v '^#' <<<"$options" | grep -v '^$')
}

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
kubernetes_example() {
  command -v busybox > /dev/null || skip "busybox is not installed (Debian: busybox)"
  python3 -c 'import yaml' 2> /dev/null || skip "python3 has no yaml module (Debian: python3-yaml)"
  [ "$(id -u)" = 0 ] || skip "the containers' roots are made with chroot and mounts: it needs root"
  unshare -m true 2> /dev/null || skip "no mount namespace can be made here"
  local scratch=$scratch_root/kubernetes out root_mode
  mkdir -p "$scratch" && cd "$scratch" && chmod 755 .
  cat > pod.py << 'PY'
import os, shlex, shutil, stat, subprocess, sys, yaml
pod_file, scratch, root_mode, secret, pwrecord, pwrecord_write, busybox = sys.argv[1:8]
pod = yaml.safe_load(open(pod_file))["spec"]
volumes = {v["name"]: v for v in pod["volumes"]}
containers = pod["initContainers"] + pod["containers"]
(app,) = pod["containers"]
app_mounts = {m["name"]: m for m in app["volumeMounts"]}
(records,) = [n for n, v in volumes.items() if "emptyDir" in v]
assert volumes[records]["emptyDir"]["medium"] == "Memory", "the records' volume is not in memory"
assert app_mounts[records]["readOnly"], "the service can write the records' volume"
user, group = pod["securityContext"]["runAsUser"], pod["securityContext"]["runAsGroup"]
assert not any("runAsUser" in c.get("securityContext", {}) for c in containers), \
    "a container runs as another user than the pod's, and cannot read a file of mode 0600"
os.umask(0o022)
# The volumes, as kubelet makes them.
directory = {name: os.path.join(scratch, "volumes", name) for name in volumes}
for name, volume in volumes.items():
    os.makedirs(directory[name])
    if "emptyDir" in volume:
        os.chmod(directory[name], int(root_mode, 8))
    else:
        data = os.path.join(directory[name], "..2025_01_01_00_00_00.000000000")
        os.mkdir(data)
        with open(os.path.join(data, "password"), "wb") as f:
            f.write(secret.encode().decode("unicode_escape").encode())
        os.chmod(os.path.join(data, "password"), 0o644)
        os.symlink(os.path.basename(data), os.path.join(directory[name], "..data"))
        os.symlink("..data/password", os.path.join(directory[name], "password"))
        os.chmod(directory[name], 0o1777)
def image_files(container):
    name = container["image"].rsplit("/", 1)[-1].split(":")[0]
    if name == "pwrecord":
        return {"/usr/bin/pwrecord": pwrecord, "/usr/sbin/pwrecord-write": pwrecord_write}
    if name == "busybox" or container is app:
        return {"/bin/busybox": busybox} | {"/bin/" + a: busybox for a in ("mkdir", "od", "stat")}
    raise AssertionError(f"no image {container['image']} here")
def copy_into(root, path, source):
    os.makedirs(os.path.dirname(root + path), exist_ok=True)
    shutil.copy(source, root + path)
    # A program linked dynamically brings its libraries.
    ldd = subprocess.run(["ldd", source], capture_output=True, text=True).stdout
    for lib in (w for w in ldd.split() if w.startswith("/")):
        if not os.path.exists(root + lib):
            copy_into(root, lib, lib)
def run(container, argv):
    """Runs argv in the container, with its mounts, as the pod's user."""
    root = os.path.join(scratch, "roots", container["name"])
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root + "/proc")
    os.makedirs(root + "/dev")
    open(root + "/dev/null", "w").close()
    for path, source in image_files(container).items():
        copy_into(root, path, source)
    script = ["set -e", "mount --make-rprivate /"]
    for m in container["volumeMounts"]:
        source = directory[m["name"]]
        if "subPath" in m:
            source = os.path.join(source, m["subPath"])
            if not os.path.isdir(source):
                os.mkdir(source)
                os.chmod(source, stat.S_IMODE(os.stat(directory[m["name"]]).st_mode) & 0o777)
        target = root + m["mountPath"]
        os.makedirs(target)
        script.append(f"mount --bind {shlex.quote(source)} {shlex.quote(target)}")
        if m.get("readOnly"):
            script.append(f"mount -o remount,bind,ro {shlex.quote(target)}")
    script += [f"mount -t proc proc {shlex.quote(root)}/proc", f"mount --bind /dev/null {shlex.quote(root)}/dev/null",
               f'exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot --userspec={user}:{group} --groups={group} '
               f'{shlex.quote(root)} "$@"']
    for d, _, _ in os.walk(root):
        os.chmod(d, 0o755)
    return subprocess.run(["unshare", "-m", "sh", "-c", "\n".join(script), "sh"] + argv,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
def run_init_containers():
    for c in pod["initContainers"]:
        assert "args" not in c and os.path.basename(c["command"][0]) not in ("sh", "ash", "bash"), f"{c['name']} runs a shell"
        done = run(c, c["command"])
        print(f"{c['name']}: status {done.returncode}, output {done.stdout.strip()!r}, error {done.stderr.strip()!r}")
        if done.returncode:
            return False
    return True
if not run_init_containers():
    print("not started; left in the records' volume:", sorted(os.path.relpath(os.path.join(d, f), directory[records])
          for d, _, files in os.walk(directory[records]) for f in files))
    sys.exit()
passwd = os.path.join(app_mounts[records]["mountPath"], "passwd")
def service_reads():
    return run(app, ["od", "-An", "-tx1", passwd]).stdout.strip(), run(app, ["stat", "-c", "%u:%g %a %i %Y", passwd]).stdout.split()
record, (owner, mode, inode, mtime) = service_reads()
owner = "the pod's user" if owner == f"{user}:{group}" else owner
print(f"the service reads {record!r}, of {owner}, mode {mode}")
print("restarted:", run_init_containers())
print("the same file:", service_reads()[1][2:] == [inode, mtime])
PY
  local record
  record=$(printf 'secret\n' | pwrecord | od -An -tx1)
  pod() {  # root-mode secret
    rm -rf volumes roots
    out=$(python3 pod.py "$examples/kubernetes/password-record-pod.yaml" "$PWD" $1 "$2" \
      "$pwrecord" "$(command -v pwrecord-write)" "$(command -v busybox)" 2>&1)
    local status=$?
    echo "$out"
    return $status
  }
  for root_mode in 1777 0777; do
    echo "== the emptyDir's root of mode $root_mode"
    pod $root_mode 'secret\n' || { bad "the pod"; return; }
    grep -qxF "the service reads '$(echo $record)', of the pod's user, mode 600" <<<"$out" ||
      bad "mode $root_mode: the service does not read the record"
    grep -qx "restarted: True" <<<"$out" && grep -qx "the same file: True" <<<"$out" &&
      grep -qx "password-record: status 0, output '', error ''" <<<"$out" || bad "mode $root_mode: the restarted pod did not keep the file"
    echo "== a Secret of two lines"
    pod $root_mode 'secret\n\n' || { bad "the pod"; return; }
    grep -q "^password-record: status 1, .*no password file written" <<<"$out" &&
      grep -qx "not started; left in the records' volume: \[\]" <<<"$out" || bad "mode $root_mode: a Secret of two lines was taken"
  done
}

case $example in
  ansible) ansible_example ;;
  ansible-secret-file) ansible_secret_file_example ;;
  cloud-init) cloud_init_example ;;
  systemd) systemd_example ;;
  device) device_example ;;
  kubernetes) kubernetes_example ;;
  *) echo "no example $example"; exit 2 ;;
esac
[ $failed = 0 ] || exit 1
echo passed

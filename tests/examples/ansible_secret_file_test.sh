#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# examples/README.md's vars file that reads the password from a file on
# the controller, as written but for that file's path: with
# password-file.yml, each secret file of the table gives the file that
# pwrecord gives of the password the guide says the lookup takes, the
# encrypted one with the vault's password. As the user who runs it, for
# that user, so that it needs no root.
#   ansible_secret_file_test.sh PWRECORD
. "$(dirname "$0")/common.sh"
need_ansible
mkdir dir && chmod 755 dir
ansible_in "$scratch"
vars=$(awk '/^```yaml$/ { inside = 1; block = ""; next } inside && /^```$/ { inside = 0; if (block ~ /lookup\(.file/) print block; next }
            inside { block = block $0 "\n" }' "$examples/README.md")
[ -n "$vars" ] || { bad "examples/README.md shows no vars file with lookup('file', ...)"; finish; }
path=$(sed -n "s/.*lookup('file', '\([^']*\)'.*/\1/p" <<<"$vars")
[ -n "$path" ] || { bad "the vars file names no file: $vars"; finish; }
printf '%s' "${vars//"$path"/$scratch/secret}" > password-from-file.yml
cat password-from-file.yml && echo
printf 'vault password\n' > vault-password
files='
# the secret file, as printf writes it | encrypted | the password, as printf writes it | its record in golden/records
A{{7*7}}\n                             | no        | A{{7*7}}                          | A-template
blanks  \n                             | no        | blanks                            | blanks
\040\040lead\n                         | no        | \040\040lead                      | leading-blanks
no-lf                                  | no        | no-lf                             | no-line-feed
A{{7*7}}\n                             | yes       | A{{7*7}}                          | A-template
'
while IFS='|' read -r content encrypted password name; do
  content=$(field "$content") encrypted=$(field "$encrypted") name=$(field "$name")
  password=$(printf "$(field "$password")")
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
  same_bytes dir/passwd "$(expected_record "$name" "$password")" "$content: the record of '$password'"
  ! grep -qF -- "$password" out || bad "$content: the password is in the output"
done < <(rows "$files")
finish

#!/bin/sh
# SPDX-License-Identifier: MIT
# The manual page's examples, taken from the built page as a reader would
# copy them and run against the built program.
#   manual_examples_test.sh MANUAL_PAGE [EMULATOR...] PROGRAM
# The record equals standard DES under the key the page names, the
# check of a file's first password matches that password and no other,
# and readelf finds the page's version in the program's note.
#   manual_examples_test.sh --write-passwd SCRIPT README MANUAL_PAGE [EMULATOR...] PROGRAM
# The examples of write-passwd, with SCRIPT in place of the package's copy
# and a scratch folder in place of /etc/myservice: the file they write,
# its mode and owner, and "changed" only when it was written; the README's
# example is the manual page's.
# Exits 77 (skipped) without what an example needs.
set -eu
write_passwd=
if [ "$1" = --write-passwd ]; then
    write_passwd=$2 readme=$3
    shift 3
fi
page=$1
shift
fail() { echo "manual_examples_test: $*" >&2; exit 1; }
skip() { echo "manual_examples_test skipped: $*"; exit 77; }
[ -f "$page" ] || fail "no manual page $page"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/manual-examples.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The examples call pwrecord by name.
mkdir "$scratch/bin"
{
    echo '#!/bin/sh'
    printf 'exec'
    printf " '%s'" "$@"
    echo ' "$@"'
} > "$scratch/bin/pwrecord"
chmod 755 "$scratch/bin/pwrecord"
PATH=$scratch/bin:$PATH

# The page's no-fill blocks (.nf to .fi), one file each, with the escapes
# the page uses turned into what the reader sees.
awk -v dir="$scratch" '
    /^\.nf$/ { n++; inside = 1; next }
    /^\.fi$/ { inside = 0; next }
    inside {
        gsub(/\\\(aq/, "\047"); gsub(/\\\(dq/, "\""); gsub(/\\-/, "-"); gsub(/\\e/, "\\")
        print > (dir "/example-" n)
    }' "$page"
# The one example that holds the given text.
example() {
    found=$(grep -l -F -e "$1" "$scratch"/example-* || true)
    [ -n "$found" ] && [ "$(echo "$found" | wc -l)" -eq 1 ] || fail "not one example with: $1"
    echo "$found"
}
hex() { od -An -tx1 | tr -d ' \n'; }

if [ -z "$write_passwd" ]; then
    # The record is standard DES under the bit-reversed key the page names.
    standard_des=$(example 'openssl enc')
    printf 'x\0\0\0\0\0\0\0' | openssl enc -des-ecb -nopad -K 0000000000000000 -provider legacy -provider default \
        > /dev/null 2>&1 || skip "no openssl with its legacy provider (DES)"
    expected=$(printf 'secret\n' | pwrecord | hex)
    actual=$(cd "$scratch" && sh "$standard_des" | hex)
    [ "$actual" = "$expected" ] || fail "the openssl example gives $actual, pwrecord $expected"

    # The check of a file's first password: a record of two passwords
    # holds the first, and no other.
    check=$(example 'cmp -s -n 8')
    printf 'secret\nsecond\n' | pwrecord > "$scratch/passwd"
    matched=$(cd "$scratch" && password=secret sh "$check")
    [ "$matched" = match ] || fail "the check does not match the first password: '$matched'"
    for other in second secre secret2 ''; do
        matched=$(cd "$scratch" && password=$other sh "$check" || true)
        [ -z "$matched" ] || fail "the check matches '$other', not the first password"
    done

    # The version note, read as the page says, names the page's version.
    if command -v readelf > /dev/null 2>&1; then
        for program; do :; done
        version=$(sed -n 's/^\.TH .* "pwrecord \([^"]*\)".*/\1/p' "$page")
        note=$(sed "s|/usr/bin/pwrecord|'$program'|" "$(example 'readelf -n')")
        metadata=$(sh -c "$note")
        case $metadata in
            *'{"name":"pwrecord","version":"'"$version"'",'*) ;;
            *) fail "the version note reads '$metadata', not version $version" ;;
        esac
    fi
    echo "manual_examples_test: the openssl example, the check of a first password and the version note hold"
    exit 0
fi

[ -f "$write_passwd" ] || skip "no $write_passwd in this tree"
owner_example=$(example 'examples/write-passwd /etc/myservice myservice')
group_example=$(example 'examples/write-passwd -g myservice /etc/myservice')
# The README shows the manual page's first example, on one line.
[ "$(sed -n '/^printf .*write-passwd /p' "$readme")" = "$(sed -e :a -e '/|$/{N;s/|\n */| /;ba' -e '}' "$owner_example")" ] ||
    fail "the README's example of write-passwd is not the manual page's"

# The example as it runs here: the script of the tree for the package's,
# sudo left out (root runs the test, or the user the file is for), the
# scratch folder for /etc/myservice and ACCOUNT for myservice.
here() {
    sed -e "s|sudo sh /usr/share/doc/pwrecord/examples/write-passwd|sh '$write_passwd'|" \
        -e 's|/etc/myservice|"$dir"|' -e 's|myservice|"$account"|' "$1"
}
dir=$scratch/myservice
mkdir -m 755 "$dir"
record=$(printf 'secret\n' | pwrecord | hex)
# Runs the example with the password secret, twice: the second run finds
# the same record and writes nothing.
run_twice() {  # example account stat-format expected (mode, owner, group)
    printed=$(password=secret account=$2 dir=$dir sh -c "$(here "$1")") || fail "$(basename "$1") failed"
    [ "$printed" = changed ] || fail "the first run printed '$printed', not changed"
    [ "$(hex < "$dir/passwd")" = "$record" ] || fail "passwd does not hold the record of the password"
    [ "$(stat -c "$3" "$dir/passwd")" = "$4" ] || fail "passwd is $(stat -c "$3" "$dir/passwd"), not $4"
    printed=$(password=secret account=$2 dir=$dir sh -c "$(here "$1")") || fail "the second run failed"
    [ -z "$printed" ] || fail "the second run, with the same record, printed '$printed'"
    [ "$(ls -A "$dir")" = passwd ] || fail "the folder holds: $(ls -A "$dir" | tr '\n' ' ')"
}
if [ "$(id -u)" -eq 0 ]; then
    id nobody > /dev/null 2>&1 || skip "no account nobody to give the file to"
    run_twice "$owner_example" nobody '%a %U' '600 nobody'
    rm -f "$dir/passwd"
    run_twice "$group_example" "$(id -gn nobody)" '%a %U:%G' "640 root:$(id -gn nobody)"
    echo "manual_examples_test: both examples of write-passwd hold"
else
    # Without root the file can be given to oneself alone, and the -g form
    # (owned by root) cannot be written.
    run_twice "$owner_example" "$(id -un)" '%a %U' "600 $(id -un)"
    skip "the owner example holds; the -g example needs root"
fi

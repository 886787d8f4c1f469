#!/bin/sh
# SPDX-License-Identifier: MIT
# The manual page's examples, taken from the built page as a reader would
# copy them and run against the built program.
#   manual_examples_test.sh [--readme README] MANUAL_PAGE [EMULATOR...] PROGRAM
# The record equals standard DES under the key the page names, the
# check of a file's first password matches that password and no other,
# the readelf command, as written, finds the page's version in the note
# of the pwrecord on PATH (naming no directory, which differs by install),
# and in a build of the default key the README's first run prints the
# record it says.
#   manual_examples_test.sh --writer WRITER README MANUAL_PAGE [EMULATOR...] PROGRAM
# The examples of pwrecord-write's page, with WRITER the program and a
# scratch directory in place of /etc/myservice: the file they write, its mode
# and owner, "changed" only when it was written, the check that writes
# nothing; the README and examples/README.md copy none of their lines.
# Exits 77 (skipped) without what an example needs.
set -eu
writer= readme=
if [ "$1" = --readme ]; then
    readme=$2
    shift 2
elif [ "$1" = --writer ]; then
    writer=$2 readme=$3
    shift 3
fi
page=$1
shift
fail() { printf 'manual_examples_test: %s\n' "$*" >&2; exit 1; }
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
if [ -n "$writer" ]; then
    # The writer through the same emulator as the program.
    {
        echo '#!/bin/sh'
        printf 'exec'
        count=0
        for word; do
            count=$((count + 1))
            [ $count -lt $# ] && printf " '%s'" "$word"
        done
        printf " '%s'" "$writer"
        echo ' "$@"'
    } > "$scratch/bin/pwrecord-write"
    chmod 755 "$scratch/bin/pwrecord-write"
fi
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
# Each line of them is a line of the page as man shows it in a UTF-8
# terminal, where the reader copies it from. Without man the test is
# skipped at its end, its other checks made.
man_skip=
if command -v man > /dev/null 2>&1; then
    LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2> /dev/null | sed 's/^ *//' > "$scratch/shown"
    for block in "$scratch"/example-*; do
        while IFS= read -r line; do
            line=${line#"${line%%[! ]*}"}
            [ -z "$line" ] || grep -qxF -e "$line" "$scratch/shown" || fail "man does not show the example's line: $line"
        done < "$block"
    done
else
    man_skip="the examples as man shows them need man (Debian: man-db)"
fi
# The one example that holds the given text.
example() {
    found=$(grep -l -F -e "$1" "$scratch"/example-* || true)
    [ -n "$found" ] && [ "$(echo "$found" | wc -l)" -eq 1 ] || fail "not one example with: $1"
    echo "$found"
}
hex() { od -An -tx1 | tr -d ' \n'; }

if [ -z "$writer" ]; then
    # The record is standard DES under the bit-reversed key the page names.
    standard_des=$(example 'openssl enc')
    printf 'x\0\0\0\0\0\0\0' | openssl enc -des-ecb -nopad -K 0000000000000000 -provider legacy -provider default \
        > /dev/null 2>&1 || skip "no openssl with its legacy provider (DES) (Debian: openssl)"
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
        # As written, with the program itself first on PATH (the wrapper
        # that starts it through an emulator is no ELF file).
        mkdir "$scratch/program" && ln -s "$program" "$scratch/program/pwrecord"
        metadata=$(cd "$scratch" && PATH=$scratch/program:$PATH sh "$(example 'readelf -n')") || true
        case $metadata in
            *'{"name":"pwrecord","version":"'"$version"'",'*) ;;
            *) fail "the version note reads '$metadata', not version $version" ;;
        esac
    fi
    # The README's first run of the program and the bytes it says that run
    # prints, under the default key.
    if [ -n "$readme" ]; then
        keys=$(sed -n 's/^\.BR \([0-9a-fA-F]\{16\}\) *[;.]$/\1/p' "$page" | tr 'A-F' 'a-f' | sort -u | wc -l)
        if [ "$keys" = 1 ]; then
            command=$(grep -x "printf 'secret\\\\n' | pwrecord | od -An -tx1" "$readme") ||
                fail "the README has no first run of pwrecord"
            said=$(sed -n 's/^prints `\( [0-9a-f ]*\)`\..*$/\1/p' "$readme")
            printed=$(sh -c "$command")
            [ -n "$said" ] && [ "$printed" = "$said" ] || fail "the README says '$said', the program prints '$printed'"
        fi
    fi
    echo "manual_examples_test: the openssl example, the check of a first password and the version note hold"
    [ -z "$man_skip" ] || skip "$man_skip"
    exit 0
fi

# The examples of pwrecord-write, from its own page.
write_example=$(example 'pwrecord-write /etc/myservice myservice')
group_example=$(example 'pwrecord-write -g myservice /etc/myservice')
check_example=$(example 'pwrecord-write -n /etc/myservice myservice')
# The README and the examples' own, examples/README.md beside it, send
# their reader to these examples: a line of theirs copied there would be
# one more place to keep true.
for guide in "$readme" "$(dirname "$readme")/examples/README.md"; do
    [ -f "$guide" ] || fail "no $guide"
    for example in "$write_example" "$group_example" "$check_example"; do
        while IFS= read -r line; do
            if [ -n "$line" ] && grep -q -x -F -e "$line" "$guide"; then
                fail "$guide copies a line of the page's examples: $line"
            fi
        done < "$example"
    done
done

# The example as it runs here: sudo left out (root runs the test, or the
# user the file is for), a scratch directory for /etc/myservice, which the
# example makes, and ACCOUNT for myservice.
here() { sed -e 's|sudo ||g' -e 's|/etc/myservice|"$dir"|g' -e 's|myservice|"$account"|g' "$1"; }
run() {  # example account [status]
    status=0
    password=secret account=$2 dir=$dir sh -c "$(here "$1")" || status=$?
    [ "$status" = "${3:-0}" ] || fail "$(basename "$1") exited with $status, not ${3:-0}"
}
dir=$scratch/etc/myservice
record=$(printf 'secret\n' | pwrecord | hex)
# Runs the example with the password secret, twice: the second run finds
# the same record and writes nothing; the check prints nothing then, and
# "changed" for a file that another mode makes stale, which it leaves so.
run_twice() {  # example account stat-format expected (mode, owner, group)
    printed=$(run "$1" "$2")
    [ "$printed" = changed ] || fail "the first run printed '$printed', not changed"
    [ "$(hex < "$dir/passwd")" = "$record" ] || fail "passwd does not hold the record of the password"
    [ "$(stat -c "$3" "$dir/passwd")" = "$4" ] || fail "passwd is $(stat -c "$3" "$dir/passwd"), not $4"
    printed=$(run "$1" "$2")
    [ -z "$printed" ] || fail "the second run, with the same record, printed '$printed'"
    [ "$(ls -A "$dir")" = passwd ] || fail "the directory holds: $(ls -A "$dir" | tr '\n' ' ')"
}
checks() {  # account
    printed=$(run "$check_example" "$1")
    [ -z "$printed" ] || fail "the check of a file that holds the record printed '$printed'"
    chmod 644 "$dir/passwd"
    printed=$(run "$check_example" "$1" 3)
    [ "$printed" = changed ] || fail "the check of a file of mode 644 printed '$printed', not changed"
    [ "$(stat -c %a "$dir/passwd")" = 644 ] || fail "the check changed the file"
}
if [ "$(id -u)" -eq 0 ]; then
    id nobody > /dev/null 2>&1 || skip "no account nobody to give the file to"
    run_twice "$write_example" nobody '%a %U' '600 nobody'
    checks nobody
    rm -f "$dir/passwd"
    group_account=$(id -gn nobody)
    # The -g example has no owner, and the -n example names one: its
    # group's file is root's, so the check is of root.
    run_twice "$group_example" "$group_account" '%a %U:%G' "640 root:$group_account"
    echo "manual_examples_test: the examples of pwrecord-write hold"
    [ -z "$man_skip" ] || skip "$man_skip"
else
    # Without root the file can be given to oneself alone, and the -g form
    # (owned by root) cannot be written.
    run_twice "$write_example" "$(id -un)" '%a %U' "600 $(id -un)"
    checks "$(id -un)"
    skip "the owner and check examples hold; the -g example needs root${man_skip:+; $man_skip}"
fi

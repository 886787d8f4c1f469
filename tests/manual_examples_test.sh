#!/bin/sh
# SPDX-License-Identifier: MIT
# The manual page's examples that use pwrecord alone, taken from the built
# page as a reader would copy them and run against the built program: the
# record equals standard DES under the key the page names, and the check of
# a file's first password matches that password and no other.
#   manual_examples_test.sh MANUAL_PAGE [EMULATOR...] PROGRAM
# Exits 77 (skipped) without openssl and its legacy provider.
set -eu
page=$1
shift
fail() { echo "manual_examples_test: $*" >&2; exit 1; }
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

# The record is standard DES under the bit-reversed key the page names.
standard_des=$(example 'openssl enc')
if ! printf 'x\0\0\0\0\0\0\0' | openssl enc -des-ecb -nopad -K 0000000000000000 -provider legacy -provider default \
    > /dev/null 2>&1; then
    echo "manual_examples_test skipped: no openssl with its legacy provider (DES)"
    exit 77
fi
expected=$(printf 'secret\n' | pwrecord | od -An -tx1)
actual=$(cd "$scratch" && sh "$standard_des" | od -An -tx1)
[ "$actual" = "$expected" ] || fail "the openssl example gives$actual, pwrecord$expected"

# The check of a file's first password: a record of two passwords holds
# the first, and no other.
check=$(example 'cmp -s -n 8')
printf 'secret\nsecond\n' | pwrecord > "$scratch/passwd"
matched=$(cd "$scratch" && password=secret sh "$check")
[ "$matched" = match ] || fail "the check does not match the first password: '$matched'"
for other in second secre secret2 ''; do
    matched=$(cd "$scratch" && password=$other sh "$check" || true)
    [ -z "$matched" ] || fail "the check matches '$other', not the first password"
done
echo "manual_examples_test: the openssl example and the check of a first password hold"

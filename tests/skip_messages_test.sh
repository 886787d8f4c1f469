#!/bin/sh
# SPDX-License-Identifier: MIT
# Each skip of the test scripts for a missing command, or a missing Python
# module, names the Debian package that brings it, the one .ci/needs gives
# for it: a line such as
#   command -v TOOL > /dev/null || skip "... (Debian: PACKAGE)"
# (or [ -x /usr/bin/TOOL ] || skip, python3 -c 'import MODULE' || skip).
#   skip_messages_test.sh NEEDS SCRIPT...
set -eu
needs=$1
shift
failed=0 checked=0
for script; do
    # The line's number, the kind of test and what it looks for (the first
    # of the line), and the line.
    awk '!/^[[:space:]]*#/ && /\|\| *skip / {
        if (match($0, /command -v [^ ]+/)) { kind = "command"; what = substr($0, RSTART + 11, RLENGTH - 11) }
        else if (match($0, /\[ -x \/usr\/bin\/[^ ]+/)) { kind = "command"; what = substr($0, RSTART + 14, RLENGTH - 14) }
        else if (match($0, /import [A-Za-z0-9_]+/)) { kind = "python"; what = substr($0, RSTART + 7, RLENGTH - 7) }
        else next
        print NR, kind, what, $0
    }' "$script" > "${TMPDIR:-/tmp}/skips.$$"
    while read -r number kind what line; do
        package=$(awk -v kind=$kind -v what="$what" '!/^[[:space:]]*#/ && $2 == kind && $3 == what { print $1 }' "$needs")
        checked=$((checked + 1))
        if [ -z "$package" ]; then
            echo "skip_messages_test: $script:$number: $what is no $kind of $needs"
            failed=1
        elif ! printf '%s\n' "$line" | grep -qF "(Debian: $package)"; then
            echo "skip_messages_test: $script:$number: the skip for $what does not name its package (Debian: $package)"
            failed=1
        fi
    done < "${TMPDIR:-/tmp}/skips.$$"
    rm -f "${TMPDIR:-/tmp}/skips.$$"
done
[ $checked -gt 0 ] || { echo "skip_messages_test: no skip for a missing tool found"; exit 1; }
[ $failed = 0 ] || exit 1
echo "skip_messages_test: each of the $checked skips for a missing tool names its package"

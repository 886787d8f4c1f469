#!/bin/sh
# SPDX-License-Identifier: MIT
# Every planted fault (tests/planted_faults/*.patch) still applies to the
# sources as they are: a patch that the code has moved away from fails
# here, named, on every run of the suite, not only when
# tests/planted_faults/run plants them all.
#   planted_faults_test.sh SOURCE_DIR
set -u
skip() { echo "planted_faults_test skipped: $*"; exit 77; }
command -v git > /dev/null || skip "it needs git (Debian: git)"
source_dir=$(cd "$1" && pwd) || exit 1
# A checkout, or a tarball's tree without .git: git looks for no
# repository above it (one it is unpacked in), and trusts a checkout of
# another user's (a run as nobody).
GIT_CEILING_DIRECTORIES=$(dirname "$source_dir")
export GIT_CEILING_DIRECTORIES
failed=0 checked=0
for patch in "$source_dir"/tests/planted_faults/*.patch; do
    [ -f "$patch" ] || continue
    checked=$((checked + 1))
    if ! why=$(cd "$source_dir" && git -c safe.directory='*' apply --check "$patch" 2>&1); then
        echo "planted_faults_test: $(basename "$patch") no longer applies:"
        printf '%s\n' "$why" | sed 's/^/    /'
        failed=1
    fi
done
[ $checked -gt 0 ] || { echo "planted_faults_test: no patch in $source_dir/tests/planted_faults"; exit 1; }
[ $failed -eq 0 ] || exit 1
echo "planted_faults_test: all $checked planted faults apply"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# packaging/make-dist's own options and refusals, on inputs of the test's
# own: a fake release to sign and a git checkout of one commit, a gpg that
# knows the one key KEY (it signs, or fails to), and the dist target of a
# build configured with a key that gpg does not know. Nothing is built: a
# refusal comes before the builds. (.ci/run's stages make and sign real
# releases.)
#   make_dist_test.sh --list          the rows
#   make_dist_test.sh SOURCE ROW      one row, of the sources in SOURCE
# Status 77: skipped, with the reason (a tool that is missing).
set -uo pipefail

# Each row runs make-dist with its arguments, where OUT is a directory of
# the row's scratch directory, made as the row's out names it, CHECKOUT the
# git checkout, and the gpg first on PATH is the fake, which signs or fails
# to; and checks:
# - the exit status (!0: any but 0);
# - standard output and standard error: - for nothing; else an extended
#   regular expression that the stream matches, its lines joined by a
#   blank (the usage, "  packaging/make-dist [--source DIR] ...", is a
#   line of the script's header);
# - what OUT is after the run: none, no OUT; same, every file of it as it
#   was; signed, as it was with SHA256SUMS.asc beside, the fake's signature
#   of SHA256SUMS. In each, nothing else is left beside OUT.
# out: none; release, a release of two files and their SHA256SUMS;
# changed, one of them changed since; unlisted, a file that SHA256SUMS
# does not list.
rows='
# row                        | out      | gpg   | arguments                                               | status | stdout                                                                           | stderr                                                                  | after
help                         | none     |       | --help                                                  | 0      | ^Makes a release of pwrecord from the commit .*   packaging/make-dist \[--source DIR\] | -                                                                | none
unknown_option               | none     |       | --no-such-option --out OUT                              | 2      | -                                                                                | ^make-dist: no such option: --no-such-option Makes a release .*   packaging/make-dist \[--source DIR\] | none
signature_only_without_key   | release  |       | --source CHECKOUT --signature-only --out OUT            | 2      | ^make-dist: --signature-only signs with the key of --sign KEY$                   | -                                                                       | same
unknown_key                  | none     | signs | --sign NO-SUCH-KEY --out OUT                            | 1      | ^make-dist: no secret key NO-SUCH-KEY in the GnuPG keyring \(gpg --list-secret-keys\)$ | -                                                                 | none
signature_only_signs         | release  | signs | --source CHECKOUT --sign KEY --signature-only --out OUT | 0      | ^make-dist: SHA256SUMS of .*/OUT is signed by KEY in SHA256SUMS\.asc$            | -                                                                       | signed
changed_release_not_signed   | changed  | signs | --source CHECKOUT --sign KEY --signature-only --out OUT | 1      | ^pwrecord-0\.0\.1\.tar\.gz: FAILED make-dist: .*/OUT/SHA256SUMS does not hold$   | ^sha256sum: WARNING: 1 computed checksum did NOT match$                 | same
unlisted_file_not_signed     | unlisted | signs | --source CHECKOUT --sign KEY --signature-only --out OUT | 1      | ^make-dist: .*/OUT/SHA256SUMS does not list the files of .*/OUT$                 | -                                                                       | same
failed_signature_leaves_out  | release  | fails | --source CHECKOUT --sign KEY --signature-only --out OUT | !0     | -                                                                                | ^gpg: signing failed$                                                   | same
'
# And the dist target: a build configured with PWRECORD_SIGNING_KEY=NO-SUCH-KEY
# gives make-dist that key, which it refuses before it builds anything,
# its only words the key's, and leaves no build/dist.
special_rows='dist_target_passes_key'

row_names() {
  sed -n 's/^\([a-z_]*\) *|.*/\1/p' <<<"$rows"
  echo "$special_rows"
}
if [ "${1:-}" = --list ]; then
  row_names
  exit 0
fi
[ $# -eq 2 ] || { sed -n '/^#   make_dist_test/s/^# *//p' "$0" >&2; exit 2; }
source_dir=$1 row=$2
make_dist=$source_dir/packaging/make-dist
skip() { echo "skipped: $row: $*"; exit 77; }
fail() { echo "$row: $*"; failed=1; }
failed=0

scratch=$(mktemp -d "${TMPDIR:-/tmp}/make-dist-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The fake gpg: it knows the secret key KEY alone, and signs with it (its
# signature names the checksum of what it signed), or fails to sign, as
# MAKE_DIST_TEST_GPG says.
mkdir "$scratch/bin"
cat > "$scratch/bin/gpg" <<'EOF'
#!/bin/sh
case " $* " in
  *" --list-secret-keys "*) eval "key=\${$#}"; [ "$key" = KEY ] || exit 2 ;;
  *" --detach-sign "*)
    [ "$MAKE_DIST_TEST_GPG" = signs ] || { echo "gpg: signing failed" >&2; exit 2; }
    output="" file=""
    while [ $# -gt 0 ]; do
      case $1 in --output) output=$2; shift 2 ;; *) file=$1; shift ;; esac
    done
    echo "signed by KEY: $(sha256sum < "$file")" > "$output" ;;
  *) echo "gpg (make_dist_test): $*" >&2; exit 2 ;;
esac
EOF
chmod +x "$scratch/bin/gpg"

# Every file of DIR with its mode and checksum, one a line.
files_of() { (cd "$1" && find . -type f -printf '%p %m ' -exec sh -c 'sha256sum < "$1"' - {} \; | LC_ALL=C sort); }
# What the parent of OUT holds beside OUT.
beside_out() { (cd "$scratch/parent" && ls -A | grep -vx OUT || true); }

mkdir "$scratch/parent"
out=$scratch/parent/OUT

if [ "$row" = dist_target_passes_key ]; then
  command -v cmake > /dev/null || skip "it configures a build with cmake (Debian: cmake)"
  build=$scratch/build
  cmake -S "$source_dir" -B "$build" -DBUILD_TESTING=OFF -DPWRECORD_SIGNING_KEY=NO-SUCH-KEY > "$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; echo "$row: the build does not configure"; exit 1; }
  status=0
  PATH=$scratch/bin:$PATH MAKE_DIST_TEST_GPG=signs cmake --build "$build" --target dist > "$scratch/dist.log" 2>&1 || status=$?
  [ $status -ne 0 ] || fail "the dist target with the key NO-SUCH-KEY succeeds"
  said=$(grep '^make-dist: ' "$scratch/dist.log")
  [ "$said" = "make-dist: no secret key NO-SUCH-KEY in the GnuPG keyring (gpg --list-secret-keys)" ] ||
    fail "make-dist said: $said"
  [ ! -e "$build/dist" ] || fail "the dist target left $build/dist"
  [ $failed -eq 0 ] || { cat "$scratch/dist.log"; exit 1; }
  echo "$row: make-dist refused the key NO-SUCH-KEY of the build's setting, and made nothing"
  exit 0
fi

line=$(grep -E "^$row +\|" <<<"$rows") || { echo "make_dist_test: no row $row" >&2; exit 2; }
IFS='|' read -r _ setup gpg arguments status_expected stdout_expected stderr_expected after <<<"$line"
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }
setup=$(trim "$setup") gpg=$(trim "$gpg") arguments=$(trim "$arguments") status_expected=$(trim "$status_expected")
stdout_expected=$(trim "$stdout_expected") stderr_expected=$(trim "$stderr_expected") after=$(trim "$after")

if [[ " $arguments " == *" CHECKOUT "* ]]; then
  command -v git > /dev/null || skip "make-dist reads its version from a git checkout (Debian: git)"
  checkout=$scratch/checkout
  mkdir "$checkout"
  echo 'project(pwrecord VERSION 0.0.1)' > "$checkout/CMakeLists.txt"
  git -C "$checkout" init -q && git -C "$checkout" add CMakeLists.txt &&
    git -C "$checkout" -c user.name=make_dist_test -c user.email=make-dist-test@pwrecord.invalid commit -q -m checkout ||
    { echo "$row: git cannot make the checkout"; exit 1; }
fi
case $setup in
  none) ;;
  release|changed|unlisted)
    mkdir "$out"
    echo source > "$out/pwrecord-0.0.1.tar.gz"
    echo programs > "$out/pwrecord-0.0.1-x86_64-linux.tar.gz"
    (cd "$out" && sha256sum pwrecord-0.0.1-x86_64-linux.tar.gz pwrecord-0.0.1.tar.gz > SHA256SUMS)
    [ "$setup" != changed ] || echo changed >> "$out/pwrecord-0.0.1.tar.gz"
    [ "$setup" != unlisted ] || echo bill > "$out/pwrecord-0.0.1.spdx" ;;
  *) echo "make_dist_test: $row: no setup $setup" >&2; exit 2 ;;
esac
[ ! -d "$out" ] || files_of "$out" > "$scratch/before"

read -ra words <<<"$arguments"
words=("${words[@]/#OUT/$out}")
words=("${words[@]/#CHECKOUT/${checkout:-}}")
status=0
(cd "$scratch" && PATH=$scratch/bin:$PATH MAKE_DIST_TEST_GPG=$gpg "$make_dist" "${words[@]}") \
  > "$scratch/stdout" 2> "$scratch/stderr" || status=$?

if [ "$status_expected" = '!0' ]; then
  [ $status -ne 0 ] || fail "status 0, not a failure"
else
  [ $status -eq "$status_expected" ] || fail "status $status, not $status_expected"
fi
for stream in stdout stderr; do
  expected=${stream}_expected
  expected=${!expected}
  if [ "$expected" = - ]; then
    [ ! -s "$scratch/$stream" ] || fail "$stream is not empty"
    continue
  fi
  tr '\n' ' ' < "$scratch/$stream" | sed 's/ $//' | grep -qE -- "$expected" || fail "$stream does not match $expected"
done
case $after in
  none) [ ! -e "$out" ] || fail "OUT was made" ;;
  same) files_of "$out" | cmp -s - "$scratch/before" || fail "OUT changed: $(files_of "$out")" ;;
  signed)
    [ "$(cat "$out/SHA256SUMS.asc" 2> /dev/null)" = "signed by KEY: $(sha256sum < "$out/SHA256SUMS")" ] ||
      fail "SHA256SUMS.asc is not the signature of SHA256SUMS"
    files_of "$out" | grep -v '^\./SHA256SUMS\.asc ' | cmp -s - "$scratch/before" || fail "OUT changed beside its signature" ;;
esac
[ -z "$(beside_out)" ] || fail "left beside OUT: $(beside_out)"
if [ $failed -ne 0 ]; then
  echo "-- status $status; stdout:"; cat "$scratch/stdout"; echo "-- stderr:"; cat "$scratch/stderr"
  exit 1
fi
echo "$row: status $status, as expected"

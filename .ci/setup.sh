# SPDX-License-Identifier: MIT
# What every stage of .ci/run starts from; each stage sources it. The first
# stage of a run installs what a new machine lacks of .ci/needs and of the
# cross builds (.ci/provision) and makes the run's work directory, fresh
# whatever a developer has configured in this checkout, with a clone of
# the checkout in it; the later stages of the run share them. Then the
# helpers with which a stage makes what it needs, once in a run: an
# earlier stage's build or release is taken as it is.
# Every build is in a fresh directory of its own; tests are chosen by label.

if [ -z "${ci_setup_done:-}" ]; then
  .ci/provision
  work=$(mktemp -d "${TMPDIR:-/tmp}/pwrecord-ci.XXXXXX")
  trap 'ci_status=$?; rm -rf "$work"; [ $ci_status -eq 0 ] || echo "CI failed${ci_stage:+ in the stage $ci_stage}"' EXIT
  # The configurations beyond the README's, but the release's cross builds,
  # are the presets of CMakePresets.json, each configured, built and tested
  # by its workflow in build/<preset> of this clone.
  src=$work/src
  git clone -q . "$src"
  # What the stages of the run have made, one empty file each.
  mkdir "$work/made"
  ci_setup_done=1
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# The tests of a build side by side too, where a preset names no number.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# The records the programs must write, and how each kind of program is checked.
. packaging/program-checks.sh

# The processors a release is for, this one first, from packaging/processors
# (its header names the columns). The others are the cross builds.
machines=$(grep -Ev '^[[:space:]]*(#|$)' packaging/processors)
cross_machines=$(tail -n +2 <<<"$machines")
read -r native rest <<<"$machines"
version=$(sed -n 's/^project(pwrecord VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

made() { [ -e "$work/made/$1" ]; }

# A preset's workflow: configured, built and tested.
workflow() {
  (cd "$src" && cmake --workflow --preset "$1")
  touch "$work/made/preset-$1"
}
# A preset's build in $src/build/PRESET, where its workflow has not run.
preset_build() {  # preset
  made "preset-$1" || { (cd "$src" && cmake --preset "$1" > /dev/null && cmake --build --preset "$1") || exit 1; }
  touch "$work/made/preset-$1"
}

# The README's build, with the benchmarks, which CI builds; the stage
# test-command runs its tests.
build=$work/build
readme_build() {
  # (a failure inside an && list does not stop a set -e script by itself)
  made readme-build || { cmake -S . -B "$build" -DPWRECORD_BENCH=ON && cmake --build "$build" -j || exit 1; }
  touch "$work/made/readme-build"
}

# The release of every processor, made by make-dist from a clone of its
# own: the stage cross makes it with the cross builds' tests, keeping their
# build directories, a stage after it takes it as it is.
make_dist=$work/release-first/pwrecord/packaging/make-dist
dist=$work/release-first/dist
first_release() {  # make-dist's options
  [ -d "$work/release-first/pwrecord" ] || git clone -q . "$work/release-first/pwrecord"
  if ! "$make_dist" "$@" --out "$dist" > "$work/release-first.log" 2>&1; then
    tail -60 "$work/release-first.log"; echo "make-dist $* failed"; exit 1
  fi
  touch "$work/made/release"
}
release() { made release || first_release; }

# That release signed where it lies, a copy of it, by a throwaway key of
# CI's own, whose public key alone is $work/release-key.gpg; nothing is
# built again.
gnupg=$work/gnupg
signed=$work/signed
signing_key() { GNUPGHOME=$gnupg gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" {print $10; exit}'; }
signed_release() {
  made signed-release && return
  release
  mkdir -m 700 "$gnupg"
  GNUPGHOME=$gnupg gpg --batch --quiet --passphrase '' --quick-gen-key 'pwrecord CI <ci@pwrecord.invalid>' default default never
  local key
  key=$(signing_key)
  GNUPGHOME=$gnupg gpg --batch --export "$key" > "$work/release-key.gpg"
  mkdir "$signed"
  cp -R "$dist" "$signed/dist"
  GNUPGHOME=$gnupg "$make_dist" --sign "$key" --signature-only --out "$signed/dist" \
    > "$work/signed.log" 2>&1 || { tail -40 "$work/signed.log"; echo "make-dist --signature-only failed"; exit 1; }
  GNUPGHOME=$gnupg gpgconf --kill gpg-agent
  touch "$work/made/signed-release"
}

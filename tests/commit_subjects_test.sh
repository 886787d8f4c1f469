#!/bin/sh
# SPDX-License-Identifier: MIT
# The subjects of the commits since docs/building.md gave the rule for
# them: at most 72 characters each. Earlier commits are as they were made.
#   commit_subjects_test.sh SOURCE
set -eu
limit=72
command -v git >/dev/null || { echo "commit_subjects_test skipped: it needs git (Debian: git)"; exit 77; }
cd "$1"
# git looks for no repository above this one (one a tarball is unpacked in).
GIT_CEILING_DIRECTORIES=$(dirname "$PWD")
export GIT_CEILING_DIRECTORIES
# A tree of another user's, as a test run as an ordinary user has, is read too.
git() { command git -c safe.directory="$PWD" "$@"; }
git rev-parse --git-dir >/dev/null 2>&1 ||
  { echo "commit_subjects_test skipped: the sources are not a git checkout"; exit 77; }
rule=$(git log --format=%H -S'## Contributing' -- docs/building.md | tail -n 1)
if [ -n "$rule" ]; then
    range=HEAD  # the rule is where this history starts
    git rev-parse -q --verify "$rule^" >/dev/null && range="$rule^..HEAD"
elif [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    # A shallow clone that ends after the rule: every commit it has came later.
    range=HEAD
else
    echo "commit_subjects_test: no commit gives the rule in docs/building.md"
    exit 1
fi
long=$(git log --format=%s $range | awk -v limit=$limit 'length($0) > limit')
if [ -n "$long" ]; then
    printf 'commit_subjects_test: subjects longer than %s characters:\n%s\n' $limit "$long"
    exit 1
fi
echo "commit_subjects_test: $(git log --format=%H $range | wc -l) subjects, each of at most $limit characters"

#!/bin/sh
# SPDX-License-Identifier: MIT
# The names of the build's tests, as ctest lists them: each a word of
# letters, digits and "_./-", with no value printed after it, of at most
# 64 characters, so that ctest's "Start" line and its list of the tests
# that failed show it whole in an 80-column terminal.
#   test_names_test.sh BUILD
set -eu
limit=64
names=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "test_names_test: ctest lists no test in $1"; exit 1; }
bad=$(printf '%s\n' "$names" | awk -v limit=$limit 'length($0) > limit || !/^[A-Za-z0-9_.\/-]+$/')
if [ -n "$bad" ]; then
    printf 'test_names_test: not a word of at most %s characters:\n%s\n' $limit "$bad"
    exit 1
fi
echo "test_names_test: $(printf '%s\n' "$names" | wc -l) names, each a word of at most $limit characters"

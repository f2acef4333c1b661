#!/usr/bin/env bash
# The figures of the fault tests (tests/fault/) and of the crash-state tests
# (tests/crash/): how many cases each one tried, how many kills landed
# mid-copy (each moment of the kills from outside is tried until one does),
# how many failed calls were tried and how many of them were flushes or
# calls passed over by design, how many runs passed midnight, how many crash
# points and states a power cut may leave were checked, and so on. Each test
# prints them as lines "[  FIGURE  ] suite.test | name: value", which ctest
# keeps in the log of its last run. This script reads those logs from builds
# whose suite has run, and prints every test's figures and then a table of
# the totals, one column per build. It builds and runs nothing.
#
#   scripts/figures.sh [build-dir...]    (default: build/release build/sanitize,
#                                          the two builds scripts/test.sh makes)
#
# A total adds up the tests' values, except for a time ("..., ms"), where it
# is the longest. A figure that a build did not give (the valgrind run, which
# a sanitizer build skips) shows as "-". Fails when a build has no test log or
# no figures in it.
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# == 0)); then
  set -- build/release build/sanitize
fi

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
column=0
for dir in "$@"; do
  column=$((column + 1))
  log=$dir/Testing/Temporary/LastTest.log
  if [[ ! -f $log ]]; then
    echo "figures: no test log in $dir (run its tests first)" >&2
    exit 1
  fi
  if ! grep -q '^\[  FIGURE  \]' "$log"; then
    echo "figures: the tests in $dir printed no figures (were the fault and crash-state tests built and run?)" >&2
    exit 1
  fi
  echo "-- $dir: each test"
  grep -h '^\[  FIGURE  \]' "$log" | sed 's/^\[  FIGURE  \] /   /' | sort
  # One row per figure for the table: column, name, value.
  grep -h '^\[  FIGURE  \]' "$log" | sed 's/^[^|]*| //' |
    awk -F': ' -v column=$column '{ print column "\t" $1 "\t" $2 }' >>"$rows"
done

echo "-- totals"
header=$(printf '%s\n' "$@" | sed 's:/*$::; s:.*/::' | paste -sd '\t')
awk -F'\t' -v header="$header" '
  BEGIN { columns = split(header, label, "\t") }
  {
    key = $2 SUBSEP $1
    if (!($2 in seen)) { seen[$2] = 1; names[++count] = $2 }
    if ($2 ~ /ms$/) { if (!(key in total) || $3 + 0 > total[key]) total[key] = $3 + 0 }
    else total[key] += $3
  }
  END {
    width = 6
    for (i = 1; i <= count; i++) if (length(names[i]) > width) width = length(names[i])
    line = sprintf("   %-" width "s", "figure")
    for (j = 1; j <= columns; j++) line = line sprintf("  %12s", label[j])
    print line
    fflush()
    for (i = 1; i <= count; i++) {
      line = sprintf("   %-" width "s", names[i])
      for (j = 1; j <= columns; j++) {
        key = names[i] SUBSEP j
        line = line sprintf("  %12s", (key in total) ? total[key] : "-")
      }
      # Rows go out behind the header line in order of name.
      print line | "sort"
    }
    close("sort")
  }' "$rows"

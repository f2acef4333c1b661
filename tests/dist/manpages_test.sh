#!/usr/bin/env bash
# The man pages render with groff's man macros without a single warning
# (any output fails), carry the project's version, and tell what a user of
# a program without options must find there.
#
#   manpages_test.sh <man folder> <version>
# shellcheck source=tests/dist/common.sh
source "$(dirname "$0")/common.sh"
man=$1 version=$2
needs groff

for page in kestrow.1 kestrow-versions.1; do
  out=$(groff -ww -z -man "$man/$page" 2>&1) && status=0 || status=$?
  expect "groff -ww -z -man $page (status)" "$status" 0
  expect "groff -ww -z -man $page (output)" "$out" ""
  expect "$page: its version" "$(grep '^\.TH ' "$man/$page" | grep -o '"kestrow [^"]*"')" \
    "\"kestrow $version\""
done

# The text as a reader sees it, hyphens and all, in one line.
rendered() {
  groff -man -Tutf8 -rHY=0 -rLL=200n -P-cbou "$man/$1" 2>/dev/null | tr -s ' \n' ' ' | sed 's/‐ //g; s/‐/-/g'
}
kestrow=$(rendered kestrow.1)
while IFS= read -r phrase; do
  [[ $kestrow == *"$phrase"* ]] || fail "kestrow(1) does not say: $phrase"
done <<'TABLE'
kestrow --version and kestrow --help make a run
files.txt
files/.kestrow-tmp-lock
.kestrow-tmp-<pid>-<n>
files/home/ann/notes/plan.20261225.txt
UTC
0 Every snapshot that was due
1 The program folder could not be made the current folder
2 At least one snapshot
flock -n -E 75
systemctl --user list-timers kestrow.timer
schtasks /create /tn kestrow /xml kestrow.xml
/usr/bin
TABLE
versions=$(rendered kestrow-versions.1)
while IFS= read -r phrase; do
  [[ $versions == *"$phrase"* ]] || fail "kestrow-versions(1) does not say: $phrase"
done <<'TABLE'
kestrow-versions PATH
--help
--version
newest first
two spaces
YYYY-MM-DD HH:MM:SS
kestrow-versions: path: reason
0 Versions were found for every PATH
1 No version was found for at least one PATH
2 An error
plan.old.20261210.txt is no version of plan.txt
TABLE
finish

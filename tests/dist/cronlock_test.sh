#!/usr/bin/env bash
# The installed cron line, run by the shell as cron runs it: alone it runs
# kestrow; while another run holds the program folder's lock it does not,
# and says so with status 75; a missing files.txt stays missing and is
# reported as kestrow's status 1.
#
#   cronlock_test.sh <build>
# shellcheck source=tests/dist/common.sh
source "$(dirname "$0")/common.sh"
build=$1
needs flock

# A folder name that the shell must not expand and cron must not cut at
# its %. (No space: the portable POSIX code on Linux finds its folder from
# the command, which ends at a space.)
prog="$work/program\$folder%"
installto "$prog"
line=$(grep -v '^#' "$prog/share/kestrow/kestrow.cron")
expect "lines of kestrow.cron" "$(wc -l <<<"$line")" 1
# cron takes the first five fields as the time, gives the rest to /bin/sh,
# and makes \% a % (a bare % would end the command).
read -r minute hour dom month dow command <<<"$line"
expect "the schedule" "$minute $hour $dom $month $dow" "0 * * * *"
if [[ $command =~ (^|[^\\])% ]]; then
  fail "a bare % in the cron command: $command"
fi
command=${command//\\%/%}

# cronrun [wrapper...]: the command as cron runs it, its output and status
# in out and status.
cronrun() {
  out=$("$@" /bin/sh -c "$command" 2>&1) && status=0 || status=$?
}

mkdir -p "$work/notes"
printf 'plan\n' >"$work/notes/plan.txt"
age "$work/notes/plan.txt" 60
printf '%s\n' "$work/notes/plan.txt" >"$prog/files.txt"
snapshot() {
  find "$prog/files" -type f -name 'plan.*.txt' 2>/dev/null
}

# Alone: kestrow runs, prints nothing, and the line says nothing.
cronrun
expect "a run alone (status)" "$status" 0
expect "a run alone (output)" "$out" ""
[[ -n $(snapshot) ]] || fail "a run alone made no snapshot"
rm -rf "$prog/files"

# Two runs at once: the first holds the lock on the program folder (taken
# as the line takes it) while the second starts; the second does not run
# kestrow, and its line says 75.
cronrun flock -n -E 75 "$prog"
expect "a second run at once (status)" "$status" 0
expect "a second run at once (output)" "$out" \
  "kestrow: exit status 75 (75: not run, another run holds the lock)"
expect "a second run at once (snapshot)" "$(snapshot)" ""

# The lock is on the folder, so the list is not made by the lock: a missing
# list stays missing and the line reports kestrow's 1.
rm "$prog/files.txt"
cronrun
expect "a run without a list (output)" "$out" "kestrow: exit status 1 (75: not run, another run holds the lock)"
[[ -e $prog/files.txt ]] && fail "the cron line made files.txt: $(wc -c <"$prog/files.txt") bytes"

finish

#!/usr/bin/env bash
# The installed systemd user units: systemd-analyze verify finds nothing to
# say of them (it runs offline, without a running systemd), with the
# program folder filled in as the install and the package fill it; and
# the settings the schedule counts on.
#
#   systemdunits_test.sh <build>
# shellcheck source=tests/dist/common.sh
source "$(dirname "$0")/common.sh"
build=$1
needs systemd-analyze
# The user manager's runtime folder, which verify --user asks for.
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"

# verify <folder>: systemd-analyze verify of the units in it, as a user's;
# any output is a failure, as is a status other than 0.
verify() {
  local out
  out=$(cd "$1" && XDG_RUNTIME_DIR="$work/runtime" \
    systemd-analyze --user verify ./kestrow.service ./kestrow.timer 2>&1) && status=0 || status=$?
  printf '%s' "$out"
  return "$status"
}

# The install: ExecStart names the installed program, in a folder whose
# name needs systemd's quoting and its % escaped.
prog="$work/program 100%"
installto "$prog"
units=$prog/share/kestrow
expect "ExecStart" "$(grep '^ExecStart=' "$units/kestrow.service")" \
  "ExecStart=\"${prog//%/%%}/kestrow\""
out=$(verify "$units") && status=0 || status=$?
expect "systemd-analyze verify of the installed units (status)" "$status" 0
expect "systemd-analyze verify of the installed units (output)" "$out" ""

# The check sees the program: without it the same units fail.
mv "$prog/kestrow" "$prog/kestrow.away"
out=$(verify "$units") && status=0 || status=$?
[[ $status != 0 && $out == *"$prog/kestrow"* ]] ||
  fail "verify passed units whose program is missing (status $status): $out"
mv "$prog/kestrow.away" "$prog/kestrow"

# The settings, key by key, in their sections.
# setting <file> <section> <key>: the key's values in that section.
setting() {
  awk -v section="[$2]" -v key="$3" '
    /^\[/ { in_section = ($0 == section); next }
    in_section && index($0, key "=") == 1 { print substr($0, length(key) + 2) }' "$1"
}
while read -r file section key value; do
  expect "$file [$section] $key" "$(setting "$units/$file" "$section" "$key")" "$value"
done <<'TABLE'
kestrow.service Service Type oneshot
kestrow.timer Timer OnCalendar hourly
kestrow.timer Timer Persistent true
kestrow.timer Install WantedBy timers.target
TABLE
expect "the timer's unit" "$(setting "$units/kestrow.timer" Timer Unit)" ""

# The package's units take the program folder from the user's home, as
# ~/kestrow: systemd fills in %h from HOME.
installto "$work/staged" KESTROW_PACKAGING=1
expect "packaged ExecStart" "$(grep '^ExecStart=' "$work/staged/share/kestrow/kestrow.service")" \
  "ExecStart=%h/kestrow/kestrow"
mkdir -p "$work/home/kestrow"
cp "$prog/kestrow" "$work/home/kestrow/kestrow"
out=$(HOME=$work/home verify "$work/staged/share/kestrow") && status=0 || status=$?
expect "systemd-analyze verify of the packaged units (status)" "$status" 0
expect "systemd-analyze verify of the packaged units (output)" "$out" ""
out=$(HOME=$work/nohome verify "$work/staged/share/kestrow") && status=0 || status=$?
[[ $status != 0 && $out == *"$work/nohome/kestrow/kestrow"* ]] ||
  fail "verify passed packaged units without ~/kestrow/kestrow (status $status): $out"
finish

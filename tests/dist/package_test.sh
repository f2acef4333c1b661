#!/usr/bin/env bash
# cpack -G TGZ makes the Linux package: one top folder holding the program
# folder as the install makes it, with the schedule files naming
# ~/kestrow, and nothing of the tests, the benchmark or the fuzz targets;
# unpacked, it runs.
#
#   package_test.sh <build> <with kestrow-versions: 0 or 1>
# shellcheck source=tests/dist/common.sh
source "$(dirname "$0")/common.sh"
build=$1 versions=$2
needs cpack
needs tar

out=$(cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$work/package" 2>&1) ||
  { echo "$out" >&2; fail "cpack -G TGZ"; finish; }
tarballs=("$work"/package/*.tar.gz)
expect "packages" "${#tarballs[@]}" 1
tarball=${tarballs[0]}
top=$(basename "$tarball" .tar.gz)
[[ $top == kestrow-[0-9]*.[0-9]*.[0-9]*-* ]] || fail "package name: $top"

want=(kestrow files.txt share/doc/kestrow/README.md share/man/man1/kestrow.1
      share/kestrow/kestrow.service share/kestrow/kestrow.timer share/kestrow/kestrow.cron)
if ((versions)); then
  want+=(kestrow-versions share/man/man1/kestrow-versions.1)
fi
expect "the package's files" \
  "$(tar -tzf "$tarball" | grep -v '/$' | LC_ALL=C sort)" \
  "$(printf "$top/%s\n" "${want[@]}" | LC_ALL=C sort)"

tar -xzf "$tarball" -C "$work"
prog=$work/$top
expect "packaged ExecStart" "$(grep '^ExecStart=' "$prog/share/kestrow/kestrow.service")" \
  "ExecStart=%h/kestrow/kestrow"
# The line names $HOME literally: cron's shell expands it.
# shellcheck disable=SC2016
grep -qF 'flock -n -E 75 "$HOME/kestrow" "$HOME/kestrow"/kestrow ' "$prog/share/kestrow/kestrow.cron" ||
  fail "the packaged cron line: $(tail -1 "$prog/share/kestrow/kestrow.cron")"
[[ -x $prog/kestrow ]] || fail "the packaged kestrow is not executable"
out=$("$prog/kestrow" 2>&1) && status=0 || status=$?
expect "a run of the unpacked kestrow with its sample list (status)" "$status" 0
expect "a run of the unpacked kestrow (output)" "$out" ""
expect "snapshots of the sample list" \
  "$(find "$prog/files" -type f ! -name .kestrow-tmp-lock 2>/dev/null)" ""
finish

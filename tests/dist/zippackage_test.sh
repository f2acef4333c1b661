#!/usr/bin/env bash
# cpack -G ZIP of the Windows build makes the Windows package: one top
# folder with kestrow.exe, the sample list, the README and the Task
# Scheduler task, and nothing of the tests.
#
#   zippackage_test.sh <build> <source> <kestrow.exe> <with kestrow-versions: 0 or 1>
# shellcheck source=tests/dist/common.sh
source "$(dirname "$0")/common.sh"
build=$1 src=$2 exe=$3 versions=$4
needs cpack
needs python3

out=$(cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work/package" 2>&1) ||
  { echo "$out" >&2; fail "cpack -G ZIP"; finish; }
zips=("$work"/package/*.zip)
expect "packages" "${#zips[@]}" 1
top=$(basename "${zips[0]}" .zip)
[[ $top == kestrow-[0-9]*.[0-9]*.[0-9]*-win32 ]] || fail "package name: $top"

want=(kestrow.exe files.txt README.md share/kestrow/kestrow.xml)
if ((versions)); then
  want+=(kestrow-versions.exe)
fi
# The archive's files, and each unpacked into $work/unpacked.
listed=$(python3 - "${zips[0]}" "$work/unpacked" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
z.extractall(sys.argv[2])
print("\n".join(n for n in z.namelist() if not n.endswith("/")))
PY
)
expect "the package's files" "$(LC_ALL=C sort <<<"$listed")" \
  "$(printf "$top/%s\n" "${want[@]}" | LC_ALL=C sort)"
cmp -s "$exe" "$work/unpacked/$top/kestrow.exe" || fail "the packaged kestrow.exe is not the built one"
cmp -s "$src/dist/win32/files.txt" "$work/unpacked/$top/files.txt" ||
  fail "the packaged files.txt is not the Windows sample list"
cmp -s "$src/dist/win32/kestrow.xml" "$work/unpacked/$top/share/kestrow/kestrow.xml" ||
  fail "the packaged task is not dist/win32/kestrow.xml"
finish

#!/usr/bin/env bash
# Cross-builds the 32-bit kestrow.exe and its tests with MinGW-w64 and runs
# the tests under Wine, in a fresh Wine prefix that is thrown away afterwards.
# In that prefix drive q: is a temporary folder, so that the tests use real
# Windows paths (q:\work\notes\plan.txt), and drive r: a small file system of
# its own, for the test of a copy that fills the disk.
#
#   scripts/wine-tests.sh [build-dir]        (default: build/wine-tests)
#
# Needs g++-mingw-w64-i686-posix, googletest, wine and wine32:i386
# (scripts/install-deps.sh installs them; README.md, "Windows", says how by
# hand). JOBS (default: the number of processors) bounds the parallel build
# and test jobs. Every Wine command runs under a time limit, so nothing here
# can hang.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$src/build/wine-tests}" && cd "${1:-$src/build/wine-tests}" && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

for tool in i686-w64-mingw32-g++-posix wine wineserver wineboot cmake ctest; do
  if ! command -v "$tool" >/dev/null; then
    echo "wine-tests: $tool is missing" >&2
    exit 1
  fi
done
if [[ ! -f /usr/src/googletest/CMakeLists.txt ]]; then
  echo "wine-tests: the googletest sources (/usr/src/googletest) are missing" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all
# Wine takes the system locale, and with it the system's ANSI code page, from
# the Unix locale, and names files on the Unix side in its character set.
# C.UTF-8 gives a US English Windows with code page 1252, the one the tests
# of lists saved in that code page are written for, and UTF-8 names on disk.
export LC_ALL=C.UTF-8
# No Mono or Gecko: nothing here needs them, and Wine would ask for them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  if mountpoint -q "$work/small" 2>/dev/null; then
    umount "$work/small" 2>/dev/null || umount -l "$work/small" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Runs a step quietly, showing its output only when it fails.
quietly() {
  local log=$work/step.log
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "wine-tests: failed: $*" >&2
    return 1
  fi
}

echo "== googletest for Windows"
gtest=$build/googletest
if [[ ! -f $gtest/lib/cmake/GTest/GTestConfig.cmake ]]; then
  quietly cmake -S /usr/src/googletest -B "$build/googletest-build" \
    --toolchain "$src/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest"
  quietly cmake --build "$build/googletest-build" -j "$jobs"
  quietly cmake --install "$build/googletest-build"
fi

echo "== wine prefix"
quietly timeout 300 wineboot -i </dev/null
quietly timeout 120 wineserver -w
mkdir -p "$work/q" "$work/small"
ln -s "$work/q" "$WINEPREFIX/dosdevices/q:"
export KESTROW_TEST_DRIVE=q:
# Two names that differ only in case, side by side in a Linux folder: Wine
# shows both, as a folder shared from Linux or a case-sensitive folder does
# on Windows.
mkdir -p "$work/q/casefold"
printf upper >"$work/q/casefold/Note.txt"
printf lower >"$work/q/casefold/note.txt"
export KESTROW_TEST_CASEFOLDER='q:\casefold'
# A program folder whose snapshot tree has a folder that is a Unix symbolic
# link to a folder outside it, files\linked\pl -> away: Wine shows it as a
# reparse point (CreateSymbolicLinkA and mklink make nothing under Wine).
mkdir -p "$work/q/linked/prog/files/linked" "$work/q/linked/away" "$work/q/linked/pl"
ln -s ../../../away "$work/q/linked/prog/files/linked/pl"
export KESTROW_TEST_LINKEDTREE='q:\linked'
# A snapshot tree for kestrow-versions with links under the names of
# versions: beside a real version, a Unix symbolic link to a folder outside
# the tree under a version's name (files\versionlinks\pf\plan.20220303.txt;
# Wine shows a link to a file as a plain file, one to a folder as a reparse
# point), and a folder of a snapshot path that is one
# (files\versionlinks\linked -> away) over a name of the pattern.
vl=$work/q/versionlinks
mkdir -p "$vl/prog/files/versionlinks/pf" "$vl/away"
printf real >"$vl/prog/files/versionlinks/pf/plan.20240101.txt"
printf away >"$vl/away/plan.20240101.txt"
ln -s ../../../../away "$vl/prog/files/versionlinks/pf/plan.20220303.txt"
ln -s ../../../away "$vl/prog/files/versionlinks/linked"
export KESTROW_TEST_VERSIONLINKS='q:\versionlinks'
# 16 MiB: room for the program and a small snapshot, not for a large one.
if mount -t tmpfs -o size=16m kestrow-small "$work/small" 2>/dev/null; then
  ln -s "$work/small" "$WINEPREFIX/dosdevices/r:"
  export KESTROW_TEST_SMALLDRIVE=r:
else
  echo "wine-tests: no small file system could be mounted (needs root): the full-disk test is skipped"
fi
# One wineserver and one set of Wine's own services serve every test program.
# They are started here with no pipe of ours open, so that they hold nothing
# that ctest or the build waits on; the server ends by itself five minutes
# after the last program, and at the latest when this script ends.
timeout 30 wineserver -p300 </dev/null >/dev/null 2>&1
quietly timeout 120 wine cmd /c exit </dev/null

echo "== windows build"
kbuild=$build/kestrow
cd "$src"
cmake --preset windows-i686 -B "$kbuild" -DKESTROW_TESTS=ON -DGTest_DIR="$gtest/lib/cmake/GTest" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v wine)" >/dev/null
timeout 1800 cmake --build "$kbuild" -j "$jobs"

echo "== tests under wine"
timeout 1800 ctest --test-dir "$kbuild" --output-on-failure -j "$jobs" --timeout 120 </dev/null

# Wine takes the time zone from TZ as each process starts, and a child
# started by CreateProcessW inherits the Unix environment of its parent: the
# test of the local time that kestrow-versions.exe shows runs once more in a
# zone five and a half hours west of UTC, which it is told.
echo "== kestrow-versions.exe in another time zone"
TZ=XST+5:30 KESTROW_TEST_ZONEOFFSET=-19800 timeout 600 ctest --test-dir "$kbuild" \
  --output-on-failure --timeout 120 --no-tests=error -R '^versions[.]lastwriteinlocaltime$' </dev/null

#!/usr/bin/env bash
# Builds kestrow and runs every test: once as released (warnings are errors),
# once under AddressSanitizer (with leak detection) and
# UndefinedBehaviorSanitizer, then the fuzzers for a bounded time, and the
# 32-bit Windows build under Wine. Fuzzing and the Windows build are skipped
# where their tools are missing, but never in CI, which installs them
# (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DKESTROW_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

if command -v clang-format >/dev/null 2>&1 && git rev-parse --git-dir >/dev/null 2>&1; then
  echo "== formatting"
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
fi

echo "== release build"
build build/release -DCMAKE_BUILD_TYPE=Release
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTROW_SANITIZE=ON

# Fuzzing, and the figures of the fault tests that the two builds ran.
if command -v clang++-14 >/dev/null 2>&1; then
  echo "== reliability figures and fuzzing"
  SUITE_BUILDS="build/release build/sanitize" scripts/reliability.sh
elif [[ -n ${CI:-} ]]; then
  echo "fuzzing needs clang-14 and libclang-rt-14-dev (scripts/install-deps.sh)" >&2
  exit 1
else
  echo "== fuzzing: skipped, clang-14 is not installed"
fi

if command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then
  echo "== Windows build under Wine"
  scripts/wine-tests.sh
elif [[ -n ${CI:-} ]]; then
  echo "the Windows tests need g++-mingw-w64-i686-posix and wine (scripts/install-deps.sh)" >&2
  exit 1
else
  echo "== Windows build under Wine: skipped, g++-mingw-w64-i686-posix or wine is not installed"
fi

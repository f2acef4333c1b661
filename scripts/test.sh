#!/usr/bin/env bash
# Builds kestrow and runs every test: once as released (warnings are errors),
# once for 32-bit Windows under Wine where the cross tools are installed,
# once under AddressSanitizer (with leak detection) and
# UndefinedBehaviorSanitizer.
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

# The Windows build, under Wine. Where the cross compiler or Wine is missing
# it is skipped here, but never in CI, which installs them.
if command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then
  echo "== Windows build under Wine"
  scripts/wine-tests.sh
elif [[ -n ${CI:-} ]]; then
  echo "the Windows tests need g++-mingw-w64-i686-posix and wine (scripts/install-deps.sh)" >&2
  exit 1
else
  echo "== Windows build under Wine: skipped, g++-mingw-w64-i686-posix or wine is not installed"
fi

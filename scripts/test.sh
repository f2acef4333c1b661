#!/usr/bin/env bash
# The one test command; CI runs it through .ci/run after scripts/install-deps.sh.
# In order:
#   1. checks the formatting of every C++ source (clang-format, .clang-format);
#   2. builds kestrow as released, warnings as errors, in build/release, and
#      runs the whole suite there: the unit tests, the tests of the POSIX
#      platform layer (tests/posix/), the end-to-end tests, the fault tests
#      and their one run under valgrind, the crash-state tests
#      (tests/crash/), the replay of the fuzz corpora, and the checks of
#      what is installed and packaged (tests/dist/: the install, the TGZ
#      package, the systemd units, the cron line, the Task Scheduler task
#      and the man pages);
#   3. builds the portable POSIX code on Linux (KESTROW_PORTABLE_POSIX: fsync
#      for each file and folder, the stat-then-open opener, no clones or
#      in-kernel copies), as released, in build/portable, and runs the whole
#      suite against it;
#   4. checks that LeakSanitizer reports a leak on this machine, then builds
#      in build/sanitize under AddressSanitizer (with leak detection) and
#      UndefinedBehaviorSanitizer and runs the whole suite again;
#   5. fuzzes each fuzz target (scripts/fuzz.sh);
#   6. prints the fault tests' figures of the release and sanitizer runs
#      (scripts/figures.sh);
#   7. builds for 32-bit Windows and runs its tests under Wine
#      (scripts/wine-tests.sh).
# A step whose tools are missing is skipped and says so, except in CI (CI set
# and not empty), where a missing tool is an error: CI installs them all.
#
# FUZZ_SECONDS (default 60) is each fuzz target's time; JOBS (default: the
# number of processors) bounds the parallel build and test jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/clang-version.sh
export JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
start=$SECONDS

step() {
  echo "== $1 ($((SECONDS - start)) s)"
}

# A step that cannot run here: skipped outside CI, an error in CI.
missing() {
  local what=$1 needs=$2
  if [[ -n ${CI:-} ]]; then
    echo "test: $what needs $needs (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
  echo "== $what: skipped, it needs $needs"
}

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DKESTROW_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300
}

if ! command -v clang-format >/dev/null 2>&1; then
  missing "the formatting check" clang-format
elif ! git rev-parse --git-dir >/dev/null 2>&1; then
  missing "the formatting check" "a git checkout"
else
  step "formatting"
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
fi

# The fault tests run kestrow under valgrind in the release build; without
# valgrind that one test skips.
if ! command -v valgrind >/dev/null 2>&1; then
  missing "the fault tests' run under valgrind" valgrind
fi
step "release build"
build build/release -DCMAKE_BUILD_TYPE=Release

# The code that other POSIX systems run, built and tested on Linux.
step "portable POSIX build"
build build/portable -DCMAKE_BUILD_TYPE=Release -DKESTROW_PORTABLE_POSIX=ON

# The sanitizer build counts on leak detection: a program that leaks must be
# reported here first, or a leak in the suite could pass unseen.
step "leak detection reports a leak"
canary=build/leak-canary
mkdir -p "$canary"
printf '#include <cstdlib>\nint main() { void* volatile p = malloc(64); p = nullptr; return 0; }\n' \
  >"$canary/leak.cpp"
g++ -fsanitize=address -g -o "$canary/leak" "$canary/leak.cpp"
if ASAN_OPTIONS=detect_leaks=1 "$canary/leak" >"$canary/out" 2>&1 ||
  ! grep -q 'LeakSanitizer: detected memory leaks' "$canary/out"; then
  cat "$canary/out"
  echo "test: LeakSanitizer does not report leaks on this machine" >&2
  exit 1
fi
step "sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTROW_SANITIZE=ON

# libFuzzer comes with clang but its runtime in a package of its own, so the
# check links a trivial fuzz target.
fuzzcheck=build/fuzz-toolcheck
mkdir -p "$fuzzcheck"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$fuzzcheck/check.cpp"
if command -v "clang++-$CLANG_VERSION" >/dev/null 2>&1 &&
  "clang++-$CLANG_VERSION" -fsanitize=fuzzer -o "$fuzzcheck/check" "$fuzzcheck/check.cpp" \
    >"$fuzzcheck/out" 2>&1; then
  step "fuzzing"
  scripts/fuzz.sh build/fuzz
else
  missing "fuzzing" "clang++-$CLANG_VERSION with libclang-rt-$CLANG_VERSION-dev"
fi

step "figures of the fault tests"
scripts/figures.sh build/release build/sanitize

if command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then
  step "Windows build under Wine"
  scripts/wine-tests.sh
else
  missing "the Windows build under Wine" "g++-mingw-w64-i686-posix and wine"
fi
step "done"

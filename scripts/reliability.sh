#!/usr/bin/env bash
# The reliability tests. Builds kestrow twice with g++ (plain, and with
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer) and runs the
# fault tests in both, the plain one also under valgrind; checks that leak
# detection really reports leaks here; then builds the fuzz targets with
# clang and fuzzes each for FUZZ_SECONDS (60) on a copy of its seed corpus.
# Ends with the figures of the run.
#
#   scripts/reliability.sh [build-dir]        (default: build/reliability)
#
# Where scripts/test.sh has just run the whole suite (the fault tests are part
# of it), SUITE_BUILDS="build/release build/sanitize" skips the two builds
# here and takes the fault tests' figures from those; valgrind must then be
# installed before scripts/test.sh runs.
#
# Needs root for the tests that mount a tmpfs or drop to an unprivileged
# user; without root those skip and say so. Every step is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-build/reliability}" && cd "${1:-build/reliability}" && pwd)
fuzzseconds=${FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS

for tool in cmake ctest g++ clang++-14; do
  if ! command -v "$tool" >/dev/null; then
    echo "reliability: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

step() {
  echo "== $1 ($((SECONDS - start)) s)"
}

faults() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DKESTROW_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target kestrow fault_tests faulthook fgetline_replay \
    snapshotpath_replay wildcard_replay >/dev/null
  ctest --test-dir "$dir" -L 'fault|fuzz' --output-on-failure -j "$jobs" --timeout 300 \
    >"$dir/ctest.log" 2>&1 || {
    cat "$dir/ctest.log"
    return 1
  }
  grep -E 'tests passed|Total Test time' "$dir/ctest.log"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

step "leak detection reports a leak"
canary=$out/leak-canary
mkdir -p "$canary"
printf '#include <cstdlib>\nint main() { void* volatile p = malloc(64); p = nullptr; return 0; }\n' \
  >"$canary/leak.cpp"
g++ -fsanitize=address -g -o "$canary/leak" "$canary/leak.cpp"
if ASAN_OPTIONS=detect_leaks=1 "$canary/leak" >"$canary/out" 2>&1 || ! grep -q 'LeakSanitizer: detected memory leaks' "$canary/out"; then
  cat "$canary/out"
  echo "reliability: LeakSanitizer does not report leaks on this machine" >&2
  exit 1
fi

if [[ -n ${SUITE_BUILDS:-} ]]; then
  read -r -a suites <<<"$SUITE_BUILDS"
else
  step "fault tests, plain build, with the run under valgrind"
  faults "$out/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  step "fault tests under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer"
  faults "$out/sanitize" -DCMAKE_BUILD_TYPE=Debug -DKESTROW_SANITIZE=ON
  suites=("$out/plain" "$out/sanitize")
fi

step "fuzz targets (clang)"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$out/fuzz" -DKESTROW_FUZZ=ON -DKESTROW_TESTS=OFF \
  -DKESTROW_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out/fuzz" -j "$jobs" --target fgetline_fuzz snapshotpath_fuzz wildcard_fuzz \
  >"$out/fuzz/build.log" 2>&1 || {
  cat "$out/fuzz/build.log"
  exit 1
}
step "fuzzing, $fuzzseconds s per target, all at once"
pids=()
for t in fgetline snapshotpath wildcard; do
  work=$out/fuzz/run-$t
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/crashes"
  cp fuzz/corpus/$t/* "$work/corpus/"
  # The corpus grows in the work folder; the repository's seeds stay as
  # they are. A failing input is kept in crashes/.
  timeout $((fuzzseconds + 60)) "$out/fuzz/fuzz/${t}_fuzz" -max_total_time="$fuzzseconds" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/crashes/" \
    "$work/corpus" >"$work/log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
done

step "figures"
for dir in "${suites[@]}"; do
  log=$dir/Testing/Temporary/LastTest.log
  if [[ ! -f $log ]]; then
    echo "reliability: no test log in $dir" >&2
    exit 1
  fi
  echo "-- $dir: each test"
  # ctest keeps each test's output in its log; the figures are lines of it,
  # "[  FIGURE  ] suite.test | name: value".
  grep -h '^\[  FIGURE  \]' "$log" | sed 's/^\[  FIGURE  \] /   /' | sort
  echo "-- $dir: totals"
  grep -h '^\[  FIGURE  \]' "$log" | sed 's/^[^|]*| //' |
    awk -F': ' '$1 ~ /ms$/ { if ($2 > sum[$1]) sum[$1] = $2; next } { sum[$1] += $2 } END { for (k in sum) printf "   %s: %d\n", k, sum[k] }' | sort
done
echo "-- fuzzing"
for t in fgetline snapshotpath wildcard; do
  work=$out/fuzz/run-$t
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  inputs=$(find "$work/corpus" -type f | wc -l)
  crashes=$(find "$work/crashes" -type f | wc -l)
  printf '   %s: %s executions in %s s, corpus %s inputs (%s seeds), %s failing inputs\n' \
    "$t" "${execs:-?}" "$fuzzseconds" "$inputs" "$(ls fuzz/corpus/$t | wc -l)" "$crashes"
  if ((crashes)) || [[ -z $execs ]]; then
    tail -40 "$work/log"
    failed=1
  fi
done
echo "== done in $((SECONDS - start)) s"
exit $failed

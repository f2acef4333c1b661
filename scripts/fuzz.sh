#!/usr/bin/env bash
# Fuzzing. Builds the three fuzz targets (fuzz/: the line reader, the snapshot
# path, the name matcher) with clang as libFuzzer binaries under
# AddressSanitizer and UndefinedBehaviorSanitizer, and fuzzes them all at once
# for FUZZ_SECONDS (default 60) each, every target on a copy of its seed
# corpus from fuzz/corpus/. Prints each target's executions, corpus size and
# failing inputs, and fails when a target found a failing input (kept in
# run-<target>/crashes/ of the build folder) or did not run.
#
#   scripts/fuzz.sh [build-dir]        (default: build/fuzz)
#
# It builds the fuzz targets only, not kestrow: the ordinary builds that
# scripts/test.sh makes replay the same seed corpora as tests. Needs
# clang++-$CLANG_VERSION and libclang-rt-$CLANG_VERSION-dev (the version is set
# in scripts/clang-version.sh). JOBS (default: the number of processors)
# bounds the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/clang-version.sh
out=$(mkdir -p "${1:-build/fuzz}" && cd "${1:-build/fuzz}" && pwd)
fuzzseconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
targets=(fgetline snapshotpath wildcard)

for tool in cmake "clang++-$CLANG_VERSION"; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

echo "== fuzz targets (clang $CLANG_VERSION)"
CXX=clang++-$CLANG_VERSION cmake -S . -B "$out" -DKESTROW_FUZZ=ON -DKESTROW_TESTS=OFF \
  -DKESTROW_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "$jobs" --target "${targets[@]/%/_fuzz}" >"$out/build.log" 2>&1 || {
  cat "$out/build.log"
  echo "fuzz: the fuzz targets did not build (is libclang-rt-$CLANG_VERSION-dev installed?)" >&2
  exit 1
}

echo "== fuzzing, $fuzzseconds s per target, all at once"
# A sanitizer's report aborts the run, so that libFuzzer keeps the input.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  work=$out/run-$t
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/crashes"
  # The corpus grows in the work folder; the repository's seeds stay as
  # they are.
  cp "fuzz/corpus/$t"/* "$work/corpus/"
  # libFuzzer stops itself after max_total_time; the outer limit only
  # catches a fuzzer that does not.
  timeout $((fuzzseconds + 60)) "$out/fuzz/${t}_fuzz" -max_total_time="$fuzzseconds" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/crashes/" \
    "$work/corpus" >"$work/log" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done

for t in "${targets[@]}"; do
  work=$out/run-$t
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  inputs=$(find "$work/corpus" -type f | wc -l)
  seeds=$(find "fuzz/corpus/$t" -type f | wc -l)
  crashes=$(find "$work/crashes" -type f | wc -l)
  printf '   %s: %s executions in %s s, corpus %s inputs (%s seeds), %s failing inputs\n' \
    "$t" "${execs:-?}" "$fuzzseconds" "$inputs" "$seeds" "$crashes"
  if ((crashes)) || [[ -z $execs ]]; then
    tail -40 "$work/log"
    failed=1
  fi
done
if ((failed)); then
  echo "fuzz: a target failed; its log and inputs are in $out/run-<target>/" >&2
fi
exit $failed

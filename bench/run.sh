#!/usr/bin/env bash
# Builds kestrow as released and runs the benchmark; its table goes to
# standard output, progress to standard error. Arguments go to kestrow_bench
# (--runs N, --only W1,S10k, --dir DIR, --sizes N,N, --w5-sizes N,N, --big-mib N,
# --keep, and --candidate PATH to time another kestrow build beside this one).
# BUILD_DIR chooses the build folder (build/bench-release by default).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build/bench-release}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKESTROW_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target kestrow kestrow_floor kestrow_safecopy kestrow_bench >/dev/null
exec "$dir/bench/kestrow_bench" --kestrow "$dir/kestrow" "$@"

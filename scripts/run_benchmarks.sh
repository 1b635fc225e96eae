#!/usr/bin/env bash
# Builds the benchmarks in Release in build-bench/ and runs them. Extra
# arguments go to the benchmark programs (e.g. --benchmark_filter=Find).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNVAR_BENCH=ON -DNVAR_TESTS=OFF >/dev/null
# One entry per benchmark program.
benches=(
  store_bench
  write_bench
  smm_bench
  platform_bench
  signature_bench
  auth_bench
  secure_boot_bench
)
cmake --build "$build" -j "$(nproc)" --target "${benches[@]}"

for b in "${benches[@]}"; do
  "$build/$b" "$@"
done

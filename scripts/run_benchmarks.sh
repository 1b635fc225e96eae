#!/usr/bin/env bash
# Builds the benchmarks in Release in build-bench/ and runs them. Extra
# arguments go to the benchmark programs (e.g. --benchmark_filter=Find).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNVAR_BENCH=ON -DNVAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target store_bench write_bench smm_bench signature_bench auth_bench secure_boot_bench tools_bench

"$build/store_bench" "$@"
"$build/write_bench" "$@"
"$build/smm_bench" "$@"
"$build/signature_bench" "$@"
"$build/auth_bench" "$@"
"$build/secure_boot_bench" "$@"
"$build/tools_bench" "$@"

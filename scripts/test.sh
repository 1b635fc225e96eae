#!/usr/bin/env bash
# The project's test command: installs what is missing, builds, and runs the
# tests normally and under AddressSanitizer + UndefinedBehaviorSanitizer,
# checks that the driver core stays freestanding and keeps its layering,
# and runs the fuzzers briefly. FUZZ_SECONDS (default 10) sets the time per fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install_deps.sh

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
scripts/check_freestanding.sh build/libnvar_core.a
if [[ -f build/NvarDxe.efi ]]; then
  scripts/check_freestanding.sh --uefi build/firmware/obj build/NvarDxe.efi
fi
scripts/check_layering.sh
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNVAR_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

if [[ -x scripts/run_fuzzers.sh ]]; then
  echo "== fuzzers"
  scripts/run_fuzzers.sh "${FUZZ_SECONDS:-10}"
fi

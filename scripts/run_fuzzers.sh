#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz/, writes
# the seed corpus and runs each fuzzer for the given number of seconds
# (default 30). Fails on any crash, leak, timeout or sanitizer report; the
# input that caused it is left in build-fuzz/artifacts/.
#
# Inputs under fuzz/store/regressions/ (earlier findings) are replayed first.
# The policy fuzzer starts from the hand-made inputs in fuzz/policy/seeds/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
jobs=$(nproc)
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNVAR_FUZZ=ON -DNVAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target store_image_fuzzer make_store_seeds \
  policy_handler_fuzzer variable_request_fuzzer make_request_seeds

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

corpus="$build/corpus-store"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"
"$build/make_store_seeds" "$corpus"

regressions=(fuzz/store/regressions/*)
if [[ -e "${regressions[0]}" ]]; then
  echo "== store_image_fuzzer: replaying ${#regressions[@]} regression inputs"
  "$build/store_image_fuzzer" -runs=1 "${regressions[@]}" >"$build/regressions.log" 2>&1 || {
    tail -n 60 "$build/regressions.log" >&2
    echo "store_image_fuzzer: a regression input fails" >&2
    exit 1
  }
fi

echo "== store_image_fuzzer for ${seconds}s"
log="$build/store_image_fuzzer.log"
if ! "$build/store_image_fuzzer" "$corpus" \
    -max_total_time="$seconds" -max_len=32768 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
  tail -n 80 "$log" >&2
  echo "store_image_fuzzer found a failure; inputs in $artifacts/" >&2
  exit 1
fi
grep -E '^(#[0-9]+ +DONE|Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 5 "$log"

echo "== policy_handler_fuzzer for ${seconds}s"
corpus="$build/corpus-policy"
mkdir -p "$corpus"
log="$build/policy_handler_fuzzer.log"
if ! "$build/policy_handler_fuzzer" "$corpus" fuzz/policy/seeds \
    -max_total_time="$seconds" -max_len=20000 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
  tail -n 80 "$log" >&2
  echo "policy_handler_fuzzer found a failure; inputs in $artifacts/" >&2
  exit 1
fi
grep -E '^(#[0-9]+ +DONE|Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 5 "$log"

echo "== variable_request_fuzzer for ${seconds}s"
corpus="$build/corpus-smm"
mkdir -p "$corpus"
"$build/make_request_seeds" "$corpus"
log="$build/variable_request_fuzzer.log"
if ! "$build/variable_request_fuzzer" "$corpus" \
    -max_total_time="$seconds" -max_len=8192 -len_control=0 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
  tail -n 80 "$log" >&2
  echo "variable_request_fuzzer found a failure; inputs in $artifacts/" >&2
  exit 1
fi
grep -E '^(#[0-9]+ +DONE|Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 5 "$log"

#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz/ and runs
# each for the given number of seconds (default 30). Fails on any crash,
# leak, timeout or sanitizer report; the input that caused it is left in
# build-fuzz/artifacts/.
#
# Each target is one line of the table below: its name, the program that
# writes its generated seeds (or -), its maximum input length, extra
# libFuzzer flags, and the folders of committed inputs it starts from. A
# committed folder named regressions/ holds earlier findings: its inputs are
# replayed first and must all pass.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
jobs=$(nproc)
build=build-fuzz

#      target                    seed generator       max_len  flags          committed inputs
targets=(
  "store_image_fuzzer        make_store_seeds     32768    -              fuzz/store/regressions"
  "policy_handler_fuzzer     -                    20000    -              fuzz/policy/seeds"
  "variable_request_fuzzer   make_request_seeds   20000    -len_control=0 -"
  "boot_input_fuzzer         make_boot_seeds      80000    -              fuzz/boot/regressions"
  "store_update_fuzzer       make_update_seeds    20000    -              -"
  "tool_input_fuzzer         make_tool_seeds      20000    -              fuzz/tool/regressions"
  "client_input_fuzzer       -                    8192     -              fuzz/tools/seeds"
  "platform_hooks_fuzzer     -                    16384    -              fuzz/platform/seeds"
  "auth_write_fuzzer         make_auth_seeds      8192     -              -"
  "signed_data_fuzzer        -                    16384    -              fuzz/host/seeds"
  "certificate_fuzzer        make_certificate_seeds 16384  -              fuzz/auth/seeds"
  "signature_lists_fuzzer    make_signature_list_seeds 16384 -            -"
  "edk2_store_fuzzer         make_edk2_seeds      8192     -              -"
)

build_targets=()
for line in "${targets[@]}"; do
  read -r name seeder _ _ _ <<<"$line"
  build_targets+=("$name")
  [[ $seeder != - ]] && build_targets+=("$seeder")
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNVAR_FUZZ=ON -DNVAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${build_targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
artifacts="$build/artifacts"
mkdir -p "$artifacts"

for line in "${targets[@]}"; do
  read -r name seeder max_len flags committed <<<"$line"
  corpus="$build/corpus-$name"
  mkdir -p "$corpus"
  [[ $seeder != - ]] && "$build/$seeder" "$corpus"
  extra=()
  [[ $flags != - ]] && extra+=(${flags//,/ })
  inputs=()
  if [[ $committed != - ]]; then
    inputs+=("$committed")
    if [[ $(basename "$committed") == regressions ]]; then
      files=("$committed"/*)
      if [[ -e "${files[0]}" ]]; then
        echo "== $name: replaying ${#files[@]} regression inputs"
        "$build/$name" -runs=1 "${files[@]}" >"$build/$name.regressions.log" 2>&1 || {
          tail -n 60 "$build/$name.regressions.log" >&2
          echo "$name: a regression input fails" >&2
          exit 1
        }
      fi
    fi
  fi
  echo "== $name for ${seconds}s"
  log="$build/$name.log"
  if ! "$build/$name" "$corpus" "${inputs[@]}" "${extra[@]}" \
      -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
    tail -n 80 "$log" >&2
    echo "$name found a failure; inputs in $artifacts/" >&2
    exit 1
  fi
  grep -E '^(#[0-9]+ +DONE|Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 5 "$log"
done

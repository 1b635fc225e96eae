#!/usr/bin/env bash
# Builds the benchmarks in Release in build-bench/ and runs them.
#
#   scripts/run_benchmarks.sh [--table FILE] [--reps N] [--cpu CPU]
#       runs every service beside its floor (same program, same images,
#       same names, same order), REPS repetitions each (default 9, run
#       interleaved in random order across a program's benchmarks), pinned
#       to CPU (default: the last one) when taskset exists, and writes the
#       table of medians and ratios to FILE (default build-bench/speed_table.md).
#   scripts/run_benchmarks.sh --benchmark_filter=Find ...
#       any other arguments go to the benchmark programs as they are.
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
  tools_bench
)
cmake --build "$build" -j "$(nproc)" --target "${benches[@]}" nvar

table_mode=1
table="$build/speed_table.md"
reps=9
cpu=$(($(nproc) - 1))
if (($#)) && [[ $1 != --table && $1 != --reps && $1 != --cpu ]]; then table_mode=0; fi
if ((!table_mode)); then
  for b in "${benches[@]}"; do
    "$build/$b" "$@"
  done
  exit 0
fi
while (($#)); do
  case $1 in
    --table) table=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# --- driver services: Google Benchmark, medians of the repetitions ---------
for program in store_bench write_bench smm_bench; do
  # Repetitions of all benchmarks of a program run interleaved in random
  # order, so that a service and its floor see the same load drift. On a
  # shared guest the core's speed changes in spells of seconds (one
  # enumeration, same binary and inputs, took 45 to 85 us in consecutive
  # runs): many short repetitions spread the samples of a service and of
  # its floor over those spells alike, so that their medians compare.
  "${pin[@]}" "$build/$program" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 \
    --benchmark_out="$out/$program.json" --benchmark_out_format=json >/dev/null
done

# program:name median_ns, one line per benchmark.
medians() {
  for program in store_bench write_bench smm_bench; do
    awk -v p="$program" '
      /"name":/ { name = $0; sub(/.*"name": "/, "", name); sub(/".*/, "", name) }
      /"aggregate_name": "median"/ { median = 1 }
      /"real_time":/ { t = $0; sub(/.*: /, "", t); sub(/,.*/, "", t) }
      /"time_unit":/ {
        u = $0; sub(/.*: "/, "", u); sub(/".*/, "", u)
        f = u == "ns" ? 1 : u == "us" ? 1e3 : u == "ms" ? 1e6 : 1e9
        if (median) { sub(/_median$/, "", name); printf "%s:%s %.1f\n", p, name, t * f }
        median = 0
      }' "$out/$program.json"
  done
}
medians >"$out/medians"

# --- the nvar tool: whole commands beside whole commands -------------------
tool="$build/tools/nvar"
work="$out/tool"
mkdir -p "$work"
"$tool" create "$work/big.img" --size 1M >/dev/null
{
  printf '{"version": 2, "variables": ['
  for ((i = 0; i < 1000; i++)); do
    ((i)) && printf ','
    printf '{"name": "Var%04d", "guid": "4dfbbaab-1392-4fde-abb8-c41cc5ad7d5d", "attr": 7, "data": "%s"}' \
      "$i" "$(printf '%0*d' $((2 * (8 + i * 37 % 120))) 0)"
  done
  printf ']}\n'
} >"$work/vars.json"
"$tool" import "$work/big.img" "$work/vars.json" >/dev/null
"$tool" create "$work/default.img" >/dev/null
"$tool" set "$work/default.img" Timeout --attrs NV,BS,RT --hex 0500 >/dev/null
# A fleet: 1,000 images with PK, KEK and db (Microsoft's certificates too
# where Debian's ovmf is installed) for `secureboot status DIR`.
mkdir -p "$work/fleet"
"$tool" create "$work/fleet/0000.img" >/dev/null
openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=bench PK/" \
  -keyout "$work/PK.key" -out "$work/PK.crt" 2>/dev/null
microsoft=()
[[ -f /usr/share/OVMF/OVMF_VARS_4M.ms.fd ]] && microsoft=(--microsoft)
"$tool" secureboot enroll "$work/fleet/0000.img" --pk "$work/PK.crt" --kek "$work/PK.crt" \
  --db "$work/PK.crt" "${microsoft[@]}" >/dev/null
for ((i = 1; i < 1000; i++)); do cp "$work/fleet/0000.img" "$(printf '%s/fleet/%04d.img' "$work" "$i")"; done

now_ns() { local t=$EPOCHREALTIME; echo $((${t/./} * 1000)); }
# Median wall time in ns of a command run 11 times (after one warm-up),
# pinned like the benchmarks; A and B alternate so that drift hits both.
# In A, @V@ becomes 06 and 07 in turn, so that every write changes the value.
time_pair() {  # label, then: A... -- B...
  local label=$1; shift
  local a=() b=() in_b=0
  for w in "$@"; do
    if [[ $w == -- ]]; then in_b=1; elif ((in_b)); then b+=("$w"); else a+=("$w"); fi
  done
  local ta=() tb=() s run
  for ((r = -1; r < 11; r++)); do
    run=("${a[@]//@V@/0$((6 + (r & 1)))}")
    if ((r < 0)); then "${pin[@]}" "${run[@]}" >/dev/null 2>&1; "${pin[@]}" "${b[@]}" >/dev/null 2>&1; continue; fi
    s=$(now_ns); "${pin[@]}" "${run[@]}" >/dev/null 2>&1; ta+=($(($(now_ns) - s)))
    s=$(now_ns); "${pin[@]}" "${b[@]}" >/dev/null 2>&1; tb+=($(($(now_ns) - s)))
  done
  local ma mb
  ma=$(printf '%s\n' "${ta[@]}" | sort -n | sed -n 6p)
  mb=$(printf '%s\n' "${tb[@]}" | sort -n | sed -n 6p)
  echo "tool:$label $ma"
  echo "tool:$label-floor $mb"
}
{
  time_pair list "$tool" list "$work/big.img" -- cat "$work/big.img"
  time_pair get "$tool" get "$work/default.img" Timeout -- cat "$work/default.img"
  time_pair set "$tool" set "$work/default.img" Timeout --attrs NV,BS,RT --hex @V@00 \
    -- dd if="$work/default.img" of="$work/copy.img" conv=fsync status=none
  # The audit of many images runs over every core: not pinned, and neither
  # is its floor.
  pinned=("${pin[@]}")
  pin=()
  time_pair fleet "$tool" secureboot status "$work/fleet" --json -- sh -c "cat $work/fleet/*"
  pin=("${pinned[@]}")
} >>"$out/medians"

# --- the table ---------------------------------------------------------------
# service | measured | floor | ratio | goal, one row per pair below.
rows=(
  "GetVariable hit, name cache, 100 vars|store_bench:BM_GetVariableHit/vars:100/cache:1|store_bench:BM_FloorHashProbeAndCopy/vars:100|hash probe + copy of the data|10"
  "GetVariable hit, name cache, 1,000 vars|store_bench:BM_GetVariableHit/vars:1000/cache:1|store_bench:BM_FloorHashProbeAndCopy/vars:1000|hash probe + copy of the data|10"
  "GetVariable hit, name cache, 5,000 vars|store_bench:BM_GetVariableHit/vars:5000/cache:1|store_bench:BM_FloorHashProbeAndCopy/vars:5000|hash probe + copy of the data|10"
  "full GetNextVariableName enumeration, 100 vars|store_bench:BM_GetNextVariableNameAll/vars:100|store_bench:BM_FloorWalkCopyingNames/vars:100|one walk + copying every name|3"
  "full GetNextVariableName enumeration, 1,000 vars|store_bench:BM_GetNextVariableNameAll/vars:1000|store_bench:BM_FloorWalkCopyingNames/vars:1000|one walk + copying every name|3"
  "full GetNextVariableName enumeration, 5,000 vars|store_bench:BM_GetNextVariableNameAll/vars:5000|store_bench:BM_FloorWalkCopyingNames/vars:5000|one walk + copying every name|3"
  "reclaim-and-write of a full 256 KiB store|write_bench:BM_ReclaimAndWriteFullStore|write_bench:BM_MemcpyWholeStore|memcpy of the store|10"
  "reclaim-and-write, 100 vars (256 KiB)|write_bench:BM_ReclaimAndWrite/vars:100|write_bench:BM_FloorMemcpyStore/vars:100|memcpy of the store|10"
  "reclaim-and-write, 1,000 vars (256 KiB)|write_bench:BM_ReclaimAndWrite/vars:1000|write_bench:BM_FloorMemcpyStore/vars:1000|memcpy of the store|10"
  "reclaim-and-write, 5,000 vars (1 MiB)|write_bench:BM_ReclaimAndWrite/vars:5000|write_bench:BM_FloorMemcpyStore/vars:5000|memcpy of the store|10"
  "start-up, 100 vars (256 KiB)|smm_bench:BM_Startup/vars:100|smm_bench:BM_FloorReadImageAndWalk/vars:100|read the image + one walk|20"
  "start-up, 1,000 vars (256 KiB)|smm_bench:BM_Startup/vars:1000|smm_bench:BM_FloorReadImageAndWalk/vars:1000|read the image + one walk|20"
  "start-up, 5,000 vars (1 MiB)|smm_bench:BM_Startup/vars:5000|smm_bench:BM_FloorReadImageAndWalk/vars:5000|read the image + one walk|20"
  "SetVariable update through SMM (mirror included)|smm_bench:BM_SetVariableUpdate|smm_bench:BM_FloorProgramRecordAndMirror|program one record + mirror copy|1.2"
  "QueryVariableInfo, 100 vars|write_bench:BM_QueryVariableInfo/vars:100|write_bench:BM_FloorOneWalk/vars:100|one walk|3"
  "QueryVariableInfo, 1,000 vars|write_bench:BM_QueryVariableInfo/vars:1000|write_bench:BM_FloorOneWalk/vars:1000|one walk|3"
  "QueryVariableInfo, 5,000 vars|write_bench:BM_QueryVariableInfo/vars:5000|write_bench:BM_FloorOneWalk/vars:5000|one walk|3"
  "QueryVariableInfo, first after a store change, 100 vars|write_bench:BM_QueryVariableInfoAfterChange/vars:100|write_bench:BM_FloorOneWalk/vars:100|one walk|3"
  "QueryVariableInfo, first after a store change, 1,000 vars|write_bench:BM_QueryVariableInfoAfterChange/vars:1000|write_bench:BM_FloorOneWalk/vars:1000|one walk|3"
  "QueryVariableInfo, first after a store change, 5,000 vars|write_bench:BM_QueryVariableInfoAfterChange/vars:5000|write_bench:BM_FloorOneWalk/vars:5000|one walk|3"
  "worst SMI: SetVariable that reclaims a full store|smm_bench:BM_SmiSetVariableReclaimingFullStore|smm_bench:BM_FloorMemcpyStore|memcpy of the store|10"
  "worst SMI: QueryVariableInfo on a full store|smm_bench:BM_SmiQueryVariableInfoFullStore|smm_bench:BM_FloorWalkFullStore|one walk|3"
  "worst SMI: QueryVariableInfo on a full store, first after a store change|smm_bench:BM_SmiQueryVariableInfoFullStoreAfterChange|smm_bench:BM_FloorWalkFullStore|one walk|3"
  "\`nvar list\`, 1 MiB image, 1,001 vars|tool:list|tool:list-floor|\`cat\` of the image|5"
  "\`nvar get\`, default image|tool:get|tool:get-floor|\`cat\` of the image|3"
  "\`nvar set\`, default image|tool:set|tool:set-floor|\`dd conv=fsync\` of the image|3"
  "\`nvar secureboot status\` of 1,000 images, all cores|tool:fleet|tool:fleet-floor|\`cat\` of the 1,000 images|20"
)
human() {  # ns -> text
  awk -v t="$1" 'BEGIN {
    if (t < 1e3) printf "%.0f ns", t; else if (t < 1e6) printf "%.1f µs", t / 1e3;
    else if (t < 1e9) printf "%.2f ms", t / 1e6; else printf "%.2f s", t / 1e9 }'
}
{
  echo "Measured $(date -u +%Y-%m-%d) on $(nproc) x $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo), pinned to CPU $cpu, median of $reps repetitions (tool rows: 11 runs)."
  echo
  echo "| service | measured | floor measured in the same run | ratio | goal |"
  echo "|---|---|---|---|---|"
  for row in "${rows[@]}"; do
    IFS='|' read -r label service floor what goal <<<"$row"
    s=$(awk -v k="$service" '$1 == k {print $2}' "$out/medians")
    f=$(awk -v k="$floor" '$1 == k {print $2}' "$out/medians")
    if [[ -z $s || -z $f ]]; then
      echo "| $label | (missing) | | | ≤ ${goal}× |"
      continue
    fi
    ratio=$(awk -v s="$s" -v f="$f" 'BEGIN { r = s / f; printf (r < 0.1 ? "%.2g" : "%.1f"), r }')
    # Met or not is judged on the exact ratio, not on the rounded one.
    met=$(awk -v s="$s" -v f="$f" -v g="$goal" 'BEGIN { print (s / f <= g) ? "met" : "NOT met" }')
    echo "| $label | $(human "$s") | $what: $(human "$f") | ${ratio}× | ≤ ${goal}× ($met) |"
  done
} >"$table"
cat "$table"

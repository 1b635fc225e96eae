#!/usr/bin/env bash
# Times the variable services inside Debian's OVMF (no Secure Boot) under
# QEMU with TCG, in one boot: NvarBench.efi measures the firmware's own
# services, loads NvarDxe.efi (which takes them over) and measures the
# driver's, then the table is printed with the ratio driver / firmware per
# row (below 1.0: the driver is faster). TCG emulates the CPU, so only the
# ratio within one boot means anything.
#
#   scripts/firmware_bench.sh [BUILD_DIR]    (default: build)
#
# The flash image is a fresh `nvar create` image (64 KiB store, main and
# backup areas), a disk whose flushes stay in the host's page cache
# (cache=unsafe), as the firmware's own flash file does: QEMU writes its
# pflash without synchronising either, so both sides pay the same for a
# write. The machine powers off when the benchmark ends; QEMU is ended by
# its process id after 300 seconds at most.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for f in "$build/NvarDxe.efi" "$build/NvarBench.efi" "$build/tools/nvar"; do
  [[ -f $f ]] || { echo "firmware_bench: $f is missing; build first" >&2; exit 2; }
done
ovmf=${NVAR_OVMF_DIR:-/usr/share/OVMF}
work=$(mktemp -d)
qemu_pid=""
cleanup() {
  [[ -n $qemu_pid ]] && kill -9 "$qemu_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/nvar" create "$work/flash.img" >/dev/null
printf 'fs0:\\NvarBench.efi\r\nreset -s\r\n' >"$work/startup.nsh"
mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)
"$mkfs" -C "$work/esp.img" 8192 >/dev/null
mcopy -i "$work/esp.img" "$build/NvarDxe.efi" "$build/NvarBench.efi" "$work/startup.nsh" ::/
cp "$ovmf/OVMF_VARS_4M.fd" "$work/vars.fd"

qemu-system-x86_64 -machine q35 -accel tcg -m 256 -display none -serial stdio -monitor none \
  -no-reboot -net none \
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf/OVMF_CODE_4M.fd" \
  -drive "if=pflash,format=raw,unit=1,file=$work/vars.fd" \
  -drive "format=raw,if=virtio,file=$work/esp.img" \
  -drive "format=raw,if=virtio,cache=unsafe,file=$work/flash.img" </dev/null >"$work/console.log" 2>&1 &
qemu_pid=$!
for ((i = 0; i < 3000; i++)); do
  kill -0 "$qemu_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$qemu_pid" 2>/dev/null; then
  echo "firmware_bench: the machine did not finish in 300 seconds" >&2
  exit 1
fi
qemu_pid=""
tr -d '\r' <"$work/console.log" | sed 's/\x1b\[[0-9;]*m//g' >"$work/plain.log"
if ! grep -q '^NvarBench: .*|' "$work/plain.log"; then
  echo "firmware_bench: no results; the console said:" >&2
  tail -20 "$work/plain.log" >&2
  exit 1
fi
grep '^NvarBench: TSC' "$work/plain.log" | sed 's/^NvarBench: //'
printf '\n| Service | firmware (µs per call) | NvarDxe (µs per call) | driver ÷ firmware |\n'
printf '|---|---:|---:|---:|\n'
grep '^NvarBench: .*|' "$work/plain.log" | sed 's/^NvarBench: //' |
  awk -F'|' '{
    name = $1
    if ($4 != $5 || name ~ /GetNext/) name = name " (" $4 " / " $5 " variables)"
    printf "| %s | %.2f | %.2f | %.2f× |\n", name, $2 / 1000, $3 / 1000, ($2 > 0 ? $3 / $2 : 0)
  }'

#!/usr/bin/env bash
# Boots Debian's OVMF (the Secure Boot build, with SMM) under QEMU with TCG on
# an edk2 variable store and one or more FAT directories, each a virtio
# disk, and reports what the firmware did with each disk's
# \EFI\BOOT\BOOTX64.EFI. The boot stops as soon as the serial log shows the
# outcome (a binary that started and printed its banner, every disk refused,
# or the end of the boot list), or after the timeout; QEMU is ended by its
# process id.
#
#   scripts/ovmf_boot.sh [options] VARS.fd DIR...
#     --code FILE      firmware code (default: the build that matches the
#                      size of VARS.fd)
#     --log FILE       serial log (default: VARS.fd.log)
#     --timeout SECS   give up after SECS seconds (default 120)
#     --banner TEXT    what a started binary prints (default "HelloWorld",
#                      efitools' HelloWorld.efi)
#   scripts/ovmf_boot.sh --check [VARS.fd]
#     says whether QEMU and OVMF can run here; exit status 0 or 77
#
# The firmware writes VARS.fd as it boots (boot entries, BootOrder, its own
# state), as a real machine writes its flash. Output: one line per disk,
# "DIR: ran", "DIR: refused (REASON)" (Secure Boot kept it out: "Access
# Denied" or "Security Violation"), "DIR: failed (REASON)" (e.g. "Not
# Found": no binary) or "DIR: not tried", in disk order (the firmware tries
# them in that order).
# Exit status: 0 outcome known, 1 timeout (the log is kept), 2 usage,
# 3 QEMU failed, 77 QEMU or OVMF cannot run here.
set -uo pipefail

ovmf_dir=${OVMF_DIR:-/usr/share/OVMF}
qemu=${QEMU:-qemu-system-x86_64}
code="" log="" timeout=120 banner="HelloWorld" check=0
args=()
while (($#)); do
  case $1 in
    --code) code=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --banner) banner=$2; shift 2 ;;
    --check) check=1; shift ;;
    -h|--help) sed -n '2,/^set /{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; args+=("$@"); break ;;
    -*) echo "ovmf_boot: unknown option $1" >&2; exit 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

die() { echo "ovmf_boot: $2" >&2; exit "$1"; }

# The code build for a vars store: for Debian's 540,672-byte stores the
# 4 MiB Secure Boot build (it needs SMM); for the 131,072-byte stores the
# 2 MiB OVMF_CODE.fd, which enforces Secure Boot too, without SMM (the 2 MiB
# secboot build does not start under TCG here).
code_for() {
  local size
  size=$(stat -c %s "$1" 2>/dev/null) || return 1
  case $size in
    540672) echo "$ovmf_dir/OVMF_CODE_4M.secboot.fd" ;;
    131072) echo "$ovmf_dir/OVMF_CODE.fd" ;;
    *) return 1 ;;
  esac
}

# Why OVMF cannot run here, or nothing.
cannot_run() {
  command -v "$qemu" >/dev/null 2>&1 || { echo "$qemu not found (Debian package qemu-system-x86)"; return; }
  local c=$code
  if [[ -z $c ]]; then
    if [[ -n ${1:-} ]]; then
      c=$(code_for "$1") || { echo "$1 is not an OVMF vars store of 540672 or 131072 bytes"; return; }
    else
      c=$ovmf_dir/OVMF_CODE_4M.secboot.fd
    fi
  fi
  [[ -r $c ]] || { echo "$c not found (Debian package ovmf)"; return; }
  "$qemu" -machine help 2>/dev/null | grep -q '^q35' || echo "$qemu has no q35 machine"
}

if ((check)); then
  why=$(cannot_run "${args[0]:-}")
  [[ -z $why ]] && { echo "ovmf_boot: QEMU and OVMF can run"; exit 0; }
  echo "ovmf_boot: $why"; exit 77
fi

((${#args[@]} >= 2)) || die 2 "usage: ovmf_boot.sh [--code FILE] [--log FILE] [--timeout SECS] VARS.fd DIR..."
vars=${args[0]}
disks=("${args[@]:1}")
((${#disks[@]} <= 8)) || die 2 "at most 8 disks"
[[ $timeout =~ ^[0-9]+$ ]] && ((timeout > 0)) || die 2 "--timeout takes a whole number of seconds"
[[ -f $vars && -w $vars ]] || die 2 "$vars: not a writable file"
for d in "${disks[@]}"; do
  [[ -d $d ]] || die 2 "$d: not a directory"
  [[ $d != *,* ]] || die 2 "$d: QEMU cannot take a path holding a comma"
done
[[ $vars != *,* ]] || die 2 "$vars: QEMU cannot take a path holding a comma"
why=$(cannot_run "$vars")
[[ -z $why ]] || die 77 "$why"
[[ -n $code ]] || code=$(code_for "$vars")
[[ -n $log ]] || log=$vars.log
[[ $log != *,* ]] || die 2 "$log: QEMU cannot take a path holding a comma"

# Disk i sits at PCI slot 0x11+i, so its boot entry names it in the log.
slot() { printf '0x%X' $((0x11 + $1)); }
drive_args=()
for i in "${!disks[@]}"; do
  drive_args+=(-drive "if=none,id=disk$i,file=fat:${disks[$i]},format=raw,readonly=on"
               -device "virtio-blk-pci,drive=disk$i,addr=$(slot "$i")")
done

: >"$log" || die 2 "$log: cannot write"
qemu_err=$log.qemu
"$qemu" -machine q35,smm=on -accel tcg -m 512 -no-reboot -display none -nic none \
  -global driver=cfi.pflash01,property=secure,value=on \
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$code" \
  -drive "if=pflash,format=raw,unit=1,file=$vars" \
  "${drive_args[@]}" -serial "file:$log" </dev/null >"$qemu_err" 2>&1 &
pid=$!

stop_qemu() {
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
trap stop_qemu EXIT
trap 'exit 130' INT TERM

# The log without carriage returns and the firmware's screen escapes.
clean_log() { tr -d '\r' <"$log" | sed 's/\x1b\[[0-9;=]*[A-Za-z]//g'; }

# Outcome of disk i in the cleaned log, or nothing while it is not known.
disk_outcome() {
  local text=$1 path reason
  path="Pci($(slot "$2"),0x0)"
  reason=$(grep -a -F "$path" <<<"$text" | grep -a -o -E '^BdsDxe: failed to (load|start) .*: [A-Za-z ]+$' | sed 's/.*: //' | head -1)
  case $reason in
    "") ;;
    "Access Denied"|"Security Violation") echo "refused ($reason)"; return ;;
    *) echo "failed ($reason)"; return ;;
  esac
  if grep -a -F "$path" <<<"$text" | grep -a -q '^BdsDxe: starting '; then
    # Started: it counts as run once its banner follows the start.
    sed -n "/^BdsDxe: starting .*$path/,\$p" <<<"$text" | grep -a -q -F "$banner" && echo ran
  fi
}

report() {
  local text i o
  text=$(clean_log)
  for i in "${!disks[@]}"; do
    o=$(disk_outcome "$text" "$i")
    echo "${disks[$i]}: ${o:-not tried}"
  done
}

# Done when a disk ran (the firmware waits in it), every disk has an
# outcome, or the firmware reached the end of its boot list.
finished() {
  local text i o all=1
  text=$(clean_log)
  grep -a -q 'No bootable option or device was found' <<<"$text" && return 0
  for i in "${!disks[@]}"; do
    o=$(disk_outcome "$text" "$i")
    [[ $o == ran ]] && return 0
    [[ -n $o ]] || all=0
  done
  ((all))
}

deadline=$((SECONDS + timeout))
while :; do
  if finished; then
    stop_qemu
    [[ -s $qemu_err ]] || rm -f "$qemu_err"
    report
    exit 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"; rc=$?
    finished && { report; exit 0; }
    echo "ovmf_boot: QEMU ended (status $rc) before the outcome; $qemu_err:" >&2
    sed 's/^/  /' "$qemu_err" >&2
    exit 3
  fi
  if ((SECONDS >= deadline)); then
    stop_qemu
    report
    echo "ovmf_boot: no outcome after $timeout seconds; serial log in $log" >&2
    exit 1
  fi
  sleep 0.2
done

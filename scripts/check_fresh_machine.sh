#!/usr/bin/env bash
# Proves that the README's two commands work on a fresh Debian 12 machine:
# makes a minimal Debian 12 root (debootstrap --variant=minbase bookworm),
# clones the clone's committed HEAD into it and runs there, in a chroot,
#   scripts/install_deps.sh && scripts/nvar_demo.sh
#   scripts/test.sh
# so every package a build, a test or a script needs must come from
# scripts/install_deps.sh. Prints the time each step took.
#
#   scripts/check_fresh_machine.sh [--jobs N] [--root DIR] [--keep]
#     --jobs N    CPUs the chroot may use (default 4; nproc inside sees N)
#     --root DIR  where the root is made (default: a new directory under
#                 /var/tmp); an existing root made by this script is reused
#                 (debootstrap is skipped, the clone made anew)
#     --keep      leave the root in place afterwards
#
# Needs root, debootstrap and a Debian mirror (by default the one this
# machine's apt sources name; DEBIAN_MIRROR overrides it). It takes about
# 10 minutes on 4 CPUs (debootstrap, the packages, two builds and their
# tests, the fuzzers), so it is not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
jobs=4 root="" keep=0
while (($#)); do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^set /{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "check_fresh_machine: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ $(id -u) -eq 0 ]] || { echo "check_fresh_machine: needs root (debootstrap, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "check_fresh_machine: needs debootstrap (Debian package debootstrap)" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "check_fresh_machine: --jobs takes a positive number" >&2; exit 2; }

# The Debian mirror of this machine's apt sources (one-line or deb822 form).
debian_mirror() {
  local uri
  uri=$(grep -hsoE '(^deb[[:space:]]+|^URIs:[[:space:]]*)(\[[^]]*\][[:space:]]+)?https?://[^[:space:]]+/debian/?([[:space:]]|$)' \
          /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources |
        grep -oE 'https?://[^[:space:]]+' | head -1)
  echo "${uri:-http://deb.debian.org/debian}"
}
mirror=${DEBIAN_MIRROR:-$(debian_mirror)}
mirror=${mirror%/}

[[ -n $root ]] || root=$(mktemp -d /var/tmp/nvar-fresh.XXXXXX)
mkdir -p "$root"
root=$(cd "$root" && pwd)

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  if ((keep == 0)); then rm -rf --one-file-system "$root"; else echo "root kept in $root"; fi
}
trap cleanup EXIT

step_start=0
step() { step_start=$SECONDS; echo "== $*"; }
step_done() { echo "   took $((SECONDS - step_start)) s"; }
total_start=$SECONDS

if [[ ! -e $root/etc/debian_version ]]; then
  step "debootstrap --variant=minbase bookworm from $mirror into $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log" >&2; exit 1; }
  rm -f "$root.debootstrap.log"
  step_done
fi
# The same suites as this machine: the release, its updates and security.
security=${mirror%/debian}/debian-security
printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
  "$mirror" "$mirror" "$security" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"

step "cloning the clone's HEAD to /src"
rm -rf "$root/src"
git clone -q --no-hardlinks "$src" "$root/src"
step_done

# The root as a mount point of its own, as / is on a machine: tools that
# change the propagation of / (unshare -m --propagation private) need it.
if ! mountpoint -q "$root"; then
  mount --bind "$root" "$root"
  mounted+=("$root")
fi
for m in proc sys dev dev/pts; do
  mountpoint -q "$root/$m" && continue
  case $m in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    dev) mount --bind /dev "$root/dev" ;;
    dev/pts) mount -t devpts devpts "$root/dev/pts" ;;
  esac
  mounted+=("$root/$m")
done

in_root() {
  env -i HOME=/root TERM=dumb LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    taskset -c "0-$((jobs - 1))" chroot "$root" /bin/bash -c "cd /src && $1"
}

step "scripts/install_deps.sh && scripts/nvar_demo.sh"
in_root 'scripts/install_deps.sh && scripts/nvar_demo.sh'
step_done

step "scripts/test.sh"
in_root 'scripts/test.sh'
step_done

echo "== the README's two commands pass on a fresh Debian 12 root ($((SECONDS - total_start)) s in all, $jobs CPUs)"

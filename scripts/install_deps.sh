#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev binutils libcli11-dev nlohmann-json3-dev efibootmgr
          libssl-dev openssl efitools python3-cryptography-vectors mokutil
          libfuse3-dev fuse3 libefiboot-dev libefivar-dev efivar ovmf
          help2man bash-completion pkg-config
          qemu-system-x86 sbsigntool
          xxd uuid-runtime python3 debootstrap qemu-utils qemu-efi-aarch64 libblkid-dev
          lld dosfstools mtools git time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

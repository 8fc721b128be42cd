#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need,
# only those that are missing.
#   scripts/install-deps.sh            what the native build and its tests need
#   scripts/install-deps.sh --cross    also the ARM cross compilers, qemu-user
#                                      and the arm64 guest's emulator
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev socat ser2net man-db groff-base clang
  libclang-rt-14-dev python3 qemu-system-x86 busybox-static strace xz-utils minicom
  lintian)
if [ "${1:-}" = "--cross" ]; then
  packages+=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static qemu-system-arm
    googletest util-linux)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# The hardware test bed's guest kernel: fetched into its cache once (and again
# when Debian's kernel package changes), never installed.
"$(dirname "$0")/../hardware/prepare-guest.sh" --fetch || echo "install-deps: no guest kernel for the hardware bed" >&2
if [ "${1:-}" = "--cross" ]; then
  "$(dirname "$0")/../hardware/prepare-guest.sh" --arch arm64 --fetch ||
    echo "install-deps: no arm64 guest kernel for the hardware bed" >&2
fi

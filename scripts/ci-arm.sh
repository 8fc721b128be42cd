#!/usr/bin/env bash
# CI's ARM pass: for arm64 and armhf, the cross build and its package
# (scripts/build-cross.sh), lintian's report of the package (no error and no
# warning allowed), and the whole test suite under qemu-user in a private
# binfmt_misc (scripts/test-cross.sh); then the arm64 guest of the hardware
# bed on its own kernel's drivers, when its kernel is there.
#   scripts/ci-arm.sh
set -euo pipefail
cd "$(dirname "$0")/.."

for arch in arm64 armhf; do
  scripts/build-cross.sh "$arch"
  deb=$(echo build-"$arch"/rovatel_*_"$arch".deb)
  echo "ci-arm: lintian $(basename "$deb"):"
  lintian --fail-on error,warning --display-info "$deb" 2>/dev/null | sed 's/^/  /'
  scripts/test-cross.sh "$arch"
done
# The arm64 guest's own PL011 and ftdi_sio drivers (hardware/README.md);
# without its kernel it says so and is skipped (under CI=true it fails).
flock /tmp/hardware-bed.lock python3 hardware/bed.py --arch arm64 --binary build-arm64/rovatel

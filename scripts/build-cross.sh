#!/usr/bin/env bash
# Cross-builds ROVATEL for a board beside the machine, with Debian's cross
# compilers: rovatel, rovatel-remote, the settings carrier and every test
# program, warnings as errors, then the target's Debian package.
#   scripts/build-cross.sh arm64|armhf [DIR]     (DIR: build-arm64/, build-armhf/)
# gives DIR/rovatel_VERSION_ARCH.deb. GoogleTest is built for the target
# from /usr/src/googletest into DIR/sysroot; no foreign dpkg architecture is
# needed. The tests run under qemu-user: scripts/test-cross.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)

arch=${1:-}
case "$arch" in
  arm64 | armhf) ;;
  *)
    echo "usage: scripts/build-cross.sh arm64|armhf [DIR]" >&2
    exit 2
    ;;
esac
dir=${2:-build-$arch}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
toolchain=$source/cmake/toolchains/$arch.cmake
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

scripts/install-deps.sh --cross

export ROVATEL_TARGET_SYSROOT=$dir/sysroot
if [ ! -e "$ROVATEL_TARGET_SYSROOT/usr/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$dir/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$ROVATEL_TARGET_SYSROOT/usr" \
    -DINSTALL_GTEST=ON -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$dir/googletest" -j "$jobs" >/dev/null
  cmake --install "$dir/googletest" >/dev/null
fi

cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH=/usr >/dev/null
cmake --build "$dir" -j "$jobs"
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(echo "$dir"/rovatel_*_"$arch".deb)
[ -f "$deb" ] || {
  echo "build-cross: no package was made in $dir" >&2
  exit 1
}
echo "build-cross: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends | sed 's/^/  /'

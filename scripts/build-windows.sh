#!/usr/bin/env bash
# The Windows build: cross-builds DIR/rovatel.exe (one self-contained file
# that needs no DLL beyond Windows' own) and its tests with MinGW-w64, makes
# the release zip (DIR/rovatel-VERSION-windows-x86_64.zip: the exe, the
# manual as text, a README for Windows), then runs the tests under wine
# against ptys of this machine:
#   scripts/build-windows.sh [DIR]              (default build-windows/)
#   scripts/build-windows.sh --no-tests [DIR]   build only
# The wine runs are in a private mount namespace with the machine's serial
# ports hidden (scripts/wine-namespace.sh), with a prefix of their own in
# DIR/wineprefix.
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=1
if [ "${1:-}" = "--no-tests" ]; then
  run_tests=0
  shift
fi
build_dir=${1:-build-windows}

# What the Windows build needs beyond the Linux build's packages.
packages=(cmake ninja-build g++-mingw-w64-x86-64 wine wine64 python3 util-linux groff-base)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}"
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build "$build_dir" -j 6

# One file: every DLL it imports is Windows' own.
imports=$(x86_64-w64-mingw32-objdump -p "$build_dir/rovatel.exe" | sed -n 's/^\s*DLL Name: //p')
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | winmm.dll | advapi32.dll | user32.dll | ws2_32.dll | api-ms-win-*) ;;
    *) echo "build-windows: rovatel.exe imports $dll, which Windows does not have" >&2; exit 1 ;;
  esac
done
echo "build-windows: $build_dir/rovatel.exe ($(stat -c %s "$build_dir/rovatel.exe") bytes; imports" $imports")"

version=$(sed -n 's/^project(rovatel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
python3 windows/release_zip.py "$build_dir" "$version"

[ "$run_tests" -eq 1 ] || exit 0
scripts/wine-namespace.sh "$build_dir/wineprefix" bash -c '
  set -euo pipefail
  ctest --test-dir "$1" --output-on-failure -j 4
  python3 windows/e2e.py "$1"
  python3 windows/e2e_jobs.py "$1"
' windows-tests "$build_dir"

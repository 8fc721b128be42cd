#!/usr/bin/env bash
# The Windows build's performance rows under wine on a pty, beside the Linux
# build's (bench/windows.py). Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh --no-tests >/dev/null
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release --target rovatel >/dev/null
exec scripts/wine-namespace.sh build-windows/wineprefix python3 bench/windows.py \
  --exe build-windows/rovatel.exe --binary build-release/rovatel "$@"

#!/usr/bin/env bash
# Builds ROVATEL in release mode and prints its performance table beside the
# peers' and a reference sender's. Exits non-zero when a ROVATEL figure misses
# its goal. Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
command -v ascii-xfr >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq minicom || true
# The peers and tools of the footprint rows (bench/footprint.py).
for tool in picocom tio strace valgrind; do
  command -v "$tool" >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq "$tool" || true
done
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release --target rovatel >/dev/null
cc -O2 -Wall -Wextra -Werror -D_FILE_OFFSET_BITS=64 -o build-release/bench-floor bench/floor.c
exec python3 bench/run.py --binary build-release/rovatel --floor build-release/bench-floor "$@"

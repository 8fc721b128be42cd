#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds ROVATEL and runs every test.
#   scripts/test.sh              build in build/ and run the tests
#   scripts/test.sh --sanitize   the same in build-asan/ with address and
#                                undefined-behaviour sanitizers
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=()
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-asan
  cmake_args+=(-DROVATEL_SANITIZE=ON)
fi

scripts/install-deps.sh

cmake -S . -B "$build_dir" -G Ninja "${cmake_args[@]}"
cmake --build "$build_dir"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -LE hardware
# The real-driver bed after the others, alone: its emulator fills a core.
ctest --test-dir "$build_dir" --output-on-failure -L hardware -V

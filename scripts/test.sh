#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds ROVATEL and runs every test.
#   scripts/test.sh              build in build/ and run the tests, then the
#                                Debian package test (scripts/package_test.sh)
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
# The Debian package installed, upgraded and purged in this machine's /usr,
# last, when nothing else runs (not for the sanitizer build; 77: skipped).
if [ "$build_dir" = build ]; then
  package_status=0
  scripts/package_test.sh "$build_dir" || package_status=$?
  [ "$package_status" -eq 0 ] || [ "$package_status" -eq 77 ] || exit "$package_status"
fi

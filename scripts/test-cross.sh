#!/usr/bin/env bash
# Runs a cross build's tests (scripts/build-cross.sh) under qemu-user, the
# hardware bed left out:
#   scripts/test-cross.sh arm64|armhf [DIR]        (DIR: build-arm64/, build-armhf/)
# The target's programs start through binfmt_misc, so that an end-to-end test
# that runs the ARM rovatel runs it as on the board. The registration lives
# in a private instance of binfmt_misc, mounted inside a new user and mount
# namespace (Linux 6.7 or later): nothing of the machine's own changes, and
# it is gone with the namespace. What qemu-user cannot do is found out by
# the tests themselves, which say so and are counted as skipped. Each test
# runs once, as its own process; the runs of each test program as a whole
# (label "whole", state one test leaves for the next) are the native
# build's, whose code is the same.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-}
case "$arch" in
  arm64) triple=aarch64-linux-gnu qemu=aarch64 ;;
  armhf) triple=arm-linux-gnueabihf qemu=arm ;;
  *)
    echo "usage: scripts/test-cross.sh arm64|armhf [DIR]" >&2
    exit 2
    ;;
esac
dir=$(cd "${2:-build-$arch}" && pwd)
registration=$(sed -n "s|^:qemu-$qemu:\(M::[^:]*:[^:]*\):.*|\1|p" /usr/lib/binfmt.d/qemu-$qemu.conf)
[ -n "$registration" ] || {
  echo "test-cross: no binfmt entry for qemu-$qemu (qemu-user-static)" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || {
  echo "test-cross: run it as root (the namespace maps the machine's user ids)" >&2
  exit 1
}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# Inside the namespaces: once the user ids are mapped, the private
# binfmt_misc, qemu registered with F (the emulator opened now, so it is found
# whatever the test's root), the target's libraries found through
# QEMU_LD_PREFIX.
inside='
  set -e
  while [ -z "$(cat /proc/self/uid_map)" ] || [ -z "$(cat /proc/self/gid_map)" ]; do sleep 0.05; done
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf "%s" ":rovatel-qemu-$1:$2:/usr/bin/qemu-$1-static:F" >/proc/sys/fs/binfmt_misc/register
  export QEMU_LD_PREFIX=/usr/$3
  status=0
  ctest --test-dir "$4" --output-on-failure -j "$5" -LE "hardware|whole" || status=$?
  # Each test skipped under emulation, once, with the reason it gave.
  echo "test-cross: skipped under qemu-user, not passed:"
  awk "/^\\[ RUN |^-----/ { why = \"\" } /^under emulation: / { why = substr(\$0, 18) }
    /^\\[  SKIPPED \\] .* ms\\)\$/ { if (why != \"\") print \"  \" \$4 \": \" why; why = \"\" }" \
    "$4/Testing/Temporary/LastTest.log" | sort -u
  exit $status
'
unshare --user --mount --propagation private \
  bash -c "$inside" test-cross "$qemu" "$registration" "$triple" "$dir" "$jobs" &
tests=$!
while [ "$(readlink /proc/$tests/ns/user)" = "$(readlink /proc/self/ns/user)" ]; do sleep 0.05; done
# Every user and group id maps to itself, so the tests that give a file to
# another owner or run as another user do it as natively; only the
# namespace's binfmt_misc is its own.
echo "0 0 4294967294" >/proc/$tests/uid_map
echo "0 0 4294967294" >/proc/$tests/gid_map
wait $tests

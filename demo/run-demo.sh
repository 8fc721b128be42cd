#!/bin/bash
# ROVATEL demo: builds the project (installing what is missing), starts
# rovatel-remote as a machine-tool controller on a pty pair, and sends
# demo/sample.nc to it: a login through the connect sequence, the file under
# XON/XOFF flow control into a small, slowly consumed buffer, a disconnect
# sequence. Then it compares what arrived with the sample and shows the run's
# trace (ROVATEL_TRACE). Exit 0 on success.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)

say() { printf '\n== %s\n' "$*"; }

install_missing() {
  local missing=()
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  if [ ! -e /usr/include/gtest/gtest.h ]; then missing+=(libgtest-dev); fi
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
}

install_missing

say "building"
cmake -S . -B build -G Ninja
cmake --build build --target rovatel rovatel-remote   # only the two programs the demo runs

work=$(mktemp -d /tmp/rovatel-demo-XXXXXX)
remote_pid=""
cleanup() {
  if [ -n "$remote_pid" ] && kill -0 "$remote_pid" 2>/dev/null; then kill "$remote_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

say "starting the remote machine tool (200 bytes/s, 64-byte buffer, XOFF at 48, XON at 16)"
(cd "$work" && exec "$root/build/rovatel-remote" --link "$work/com1" --rate 200 --buffer 64 \
  --xoff-at 48 --xon-at 16 --timeout 30 --script "$root/demo/remote.script" >/dev/null 2>"$work/remote.log") &
remote_pid=$!
for _ in $(seq 100); do [ -e "$work/com1" ] && break; sleep 0.05; done
[ -e "$work/com1" ] || { echo "rovatel-remote did not start" >&2; exit 1; }

connect='M010m"login:\s""demo"rm"Password:\s""secret"rm"READY>"'
disconnect='"\004"m"BYE"'
say "rovatel -v -fX -c'$connect' -d'$disconnect' demo/sample.nc"
set +e
ROVATEL_TRACE="$work/run.trace" ROVATEL_COM1="$work/com1" "$root/build/rovatel" -v -fX "-c$connect" \
  "-d$disconnect" demo/sample.nc
status=$?
wait "$remote_pid"
remote_status=$?
remote_pid=""
set -e
printf '\n'
say "rovatel's exit status: $status; rovatel-remote's: $remote_status"
say "the remote's log"
cat "$work/remote.log"

say "what arrived ($(wc -c <"$work/received.nc") of $(wc -c <demo/sample.nc) bytes)"
tr -d '\r' <"$work/received.nc" | head -n 8
echo "..."
if diff <(od -An -c demo/sample.nc) <(od -An -c "$work/received.nc") >/dev/null; then
  say "diff demo/sample.nc received.nc: identical"
else
  say "diff demo/sample.nc received.nc: DIFFERENT"
  diff <(od -An -c demo/sample.nc) <(od -An -c "$work/received.nc") | head -n 20
  exit 1
fi
say "the run's trace (ROVATEL_TRACE=FILE; every byte and step with its time in us): the login"
sed -n '2,/FILE_START/p' "$work/run.trace"
echo "..."
[ "$status" -eq 0 ] && [ "$remote_status" -eq 0 ] || exit 1
say "demo done"

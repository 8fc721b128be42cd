#!/usr/bin/env bash
# Runs a command with wine at hand, in a private mount namespace where the
# machine's serial ports are hidden, with a private wine prefix:
#   scripts/wine-namespace.sh PREFIX_DIR COMMAND [ARG...]
# wine maps every /dev/ttyS* (and ttyUSB*, ttyACM*) of the machine as a COM
# port at each start, whatever its registry says, and its server opens
# them: one of them may be the machine's console. So the server and every
# wine process start here, inside the namespace, where each of those
# devices is /dev/null. The server is started by this script with its output
# to /dev/null (it dumps its object table to the stdout it inherited when a
# pty's far end closes first), the prefix's services by one `wine cmd /c
# exit` before the command, and winedbg is off (a crash gives its status,
# not a debugger). The command finds WINEPREFIX set; COM ports are mapped
# to ptys by links in $WINEPREFIX/dosdevices (com5 -> /dev/pts/N).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PREFIX_DIR COMMAND [ARG...]" >&2; exit 2; }

if [ "${ROVATEL_WINE_NAMESPACE:-}" != "inside" ]; then
  # A new mount namespace with private mounts: nothing mounted here is seen
  # outside, and it ends with the command.
  # (A user who is not root gets one inside a user namespace of its own.)
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--user --map-root-user)
  exec unshare "${as_root[@]}" --mount --propagation private \
    env ROVATEL_WINE_NAMESPACE=inside "$0" "$@"
fi

prefix=$(realpath -m "$1")
shift
for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
  [ -e "$device" ] && mount --bind /dev/null "$device"
done
# Refuse to go on if any is still a character device of its own.
for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
  if [ -e "$device" ] && [ "$(stat -c %t:%T "$device")" != "$(stat -c %t:%T /dev/null)" ]; then
    echo "wine-namespace: $device is not hidden; not starting wine" >&2
    exit 1
  fi
done

mkdir -p "$prefix"
export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No debugger on a crash, no prompts for Mono or Gecko in a fresh prefix.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"

wineserver -k >/dev/null 2>&1 || true
wineserver -f -p </dev/null >/dev/null 2>&1 &
server=$!
stop_server() {
  wineserver -k >/dev/null 2>&1 || true
  wait "$server" 2>/dev/null || true
}
trap stop_server EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
# The ports wine made of the machine's devices at the prefix's first start
# go: the command makes its own links.
find "$prefix/dosdevices" -maxdepth 1 -name 'com*' -type l -delete 2>/dev/null || true

status=0
"$@" || status=$?
exit $status

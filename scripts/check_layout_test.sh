#!/usr/bin/env bash
# check_layout.sh against includes put in by hand: each case adds one
# #include line to a file of a copy of src/ and says whether the layout
# check must refuse it. Usage: check_layout_test.sh [SOURCE_DIR]
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT

# file | the line added | refused or accepted
cases=(
  'platform/lines/tty/tty_device.cpp|#include "platform/lines/net/net_connect.h"|refused'
  'platform/lines/net/net_line.cpp|#include "platform/lines/tty/tty_lock.h"|refused'
  'platform/lines/usb/usb_line.cpp|#include "platform/lines/line.h"|accepted'
  'platform/lines/usb/usb_line.cpp|#include "platform/lines/tty/tty_device.h"|refused'
  'platform/lines/open_line.cpp|#include "platform/lines/usb/usb_line.h"|accepted'
  'platform/machine/uart.cpp|#include "platform/host/run_display.h"|refused'
  'serial/send.cpp|#include "driver/run_state.h"|refused'
)

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r file line want <<<"$c"
  rm -rf "$scratch/src" && cp -r "$root/src" "$scratch/src" || exit 2
  mkdir -p "$(dirname "$scratch/src/$file")"
  echo "$line" >>"$scratch/src/$file"
  if bash "$root/scripts/check_layout.sh" "$scratch" >"$scratch/out" 2>&1; then got=accepted; else got=refused; fi
  if [ "$got" != "$want" ]; then
    echo "$file + $line: $got, want $want"
    cat "$scratch/out"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "layout check: every case refused or accepted as it should be"
exit $failed

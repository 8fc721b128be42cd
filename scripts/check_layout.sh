#!/usr/bin/env bash
# Checks the arrows between the parts of the code by their #include lines:
#   scripts/check_layout.sh [SOURCE_DIR]
# - ROVATEL's code (src/driver, config, serial, sequence, dos) includes of
#   the platform layer only its faces: pc.h, dos_services.h, program.h,
#   status_line.h, run_steps.h and uart_registers.h;
# - ROVATEL's rooms stand in one order, driver, sequence, serial, config,
#   dos: each includes its own headers and those of the rooms after it
#   (counted_string.h at the top of src/ is everyone's), never one before;
# - the line backends (platform/lines, and each kind of line in a folder
#   lines/<kind>/ of its own: the tty backend in lines/tty, the network
#   backend in lines/net, the Windows communications device in
#   lines/win32) include no other part of the platform layer but
#   the register names of uart_registers.h, and a kind of line includes
#   nothing of another kind (only lines/ itself, the chooser, sees them all);
# - the machine (which implements pc.h but its software interrupts) sees
#   the lines through lines/line.h (and the frame arithmetic of
#   lines/frame.h) and nothing of the host side, which sits above it and
#   hears it through the machine's seams (the line observers, HostSide);
# - inside the machine the parts stand below the board: the UART model,
#   the PIC, the clock and the line events (uart, pic, clock,
#   line_events) include nothing of the board, the CPU or the signals
#   (machine.h, cpu.h, signals.h), so that a UART tells what happens on
#   its line only to the observer it was attached with;
# - the host side (which implements program.h, dos_services.h,
#   status_line.h, run_steps.h and pc.h's software interrupts) sees the
#   machine through its board, CPU, signals, line events and clock
#   (machine/machine.h, cpu.h, signals.h, line_events.h, clock.h), and
#   of the lines only line.h, frame.h, the lock files' format
#   (lock_file_format.h, for the port list) and the escaping of outside
#   text shown on a terminal (visible_name.h), never a backend;
# - the faces at the top of platform/ include none of the rooms below;
# - no production code includes a test header (platform/testing, gtest) or
#   names the test library's namespace.
# - the Windows host lives in the win32/ folders of the platform's rooms
#   (machine/win32: the rest's wait, the console's break events, the clock;
#   lines/win32: the communications-device line; host/win32: streams, keys,
#   files, the console), each under its room's rule; of one another's the
#   Windows host side sees only the machine's console events and the lines'
#   text conversion (lines/win32/system_text.h). No file outside them
#   includes a Windows header or asks for _WIN32: ROVATEL's rooms and the
#   shared platform code are the same source for both builds.
# - every file of src/ stands in one of these rooms (a new folder gets its
#   rule here first), and counted_string.h, which every room may include,
#   includes nothing of the code.
# Test code is exempt: *_test.cpp, *_fixture.h, *_fuzz.cpp and the test
# library platform/testing (the simulated line among it).
# Prints each file that breaks a rule and ends with a failure then.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src" || exit 2

failed=0
is_test_file() {
  case "$1" in
    *_test.cpp | *_fixture.h | *_fuzz.cpp | platform/testing/*)
      return 0 ;;
  esac
  return 1
}
production_files() {
  find "$@" -name '*.cpp' -o -name '*.h' | sort | while read -r f; do
    is_test_file "$f" || echo "$f"
  done
}
# The platform headers a file includes.
platform_includes() {
  sed -n 's/^#include "\(platform\/[^"]*\)".*/\1/p' "$1"
}
# Fails for each include of `file` that `allowed` (an extended regex of
# whole header paths) does not match.
only_includes() {
  local file=$1 allowed=$2 rule=$3
  local bad
  bad=$(platform_includes "$file" | grep -Ev "^($allowed)$")
  if [ -n "$bad" ]; then
    echo "$file ($rule): includes" $bad
    failed=1
  fi
}

faces='platform/(pc|dos_services|program|status_line|run_steps|uart_registers)\.h'
machine_may='platform/(pc|program|uart_registers)\.h|platform/machine/(win32/)?[a-z_]+\.h|platform/lines/(line|frame)\.h'
machine_parts_may='platform/(pc|uart_registers)\.h|platform/machine/(uart|pic|clock|line_events)\.h'
machine_parts_may+='|platform/lines/(line|frame)\.h'
host_may="$faces|platform/host/(win32/)?[a-z_]+\.h|platform/machine/(machine|cpu|signals|line_events|clock)\.h"
host_may+='|platform/lines/(line|frame|lock_file_format|visible_name)\.h'
test_marks='#include <gtest/|#include "platform/testing/|pc::test\b|namespace test\b|ProcessEnded'

for f in $(production_files driver config serial sequence dos); do
  only_includes "$f" "$faces" "ROVATEL's code sees only the platform's faces"
done
# ROVATEL's rooms, each above the ones after it: a room includes its own
# headers and those of the rooms below it, never one above.
rooms=(driver sequence serial config dos)
for i in "${!rooms[@]}"; do
  room=${rooms[$i]}
  allowed=$room
  for lower in "${rooms[@]:$((i + 1))}"; do allowed+="|$lower"; done
  for f in $(production_files "$room"); do
    bad=$(sed -n 's/^#include "\([a-z_]*\)\/[^"]*".*/\1/p' "$f" | grep -Fxv platform |
      grep -Exv "($allowed)" | sort -u)
    if [ -n "$bad" ]; then
      echo "$f ($room sees only ${allowed//|/, }): includes a header of" $bad
      failed=1
    fi
  done
done
for f in $(production_files platform/lines); do
  only_includes "$f" 'platform/lines/([a-z0-9_]+/)?[a-z_]+\.h|platform/uart_registers\.h' "a line backend includes no other part"
done
for kind_dir in $(find platform/lines -mindepth 1 -maxdepth 1 -type d | sort); do
  kind=${kind_dir#platform/lines/}
  for f in $(production_files "$kind_dir"); do
    only_includes "$f" "platform/lines/($kind/)?[a-z_]+\.h|platform/uart_registers\.h" \
      "a kind of line includes nothing of another kind"
  done
done
for f in $(production_files platform/machine); do
  only_includes "$f" "$machine_may" "the machine sees lines through line.h and frame.h, nothing of the host side"
done
for f in $(production_files platform/machine | grep -E '/(uart|pic|clock|line_events)\.(h|cpp)$'); do
  only_includes "$f" "$machine_parts_may" "the UART model, PIC and clock stand below the board"
done
for f in $(production_files platform/host); do
  case "$f" in
    platform/host/win32/*)
      only_includes "$f" "$host_may|platform/machine/win32/console_events\.h|platform/lines/win32/system_text\.h" \
        "the Windows host sees the machine through machine.h and its console events" ;;
    *) only_includes "$f" "$host_may" "the host sees the machine through machine.h, no backend" ;;
  esac
done
windows_marks='#include <(windows|winsock2|ws2tcpip|timeapi|mmsystem)\.h>|\b_WIN32\b'
for f in $(find driver config serial sequence dos platform counted_string.h -name '*.cpp' -o -name '*.h' | sort); do
  case "$f" in platform/*/win32/*) continue ;; esac
  if grep -Eq "$windows_marks" "$f"; then
    echo "$f: Windows code outside the win32/ folders of the platform"
    failed=1
  fi
done
for f in $(find platform -maxdepth 1 -name '*.h' | sort); do
  only_includes "$f" "$faces" "a face includes none of the rooms"
done
for f in $(production_files driver config serial sequence dos platform); do
  if grep -Eq "$test_marks" "$f"; then
    echo "$f (production code): reaches the test library"
    failed=1
  fi
done
# Every file of src/ stands in a room these rules know: a new folder gets
# its rule here first.
known_rooms='(driver|sequence|serial|config|dos|platform/(machine(/win32)?|lines(/[a-z0-9_]+)?|host(/win32)?|testing))/[^/]+'
known_rooms+='|platform/[^/]+\.h|counted_string\.h'
for f in $(find . -type f \( -name '*.cpp' -o -name '*.h' \) | sed 's|^\./||' | sort); do
  if ! [[ $f =~ ^($known_rooms)$ ]]; then
    echo "$f: in no room that the layout rules know"
    failed=1
  fi
done
if grep -q '^#include "' counted_string.h; then
  echo "counted_string.h (everyone's): includes a header of the code"
  failed=1
fi
if [ $failed -eq 0 ]; then echo "layout: every include runs the permitted way"; fi
exit $failed

#!/usr/bin/env bash
# Runs every test executable once under valgrind's memcheck:
#   scripts/valgrind.sh [BUILD_DIR]       (default build-valgrind)
# A plain build (no sanitizers) is configured and built in BUILD_DIR first.
# The end-to-end tests that start build/rovatel or other programs and time
# them on the real clock are left out (their children are not under
# valgrind anyway, and its slowness would only stretch their bounds); every
# other test runs. Then build/rovatel itself runs under valgrind in the
# end-to-end tests of the port given back. Ends with a failure when any
# executable shows a memory error or a leak, naming it; its log is
# BUILD_DIR/valgrind-<name>.log (valgrind-rovatel-<pid>.log for the program).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-valgrind}
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed (Debian: apt-get install valgrind)" >&2
  exit 2
fi
cmake -S . -B "$build_dir" -G Ninja -DROVATEL_SANITIZE=OFF >/dev/null
cmake --build "$build_dir"

# Suites that run real processes on the real clock.
e2e_suites='EndToEnd*:*/StandardInputOnPty*:*/SlowMachineTool*:*/Statuses*:Program*'
e2e_suites+=':ConfigModeTest*:SequenceEndToEnd*:SequenceAgainstShell*:PtyRemote*'
e2e_suites+=':NetworkEndToEnd*:Ser2netLine*:LiveProgressRun*:LiveProgressOnATerminal*'
e2e_suites+=':SaveUnderFaults*:PortRelease*:Release/*:SharedPort*'

failed=()
for test_binary in "$build_dir"/*_tests "$build_dir"/reliability/*_tests \
    "$build_dir"/reliability/fuzz/*_replay; do
  name=$(basename "$test_binary")
  log="$build_dir/valgrind-$name.log"
  args=(--gtest_filter="-$e2e_suites")
  case "$name" in
    *_replay) args=("reliability/fuzz/corpus/${name%_replay}") ;;
  esac
  echo "== $name"
  if valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
      --suppressions=scripts/valgrind.supp \
      --log-file="$log" "$test_binary" "${args[@]}" >"$log.out" 2>&1; then
    grep -E "ERROR SUMMARY|definitely lost" "$log" | tail -n 2
  else
    echo "!! $name: see $log and $log.out"
    grep -E "ERROR SUMMARY|definitely|indirectly|FAILED" "$log" "$log.out" | head -n 20
    failed+=("$name")
  fi
done
# build/rovatel itself under valgrind, in the end-to-end tests of the port
# given back (every exit status, signals, a lost device, hostile input).
echo "== rovatel in the port tests"
rm -f "$build_dir"/valgrind-rovatel-*.log
wrapper="valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect"
wrapper+=" --suppressions=$(pwd)/scripts/valgrind.supp"
wrapper+=" --log-file=$(pwd)/$build_dir/valgrind-rovatel-%p.log"
if ! ROVATEL_TEST_WRAPPER="$wrapper" "$build_dir/reliability/reliability_tests" \
    --gtest_filter='Release/*:PortRelease*' >"$build_dir/valgrind-rovatel.out" 2>&1; then
  echo "!! the port tests failed with rovatel under valgrind: see $build_dir/valgrind-rovatel.out"
  failed+=(rovatel)
fi
if grep -lE "ERROR SUMMARY: [1-9]" "$build_dir"/valgrind-rovatel-*.log; then
  echo "!! rovatel: memory errors in the logs above"
  failed+=(rovatel)
else
  echo "$(ls "$build_dir"/valgrind-rovatel-*.log | wc -l) runs of rovatel: no errors"
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "valgrind found errors in: ${failed[*]}"
  exit 1
fi
echo "valgrind: no errors"

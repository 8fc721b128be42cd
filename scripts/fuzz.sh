#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one
# for SECONDS_EACH seconds (default 60), one after the other:
#   scripts/fuzz.sh [SECONDS_EACH]
# Each run starts from the stored inputs of reliability/fuzz/corpus/<target>/
# and keeps what it learns in build-fuzz/corpus/<target>/. A crashing input is
# written to build-fuzz/crashes/<target>/ and ends the script with a failure;
# store it in reliability/fuzz/corpus/<target>/ once it is fixed, so the
# replay test keeps it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Absolute paths: some targets run in a directory of their own.
root=$(pwd)

seconds_each=${1:-60}
targets=(sequence command_line directory_search dialogue transfer trace_reader network_line)
build_dir="$root/build-fuzz"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DROVATEL_FUZZ=ON >/dev/null
cmake --build "$build_dir" --target "${targets[@]/%/_fuzz}"

# A stray leak report from a process that ends by design is not a finding.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
failed=0
for t in "${targets[@]}"; do
  work="$build_dir/corpus/$t"
  crashes="$build_dir/crashes/$t"
  mkdir -p "$work" "$crashes"
  echo "== fuzzing $t for ${seconds_each} s"
  if ! "$build_dir/reliability/fuzz/${t}_fuzz" -max_total_time="$seconds_each" -max_len=4096 \
      -timeout=25 -print_final_stats=1 -artifact_prefix="$crashes/" \
      "$work" "$root/reliability/fuzz/corpus/$t" >"$build_dir/fuzz-$t.log" 2>&1; then
    echo "!! $t found a failure; see $build_dir/fuzz-$t.log and $crashes/"
    tail -n 40 "$build_dir/fuzz-$t.log"
    failed=1
  else
    grep -E "stat::number_of_executed_units|cov:" "$build_dir/fuzz-$t.log" | tail -n 2
  fi
done
exit $failed

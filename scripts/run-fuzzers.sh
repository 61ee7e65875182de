#!/usr/bin/env bash
# Runs each libFuzzer target of a fuzz build folder for a while (make fuzz): FUZZ_BUILD_DIR/fuzzers.txt lists every
# target with its seed folder (tavren_fuzzer), new inputs go to a temporary corpus, and an input that crashes, trips a
# sanitizer or runs longer than 10 s fails the run (its bytes are kept and named).
# Usage: scripts/run-fuzzers.sh FUZZ_BUILD_DIR [SECONDS] [NAME_REGEX]
set -euo pipefail
build=${1:?usage: run-fuzzers.sh FUZZ_BUILD_DIR [SECONDS] [NAME_REGEX]}
seconds=${2:-60}
filter=${3:-}
here=$(cd "$(dirname "$0")/.." && pwd)
list="$build/fuzzers.txt"
[ -f "$list" ] || { echo "run-fuzzers.sh: no $list (configure with -DTAVREN_FUZZ=ON and clang)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tavren-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/scripts/sanitizers/lsan.supp"

ran=0
failed=0
while read -r target seeds; do
  [ -n "$target" ] || continue
  name=$(basename "$target")
  if [ -n "$filter" ] && ! [[ "$name" =~ $filter ]]; then continue; fi
  if [ ! -x "$target" ]; then
    echo "fuzz $name: not built ($target)" >&2
    failed=1
    continue
  fi
  ran=$((ran + 1))
  mkdir -p "$work/$name"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/$name-" "$work/$name" "$seeds" > "$work/$name.log" 2>&1; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz $name: $runs inputs in ${seconds}s, no fault"
  else
    failed=1
    echo "fuzz $name: FAILED" >&2
    tail -n 40 "$work/$name.log" >&2
    for artifact in "$work/$name-"*; do
      [ -e "$artifact" ] || continue
      kept="$build/$(basename "$artifact")"
      cp "$artifact" "$kept"
      echo "  input kept: $kept" >&2
    done
  fi
done < "$list"
if [ "$ran" -eq 0 ]; then
  echo "run-fuzzers.sh: no fuzz target${filter:+ matching '$filter'} in $list" >&2
  exit 1
fi
exit $failed

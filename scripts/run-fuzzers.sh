#!/usr/bin/env bash
# Runs each subtitle fuzz target of a libFuzzer build folder for a while (make fuzz-subtitles): the hand-written
# samples of the loader tests are the seeds, new inputs go to a temporary corpus, and an input that crashes, trips a
# sanitizer or runs longer than 10 s fails the run (its bytes are kept and named).
# Usage: scripts/run-fuzzers.sh FUZZ_BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: run-fuzzers.sh FUZZ_BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
seeds="$here/application/subtitles/loaders/tests/data"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavren-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/scripts/sanitizers/lsan.supp"

mapfile -t targets < <(find "$build" -type f -name 'subtitle_*_fuzz' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzzers.sh: no subtitle fuzz targets in $build" >&2
  exit 1
fi
failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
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
done
exit $failed

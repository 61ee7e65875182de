#!/usr/bin/env bash
# make test's stages in order (called by the Makefile with MAKE, BUILD and CI_TIMES_LOG set; its variables, JOBS
# among them, reach the sub-makes through MAKEFLAGS):
#   package check, main configure
#   main build                      | beside it: ThreadSanitizer tree's configure and build (nice 19)
#   main tests, fuzz seeds          | beside them: the rest of that build, then AddressSanitizer tree's (nice 19)
#   ThreadSanitizer tests, AddressSanitizer tests, each once its tree is built, the first built first (beside the
#   other tree's build)
# The sanitizer builds are bound by CPU and the main tests mostly wait (the on-screen programs run one at a time),
# so the builds take the CPU the tests leave; at nice 19 they take nothing a test asks for, and timed tests stay as
# reliable as on an idle machine. Each build beside writes its output to BUILD/<stage>.log, shown when it ends.
# Prints the stages' table (scripts/ci-times.sh --summary) and exits non-zero if any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
: "${MAKE:=make}" "${BUILD:=build}" "${CI_TIMES_LOG:?}"
run() { $MAKE --no-print-directory "$@"; }
start=$(date +%s.%N)
status=0

finish() {
  local end
  end=$(date +%s.%N)
  printf 'elapsed\t%s\t0\t%s\tall\n' "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')" "$status" \
    >> "$CI_TIMES_LOG"
  scripts/ci-times.sh --summary "$CI_TIMES_LOG"
  exit "$status"
}

# A stage built beside the foreground stages: at the lowest priority, its output kept for when it ends.
beside() {
  CI_TIMES_BESIDE=1 nice -n 19 $MAKE --no-print-directory "stage-$1" > "$BUILD/$1.log" 2>&1
}

run configure || { status=1; finish; }

beside tsan-build &
tsan=$!
asan=""
if run stage-main-build; then
  beside asan-build &
  asan=$!
  run stage-main-tests || status=1
  run stage-fuzz-smoke || status=1
else
  status=1
fi

# The sanitizer runs, the first tree built first: its tests run while the other tree's build goes on beside them.
declare -A built_beside=(["$tsan"]=tsan)
[ -n "$asan" ] && built_beside["$asan"]=asan
while [ ${#built_beside[@]} -gt 0 ]; do
  done_pid=""
  wait -n -p done_pid "${!built_beside[@]}"
  result=$?
  [ -n "$done_pid" ] || { status=1; break; }
  name=${built_beside[$done_pid]}
  unset "built_beside[$done_pid]"
  echo "---- $name-build (built beside the main tree) ----"
  cat "$BUILD/$name-build.log"
  if [ "$result" -eq 0 ]; then
    run "stage-$name-tests" || status=1
  else
    status=1
  fi
done
finish

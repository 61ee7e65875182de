#!/usr/bin/env bash
# Times one stage of a build or test run: its wall time and the CPU time (user + system) of everything it ran.
# On a machine shared with other work the wall time is noisy; the CPU time is not, and CPU / cores (plus the stage's
# serial tail) estimates the wall time on a machine with that many cores.
#   scripts/ci-times.sh STAGE COMMAND [ARGS...]   runs COMMAND, prints "time STAGE: ..." and appends it to
#                                                  $CI_TIMES_LOG (if set); exits with COMMAND's status
#   scripts/ci-times.sh --summary LOG             the table of a run's stages, with the total
# With CI_TIMES_BESIDE=1 the stage is logged as one that ran beside the others (its wall time overlaps theirs).
set -uo pipefail

if [ "${1:-}" = "--summary" ]; then
  log=${2:?usage: ci-times.sh --summary LOG}
  [ -f "$log" ] || exit 0
  # A stage run beside others (5th field "beside") adds its CPU time to the total, not its wall time; the line
  # "elapsed" (scripts/ci-test.sh) is the whole run's wall time, which then stands for the total.
  awk -F'\t' '
    BEGIN { printf "%-16s %9s %9s %11s\n", "stage", "wall s", "cpu s", "cpu/2 s" }
    $1 == "elapsed" { elapsed = $2; next }
    { printf "%-16s %9.1f %9.1f %11.1f%s%s\n", $1, $2, $3, $3 / 2, ($5 == "beside" ? "  (beside)" : ""),
             ($4 == 0 ? "" : "  (failed)")
      if ($5 != "beside") w += $2
      c += $3 }
    END { if (elapsed != "") w = elapsed
          printf "%-16s %9.1f %9.1f %11.1f\n", "total", w, c, c / 2
          printf "total: %.1f min wall here, %.1f min of CPU\n", w / 60, c / 60 }' "$log"
  exit 0
fi

stage=${1:?usage: ci-times.sh STAGE COMMAND [ARGS...]}
shift
start=$(date +%s.%N)
"$@"
status=$?
end=$(date +%s.%N)
# `times` prints the shell's own user/system time, then that of its finished children (and theirs, down the tree).
# (Read in this shell: in a subshell they would be the subshell's.)
tmp=$(mktemp)
times > "$tmp"
read -r _ _ cu cs <<< "$(tr '\n' ' ' < "$tmp")"
rm -f "$tmp"
seconds() { awk -v t="$1" 'BEGIN { split(t, p, "m"); sub("s", "", p[2]); printf "%.2f", p[1] * 60 + p[2] }'; }
cpu=$(awk -v u="$(seconds "$cu")" -v s="$(seconds "$cs")" 'BEGIN { printf "%.1f", u + s }')
wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
echo "time $stage: wall ${wall} s, cpu ${cpu} s (user $(seconds "$cu") + sys $(seconds "$cs"))$([ $status -eq 0 ] || echo ", FAILED ($status)")"
if [ -n "${CI_TIMES_LOG:-}" ]; then
  mkdir -p "$(dirname "$CI_TIMES_LOG")"
  printf '%s\t%s\t%s\t%s\t%s\n' "$stage" "$wall" "$cpu" "$status" "$([ -n "${CI_TIMES_BESIDE:-}" ] && echo beside)" \
    >> "$CI_TIMES_LOG"
fi
exit $status

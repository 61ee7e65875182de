#!/usr/bin/env bash
# Makes the test fixtures into the folder given (the build tree's fixtures folder). Each generator is a script in
# scripts/fixtures/ and makes only what is missing, so a rebuild costs nothing once the files exist.
set -euo pipefail
out=${1:?usage: make-fixtures.sh OUTPUT_DIR}
mkdir -p "$out"
# Several build trees share one fixtures folder (the sanitizer trees use the main tree's) and may build at once: one
# run at a time makes what is missing, and the next finds it made. The lock is the folder's own, released when this
# script ends however it ends.
exec 9>>"$out/.making.lock"
flock 9
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
for gen in "$here"/fixtures/*.sh; do
  bash "$gen" "$out" 9>&-
done

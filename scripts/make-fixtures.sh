#!/usr/bin/env bash
# Makes the test fixtures into the folder given (the build tree's fixtures folder). Each generator is a script in
# scripts/fixtures/ and makes only what is missing, so a rebuild costs nothing once the files exist.
set -euo pipefail
out=${1:?usage: make-fixtures.sh OUTPUT_DIR}
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
for gen in "$here"/fixtures/*.sh; do
  bash "$gen" "$out"
done

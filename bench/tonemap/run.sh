#!/bin/bash
# Makes four 3840x2160 HDR10 pictures (PQ, BT.2020, 10-bit) as raw P010 with ffmpeg, then runs the benchmark on them.
#   run.sh BENCH_PROGRAM WORK_FOLDER
set -euo pipefail
bench=$1
work=$2
mkdir -p "$work"
input=$work/hdr10_2160p.p010
if [ ! -s "$input" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=3840x2160:rate=24,format=yuv420p10le" \
    -frames:v 4 -f rawvideo -pix_fmt p010le "$input.part"
  mv "$input.part" "$input"
fi
exec "$bench" "$input" 3840 2160 4
